/*
 * Runs a text script against one module of a pack, one command or expectation per line, and
 * tallies the outcome. Each line goes from ReadLine through Tokenize to either Command, which
 * drives the current Instance, or Expect, which compares what that Instance holds or recorded. A
 * mismatch is counted and the run goes on, while a malformed line or a fatal module error ends it.
 * Order matters: a module must be created first, rate and block size set before open, and audio
 * output checked straight after the process command that made it.
 */
#include "scenario.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>

#include "host.h"

namespace vexhost {

// Splits a line at blanks into words, undoing quotes and escapes. On false, *error says why and
// *tokens may hold the words read so far. An empty or comment-only line gives true with no tokens.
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
        // A carriage return counts as a blank, so lines ending in CR LF read the same as those
        // ending in LF.
        if (c == ' ' || c == '\t' || c == '\r') {
            ++i;
            continue;
        }
        // A # starts a comment only where a word would begin: in a#b it belongs to the word, and
        // inside quotes it is ordinary text.
        if (c == '#') break;
        Token token;
        // Quoted and bare parts that touch form one word: ab"c d"e becomes the single token abc
        // de, and the quoted flag covers all of it.
        while (i < n && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
            if (line[i] == '#' && !token.quoted && token.text.empty()) break;
            if (line[i] != '"') {
                token.text += line[i++];
                continue;
            }
            // Set even for "", which is how an empty text value is told from no value at all.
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
                // A backslash as the last character leaves closed false, so it is reported as
                // unterminated text.
                if (i >= n) break;
                char e = line[i++];
                switch (e) {
                    case '"': token.text += '"'; break;
                    case '\\': token.text += '\\'; break;
                    case 'n': token.text += '\n'; break;
                    case 't': token.text += '\t'; break;
                    case 'x': {
                        int hi = i < n ? hex(line[i]) : -1;
                        int lo = i + 1 < n ? hex(line[i + 1]) : -1;
                        if (hi < 0 || lo < 0) {
                            *error = "\\x needs two hex digits";
                            return false;
                        }
                        // For \x41 the digits are 4 and 1, giving 4 * 16 + 1 = 65, the letter A.
                        // Exactly two digits are taken, so \x414 is A followed by the character 4.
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
        tokens->push_back(std::move(token));
    }
    return true;
}

namespace {

// State of one pass over one script. Handlers return false when the run must stop, normally by
// returning Error(...), so a false has already been reported by the time Run sees it.
class Runner {
public:
    Runner(const Pack& pack, std::string file, std::ostream& out, std::ostream* trace,
           bool packAsksHostPlatform)
        : m_pack(pack),
          m_file(std::move(file)),
          m_out(out),
          m_trace(trace),
          m_packAsksHostPlatform(packAsksHostPlatform) {}

    ScenarioResult Run(std::istream& in) {
        // The file is read line by line, twice where the pack reads its own
        // platform services: memory holds one line at a time, whatever the
        // length of the file.
        if (!m_packAsksHostPlatform) {
            // This first pass looks for the requirement anywhere in the file, so a file is skipped
            // before any of its commands has run. It stops quietly at an overlong or unreadable
            // line, which the second pass meets again and reports.
            bool asks = false;
            std::string text;
            for (bool first = true; !asks && ReadLine(in, first, &text) == Read::Line;
                 first = false)
                asks = RequiresHostPlatform(text);
            if (asks) {
                m_result.skipped = true;
                m_out << m_file << ": skipped (requires host-platform)\n";
                return m_result;
            }
            // Reaching the end set eofbit, which would make ReadLine answer End at once. The
            // rewind needs a seekable stream.
            in.clear();
            in.seekg(0);
        }
        std::string text;
        for (bool first = true;; first = false) {
            const Read read = ReadLine(in, first, &text);
            if (read == Read::End) break;
            // Advanced before the read result is examined, so an error about an overlong or
            // unreadable line names that line.
            ++m_line;
            if (read != Read::Line) {
                Error(read == Read::TooLong
                          ? "the line is longer than " + std::to_string(kMaxLineBytes) + " bytes"
                          : std::string("the file cannot be read"));
                break;
            }
            std::vector<Token> tokens;
            std::string error;
            if (!Tokenize(text, &tokens, &error)) {
                Error(error);
                break;
            }
            // Blank and comment lines do not reach Command, so they may stand between a process
            // and its expect out.
            if (tokens.empty()) continue;
            // Traced before it runs, so output the line causes follows its text.
            if (m_trace) *m_trace << m_file << ":" << m_line << ": " << text << "\n";
            bool ok =
                tokens[0].text == "expect" && !tokens[0].quoted ? Expect(tokens) : Command(tokens);
            // A failed expectation still returns true; false comes from errors such as bad syntax,
            // a missing module or a fatal fault.
            if (!ok) break;
        }
        // The module is destroyed before the summary is written, not later when the Runner goes
        // out of scope.
        m_instance.reset();
        m_out << m_file << ": " << m_result.passed << " passed, " << m_result.failed << " failed\n";
        return m_result;
    }

private:
    // End means no further characters at all; a blank line is a Line with empty text.
    enum class Read { Line, End, TooLong, Failed };

    // One line without its end; a byte-order mark, as some editors write at
    // the start of a UTF-8 file, is no part of the first.
    static Read ReadLine(std::istream& in, bool first, std::string* text) {
        text->clear();
        std::streambuf* buffer = in.rdbuf();
        // After the last line eofbit is set, so the next call ends here. A stream that is bad
        // counts as a failure and not as a normal end.
        if (!in.good() || buffer == nullptr) return in.bad() ? Read::Failed : Read::End;
        bool any = false;
        try {
            for (;;) {
                const int c = buffer->sbumpc();
                if (c == std::char_traits<char>::eof()) {
                    // Reading the buffer directly does not touch the stream's state, so the end
                    // has to be recorded by hand for the next call.
                    in.setstate(std::ios::eofbit);
                    break;
                }
                any = true;
                if (c == '\n') break;
                // Checked after the newline test and before storing, so a line of exactly
                // kMaxLineBytes is accepted and text never grows past that.
                if (static_cast<int64_t>(text->size()) >= kMaxLineBytes) return Read::TooLong;
                text->push_back(static_cast<char>(c));
            }
        } catch (const std::ios_base::failure&) {
            // An exception from the stream, raised for instance by the setstate above where the
            // caller has enabled exceptions, becomes an ordinary result.
            return Read::Failed;
        }
        if (first && text->rfind("\xEF\xBB\xBF", 0) == 0) text->erase(0, 3);
        // A last line without a newline still counts, and a file ending in a newline yields no
        // extra empty line: "a\nb" and "a\nb\n" both give two lines.
        return any ? Read::Line : Read::End;
    }

    // Whether a line says `requires host-platform`. Lines that do not parse
    // are left to the run, which reports them.
    static bool RequiresHostPlatform(const std::string& text) {
        std::vector<Token> t;
        std::string error;
        // The quoted test mirrors expect: only the bare word is recognised here. Comments are gone
        // by now, so a trailing # note does not hide the requirement.
        return Tokenize(text, &t, &error) && t.size() == 2 && !t[0].quoted &&
               t[0].text == "requires" && t[1].text == "host-platform";
    }

    // ---- reporting
    bool Error(const std::string& message) {
        m_out << m_file << ":" << m_line << ": " << message << "\n";
        // Marks the run as incomplete, which is kept apart from the failed count: an error in the
        // script adds no failure.
        m_result.ranAll = false;
        return false;
    }
    // Adds one to either passed or failed, and prints only for a failure. It returns nothing
    // because a mismatch does not stop the run.
    void Check(bool ok, const std::string& want, const std::string& got) {
        if (ok) {
            ++m_result.passed;
            return;
        }
        ++m_result.failed;
        m_out << m_file << ":" << m_line << ": expected " << want << ", got " << got << "\n";
    }
    // Faults the host saw during a command count as failures of that line.
    bool AfterCommand() {
        // There is no instance after close, nor before the first module.
        if (!m_instance) return true;
        for (const std::string& fault : m_instance->Faults()) {
            ++m_result.failed;
            m_out << m_file << ":" << m_line << ": module fault: " << fault << "\n";
        }
        // Ordinary faults let the run go on; a fatal one ends it, after the faults have been
        // printed.
        if (!m_instance->FatalError().empty()) return Error(m_instance->FatalError());
        return true;
    }

    // Passing true also demands that the module has been opened. Handlers call this before they
    // touch m_instance, which may be null.
    bool Need(bool opened = false) {
        if (!m_instance) return Error("no module: start with 'module NAME'");
        if (opened && !m_instance->Opened())
            return Error("the audio half is not open: 'open' first");
        return true;
    }

    // min and max count the command word itself, so set PIN VALUE is 3.
    bool Args(const std::vector<Token>& t, size_t min, size_t max, const char* usage) {
        if (t.size() < min || t.size() > max) return Error(std::string("usage: ") + usage);
        return true;
    }

    // A pin by index, or by name where the name is unique.
    bool ResolvePin(const Token& token, int32_t* pin) {
        const auto& pins = m_instance->Pins();
        int32_t index = 0;
        // A bare 3 is an index, while "3" in quotes is looked up as a name, which keeps pins with
        // numeric names reachable.
        if (!token.quoted && ParseInt(token.text, &index)) {
            if (index < 0 || static_cast<size_t>(index) >= pins.size())
                return Error("no pin " + token.text + " (the module has " +
                             std::to_string(pins.size()) + ")");
            *pin = index;
            return true;
        }
        int found = -1;
        int matches = 0;
        // The scan goes on after a hit so that a repeated name is refused and not settled by pin
        // order.
        for (const PinInfo& p : pins)
            if (p.name == token.text) {
                found = p.index;
                ++matches;
            }
        if (matches == 0) return Error("no pin named \"" + token.text + "\"");
        if (matches > 1)
            return Error("pin name \"" + token.text + "\" is not unique: give its index");
        *pin = found;
        return true;
    }

    // Does no range check; the index must come from ResolvePin on the current module.
    const PinInfo& Pin(int32_t index) const {
        return m_instance->Pins()[static_cast<size_t>(index)];
    }

    // The text is parsed for the type of the pin it is meant for, so the pin has to be resolved
    // first.
    bool Value(int32_t pin, const Token& token, PinValue* value) {
        std::string error;
        if (!ParseValue(Pin(pin), token.text, token.quoted, value, &error)) return Error(error);
        return true;
    }

    // Numbers with optional repeats: "0.5*100" is a hundred times 0.5.
    template <class T, class Parse>
    bool Numbers(const std::vector<Token>& t, size_t from, size_t to, std::vector<T>* values,
                 Parse parse) {
        // Handles the words in [from, to) and appends to *values. The caller supplies the parser,
        // so floats and integers share the repeat syntax.
        for (size_t i = from; i < to; ++i) {
            std::string text = t[i].text;
            int32_t repeat = 1;
            // The last star splits the word: 0.5*3 becomes the number 0.5 and the repeat 3, adding
            // three values. A repeat of 0 adds none, though its number must still parse.
            size_t star = text.rfind('*');
            if (star != std::string::npos) {
                if (!ParseInt(text.substr(star + 1), &repeat) || repeat < 0 || repeat > 100000000)
                    return Error("bad repeat count in '" + text + "'");
                text = text.substr(0, star);
            }
            T v{};
            if (!parse(text, &v)) return Error("'" + text + "' is not a number");
            // Tested before the insert, so a huge repeat is refused without being allocated. The
            // sum is made in 64 bits and cannot overflow.
            if (static_cast<int64_t>(values->size()) + repeat > kMaxLineValues)
                return Error("the list holds more than " + std::to_string(kMaxLineValues) +
                             " values, the most one line may give");
            values->insert(values->end(), static_cast<size_t>(repeat), v);
        }
        return true;
    }

    // NaN matches any NaN. Without a tolerance the values must compare equal, which treats 0 and
    // -0 as the same; an infinity must match exactly even with one.
    static bool SameFloat(float want, float got, double tol, bool hasTol) {
        if (std::isnan(want)) return std::isnan(got);
        if (std::isnan(got)) return false;
        // Below, the tolerance is absolute up to magnitude 1 and relative beyond it: with 0.01, a
        // wanted 0.5 allows 0.01 either way and a wanted 200 allows 2.
        if (!hasTol || std::isinf(want)) return want == got;
        return std::fabs(static_cast<double>(got) - want) <=
               tol * std::max(1.0, std::fabs(static_cast<double>(want)));
    }

    // ---- commands
    bool Command(const std::vector<Token>& t) {
        const std::string& c = t[0].text;
        // Comes before the command, so that what the instance gathers for it is separate from the
        // command before. Expectations do not pass here, so several can examine the same command.
        if (m_instance) m_instance->BeginCommand();
        // Cleared for every command; the process branch sets it again at its end.
        m_lastWasProcess = false;
        bool ok = RunCommand(c, t);
        if (!ok) return false;
        return AfterCommand();
    }

    bool RunCommand(const std::string& c, const std::vector<Token>& t) {
        if (c == "module") {
            if (!Args(t, 2, 2, "module NAME|INDEX")) return false;
            // The old module is destroyed before the new one is made, so the two do not overlap,
            // and a failed module line leaves none behind.
            m_instance.reset();
            int32_t index = m_pack.Find(t[1].text);
            if (index < 0) return Error("no module \"" + t[1].text + "\" in the pack");
            std::string error;
            m_instance = Instance::Create(m_pack, index, &error);
            if (!m_instance) return Error(error);
            m_instance->SetTrace(m_trace);
            return true;
        }
        // Stands above the module check, so it may open a file.
        if (c == "requires") {
            if (!Args(t, 2, 2, "requires host-platform") || t[1].text != "host-platform")
                return Error("usage: requires host-platform");
            // Holds for the rest of the file, across later module and close lines.
            m_hostPlatform = true;
            return true;
        }
        if (c == "close") {
            if (!Args(t, 1, 1, "close") || !Need()) return false;
            m_instance.reset();
            return true;
        }
        if (!Need()) return false;
        Instance& in = *m_instance;
        if (c == "rate" || c == "blocksize") {
            if (!Args(t, 2, 2, "rate HZ | blocksize N")) return false;
            // Both settings are fixed once the module is open.
            if (in.Opened()) return Error(c + " must come before open");
            if (c == "rate") {
                float hz = 0;
                // Written as !(hz > 0) so that NaN is refused along with zero and negatives;
                // isfinite then refuses infinity.
                if (!ParseFloat(t[1].text, &hz) || !(hz > 0) || !std::isfinite(hz))
                    return Error("bad sample rate");
                in.SetSampleRate(hz);
            } else {
                int32_t n = 0;
                // Accepts 1 to 1048576 samples.
                if (!ParseInt(t[1].text, &n) || n < 1 || n > (1 << 20))
                    return Error("bad block size");
                in.SetBlockSize(n);
            }
            return true;
        }
        if (c == "open") {
            if (!Args(t, 1, 1, "open")) return false;
            if (in.Opened()) return Error("already open");
            in.Open();
            return true;
        }
        if (c == "init") {
            int32_t flag = 0;
            if (!Args(t, 2, 2, "init 0|1") || !ParseInt(t[1].text, &flag))
                return Error("usage: init 0|1");
            in.Initialise(flag);
            return true;
        }
        if (c == "set" || c == "preset") {
            if (!Args(t, 3, 3, "set PIN VALUE")) return false;
            int32_t pin = 0;
            PinValue value;
            // The pin comes first because its type decides how the value is read.
            if (!ResolvePin(t[1], &pin) || !Value(pin, t[2], &value)) return false;
            if (c == "set")
                in.Set(pin, value);
            else
                in.Preset(pin, value);
            return true;
        }
        if (c == "echo") {
            if (!Args(t, 2, 2, "echo nested|deferred|off")) return false;
            if (t[1].text == "nested")
                in.SetEcho(Echo::Nested);
            else if (t[1].text == "deferred")
                in.SetEcho(Echo::Deferred);
            else if (t[1].text == "off")
                in.SetEcho(Echo::Off);
            else
                return Error("usage: echo nested|deferred|off");
            return true;
        }
        if (c == "idle") {
            // The on and off forms are tested before the count, which would reject them as
            // numbers. A bare idle runs one round, and idle 0 is allowed.
            if (t.size() == 2 && (t[1].text == "on" || t[1].text == "off")) {
                in.SetIdleOn(t[1].text == "on");
                return true;
            }
            int32_t n = 1;
            if (!Args(t, 1, 2, "idle [N] | idle on|off")) return false;
            if (t.size() == 2 && (!ParseInt(t[1].text, &n) || n < 0))
                return Error("bad idle count");
            in.Idle(n);
            return true;
        }
        // Refused before either handler can touch the host's clock or key state.
        if ((c == "clock" || c == "ctrl") && !m_hostPlatform)
            return Error(c +
                         " drives the host's platform services: the file must say 'requires "
                         "host-platform' first");
        if (c == "clock") {
            if (!Args(t, 2, 2, "clock MS | clock +MS")) return false;
            int32_t ms = 0;
            // A leading + makes the value an offset from the current clock; a negative value
            // without it is an absolute reading.
            const bool relative = !t[1].text.empty() && t[1].text[0] == '+';
            if (!ParseInt(t[1].text, &ms)) return Error("bad clock value");
            // Readings wrap around at 32 bits, as a millisecond counter does.
            const uint32_t next =
                relative ? static_cast<uint32_t>(in.ClockMs()) + static_cast<uint32_t>(ms)
                         : static_cast<uint32_t>(ms);
            // Adding as unsigned makes the wrap well defined: 2147483647 with +1 becomes
            // 2147483648, which is stored as -2147483648.
            in.SetClockMs(static_cast<int32_t>(next));
            return true;
        }
        if (c == "ctrl") {
            if (t.size() == 2 && (t[1].text == "down" || t[1].text == "up")) {
                in.SetControlKey(t[1].text == "down");
                return true;
            }
            if (t.size() >= 3 && t[1].text == "queue") {
                // Words are queued one by one as they are checked, so those before a bad word are
                // already queued when the run stops.
                for (size_t i = 2; i < t.size(); ++i) {
                    if (t[i].text != "down" && t[i].text != "up")
                        return Error("usage: ctrl queue down|up...");
                    in.QueueControlKey(t[i].text == "down");
                }
                return true;
            }
            return Error("usage: ctrl down|up | ctrl queue down|up...");
        }
        if (c == "signal") {
            if (!Args(t, 3, SIZE_MAX, "signal PIN V...")) return false;
            int32_t pin = 0;
            if (!ResolvePin(t[1], &pin)) return false;
            // The samples are float audio meant for an input, so control-rate, GUI and output pins
            // are refused.
            if (!Pin(pin).isAudio() || Pin(pin).direction != DR_IN)
                return Error("pin " + std::to_string(pin) + " is not an audio input");
            std::vector<float> samples;
            if (!Numbers<float>(t, 2, t.size(), &samples, ParseFloat)) return false;
            in.SetSignal(pin, std::move(samples));
            return true;
        }
        if (c == "state") {
            // Unlike signal, state and value act on the audio half and need it open.
            if (!Args(t, 3, 3, "state PIN run|stop|oneoff") || !Need(true)) return false;
            int32_t pin = 0;
            if (!ResolvePin(t[1], &pin)) return false;
            if (Pin(pin).guiSide() || Pin(pin).direction != DR_IN)
                return Error("pin " + std::to_string(pin) + " is not an audio-side input");
            int32_t state = t[2].text == "run"      ? ST_RUN
                            : t[2].text == "stop"   ? ST_STOP
                            : t[2].text == "oneoff" ? ST_ONE_OFF
                                                    : -1;
            // -1 marks an unknown word, and the instance is not called with it.
            if (state < 0) return Error("usage: state PIN run|stop|oneoff");
            in.SetState(pin, state);
            return true;
        }
        if (c == "value") {
            if (!Args(t, 3, 3, "value PIN V") || !Need(true)) return false;
            int32_t pin = 0;
            PinValue value;
            if (!ResolvePin(t[1], &pin)) return false;
            if (!Pin(pin).isControlRate() || Pin(pin).direction != DR_IN)
                return Error("pin " + std::to_string(pin) +
                             " is not a control-rate audio-side input");
            if (!Value(pin, t[2], &value)) return false;
            in.SetControlValue(pin, value);
            return true;
        }
        if (c == "process") {
            if (!Args(t, 2, SIZE_MAX, "process N...") || !Need(true)) return false;
            std::vector<int32_t> counts;
            if (!Numbers<int32_t>(t, 1, t.size(), &counts, ParseInt)) return false;
            int64_t total = 0;
            // All the counts are checked before the first call is made, so a bad list processes
            // nothing.
            for (int32_t n : counts) {
                if (n < 0 || n > in.BlockSize())
                    return Error("a call of " + std::to_string(n) +
                                 " samples does not fit a block of " +
                                 std::to_string(in.BlockSize()));
                // For process 64 32*2 the counts are 64, 32 and 32: three calls and a total of
                // 128. A count of 0 is allowed and still makes a call. The 64-bit total cannot
                // overflow here.
                total += n;
            }
            // The outputs of every call are kept for the expectations that follow.
            if (total > kMaxLineValues)
                return Error("process of " + std::to_string(total) + " samples: one command may " +
                             "process at most " + std::to_string(kMaxLineValues) +
                             " (split it into several)");
            for (int32_t n : counts) in.Process(n);
            // Reached only when the whole command was accepted; it permits expect out on the
            // following lines.
            m_lastWasProcess = true;
            return true;
        }
        return Error("unknown command '" + c + "'");
    }

    // ---- expectations
    bool Expect(const std::vector<Token>& t) {
        // Returns true once a comparison has been made, whatever its outcome; false is for a line
        // that makes no sense or has no module to ask.
        if (t.size() < 2) return Error("usage: expect WHAT ...");
        if (!Need()) return false;
        Instance& in = *m_instance;
        // A quoted word matches none of the keywords and falls through to the pin form, so expect
        // "idle" 1 tests a pin named idle.
        const std::string& what = t[1].quoted ? std::string() : t[1].text;
        if (what == "idle") {
            if (!Args(t, 3, 3, "expect idle on|off")) return false;
            if (t[2].text != "on" && t[2].text != "off") return Error("usage: expect idle on|off");
            Check(in.IdleOn() == (t[2].text == "on"), "idle " + t[2].text,
                  std::string("idle ") + (in.IdleOn() ? "on" : "off"));
            return true;
        }
        if (what == "asleep") {
            if (!Args(t, 3, 3, "expect asleep yes|no")) return false;
            if (t[2].text != "yes" && t[2].text != "no")
                return Error("usage: expect asleep yes|no");
            Check(in.Asleep() == (t[2].text == "yes"), "asleep " + t[2].text,
                  std::string("asleep ") + (in.Asleep() ? "yes" : "no"));
            return true;
        }
        if (what == "calls") {
            int32_t n = 0;
            if (!Args(t, 3, 3, "expect calls N") || !ParseInt(t[2].text, &n))
                return Error("usage: expect calls N");
            Check(in.Calls() == n, std::to_string(n) + " process calls",
                  std::to_string(in.Calls()));
            return true;
        }
        if (what == "writes") {
            if (!Args(t, 3, SIZE_MAX, "expect writes PIN... | expect writes -")) return false;
            std::vector<int32_t> want;
            // A lone bare dash means that nothing is expected, while a quoted one names a pin
            // called -.
            if (!(t.size() == 3 && t[2].text == "-" && !t[2].quoted)) {
                for (size_t i = 2; i < t.size(); ++i) {
                    int32_t pin = 0;
                    if (!ResolvePin(t[i], &pin)) return false;
                    want.push_back(pin);
                }
            }
            // Compares as sequences: order and repeats matter, so writes 1 2 does not match 2 1.
            Check(want == in.Writes(), "writes " + PinList(want), "writes " + PinList(in.Writes()));
            return true;
        }
        if (what == "transmitted") {
            if (!Args(t, 3, SIZE_MAX, "expect transmitted PIN:STATE[@CLOCK]... | -")) return false;
            std::vector<Transmission> want;
            // Runs parallel to want and records which items gave a clock; the others match at any
            // clock.
            std::vector<bool> withClock;
            if (!(t.size() == 3 && t[2].text == "-" && !t[2].quoted)) {
                for (size_t i = 2; i < t.size(); ++i) {
                    Transmission tr{};
                    bool clock = false;
                    if (!ParseTransmission(t[i], &tr, &clock)) return false;
                    want.push_back(tr);
                    withClock.push_back(clock);
                }
            }
            const auto& got = in.Transmitted();
            // Sizes are compared first, so the loop below can index both lists alike.
            bool same = got.size() == want.size();
            for (size_t i = 0; same && i < got.size(); ++i)
                same = got[i].pin == want[i].pin && got[i].state == want[i].state &&
                       (!withClock[i] || got[i].clock == want[i].clock);
            std::string wantText, gotText;
            for (size_t i = 0; i < want.size(); ++i)
                wantText += (i ? " " : "") + TransmissionText(want[i], withClock[i]);
            // The actual clocks are printed even where none was asked for, so a failure shows the
            // full record.
            for (size_t i = 0; i < got.size(); ++i)
                gotText += (i ? " " : "") + TransmissionText(got[i], true);
            Check(same, "transmitted " + (want.empty() ? std::string("-") : wantText),
                  got.empty() ? std::string("-") : gotText);
            return true;
        }
        if (what == "out") {
            // A different command in between may have replaced the recorded output.
            if (!m_lastWasProcess) return Error("expect out must follow a process command");
            if (!Args(t, 4, SIZE_MAX, "expect out PIN V... [~TOL]")) return false;
            int32_t pin = 0;
            if (!ResolvePin(t[2], &pin)) return false;
            if (!Pin(pin).isAudio() || Pin(pin).direction != DR_OUT)
                return Error("pin " + std::to_string(pin) + " is not an audio output");
            size_t end = t.size();
            double tol = 0;
            bool hasTol = false;
            // Takes a trailing ~TOL off the range before the samples are read, which would
            // otherwise fail to parse it as a number.
            if (!ParseTolerance(t, &end, &tol, &hasTol)) return false;
            std::vector<float> want;
            if (!Numbers<float>(t, 3, end, &want, ParseFloat)) return false;
            const std::vector<float>& got = in.Recorded(pin);
            // A wrong length is a single failed check, and no samples are compared.
            if (want.size() != got.size()) {
                Check(false, std::to_string(want.size()) + " samples", std::to_string(got.size()));
                return true;
            }
            for (size_t i = 0; i < want.size(); ++i) {
                uint32_t bits;
                // The unwritten marker is a bit pattern, so it is matched on the raw bits and not
                // as a float. It only changes the message; the comparison below decides the
                // result.
                std::memcpy(&bits, &got[i], 4);
                // Stops at the first difference: a line counts as one check however many samples
                // it lists.
                if (!SameFloat(want[i], got[i], tol, hasTol)) {
                    Check(false, "sample " + std::to_string(i) + " = " + FormatFloat(want[i]),
                          bits == kUnwrittenBits ? std::string("unwritten") : FormatFloat(got[i]));
                    return true;
                }
            }
            // The texts are unused when the check passes.
            Check(true, "", "");
            return true;
        }
        if (what == "value") {
            if (!Args(t, 4, 5, "expect value PIN V [~TOL]")) return false;
            int32_t pin = 0;
            if (!ResolvePin(t[2], &pin)) return false;
            if (!Pin(pin).isControlRate() || Pin(pin).direction != DR_OUT)
                return Error("pin " + std::to_string(pin) +
                             " is not a control-rate audio-side output");
            PinValue got;
            // Having no value yet is a failed expectation, not an error in the script, so the run
            // goes on.
            if (!in.TransmittedValue(pin, &got)) {
                Check(false, "a transmitted value", "none transmitted");
                return true;
            }
            return CompareValue(pin, t, 3, got);
        }
        // expect PIN VALUE [~TOL] | expect PIN in LO HI | expect PIN grid BASE STEP [~TOL]
        const bool range =
            t.size() >= 3 && !t[2].quoted && (t[2].text == "in" || t[2].text == "grid");
        // The in and grid forms have their own length check in ExpectRange. A quoted "in" or
        // "grid" is a value to compare with.
        if (!range && !Args(t, 3, 4, "expect PIN VALUE [~TOL]")) return false;
        int32_t pin = 0;
        if (!ResolvePin(t[1], &pin)) return false;
        if (range) return ExpectRange(pin, t);
        // An audio pin has a block of samples and not one value, so it is sent to the out form.
        if (Pin(pin).isAudio())
            return Error("pin " + std::to_string(pin) + " is an audio pin: use expect out");
        return CompareValue(pin, t, 2, in.Value(pin));
    }

    // expect PIN in LO HI: LO <= value <= HI. expect PIN grid BASE STEP [~TOL]:
    // the value lies on BASE + k * STEP for a whole k, within TOL (default
    // 1e-6) times max(1, |grid point|). Numeric GUI pins and control-rate pins.
    bool ExpectRange(int32_t pin, const std::vector<Token>& t) {
        const PinInfo& info = Pin(pin);
        if (info.isAudio() || info.datatype == DT_TEXT)
            return Error("pin " + std::to_string(pin) + " is not a numeric pin");
        // A double holds every 32-bit float and integer exactly, so the comparisons below add no
        // rounding of their own.
        auto asNumber = [&info](const PinValue& v) {
            return info.datatype == DT_FLOAT ? static_cast<double>(v.AsFloat())
                                             : static_cast<double>(v.AsInt());
        };
        const double got = asNumber(ValueOf(pin));
        const std::string gotText = FormatValue(info, ValueOf(pin));
        const bool isIn = t[2].text == "in";
        size_t end = t.size();
        double tol = 1e-6;
        bool hasTol = false;
        // The in form takes no tolerance, so a ~TOL there stays in the count and gives the usage
        // error.
        if (!isIn && !ParseTolerance(t, &end, &tol, &hasTol)) return false;
        // The five words are expect, PIN, in or grid, and the two numbers.
        if (end != 5)
            return Error(isIn ? "usage: expect PIN in LO HI"
                              : "usage: expect PIN grid BASE STEP [~TOL]");
        PinValue a, b;
        // Bounds are read as the pin's own type, so a float bound is rounded just as the pin's
        // value is: a pin set to 0.1 lies in [0.1, 0.2].
        if (!Value(pin, t[3], &a) || !Value(pin, t[4], &b)) return false;
        const double first = asNumber(a);
        const double second = asNumber(b);
        if (isIn) {
            Check(got >= first && got <= second,
                  "pin " + std::to_string(pin) + " in [" + t[3].text + ", " + t[4].text + "]",
                  gotText);
            return true;
        }
        // Finds the nearest grid point. With base 0 and step 0.25, 0.75 gives k = 3 and lies on
        // the grid; 0.8 gives 3.2, rounds to 3, and misses 0.75 by 0.05. A step of 0 leaves the
        // base as the one point.
        const double k = second != 0 ? std::nearbyint((got - first) / second) : 0.0;
        const double point = first + k * second;
        const bool on =
            std::isfinite(got) && std::fabs(got - point) <= tol * std::max(1.0, std::fabs(point));
        Check(on,
              "pin " + std::to_string(pin) + " on the grid " + t[3].text + " + k * " + t[4].text,
              gotText);
        return true;
    }
    const PinValue& ValueOf(int32_t pin) const { return m_instance->Value(pin); }

    // *end is one past the last word and moves back by one when a tolerance is found. Otherwise
    // *tol keeps the caller's default. A quoted word starting with ~ is a value, not a tolerance.
    bool ParseTolerance(const std::vector<Token>& t, size_t* end, double* tol, bool* hasTol) {
        if (*end > 0 && !t[*end - 1].quoted && !t[*end - 1].text.empty() &&
            t[*end - 1].text[0] == '~') {
            float f = 0;
            // !(f >= 0) refuses NaN as well as negative numbers.
            if (!ParseFloat(t[*end - 1].text.substr(1), &f) || !(f >= 0))
                return Error("bad tolerance");
            *tol = f;
            *hasTol = true;
            --*end;
        }
        return true;
    }

    // t[at] is the wanted value, and just a tolerance may follow it. Serves both plain pin values
    // and transmitted ones, whose forms differ by one word.
    bool CompareValue(int32_t pin, const std::vector<Token>& t, size_t at, const PinValue& got) {
        size_t end = t.size();
        double tol = 0;
        bool hasTol = false;
        if (!ParseTolerance(t, &end, &tol, &hasTol)) return false;
        if (end != at + 1) return Error("expect needs one value");
        PinValue want;
        if (!Value(pin, t[at], &want)) return false;
        const PinInfo& info = Pin(pin);
        // Only float pins use the tolerance; text must match exactly and other types bit for bit.
        bool same;
        if (info.datatype == DT_TEXT)
            same = want.text == got.text;
        else if (info.datatype == DT_FLOAT)
            same = SameFloat(want.AsFloat(), got.AsFloat(), tol, hasTol);
        else
            same = want.bits == got.bits;
        Check(same, "pin " + std::to_string(pin) + " = " + FormatValue(info, want),
              FormatValue(info, got));
        return true;
    }

    bool ParseTransmission(const Token& token, Transmission* tr, bool* withClock) {
        std::string text = token.text;
        size_t at = text.rfind('@');
        std::string clock;
        // The last @ starts a clock only if no colon follows it. Gate@2:run@480 is pin Gate@2,
        // state run, clock 480; in Gate@2:run the @ belongs to the name.
        if (at != std::string::npos && text.find(':', at) == std::string::npos) {
            clock = text.substr(at + 1);
            text = text.substr(0, at);
        }
        // The last colon splits pin from state, so a pin name may itself contain colons.
        size_t colon = text.rfind(':');
        if (colon == std::string::npos) return Error("transmitted items are PIN:STATE[@CLOCK]");
        // The quoted flag is passed on, so "3:run" in quotes looks for a pin named 3.
        Token pinToken{text.substr(0, colon), token.quoted};
        if (!ResolvePin(pinToken, &tr->pin)) return false;
        std::string s = text.substr(colon + 1);
        tr->state = s == "run" ? ST_RUN : s == "stop" ? ST_STOP : s == "oneoff" ? ST_ONE_OFF : -1;
        if (tr->state < 0) return Error("unknown state '" + s + "'");
        *withClock = !clock.empty();
        // An @ with nothing after it counts as no clock given.
        if (*withClock && !ParseInt(clock, &tr->clock)) return Error("bad clock '" + clock + "'");
        return true;
    }

    // Writes the same PIN:STATE@CLOCK form that the script uses, so expected and actual can be
    // compared by eye.
    static std::string TransmissionText(const Transmission& t, bool clock) {
        std::string s = std::to_string(t.pin) + ":" + StateName(t.state);
        if (clock) s += "@" + std::to_string(t.clock);
        return s;
    }

    static std::string PinList(const std::vector<int32_t>& pins) {
        // The dash matches how a script writes an empty list.
        if (pins.empty()) return "-";
        std::string s;
        for (size_t i = 0; i < pins.size(); ++i) s += (i ? " " : "") + std::to_string(pins[i]);
        return s;
    }

    // The pack and both streams are borrowed and must outlive the Runner.
    const Pack& m_pack;
    std::string m_file;
    std::ostream& m_out;
    // May be null, which turns tracing off.
    std::ostream* m_trace;
    // Null before the first module line, after close, and after a module that failed to load.
    std::unique_ptr<Instance> m_instance;
    ScenarioResult m_result;
    int m_line = 0;
    // True from a successful process command until the next command of any kind.
    bool m_lastWasProcess = false;
    bool m_hostPlatform = false;
    bool m_packAsksHostPlatform;
};

}  // namespace

// Builds a new Runner each time, so no module, line number or host-platform permission carries
// over from one script to the next. The stream is read from where it stands when
// packAsksHostPlatform is true; otherwise it is scanned first and then rewound to its start.
ScenarioResult RunScenario(const Pack& pack, const std::string& fileName, std::istream& in,
                           std::ostream& out, std::ostream* trace, bool packAsksHostPlatform) {
    Runner runner(pack, fileName, out, trace, packAsksHostPlatform);
    return runner.Run(in);
}

}  // namespace vexhost
