/*
 * Decodes a byte string into host commands for one module, runs them on a live instance and keeps
 * them so that a finding can be replayed as a scenario. Run reads through Reader and hands each
 * command to a session, and WriteScenario prints the kept list. EncodeScenario and TypicalSession
 * go the other way and build inputs through Writer. Both directions share the operation codes, the
 * tables, the tag rules and the pin order of Classify, so a change on one side needs its match on
 * the other. Rate and block size count only until the module is opened.
 */
#include "driver.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "base/values.h"
#include "host/instance.h"
#include "scenario/scenario.h"

using namespace vexhost;

namespace vxfuzz {

namespace {

// Bounds that keep one input quick.
constexpr size_t kMaxCommands = 4000;
// Run tests this before each operation, not inside one, so the last process command can carry the
// total past it by up to a block.
constexpr int64_t kMaxSamples = 1 << 14;
// Has to stay within 16 bits, because Writer::Text stores the length as a U16.
constexpr int32_t kMaxText = 10000;
constexpr int32_t kMaxSignal = 8192;

// Inputs store an index into this table, so reordering it changes what saved inputs mean;
// TypicalSession relies on entry 3 being 44100.
constexpr float kRates[] = {8000.0f,  11025.0f, 22050.0f,  44100.0f,
                            48000.0f, 96000.0f, 192000.0f, 768000.0f};
constexpr size_t kRateCount = sizeof kRates / sizeof kRates[0];

// A tag picks an entry modulo the count, so adding one shifts what higher tags select. 2147483648
// and -2147483904 are the nearest floats just outside the int32 range, one on each side, for code
// that converts a float to an integer.
const float kFloatSpecials[] = {0.0f,
                                -0.0f,
                                1.0f,
                                -1.0f,
                                0.5f,
                                2.0f,
                                440.0f,
                                0.001f,
                                1e-30f,
                                std::numeric_limits<float>::denorm_min(),
                                std::numeric_limits<float>::min(),
                                std::numeric_limits<float>::max(),
                                -std::numeric_limits<float>::max(),
                                std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity(),
                                std::numeric_limits<float>::quiet_NaN(),
                                2147483648.0f,
                                -2147483904.0f,
                                100.0f,
                                -60.0f};
constexpr uint8_t kFloatSpecialCount = sizeof kFloatSpecials / sizeof kFloatSpecials[0];
// TypicalSession picks specials with index % 12, which is the length of this table.
const int32_t kIntSpecials[] = {0, 1, -1, 2, 3, 9, 10, 200, 500, -1000, INT32_MIN, INT32_MAX};
constexpr uint8_t kIntSpecialCount = sizeof kIntSpecials / sizeof kIntSpecials[0];

// A cursor over borrowed bytes that never moves past the end. Reads on an exhausted input give
// zeros, so a truncated operation still decodes to something definite.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_p(data), m_end(data + size) {}
    bool Empty() const { return m_p >= m_end; }
    size_t Left() const { return static_cast<size_t>(m_end - m_p); }
    uint8_t Byte() { return Empty() ? 0 : *m_p++; }
    uint16_t U16() { return static_cast<uint16_t>(Byte() | (Byte() << 8)); }
    uint32_t U32() { return static_cast<uint32_t>(U16()) | (static_cast<uint32_t>(U16()) << 16); }
    // Returns where the bytes start but not how many there were: near the end fewer than n remain,
    // so the caller must limit its own length by Left() before the call, as ReadText does.
    const uint8_t* Take(size_t n) {
        const uint8_t* at = m_p;
        m_p += std::min(n, Left());
        return at;
    }

private:
    const uint8_t* m_p;
    const uint8_t* m_end;
};

// Builds inputs that Reader decodes. Raw32 and Text put 0xFF first, which lies above both tag
// limits (0x80 for values, 0x40 for texts), so the readers take the bytes that follow literally
// instead of picking a special or generating a text.
class Writer {
public:
    void Byte(uint8_t b) { bytes.push_back(b); }
    void U16(uint16_t v) {
        Byte(static_cast<uint8_t>(v));
        Byte(static_cast<uint8_t>(v >> 8));
    }
    void U32(uint32_t v) {
        U16(static_cast<uint16_t>(v));
        U16(static_cast<uint16_t>(v >> 16));
    }
    void Raw32(uint32_t v) {
        Byte(0xFF);
        U32(v);
    }
    void Text(const std::string& t) {
        Byte(0xFF);
        // A longer text is cut here, to the same limit that ReadText applies, so the length and
        // the bytes after it stay in step.
        const size_t n = std::min<size_t>(t.size(), kMaxText);
        U16(static_cast<uint16_t>(n));
        bytes.insert(bytes.end(), t.begin(), t.begin() + static_cast<std::ptrdiff_t>(n));
    }
    std::vector<uint8_t> bytes;
};

// A value: a tag byte below 0x80 picks a special, any other is followed by
// four raw bytes.
uint32_t ReadFloatBits(Reader& r) {
    const uint8_t tag = r.Byte();
    // Tag 21 gives 21 % 20 = 1, which is -0.0f. An exhausted input gives tag 0 and so 0.0f.
    if (tag < 0x80) return Bits(kFloatSpecials[tag % kFloatSpecialCount]);
    return r.U32();
}

// Has the tag rule of ReadFloatBits with its own table: tag 14 gives 14 % 12 = 2, which is -1. As
// both take four raw bytes after a high tag, Raw32 can write either type.
int32_t ReadInt(Reader& r) {
    const uint8_t tag = r.Byte();
    if (tag < 0x80) return kIntSpecials[tag % kIntSpecialCount];
    return static_cast<int32_t>(r.U32());
}

// A text: a tag below 0x40 makes one (a kind, a length, a seed); any other
// is followed by a length and that many bytes.
std::string ReadText(Reader& r) {
    const uint8_t tag = r.Byte();
    if (tag >= 0x40) {
        // Bytes beyond the limit are not skipped. With a stored length of 12000 and enough input,
        // 10000 bytes become the text and the other 2000 are decoded as operations.
        const size_t n = std::min<size_t>(r.U16(), kMaxText);
        const size_t take = std::min(n, r.Left());
        const uint8_t* at = r.Take(take);
        return std::string(reinterpret_cast<const char*>(at), take);
    }
    const size_t n = r.U16() % (kMaxText + 1);
    // The seed is taken from the input, not from a clock, so the same input asks for the same text
    // again.
    Rng s(0x9E3779B9u ^ r.Byte());
    static const char kListChars[] = " ,.-+0123456789eabcHzdB<>";
    std::string t(n, ' ');
    switch (tag % 5) {
        case 0:
            // The - 1 keeps the string's terminating zero out of the choice.
            for (char& c : t) c = kListChars[s.Below(sizeof kListChars - 1)];
            break;
        case 1: std::fill(t.begin(), t.end(), ','); break;
        case 2: std::fill(t.begin(), t.end(), '9'); break;
        case 3:
            // Starts at 1, so the text holds no zero character that would end it early as a C
            // string.
            for (char& c : t) c = static_cast<char>(1 + s.Below(255));
            break;
        default:
            // A regular list of two-digit items: the text starts 01,34,67,90,23 and goes on in
            // that way.
            for (size_t k = 0; k < n; ++k)
                t[k] = k % 3 == 2 ? ',' : static_cast<char>('0' + k % 10);
            break;
    }
    return t;
}

// Gives at least one sample in either form: a low tag reads 1 to 64 literal values, a high one
// generates 1 to 8192 samples from a length and a seed byte.
std::vector<float> ReadSignal(Reader& r) {
    const uint8_t tag = r.Byte();
    std::vector<float> s;
    if (tag < 0x80) {
        const int32_t n = 1 + r.Byte() % 64;
        for (int32_t k = 0; k < n; ++k) s.push_back(FromBits(ReadFloatBits(r)));
        return s;
    }
    const int32_t n = 1 + r.U16() % kMaxSignal;
    Rng seed(0x2545F491u ^ r.Byte());
    s.resize(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k) {
        float v = 0.0f;
        switch (tag % 5) {
            // Noise from -1 to 1 in steps of 0.0001.
            case 0: v = static_cast<float>(seed.Below(20001)) / 10000.0f - 1.0f; break;
            case 1: v = 0.5f; break;
            case 2: v = (k & 1) ? -0.9f : 0.9f; break;
            // Denormals only: the bits run from 1 to 0x7FFFFE, below the first normal number at
            // 0x00800000. The sign changes every two samples.
            case 3: v = FromBits((1 + seed.Below(0x7FFFFE)) | ((k & 2) ? 0x80000000u : 0u)); break;
            default: v = 0.0f; break;
        }
        s[static_cast<size_t>(k)] = v;
    }
    return s;
}

// A value of the pin's type as the scenario writes it, so that the run and
// its replay read the same value (a NaN's payload is not written: every NaN
// reads back as `nan`).
Token ReadValue(Reader& r, const hostkit::PinInfo& pin) {
    if (pin.datatype == DT_TEXT) return Token{ReadText(r), true};
    if (pin.datatype == DT_FLOAT || pin.datatype == DT_FSAMPLE)
        return Token{FormatFloat(FromBits(ReadFloatBits(r))), false};
    // Every type other than text and the two float ones is read as an integer.
    return Token{std::to_string(ReadInt(r)), false};
}

// A pin as a scenario names it: its index, unless a pin has that index as
// its name (the name comes first), then its name.
Token PinToken(const std::vector<hostkit::PinInfo>& pins, int32_t pin) {
    int32_t found = -1;
    const std::string index = std::to_string(pin);
    // With pin 3 and another pin named "3", the lookup finds the other one, found differs from
    // pin, and the quoted name is used instead.
    if (FindPin(pins, index, &found) == PinLookup::Found && found == pin)
        return Token{index, false};
    return Token{pins[static_cast<size_t>(pin)].name, true};
}

Command Make(Op op) {
    Command c;
    c.op = op;
    c.file = "fuzz input";
    return c;
}

// Finds the pins a command may address: any pin, the audio inputs, the
// control-rate inputs.
struct Pins {
    std::vector<int32_t> audioIn, controlIn;
};

Pins Classify(const std::vector<hostkit::PinInfo>& pins) {
    Pins p;
    for (const hostkit::PinInfo& pin : pins) {
        if (pin.direction != DR_IN) continue;
        if (pin.isAudio()) p.audioIn.push_back(pin.index);
        // Text inputs are left out, so a value operation carries a 32-bit value, never a text.
        if (pin.isControlRate() && pin.datatype != DT_TEXT) p.controlIn.push_back(pin.index);
    }
    return p;
}

}  // namespace

