// wz_GUIdB2Volts: decibels and volts on a scale on which 10 V is 0 dB, kept
// in step in both directions.
#include <iterator>

#include "../halves/common_halves.h"
#include "../math/exact_math.h"
#include "../registry/registry.h"
#include "twin_pin_converter.h"

namespace {

constexpr PinSpec kPins[] = {
    TwinPinRow("Volts", DR_IN),
    TwinPinRow("dB", DR_IN),
    TwinPinRow("Volts", DR_OUT),
    TwinPinRow("dB", DR_OUT),
};
static_assert(std::size(kPins) == kTwinPinCount);

// volts = 10^(dB / 20) x 10 = 2^(dB log2(10) / 20) x 10
float DecibelsToVolts(float db) {
    return ScaledExp2(db, kTwentiethLog2Of10, {}, 10.0);
}

// dB = log10(volts / 10) x 20 = 20 log10(2) log2(volts) - 20
float VoltsToDecibels(float volts) {
    return ScaledLog2(volts, kTwentyLog10Of2, {-20.0, 0.0});
}

}  // namespace

class DSP_wz_GUI_dB2Volts : public SleepingAudioHalf<kPins> {
public:
    using SleepingAudioHalf::SleepingAudioHalf;
};

class GUI_wz_GUI_dB2Volts : public TwinPinConverter<DecibelsToVolts, VoltsToDecibels> {
public:
    using TwinPinConverter::TwinPinConverter;
};

VX_MODULE_HALVES(DSP_wz_GUI_dB2Volts, GUI_wz_GUI_dB2Volts)
