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

namespace vexhost {

struct ScenarioResult {
    int passed = 0;
    int failed = 0;
    bool ranAll = true;    // false when a line could not be run
    bool skipped = false;  // the file drives host services the pack does not ask for
    bool ok() const { return failed == 0 && ranAll; }
};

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
// `vexhost run` does for a file and the fuzz driver for its decoded input.
// Failed expectations and module faults go to `out` as "FILE:LINE: ...".
class Session {
public:
    Session(const hostkit::Pack& pack, std::ostream& out, std::ostream* trace)
        : m_pack(pack), m_out(out), m_trace(trace) {}
    // Runs one command. False when it could not run (the message is out),
    // which ends the file.
    bool Execute(const Command& command);
    // The instance of the last `module`, open or closed; null before.
    Instance* Current() { return m_instance.get(); }
    void End() { m_instance.reset(); }
    ScenarioResult& Result() { return m_result; }

private:
    bool Error(const Command& c, const std::string& message);
    void Check(const Command& c, bool ok, const std::string& want, const std::string& got);
    bool Pin(const Command& c, const Token& token, int32_t* pin);
    bool Value(const Command& c, int32_t pin, const Token& token, PinValue* value);
    bool Do(const Command& c);
    bool HostPlatform(const Command& c, Instance& in);
    bool Process(const Command& c, Instance& in);
    bool Expect(const Command& c);
    bool ExpectRegistry(const Command& c);
    bool ExpectTransmitted(const Command& c, Instance& in);
    bool ExpectOut(const Command& c, Instance& in);
    bool ExpectRange(const Command& c, int32_t pin);
    bool CompareValue(const Command& c, int32_t pin, const PinValue& got);
    const hostkit::PinInfo& Info(int32_t pin) const;

    const hostkit::Pack& m_pack;
    std::ostream& m_out;
    std::ostream* m_trace;
    std::unique_ptr<Instance> m_instance;
    ScenarioResult m_result;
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
