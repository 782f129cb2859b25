#include "scenario/scenario.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "base/values.h"
#include "host/instance.h"

namespace vexhost {

namespace {

const char* const kNoModule = "no module: start with 'module NAME'";

bool SameFloat(float want, float got, double tol, bool hasTol) {
    if (std::isnan(want)) return std::isnan(got);
    if (std::isnan(got)) return false;
    if (!hasTol || std::isinf(want)) return want == got;
    return std::fabs(static_cast<double>(got) - want) <=
           tol * std::max(1.0, std::fabs(static_cast<double>(want)));
}

std::string PinList(const std::vector<int32_t>& pins) {
    if (pins.empty()) return "-";
    std::string s;
    for (size_t i = 0; i < pins.size(); ++i) s += (i ? " " : "") + std::to_string(pins[i]);
    return s;
}

std::string TransmissionText(const Transmission& t, bool clock) {
    std::string s = std::to_string(t.pin) + ":" + hostkit::StateName(t.state);
    if (clock) s += "@" + std::to_string(t.clock);
    return s;
}

}  // namespace

// ---- reporting --------------------------------------------------------------------

bool Session::Error(const Command& c, const std::string& message) {
    m_out << c.file << ":" << c.line << ": " << message << "\n";
    m_result.ranAll = false;
    return false;
}

void Session::Check(const Command& c, bool ok, const std::string& want, const std::string& got) {
    if (ok) {
        ++m_result.passed;
        return;
    }
    ++m_result.failed;
    m_out << c.file << ":" << c.line << ": expected " << want << ", got " << got << "\n";
}

bool Session::Pin(const Command& c, const Token& token, int32_t* pin) {
    const auto& pins = m_instance->Pins();
    const PinLookup found = FindPin(pins, token.text, pin);
    if (found == PinLookup::Found) return true;
    return Error(c, PinLookupMessage(pins, token.text, found));
}

const hostkit::PinInfo& Session::Info(int32_t pin) const {
    return m_instance->Pins()[static_cast<size_t>(pin)];
}

bool Session::Value(const Command& c, int32_t pin, const Token& token, PinValue* value) {
    std::string error;
    if (!ParseValue(Info(pin), token.text, token.quoted, value, &error)) return Error(c, error);
    return true;
}

// ---- commands ---------------------------------------------------------------------

bool Session::Execute(const Command& c) {
    if (IsExpectation(c.op)) return Expect(c);
    if (m_instance && !m_instance->Closed()) m_instance->BeginCommand();
    m_lastWasProcess = false;
    if (!Do(c)) return false;
    // Faults the host saw during a command count as failures of that line.
    if (!m_instance) return true;
    for (const std::string& fault : m_instance->Faults()) {
        ++m_result.failed;
        m_out << c.file << ":" << c.line << ": module fault: " << fault << "\n";
    }
    if (!m_instance->FatalError().empty()) return Error(c, m_instance->FatalError());
    return true;
}

bool Session::Do(const Command& c) {
    switch (c.op) {
        case Op::Module: {
            m_instance.reset();
            int32_t index = m_pack.Find(c.target.text);
            if (index < 0) return Error(c, "no module \"" + c.target.text + "\" in the pack");
            std::string error;
            m_instance = Instance::Create(m_pack, index, &error);
            if (!m_instance) return Error(c, error);
            m_instance->SetTrace(m_trace);
            return true;
        }
        case Op::Requires: m_hostPlatform = true; return true;
        default: break;
    }
    if (!m_instance || m_instance->Closed())
        return Error(
            c, m_instance ? "the module is closed: start again with 'module NAME'" : kNoModule);
    Instance& in = *m_instance;
    auto opened = [&]() {
        return in.Opened() || Error(c, "the audio half is not open: 'open' first");
    };
    int32_t pin = 0;
    PinValue value;
    switch (c.op) {
        case Op::Close:
            // The record stays: expectations after it see what the module did
            // while being destroyed (its last SetIdle, its writes).
            in.BeginCommand();
            in.Close();
            return true;
        case Op::Rate:
        case Op::BlockSize:
            if (in.Opened())
                return Error(c, std::string(c.op == Op::Rate ? "rate" : "blocksize") +
                                    " must come before open");
            if (c.op == Op::Rate)
                in.SetSampleRate(c.real);
            else
                in.SetBlockSize(c.number);
            return true;
        case Op::Open:
            if (in.Opened()) return Error(c, "already open");
            in.Open();
            return true;
        case Op::Init: in.Initialise(c.number); return true;
        case Op::Set:
        case Op::Preset:
            if (!Pin(c, c.target, &pin) || !Value(c, pin, c.value, &value)) return false;
            if (c.op == Op::Set)
                in.Set(pin, value);
            else
                in.Preset(pin, value);
            return true;
        case Op::Notify: in.Notify(c.number); return true;
        case Op::Echo:
            in.SetEcho(c.number == 0 ? Echo::Nested : c.number == 1 ? Echo::Deferred : Echo::Off);
            return true;
        case Op::Idle:
            // What each call answers is kept for the expectations that follow.
            if (c.number > kMaxLineValues)
                return Error(c, "idle of " + std::to_string(c.number) +
                                    " calls: one command may make at most " +
                                    std::to_string(kMaxLineValues) + " (split it into several)");
            in.Idle(c.number);
            return true;
        case Op::IdleSwitch: in.SetIdleOn(c.flag); return true;
        case Op::Clock:
        case Op::Ctrl:
        case Op::CtrlQueue: return HostPlatform(c, in);
        case Op::Signal:
            if (!Pin(c, c.target, &pin)) return false;
            if (!Info(pin).isAudio() || Info(pin).direction != DR_IN)
                return Error(c, "pin " + std::to_string(pin) + " is not an audio input");
            in.SetSignal(pin, c.samples);
            return true;
        case Op::State:
            if (!opened() || !Pin(c, c.target, &pin)) return false;
            if (Info(pin).guiSide() || Info(pin).direction != DR_IN)
                return Error(c, "pin " + std::to_string(pin) + " is not an audio-side input");
            in.SetState(pin, c.number);
            return true;
        case Op::Value:
            if (!opened() || !Pin(c, c.target, &pin)) return false;
            if (!Info(pin).isControlRate() || Info(pin).direction != DR_IN)
                return Error(
                    c, "pin " + std::to_string(pin) + " is not a control-rate audio-side input");
            if (!Value(c, pin, c.value, &value)) return false;
            in.SetControlValue(pin, value);
            return true;
        case Op::Process: return opened() && Process(c, in);
        default: return Error(c, "not a command");
    }
}

// clock, ctrl: the host's platform services, which a file asks for first.
bool Session::HostPlatform(const Command& c, Instance& in) {
    if (!m_hostPlatform)
        return Error(c, std::string(c.op == Op::Clock ? "clock" : "ctrl") +
                            " drives the host's platform services: the file must say "
                            "'requires host-platform' first");
    if (c.op == Op::Clock) {
        // Readings wrap around at 32 bits, as a millisecond counter does.
        const uint32_t next =
            c.flag ? static_cast<uint32_t>(in.ClockMs()) + static_cast<uint32_t>(c.number)
                   : static_cast<uint32_t>(c.number);
        in.SetClockMs(static_cast<int32_t>(next));
    } else if (c.op == Op::Ctrl) {
        in.SetControlKey(c.flag);
    } else {
        for (bool down : c.flags) in.QueueControlKey(down);
    }
    return true;
}

// The calls of one process command, checked whole before any is made.
bool Session::Process(const Command& c, Instance& in) {
    int64_t total = 0;
    for (int32_t n : c.counts) {
        if (n < 0 || n > in.BlockSize())
            return Error(c, "a call of " + std::to_string(n) + " samples does not fit a block of " +
                                std::to_string(in.BlockSize()));
        total += n;
    }
    // The outputs of every call are kept for the expectations that follow.
    if (total > kMaxLineValues)
        return Error(c, "process of " + std::to_string(total) +
                            " samples: one command may process at most " +
                            std::to_string(kMaxLineValues) + " (split it into several)");
    for (int32_t n : c.counts) in.Process(n);
    m_lastWasProcess = true;
    return true;
}

// ---- expectations -----------------------------------------------------------------

// The registry's answers (expect module, expect make): they need no module.
bool Session::ExpectRegistry(const Command& c) {
    const int32_t index =
        c.atEnd ? static_cast<int32_t>(m_pack.List().size()) : c.number;  // `end`: the count
    if (c.op == Op::ExpectModule) {
        ModuleProperties p{};
        const bool listed = m_pack.GetModuleProperties(index, &p) != 0;
        const std::string got = listed ? std::string(p.name ? p.name : "(no name)") : "-";
        Check(c, c.value.text == got, "module " + std::to_string(index) + " " + TokenText(c.value),
              listed ? TokenText(Token{got, false}) : got);
        return true;
    }
    VxHandle* made = m_pack.MakeModule(index, c.number2, nullptr, 0);
    if (made && hostkit::CheckHandle(made, c.number2).empty()) {
        if (made->kind == VX_KIND_AUDIO) {
            auto* plug = reinterpret_cast<VxAudioPlug*>(made);
            plug->close(plug);
        } else {
            auto* plug = reinterpret_cast<VxGuiPlug*>(made);
            plug->close(plug);
        }
    } else if (made) {
        Check(c, false, "a checked handle or none", hostkit::CheckHandle(made, c.number2));
        return true;
    }
    Check(c, (made != nullptr) == c.flag, c.flag ? "a module" : "no module",
          made ? "a module" : "none");
    return true;
}

bool Session::Expect(const Command& c) {
    if (c.op == Op::ExpectModule || c.op == Op::ExpectMake) return ExpectRegistry(c);
    if (!m_instance) return Error(c, kNoModule);
    Instance& in = *m_instance;
    int32_t pin = 0;
    switch (c.op) {
        case Op::ExpectIdle:
            Check(c, in.IdleOn() == c.flag, std::string("idle ") + (c.flag ? "on" : "off"),
                  std::string("idle ") + (in.IdleOn() ? "on" : "off"));
            return true;
        case Op::ExpectIdleAnswers:
            Check(c, in.IdleAnswers() == c.counts, "idle answers " + PinList(c.counts),
                  PinList(in.IdleAnswers()));
            return true;
        case Op::ExpectAsleep:
            Check(c, in.Asleep() == c.flag, std::string("asleep ") + (c.flag ? "yes" : "no"),
                  std::string("asleep ") + (in.Asleep() ? "yes" : "no"));
            return true;
        case Op::ExpectCalls:
            Check(c, in.Calls() == c.number, std::to_string(c.number) + " process calls",
                  std::to_string(in.Calls()));
            return true;
        case Op::ExpectWrites:
        case Op::ExpectReads: {
            std::vector<int32_t> want;
            for (const Token& t : c.pins) {
                if (!Pin(c, t, &pin)) return false;
                want.push_back(pin);
            }
            const char* word = c.op == Op::ExpectWrites ? "writes " : "reads ";
            const auto& got = c.op == Op::ExpectWrites ? in.Writes() : in.Reads();
            Check(c, want == got, word + PinList(want), word + PinList(got));
            return true;
        }
        case Op::ExpectTransmitted: return ExpectTransmitted(c, in);
        case Op::ExpectOut:
        case Op::ExpectOutBits: return ExpectOut(c, in);
        case Op::ExpectValue: {
            if (!Pin(c, c.target, &pin)) return false;
            if (!Info(pin).isControlRate() || Info(pin).direction != DR_OUT)
                return Error(
                    c, "pin " + std::to_string(pin) + " is not a control-rate audio-side output");
            PinValue got;
            if (!in.TransmittedValue(pin, &got)) {
                Check(c, false, "a transmitted value", "none transmitted");
                return true;
            }
            return CompareValue(c, pin, got);
        }
        case Op::ExpectBits: {
            if (!Pin(c, c.target, &pin)) return false;
            if (Info(pin).isAudio())
                return Error(
                    c, "pin " + std::to_string(pin) + " is an audio pin: use expect out PIN bits");
            if (Info(pin).datatype == DT_TEXT)
                return Error(c, "pin " + std::to_string(pin) + " is a text pin");
            const uint32_t got = in.Value(pin).bits;
            Check(c, got == c.bits[0],
                  "pin " + std::to_string(pin) + " bits " + FormatBits(c.bits[0]), FormatBits(got));
            return true;
        }
        case Op::ExpectIn:
        case Op::ExpectGrid:
            if (!Pin(c, c.target, &pin)) return false;
            return ExpectRange(c, pin);
        case Op::ExpectPin:
            if (!Pin(c, c.target, &pin)) return false;
            if (Info(pin).isAudio())
                return Error(c, "pin " + std::to_string(pin) + " is an audio pin: use expect out");
            return CompareValue(c, pin, in.Value(pin));
        default: return Error(c, "not an expectation");
    }
}

bool Session::ExpectTransmitted(const Command& c, Instance& in) {
    std::vector<Transmission> want;
    for (const TransmissionWant& w : c.transmitted) {
        Transmission tr{0, w.state, w.clock};
        if (!Pin(c, w.pin, &tr.pin)) return false;
        want.push_back(tr);
    }
    const auto& got = in.Transmitted();
    bool same = got.size() == want.size();
    for (size_t i = 0; same && i < got.size(); ++i)
        same = got[i].pin == want[i].pin && got[i].state == want[i].state &&
               (!c.transmitted[i].withClock || got[i].clock == want[i].clock);
    std::string wantText, gotText;
    for (size_t i = 0; i < want.size(); ++i)
        wantText += (i ? " " : "") + TransmissionText(want[i], c.transmitted[i].withClock);
    for (size_t i = 0; i < got.size(); ++i)
        gotText += (i ? " " : "") + TransmissionText(got[i], true);
    Check(c, same, "transmitted " + (want.empty() ? std::string("-") : wantText),
          got.empty() ? std::string("-") : gotText);
    return true;
}

// expect out PIN V... [~TOL] | expect out PIN bits 0xBITS...: the samples of
// the last process command.
bool Session::ExpectOut(const Command& c, Instance& in) {
    int32_t pin = 0;
    if (!m_lastWasProcess) return Error(c, "expect out must follow a process command");
    if (!Pin(c, c.target, &pin)) return false;
    if (!Info(pin).isAudio() || Info(pin).direction != DR_OUT)
        return Error(c, "pin " + std::to_string(pin) + " is not an audio output");
    const std::vector<float>& got = in.Recorded(pin);
    const bool bits = c.op == Op::ExpectOutBits;
    const size_t wanted = bits ? c.bits.size() : c.samples.size();
    if (wanted != got.size()) {
        Check(c, false, std::to_string(wanted) + " samples", std::to_string(got.size()));
        return true;
    }
    for (size_t i = 0; i < wanted; ++i) {
        const uint32_t gotBits = Bits(got[i]);
        const bool same =
            bits ? gotBits == c.bits[i] : SameFloat(c.samples[i], got[i], c.tol, c.hasTol);
        if (same) continue;
        const std::string gotText = gotBits == kUnwrittenBits ? std::string("unwritten")
                                    : bits                    ? FormatBits(gotBits)
                                                              : FormatFloat(got[i]);
        Check(c, false,
              "sample " + std::to_string(i) + " = " +
                  (bits ? FormatBits(c.bits[i]) : FormatFloat(c.samples[i])),
              gotText);
        return true;
    }
    Check(c, true, "", "");
    return true;
}

// expect PIN in LO HI: LO <= value <= HI. expect PIN grid BASE STEP [~TOL]:
// the value lies on BASE + k * STEP for a whole k, within TOL (default 1e-6)
// times max(1, |grid point|). Numeric GUI pins and control-rate pins.
bool Session::ExpectRange(const Command& c, int32_t pin) {
    const hostkit::PinInfo& info = Info(pin);
    if (info.isAudio() || info.datatype == DT_TEXT)
        return Error(c, "pin " + std::to_string(pin) + " is not a numeric pin");
    auto asNumber = [&info](const PinValue& v) {
        return info.datatype == DT_FLOAT ? static_cast<double>(v.AsFloat())
                                         : static_cast<double>(v.AsInt());
    };
    const PinValue& value = m_instance->Value(pin);
    const double got = asNumber(value);
    const std::string gotText = FormatValue(info, value);
    PinValue a, b;
    if (!Value(c, pin, c.value, &a) || !Value(c, pin, c.value2, &b)) return false;
    const double first = asNumber(a);
    const double second = asNumber(b);
    if (c.op == Op::ExpectIn) {
        Check(c, got >= first && got <= second,
              "pin " + std::to_string(pin) + " in [" + c.value.text + ", " + c.value2.text + "]",
              gotText);
        return true;
    }
    const double k = second != 0 ? std::nearbyint((got - first) / second) : 0.0;
    const double point = first + k * second;
    const bool on =
        std::isfinite(got) && std::fabs(got - point) <= c.tol * std::max(1.0, std::fabs(point));
    Check(c, on,
          "pin " + std::to_string(pin) + " on the grid " + c.value.text + " + k * " + c.value2.text,
          gotText);
    return true;
}

bool Session::CompareValue(const Command& c, int32_t pin, const PinValue& got) {
    PinValue want;
    if (!Value(c, pin, c.value, &want)) return false;
    const hostkit::PinInfo& info = Info(pin);
    bool same;
    if (info.datatype == DT_TEXT)
        same = want.text == got.text;
    else if (info.datatype == DT_FLOAT)
        same = SameFloat(want.AsFloat(), got.AsFloat(), c.tol, c.hasTol);
    else
        same = want.bits == got.bits;
    Check(c, same, "pin " + std::to_string(pin) + " = " + FormatValue(info, want),
          FormatValue(info, got));
    return true;
}

// ---- files ------------------------------------------------------------------------

namespace {

enum class Read { Line, End, TooLong, Failed };

// One line without its end; a byte-order mark, as some editors write at the
// start of a UTF-8 file, is no part of the first.
Read ReadLine(std::istream& in, bool first, std::string* text) {
    text->clear();
    std::streambuf* buffer = in.rdbuf();
    if (!in.good() || buffer == nullptr) return in.bad() ? Read::Failed : Read::End;
    bool any = false;
    try {
        for (;;) {
            const int c = buffer->sbumpc();
            if (c == std::char_traits<char>::eof()) {
                in.setstate(std::ios::eofbit);
                break;
            }
            any = true;
            if (c == '\n') break;
            if (static_cast<int64_t>(text->size()) >= kMaxLineBytes) return Read::TooLong;
            text->push_back(static_cast<char>(c));
        }
    } catch (const std::ios_base::failure&) {
        return Read::Failed;
    }
    if (first && text->rfind("\xEF\xBB\xBF", 0) == 0) text->erase(0, 3);
    return any ? Read::Line : Read::End;
}

// Whether a line talks to a module instance (all but `module`, `requires`
// and the registry's expectations).
bool NeedsModule(const std::vector<Token>& t) {
    const std::string& w = t[0].text;
    if (w == "module" || w == "requires") return false;
    return !(w == "expect" && t.size() > 1 && (t[1].text == "module" || t[1].text == "make"));
}

// Whether a line says `requires host-platform`. Lines that do not parse are
// left to the run, which reports them.
bool RequiresHostPlatform(const std::string& text) {
    std::vector<Token> t;
    std::string error;
    Command c;
    return Tokenize(text, &t, &error) && !t.empty() && ParseCommand(t, &c, &error) &&
           c.op == Op::Requires;
}

}  // namespace

ScenarioResult RunScenario(const hostkit::Pack& pack, const std::string& fileName, std::istream& in,
                           std::ostream& out, std::ostream* trace, bool packAsksHostPlatform) {
    // The file is read line by line, twice where the pack reads its own
    // platform services: memory holds one line at a time, whatever the length
    // of the file.
    if (!packAsksHostPlatform) {
        bool asks = false;
        std::string text;
        for (bool first = true; !asks && ReadLine(in, first, &text) == Read::Line; first = false)
            asks = RequiresHostPlatform(text);
        if (asks) {
            ScenarioResult skipped;
            skipped.skipped = true;
            out << fileName << ": skipped (requires host-platform)\n";
            return skipped;
        }
        in.clear();
        in.seekg(0);
    }
    Session session(pack, out, trace);
    std::string text;
    int line = 0;
    for (bool first = true;; first = false) {
        const Read read = ReadLine(in, first, &text);
        if (read == Read::End) break;
        Command c;
        c.file = fileName;
        c.line = ++line;
        std::string error;
        if (read != Read::Line) {
            out << fileName << ":" << line << ": "
                << (read == Read::TooLong
                        ? "the line is longer than " + std::to_string(kMaxLineBytes) + " bytes"
                        : std::string("the file cannot be read"))
                << "\n";
            session.Result().ranAll = false;
            break;
        }
        std::vector<Token> tokens;
        if (!Tokenize(text, &tokens, &error)) {
            out << fileName << ":" << line << ": " << error << "\n";
            session.Result().ranAll = false;
            break;
        }
        if (tokens.empty()) continue;
        if (trace) *trace << fileName << ":" << line << ": " << text << "\n";
        if (!ParseCommand(tokens, &c, &error)) {
            // A line for a module, before any: that is what is wrong with it first.
            if (!session.Current() && NeedsModule(tokens)) error = kNoModule;
            out << fileName << ":" << line << ": " << error << "\n";
            session.Result().ranAll = false;
            break;
        }
        if (!session.Execute(c)) break;
    }
    session.End();
    const ScenarioResult result = session.Result();
    out << fileName << ": " << result.passed << " passed, " << result.failed << " failed\n";
    return result;
}

}  // namespace vexhost
