// render/plan/: what `vexhost render` is asked to do, before any sound file
// is opened: its command line (arguments.h) and where each of the module's
// pins goes (pin_plan.h), as plain data. It may include base/, cli/, notes/,
// render/plot/, render/sound/sound_writer.h (the formats) and the host kit;
// nothing of the host's instance or of the render's loop.
//
// The command line of `vexhost render`, as data.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "render/plot/svg_plot.h"
#include "render/sound/sound_writer.h"

namespace vexhost {

constexpr int32_t kDefaultBlock = 1024;
constexpr int32_t kMaxBlock = 65536;
// `--tail` alone runs the module on until it sleeps, but no longer than this.
constexpr double kMaxTailSeconds = 60.0;
// `--tail SECONDS` takes at most this.
constexpr double kMaxTailAsked = 3600.0;

// How long the output runs.
enum class TailMode { None, UntilAsleep, Seconds };

struct InArg {
    std::string pin, file, text;  // pin empty: the file feeds the main inputs
    int32_t channel = 1;
    bool hasChannel = false;
};
struct SetArg {
    std::string pin, value;
};
struct OutArg {
    std::string pin, file;  // pin empty: the plugin's main outputs
};

struct RenderArgs {
    // The pack (packGiven false: none was named, the one beside vexhost is
    // looked for), the module or plugin, the plot, --bits, --notes.
    std::string packPath, module, plot, bits, notesPath;
    bool packGiven = true;
    bool force = false;     // --force: replace outputs that are read-only or not the user's
    bool loudness = false;  // --loudness: true peaks and integrated loudness in the summary
    int32_t rate = 0;       // 0: any
    int32_t block = kDefaultBlock;
    int32_t plotWidth = kDefaultPlotWidth;
    TailMode tail = TailMode::None;
    double tailSeconds = 0;
    bool letSleep = false;
    std::vector<InArg> ins;
    std::vector<SetArg> sets;
    std::vector<OutArg> outs;
};

// Reads the arguments after the word "render" (their usage: `synopsis`). Answers CommandLine::kGoOn
// when the render goes on; else its exit code: 0 after --help (written to
// `out`), kUsageExit after a usage error (written to `err`).
int ParseRenderArgs(std::vector<std::string> args, const char* synopsis, RenderArgs* a,
                    std::ostream& out, std::ostream& err);

// Whether a word before the target names the pack: a name ending in .sem
// (also .so and .dll, a pack's other names), or an existing file with an
// extension that is no sound file's or a plot's. `exists` answers for it.
bool LooksLikePack(const std::string& word, bool exists);

// Whether the descriptor is a terminal.
bool IsTerminal(int fd);

}  // namespace vexhost
