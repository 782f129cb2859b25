// Turns fuzz input into a command sequence for one module and runs it
// through vexhost's Instance (on the host kit), audio and GUI side, as a
// host would; the pins of a module are read through the kit's pack. A fault
// the host sees (an unwritten output, a write outside the called range, a
// pin access outside the table, a storm of notifications) is a finding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "hostkit/pack.h"
#include "scenario/command.h"

namespace vxfuzz {

// The operations of the input format. Each input starts with one byte that
// picks the module; then each operation is one byte (taken modulo kOpCount)
// followed by its operands.
enum Code : uint8_t {
    kOpRate,       // byte: index into the rate table
    kOpBlockSize,  // u16: 1 + value % 4096
    kOpOpen,
    kOpInit,     // byte: flag 0 or 1
    kOpSet,      // byte: pin, then a value of the pin's type
    kOpPreset,   // byte: pin, then a value
    kOpEcho,     // byte: nested, deferred, off
    kOpIdle,     // byte: count
    kOpClock,    // u32: milliseconds to move on
    kOpCtrl,     // byte: down when odd
    kOpSignal,   // byte: audio input, then a signal
    kOpState,    // byte: audio input, byte: stop, one-off, run
    kOpValue,    // byte: control-rate input, then a value
    kOpProcess,  // u16: count, at most the block size
    kOpCount
};

struct Outcome {
    bool ran = false;  // the module exists and was made
    std::string finding;
    // The commands run, in the scenario language, from `module` on.
    std::vector<vexhost::Command> commands;
    int32_t module = -1;
};

// Decodes and runs data against the pack. Stops at the first finding.
Outcome Run(const hostkit::Pack& pack, const uint8_t* data, size_t size);

// Writes an outcome's commands as a scenario that replays them.
void WriteScenario(const hostkit::Pack& pack, const Outcome& outcome, std::ostream& out);

// Encodes the replayable commands of a scenario file (parsed as `vexhost
// run` parses it) into fuzz inputs, one per `module` line. False with a
// message at the first line that does not parse; the inputs before it stay.
bool EncodeScenario(const hostkit::Pack& pack, const std::string& text,
                    std::vector<std::vector<uint8_t>>* inputs, std::string* error);

// A typical session for a module, for a seed corpus that has no scenarios.
std::vector<uint8_t> TypicalSession(const hostkit::Pack& pack, int32_t module);

}  // namespace vxfuzz
