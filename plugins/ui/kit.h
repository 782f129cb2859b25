// The editors' widget kit, drawn with NanoVG: a knob that shows its value in
// its unit, a switch, a peak meter in dBFS, a gain-reduction meter, a
// scrolling history and the shaper's curve with handles. A Panel holds the
// controls of one editor, finds the one under the mouse, keeps the keyboard
// focus and the text being typed, and draws everything in the editor's own
// units (its default size), scaled to the window.
//
// The kit knows a parameter only by its facts (facts.h) and its value; it
// tells the editor what the musician did through the Host callbacks, which
// the editor passes to the host's parameter path. The texts are the ones the
// hosts' generic editors show (value_text.h).
#pragma once

#include <array>
#include <cstdint>

#include "NanoVG.hpp"
#include "facts.h"

namespace vxui {

using DGL_NAMESPACE::NanoVG;

struct Box {
    float x = 0, y = 0, w = 0, h = 0;
    bool Contains(float px, float py) const {
        return px >= x && px < x + w && py >= y && py < y + h;
    }
};

// What a control asks of the editor: a value for a parameter, and the start
// and end of a gesture (a drag, a typed value), as the hosts want them.
class Host {
public:
    virtual ~Host() = default;
    virtual void Begin(int32_t param) = 0;
    virtual void Set(int32_t param, float value) = 0;
    virtual void End(int32_t param) = 0;
};

// ---- the colours and the text sizes of every editor
namespace look {
void Background(NanoVG& vg, float w, float h);
void Label(NanoVG& vg, float x, float y, const char* text, float size, int align,
           bool strong = false);
void Section(NanoVG& vg, const Box& box, const char* title);
}  // namespace look

// The dB scale of the meters and histories: -60 dB at the bottom, +6 at the
// top; quieter than the bottom is drawn at the bottom.
float MeterPosition(float db, float lowest = -60.0f, float highest = 6.0f);

// ---- controls: one parameter each, reachable with the mouse and the keys
enum class ControlKind : uint8_t { Knob, Switch };

struct Control {
    ControlKind kind = ControlKind::Knob;
    int32_t param = -1;
    const vxplug::ParamFacts* facts = nullptr;
    Box box;                      // where it is, in editor units
    const char* label = nullptr;  // null: the parameter's name
};

// A meter of one output parameter.
enum class MeterKind : uint8_t { PeakDb, ReductionDb, Volts, Number };

struct Meter {
    MeterKind kind = MeterKind::PeakDb;
    int32_t param = -1;
    const vxplug::ParamFacts* facts = nullptr;
    Box box;
    const char* label = nullptr;
    float range = 10.0f;  // Volts and Number: the value at the top (Number: at each end)
    // What is drawn: the bar falls back slowly from a peak, and the number
    // holds the highest value of the last moments (a click between two
    // silent blocks stays readable).
    float shown = 0.0f;  // the bar's height, 0 to 1
    float hold = 0.0f;   // the value written under it
    double holdAge = 1e9;
};

// The last seconds of up to two meters, one column per tick.
class History {
public:
    static constexpr int32_t kColumns = 240;
    // Every column at (a, b): nothing drawn yet, or at rest.
    void Fill(float a, float b);
    void Push(float a, float b);
    // Drawn as filled dB areas: a from the top down (gain reduction) where
    // fromTop, else both from the bottom up; b as a line over a.
    void Draw(NanoVG& vg, const Box& box, bool fromTop, float lowest, float highest,
              const char* title) const;
    bool Quiet() const { return m_quiet; }

private:
    std::array<float, kColumns> m_a{};
    std::array<float, kColumns> m_b{};
    int32_t m_next = 0;
    bool m_quiet = true;  // every column the same: nothing moves as it scrolls
    bool m_filled = false;
};

constexpr int32_t kMaxControls = 16;
constexpr int32_t kMaxMeters = 8;
constexpr int32_t kTextSize = 32;

class Panel {
public:
    explicit Panel(Host& host) : m_host(host) {}

    void Add(const Control& control);
    void Add(const Meter& meter);
    int32_t ControlCount() const { return m_controlCount; }
    const Control& ControlAt(int32_t i) const { return m_controls[i]; }

    // The values the editor has of every parameter, index by index.
    void SetValues(const float* values) { m_values = values; }

    // The meters' bars and numbers moved on by dt seconds towards the
    // values; true where anything drawn changed.
    bool Tick(double dt);

    void DrawControls(NanoVG& vg) const;
    void DrawMeters(NanoVG& vg) const;

    // The editor's events, in editor units; true where the panel took it.
    // time: the event's time in ms (for a double click).
    bool MouseDown(float x, float y, int button, uint32_t mods, uint32_t time);
    bool MouseUp(float x, float y);
    bool MouseMove(float x, float y, uint32_t mods);
    bool Wheel(float x, float y, float steps, uint32_t mods);
    bool Key(uint32_t key, uint32_t mods);
    bool Character(uint32_t character);

    // A parameter being dragged (its value and unit drawn large), or -1.
    int32_t Dragging() const { return m_drag >= 0 ? m_controls[m_drag].param : -1; }

private:
    int32_t ControlAtPoint(float x, float y) const;
    void Nudge(int32_t index, double steps, bool fine);
    void Reset(int32_t index);
    void SetNormalized(int32_t index, double position);
    void OpenEntry(int32_t index);
    void CommitEntry();
    void DrawKnob(NanoVG& vg, int32_t index) const;
    void DrawSwitch(NanoVG& vg, int32_t index) const;
    void DrawMeter(NanoVG& vg, const Meter& meter) const;
    float Value(int32_t param) const { return m_values ? m_values[param] : 0.0f; }

    Host& m_host;
    std::array<Control, kMaxControls> m_controls{};
    int32_t m_controlCount = 0;
    std::array<Meter, kMaxMeters> m_meters{};
    int32_t m_meterCount = 0;
    const float* m_values = nullptr;

    int32_t m_focus = -1;  // the control the keys move, or -1
    int32_t m_drag = -1;   // the control being dragged, or -1
    float m_dragY = 0.0f;
    double m_dragPosition = 0.0;
    int32_t m_lastClick = -1;
    uint32_t m_lastClickTime = 0;
    int32_t m_entry = -1;  // the control whose value is being typed, or -1
    std::array<char, kTextSize> m_text{};
    int32_t m_textLength = 0;
};

}  // namespace vxui
