/*
 * Converts a parameter's plain value to a control position and back, and to text and back, using
 * just the ParamFacts passed in and keeping no state. ToNormalized and FromNormalized are inverses
 * on the same curve, so a change to one needs the matching change in the other. FormatValue and
 * ParseValue deal with toggle and choice words first and leave whatever remains to hostkit's
 * quantity functions.
 */
#include "value_text.h"

#include <cmath>
#include <cstring>
#include <string_view>

#include "hostkit/quantity.h"
#include "mapping.h"

namespace vxplug {
namespace {

using hostkit::SameLetters;

std::string_view Trim(const char* text) {
    // Null reads as empty text. The view points into the caller's string, which must outlive it.
    std::string_view view(text ? text : "");
    while (!view.empty() && (view.front() == ' ' || view.front() == '\t')) view.remove_prefix(1);
    while (!view.empty() && (view.back() == ' ' || view.back() == '\t')) view.remove_suffix(1);
    return view;
}

// Copies text into out, cut to fit size bytes (never inside a UTF-8
// sequence); returns the length kept.
size_t CopyText(const char* text, char* out, size_t size) {
    if (size == 0) return 0;
    size_t length = std::strlen(text);
    // text[length] is the first byte dropped; while it is a continuation byte, the cut moves back.
    // "aé" (3 bytes) with size 3 starts at length 2, inside the é, and ends as "a".
    if (length > size - 1) {
        length = size - 1;
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    }
    std::memcpy(out, text, length);
    out[length] = '\0';
    return length;
}

// The digits after the point that a musician reads for a value of this
// unit: decibels to a tenth, times to three figures or so, others to three
// places.
int Decimals(const ParamFacts& p, double plain) {
    const double size = std::fabs(plain);
    if (std::strcmp(p.unit, "dB") == 0) return 1;
    if (std::strcmp(p.unit, "ms") == 0) return size >= 100.0 ? 0 : size >= 10.0 ? 1 : 2;
    return size >= 1000.0 ? 1 : 3;
}

}  // namespace

double ToNormalized(const ParamFacts& p, double plain) {
    const double lo = p.min, hi = p.max;
    if (!(hi > lo)) return 0.0;
    // Only NaN differs from itself. It would pass through the clamp below unchanged, so it is
    // replaced first.
    if (!(plain == plain)) plain = p.def;
    plain = plain < lo ? lo : plain > hi ? hi : plain;
    if (p.taper > 0.0f) {
        const double offset = p.taper;
        // With min 0, max 990 and taper 10, plain 90 gives ln 10 / ln 100 = 0.5, where the linear
        // map would give 0.09.
        return std::log1p((plain - lo) / offset) / std::log1p((hi - lo) / offset);
    }
    return (plain - lo) / (hi - lo);
}

float FromNormalized(const ParamFacts& p, double normalized) {
    const double lo = p.min, hi = p.max;
    if (!(normalized == normalized)) return p.def;
    normalized = normalized < 0.0 ? 0.0 : normalized > 1.0 ? 1.0 : normalized;
    double plain;
    if (p.taper > 0.0f) {
        const double offset = p.taper;
        // The ends exactly, whatever the library's rounding.
        if (normalized == 0.0) return Clamp(p, p.min);
        if (normalized == 1.0) return Clamp(p, p.max);
        plain = lo + offset * std::expm1(normalized * std::log1p((hi - lo) / offset));
    } else {
        plain = lo + normalized * (hi - lo);
    }
    return Clamp(p, static_cast<float>(plain));
}

size_t FormatValue(const ParamFacts& p, double plain, char* out, size_t size) {
    if (p.kind == Kind::Toggle) return CopyText(plain >= 0.5 ? "On" : "Off", out, size);
    if (p.kind == Kind::Choice) {
        const double whole = std::floor(plain + 0.5);
        // A number outside the list, or NaN, falls through and is written as a quantity.
        if (whole >= 0.0 && whole < p.choiceCount)
            return CopyText(p.choices[static_cast<int32_t>(whole)], out, size);
    }
    return hostkit::FormatQuantity(plain, Decimals(p, plain), p.unit, out, size);
}

bool ParseValue(const ParamFacts& p, const char* text, double* plain) {
    const std::string_view typed = Trim(text);
    if (p.kind == Kind::Toggle) {
        for (const char* on : {"on", "yes", "true"})
            if (SameLetters(typed, on)) return *plain = 1.0, true;
        for (const char* off : {"off", "no", "false"})
            if (SameLetters(typed, off)) return *plain = 0.0, true;
    }
    // Names are tried before numbers, so a choice whose name is itself a number gives its index.
    if (p.kind == Kind::Choice)
        for (int32_t c = 0; c < p.choiceCount; ++c)
            if (SameLetters(typed, p.choices[c])) return *plain = c, true;
    return hostkit::ParseQuantity(typed, p.unit, plain);
}

}  // namespace vxplug
