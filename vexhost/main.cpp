// vexhost: the pack's reference host on the command line.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "doc/doc.h"
#include "host/instance.h"
#include "hostkit/pack.h"
#include "scenario/scenario.h"
#ifdef VEXHOST_RENDER
#include "render/render.h"
#endif
#include "host/pack_version.h"
#include "hostkit/utf8_path.h"
#include "hostkit/windows_headers.h"
#include "validate/validate.h"
#include "vexlow_version.h"

using namespace vexhost;

namespace {

// Every command ends so when memory runs out (render's own codes end at 11),
constexpr int kOutOfMemory = 9;
// and so on any other error it has no code of its own for (sysexits.h's
// EX_SOFTWARE, past every command's own codes).
constexpr int kUnexpectedError = 70;

bool LoadPack(const CommandLine& cl, hostkit::Pack& pack, const std::string& path,
              std::ostream& err) {
    std::string error;
    if (pack.Load(path, &error)) return true;
    cl.Error(err, error);
    return false;
}

// Used twice, as the command's own usage line and in kVerbs for the top-level help, so the two
// cannot drift apart.
const char* const kListSynopsis = "vexhost list PACK";

int ListCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    CommandLine cl("list",
                   "Lists the modules of a pack, one a line: index, name, id, about text, flags "
                   "and GUI flags, separated by tabs.",
                   kListSynopsis);
    std::string path;
    cl.Argument("PACK", &path, "the pack file");
    cl.Footer(
        "Exit codes:\n"
        "  0    done\n"
        "  1    the pack cannot be loaded\n"
        "  2    a usage error\n"
        "  9    memory ran out");
    if (const int code = cl.Parse(args, out, err); code != CommandLine::kGoOn) return code;
    hostkit::Pack pack;
    if (!LoadPack(cl, pack, path, err)) return 1;
    for (const hostkit::ModuleInfo& m : pack.List())
        out << m.index << '\t' << m.name << '\t' << m.id << '\t' << m.about << '\t' << m.flags
            << '\t' << m.guiFlags << '\n';
    return 0;
}

const char* const kPinsSynopsis = "vexhost pins PACK MODULE";

int PinsCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    CommandLine cl("pins",
                   "Lists the pins of a module's audio half, one a line: index, name, direction, "
                   "datatype, default, extra text (a choice list, a range) and flags, separated "
                   "by tabs.",
                   kPinsSynopsis);
    std::string path, module;
    cl.Argument("PACK", &path, "the pack file");
    cl.Argument("MODULE", &module, "the module: its name, or its index in `vexhost list`");
    cl.Footer(
        "Exit codes:\n"
        "  0    done\n"
        "  1    the pack cannot be loaded, it has no such module, or the module cannot be made\n"
        "  2    a usage error\n"
        "  9    memory ran out");
    if (const int code = cl.Parse(args, out, err); code != CommandLine::kGoOn) return code;
    hostkit::Pack pack;
    if (!LoadPack(cl, pack, path, err)) return 1;
    const int32_t index = pack.Find(module);
    if (index < 0) {
        cl.Error(err, "no module \"" + module + "\" in " + path);
        return 1;
    }
    VxHandle* handle = pack.MakeModule(index, VX_KIND_AUDIO, nullptr, 0);
    const std::string problem = hostkit::CheckHandle(handle, VX_KIND_AUDIO);
    if (!problem.empty()) {
        cl.Error(err, "module " + std::to_string(index) + ": " + problem);
        return 1;
    }
    auto* plug = reinterpret_cast<VxAudioPlug*>(handle);
    for (const hostkit::PinInfo& p : hostkit::ReadPins(plug)) {
        char flags[16];
        std::snprintf(flags, sizeof flags, "0x%x", static_cast<unsigned>(p.flags));
        out << p.index << '\t' << p.name << '\t' << hostkit::DirectionName(p.direction) << '\t'
            << hostkit::DatatypeName(p.datatype) << '\t' << (p.hasDefault ? p.defaultValue : "-")
            << '\t' << (p.hasExtra ? p.extra : "-") << '\t' << flags << '\n';
    }
    plug->close(plug);
    return 0;
}

const char* const kRunSynopsis = "vexhost run [--trace] [--no-host-platform] PACK FILE...";

int RunCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    CommandLine cl("run",
                   "Runs scenario files (docs/scenarios.md) through a pack, as a host drives a "
                   "module. Exit code 0 when every file passed or was skipped, 1 when an "
                   "expectation failed, a line could not be run or a file could not be read.",
                   kRunSynopsis);
    bool trace = false, noHostPlatform = false;
    std::string path;
    std::vector<std::string> files;
    cl.Flag("--trace", &trace, "print every call between host and module as it happens");
    cl.Flag("--no-host-platform", &noHostPlatform,
            "run as with a pack that reads the clock and the Control key itself: files that "
            "drive the host's are skipped");
    cl.Argument("PACK", &path, "the pack file");
    cl.Arguments("FILE", &files, true, "scenario files (.vxs)");
    cl.Footer(
        "Exit codes:\n"
        "  0    every file passed or was skipped\n"
        "  1    an expectation failed, a line could not be run, a file could not be read, or "
        "the pack cannot be loaded\n"
        "  2    a usage error\n"
        "  9    memory ran out");
    if (const int code = cl.Parse(args, out, err); code != CommandLine::kGoOn) return code;
    const bool asksHostPlatform = kPackAsksHostPlatform && !noHostPlatform;
    hostkit::Pack pack;
    if (!LoadPack(cl, pack, path, err)) return 1;
    int passed = 0, failed = 0, skipped = 0;
    for (const std::string& file : files) {
        // Only a regular file holds a scenario: a directory reads as an
        // empty file, and a FIFO or a device may never end.
        std::string why = hostkit::NotARegularFile(file);
        std::ifstream in;
        if (why.empty()) {
            in = hostkit::OpenIn(file);
            if (!in) why = "it cannot be opened";
        }
        if (!why.empty()) {
            out << file << ": cannot be read (" << why << ")\n";
            ++failed;
            continue;
        }
        ScenarioResult r =
            RunScenario(pack, file, in, out, trace ? &out : nullptr, asksHostPlatform);
        if (r.skipped)
            ++skipped;
        else if (r.ok())
            ++passed;
        else
            ++failed;
    }
    if (files.size() > 1)
        out << (passed + failed + skipped) << " files: " << passed << " passed, " << failed
            << " failed, " << skipped << " skipped (requires host-platform)\n";
    return failed == 0 ? 0 : 1;
}

#ifndef VEXHOST_RENDER
int NoRenderCommand(const std::vector<std::string>&, std::ostream&, std::ostream& err) {
    err << "vexhost render: built without libsndfile, so it cannot render\n";
    return kUsageExit;
}
#endif

// One row of the command table. Main looks up `name` and calls `run`; TopCommand builds the help
// from the other two texts and leaves out a row whose synopsis is empty.
struct Verb {
    const char* name;
    const char* synopsis;  // shown indented under "usage:"
    const char* about;     // one line in vexhost's help
    // `args` starts after the command's own word; the result is the exit code of the process.
    int (*run)(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
};

// The order here is the order in the help. A new command needs only its row to be both found and
// listed.
const Verb kVerbs[] = {
    {"list", kListSynopsis, "list the modules of a pack", ListCommand},
    {"pins", kPinsSynopsis, "list the pins of a module", PinsCommand},
    {"run", kRunSynopsis, "run scenario files", RunCommand},
    {"validate", kValidateSynopsis, "check every module against the host contract",
     ValidateCommand},
    {"doc", kDocSynopsis, "print the module reference, or the HTML manual", DocCommand},
#ifdef VEXHOST_RENDER
    {"render", kRenderSynopsis, "play sound files through a module", RenderCommand},
#else
    {"render", "", "", NoRenderCommand},
#endif
};

// vexhost's version and, given a pack, the version its file carries.
int Version(const CommandLine& cl, const std::string& path, std::ostream& out, std::ostream& err) {
    // Printed before the pack is read, so vexhost's own version is shown even when the pack's
    // cannot be found and the exit code is 1.
    out << "vexhost " << VEXLOW_VERSION << "\n";
    // An empty path can only mean that no pack was given, because TopCommand turns away a path
    // typed as empty.
    if (path.empty()) return 0;
    std::string error;
    const std::string version = ReadPackVersion(path, &error);
    if (version.empty()) {
        cl.Error(err, path + ": " + error);
        return 1;
    }
    out << "pack " << version << "\n";
    return 0;
}

// vexhost without a command: its help, its version, or its usage.
int TopCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    std::string synopsis = "vexhost --version [PACK]";
    std::string commands = "Commands (`vexhost COMMAND --help` shows one's options):\n";
    for (const Verb& c : kVerbs) {
        if (!*c.synopsis) continue;
        synopsis += std::string("\n") + c.synopsis;
        std::string name = c.name;
        // Pads the name to a column of 12, so "list" gets eight blanks. A name longer than 12
        // would be cut here.
        name.resize(12, ' ');
        commands += "  " + name + c.about + "\n";
    }
    CommandLine cl("",
                   "vexhost " VEXLOW_VERSION
                   ": the reference host of a module pack. It loads any pack that speaks the "
                   "pack ABI (docs/abi.md).",
                   synopsis);
    std::string path;
    // The option takes no value or one. `path` stays empty without a value, so whether --version
    // was given at all must be asked of this pointer, which belongs to the app inside `cl`.
    CLI::Option* version =
        cl.App()
            .add_option("--version", path,
                        "show vexhost's version and, given a pack, the version its file carries")
            ->expected(0, 1)
            ->option_text("[PACK]");
    cl.Footer(commands +
              "\nExit codes of vexhost --version:\n"
              "  0    done\n"
              "  1    the pack's version cannot be read\n"
              "  2    a usage error\n"
              "Each command's --help lists its own; every command ends with 9 when memory "
              "runs out, and with 70 on an error it has no code of its own for (a message "
              "\"vexhost: unexpected error: ...\" says which).");
    if (args.empty()) {
        cl.Usage(err);
        return kUsageExit;
    }
    // A first word that is not an option names a command, and there is none
    // of that name: --help after it does not change that.
    if (args[0].empty() || args[0][0] != '-') {
        cl.Error(err, "unknown command '" + args[0] + "'");
        err << "(`vexhost --help` shows the usage)\n";
        return kUsageExit;
    }
    // Looked for before parsing, since afterwards an empty path looks the same as none, and a
    // script with an unset variable would get exit code 0 without its pack being read. A --version
    // at the very end is fine, and words after "--" are not options.
    for (size_t i = 0; i < args.size() && args[i] != "--"; ++i)
        if (args[i] == "--version=" ||
            (args[i] == "--version" && i + 1 < args.size() && args[i + 1].empty())) {
            cl.Error(err, "--version: the pack's path is empty");
            err << "(`vexhost --help` shows the usage)\n";
            return kUsageExit;
        }
    if (const int code = cl.Parse(args, out, err); code != CommandLine::kGoOn) return code;
    // Parsing went well, yet nothing was asked for.
    if (version->count() == 0) {
        cl.Usage(err);
        return kUsageExit;
    }
    return Version(cl, path, out, err);
}

}  // namespace

