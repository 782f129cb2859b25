/*
 * Turns one line of scenario text into a Command and a Command back into a line of text. Tokenize
 * cuts the line into tokens, ParseCommand runs a Parser over them, and the Parser chooses the op
 * from the first word, or for an expectation from the words after `expect`, and fills the fields
 * that op uses. WriteCommand switches on the same op and prints those fields in the syntax the
 * Parser reads, so the two must agree on what each field holds for an op. The quoted flag of a
 * token is carried all the way through, because quoting can decide whether a word is a keyword or
 * plain text. Parse failures are reported as a false return with the message in *error.
 */
#include "scenario/command.h"

#include <algorithm>
#include <cmath>

#include "base/values.h"

namespace vexhost {

// Works in one pass with a single index. On failure the tokens gathered so far stay in *tokens, so
// the caller has to go by the return value; on success *error is left untouched. An empty line or
// one with only a comment succeeds with no tokens.
bool Tokenize(const std::string& line, std::vector<Token>* tokens, std::string* error) {
    tokens->clear();
    size_t i = 0;
    const size_t n = line.size();
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    while (i < n) {
        const char c = line[i];
        // Carriage return counts as a blank, so a line read from a file with CRLF endings does not
        // carry a stray character into its last token.
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        // Only a '#' where a token would begin starts a comment. Within a word it is an ordinary
        // character: `a#b` is one token, while `a #b` is the token `a` and a comment.
        if (c == '#') break;
        Token token;
        // A token may mix bare and quoted parts, and it ends only at a blank outside quotes. For
        // example ab"c d"e becomes the single token `abc de` with quoted set. A backslash outside
        // quotes is taken as it stands.
        while (i < n && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
            if (line[i] == '#' && !token.quoted && token.text.empty()) break;
            if (line[i] != '"') {
                token.text += line[i++];
                continue;
            }
            // Set as soon as a quote opens, so "" yields a token with empty text that still counts
            // as an argument.
            token.quoted = true;
            ++i;
            bool closed = false;
            while (i < n) {
                char q = line[i++];
                if (q == '"') {
                    closed = true;
                    break;
                }
                if (q != '\\') {
                    token.text += q;
                    continue;
                }
                // A backslash as the very last character leaves closed false, so the line is
                // reported as unterminated quoted text rather than read past its end.
                if (i >= n) break;
                char e = line[i++];
                switch (e) {
                    case '"': token.text += '"'; break;
                    case '\\': token.text += '\\'; break;
                    case 'n': token.text += '\n'; break;
                    case 't': token.text += '\t'; break;
                    case 'x': {
                        // Both digits are bounds-checked before being read, and a missing one
                        // gives -1 just like a character that is no hex digit. With \x41, hi is 4
                        // and lo is 1, which gives 4 * 16 + 1 = 65, the letter A. Exactly two
                        // digits are used, so a third one is plain text.
                        int hi = i < n ? hex(line[i]) : -1;
                        int lo = i + 1 < n ? hex(line[i + 1]) : -1;
                        if (hi < 0 || lo < 0) {
                            *error = "\\x needs two hex digits";
                            return false;
                        }
                        token.text += static_cast<char>(hi * 16 + lo);
                        i += 2;
                        break;
                    }
                    default: *error = std::string("unknown escape \\") + e; return false;
                }
            }
            if (!closed) {
                *error = "unterminated quoted text";
                return false;
            }
        }
        // Every token but the few words before a list is one value or more
        // of it: a line of more tokens lists more values than a line may.
        if (static_cast<int64_t>(tokens->size()) >= kMaxLineValues + kMaxWordsBeforeList) {
            *error = "the line holds more than " + std::to_string(kMaxLineValues) +
                     " values, the most one line may give";
            return false;
        }
        tokens->push_back(std::move(token));
    }
    return true;
}

// Depends on the declaration order of Op: the expectations have to stand from ExpectIdle onward
// and all other commands before it. A new op put on the wrong side would be classified wrongly
// here without any compile error.
bool IsExpectation(Op op) {
    return op >= Op::ExpectIdle;
}

namespace {

const char* const kStateWords[] = {"stop", "oneoff", "run"};  // by ST_ value

// The reverse of kStateWords, so a change to the words has to be made in both. The match is
// case-sensitive, and -1 marks a word that is no state, which callers test with `< 0`.
int32_t StateOf(const std::string& word) {
    return word == "run" ? ST_RUN : word == "stop" ? ST_STOP : word == "oneoff" ? ST_ONE_OFF : -1;
}

// Recursive descent over the tokens of one line. It keeps references to the tokens, the command
// and the error text, so all three must outlive it. Fields are written while parsing goes on,
// which means a failed parse can leave the command half filled, and lists are appended to, never
// cleared, so the caller should pass a fresh Command.
class Parser {
public:
    Parser(const std::vector<Token>& t, Command* c, std::string* error)
        : t(t), c(*c), m_error(*error) {}

