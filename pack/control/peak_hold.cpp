// wz_PeakHold: a GUI value's peaks are held for "Count (MS)" milliseconds,
// then fall by "Fall" on every idle call until they drop below 0.001.
#include <iterator>

#include "../halves/common_halves.h"
#include "../math/int_math.h"
#include "../registry/registry.h"

namespace {

enum Pin : int32_t { kLevel, kHeld, kFall, kHoldMs, kPinCount };

constexpr PinSpec kPins[] = {
    GuiPin("Animation Position", DR_OUT, DT_FLOAT),
    GuiPin("Animation Position", DR_IN, DT_FLOAT),
    GuiPin("Fall", DR_IN, DT_FLOAT),
    GuiPin("Count (MS)", DR_IN, DT_INT),
};
static_assert(std::size(kPins) == kPinCount);

// Notifications up to this count after creation or a fresh Initialise are
// ignored: they bring the patch's starting values, not the level's motion.
constexpr int32_t kIgnoredNotifications = 9;
constexpr float kFloor = 0.001f;

}  // namespace

class DSP_wz_PeakHold : public SleepingAudioHalf<kPins> {
public:
    using SleepingAudioHalf::SleepingAudioHalf;
};

class GUI_wz_PeakHold : public GuiHalf {
public:
    using GuiHalf::GuiHalf;
    void Initialise(bool loadedFromFile) override {
        GuiHalf::Initialise(loadedFromFile);
        if (loadedFromFile) return;
        m_holdStart = 0;
        m_notifyCount = 0;
        GetPin(kLevel)->SetValueFloat(0.0f);
        GetPin(kHeld)->SetValueFloat(0.0f);
    }

    bool Idle() override {
        m_held = GetPin(kHeld)->GetValueFloat();
        m_fall = GetPin(kFall)->GetValueFloat();
        if (WrapAdd(m_holdStart, m_holdMs) >= ClockMs()) return true;
        m_held = static_cast<float>(static_cast<double>(m_fall) * m_held);
        GetPin(kHeld)->SetValueFloat(m_held);
        if (m_held < kFloor) SetIdle(false);
        return true;
    }

    void PinValueChanged(GuiPinRef* pin) override {
        m_notifyCount = CountUp(m_notifyCount);
        if (m_notifyCount <= kIgnoredNotifications) return;

        const float level = GetPin(kLevel)->GetValueFloat();
        m_level = level > 1.0f ? 1.0f : level;
        m_held = GetPin(kHeld)->GetValueFloat();
        m_fall = GetPin(kFall)->GetValueFloat();
        m_holdMs = GetPin(kHoldMs)->GetValueInt();

        if (pin->getIndex() != kLevel) return;
        if (m_level > m_held) {
            // A new peak; the idle calls are left as they are.
            m_held = m_level;
            GetPin(kHeld)->SetValueFloat(m_level);
            m_holdStart = ClockMs();
        } else {
            SetIdle(true);
        }
    }

private:
    float m_level = 0.0f;
    float m_held = 0.0f;
    float m_fall = 0.0f;
    int32_t m_holdMs = 0;
    int32_t m_holdStart = 0;
    int32_t m_notifyCount = 0;
};

VX_MODULE_HALVES(DSP_wz_PeakHold, GUI_wz_PeakHold)
