// The pack's two exports and the table both of them index.
#include "registry.h"

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "about_texts.h"

#if defined(_WIN32)
#define VX_EXPORT extern "C"  // exported by name through exports.def
#else
#define VX_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// Every module's two factories and its row, in the pack's order, generated
// from pack/manifest.json.
#include "registry_rows.inc"

namespace {

constexpr int32_t kSdkVersion = 2230;
constexpr int32_t kFlags = 0x200;
constexpr int32_t kGuiFlags = 0x100;

struct RegistryRow {
    const char* name;
    const char* id;
    const char* about;
    MakeHalf createAudio;
    MakeHalf createGui;
};

constexpr RegistryRow kRegistry[] = {VX_REGISTRY_ROWS};
static_assert(std::size(kRegistry) > 0);

// Indexes are compared as unsigned, so negative ones are out of range.
const RegistryRow* RowAt(int32_t index) {
    const auto i = static_cast<uint32_t>(index);
    return i < std::size(kRegistry) ? &kRegistry[i] : nullptr;
}

}  // namespace

VX_EXPORT int32_t VX_CALL getModuleProperties(int32_t index, ModuleProperties* properties) {
    if (properties == nullptr) return 0;
    properties->sdk_version = kSdkVersion;
    const RegistryRow* row = RowAt(index);
    if (row == nullptr) return 0;
    properties->name = row->name;
    properties->id = row->id;
    properties->about = row->about;
    properties->flags = kFlags;
    properties->gui_flags = kGuiFlags;
    return 1;
}

VX_EXPORT VxHandle* VX_CALL makeModule(int32_t index, int32_t kind, seaudioMaster host,
                                       int32_t hostValue) {
    const RegistryRow* row = RowAt(index);
    if (row == nullptr) return nullptr;
    MakeHalf make = kind == VX_KIND_AUDIO ? row->createAudio
                    : kind == VX_KIND_GUI ? row->createGui
                                          : nullptr;
    return make ? make(host, hostValue) : nullptr;
}