    // Needs at least one token, since t[0] is read without a size check; blank and comment lines
    // have to be sorted out before this point. A quoted first word is never a command, even if its
    // text matches one.
    bool Parse() {
        if (t[0].quoted) return Fail("unknown command '" + t[0].text + "'");
        return t[0].text == "expect" ? Expect() : Do();
    }

private:
    // Returns false in every case, so that a caller can set the message and leave with one `return
    // Fail(...)`. A later call replaces the earlier message, which is how some commands swap the
    // usage text set by Args for their own.
    bool Fail(const std::string& message) {
        m_error = message;
        return false;
    }
    // Counts include the command word itself: `set PIN VALUE` is 3. It has to run before the
    // tokens are indexed, which is why it stands first in the `||` chains below. SIZE_MAX as the
    // maximum leaves the length to the checks on the list.
    bool Args(size_t min, size_t max, const char* usage) {
        if (t.size() < min || t.size() > max) return Fail(std::string("usage: ") + usage);
        return true;
    }
    // The bounds check lets callers ask about a token that may not be there. Quoted text never
    // matches, so a pin or value that happens to be spelled like a keyword can still be given in
    // quotes.
    bool Word(size_t i, const char* word) const {
        return i < t.size() && !t[i].quoted && t[i].text == word;
    }
    // True only if the bare dash is the last token at that place, so it stands for an empty list
    // and cannot be mixed with items. A quoted "-" is an ordinary item.
    bool Dash(size_t i) const { return t.size() == i + 1 && Word(i, "-"); }

    // Numbers with optional repeats: "0.5*100" is a hundred times 0.5.
    template <class T, class ParseOne>
    bool Numbers(size_t from, size_t to, std::vector<T>* values, ParseOne parse,
                 const char* what = "a number") {
        // Reads tokens from `from` up to but not including `to`, and adds each value as many times
        // as its repeat says. `process 64*3 10` therefore gives the counts 64, 64, 64 and 10.
        for (size_t i = from; i < to; ++i) {
            std::string text;
            int32_t repeat = 1;
            if (!SplitRepeat(t[i].text, &text, &repeat))
                return Fail("bad repeat count in '" + t[i].text + "'");
            T v{};
            if (!parse(text, &v)) return Fail("'" + text + "' is not " + what);
            // The limit is on values after repeats are expanded, which the token limit in Tokenize
            // cannot see: `0*4194304` is one token and fills the whole line's allowance. The test
            // comes before the insert so that an oversized list is refused without being
            // allocated, and the sum is taken in 64 bits so that it cannot wrap.
            if (static_cast<int64_t>(values->size()) + repeat > kMaxLineValues)
                return Fail("the list holds more than " + std::to_string(kMaxLineValues) +
                            " values, the most one line may give");
            values->insert(values->end(), static_cast<size_t>(repeat), v);
        }
        return true;
    }

    // A trailing ~TOL.
    bool Tolerance(size_t* end) {
        // Looks at the token just before *end and, if it is a tolerance, moves *end back over it
        // so that the caller's value range no longer includes it. In `expect out 3 0.5 ~0.01` the
        // end goes from 5 to 4 and only 0.5 is read as a sample. Without a tolerance nothing
        // changes and the result is still true.
        if (*end > 0 && !t[*end - 1].quoted && !t[*end - 1].text.empty() &&
            t[*end - 1].text[0] == '~') {
            float f = 0;
            // Written as !(f >= 0) instead of f < 0 so that NaN is refused as well, since every
            // ordered comparison with NaN is false.
            if (!ParseFloat(t[*end - 1].text.substr(1), &f) || !(f >= 0))
                return Fail("bad tolerance");
            c.tol = f;
            c.hasTol = true;
            --*end;
        }
        return true;
    }

