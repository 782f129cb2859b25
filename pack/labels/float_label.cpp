// wz_FloatLabel: the last changed of sixteen floats as prefix, number and
// suffix, each from the pin's entry of a list.
#include "../halves/common_halves.h"
#include "../math/number_text.h"
#include "../registry/registry.h"
#include "label_machinery.h"

namespace {

enum List : int32_t { kPreString, kPostString, kDecimals, kListCount };

constexpr auto kPins =
    vx_labels::LabelPins<kListCount>({"Pre String", "Post String", "Decimals"}, "Float", DT_FLOAT);
static_assert(kPins.size() == 24);

// How much of the number text a count of decimals keeps: the digits are cut,
// not rounded. 0 keeps the text before the point, more keep the point and up
// to that many digits after it, a negative count keeps nothing. A text
// without a point ("inf", "nan") stays whole for any count from 0 on.
size_t KeptLength(const char* number, size_t length, int32_t decimals) {
    if (decimals < 0) return 0;
    for (size_t point = 0; point < length; ++point) {
        if (number[point] != '.') continue;
        if (decimals == 0) return point;
        const size_t digits = length - point - 1;
        const size_t wanted = static_cast<size_t>(decimals);
        return point + 1 + (wanted < digits ? wanted : digits);
    }
    return length;
}

}  // namespace

class DSP_wz_FloatLabel : public SleepingAudioHalf<kPins> {
public:
    using SleepingAudioHalf::SleepingAudioHalf;
};

class GUI_wz_FloatLabel : public vx_labels::LabelGui<kListCount> {
public:
    using LabelGui::LabelGui;

protected:
    bool Compose(const GuiPinRef& pin, int32_t, const Entries& entries,
                 vx_labels::DisplayText* display) override;
};

bool GUI_wz_FloatLabel::Compose(const GuiPinRef& pin, int32_t, const Entries& entries,
                                vx_labels::DisplayText* display) {
    // "%f" of the value widened to double: six decimals.
    char number[vx_text::kNumberSize];
    const size_t length = vx_text::FormatFixed(number, pin.GetValueFloat(), 0, 6);
    const int32_t decimals = vx_text::ReadLeadingInt(entries[kDecimals].c_str());
    const size_t keep = KeptLength(number, length, decimals);

    display->Append(entries[kPreString]);
    display->Append(number, keep);
    display->Append(entries[kPostString]);
    return true;
}

VX_MODULE_HALVES(DSP_wz_FloatLabel, GUI_wz_FloatLabel)
