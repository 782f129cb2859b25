// vexhost validate: what a pack says of itself (its registry, the making of
// each module, its pin tables) and which of a module's inputs are signals.

#include <algorithm>
#include <climits>
#include <cstring>

#include "rt_monitor.h"
#include "validate/checks.h"

namespace vexhost::validation {

namespace {

// ---- what the ABI promises of every pack -------------------------------------------

constexpr int32_t kSdkVersion = 2230;
constexpr int32_t kFlags = 0x200;
constexpr int32_t kGuiFlags = 0x100;
constexpr int32_t kKnownPinFlags = IO_UI_COMMUNICATION | IO_HOST_FLAG_4;
// How far past the first false answer the registry is probed.
constexpr int32_t kProbesPastEnd = 64;

// ---- registry ---------------------------------------------------------------------

// What the registry check found, step by step.
struct RegistryScan {
    Problems problems;
    int calls = 0;  // of getModuleProperties
    int makes = 0;  // of makeModule with a bad index or kind
    int32_t listed = 0;
    bool endless = false;
};

// What a record's texts point at until the pack writes them (its numbers
// hold -7).
const char* const kSentinel = "untouched";

// Whether a record is as the host handed it over.
bool Untouched(const ModuleProperties& p) {
    return p.name == kSentinel && p.id == kSentinel && p.about == kSentinel && p.flags == -7 &&
           p.gui_flags == -7;
}

// One listed row: its texts written, unique, and its flags the ABI's.
void CheckRow(int32_t i, const ModuleProperties& p, std::set<std::string>& ids,
              std::set<std::string>& names, Problems& problems) {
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
void ScanListing(const hostkit::Pack& pack, RegistryScan& scan) {
    Problems& problems = scan.problems;
    std::set<std::string> ids, names;
    int32_t& listed = scan.listed;
    for (; listed <= hostkit::kMaxModules; ++listed) {
        ModuleProperties p{kSentinel, kSentinel, kSentinel, -7, -7, -7};
        ++scan.calls;
        const int32_t i = listed;
        const bool answered = pack.GetModuleProperties(i, &p) != 0;
        if (p.sdk_version != kSdkVersion)
            problems.Add(Fmt("index %d: sdk_version %d, not %d", i, p.sdk_version, kSdkVersion));
        if (!answered) {
            if (!Untouched(p))
                problems.Add(Fmt("index %d: fields other than sdk_version were written", i));
            break;
        }
        CheckRow(i, p, ids, names, problems);
    }
    scan.endless = listed > hostkit::kMaxModules;
    if (scan.endless) {
        // What is wrong first, before what the endless rows repeat.
        Problems first;
        first.Add(
            Fmt("answers true for every index up to %d: the listing does not end within "
                "the %d modules a host lists",
                hostkit::kMaxModules, hostkit::kMaxModules));
        first.Merge(problems);
        problems = first;
    }
    if (listed == 0) problems.Add("index 0 answers false: the pack lists no module");
    const size_t hostListed = pack.List().size();
    if (!scan.endless && hostListed != static_cast<size_t>(listed))
        problems.Add(Fmt("a host lists %zu modules, a second reading %d", hostListed, listed));
    if (scan.endless) listed = hostkit::kMaxModules;
}

// The indexes that only a sign reaches; past the end (where there is one),
// and those that only a wrap-around reaches.
std::vector<int32_t> OutsideIndexes(const RegistryScan& scan) {
    std::vector<int32_t> outside = {-1, -2, INT32_MIN};
    if (!scan.endless) {
        const int32_t listed = scan.listed;
        outside.insert(outside.end(), {INT32_MAX, INT32_MAX - 1});
        for (int32_t k = 1; k <= kProbesPastEnd && listed < INT32_MAX - k; ++k)
            outside.push_back(listed + k);
        for (int64_t distant : {int64_t{1000}, int64_t{65536}, int64_t{1} << 24})
            if (distant > listed + kProbesPastEnd) outside.push_back(static_cast<int32_t>(distant));
    }
    return outside;
}

// Every index outside the listing answers false and writes sdk_version alone.
void ProbeOutside(const hostkit::Pack& pack, const std::vector<int32_t>& outside,
                  RegistryScan& scan) {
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
void MakeNothingOutside(const hostkit::Pack& pack, std::vector<int32_t> outside,
                        RegistryScan& scan) {
    auto mustBeNull = [&](int32_t index, int32_t kind) {
        ++scan.makes;
        VxHandle* h = pack.MakeModule(index, kind, &QuietHost, 0);
        if (h == nullptr) return;
        scan.problems.Add(Fmt("makeModule(%d, %d) made an object", index, kind));
        if (hostkit::CheckHandle(h, VX_KIND_AUDIO).empty() ||
            hostkit::CheckHandle(h, VX_KIND_GUI).empty())
            CloseHandle(h);
    };
    const int32_t badKinds[] = {0, 3, 4, -1, 255, INT32_MIN, INT32_MAX};
    for (int32_t i = 0; i < scan.listed; ++i)
        for (int32_t kind : badKinds) mustBeNull(i, kind);
    if (!scan.endless) outside.push_back(scan.listed);
    for (int32_t i : outside)
        for (int32_t kind : {VX_KIND_AUDIO, VX_KIND_GUI}) mustBeNull(i, kind);
}

}  // namespace

// The registry as the ABI describes it for any pack: indexes 0 to N - 1
// answer true and fill the record, every other index answers false and
// writes sdk_version alone, and makeModule makes objects for those N
// indexes and the two kinds only. N is where a host's listing stops.
void CheckRegistry(const hostkit::Pack& pack, Reporter& report) {
    RegistryScan scan;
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
bool CheckMake(const hostkit::Pack& pack, const Model& m, const ValidateOptions& options,
               Reporter& report) {
    Problems problems;
    VxHandle* made[2][2] = {};
    const int32_t kinds[2] = {VX_KIND_AUDIO, VX_KIND_GUI};
    bool missing = false;
    for (int k = 0; k < 2; ++k)
        for (int n = 0; n < 2; ++n) {
            made[k][n] = pack.MakeModule(m.index, kinds[k], &QuietHost, 101 + n);
            if (made[k][n] == nullptr) {
                missing = true;
                continue;
            }
            const std::string problem = hostkit::CheckHandle(made[k][n], kinds[k]);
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
    for (int k = 0; k < 2; ++k)
        for (int n = 0; n < 2; ++n)
            if (made[k][n] && (n == 0 || made[k][n] != made[k][0])) CloseHandle(made[k][n]);
    if (missing) {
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
    const int64_t before = rt::LiveBlocks();
    for (int order = 0; order < 2 && problems.empty(); ++order)
        for (int c = 0; c < kCycles; ++c) {
            VxHandle* a = pack.MakeModule(m.index, VX_KIND_AUDIO, &QuietHost, c);
            VxHandle* g = pack.MakeModule(m.index, VX_KIND_GUI, &QuietHost, c);
            if (!a || !g) {
                problems.Add(Fmt("makeModule answered null at cycle %d", c));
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
    return true;
}

namespace {

// ---- pin tables -------------------------------------------------------------------

// The raw pin records up to the first false answer; every index past it (and
// those only a sign or a wrap-around reaches) answers false.
std::vector<SEPinProperties> ReadRawPins(VxAudioPlug* plug, Problems& problems) {
    constexpr int32_t kLimit = 1024;
    std::vector<SEPinProperties> raw;
    for (int32_t i = 0; i < kLimit; ++i) {
        SEPinProperties p;
        std::memset(&p, 0xA5, sizeof p);  // the SDK zeroes the record before filling it
        if (!plug->get_pin_properties(plug, i, &p)) break;
        raw.push_back(p);
    }
    const int32_t n = static_cast<int32_t>(raw.size());
    if (n == kLimit) problems.Add(Fmt("answers true for all of the first %d indexes", kLimit));
    std::vector<int32_t> probes = {-1, -2, INT32_MIN, INT32_MAX, 4096, 65536};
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
    uintptr_t begin, end;
    int32_t pin;
};

// One pin's record: its fields, its binding (into `spans`), its choices and
// default, and the same description from a second object.
void CheckPinRecord(int32_t i, const SEPinProperties& p, const hostkit::PinInfo& pin,
                    const std::vector<hostkit::PinInfo>& again, std::vector<Span>& spans,
                    Problems& problems) {
    const std::string at = Fmt("pin %d \"%s\"", i, pin.name.c_str());
    if (p.name == nullptr || *p.name == '\0') problems.Add(Fmt("pin %d has no name", i));
    if (p.direction != DR_IN && p.direction != DR_OUT)
        problems.Add(Fmt("%s: direction %d", at.c_str(), p.direction));
    if (std::strcmp(hostkit::DatatypeName(p.datatype), "unknown") == 0)
        problems.Add(Fmt("%s: data type %d", at.c_str(), p.datatype));
    if (p.flags & ~kKnownPinFlags)
        problems.Add(Fmt("%s: unknown flag bits 0x%x", at.c_str(),
                         static_cast<unsigned>(p.flags & ~kKnownPinFlags)));
    if (p.reserved != 0) problems.Add(Fmt("%s: reserved word is not zero", at.c_str()));
    if (pin.guiSide()) {
        if (p.variable_address != nullptr)
            problems.Add(Fmt("%s: GUI-side pin bound to an audio-side member", at.c_str()));
    } else {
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
    if (pin.hasDefault) {
        PinValue v;
        std::string why;
        if (!ParseValue(pin, pin.defaultValue, false, &v, &why))
            problems.Add(Fmt("%s: default \"%s\" does not parse: %s", at.c_str(),
                             pin.defaultValue.c_str(), why.c_str()));
    }
    if (static_cast<size_t>(i) < again.size()) {
        const hostkit::PinInfo& b = again[static_cast<size_t>(i)];
        if (b.name != pin.name || b.direction != pin.direction || b.datatype != pin.datatype ||
            b.flags != pin.flags || b.hasDefault != pin.hasDefault ||
            b.defaultValue != pin.defaultValue || b.hasExtra != pin.hasExtra ||
            b.extra != pin.extra)
            problems.Add(Fmt("%s is described differently by a second object", at.c_str()));
    }
}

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
    for (const hostkit::PinInfo& pin : m.pins) {
        if (pin.guiSide())
            m.guiPins.push_back(pin.index);
        else if (pin.datatype == DT_FSAMPLE)
            (pin.direction == DR_IN ? m.audioIn : m.audioOut).push_back(pin.index);
        else if (pin.datatype != DT_TEXT)
            (pin.direction == DR_IN ? m.controlIn : m.controlOut).push_back(pin.index);
    }
}

}  // namespace

bool CheckPins(const hostkit::Pack& pack, Model& m, Reporter& report) {
    Problems problems;
    VxHandle* h1 = pack.MakeModule(m.index, VX_KIND_AUDIO, &QuietHost, 1);
    VxHandle* h2 = pack.MakeModule(m.index, VX_KIND_AUDIO, &QuietHost, 2);
    auto* plug = reinterpret_cast<VxAudioPlug*>(h1);
    auto* other = reinterpret_cast<VxAudioPlug*>(h2);

    const std::vector<SEPinProperties> raw = ReadRawPins(plug, problems);
    const int32_t n = static_cast<int32_t>(raw.size());
    m.pins = hostkit::ReadPins(plug);
    const std::vector<hostkit::PinInfo> again = hostkit::ReadPins(other);
    if (again.size() != m.pins.size())
        problems.Add(Fmt("a second object has %zu pins, not %zu", again.size(), m.pins.size()));
    std::vector<Span> spans;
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
std::set<int32_t> StateReadInputs(const hostkit::Pack& pack, int32_t module,
                                  const std::vector<int32_t>& audioIn) {
    std::set<int32_t> read;
    std::string error;
    if (audioIn.empty()) return read;
    auto in = Instance::Create(pack, module, &error);
    if (!in) return read;
    in->Open();
    for (int32_t state : {ST_STOP, ST_RUN})
        for (int32_t pin : audioIn) {
            in->BeginCommand();
            in->SetState(pin, state);
            read.insert(in->StateReads().begin(), in->StateReads().end());
        }
    in->Close();
    return read;
}

// Which sample-stream inputs are signals: those whose stream state the
// module reads when its inputs stop and start.
void FindSignals(const hostkit::Pack& pack, Model& m, const ValidateOptions& options) {
    const std::set<int32_t> read = StateReadInputs(pack, m.index, m.audioIn);
    for (int32_t pin : m.audioIn) {
        if (read.count(pin))
            m.signalIn.push_back(pin);
        else
            m.settings.emplace_back(pin,
                                    SettingValue(m, m.pins[static_cast<size_t>(pin)], options));
    }
    if (m.signalIn.empty())
        for (int32_t pin : m.controlIn)
            if (m.pins[static_cast<size_t>(pin)].datatype == DT_FLOAT) m.valueIn.push_back(pin);
}

}  // namespace vexhost::validation
