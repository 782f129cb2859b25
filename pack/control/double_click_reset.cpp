// wz_dblClkReset2: a double click on a GUI control sets its animation
// position to a reset value, or with Control held to a random value within
// a range. "Reset" and "Randomize" act directly; Control swaps them.
#include <iterator>

#include "../halves/common_halves.h"
#include "../math/int_math.h"
#include "../platform/platform.h"
#include "../registry/registry.h"

namespace {

enum Pin : int32_t {
    kMouseDown,
    kResetValue,
    kInterval,
    kPosition,
    kReset,
    kRandomize,
    kRandomMin,
    kRandomMax,
    kPinCount
};

constexpr PinSpec kPins[] = {
    GuiPin("Mouse Down", DR_OUT, DT_BOOL),    GuiPin("Reset Value", DR_IN, DT_FLOAT),
    GuiPin("Interval (ms)", DR_IN, DT_FLOAT), GuiPin("Animation Position", DR_OUT, DT_FLOAT),
    GuiPin("Reset", DR_IN, DT_BOOL),          GuiPin("Randomize", DR_IN, DT_BOOL),
    GuiPin("Random (min)", DR_IN, DT_FLOAT),  GuiPin("Random (max)", DR_IN, DT_FLOAT),
};
static_assert(std::size(kPins) == kPinCount);

constexpr float kDefaultInterval = 200.0f;
constexpr float kDefaultRandomMax = 1.0f;
// Idle calls that reach the module before more than this many notifications
// are switched off.
constexpr int32_t kIdleNotifications = 2;

// A value from low up to, not including, low + span, in steps of span / 1000.
// The runtime's generator is used as it is; the pack never seeds it.
float RandomValue(float low, float span) {
    const int k = vx_platform::Rand() % 1000;
    return static_cast<float>(static_cast<double>(k) / 1000.0 * span + low);
}

}  // namespace

class DSP_wz_dblClkReset2 : public SleepingAudioHalf<kPins> {
public:
    using SleepingAudioHalf::SleepingAudioHalf;
};

class GUI_wz_dblClkReset2 : public GuiHalf {
public:
    using GuiHalf::GuiHalf;
    // A newly placed module gets an interval of 200 ms and, when both bounds
    // are 0, a random range of 0 to 1.
    void Initialise(bool loadedFromFile) override {
        GuiHalf::Initialise(loadedFromFile);
        if (loadedFromFile) return;
        if (GetPin(kInterval)->GetValueFloat() == 0.0f)
            GetPin(kInterval)->SetValueFloat(kDefaultInterval);
        if (GetPin(kRandomMin)->GetValueFloat() == 0.0f &&
            GetPin(kRandomMax)->GetValueFloat() == 0.0f)
            GetPin(kRandomMax)->SetValueFloat(kDefaultRandomMax);
    }

    bool Idle() override {
        if (m_notifyCount <= kIdleNotifications) SetIdle(false);
        return true;
    }

    void PinValueChanged(GuiPinRef* pin) override {
        m_notifyCount = CountUp(m_notifyCount);
        const bool ctrl = ControlKeyState() != 0;
        int32_t action = pin->getIndex();
        if (ctrl && action == kReset)
            action = kRandomize;
        else if (ctrl && action == kRandomize)
            action = kReset;

        // Whatever the action, the mouse and the random range are read first.
        const int32_t mouse = GetPin(kMouseDown)->GetValueInt();
        const float min = GetPin(kRandomMin)->GetValueFloat();
        const float max = GetPin(kRandomMax)->GetValueFloat();
        float low, span;
        if (max > min) {
            low = min;
            span = static_cast<float>(static_cast<double>(max) - min);
        } else {
            low = max;
            span = static_cast<float>(static_cast<double>(min) - max);
        }

        switch (action) {
            case kMouseDown: {
                if (mouse != 1) return;
                const int32_t now = ClockMs();
                const int32_t interval = TruncateToInt32(GetPin(kInterval)->GetValueFloat());
                const int32_t gap = WrapSub(now, m_lastClick);
                if (gap > interval || m_clickCount <= 0) {
                    m_lastClick = now;
                    m_clickCount = CountUp(m_clickCount);
                    return;
                }
                if (ctrl)
                    SetPosition(RandomValue(low, span));
                else
                    SetPosition(GetPin(kResetValue)->GetValueFloat());
                m_lastClick = now;
                return;
            }
            case kReset: SetPosition(GetPin(kResetValue)->GetValueFloat()); return;
            case kRandomize:
                // "Randomize" is read also when the action came from "Reset".
                if (GetPin(kRandomize)->GetValueInt() != 0) return;
                SetPosition(RandomValue(low, span));
                return;
            default: return;
        }
    }

private:
    void SetPosition(float value) { GetPin(kPosition)->SetValueFloat(value); }

    int32_t m_lastClick = 0;
    int32_t m_clickCount = 0;
    int32_t m_notifyCount = 0;
};

VX_MODULE_HALVES(DSP_wz_dblClkReset2, GUI_wz_dblClkReset2)
