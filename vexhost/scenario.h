// Scenario files (.vxs): a module's story, line by line, with expectations.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "loader.h"

namespace vexhost {

struct Token {
    std::string text;
    bool quoted = false;  // some part of it was written in double quotes
};

// Splits one line into tokens: blanks separate, '#' outside quotes starts a
// comment, double quotes hold a text with the escapes \" \\ \n \t \xHH.
bool Tokenize(const std::string& line, std::vector<Token>* tokens, std::string* error);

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

// The most values one line may list (samples of a `signal` or an `expect
// out`, the calls of a `process`, repeats counted), and the most samples one
// `process` command may cover: every output sample of a command is kept for
// the expectations after it, so this bounds the memory a file can ask for.
constexpr int64_t kMaxLineValues = int64_t{1} << 22;
// The longest line a file may have.
constexpr int64_t kMaxLineBytes = int64_t{1} << 26;

// Runs one scenario. Failures go to `out` as "FILE:LINE: ...", followed by
// the closing line "FILE: N passed, M failed". trace, when given, receives
// every call between host and module. When the pack does not ask its host
// for the clock and the Control key, a file that says `requires
// host-platform` runs no line and closes with "FILE: skipped (requires
// host-platform)".
ScenarioResult RunScenario(const Pack& pack, const std::string& fileName, std::istream& in,
                           std::ostream& out, std::ostream* trace = nullptr,
                           bool packAsksHostPlatform = kPackAsksHostPlatform);

}  // namespace vexhost
