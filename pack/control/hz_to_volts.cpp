// wz_GUIHz2Volts: hertz and volts on a scale of one volt per octave, 5 V at
// 440 Hz, kept in step in both directions.
#include <iterator>

#include "../halves/common_halves.h"
#include "../math/exact_math.h"
#include "../registry/registry.h"
#include "twin_pin_converter.h"

namespace {

constexpr PinSpec kPins[] = {
    TwinPinRow("Volts", DR_IN),
    TwinPinRow("Hz", DR_IN),
    TwinPinRow("Volts", DR_OUT),
    TwinPinRow("Hz", DR_OUT),
};
static_assert(std::size(kPins) == kTwinPinCount);

// volts = (ln(hz) - ln(440)) / ln(2) + 5 = log2(hz) + 5 - log2(440)
float HzToVolts(float hz) {
    return ScaledLog2(hz, {1.0, 0.0}, kFiveMinusLog2Of440);
}

// hz = 2^(volts - 5) x 440
float VoltsToHz(float volts) {
    return ScaledExp2(volts, {1.0, 0.0}, {-5.0, 0.0}, 440.0);
}

}  // namespace

class DSP_wz_GUIHz2Volts : public SleepingAudioHalf<kPins> {
public:
    using SleepingAudioHalf::SleepingAudioHalf;
};

class GUI_wz_GUIHz2Volts : public TwinPinConverter<HzToVolts, VoltsToHz> {
public:
    using TwinPinConverter::TwinPinConverter;
};

VX_MODULE_HALVES(DSP_wz_GUIHz2Volts, GUI_wz_GUIHz2Volts)
