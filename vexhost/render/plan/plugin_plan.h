// The plugin form of `vexhost render`: a DAW plugin by its name or slug
// ("Vexlow Limiter", limiter), its parameters by symbol or name in the
// musician's units (threshold=-6dB, release=150ms), mapped to the module's
// pins by the plugins' own rule (plugins/mapping.h) and read by the
// plugins' own text entry (plugins/value_text.h), its ports fed and written
// as the plugin forms them: the same bits as the plugin in a DAW. Pure: the
// notes' plugin facts, the pin table and the arguments in, the plan out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "notes/notes_file.h"
#include "render/plan/pin_plan.h"

namespace vexhost {

// The plugin a name or slug names: the slug exactly, else the name or the
// slug with letters compared without case; null when none does.
const PluginNotes* FindPlugin(const RenderFacts& facts, const std::string& key);

// The names a render target may be beside the modules: each plugin's slug
// and name, for the close names of an unknown one.
std::vector<std::string> PluginNames(const RenderFacts& facts);

// What the plugin form gives the render: the plan of the module's pins (for
// every voice), the ports' names, and where each output port comes from.
// Errors have the exit codes of the module form.
bool MakePluginPlan(const RenderArgs& args, const PluginNotes& plugin,
                    const std::vector<hostkit::PinInfo>& pins, PlanFiles& files, PinPlan* plan,
                    RenderError* error);

}  // namespace vexhost
