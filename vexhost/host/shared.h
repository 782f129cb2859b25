// What the hosts of a module's two halves share (instance.h puts them
// together): the pin table, the value the host holds of each pin, the trace,
// and the record of what the module did during the current command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/values.h"
#include "hostkit/pack.h"

namespace vexhost {

// More faults than this in one command are not kept: the first tell the story.
constexpr size_t kMaxFaults = 20;

struct Transmission {
    int32_t pin;
    int32_t state;
    int32_t clock;
};

// What the module did during the current command, in order.
struct Record {
    std::vector<int32_t> writes;  // pins the GUI half wrote
    std::vector<Transmission> transmitted;
    std::vector<int32_t> stateReads;   // GetState, pins of the table
    std::vector<int32_t> reads;        // GetValue… and GetState, outside the table too
    std::vector<int32_t> idleAnswers;  // what each idle call answered
    int32_t calls = 0;                 // process calls made while awake
    // Faults the host saw (unwritten outputs, writes outside the range,
    // reads of pins outside the table ...).
    std::vector<std::string> faults;
    // An error that ends the script (a storm): it outlasts the command.
    std::string fatal;

    // A new command: everything but the fatal error starts again.
    void Begin() {
        writes.clear();
        transmitted.clear();
        stateReads.clear();
        reads.clear();
        idleAnswers.clear();
        calls = 0;
        faults.clear();
    }
    void Fault(std::string message) {
        if (faults.size() < kMaxFaults) faults.push_back(std::move(message));
    }
};

struct Shared {
    std::vector<hostkit::PinInfo> pins;  // the module's table
    std::vector<PinValue> values;        // one per pin of the table
    std::ostream* trace = nullptr;
    Record record;

    bool InTable(int32_t pin) const { return pin >= 0 && static_cast<size_t>(pin) < pins.size(); }
    PinValue& Value(int32_t pin) { return values[static_cast<size_t>(pin)]; }
    const PinValue& Value(int32_t pin) const { return values[static_cast<size_t>(pin)]; }
    const hostkit::PinInfo& Pin(int32_t pin) const { return pins[static_cast<size_t>(pin)]; }
};

}  // namespace vexhost
