#include "scenario/scenario.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "base/values.h"
#include "host/instance.h"

namespace vexhost {

// ---- commands ---------------------------------------------------------------------

bool Session::Execute(const Command& c) {
    if (IsExpectation(c.op)) return m_expectations.Check(c, m_instance.get(), m_lastWasProcess);
    if (m_instance && !m_instance->Closed()) m_instance->BeginCommand();
    m_lastWasProcess = false;
    if (!Do(c)) return false;
    // Faults the host saw during a command count as failures of that line.
    if (!m_instance) return true;
    for (const std::string& fault : m_instance->Faults()) m_report.Fault(c, fault);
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
