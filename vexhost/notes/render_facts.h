// What `vexhost render` knows of a module beyond its pin table, read from the
// pack's notes file (tab-separated lines, beside the pack as PACK.notes.tsv,
// or given with --notes): the module's main audio inputs in channel order,
// how to feed it so that it keeps running, what each audio pin carries, and
// its gain stages. vexhost knows no pack: every such fact comes from here.
#pragma once

#include <istream>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vexhost {

// The unit that marks an audio-level signal: sample values, 1.0 full scale.
inline constexpr const char* kUnitDbfs = "dBFS";

struct ModuleFacts {
    std::vector<std::string> inputs;           // `inputs`: main audio inputs, in channel order
    std::string feed;                          // `feed`: how to keep the module running
    std::map<std::string, std::string> units;  // `unit`: pin name -> unit
    std::vector<std::pair<std::string, std::string>> gains;  // `gain`: input pin, output pin
};

struct RenderFacts {
    std::map<std::string, ModuleFacts> modules;  // by module name
    // The facts of one module; an empty record when the notes say nothing of it.
    const ModuleFacts& Of(const std::string& module) const;
};

// Reads the keys render uses (inputs, feed, unit, gain) and skips every other
// key, comment ('#') and blank line. False with a message naming the line
// when a line render reads is malformed or says a thing twice.
bool ReadRenderFacts(std::istream& in, RenderFacts* facts, std::string* error);

// Where the notes file of a pack is looked for: the pack's file name with its
// extension replaced by ".notes.tsv".
std::string NotesFileBeside(const std::string& packPath);

}  // namespace vexhost
