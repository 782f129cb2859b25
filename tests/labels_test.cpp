// The label modules where a scenario cannot say it well: their full pin
// tables, texts of thousands of characters, and the float label's digits
// compared with the C library's over many values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host/instance.h"
#include "hostkit/pack.h"
#include "pack_fixture.h"

using namespace vexhost;

namespace {

// Makes label modules through the pack fixture and checks them from outside, by writing pins and
// reading back the text on the Output pins. The pin table test asks the plugin handle directly.
// The others drive an Instance: SetText writes a list or a default text, a write to a value pin
// makes the label show the entries of that value, and Value reads the result. Pin numbers appear
// as literals that follow the layout LabelTable builds, so the two must change together. Within a
// test the pins keep what earlier steps wrote, and later steps rely on it.
const std::string kBoolLabel = "wz_BoolLabel";
const std::string kFloatLabel = "wz_FloatLabel";
const std::string kFloatLabel2 = "wz_FloatLabel2";

class LabelTest : public PackFixture {
protected:
    std::unique_ptr<Instance> Make(const std::string& id) { return MakeInstance(id); }
    static void SetText(Instance& in, int32_t pin, const std::string& text) {
        in.BeginCommand();
        in.Set(pin, PinValue::Text(text));
    }
};

// Holds only what differs from pin to pin. The flags and the null pointers are the same for every
// pin, so the table test checks them as constants.
struct ExpectedPin {
    const char* name;
    int32_t direction;
    int32_t datatype;
};

// The layout every label shares, after its list pins.
std::vector<ExpectedPin> LabelTable(std::vector<ExpectedPin> lists, const char* valueName,
                                    int32_t valueType) {
    // The number of list pins shifts all that follows. With three lists the Output pins are 3 and
    // 4, Clear is 5, the sixteen values are 6 to 21, Default Text is 22 and Time-Out is 23. With
    // two lists each of these is one lower.
    std::vector<ExpectedPin> pins = std::move(lists);
    pins.push_back({"Output", DR_IN, DT_TEXT});
    pins.push_back({"Output", DR_OUT, DT_TEXT});
    pins.push_back({"Clear", DR_OUT, DT_BOOL});
    for (int i = 0; i < 16; ++i) pins.push_back({valueName, DR_OUT, valueType});
    pins.push_back({"Default Text", DR_IN, DT_TEXT});
    pins.push_back({"Time-Out", DR_IN, DT_INT});
    return pins;
}

// Walks each table by index on the raw handle, then asks for indices outside it, so that an extra
// pin fails as surely as a missing one.
TEST_F(LabelTest, PinTablesAreExactAndEndAfterTheTimeOut) {
    const struct {
        std::string module;
        std::vector<ExpectedPin> pins;
    } modules[] = {
        {kFloatLabel, LabelTable({{"Pre String", DR_IN, DT_TEXT},
                                  {"Post String", DR_IN, DT_TEXT},
                                  {"Decimals", DR_IN, DT_TEXT}},
                                 "Float", DT_FLOAT)},
        {kFloatLabel2,
         LabelTable(
             {{"Description", DR_IN, DT_TEXT}, {"True", DR_IN, DT_TEXT}, {"False", DR_IN, DT_TEXT}},
             "Float", DT_FLOAT)},
        {kBoolLabel, LabelTable({{"Description", DR_IN, DT_TEXT}, {"Selection", DR_IN, DT_TEXT}},
                                "Bool", DT_BOOL)},
    };
    for (const auto& m : modules) {
        SCOPED_TRACE("module " + m.module);
        VxHandle* handle = pack.MakeModule(IndexOf(m.module), VX_KIND_AUDIO, nullptr, 0);
        ASSERT_EQ(hostkit::CheckHandle(handle, VX_KIND_AUDIO), "");
        auto* plug = reinterpret_cast<VxAudioPlug*>(handle);
        const auto count = static_cast<int32_t>(m.pins.size());
        for (int32_t i = 0; i < count; ++i) {
            SCOPED_TRACE("pin " + std::to_string(i));
            SEPinProperties p;
            // The struct starts full of a non-zero pattern, so a field the plugin leaves alone
            // cannot pass for the null pointer expected below.
            std::memset(&p, 0xA5, sizeof p);
            ASSERT_EQ(plug->get_pin_properties(plug, i, &p), 1);
            EXPECT_STREQ(p.name, m.pins[static_cast<size_t>(i)].name);
            EXPECT_EQ(p.direction, m.pins[static_cast<size_t>(i)].direction);
            EXPECT_EQ(p.datatype, m.pins[static_cast<size_t>(i)].datatype);
            EXPECT_EQ(p.flags, IO_UI_COMMUNICATION);
            EXPECT_EQ(p.variable_address, nullptr);
            EXPECT_EQ(p.default_value, nullptr);
            EXPECT_EQ(p.datatype_extra, nullptr);
        }
        SEPinProperties p{};
        // The first index past the table, a negative one and a distant one must all be refused
        // with 0. Hosts find the end of the list this way.
        EXPECT_EQ(plug->get_pin_properties(plug, count, &p), 0);
        EXPECT_EQ(plug->get_pin_properties(plug, -1, &p), 0);
        EXPECT_EQ(plug->get_pin_properties(plug, 1000, &p), 0);
        plug->close(plug);
    }
}

// Lists, entries and the default text far beyond their limits are cut at
// 1023, 99 and 99 characters, safely.
TEST_F(LabelTest, LongTextsAreCutAtTheirLimits) {
    const std::string p5000(5000, 'p');
    const std::string e99(99, 'e');
    // Position counts from 1, as the entries of the list do. The limits apply in order, list
    // first: 1022 letters and ",b" make 1024 characters, so the "b" is lost with the list's end,
    // while 1021 letters and ",b" make exactly 1023 and keep it.
    const struct {
        const char* what;
        std::string list;
        int32_t position;
        std::string entry;
    } cases[] = {
        {"one long entry", p5000, 1, std::string(99, 'p')},
        {"no second entry", p5000, 2, ""},
        {"a long middle entry", "s," + std::string(3000, 'x') + ",tail", 2, std::string(99, 'x')},
        {"an entry past the list limit", "s," + std::string(3000, 'x') + ",tail", 3, ""},
        {"last entry within 1023", std::string(1021, 'a') + ",b", 2, "b"},
        {"last entry at 1024", std::string(1022, 'a') + ",b", 2, ""},
        {"an entry cut by the list limit", std::string(1021, 'a') + ",bc", 2, "b"},
        {"an entry of 99", "," + e99 + ",z", 2, e99},
        {"an entry of 100", "," + e99 + "f,z", 2, e99},
        {"thousands of commas", std::string(4000, ','), 16, ""},
        {"a long sixteenth entry", std::string(15, ',') + std::string(3000, 'q'), 16,
         std::string(99, 'q')},
    };
    auto in = Make(kFloatLabel);
    ASSERT_TRUE(in);
    in->Initialise(0);
    // One entry for each of the sixteen values, so that the text is only the two list entries,
    // whichever position a case picks.
    SetText(*in, 2, "-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1");  // no numbers
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SetText(*in, 0, c.list);
        SetText(*in, 1, c.list);
        in->BeginCommand();
        // Value 1 is pin 6, so position 16 lands on pin 21, the last value pin.
        in->Set(5 + c.position, PinValue::Float(1.0f));
        // The same list sits in Pre String and Post String, so the entry comes out twice, each
        // copy cut at 99 on its own: up to 198 characters.
        EXPECT_EQ(in->Value(3).text, c.entry + c.entry);
        EXPECT_EQ(in->Value(4).text, c.entry + c.entry);
        EXPECT_TRUE(in->Faults().empty());
    }

