// wz_Float2TextUnits: a control value shown as text with units, and the
// leading number of an edited text read back into the value.
//
// Numbers are written and read with <charconv>, which always works as the
// "C" locale does: the pack never depends on, nor changes, the locale of the
// host's process, and the texts are the same on every platform.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <string>
#include <system_error>

#include "../halves/common_halves.h"
#include "../math/number_text.h"
#include "../registry/registry.h"

using vx_text::FormatFixed;
using vx_text::kNumberSize;

namespace {

enum Pin : int32_t {
    kUnits,
    kText,
    kFloats,
    kDecimals,
    kLimiter,
    kMin,
    kMax,
    kFine,
    kMouseDown,
    kPinCount
};

constexpr PinSpec kPins[] = {
    GuiPin("Units", DR_IN, DT_TEXT),
    GuiPin("Text", DR_IN, DT_TEXT),
    GuiPin("Floats", DR_OUT, DT_FLOAT),
    GuiChoice("Decimal Places", DR_IN, "<auto>,0,1,2,3,4,5,6,7,8,9,10"),
    GuiChoice("Limiter", DR_IN, "Off,On"),
    GuiPin("Min", DR_IN, DT_FLOAT),
    GuiPin("Max", DR_IN, DT_FLOAT),
    GuiChoice("Fine", DR_IN, "Off,On"),
    GuiPin("Mouse Down", DR_IN, DT_BOOL),
};
static_assert(std::size(kPins) == kPinCount);

constexpr int32_t kOn = 1;          // "On" of "Limiter" and "Fine"; true of "Mouse Down"
constexpr int32_t kAutoPlaces = 0;  // "<auto>" of "Decimal Places"

constexpr int kFieldWidth = 5;  // of every number text shown
constexpr int kProbeWidth = 7;  // of the six-decimal text the automatic rule counts
// The edited text is read from a copy of its first 63 characters.
constexpr size_t kWorkingSize = 64;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A number text that a double cannot hold, [p, end) being its digits, point
// and exponent without sign: the nearest infinity when it is large, zero
// when it is small, as the standard text-to-number conversion answers.
double BeyondRange(const char* p, const char* end) {
    int64_t scale = 0;  // decimal exponent of the first non-zero digit, less the written one
    bool found = false;
    bool point = false;
    for (; p != end && *p != 'e' && *p != 'E'; ++p) {
        if (*p == '.') {
            point = true;
        } else if (!found) {
            if (*p != '0') {
                found = true;
                if (point) --scale;
            } else if (point) {
                --scale;
            }
        } else if (!point) {
            ++scale;
        }
    }
    int64_t exponent = 0;
    if (p != end) {
        ++p;
        bool negative = false;
        if (p != end && (*p == '+' || *p == '-')) negative = *p++ == '-';
        for (; p != end && IsDigit(*p); ++p)
            if (exponent < 1000000) exponent = exponent * 10 + (*p - '0');
        if (negative) exponent = -exponent;
    }
    return scale + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
}

// The leading number of text as the standard decimal text-to-number
// conversion reads it: blanks skipped, an optional sign, digits, point and
// exponent (or "inf", "infinity", "nan"); 0 when there is none.
double LeadingNumber(const char* text) {
    const char* p = text;
    const char* end = text + std::strlen(text);
    while (p != end && IsBlank(*p)) ++p;
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    if (p == end || *p == '+' || *p == '-') return 0.0;
    double value = 0.0;
    const auto result = std::from_chars(p, end, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        value = BeyondRange(p, result.ptr);
    } else if (result.ec != std::errc()) {
        return 0.0;
    }
    return negative ? -value : value;
}

// A double rounded to the nearest float, with the infinities for values past
// the float range, without relying on a conversion the language leaves open.
float ToFloat(double value) {
    constexpr double kMax = std::numeric_limits<float>::max();
    constexpr double kInfinityFrom = 0x1.ffffffp127;  // halfway from the largest float to 2^128
    if (value > kMax)
        return value < kInfinityFrom ? std::numeric_limits<float>::max()
                                     : std::numeric_limits<float>::infinity();
    if (value < -kMax)
        return value > -kInfinityFrom ? -std::numeric_limits<float>::max()
                                      : -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

}  // namespace

class DSP_wz_Float2TextUnits : public SleepingAudioHalf<kPins> {
public:
    using SleepingAudioHalf::SleepingAudioHalf;
};

class GUI_wz_Float2TextUnits : public GuiHalf {
public:
    using GuiHalf::GuiHalf;
    bool Idle() override;
    void PinValueChanged(GuiPinRef* pin) override;

