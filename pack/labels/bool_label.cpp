// wz_BoolLabel: the last of sixteen bools switched on, as its description
// followed by its selection text.
#include "../halves/common_halves.h"
#include "../registry/registry.h"
#include "label_machinery.h"

namespace {

enum List : int32_t { kDescription, kSelection, kListCount };

constexpr auto kPins =
    vx_labels::LabelPins<kListCount>({"Description", "Selection"}, "Bool", DT_BOOL);
static_assert(kPins.size() == 23);

}  // namespace

class DSP_wz_BoolLabel : public SleepingAudioHalf<kPins> {
public:
    using SleepingAudioHalf::SleepingAudioHalf;
};

class GUI_wz_BoolLabel : public vx_labels::LabelGui<kListCount> {
public:
    using LabelGui::LabelGui;

protected:
    // Only a value of exactly 1 shows anything; switching off changes nothing.
    bool Compose(const GuiPinRef& pin, int32_t, const Entries& entries,
                 vx_labels::DisplayText* display) override {
        if (pin.GetValueInt() != 1) return false;
        display->Append(entries[kDescription]);
        display->Append(entries[kSelection]);
        return true;
    }
};

VX_MODULE_HALVES(DSP_wz_BoolLabel, GUI_wz_BoolLabel)