Outcome Run(const hostkit::Pack& pack, const uint8_t* data, size_t size) {
    Outcome outcome;
    Reader r(data, size);
    const int32_t modules = static_cast<int32_t>(pack.List().size());
    if (modules == 0) return outcome;
    // With 10 modules, a first byte of 23 picks module 3.
    outcome.module = r.Byte() % modules;
    // The run's messages are not wanted: findings are read from the instance.
    std::ostream quiet(nullptr);
    Session session(pack, quiet, nullptr);
    Command module = Make(Op::Module);
    module.target = Token{std::to_string(outcome.module), false};
    Command platform = Make(Op::Requires);
    // Run before the module is made but not kept in the outcome; WriteScenario writes a requires
    // line of its own when a kept command needs one.
    session.Execute(platform);
    if (!session.Execute(module)) return outcome;
    outcome.commands.push_back(module);
    // The loop below makes no second module command, so this pointer and the reference to its pins
    // serve for the whole run.
    Instance* in = session.Current();
    outcome.ran = true;
    const std::vector<hostkit::PinInfo>& pins = in->Pins();
    const Pins kinds = Classify(pins);
    int64_t samples = 0;
    // Follows the block size in force, as process counts are bounded by it. EncodeScenario starts
    // from the same 1024 and must keep doing so, or its counts would decode differently.
    int32_t block = 1024;

    bool deferred = false;  // the host reports the module's writes after its calls
    // Runs a command and keeps it; false at a finding or an error.
    auto run = [&](Command c) {
        const bool ran = session.Execute(c);
        // Kept before the checks below, so the command that caused a finding is part of the
        // replay. The move has to come after Execute, which still uses c.
        outcome.commands.push_back(std::move(c));
        if (!in->Faults().empty()) {
            outcome.finding = in->Faults().front();
            return false;
        }
        if (!in->FatalError().empty()) {
            // Writes that keep coming back only because the host reports them
            // after the call are endless ping-pong with such a host, which the
            // validator reports as a warning: the run ends, without a finding.
            const bool late =
                deferred && in->FatalError().find("reported back") != std::string::npos;
            if (!late) outcome.finding = in->FatalError();
            return false;
        }
        if (!ran) outcome.finding = "the driver made a command that does not run";
        return ran;
    };
    // Opening goes through run, so the added command is recorded too and the replay opens at the
    // same point. Callers read their operands first and then call this, so that the open comes
    // before their own command.
    auto openIfNeeded = [&]() { return in->Opened() || run(Make(Op::Open)); };

    while (!r.Empty() && outcome.commands.size() < kMaxCommands && samples < kMaxSamples) {
        // With 14 operations, byte 20 gives 6, which is echo; no byte value is invalid.
        const Code code = static_cast<Code>(r.Byte() % kOpCount);
        Command c = Make(Op::Open);
        switch (code) {
            case kOpRate:
                c.op = Op::Rate;
                c.real = kRates[r.Byte() % kRateCount];
                // Tested after the operand is read, so a skipped operation still consumes its
                // bytes and the next one starts in the right place.
                if (in->Opened()) continue;
                break;
            case kOpBlockSize:
                c.op = Op::BlockSize;
                c.number = 1 + r.U16() % 4096;
                if (in->Opened()) continue;
                // Set only when the command will run; a block size skipped after opening must not
                // change the bound for process counts.
                block = c.number;
                break;
            case kOpOpen:
                if (!openIfNeeded()) return outcome;
                continue;
            case kOpInit:
                c.op = Op::Init;
                c.number = r.Byte() & 1;
                break;
            case kOpSet:
            case kOpPreset: {
                // Here the operands stay unread and are decoded as further operations. The
                // encoders write pin operations only for pins the module has.
                if (pins.empty()) continue;
                c.op = code == kOpSet ? Op::Set : Op::Preset;
                const int32_t pin = r.Byte() % static_cast<int32_t>(pins.size());
                c.target = PinToken(pins, pin);
                c.value = ReadValue(r, pins[static_cast<size_t>(pin)]);
                break;
            }
            case kOpEcho:
                c.op = Op::Echo;
                c.number = r.Byte() % 3;
                deferred = c.number == 1;
                break;
            case kOpIdle:
                c.op = Op::Idle;
                c.number = 1 + r.Byte();
                break;
            case kOpClock:
                c.op = Op::Clock;
                // The operand is a distance, while the command holds the resulting absolute time.
                // The sum is unsigned so that it wraps in a defined way: 4294967200 plus 200 gives
                // 104.
                c.number = static_cast<int32_t>(static_cast<uint32_t>(in->ClockMs()) + r.U32());
                break;
            case kOpCtrl:
                c.op = Op::Ctrl;
                c.flag = (r.Byte() & 1) != 0;
                break;
            case kOpSignal: {
                if (kinds.audioIn.empty()) continue;
                c.op = Op::Signal;
                c.target = PinToken(pins, kinds.audioIn[r.Byte() % kinds.audioIn.size()]);
                c.samples = ReadSignal(r);
                // As written and read back: every NaN is `nan`.
                for (float& f : c.samples)
                    if (std::isnan(f)) f = std::numeric_limits<float>::quiet_NaN();
                if (!openIfNeeded()) return outcome;
                break;
            }
            case kOpState:
                if (kinds.audioIn.empty()) continue;
                c.op = Op::State;
                c.target = PinToken(pins, kinds.audioIn[r.Byte() % kinds.audioIn.size()]);
                c.number = r.Byte() % 3;
                if (!openIfNeeded()) return outcome;
                break;
            case kOpValue: {
                if (kinds.controlIn.empty()) continue;
                c.op = Op::Value;
                const int32_t pin = kinds.controlIn[r.Byte() % kinds.controlIn.size()];
                c.target = PinToken(pins, pin);
                c.value = ReadValue(r, pins[static_cast<size_t>(pin)]);
                if (!openIfNeeded()) return outcome;
                break;
            }
            case kOpProcess:
                c.op = Op::Process;
                // Both ends are possible, zero and a full block: at a block of 1024, 1024 stays
                // 1024 and 1025 becomes 0.
                c.counts.push_back(r.U16() % (block + 1));
                if (!openIfNeeded()) return outcome;
                samples += c.counts[0];
                break;
            default: continue;
        }
        if (!run(std::move(c))) return outcome;
    }
    // Reached only without a finding. A run that stops early returns before this, and
    // WriteScenario then adds the close line itself.
    Command close = Make(Op::Close);
    if (!run(close)) return outcome;
    if (in->IdleOn()) outcome.finding = "idle calls still on after the GUI half was destroyed";
    return outcome;
}

