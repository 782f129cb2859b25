// How a scenario's lines are answered, as "FILE:LINE: ..." lines on the
// session's output: an expectation that passed or failed, a module fault,
// an error that ends the file; and the pins and values a line names, read
// against the module's table.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "base/values.h"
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

// A line that needs a module before any `module` line.
inline constexpr const char* kNoModule = "no module: start with 'module NAME'";

class LineReport {
public:
    LineReport(std::ostream& out, ScenarioResult& result) : m_out(out), m_result(result) {}

    // The line could not run: the message, and false (which ends the file).
    bool Error(const Command& c, const std::string& message);
    // An expectation of the line: passed when ok, else failed with what was
    // wanted and what came.
    void Check(const Command& c, bool ok, const std::string& want, const std::string& got);
    // A fault the host saw while the line's command ran: a failure of the line.
    void Fault(const Command& c, const std::string& fault);
    // The pin `token` names in the table; false after the error.
    bool Pin(const Command& c, const std::vector<hostkit::PinInfo>& pins, const Token& token,
             int32_t* pin);
    // The value `token` gives a pin of this kind; false after the error.
    bool Value(const Command& c, const hostkit::PinInfo& info, const Token& token, PinValue* value);

private:
    std::ostream& m_out;
    ScenarioResult& m_result;
};

}  // namespace vexhost
