// The editor of one plugin, on the framework's UI (DGL, NanoVG): the
// plugin's controls and meters laid out for its module, drawn with the kit
// (kit.h). The layout is picked by the plugin's slug; everything else comes
// from the plugin's table (plugin_facts.inc), as in the plugin itself.
//
// The editor talks to the plugin only through the host: it sets parameters
// with the framework's setParameterValue (the host's parameter path) and
// reads the meters from the output parameters the host passes on, so it works
// where the host runs it in another process, and an open editor changes no
// sample. It draws only when a value or a meter changed, at the host's idle
// rate at most.
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "DistrhoUI.hpp"
#include "facts.h"
#include "mapping.h"
#include "pack/dsp/shaper.h"
#include "plugin_facts.inc"
#include "ui/kit.h"
#include "value_text.h"

START_NAMESPACE_DISTRHO

namespace {

using vxplug::kFacts;
using vxui::Box;
using DGL_NAMESPACE::Color;

constexpr int32_t kParams = kFacts.paramCount;
constexpr float kWidth = DISTRHO_UI_DEFAULT_WIDTH;
constexpr float kHeight = DISTRHO_UI_DEFAULT_HEIGHT;
constexpr int kCenter = NanoVG::ALIGN_CENTER | NanoVG::ALIGN_MIDDLE;
constexpr int kLeft = NanoVG::ALIGN_LEFT | NanoVG::ALIGN_MIDDLE;

enum class Layout { Limiter, Shaper, Follower, Panel };

Layout LayoutOf(const char* slug) {
    if (std::strcmp(slug, "limiter") == 0) return Layout::Limiter;
    if (std::strcmp(slug, "shaper") == 0) return Layout::Shaper;
    if (std::strcmp(slug, "peak-follower") == 0) return Layout::Follower;
    return Layout::Panel;
}

int32_t Find(const char* symbol) {
    for (int32_t i = 0; i < kParams; ++i)
        if (std::strcmp(kFacts.params[i].symbol, symbol) == 0) return i;
    return -1;
}

// The history's pace: one column a tick, 240 columns in 8 seconds.
constexpr double kTickSeconds = 1.0 / 30.0;

// The shaper's curve: a sample per step of the input across its whole range
// (-100 to 100 dV), shaped by the module's own code.
constexpr int32_t kCurvePoints = 401;

class VexlowEditor : public UI, public vxui::Host {
public:
    VexlowEditor() : UI(), m_panel(*this), m_layout(LayoutOf(kFacts.slug)) {
        loadSharedResources();
        for (int32_t i = 0; i < kParams; ++i) m_values[i] = kFacts.params[i].def;
        m_panel.SetValues(m_values.data());
        // Smaller than the default at most by a quarter, larger as the
        // musician likes, the layout's proportions kept.
        const double scale = getScaleFactor();
        setGeometryConstraints(static_cast<uint>(kWidth * 0.75 * scale),
                               static_cast<uint>(kHeight * 0.75 * scale), true, false);
        Build();
        // The histories start at rest, at the meters' defaults.
        m_tickA = HistoryA();
        m_tickB = HistoryB();
        m_history.Fill(m_layout == Layout::Limiter ? 0.0f - m_tickA : m_tickA, m_tickB);
        m_lastTick = m_lastIdle = Now();
        m_curveDirty = true;
    }

protected:
    // ---- the host's values and meters
    void parameterChanged(uint32_t index, float value) override {
        if (index >= static_cast<uint32_t>(kParams)) return;  // the host's bypass
        if (SameValue(m_values[index], value)) return;
        m_values[index] = value;
        m_dirty = true;
        if (m_layout == Layout::Shaper) m_curveDirty = true;
        // The histories keep the highest value of each of their ticks.
        if (static_cast<int32_t>(index) == m_historyA) m_tickA = std::fmax(m_tickA, HistoryA());
        if (static_cast<int32_t>(index) == m_historyB) m_tickB = std::fmax(m_tickB, HistoryB());
    }

#if DISTRHO_PLUGIN_WANT_PROGRAMS
    // A factory preset the host picked: its values (the host sends them
    // too, where it does, to the same effect).
    void programLoaded(uint32_t index) override {
        if (index >= static_cast<uint32_t>(kFacts.presetCount)) return;
        for (int32_t i = 0; i < kParams; ++i)
            if (kFacts.params[i].meter == vxplug::Meter::None)
                m_values[i] = kFacts.presets[index].values[i];
        m_dirty = true;
        m_curveDirty = true;
    }
#endif

#if DISTRHO_PLUGIN_WANT_STATE
    // The plugin's state holds its parameters (CLAP), which reach the
    // editor as parameters too.
    void stateChanged(const char*, const char*) override {}
#endif