    bool Do() {
        const std::string& w = t[0].text;
        if (w == "module") {
            if (!Args(2, 2, "module NAME|INDEX")) return false;
            c.op = Op::Module;
            c.target = t[1];
            return true;
        }
        if (w == "requires") {
            if (!Args(2, 2, "requires host-platform") || t[1].text != "host-platform")
                return Fail("usage: requires host-platform");
            c.op = Op::Requires;
            return true;
        }
        if (w == "close" || w == "open") {
            c.op = w == "close" ? Op::Close : Op::Open;
            return Args(1, 1, w == "close" ? "close" : "open");
        }
        if (w == "rate") {
            if (!Args(2, 2, "rate HZ | blocksize N")) return false;
            c.op = Op::Rate;
            // The negated comparison refuses zero, negative rates and NaN; isfinite then refuses
            // infinity.
            if (!ParseFloat(t[1].text, &c.real) || !(c.real > 0) || !std::isfinite(c.real))
                return Fail("bad sample rate");
            return true;
        }
        if (w == "blocksize") {
            if (!Args(2, 2, "rate HZ | blocksize N")) return false;
            c.op = Op::BlockSize;
            // Accepts 1 to 1048576 samples, both ends included.
            if (!ParseInt(t[1].text, &c.number) || c.number < 1 || c.number > (1 << 20))
                return Fail("bad block size");
            return true;
        }
        if (w == "init") {
            c.op = Op::Init;
            if (!Args(2, 2, "init 0|1") || !ParseInt(t[1].text, &c.number))
                return Fail("usage: init 0|1");
            return true;
        }
        if (w == "set" || w == "preset") {
            if (!Args(3, 3, "set PIN VALUE")) return false;
            c.op = w == "set" ? Op::Set : Op::Preset;
            c.target = t[1];
            c.value = t[2];
            return true;
        }
        if (w == "notify") {
            c.op = Op::Notify;
            if (!Args(2, 2, "notify INDEX") || !ParseInt(t[1].text, &c.number))
                return Fail("usage: notify INDEX (any 32-bit integer)");
            return true;
        }
        if (w == "echo") {
            if (!Args(2, 2, "echo nested|deferred|off")) return false;
            c.op = Op::Echo;
            // The modes are kept as 0 for nested, 1 for deferred and 2 for everything else. The
            // next line therefore only has to tell a real `off` from a misspelled word, and
            // WriteCommand relies on the same numbers.
            c.number = t[1].text == "nested" ? 0 : t[1].text == "deferred" ? 1 : 2;
            if (c.number == 2 && t[1].text != "off") return Fail("usage: echo nested|deferred|off");
            return true;
        }
        if (w == "idle") return Idle();
        if (w == "clock") {
            if (!Args(2, 2, "clock MS | clock +MS")) return false;
            c.op = Op::Clock;
            // The flag is what separates `+MS` from `MS`; the plus sign stays in the text handed
            // to ParseInt.
            c.flag = !t[1].text.empty() && t[1].text[0] == '+';
            if (!ParseInt(t[1].text, &c.number)) return Fail("bad clock value");
            return true;
        }
        if (w == "ctrl") return Ctrl();
        if (w == "signal") {
            if (!Args(3, SIZE_MAX, "signal PIN V...")) return false;
            c.op = Op::Signal;
            c.target = t[1];
            return Numbers<float>(2, t.size(), &c.samples, ParseFloat);
        }
        if (w == "state") {
            if (!Args(3, 3, "state PIN run|stop|oneoff")) return false;
            c.op = Op::State;
            c.target = t[1];
            c.number = StateOf(t[2].text);
            if (c.number < 0) return Fail("usage: state PIN run|stop|oneoff");
            return true;
        }
        if (w == "value") {
            if (!Args(3, 3, "value PIN V")) return false;
            c.op = Op::Value;
            c.target = t[1];
            c.value = t[2];
            return true;
        }
        if (w == "process") {
            if (!Args(2, SIZE_MAX, "process N...")) return false;
            c.op = Op::Process;
            return Numbers<int32_t>(1, t.size(), &c.counts, ParseInt);
        }
        return Fail("unknown command '" + w + "'");
    }

