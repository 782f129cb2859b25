// wz_GUIdB2Volts: decibels and volts on a scale on which 10 V is 0 dB, kept
// in step in both directions.
#include <cmath>
#include <iterator>

#include "../frame/common_halves.h"
#include "../frame/registry.h"
#include "twin_pin_converter.h"

namespace {

constexpr PinSpec kPins[] = {
    TwinPinRow("Volts", DR_IN),
    TwinPinRow("dB", DR_IN),
    TwinPinRow("Volts", DR_OUT),
    TwinPinRow("dB", DR_OUT),
};
static_assert(std::size(kPins) == kTwinPinCount);

float DecibelsToVolts(float db) {
    return static_cast<float>(std::pow(10.0, static_cast<double>(db) / 20.0) * 10.0);
}

float VoltsToDecibels(float volts) {
    return static_cast<float>(std::log10(static_cast<double>(volts) / 10.0) * 20.0);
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
