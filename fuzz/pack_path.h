// Where the fuzz programs find the pack: $VEXLOW_PACK, or the one built
// beside them.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "hostkit/pack.h"

namespace vxfuzz {

inline void LoadPack(hostkit::Pack& pack) {
    const char* path = std::getenv("VEXLOW_PACK");
    std::string error;
    if (!pack.Load(path && *path ? path : VEXLOW_PACK_PATH, &error)) {
        std::fprintf(stderr, "fuzz: %s\n", error.c_str());
        std::exit(2);
    }
}

}  // namespace vxfuzz
