// The framework's UI entry for the format being built (DPF's
// DistrhoUIMain.cpp), compiled without the project's warnings. On Windows
// nothing of the framework's is exported by itself (its DllMain of the LV2
// editor's library): the library's exports are those its .def file names.
#include "src/DistrhoDefines.h"
#if defined(_WIN32)
#undef DISTRHO_PLUGIN_EXPORT
#define DISTRHO_PLUGIN_EXPORT extern "C"
#endif
#include "DistrhoUIMain.cpp"
