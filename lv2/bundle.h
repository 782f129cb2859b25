// What the LV2 bundle makes of the pack: which modules become plugins, under
// which URIs, and how each pin of a module's table becomes a port. Both the
// plugin library and the Turtle generator read the pin tables through these
// rules, so the description and the adapter cannot disagree.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "../pack/host/abi.h"

namespace vxlv2 {

// One plugin per audio-side module.
struct PluginRow {
    const char* module;  // the pack's module name
    const char* slug;    // the URI's last part
    const char* lv2Class;
};

inline constexpr PluginRow kPlugins[] = {
    {"wz_Limiter(SSE)", "limiter", "LimiterPlugin"},
    {"wz_4Shaping", "shaper", "WaveshaperPlugin"},
    {"wz_Dual_Rectifier (SSE)", "rectifier", "DistortionPlugin"},
    {"wz_PeakFollowerMAX", "peak-follower", "EnvelopePlugin"},
    {"wz_DSPFloatScaler", "float-scaler", "UtilityPlugin"},
    {"wz_DSPdB2Volts", "db2volts", "ConverterPlugin"},
};
inline constexpr int32_t kPluginCount = static_cast<int32_t>(std::size(kPlugins));

inline std::string PluginUri(const PluginRow& row) {
    return std::string(VEXLOW_LV2_URI) + "#" + row.slug;
}

enum class PortKind { Audio, Cv, Control, Choice, Unused };

// A stream input whose name gives its value in volts ("Peak (V)", "Attack
// (V / MS)") sets a parameter at audio rate: a CV port. Every other stream
// pin carries the signal the module works on, an audio port, so that a host
// that plays files through a plugin (lv2apply) can drive each of them.
inline bool IsCvPin(const SEPinProperties& pin) {
    return pin.direction == DR_IN && pin.name && std::strstr(pin.name, "(V") != nullptr;
}

inline PortKind KindOf(const SEPinProperties& pin) {
    if (pin.flags & IO_UI_COMMUNICATION) return PortKind::Unused;
    switch (pin.datatype) {
        case DT_FSAMPLE: return IsCvPin(pin) ? PortKind::Cv : PortKind::Audio;
        case DT_FLOAT: return PortKind::Control;
        case DT_ENUM:
        case DT_INT:
        case DT_BOOL: return PortKind::Choice;
        default: return PortKind::Unused;
    }
}

// The port's symbol: the pin's name in lower case, every run of other
// characters one underscore, none at either end ("Peak (V)" is peak_v).
inline std::string SymbolOf(const char* name) {
    std::string symbol;
    bool gap = false;
    for (const char* c = name; *c; ++c) {
        const char ch = *c;
        const bool alnum =
            (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
        if (!alnum) {
            gap = !symbol.empty();
            continue;
        }
        if (gap) symbol += '_';
        gap = false;
        symbol += (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch;
    }
    if (symbol.empty() || (symbol[0] >= '0' && symbol[0] <= '9')) symbol.insert(0, "p");
    return symbol;
}

// The value a pin starts from: its default text, else 0.
inline float DefaultOf(const SEPinProperties& pin) {
    if (!pin.default_value) return 0.0f;
    return std::strtof(pin.default_value, nullptr);
}

// Walks a choice list "NAME=VALUE,NAME=VALUE"; calls visit(name, value) for
// each entry. A value the list leaves out counts on from the previous one.
template <class Visit>
void ForEachChoice(const char* list, Visit visit) {
    if (!list) return;
    int64_t next = 0;
    const char* p = list;
    while (*p) {
        const char* end = std::strchr(p, ',');
        if (!end) end = p + std::strlen(p);
        const char* eq =
            static_cast<const char*>(std::memchr(p, '=', static_cast<size_t>(end - p)));
        std::string name(p, eq ? eq : end);
        int64_t value = next;
        if (eq) value = std::strtoll(std::string(eq + 1, end).c_str(), nullptr, 10);
        if (value > INT32_MAX) value = INT32_MAX;
        if (value < INT32_MIN) value = INT32_MIN;
        visit(name, static_cast<int32_t>(value));
        next = value + 1;
        p = *end ? end + 1 : end;
    }
}

}  // namespace vxlv2
