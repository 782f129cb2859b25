/*
 * Keeps the timing figures of one or more builds, stores them as tab-separated text and prints
 * them as a table of goals met and missed. Figures are kept per case as a list of repetitions,
 * each a map from part name to nanoseconds, and medians and ratios are worked out from that list
 * when asked for. Add fills the list from a run, WriteTsv and ReadTsv carry it through a file, and
 * Merge joins the repetitions of further runs. PrintTable takes the first build in its vector as
 * the reference that the others are set beside, and returns the number of goals missed. NaN stands
 * for a figure that is not there from the medians down to the printed cell.
 */
#include "report.h"

#include <algorithm>
#include <cmath>
#include <fstream>

#include "../hostkit/utf8_path.h"

namespace bench {

namespace {

// The first row of a file carries both, and ReadTsv refuses any other pair. The reader also tests
// exact field counts, so a change to the columns of a row has to be made in WriteTsv and ReadTsv
// together.
constexpr const char* kMagic = "vexlow_bench-tsv";
constexpr int kFormat = 1;

// Tabs and line ends in a text would split its field.
std::string Field(const std::string& text) {
    std::string s = text;
    for (char& c : s)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return s;
}

// Empty fields are kept: "a\t\tb" gives three fields, and a tab at the end gives a last empty one.
// ReadTsv counts on that, as a module row with no problem ends in a tab and must still have nine
// fields. The result has at least one field, so f[0] can be read even for a line without tabs.
std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        // On the last field tab is npos, and substr cuts the huge length down to what is left.
        // After a tab at the end start equals the length, which substr still accepts and answers
        // with an empty string.
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return fields;
}

// The whole text has to be a number: "12" passes, while "12x" and an empty field fail. Since
// strtod also reads "nan" and "inf", a figure written that way by WriteTsv comes back. The value
// may be overwritten even when the answer is false.
bool Number(const std::string& text, double* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    return end && *end == '\0';
}

// The ratios of a case that the table shows, as numerator and denominator.
std::vector<std::pair<std::string, std::string>> RatiosOf(const std::vector<std::string>& parts) {
    auto has = [&](const char* p) {
        return std::find(parts.begin(), parts.end(), p) != parts.end();
    };
    std::vector<std::pair<std::string, std::string>> ratios;
    if (has("module") && has("kernel")) ratios.push_back({"module", "kernel"});
    // The module and its kernel are each set against their own white noise. Parts of noise,
    // silence, kernel noise and kernel silence give silence/noise and kernel silence/kernel noise,
    // and no subnormal pair.
    for (const char* input : {"subnormal", "silence"}) {
        if (has("noise") && has(input)) ratios.push_back({input, "noise"});
        const std::string k = std::string("kernel ") + input;
        if (has("kernel noise") && has(k.c_str())) ratios.push_back({k, "kernel noise"});
    }
    return ratios;
}

// NaN becomes "-", so callers can pass a median or a quotient on without testing whether the case
// was timed.
std::string Num(double v, const char* format = "%.2f") {
    if (std::isnan(v)) return "-";
    char text[32];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

// A column of the table.
std::string Cell(const std::string& s) {
    // One space and seven places make a column of eight, the width that group() and the header
    // lines reckon with. A longer text is not cut to seven; it pushes the rest of its line to the
    // right.
    char text[64];
    std::snprintf(text, sizeof text, " %7s", s.c_str());
    return text;
}

// A figure under a goal, marked: '+' met, '!' missed (and counted). A figure
// that is not there (a module not built, a case filtered out) is no goal.
std::string Marked(double v, bool met, int* missed, const char* format = "%.3f") {
    // This test has to come before the count. A comparison with NaN is false, so callers pass met
    // as false for an absent figure, and it would otherwise be counted as a missed goal.
    if (std::isnan(v)) return "-";
    if (!met) ++*missed;
    return Num(v, format) + (met ? "+" : "!");
}

// The pointer leads into b.modules, so it holds only while that vector is left unchanged. Null
// means that the build has no such row, which callers show as "-".
const ModuleRow* RowOf(const BuildResults& b, const std::string& key) {
    for (const ModuleRow& row : b.modules)
        if (row.key == key) return &row;
    return nullptr;
}

const PluginRow* PluginOf(const BuildResults& b, const std::string& key) {
    for (const PluginRow& row : b.plugins)
        if (row.key == key) return &row;
    return nullptr;
}

// The median over the repetitions of a case of part a minus part b.
double MedianDifference(const BuildResults& b, const std::string& name, const std::string& a,
                        const std::string& c) {
    // The difference is taken inside each repetition before the median, so that both parts come
    // from the same moment of the run. With a = 10, 20, 30 and b = 9, 5, 28 the differences are 1,
    // 15 and 2, and the median is 2; the medians alone would differ by 20 - 9 = 11.
    auto it = b.reps.find(name);
    if (it == b.reps.end()) return NAN;
    std::vector<double> values;
    for (const auto& parts : it->second) {
        auto x = parts.find(a);
        auto y = parts.find(c);
        if (x != parts.end() && y != parts.end()) values.push_back(x->second - y->second);
    }
    return Median(values);
}

const SleepRow* SleepOf(const BuildResults& b, const std::string& key) {
    for (const SleepRow& row : b.sleeps)
        if (row.key == key) return &row;
    return nullptr;
}

// Whether any build has figures of a case whose name starts with prefix.
bool AnyFigure(const std::vector<BuildResults>& builds, const std::string& prefix) {
    for (const BuildResults& b : builds)
        for (auto it = b.reps.lower_bound(prefix); it != b.reps.end(); ++it) {
            // The names are sorted, so those with the prefix stand together from lower_bound on,
            // and the first one without it ends the search. ModuleRows and PluginRows end their
            // prefix with a slash, so that a key which merely begins another key does not match
            // it.
            if (it->first.compare(0, prefix.size(), prefix) != 0) break;
            if (!it->second.empty()) return true;
        }
    return false;
}

}  // namespace

// Repetitions are appended to what a case already has, so timings of the same name from several
// calls pile up under it instead of replacing each other.
void BuildResults::Add(const std::vector<Timing>& timings) {
    for (const Timing& t : timings) {
        auto& list = reps[t.name];
        for (const std::vector<double>& rep : t.reps) {
            std::map<std::string, double> parts;
            // Parts and figures are paired by position. The loop stops at the shorter list, so a
            // repetition with fewer figures just lacks the last parts, and the medians pass over
            // it for those.
            for (size_t k = 0; k < t.parts.size() && k < rep.size(); ++k)
                parts[t.parts[k]] = rep[k];
            list.push_back(std::move(parts));
        }
    }
}

// With b empty this is the median of part a, otherwise the median of a / b taken repetition by
// repetition. With a = 10, 20, 30 and b = 5, 4, 30 the ratios are 2, 5 and 1, and the result is 2,
// where the quotient of the medians would be 20 / 5 = 4. Repetitions that lack a part asked for
// are skipped, and an unknown case gives NaN.
double BuildResults::MedianOf(const std::string& name, const std::string& a,
                              const std::string& b) const {
    auto it = reps.find(name);
    if (it == reps.end()) return NAN;
    std::vector<double> values;
    for (const auto& parts : it->second) {
        auto x = parts.find(a);
        if (x == parts.end()) continue;
        if (b.empty()) {
            values.push_back(x->second);
        } else if (auto y = parts.find(b); y != parts.end()) {
            values.push_back(x->second / y->second);
        }
    }
    return Median(values);
}

// Texts go through Field so that none can add a column or a row. Figures are written with nine
// significant digits, so medians worked out after reading can differ from the first ones beyond
// those digits.
void WriteTsv(std::FILE* out, const BuildResults& r) {
    std::fprintf(out, "%s\t%d\n", kMagic, kFormat);
    std::fprintf(out, "build\t%s\n", Field(r.build).c_str());
    std::fprintf(out, "option\trepetitions\t%d\n", r.repetitions);
    std::fprintf(out, "option\tmin_time\t%.9g\n", r.minTime);
    std::fprintf(out, "option\tsmoke\t%d\n", r.smoke ? 1 : 0);
    std::fprintf(out, "option\tseed\t%u\n", r.seed);
    std::fprintf(out, "option\truns\t%d\n", r.runs);
    std::fprintf(out, "machine\tcpus\t%d\n", r.cpus);
    std::fprintf(out, "machine\tmhz\t%.0f\n", r.mhz);
    std::fprintf(out, "machine\tscaling\t%d\n", r.scaling ? 1 : 0);
    for (const ModuleRow& m : r.modules)
        std::fprintf(out, "module\t%s\t%s\t%s\t%s\t%s\t%.9g\t%s\t%s\n", Field(m.key).c_str(),
                     Field(m.id).c_str(), Field(m.name).c_str(), Field(m.kernel).c_str(),
                     Field(m.goal).c_str(), m.limit, Field(m.bits).c_str(),
                     Field(m.problem).c_str());
    // These rows must come after the module rows, because ReadTsv looks up the module by its key
    // among those it has already read. A module without Faust bits gets no row and reads back as
    // empty.
    for (const ModuleRow& m : r.modules)
        if (!m.faustBits.empty())
            std::fprintf(out, "faust_bits\t%s\t%s\n", Field(m.key).c_str(),
                         Field(m.faustBits).c_str());
    for (const PluginRow& p : r.plugins)
        std::fprintf(out, "plugin\t%s\t%s\t%s\t%d\t%s\t%s\n", Field(p.key).c_str(),
                     Field(p.name).c_str(), Field(p.module).c_str(), p.voices,
                     Field(p.bits).c_str(), Field(p.problem).c_str());
    for (const SleepRow& s : r.sleeps)
        std::fprintf(out, "sleep\t%s\t%s\t%lld\t%lld\t%s\n", Field(s.key).c_str(),
                     Field(s.name).c_str(), static_cast<long long>(s.callsToSleep),
                     static_cast<long long>(s.callsAfter), Field(s.problem).c_str());
    // One row per part: the index k is what lets the reader put the parts of one repetition back
    // together, which the ratios need.
    for (const auto& [name, list] : r.reps)
        for (size_t k = 0; k < list.size(); ++k)
            for (const auto& [part, ns] : list[k])
                std::fprintf(out, "rep\t%s\t%zu\t%s\t%.9g\n", Field(name).c_str(), k,
                             Field(part).c_str(), ns);
    // These rows are for whoever opens the file; ReadTsv skips them. The part names are taken from
    // the first repetition, in the sorted order of its map.
    for (const auto& [name, list] : r.reps) {
        std::vector<std::string> parts;
        if (!list.empty())
            for (const auto& kv : list.front()) parts.push_back(kv.first);
        for (const std::string& part : parts)
            std::fprintf(out, "median\t%s\t%s\t%.9g\n", Field(name).c_str(), Field(part).c_str(),
                         r.MedianOf(name, part));
        for (const auto& [a, b] : RatiosOf(parts))
            std::fprintf(out, "ratio\t%s\t%s/%s\t%.9g\n", Field(name).c_str(), a.c_str(), b.c_str(),
                         r.MedianOf(name, a, b));
    }
}

// When the file cannot be opened, *r stays as it was. After that it is reset, and a bad row can
// leave it partly filled, so it is to be used only when the answer is true. The error text carries
// the path and, for a bad row, the number of the line, with blank lines counted.
bool ReadTsv(const std::string& path, BuildResults* r, std::string* error) {
    std::ifstream in = hostkit::OpenIn(path, std::ios::in);
    if (!in) {
        *error = "cannot read '" + path + "'";
        return false;
    }
    *r = BuildResults();
    std::string line;
    int number = 0;
    // rep rows: (case, index in the file) -> position in r->reps[case]
    std::map<std::pair<std::string, long>, size_t> where;
    auto bad = [&](const std::string& why) {
        *error = path + ":" + std::to_string(number) + ": " + why;
        return false;
    };
    while (std::getline(in, line)) {
        ++number;
        // Only '\n' is taken off by getline. A '\r' left by a CRLF file would stay on the last
        // field, where Number would refuse "5\r" and a text would no longer compare equal.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        const std::vector<std::string> f = Split(line);
        const std::string& kind = f[0];
        double v = 0.0;
        if (number == 1) {
            if (kind != kMagic || f.size() < 2 || f[1] != std::to_string(kFormat))
                return bad("not a vexlow_bench table of format " + std::to_string(kFormat));
        } else if (kind == "build" && f.size() == 2) {
            r->build = f[1];
        } else if ((kind == "option" || kind == "machine") && f.size() == 3 && Number(f[2], &v)) {
            // A name that is not listed here is passed over without an error, as long as its value
            // is a number.
            const std::string& what = f[1];
            if (what == "repetitions") r->repetitions = static_cast<int>(v);
            if (what == "min_time") r->minTime = v;
            if (what == "smoke") r->smoke = v != 0.0;
            if (what == "seed") r->seed = static_cast<uint32_t>(v);
            if (what == "runs") r->runs = static_cast<int>(v);
            if (what == "cpus") r->cpus = static_cast<int>(v);
            if (what == "mhz") r->mhz = v;
            if (what == "scaling") r->scaling = v != 0.0;
        } else if (kind == "module" && f.size() == 9 && Number(f[6], &v)) {
            // The empty text at the end is faustBits, which a later faust_bits row fills in.
            r->modules.push_back({f[1], f[2], f[3], f[4], f[5], v, f[7], f[8], ""});
        } else if (kind == "faust_bits" && f.size() == 3) {
            for (ModuleRow& m : r->modules)
                if (m.key == f[1]) m.faustBits = f[2];
        } else if (kind == "plugin" && f.size() == 7 && Number(f[4], &v)) {
            r->plugins.push_back({f[1], f[2], f[3], static_cast<int>(v), f[5], f[6]});
        } else if (kind == "sleep" && f.size() == 6) {
            double calls = 0.0;
            double after = 0.0;
            if (!Number(f[3], &calls) || !Number(f[4], &after)) return bad("bad sleep row");
            // The order of the braces is that of SleepRow, not of the file: the problem is the
            // last field of the row but comes before the two counts here. The counts pass through
            // a double, which is exact up to 2^53.
            r->sleeps.push_back(
                {f[1], f[2], f[5], static_cast<int64_t>(calls), static_cast<int64_t>(after)});
        } else if (kind == "rep" && f.size() == 5 && Number(f[2], &v)) {
            double ns = 0.0;
            if (!Number(f[4], &ns)) return bad("bad figure");
            auto& list = r->reps[f[1]];
            const auto key = std::make_pair(f[1], static_cast<long>(v));
            // The index in the file only groups rows and is not used as a position. Rows "0
            // module" and "0 kernel" of a case end up in one map with two parts, and a case whose
            // first index is 5 still starts at position 0, so gaps leave no empty repetitions.
            auto at = where.find(key);
            if (at == where.end()) {
                at = where.emplace(key, list.size()).first;
                list.emplace_back();
            }
            list[at->second][f[3]] = ns;
        } else if (kind == "median" || kind == "ratio") {
            // Worked out again from the repetitions.
        } else {
            // A known kind with the wrong number of fields, or with a figure its condition cannot
            // read, ends up here too, since these tests are part of the branch conditions.
            return bad("unknown row '" + kind + "'");
        }
    }
    if (number == 0) return bad("empty");
    if (r->build.empty()) return bad("no build named");
    return true;
}

// Joins a further run into the first. Repetitions are appended, so the medians then span both
// runs: 5 and 5 make 10 figures per case. The build name, minimum time, seed and machine stay
// those of into, and a module, plugin or sleep row that only more has is not added.
void Merge(BuildResults& into, const BuildResults& more) {
    for (const auto& [name, list] : more.reps) {
        auto& mine = into.reps[name];
        mine.insert(mine.end(), list.begin(), list.end());
    }
    into.repetitions += more.repetitions;
    into.runs += more.runs;
    // A single smoke run is enough to mark the merged figures as meaningless in the heading.
    into.smoke = into.smoke || more.smoke;
    // A module's bits or sleep that differ from one run to another show it.
    for (const ModuleRow& m : more.modules)
        for (ModuleRow& row : into.modules)
            if (row.key == m.key && row.bits != m.bits) row.bits = "VARIES";
    for (const ModuleRow& m : more.modules)
        for (ModuleRow& row : into.modules)
            if (row.key == m.key && row.faustBits != m.faustBits) row.faustBits = "VARIES";
    for (const PluginRow& p : more.plugins)
        for (PluginRow& row : into.plugins)
            if (row.key == p.key && row.bits != p.bits) row.bits = "VARIES";
    for (const SleepRow& s : more.sleeps)
        for (SleepRow& row : into.sleeps)
            if (row.key == s.key && (row.callsToSleep != s.callsToSleep ||
                                     row.callsAfter != s.callsAfter || row.problem != s.problem)) {
                // The problem text decides what is shown: Table::Sleep looks at it before the
                // count, so this row prints "-" with the reason below and is not taken for a
                // module that never slept. A third run without this text differs again, so the
                // mark stays.
                row.callsToSleep = -1;
                row.problem = "varies from run to run";
            }
}

namespace {

// The table over the builds, a section at a time; each section counts the
// goals it finds missed.
class Table {
public:
    // The builds are held by reference and must outlive the table. The vector must not be empty,
    // since front() is taken here; PrintTable sees to that.
    Table(std::FILE* out, const std::vector<BuildResults>& builds)
        : out_(out), builds_(builds), ref_(builds.front()), n_(builds.size()) {}

