// The LV2 entry of a plugin: the framework's LV2 plugin, started with what
// it needs even where a host does not give it. The framework refuses to start
// without the options feature and a URID map, which some file hosts (ffmpeg's
// lv2 filter) do not offer; this entry gives the plugin a map of its own and,
// for options, a bound of 4096 samples a call (the plugin splits longer calls
// itself) in that case, and passes everything else as the host gave it.
//
// A call that brings audio alone (no control port changed since the last
// call) goes to the plugin's own process call (direct.h) around the
// framework's run, which would compare every control port and write every
// output port: this entry compares the input controls itself and writes the
// meters' ports. Any other call goes through the framework's run. Where the
// framework's LV2 side has event ports (MIDI, time, state) or a latency port,
// every call goes through it, and the framework's handle is the host's.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

// lv2_descriptor is declared here with its export, before the framework's
// code, which is compiled under another name for it.
#include "src/DistrhoDefines.h"
#include "src/lv2/atom.h"
#include "src/lv2/buf-size.h"
#include "src/lv2/lv2.h"
#include "src/lv2/options.h"
#include "src/lv2/urid.h"
#if defined(_WIN32)
// Nothing of the framework's is exported by itself: the library's exports
// are those its .def file names.
#undef DISTRHO_PLUGIN_EXPORT
#define DISTRHO_PLUGIN_EXPORT extern "C"
#endif
#define lv2_descriptor vexlow_framework_lv2_descriptor
#include "DistrhoPluginMain.cpp"
#undef lv2_descriptor

#include "direct.h"
#include "facts.h"
#include "plugin_facts.inc"
#include "src/lv2/lv2_programs.h"

namespace vxlv2 {
namespace {

// URIs numbered from 1 in the order first asked for. The framework maps its
// URIs when it starts, never on the audio thread; plugins starting at once on
// two threads take turns (a spin lock: the Windows builds' runtime has no
// std::mutex).
struct OwnMap {
    std::atomic_flag busy = ATOMIC_FLAG_INIT;
    std::vector<std::string> uris;
    LV2_URID_Map map{this, Map};

