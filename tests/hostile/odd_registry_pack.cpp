// Packs whose registry no host can list, for vexhost's hostile-input tests:
// built with ODD_REGISTRY_EMPTY, getModuleProperties answers 0 for every
// index (a pack of no module); without it, 1 for every index from 0 on (a
// listing that never ends). Neither makes a module.
#include <cstdint>

#include "../../abi/abi.h"

#if defined(_WIN32)
#define ODD_EXPORT extern "C" __declspec(dllexport)
#else
#define ODD_EXPORT extern "C" __attribute__((visibility("default")))
#endif

ODD_EXPORT int32_t VX_CALL getModuleProperties(int32_t index, ModuleProperties* properties) {
    properties->sdk_version = 2230;
#ifdef ODD_REGISTRY_EMPTY
    (void)index;
    return 0;
#else
    if (index < 0) return 0;
    properties->name = properties->id = "endless";
    properties->about = "one of ever more modules";
    properties->flags = 0x200;
    properties->gui_flags = 0x100;
    return 1;
#endif
}

ODD_EXPORT VxHandle* VX_CALL makeModule(int32_t, int32_t, seaudioMaster, int32_t) {
    return nullptr;
}
