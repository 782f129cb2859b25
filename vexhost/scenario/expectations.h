// A scenario's expectations (the `expect` lines): each checked against the
// module instance as the commands before it left it, or against the pack's
// registry, and answered through the session's line report.
#pragma once

#include <cstdint>

#include "host/instance.h"
#include "hostkit/pack.h"
#include "scenario/command.h"
#include "scenario/line_report.h"

namespace vexhost {

class Expectations {
public:
    Expectations(const hostkit::Pack& pack, LineReport& report) : m_pack(pack), m_report(report) {}

    // Checks one expectation against `in` (null before any module);
    // lastWasProcess: the command before it was a process command, whose
    // outputs `expect out` reads. False when it could not be checked (the
    // error is reported), which ends the file.
    bool Check(const Command& c, Instance* in, bool lastWasProcess);

private:
    bool Registry(const Command& c);
    bool Transmitted(const Command& c, Instance& in);
    bool Out(const Command& c, Instance& in, bool lastWasProcess);
    bool Range(const Command& c, Instance& in, int32_t pin);
    bool CompareValue(const Command& c, Instance& in, int32_t pin, const PinValue& got);
    bool Pin(const Command& c, Instance& in, const Token& token, int32_t* pin) {
        return m_report.Pin(c, in.Pins(), token, pin);
    }
    static const hostkit::PinInfo& Info(const Instance& in, int32_t pin) {
        return in.Pins()[static_cast<size_t>(pin)];
    }

    const hostkit::Pack& m_pack;
    LineReport& m_report;
};

}  // namespace vexhost
