/*
 * Checks a loaded pack against what a host relies on and prints a PASS, WARN, FAIL or SKIP line
 * for each check; a single FAIL makes the exit code 1. ValidateCommand reads the command line and
 * the settings files, then Validate runs the registry check and takes each chosen module through
 * make, pins, audio, denormals and GUI. A Model carries findings from one step to the next:
 * CheckPins fills its pin lists, FindSignals divides the sample-stream inputs into signals and
 * settings, and the later checks feed the module from these, so the order has to stay. Random
 * input derives from one seed, so the same seed repeats the same sequences.
 */
#include "validate.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <sstream>

#include "cli.h"
#include "host.h"
#include "rt_monitor.h"
#include "utf8_path.h"
#include "windows_headers.h"

namespace vexhost {

namespace {

// ---- what the ABI promises of every pack -------------------------------------------

constexpr int32_t kSdkVersion = 2230;
// CheckRow compares these two for equality, so an extra bit is a problem just as a missing one is.
constexpr int32_t kFlags = 0x200;
constexpr int32_t kGuiFlags = 0x100;
// CheckPinRecord reports every bit of a pin's flags outside this mask.
constexpr int32_t kKnownPinFlags = IO_UI_COMMUNICATION | IO_HOST_FLAG_4;
// How far past the first false answer the registry is probed.
constexpr int32_t kProbesPastEnd = 64;

// ReportAudio spells out the number of rates, block sizes and input kinds in its text, so a change
// to one of these three tables has to be made there too.
constexpr float kRates[] = {8000.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f, 768000.0f};
// Sizes such as 7, 17 and 2027 are no multiple of 4, so a module that works on groups of samples
// has a remainder to deal with; a size of 1 has no full group at all.
constexpr int32_t kBlockSizes[] = {1, 7, 17, 64, 256, 1024, 2027, 4096};

// The value of a kind goes into the seed of a run as block * 8 + kind, which keeps the seeds of
// neighbouring block sizes apart for up to 8 kinds.
enum class Kind { Silence, Dc, Noise, Nyquist, Subnormal };
constexpr Kind kKinds[] = {Kind::Silence, Kind::Dc, Kind::Noise, Kind::Nyquist, Kind::Subnormal};

const char* KindName(Kind kind) {
    switch (kind) {
        case Kind::Silence: return "silence";
        case Kind::Dc: return "DC";
        case Kind::Noise: return "white noise";
        case Kind::Nyquist: return "Nyquist sine";
        case Kind::Subnormal: return "subnormals";
    }
    return "?";
}

// Sample streams fed to the denormal measurement.
constexpr float kMeasureRate = 44100.0f;
constexpr int32_t kMeasureBlock = 1024;
// One timing covers 48 * 1024 = 49152 samples, about 1.1 seconds of signal at the measuring rate.
constexpr int32_t kMeasureBlocks = 48;
// The lowest time of these repeats counts, since interruptions by other work on the machine can
// only lengthen a measurement.
constexpr int32_t kMeasureRepeats = 7;
constexpr double kDecaySeconds = 10.0;

// GUI sequences per module and steps per sequence.
constexpr int32_t kGuiSequences = 48;
constexpr int32_t kGuiSteps = 250;
constexpr int32_t kLongText = 10000;

// Applies to each Problems list; what exceeds it is counted but its text is dropped.
constexpr size_t kMaxDetails = 5;

// ---- small tools ------------------------------------------------------------------

uint64_t Mix(uint64_t a, uint64_t b) {
    return Rng::Mix(a, b);
}

#if defined(__GNUC__) && !defined(_WIN32)
// Lets the compiler check the arguments against the format string: argument 1 is the format and
// the values start at argument 2.
std::string Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
#endif
// Results longer than 511 characters are cut, as vsnprintf never writes past the buffer and always
// ends the text. Long names or choice lists therefore shorten a message from its end.
std::string Fmt(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// A list of problems with a count beyond the ones kept.
struct Problems {
    // The first problems in order of arrival. What is added early decides which details a reader
    // sees, so the callers add the most telling ones first where it matters.
    std::vector<std::string> kept;
    int64_t count = 0;
    void Add(std::string problem) {
        if (kept.size() < kMaxDetails) kept.push_back(std::move(problem));
        ++count;
    }
    // Takes over the full count of the other list, though only its kept texts can be copied. A
    // list with 4 of 4 kept that merges one with 5 of 20 ends up with 5 kept and a count of 24.
    void Merge(const Problems& other) {
        for (const std::string& p : other.kept)
            if (kept.size() < kMaxDetails) kept.push_back(p);
        count += other.count;
    }
    bool empty() const { return count == 0; }
};

// The order is fixed: the values index both the names in Reporter::Line and the counters in
// m_counts.
enum class Status { Pass, Warn, Fail, Skip };

// Prints the result lines and counts them by status; Validate takes its closing summary and its
// exit code from these counts.
class Reporter {
public:
    explicit Reporter(std::ostream& out) : m_out(out) {}
    void Line(Status status, const std::string& who, const std::string& check,
              const std::string& figure, const Problems& problems = {}) {
        static const char* const names[] = {"PASS", "WARN", "FAIL", "SKIP"};
        m_out << names[static_cast<int>(status)] << "  " << who << "  " << check << ": " << figure
              << "\n";
        for (const std::string& p : problems.kept) m_out << "        " << p << "\n";
        // The list may have dropped texts beyond kMaxDetails; this line accounts for them, so the
        // printed total stays true.
        if (problems.count > static_cast<int64_t>(problems.kept.size()))
            m_out << "        ... and " << (problems.count - problems.kept.size()) << " more\n";
        // Flushed line by line, so that the results so far are on record if a module brings the
        // process down in a later check.
        m_out.flush();
        ++m_counts[static_cast<int>(status)];
    }
    // PASS when there are no problems, else FAIL with them. A FAIL line says
    // what failed (`failed`), never the PASS wording above findings that
    // contradict it; where `failed` is empty the figure is a plain count
    // that holds either way.
    void Verdict(const std::string& who, const std::string& check, const std::string& figure,
                 const Problems& problems, const std::string& failed = {}) {
        if (problems.empty())
            Line(Status::Pass, who, check, figure);
        else
            Line(Status::Fail, who, check, failed.empty() ? figure : failed, problems);
    }
    int Count(Status status) const { return m_counts[static_cast<int>(status)]; }

private:
    std::ostream& m_out;
    int m_counts[4] = {0, 0, 0, 0};
};

// A host callback that answers every request with 0: for objects that are
// only made and destroyed.
int32_t VX_CALL QuietHost(VxHandle*, int32_t, int32_t, int32_t, int32_t, void*) {
    return 0;
}

// The kind field decides which plug structure the handle belongs to, so a handle must have passed
// CheckHandle or come from a module already checked. Null is accepted because CheckMake hands over
// both halves even when one was not made.
void CloseHandle(VxHandle* handle) {
    if (handle == nullptr) return;
    if (handle->kind == VX_KIND_AUDIO) {
        auto* plug = reinterpret_cast<VxAudioPlug*>(handle);
        plug->close(plug);
    } else {
        auto* plug = reinterpret_cast<VxGuiPlug*>(handle);
        plug->close(plug);
    }
}

bool RunningUnderWine() {
#ifdef _WIN32
    // Wine's ntdll exports wine_get_version, while that of Windows does not.
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

// GCC announces its sanitizers by macros, Clang through __has_feature. The second test is nested
// because a preprocessor without __has_feature could not parse the call, even behind a defined().
bool SanitizerBuild() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

// An enum pin's choice values, in order. False with a reason when the list
// does not parse.
bool ParseChoices(const std::string& list, std::vector<int32_t>* values, std::string* why) {
    std::vector<Choice> choices;
    if (!vexhost::ParseChoices(list, &choices, why)) return false;
    // Appends, so callers pass an empty vector; when the list does not parse nothing is added to
    // it.
    for (const Choice& c : choices) values->push_back(c.value);
    return true;
}

// ---- the module as the validator sees it ------------------------------------------

struct Model {
    // Filled in stages: Validate sets index, name and who, CheckPins the pins and the five lists
    // by side and direction, FindSignals the last three lists.
    int32_t index = 0;
    std::string name;
    std::string who;
    std::vector<PinInfo> pins;
    // Pin indexes, which are also positions in pins. No pin is in two of these lists, and a text
    // pin on the audio side is in none.
    std::vector<int32_t> audioIn, audioOut, controlIn, controlOut, guiPins;
    // Sample-stream inputs whose stream state the module reads: they carry
    // the test signals and their states change.
    std::vector<int32_t> signalIn;
    // The other sample-stream inputs, held at their sane setting.
    std::vector<std::pair<int32_t, float>> settings;
    // Control-rate float inputs that carry the test signal as value changes,
    // for a module that has no sample-stream signal (a control-rate stage).
    std::vector<int32_t> valueIn;
};

// A setting's value: the one the command line gives for this module and
// pin, else the pin's default.
float SettingValue(const Model& m, const PinInfo& pin, const ValidateOptions& options) {
    // ReadSettings refuses a second setting for the same module and pin, so the first match is the
    // only one.
    for (const ValidateSetting& s : options.settings)
        if (s.module == m.name && s.pin == pin.name) return s.value;
    PinValue v = PinValue::Float(0.0f);
    std::string ignored;
    // A default that does not parse is no news here: CheckPinRecord has reported it by then, so
    // the reason is dropped. A pin without a default gets 0.
    if (pin.hasDefault) ParseValue(pin, pin.defaultValue, false, &v, &ignored);
    return v.AsFloat();
}

// ---- registry ---------------------------------------------------------------------

// What the registry check found, step by step.
struct RegistryScan {
    Problems problems;
    int calls = 0;  // of getModuleProperties
    int makes = 0;  // of makeModule with a bad index or kind
    // The number of indexes from 0 on that answered true, which is also the first index that
    // answered false. For a listing without end it is held at kMaxModules.
    int32_t listed = 0;
    // Set when the answers stayed true past kMaxModules. There is then no known end, so the later
    // steps probe nothing beyond it.
    bool endless = false;
};

// Recognised by its address, not its text: a field that still holds this very pointer was not
// written, while a pack's own string with the same letters would count as written.
const char* const kSentinel = "untouched";

// Leaves sdk_version out on purpose, as a pack has to write that field even when it answers false.
bool Untouched(const ModuleProperties& p) {
    return p.name == kSentinel && p.id == kSentinel && p.about == kSentinel && p.flags == -7 &&
           p.gui_flags == -7;
}

// One listed row: its texts written, unique, and its flags the ABI's.
void CheckRow(int32_t i, const ModuleProperties& p, std::set<std::string>& ids,
              std::set<std::string>& names, Problems& problems) {
    // Answers false for a null, unwritten or empty text, and the callers use that to stop before
    // the set insertion, which would otherwise build a string from a null pointer. Only usable
    // texts take part in the test for uniqueness.
    auto text = [&](const char* t, const char* field) {
        if (t == nullptr || t == kSentinel || *t == '\0') {
            problems.Add(Fmt("index %d: %s is %s", i, field,
                             t == nullptr     ? "null"
                             : t == kSentinel ? "not written"
                                              : "empty"));
            return false;
        }
        return true;
    };
    if (text(p.name, "name") && !names.insert(p.name).second)
        problems.Add(Fmt("index %d: name \"%s\" is not unique", i, p.name));
    if (text(p.id, "id") && !ids.insert(p.id).second)
        problems.Add(Fmt("index %d: id \"%s\" is not unique", i, p.id));
    text(p.about, "about");
    if (p.flags != kFlags) problems.Add(Fmt("index %d: flags %d, not %d", i, p.flags, kFlags));
    if (p.gui_flags != kGuiFlags)
        problems.Add(Fmt("index %d: gui_flags %d, not %d", i, p.gui_flags, kGuiFlags));
}

// Indexes from 0 up to the first false answer, and what a host lists.
void ScanListing(const Pack& pack, RegistryScan& scan) {
    Problems& problems = scan.problems;
    std::set<std::string> ids, names;
    int32_t& listed = scan.listed;
    // Goes one index further than a host lists. A pack of exactly kMaxModules modules answers
    // false at that last index and leaves by the break; only a listing that is still true there
    // runs the counter past the limit.
    for (; listed <= kMaxModules; ++listed) {
        // Made afresh for each index, with values the checks know as not written. The version
        // field starts out wrong too, so it passes only if this call wrote it.
        ModuleProperties p{kSentinel, kSentinel, kSentinel, -7, -7, -7};
        ++scan.calls;
        const int32_t i = listed;
        const bool answered = pack.GetModuleProperties(i, &p) != 0;
        // Checked before the answer is looked at, since the version is due with a false answer as
        // much as with a true one.
        if (p.sdk_version != kSdkVersion)
            problems.Add(Fmt("index %d: sdk_version %d, not %d", i, p.sdk_version, kSdkVersion));
        if (!answered) {
            if (!Untouched(p))
                problems.Add(Fmt("index %d: fields other than sdk_version were written", i));
            break;
        }
        CheckRow(i, p, ids, names, problems);
    }
    scan.endless = listed > kMaxModules;
    if (scan.endless) {
        // What is wrong first, before what the endless rows repeat.
        Problems first;
        first.Add(
            Fmt("answers true for every index up to %d: the listing does not end within "
                "the %d modules a host lists",
                kMaxModules, kMaxModules));
        first.Merge(problems);
        problems = first;
    }
    if (listed == 0) problems.Add("index 0 answers false: the pack lists no module");
    // Compared with the count of this scan, so a pack that answers differently from one reading to
    // the next is noticed.
    const size_t hostListed = pack.List().size();
    if (!scan.endless && hostListed != static_cast<size_t>(listed))
        problems.Add(Fmt("a host lists %zu modules, a second reading %d", hostListed, listed));
    // The loop left the counter one above the limit; brought back, it makes MakeNothingOutside
    // walk the listed indexes only.
    if (scan.endless) listed = kMaxModules;
}

// The indexes that only a sign reaches; past the end (where there is one),
// and those that only a wrap-around reaches.
std::vector<int32_t> OutsideIndexes(const RegistryScan& scan) {
    // Negative indexes are wrong for every pack, so they are probed even when the listing has no
    // end.
    std::vector<int32_t> outside = {-1, -2, INT32_MIN};
    if (!scan.endless) {
        const int32_t listed = scan.listed;
        outside.insert(outside.end(), {INT32_MAX, INT32_MAX - 1});
        // Starts one past the first false answer, which ScanListing has already examined. With 3
        // modules listed this gives 4 to 67; the second condition keeps the sum from overflowing.
        for (int32_t k = 1; k <= kProbesPastEnd && listed < INT32_MAX - k; ++k)
            outside.push_back(listed + k);
        // A distant index is added only beyond the near ones, so that none is probed twice.
        for (int64_t distant : {int64_t{1000}, int64_t{65536}, int64_t{1} << 24})
            if (distant > listed + kProbesPastEnd) outside.push_back(static_cast<int32_t>(distant));
    }
    return outside;
}

// Every index outside the listing answers false and writes sdk_version alone.
void ProbeOutside(const Pack& pack, const std::vector<int32_t>& outside, RegistryScan& scan) {
    for (int32_t i : outside) {
        ModuleProperties p{kSentinel, kSentinel, kSentinel, -7, -7, -7};
        ++scan.calls;
        if (pack.GetModuleProperties(i, &p))
            scan.problems.Add(
                Fmt("index %d answers true, after index %d answered false", i, scan.listed));
        if (p.sdk_version != kSdkVersion)
            scan.problems.Add(
                Fmt("index %d: sdk_version %d, not %d", i, p.sdk_version, kSdkVersion));
        if (!Untouched(p))
            scan.problems.Add(Fmt("index %d: fields other than sdk_version were written", i));
    }
}

// makeModule makes nothing for a bad kind, nor for any index outside the
// listing (the first past its end among them).
void MakeNothingOutside(const Pack& pack, std::vector<int32_t> outside, RegistryScan& scan) {
    // An object made against the rules is closed only if its handle passes the check for one of
    // the two kinds. Otherwise its close pointer cannot be relied on, and the object is left
    // alone.
    auto mustBeNull = [&](int32_t index, int32_t kind) {
        ++scan.makes;
        VxHandle* h = pack.MakeModule(index, kind, &QuietHost, 0);
        if (h == nullptr) return;
        scan.problems.Add(Fmt("makeModule(%d, %d) made an object", index, kind));
        if (CheckHandle(h, VX_KIND_AUDIO).empty() || CheckHandle(h, VX_KIND_GUI).empty())
            CloseHandle(h);
    };
    const int32_t badKinds[] = {0, 3, 4, -1, 255, INT32_MIN, INT32_MAX};
    for (int32_t i = 0; i < scan.listed; ++i)
        for (int32_t kind : badKinds) mustBeNull(i, kind);
    // OutsideIndexes leaves out the first index past the end because getModuleProperties was
    // already asked about it. makeModule was not, so it joins the list here, in this function's
    // own copy.
    if (!scan.endless) outside.push_back(scan.listed);
    for (int32_t i : outside)
        for (int32_t kind : {VX_KIND_AUDIO, VX_KIND_GUI}) mustBeNull(i, kind);
}

// The registry as the ABI describes it for any pack: indexes 0 to N - 1
// answer true and fill the record, every other index answers false and
// writes sdk_version alone, and makeModule makes objects for those N
// indexes and the two kinds only. N is where a host's listing stops.
void CheckRegistry(const Pack& pack, Reporter& report) {
    RegistryScan scan;
    // Has to run first: the other steps derive their indexes from the listed and endless values it
    // sets.
    ScanListing(pack, scan);
    const std::vector<int32_t> outside = OutsideIndexes(scan);
    ProbeOutside(pack, outside, scan);
    MakeNothingOutside(pack, outside, scan);

    if (scan.problems.empty())
        report.Line(Status::Pass, "pack", "registry",
                    Fmt("%d modules listed, names and ids unique, sdk_version %d written on all "
                        "%d calls, %d makeModule calls with a bad index or kind answered null",
                        scan.listed, kSdkVersion, scan.calls, scan.makes));
    else
        report.Line(Status::Fail, "pack", "registry",
                    Fmt("%lld problem(s) with the %d modules listed%s, in %d calls of "
                        "getModuleProperties and %d of makeModule with a bad index or kind",
                        static_cast<long long>(scan.problems.count), scan.listed,
                        scan.endless ? " (and a listing without end)" : "", scan.calls, scan.makes),
                    scan.problems);
}

// Both halves made twice and destroyed, then a thousand times in each order
// of destruction. False when the module is not built.
bool CheckMake(const Pack& pack, const Model& m, const ValidateOptions& options, Reporter& report) {
    Problems problems;
    // Row k is the half, audio or GUI, and column n the first or second call. An entry is null
    // when nothing was made or its handle failed the check.
    VxHandle* made[2][2] = {};
    const int32_t kinds[2] = {VX_KIND_AUDIO, VX_KIND_GUI};
    bool missing = false;
    for (int k = 0; k < 2; ++k)
        for (int n = 0; n < 2; ++n) {
            // The two calls pass different host values, 101 and 102, so a module that keeps the
            // value in one shared place is caught when each object is asked for its own.
            made[k][n] = pack.MakeModule(m.index, kinds[k], &QuietHost, 101 + n);
            if (made[k][n] == nullptr) {
                missing = true;
                continue;
            }
            const std::string problem = CheckHandle(made[k][n], kinds[k]);
            if (!problem.empty()) {
                problems.Add(Fmt("%s half: %s", k == 0 ? "audio" : "GUI", problem.c_str()));
                made[k][n] = nullptr;  // not ours to close
                continue;
            }
            if (made[k][n]->host_value != 101 + n)
                problems.Add(Fmt("%s half: host value %d, not %d", k == 0 ? "audio" : "GUI",
                                 made[k][n]->host_value, 101 + n));
        }
    for (int k = 0; k < 2; ++k)
        if (made[k][0] && made[k][0] == made[k][1])
            problems.Add(
                Fmt("two calls for the %s half gave the same object", k == 0 ? "audio" : "GUI"));
    // If both calls gave the same object its pointer is in the row twice; it is closed once, as a
    // second close would act on a destroyed object.
    for (int k = 0; k < 2; ++k)
        for (int n = 0; n < 2; ++n)
            if (made[k][n] && (n == 0 || made[k][n] != made[k][0])) CloseHandle(made[k][n]);
    if (missing) {
        // A module that is not built is skipped only when the option allows it and nothing else
        // was found. With one half missing and the other malformed the line is a FAIL even then.
        report.Line(options.allowUnbuilt && problems.empty() ? Status::Skip : Status::Fail, m.who,
                    "make", "not built (makeModule answers null)", problems);
        return false;
    }
    if (!problems.empty()) {
        report.Line(Status::Fail, m.who, "make", "the halves are not usable", problems);
        return false;
    }

    constexpr int kCycles = 1000;
    rt::Track(true);
    // Taken after the objects above were made and closed, so memory that a pack allocates once, at
    // its first object, does not show up as a leak.
    const int64_t before = rt::LiveBlocks();
    // The first round closes the audio half before the GUI half, the second the other way round,
    // as neither half may depend on the other being alive.
    for (int order = 0; order < 2 && problems.empty(); ++order)
        for (int c = 0; c < kCycles; ++c) {
            VxHandle* a = pack.MakeModule(m.index, VX_KIND_AUDIO, &QuietHost, c);
            VxHandle* g = pack.MakeModule(m.index, VX_KIND_GUI, &QuietHost, c);
            if (!a || !g) {
                problems.Add(Fmt("makeModule answered null at cycle %d", c));
                // One of the two may exist though the other is null; CloseHandle passes over the
                // null one, so the pair that failed leaves nothing behind.
                CloseHandle(a);
                CloseHandle(g);
                break;
            }
            CloseHandle(order == 0 ? a : g);
            CloseHandle(order == 0 ? g : a);
        }
    const int64_t leaked = rt::LiveBlocks() - before;
    rt::Track(false);
    std::string figure =
        Fmt("two calls give two objects; %d pairs made and destroyed in both "
            "orders",
            2 * kCycles);
    // The number of leaked blocks means something only where the heap can be watched. Elsewhere
    // the line says why it was not counted, and a PASS rests on the other findings alone.
    if (rt::Available()) {
        figure += Fmt(", %lld heap blocks left behind", static_cast<long long>(leaked));
        if (leaked != 0)
            problems.Add(Fmt("%lld heap blocks leaked", static_cast<long long>(leaked)));
    } else {
        figure += std::string(" (leaks not counted: ") + rt::WhyUnavailable() + ")";
    }
    report.Verdict(m.who, "make", figure, problems,
                   Fmt("%lld heap blocks left behind by %d pairs made and destroyed in both orders",
                       static_cast<long long>(leaked), 2 * kCycles));
    // True also after a leak: the halves can be made and used, so the other checks are still worth
    // running.
    return true;
}

// ---- pin tables -------------------------------------------------------------------

// The raw pin records up to the first false answer; every index past it (and
// those only a sign or a wrap-around reaches) answers false.
std::vector<SEPinProperties> ReadRawPins(VxAudioPlug* plug, Problems& problems) {
    constexpr int32_t kLimit = 1024;
    std::vector<SEPinProperties> raw;
    for (int32_t i = 0; i < kLimit; ++i) {
        SEPinProperties p;
        // A field the module leaves unwritten keeps this pattern and shows up in CheckPinRecord as
        // an odd direction, type or reserved word, where a zeroed record would have hidden it.
        std::memset(&p, 0xA5, sizeof p);  // the SDK zeroes the record before filling it
        if (!plug->get_pin_properties(plug, i, &p)) break;
        raw.push_back(p);
    }
    const int32_t n = static_cast<int32_t>(raw.size());
    if (n == kLimit) problems.Add(Fmt("answers true for all of the first %d indexes", kLimit));
    std::vector<int32_t> probes = {-1, -2, INT32_MIN, INT32_MAX, 4096, 65536};
    // Index n itself ended the loop above with a false answer, so the near probes begin one past
    // it: a module with 5 pins is asked about 6 to 69.
    for (int32_t i = n + 1; i <= n + 64; ++i) probes.push_back(i);
    for (int32_t i : probes) {
        SEPinProperties p{};
        if (plug->get_pin_properties(plug, i, &p))
            problems.Add(Fmt("index %d answers true, after index %d answered false", i, n));
    }
    return raw;
}

// The bytes of an audio-side member a pin is bound to.
struct Span {
    // Addresses as a half-open range, end being the first byte after the member, so members that
    // merely touch do not count as overlapping.
    uintptr_t begin, end;
    int32_t pin;
};

// One pin's record: its fields, its binding (into `spans`), its choices and
// default, and the same description from a second object.
void CheckPinRecord(int32_t i, const SEPinProperties& p, const PinInfo& pin,
                    const std::vector<PinInfo>& again, std::vector<Span>& spans,
                    Problems& problems) {
    const std::string at = Fmt("pin %d \"%s\"", i, pin.name.c_str());
    if (p.name == nullptr || *p.name == '\0') problems.Add(Fmt("pin %d has no name", i));
    if (p.direction != DR_IN && p.direction != DR_OUT)
        problems.Add(Fmt("%s: direction %d", at.c_str(), p.direction));
    if (std::strcmp(DatatypeName(p.datatype), "unknown") == 0)
        problems.Add(Fmt("%s: data type %d", at.c_str(), p.datatype));
    if (p.flags & ~kKnownPinFlags)
        problems.Add(Fmt("%s: unknown flag bits 0x%x", at.c_str(),
                         static_cast<unsigned>(p.flags & ~kKnownPinFlags)));
    if (p.reserved != 0) problems.Add(Fmt("%s: reserved word is not zero", at.c_str()));
    // The two sides have opposite rules: a GUI-side pin must not be bound to a member of the audio
    // half, and an audio-side pin must be.
    if (pin.guiSide()) {
        if (p.variable_address != nullptr)
            problems.Add(Fmt("%s: GUI-side pin bound to an audio-side member", at.c_str()));
    } else {
        // The member of a sample-stream pin is a pointer to samples and that of any other pin is 4
        // bytes wide. Only bound pins enter the spans, so CheckOverlaps never sees a null address.
        if (p.variable_address == nullptr)
            problems.Add(
                Fmt("%s: audio-side pin without a bound member (GUI-side pins carry "
                    "IO_UI_COMMUNICATION)",
                    at.c_str()));
        else
            spans.push_back({reinterpret_cast<uintptr_t>(p.variable_address),
                             reinterpret_cast<uintptr_t>(p.variable_address) +
                                 (p.datatype == DT_FSAMPLE ? sizeof(float*) : 4),
                             i});
        if (p.datatype == DT_TEXT)
            problems.Add(
                Fmt("%s: a text pin on the audio side (audio-side pins carry no "
                    "text; GUI-side pins carry IO_UI_COMMUNICATION)",
                    at.c_str()));
    }
    if (pin.datatype == DT_ENUM) {
        std::vector<int32_t> values;
        std::string why;
        if (!pin.hasExtra)
            problems.Add(Fmt("%s: enum pin without a choice list", at.c_str()));
        else if (!ParseChoices(pin.extra, &values, &why))
            problems.Add(
                Fmt("%s: choice list \"%s\": %s", at.c_str(), pin.extra.c_str(), why.c_str()));
    }
    // SettingValue and the host side use the default later on without a word when it does not
    // parse, so this is where such a default has to come to light.
    if (pin.hasDefault) {
        PinValue v;
        std::string why;
        if (!ParseValue(pin, pin.defaultValue, false, &v, &why))
            problems.Add(Fmt("%s: default \"%s\" does not parse: %s", at.c_str(),
                             pin.defaultValue.c_str(), why.c_str()));
    }
    // A second object with fewer pins has no record to compare here; CheckPins reports the
    // different number of pins by itself.
    if (static_cast<size_t>(i) < again.size()) {
        const PinInfo& b = again[static_cast<size_t>(i)];
        if (b.name != pin.name || b.direction != pin.direction || b.datatype != pin.datatype ||
            b.flags != pin.flags || b.hasDefault != pin.hasDefault ||
            b.defaultValue != pin.defaultValue || b.hasExtra != pin.hasExtra ||
            b.extra != pin.extra)
            problems.Add(Fmt("%s is described differently by a second object", at.c_str()));
    }
}

// Once the ranges are sorted by their start, comparing neighbours is enough to find out whether
// any two overlap. With 8-byte pointers, stream pins at offsets 0 and 4 collide, as the second
// starts before byte 8. Sorting changes the caller's vector, which is no longer in pin order
// afterwards.
void CheckOverlaps(std::vector<Span>& spans, Problems& problems) {
    std::sort(spans.begin(), spans.end(),
              [](const Span& a, const Span& b) { return a.begin < b.begin; });
    for (size_t k = 1; k < spans.size(); ++k)
        if (spans[k].begin < spans[k - 1].end)
            problems.Add(Fmt("pins %d and %d are bound to overlapping members", spans[k - 1].pin,
                             spans[k].pin));
}

// The model's pin lists by side, kind and direction.
void SortPins(Model& m) {
    // Appends in table order, so a Model may go through here only once. The order matters later:
    // m_last and the recorded outputs of AudioRun run parallel to these lists.
    for (const PinInfo& pin : m.pins) {
        if (pin.guiSide())
            m.guiPins.push_back(pin.index);
        else if (pin.datatype == DT_FSAMPLE)
            (pin.direction == DR_IN ? m.audioIn : m.audioOut).push_back(pin.index);
        else if (pin.datatype != DT_TEXT)
            (pin.direction == DR_IN ? m.controlIn : m.controlOut).push_back(pin.index);
    }
}

// Runs only after CheckMake answered true, since the handles are used here without a test for
// null.
bool CheckPins(const Pack& pack, Model& m, Reporter& report) {
    Problems problems;
    VxHandle* h1 = pack.MakeModule(m.index, VX_KIND_AUDIO, &QuietHost, 1);
    VxHandle* h2 = pack.MakeModule(m.index, VX_KIND_AUDIO, &QuietHost, 2);
    auto* plug = reinterpret_cast<VxAudioPlug*>(h1);
    auto* other = reinterpret_cast<VxAudioPlug*>(h2);

    const std::vector<SEPinProperties> raw = ReadRawPins(plug, problems);
    const int32_t n = static_cast<int32_t>(raw.size());
    // The raw records show what the module really wrote, the PinInfo list how the host reads it.
    // CheckPinRecord needs both, and the later checks look pins up in this list.
    m.pins = ReadPins(plug);
    const std::vector<PinInfo> again = ReadPins(other);
    if (again.size() != m.pins.size())
        problems.Add(Fmt("a second object has %zu pins, not %zu", again.size(), m.pins.size()));
    std::vector<Span> spans;
    // Bounded by both lists, because the two readings may end at different indexes when a module's
    // answers are inconsistent.
    for (int32_t i = 0; i < n && i < static_cast<int32_t>(m.pins.size()); ++i)
        CheckPinRecord(i, raw[static_cast<size_t>(i)], m.pins[static_cast<size_t>(i)], again, spans,
                       problems);
    CheckOverlaps(spans, problems);
    SortPins(m);
    plug->close(plug);
    other->close(other);
    report.Verdict(
        m.who, "pins",
        Fmt("%d pins, false from index %d on: %zu GUI-side, %zu sample streams, %zu "
            "control-rate",
            n, n, m.guiPins.size(), m.audioIn.size() + m.audioOut.size(),
            m.controlIn.size() + m.controlOut.size()),
        problems,
        Fmt("%lld problem(s) in a table of %d pins", static_cast<long long>(problems.count), n));
    return problems.empty();
}

// The inputs among `audioIn` whose stream state the module reads when they
// stop and start: its signal inputs.
std::set<int32_t> StateReadInputs(const Pack& pack, int32_t module,
                                  const std::vector<int32_t>& audioIn) {
    std::set<int32_t> read;
    std::string error;
    if (audioIn.empty()) return read;
    auto in = Instance::Create(pack, module, &error);
    // With no instance no input counts as a signal. The audio runs then fail to create one as well
    // and report the reason.
    if (!in) return read;
    in->Open();
    // All inputs stop one after another, then all start again, since a module may look at a
    // stream's state in only one of the two directions.
    for (int32_t state : {ST_STOP, ST_RUN})
        for (int32_t pin : audioIn) {
            in->BeginCommand();
            in->SetState(pin, state);
            // Gathers every pin whose state was read, not only the one just changed: a module may
            // look at all its inputs when one of them changes.
            read.insert(in->StateReads().begin(), in->StateReads().end());
        }
    in->Close();
    return read;
}

// Which sample-stream inputs are signals: those whose stream state the
// module reads when its inputs stop and start.
void FindSignals(const Pack& pack, Model& m, const ValidateOptions& options) {
    const std::set<int32_t> read = StateReadInputs(pack, m.index, m.audioIn);
    for (int32_t pin : m.audioIn) {
        // An input whose state the module never reads cannot put it to sleep or wake it, so it is
        // treated as a setting and held at a constant value.
        if (read.count(pin))
            m.signalIn.push_back(pin);
        else
            m.settings.emplace_back(pin,
                                    SettingValue(m, m.pins[static_cast<size_t>(pin)], options));
    }
    // Control values stand in as the signal only where no sample stream is one. In a module with a
    // signal input the control inputs are left as they are during the audio runs.
    if (m.signalIn.empty())
        for (int32_t pin : m.controlIn)
            if (m.pins[static_cast<size_t>(pin)].datatype == DT_FLOAT) m.valueIn.push_back(pin);
}

// ---- audio processing -------------------------------------------------------------

float SignalSample(Kind kind, Rng& rng, int64_t clock) {
    // Only noise and subnormals draw from rng. The Nyquist signal takes its sign from the absolute
    // clock, so it goes on without a break from one fed stretch to the next.
    switch (kind) {
        case Kind::Silence: return 0.0f;
        case Kind::Dc: return 0.5f;
        case Kind::Noise: return rng.Uniform(-1.0f, 1.0f);
        case Kind::Nyquist: return (clock & 1) ? -0.9f : 0.9f;
        case Kind::Subnormal: {
            // Gives 1 to 0x7FFFFE, which with zero exponent bits is always a subnormal number:
            // never zero and never a normal one. Half of them get the sign bit.
            const uint32_t mantissa = 1 + rng.Below(0x7FFFFE);
            return FromBits(mantissa | (rng.Chance(50) ? 0x80000000u : 0u));
        }
    }
    return 0.0f;
}

std::vector<float> Signal(Kind kind, Rng& rng, int64_t clock, int32_t n) {
    std::vector<float> s(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k) s[static_cast<size_t>(k)] = SignalSample(kind, rng, clock + k);
    return s;
}

// Cuts a block into calls: several random counts adding up to it, zeros
// among them.
std::vector<int32_t> Split(int32_t block, Rng& rng) {
    // The sorted cuts always include 0 and block, so the counts add up to block whatever is drawn.
    // Cuts at 10 and 40 in a block of 64 give the calls 10, 30 and 24.
    std::vector<int32_t> cuts = {0, block};
    const uint32_t pieces = rng.Below(6);
    for (uint32_t k = 0; k < pieces; ++k)
        cuts.push_back(static_cast<int32_t>(rng.Below(static_cast<uint32_t>(block) + 1)));
    std::sort(cuts.begin(), cuts.end());
    std::vector<int32_t> counts;
    for (size_t k = 1; k < cuts.size(); ++k) {
        // Equal cuts already yield a zero count now and then; this makes such empty calls common
        // enough to be met in every longer run.
        if (rng.Chance(15)) counts.push_back(0);
        counts.push_back(cuts[k] - cuts[k - 1]);
    }
    return counts;
}

// The real-time watch and the clock around a module's audio calls.
struct Watch {
    // Off in the audio check, where only the real-time counts matter. MeasureDenormals switches it
    // on around the blocks it wants to time.
    bool timing = false;
    int64_t audioCalls = 0;
    std::chrono::steady_clock::time_point start;
    std::chrono::nanoseconds spent{0};

    // The callbacks keep a pointer to this Watch, so it has to stay in place for as long as the
    // instance makes calls.
    void Attach(Instance& in) {
        in.onAudioCall = [this](bool entering) {
            if (entering) {
                ++audioCalls;
                if (timing) start = std::chrono::steady_clock::now();
                rt::Enter();
            } else {
                rt::Leave();
                if (timing) spent += std::chrono::steady_clock::now() - start;
            }
        };
        // A request from the module runs the host's own code in the middle of an audio call. Count
        // and clock pause for its duration, so what the host allocates or how long it takes is not
        // charged to the module.
        in.onHostRequest = [this](bool entering) {
            if (entering) {
                rt::Leave();
                if (timing) spent += std::chrono::steady_clock::now() - start;
            } else {
                if (timing) start = std::chrono::steady_clock::now();
                rt::Enter();
            }
        };
    }
};

struct RunRecord {
    // Kept as bits so that CompareSplit compares exactly: 0.0 and -0.0 differ, and a NaN equals
    // the same NaN.
    std::vector<std::vector<uint32_t>> out;  // per sample-stream output, every sample
    std::vector<uint8_t> awake;              // per sample: a process call covered it
    // Stays -1 while the module has not slept; otherwise the clock at the end of the call after
    // which it was found asleep.
    int64_t firstSleep = -1;                 // clock at which the module first slept
    std::vector<std::string> changes;        // what the module transmitted at state changes
    int64_t calls = 0;
    int64_t samples = 0;
    Problems faults, nonFinite, sleep;
    // A part of sleep.count, kept apart so that ReportSleep can tell a module that sleeps too late
    // from one that sleeps when it should work.
    int64_t awakeTooLong = 0;  // of the sleep problems, those of a module still awake
    // Stays -1 until the module has fallen asleep in a quiet stretch at least once.
    double worstToSleep = -1;  // samples from going quiet to sleep, in block sizes
};

// Takes one fresh instance through a fixed story at one rate, block size and input kind, and
// records what came out. An object is good for a single Run, which moves the record out at its
// end.
class AudioRun {
public:
    AudioRun(const Pack& pack, const Model& m, Watch& watch, float rate, int32_t block, Kind kind,
             bool split, uint64_t seed)
        : m_pack(pack),
          m_m(m),
          m_watch(watch),
          m_block(block),
          m_kind(kind),
          m_split(split),
          m_signal(Mix(seed, 1)),
          m_cuts(Mix(seed, split ? 2 : 3)) {
        m_context = Fmt("%g Hz, block %d, %s, %s", static_cast<double>(rate), block, KindName(kind),
                        split ? "random calls" : "one call per block");
        m_rate = rate;
    }

    RunRecord Run() {
        std::string error;
        m_in = Instance::Create(m_pack, m_m.index, &error);
        if (!m_in) {
            m_rec.faults.Add(m_context + ": " + error);
            return std::move(m_rec);
        }
        Instance& in = *m_in;
        m_rec.out.resize(m_m.audioOut.size());
        m_watch.Attach(in);
        in.SetSampleRate(m_rate);
        in.SetBlockSize(m_block);
        // A signal of one sample serves as a constant. The settings are in place before Open, so
        // the module meets them from its first call on.
        for (const auto& [pin, value] : m_m.settings) in.SetSignal(pin, {value});
        in.BeginCommand();
        in.Open();
        Collect("Open");

        // Enough blocks for 256 samples, but at least 2: a block size of 1 gives 256 blocks, 7
        // gives 37, and 1024 gives 2. Small blocks thus run long enough to matter and large ones
        // do not take too long.
        const int32_t stream = std::max<int32_t>(2, (256 + m_block - 1) / m_block);
        if (!m_m.signalIn.empty()) {
            // Feeds exactly the samples that the following blocks use up, before the inputs are
            // said to run, so the module never sees a running input without its signal.
            Feed(stream);
            for (int32_t pin : m_m.signalIn) Change(pin, ST_RUN);
            for (int32_t b = 0; b < stream; ++b) Block(Phase::Streaming);
            // A stopped input holds its last sample.
            for (size_t k = 0; k < m_m.signalIn.size(); ++k) {
                in.SetSignal(m_m.signalIn[k], {m_last[k]});
                Change(m_m.signalIn[k], ST_STOP);
            }
            // The quiet time counts from here, after the last input has stopped. The module then
            // has one block size in which to go to sleep.
            Quiet();
            for (int32_t b = 0; b < 3; ++b) Block(Phase::Quiet);
            Feed(stream);
            for (int32_t pin : m_m.signalIn) Change(pin, ST_RUN);
            if (in.Asleep())
                m_rec.sleep.Add(m_context + ": still asleep after its inputs stream again");
            // A module may look awake and still get no call, so the number of process calls before
            // the stretch is kept and has to have grown after it.
            const int64_t calls = m_rec.calls;
            for (int32_t b = 0; b < stream; ++b) Block(Phase::Streaming);
            if (m_rec.calls == calls)
                m_rec.sleep.Add(m_context + ": no process call after its inputs stream again");
        } else {
            // Without a signal input there is nothing that streams, so the module is quiet from
            // the moment it opens and has to fall asleep by itself.
            Quiet();
            for (int32_t b = 0; b < 3; ++b) Block(Phase::Quiet);
            if (!m_m.valueIn.empty()) {
                // The stretch counts blocks, up to 256 of them, which would be far more value
                // changes than needed; 8 are enough.
                const int32_t changes = std::min<int32_t>(stream, 8);
                for (int32_t c = 0; c < changes; ++c) {
                    for (int32_t pin : m_m.valueIn)
                        Value(pin, SignalSample(m_kind, m_signal, in.Clock()));
                    if (in.Asleep())
                        m_rec.sleep.Add(m_context + ": still asleep after an input changed");
                    // Every change restarts the quiet time, so the module gets a full block size
                    // after each one before it counts as awake too long.
                    Quiet();
                    const int64_t calls = m_rec.calls;
                    Block(Phase::Quiet);
                    if (m_rec.calls == calls)
                        m_rec.sleep.Add(m_context + ": no process call after an input changed");
                }
                for (int32_t b = 0; b < 3; ++b) Block(Phase::Quiet);
            }
        }
        in.Close();
        return std::move(m_rec);
    }

private:
    // Tells Call which rule on sleep holds: forbidden while streaming, due within one block size
    // when quiet.
    enum class Phase { Streaming, Quiet };

    // Draws the inputs one after another from the same generator, so each gets noise of its own.
    // The last samples are noted in the order of signalIn, for Run to hold them when the inputs
    // stop.
    void Feed(int32_t blocks) {
        m_last.clear();
        for (int32_t pin : m_m.signalIn) {
            std::vector<float> s = Signal(m_kind, m_signal, m_in->Clock(), blocks * m_block);
            m_last.push_back(s.back());
            m_in->SetSignal(pin, std::move(s));
        }
    }

    // Must follow every change that leaves the inputs still; it also allows one new report about
    // sleep, which Call otherwise gives once per stretch.
    void Quiet() {
        m_quietSince = m_in->Clock();
        m_sleptSinceQuiet = false;
        m_lateReported = false;
    }

    // Called after each command and before the next begins, so a fault is put down to the call
    // that caused it, with the clock and the settings of the run in front.
    void Collect(const std::string& what) {
        for (const std::string& f : m_in->Faults())
            m_rec.faults.Add(Fmt("%s: %s at clock %lld: %s", m_context.c_str(), what.c_str(),
                                 static_cast<long long>(m_in->Clock()), f.c_str()));
        if (!m_in->FatalError().empty()) m_rec.faults.Add(m_context + ": " + m_in->FatalError());
    }

    // What a state or value change brought: faults, and the transmissions,
    // which a split of the calls must not change.
    void Changed(const std::string& what) {
        Collect(what);
        for (const Transmission& t : m_in->Transmitted()) {
            // Pin, state and clock as one text, followed by the raw bits of a control value, such
            // as =3f800000 for 1.0. CompareSplit compares these texts, so nothing may enter that
            // differs between two correct runs.
            std::string entry = Fmt("%d:%s@%d", t.pin, StateName(t.state), t.clock);
            const PinInfo& pin = m_m.pins[static_cast<size_t>(t.pin)];
            PinValue v;
            if (pin.isControlRate() && m_in->TransmittedValue(t.pin, &v)) {
                entry += Fmt("=%08x", v.bits);
                if (pin.datatype == DT_FLOAT && !std::isfinite(v.AsFloat()))
                    m_rec.nonFinite.Add(Fmt("%s: %s: pin %d transmitted %s", m_context.c_str(),
                                            what.c_str(), t.pin, FormatFloat(v.AsFloat()).c_str()));
            }
            m_rec.changes.push_back(std::move(entry));
        }
    }

    void Change(int32_t pin, int32_t state) {
        m_in->BeginCommand();
        m_in->SetState(pin, state);
        Changed(Fmt("InputStateChanged(%d, %s)", pin, StateName(state)));
    }

    void Value(int32_t pin, float value) {
        m_in->BeginCommand();
        m_in->SetControlValue(pin, PinValue::Float(value));
        Changed(Fmt("InputStateChanged after value %s on pin %d", FormatFloat(value).c_str(), pin));
    }

    void Block(Phase phase) {
        // Both ways end at the same clock, because the random counts add up to the block. State
        // and value changes happen between blocks and so fall on the same sample in both runs of a
        // pair.
        if (m_split)
            for (int32_t count : Split(m_block, m_cuts)) Call(count, phase);
        else
            Call(m_block, phase);
    }

    void Call(int32_t count, Phase phase) {
        Instance& in = *m_in;
        const int64_t clock = in.Clock();
        in.BeginCommand();
        in.Process(count);
        // A sleeping module gets no process call though the clock moves on. Such a stretch adds
        // nothing to calls and samples, and CompareSplit leaves it out.
        const bool made = in.Calls() > 0;
        if (made) {
            ++m_rec.calls;
            m_rec.samples += count;
        }
        Collect(Fmt("process(%d)", count));
        for (size_t j = 0; j < m_m.audioOut.size(); ++j) {
            const std::vector<float>& samples = in.Recorded(m_m.audioOut[j]);
            for (size_t k = 0; k < samples.size(); ++k) {
                m_rec.out[j].push_back(Bits(samples[k]));
                // Passes over samples of a stretch the module was not called for, and those that
                // hold kUnwrittenBits.
                if (made && !std::isfinite(samples[k]) && Bits(samples[k]) != kUnwrittenBits)
                    m_rec.nonFinite.Add(Fmt(
                        "%s: output pin %d is %s at clock %lld", m_context.c_str(), m_m.audioOut[j],
                        FormatFloat(samples[k]).c_str(), static_cast<long long>(clock + k)));
            }
        }
        // One entry per sample even when no call was made, which keeps the index into awake equal
        // to the clock and to the index into out.
        m_rec.awake.insert(m_rec.awake.end(), static_cast<size_t>(count), made ? 1 : 0);
        if (in.Asleep() && m_rec.firstSleep < 0) m_rec.firstSleep = in.Clock();

        // Reported once per stretch: a module that sleeps too early would otherwise add the same
        // problem after every call that follows.
        if (phase == Phase::Streaming && in.Asleep() && !m_lateReported) {
            m_rec.sleep.Add(Fmt("%s: requested sleep at clock %lld while its inputs stream",
                                m_context.c_str(), static_cast<long long>(in.Clock())));
            m_lateReported = true;
        }
        if (phase == Phase::Quiet) {
            // Measured at the end of a call. In a block of 64 cut into 10, 30 and 24, a module may
            // still be awake after 10 and 40 samples, but not after 64.
            const int64_t since = in.Clock() - m_quietSince;
            if (in.Asleep() && !m_sleptSinceQuiet) {
                m_sleptSinceQuiet = true;
                // In block sizes, so that runs compare: asleep after the first 10 samples of a
                // block of 64 gives 0.16, after the whole block 1.00.
                m_rec.worstToSleep =
                    std::max(m_rec.worstToSleep, static_cast<double>(since) / m_block);
            } else if (!in.Asleep() && !m_sleptSinceQuiet && since >= m_block && !m_lateReported) {
                ++m_rec.awakeTooLong;
                m_rec.sleep.Add(Fmt("%s: still awake %lld samples after its inputs went quiet",
                                    m_context.c_str(), static_cast<long long>(since)));
                m_lateReported = true;
            }
        }
    }

    const Pack& m_pack;
    const Model& m_m;
    Watch& m_watch;
    float m_rate = 44100.0f;
    int32_t m_block;
    Kind m_kind;
    bool m_split;
    Rng m_signal;  // the same in both runs of a pair
    // Separate from m_signal, as drawing cuts from the same generator would shift the test signal
    // and make the two runs of a pair differ for no fault of the module.
    Rng m_cuts;
    std::string m_context;
    std::unique_ptr<Instance> m_in;
    RunRecord m_rec;
    std::vector<float> m_last;  // each signal input's last streamed sample
    int64_t m_quietSince = 0;
    bool m_sleptSinceQuiet = false;
    bool m_lateReported = false;
};

// The samples both runs computed, up to the first sleep of either, and what
// both transmitted at state changes, must agree bit for bit.
void CompareSplit(const Model& m, const RunRecord& whole, const RunRecord& split,
                  const std::string& context, Problems* problems, int64_t* compared) {
    int64_t end = static_cast<int64_t>(std::min(whole.awake.size(), split.awake.size()));
    // After either run has slept the two need not cover the same samples any more: the random
    // calls let a module fall asleep in the middle of a block, one call per block only at its end.
    // The comparison stops at the earlier sleep.
    if (whole.firstSleep >= 0) end = std::min(end, whole.firstSleep);
    if (split.firstSleep >= 0) end = std::min(end, split.firstSleep);
    for (size_t j = 0; j < m.audioOut.size(); ++j) {
        for (int64_t k = 0; k < end; ++k) {
            const size_t i = static_cast<size_t>(k);
            if (!whole.awake[i] || !split.awake[i]) continue;
            // Counts each clock once and not once per output, so a stereo module does not appear
            // to have been compared twice as long.
            if (j == 0) ++*compared;
            if (whole.out[j][i] != split.out[j][i]) {
                problems->Add(
                    Fmt("%s: output pin %d at clock %lld is %s in one call per block, "
                        "%s in random calls",
                        context.c_str(), m.audioOut[j], static_cast<long long>(k),
                        FormatFloat(FromBits(whole.out[j][i])).c_str(),
                        FormatFloat(FromBits(split.out[j][i])).c_str()));
                // After a first difference the rest of that output usually differs too, so one
                // problem per output and pair is enough.
                break;
            }
        }
    }
    if (whole.changes != split.changes) {
        // Finds the first transmission that differs. If one list is merely shorter, say 3 against
        // 5 with the first 3 alike, k is 3 and the shorter side is printed as none.
        size_t k = 0;
        while (k < whole.changes.size() && k < split.changes.size() &&
               whole.changes[k] == split.changes[k])
            ++k;
        problems->Add(Fmt("%s: transmission %zu at a state change differs: %s against %s",
                          context.c_str(), k,
                          k < whole.changes.size() ? whole.changes[k].c_str() : "none",
                          k < split.changes.size() ? split.changes[k].c_str() : "none"));
    }
}

// What the runs of a module's audio check add up to.
struct AudioTotals {
    Problems faults, nonFinite, split, sleep;
    int64_t runs = 0, calls = 0, samples = 0, compared = 0, transmissions = 0, awakeTooLong = 0;
    double worstToSleep = -1;

    // Sums up what a single record holds. The number of runs, the transmissions and the result of
    // comparing belong to a pair of runs, and RunAudio adds those itself.
    void Add(const RunRecord& r) {
        faults.Merge(r.faults);
        nonFinite.Merge(r.nonFinite);
        sleep.Merge(r.sleep);
        awakeTooLong += r.awakeTooLong;
        calls += r.calls;
        samples += r.samples;
        worstToSleep = std::max(worstToSleep, r.worstToSleep);
    }
};

// Every rate, block size and input kind, each run twice: in one call per
// block and in random calls.
AudioTotals RunAudio(const Pack& pack, const Model& m, const ValidateOptions& options,
                     Watch& watch) {
    AudioTotals t;
    // A module with nothing to feed would behave the same for every input kind, so it runs with
    // silence alone: 6 * 8 * 2 = 96 runs in place of 480.
    const bool fed = !m.signalIn.empty() || !m.valueIn.empty();
    for (float rate : kRates)
        for (int32_t block : kBlockSizes)
            for (Kind kind : kKinds) {
                if (!fed && kind != Kind::Silence) continue;
                // Every combination has a seed of its own, so its result does not depend on the
                // runs before it. A block of 64 with noise, for example, enters as 64 * 8 + 2 =
                // 514.
                const uint64_t seed =
                    Mix(Mix(options.seed, static_cast<uint64_t>(m.index)),
                        Mix(static_cast<uint64_t>(rate),
                            static_cast<uint64_t>(block) * 8 + static_cast<uint64_t>(kind)));
                // Both runs get the same seed, from which AudioRun makes the same test signal;
                // only the cutting into calls differs. This is what lets CompareSplit demand equal
                // bits.
                RunRecord whole = AudioRun(pack, m, watch, rate, block, kind, false, seed).Run();
                RunRecord cut = AudioRun(pack, m, watch, rate, block, kind, true, seed).Run();
                t.runs += 2;
                for (const RunRecord* r : {&whole, &cut}) t.Add(*r);
                // From one run of the pair only, as the other has to have transmitted the same.
                t.transmissions += static_cast<int64_t>(whole.changes.size());
                CompareSplit(
                    m, whole, cut,
                    Fmt("%g Hz, block %d, %s", static_cast<double>(rate), block, KindName(kind)),
                    &t.split, &t.compared);
            }
    return t;
}

void ReportAudio(const Model& m, const AudioTotals& t, Reporter& report) {
    const bool fed = !m.signalIn.empty() || !m.valueIn.empty();
    std::string fedWith = !m.signalIn.empty()  ? Fmt("%zu signal input(s)", m.signalIn.size())
                          : !m.valueIn.empty() ? Fmt("%zu control value input(s)", m.valueIn.size())
                                               : std::string("no inputs");
    // Faults go in first, so they take the few places for details before the non-finite values
    // that often follow from them.
    Problems audio = t.faults;
    audio.Merge(t.nonFinite);
    report.Verdict(
        m.who, "audio",
        Fmt("%lld runs over 6 rates, 8 block sizes and %s with %s: %lld calls, %lld "
            "samples; %lld faults, %lld non-finite values",
            static_cast<long long>(t.runs), fed ? "5 input kinds" : "no input", fedWith.c_str(),
            static_cast<long long>(t.calls), static_cast<long long>(t.samples),
            static_cast<long long>(t.faults.count), static_cast<long long>(t.nonFinite.count)),
        audio);
}

void ReportSplit(const Model& m, const AudioTotals& t, Reporter& report) {
    // Without outputs the comparison would agree on nothing at all, and a PASS would claim
    // something that was not tested.
    if (m.audioOut.empty() && m.controlOut.empty()) {
        report.Line(Status::Skip, m.who, "split", "no outputs to compare");
        return;
    }
    report.Verdict(
        m.who, "split",
        Fmt("random calls (zero counts among them) and one call per block agree "
            "bit for bit on %lld output samples and %lld transmissions at state "
            "changes",
            static_cast<long long>(t.compared), static_cast<long long>(t.transmissions)),
        t.split,
        Fmt("random calls and one call per block differ in %lld of %lld settings "
            "(%lld output samples and %lld transmissions at state changes compared)",
            static_cast<long long>(t.split.count), static_cast<long long>(t.runs / 2),
            static_cast<long long>(t.compared), static_cast<long long>(t.transmissions)));
}

void ReportSleep(const Model& m, const AudioTotals& t, Reporter& report) {
    // Without this case a module that was never seen asleep, and for which no sleep problem was
    // noted either, would pass with an empty list.
    const bool never = t.worstToSleep < 0 && t.sleep.empty();
    report.Verdict(
        m.who, "sleep",
        t.worstToSleep < 0
            ? std::string("never slept")
            : Fmt("asleep by the end of the call that took it to one block size of quiet, "
                  "every time (at most %.2f block sizes after it went quiet)%s",
                  t.worstToSleep,
                  m.signalIn.empty() && m.valueIn.empty() ? ""
                                                          : ", awake again when an input changed"),
        never ? Problems{{"the module never requested sleep"}, 1} : t.sleep,
        never ? Fmt("never requested sleep in %lld runs", static_cast<long long>(t.runs))
              : Fmt("in %lld runs: still awake one block size after its inputs went quiet %lld "
                    "time(s), asleep or idle while it had to process %lld time(s)",
                    static_cast<long long>(t.runs), static_cast<long long>(t.awakeTooLong),
                    static_cast<long long>(t.sleep.count - t.awakeTooLong)));
}

void ReportRealTime(const Model& m, const rt::Counts& counts, const Watch& watch,
                    Reporter& report) {
    if (!rt::Available()) {
        report.Line(Status::Skip, m.who, "real-time",
                    std::string("not counted: ") + rt::WhyUnavailable());
        return;
    }
    Problems rtProblems;
    // The counts are sums over all runs of the module, so a single allocation anywhere fails the
    // check and the line cannot say in which run it happened.
    if (counts.Total() != 0)
        rtProblems.Add("the module allocated, freed, locked or slept inside an audio call");
    report.Verdict(m.who, "real-time",
                   Fmt("%llu malloc, %llu free, %llu new, %llu delete, %llu locks, %llu "
                       "sleeping calls in %lld process and InputStateChanged calls",
                       static_cast<unsigned long long>(counts.mallocs),
                       static_cast<unsigned long long>(counts.frees),
                       static_cast<unsigned long long>(counts.news),
                       static_cast<unsigned long long>(counts.deletes),
                       static_cast<unsigned long long>(counts.locks),
                       static_cast<unsigned long long>(counts.sleeps),
                       static_cast<long long>(watch.audioCalls)),
                   rtProblems);
}

void CheckAudio(const Pack& pack, const Model& m, const ValidateOptions& options,
                Reporter& report) {
    Watch watch;
    // Reset right before the runs and read right after them, so the counts cover the audio calls
    // of this module only.
    rt::Reset();
    const AudioTotals totals = RunAudio(pack, m, options, watch);
    const rt::Counts counts = rt::Read();
    ReportAudio(m, totals, report);
    ReportSplit(m, totals, report);
    ReportSleep(m, totals, report);
    ReportRealTime(m, counts, watch, report);
}

// ---- denormal cost ----------------------------------------------------------------

// Why the denormal cost is not measured, or null when it is.
const char* DenormalsSkipped(const Model& m, const ValidateOptions& options) {
    // The first reason that holds is the one printed. The time comparison needs an input to feed
    // and an output that is computed from it.
    if (m.signalIn.empty() || m.audioOut.empty()) return "no sample-stream signal to measure";
    if (!options.timing) return "timing switched off (--no-timing)";
    if (RunningUnderWine()) return "not measured under Wine";
    if (SanitizerBuild()) return "not measured in a sanitizer build";
    return nullptr;
}

// The best times, in ns, of a module's calls on each kind of input.
struct DenormalCost {
    double noise = 1e300, subnormal = 1e300, decayed = 1e300;
    bool asleep = false;  // the module slept while its inputs streamed
};

// Works on a single instance whose inputs stream the whole time, and times the same number of
// blocks for each kind of input. The instance is closed at the end and cannot be used for another
// measurement.
DenormalCost MeasureDenormals(Instance& in, const Model& m, const ValidateOptions& options) {
    Watch watch;
    watch.Attach(in);
    in.SetSampleRate(kMeasureRate);
    in.SetBlockSize(kMeasureBlock);
    for (const auto& [pin, value] : m.settings) in.SetSignal(pin, {value});
    in.Open();
    for (int32_t pin : m.signalIn) in.SetState(pin, ST_RUN);

    // The added constant gives this check another random sequence than the GUI check, which mixes
    // its own constant with the same seed and module index.
    Rng rng(Mix(options.seed, 0xDE40 + static_cast<uint64_t>(m.index)));
    auto feed = [&](Kind kind, int32_t n) {
        for (int32_t pin : m.signalIn) in.SetSignal(pin, Signal(kind, rng, in.Clock(), n));
    };
    // Watch adds up only the time spent inside the module's calls, so the host's own work around
    // them stays out of the result.
    auto timed = [&](int32_t blocks) {
        watch.spent = std::chrono::nanoseconds(0);
        watch.timing = true;
        for (int32_t b = 0; b < blocks; ++b) {
            in.BeginCommand();
            in.Process(kMeasureBlock);
        }
        watch.timing = false;
        return static_cast<double>(watch.spent.count());
    };
    // 10 s * 44100 / 1024 is 430.7, so 431 blocks run before the silence is timed.
    const int32_t decayBlocks =
        static_cast<int32_t>(kDecaySeconds * kMeasureRate / kMeasureBlock) + 1;
    DenormalCost cost;
    for (int32_t r = 0; r < kMeasureRepeats; ++r) {
        feed(Kind::Noise, kMeasureBlocks * kMeasureBlock);
        cost.noise = std::min(cost.noise, timed(kMeasureBlocks));
        feed(Kind::Subnormal, kMeasureBlocks * kMeasureBlock);
        cost.subnormal = std::min(cost.subnormal, timed(kMeasureBlocks));
        // White noise, then a long stretch of silence before silence is measured.
        feed(Kind::Noise, kMeasureBlock);
        for (int32_t pin : m.signalIn) {
            std::vector<float> s = Signal(Kind::Noise, rng, in.Clock(), kMeasureBlock);
            // The zero after the noise is held from then on and gives the silence. Filters and
            // feedback paths thus run down from a real signal, through the range of subnormal
            // numbers if the module lets them.
            s.push_back(0.0f);
            in.SetSignal(pin, std::move(s));
        }
        // Not timed: these blocks only let the module decay, and what counts is its cost
        // afterwards.
        for (int32_t b = 0; b < decayBlocks; ++b) {
            in.BeginCommand();
            in.Process(kMeasureBlock);
        }
        cost.decayed = std::min(cost.decayed, timed(kMeasureBlocks));
    }
    // A sleeping module is not called, so its times would be close to zero and look like an
    // excellent result. Asked before Close, while the answer still means something.
    cost.asleep = in.Asleep();
    in.Close();
    return cost;
}

void CheckDenormals(const Pack& pack, const Model& m, const ValidateOptions& options,
                    Reporter& report) {
    if (const char* why = DenormalsSkipped(m, options)) {
        report.Line(Status::Skip, m.who, "denormals", why);
        return;
    }
    std::string error;
    auto in = Instance::Create(pack, m.index, &error);
    if (!in) {
        report.Line(Status::Fail, m.who, "denormals", error);
        return;
    }
    const DenormalCost cost = MeasureDenormals(*in, m, options);
    // Held at 1 ns or more, because the two ratios divide by it.
    const double noise = std::max(cost.noise, 1.0);
    const double rs = cost.subnormal / noise;
    const double rd = cost.decayed / noise;
    const double worst = std::max(rs, rd);
    // The worse of both ratios decides. With 1000 ns for noise, 1300 for subnormals and 2500 after
    // the decay, the worst is 2.5 and the line a FAIL, or a WARN with the option. Exactly 2.0
    // still warns and exactly 1.2 passes.
    const Status status = cost.asleep   ? Status::Fail
                          : worst > 2.0 ? (options.denormalsWarnOnly ? Status::Warn : Status::Fail)
                          : worst > 1.2 ? Status::Warn
                                        : Status::Pass;
    Problems problems;
    if (cost.asleep) problems.Add("the module slept while its inputs streamed");
    report.Line(status, m.who, "denormals",
                Fmt("cost against white noise: subnormal input %.2fx, silence after %.0f s of "
                    "decay %.2fx (best of %d runs of %d blocks of %d at %g Hz; above 1.2 warns, "
                    "above 2 fails)",
                    rs, kDecaySeconds, rd, kMeasureRepeats, kMeasureBlocks, kMeasureBlock,
                    static_cast<double>(kMeasureRate)),
                problems);
}

// ---- GUI halves -------------------------------------------------------------------

std::string RandomText(Rng& rng) {
    static const char kChars[] = " ,.-+0123456789eEabcxyzHdB<>=%\t";
    // One draw in twelve for each special case; the remaining four in twelve make a list of short
    // entries separated by commas.
    switch (rng.Below(12)) {
        case 0: return "";
        case 1: {
            std::string t(static_cast<size_t>(kLongText), ' ');
            // One less than the size of the array, so that the zero at its end is never drawn.
            for (char& c : t) c = kChars[rng.Below(sizeof kChars - 1)];
            return t;
        }
        case 2: return std::string(static_cast<size_t>(kLongText), ',');
        case 3: return std::string(static_cast<size_t>(kLongText), '9');
        case 4: {
            // Lengths at and next to round sizes, where a copy into a fixed buffer would first go
            // wrong by one.
            static const int32_t lengths[] = {99, 100, 255, 256, 1023, 1024, 1025};
            std::string t(static_cast<size_t>(lengths[rng.Below(7)]), 'x');
            for (char& c : t) c = kChars[rng.Below(sizeof kChars - 1)];
            return t;
        }
        case 5: {
            std::string t(static_cast<size_t>(rng.Below(64)), ' ');
            // Bytes from 1 to 255, most such texts being no valid UTF-8; zero has a case of its
            // own below.
            for (char& c : t) c = static_cast<char>(1 + rng.Below(255));
            return t;
        }
        // The length is given because the constructor would otherwise stop at the zero in the
        // middle.
        case 6: return std::string("ab\0cd", 5);
        case 7: {
            static const char* const numbers[] = {"12.5 dB", "-3.75", "1e40", "-1e40",    "nan",
                                                  "inf",     "0x1p3", " 3",   "2,0,-1,9", "<auto>"};
            return numbers[rng.Below(10)];
        }
        default: {
            std::string t;
            // Up to 19 entries of up to 5 characters each. Empty entries occur, and so do commas
            // within an entry, so lists come out irregular.
            const uint32_t entries = rng.Below(20);
            for (uint32_t k = 0; k < entries; ++k) {
                if (k) t += ',';
                const uint32_t len = rng.Below(6);
                for (uint32_t c = 0; c < len; ++c) t += kChars[rng.Below(sizeof kChars - 1)];
            }
            return t;
        }
    }
}

float RandomFloat(Rng& rng) {
    const float inf = std::numeric_limits<float>::infinity();
    // Values at the edges of float arithmetic and of conversion: the last two are the first floats
    // outside the int32_t range on either side, 2147483648 being one more than its maximum.
    const float specials[] = {0.0f,
                              -0.0f,
                              1.0f,
                              -1.0f,
                              0.5f,
                              440.0f,
                              std::numeric_limits<float>::quiet_NaN(),
                              -std::numeric_limits<float>::quiet_NaN(),
                              inf,
                              -inf,
                              std::numeric_limits<float>::max(),
                              -std::numeric_limits<float>::max(),
                              1e30f,
                              -1e30f,
                              std::numeric_limits<float>::min(),
                              std::numeric_limits<float>::denorm_min(),
                              -std::numeric_limits<float>::denorm_min(),
                              1e-30f,
                              2147483648.0f,
                              -2147483904.0f};
    switch (rng.Below(4)) {
        case 0: return specials[rng.Below(sizeof specials / sizeof specials[0])];
        case 1: return rng.Uniform(-10.0f, 10.0f);
        case 2: return rng.Uniform(-1e6f, 1e6f);
        // Any 32 bits as a float, so NaNs with unusual bits and subnormals turn up as well.
        default: return FromBits(static_cast<uint32_t>(rng.Next()));
    }
}

int32_t RandomInt(Rng& rng, const PinInfo& pin) {
    // Most values for an enum pin come from its own list or lie right beside it. A list that is
    // empty or does not parse falls through to the general integers below.
    if (pin.datatype == DT_ENUM && rng.Chance(70)) {
        std::vector<int32_t> values;
        std::string why;
        if (ParseChoices(pin.extra, &values, &why) && !values.empty()) {
            const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
            switch (rng.Below(4)) {
                // One below the lowest choice, and in the next case one above the highest, so
                // choices 0 to 3 give -1 and 4. At the limits of int32_t the choice itself is
                // used, as one further would overflow.
                case 0: return *lo == INT32_MIN ? *lo : *lo - 1;
                case 1: return *hi == INT32_MAX ? *hi : *hi + 1;
                default: return values[rng.Below(static_cast<uint32_t>(values.size()))];
            }
        }
    }
    const int32_t specials[] = {0, 1, -1, 2, INT32_MIN, INT32_MAX, 1000, -1000};
    switch (rng.Below(3)) {
        case 0: return specials[rng.Below(8)];
        case 1: return static_cast<int32_t>(rng.Below(40)) - 10;
        // Reduced to 32 bits while unsigned, which takes the low bits of the draw without regard
        // to sign.
        default: return static_cast<int32_t>(static_cast<uint32_t>(rng.Next()));
    }
}

PinValue RandomValue(Rng& rng, const PinInfo& pin) {
    switch (pin.datatype) {
        case DT_TEXT: return PinValue::Text(RandomText(rng));
        case DT_FLOAT:
        case DT_FSAMPLE: return PinValue::Float(RandomFloat(rng));
        case DT_BOOL:
            // One time in five an integer that need not be 0 or 1, since a host hands a bool over
            // as a plain number.
            return PinValue::Int(rng.Chance(80) ? static_cast<int32_t>(rng.Below(2))
                                                : RandomInt(rng, pin));
        default: return PinValue::Int(RandomInt(rng, pin));
    }
}

std::string Describe(const PinInfo& pin, const PinValue& v) {
    // Texts can be 10000 characters long; in full they would fill the message and push out what
    // comes after them.
    if (pin.datatype == DT_TEXT && v.text.size() > 40)
        return Fmt("a text of %zu characters", v.text.size());
    return FormatValue(pin, v);
}

// What the GUI sequences of a module add up to.
struct GuiTotals {
    // Writes that never stop coming back under deferred echo are kept apart from the faults, as
    // they lead to a WARN and not to a FAIL.
    Problems problems, deferredStorms;
    int64_t changes = 0, idles = 0, inits = 0, idleOnBefore = 0;
    int32_t deepest = 0;
};

const Echo kEchoes[] = {Echo::Nested, Echo::Deferred, Echo::Off};
// Runs parallel to kEchoes: one index, held in echo, picks both the mode and its name.
const char* const kEchoNames[] = {"nested", "deferred", "off"};

// One random step of a sequence; `step` says what it was.
void GuiStep(Instance& in, const Model& m, Rng& rng, int32_t k, int32_t& echo, std::string& step,
             GuiTotals& t) {
    // Of 100 steps about 62 set a pin, 16 make idle calls, 7 move the clock, 5 the Control key, 4
    // change the echo, 2 initialise again and 4 repeat a value. For a module without pins the
    // first share goes to idle calls and the last one does nothing.
    const uint32_t r = rng.Below(100);
    if (r < 62 && !m.pins.empty()) {
        const PinInfo& pin = m.pins[rng.Below(static_cast<uint32_t>(m.pins.size()))];
        const PinValue v = RandomValue(rng, pin);
        // The text is ready before the call is made, as the check after the step names it in every
        // problem it finds.
        step = Fmt("step %d: pin %d set to %s", k, pin.index, Describe(pin, v).c_str());
        in.Set(pin.index, v);
        ++t.changes;
    } else if (r < 78) {
        // Now and then a long row of idle calls, in which a half that keeps its idle calls on
        // without need has time to show it.
        const int32_t n = rng.Chance(10) ? 500 : static_cast<int32_t>(1 + rng.Below(30));
        step = Fmt("step %d: %d idle calls", k, n);
        in.SetClockMs(in.ClockMs() + static_cast<int32_t>(rng.Below(50)));
        in.Idle(n);
    } else if (r < 85) {
        const int32_t ms = rng.Chance(5) ? static_cast<int32_t>(rng.Next())
                                         : static_cast<int32_t>(rng.Below(1000));
        step = Fmt("step %d: clock moved on by %d ms", k, ms);
        // Added as unsigned numbers, so the clock wraps from its largest value to its smallest, as
        // a millisecond counter does, without signed overflow.
        in.SetClockMs(
            static_cast<int32_t>(static_cast<uint32_t>(in.ClockMs()) + static_cast<uint32_t>(ms)));
    } else if (r < 90) {
        const bool down = rng.Chance(50);
        step = Fmt("step %d: Control key %s", k, down ? "down" : "up");
        in.SetControlKey(down);
    } else if (r < 94) {
        // Written back to the caller, whose check needs the current mode to name it and to tell a
        // deferred storm from a fault.
        echo = static_cast<int32_t>(rng.Below(3));
        step = Fmt("step %d: echo %s", k, kEchoNames[echo]);
        in.SetEcho(kEchoes[echo]);
    } else if (r < 96) {
        const int32_t again = static_cast<int32_t>(rng.Below(2));
        step = Fmt("step %d: Initialise(%d) again", k, again);
        in.Initialise(again);
        ++t.inits;
    } else if (!m.pins.empty()) {
        const PinInfo& pin = m.pins[rng.Below(static_cast<uint32_t>(m.pins.size()))];
        step = Fmt("step %d: pin %d notified again, unchanged", k, pin.index);
        // A host may report a pin again although nothing changed; the half has to take that
        // without harm.
        in.Set(pin.index, in.Value(pin.index));
        ++t.changes;
    }
}

// Sequence s: a GUI half made with random presets, Initialise, then random
// steps until one ends in a fatal error. False when no object could be made.
bool RunGuiSequence(const Pack& pack, const Model& m, const ValidateOptions& options, int32_t s,
                    GuiTotals& t) {
    // Depends on the seed, the module and s alone, so a sequence repeats exactly no matter how
    // many others ran before it.
    Rng rng(
        Mix(Mix(options.seed, 0x6E1 + static_cast<uint64_t>(m.index)), static_cast<uint64_t>(s)));
    std::string error;
    auto in = Instance::Create(pack, m.index, &error);
    if (!in) {
        t.problems.Add(error);
        return false;
    }
    // Together with flag this goes through all six pairs of echo mode and Initialise argument,
    // eight times each in 48 sequences. Sequence 4, for instance, has deferred echo and
    // Initialise(1).
    int32_t echo = s % 3;
    in->SetEcho(kEchoes[echo]);
    const int32_t flag = (s / 3) % 2;
    // Starts anywhere in the int32_t range, negative values included, because a module may count
    // on differences of the clock but not on its sign.
    in->SetClockMs(static_cast<int32_t>(rng.Next()));
    // Presets are values the pins hold before Initialise is called. With argument 1 about half the
    // pins get one, with argument 0 this happens in three sequences out of ten only.
    if (flag == 1 || rng.Chance(30))
        for (const PinInfo& pin : m.pins)
            if (rng.Chance(50)) in->Preset(pin.index, RandomValue(rng, pin));

    std::string step;
    // Run after Initialise and after every step. Faults are noted and the sequence goes on; a
    // fatal error answers false and ends it.
    auto check = [&]() {
        t.deepest = std::max(t.deepest, in->MaxNesting());
        const std::string where = Fmt("sequence %d (echo %s, Initialise %d), %s", s,
                                      kEchoNames[echo], flag, step.c_str());
        for (const std::string& f : in->Faults()) t.problems.Add(where + ": " + f);
        // The kind of storm is recognised by words within the fatal message, so these have to
        // change together with the text that the instance gives.
        if (!in->FatalError().empty()) {
            // Writes that keep coming back only when the host reports them
            // late are endless ping-pong with such a host, not a nesting
            // fault (the host caps nesting and reports that as a fault of
            // its own): a warning.
            const bool late = kEchoes[echo] == Echo::Deferred &&
                              in->FatalError().find("reported back") != std::string::npos;
            (late ? t.deferredStorms : t.problems).Add(where + ": " + in->FatalError());
            return false;
        }
        return true;
    };
    in->BeginCommand();
    step = Fmt("Initialise(%d)", flag);
    in->Initialise(flag);
    ++t.inits;
    bool alive = check();
    for (int32_t k = 0; k < kGuiSteps && alive; ++k) {
        in->BeginCommand();
        GuiStep(*in, m, rng, k, echo, step, t);
        alive = check();
    }
    // Read while the GUI half still exists, as Close ends the idle calls that are being counted.
    t.idles += in->IdleCalls();
    if (in->IdleOn()) ++t.idleOnBefore;
    in->BeginCommand();
    in->Close();
    // Idle calls left on would reach an object that is gone, so the half has to switch them off by
    // the time it is destroyed.
    if (in->IdleOn())
        t.problems.Add(Fmt("sequence %d: idle calls still on after the GUI half was destroyed", s));
    // Also after a fatal error, which concerns this sequence alone; the next one starts with a new
    // instance.
    return true;
}

void ReportGui(const Model& m, GuiTotals& t, Reporter& report) {
    std::string figure =
        Fmt("%d seeded sequences, all echo modes, Initialise 0 and 1: %lld pin "
            "changes, %lld idle calls, %lld Initialise; nesting depth at most %d; "
            "idle calls off after every destruction (on before it in %lld)",
            kGuiSequences, static_cast<long long>(t.changes), static_cast<long long>(t.idles),
            static_cast<long long>(t.inits), t.deepest, static_cast<long long>(t.idleOnBefore));
    if (!t.problems.empty()) {
        // Taken before the merge, so the headline counts the faults alone while the deferred
        // storms still show up among the details. The merge changes the caller's totals, which are
        // not used again.
        const int64_t found = t.problems.count;
        t.problems.Merge(t.deferredStorms);
        report.Line(
            Status::Fail, m.who, "gui",
            Fmt("%lld fault(s) in %d seeded sequences (all echo modes, Initialise 0 and "
                "1: %lld pin changes, %lld idle calls, %lld Initialise); nesting depth at "
                "most %d",
                static_cast<long long>(found), kGuiSequences, static_cast<long long>(t.changes),
                static_cast<long long>(t.idles), static_cast<long long>(t.inits), t.deepest),
            t.problems);
    } else if (!t.deferredStorms.empty()) {
        figure +=
            Fmt("; in %lld sequences its own writes never stopped coming back when "
                "reported after its call (deferred echo)",
                static_cast<long long>(t.deferredStorms.count));
        report.Line(Status::Warn, m.who, "gui", figure, t.deferredStorms);
    } else {
        report.Line(Status::Pass, m.who, "gui", figure);
    }
}

void CheckGui(const Pack& pack, const Model& m, const ValidateOptions& options, Reporter& report) {
    GuiTotals totals;
    // Stops at the first failure to make an instance, which would otherwise repeat the same
    // problem for each remaining sequence.
    for (int32_t s = 0; s < kGuiSequences; ++s)
        if (!RunGuiSequence(pack, m, options, s, totals)) break;
    ReportGui(m, totals, report);
}

}  // namespace

// ---- the run ----------------------------------------------------------------------

int Validate(const Pack& pack, const std::vector<int32_t>& modules, const ValidateOptions& options,
             std::ostream& out) {
    Reporter report(out);
    CheckRegistry(pack, report);

    const std::vector<ModuleInfo> listed = pack.List();
    // An empty list stands for all modules; a list that was given is followed in its order.
    std::vector<int32_t> chosen = modules;
    if (chosen.empty())
        for (const ModuleInfo& info : listed) chosen.push_back(info.index);
    // A listing that is empty or does not end leaves no module to check.
    if (!pack.ListingProblem().empty()) {
        out << "validate: " << pack.ListingProblem() << ": no module is checked\n";
        chosen.clear();
    }
    for (int32_t index : chosen) {
        // New for each module: SortPins and FindSignals append to its lists and would mix the pins
        // of two modules otherwise.
        Model m;
        m.index = index;
        // The listing starts at 0 without gaps, so a module's index is also its position in it.
        m.name = index < static_cast<int32_t>(listed.size())
                     ? listed[static_cast<size_t>(index)].name
                     : "?";
        m.who = std::to_string(index) + " " + m.name;
        // A module that cannot be made or whose halves are unusable gets no further checks, as all
        // of them take working objects for granted.
        if (!CheckMake(pack, m, options, report)) continue;
        // Its answer does not hold up the rest: the audio and GUI checks run on a table with
        // problems too.
        CheckPins(pack, m, report);
        FindSignals(pack, m, options);
        CheckAudio(pack, m, options, report);
        CheckDenormals(pack, m, options, report);
        CheckGui(pack, m, options, report);
    }
    // Warnings are named on a line of their own and then count as passed: 5 PASS and 2 WARN lines
    // make 7 passed, and the exit code stays 0.
    const int warned = report.Count(Status::Warn);
    if (warned) out << "validate: " << warned << (warned == 1 ? " warning\n" : " warnings\n");
    out << "validate: " << report.Count(Status::Pass) + warned << " passed, "
        << report.Count(Status::Fail) << " failed, " << report.Count(Status::Skip) << " skipped\n";
    out.flush();
    return report.Count(Status::Fail) ? 1 : 0;
}

namespace {

// A settings file is a short table: it is read whole, up to this size.
constexpr uintmax_t kMaxSettingsBytes = uintmax_t{1} << 20;

// Reads a settings file: one setting a line, MODULE, PIN and VALUE separated
// by tabs; blank lines and lines starting with '#' are skipped, and so is a
// UTF-8 byte-order mark at the start. False with a message naming the line;
// also for a setting given before, in this file or another.
bool ReadSettings(const std::string& path, std::vector<ValidateSetting>* settings,
                  std::string* error) {
    // A FIFO or a device may never end: only a regular file is opened.
    std::string why = NotARegularFile(path);
    std::error_code ec;
    if (why.empty() && std::filesystem::file_size(PathFromUtf8(path), ec) > kMaxSettingsBytes)
        why = "larger than " + std::to_string(kMaxSettingsBytes >> 20) + " MiB";
    std::ifstream in;
    if (why.empty()) {
        in = OpenIn(path);
        if (!in) why = "it cannot be opened";
    }
    if (!why.empty()) {
        *error = "cannot read the settings file '" + path + "' (" + why + ")";
        return false;
    }
    int line = 0;
    // Counts while reading, because a file may grow after its size was asked. Each line adds 1 for
    // its line end, also a last line that has none, which is why the limit below allows one byte
    // more.
    uintmax_t read = 0;
    for (std::string text; std::getline(in, text);) {
        read += text.size() + 1;
        if (read > kMaxSettingsBytes + 1) {
            *error = "cannot read the settings file '" + path + "' (larger than " +
                     std::to_string(kMaxSettingsBytes >> 20) + " MiB)";
            return false;
        }
        if (++line == 1 && text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
        // Files with CRLF line ends leave the CR on the line, where it would spoil the number and
        // make an empty line look filled.
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (text.empty() || text[0] == '#') continue;
        const size_t a = text.find('\t');
        const size_t b = a == std::string::npos ? a : text.find('\t', a + 1);
        ValidateSetting s;
        // Without two tabs the names stay empty and the test below refuses the line.
        if (b != std::string::npos) {
            s.module = text.substr(0, a);
            s.pin = text.substr(a + 1, b - a - 1);
        }
        s.where = path + ":" + std::to_string(line);
        // The order counts: the value is cut out and parsed only once both tabs are known to
        // exist. A third tab is refused, so a line with a fourth column is an error and not a
        // value with something behind it.
        if (b == std::string::npos || s.module.empty() || s.pin.empty() ||
            text.find('\t', b + 1) != std::string::npos ||
            !ParseFloat(text.substr(b + 1), &s.value) || !std::isfinite(s.value)) {
            *error = s.where + ": a setting is MODULE, PIN and a finite VALUE, separated by tabs";
            return false;
        }
        // Searches the settings of the files read earlier as well, since all of them go into one
        // list; the message names both places.
        const auto before = std::find_if(
            settings->begin(), settings->end(),
            [&](const ValidateSetting& o) { return o.module == s.module && o.pin == s.pin; });
        if (before != settings->end()) {
            *error = s.where + ": pin \"" + s.pin + "\" of \"" + s.module +
                     "\" has a setting already, at " + before->where;
            return false;
        }
        settings->push_back(std::move(s));
    }
    // The loop ends in the same way at the end of the file and at a read error. Without this test
    // a file that broke off half-way would pass as a shorter one.
    if (in.bad()) {
        *error = "cannot read the settings file '" + path + "' (a read failed)";
        return false;
    }
    return true;
}

// Every setting names a module of the pack and one of its sample-stream
// inputs that is a setting, not a signal input (one whose stream state the
// module reads: it carries the validator's test signals).
bool CheckSettings(const Pack& pack, const std::vector<ValidateSetting>& settings,
                   std::string* error) {
    const std::vector<ModuleInfo> modules = pack.List();
    for (const ValidateSetting& s : settings) {
        // Looks for the exact name only, though modules on the command line may also be given by
        // index.
        const auto m = std::find_if(modules.begin(), modules.end(),
                                    [&](const ModuleInfo& info) { return info.name == s.module; });
        if (m == modules.end()) {
            *error =
                s.where + ": a setting names \"" + s.module + "\", which is no module of the pack";
            return false;
        }
        VxHandle* h = pack.MakeModule(m->index, VX_KIND_AUDIO, &QuietHost, 0);
        if (!CheckHandle(h, VX_KIND_AUDIO).empty()) continue;  // the make check reports it
        auto* plug = reinterpret_cast<VxAudioPlug*>(h);
        const std::vector<PinInfo> pins = ReadPins(plug);
        // Closed as soon as the pins are read; StateReadInputs makes an instance of its own.
        plug->close(plug);
        std::vector<int32_t> audioIn;
        int32_t named = -1;
        for (const PinInfo& p : pins) {
            if (!p.isAudio() || p.direction != DR_IN) continue;
            audioIn.push_back(p.index);
            // When two inputs have the same name, the first one is the one looked at.
            if (p.name == s.pin && named < 0) named = p.index;
        }
        if (named < 0) {
            *error = s.where + ": a setting names pin \"" + s.pin + "\" of \"" + s.module +
                     "\", which has no sample-stream input of that name";
            return false;
        }
        // Uses the same test as FindSignals, so a setting accepted here is sure to belong to an
        // input that the checks treat as a setting.
        if (StateReadInputs(pack, m->index, audioIn).count(named)) {
            *error = s.where + ": a setting names pin \"" + s.pin + "\" of \"" + s.module +
                     "\", a signal input (the module reads its stream state): it carries "
                     "the test signals, and only the other sample-stream inputs take a setting";
            return false;
        }
    }
    return true;
}

}  // namespace

const char* const kValidateSynopsis =
    "vexhost validate [--seed N] [--allow-unbuilt] [--no-timing]\n"
    "                 [--denormals-warn-only] [--settings FILE]... PACK [MODULE...]";

int ValidateCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    CommandLine cl("validate",
                   "Checks the pack's registry, then every module (or the ones named) against "
                   "the contract a host relies on, one line per check and module (see "
                   "docs/validate.md).",
                   kValidateSynopsis);
    ValidateOptions options;
    std::string path;
    std::vector<std::string> names, settingsFiles;
    cl.Number("--seed", &options.seed, 0, UINT64_MAX, true, "seed", "N",
              "the seed every random sequence derives from, so a run repeats (default "
              "0x56584C32)");
    cl.Flag("--allow-unbuilt", &options.allowUnbuilt,
            "a module whose makeModule answers null is a SKIP, not a FAIL");
    bool noTiming = false;
    cl.Flag("--no-timing", &noTiming, "skip the denormal cost measurement");
    cl.Flag("--denormals-warn-only", &options.denormalsWarnOnly,
            "a denormal cost above the FAIL mark is a WARN");
    cl.Texts("--settings", &settingsFiles, "FILE",
             "values for sample-stream settings in place of their defaults: lines of MODULE, "
             "PIN and VALUE separated by tabs");
    cl.Argument("PACK", &path, "the pack file");
    cl.Arguments("MODULE", &names, false,
                 "the modules to check, by name or index (all when none is given)");
    cl.Footer(
        "Exit codes:\n"
        "  0    every check passed\n"
        "  1    a check failed, or the pack cannot be loaded\n"
        "  2    a usage error: a bad option or seed, a settings file that cannot be read or "
        "does not parse, that names no module or sample-stream input of the pack or a signal "
        "input, or gives a pin a second setting, an unknown module\n"
        "  9    memory ran out");
    // Any other code means the command is over, and it is handed on as the exit code. The
    // variables registered above hold their values only after this call.
    if (const int code = cl.Parse(args, out, err); code != CommandLine::kGoOn) return code;
    options.timing = !noTiming;
    std::string error;
    // Read in the order given and before the pack is loaded, so a mistake in a file is reported
    // without running any code of the pack.
    for (const std::string& file : settingsFiles) {
        if (!ReadSettings(file, &options.settings, &error)) {
            cl.Error(err, error);
            return kUsageExit;
        }
    }
    // A pack whose listing is empty or does not end is loaded all the same:
    // the registry check says what is wrong with it, and nothing else runs.
    Pack pack;
    if (!pack.Load(path, &error, Listing::Unchecked)) {
        cl.Error(err, error);
        return 1;
    }
    // Settings and module names cannot be looked up in a listing that is empty or has no end, so
    // both are passed over and the registry check alone runs.
    if (!pack.ListingProblem().empty()) {
        out << "vexhost validate " << path << " (seed " << options.seed << ")\n";
        Validate(pack, {}, options, out);  // its registry check fails
        return 1;
    }
    // Ends the command before any check has printed a line, so a usage error never comes in the
    // middle of results.
    if (!CheckSettings(pack, options.settings, &error)) {
        cl.Error(err, error);
        return kUsageExit;
    }
    std::vector<int32_t> modules;
    for (const std::string& name : names) {
        const int32_t index = pack.Find(name);
        if (index < 0) {
            cl.Error(err, "no module \"" + name + "\" in " + path);
            return kUsageExit;
        }
        // A module that is named twice is also checked twice.
        modules.push_back(index);
    }
    // Prints the seed even when it is the default, so that a run with findings can be repeated
    // from its output through --seed.
    out << "vexhost validate " << path << " (seed " << options.seed << ")\n";
    return Validate(pack, modules, options, out);
}

}  // namespace vexhost
