// Where the command line puts each of the module's pins: the inputs fed
// from files (a file given without PIN= feeding the module's main inputs
// from its channels in order), the values set, the outputs written. Pure:
// the pin table, the notes' facts and the arguments in, the plan out; the
// two questions it asks of the files go through PlanFiles.
#pragma once

#include <cstdint>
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
};

struct PinPlan {
    // An input fed from a channel (from 1) of a file: the --in PIN=FILE
    // options in order, then the main inputs of the files given without PIN=.
    struct Feed {
        int32_t pin;
        std::string file;
        int32_t channel;
    };
    std::vector<Feed> feeds;
    std::vector<std::pair<int32_t, PinValue>> presets;  // --set, in order
    std::vector<int32_t> outPins;                       // one per --out, in order
};

// The plan, or false with the error (each pin is given once, each the right
// kind of pin).
bool MakePinPlan(const RenderArgs& args, const PlanModule& module, PlanFiles& files, PinPlan* plan,
                 RenderError* error);

// A pin by the one rule of vexhost (values.h): its exact name, else its
// index; else -1 with the error, which names the close ones.
int32_t FindRenderPin(const PlanModule& module, const std::string& key, RenderError* error);

}  // namespace vexhost
