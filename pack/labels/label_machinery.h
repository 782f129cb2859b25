// What the three label modules share: the pin layout around their list pins,
// the list entries, the dispatch of pin changes, the presets of a newly placed
// module and the idle-driven time-out. A label module adds its list pins'
// names, its value pins' name and type, and its compose rule.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "../halves/common_halves.h"

namespace vx_labels {

// Text limits. Longer texts are cut at the limit.
constexpr size_t kListChars = 1023;
constexpr size_t kEntryChars = 99;
constexpr size_t kDefaultChars = 99;
constexpr size_t kDisplayChars = 1023;

// Value pins per label.
constexpr int32_t kValuePins = 16;

// Sixteen commas: seventeen empty entries, the list a new label starts with.
inline constexpr char kEmptyList[] = ",,,,,,,,,,,,,,,,";
inline constexpr char kDefaultDefaultText[] = "default text";

// A zero-terminated text of at most Limit characters in a buffer of its own.
// Every way of filling it cuts at the limit, so it never overflows.
template <size_t Limit>
class FixedText {
public:
    static constexpr size_t kLimit = Limit;

    const char* c_str() const { return m_text; }
    size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    char operator[](size_t i) const { return m_text[i]; }

    void Clear() {
        m_size = 0;
        m_text[0] = '\0';
    }
    // Appends length characters of text, as many as still fit.
    void Append(const char* text, size_t length) {
        const size_t room = Limit - m_size;
        const size_t n = length < room ? length : room;
        for (size_t i = 0; i < n; ++i) m_text[m_size + i] = text[i];
        m_size += n;
        m_text[m_size] = '\0';
    }
    template <size_t Other>
    void Append(const FixedText<Other>& text) {
        Append(text.c_str(), text.size());
    }
    // The text of a GUI-side pin, cut at the limit; the host copies at most
    // the buffer's capacity, however long the pin's text is.
    void ReadPin(SEGUI_base& gui, int32_t pin) {
        gui.GetPin(pin)->GetValueText(m_text, static_cast<int32_t>(Limit + 1));
        m_size = 0;
        while (m_text[m_size] != '\0') ++m_size;
    }

private:
    char m_text[Limit + 1] = {};
    size_t m_size = 0;
};

using ListText = FixedText<kListChars>;
using EntryText = FixedText<kEntryChars>;
using DisplayText = FixedText<kDisplayChars>;

// Entry `position` (1 to 16) of a comma-separated list: the text between the
// (position-1)-th and the position-th comma, blanks included; empty where the
// list has fewer commas. Cut at the entry limit.
void ListEntry(const ListText& list, int32_t position, EntryText* entry);

// Pin indexes of a label with L list pins.
template <int32_t L>
struct LabelLayout {
    static constexpr int32_t kLists = L;
    static constexpr int32_t kOutputIn = L;
    static constexpr int32_t kOutputOut = L + 1;
    static constexpr int32_t kClear = L + 2;
    static constexpr int32_t kFirstValue = L + 3;
    static constexpr int32_t kLastValue = L + 2 + kValuePins;
    static constexpr int32_t kDefaultText = L + 19;
    static constexpr int32_t kTimeOut = L + 20;
    static constexpr int32_t kPinCount = L + 21;
};

// The pin table of a label: the list pins named by lists, then the common
// pins, with all sixteen value pins named valueName and of type valueType.
// Every pin is GUI-side and has no member, default or choice list.
template <int32_t L>
constexpr std::array<PinSpec, LabelLayout<L>::kPinCount> LabelPins(const char* const (&lists)[L],
                                                                   const char* valueName,
                                                                   int32_t valueType) {
    using Layout = LabelLayout<L>;
    std::array<PinSpec, Layout::kPinCount> pins{};
    for (int32_t i = 0; i < L; ++i) pins[i] = GuiPin(lists[i], DR_IN, DT_TEXT);
    pins[Layout::kOutputIn] = GuiPin("Output", DR_IN, DT_TEXT);
    pins[Layout::kOutputOut] = GuiPin("Output", DR_OUT, DT_TEXT);
    pins[Layout::kClear] = GuiPin("Clear", DR_OUT, DT_BOOL);
    for (int32_t i = Layout::kFirstValue; i <= Layout::kLastValue; ++i)
        pins[i] = GuiPin(valueName, DR_OUT, valueType);
    pins[Layout::kDefaultText] = GuiPin("Default Text", DR_IN, DT_TEXT);
    pins[Layout::kTimeOut] = GuiPin("Time-Out", DR_IN, DT_INT);
    return pins;
}

// The GUI half of a label with L list pins. A module derives from it and
// gives its compose rule.
template <int32_t L>
class LabelGui : public GuiHalf {
public:
    using Layout = LabelLayout<L>;
    using Entries = std::array<EntryText, L>;

    using GuiHalf::GuiHalf;
    void Initialise(bool loadedFromFile) override;
    bool Idle() override;
    void PinValueChanged(GuiPinRef* pin) override;

protected:
    // The display text for the value pin at position (1 to 16), from that
    // pin's current value and its entry of each list pin (in list order).
    // False when the value shows nothing.
    virtual bool Compose(const GuiPinRef& pin, int32_t position, const Entries& entries,
                         DisplayText* display) = 0;

private:
    void Show(const char* text);
    void ShowDefaultText();

    // Idle callbacks counted since the label last showed a value.
    int32_t m_ticks = 0;
};

extern template class LabelGui<2>;
extern template class LabelGui<3>;

}  // namespace vx_labels
