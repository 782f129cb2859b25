#include "label_machinery.h"

namespace vx_labels {

void ListEntry(const ListText& list, int32_t position, EntryText* entry) {
    entry->Clear();
    const char* text = list.c_str();
    size_t i = 0;
    // Skip position-1 commas; a list with fewer has no such entry.
    for (int32_t commas = 1; commas < position; ++commas) {
        while (text[i] != '\0' && text[i] != ',') ++i;
        if (text[i] == '\0') return;
        ++i;
    }
    size_t end = i;
    while (text[end] != '\0' && text[end] != ',') ++end;
    entry->Append(text + i, end - i);
}

template <int32_t L>
void LabelGui<L>::Initialise(bool loadedFromFile) {
    GuiHalf::Initialise(loadedFromFile);
    // A module loaded with its settings keeps them, empty ones included.
    if (loadedFromFile) return;
    // Only emptiness matters here, so one character of each text will do.
    FixedText<1> probe;
    for (int32_t list = 0; list < L; ++list) {
        probe.ReadPin(*this, list);
        if (probe.empty()) GetPin(list)->SetValueText(kEmptyList);
    }
    probe.ReadPin(*this, Layout::kDefaultText);
    if (probe.empty()) GetPin(Layout::kDefaultText)->SetValueText(kDefaultDefaultText);
}

template <int32_t L>
bool LabelGui<L>::Idle() {
    const int32_t timeOut = GetPin(Layout::kTimeOut)->GetValueInt();
    if (timeOut <= 0) {
        SetIdle(false);
        return true;
    }
    // Taken anew on every callback, so a smaller time-out set while counting
    // ends the count early. Widened, since a time-out of INT32_MAX plus one
    // does not fit.
    m_ticks = static_cast<int32_t>((static_cast<int64_t>(m_ticks) + 1) %
                                   (static_cast<int64_t>(timeOut) + 1));
    if (m_ticks != 0) return true;
    SetIdle(false);
    ShowDefaultText();
    return true;
}

template <int32_t L>
void LabelGui<L>::PinValueChanged(GuiPinRef* pin) {
    const int32_t index = pin->getIndex();
    const bool valuePin = index >= Layout::kFirstValue && index <= Layout::kLastValue;
    // List pins, both "Output" pins (the label's own writes coming back) and
    // "Time-Out" (read afresh by every idle callback) need nothing.
    if (!valuePin && index != Layout::kClear && index != Layout::kDefaultText) return;

    // Any empty list pin disables the label.
    std::array<ListText, L> lists;
    for (int32_t list = 0; list < L; ++list) {
        lists[list].ReadPin(*this, list);
        if (lists[list].empty()) return;
    }

    if (index == Layout::kClear) {
        if (pin->GetValueInt() == 0) ShowDefaultText();
        return;
    }
    if (index == Layout::kDefaultText) {
        ShowDefaultText();
        return;
    }

    const int32_t position = index - Layout::kClear;
    Entries entries;
    for (int32_t list = 0; list < L; ++list) ListEntry(lists[list], position, &entries[list]);
    DisplayText display;
    if (!Compose(*pin, position, entries, &display)) return;
    Show(display.c_str());
    m_ticks = 0;
    SetIdle(true);
}

template <int32_t L>
void LabelGui<L>::Show(const char* text) {
    GetPin(Layout::kOutputIn)->SetValueText(text);
    GetPin(Layout::kOutputOut)->SetValueText(text);
}

template <int32_t L>
void LabelGui<L>::ShowDefaultText() {
    FixedText<kDefaultChars> text;
    text.ReadPin(*this, Layout::kDefaultText);
    Show(text.c_str());
}

template class LabelGui<2>;
template class LabelGui<3>;

}  // namespace vx_labels
