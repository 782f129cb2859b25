// The editors' widget kit (kit.h).
#include "kit.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "mapping.h"
#include "value_text.h"

namespace vxui {

using DGL_NAMESPACE::Color;

namespace {

constexpr float kPi = 3.14159265f;
// A drag over this many editor units moves a control over its whole range;
// with Shift or Ctrl ten times as far.
constexpr float kDragRange = 200.0f;
constexpr double kStep = 0.01;  // a wheel notch or an arrow key, of the range
constexpr uint32_t kDoubleClickMs = 400;
// The mask is tested with & against the modifiers held, so Shift or Ctrl alone is enough for fine
// movement, and both together are no finer.
constexpr uint32_t kFine = DGL_NAMESPACE::kModifierShift | DGL_NAMESPACE::kModifierControl;

const Color kPanel(32, 35, 40);
const Color kFace(52, 57, 64);
const Color kText(225, 228, 232);
const Color kDim(150, 156, 164);
const Color kAccent(90, 190, 235);
const Color kWarm(245, 160, 60);
const Color kHot(235, 80, 70);
const Color kGreen(110, 210, 120);
// Color takes its channels as 0 to 255 but its alpha as 0 to 1, so 0.85 leaves the focus ring
// slightly see-through.
const Color kFocus(255, 255, 255, 0.85f);

void Text(NanoVG& vg, float x, float y, const char* text, float size, int align, Color color) {
    vg.fontFace(NANOVG_DEJAVU_SANS_TTF);
    vg.fontSize(size);
    vg.textAlign(align);
    vg.fillColor(color);
    vg.text(x, y, text, nullptr);
}

constexpr int kCenter = NanoVG::ALIGN_CENTER | NanoVG::ALIGN_MIDDLE;

// A meter's dB value as text: "-12.3 dB", "-inf" below the floor.
void DbText(float db, float floor, char* out, size_t size) {
    // Written as a negated "greater than" so that NaN, which fails each comparison, also prints as
    // -inf.
    if (!(db > floor)) {
        std::snprintf(out, size, "-inf");
        return;
    }
    std::snprintf(out, size, "%.1f", static_cast<double>(db));
}

}  // namespace

namespace look {

void Background(NanoVG& vg, float w, float h) {
    vg.beginPath();
    vg.rect(0, 0, w, h);
    vg.fillColor(kPanel);
    vg.fill();
}

void Label(NanoVG& vg, float x, float y, const char* text, float size, int align, bool strong) {
    Text(vg, x, y, text, size, align, strong ? kText : kDim);
}

void Section(NanoVG& vg, const Box& box, const char* title) {
    vg.beginPath();
    vg.roundedRect(box.x, box.y, box.w, box.h, 6);
    vg.fillColor(Color(40, 44, 50));
    vg.fill();
    // A null title draws the plain rounded panel without a heading.
    if (title)
        Text(vg, box.x + 8, box.y + 11, title, 11, NanoVG::ALIGN_LEFT | NanoVG::ALIGN_MIDDLE,
             kDim);
}

}  // namespace look

// Maps a dB value linearly to 0 to 1: with lowest -60 and highest 6, a value of -27 gives 33 / 66
// = 0.5. The negated test sends NaN to 0. The division is reached only for a value strictly
// between the limits, so its divisor is above zero there.
float MeterPosition(float db, float lowest, float highest) {
    if (!(db > lowest)) return 0.0f;
    if (db >= highest) return 1.0f;
    return (db - lowest) / (highest - lowest);
}

// ---- History

void History::Fill(float a, float b) {
    m_a.fill(a);
    m_b.fill(b);
    m_next = 0;
    m_filled = true;
    m_quiet = true;
}

// Writes one column into a ring. m_next is the slot to write next and, once the ring has wrapped,
// also the oldest column, which the next Push overwrites.
void History::Push(float a, float b) {
    m_a[m_next] = a;
    m_b[m_next] = b;
    m_next = (m_next + 1) % kColumns;
    if (m_next == 0) m_filled = true;
    bool quiet = true;
    // The ring is quiet when each column equals the first one in both traces. The scan covers all
    // kColumns slots, also those not pushed yet, and stops at the first difference. A NaN never
    // equals itself, so one in the ring keeps it from being quiet.
    for (int32_t i = 0; i < kColumns && quiet; ++i) quiet = m_a[i] == m_a[0] && m_b[i] == m_b[0];
    m_quiet = quiet;
}

// Draws the background and grid first, then area a, then line b, so that the traces lie over the
// grid. highest must be above lowest, since their difference is used as a divisor. With fromTop, a
// hangs from the top edge and b is not drawn.
void History::Draw(NanoVG& vg, const Box& box, bool fromTop, float lowest, float highest,
                   const char* title) const {
    vg.beginPath();
    vg.rect(box.x, box.y, box.w, box.h);
    vg.fillColor(Color(22, 24, 28));
    vg.fill();
    // Grid lines every 6 dB (every 12 where that is crowded), labelled.
    const float span = highest - lowest;
    const float step = span > 36.0f ? 12.0f : 6.0f;
    // Starts at the first multiple of step at or above lowest. For -50 to 0 the span is 50, step
    // is 12, and the lines fall at -48, -36, -24, -12 and 0.
    for (float db = std::ceil(lowest / step) * step; db <= highest; db += step) {
        const float y = box.y + box.h * (1.0f - (db - lowest) / span);
        vg.beginPath();
        vg.moveTo(box.x, y);
        vg.lineTo(box.x + box.w, y);
        vg.strokeColor(Color(255, 255, 255, 0.07f));
        vg.strokeWidth(1);
        vg.stroke();
        // The sign is turned with 0 - db because a plain -db would give negative zero at 0 dB,
        // which %g prints as "-0".
        char label[16];
        // A reduction is labelled by how far down it reaches.
        std::snprintf(label, sizeof label, "%g", static_cast<double>(fromTop ? 0.0f - db : db));
        Text(vg, box.x + box.w - 3, y - 1, label, 9,
             NanoVG::ALIGN_RIGHT | NanoVG::ALIGN_BOTTOM, kDim);
    }
    // kColumns points have kColumns - 1 gaps between them, so a full history spans the box from
    // edge to edge.
    const float dx = box.w / static_cast<float>(kColumns - 1);
    auto yOf = [&](float v) {
        return box.y + box.h * (1.0f - MeterPosition(v, lowest, highest));
    };
    // Before the ring has wrapped, only slots 0 to m_next - 1 hold pushed data. Afterwards all do,
    // and reading begins at the oldest, m_next.
    const int32_t count = m_filled ? kColumns : m_next;
    const int32_t first = m_filled ? m_next : 0;
    // Places the newest column on the right edge, so a partly filled history grows leftwards from
    // there. With a full ring x0 comes out at box.x.
    const float x0 = box.x + box.w - dx * static_cast<float>(count - 1);
    // A single column has no width to fill and no line to draw, so the traces begin with the
    // second Push.
    if (count > 1) {
        // a: a filled area from its edge.
        vg.beginPath();
        const float edge = fromTop ? box.y : box.y + box.h;
        vg.moveTo(x0, edge);
        for (int32_t i = 0; i < count; ++i)
            vg.lineTo(x0 + dx * static_cast<float>(i), yOf(m_a[(first + i) % kColumns]));
        // Drops back to the starting edge at the last column, so that closing the path runs along
        // that edge and the fill covers just the space between it and the trace.
        vg.lineTo(x0 + dx * static_cast<float>(count - 1), edge);
        vg.closePath();
        vg.fillColor(fromTop ? Color(235, 80, 70, 0.55f) : Color(90, 190, 235, 0.45f));
        vg.fill();
        if (!fromTop) {
            // b: a line over a (the follower's envelope over its input).
            vg.beginPath();
            for (int32_t i = 0; i < count; ++i) {
                const float x = x0 + dx * static_cast<float>(i);
                const float y = yOf(m_b[(first + i) % kColumns]);
                if (i == 0)
                    vg.moveTo(x, y);
                else
                    vg.lineTo(x, y);
            }
            vg.strokeColor(kWarm);
            vg.strokeWidth(2);
            vg.stroke();
        }
    }
    if (title)
        Text(vg, box.x + 6, box.y + 10, title, 10, NanoVG::ALIGN_LEFT | NanoVG::ALIGN_MIDDLE,
             kDim);
}

// ---- Panel

void Panel::Add(const Control& control) {
    if (m_controlCount < kMaxControls) m_controls[m_controlCount++] = control;
}

void Panel::Add(const Meter& meter) {
    if (m_meterCount < kMaxMeters) m_meters[m_meterCount++] = meter;
}

// Returns the index of the first control whose box holds the point, so where boxes overlap the one
// added earlier wins. -1 means none.
int32_t Panel::ControlAtPoint(float x, float y) const {
    for (int32_t i = 0; i < m_controlCount; ++i)
        if (m_controls[i].box.Contains(x, y)) return i;
    return -1;
}

// Sends no Begin or End itself: Nudge wraps it in a pair, and a drag keeps one pair open from
// MouseDown to MouseUp. The host hears of a value only when it differs from the present one, so a
// drag held at the end of the range sends nothing more.
void Panel::SetNormalized(int32_t index, double position) {
    const Control& c = m_controls[index];
    position = std::fmin(std::fmax(position, 0.0), 1.0);
    const float value = vxplug::FromNormalized(*c.facts, position);
    if (value != Value(c.param)) m_host.Set(c.param, value);
}

// One complete edit, from Begin to End. For a number, steps is a count of kStep: 10 steps move it
// by 0.1 of its range, or 0.01 with fine. For switches and choices only the sign of steps matters,
// so 10 steps also move by one choice.
void Panel::Nudge(int32_t index, double steps, bool fine) {
    const Control& c = m_controls[index];
    const vxplug::ParamFacts& p = *c.facts;
    m_host.Begin(c.param);
    if (p.kind != vxplug::Kind::Number) {
        // Switches and choices step one choice a notch, around at the ends.
        const int32_t count = p.kind == vxplug::Kind::Toggle ? 2 : p.choiceCount;
        // Adding 0.5 before the cast rounds a stored float to the nearest choice, where the cast
        // alone would cut 1.9999 down to 1.
        int32_t at = static_cast<int32_t>(Value(c.param) + 0.5f) + (steps > 0 ? 1 : -1);
        // The remainder of a negative number is negative in C++, so count is added and the
        // remainder taken again. With 3 choices, one step down from 0 gives -1, then 2, the last
        // choice. count must not be zero.
        at = (at % count + count) % count;
        m_host.Set(c.param, static_cast<float>(at));
    } else {
        const double position = vxplug::ToNormalized(p, Value(c.param));
        SetNormalized(index, position + steps * kStep * (fine ? 0.1 : 1.0));
    }
    m_host.End(c.param);
}

void Panel::Reset(int32_t index) {
    const Control& c = m_controls[index];
    m_host.Begin(c.param);
    m_host.Set(c.param, c.facts->def);
    m_host.End(c.param);
}

// Fills the text buffer with the current value as formatted, and typed characters go on after it.
// m_textLength counts bytes, not characters. The host is not told until CommitEntry.
void Panel::OpenEntry(int32_t index) {
    m_entry = index;
    const Control& c = m_controls[index];
    vxplug::FormatValue(*c.facts, Value(c.param), m_text.data(), m_text.size());
    m_textLength = static_cast<int32_t>(std::strlen(m_text.data()));
}

// Needs an open entry, as it indexes with m_entry. Text that does not parse changes nothing and
// sends no Begin or End, but the entry closes all the same.
void Panel::CommitEntry() {
    const Control& c = m_controls[m_entry];
    double value;
    if (vxplug::ParseValue(*c.facts, m_text.data(), &value)) {
        // Limited as a double first, because converting a double beyond float's range to float is
        // undefined, and a user can type any number of digits.
        value = std::fmin(std::fmax(value, static_cast<double>(c.facts->min)),
                          static_cast<double>(c.facts->max));
        m_host.Begin(c.param);
        m_host.Set(c.param, vxplug::Clamp(*c.facts, static_cast<float>(value)));
        m_host.End(c.param);
    }
    m_entry = -1;
}

// The order matters: an entry open on another control is committed first, then focus moves, then
// the button decides. A press on empty space therefore also commits the entry and clears the
// focus.
bool Panel::MouseDown(float x, float y, int button, uint32_t mods, uint32_t time) {
    const int32_t hit = ControlAtPoint(x, y);
    if (m_entry >= 0 && hit != m_entry) CommitEntry();
    if (hit < 0) {
        m_focus = -1;
        return false;
    }
    m_focus = hit;
    const Control& c = m_controls[hit];
    // A right click, or Alt with the left, types a value.
    if (button == 3 || (button == 1 && (mods & DGL_NAMESPACE::kModifierAlt))) {
        OpenEntry(hit);
        return true;
    }
    // Other buttons only take the focus, but the press still counts as handled.
    if (button != 1) return true;
    // Both presses must hit the same control, less than 400 ms apart. Right clicks and Alt clicks
    // have returned by now and do not count.
    const bool twice = m_lastClick == hit && time - m_lastClickTime < kDoubleClickMs;
    m_lastClick = hit;
    m_lastClickTime = time;
    if (twice && c.facts->kind == vxplug::Kind::Number) {
        // Forgets the click, so that a quick third press starts a drag and does not count as
        // another double click.
        m_lastClick = -1;
        Reset(hit);
        return true;
    }
    if (c.facts->kind != vxplug::Kind::Number) {
        Nudge(hit, 1.0, false);
        return true;
    }
    // Starts a drag. The Begin sent here stays open until MouseUp sends the matching End, so
    // host.Set calls in between belong to one gesture.
    m_drag = hit;
    m_dragY = y;
    m_dragPosition = vxplug::ToNormalized(*c.facts, Value(c.param));
    m_host.Begin(c.param);
    (void)mods;
    return true;
}

bool Panel::MouseUp(float, float) {
    if (m_drag < 0) return false;
    m_host.End(m_controls[m_drag].param);
    m_drag = -1;
    return true;
}

bool Panel::MouseMove(float, float y, uint32_t mods) {
    if (m_drag < 0) return false;
    // Each move counts from the last, so that Shift can come and go mid-drag.
    const double scale = (mods & kFine) ? 0.1 : 1.0;
    // y grows downwards, so moving up raises the value. 50 units up add 50 / 200 = 0.25 of the
    // range, or 0.025 with Shift or Ctrl. The position is carried in m_dragPosition and not read
    // back from the parameter, so moves too small to change the value still add up.
    m_dragPosition += static_cast<double>(m_dragY - y) / kDragRange * scale;
    // Movement past either end is not stored, so the control answers at once when the mouse turns
    // back.
    m_dragPosition = std::fmin(std::fmax(m_dragPosition, 0.0), 1.0);
    m_dragY = y;
    SetNormalized(m_drag, m_dragPosition);
    return true;
}

// Acts on the control under the pointer, not the focused one, and leaves the focus where it is.
bool Panel::Wheel(float x, float y, float steps, uint32_t mods) {
    const int32_t hit = ControlAtPoint(x, y);
    if (hit < 0 || steps == 0.0f) return false;
    Nudge(hit, steps, (mods & kFine) != 0);
    return true;
}

// Has two modes. While an entry is open it takes every key, also those it ignores, so Tab and the
// arrows cannot move the focus or a value during typing. Otherwise keys act on the focused
// control, and false tells the caller that the key was not used.
bool Panel::Key(uint32_t key, uint32_t mods) {
    if (m_entry >= 0) {
        if (key == '\r' || key == '\n') {
            CommitEntry();
        } else if (key == DGL_NAMESPACE::kKeyEscape) {
            // Escape drops the typed text without a call to the host, so the parameter keeps its
            // value.
            m_entry = -1;
        } else if (key == DGL_NAMESPACE::kKeyBackspace) {
            // Back one character, whole (UTF-8: past its continuation bytes).
            while (m_textLength > 0) {
                const unsigned char byte = static_cast<unsigned char>(m_text[--m_textLength]);
                if ((byte & 0xC0) != 0x80) break;
            }
            m_text[m_textLength] = '\0';
        }
        return true;
    }
    if (key == '\t') {
        if (m_controlCount == 0) return false;
        const int32_t step = (mods & DGL_NAMESPACE::kModifierShift) ? -1 : 1;
        // With nothing focused, Tab starts at the first control and Shift+Tab at the last. Adding
        // m_controlCount keeps the sum from going negative: with 5 controls, Shift+Tab on 0 gives
        // (0 - 1 + 5) % 5 = 4.
        m_focus = m_focus < 0 ? (step > 0 ? 0 : m_controlCount - 1)
                              : (m_focus + step + m_controlCount) % m_controlCount;
        return true;
    }
    if (m_focus < 0) return false;
    const bool fine = (mods & kFine) != 0;
    switch (key) {
        case DGL_NAMESPACE::kKeyUp:
        case DGL_NAMESPACE::kKeyRight: Nudge(m_focus, 1.0, fine); return true;
        case DGL_NAMESPACE::kKeyDown:
        case DGL_NAMESPACE::kKeyLeft: Nudge(m_focus, -1.0, fine); return true;
        // The page keys pass false for fine, so Shift and Ctrl do not slow them down.
        case DGL_NAMESPACE::kKeyPageUp: Nudge(m_focus, 10.0, false); return true;
        case DGL_NAMESPACE::kKeyPageDown: Nudge(m_focus, -10.0, false); return true;
        case DGL_NAMESPACE::kKeyHome:
        case DGL_NAMESPACE::kKeyDelete: Reset(m_focus); return true;
        case '\r':
        case '\n':
            if (m_controls[m_focus].facts->kind == vxplug::Kind::Number)
                OpenEntry(m_focus);
            else
                Nudge(m_focus, 1.0, false);
            return true;
        case ' ':
            if (m_controls[m_focus].facts->kind != vxplug::Kind::Number) {
                Nudge(m_focus, 1.0, false);
                return true;
            }
            return false;
        default: return false;
    }
}

// Takes text only while an entry is open. Control codes and 0x7F are refused here, since Enter,
// Escape and Backspace are dealt with in Key.
bool Panel::Character(uint32_t character) {
    if (m_entry < 0 || character < 0x20 || character == 0x7F) return false;
    // The character in UTF-8, where it fits (the text stays terminated).
    char bytes[4];
    int32_t n = 0;
    if (character < 0x80) {
        // The range of the code point decides its length, one to three bytes. 0xE9 takes the
        // second branch: 0xC0 | 3 is 0xC3 and 0x80 | 0x29 is 0xA9.
        bytes[n++] = static_cast<char>(character);
    } else if (character < 0x800) {
        bytes[n++] = static_cast<char>(0xC0 | (character >> 6));
        bytes[n++] = static_cast<char>(0x80 | (character & 0x3F));
    } else if (character < 0x10000) {
        bytes[n++] = static_cast<char>(0xE0 | (character >> 12));
        bytes[n++] = static_cast<char>(0x80 | ((character >> 6) & 0x3F));
        bytes[n++] = static_cast<char>(0x80 | (character & 0x3F));
    } else {
        // Characters from 0x10000 up are left out of the text but still count as handled.
        return true;
    }
    // Keeps one byte for the terminating zero. A character that does not fit is dropped whole, so
    // the text never ends in half a UTF-8 sequence.
    if (m_textLength + n >= kTextSize) return true;
    for (int32_t i = 0; i < n; ++i) m_text[m_textLength++] = bytes[i];
    m_text[m_textLength] = '\0';
    return true;
}

// ---- drawing

void Panel::DrawControls(NanoVG& vg) const {
    for (int32_t i = 0; i < m_controlCount; ++i) {
        if (m_controls[i].kind == ControlKind::Knob)
            DrawKnob(vg, i);
        else
            DrawSwitch(vg, i);
    }
}

void Panel::DrawKnob(NanoVG& vg, int32_t index) const {
    const Control& c = m_controls[index];
    const Box& b = c.box;
    const float value = Value(c.param);
    const float position = static_cast<float>(vxplug::ToNormalized(*c.facts, value));
    const float cx = b.x + b.w * 0.5f;
    // The 34 units are 16 above for the label and 18 below for the value. In a box 60 wide and 80
    // high the smaller side is 46, so the radius is 46 / 2 - 2 = 21.
    const float radius = std::fmin(b.w, b.h - 34.0f) * 0.5f - 2.0f;
    const float cy = b.y + 16.0f + radius + 2.0f;
    Text(vg, cx, b.y + 7, c.label ? c.label : c.facts->name, 12, kCenter, kText);
    // With y downwards these angles run clockwise from lower left over the top to lower right, a
    // sweep of 270 degrees with the gap at the bottom.
    const float a0 = kPi * 0.75f, a1 = kPi * 2.25f;
    // The track, the value's arc, the pointer.
    vg.beginPath();
    vg.arc(cx, cy, radius, a0, a1, NanoVG::CW);
    vg.strokeColor(Color(70, 76, 84));
    vg.strokeWidth(4);
    vg.lineCap(NanoVG::ROUND);
    vg.stroke();
    const float at = a0 + (a1 - a0) * position;
    // A control whose range crosses 0 fills from 0 (the threshold from
    // 0 dB, the scaler's Add), the others from their minimum.
    float from = a0;
    if (c.facts->min < 0.0f && c.facts->max > 0.0f)
        from = a0 + (a1 - a0) * static_cast<float>(vxplug::ToNormalized(*c.facts, 0.0));
    vg.beginPath();
    // The arc is drawn clockwise from the smaller angle to the larger. A value below 0 puts at
    // before from, and without the swap the arc would run the long way round.
    vg.arc(cx, cy, radius, std::fmin(from, at), std::fmax(from, at), NanoVG::CW);
    vg.strokeColor(kAccent);
    vg.strokeWidth(4);
    vg.stroke();
    vg.beginPath();
    vg.circle(cx, cy, radius - 6.0f);
    vg.fillColor(kFace);
    vg.fill();
    vg.beginPath();
    vg.moveTo(cx + std::cos(at) * (radius - 16.0f), cy + std::sin(at) * (radius - 16.0f));
    vg.lineTo(cx + std::cos(at) * (radius - 6.0f), cy + std::sin(at) * (radius - 6.0f));
    vg.strokeColor(kText);
    vg.strokeWidth(3);
    vg.stroke();
    // The line cap is NanoVG state too. It is put back so that strokes drawn after this knob do
    // not get rounded ends.
    vg.lineCap(NanoVG::BUTT);
    // The value in its unit, or the text being typed with a cursor.
    const float ty = b.y + b.h - 9.0f;
    if (m_entry == index) {
        vg.beginPath();
        vg.roundedRect(b.x + 2, ty - 9, b.w - 4, 18, 3);
        vg.fillColor(Color(15, 16, 18));
        vg.fill();
        vg.strokeColor(kAccent);
        vg.strokeWidth(1);
        vg.stroke();
        // Two bytes more than the entry's limit leave room for the cursor bar and the terminating
        // zero.
        char shown[kTextSize + 2];
        std::snprintf(shown, sizeof shown, "%s|", m_text.data());
        Text(vg, cx, ty, shown, 12, kCenter, kText);
    } else {
        char text[48];
        vxplug::FormatValue(*c.facts, value, text, sizeof text);
        Text(vg, cx, ty, text, 12, kCenter, m_drag == index ? kAccent : kText);
    }
    if (m_focus == index) {
        vg.beginPath();
        vg.roundedRect(b.x, b.y - 2, b.w, b.h + 2, 5);
        vg.strokeColor(kFocus);
        vg.strokeWidth(1);
        vg.stroke();
    }
}

void Panel::DrawSwitch(NanoVG& vg, int32_t index) const {
    const Control& c = m_controls[index];
    const Box& b = c.box;
    const float value = Value(c.param);
    const bool toggle = c.facts->kind == vxplug::Kind::Toggle;
    // Only a toggle can be off. A choice counts as on, and its colours below do not depend on
    // this.
    const bool on = toggle ? value >= 0.5f : true;
    Text(vg, b.x + b.w * 0.5f, b.y + 7, c.label ? c.label : c.facts->name, 12, kCenter, kText);
    const Box face = {b.x + 4, b.y + 16, b.w - 8, b.h - 18};
    vg.beginPath();
    vg.roundedRect(face.x, face.y, face.w, face.h, 5);
    vg.fillColor(toggle && on ? Color(40, 95, 120) : kFace);
    vg.fill();
    vg.strokeColor(toggle && on ? kAccent : Color(80, 86, 94));
    vg.strokeWidth(1.5f);
    vg.stroke();
    char text[48];
    vxplug::FormatValue(*c.facts, value, text, sizeof text);
    if (toggle) {
        // A lamp and the word.
        vg.beginPath();
        vg.circle(face.x + 12, face.y + face.h * 0.5f, 4.5f);
        vg.fillColor(on ? kGreen : Color(70, 74, 80));
        vg.fill();
        Text(vg, face.x + face.w * 0.5f + 7, face.y + face.h * 0.5f, text, 12, kCenter,
             on ? kText : kDim);
    } else {
        Text(vg, face.x + face.w * 0.5f, face.y + face.h * 0.5f, text, 11, kCenter, kText);
    }
    if (m_focus == index) {
        vg.beginPath();
        vg.roundedRect(b.x, b.y - 2, b.w, b.h + 2, 5);
        vg.strokeColor(kFocus);
        vg.strokeWidth(1);
        vg.stroke();
    }
}

namespace {

// Where a meter's value puts the top of its bar (0 to 1), or for a
// reduction meter its bottom, from the top.
float BarOf(const Meter& m, float value) {
    switch (m.kind) {
        case MeterKind::PeakDb: return MeterPosition(value);
        case MeterKind::ReductionDb: return 1.0f - MeterPosition(-value, -24.0f, 0.0f);
        case MeterKind::Volts: {
            // A level in volts on a dB scale (1 V is 0 dB), 0.01 V up to the range.
            const float db = value > 0.0f ? 20.0f * std::log10(value) : -200.0f;
            return MeterPosition(db, -40.0f, 20.0f * std::log10(m.range));
        }
        case MeterKind::Number: break;
    }
    // A signed value is drawn around the middle: with a range of 10, 0 gives 0.5, 5 gives 0.75,
    // and -10 or less gives 0.
    return 0.5f + 0.5f * std::fmax(-1.0f, std::fmin(1.0f, value / m.range));
}

// How fast a bar falls back: its whole height in 1.5 seconds; how long the
// number holds a peak.
constexpr float kFallPerSecond = 1.0f / 1.5f;
constexpr double kHoldSeconds = 1.5;

}  // namespace

// Moves the meters on by dt seconds and returns whether a bar or a held number changed. Bars rise
// at once and fall at a fixed rate, while the held number stays until its time is up or the level
// reaches it again. The drawing methods only read what is stored here.
bool Panel::Tick(double dt) {
    bool changed = false;
    for (int32_t i = 0; i < m_meterCount; ++i) {
        Meter& m = m_meters[i];
        const float value = Value(m.param);
        const float target = BarOf(m, value);
        float shown = target;
        // A value display (the scaler's result) follows at once.
        if (m.kind != MeterKind::Number && target < m.shown)
            shown = std::fmax(target, m.shown - kFallPerSecond * static_cast<float>(dt));
        m.holdAge += dt;
        float hold = m.hold;
        if (m.kind == MeterKind::Number || m.holdAge > kHoldSeconds ||
            BarOf(m, value) >= BarOf(m, m.hold)) {
            // When the time runs out the number jumps straight to the present value, without
            // sliding down as the bar does.
            hold = value;
            m.holdAge = 0.0;
        }
        // The held number is compared by its bytes because NaN is unequal to itself: with != a
        // held NaN would report a change on every tick.
        if (shown != m.shown || std::memcmp(&hold, &m.hold, sizeof hold) != 0) changed = true;
        m.shown = shown;
        m.hold = hold;
    }
    return changed;
}

void Panel::DrawMeters(NanoVG& vg) const {
    for (int32_t i = 0; i < m_meterCount; ++i) DrawMeter(vg, m_meters[i]);
}

void Panel::DrawMeter(NanoVG& vg, const Meter& m) const {
    const Box& b = m.box;
    Text(vg, b.x + b.w * 0.5f, b.y + 7, m.label ? m.label : m.facts->name, 11, kCenter, kDim);
    const Box bar = {b.x + b.w * 0.5f - 9, b.y + 16, 18, b.h - 34};
    vg.beginPath();
    vg.rect(bar.x, bar.y, bar.w, bar.h);
    vg.fillColor(Color(18, 19, 22));
    vg.fill();
    char text[48];
    const float t = m.shown;
    float from = 0.0f;
    Color color = kGreen;
    bool fromTop = false;
    switch (m.kind) {
        case MeterKind::PeakDb:
            // The colour follows the held peak and not the bar, so a peak above 0 dB stays red
            // while the bar is already falling.
            color = m.hold > 0.0f ? kHot : m.hold > -6.0f ? kWarm : kGreen;
            DbText(m.hold, m.facts->min, text, sizeof text);
            break;
        case MeterKind::ReductionDb:
            fromTop = true;
            color = kHot;
            std::snprintf(text, sizeof text, "%.1f", static_cast<double>(m.hold));
            break;
        case MeterKind::Volts: vxplug::FormatValue(*m.facts, m.hold, text, sizeof text); break;
        case MeterKind::Number:
            // A signed value fills from the middle. At t = 0.75 the bar covers 0.5 to 0.75, and at
            // t = 0.25 it covers 0.25 to 0.5.
            from = 0.5f;
            color = kAccent;
            vxplug::FormatValue(*m.facts, m.hold, text, sizeof text);
            break;
    }
    vg.beginPath();
    if (fromTop) {
        vg.rect(bar.x, bar.y, bar.w, bar.h * t);
    } else {
        const float lo = std::fmin(from, t), hi = std::fmax(from, t);
        vg.rect(bar.x, bar.y + bar.h * (1.0f - hi), bar.w, bar.h * (hi - lo));
    }
    vg.fillColor(color);
    vg.fill();
    // Ticks: 0 and -6, -12... dBFS for a peak meter; 6, 12... dB of reduction.
    if (m.kind == MeterKind::PeakDb || m.kind == MeterKind::ReductionDb) {
        const bool peak = m.kind == MeterKind::PeakDb;
        // Peak ticks run from 6 dB downwards in steps of 6, with a number on every second one: 6,
        // -6, -18 and so on. Reduction ticks are all numbered, 0 to 24, and the loop breaks at
        // -30. Positions use the same scales as BarOf, so ticks and bar agree.
        for (int32_t k = 0; k <= 10; ++k) {
            const float db = peak ? 6.0f - 6.0f * static_cast<float>(k) : -6.0f * static_cast<float>(k);
            if (peak ? db < -60.0f : db < -24.0f) break;
            float tt = peak ? MeterPosition(db) : 1.0f - MeterPosition(db, -24.0f, 0.0f);
            const float y = peak ? bar.y + bar.h * (1.0f - tt) : bar.y + bar.h * tt;
            vg.beginPath();
            vg.moveTo(bar.x + bar.w, y);
            vg.lineTo(bar.x + bar.w + 4, y);
            vg.strokeColor(kDim);
            vg.strokeWidth(1);
            vg.stroke();
            if (k % 2 == 0 || !peak) {
                char tick[16];
                std::snprintf(tick, sizeof tick, "%g", static_cast<double>(peak ? db : -db));
                Text(vg, bar.x + bar.w + 6, y, tick, 8, NanoVG::ALIGN_LEFT | NanoVG::ALIGN_MIDDLE,
                     kDim);
            }
        }
    }
    Text(vg, b.x + b.w * 0.5f, b.y + b.h - 8, text, 11, kCenter, kText);
}

}  // namespace vxui
