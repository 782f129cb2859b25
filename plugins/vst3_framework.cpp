// The framework's VST3 plugin (DPF's, patched: plugins/dpf-patches), in a
// file of its own, compiled without the project's warnings; what the plugins
// give it beyond its API is in vst3_entry.cpp.
#include "src/DistrhoDefines.h"
#if defined(_WIN32)
// Nothing of the framework's is exported by itself: the library's exports
// are those its .def file names (GetPluginFactory, InitDll, ExitDll).
#undef DISTRHO_PLUGIN_EXPORT
#define DISTRHO_PLUGIN_EXPORT extern "C"
#endif
#include "DistrhoPluginMain.cpp"