    static LV2_URID Map(LV2_URID_Map_Handle handle, const char* uri) {
        if (!uri) return 0;
        OwnMap* self = static_cast<OwnMap*>(handle);
        while (self->busy.test_and_set(std::memory_order_acquire)) {
        }
        LV2_URID id = 0;
        for (size_t i = 0; i < self->uris.size() && id == 0; ++i)
            if (self->uris[i] == uri) id = static_cast<LV2_URID>(i + 1);
        if (id == 0) {
            self->uris.emplace_back(uri);
            id = static_cast<LV2_URID>(self->uris.size());
        }
        self->busy.clear(std::memory_order_release);
        return id;
    }
};

OwnMap& Own() {
    static OwnMap map;
    return map;
}

const int32_t kFallbackBlock = 4096;

LV2_Descriptor g_descriptor;

// ---- the plugin's own calls

#if DISTRHO_LV2_USE_EVENTS_IN || DISTRHO_LV2_USE_EVENTS_OUT || DISTRHO_PLUGIN_WANT_LATENCY
constexpr bool kDirectCalls = false;
#else
constexpr bool kDirectCalls = true;
#endif

using vxplug::kFacts;
constexpr uint32_t kIns = DISTRHO_PLUGIN_NUM_INPUTS;
constexpr uint32_t kOuts = DISTRHO_PLUGIN_NUM_OUTPUTS;
// The framework's ports: the audio inputs, the audio outputs, then one
// control port per parameter, the host's bypass last (lv2:enabled, its value
// the other way round).
constexpr uint32_t kControls = static_cast<uint32_t>(kFacts.paramCount) + 1;

constexpr bool IsMeter(uint32_t i) {
    return i < static_cast<uint32_t>(kFacts.paramCount) &&
           kFacts.params[i].meter != vxplug::Meter::None;
}

// The host's handle where the plugin's own calls are on: the framework's
// instance, the plugin's process call, and the ports as the host connected
// them.
struct Instance {
    LV2_Handle inner = nullptr;
    vxplug::Direct direct;
    const float* ins[kIns > 0 ? kIns : 1] = {};
    float* outs[kOuts > 0 ? kOuts : 1] = {};
    float* controls[kControls] = {};
    uint32_t seen[kControls] = {};  // each input control's bits at the last call
    bool fresh = false;             // seen holds every input control, none unconnected
};

const LV2_Descriptor* FrameworkDescriptor() {
    return vexlow_framework_lv2_descriptor(0);
}

Instance* Of(LV2_Handle handle) {
    return static_cast<Instance*>(handle);
}

uint32_t BitsOf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

void ConnectPort(LV2_Handle handle, uint32_t port, void* data) {
    Instance* w = Of(handle);
    FrameworkDescriptor()->connect_port(w->inner, port, data);
    if (port < kIns) {
        w->ins[port] = static_cast<const float*>(data);
    } else if (port < kIns + kOuts) {
        w->outs[port - kIns] = static_cast<float*>(data);
    } else if (port - (kIns + kOuts) < kControls) {
        w->controls[port - (kIns + kOuts)] = static_cast<float*>(data);
        w->fresh = false;
    }
}

// The input controls as the framework took them in its run.
void Remember(Instance* w) {
    w->fresh = true;
    for (uint32_t i = 0; i < kControls; ++i) {
        if (IsMeter(i)) continue;
        if (!w->controls[i]) {
            w->fresh = false;
            return;
        }
        w->seen[i] = BitsOf(*w->controls[i]);
    }
}

bool ControlsAsSeen(const Instance* w) {
    bool same = true;
    for (uint32_t i = 0; i < kControls; ++i)
        if (!IsMeter(i)) same &= BitsOf(*w->controls[i]) == w->seen[i];
    return same;
}

void Run(LV2_Handle handle, uint32_t frames) {
    Instance* w = Of(handle);
    if (w->fresh && frames > 0 && w->direct.process && ControlsAsSeen(w) &&
        w->direct.process(w->direct.plugin, w->ins, w->outs, frames)) {
        // The meters' ports, as the framework's run writes them.
        for (uint32_t i = 0; i < kControls; ++i)
            if (IsMeter(i) && w->controls[i]) *w->controls[i] = w->direct.value(w->direct.plugin, i);
        return;
    }
    FrameworkDescriptor()->run(w->inner, frames);
    Remember(w);
}

void Activate(LV2_Handle handle) {
    FrameworkDescriptor()->activate(Of(handle)->inner);
}

void Deactivate(LV2_Handle handle) {
    FrameworkDescriptor()->deactivate(Of(handle)->inner);
}

void Cleanup(LV2_Handle handle) {
    Instance* w = Of(handle);
    FrameworkDescriptor()->cleanup(w->inner);
    delete w;
}

// The framework's extensions, each given the framework's instance.
template <typename T>
const T* FrameworkExtension(const char* uri) {
    return static_cast<const T*>(FrameworkDescriptor()->extension_data(uri));
}

uint32_t GetOptions(LV2_Handle handle, LV2_Options_Option* options) {
    return FrameworkExtension<LV2_Options_Interface>(LV2_OPTIONS__interface)
        ->get(Of(handle)->inner, options);
}

uint32_t SetOptions(LV2_Handle handle, const LV2_Options_Option* options) {
    return FrameworkExtension<LV2_Options_Interface>(LV2_OPTIONS__interface)
        ->set(Of(handle)->inner, options);
}

const LV2_Program_Descriptor* GetProgram(LV2_Handle handle, uint32_t index) {
    return FrameworkExtension<LV2_Programs_Interface>(LV2_PROGRAMS__Interface)
        ->get_program(Of(handle)->inner, index);
}

void SelectProgram(LV2_Handle handle, uint32_t bank, uint32_t program) {
    FrameworkExtension<LV2_Programs_Interface>(LV2_PROGRAMS__Interface)
        ->select_program(Of(handle)->inner, bank, program);
}

// The extensions the framework offers where the plugin's own calls are on
// (no state, no worker): options and programs.
const void* ExtensionData(const char* uri) {
    static const LV2_Options_Interface options = {GetOptions, SetOptions};
    static const LV2_Programs_Interface programs = {GetProgram, SelectProgram};
    if (!uri || !FrameworkDescriptor()->extension_data(uri)) return nullptr;
    if (std::strcmp(uri, LV2_OPTIONS__interface) == 0) return &options;
    if (std::strcmp(uri, LV2_PROGRAMS__Interface) == 0) return &programs;
    return nullptr;
}

LV2_Handle Instantiate(const LV2_Descriptor* descriptor, double rate, const char* bundle,
                       const LV2_Feature* const* features) {
    bool options = false;
    LV2_URID_Map* map = nullptr;
    std::vector<const LV2_Feature*> all;
    for (int i = 0; features && features[i]; ++i) {
        options |= std::strcmp(features[i]->URI, LV2_OPTIONS__options) == 0;
        if (std::strcmp(features[i]->URI, LV2_URID__map) == 0)
            map = static_cast<LV2_URID_Map*>(features[i]->data);
        all.push_back(features[i]);
    }
    static const LV2_Feature kMapFeature = {LV2_URID__map, &Own().map};
    if (!map) {
        map = &Own().map;
        all.push_back(&kMapFeature);
    }
    // The framework reads the options while it starts, so they can live here.
    LV2_Options_Option bound[2] = {};
    LV2_Feature boundFeature = {LV2_OPTIONS__options, bound};
    if (!options) {
        bound[0] = {LV2_OPTIONS_INSTANCE,
                    0,
                    map->map(map->handle, LV2_BUF_SIZE__maxBlockLength),
                    sizeof kFallbackBlock,
                    map->map(map->handle, LV2_ATOM__Int),
                    &kFallbackBlock};
        all.push_back(&boundFeature);
    }
    all.push_back(nullptr);
    const LV2_Descriptor* framework = vexlow_framework_lv2_descriptor(0);
    vxplug::TakeMade();
    LV2_Handle inner = framework->instantiate(descriptor, rate, bundle, all.data());
    const vxplug::Direct direct = vxplug::TakeMade();
    if (!kDirectCalls || !inner) return inner;
    Instance* w = new (std::nothrow) Instance;
    if (!w) {
        framework->cleanup(inner);
        return nullptr;
    }
    w->inner = inner;
    w->direct = direct;
    return w;
}

}  // namespace
}  // namespace vxlv2

extern "C" const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    const LV2_Descriptor* framework = vexlow_framework_lv2_descriptor(index);
    if (!framework) return nullptr;
    static const bool ready = [framework] {
        vxlv2::g_descriptor = *framework;
        vxlv2::g_descriptor.instantiate = vxlv2::Instantiate;
        if (vxlv2::kDirectCalls) {
            vxlv2::g_descriptor.connect_port = vxlv2::ConnectPort;
            vxlv2::g_descriptor.activate = vxlv2::Activate;
            vxlv2::g_descriptor.run = vxlv2::Run;
            vxlv2::g_descriptor.deactivate = vxlv2::Deactivate;
            vxlv2::g_descriptor.cleanup = vxlv2::Cleanup;
            vxlv2::g_descriptor.extension_data = vxlv2::ExtensionData;
        }
        return true;
    }();
    (void)ready;
    return &vxlv2::g_descriptor;
}