    int32_t m_updating = 0;
    bool m_fine = false;

private:
    void FloatToText();
    void TextToFloat();
    void AutomaticNumber(char (&out)[kNumberSize], float f);
    bool ControlHeld();
    int32_t Int(int32_t pin) { return GetPin(pin)->GetValueInt(); }
    float Float(int32_t pin) { return GetPin(pin)->GetValueFloat(); }
};

void GUI_wz_Float2TextUnits::PinValueChanged(GuiPinRef* pin) {
    if (m_updating) return;
    switch (pin->getIndex()) {
        case kUnits:
        case kFloats:
        case kDecimals: FloatToText(); break;
        case kMouseDown:
            SetIdle(Int(kMouseDown) == kOn);
            FloatToText();
            break;
        case kText:
        case kLimiter:
        case kMin:
        case kMax: TextToFloat(); break;
        default: break;
    }
}

bool GUI_wz_Float2TextUnits::Idle() {
    m_fine = ControlHeld();
    PinValueChanged(GetPin(kFloats));
    return true;
}

// The key query can answer for a press since the last query; the second of
// two queries in a row tells whether the key is held now.
bool GUI_wz_Float2TextUnits::ControlHeld() {
    ControlKeyState();
    return ControlKeyState() != 0;
}

void GUI_wz_Float2TextUnits::FloatToText() {
    m_updating = 1;
    float f = Float(kFloats);

    // The minimum first, so with "Min" above "Max" the value ends at "Max".
    if (Int(kLimiter) == kOn) {
        const float low = Float(kMin);
        if (low > f) {
            f = low;
            GetPin(kFloats)->SetValueFloat(f);
        }
        const float high = Float(kMax);
        if (f > high) {
            f = high;
            GetPin(kFloats)->SetValueFloat(f);
        }
    }

    char number[kNumberSize];
    const int32_t places = Int(kDecimals);
    if (places == kAutoPlaces) {
        AutomaticNumber(number, f);
    } else {
        const bool fine = m_fine && Int(kFine) == kOn;
        const int64_t precision = fine ? int64_t{places} + 1 : int64_t{places} - 1;
        FormatFixed(number, f, kFieldWidth, precision);
    }

    const std::string units = GetPin(kUnits)->GetValueText();
    std::string text;
    text.reserve(std::strlen(number) + units.size());
    text.append(number);
    text.append(units.c_str());
    GetPin(kText)->SetValueText(text.c_str());
    m_updating = 0;
}

// Four significant digits, six while refining with Ctrl held during a drag;
// small values keep four decimals and negative ones have their own steps.
void GUI_wz_Float2TextUnits::AutomaticNumber(char (&out)[kNumberSize], float f) {
    char probe[kNumberSize];
    FormatFixed(probe, f, kProbeWidth, vx_text::kDefaultPrecision);
    int64_t digits = 0;
    while (IsDigit(probe[digits])) ++digits;

    const bool held = ControlHeld();
    const int64_t budget = Int(kFine) == kOn && Int(kMouseDown) == kOn && (held || m_fine) ? 6 : 4;
    m_fine = held;

    if (f >= 0.0f) {
        int64_t k = f >= 0.1f ? digits + 1 : digits - 1;
        if (f >= 100.0f) --k;
        if (f >= 1000.0f) --k;
        if (f >= 10000.0f) --k;
        FormatFixed(out, f, kFieldWidth, budget - k);
    } else if (f < 0.0f) {
        int64_t e = f > -0.1f ? 0 : 2;
        if (f <= -10.0f) ++e;
        FormatFixed(out, f, kFieldWidth, budget - e);
    } else {
        std::memcpy(out, probe, sizeof probe);  // not a number: the six-decimal text
    }
}

void GUI_wz_Float2TextUnits::TextToFloat() {
    const std::string text = GetPin(kText)->GetValueText();
    char working[kWorkingSize] = {};
    std::memcpy(working, text.data(), text.size() < kWorkingSize ? text.size() : kWorkingSize - 1);
    float v = ToFloat(LeadingNumber(working));

    if (Int(kLimiter) == kOn) {
        const float low = Float(kMin);
        if (low > v) v = low;
        const float high = Float(kMax);
        if (v > high) v = high;
    }

    // The report of a new value rewrites the text; an unchanged value
    // rewrites it here, so units and limits show all the same.
    if (Float(kFloats) == v) {
        PinValueChanged(GetPin(kFloats));
    } else {
        GetPin(kFloats)->SetValueFloat(v);
    }
}

VX_MODULE_HALVES(DSP_wz_Float2TextUnits, GUI_wz_Float2TextUnits)
