// The LV2 entry of a plugin: the framework's LV2 plugin, started with what
// it needs even where a host does not give it. The framework refuses to start
// without the options feature and a URID map, which some file hosts (ffmpeg's
// lv2 filter) do not offer; this entry gives the plugin a map of its own and,
// for options, a bound of 4096 samples a call (the plugin splits longer calls
// itself) in that case, and passes everything else as the host gave it.
#include <atomic>
#include <cstdint>
#include <cstring>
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
    return framework->instantiate(descriptor, rate, bundle, all.data());
}

}  // namespace
}  // namespace vxlv2

extern "C" const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    const LV2_Descriptor* framework = vexlow_framework_lv2_descriptor(index);
    if (!framework) return nullptr;
    static const bool ready = [framework] {
        vxlv2::g_descriptor = *framework;
        vxlv2::g_descriptor.instantiate = vxlv2::Instantiate;
        return true;
    }();
    (void)ready;
    return &vxlv2::g_descriptor;
}
