// What one plugin's mapping (plugins/mapping.h) makes of host values, for
// check_mapping.py to hold against tools/manifest.py's. Each line read is a
// case, "INDEX BITS": parameter INDEX gets the host value of float bits BITS
// (hex), every other parameter its default. Each line written is the case's
// answer, as float bits (hex): the value every input parameter takes
// (Clamp), in index order, then the value of every parameter's pin
// (PinValueOf), in index order.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "facts.h"
#include "mapping.h"
#include "plugin_facts.inc"

namespace {

uint32_t BitsOf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

bool IsInput(const vxplug::ParamFacts& p) {
    return p.meter == vxplug::Meter::None;
}

}  // namespace

int main() {
    using vxplug::kFacts;
    std::vector<float> values(static_cast<size_t>(kFacts.paramCount));
    int index = 0;
    unsigned long bits = 0;
    while (std::scanf("%d %lx", &index, &bits) == 2) {
        if (index < 0 || index >= kFacts.paramCount) return 2;
        float host;
        const uint32_t word = static_cast<uint32_t>(bits);
        std::memcpy(&host, &word, sizeof host);
        for (int32_t i = 0; i < kFacts.paramCount; ++i) {
            const vxplug::ParamFacts& p = kFacts.params[i];
            values[static_cast<size_t>(i)] = vxplug::Clamp(p, i == index ? host : p.def);
        }
        const char* gap = "";
        for (int32_t i = 0; i < kFacts.paramCount; ++i) {
            if (!IsInput(kFacts.params[i])) continue;
            std::printf("%s%08x", gap,
                        static_cast<unsigned>(BitsOf(values[static_cast<size_t>(i)])));
            gap = " ";
        }
        for (int32_t i = 0; i < kFacts.paramCount; ++i) {
            const vxplug::ParamFacts& p = kFacts.params[i];
            if (!IsInput(p) || p.pin == nullptr) continue;
            std::printf(
                "%s%08x", gap,
                static_cast<unsigned>(BitsOf(vxplug::PinValueOf(kFacts, i, values.data()))));
            gap = " ";
        }
        std::printf("\n");
    }
    return 0;
}
