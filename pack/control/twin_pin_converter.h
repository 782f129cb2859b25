// The GUI half that the hertz-to-volts and decibels-to-volts modules share.
//
// Both keep two quantities in step, each on an input and an output pin: pins
// 0 and 2 carry volts, pins 1 and 3 the other quantity. A change of either
// pin of one quantity converts it, writes the result to both pins of the
// other quantity and copies the value read to its twin pin: exactly three
// writes per outside change. The module's own writes may be reported back to
// it before its Set call returns; m_updating makes those reports do nothing.
#pragma once

#include <cstdint>

#include "../halves/common_halves.h"

enum TwinPin : int32_t { kVoltsIn, kOtherIn, kVoltsOut, kOtherOut, kTwinPinCount };

// One row of such a module's pin table: a GUI-side float pin that also
// carries the host's flag bit 0x4.
constexpr PinSpec TwinPinRow(const char* name, int32_t direction) {
    return GuiPin(name, direction, DT_FLOAT, IO_HOST_FLAG_4);
}

// ToVolts converts the other quantity to volts, FromVolts the way back; both
// work in double precision and round once to float.
template <float (*ToVolts)(float), float (*FromVolts)(float)>
class TwinPinConverter : public GuiHalf {
public:
    using GuiHalf::GuiHalf;

    void Initialise(bool loadedFromFile) override {
        m_updating = 0;
        GuiHalf::Initialise(loadedFromFile);
    }

    bool Idle() override { return true; }

    void PinValueChanged(GuiPinRef* pin) override {
        if (m_updating) return;
        switch (pin->getIndex()) {
            case kOtherIn: Convert(pin, ToVolts, kVoltsIn, kVoltsOut, kOtherOut); break;
            case kOtherOut: Convert(pin, ToVolts, kVoltsIn, kVoltsOut, kOtherIn); break;
            case kVoltsIn: Convert(pin, FromVolts, kOtherIn, kOtherOut, kVoltsOut); break;
            case kVoltsOut: Convert(pin, FromVolts, kOtherIn, kOtherOut, kVoltsIn); break;
            default: break;
        }
    }

private:
    void Convert(GuiPinRef* changed, float (*formula)(float), int32_t first, int32_t second,
                 int32_t twin) {
        m_updating = 1;
        const float value = changed->GetValueFloat();
        const float result = formula(value);
        GetPin(first)->SetValueFloat(result);
        GetPin(second)->SetValueFloat(result);
        GetPin(twin)->SetValueFloat(value);
        m_updating = 0;
    }

    int32_t m_updating = 0;  // a re-entry guard, not a lock
};