    // Summary has to come last, because it reports the counts that the sections before it add to.
    int Print() {
        Heading();
        ModulesAgainstKernels();
        BesideOtherVersions();
        Plugins();
        Denormals();
        Sleep();
        Summary();
        return missed_;
    }

private:
    void cell(const std::string& s) { std::fprintf(out_, "%s", Cell(s).c_str()); }
    // From 0 this names every build, from 1 every build but the reference, for columns that hold a
    // quotient over it.
    void names(size_t from) {
        for (size_t k = from; k < n_; ++k) cell(builds_[k].build);
    }
    // A label over a group of columns.
    void group(const std::string& label, size_t columns) {
        // The leading space and 8 * columns - 1 places span as many cells: two columns take 1 + 15
        // = 16 characters. A label longer than that is not cut and shifts the groups after it.
        std::fprintf(out_, " %-*s", static_cast<int>(8 * columns - 1), label.c_str());
    }

    void Heading();
    void ModulesAgainstKernels();
    void ModuleHeader();
    void ModuleRows(const ModuleRow& m);
    void ScalerRow();
    void BesideOtherVersions();
    void BesideHeader();
    void Plugins();
    void PluginHeader(int left);
    void PluginRows(const PluginRow& p, int left);
    void Denormals();
    void Sleep();
    void Summary();

