// How module files hand their two halves to the registry.
#pragma once

#include <new>

#include "../sdk/se_sdk.h"

using MakeHalf = VxHandle* (*)(seaudioMaster host, int32_t hostValue);

// Creates one half on the heap; null when the allocation fails.
template <class Half>
VxHandle* MakeHalfOf(seaudioMaster host, int32_t hostValue) {
    Half* half = new (std::nothrow) Half(host, hostValue);
    return half ? half->Handle() : nullptr;
}

// In a module's file, after both classes: the two factory functions that its
// registry row names.
#define VX_MODULE_HALVES(AudioClass, GuiClass)                             \
    VxHandle* vxMake_##AudioClass(seaudioMaster host, int32_t hostValue) { \
        return MakeHalfOf<AudioClass>(host, hostValue);                    \
    }                                                                      \
    VxHandle* vxMake_##GuiClass(seaudioMaster host, int32_t hostValue) {   \
        return MakeHalfOf<GuiClass>(host, hostValue);                      \
    }

// In the registry's generated rows (tools/manifest.py): the declarations of
// those two functions.
#define VX_DECLARE_HALVES(AudioClass, GuiClass)                           \
    VxHandle* vxMake_##AudioClass(seaudioMaster host, int32_t hostValue); \
    VxHandle* vxMake_##GuiClass(seaudioMaster host, int32_t hostValue);