void WriteScenario(const hostkit::Pack&, const Outcome& outcome, std::ostream& out) {
    out << "# Replays a fuzz input";
    if (!outcome.finding.empty()) out << " that found: " << outcome.finding;
    out << "\n";
    bool platform = false;
    for (const Command& c : outcome.commands)
        platform |= c.op == Op::Clock || c.op == Op::Ctrl || c.op == Op::CtrlQueue;
    // Comes before the commands, as Run also executes it ahead of the module.
    if (platform) out << "requires host-platform\n";
    for (const Command& c : outcome.commands) WriteCommand(c, out);
    if (outcome.commands.empty() || outcome.commands.back().op != Op::Close) out << "close\n";
}

namespace {

// Has to choose by type as ReadValue does: a text form for text pins, raw bits for all the others.
void WriteValue(Writer& w, const hostkit::PinInfo& pin, const PinValue& v) {
    if (pin.datatype == DT_TEXT)
        w.Text(v.text);
    else
        w.Raw32(v.bits);
}

}  // namespace

// Works line by line, with the pin table, block size and clock of the current module as its state.
// A command the input format cannot express is dropped without an error; only a line that does not
// parse ends the work.
bool EncodeScenario(const hostkit::Pack& pack, const std::string& text,
                    std::vector<std::vector<uint8_t>>* inputs, std::string* error) {
    std::vector<hostkit::PinInfo> pins;
    Writer w;
    bool active = false;
    int32_t block = 1024;
    uint32_t clock = 0;
    auto flush = [&]() {
        // An input that holds nothing but its module byte is dropped.
        if (active && w.bytes.size() > 1) inputs->push_back(w.bytes);
        w.bytes.clear();
        active = false;
    };
    size_t start = 0;
    // The <= lets a last line without a newline through; after it, start is one past the size and
    // the loop ends.
    for (int line = 1; start <= text.size(); ++line) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string lineText = text.substr(start, end - start);
        start = end + 1;
        std::vector<Token> t;
        Command c;
        std::string why;
        if (!Tokenize(lineText, &t, &why) || (!t.empty() && !ParseCommand(t, &c, &why))) {
            // Saves what the current module had collected before the bad line.
            flush();
            *error = "line " + std::to_string(line) + ": " + why;
            return false;
        }
        if (t.empty()) continue;
        if (c.op == Op::Module) {
            flush();
            const int32_t index = pack.Find(c.target.text);
            // The flush above has cleared active, so the lines of an unknown module are passed
            // over until the next module line.
            if (index < 0) continue;
            std::string e;
            if (!pack.PinTable(index, &pins, &e)) continue;
            w.Byte(static_cast<uint8_t>(index));
            active = true;
            block = 1024;
            clock = 0;
            continue;
        }
        if (!active) continue;
        int32_t pin = -1;
        const bool hasPin = FindPin(pins, c.target.text, &pin) == PinLookup::Found;
        const Pins kinds = Classify(pins);
        switch (c.op) {
            case Op::Rate: {
                size_t best = 0;
                // Takes the nearest rate in the table: 16000 becomes 11025, which is 4975 away,
                // against 6050 for 22050. On a tie the earlier entry stays.
                for (size_t k = 1; k < kRateCount; ++k)
                    if (std::fabs(kRates[k] - c.real) < std::fabs(kRates[best] - c.real)) best = k;
                w.Byte(kOpRate);
                w.Byte(static_cast<uint8_t>(best));
                break;
            }
            case Op::BlockSize:
                // A larger size has no encoding, so the line is dropped and the previous block
                // stays in force. Sizes are stored less one, which Run adds back: 64 is written as
                // 63.
                if (c.number > 4096) break;
                block = c.number;
                w.Byte(kOpBlockSize);
                w.U16(static_cast<uint16_t>(c.number - 1));
                break;
            case Op::Open: w.Byte(kOpOpen); break;
            case Op::Init:
                w.Byte(kOpInit);
                w.Byte(c.number == 1 ? 1 : 0);
                break;
            case Op::Set:
            case Op::Preset:
            case Op::Value: {
                if (!hasPin) break;
                PinValue v;
                std::string e;
                if (!ParseValue(pins[static_cast<size_t>(pin)], c.value.text, c.value.quoted, &v,
                                &e))
                    break;
                // Value operations address a pin by its position among the control-rate inputs,
                // set and preset by its index in the whole table.
                if (c.op == Op::Value) {
                    auto at = std::find(kinds.controlIn.begin(), kinds.controlIn.end(), pin);
                    if (at == kinds.controlIn.end()) break;
                    w.Byte(kOpValue);
                    w.Byte(static_cast<uint8_t>(at - kinds.controlIn.begin()));
                } else {
                    w.Byte(c.op == Op::Set ? kOpSet : kOpPreset);
                    w.Byte(static_cast<uint8_t>(pin));
                }
                WriteValue(w, pins[static_cast<size_t>(pin)], v);
                break;
            }
            case Op::Echo:
                w.Byte(kOpEcho);
                w.Byte(static_cast<uint8_t>(c.number));
                break;
            case Op::Idle:
                // One operation holds 1 to 256 calls, stored less one. A count of 600 becomes 256,
                // 256 and 88, written as 255, 255 and 87.
                for (int32_t n = c.number; n > 0; n -= 256) {
                    w.Byte(kOpIdle);
                    w.Byte(static_cast<uint8_t>(std::min(n, 256) - 1));
                }
                break;
            case Op::Clock: {
                // The flag marks a time relative to the last one. Only the difference is written,
                // since Run adds it to its clock; going back from 600 to 500 writes 4294967196,
                // and the wrapping sum gives 500 again.
                const uint32_t next = c.flag ? clock + static_cast<uint32_t>(c.number)
                                             : static_cast<uint32_t>(c.number);
                w.Byte(kOpClock);
                w.U32(next - clock);
                clock = next;
                break;
            }
            case Op::Ctrl:
                w.Byte(kOpCtrl);
                w.Byte(c.flag ? 1 : 0);
                break;
            case Op::Signal:
            case Op::State: {
                auto at = std::find(kinds.audioIn.begin(), kinds.audioIn.end(), pin);
                if (!hasPin || at == kinds.audioIn.end()) break;
                const uint8_t which = static_cast<uint8_t>(at - kinds.audioIn.begin());
                if (c.op == Op::State) {
                    w.Byte(kOpState);
                    w.Byte(which);
                    w.Byte(static_cast<uint8_t>(c.number));
                    break;
                }
                // A literal list holds at most 64 samples, so a longer signal is cut to its start.
                const size_t n = std::min<size_t>(c.samples.size(), 64);
                w.Byte(kOpSignal);
                w.Byte(which);
                w.Byte(0);  // a literal list
                w.Byte(static_cast<uint8_t>(n - 1));
                for (size_t k = 0; k < n; ++k) w.Raw32(Bits(c.samples[k]));
                break;
            }
            case Op::Process: {
                int32_t calls = 0;
                for (int32_t n : c.counts) {
                    // Counts out of range are left out, because Run's modulo would turn them into
                    // others: 100 at a block of 64 would be read as 100 % 65 = 35. Only counts in
                    // range use up the limit of 4096 for one line.
                    if (n < 0 || n > block || ++calls > 4096) continue;
                    w.Byte(kOpProcess);
                    w.U16(static_cast<uint16_t>(n));
                }
                break;
            }
            default: break;
        }
    }
    flush();
    return true;
}

