// The VST3 plugins' own part of the framework's VST3 code (DPF's, patched:
// plugins/dpf-patches): what a parameter's value reads as and what a typed
// text gives (value_text.h: units, a musician's precision, "-6 dB", "−6",
// "150ms"), where a host's normalized value puts a control (the time
// controls on their logarithmic taper), and the plugin's tail. The patched
// framework calls these functions (DistrhoPluginVST.hpp); a parameter is
// given by its index in the plugin's table, the one past the last being the
// host's bypass. The conversions run on the audio thread too: they allocate,
// lock and print nothing.
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "facts.h"
#include "mapping.h"
#include "plugin_facts.inc"
#include "src/DistrhoPluginVST.hpp"
#include "value_text.h"

START_NAMESPACE_DISTRHO

namespace {

using vxplug::kFacts;
using vxplug::Kind;
using vxplug::ParamFacts;

constexpr uint32_t kBypass = static_cast<uint32_t>(kFacts.paramCount);

// The host's bypass, as a switch of the plugin's own ("On", "Off").
constexpr ParamFacts kBypassFacts = {"bypass",
                                     "Bypass",
                                     "",
                                     "",
                                     Kind::Toggle,
                                     0.0f,
                                     1.0f,
                                     0.0f,
                                     nullptr,
                                     vxplug::Map::None,
                                     1.0f,
                                     -1,
                                     nullptr,
                                     -1,
                                     0.0f,
                                     false,
                                     nullptr,
                                     0,
                                     vxplug::Meter::None,
                                     0};

const ParamFacts* Facts(uint32_t index) {
    if (index < kBypass) return &kFacts.params[index];
    return index == kBypass ? &kBypassFacts : nullptr;
}

// value rounded to `digits` significant decimal digits.
double SignificantDigits(double value, int digits) {
    if (value == 0.0 || !std::isfinite(value)) return value;
    const int exponent = static_cast<int>(std::floor(std::log10(std::fabs(value))));
    const int shift = digits - 1 - exponent;
    // Scaled by a power of ten that is exact (up to 10^22) in both directions.
    if (shift >= 0) {
        const double scale = std::pow(10.0, shift);
        return std::nearbyint(value * scale) / scale;
    }
    const double scale = std::pow(10.0, -shift);
    return std::nearbyint(value / scale) * scale;
}

// The plain value of a host's normalized one. A host that keeps normalized
// values in single precision (Ardour 7 does) gives the float nearest the
// position of what was typed or automated, whose plain value is most often a
// little off it: Y4 at -5 arrives as 0.47499999, whose own plain value is
// -5.00000095. A normalized value that is exactly a float is therefore taken
// as the value with the fewest significant digits whose position, kept in
// single precision, is that float: -5 again. A value that no float holds
// comes from a host that keeps doubles, and is taken as it is.
float PlainOf(const ParamFacts& p, double normalized) {
    const float plain = vxplug::FromNormalized(p, normalized);
    if (p.kind != Kind::Number || !(normalized >= 0.0 && normalized <= 1.0)) return plain;
    const float single = static_cast<float>(normalized);
    if (static_cast<double>(single) != normalized) return plain;
    for (int digits = 1; digits <= 9; ++digits) {
        const double candidate = SignificantDigits(static_cast<double>(plain), digits);
        if (!(candidate >= p.min && candidate <= p.max)) continue;
        if (static_cast<float>(vxplug::ToNormalized(p, candidate)) == single)
            return vxplug::Clamp(p, static_cast<float>(candidate));
    }
    return plain;
}

}  // namespace

bool d_vst3PlainToNormalized(uint32_t index, double plain, double* normalized) {
    if (index >= kBypass) return false;
    *normalized = vxplug::ToNormalized(kFacts.params[index], plain);
    return true;
}

bool d_vst3NormalizedToPlain(uint32_t index, double normalized, float* plain) {
    if (index >= kBypass) return false;
    *plain = PlainOf(kFacts.params[index], normalized);
    return true;
}

bool d_vst3ValueToText(uint32_t index, float plain, char* text, size_t size) {
    const ParamFacts* p = Facts(index);
    if (!p) return false;
    vxplug::FormatValue(*p, plain, text, size);
    return true;
}

bool d_vst3TextToValue(uint32_t index, const char* text, float* plain) {
    const ParamFacts* p = Facts(index);
    double value;
    if (!p || !vxplug::ParseValue(*p, text, &value)) return false;
    // Within the range before it becomes a float (a typed 1e300 would not fit).
    value = std::fmin(std::fmax(value, static_cast<double>(p->min)), static_cast<double>(p->max));
    *plain = vxplug::Clamp(*p, static_cast<float>(value));
    return true;
}

// The module's countdown: one block, none, or the pin of a parameter (the
// follower's Decay, in the volts of its mode) times the sample rate.
uint32_t d_vst3TailSamples(const float* values, uint32_t count, double sampleRate,
                           uint32_t maxBlockSize) {
    if (kFacts.tailParam == vxplug::kTailNone) return 0;
    if (kFacts.tailParam == vxplug::kTailBlock || count < kBypass) return maxBlockSize;
    const double samples =
        static_cast<double>(vxplug::PinValueOf(kFacts, kFacts.tailParam, values)) * sampleRate;
    if (!(samples > 0.0)) return 0;
    return samples >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(samples);
}

END_NAMESPACE_DISTRHO