    // idle [N] | idle on|off
    bool Idle() {
        // The switch words are tried first, because otherwise `on` and `off` would be rejected as
        // bad counts. A bare `idle` means a count of 1, and `idle 0` is accepted.
        if (t.size() == 2 && (t[1].text == "on" || t[1].text == "off")) {
            c.op = Op::IdleSwitch;
            c.flag = t[1].text == "on";
            return true;
        }
        c.op = Op::Idle;
        c.number = 1;
        if (!Args(1, 2, "idle [N] | idle on|off")) return false;
        if (t.size() == 2 && (!ParseInt(t[1].text, &c.number) || c.number < 0))
            return Fail("bad idle count");
        return true;
    }

    // ctrl down|up | ctrl queue down|up...
    bool Ctrl() {
        if (t.size() == 2 && (t[1].text == "down" || t[1].text == "up")) {
            c.op = Op::Ctrl;
            c.flag = t[1].text == "down";
            return true;
        }
        // At least three tokens are required, so a queue always has one state or more. The order
        // of the words is the order in flags.
        if (t.size() >= 3 && t[1].text == "queue") {
            c.op = Op::CtrlQueue;
            if (!Within(t.size() - 2)) return false;
            for (size_t i = 2; i < t.size(); ++i) {
                if (t[i].text != "down" && t[i].text != "up")
                    return Fail("usage: ctrl queue down|up...");
                c.flags.push_back(t[i].text == "down");
            }
            return true;
        }
        return Fail("usage: ctrl down|up | ctrl queue down|up...");
    }

    // Lists of pins, transmissions and key states count as values too.
    bool Within(size_t count) {
        // These lists take no repeats, so the number of tokens is the number of values. The check
        // is still needed after Tokenize, whose limit leaves extra room for the words in front of
        // the list.
        if (static_cast<int64_t>(count) <= kMaxLineValues) return true;
        return Fail("the list holds more than " + std::to_string(kMaxLineValues) +
                    " values, the most one line may give");
    }

    bool Pins(size_t from) {
        // A lone dash leaves c.pins empty, and WriteCommand turns an empty list back into the
        // dash.
        if (Dash(from)) return true;
        if (!Within(t.size() - from)) return false;
        for (size_t i = from; i < t.size(); ++i) c.pins.push_back(t[i]);
        return true;
    }

    bool Expect() {
        if (t.size() < 2) return Fail("usage: expect WHAT ...");
        // A quoted word becomes the empty string here, which matches none of the keywords below
        // and ends up in ExpectOfPin. That makes `expect "idle" 1` an expectation about a pin
        // called idle.
        const std::string what = t[1].quoted ? std::string() : t[1].text;
        if (what == "idle") {
            // Has to be tested before the on|off form, whose argument count would refuse a longer
            // list of answers. Repeats are allowed here as in other number lists.
            if (Word(2, "answers")) {
                c.op = Op::ExpectIdleAnswers;
                if (Dash(3)) return true;
                if (t.size() < 4) return Fail("usage: expect idle answers N... | -");
                return Numbers<int32_t>(3, t.size(), &c.counts, ParseInt);
            }
            if (!Args(3, 3, "expect idle on|off")) return false;
            if (t[2].text != "on" && t[2].text != "off") return Fail("usage: expect idle on|off");
            c.op = Op::ExpectIdle;
            c.flag = t[2].text == "on";
            return true;
        }
        if (what == "asleep") {
            if (!Args(3, 3, "expect asleep yes|no")) return false;
            if (t[2].text != "yes" && t[2].text != "no") return Fail("usage: expect asleep yes|no");
            c.op = Op::ExpectAsleep;
            c.flag = t[2].text == "yes";
            return true;
        }
        if (what == "calls") {
            c.op = Op::ExpectCalls;
            if (!Args(3, 3, "expect calls N") || !ParseInt(t[2].text, &c.number))
                return Fail("usage: expect calls N");
            return true;
        }
        if (what == "writes" || what == "reads") {
            if (!Args(3, SIZE_MAX,
                      what == "writes" ? "expect writes PIN... | expect writes -"
                                       : "expect reads PIN... | expect reads -"))
                return false;
            c.op = what == "writes" ? Op::ExpectWrites : Op::ExpectReads;
            return Pins(2);
        }
        // An index of the registry, or `end`, the one past its last module.
        auto registryIndex = [&](const Token& token) {
            // With `end` the number is not set, so atEnd has to be looked at before number is
            // used, as WriteCommand does. A quoted "end" is not the keyword and goes to ParseInt.
            c.atEnd = token.text == "end" && !token.quoted;
            return c.atEnd || ParseInt(token.text, &c.number);
        };
        if (what == "module") {
            c.op = Op::ExpectModule;
            if (!Args(4, 4, "expect module INDEX|end NAME|-") || !registryIndex(t[2]))
                return Fail("usage: expect module INDEX|end NAME|-");
            c.value = t[3];
            return true;
        }
        if (what == "make") {
            c.op = Op::ExpectMake;
            if (!Args(5, 5, "expect make INDEX|end KIND yes|no") || !registryIndex(t[2]) ||
                !ParseInt(t[3].text, &c.number2) || (t[4].text != "yes" && t[4].text != "no"))
                return Fail("usage: expect make INDEX|end KIND yes|no");
            c.flag = t[4].text == "yes";
            return true;
        }
        if (what == "transmitted") {
            if (!Args(3, SIZE_MAX, "expect transmitted PIN:STATE[@CLOCK]... | -")) return false;
            c.op = Op::ExpectTransmitted;
            return Transmissions();
        }
        if (what == "out") {
            // `bits` is a keyword only when unquoted and right after the pin. This form does not
            // look for a tolerance: a trailing ~TOL is handed to ParseBits like any other item.
            if (Word(3, "bits")) {
                if (!Args(5, SIZE_MAX, "expect out PIN bits 0xBITS...")) return false;
                c.op = Op::ExpectOutBits;
                c.target = t[2];
                return Numbers<uint32_t>(4, t.size(), &c.bits, ParseBits,
                                         "a bit pattern 0xHHHHHHHH");
            }
            if (!Args(4, SIZE_MAX, "expect out PIN V... [~TOL]")) return false;
            c.op = Op::ExpectOut;
            c.target = t[2];
            size_t end = t.size();
            if (!Tolerance(&end)) return false;
            return Numbers<float>(3, end, &c.samples, ParseFloat);
        }
        if (what == "value") {
            if (!Args(4, 5, "expect value PIN V [~TOL]")) return false;
            c.op = Op::ExpectValue;
            c.target = t[2];
            size_t end = t.size();
            if (!Tolerance(&end)) return false;
            // The count is checked again once the tolerance is taken off, because Args alone lets
            // two wrong shapes through. `expect value 3 ~0.1` has 4 tokens but end drops to 3, and
            // `expect value 3 1 2` has 5 with no tolerance; both are refused here.
            if (end != 4) return Fail("expect needs one value");
            c.value = t[3];
            return true;
        }
        return ExpectOfPin();
    }