// The order follows Run's rules: rate and block size before the open, then signals, states and
// values, then processing, and the GUI operations last. A module without a pin table gets just its
// module byte.
std::vector<uint8_t> TypicalSession(const hostkit::Pack& pack, int32_t module) {
    Writer w;
    w.Byte(static_cast<uint8_t>(module));
    std::string e;
    std::vector<hostkit::PinInfo> pins;
    if (!pack.PinTable(module, &pins, &e)) return w.bytes;
    const Pins kinds = Classify(pins);
    w.Byte(kOpRate);
    w.Byte(3);  // 44100
    w.Byte(kOpBlockSize);
    // Decodes to a block of 64, which the 64-sample process calls below fill exactly.
    w.U16(63);
    w.Byte(kOpOpen);
    for (size_t k = 0; k < kinds.audioIn.size(); ++k) {
        w.Byte(kOpSignal);
        w.Byte(static_cast<uint8_t>(k));
        w.Byte(0x82);  // generated noise (0x80 + 2, kind 0)
        w.U16(4095);
        // The position serves as the seed, so that the inputs do not all start from the same one.
        w.Byte(static_cast<uint8_t>(k));
        w.Byte(kOpState);
        w.Byte(static_cast<uint8_t>(k));
        w.Byte(ST_RUN);
    }
    for (size_t k = 0; k < kinds.controlIn.size(); ++k) {
        w.Byte(kOpValue);
        w.Byte(static_cast<uint8_t>(k));
        w.Raw32(Bits(0.25f));
    }
    for (int b = 0; b < 4; ++b) {
        w.Byte(kOpProcess);
        w.U16(64);
    }
    // Stops the inputs after 256 samples and then processes 128 more, so the module also runs
    // through its handling of stopped inputs. The total of 384 is far below kMaxSamples.
    for (size_t k = 0; k < kinds.audioIn.size(); ++k) {
        w.Byte(kOpState);
        w.Byte(static_cast<uint8_t>(k));
        w.Byte(ST_STOP);
    }
    for (int b = 0; b < 4; ++b) {
        w.Byte(kOpProcess);
        w.U16(32);
    }
    w.Byte(kOpInit);
    w.Byte(0);
    // Sets every pin, whatever its direction.
    for (const hostkit::PinInfo& pin : pins) {
        w.Byte(kOpSet);
        w.Byte(static_cast<uint8_t>(pin.index));
        if (pin.datatype == DT_TEXT)
            w.Text("a,b,c");
        else
            w.Byte(static_cast<uint8_t>(pin.index % 12));  // a special value
    }
    w.Byte(kOpIdle);
    // Decodes to 21 calls, as the count is stored less one.
    w.Byte(20);
    w.Byte(kOpEcho);
    w.Byte(1);
    // Moves the clock on by 600 ms between the two runs of idle calls, so the second sees a later
    // time.
    w.Byte(kOpClock);
    w.U32(600);
    w.Byte(kOpIdle);
    w.Byte(20);
    return w.bytes;
}

}  // namespace vxfuzz