    const struct {
        std::string text;
        std::string shown;
    } defaults[] = {
        {std::string(5000, 'd'), std::string(99, 'd')},
        {std::string(100, 'd'), std::string(99, 'd')},
        {std::string(99, 'd'), std::string(99, 'd')},
    };
    for (const auto& d : defaults) {
        SCOPED_TRACE("default text of " + std::to_string(d.text.size()));
        SetText(*in, 22, d.text);
        EXPECT_EQ(in->Value(3).text, d.shown);
        EXPECT_EQ(in->Value(4).text, d.shown);
        // "Clear" shows it again, as cut.
        SetText(*in, 3, "");
        // Both Output pins are emptied first; otherwise the text left from the write to pin 22
        // would satisfy the checks even if Clear did nothing.
        SetText(*in, 4, "");
        // The write carries 0 and the default text is still expected: Clear answers to being
        // written, not to a true value.
        in->Set(5, PinValue::Int(0));
        EXPECT_EQ(in->Value(3).text, d.shown);
        EXPECT_EQ(in->Value(4).text, d.shown);
    }

    // So does the end of a time-out.
    in->Set(23, PinValue::Int(1));
    in->Set(21, PinValue::Float(1.0f));
    // The lists still hold the last case, fifteen commas and a run of q, so the sixteenth value
    // shows 99 of them from each list.
    EXPECT_EQ(in->Value(3).text, std::string(99, 'q') + std::string(99, 'q'));
    in->Idle(2);
    EXPECT_EQ(in->Value(3).text, std::string(99, 'd'));
    EXPECT_FALSE(in->IdleOn());
    EXPECT_TRUE(in->Faults().empty());
}