    // expect transmitted PIN:STATE[@CLOCK]... | -
    bool Transmissions() {
        if (Dash(2)) return true;
        if (!Within(t.size() - 2)) return false;
        for (size_t i = 2; i < t.size(); ++i) {
            TransmissionWant want;
            std::string text = t[i].text;
            // Items are taken apart from the right so that pin names may contain '@' and ':'. An
            // '@' introduces a clock only if no ':' follows it. `4:run@100` gives pin 4, state run
            // and clock 100, `a@b:run` gives pin `a@b` with no clock, and `a:b:stop` gives pin
            // `a:b`.
            const size_t at = text.rfind('@');
            std::string clock;
            if (at != std::string::npos && text.find(':', at) == std::string::npos) {
                clock = text.substr(at + 1);
                text = text.substr(0, at);
            }
            const size_t colon = text.rfind(':');
            if (colon == std::string::npos) return Fail("transmitted items are PIN:STATE[@CLOCK]");
            // Quoting belongs to the item as a whole, so the pin inherits the flag; WriteCommand
            // uses it to put quotes around the rebuilt item.
            want.pin = Token{text.substr(0, colon), t[i].quoted};
            const std::string s = text.substr(colon + 1);
            want.state = StateOf(s);
            if (want.state < 0) return Fail("unknown state '" + s + "'");
            want.withClock = !clock.empty();
            if (want.withClock && !ParseInt(clock, &want.clock))
                return Fail("bad clock '" + clock + "'");
            c.transmitted.push_back(want);
        }
        return true;
    }

