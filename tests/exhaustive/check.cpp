// exhaustive_check: runs one formula of formulas.h over a range of float
// inputs (or a slice of its fixed sample) in the builds of the pack at
// once, and holds their results against each other, against the exact value
// (MPFR) and against glibc's double functions.
//
//   exhaustive_check [OPTIONS] FORMULA FIRST LAST
//       the bit patterns FIRST .. LAST-1
//   exhaustive_check [OPTIONS] --sample SEED PART PARTS FORMULA
//       slice PART (from 0) of PARTS of the formula's sample
//   exhaustive_check --sample-size SEED FORMULA
//       prints how many inputs the sample has
//   exhaustive_check --self-test
//
// Options:
//   --root DIR          the source tree whose build/ holds the builds (default: the one
//                       this program was built in)
//   --builds LIST       the builds to run, of linux,win32,win64,linux-arm64 (default the
//                       first three; linux-arm64 runs under qemu-aarch64)
//   --sample-every N    of a sample's slice, every Nth input only (default 1): a sample
//                       sized for a build under qemu
//   --diffs FILE        writes every differing input there, one line each, or one line for a
//                       stretch of consecutive inputs that all give the same values
//   --diff-cap N        at most N lines into that file (default 20000); the counts stay whole
//   --verify-every N    also runs MPFR on about one input in N and counts the inputs where the
//                       long double filter disagreed (default 4096; 0: never)
//
// It prints one line: FORMULA checked=N builds=N mpfr=N glibc=N mpfr_calls=N
// verified=N filter_misses=N undecided=N unlisted=N (differing inputs past
// the cap of the file). Exit codes: 0 the run was complete
// (whatever it found); 1 a driver failed or gave too few results; 2 a bad
// command line; 3 the self-test failed.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "formulas.h"
#include "reference.h"
#include "sample.h"

extern char** environ;