    void uiIdle() override {
        const double now = Now();
        if (m_panel.Tick(now - m_lastIdle)) m_dirty = true;
        m_lastIdle = now;
        if (now - m_lastTick >= kTickSeconds) {
            // At most a few columns at once: a host that idled long jumps.
            int32_t ticks = static_cast<int32_t>((now - m_lastTick) / kTickSeconds);
            if (ticks > 8) ticks = 8;
            m_lastTick = now;
            if (m_historyA >= 0) {
                for (int32_t t = 0; t < ticks; ++t) {
                    const bool wasQuiet = m_history.Quiet();
                    // A reduction is drawn down from 0 dB.
                    m_history.Push(m_layout == Layout::Limiter ? 0.0f - m_tickA : m_tickA,
                                   m_tickB);
                    m_tickA = HistoryA();
                    m_tickB = HistoryB();
                    if (!(wasQuiet && m_history.Quiet())) m_dirty = true;
                }
            }
        }
        if (m_dirty) {
            m_dirty = false;
            repaint();
        }
    }

    // ---- the kit's requests, to the host
    void Begin(int32_t param) override { editParameter(static_cast<uint32_t>(param), true); }
    void Set(int32_t param, float value) override {
        m_values[param] = value;
        setParameterValue(static_cast<uint32_t>(param), value);
        m_dirty = true;
        m_curveDirty = true;
        repaint();
    }
    void End(int32_t param) override { editParameter(static_cast<uint32_t>(param), false); }

    // ---- drawing
    void onNanoDisplay() override {
        const float s = Scale();
        scale(s, s);
        vxui::look::Background(*this, kWidth, kHeight);
        vxui::look::Label(*this, 14, 16, kFacts.name, 15, kLeft, true);
        switch (m_layout) {
            case Layout::Limiter: DrawLimiter(); break;
            case Layout::Shaper: DrawShaper(); break;
            case Layout::Follower: DrawFollower(); break;
            case Layout::Panel: DrawPanel(); break;
        }
        m_panel.DrawMeters(*this);
        m_panel.DrawControls(*this);
    }

    // ---- events, in the layout's units
    bool onMouse(const MouseEvent& ev) override {
        const float s = Scale();
        const float x = static_cast<float>(ev.pos.getX()) / s;
        const float y = static_cast<float>(ev.pos.getY()) / s;
        bool taken;
        if (ev.press) {
            taken = m_panel.MouseDown(x, y, static_cast<int>(ev.button), ev.mod, ev.time);
            if (!taken && m_layout == Layout::Shaper)
                taken = HandleDown(x, y, static_cast<int>(ev.button), ev.time);
        } else {
            taken = m_panel.MouseUp(x, y) | HandleUp();
        }
        Changed();
        return taken;
    }

    bool onMotion(const MotionEvent& ev) override {
        const float s = Scale();
        const float x = static_cast<float>(ev.pos.getX()) / s;
        const float y = static_cast<float>(ev.pos.getY()) / s;
        const bool taken = m_panel.MouseMove(x, y, ev.mod) || HandleMove(x, y, ev.mod);
        if (taken) Changed();
        return taken;
    }

    bool onScroll(const ScrollEvent& ev) override {
        const float s = Scale();
        const bool taken =
            m_panel.Wheel(static_cast<float>(ev.pos.getX()) / s,
                          static_cast<float>(ev.pos.getY()) / s,
                          static_cast<float>(ev.delta.getY()), ev.mod);
        if (taken) Changed();
        return taken;
    }

    bool onKeyboard(const KeyboardEvent& ev) override {
        if (!ev.press) return false;
        const bool taken = m_panel.Key(ev.key, ev.mod);
        if (taken) Changed();
        return taken;
    }

