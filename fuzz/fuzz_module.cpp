// libFuzzer target: one module driven through vexhost's Instance, audio and
// GUI side, by a command sequence decoded from the input (driver.h).
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "driver.h"
#include "pack_path.h"

namespace {
// Never destroyed, so the pack stays loaded until the process ends: the
// leak check runs at exit and scans the pack's memory, which an unload
// before it would pull away.
hostkit::Pack& g_pack = *new hostkit::Pack;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vxfuzz::LoadPack(g_pack);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const vxfuzz::Outcome outcome = vxfuzz::Run(g_pack, data, size);
    if (outcome.finding.empty()) return 0;
    std::cerr << "\nfinding: " << outcome.finding << "\nas a scenario:\n";
    vxfuzz::WriteScenario(g_pack, outcome, std::cerr);
    std::cerr.flush();
    std::abort();
}
