// The parts of CLAP's interface that the copy of the CLAP headers in the
// framework (CLAP 1.1) leaves out and the plugins and their test host use:
// the log and tail extensions, and the preset-load extension with the preset
// discovery factory of CLAP 1.2. Declared here as CLAP defines them; every
// name has its CLAP value.
#pragma once

#include <cstdint>

#include "clap/host.h"
#include "clap/plugin.h"

namespace vxclap_abi {

// ---- log ("clap.log"): the host's log, callable from any thread
inline constexpr const char kExtLog[] = "clap.log";
enum : int32_t {
    kLogDebug = 0,
    kLogInfo = 1,
    kLogWarning = 2,
    kLogError = 3,
    kLogFatal = 4,
    kLogHostMisbehaving = 5,
    kLogPluginMisbehaving = 6,
};
struct HostLog {
    void(CLAP_ABI* log)(const clap_host_t* host, int32_t severity, const char* message);
};

// ---- tail ("clap.tail"): the samples of output after the input went quiet
inline constexpr const char kExtTail[] = "clap.tail";
struct PluginTail {
    uint32_t(CLAP_ABI* get)(const clap_plugin_t* plugin);
};
struct HostTail {
    void(CLAP_ABI* changed)(const clap_host_t* host);
};

// ---- preset-load: loads a preset a discovery provider named [main thread]
inline constexpr const char kExtPresetLoad[] = "clap.preset-load/2";
inline constexpr const char kExtPresetLoadCompat[] = "clap.preset-load.draft/2";
struct PluginPresetLoad {
    bool(CLAP_ABI* from_location)(const clap_plugin_t* plugin, uint32_t location_kind,
                                  const char* location, const char* load_key);
};
struct HostPresetLoad {
    void(CLAP_ABI* on_error)(const clap_host_t* host, uint32_t location_kind, const char* location,
                             const char* load_key, int32_t os_error, const char* message);
    void(CLAP_ABI* loaded)(const clap_host_t* host, uint32_t location_kind, const char* location,
                           const char* load_key);
};

// ---- preset discovery: the factory through which a host lists the presets
inline constexpr const char kPresetDiscoveryFactory[] = "clap.preset-discovery-factory/2";
inline constexpr const char kPresetDiscoveryFactoryCompat[] =
    "clap.preset-discovery-factory/draft-2";

enum : uint32_t {
    kPresetLocationFile = 0,    // a file or folder on disk
    kPresetLocationPlugin = 1,  // inside the plugin's file; the location is null
};
enum : uint32_t {
    kPresetIsFactoryContent = 1u << 0,
    kPresetIsUserContent = 1u << 1,
    kPresetIsDemoContent = 1u << 2,
    kPresetIsFavorite = 1u << 3,
};

using Timestamp = uint64_t;  // seconds since 1970; 0 for unknown

struct UniversalPluginId {
    const char* abi;  // "clap"
    const char* id;
};

struct PresetMetadataReceiver {
    void* receiver_data;
    void(CLAP_ABI* on_error)(const PresetMetadataReceiver* receiver, int32_t os_error,
                             const char* error_message);
    bool(CLAP_ABI* begin_preset)(const PresetMetadataReceiver* receiver, const char* name,
                                 const char* load_key);
    void(CLAP_ABI* add_plugin_id)(const PresetMetadataReceiver* receiver,
                                  const UniversalPluginId* plugin_id);
    void(CLAP_ABI* set_soundpack_id)(const PresetMetadataReceiver* receiver,
                                     const char* soundpack_id);
    void(CLAP_ABI* set_flags)(const PresetMetadataReceiver* receiver, uint32_t flags);
    void(CLAP_ABI* add_creator)(const PresetMetadataReceiver* receiver, const char* creator);
    void(CLAP_ABI* set_description)(const PresetMetadataReceiver* receiver,
                                    const char* description);
    void(CLAP_ABI* set_timestamps)(const PresetMetadataReceiver* receiver, Timestamp creation_time,
                                   Timestamp modification_time);
    void(CLAP_ABI* add_feature)(const PresetMetadataReceiver* receiver, const char* feature);
    void(CLAP_ABI* add_extra_info)(const PresetMetadataReceiver* receiver, const char* key,
                                   const char* value);
};

struct PresetFiletype {
    const char* name;
    const char* description;
    const char* file_extension;
};

struct PresetLocation {
    uint32_t flags;
    const char* name;
    uint32_t kind;
    const char* location;  // null for kPresetLocationPlugin
};

struct PresetSoundpack {
    uint32_t flags;
    const char* id;
    const char* name;
    const char* description;
    const char* homepage_url;
    const char* vendor;
    const char* image_path;
    Timestamp release_timestamp;
};

struct PresetProviderDescriptor {
    clap_version_t clap_version;
    const char* id;
    const char* name;
    const char* vendor;
};

struct PresetProvider {
    const PresetProviderDescriptor* desc;
    void* provider_data;
    bool(CLAP_ABI* init)(const PresetProvider* provider);
    void(CLAP_ABI* destroy)(const PresetProvider* provider);
    bool(CLAP_ABI* get_metadata)(const PresetProvider* provider, uint32_t location_kind,
                                 const char* location, const PresetMetadataReceiver* receiver);
    const void*(CLAP_ABI* get_extension)(const PresetProvider* provider, const char* id);
};

struct PresetIndexer {
    clap_version_t clap_version;
    const char* name;
    const char* vendor;
    const char* url;
    const char* version;
    void* indexer_data;
    bool(CLAP_ABI* declare_filetype)(const PresetIndexer* indexer, const PresetFiletype* filetype);
    bool(CLAP_ABI* declare_location)(const PresetIndexer* indexer, const PresetLocation* location);
    bool(CLAP_ABI* declare_soundpack)(const PresetIndexer* indexer,
                                      const PresetSoundpack* soundpack);
    const void*(CLAP_ABI* get_extension)(const PresetIndexer* indexer, const char* id);
};

struct PresetDiscoveryFactory {
    uint32_t(CLAP_ABI* count)(const PresetDiscoveryFactory* factory);
    const PresetProviderDescriptor*(CLAP_ABI* get_descriptor)(const PresetDiscoveryFactory* factory,
                                                              uint32_t index);
    const PresetProvider*(CLAP_ABI* create)(const PresetDiscoveryFactory* factory,
                                            const PresetIndexer* indexer, const char* provider_id);
};

}  // namespace vxclap_abi
