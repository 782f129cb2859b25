// The text utilities through the built pack: their pin tables, and texts far
// longer than any buffer the modules keep.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "host/instance.h"
#include "hostkit/pack.h"
#include "pack_fixture.h"

using namespace vexhost;

namespace {

// Drives the text modules of the built pack through the host's Instance, writing to pins as a user
// would and reading back what each module puts on its text and float pins. One test holds the pin
// tables to exact rows; the others feed texts of thousands of characters and check where each
// module cuts a text and where it keeps it whole. Instances come from Make, which initialises
// them, and values go in through SetText and SetInt, which open a command before each write. The
// pin enums in the tests are positions in the tables, so they must follow the row order there.
constexpr const char* kStrConcat = "wz_StrConcat";
constexpr const char* kFloat2Text = "wz_Float2TextUnits";
constexpr const char* kTextPass = "wz_TextPass2";

struct PinRow {
    const char* name;
    int32_t direction;
    int32_t datatype;
    // The null is compared with hasExtra, so a pin with no extra text differs from one that should
    // carry some.
    const char* extra;  // null: none
};

class TextModules : public PackFixture {
protected:
    // Returns null when the fixture makes no instance, and Initialise is then left out, so the
    // tests assert on the pointer before they use it.
    std::unique_ptr<Instance> Make(const std::string& id) {
        std::unique_ptr<Instance> instance = MakeInstance(id);
        if (instance) instance->Initialise(0);
        return instance;
    }
    static void SetText(Instance& m, int32_t pin, std::string text) {
        m.BeginCommand();
        m.Set(pin, PinValue::Text(std::move(text)));
    }
    static void SetInt(Instance& m, int32_t pin, int32_t value) {
        m.BeginCommand();
        m.Set(pin, PinValue::Int(value));
    }
    static void ExpectNoFaults(const Instance& m) {
        // The message streamed after the macro is evaluated only when the expectation fails, so
        // front() is not called on an empty list.
        EXPECT_TRUE(m.Faults().empty()) << m.Faults().front();
        EXPECT_TRUE(m.FatalError().empty()) << m.FatalError();
    }
};

TEST_F(TextModules, PinTablesAreExact) {
    const std::vector<PinRow> concat = {
        {"A", DR_IN, DT_TEXT, nullptr},
        {"B", DR_IN, DT_TEXT, nullptr},
        {"OUT", DR_OUT, DT_TEXT, nullptr},
        {"FILL", DR_IN, DT_ENUM, "none=0,space=1"},
    };
    const std::vector<PinRow> floatToText = {
        {"Units", DR_IN, DT_TEXT, nullptr},
        {"Text", DR_IN, DT_TEXT, nullptr},
        {"Floats", DR_OUT, DT_FLOAT, nullptr},
        {"Decimal Places", DR_IN, DT_ENUM, "<auto>,0,1,2,3,4,5,6,7,8,9,10"},
        {"Limiter", DR_IN, DT_ENUM, "Off,On"},
        {"Min", DR_IN, DT_FLOAT, nullptr},
        {"Max", DR_IN, DT_FLOAT, nullptr},
        {"Fine", DR_IN, DT_ENUM, "Off,On"},
        {"Mouse Down", DR_IN, DT_BOOL, nullptr},
    };
    const std::vector<PinRow> textPass = {
        {"INPUT", DR_IN, DT_TEXT, nullptr},
        {"OUTPUT", DR_OUT, DT_TEXT, nullptr},
        {"MODE", DR_IN, DT_ENUM, "Left 2 Right=0,Right 2 Left=1"},
        {"TIMEOUT", DR_IN, DT_INT, nullptr},
        {"DEF TEXT", DR_IN, DT_TEXT, nullptr},
    };
    // Each of them is named as its id.
    const struct {
        const char* name;
        const std::vector<PinRow>* rows;
    } modules[] = {
        {kStrConcat, &concat},
        {kFloat2Text, &floatToText},
        {kTextPass, &textPass},
    };
    // A failed assertion ends the whole test, so the modules after the first one that cannot be
    // made are not compared.
    for (const auto& module : modules) {
        ModuleProperties p{};
        ASSERT_TRUE(pack.GetModuleProperties(IndexOf(module.name), &p));
        EXPECT_STREQ(p.name, module.name);
        EXPECT_STREQ(p.id, module.name);
        auto m = Make(module.name);
        ASSERT_TRUE(m);
        const std::vector<hostkit::PinInfo>& pins = m->Pins();
        // This has to be an assertion: the loop below indexes the expected rows by the pin's
        // position, and a longer table would run past their end.
        ASSERT_EQ(pins.size(), module.rows->size()) << module.name;
        for (size_t i = 0; i < pins.size(); ++i) {
            const PinRow& want = (*module.rows)[i];
            const hostkit::PinInfo& got = pins[i];
            SCOPED_TRACE(std::string(module.name) + " pin " + std::to_string(i));
            EXPECT_EQ(got.name, want.name);
            EXPECT_EQ(got.direction, want.direction);
            EXPECT_EQ(got.datatype, want.datatype);
            EXPECT_FALSE(got.hasDefault);
            EXPECT_EQ(got.hasExtra, want.extra != nullptr);
            if (want.extra) {
                EXPECT_EQ(got.extra, want.extra);
            }
            EXPECT_EQ(got.flags, IO_UI_COMMUNICATION);
        }
    }
}

TEST_F(TextModules, ConcatenationJoinsLongTextsWhole) {
    enum { kA, kB, kOut, kFill };
    auto m = Make(kStrConcat);
    ASSERT_TRUE(m);
    const std::string a(5000, 'a');
    const std::string b(7000, 'b');
    // Choice 1 of FILL is "space", so the joined text is 5000 + 1 + 7000 = 12001 characters.
    SetInt(*m, kFill, 1);
    SetText(*m, kA, a);
    SetText(*m, kB, b);
    EXPECT_EQ(m->Value(kOut).text, a + " " + b);
    // A zero character far past the first few hundred still ends the text.
    SetText(*m, kA, a + std::string(1, '\0') + "hidden");
    EXPECT_EQ(m->Value(kOut).text, a + " " + b);
    // A still holds its own hidden tail, so both inputs are cut at their zero character here: 5000
    // + 1 + 3000 characters remain.
    SetText(*m, kB, std::string(3000, 'b') + std::string(1, '\0') + "hidden");
    EXPECT_EQ(m->Value(kOut).text, a + " " + std::string(3000, 'b'));
    ExpectNoFaults(*m);
}

TEST_F(TextModules, TextPassCutsOnlyTheStagedDefault) {
    enum { kInput, kOutput, kMode, kTimeout, kDefText };
    // Passes and a changed default go whole; the default that a time-out
    // writes is staged in 256 characters and keeps at most 255 of them.
    const struct {
        size_t length;
        // The smaller of length and 255: a default of 256 characters loses its last one, while 255
        // go through whole.
        size_t staged;
    } cases[] = {{0, 0}, {254, 254}, {255, 255}, {256, 255}, {6000, 255}};
    for (int32_t mode : {0, 1}) {
        for (const auto& c : cases) {
            SCOPED_TRACE("mode " + std::to_string(mode) + ", length " + std::to_string(c.length));
            auto m = Make(kTextPass);
            ASSERT_TRUE(m);
            // Mode 0 passes INPUT to OUTPUT and mode 1 the other way, so the pin written and the
            // pin read swap places.
            const int32_t from = mode == 0 ? kInput : kOutput;
            const int32_t to = mode == 0 ? kOutput : kInput;
            std::string def;
            // The cycling alphabet makes the place of the cut visible: index 255 holds 'v', as 255
            // % 26 is 21, and a shifted copy would not match either.
            for (size_t i = 0; i < c.length; ++i) def.push_back(static_cast<char>('a' + i % 26));
            SetInt(*m, kMode, mode);
            SetInt(*m, kTimeout, 2);
            m->Preset(kDefText, PinValue::Text(def));

            const std::string passed(4000, 'p');
            SetText(*m, from, passed);
            EXPECT_EQ(m->Value(to).text, passed);
            m->BeginCommand();
            // The two units of idle time equal the TIMEOUT set above, so the default replaces the
            // 4000 passed characters. With length 0 that leaves the pin empty.
            m->Idle(2);
            EXPECT_EQ(m->Value(to).text, def.substr(0, c.staged));
            EXPECT_FALSE(m->IdleOn());
            ExpectNoFaults(*m);

            m->BeginCommand();
            m->Set(kDefText, PinValue::Text(def));
            // A default set while running appears on OUTPUT in both modes, which is why this reads
            // kOutput and not the pin the mode writes to.
            EXPECT_EQ(m->Value(kOutput).text, def);
            ExpectNoFaults(*m);
        }
    }
}

TEST_F(TextModules, FloatToTextReadsTheLeadingNumberOfLongTexts) {
    enum { kUnits, kText, kFloats };
    auto m = Make(kFloat2Text);
    ASSERT_TRUE(m);
    const std::string units = " " + std::string(5000, 'u');
    SetText(*m, kUnits, units);
    // No number has been given yet, so writing Units alone shows zero with four decimals and the
    // whole of the long unit text.
    EXPECT_EQ(m->Value(kText).text, "0.0000" + units);

    // The number is read from a working copy of the first 63 characters.
    const struct {
        std::string text;
        // With 62 spaces the "7" is character 63 and is read; with 63 spaces it falls outside and
        // gives 0. After 60 spaces only three digits of "12345" fit, hence 123.
        float value;
    } cases[] = {
        {"12.5" + std::string(5000, 'x'), 12.5f},
        {std::string(62, ' ') + "7", 7.0f},
        {std::string(63, ' ') + "7", 0.0f},
        {std::string(60, ' ') + "12345", 123.0f},
        {std::string(5000, ' ') + "9", 0.0f},
        {"0." + std::string(5000, '0') + "1", 0.0f},
        {"-0.25" + std::string(1, '\0') + std::string(5000, '5'), -0.25f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        SetText(*m, kText, c.text);
        // Exact comparison is sound because each expected value, such as 12.5 or -0.25, has an
        // exact float form.
        EXPECT_EQ(m->Value(kFloats).AsFloat(), c.value);
    }
    // Sixty-three digits make a number past the float range.
    SetText(*m, kText, std::string(5000, '1'));
    // The copy then holds about 1.1e62, while the largest float is about 3.4e38.
    EXPECT_EQ(m->Value(kFloats).AsFloat(), std::numeric_limits<float>::infinity());
    EXPECT_EQ(m->Value(kText).text, "  inf" + units);
    ExpectNoFaults(*m);
}

}  // namespace
