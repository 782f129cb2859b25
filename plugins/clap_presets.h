// A CLAP plugin's factory presets as hosts find and load them: the preset
// discovery factory lists them, as presets inside the plugin's file (location
// kind "plugin", no location), each with its name as its load key; the
// preset-load extension of the plugin (clap_entry.cpp) takes that key.
//
// Threads: the factory's calls may come from any thread (CLAP asks that of
// them); they read the plugin's constant tables alone.
#pragma once

#include <cstdint>

namespace vxclap {

// The index of the factory preset whose load key is key, or -1.
int32_t PresetOfKey(const char* key);

// The plugin's preset discovery factory, or null where it has no presets.
const void* PresetFactory();

}  // namespace vxclap