    // expect PIN VALUE [~TOL] | PIN bits 0xBITS | PIN in LO HI | PIN grid BASE STEP [~TOL]
    bool ExpectOfPin() {
        c.target = t[1];
        if (Word(2, "bits")) {
            c.op = Op::ExpectBits;
            uint32_t bits = 0;
            if (t.size() != 4 || !ParseBits(t[3].text, &bits))
                return Fail("usage: expect PIN bits 0xHHHHHHHH");
            c.bits.push_back(bits);
            return true;
        }
        if (Word(2, "in")) {
            c.op = Op::ExpectIn;
            if (t.size() != 5) return Fail("usage: expect PIN in LO HI");
            // Both bounds are stored as unparsed tokens, and their order is not checked here.
            c.value = t[3];
            c.value2 = t[4];
            return true;
        }
        if (Word(2, "grid")) {
            c.op = Op::ExpectGrid;
            size_t end = t.size();
            // The default must be set before Tolerance runs, which overwrites it when the line
            // gives one. hasTol stays false for the default, so it is not written out as if the
            // file had asked for it.
            c.tol = 1e-6;
            if (!Tolerance(&end)) return false;
            if (end != 5) return Fail("usage: expect PIN grid BASE STEP [~TOL]");
            c.value = t[3];
            c.value2 = t[4];
            return true;
        }
        if (!Args(3, 4, "expect PIN VALUE [~TOL]")) return false;
        c.op = Op::ExpectPin;
        size_t end = t.size();
        if (!Tolerance(&end)) return false;
        if (end != 3) return Fail("expect needs one value");
        c.value = t[2];
        return true;
    }

