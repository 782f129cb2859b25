/*
 * Lets a host list the plugin's factory presets from the constant kFacts table. A host takes
 * kFactory from PresetFactory, reads the one descriptor and passes its id to Create. The provider
 * it gets back declares a location to the indexer in Init, then reports the presets there through
 * Metadata, until Destroy frees it.
 */
#include "clap_presets.h"

#include <cstring>
#include <new>

#include "DistrhoPluginInfo.h"
#include "clap_extensions.h"
#include "facts.h"
#include "plugin_facts.inc"

namespace vxclap {
namespace {

using namespace vxclap_abi;
using vxplug::kFacts;

constexpr char kProviderId[] = DISTRHO_PLUGIN_CLAP_ID ".presets";

const PresetProviderDescriptor kProviderDescriptor = {
    CLAP_VERSION_INIT, kProviderId, DISTRHO_PLUGIN_NAME " factory presets", VEXLOW_PLUGIN_MAKER};

// One provider per indexer that asks for one.
struct Provider {
    PresetProvider face;  // first: the indexer's handle points here
    const PresetIndexer* indexer;
};

bool CLAP_ABI Init(const PresetProvider* provider) {
    // The cast holds only while face is Provider's first member, as both then share one address.
    const PresetIndexer* indexer = reinterpret_cast<const Provider*>(provider)->indexer;
    if (!indexer || !indexer->declare_location) return false;
    // Lives on the stack, so the pointer is good only during the call.
    const PresetLocation location = {kPresetIsFactoryContent, DISTRHO_PLUGIN_NAME,
                                     kPresetLocationPlugin, nullptr};
    return indexer->declare_location(indexer, &location);
}

void CLAP_ABI Destroy(const PresetProvider* provider) {
    delete reinterpret_cast<const Provider*>(provider);
}

bool CLAP_ABI Metadata(const PresetProvider*, uint32_t kind, const char*,
                       const PresetMetadataReceiver* receiver) {
    if (kind != kPresetLocationPlugin || !receiver || !receiver->begin_preset) return false;
    const UniversalPluginId plugin = {"clap", DISTRHO_PLUGIN_CLAP_ID};
    for (int32_t i = 0; i < kFacts.presetCount; ++i) {
        const char* name = kFacts.presets[i].name;
        // The name goes in twice, as display name and as load key. A false return ends the listing
        // early, yet Metadata still returns true.
        if (!receiver->begin_preset(receiver, name, name)) break;
        if (receiver->add_plugin_id) receiver->add_plugin_id(receiver, &plugin);
        if (receiver->set_flags) receiver->set_flags(receiver, kPresetIsFactoryContent);
        if (receiver->add_creator) receiver->add_creator(receiver, VEXLOW_PLUGIN_MAKER);
    }
    return true;
}

const void* CLAP_ABI ProviderExtension(const PresetProvider*, const char*) {
    return nullptr;
}

uint32_t CLAP_ABI Count(const PresetDiscoveryFactory*) {
    return 1;
}

const PresetProviderDescriptor* CLAP_ABI Descriptor(const PresetDiscoveryFactory*, uint32_t index) {
    return index == 0 ? &kProviderDescriptor : nullptr;
}

const PresetProvider* CLAP_ABI Create(const PresetDiscoveryFactory*, const PresetIndexer* indexer,
                                      const char* id) {
    if (!indexer || !id || std::strcmp(id, kProviderId) != 0) return nullptr;
    // With nothrow, failed allocation gives the host null rather than an exception crossing the C
    // interface.
    auto* provider = new (std::nothrow) Provider{};
    if (!provider) return nullptr;
    provider->face = {&kProviderDescriptor, provider, Init, Destroy, Metadata, ProviderExtension};
    provider->indexer = indexer;
    return &provider->face;
}

const PresetDiscoveryFactory kFactory = {Count, Descriptor, Create};

}  // namespace

int32_t PresetOfKey(const char* key) {
    if (!key) return -1;
    // Matches exactly, case included, and the first match wins: with equal names at 2 and 5, the
    // key gives 2.
    for (int32_t i = 0; i < kFacts.presetCount; ++i)
        if (std::strcmp(kFacts.presets[i].name, key) == 0) return i;
    return -1;
}

const void* PresetFactory() {
    // The factory is a static constant, so the caller has nothing to free.
    return kFacts.presetCount > 0 ? &kFactory : nullptr;
}

}  // namespace vxclap
