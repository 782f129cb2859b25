// wz_StrConcat: joins two texts, with or without one blank between them.
#include <iterator>
#include <string>

#include "../halves/common_halves.h"
#include "../registry/registry.h"

namespace {

enum Pin : int32_t { kA, kB, kOut, kFill, kPinCount };

constexpr PinSpec kPins[] = {
    GuiPin("A", DR_IN, DT_TEXT),
    GuiPin("B", DR_IN, DT_TEXT),
    GuiPin("OUT", DR_OUT, DT_TEXT),
    GuiChoice("FILL", DR_IN, "none=0,space=1"),
};
static_assert(std::size(kPins) == kPinCount);

constexpr int32_t kFillSpace = 1;

}  // namespace

class DSP_wz_StrConcat : public SleepingAudioHalf<kPins> {
public:
    using SleepingAudioHalf::SleepingAudioHalf;
};

class GUI_wz_StrConcat : public GuiHalf {
public:
    using GuiHalf::GuiHalf;
    bool Idle() override { return true; }
    void PinValueChanged(GuiPinRef* pin) override;
};

void GUI_wz_StrConcat::PinValueChanged(GuiPinRef* pin) {
    // Only the two inputs join; the report of our own write of "OUT" and a
    // change of "FILL" fall through here.
    const int32_t changed = pin->getIndex();
    if (changed != kA && changed != kB) return;

    const std::string a = GetPin(kA)->GetValueText();
    const std::string b = GetPin(kB)->GetValueText();
    const bool space = GetPin(kFill)->GetValueInt() == kFillSpace;

    // Each input counts up to its first zero character.
    std::string joined;
    joined.append(a.c_str());
    if (space) joined.push_back(' ');
    joined.append(b.c_str());
    GetPin(kOut)->SetValueText(joined.c_str());
}

VX_MODULE_HALVES(DSP_wz_StrConcat, GUI_wz_StrConcat)