    std::FILE* out_;
    const std::vector<BuildResults>& builds_;
    const BuildResults& ref_;
    const size_t n_;
    int missed_ = 0;
    // The part of missed_ that comes from builds too slow beside the reference; these misses are
    // in both counts.
    int missedBeside_ = 0;
};

void Table::Heading() {
    std::fprintf(out_, "\nVexlow II audio modules against their limit kernels\n");
    for (const BuildResults& b : builds_) {
        std::fprintf(out_, "  %-6s ns per sample, medians of %d repetitions", b.build.c_str(),
                     b.repetitions);
        if (b.runs > 1) std::fprintf(out_, " (%d runs)", b.runs);
        std::fprintf(out_, ", %.3g s each; %d CPUs", b.minTime, b.cpus);
        if (b.mhz > 0) std::fprintf(out_, " at %.0f MHz", b.mhz);
        std::fprintf(out_, "%s%s\n", b.scaling ? ", frequency scaling on" : "",
                     b.smoke ? "; SMOKE RUN, figures mean nothing" : "");
    }
    std::fprintf(out_,
                 "  a figure under a goal is marked + when it meets it, ! when it misses it\n");
}

// ---- module against kernel, and each build beside the reference ----
void Table::ModulesAgainstKernels() {
    ModuleHeader();
    // The reference decides which modules have lines and in what order, so a module that only
    // another build has does not appear. The scaler is left for ScalerRow, as it has one line and
    // no call cases.
    for (const ModuleRow& m : ref_.modules) {
        if (m.key == "scaler") continue;
        ModuleRows(m);
    }
    ScalerRow();
}

void Table::ModuleHeader() {
    if (n_ > 1) {
        std::string others;
        for (size_t k = 1; k < n_; ++k) others += (k > 1 ? ", " : "") + builds_[k].build;
        std::fprintf(out_, "  %s / %s: goal <= %.2f in calls of %d samples or more\n",
                     others.c_str(), ref_.build.c_str(), kBesideReference, kBesideReferenceFrom);
        // The 33 places are the name (26), a space and the calls (6). The groups must keep the
        // order in which ModuleRows and ScalerRow print their cells: module, quotient over the
        // reference, kernel, module over kernel.
        std::fprintf(out_, "\n%-33s", "");
        group("module ns/sample", n_);
        group("/ " + ref_.build, n_ - 1);
        group("kernel ns/sample", n_);
        group("module / kernel", n_);
        std::fprintf(out_, "\n%-26s %6s", "module (limit kernel)", "calls");
        names(0);
        names(1);
        names(0);
        names(0);
    } else {
        std::fprintf(out_, "\n%-26s %6s", "module (limit kernel)", "calls");
        cell("module");
        cell("kernel");
        cell("ratio");
    }
    std::fprintf(out_, "  %-9s %s\n", "goal", "bits");
}

// A module's lines, one per call case: its figures in every build, each build
// beside the reference, its kernel's, and the module over its kernel.
void Table::ModuleRows(const ModuleRow& m) {
    // Runs parallel to builds_, with null where a build lacks the module, so rows[k] and
    // builds_[k] belong together below.
    std::vector<const ModuleRow*> rows;
    bool anyTimed = false;
    for (const BuildResults& b : builds_) {
        rows.push_back(RowOf(b, m.key));
        if (rows.back() && rows.back()->problem.empty()) anyTimed = true;
    }
    if (!anyTimed) {
        std::fprintf(out_, "%-26s %s\n", m.name.c_str(), m.problem.c_str());
        return;
    }
    if (!AnyFigure(builds_, m.key + "/")) return;  // every case filtered out
    int line = 0;
    for (const CallCase& c : kCallCases) {
        const std::string key = m.key + "/" + c.label;
        std::string left = line == 0 ? m.name : line == 1 ? "  " + m.kernel : "";
        std::fprintf(out_, "%-26s %6s", left.c_str(), c.label);
        std::vector<double> mods;
        for (const BuildResults& b : builds_) mods.push_back(b.MedianOf(key, "module"));
        for (double v : mods) cell(Num(v));
        const bool beside = c.count >= kBesideReferenceFrom;
        for (size_t k = 1; k < n_; ++k) {
            // Repetitions of two builds do not pair up, so this is the quotient of two medians,
            // unlike the ratio to the kernel, which is taken within each repetition. An absent
            // figure makes it NaN and the cell "-".
            const double q = mods[k] / mods[0];
            if (beside) {
                // Marked adds only to missed_, so the change across the call tells whether this
                // goal was missed and counts it for missedBeside_ as well.
                int before = missed_;
                cell(Marked(q, q <= kBesideReference, &missed_));
                missedBeside_ += missed_ - before;
            } else {
                cell(Num(q, "%.3f"));
            }
        }
        for (const BuildResults& b : builds_) cell(Num(b.MedianOf(key, "kernel")));
        for (size_t k = 0; k < n_; ++k) {
            const double q = builds_[k].MedianOf(key, "module", "kernel");
            // The limit is that of each build's own row, while the goal text at the end of the
            // line is the reference's. The 0.0 stands in for a null row; where that build has no
            // figures either, Marked prints "-" whatever the limit.
            cell(Marked(q, q <= (rows[k] ? rows[k]->limit : 0.0), &missed_));
        }
        std::fprintf(out_, "  %-9s", m.goal.c_str());
        if (line == 0)
            for (size_t k = 0; k < n_; ++k)
                std::fprintf(out_, " %s", rows[k] ? rows[k]->bits.c_str() : "-");
        std::fprintf(out_, "\n");
        ++line;
    }
}

// The scaler is timed per input change, and has no goal.
void Table::ScalerRow() {
    // Prints nothing when the reference has no scaler row, or when it has no problem but its cases
    // were filtered out. With a problem, the reason takes the place of the figures.
    const ModuleRow* s = RowOf(ref_, "scaler");
    if (!s || (s->problem.empty() && !AnyFigure(builds_, "scaler/"))) return;
    std::fprintf(out_, "%-26s %6s", s->name.c_str(), "change");
    if (!s->problem.empty()) {
        std::fprintf(out_, " %s\n", s->problem.c_str());
    } else {
        const std::string key = "scaler/change";
        for (const BuildResults& b : builds_) cell(Num(b.MedianOf(key, "module")));
        for (size_t k = 1; k < n_; ++k)
            cell(Num(builds_[k].MedianOf(key, "module") / ref_.MedianOf(key, "module"), "%.3f"));
        for (const BuildResults& b : builds_) cell(Num(b.MedianOf(key, "kernel")));
        for (const BuildResults& b : builds_)
            cell(Num(b.MedianOf(key, "module", "kernel"), "%.1f"));
        std::fprintf(out_, "  no goal: ns per input change, see docs/bench.md\n");
    }
    std::fprintf(out_, "  %s\n", s->kernel.c_str());
}

// ---- the second kernels and the Faust versions, beside the modules ----
void Table::BesideOtherVersions() {
    struct Beside {
        const char* part;
        const char* label;
        double limit;
        bool hostFlushedToo;  // the goal holds in the `ftz` calls as well
    };
    // The ratio is module over the other version, so lower is better. At a limit of 1.2 a ratio of
    // 1.15 prints as "1.150+", and 1.25 prints as "1.250!" and counts as missed.
    const Beside besides[] = {{"copy16", "16-byte copy", 1.2, true}, {"faust", "Faust", 1.0, true}};
    bool header = false;
    for (const Beside& x : besides)
        for (const ModuleRow& m : ref_.modules) {
            bool any = false;
            for (const CallCase& c : kCallCases)
                for (const BuildResults& b : builds_)
                    if (!std::isnan(b.MedianOf(m.key + "/" + c.label, x.part))) any = true;
            if (!any) continue;
            // The header waits for the first module that has figures of such a version, so a run
            // without them prints no section at all.
            if (!header) {
                BesideHeader();
                header = true;
            }
            int line = 0;
            for (const CallCase& c : kCallCases) {
                const std::string key = m.key + "/" + c.label;
                const std::string left = line == 0   ? m.name
                                         : line == 1 ? std::string("  ") + x.label
                                                     : "";
                std::fprintf(out_, "%-26s %6s", left.c_str(), c.label);
                for (const BuildResults& b : builds_) cell(Num(b.MedianOf(key, x.part)));
                const bool goal = x.hostFlushedToo || !c.hostFlushes;
                for (const BuildResults& b : builds_) {
                    const double q = b.MedianOf(key, "module", x.part);
                    cell(goal ? Marked(q, q <= x.limit, &missed_) : Num(q, "%.3f"));
                }
                char text[32];
                std::snprintf(text, sizeof text, "<= %.2f", x.limit);
                std::fprintf(out_, "  %-9s", goal ? text : "");
                if (line == 0 && std::string(x.part) == "faust")
                    for (const BuildResults& b : builds_) {
                        const ModuleRow* row = RowOf(b, m.key);
                        std::fprintf(out_, " %s",
                                     row && !row->faustBits.empty() ? row->faustBits.c_str() : "-");
                    }
                std::fprintf(out_, "\n");
                ++line;
            }
        }
}

void Table::BesideHeader() {
    std::fprintf(out_,
                 "\nBeside other versions: the rectifier's 16-byte SSE2 copy, and each "
                 "module's rule in Faust\n(faust -double, the rectifier single "
                 "precision; scalar code, no flush); ratio = module / that version\n");
    std::fprintf(out_, "\n%-33s", "");
    group("ns/sample", n_);
    group("module / version", n_);
    std::fprintf(out_, "\n%-26s %6s", "module (version)", "calls");
    names(0);
    names(0);
    std::fprintf(out_, "  %-9s %s\n", "goal", "Faust bits = kernel's");
}

// ---- the DAW plugins against their modules ----
void Table::Plugins() {
    // The section is left out when no plugin of the reference has figures or a problem to tell, as
    // when the plugins were not built or the filter took none.
    bool anyPlugin = false;
    for (const PluginRow& p : ref_.plugins)
        if (!p.problem.empty() || AnyFigure(builds_, "clap/" + p.key + "/")) anyPlugin = true;
    if (!anyPlugin) return;
    // The module's name is longer than most: a wider first column.
    constexpr int kLeft = 30;
    PluginHeader(kLeft);
    for (const PluginRow& p : ref_.plugins) PluginRows(p, kLeft);
    // A plugin that failed in one of the other builds has no room for the reason in its cells, so
    // the reasons are gathered and printed under the table with the name of the build.
    std::vector<std::string> problems;
    for (const BuildResults& b : builds_)
        for (const PluginRow& row : b.plugins)
            if (!row.problem.empty() && b.build != ref_.build)
                problems.push_back(b.build + ": " + row.name + ": " + row.problem);
    for (const std::string& text : problems) std::fprintf(out_, "%s\n", text.c_str());
}

void Table::PluginHeader(int left) {
    std::fprintf(
        out_,
        "\nDAW plugins: each plugin's CLAP build, called in-process as a CLAP host calls it, "
        "against the\nmodule(s) it hosts called directly through the ABI (with the outputs "
        "the plugin makes itself,\nan input copied or added, as a plain loop), on the same "
        "music-like input; ns per sample of all\nchannels; ratio = plugin / direct, goal <= "
        "%.2f in calls of %d; ns/call: a call of the plugin,\nand what it costs beyond the "
        "direct calls; bits: the plugin's outputs equal the direct ones\n",
        kPluginOverDirect, kPluginGoalCalls);
    if (n_ > 1) {
        // The name column, a space and six places for the calls: 30 + 7 = 37. The five groups here
        // and the five rounds of names(0) must match the five runs of cells in PluginRows.
        std::fprintf(out_, "\n%-*s", left + 7, "");
        group("plugin ns/sample", n_);
        group("direct ns/sample", n_);
        group("plugin / direct", n_);
        group("ns/call", n_);
        group("beyond direct, ns/call", n_);
        std::fprintf(out_, "\n%-*s %6s", left, "plugin (module x voices)", "calls");
        for (int k = 0; k < 5; ++k) names(0);
    } else {
        std::fprintf(out_, "\n%-*s %6s", left, "plugin (module x voices)", "calls");
        for (const char* column : {"plugin", "direct", "ratio", "ns/call", "beyond"}) cell(column);
    }
    std::fprintf(out_, "  %-9s %s\n", "goal", "bits");
}

// A plugin's lines, one per call size.
void Table::PluginRows(const PluginRow& p, int left) {
    bool anyTimed = false;
    for (const BuildResults& b : builds_) {
        const PluginRow* row = PluginOf(b, p.key);
        if (row && row->problem.empty()) anyTimed = true;
    }
    if (!anyTimed) {
        std::fprintf(out_, "%-*s %s\n", left, p.name.c_str(), p.problem.c_str());
        return;
    }
    if (!AnyFigure(builds_, "clap/" + p.key + "/")) return;
    int line = 0;
    for (int32_t calls : kPluginCalls) {
        const std::string key = "clap/" + p.key + "/" + std::to_string(calls);
        const std::string name = line == 0   ? p.name
                                 : line == 1 ? "  " + p.module + " x" + std::to_string(p.voices)
                                             : "";
        std::fprintf(out_, "%-*s %6d", left, name.c_str(), calls);
        for (const BuildResults& b : builds_) cell(Num(b.MedianOf(key, "plugin")));
        for (const BuildResults& b : builds_) cell(Num(b.MedianOf(key, "direct")));
        // Only one call size carries the goal; the ratios at the others are shown without a mark
        // and are not counted.
        const bool goal = calls == kPluginGoalCalls;
        for (const BuildResults& b : builds_) {
            const double q = b.MedianOf(key, "plugin", "direct");
            cell(goal ? Marked(q, q <= kPluginOverDirect, &missed_) : Num(q, "%.3f"));
        }
        // Figures are per sample, so times the samples of a call they give ns per call: 2.50 ns at
        // 64 samples is 160.0. The next group scales the median difference in the same way, so
        // 0.25 ns beyond the direct calls would be 16.0 per call.
        for (const BuildResults& b : builds_) cell(Num(b.MedianOf(key, "plugin") * calls, "%.1f"));
        for (const BuildResults& b : builds_)
            cell(Num(MedianDifference(b, key, "plugin", "direct") * calls, "%.1f"));
        char text[32];
        std::snprintf(text, sizeof text, "<= %.2f", kPluginOverDirect);
        std::fprintf(out_, "  %-9s", goal ? text : "");
        if (line == 0)
            for (const BuildResults& b : builds_) {
                const PluginRow* row = PluginOf(b, p.key);
                std::fprintf(out_, " %s", row ? row->bits.c_str() : "-");
            }
        std::fprintf(out_, "\n");
        ++line;
    }
}

// ---- denormals ----
void Table::Denormals() {
    std::fprintf(out_,
                 "\nDenormals: calls of 1024; ratio = cost on that input / cost on white noise, "
                 "goal <= 1.2\n");
    std::fprintf(out_, "%-26s %-6s %7s %9s %7s %8s %7s  | kernel ratios: %9s %7s\n", "module",
                 "build", "noise", "subnormal", "ratio", "silence", "ratio", "subnormal",
                 "silence");
    for (const ModuleRow& m : ref_.modules) {
        if (m.key == "scaler") continue;
        const std::string key = m.key + "/denormals";
        if (!AnyFigure(builds_, key)) continue;
        // Cleared after a line is printed, not by the build's position, so the module's name still
        // appears when the first build is skipped for a missing row or a problem.
        bool first = true;
        for (const BuildResults& b : builds_) {
            const ModuleRow* row = RowOf(b, m.key);
            if (!row || !row->problem.empty()) continue;
            // With 4.0 ns on noise and 5.0 on silence in each repetition the ratio is 1.250, over
            // 1.2, and counts as missed. The kernel's ratios at the end of the line are for
            // comparison and have no goal. The 1.2 is also written in the heading text and has to
            // change with it.
            const double sub = b.MedianOf(key, "subnormal", "noise");
            const double sil = b.MedianOf(key, "silence", "noise");
            std::fprintf(
                out_, "%-26s %-6s %7s %9s %7s %8s %7s  | %24s %7s\n", first ? m.name.c_str() : "",
                b.build.c_str(), Num(b.MedianOf(key, "noise")).c_str(),
                Num(b.MedianOf(key, "subnormal")).c_str(),
                Marked(sub, sub <= 1.2, &missed_).c_str(), Num(b.MedianOf(key, "silence")).c_str(),
                Marked(sil, sil <= 1.2, &missed_).c_str(),
                Num(b.MedianOf(key, "kernel subnormal", "kernel noise")).c_str(),
                Num(b.MedianOf(key, "kernel silence", "kernel noise")).c_str());
            first = false;
        }
    }
}

// ---- sleep ----
void Table::Sleep() {
    std::fprintf(out_,
                 "\nSleep: inputs stopped, one call per block of 1024 while awake: the calls a "
                 "module takes to ask\nfor sleep / the calls the host makes in the next 100 "
                 "blocks (goal: 0)\n");
    std::fprintf(out_, "%-34s", "module");
    for (const BuildResults& b : builds_) std::fprintf(out_, " %13s", b.build.c_str());
    std::fprintf(out_, "\n");
    std::vector<std::string> problems;
    for (const SleepRow& s : ref_.sleeps) {
        std::fprintf(out_, "%-34s", s.name.c_str());
        for (const BuildResults& b : builds_) {
            const SleepRow* row = SleepOf(b, s.key);
            std::string text = "-";
            // The order of the tests matters: a row with a problem may also have a negative count,
            // and it is to give its reason below the table, not a missed goal.
            if (row && !row->problem.empty()) {
                problems.push_back(b.build + ": " + s.name + ": " + row->problem);
            } else if (row && row->callsToSleep < 0) {
                // Counted by hand, since this text does not pass through Marked.
                ++missed_;
                text = "NEVER!";
            } else if (row) {
                // Three calls until asleep and none after prints "3 / 0+"; two calls after prints
                // "3 / 2!" and counts as missed. The first number has no goal of its own.
                text = std::to_string(row->callsToSleep) + " / " +
                       Marked(static_cast<double>(row->callsAfter), row->callsAfter == 0, &missed_,
                              "%.0f");
            }
            std::fprintf(out_, " %13s", text.c_str());
        }
        std::fprintf(out_, "\n");
    }
    for (const std::string& p : problems) std::fprintf(out_, "%s\n", p.c_str());
}

void Table::Summary() {
    if (missed_ == 0) {
        std::fprintf(out_, "\nevery goal met\n");
        return;
    }
    std::fprintf(out_, "\n%d goal(s) missed", missed_);
    if (n_ > 1)
        std::fprintf(out_, ", %d of them a build over %.2f times %s", missedBeside_,
                     kBesideReference, ref_.build.c_str());
    std::fprintf(out_, "\n");
}

}  // namespace

// The result is the number of goals missed. An empty list prints nothing and gives 0, which also
// keeps the Table constructor from taking front() of an empty vector.
int PrintTable(std::FILE* out, const std::vector<BuildResults>& builds) {
    if (builds.empty()) return 0;
    return Table(out, builds).Print();
}

}  // namespace bench