    bool onCharacterInput(const CharacterInputEvent& ev) override {
        const bool taken = m_panel.Character(ev.character);
        if (taken) Changed();
        return taken;
    }

private:
    static double Now() {
        using namespace std::chrono;
        return duration<double>(steady_clock::now().time_since_epoch()).count();
    }

    static bool SameValue(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

    float Scale() const { return static_cast<float>(getWidth()) / kWidth; }

    void Changed() {
        m_dirty = true;
        repaint();
    }

    float Value(int32_t param) const { return param >= 0 ? m_values[param] : 0.0f; }

    void Knob(const char* symbol, Box box, const char* label = nullptr) {
        const int32_t i = Find(symbol);
        if (i < 0) return;
        m_panel.Add(vxui::Control{vxui::ControlKind::Knob, i, &kFacts.params[i], box, label});
    }
    void Switch(const char* symbol, Box box, const char* label = nullptr) {
        const int32_t i = Find(symbol);
        if (i < 0) return;
        m_panel.Add(vxui::Control{vxui::ControlKind::Switch, i, &kFacts.params[i], box, label});
    }
    void Meter(vxui::MeterKind kind, const char* symbol, Box box, const char* label,
               float range = 10.0f) {
        const int32_t i = Find(symbol);
        if (i < 0) return;
        m_panel.Add(vxui::Meter{kind, i, &kFacts.params[i], box, label, range});
    }

    void Build() {
        switch (m_layout) {
            case Layout::Limiter:
                Knob("threshold", {16, 44, 92, 112});
                Knob("release", {116, 44, 92, 112});
                Switch("limit", {16, 172, 192, 46});
                Meter(vxui::MeterKind::PeakDb, "in_peak", {214, 40, 52, 284}, "In");
                Meter(vxui::MeterKind::PeakDb, "out_peak", {270, 40, 52, 284}, "Out");
                Meter(vxui::MeterKind::ReductionDb, "reduction", {326, 40, 52, 284}, "GR dB");
                m_historyA = Find("reduction");
                break;
            case Layout::Shaper: {
                Switch("difference", {434, 34, 212, 44});
                static const char* const kX[] = {"x1", "x2", "x3", "x4", "x5"};
                static const char* const kY[] = {"y1", "y2", "y3", "y4", "y5"};
                for (int32_t k = 0; k < 5; ++k) {
                    const float y = 86.0f + 68.0f * static_cast<float>(k);
                    Knob(kX[k], {434, y, 104, 66});
                    Knob(kY[k], {542, y, 104, 66});
                    m_handleX[k] = Find(kX[k]);
                    m_handleY[k] = Find(kY[k]);
                }
                break;
            }
            case Layout::Follower:
                Knob("attack", {16, 44, 92, 112});
                Knob("decay", {116, 44, 92, 112});
                Switch("mode", {16, 170, 192, 46});
                Switch("envelope_out", {16, 228, 192, 46});
                Meter(vxui::MeterKind::PeakDb, "in_peak", {214, 40, 52, 268}, "In");
                Meter(vxui::MeterKind::Volts, "envelope", {270, 40, 52, 268}, "Env", 2.0f);
                m_historyA = Find("in_peak");
                m_historyB = Find("envelope");
                break;
            case Layout::Panel: BuildPanel(); break;
        }
    }

    void BuildPanel() {
        if (Find("multiply") >= 0) {  // the scaler
            Knob("input", {16, 44, 96, 120});
            Knob("multiply", {120, 44, 96, 120});
            Knob("add", {224, 44, 96, 120});
            Meter(vxui::MeterKind::Number, "result", {336, 40, 70, 188}, "Result", 10.0f);
        } else if (Find("level_out") >= 0) {  // dB to Level
            Switch("level_out", {16, 60, 190, 46});
            Meter(vxui::MeterKind::Volts, "level_l", {250, 40, 70, 188}, "Left", 10.0f);
            Meter(vxui::MeterKind::Volts, "level_r", {330, 40, 70, 188}, "Right", 10.0f);
        } else {  // the rectifier
            Meter(vxui::MeterKind::PeakDb, "in_peak", {250, 40, 70, 188}, "In");
            Meter(vxui::MeterKind::PeakDb, "out_peak", {330, 40, 70, 188}, "Out");
        }
    }

    // ---- the layouts' own drawing
    // The histories' values, larger for more: the reduction in dB, the
    // input's peak in dBFS, the envelope in dB of full scale.
    float HistoryA() const { return m_historyA >= 0 ? Value(m_historyA) : -200.0f; }
    float HistoryB() const {
        if (m_historyB < 0) return -200.0f;
        const float v = Value(m_historyB);  // the envelope, in dB of full scale
        return v > 0.0f ? 20.0f * std::log10(v) : -200.0f;
    }

    void DrawLimiter() {
        m_history.Draw(*this, {390, 40, 236, 284}, true, -24.0f, 0.0f,
                       "gain reduction, last 8 s (dB)");
        vxui::look::Label(*this, 112, 246, "Threshold: the peak level the output is held at.", 10,
                          kCenter);
        vxui::look::Label(*this, 112, 262, "Release: how fast the gain comes back.", 10, kCenter);
        vxui::look::Label(*this, 112, 278, "Meters in dBFS; GR: gain reduction.", 10, kCenter);
    }

    void DrawFollower() {
        m_history.Draw(*this, {332, 40, 254, 268}, false, -60.0f, 6.0f,
                       "input (blue) and envelope (orange), dBFS");
    }

    void DrawPanel() {
        if (Find("multiply") >= 0) {
            vxui::look::Label(*this, 168, 190, "Result = Input x Multiply + Add", 12, kCenter);
        } else if (Find("level_out") >= 0) {
            vxui::look::Label(*this, 110, 130, "The levels of the inputs (dB / 10):", 11, kCenter);
            vxui::look::Label(*this, 110, 146, "1 V for 0, 0.1 V for -2 (-20 dB).", 11, kCenter);
            vxui::look::Label(*this, 110, 170, "Off: the inputs pass unchanged.", 11, kCenter);
        } else {
            vxui::look::Label(*this, 120, 110, "Each output is the absolute", 12, kCenter);
            vxui::look::Label(*this, 120, 128, "value of its input.", 12, kCenter);
            vxui::look::Label(*this, 120, 160, "Peaks in dBFS.", 11, kCenter);
        }
    }

    // ---- the shaper's curve: input across, output up, in tenths of a volt
    static constexpr Box kCurveBox = {20, 34, 400, 400};

    static float CurveX(float dv) { return kCurveBox.x + (dv + 100.0f) / 200.0f * kCurveBox.w; }
    static float CurveY(float dv) {
        return kCurveBox.y + kCurveBox.h - (dv + 100.0f) / 200.0f * kCurveBox.h;
    }

    // The plugin's output for inputs in[0..count), in dV, by the module's
    // own rule; what the plugin adds depends on Difference Only.
    void Shape(const float* in, float* out, int32_t count) const {
        float breakpoints[10];
        for (int32_t k = 0; k < 5; ++k) {
            breakpoints[k] = Value(m_handleX[k]);
            breakpoints[5 + k] = Value(m_handleY[k]);
        }
        vx_dsp::ShapingCurve curve;
        vx_dsp::BuildShapingCurve(breakpoints, curve);
        vx_dsp::ShapeScalar<true>(in, out, count, curve);
        const bool difference = Value(Find("difference")) >= 0.5f;
        for (int32_t k = 0; k < count; ++k) out[k] = 10.0f * (difference ? out[k] : in[k] + out[k]);
    }

    void DrawShaper() {
        const Box& b = kCurveBox;
        beginPath();
        rect(b.x, b.y, b.w, b.h);
        fillColor(Color(22, 24, 28));
        fill();
        // The grid every 20 dV; full scale (a sample value of 1.0, 10 dV)
        // stronger; the axes through 0.
        for (int32_t k = -100; k <= 100; k += 10) {
            const float dv = static_cast<float>(k);
            const bool axis = k == 0, full = k == 10 || k == -10;
            if (k % 20 != 0 && !full) continue;
            const Color line = axis ? Color(255, 255, 255, 0.25f)
                                    : full ? Color(245, 160, 60, 0.35f) : Color(255, 255, 255, 0.06f);
            beginPath();
            moveTo(CurveX(dv), b.y);
            lineTo(CurveX(dv), b.y + b.h);
            moveTo(b.x, CurveY(dv));
            lineTo(b.x + b.w, CurveY(dv));
            strokeColor(line);
            strokeWidth(1);
            stroke();
            if (k % 50 == 0) {
                char label[8];
                std::snprintf(label, sizeof label, "%d", k);
                vxui::look::Label(*this, CurveX(dv), b.y + b.h - 7, label, 9, kCenter);
                vxui::look::Label(*this, b.x + 12, CurveY(dv) - 6, label, 9, kCenter);
            }
        }
        vxui::look::Label(*this, b.x + b.w - 4, b.y + b.h - 18, "input (dV) \xE2\x86\x92", 10,
                          NanoVG::ALIGN_RIGHT | NanoVG::ALIGN_MIDDLE);
        vxui::look::Label(*this, b.x + 26, b.y + 10, "output (dV) \xE2\x86\x91", 10, kLeft);
        vxui::look::Label(*this, CurveX(10.0f) + 3, b.y + 10, "full scale", 9, kLeft);
        // The unshaped line for reference.
        beginPath();
        moveTo(CurveX(-100), CurveY(-100));
        lineTo(CurveX(100), CurveY(100));
        strokeColor(Color(255, 255, 255, 0.12f));
        strokeWidth(1);
        stroke();

        if (m_curveDirty) {
            float in[kCurvePoints];
            for (int32_t k = 0; k < kCurvePoints; ++k)
                in[k] = (-100.0f + 200.0f * static_cast<float>(k) / (kCurvePoints - 1)) / 10.0f;
            Shape(in, m_curve.data(), kCurvePoints);
            m_curveDirty = false;
        }
        save();
        scissor(b.x, b.y, b.w, b.h);
        beginPath();
        bool drawing = false;
        for (int32_t k = 0; k < kCurvePoints; ++k) {
            const float dv = -100.0f + 200.0f * static_cast<float>(k) / (kCurvePoints - 1);
            const float out = m_curve[k];
            if (!std::isfinite(out)) {
                drawing = false;
                continue;
            }
            const float y = CurveY(std::fmax(-150.0f, std::fmin(150.0f, out)));
            if (drawing)
                lineTo(CurveX(dv), y);
            else
                moveTo(CurveX(dv), y);
            drawing = true;
        }
        strokeColor(Color(90, 190, 235));
        strokeWidth(2.5f);
        stroke();

        // The input's peak, both ways from 0, moving along the curve.
        const int32_t peakParam = Find("in_peak");
        const float peakDb = Value(peakParam);
        if (peakParam >= 0 && peakDb > kFacts.params[peakParam].min) {
            const float level = std::pow(10.0f, peakDb / 20.0f);
            float in[2] = {level, -level};
            float out[2];
            Shape(in, out, 2);
            for (int32_t k = 0; k < 2; ++k) {
                const float dv = 10.0f * in[k];
                if (!(dv >= -100.0f && dv <= 100.0f) || !std::isfinite(out[k])) continue;
                beginPath();
                moveTo(CurveX(dv), b.y);
                lineTo(CurveX(dv), b.y + b.h);
                strokeColor(Color(110, 210, 120, 0.5f));
                strokeWidth(1);
                stroke();
                beginPath();
                circle(CurveX(dv), CurveY(std::fmax(-150.0f, std::fmin(150.0f, out[k]))), 5);
                fillColor(Color(110, 210, 120));
                fill();
            }
        }
        // The breakpoints, as handles numbered 1 to 5.
        for (int32_t k = 0; k < 5; ++k) {
            const float hx = CurveX(Value(m_handleX[k])), hy = CurveY(Value(m_handleY[k]));
            beginPath();
            circle(hx, hy, 7);
            fillColor(k == m_handle ? Color(245, 160, 60) : Color(52, 57, 64));
            fill();
            strokeColor(Color(245, 160, 60));
            strokeWidth(2);
            stroke();
            char number[4];
            std::snprintf(number, sizeof number, "%d", static_cast<int>(k + 1));
            vxui::look::Label(*this, hx, hy, number, 9, kCenter, true);
        }
        restore();
        if (m_handle >= 0) {
            // The dragged breakpoint's values in their unit.
            char x[32], y[32], text[96];
            vxplug::FormatValue(kFacts.params[m_handleX[m_handle]], Value(m_handleX[m_handle]), x,
                                sizeof x);
            vxplug::FormatValue(kFacts.params[m_handleY[m_handle]], Value(m_handleY[m_handle]), y,
                                sizeof y);
            std::snprintf(text, sizeof text, "%d: in %s, out %s", m_handle + 1, x, y);
            beginPath();
            roundedRect(b.x + b.w * 0.5f - 90, b.y + 18, 180, 20, 4);
            fillColor(Color(15, 16, 18, 0.9f));
            fill();
            vxui::look::Label(*this, b.x + b.w * 0.5f, b.y + 28, text, 11, kCenter, true);
        }
    }

    // The handle under a point: the last drawn (the top one) first.
    int32_t HandleAt(float x, float y) const {
        for (int32_t k = 5; k-- > 0;) {
            const float dx = x - CurveX(Value(m_handleX[k])), dy = y - CurveY(Value(m_handleY[k]));
            if (dx * dx + dy * dy <= 81.0f) return k;
        }
        return -1;
    }

    bool HandleDown(float x, float y, int button, uint32_t time) {
        if (m_layout != Layout::Shaper || button != 1) return false;
        const int32_t k = HandleAt(x, y);
        if (k < 0) return false;
        if (k == m_lastHandle && time - m_lastHandleTime < 400) {
            // A double click: the breakpoint back to its default.
            m_lastHandle = -1;
            for (int32_t p : {m_handleX[k], m_handleY[k]}) {
                Begin(p);
                Set(p, kFacts.params[p].def);
                End(p);
            }
            return true;
        }
        m_lastHandle = k;
        m_lastHandleTime = time;
        m_handle = k;
        m_grabX = x;
        m_grabY = y;
        m_startX = Value(m_handleX[k]);
        m_startY = Value(m_handleY[k]);
        Begin(m_handleX[k]);
        Begin(m_handleY[k]);
        return true;
    }

    bool HandleMove(float x, float y, uint32_t mods) {
        if (m_handle < 0) return false;
        // One editor unit is a step of 0.5 dV; with Shift or Ctrl, 0.05 dV.
        const bool fine = (mods & (kModifierShift | kModifierControl)) != 0;
        const float per = 200.0f / kCurveBox.w * (fine ? 0.1f : 1.0f);
        const float grid = fine ? 0.1f : 0.5f;
        auto place = [&](int32_t param, float start, float delta) {
            float v = start + delta * per;
            v = std::round(v / grid) * grid;
            v = vxplug::Clamp(kFacts.params[param], v);
            if (!SameValue(v, Value(param))) Set(param, v);
        };
        place(m_handleX[m_handle], m_startX, x - m_grabX);
        place(m_handleY[m_handle], m_startY, m_grabY - y);
        return true;
    }

    bool HandleUp() {
        if (m_handle < 0) return false;
        End(m_handleX[m_handle]);
        End(m_handleY[m_handle]);
        m_handle = -1;
        return true;
    }

    std::array<float, kParams + 1> m_values{};
    vxui::Panel m_panel;
    const Layout m_layout;
    vxui::History m_history;
    int32_t m_historyA = -1, m_historyB = -1;
    double m_lastTick = 0.0;
    double m_lastIdle = 0.0;
    float m_tickA = -200.0f, m_tickB = -200.0f;  // the highest values of this tick
    bool m_dirty = true;

    // The shaper.
    std::array<int32_t, 5> m_handleX{{-1, -1, -1, -1, -1}};
    std::array<int32_t, 5> m_handleY{{-1, -1, -1, -1, -1}};
    std::array<float, kCurvePoints> m_curve{};
    bool m_curveDirty = true;
    int32_t m_handle = -1;  // the breakpoint being dragged
    float m_grabX = 0, m_grabY = 0, m_startX = 0, m_startY = 0;
    int32_t m_lastHandle = -1;
    uint32_t m_lastHandleTime = 0;

    DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VexlowEditor)
};

}  // namespace

UI* createUI() {
    return new VexlowEditor();
}

END_NAMESPACE_DISTRHO
