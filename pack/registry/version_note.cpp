// The pack's version in an ELF note (owner "Vexlow", type 1), so that a host
// or `readelf -n` can read it from the file without loading it and without a
// third export. The Windows builds carry it in their version resource instead.
#if defined(__ELF__)
#include <cstdint>

#include "vexlow_version.h"

namespace {

constexpr uint32_t Padded(uint32_t size) {
    return (size + 3u) & ~3u;
}

struct VersionNote {
    uint32_t nameSize;
    uint32_t descSize;
    uint32_t type;
    char name[Padded(sizeof "Vexlow")];
    char desc[Padded(sizeof VEXLOW_VERSION)];
};

[[gnu::used, gnu::section(".note.vexlow.version"),
  gnu::aligned(4)]] const VersionNote kVersionNote = {sizeof "Vexlow", sizeof VEXLOW_VERSION, 1,
                                                      "Vexlow", VEXLOW_VERSION};

}  // namespace
#endif
