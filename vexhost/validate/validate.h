// validate/: `vexhost validate`; includes base/, cli/, host/, notes/, rt/
// (README.md).
//
// vexhost validate: checks every module of a pack against the contract a
// host relies on (registry, pin tables, audio processing, sleeping,
// real-time safety, denormal cost, GUI robustness), one line per check and
// module.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "hostkit/pack.h"

namespace vexhost {

// A value for one sample-stream setting of one module (an input whose
// stream state the module does not read), in place of the pin's default:
// for a module whose default asks for no work at all.
struct ValidateSetting {
    std::string module;  // the module's name
    std::string pin;     // the pin's name
    float value = 0.0f;
    std::string where;  // FILE:LINE it was read at, for messages
};

struct ValidateOptions {
    // Every random sequence derives from this seed, so a run can be repeated.
    uint64_t seed = 0x56584C32u;
    // A module whose makeModule answers null reports SKIP instead of FAIL
    // (a pack whose modules are still being built).
    bool allowUnbuilt = false;
    // The denormal cost measurement; off, it reports SKIP.
    bool timing = true;
    // A denormal cost above the FAIL mark reports WARN (a host layer that
    // does not flush denormals yet).
    bool denormalsWarnOnly = false;
    // Settings that replace pin defaults (--settings).
    std::vector<ValidateSetting> settings;
};

// Validates the modules given by index (every module the pack lists when
// empty). Answers 1 when any check failed, else 0.
int Validate(const hostkit::Pack& pack, const std::vector<int32_t>& modules,
             const ValidateOptions& options, std::ostream& out);

// `vexhost validate` with the arguments after the word "validate" (their
// usage: kValidateSynopsis). Answers the exit code: 0, 1 on any FAIL or a
// pack that cannot be loaded, 2 on a usage error.
int ValidateCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The usage lines of the command.
extern const char* const kValidateSynopsis;

}  // namespace vexhost
