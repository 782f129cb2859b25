// scenario/: the scenario language and its runner; includes base/ and host/
// (README.md).
//
// The scenario language as data: one Command per line of a .vxs file. The
// parser turns a line into a Command, the runner (scenario.h) executes
// Commands, the fuzz driver makes them from bytes, and WriteCommand writes
// one back as the line that parses to it again.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace vexhost {

struct Token {
    std::string text;
    bool quoted = false;  // some part of it was written in double quotes
};

// Splits one line into tokens: blanks separate, '#' outside quotes starts a
// comment, double quotes hold a text with the escapes \" \\ \n \t \xHH.
// A line of more tokens than any list may hold (kMaxLineValues values after
// kMaxWordsBeforeList words) is an error.
bool Tokenize(const std::string& line, std::vector<Token>* tokens, std::string* error);

enum class Op {
    // the module and its lifecycle
    Module,    // target: a module name or index
    Requires,  // requires host-platform
    Close,
    Rate,       // real
    BlockSize,  // number
    Open,
    Init,  // number: the flag
    // GUI side
    Set,         // target: pin, value
    Preset,      // target: pin, value
    Notify,      // number: any pin index, inside the table or not
    Echo,        // number: 0 nested, 1 deferred, 2 off
    Idle,        // number: calls
    IdleSwitch,  // flag: on
    Clock,       // number: ms; flag: relative (+MS)
    Ctrl,        // flag: down
    CtrlQueue,   // flags: down, in order
    // audio side
    Signal,   // target: pin, samples
    State,    // target: pin, number: the stream state
    Value,    // target: pin, value
    Process,  // counts
    // expectations: they change nothing
    ExpectIdle,         // flag: on
    ExpectIdleAnswers,  // counts: what each Idle call of the previous command answered
    ExpectAsleep,       // flag: yes
    ExpectCalls,        // number
    ExpectWrites,       // pins
    ExpectReads,        // pins
    ExpectTransmitted,  // transmissions
    ExpectOut,          // target: pin, samples, tolerance
    ExpectOutBits,      // target: pin, bits
    ExpectValue,        // target: pin, value, tolerance
    ExpectPin,          // target: pin, value, tolerance
    ExpectBits,         // target: pin, bits (one)
    ExpectIn,           // target: pin, value (LO), value2 (HI)
    ExpectGrid,         // target: pin, value (BASE), value2 (STEP), tolerance
    ExpectModule,       // number: any index (or atEnd); text: the answer ("-" none, else NAME)
    ExpectMake,         // number: index (or atEnd), number2: kind; flag: made
};

bool IsExpectation(Op op);

struct TransmissionWant {
    Token pin;
    int32_t state = 0;
    bool withClock = false;
    int32_t clock = 0;
};

struct Command {
    Op op = Op::Open;
    std::string file;  // where it was read, for messages
    int line = 0;
    Token target;  // a module or a pin, as written
    Token value;   // a pin value, as written: read by the pin's type when run
    Token value2;
    int32_t number = 0;
    int32_t number2 = 0;
    // The index of an `expect module` or `expect make` is `end`: the one just
    // past the pack's last module, its count, whatever that is.
    bool atEnd = false;
    float real = 0.0f;
    bool flag = false;
    std::vector<bool> flags;
    std::vector<float> samples;
    std::vector<uint32_t> bits;
    std::vector<int32_t> counts;
    std::vector<Token> pins;  // empty for "-"
    std::vector<TransmissionWant> transmitted;
    bool hasTol = false;
    double tol = 0.0;
};

// The most values one line may list (samples of a `signal` or an `expect
// out`, the calls of a `process`, repeats counted), and the most samples one
// `process` command may cover: every output sample of a command is kept for
// the expectations after it, so this bounds the memory a file can ask for.
// Pins of `expect reads`/`writes`, items of `expect transmitted` and states
// of `ctrl queue` are values of their lists too.
constexpr int64_t kMaxLineValues = int64_t{1} << 22;
// The most words a line has before its list ("expect out PIN bits").
constexpr int64_t kMaxWordsBeforeList = 4;

// Turns the tokens of one line (not empty) into a command. False with a message.
bool ParseCommand(const std::vector<Token>& tokens, Command* command, std::string* error);

// Writes a command as one scenario line (with its end), the line that
// ParseCommand reads back into the same command.
void WriteCommand(const Command& command, std::ostream& out);

// A token as a scenario writes it: bare where it reads back the same, else
// quoted.
std::string TokenText(const Token& token);

}  // namespace vexhost
