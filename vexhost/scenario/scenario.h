// Scenario files (.vxs): a module's story, line by line, with expectations.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "host/instance.h"
#include "hostkit/pack.h"
#include "scenario/command.h"
#include "scenario/expectations.h"
#include "scenario/line_report.h"

namespace vexhost {

// Whether the packs this vexhost loads ask their host for the millisecond
// clock and the Control key (VX_PM_CLOCK_MS, VX_PM_CONTROL_KEY). A Windows
// pack reads both from the platform itself, and a Windows vexhost loads
// Windows packs only.
#ifdef _WIN32
constexpr bool kPackAsksHostPlatform = false;
#else
constexpr bool kPackAsksHostPlatform = true;
#endif

// The longest line a file may have.
constexpr int64_t kMaxLineBytes = int64_t{1} << 26;

// Executes commands against a pack, one module instance at a time, as
// `vexhost run` does for a file and the fuzz driver for its decoded input;
// it hands the `expect` lines to Expectations. Failed expectations and
// module faults go to `out` as "FILE:LINE: ..." (LineReport).
class Session {
public:
    Session(const hostkit::Pack& pack, std::ostream& out, std::ostream* trace)
        : m_pack(pack), m_trace(trace), m_report(out, m_result), m_expectations(pack, m_report) {}
    // Runs one command. False when it could not run (the message is out),
    // which ends the file.
    bool Execute(const Command& command);
    // The instance of the last `module`, open or closed; null before.
    Instance* Current() { return m_instance.get(); }
    void End() { m_instance.reset(); }
    ScenarioResult& Result() { return m_result; }

private:
    bool Error(const Command& c, const std::string& message) { return m_report.Error(c, message); }
    bool Pin(const Command& c, const Token& token, int32_t* pin) {
        return m_report.Pin(c, m_instance->Pins(), token, pin);
    }
    bool Value(const Command& c, int32_t pin, const Token& token, PinValue* value) {
        return m_report.Value(c, Info(pin), token, value);
    }
    const hostkit::PinInfo& Info(int32_t pin) const {
        return m_instance->Pins()[static_cast<size_t>(pin)];
    }
    bool Do(const Command& c);
    bool HostPlatform(const Command& c, Instance& in);
    bool Process(const Command& c, Instance& in);

    const hostkit::Pack& m_pack;
    std::ostream* m_trace;
    std::unique_ptr<Instance> m_instance;
    ScenarioResult m_result;
    LineReport m_report;
    Expectations m_expectations;
    bool m_lastWasProcess = false;
    bool m_hostPlatform = false;
};

// Runs one scenario. Failures go to `out` as "FILE:LINE: ...", followed by
// the closing line "FILE: N passed, M failed". trace, when given, receives
// every call between host and module. When the pack does not ask its host
// for the clock and the Control key, a file that says `requires
// host-platform` runs no line and closes with "FILE: skipped (requires
// host-platform)".
ScenarioResult RunScenario(const hostkit::Pack& pack, const std::string& fileName, std::istream& in,
                           std::ostream& out, std::ostream* trace = nullptr,
                           bool packAsksHostPlatform = kPackAsksHostPlatform);

}  // namespace vexhost