    const std::vector<Token>& t;
    Command& c;
    std::string& m_error;
};

// A list with runs of one value written V*N.
template <class T, class Same, class Text>
void WriteRuns(std::ostream& out, const std::vector<T>& values, Same same, Text text) {
    // Joins neighbouring equal values only and keeps the order: 0.5 0.5 1 0.5 is written as `
    // 0.5*2 1 0.5`. Every item brings its own leading space, so the caller writes none, and an
    // empty list writes nothing. k moves on by at least 1 each round.
    for (size_t k = 0; k < values.size();) {
        size_t run = 1;
        while (k + run < values.size() && same(values[k + run], values[k])) ++run;
        out << " " << text(values[k]);
        if (run > 1) out << "*" << run;
        k += run;
    }
}

void WriteFloats(std::ostream& out, const std::vector<float>& v) {
    // Runs are joined on Bits rather than on ==, for which 0 and -0 are equal and a NaN differs
    // even from itself.
    WriteRuns(
        out, v, [](float a, float b) { return Bits(a) == Bits(b); },
        [](float f) { return FormatFloat(f); });
}

void WriteTolerance(std::ostream& out, const Command& c) {
    // The tolerance was read as a float, so casting back to float loses nothing.
    if (c.hasTol) out << " ~" << FormatFloat(static_cast<float>(c.tol));
}

}  // namespace

bool ParseCommand(const std::vector<Token>& tokens, Command* command, std::string* error) {
    Parser parser(tokens, command, error);
    return parser.Parse();
}

std::string TokenText(const Token& token) {
    const std::string& s = token.text;
    // A token is written bare only if it was not quoted, is not empty and consists of printable
    // ASCII without quote, '#' or backslash. Text that was quoted stays quoted even where it would
    // not need it, because dropping the quotes could turn it into a keyword or a dash.
    const bool bare =
        !token.quoted && !s.empty() && s.find_first_of(" \t\r\n\"#\\") == std::string::npos &&
        std::all_of(s.begin(), s.end(), [](char ch) {
            // The cast matters where char is signed: a byte of 0x80 or above would otherwise
            // compare as negative. Such bytes fail the upper bound and send the token to
            // QuoteText.
            return static_cast<unsigned char>(ch) > 0x20 && static_cast<unsigned char>(ch) < 0x7F;
        });
    return bare ? s : QuoteText(s);
}

// Writes exactly one line, in normalized form: comments and spacing are gone, a bare `idle` comes
// out as `idle 1`, and repeated numbers are gathered into runs where WriteRuns is used. A case
// must read only the fields that the Parser fills for its op.
void WriteCommand(const Command& c, std::ostream& out) {
    const std::string pin = TokenText(c.target);
    auto pins = [&](const char* word) {
        out << word;
        if (c.pins.empty()) out << " -";
        for (const Token& p : c.pins) out << " " << TokenText(p);
    };
    switch (c.op) {
        case Op::Module: out << "module " << pin; break;
        case Op::Requires: out << "requires host-platform"; break;
        case Op::Close: out << "close"; break;
        case Op::Rate: out << "rate " << FormatFloat(c.real); break;
        case Op::BlockSize: out << "blocksize " << c.number; break;
        case Op::Open: out << "open"; break;
        case Op::Init: out << "init " << c.number; break;
        case Op::Set: out << "set " << pin << " " << TokenText(c.value); break;
        case Op::Preset: out << "preset " << pin << " " << TokenText(c.value); break;
        case Op::Notify: out << "notify " << c.number; break;
        case Op::Echo:
            out << "echo " << (c.number == 0 ? "nested" : c.number == 1 ? "deferred" : "off");
            break;
        case Op::Idle: out << "idle " << c.number; break;
        case Op::IdleSwitch: out << "idle " << (c.flag ? "on" : "off"); break;
        case Op::Clock: out << "clock " << (c.flag && c.number >= 0 ? "+" : "") << c.number; break;
        case Op::Ctrl: out << "ctrl " << (c.flag ? "down" : "up"); break;
        case Op::CtrlQueue:
            out << "ctrl queue";
            for (bool down : c.flags) out << (down ? " down" : " up");
            break;
        case Op::Signal:
            out << "signal " << pin;
            WriteFloats(out, c.samples);
            break;
        case Op::State:
            // A number outside the table is written as `stop` rather than used as an index.
            out << "state " << pin << " "
                << (c.number >= 0 && c.number <= 2 ? kStateWords[c.number] : "stop");
            break;
        case Op::Value: out << "value " << pin << " " << TokenText(c.value); break;
        case Op::Process:
            out << "process";
            WriteRuns(
                out, c.counts, [](int32_t a, int32_t b) { return a == b; },
                [](int32_t n) { return std::to_string(n); });
            break;
        case Op::ExpectIdle: out << "expect idle " << (c.flag ? "on" : "off"); break;
        case Op::ExpectIdleAnswers:
            out << "expect idle answers";
            if (c.counts.empty()) out << " -";
            for (int32_t a : c.counts) out << " " << a;
            break;
        case Op::ExpectAsleep: out << "expect asleep " << (c.flag ? "yes" : "no"); break;
        case Op::ExpectCalls: out << "expect calls " << c.number; break;
        case Op::ExpectWrites: pins("expect writes"); break;
        case Op::ExpectReads: pins("expect reads"); break;
        case Op::ExpectTransmitted:
            out << "expect transmitted";
            if (c.transmitted.empty()) out << " -";
            for (const TransmissionWant& w : c.transmitted) {
                // Indexes the table without a range check, so state has to be 0 to 2;
                // Transmissions keeps to this by refusing words for which StateOf returns -1. Pin,
                // state and clock are joined first and quoted as one token, the way they are read.
                std::string item = w.pin.text + ":" + kStateWords[w.state];
                if (w.withClock) item += "@" + std::to_string(w.clock);
                out << " " << TokenText(Token{item, w.pin.quoted});
            }
            break;
        case Op::ExpectOut:
            out << "expect out " << pin;
            WriteFloats(out, c.samples);
            WriteTolerance(out, c);
            break;
        case Op::ExpectOutBits:
            out << "expect out " << pin << " bits";
            WriteRuns(
                out, c.bits, [](uint32_t a, uint32_t b) { return a == b; },
                [](uint32_t b) { return FormatBits(b); });
            break;
        case Op::ExpectValue:
            out << "expect value " << pin << " " << TokenText(c.value);
            WriteTolerance(out, c);
            break;
        case Op::ExpectPin:
            out << "expect " << pin << " " << TokenText(c.value);
            WriteTolerance(out, c);
            break;
        case Op::ExpectBits:
            // The Parser stores exactly one pattern for this op; the fallback to 0 covers a
            // command that was built with none.
            out << "expect " << pin << " bits " << FormatBits(c.bits.empty() ? 0 : c.bits[0]);
            break;
        case Op::ExpectIn:
            out << "expect " << pin << " in " << TokenText(c.value) << " " << TokenText(c.value2);
            break;
        case Op::ExpectGrid:
            out << "expect " << pin << " grid " << TokenText(c.value) << " " << TokenText(c.value2);
            if (c.hasTol) WriteTolerance(out, c);
            break;
        case Op::ExpectModule:
            out << "expect module " << (c.atEnd ? "end" : std::to_string(c.number)) << " "
                << TokenText(c.value);
            break;
        case Op::ExpectMake:
            out << "expect make " << (c.atEnd ? "end" : std::to_string(c.number)) << " "
                << c.number2 << " " << (c.flag ? "yes" : "no");
            break;
    }
    out << "\n";
}

}  // namespace vexhost
