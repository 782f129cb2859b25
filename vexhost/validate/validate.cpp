#include "validate/validate.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "base/whole_file.h"
#include "cli/command_line.h"
#include "hostkit/utf8_path.h"
#include "notes/notes_file.h"
#include "validate/checks.h"

namespace vexhost {

namespace validation {

// ---- small tools ------------------------------------------------------------------

std::string Fmt(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// A host callback that answers every request with 0: for objects that are
// only made and destroyed.
int32_t VX_CALL QuietHost(VxHandle*, int32_t, int32_t, int32_t, int32_t, void*) {
    return 0;
}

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

// An enum pin's choice values, in order. False with a reason when the list
// does not parse.
bool ParseChoices(const std::string& list, std::vector<int32_t>* values, std::string* why) {
    std::vector<Choice> choices;
    if (!vexhost::ParseChoices(list, &choices, why)) return false;
    for (const Choice& c : choices) values->push_back(c.value);
    return true;
}

// A setting's value: the one the command line gives for this module and
// pin, else the pin's default.
float SettingValue(const Model& m, const hostkit::PinInfo& pin, const ValidateOptions& options) {
    for (const ValidateSetting& s : options.settings)
        if (s.module == m.name && s.pin == pin.name) return s.value;
    PinValue v = PinValue::Float(0.0f);
    std::string ignored;
    if (pin.hasDefault) ParseValue(pin, pin.defaultValue, false, &v, &ignored);
    return v.AsFloat();
}

}  // namespace validation

using namespace validation;

// ---- the run ----------------------------------------------------------------------

int Validate(const hostkit::Pack& pack, const std::vector<int32_t>& modules,
             const ValidateOptions& options, std::ostream& out) {
    Reporter report(out);
    CheckRegistry(pack, report);

    const std::vector<hostkit::ModuleInfo> listed = pack.List();
    std::vector<int32_t> chosen = modules;
    if (chosen.empty())
        for (const hostkit::ModuleInfo& info : listed) chosen.push_back(info.index);
    // A listing that is empty or does not end leaves no module to check.
    if (!pack.ListingProblem().empty()) {
        out << "validate: " << pack.ListingProblem() << ": no module is checked\n";
        chosen.clear();
    }
    for (int32_t index : chosen) {
        Model m;
        m.index = index;
        m.name = index < static_cast<int32_t>(listed.size())
                     ? listed[static_cast<size_t>(index)].name
                     : "?";
        m.who = std::to_string(index) + " " + m.name;
        if (!CheckMake(pack, m, options, report)) continue;
        CheckPins(pack, m, report);
        FindSignals(pack, m, options);
        CheckAudio(pack, m, options, report);
        CheckDenormals(pack, m, options, report);
        CheckGui(pack, m, options, report);
    }
    const int warned = report.Count(Status::Warn);
    if (warned) out << "validate: " << warned << (warned == 1 ? " warning\n" : " warnings\n");
    out << "validate: " << report.Count(Status::Pass) + warned << " passed, "
        << report.Count(Status::Fail) << " failed, " << report.Count(Status::Skip) << " skipped\n";
    out.flush();
    return report.Count(Status::Fail) ? 1 : 0;
}

namespace {

// Adds s to settings; false, with the reason, when its pin has one already.
bool AddSetting(ValidateSetting s, std::vector<ValidateSetting>* settings, std::string* error) {
    const auto before = std::find_if(
        settings->begin(), settings->end(),
        [&](const ValidateSetting& o) { return o.module == s.module && o.pin == s.pin; });
    if (before != settings->end()) {
        *error = s.where + ": pin \"" + s.pin + "\" of \"" + s.module +
                 "\" has a setting already, at " + before->where;
        return false;
    }
    settings->push_back(std::move(s));
    return true;
}

// A settings file is a short table: it is read whole, up to this size.
constexpr uintmax_t kMaxSettingsBytes = uintmax_t{1} << 20;

// Why a settings or notes file of at most `limit` bytes could not be read,
// in parentheses.
std::string WhyNotRead(const WholeFileError& error, uintmax_t limit) {
    switch (error.kind) {
        case WholeFileError::Kind::NotAFile: return "(" + error.notAFile + ")";
        case WholeFileError::Kind::TooLarge:
            return "(larger than " + std::to_string(limit >> 20) + " MiB)";
        case WholeFileError::Kind::CannotOpen: return "(it cannot be opened)";
        default: return "(a read failed)";
    }
}

// Reads a settings file: one setting a line, MODULE, PIN and VALUE separated
// by tabs; blank lines and lines starting with '#' are skipped, and so is a
// UTF-8 byte-order mark at the start. False with a message naming the line;
// also for a setting given before, in this file or another.
bool ReadSettings(const std::string& path, std::vector<ValidateSetting>* settings,
                  std::string* error) {
    std::string bytes;
    WholeFileError failed;
    if (!ReadWholeFile(path, kMaxSettingsBytes, &bytes, &failed)) {
        *error =
            "cannot read the settings file '" + path + "' " + WhyNotRead(failed, kMaxSettingsBytes);
        return false;
    }
    std::istringstream in(bytes);
    int line = 0;
    for (std::string text; std::getline(in, text);) {
        if (++line == 1 && text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
        if (!text.empty() && text.back() == '\r') text.pop_back();
        if (text.empty() || text[0] == '#') continue;
        const size_t a = text.find('\t');
        const size_t b = a == std::string::npos ? a : text.find('\t', a + 1);
        ValidateSetting s;
        if (b != std::string::npos) {
            s.module = text.substr(0, a);
            s.pin = text.substr(a + 1, b - a - 1);
        }
        s.where = path + ":" + std::to_string(line);
        if (b == std::string::npos || s.module.empty() || s.pin.empty() ||
            text.find('\t', b + 1) != std::string::npos ||
            !ParseFloat(text.substr(b + 1), &s.value) || !std::isfinite(s.value)) {
            *error = s.where + ": a setting is MODULE, PIN and a finite VALUE, separated by tabs";
            return false;
        }
        if (!AddSetting(std::move(s), settings, error)) return false;
    }
    return true;
}

// The settings of the pack's notes file: its `validate` lines, MODULE-ID, PIN
// and VALUE. Each module is named by its id, and the setting takes the name
// the pack lists for it. False with a message naming the line.
bool ReadNotesSettings(const std::string& path, const hostkit::Pack& pack,
                       std::vector<ValidateSetting>* settings, std::string* error) {
    Notes notes;
    WholeFileError failed;
    if (!ReadNotesFile(path, &notes, &failed)) {
        *error = "cannot read the notes file '" + path + "' " + WhyNotRead(failed, kMaxNotesBytes);
        return false;
    }
    const std::vector<hostkit::ModuleInfo> modules = pack.List();
    for (const SettingNote& note : notes.settings) {
        ValidateSetting s;
        s.where = path + ":" + std::to_string(note.line);
        if (!note.wellFormed) {
            *error = s.where + ": a `validate` line is MODULE-ID, PIN and a finite VALUE, " +
                     "separated by tabs";
            return false;
        }
        const auto m =
            std::find_if(modules.begin(), modules.end(),
                         [&](const hostkit::ModuleInfo& info) { return info.id == note.id; });
        if (m == modules.end()) {
            *error = s.where + ": a setting names the id \"" + note.id +
                     "\", which no module of the pack has";
            return false;
        }
        s.module = m->name;
        s.pin = note.pin;
        s.value = note.value;
        if (!AddSetting(std::move(s), settings, error)) return false;
    }
    return true;
}

// The settings a run holds: the notes' (the given notes file, else the one
// beside the pack when there is one), each replaced by the settings files'
// setting of the same pin, then the settings files' others.
bool GatherSettings(const hostkit::Pack& pack, const std::string& packPath,
                    const std::string& notesPath, const std::vector<ValidateSetting>& fromFiles,
                    std::vector<ValidateSetting>* settings, std::string* error) {
    std::string path = notesPath;
    if (path.empty()) {
        path = NotesFileBeside(packPath);
        std::error_code ec;
        if (!std::filesystem::exists(hostkit::PathFromUtf8(path), ec)) path.clear();
    }
    if (!path.empty() && !ReadNotesSettings(path, pack, settings, error)) return false;
    for (const ValidateSetting& s : fromFiles) {
        const auto same = std::find_if(
            settings->begin(), settings->end(),
            [&](const ValidateSetting& o) { return o.module == s.module && o.pin == s.pin; });
        if (same != settings->end())
            *same = s;
        else
            settings->push_back(s);
    }
    return true;
}

// Every setting names a module of the pack and one of its sample-stream
// inputs that is a setting, not a signal input (one whose stream state the
// module reads: it carries the validator's test signals).
bool CheckSettings(const hostkit::Pack& pack, const std::vector<ValidateSetting>& settings,
                   std::string* error) {
    const std::vector<hostkit::ModuleInfo> modules = pack.List();
    for (const ValidateSetting& s : settings) {
        const auto m =
            std::find_if(modules.begin(), modules.end(),
                         [&](const hostkit::ModuleInfo& info) { return info.name == s.module; });
        if (m == modules.end()) {
            *error =
                s.where + ": a setting names \"" + s.module + "\", which is no module of the pack";
            return false;
        }
        VxHandle* h = pack.MakeModule(m->index, VX_KIND_AUDIO, &QuietHost, 0);
        if (!hostkit::CheckHandle(h, VX_KIND_AUDIO).empty()) continue;  // the make check reports it
        auto* plug = reinterpret_cast<VxAudioPlug*>(h);
        const std::vector<hostkit::PinInfo> pins = hostkit::ReadPins(plug);
        plug->close(plug);
        std::vector<int32_t> audioIn;
        int32_t named = -1;
        for (const hostkit::PinInfo& p : pins) {
            if (!p.isAudio() || p.direction != DR_IN) continue;
            audioIn.push_back(p.index);
            if (p.name == s.pin && named < 0) named = p.index;
        }
        if (named < 0) {
            *error = s.where + ": a setting names pin \"" + s.pin + "\" of \"" + s.module +
                     "\", which has no sample-stream input of that name";
            return false;
        }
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
    "                 [--denormals-warn-only] [--notes FILE] [--settings FILE]...\n"
    "                 PACK [MODULE...]";

int ValidateCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    CommandLine cl("validate",
                   "Checks the pack's registry, then every module (or the ones named) against "
                   "the contract a host relies on, one line per check and module (see "
                   "docs/validate.md).",
                   kValidateSynopsis);
    ValidateOptions options;
    std::string path;
    std::string notesPath;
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
    cl.Text("--notes", &notesPath, "FILE",
            "the pack's notes file, whose `validate` lines are the pack's own settings "
            "(default: beside the pack, its extension replaced by .notes.tsv, when it is "
            "there)");
    cl.Texts("--settings", &settingsFiles, "FILE",
             "values for sample-stream settings in place of their defaults, added to the notes' "
             "and replacing a notes setting of the same pin: lines of MODULE, PIN and VALUE "
             "separated by tabs");
    cl.Argument("PACK", &path, "the pack file");
    cl.Arguments("MODULE", &names, false,
                 "the modules to check, by name or index (all when none is given)");
    cl.Footer(
        "Exit codes:\n"
        "  0    every check passed\n"
        "  1    a check failed, or the pack cannot be loaded\n"
        "  2    a usage error: a bad option or seed, a settings or notes file that cannot be "
        "read or does not parse, that names no module or sample-stream input of the pack or a "
        "signal input, or gives a pin a second setting, an unknown module\n"
        "  9    memory ran out");
    if (const int code = cl.Parse(args, out, err); code != CommandLine::kGoOn) return code;
    options.timing = !noTiming;
    std::string error;
    std::vector<ValidateSetting> fromFiles;
    for (const std::string& file : settingsFiles) {
        if (!ReadSettings(file, &fromFiles, &error)) {
            cl.Error(err, error);
            return kUsageExit;
        }
    }
    // A pack whose listing is empty or does not end is loaded all the same:
    // the registry check says what is wrong with it, and nothing else runs.
    hostkit::Pack pack;
    if (!pack.Load(path, &error, hostkit::Listing::Unchecked)) {
        cl.Error(err, error);
        return 1;
    }
    if (!pack.ListingProblem().empty()) {
        out << "vexhost validate " << path << " (seed " << options.seed << ")\n";
        Validate(pack, {}, options, out);  // its registry check fails
        return 1;
    }
    if (!GatherSettings(pack, path, notesPath, fromFiles, &options.settings, &error) ||
        !CheckSettings(pack, options.settings, &error)) {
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
        modules.push_back(index);
    }
    out << "vexhost validate " << path << " (seed " << options.seed << ")\n";
    return Validate(pack, modules, options, out);
}

}  // namespace vexhost
