/*
 * Answers an expect line by comparing what it wants with what the module instance holds or
 * recorded, or with what the pack's registry answers. Check chooses the comparison by op; names of
 * pins go through the line report first, because Info indexes the pin table with the number that
 * comes back. A mismatch is recorded and still returns true, so the file runs on, while false
 * follows an error that ends the file. Each path that returns true records exactly one pass or
 * failure, so one expect line counts once however many values it lists.
 */
#include "scenario/expectations.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "base/values.h"

namespace vexhost {

namespace {

// The tolerance is absolute for wanted values up to 1 in size and relative above: with tol 0.01, a
// want of 0.5 allows 0.01 either way and a want of 200 allows 2. Without a tolerance the floats
// must be equal, which lets 0.0 match -0.0.
bool SameFloat(float want, float got, double tol, bool hasTol) {
    // NaN equals nothing under ==, so a wanted NaN is met by any NaN, whatever its bits.
    if (std::isnan(want)) return std::isnan(got);
    if (std::isnan(got)) return false;
    // An infinite want is compared exactly even with a tolerance: the allowed distance would
    // itself become infinite and let every finite value pass.
    if (!hasTol || std::isinf(want)) return want == got;
    return std::fabs(static_cast<double>(got) - want) <=
           tol * std::max(1.0, std::fabs(static_cast<double>(want)));
}

// Also used for the idle answers, which are a plain list of numbers too; "-" stands for the empty
// list, as it does in a scenario line.
std::string PinList(const std::vector<int32_t>& pins) {
    if (pins.empty()) return "-";
    std::string s;
    for (size_t i = 0; i < pins.size(); ++i) s += (i ? " " : "") + std::to_string(pins[i]);
    return s;
}

std::string TransmissionText(const Transmission& t, bool clock) {
    std::string s = std::to_string(t.pin) + ":" + hostkit::StateName(t.state);
    if (clock) s += "@" + std::to_string(t.clock);
    return s;
}

}  // namespace

// ---- expectations -----------------------------------------------------------------

// The registry's answers (expect module, expect make): they need no module.
bool Expectations::Registry(const Command& c) {
    // With `end` and a pack of 5 modules the index is 5, the first one past the list, so a file
    // can test that edge without knowing the count.
    const int32_t index =
        c.atEnd ? static_cast<int32_t>(m_pack.List().size()) : c.number;  // `end`: the count
    if (c.op == Op::ExpectModule) {
        ModuleProperties p{};
        const bool listed = m_pack.GetModuleProperties(index, &p) != 0;
        // A listed module whose name is null shows as "(no name)", which keeps it apart from the
        // "-" of an index that is not listed.
        const std::string got = listed ? std::string(p.name ? p.name : "(no name)") : "-";
        m_report.Check(c, c.value.text == got,
                       "module " + std::to_string(index) + " " + TokenText(c.value),
                       listed ? TokenText(Token{got, false}) : got);
        return true;
    }
    VxHandle* made = m_pack.MakeModule(index, c.number2, nullptr, 0);
    // The handle must pass CheckHandle before its kind is read and it is cast, since the close
    // call goes through a pointer inside it. A good one is closed here at once, as only the making
    // is tested.
    if (made && hostkit::CheckHandle(made, c.number2).empty()) {
        if (made->kind == VX_KIND_AUDIO) {
            auto* plug = reinterpret_cast<VxAudioPlug*>(made);
            plug->close(plug);
        } else {
            auto* plug = reinterpret_cast<VxGuiPlug*>(made);
            plug->close(plug);
        }
    } else if (made) {
        // A handle that does not pass fails the line even where c.flag expects a module, and it is
        // not called through.
        m_report.Check(c, false, "a checked handle or none", hostkit::CheckHandle(made, c.number2));
        return true;
    }
    // A module made above is already closed by now, so the pointer may only be compared with null.
    m_report.Check(c, (made != nullptr) == c.flag, c.flag ? "a module" : "no module",
                   made ? "a module" : "none");
    return true;
}

bool Expectations::Check(const Command& c, Instance* instance, bool lastWasProcess) {
    // The registry's expectations come before the null test because they may stand ahead of any
    // `module` line.
    if (c.op == Op::ExpectModule || c.op == Op::ExpectMake) return Registry(c);
    if (!instance) return m_report.Error(c, kNoModule);
    Instance& in = *instance;
    int32_t pin = 0;
    switch (c.op) {
        case Op::ExpectIdle:
            m_report.Check(c, in.IdleOn() == c.flag, std::string("idle ") + (c.flag ? "on" : "off"),
                           std::string("idle ") + (in.IdleOn() ? "on" : "off"));
            return true;
        case Op::ExpectIdleAnswers:
            m_report.Check(c, in.IdleAnswers() == c.counts, "idle answers " + PinList(c.counts),
                           PinList(in.IdleAnswers()));
            return true;
        case Op::ExpectAsleep:
            m_report.Check(c, in.Asleep() == c.flag,
                           std::string("asleep ") + (c.flag ? "yes" : "no"),
                           std::string("asleep ") + (in.Asleep() ? "yes" : "no"));
            return true;
        case Op::ExpectCalls:
            m_report.Check(c, in.Calls() == c.number, std::to_string(c.number) + " process calls",
                           std::to_string(in.Calls()));
            return true;
        case Op::ExpectWrites:
        case Op::ExpectReads: {
            std::vector<int32_t> want;
            for (const Token& t : c.pins) {
                // A pin that cannot be resolved is an error of the line, not a failed expectation.
                if (!Pin(c, in, t, &pin)) return false;
                want.push_back(pin);
            }
            const char* word = c.op == Op::ExpectWrites ? "writes " : "reads ";
            const auto& got = c.op == Op::ExpectWrites ? in.Writes() : in.Reads();
            // The lists must agree in length, order and repeats: wanting 1 3 fails against 3 1.
            m_report.Check(c, want == got, word + PinList(want), word + PinList(got));
            return true;
        }
        case Op::ExpectTransmitted: return Transmitted(c, in);
        case Op::ExpectOut:
        case Op::ExpectOutBits: return Out(c, in, lastWasProcess);
        case Op::ExpectValue: {
            if (!Pin(c, in, c.target, &pin)) return false;
            if (!Info(in, pin).isControlRate() || Info(in, pin).direction != DR_OUT)
                return m_report.Error(
                    c, "pin " + std::to_string(pin) + " is not a control-rate audio-side output");
            PinValue got;
            if (!in.TransmittedValue(pin, &got)) {
                // No value sent yet is a failure of the module, so the file goes on; the wrong
                // kind of pin above is a mistake in the file and ends it.
                m_report.Check(c, false, "a transmitted value", "none transmitted");
                return true;
            }
            return CompareValue(c, in, pin, got);
        }
        case Op::ExpectBits: {
            if (!Pin(c, in, c.target, &pin)) return false;
            if (Info(in, pin).isAudio())
                return m_report.Error(
                    c, "pin " + std::to_string(pin) + " is an audio pin: use expect out PIN bits");
            if (Info(in, pin).datatype == DT_TEXT)
                return m_report.Error(c, "pin " + std::to_string(pin) + " is a text pin");
            const uint32_t got = in.Value(pin).bits;
            // Bits are stricter than `expect PIN`: on a float pin 0x80000000 (-0.0) does not match
            // 0x00000000 (0.0), though the two compare equal as floats. The command has to carry
            // one entry in bits.
            m_report.Check(c, got == c.bits[0],
                           "pin " + std::to_string(pin) + " bits " + FormatBits(c.bits[0]),
                           FormatBits(got));
            return true;
        }
        case Op::ExpectIn:
        case Op::ExpectGrid:
            if (!Pin(c, in, c.target, &pin)) return false;
            return Range(c, in, pin);
        case Op::ExpectPin:
            if (!Pin(c, in, c.target, &pin)) return false;
            if (Info(in, pin).isAudio())
                return m_report.Error(
                    c, "pin " + std::to_string(pin) + " is an audio pin: use expect out");
            return CompareValue(c, in, pin, in.Value(pin));
        default: return m_report.Error(c, "not an expectation");
    }
}

bool Expectations::Transmitted(const Command& c, Instance& in) {
    std::vector<Transmission> want;
    for (const TransmissionWant& w : c.transmitted) {
        // The pin starts as 0 and is filled in by the lookup on the next line.
        Transmission tr{0, w.state, w.clock};
        if (!Pin(c, in, w.pin, &tr.pin)) return false;
        want.push_back(tr);
    }
    const auto& got = in.Transmitted();
    // The sizes are compared first, so the loop below can index both lists with one i. want also
    // stays parallel to c.transmitted, one entry for each item, which is how withClock is found.
    bool same = got.size() == want.size();
    for (size_t i = 0; same && i < got.size(); ++i)
        same = got[i].pin == want[i].pin && got[i].state == want[i].state &&
               (!c.transmitted[i].withClock || got[i].clock == want[i].clock);
    std::string wantText, gotText;
    for (size_t i = 0; i < want.size(); ++i)
        wantText += (i ? " " : "") + TransmissionText(want[i], c.transmitted[i].withClock);
    // What came is printed with its clock even where the line gave none, so the output shows the
    // full record.
    for (size_t i = 0; i < got.size(); ++i)
        gotText += (i ? " " : "") + TransmissionText(got[i], true);
    m_report.Check(c, same, "transmitted " + (want.empty() ? std::string("-") : wantText),
                   got.empty() ? std::string("-") : gotText);
    return true;
}

// expect out PIN V... [~TOL] | expect out PIN bits 0xBITS...: the samples of
// the last process command.
bool Expectations::Out(const Command& c, Instance& in, bool lastWasProcess) {
    int32_t pin = 0;
    // Session::Execute clears this flag for every command but leaves it alone for expectations, so
    // several `expect out` lines may follow one process command.
    if (!lastWasProcess) return m_report.Error(c, "expect out must follow a process command");
    if (!Pin(c, in, c.target, &pin)) return false;
    if (!Info(in, pin).isAudio() || Info(in, pin).direction != DR_OUT)
        return m_report.Error(c, "pin " + std::to_string(pin) + " is not an audio output");
    const std::vector<float>& got = in.Recorded(pin);
    const bool bits = c.op == Op::ExpectOutBits;
    const size_t wanted = bits ? c.bits.size() : c.samples.size();
    // A different count is reported as such and ends the comparison, since the loop below reads
    // got[i] for each wanted sample.
    if (wanted != got.size()) {
        m_report.Check(c, false, std::to_string(wanted) + " samples", std::to_string(got.size()));
        return true;
    }
    for (size_t i = 0; i < wanted; ++i) {
        const uint32_t gotBits = Bits(got[i]);
        const bool same =
            bits ? gotBits == c.bits[i] : SameFloat(c.samples[i], got[i], c.tol, c.hasTol);
        if (same) continue;
        // The unwritten marker only changes the wording of a mismatch already found by the
        // comparison above.
        const std::string gotText = gotBits == kUnwrittenBits ? std::string("unwritten")
                                    : bits                    ? FormatBits(gotBits)
                                                              : FormatFloat(got[i]);
        m_report.Check(c, false,
                       "sample " + std::to_string(i) + " = " +
                           (bits ? FormatBits(c.bits[i]) : FormatFloat(c.samples[i])),
                       gotText);
        // Stops at the first sample that differs, so a long buffer yields one message and one
        // failure.
        return true;
    }
    m_report.Check(c, true, "", "");
    return true;
}

// expect PIN in LO HI: LO <= value <= HI. expect PIN grid BASE STEP [~TOL]:
// the value lies on BASE + k * STEP for a whole k, within TOL (default 1e-6)
// times max(1, |grid point|). Numeric GUI pins and control-rate pins.
bool Expectations::Range(const Command& c, Instance& in, int32_t pin) {
    const hostkit::PinInfo& info = Info(in, pin);
    if (info.isAudio() || info.datatype == DT_TEXT)
        return m_report.Error(c, "pin " + std::to_string(pin) + " is not a numeric pin");
    auto asNumber = [&info](const PinValue& v) {
        return info.datatype == DT_FLOAT ? static_cast<double>(v.AsFloat())
                                         : static_cast<double>(v.AsInt());
    };
    const PinValue& value = in.Value(pin);
    const double got = asNumber(value);
    const std::string gotText = FormatValue(info, value);
    PinValue a, b;
    // Both bounds are read by the pin's own type, as its value is, before they become doubles.
    if (!m_report.Value(c, info, c.value, &a) || !m_report.Value(c, info, c.value2, &b))
        return false;
    const double first = asNumber(a);
    const double second = asNumber(b);
    if (c.op == Op::ExpectIn) {
        // A NaN value fails both comparisons and so lies in no range.
        m_report.Check(
            c, got >= first && got <= second,
            "pin " + std::to_string(pin) + " in [" + c.value.text + ", " + c.value2.text + "]",
            gotText);
        return true;
    }
    // Finds the nearest grid point: with BASE 0, STEP 0.25 and a value of 0.74, k is
    // nearbyint(2.96) = 3 and the point 0.75, off by 0.01. A STEP of 0 leaves BASE as the only
    // point and avoids the division.
    const double k = second != 0 ? std::nearbyint((got - first) / second) : 0.0;
    const double point = first + k * second;
    // c.tol is used without asking hasTol, so the default tolerance has to be in the command
    // already.
    const bool on =
        std::isfinite(got) && std::fabs(got - point) <= c.tol * std::max(1.0, std::fabs(point));
    m_report.Check(
        c, on,
        "pin " + std::to_string(pin) + " on the grid " + c.value.text + " + k * " + c.value2.text,
        gotText);
    return true;
}

bool Expectations::CompareValue(const Command& c, Instance& in, int32_t pin, const PinValue& got) {
    const hostkit::PinInfo& info = Info(in, pin);
    PinValue want;
    if (!m_report.Value(c, info, c.value, &want)) return false;
    bool same;
    // Text is compared as strings and floats by SameFloat, with the line's tolerance if it has
    // one; the other types must match bit for bit, and a tolerance has no effect on them.
    if (info.datatype == DT_TEXT)
        same = want.text == got.text;
    else if (info.datatype == DT_FLOAT)
        same = SameFloat(want.AsFloat(), got.AsFloat(), c.tol, c.hasTol);
    else
        same = want.bits == got.bits;
    m_report.Check(c, same, "pin " + std::to_string(pin) + " = " + FormatValue(info, want),
                   FormatValue(info, got));
    return true;
}

}  // namespace vexhost
