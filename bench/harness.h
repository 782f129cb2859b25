// A small timing harness: cases made of parts that are timed alternately,
// repetitions of every case run in one seeded random order, medians over the
// repetitions. Portable C++ (the steady clock, no library of its own), so the
// same bench runs on every build of the pack.
#pragma once

#include <cstdint>
#include <functional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// One part of a case: a name and the work it times.
using Part = std::pair<std::string, std::function<void()>>;

// A case is timed as a whole, its parts side by side: in every round each
// part runs a batch of calls, in turned order every other round, so a part
// and the part it is compared with share every slow spell of the machine.
struct Case {
    std::string name;
    double perCall = 1.0;      // units of work (samples, changes) in one call of a part
    bool hostFlushes = false;  // run with flush-to-zero set, as a flushing host's thread
    std::vector<Part> parts;
};

struct Settings {
    int repetitions = 15;
    double minTime = 0.02;  // seconds of work per repetition of a case, all parts together
    uint32_t seed = 0x5EEDu;
};

// Per case, per repetition, per part: nanoseconds per unit of work.
struct Timing {
    std::string name;
    std::vector<std::string> parts;
    std::vector<std::vector<double>> reps;  // reps[r][part]
    int64_t callsPerRep = 0;                // calls of each part in one repetition
};

// Sets flush-to-zero and denormals-are-zero on this thread while it lives,
// as a host that flushes on its audio thread does.
class HostFlush {
public:
    explicit HostFlush(bool on);
    ~HostFlush();
    HostFlush(const HostFlush&) = delete;
    HostFlush& operator=(const HostFlush&) = delete;

private:
    unsigned m_saved = 0;
};

// Warms every case up and sizes its batches, then runs all repetitions of all
// cases in one order shuffled by the seed. `progress` is called after each
// repetition with the number done and the total.
std::vector<Timing> Run(std::vector<Case>& cases, const Settings& settings,
                        const std::function<void(size_t done, size_t total)>& progress);

// Which case names run: a regular expression searched for in the name (as
// ECMAScript), or, after a leading '-', the names it is not found in. An
// empty pattern takes every case.
class Filter {
public:
    bool Set(const std::string& pattern, std::string* error);
    bool Takes(const std::string& name) const;

private:
    bool m_any = true;
    bool m_negate = false;
    std::regex m_regex;
};

double Median(std::vector<double> values);

}  // namespace bench