namespace {

// Runs one command line, whatever it meets: memory that runs out and any
// other error end with their message and exit code, never with an abort.
int Main(const std::vector<std::string>& args) {
    try {
        int code = -1;
        std::string name;
        for (const Verb& c : kVerbs)
            if (code < 0 && !args.empty() && args[0] == c.name) {
                name = c.name;
                code = c.run(std::vector<std::string>(args.begin() + 1, args.end()), std::cout,
                             std::cerr);
            }
        if (code < 0) code = TopCommand(args, std::cout, std::cerr);
        // What went to standard output must have arrived (a full disk, a
        // closed pipe, > /dev/full): a command that did its work but could
        // not say so has failed. A command that failed keeps its own code.
        std::cout.flush();
        if (code == 0 && (!std::cout || std::fflush(stdout) != 0)) {
            const bool render = name == "render";
            std::cerr << "vexhost" << (name.empty() ? "" : " " + name)
                      << ": cannot write to standard output"
                      << (render ? " (the outputs are written, the summary is not)" : "") << "\n";
            return render ? 8 : 1;
        }
        return code;
    } catch (const std::bad_alloc&) {
        // Whatever was being built is dropped on the way here (a render's
        // unfinished outputs with it); the message goes out in memory that
        // the failed request never got.
        std::cout.flush();
        std::fputs("vexhost: out of memory\n", stderr);
        return kOutOfMemory;
    } catch (const std::exception& e) {
        std::cout.flush();
        std::cerr << "vexhost: unexpected error: " << e.what() << "\n";
        return kUnexpectedError;
    } catch (...) {
        std::cout.flush();
        std::fputs("vexhost: unexpected error\n", stderr);
        return kUnexpectedError;
    }
}

}  // namespace

#ifdef _WIN32
// The arguments as the system holds them (UTF-16), as UTF-8 inside: a path
// of any script reaches the files and the loader whole. Texts go out as
// UTF-8, and a console shows them so.
extern "C" int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(hostkit::Utf8FromWide(argv[i]));
    const UINT console = GetConsoleOutputCP();
    SetConsoleOutputCP(CP_UTF8);
    const int code = Main(args);
    std::cout.flush();
    if (console != 0) SetConsoleOutputCP(console);
    return code;
}
#else
int main(int argc, char** argv) {
    return Main(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
