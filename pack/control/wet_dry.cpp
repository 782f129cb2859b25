// wz_GuiWetDry: one mix control from -5 to +5 becomes a dry and a wet level
// from 0 to 100; both are 100 at the centre.
#include <iterator>

#include "../halves/common_halves.h"
#include "../registry/registry.h"

namespace {

enum Pin : int32_t { kInput, kDry, kWet, kPinCount };

constexpr PinSpec kPins[] = {
    GuiPin("INPUT", DR_OUT, DT_FLOAT),
    GuiPin("DRY", DR_IN, DT_FLOAT),
    GuiPin("WET", DR_IN, DT_FLOAT),
};
static_assert(std::size(kPins) == kPinCount);

constexpr float kFull = 100.0f;

}  // namespace

class DSP_wz_GuiWetDry : public SleepingAudioHalf<kPins> {
public:
    using SleepingAudioHalf::SleepingAudioHalf;
};

class GUI_wz_GuiWetDry : public GuiHalf {
public:
    using GuiHalf::GuiHalf;
    bool Idle() override { return true; }

    // Only a change of "INPUT" counts, so the module's own writes to "DRY"
    // and "WET", reported back or not, end here. The side that is lowered
    // gets its level from a second read of "INPUT", after the full level on
    // the other side is written. A NaN "INPUT" passes none of the tests and
    // writes nothing.
    void PinValueChanged(GuiPinRef* pin) override {
        if (pin->getIndex() != kInput) return;
        const float a = GetPin(kInput)->GetValueFloat();
        if (a < 0.0f) {
            GetPin(kDry)->SetValueFloat(kFull);
            const double x = GetPin(kInput)->GetValueFloat();
            GetPin(kWet)->SetValueFloat(static_cast<float>(100.0 + x / 5.0 * 100.0));
        } else if (a > 0.0f) {
            GetPin(kWet)->SetValueFloat(kFull);
            const double x = GetPin(kInput)->GetValueFloat();
            GetPin(kDry)->SetValueFloat(static_cast<float>(100.0 - x / 5.0 * 100.0));
        } else if (a == 0.0f) {
            GetPin(kDry)->SetValueFloat(kFull);
            GetPin(kWet)->SetValueFloat(kFull);
        }
    }
};

VX_MODULE_HALVES(DSP_wz_GuiWetDry, GUI_wz_GuiWetDry)
