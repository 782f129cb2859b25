// Where the command line puts each of the module's pins: the inputs fed
// from files (a file given without PIN= feeding the module's main inputs
// from its channels in order), the values set, the outputs written. Pure:
// the pin table, the notes' facts and the arguments in, the plan out; the
// two questions it asks of the files go through PlanFiles.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/values.h"
#include "hostkit/pack.h"
#include "notes/notes_file.h"
#include "render/plan/arguments.h"
#include "render/render_error.h"

namespace vexhost {

// What the plan asks of the files.
class PlanFiles {
public:
    virtual ~PlanFiles() = default;
    // Whether something of this name exists (a file name may hold '=').
    virtual bool Exists(const std::string& path) = 0;
    // The channels of a file given without PIN=; -1 with the error when it
    // cannot be read as a sound file.
    virtual int32_t Channels(const std::string& file, RenderError* error) = 0;
};

// The module as the plan sees it.
struct PlanModule {
    std::string name;
    std::vector<hostkit::PinInfo> pins;
    ModuleFacts facts;
    std::string notesUsed;  // the notes file read, "" for none
    // The DAW plugin of the module, where the notes give one: the musician's
    // form that messages suggest.
    const PluginNotes* plugin = nullptr;
    // The unit of each control pin the manual's notes give one, by pin name:
    // --set takes a value with it ("15 V"); the rule that says what a value
    // means ("1 V = 10 ms") and the default ("15 V = 150 ms"), for messages.
    struct PinUnit {
        std::string unit, rule, defaultText;
    };
    std::map<std::string, PinUnit> pinUnits;
};

struct PinPlan {
    // An input fed from a channel (from 1) of a file: the --in PIN=FILE
    // options in order, then the main inputs of the files given without PIN=.
    struct Feed {
        int32_t pin;
        std::string file;
        int32_t channel;
        int32_t voice = 0;  // the plugin form: the module instance it feeds
        std::string label;  // the plugin form: the port's name
    };
    std::vector<Feed> feeds;
    std::vector<std::pair<int32_t, PinValue>> presets;  // --set, in order (every voice)
    std::vector<int32_t> outPins;                       // one per output, in order
    std::vector<std::string> outFiles;                  // ... and the file it goes to
    // The plugin form: the module instances (one, or one per channel), and
    // where each output port comes from, one per outPins entry; empty in the
    // module form, where each output is its pin.
    int32_t voices = 1;
    struct Port {
        int32_t voice = 0;
        int32_t through = -1;  // the feed whose samples it copies, or -1
        int32_t plus = -1;     // the feed added to the module's output, or -1
        std::string label;
    };
    std::vector<Port> ports;
};

// The unit of each pin of `module` that the manual's notes give one (not
// dBFS, the audio pins'), with its rule and default, from the pin rows'
// "UNIT · RULE · EXAMPLES" cells.
std::map<std::string, PlanModule::PinUnit> PinUnitsOf(const ManualNotes& manual,
                                                      const std::string& module);

// The plan, or false with the error (each pin is given once, each the right
// kind of pin).
bool MakePinPlan(const RenderArgs& args, const PlanModule& module, PlanFiles& files, PinPlan* plan,
                 RenderError* error);

// A pin by the one rule of vexhost (values.h): its exact name, else its
// index; else -1 with the error, which names the close ones.
int32_t FindRenderPin(const PlanModule& module, const std::string& key, RenderError* error);

}  // namespace vexhost
