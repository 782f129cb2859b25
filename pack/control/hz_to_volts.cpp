// wz_GUIHz2Volts: hertz and volts on a scale of one volt per octave, 5 V at
// 440 Hz, kept in step in both directions.
#include <cmath>
#include <iterator>

#include "../frame/common_halves.h"
#include "../frame/registry.h"
#include "twin_pin_converter.h"

namespace {

constexpr PinSpec kPins[] = {
    TwinPinRow("Volts", DR_IN),
    TwinPinRow("Hz", DR_IN),
    TwinPinRow("Volts", DR_OUT),
    TwinPinRow("Hz", DR_OUT),
};
static_assert(std::size(kPins) == kTwinPinCount);

float HzToVolts(float hz) {
    return static_cast<float>(
        (std::log(static_cast<double>(hz)) - std::log(440.0)) / std::log(2.0) + 5.0);
}

float VoltsToHz(float volts) {
    return static_cast<float>(std::pow(2.0, static_cast<double>(volts) - 5.0) * 440.0);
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