// The other two labels build their text from two long entries the same way.
TEST_F(LabelTest, LongEntriesOfTheOtherLabelsAreCut) {
    // The list limit falls inside the run of a, so the comma and the b entry are gone before the
    // first entry is cut to 99.
    const std::string longList = std::string(3000, 'a') + "," + std::string(3000, 'b');
    const std::string want = std::string(99, 'a') + std::string(99, 'a');
    for (const std::string& module : {kFloatLabel2, kBoolLabel}) {
        SCOPED_TRACE("module " + module);
        auto in = Make(module);
        ASSERT_TRUE(in);
        in->Initialise(0);
        SetText(*in, 0, longList);
        SetText(*in, 1, longList);
        // The bool label has two list pins and the float label three, hence the shift by one in
        // both numbers.
        const int32_t firstValue = module == kBoolLabel ? 5 : 6;
        const int32_t output = module == kBoolLabel ? 2 : 3;
        in->BeginCommand();
        // For the float label, 0.9 has to count as true: pin 1 is its True list, and the False
        // list on pin 2 is never written, so a false result would lose the second half of the
        // text.
        if (module == kBoolLabel)
            in->Set(firstValue, PinValue::Int(1));
        else
            in->Set(firstValue, PinValue::Float(0.9f));
        EXPECT_EQ(in->Value(output).text, want);
        EXPECT_EQ(in->Value(output + 1).text, want);
        EXPECT_TRUE(in->Faults().empty());
    }
}

#if defined(__GLIBC__)
// glibc's "%f" prints the exact value rounded to nearest, ties to even. The
// float label writes its digits itself; they must agree for every finite
// float, here a wide sample of them: every power of two with its neighbours,
// the ties at the sixth decimal, and random bit patterns.
TEST_F(LabelTest, DigitsAgreeWithTheCLibraryForFiniteFloats) {
    std::vector<float> values;
    // From the smallest subnormal to the largest power of two, so the neighbours stay finite too.
    // Below 2^-149 the neighbour is zero, which adds -0.0 and its "-0.000000". 2^-7 is 0.0078125,
    // a tie that must round to the even 0.007812.
    for (int e = -149; e <= 127; ++e) {
        const float p = std::ldexp(1.0f, e);
        for (float v : {p, std::nextafter(p, 0.0f), std::nextafter(p, INFINITY)})
            for (float s : {v, -v}) values.push_back(s);
    }
    for (int k = 0; k < 2000; ++k) values.push_back(static_cast<float>(k) / 128.0f + 0.5f / 128.0f);
    for (int k = 0; k < 2000; ++k) values.push_back(static_cast<float>(k) * 1e-6f);
    // The seed is fixed and the standard defines this generator's sequence, so a failure comes
    // back on the next run.
    std::mt19937 random(20261218u);
    for (int i = 0; i < 20000; ++i) {
        const uint32_t bits = random();
        float v;
        std::memcpy(&v, &bits, sizeof v);
        if (std::isfinite(v)) values.push_back(v);
    }
    values.push_back(std::numeric_limits<float>::max());
    values.push_back(std::numeric_limits<float>::lowest());
    values.push_back(std::numeric_limits<float>::denorm_min());

    auto in = Make(kFloatLabel);
    ASSERT_TRUE(in);
    in->Initialise(0);
    SetText(*in, 2, "6");
    int mismatches = 0;
    for (float v : values) {
        // The longest text is that of the lowest float: a sign, 39 digits, the point and 6
        // decimals, 47 characters and the terminator.
        char want[64];
        std::snprintf(want, sizeof want, "%f", static_cast<double>(v));
        in->Set(6, PinValue::Float(v));
        // Only the first ten mismatches are printed, but all are counted for the check after the
        // loop.
        if (in->Value(3).text != want && ++mismatches <= 10)
            ADD_FAILURE() << "value " << std::hexfloat << v << ": got " << in->Value(3).text
                          << ", want " << want;
    }
    EXPECT_EQ(mismatches, 0);
}
#endif

}  // namespace
