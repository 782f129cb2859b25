// Values as musicians type and read them, and the controls' tapers: the
// texts every plugin format shows and reads, and what render will share.
#include "plugins/value_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "hostkit/quantity.h"

namespace {

using vxplug::Kind;
using vxplug::Map;
using vxplug::Meter;
using vxplug::ParamFacts;

// Fills the facts by position, so the order of the initialisers has to match the order of the
// fields in ParamFacts. The result is always of Kind::Number; tests that need a toggle or a choice
// build one here and then overwrite its kind.
ParamFacts Number(const char* unit, float lo, float hi, float def, float taper = 0.0f) {
    ParamFacts p{"x",  "X", unit,    "", Kind::Number, lo,    hi,      def, nullptr,     Map::Value,
                 1.0f, -1,  nullptr, -1, 0.0f,         false, nullptr, 0,   Meter::None, 0};
    p.taper = taper;
    return p;
}

// The position in this array is the choice's value: 1.0 shows as the second text, and typing "1"
// selects it.
const char* const kModes[] = {"SE (1 V = 10 ms)", "MS (1 V = 1 ms)"};

// The unit may be left out, stand against the number or differ in case, and seconds convert to a
// pin's milliseconds. Another quantity's unit or trailing text makes the whole entry fail.
TEST(Quantity, ReadsWhatMusiciansType) {
    struct Case {
        const char* text;
        const char* unit;
        bool ok;
        double value;
    } cases[] = {
        {"-6", "dB", true, -6.0},
        {"-6 dB", "dB", true, -6.0},
        {"  -6dB ", "dB", true, -6.0},
        {"\xE2\x88\x92"
         "6 dB",
         "dB", true, -6.0},  // the manual's minus sign
        {"-0.3 dBFS", "dB", true, -0.3},
        {"+2.5", "dB", true, 2.5},
        {"150ms", "ms", true, 150.0},
        {"150 MS", "ms", true, 150.0},
        {"0.15 s", "ms", true, 150.0},
        {".5", "V", true, 0.5},
        {"1e3 ms", "ms", true, 1000.0},
        {"-15", "", true, -15.0},
        {"", "dB", false, 0.0},
        {"dB", "dB", false, 0.0},
        {"-", "dB", false, 0.0},
        {"6 ms", "dB", false, 0.0},  // another unit
        {"6 dB x", "dB", false, 0.0},
        {"6 s", "dB", false, 0.0},
        {"nan", "dB", false, 0.0},
        {"inf", "dB", false, 0.0},
        {"1e999", "dB", false, 0.0},  // past double's range
        {"6,5", "dB", false, 0.0},
        {"6 dB", "", false, 0.0},  // a unitless value takes no unit
    };
    for (const Case& c : cases) {
        // A marker no case yields: a refused text has to leave the caller's value as it was.
        double value = 12345.0;
        EXPECT_EQ(hostkit::ParseQuantity(c.text, c.unit, &value), c.ok) << c.text;
        // The comparison is exact, so "0.15 s" has to scale to 150.0 with no error in the last
        // digit.
        EXPECT_EQ(value, c.ok ? c.value : 12345.0) << c.text;
    }
}

TEST(Quantity, WritesFixedDecimalsWithoutSignOnZero) {
    struct Case {
        double value;
        int decimals;
        const char* unit;
        const char* text;
    } cases[] = {
        {-1.0, 1, "dB", "-1.0 dB"}, {-1.000001, 1, "dB", "-1.0 dB"},
        {150.0, 0, "ms", "150 ms"}, {-0.04, 1, "dB", "0.0 dB"},  // no "-0.0"
        {-0.0, 0, "", "0"},         {2.5, 0, "", "2"},           // halves to even, as printf
        {NAN, 2, "V", "nan V"},     {-INFINITY, 2, "V", "-inf V"},
        {1e300, 1, "", nullptr},  // long, but whole
    };
    for (const Case& c : cases) {
        // Room for the longest case: 1e300 with one decimal takes 301 digits, the point and one
        // more digit, 303 characters before the terminator.
        char text[512];
        const size_t length =
            hostkit::FormatQuantity(c.value, c.decimals, c.unit, text, sizeof text);
        EXPECT_EQ(length, std::strlen(text));
        // A null text marks a case where only the returned length is checked against what was
        // written.
        if (c.text) {
            EXPECT_STREQ(text, c.text);
        }
    }
}

// The size passed counts the terminator, and the result is the number of characters really
// written, not the length the full text would have had, as snprintf would report.
TEST(Quantity, CutsToTheBufferAndNeverOverflows) {
    char text[8];
    // The fill makes a stray write visible: with a size of 6 the call may touch text[0] to
    // text[5], so text[6] has to remain 'x'.
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(hostkit::FormatQuantity(-123.456, 3, "dB", text, 6), 5u);
    EXPECT_STREQ(text, "-123.");
    EXPECT_EQ(text[6], 'x');
    // With size 0 there is no room even for a terminator, so the '-' of the previous call stays.
    // With size 1 only the terminator fits.
    EXPECT_EQ(hostkit::FormatQuantity(1.0, 1, "dB", text, 0), 0u);
    EXPECT_EQ(text[0], '-');  // untouched
    EXPECT_EQ(hostkit::FormatQuantity(1.0, 1, "dB", text, 1), 0u);
    EXPECT_STREQ(text, "");
}

// The time cases keep three significant digits, so the decimals shrink as the value grows: 7.81,
// 30.0, 150. Each text shown must also be readable by ParseValue.
TEST(ValueText, ShowsEachKindInItsUnit) {
    ParamFacts toggle = Number("", 0, 1, 1);
    toggle.kind = Kind::Toggle;
    ParamFacts choice = Number("", 0, 1, 0);
    choice.kind = Kind::Choice;
    choice.choices = kModes;
    choice.choiceCount = 2;
    struct Case {
        ParamFacts p;
        double value;
        const char* text;
    } cases[] = {
        {Number("dB", -60, 6, -1), -1.0, "-1.0 dB"},
        {Number("dB", -60, 6, -1), -0.3, "-0.3 dB"},
        {Number("ms", 1, 2000, 150), 150.0, "150 ms"},
        {Number("ms", 1, 2000, 150), 7.8125, "7.81 ms"},
        {Number("ms", 1, 2000, 150), 30.0, "30.0 ms"},
        {Number("dV", -100, 100, 0), -15.0, "-15.000 dV"},
        {Number("V", -100, 100, 0), -7.99560546875, "-7.996 V"},
        {toggle, 1.0, "On"},
        {toggle, 0.0, "Off"},
        {choice, 1.0, "MS (1 V = 1 ms)"},
    };
    for (const Case& c : cases) {
        char text[64];
        vxplug::FormatValue(c.p, c.value, text, sizeof text);
        EXPECT_STREQ(text, c.text);
        double back = -999.0;
        ASSERT_TRUE(vxplug::ParseValue(c.p, text, &back)) << text;
        // Numbers are not compared after the round trip because the text is rounded: 7.8125 shows
        // as "7.81 ms", which reads back as 7.81. Toggles and choices must return exactly.
        if (c.p.kind != Kind::Number) {
            EXPECT_EQ(back, c.value) << text;
        }
    }
    double value = 0.0;
    EXPECT_TRUE(vxplug::ParseValue(toggle, " off ", &value));
    EXPECT_EQ(value, 0.0);
    EXPECT_TRUE(vxplug::ParseValue(choice, "1", &value));
    EXPECT_EQ(value, 1.0);
    // The start of a choice's name is not enough, even though only one choice begins with "SE".
    EXPECT_FALSE(vxplug::ParseValue(choice, "SE", &value));
}

// A value set through its position comes back as the float it was: the
// position worked out in double, the value rounded once.
TEST(Taper, EveryFloatOfARangeComesBackExactly) {
    const ParamFacts params[] = {
        Number("dV", -100, 100, -15),      // the shaper's breakpoints
        Number("dB", -60, 6, -1),          // the limiter's threshold
        Number("ms", 1, 2000, 150, 1.0f),  // release, logarithmic
        Number("ms", 0, 5000, 100, 1.0f),  // decay, logarithmic from 0
    };
    for (const ParamFacts& p : params) {
        int tried = 0;
        // A failed ASSERT returns from this lambda alone, so the loops go on and `tried` counts
        // just the values that came back: 23999 for a range that passes in full.
        auto check = [&](float v) {
            ASSERT_EQ(vxplug::FromNormalized(p, vxplug::ToNormalized(p, v)), v) << p.unit << v;
            ++tried;
        };
        // The 2000 floats at each end, and a spread of 20000 between.
        float low = p.min, high = p.max;
        // Neighbouring floats are closest together near zero, so the walk up from the decay's
        // minimum of 0 goes through the smallest subnormals.
        for (int k = 0; k < 2000; ++k) {
            check(low);
            check(high);
            low = std::nextafter(low, INFINITY);
            high = std::nextafter(high, -INFINITY);
        }
        // Starting at 1 and stopping before 20000 leaves out the two ends, which the loop above
        // has covered.
        for (int k = 1; k < 20000; ++k) check(p.min + (p.max - p.min) * (k / 20000.0f));
        EXPECT_GT(tried, 1000);
    }
}

TEST(Taper, LogarithmicTimesReachShortAndLongByHand) {
    const ParamFacts release = Number("ms", 1, 2000, 150, 1.0f);
    // Both ends are compared exactly: a logarithm and its inverse may not leave the control a hair
    // short of its limits.
    EXPECT_EQ(vxplug::FromNormalized(release, 0.0), 1.0f);
    EXPECT_EQ(vxplug::FromNormalized(release, 1.0), 2000.0f);
    // The middle of the travel is the geometric middle, about 44.7 ms; a
    // straight control would put 1000 ms there.
    EXPECT_NEAR(vxplug::FromNormalized(release, 0.5), std::sqrt(2000.0), 1e-3);
    // With a minimum of 1 the position is ln(v) / ln(max), so 2 ms sits at about 0.693 / 7.601 =
    // 0.091 of the travel.
    EXPECT_NEAR(vxplug::ToNormalized(release, 2.0), std::log(2.0) / std::log(2000.0), 1e-12);
    // A range from 0 has no logarithm of its minimum, so this taper is pinned by its exact ends
    // and by a tenth of the travel staying under 2 ms, where a straight control would give 500 ms.
    const ParamFacts decay = Number("ms", 0, 5000, 100, 1.0f);
    EXPECT_EQ(vxplug::FromNormalized(decay, 0.0), 0.0f);
    EXPECT_LT(vxplug::FromNormalized(decay, 0.1), 2.0f);
    EXPECT_EQ(vxplug::FromNormalized(decay, 1.0), 5000.0f);
    // Outside 0 to 1, or not a number: the ends, or the default.
    EXPECT_EQ(vxplug::FromNormalized(decay, -3.0), 0.0f);
    EXPECT_EQ(vxplug::FromNormalized(decay, 7.0), 5000.0f);
    EXPECT_EQ(vxplug::FromNormalized(decay, NAN), 100.0f);
    // A NaN value takes the position of the default, 100 ms, so no NaN position goes back to the
    // caller.
    EXPECT_EQ(vxplug::ToNormalized(decay, NAN), vxplug::ToNormalized(decay, 100.0));
}

}  // namespace
