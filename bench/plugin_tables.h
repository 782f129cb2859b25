// The DAW plugins' tables of facts, as their builds have them
// (tools/plugin_facts.py writes them from pack/manifest.json; bench/CMakeLists.txt
// gathers them into one generated source).
#pragma once

#include <vector>

#include "facts.h"

namespace bench {

struct PluginTable {
    const char* slug;
    const vxplug::PluginFacts* facts;
};

// One row per plugin this build makes, in the manifest's order.
std::vector<PluginTable> PluginTables();

}  // namespace bench
