// What one run of vexlow_bench found on one build of the pack, written and
// read back as tab-separated lines, and the table that sets the builds side
// by side (docs/bench.md, "Reading the bench table").
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "harness.h"

namespace bench {

// How the host calls an audio module: samples per call, and whether the
// host's own thread already flushes subnormals (then the pack leaves its mode
// alone). A module's cases are named key + "/" + label.
struct CallCase {
    int32_t count;
    bool hostFlushes;
    const char* label;
};
constexpr CallCase kCallCases[] = {{1024, false, "1024"}, {1024, true, "1024 ftz"},
                                   {64, false, "64"},     {64, true, "64 ftz"},
                                   {7, false, "7"},       {7, true, "7 ftz"}};

// Each build beside the reference build: at most this many times its ns per
// sample, in calls of at least this many samples (every call size), with
// and without a flushing host.
constexpr double kBesideReference = 1.10;
constexpr int32_t kBesideReferenceFrom = 7;

// A module's row: what it is timed against, and the goal of that ratio.
struct ModuleRow {
    std::string key;        // the bench's name for it: its cases are key + "/" + calls
    std::string id;         // the pack's registry id
    std::string name;       // the registry name, as shown
    std::string kernel;     // what its limit kernel does
    std::string goal;       // as shown, empty for none
    double limit = 0.0;     // the ratio the goal allows; 0 when there is none
    std::string bits;       // "same", "DIFFER", "n/a" (bits do not matter) or "-"
    std::string problem;    // why it was not timed ("not built"), empty when it was
    std::string faustBits;  // the same for the Faust version; empty without one
};

// The DAW plugins: each plugin's CLAP build against the module(s) it hosts,
// called directly, in calls of these many samples; a plugin's cases are named
// "clap/" + key + "/" + calls.
constexpr int32_t kPluginCalls[] = {1024, 64, 7};
// The goal: the plugin at most this many times its direct calls' cost, in
// calls of this many samples.
constexpr double kPluginOverDirect = 1.05;
constexpr int32_t kPluginGoalCalls = 64;

struct PluginRow {
    std::string key;      // the plugin's slug
    std::string name;     // the plugin's name
    std::string module;   // the module it hosts
    int voices = 1;       // the module instances it runs
    std::string bits;     // its outputs beside the direct calls': "same", "DIFFER" or "-"
    std::string problem;  // why it was not timed, empty when it was
};

struct SleepRow {
    std::string key;
    std::string name;
    std::string problem;
    int64_t callsToSleep = -1;  // -1: never asked to sleep
    int64_t callsAfter = 0;
};

struct BuildResults {
    std::string build;  // linux, win32, win64
    int repetitions = 0;
    double minTime = 0.0;
    bool smoke = false;
    uint32_t seed = 0;
    int runs = 1;  // runs merged into these results
    int cpus = 0;
    double mhz = 0.0;
    bool scaling = false;
    std::vector<ModuleRow> modules;  // the audio modules, then the scaler
    std::vector<SleepRow> sleeps;
    std::vector<PluginRow> plugins;  // none when the build has no CLAP plugins
    // Per case, per repetition: each part's cost in ns per unit of work.
    std::map<std::string, std::vector<std::map<std::string, double>>> reps;

    void Add(const std::vector<Timing>& timings);
    // The median over the repetitions of a case of part a, or of a / b.
    double MedianOf(const std::string& name, const std::string& a, const std::string& b = "") const;
};

// Every figure: the options, the machine, the modules and their bits, each
// repetition's parts, the medians and ratios the table shows, the sleep counts.
void WriteTsv(std::FILE* out, const BuildResults& results);
bool ReadTsv(const std::string& path, BuildResults* results, std::string* error);
// Another run of the same build: its repetitions join these.
void Merge(BuildResults& into, const BuildResults& more);

// One table over the builds, the first as the reference of the ratios between
// builds; returns the number of goals missed.
int PrintTable(std::FILE* out, const std::vector<BuildResults>& builds);

}  // namespace bench
