// wz_FloatLabel2: the last changed of sixteen floats as an on/off state,
// its description followed by its "True" or "False" entry.
#include "../halves/common_halves.h"
#include "../registry/registry.h"
#include "label_machinery.h"

namespace {

enum List : int32_t { kDescription, kTrue, kFalse, kListCount };

constexpr auto kPins =
    vx_labels::LabelPins<kListCount>({"Description", "True", "False"}, "Float", DT_FLOAT);
static_assert(kPins.size() == 24);

}  // namespace

class DSP_wz_FloatLabel2 : public SleepingAudioHalf<kPins> {
public:
    using SleepingAudioHalf::SleepingAudioHalf;
};

class GUI_wz_FloatLabel2 : public vx_labels::LabelGui<kListCount> {
public:
    using LabelGui::LabelGui;

protected:
    bool Compose(const GuiPinRef& pin, int32_t, const Entries& entries,
                 vx_labels::DisplayText* display) override {
        // NaN fails the comparison and reads as false.
        const bool on = pin.GetValueFloat() >= 0.5f;
        display->Append(entries[kDescription]);
        display->Append(entries[on ? kTrue : kFalse]);
        return true;
    }
};

VX_MODULE_HALVES(DSP_wz_FloatLabel2, GUI_wz_FloatLabel2)
