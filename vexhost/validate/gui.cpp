// vexhost validate: a module's GUI half under seeded random sequences of pin
// changes, idle calls, clock and key changes and echo modes.

#include <algorithm>
#include <climits>
#include <limits>

#include "validate/checks.h"

namespace vexhost::validation {

namespace {

// GUI sequences per module and steps per sequence.
constexpr int32_t kGuiSequences = 48;
constexpr int32_t kGuiSteps = 250;
// Shared by the three long cases of RandomText, so a new length applies to mixed text, commas and
// digits alike.
constexpr int32_t kLongText = 10000;

// ---- GUI halves -------------------------------------------------------------------

std::string RandomText(Rng& rng) {
    static const char kChars[] = " ,.-+0123456789eEabcxyzHdB<>=%\t";
    // Cases 0 to 7 get one draw in twelve each; the comma-separated lists of the default case get
    // the remaining four.
    switch (rng.Below(12)) {
        case 0: return "";
        case 1: {
            std::string t(static_cast<size_t>(kLongText), ' ');
            for (char& c : t) c = kChars[rng.Below(sizeof kChars - 1)];
            return t;
        }
        // A run of separators reads as 10001 empty entries; the run of nines below it is a number
        // too large for a float or a double.
        case 2: return std::string(static_cast<size_t>(kLongText), ',');
        case 3: return std::string(static_cast<size_t>(kLongText), '9');
        case 4: {
            // Lengths on both sides of 100, 256 and 1024, where a fixed buffer or a length limit
            // would show an off-by-one.
            static const int32_t lengths[] = {99, 100, 255, 256, 1023, 1024, 1025};
            std::string t(static_cast<size_t>(lengths[rng.Below(7)]), 'x');
            for (char& c : t) c = kChars[rng.Below(sizeof kChars - 1)];
            return t;
        }
        case 5: {
            std::string t(static_cast<size_t>(rng.Below(64)), ' ');
            // Gives bytes 1 to 255, so non-ASCII bytes occur but a terminator does not; the
            // embedded zero has its own case below.
            for (char& c : t) c = static_cast<char>(1 + rng.Below(255));
            return t;
        }
        // The explicit length keeps the zero byte and the "cd" after it; built from the pointer
        // alone the string would end at "ab".
        case 6: return std::string("ab\0cd", 5);
        case 7: {
            static const char* const numbers[] = {"12.5 dB", "-3.75", "1e40", "-1e40",    "nan",
                                                  "inf",     "0x1p3", " 3",   "2,0,-1,9", "<auto>"};
            return numbers[rng.Below(10)];
        }
        // Up to 19 entries of 0 to 5 characters. Entries may be empty, and since the character set
        // itself holds a comma, a list can have more entries than were drawn.
        default: {
            std::string t;
            const uint32_t entries = rng.Below(20);
            for (uint32_t k = 0; k < entries; ++k) {
                if (k) t += ',';
                const uint32_t len = rng.Below(6);
                for (uint32_t c = 0; c < len; ++c) t += kChars[rng.Below(sizeof kChars - 1)];
            }
            return t;
        }
    }
}

float RandomFloat(Rng& rng) {
    const float inf = std::numeric_limits<float>::infinity();
    // The last two are the nearest floats outside the int32_t range: 2147483648 is one above
    // INT32_MAX, and -2147483904 is one float step (256) below INT32_MIN. They exercise
    // float-to-integer conversions at the edge.
    const float specials[] = {0.0f,
                              -0.0f,
                              1.0f,
                              -1.0f,
                              0.5f,
                              440.0f,
                              std::numeric_limits<float>::quiet_NaN(),
                              -std::numeric_limits<float>::quiet_NaN(),
                              inf,
                              -inf,
                              std::numeric_limits<float>::max(),
                              -std::numeric_limits<float>::max(),
                              1e30f,
                              -1e30f,
                              std::numeric_limits<float>::min(),
                              std::numeric_limits<float>::denorm_min(),
                              -std::numeric_limits<float>::denorm_min(),
                              1e-30f,
                              2147483648.0f,
                              -2147483904.0f};
    switch (rng.Below(4)) {
        case 0: return specials[rng.Below(sizeof specials / sizeof specials[0])];
        case 1: return rng.Uniform(-10.0f, 10.0f);
        case 2: return rng.Uniform(-1e6f, 1e6f);
        default: return FromBits(static_cast<uint32_t>(rng.Next()));
    }
}

// Enum pins mostly draw from their own choice list. An enum pin whose list does not parse or is
// empty falls through to the general integers, as do the other data types.
int32_t RandomInt(Rng& rng, const hostkit::PinInfo& pin) {
    if (pin.datatype == DT_ENUM && rng.Chance(70)) {
        std::vector<int32_t> values;
        std::string why;
        if (ParseChoices(pin.extra, &values, &why) && !values.empty()) {
            // Both iterators point into values and need it non-empty, which the condition above
            // ensures.
            const auto [lo, hi] = std::minmax_element(values.begin(), values.end());
            switch (rng.Below(4)) {
                // Half of these draws fall just outside the choices: for choices 0 to 3 they give
                // -1 or 4. At the ends of the int32_t range the extreme choice itself is returned,
                // because stepping past it would be signed overflow.
                case 0: return *lo == INT32_MIN ? *lo : *lo - 1;
                case 1: return *hi == INT32_MAX ? *hi : *hi + 1;
                default: return values[rng.Below(static_cast<uint32_t>(values.size()))];
            }
        }
    }
    const int32_t specials[] = {0, 1, -1, 2, INT32_MIN, INT32_MAX, 1000, -1000};
    switch (rng.Below(3)) {
        case 0: return specials[rng.Below(8)];
        // Small integers from -10 to 29, near plausible indexes and counts.
        case 1: return static_cast<int32_t>(rng.Below(40)) - 10;
        default: return static_cast<int32_t>(static_cast<uint32_t>(rng.Next()));
    }
}

PinValue RandomValue(Rng& rng, const hostkit::PinInfo& pin) {
    switch (pin.datatype) {
        case DT_TEXT: return PinValue::Text(RandomText(rng));
        case DT_FLOAT:
        case DT_FSAMPLE: return PinValue::Float(RandomFloat(rng));
        case DT_BOOL:
            // Mostly a proper 0 or 1; otherwise an arbitrary integer, so that a module also meets
            // a bool that is neither.
            return PinValue::Int(rng.Chance(80) ? static_cast<int32_t>(rng.Below(2))
                                                : RandomInt(rng, pin));
        default: return PinValue::Int(RandomInt(rng, pin));
    }
}

std::string Describe(const hostkit::PinInfo& pin, const PinValue& v) {
    // Keeps a 10000-character text out of the step description, which is copied into each problem
    // reported for that step.
    if (pin.datatype == DT_TEXT && v.text.size() > 40)
        return Fmt("a text of %zu characters", v.text.size());
    return FormatValue(pin, v);
}

// What the GUI sequences of a module add up to.
struct GuiTotals {
    // Kept apart because they weigh differently: one entry in problems fails the module, while
    // deferredStorms alone only warns.
    Problems problems, deferredStorms;
    int64_t changes = 0, idles = 0, inits = 0, idleOnBefore = 0;
    int32_t deepest = 0;
};

// Indexed by the same echo number as kEchoNames, so the two arrays must keep the same order.
const Echo kEchoes[] = {Echo::Nested, Echo::Deferred, Echo::Off};
const char* const kEchoNames[] = {"nested", "deferred", "off"};

// One random step of a sequence; `step` says what it was.
void GuiStep(Instance& in, const Model& m, Rng& rng, int32_t k, int32_t& echo, std::string& step,
             GuiTotals& t) {
    // One draw picks the step: 62% pin changes, 16% idle calls, 7% clock, 5% Control key, 4% echo
    // mode, 2% Initialise, 4% repeated notification. Without pins the first share goes to idle
    // calls and the last does nothing.
    const uint32_t r = rng.Below(100);
    if (r < 62 && !m.pins.empty()) {
        const hostkit::PinInfo& pin = m.pins[rng.Below(static_cast<uint32_t>(m.pins.size()))];
        const PinValue v = RandomValue(rng, pin);
        // Each branch writes step before calling into the module, so that the check afterwards can
        // name what caused a fault.
        step = Fmt("step %d: pin %d set to %s", k, pin.index, Describe(pin, v).c_str());
        in.Set(pin.index, v);
        ++t.changes;
    } else if (r < 78) {
        const int32_t n = rng.Chance(10) ? 500 : static_cast<int32_t>(1 + rng.Below(30));
        step = Fmt("step %d: %d idle calls", k, n);
        in.SetClockMs(in.ClockMs() + static_cast<int32_t>(rng.Below(50)));
        in.Idle(n);
    } else if (r < 85) {
        // One in twenty is a full 32-bit jump, which can be negative and so move the clock
        // backwards.
        const int32_t ms = rng.Chance(5) ? static_cast<int32_t>(rng.Next())
                                         : static_cast<int32_t>(rng.Below(1000));
        step = Fmt("step %d: clock moved on by %d ms", k, ms);
        // Added as unsigned so that the clock wraps: 2147483647 plus 1 becomes -2147483648, where
        // a signed addition would be undefined.
        in.SetClockMs(
            static_cast<int32_t>(static_cast<uint32_t>(in.ClockMs()) + static_cast<uint32_t>(ms)));
    } else if (r < 90) {
        const bool down = rng.Chance(50);
        step = Fmt("step %d: Control key %s", k, down ? "down" : "up");
        in.SetControlKey(down);
    } else if (r < 94) {
        // Written through the reference, because the caller's check uses the current mode both in
        // its message and to tell a deferred storm from a fault.
        echo = static_cast<int32_t>(rng.Below(3));
        step = Fmt("step %d: echo %s", k, kEchoNames[echo]);
        in.SetEcho(kEchoes[echo]);
    } else if (r < 96) {
        const int32_t again = static_cast<int32_t>(rng.Below(2));
        step = Fmt("step %d: Initialise(%d) again", k, again);
        in.Initialise(again);
        ++t.inits;
    } else if (!m.pins.empty()) {
        const hostkit::PinInfo& pin = m.pins[rng.Below(static_cast<uint32_t>(m.pins.size()))];
        step = Fmt("step %d: pin %d notified again, unchanged", k, pin.index);
        // Writes the pin's present value back to it, giving a notification without a change; it
        // still counts as a pin change in the totals.
        in.Set(pin.index, in.Value(pin.index));
        ++t.changes;
    }
}

// Sequence s: a GUI half made with random presets, Initialise, then random
// steps until one ends in a fatal error. False when no object could be made.
bool RunGuiSequence(const hostkit::Pack& pack, const Model& m, const ValidateOptions& options,
                    int32_t s, GuiTotals& t) {
    // The seed depends only on the run's seed, the module index and s, so a sequence draws the
    // same numbers whatever the sequences before it did.
    Rng rng(
        Mix(Mix(options.seed, 0x6E1 + static_cast<uint64_t>(m.index)), static_cast<uint64_t>(s)));
    std::string error;
    auto in = Instance::Create(pack, m.index, &error);
    if (!in) {
        t.problems.Add(error);
        return false;
    }
    // Echo mode and Initialise flag run through all six pairings: s = 4 gives deferred echo with
    // flag 1. With 48 sequences each pairing comes up eight times, so a count that is not a
    // multiple of six would favour some.
    int32_t echo = s % 3;
    in->SetEcho(kEchoes[echo]);
    const int32_t flag = (s / 3) % 2;
    // Any 32-bit start, negative ones included, so some sequences begin close to the wrap-around.
    in->SetClockMs(static_cast<int32_t>(rng.Next()));
    // Presets have to come before Initialise. With flag 1 they are always offered, with flag 0 in
    // about 30% of sequences, and each pin then takes one half the time.
    if (flag == 1 || rng.Chance(30))
        for (const hostkit::PinInfo& pin : m.pins)
            if (rng.Chance(50)) in->Preset(pin.index, RandomValue(rng, pin));

    std::string step;
    // Run after Initialise and after each step. It captures by reference, so it sees the latest
    // step and echo; its false result stops the sequence.
    auto check = [&]() {
        t.deepest = std::max(t.deepest, in->MaxNesting());
        const std::string where = Fmt("sequence %d (echo %s, Initialise %d), %s", s,
                                      kEchoNames[echo], flag, step.c_str());
        for (const std::string& f : in->Faults()) t.problems.Add(where + ": " + f);
        if (!in->FatalError().empty()) {
            // Writes that keep coming back only when the host reports them
            // late are endless ping-pong with such a host, not a nesting
            // fault (the host caps nesting and reports that as a fault of
            // its own): a warning.
            const bool late = kEchoes[echo] == Echo::Deferred &&
                              in->FatalError().find("reported back") != std::string::npos;
            (late ? t.deferredStorms : t.problems).Add(where + ": " + in->FatalError());
            return false;
        }
        return true;
    };
    in->BeginCommand();
    step = Fmt("Initialise(%d)", flag);
    in->Initialise(flag);
    ++t.inits;
    bool alive = check();
    for (int32_t k = 0; k < kGuiSteps && alive; ++k) {
        in->BeginCommand();
        GuiStep(*in, m, rng, k, echo, step, t);
        alive = check();
    }
    // Read before Close, as is the idle state below, so the totals describe the GUI half while it
    // still exists. This and the destruction are reached after a fatal error too.
    t.idles += in->IdleCalls();
    if (in->IdleOn()) ++t.idleOnBefore;
    in->BeginCommand();
    in->Close();
    if (in->IdleOn())
        t.problems.Add(Fmt("sequence %d: idle calls still on after the GUI half was destroyed", s));
    // A fatal error also ends in true: the next sequence starts with a new object, and only a
    // failed creation stops the series.
    return true;
}

void ReportGui(const Model& m, GuiTotals& t, Reporter& report) {
    // The claim about idle calls holds wherever this text is used: idle calls left on add a
    // problem, and the failing branch builds its own text.
    std::string figure =
        Fmt("%d seeded sequences, all echo modes, Initialise 0 and 1: %lld pin "
            "changes, %lld idle calls, %lld Initialise; nesting depth at most %d; "
            "idle calls off after every destruction (on before it in %lld)",
            kGuiSequences, static_cast<long long>(t.changes), static_cast<long long>(t.idles),
            static_cast<long long>(t.inits), t.deepest, static_cast<long long>(t.idleOnBefore));
    if (!t.problems.empty()) {
        // Counted before the merge, so that deferred storms appear among the details without
        // raising the number of faults: 3 faults and 2 storms are headed as 3.
        const int64_t found = t.problems.count;
        t.problems.Merge(t.deferredStorms);
        report.Line(
            Status::Fail, m.who, "gui",
            Fmt("%lld fault(s) in %d seeded sequences (all echo modes, Initialise 0 and "
                "1: %lld pin changes, %lld idle calls, %lld Initialise); nesting depth at "
                "most %d",
                static_cast<long long>(found), kGuiSequences, static_cast<long long>(t.changes),
                static_cast<long long>(t.idles), static_cast<long long>(t.inits), t.deepest),
            t.problems);
    } else if (!t.deferredStorms.empty()) {
        // The count of storms is a count of sequences, since each one is a fatal error and ends
        // its sequence.
        figure +=
            Fmt("; in %lld sequences its own writes never stopped coming back when "
                "reported after its call (deferred echo)",
                static_cast<long long>(t.deferredStorms.count));
        report.Line(Status::Warn, m.who, "gui", figure, t.deferredStorms);
    } else {
        report.Line(Status::Pass, m.who, "gui", figure);
    }
}

}  // namespace

void CheckGui(const hostkit::Pack& pack, const Model& m, const ValidateOptions& options,
              Reporter& report) {
    GuiTotals totals;
    // A failed creation has already added its error to totals, so leaving the loop early still
    // reports a failure.
    for (int32_t s = 0; s < kGuiSequences; ++s)
        if (!RunGuiSequence(pack, m, options, s, totals)) break;
    ReportGui(m, totals, report);
}

}  // namespace vexhost::validation