namespace {

using namespace exhaustive;

constexpr size_t kChunk = 1 << 16;
const char* const kBuildNames[] = {"linux", "win32", "win64", "linux-arm64"};

uint32_t Bits(float f) {
    return std::bit_cast<uint32_t>(f);
}
float FromBits(uint32_t b) {
    return std::bit_cast<float>(b);
}

// ---- the drivers -------------------------------------------------------------

struct Driver {
    std::string build;
    pid_t pid = -1;
    int out = -1;  // its results
    int in = -1;   // its inputs (sample runs)
};

bool StartDriver(const std::string& root, const std::string& build, const Formula& formula,
                 const std::vector<std::string>& rangeArgs, Driver* driver) {
    const std::string dir = root + "/build/" + build;
    std::vector<std::string> args;
    if (build == "linux") {
        args = {dir + "/exhaustive_sweep"};
    } else if (build == "linux-arm64") {
        args = {"qemu-aarch64", "-L", "/usr/aarch64-linux-gnu", dir + "/exhaustive_sweep"};
    } else {
        // The driver's output is read as it comes (wine-run keeps it in a
        // file until the program ends, unless told to stream).
        args = {"env", "VEXLOW_WINE_STREAM=1",       root + "/cmake/wine-run", dir + "/wineprefix",
                build, dir + "/exhaustive_sweep.exe"};
    }
    args.push_back(dir + "/Vexlow II.sem");
    args.push_back(formula.name);
    for (const std::string& a : rangeArgs) args.push_back(a);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    int outPipe[2], inPipe[2] = {-1, -1};
    if (pipe2(outPipe, O_CLOEXEC) != 0) return false;
    const bool feed = rangeArgs.size() == 1;
    if (feed && pipe2(inPipe, O_CLOEXEC) != 0) return false;
    // Larger pipes let the drivers run ahead of the lockstep reads.
    fcntl(outPipe[0], F_SETPIPE_SZ, 1 << 20);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    if (feed)
        posix_spawn_file_actions_adddup2(&actions, inPipe[0], STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(outPipe[1]);
    if (feed) close(inPipe[0]);
    if (rc != 0) {
        std::fprintf(stderr, "exhaustive_check: cannot start %s: %s\n", argv[0], strerror(rc));
        return false;
    }
    driver->build = build;
    driver->pid = pid;
    driver->out = outPipe[0];
    driver->in = feed ? inPipe[1] : -1;
    return true;
}

bool ReadFull(int fd, void* data, size_t size) {
    auto* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = read(fd, p, size);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool WriteFull(int fd, const void* data, size_t size) {
    const auto* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// ---- one run -----------------------------------------------------------------

struct Counts {
    uint64_t checked = 0, builds = 0, mpfr = 0, glibc = 0, verified = 0, filterMisses = 0;
};

uint64_t Mix(uint32_t x) {
    uint64_t z = x * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    return z ^ (z >> 31);
}

// A stretch of consecutive differing inputs that all give the same values:
// one line in the file (a NaN for every negative input, say).
struct DiffRun {
    bool active = false;
    uint32_t first = 0, last = 0;
    std::vector<uint32_t> values;
    uint32_t ref = 0, glibc = 0;
    int flags = 0;  // 1 builds, 2 mpfr, 4 glibc
};

std::string DiffLine(Reference& reference, const DiffRun& run,
                     const std::vector<std::string>& names) {
    std::string line = std::string(reference.formula().name) + " x=" + DescribeFloat(run.first);
    if (run.last != run.first) {
        line += ".." + DescribeFloat(run.last) + " (" + std::to_string(run.last - run.first + 1) +
                " inputs)";
    }
    for (size_t b = 0; b < run.values.size(); ++b)
        line += " " + names[b] + "=" + DescribeFloat(run.values[b]);
    line += " mpfr=" + DescribeFloat(run.ref) + " glibc=" + DescribeFloat(run.glibc) + " differ:";
    if (run.flags & 1) line += " builds";
    if (run.flags & 2) line += " mpfr";
    if (run.flags & 4) line += " glibc";
    // Distances from the exact value (at the first input), and the nearest
    // of the values shown.
    line += "; ulps from exact:";
    std::vector<std::pair<std::string, uint32_t>> candidates;
    for (size_t b = 0; b < run.values.size(); ++b) candidates.push_back({names[b], run.values[b]});
    candidates.push_back({"glibc", run.glibc});
    candidates.push_back({"mpfr", run.ref});
    double best = INFINITY;
    std::vector<double> errors;
    for (const auto& [name, bits] : candidates) {
        const double e = reference.UlpError(run.first, bits);
        errors.push_back(e);
        char text[64];
        std::snprintf(text, sizeof text, " %s %+.9g", name.c_str(), e);
        line += text;
        if (std::fabs(e) < best) best = std::fabs(e);
    }
    line += "; closest:";
    bool any = false;
    for (size_t i = 0; i < candidates.size(); ++i) {
        if (std::fabs(errors[i]) == best) {
            line += (any ? "," : " ") + candidates[i].first;
            any = true;
        }
    }
    if (!any) line += " none (no finite distance)";
    return line;
}

int Run(const std::string& root, const std::vector<std::string>& buildNames, const Formula& formula,
        const std::vector<uint32_t>* list, uint64_t first, uint64_t last, const char* diffsPath,
        uint64_t diffCap, uint64_t verifyEvery) {
    Reference reference(formula);
    const uint64_t total = list ? list->size() : last - first;
    std::vector<std::string> rangeArgs;
    if (list) {
        rangeArgs = {"-"};
    } else {
        rangeArgs = {std::to_string(first), std::to_string(last)};
    }
    std::vector<Driver> drivers(buildNames.size());
    for (size_t b = 0; b < buildNames.size(); ++b)
        if (!StartDriver(root, buildNames[b], formula, rangeArgs, &drivers[b])) return 1;
    // One feeding thread per driver, so that no driver waits on another.
    std::vector<std::thread> feeders;
    if (list) {
        for (Driver& d : drivers) {
            feeders.emplace_back([&d, list] {
                WriteFull(d.in, list->data(), list->size() * sizeof(uint32_t));
                close(d.in);
            });
        }
    }
    FILE* diffs = nullptr;
    if (diffsPath && !(diffs = std::fopen(diffsPath, "w"))) {
        std::fprintf(stderr, "exhaustive_check: cannot write %s\n", diffsPath);
        return 1;
    }
    Counts counts;
    uint64_t written = 0, unlisted = 0;
    DiffRun run;
    auto flush = [&] {
        if (run.active && written < diffCap) {
            ++written;
            std::fprintf(diffs, "%s\n", DiffLine(reference, run, buildNames).c_str());
        } else if (run.active) {
            unlisted += run.last - run.first + 1;
        }
        run.active = false;
    };
    bool complete = true;
    std::vector<std::vector<uint32_t>> results(drivers.size(), std::vector<uint32_t>(kChunk));
    std::vector<uint32_t> values(drivers.size());
    for (uint64_t done = 0; done < total && complete;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, total - done));
        for (size_t b = 0; b < drivers.size(); ++b) {
            if (!ReadFull(drivers[b].out, results[b].data(), n * sizeof(uint32_t))) {
                std::fprintf(stderr, "exhaustive_check: %s %s ended after %llu of %llu results\n",
                             drivers[b].build.c_str(), formula.name,
                             static_cast<unsigned long long>(done),
                             static_cast<unsigned long long>(total));
                complete = false;
            }
        }
        if (!complete) break;
        for (size_t i = 0; i < n; ++i) {
            const uint32_t x = list ? (*list)[done + i] : static_cast<uint32_t>(first + done + i);
            const uint32_t ref = reference.Value(x);
            if (verifyEvery && Mix(x) % verifyEvery == 0) {
                ++counts.verified;
                const uint32_t exact = reference.ValueByMpfr(x);
                if (exact != ref) {
                    ++counts.filterMisses;
                    std::fprintf(stderr, "exhaustive_check: %s x=%s: the filter gave %s, MPFR %s\n",
                                 formula.name, DescribeFloat(x).c_str(), DescribeFloat(ref).c_str(),
                                 DescribeFloat(exact).c_str());
                }
            }
            const uint32_t glibc = reference.Glibc(x);
            bool differBuilds = false;
            for (size_t b = 0; b < drivers.size(); ++b) {
                values[b] = results[b][i];
                if (values[b] != values[0]) differBuilds = true;
            }
            const bool differMpfr = !Matches(values[0], ref);
            const bool differGlibc = !Matches(glibc, ref);
            counts.builds += differBuilds;
            counts.mpfr += differMpfr;
            counts.glibc += differGlibc;
            const int flags = (differBuilds ? 1 : 0) | (differMpfr ? 2 : 0) | (differGlibc ? 4 : 0);
            if (flags && diffs) {
                if (run.active && x == run.last + 1 && flags == run.flags && ref == run.ref &&
                    glibc == run.glibc && values == run.values) {
                    run.last = x;
                } else {
                    flush();
                    run = {true, x, x, values, ref, glibc, flags};
                }
            }
        }
        counts.checked += n;
        done += n;
    }
    if (diffs) flush();
    for (Driver& d : drivers) close(d.out);
    for (std::thread& t : feeders) t.join();
    for (Driver& d : drivers) {
        int status = 0;
        if (waitpid(d.pid, &status, 0) != d.pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            if (complete)
                std::fprintf(stderr, "exhaustive_check: the %s driver of %s failed\n",
                             d.build.c_str(), formula.name);
            complete = false;
        }
    }
    if (diffs) std::fclose(diffs);
    std::printf(
        "%s checked=%llu builds=%llu mpfr=%llu glibc=%llu mpfr_calls=%llu verified=%llu "
        "filter_misses=%llu undecided=%llu unlisted=%llu\n",
        formula.name, static_cast<unsigned long long>(counts.checked),
        static_cast<unsigned long long>(counts.builds),
        static_cast<unsigned long long>(counts.mpfr), static_cast<unsigned long long>(counts.glibc),
        static_cast<unsigned long long>(reference.stats().mpfrCalls),
        static_cast<unsigned long long>(counts.verified),
        static_cast<unsigned long long>(counts.filterMisses),
        static_cast<unsigned long long>(reference.stats().undecided),
        static_cast<unsigned long long>(unlisted));
    return complete ? 0 : 1;
}

// ---- the self-test -----------------------------------------------------------

struct SelfTest {
    int passed = 0, failed = 0;
    void Check(bool ok, const std::string& what) {
        if (ok) {
            ++passed;
        } else {
            ++failed;
            std::printf("FAIL %s\n", what.c_str());
        }
    }
};

// This processor's conversions inside a process call.
constexpr unsigned kFlushBits = 0x8040u;  // flush-to-zero, denormals-are-zero
float HardwareFlushed(double d) {
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(saved | kFlushBits);
    volatile double in = d;
    volatile float out = static_cast<float>(in);
    _mm_setcsr(saved);
    return out;
}
double HardwareDenormalsAreZero(float f) {
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(saved | kFlushBits);
    volatile float in = f;
    volatile double out = in;
    _mm_setcsr(saved);
    return out;
}

std::string Hex(double d) {
    char text[64];
    std::snprintf(text, sizeof text, "%a", d);
    return text;
}

void TestFlushModel(SelfTest& t) {
    // Around the flush threshold, 2^-126, the smallest subnormal and its half,
    // step by step in doubles, both signs; then random doubles over the
    // subnormal range and a little beyond.
    std::vector<double> values;
    for (double centre : {kFlushBelow, 0x1p-126, 0x1p-126 - 0x1p-150, 0x1p-149, 0x1p-150}) {
        double lo = centre, hi = centre;
        for (int i = 0; i < 64; ++i) {
            values.push_back(lo);
            values.push_back(hi);
            lo = std::nextafter(lo, 0.0);
            hi = std::nextafter(hi, 1.0);
        }
    }
    std::mt19937_64 random(12345);
    for (int i = 0; i < 200000; ++i) {
        const int exponent = -155 + static_cast<int>(random() % 35);
        values.push_back(std::ldexp(1.0 + static_cast<double>(random() >> 12) * 0x1p-52, exponent));
    }
    int wrong = 0;
    for (double v : values) {
        for (double s : {v, -v}) {
            const uint32_t model = Bits(FlushedToFloat(s));
            const uint32_t hardware = Bits(HardwareFlushed(s));
            const uint32_t mpfr = RoundByMpfr(s, Model::Flushed);
            if ((model != hardware || mpfr != hardware) && ++wrong <= 5)
                std::printf("  %s: hardware 0x%08x, model 0x%08x, MPFR model 0x%08x\n",
                            Hex(s).c_str(), hardware, model, mpfr);
        }
    }
    t.Check(wrong == 0, "flush-to-zero model against this processor's double-to-float " +
                            std::to_string(wrong) + " wrong of " +
                            std::to_string(2 * values.size()));
    wrong = 0;
    for (uint32_t bits : {0x00000001u, 0x007FFFFFu, 0x00400000u, 0x80000001u, 0x807FFFFFu,
                          0x00800000u, 0x80800000u, 0x3F800000u}) {
        const float f = FromBits(bits);
        const double hardware = HardwareDenormalsAreZero(f);
        const double model = DenormalsAreZero(f);
        if (std::bit_cast<uint64_t>(hardware) != std::bit_cast<uint64_t>(model)) ++wrong;
    }
    t.Check(wrong == 0, "denormals-are-zero model against this processor's float-to-double");
}

void TestIeeeRounding(SelfTest& t) {
    // Long doubles at, just beside and between the midpoints of random floats,
    // subnormal ones among them, against the hardware's long double to float.
    std::mt19937_64 random(54321);
    int wrong = 0, count = 0;
    for (int i = 0; i < 100000; ++i) {
        uint32_t bits = static_cast<uint32_t>(random()) & 0x7FFFFFFFu;
        if (i % 2) bits &= 0x01FFFFFFu;  // subnormal and small normal floats
        if (bits >= 0x7F800000u) bits = 0x7F7FFFFFu;
        const long double f = FromBits(bits);
        const long double next = bits == 0x7F7FFFFFu ? 0x1p128L : FromBits(bits + 1);
        const long double mid = (f + next) / 2;
        for (long double v : {mid, std::nextafter(mid, 0.0L), std::nextafter(mid, 2 * next),
                              f + (next - f) / 3, -mid}) {
            ++count;
            const uint32_t hardware = Bits(static_cast<float>(v));
            const uint32_t mpfr = RoundByMpfr(v, Model::Ieee);
            if (hardware != mpfr && ++wrong <= 5)
                std::printf("  %La: hardware 0x%08x, MPFR 0x%08x\n", v, hardware, mpfr);
        }
    }
    t.Check(wrong == 0, "MPFR rounding to float against the hardware's: " + std::to_string(wrong) +
                            " wrong of " + std::to_string(count));
}

void TestKnownValues(SelfTest& t) {
    const float inf = INFINITY, nan = NAN;
    struct Case {
        const char* formula;
        float x;
        float expected;
    };
    const Case cases[] = {
        // 10^(x/2), flushed: a subnormal input counts as 0, a subnormal result is 0.
        {"converter", 0.0f, 1.0f},
        {"converter", 2.0f, 10.0f},
        {"converter", -2.0f, 0.1f},
        {"converter", 20.0f, 1e10f},
        {"converter", FromBits(0x00000001u), 1.0f},
        {"converter", FromBits(0x807FFFFFu), 1.0f},
        {"converter", -76.0f, 0.0f},             // 1e-38 is below the normal range
        {"converter", -75.0f, 3.16227766e-38f},  // 10^-37.5, normal
        {"converter", 200.0f, inf},
        {"converter", -200.0f, 0.0f},
        {"converter", inf, inf},
        {"converter", -inf, 0.0f},
        {"converter", nan, nan},
        // log2(x/440) + 5
        {"hz_to_volts", 440.0f, 5.0f},
        {"hz_to_volts", 880.0f, 6.0f},
        {"hz_to_volts", 27.5f, 1.0f},
        {"hz_to_volts", 13.75f, 0.0f},
        {"hz_to_volts", 0.0f, -inf},
        {"hz_to_volts", -0.0f, -inf},
        {"hz_to_volts", -1.0f, nan},
        {"hz_to_volts", inf, inf},
        {"hz_to_volts", -inf, nan},
        // 440 x 2^(x-5)
        {"volts_to_hz", 5.0f, 440.0f},
        {"volts_to_hz", 0.0f, 13.75f},
        {"volts_to_hz", 10.0f, 14080.0f},
        {"volts_to_hz", -150.0f, FromBits(7u)},  // 440 x 2^-155 = 6.875 x 2^-149, subnormal
        {"volts_to_hz", 1000.0f, inf},
        {"volts_to_hz", -inf, 0.0f},
        // 10 x 10^(x/20)
        {"db_to_volts", 0.0f, 10.0f},
        {"db_to_volts", -20.0f, 1.0f},
        {"db_to_volts", 20.0f, 100.0f},
        {"db_to_volts", inf, inf},
        {"db_to_volts", -inf, 0.0f},
        // 20 log10(x/10)
        {"volts_to_db", 10.0f, 0.0f},
        {"volts_to_db", 1.0f, -20.0f},
        {"volts_to_db", 100.0f, 20.0f},
        {"volts_to_db", 0.0f, -inf},
        {"volts_to_db", -1.0f, nan},
        {"volts_to_db", inf, inf},
        // exp(-1/(x R S)) as the follower shows it: inf and NaN send the
        // envelope back to the input 0.
        {"coef_44100_ms", 0.0f, 0.0f},
        {"coef_44100_ms", -0.0f, 0.0f},
        {"coef_44100_ms", inf, 1.0f},
        {"coef_44100_ms", -inf, 1.0f},
        {"coef_44100_ms", nan, 0.0f},
        {"coef_44100_ms", -1e-10f, 0.0f},  // exp of about 2.3e7: inf
        {"coef_48000_se", 1e-10f, 0.0f},
    };
    for (const Case& c : cases) {
        Reference reference(*FindFormula(c.formula));
        const uint32_t x = Bits(c.x);
        const uint32_t expected = Bits(c.expected);
        const uint32_t byFilter = reference.Value(x);
        const uint32_t byMpfr = reference.ValueByMpfr(x);
        t.Check(Matches(byFilter, expected) && Matches(byMpfr, expected),
                std::string(c.formula) + "(" + DescribeFloat(x) + "): expected " +
                    DescribeFloat(expected) + ", filter " + DescribeFloat(byFilter) + ", MPFR " +
                    DescribeFloat(byMpfr));
    }
    // A coefficient worked out by hand: 1 ms at 44100 Hz, exp(-1/(44100 x 0.001f)).
    {
        Reference reference(*FindFormula("coef_44100_ms"));
        const long double u = 44100.0L * static_cast<long double>(0.001f);
        const uint32_t expected = Bits(static_cast<float>(expl(-1.0L / u)));
        t.Check(reference.ValueByMpfr(Bits(1.0f)) == expected &&
                    std::fabs(FromBits(expected) - 0.97758f) < 1e-5f,
                "coef_44100_ms(1) is exp(-1/44.1) rounded");
    }
}

void TestFilterAgainstMpfr(SelfTest& t) {
    // Random inputs of every formula, biased towards finite results by drawing
    // a third of them near 1 in magnitude.
    std::mt19937_64 random(777);
    for (const Formula& f : kFormulas) {
        Reference reference(f);
        int wrong = 0;
        for (int i = 0; i < 3000; ++i) {
            uint32_t x = static_cast<uint32_t>(random());
            if (i % 3 == 0) x = (x & 0x81FFFFFFu) | 0x3E000000u;
            if (reference.Value(x) != reference.ValueByMpfr(x) && ++wrong <= 3)
                std::printf("  %s(%s): filter and MPFR differ\n", f.name, DescribeFloat(x).c_str());
        }
        t.Check(wrong == 0, std::string(f.name) + ": the long double filter agrees with MPFR");
    }
}

void TestSample(SelfTest& t) {
    // The converter's sample holds the first input whose result is inf and
    // the one before it, and the inputs around a power of two.
    Reference reference(*FindFormula("converter"));
    const std::vector<uint32_t> sample = BuildSample(reference, 1, {4096, 16, 1000, 1000});
    uint32_t firstInf = 0;
    for (uint32_t x : sample)
        if (x < 0x7F800000u && reference.Value(x) == 0x7F800000u) {
            firstInf = x;
            break;
        }
    const bool found = firstInf != 0 &&
                       std::binary_search(sample.begin(), sample.end(), firstInf - 1) &&
                       reference.Value(firstInf - 1) != 0x7F800000u;
    t.Check(found, "the converter's sample holds the inputs on both sides of its inf border");
    bool powers = true;
    for (uint32_t centre : {0x3F800000u, 0x80000004u, 0x00000010u})
        for (uint32_t o = Ordinal(centre) - 16; o <= Ordinal(centre) + 16; ++o)
            powers = powers && std::binary_search(sample.begin(), sample.end(), FromOrdinal(o));
    t.Check(powers, "the sample holds every input within 16 of the powers of two tried");
}

int RunSelfTest() {
    SelfTest t;
    TestFlushModel(t);
    TestIeeeRounding(t);
    TestKnownValues(t);
    TestFilterAgainstMpfr(t);
    TestSample(t);
    std::printf("self-test: %d passed, %d failed\n", t.passed, t.failed);
    return t.failed == 0 ? 0 : 3;
}

// ---- the command line --------------------------------------------------------

bool ParseNumber(const char* text, uint64_t* value) {
    char* end = nullptr;
    errno = 0;
    *value = std::strtoull(text, &end, 0);
    return end != text && *end == '\0' && errno == 0;
}

std::string DefaultRoot() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    path[n] = '\0';
    std::string root = path;  // ROOT/build/linux/exhaustive_check
    for (int i = 0; i < 3; ++i) root = root.substr(0, root.find_last_of('/'));
    return root.empty() ? "/" : root;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: exhaustive_check [OPTIONS] FORMULA FIRST LAST\n"
                 "       exhaustive_check [OPTIONS] --sample SEED PART PARTS FORMULA\n"
                 "       exhaustive_check --sample-size SEED FORMULA\n"
                 "       exhaustive_check --self-test\n"
                 "options: --root DIR, --builds linux,win32,win64,linux-arm64, --diffs FILE,\n"
                 "         --diff-cap N, --verify-every N, --sample-every N\n"
                 "formulas:");
    for (const Formula& f : kFormulas) std::fprintf(stderr, " %s", f.name);
    std::fprintf(stderr, "\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    std::string root = DefaultRoot();
    std::vector<std::string> builds = {"linux", "win32", "win64"};
    const char* diffs = nullptr;
    uint64_t diffCap = 20000, verifyEvery = 4096, sampleEvery = 1;
    std::vector<const char*> rest;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (a == "--self-test") return RunSelfTest();
        if (a == "--root" && hasValue) {
            root = argv[++i];
        } else if (a == "--builds" && hasValue) {
            builds.clear();
            std::string list = argv[++i];
            for (size_t start = 0; start <= list.size();) {
                const size_t comma = std::min(list.find(',', start), list.size());
                const std::string b = list.substr(start, comma - start);
                if (std::find(std::begin(kBuildNames), std::end(kBuildNames), b) ==
                    std::end(kBuildNames))
                    return Usage();
                builds.push_back(b);
                start = comma + 1;
            }
        } else if (a == "--diffs" && hasValue) {
            diffs = argv[++i];
        } else if (a == "--diff-cap" && hasValue) {
            if (!ParseNumber(argv[++i], &diffCap)) return Usage();
        } else if (a == "--sample-every" && hasValue) {
            if (!ParseNumber(argv[++i], &sampleEvery) || sampleEvery == 0) return Usage();
        } else if (a == "--verify-every" && hasValue) {
            if (!ParseNumber(argv[++i], &verifyEvery)) return Usage();
        } else {
            rest.push_back(argv[i]);
        }
    }
    if (rest.size() == 3 && std::strcmp(rest[0], "--sample-size") == 0) {
        uint64_t seed = 0;
        const Formula* f = FindFormula(rest[2]);
        if (!ParseNumber(rest[1], &seed) || !f) return Usage();
        Reference reference(*f);
        std::printf("%zu\n", BuildSample(reference, seed).size());
        return 0;
    }
    if (rest.size() == 5 && std::strcmp(rest[0], "--sample") == 0) {
        uint64_t seed = 0, part = 0, parts = 0;
        const Formula* f = FindFormula(rest[4]);
        if (!ParseNumber(rest[1], &seed) || !ParseNumber(rest[2], &part) ||
            !ParseNumber(rest[3], &parts) || parts == 0 || part >= parts || !f)
            return Usage();
        std::vector<uint32_t> slice;
        {
            Reference reference(*f);
            const std::vector<uint32_t> sample = BuildSample(reference, seed);
            const size_t begin = static_cast<size_t>(sample.size() * part / parts);
            const size_t end = static_cast<size_t>(sample.size() * (part + 1) / parts);
            for (size_t i = begin; i < end; i += sampleEvery) slice.push_back(sample[i]);
        }
        return Run(root, builds, *f, &slice, 0, 0, diffs, diffCap, verifyEvery);
    }
    if (rest.size() == 3) {
        uint64_t first = 0, last = 0;
        const Formula* f = FindFormula(rest[0]);
        if (!f || !ParseNumber(rest[1], &first) || !ParseNumber(rest[2], &last) || first > last ||
            last > (uint64_t{1} << 32))
            return Usage();
        return Run(root, builds, *f, nullptr, first, last, diffs, diffCap, verifyEvery);
    }
    return Usage();
}
