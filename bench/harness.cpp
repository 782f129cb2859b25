#include "harness.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>

#if defined(__SSE__) || defined(_M_X64) || defined(_M_IX86)
#include <xmmintrin.h>
#define BENCH_HAS_MXCSR 1
#endif

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

// The calibration runs a case until this long has passed; it is the case's
// warm-up too (caches, branch predictors, the pack's first-call paths).
constexpr double kCalibrationSeconds = 0.002;
// A batch of calls is timed as one: long beside a clock read (tens of ns
// under Wine, whose clock also ticks in microseconds), short beside the
// machine's slow spells.
constexpr double kBatchSeconds = 0.0002;

double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// Nothing the parts wrote is kept in registers across a clock read.
void Barrier() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

// The same sequence on every build, unlike the standard distributions.
struct Shuffler {
    uint32_t state;
    uint32_t Next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    // Uniform in [0, n), n > 0, by rejection of the uneven top of the range.
    uint32_t Below(uint32_t n) {
        const uint32_t limit = UINT32_MAX - UINT32_MAX % n;
        uint32_t x;
        do {
            x = Next();
        } while (x >= limit);
        return x % n;
    }
};

struct Plan {
    int64_t batch = 1;   // calls of a part timed as one
    int64_t rounds = 1;  // batches of each part in a repetition
};

// Runs every part once per pass, more passes each time, until the
// calibration time has passed; sizes the batches from the time a pass took.
Plan Calibrate(Case& c, double minTime) {
    HostFlush mode(c.hostFlushes);
    int64_t passes = 1;
    double elapsed = 0.0;
    int64_t done = 0;
    while (elapsed < kCalibrationSeconds && done < (int64_t{1} << 30)) {
        const auto t0 = Clock::now();
        for (int64_t p = 0; p < passes; ++p)
            for (Part& part : c.parts) part.second();
        Barrier();
        elapsed += Seconds(t0, Clock::now());
        done += passes;
        passes *= 2;
    }
    const double pass = std::max(elapsed / static_cast<double>(done), 1e-9);
    Plan plan;
    plan.batch = std::max<int64_t>(1, std::llround(kBatchSeconds / pass));
    const double round = pass * static_cast<double>(plan.batch);
    plan.rounds = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(minTime / round)));
    return plan;
}

// One repetition: seconds per part, over plan.rounds batches of each.
std::vector<double> Repetition(Case& c, const Plan& plan) {
    HostFlush mode(c.hostFlushes);
    const size_t n = c.parts.size();
    std::vector<double> seconds(n, 0.0);
    bool turned = false;
    for (int64_t r = 0; r < plan.rounds; ++r) {
        for (size_t i = 0; i < n; ++i) {
            const size_t k = turned ? n - 1 - i : i;
            const std::function<void()>& work = c.parts[k].second;
            Barrier();
            const auto t0 = Clock::now();
            for (int64_t b = 0; b < plan.batch; ++b) work();
            Barrier();
            seconds[k] += Seconds(t0, Clock::now());
        }
        turned = !turned;
    }
    return seconds;
}

}  // namespace

HostFlush::HostFlush(bool on) {
#ifdef BENCH_HAS_MXCSR
    m_saved = _mm_getcsr();
    if (on) _mm_setcsr(m_saved | 0x8040u);
#else
    (void)on;
#endif
}

HostFlush::~HostFlush() {
#ifdef BENCH_HAS_MXCSR
    _mm_setcsr(m_saved);
#endif
}

std::vector<Timing> Run(std::vector<Case>& cases, const Settings& settings,
                        const std::function<void(size_t, size_t)>& progress) {
    std::vector<Plan> plans;
    std::vector<Timing> timings(cases.size());
    for (size_t k = 0; k < cases.size(); ++k) {
        plans.push_back(Calibrate(cases[k], settings.minTime));
        timings[k].name = cases[k].name;
        for (const Part& part : cases[k].parts) timings[k].parts.push_back(part.first);
        timings[k].callsPerRep = plans[k].batch * plans[k].rounds;
    }

    // Every repetition of every case, in one shuffled order.
    std::vector<size_t> order;
    for (size_t k = 0; k < cases.size(); ++k)
        order.insert(order.end(), static_cast<size_t>(std::max(1, settings.repetitions)), k);
    Shuffler shuffler{settings.seed == 0 ? 1u : settings.seed};
    for (size_t i = order.size(); i > 1; --i)
        std::swap(order[i - 1], order[shuffler.Below(static_cast<uint32_t>(i))]);

    for (size_t done = 0; done < order.size(); ++done) {
        const size_t k = order[done];
        const std::vector<double> seconds = Repetition(cases[k], plans[k]);
        const double units = static_cast<double>(timings[k].callsPerRep) * cases[k].perCall;
        std::vector<double> perUnit;
        for (double s : seconds) perUnit.push_back(s * 1e9 / units);
        timings[k].reps.push_back(std::move(perUnit));
        if (progress) progress(done + 1, order.size());
    }
    return timings;
}

bool Filter::Set(const std::string& pattern, std::string* error) {
    m_negate = !pattern.empty() && pattern[0] == '-';
    const std::string body = m_negate ? pattern.substr(1) : pattern;
    m_any = body.empty();
    if (m_any) return true;
    try {
        m_regex = std::regex(body, std::regex::ECMAScript);
    } catch (const std::regex_error& e) {
        *error = "bad filter '" + pattern + "': " + e.what();
        return false;
    }
    return true;
}

bool Filter::Takes(const std::string& name) const {
    if (m_any) return !m_negate;
    return std::regex_search(name, m_regex) != m_negate;
}

double Median(std::vector<double> v) {
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return std::isnan(x); }), v.end());
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

}  // namespace bench
