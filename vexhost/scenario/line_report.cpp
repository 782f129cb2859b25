/*
 * Writes the answers to scenario lines and keeps the tally in a ScenarioResult held by reference,
 * so its owner sees each change at once. Failed checks and faults add to the failed count and let
 * the run continue. An error clears ranAll instead and returns false, which Pin and Value hand on
 * to their callers.
 */
#include "scenario/line_report.h"

namespace vexhost {

bool LineReport::Error(const Command& c, const std::string& message) {
    m_out << c.file << ":" << c.line << ": " << message << "\n";
    m_result.ranAll = false;
    return false;
}

void LineReport::Check(const Command& c, bool ok, const std::string& want, const std::string& got) {
    // A pass prints nothing, so callers may give empty texts with it.
    if (ok) {
        ++m_result.passed;
        return;
    }
    ++m_result.failed;
    m_out << c.file << ":" << c.line << ": expected " << want << ", got " << got << "\n";
}

void LineReport::Fault(const Command& c, const std::string& fault) {
    ++m_result.failed;
    m_out << c.file << ":" << c.line << ": module fault: " << fault << "\n";
}

bool LineReport::Pin(const Command& c, const std::vector<hostkit::PinInfo>& pins,
                     const Token& token, int32_t* pin) {
    const PinLookup found = FindPin(pins, token.text, pin);
    if (found == PinLookup::Found) return true;
    return Error(c, PinLookupMessage(pins, token.text, found));
}

bool LineReport::Value(const Command& c, const hostkit::PinInfo& info, const Token& token,
                       PinValue* value) {
    std::string error;
    if (!ParseValue(info, token.text, token.quoted, value, &error)) return Error(c, error);
    return true;
}

}  // namespace vexhost
