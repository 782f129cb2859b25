// A parameter's value as its module pin takes it: the mappings of the
// manifest, in the one place the plugins compute them.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#include "facts.h"

namespace vxplug {

// A host's value within the parameter's range; toggles and choices whole
// (halves up); not-a-number as the default.
inline float Clamp(const ParamFacts& p, float value) {
    if (!(value == value)) value = p.def;
    value = std::fmin(std::fmax(value, p.min), p.max);
    if (p.kind == Kind::Toggle) return value >= 0.5f ? 1.0f : 0.0f;
    if (p.kind == Kind::Choice) return std::floor(value + 0.5f);
    return value;
}

// The value parameter i gives its pin, with values[] the plugin's settings.
inline float PinValueOf(const PluginFacts& facts, int32_t i, const float* values) {
    const ParamFacts& p = facts.params[i];
    const float v = values[i];
    float out = v;
    switch (p.map) {
        case Map::DbToAmplitude:
            out = static_cast<float>(std::pow(10.0, static_cast<double>(v) / 20.0));
            break;
        case Map::Divide: out = v / p.divisor; break;
        case Map::DivideByChoice: out = v / p.divisors[static_cast<int32_t>(values[p.by])]; break;
        default: break;
    }
    if (p.offBy >= 0 && values[p.offBy] < 0.5f) out = p.offValue;
    return out;
}

// A call's settings, from the host's values as they came (hostValues[], one
// per parameter): each input parameter's value clamped into settings[], and
// each pin value they give into pinValues[] (for parameter i with pins[i] >=
// 0). The answer has bit i set for each parameter whose pin value changed.
inline uint64_t TakeSettings(const PluginFacts& facts, const float* hostValues, const int32_t* pins,
                             float* settings, float* pinValues) {
    for (int32_t i = 0; i < facts.paramCount; ++i)
        if (facts.params[i].meter == Meter::None) settings[i] = Clamp(facts.params[i], hostValues[i]);
    uint64_t changed = 0;
    for (int32_t i = 0; i < facts.paramCount; ++i) {
        if (pins[i] < 0) continue;
        const float value = PinValueOf(facts, i, settings);
        uint32_t was, now;
        std::memcpy(&was, &pinValues[i], sizeof was);
        std::memcpy(&now, &value, sizeof now);
        if (was != now) changed |= uint64_t{1} << i;
        pinValues[i] = value;
    }
    return changed;
}

}  // namespace vxplug
