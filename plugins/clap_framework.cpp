// The framework's CLAP plugin (DPF), compiled on its own with its own
// warnings silenced: its entry is renamed vexlow_framework_clap_entry and
// exported by nothing, since plugins/clap_entry.cpp stands in front of it and
// its clap_entry is the library's one export.
#include "src/DistrhoDefines.h"
#undef DISTRHO_PLUGIN_EXPORT
#define DISTRHO_PLUGIN_EXPORT extern "C"
#define CLAP_EXPORT
#define clap_entry vexlow_framework_clap_entry
#include "DistrhoPluginMain.cpp"
