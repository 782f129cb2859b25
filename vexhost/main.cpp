// vexhost: the pack's reference host on the command line.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "doc.h"
#include "host.h"
#include "loader.h"
#include "scenario.h"
#ifdef VEXHOST_RENDER
#include "render.h"
#endif
#include "validate.h"
#include "version.h"
#include "vexlow_version.h"

using namespace vexhost;

namespace {

// Every command ends so when memory runs out (render's own codes end at 8).
constexpr int kOutOfMemory = 9;

int Usage() {
    std::cerr
        << "usage:\n"
           "  vexhost --version [PACK]\n"
           "  vexhost list PACK\n"
           "  vexhost pins PACK MODULE\n"
           "  vexhost run [--trace] [--no-host-platform] PACK FILE...\n"
           "  vexhost validate [--seed N] [--allow-unbuilt] [--no-timing] [--denormals-warn-only]\n"
           "                   [--settings FILE] PACK [MODULE...]\n"
           "  vexhost doc PACK\n"
           "  vexhost doc --html [--notes FILE] [--pictures DIR] PACK\n";
#ifdef VEXHOST_RENDER
    std::cerr << kRenderUsageText;
#endif
    return 2;
}

bool LoadPack(Pack& pack, const std::string& path) {
    std::string error;
    if (pack.Load(path, &error)) return true;
    std::cerr << "vexhost: " << error << "\n";
    return false;
}

int List(const std::string& path) {
    Pack pack;
    if (!LoadPack(pack, path)) return 1;
    for (const ModuleInfo& m : pack.List())
        std::cout << m.index << '\t' << m.name << '\t' << m.id << '\t' << m.about << '\t' << m.flags
                  << '\t' << m.guiFlags << '\n';
    return 0;
}

int Pins(const std::string& path, const std::string& module) {
    Pack pack;
    if (!LoadPack(pack, path)) return 1;
    const int32_t index = pack.Find(module);
    if (index < 0) {
        std::cerr << "vexhost: no module \"" << module << "\" in " << path << "\n";
        return 1;
    }
    VxHandle* handle = pack.MakeModule(index, VX_KIND_AUDIO, nullptr, 0);
    const std::string problem = CheckHandle(handle, VX_KIND_AUDIO);
    if (!problem.empty()) {
        std::cerr << "vexhost: module " << index << ": " << problem << "\n";
        return 1;
    }
    auto* plug = reinterpret_cast<VxAudioPlug*>(handle);
    for (const PinInfo& p : ReadPins(plug)) {
        char flags[16];
        std::snprintf(flags, sizeof flags, "0x%x", static_cast<unsigned>(p.flags));
        std::cout << p.index << '\t' << p.name << '\t' << DirectionName(p.direction) << '\t'
                  << DatatypeName(p.datatype) << '\t' << (p.hasDefault ? p.defaultValue : "-")
                  << '\t' << (p.hasExtra ? p.extra : "-") << '\t' << flags << '\n';
    }
    plug->close(plug);
    return 0;
}

int Run(const std::vector<std::string>& args) {
    bool trace = false;
    bool asksHostPlatform = kPackAsksHostPlatform;
    size_t i = 0;
    for (; i < args.size() && args[i].rfind("--", 0) == 0; ++i) {
        if (args[i] == "--trace")
            trace = true;
        else if (args[i] == "--no-host-platform")
            asksHostPlatform = false;
        else
            return Usage();
    }
    if (args.size() < i + 2) return Usage();
    Pack pack;
    if (!LoadPack(pack, args[i])) return 1;
    int passed = 0, failed = 0, skipped = 0;
    for (size_t f = i + 1; f < args.size(); ++f) {
        // Only a regular file holds a scenario: a directory reads as an
        // empty file, and a FIFO or a device may never end.
        std::error_code ec;
        const std::filesystem::file_status status = std::filesystem::status(args[f], ec);
        const char* why = status.type() == std::filesystem::file_type::not_found ? "no such file"
                          : std::filesystem::is_directory(status)                ? "a directory"
                          : !std::filesystem::is_regular_file(status) ? "not a regular file"
                                                                      : nullptr;
        std::ifstream in;
        if (!why) {
            in.open(args[f], std::ios::binary);
            if (!in) why = "it cannot be opened";
        }
        if (why) {
            std::cout << args[f] << ": cannot be read (" << why << ")\n";
            ++failed;
            continue;
        }
        ScenarioResult r = RunScenario(pack, args[f], in, std::cout, trace ? &std::cout : nullptr,
                                       asksHostPlatform);
        if (r.skipped)
            ++skipped;
        else if (r.ok())
            ++passed;
        else
            ++failed;
    }
    if (args.size() - i - 1 > 1)
        std::cout << (passed + failed + skipped) << " files: " << passed << " passed, " << failed
                  << " failed, " << skipped << " skipped (requires host-platform)\n";
    return failed == 0 ? 0 : 1;
}

// vexhost's version and, given a pack, the version its file carries.
int Version(const std::vector<std::string>& args) {
    std::cout << "vexhost " << VEXLOW_VERSION << "\n";
    if (args.empty()) return 0;
    std::string error;
    const std::string version = ReadPackVersion(args[0], &error);
    if (version.empty()) {
        std::cerr << "vexhost: " << args[0] << ": " << error << "\n";
        return 1;
    }
    std::cout << "pack " << version << "\n";
    return 0;
}

}  // namespace

// A command on its own.
static int Main(const std::string& command, const std::vector<std::string>& args) {
    if (command == "--version" && args.size() <= 1) return Version(args);
    if (command == "list" && args.size() == 1) return List(args[0]);
    if (command == "pins" && args.size() == 2) return Pins(args[0], args[1]);
    if (command == "run") return Run(args);
    if (command == "doc") return DocCommand(args, std::cout, std::cerr);
#ifdef VEXHOST_RENDER
    if (command == "render") return RenderCommand(args, std::cout, std::cerr);
#else
    if (command == "render") {
        std::cerr << "vexhost: built without libsndfile, so it cannot render\n";
        return 2;
    }
#endif
    if (command == "validate") return ValidateCommand(args, std::cout, std::cerr);
    return Usage();
}

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return Usage();
    const std::string command = args[0];
    args.erase(args.begin());
    try {
        return Main(command, args);
    } catch (const std::bad_alloc&) {
        // Whatever was being built is dropped on the way here (a render's
        // unfinished outputs with it); the message goes out in memory that
        // the failed request never got.
        std::cout.flush();
        std::fputs("vexhost: out of memory\n", stderr);
        return kOutOfMemory;
    }
}
