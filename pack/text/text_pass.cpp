// wz_TextPass2: passes a text in the chosen direction and, a number of idle
// calls after the last pass, puts a default text in its place.
#include <climits>
#include <cstring>
#include <iterator>
#include <string>

#include "../halves/common_halves.h"
#include "../math/int_math.h"
#include "../registry/registry.h"

namespace {

enum Pin : int32_t { kInput, kOutput, kMode, kTimeout, kDefText, kPinCount };

constexpr PinSpec kPins[] = {
    GuiPin("INPUT", DR_IN, DT_TEXT),
    GuiPin("OUTPUT", DR_OUT, DT_TEXT),
    GuiChoice("MODE", DR_IN, "Left 2 Right=0,Right 2 Left=1"),
    GuiPin("TIMEOUT", DR_IN, DT_INT),
    GuiPin("DEF TEXT", DR_IN, DT_TEXT),
};
static_assert(std::size(kPins) == kPinCount);

constexpr int32_t kLeftToRight = 0;
constexpr int32_t kRightToLeft = 1;

// The default text is staged here at the end of a time-out; a longer one is
// cut to the buffer, leaving room for its terminator.
constexpr size_t kStagingSize = 256;

}  // namespace

class DSP_wz_TextPass2 : public SleepingAudioHalf<kPins> {
public:
    using SleepingAudioHalf::SleepingAudioHalf;
};

class GUI_wz_TextPass2 : public GuiHalf {
public:
    using GuiHalf::GuiHalf;
    bool Idle() override;
    void PinValueChanged(GuiPinRef* pin) override;

    int32_t m_updating = 0;
    int32_t m_ticks = 0;

private:
    void Pass(int32_t from, int32_t to);
};

void GUI_wz_TextPass2::PinValueChanged(GuiPinRef* pin) {
    if (m_updating) return;
    switch (pin->getIndex()) {
        case kInput:
            if (GetPin(kMode)->GetValueInt() == kLeftToRight) Pass(kInput, kOutput);
            break;
        case kOutput:
            if (GetPin(kMode)->GetValueInt() == kRightToLeft) Pass(kOutput, kInput);
            break;
        case kDefText: {
            // Unguarded on purpose: in "Right 2 Left" the report of this write
            // passes the default on to "INPUT" and starts the count.
            const std::string text = GetPin(kDefText)->GetValueText();
            GetPin(kOutput)->SetValueText(text.c_str());
            break;
        }
        default: break;
    }
}

void GUI_wz_TextPass2::Pass(int32_t from, int32_t to) {
    m_updating = 1;
    const std::string text = GetPin(from)->GetValueText();
    GetPin(to)->SetValueText(text.c_str());  // up to its first zero character
    m_ticks = 0;
    SetIdle(true);
    m_updating = 0;
}

bool GUI_wz_TextPass2::Idle() {
    if (GetPin(kTimeout)->GetValueInt() <= 0) {
        SetIdle(false);
        return true;
    }
    // A host may go on calling after we asked it to stop; the count then
    // stays at its top instead of running over.
    m_ticks = CountUp(m_ticks);
    if (m_ticks < GetPin(kTimeout)->GetValueInt()) return true;

    char staged[kStagingSize] = {};
    const std::string text = GetPin(kDefText)->GetValueText();
    std::memcpy(staged, text.data(), text.size() < kStagingSize ? text.size() : kStagingSize - 1);

    const int32_t mode = GetPin(kMode)->GetValueInt();
    if (mode == kLeftToRight || mode == kRightToLeft) {
        m_updating = 1;
        GetPin(mode == kLeftToRight ? kOutput : kInput)->SetValueText(staged);
        m_updating = 0;
    }
    SetIdle(false);
    return true;
}

VX_MODULE_HALVES(DSP_wz_TextPass2, GUI_wz_TextPass2)
