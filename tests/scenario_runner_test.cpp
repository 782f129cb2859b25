// The scenario language itself: tokens, malformed lines, failure reports.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <utility>

#include "host/instance.h"
#include "pack_fixture.h"
#include "scenario/scenario.h"

using namespace vexhost;

namespace {

// Each call replaces the contents of t: the later size of 3 would not hold if tokens piled up from
// the earlier lines.
TEST(Tokenize, SplitsQuotesEscapesAndComments) {
    std::vector<Token> t;
    std::string error;
    // The raw string hands the backslashes to Tokenize undecoded, so it is Tokenize that turns
    // \x41 into "A". Four tokens remain because the text from the unquoted # on is dropped.
    ASSERT_TRUE(Tokenize(R"(set "Pre String" "a\"b\\c\n\t\x41" 3 # comment)", &t, &error)) << error;
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[1].text, "Pre String");
    EXPECT_TRUE(t[1].quoted);
    EXPECT_EQ(t[2].text, "a\"b\\c\n\tA");
    EXPECT_EQ(t[3].text, "3");
    EXPECT_FALSE(t[3].quoted);
    ASSERT_TRUE(Tokenize(R"(set 0 "a # not a comment")", &t, &error));
    EXPECT_EQ(t[2].text, "a # not a comment");
    // Quoted text and the unquoted text touching it join into one token, so a pin name with a
    // space can carry a ":kind@position" suffix.
    ASSERT_TRUE(Tokenize(R"(expect transmitted "Max Out":oneoff@3)", &t, &error));
    EXPECT_EQ(t[2].text, "Max Out:oneoff@3");
    // An empty pair of quotes still makes a token. If it were dropped, a string pin could not be
    // set to the empty string.
    ASSERT_TRUE(Tokenize(R"(set 0 "")", &t, &error));
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[2].text, "");
}

TEST(Tokenize, RejectsBrokenQuotesAndEscapes) {
    std::vector<Token> t;
    std::string error;
    // In order: a quote that never closes, an unknown escape letter, \x with one hex digit where
    // two are needed, and a backslash that takes the closing quote as its escaped character.
    for (const char* line : {R"(set 0 "open)", R"(set 0 "\q")", R"(set 0 "\x4")", R"(set 0 "\)"}) {
        // error is shared by the loop, so a message left from the previous line would satisfy the
        // check below even if this line gave none.
        error.clear();
        EXPECT_FALSE(Tokenize(line, &t, &error)) << line;
        EXPECT_FALSE(error.empty()) << line;
    }
}

// The third argument of ParseValue says whether the token was quoted, which decides how an enum
// value is read.
TEST(ParseValue, ReadsEachPinTypeAndRejectsGarbage) {
    hostkit::PinInfo f;
    f.datatype = DT_FLOAT;
    hostkit::PinInfo e;
    e.datatype = DT_ENUM;
    // Here the names carry explicit values, while the list further down gives names only and
    // numbers them by position from 0.
    e.extra = "SE=0,MS=1";
    hostkit::PinInfo list;
    list.datatype = DT_ENUM;
    list.extra = "<auto>,0,1,2";
    hostkit::PinInfo b;
    b.datatype = DT_BOOL;
    PinValue v;
    std::string error;
    ASSERT_TRUE(ParseValue(f, "-inf", false, &v, &error));
    EXPECT_EQ(v.AsFloat(), -std::numeric_limits<float>::infinity());
    ASSERT_TRUE(ParseValue(f, "nan", false, &v, &error));
    EXPECT_TRUE(std::isnan(v.AsFloat()));
    // 1e40 is a finite double but lies above the largest float, about 3.4e38, so it must become
    // infinity when narrowed.
    ASSERT_TRUE(ParseValue(f, "1e40", false, &v, &error));
    EXPECT_TRUE(std::isinf(v.AsFloat()));
    // Beyond the float range, and beyond the double range too: the nearest
    // infinity, or a zero of the number's sign.
    const float inf = std::numeric_limits<float>::infinity();
    const std::string huge(5000, '9');
    const struct {
        std::string text;
        float want;
    } far[] = {
        {"1e309", inf},           {"-1e400", -inf}, {huge, inf},        {"-" + huge, -inf},
        {"+" + huge + ".5", inf}, {"1e-400", 0.0f}, {"-1e-400", -0.0f}, {"3.5e38", inf},
        {"-3.5e38", -inf},        {"1e-50", 0.0f},
    };
    for (const auto& c : far) {
        ASSERT_TRUE(ParseValue(f, c.text, false, &v, &error)) << c.text.substr(0, 20);
        // The bits are compared because -0.0f == 0.0f is true: only the bit pattern shows that
        // "-1e-400" kept its sign.
        EXPECT_EQ(v.bits, Bits(c.want)) << c.text.substr(0, 20) << ": " << FormatFloat(v.AsFloat());
    }
    // Being out of range does not excuse bad syntax. The whole token must be a number, so a
    // trailing letter or space, a missing mantissa and a doubled sign are each refused.
    for (const char* bad : {"1e99999x", "e400", "--1e400", "1e400 "})
        EXPECT_FALSE(ParseValue(f, bad, false, &v, &error)) << bad;
    EXPECT_FALSE(ParseValue(f, "1.5x", false, &v, &error));
    ASSERT_TRUE(ParseValue(e, "MS", true, &v, &error));
    EXPECT_EQ(v.AsInt(), 1);
    // An unquoted integer is taken as it is, even when no name in the enum has that value.
    ASSERT_TRUE(ParseValue(e, "7", false, &v, &error));
    EXPECT_EQ(v.AsInt(), 7);
    // The choice named "0" stands second after <auto>, so quoted it gives 1. Unquoted, the same
    // text is the integer 0, which is the value of <auto>.
    ASSERT_TRUE(ParseValue(list, "0", true, &v, &error)) << "a quoted choice name";
    EXPECT_EQ(v.AsInt(), 1);
    ASSERT_TRUE(ParseValue(list, "0", false, &v, &error)) << "an unquoted integer";
    EXPECT_EQ(v.AsInt(), 0);
    EXPECT_FALSE(ParseValue(e, "XX", true, &v, &error));
    ASSERT_TRUE(ParseValue(b, "true", false, &v, &error));
    EXPECT_EQ(v.AsInt(), 1);
    // One more than the largest 32-bit signed integer is refused, not wrapped or clamped as floats
    // are.
    EXPECT_FALSE(ParseValue(b, "2147483648", false, &v, &error));
}

class RunnerTest : public PackFixture {
protected:
    // Runs a scenario held in a string against the fixture's pack. The name "s.vxs" is what
    // reports put before the line number, so the expected messages in these tests depend on it.
    ScenarioResult Run(const std::string& text) {
        std::istringstream in(text);
        // A test may call Run several times, and without this reset a message from an earlier run
        // could satisfy a later search.
        out.str("");
        return RunScenario(pack, "s.vxs", in, out);
    }
    std::ostringstream out;
};

TEST_F(RunnerTest, MalformedLinesStopTheFileWithTheirLineNumber) {
    // Each pair is a scenario and a part of the report it must produce. Lines count from 1. The
    // process bound applies to the sum of samples: 1024*4096 is exactly 4194304, so 1024*4097 is
    // the first multiple refused. The list bound applies to the number of entries, so 1*4194305 is
    // refused as a list.
    const char* cases[][2] = {
        {"module \"wz_Limiter(SSE)\"\nfrobnicate\n", "s.vxs:2: unknown command"},
        {"module nosuchmodule\n", "s.vxs:1: no module"},
        {"module \"wz_Limiter(SSE)\"\nopen\nsignal 9 1\n", "s.vxs:3: no pin 9"},
        {"module \"wz_Limiter(SSE)\"\nopen\nsignal \"Input 1\" x\n",
         "s.vxs:3: 'x' is not a number"},
        {"module \"wz_Limiter(SSE)\"\nprocess 4\n", "s.vxs:2: the audio half is not open"},
        {"module \"wz_Limiter(SSE)\"\nopen\nprocess 2000\n", "s.vxs:3: a call of 2000 samples"},
        {"module \"wz_Limiter(SSE)\"\nopen\nexpect out 5 0\n", "s.vxs:3: expect out must follow"},
        {"module \"wz_Limiter(SSE)\"\nopen\nrate 48000\n", "s.vxs:3: rate must come before open"},
        {"set 0 1\n", "s.vxs:1: no module"},
        {"module \"wz_Limiter(SSE)\"\nset 0 \"unterminated\n", "s.vxs:2: unterminated"},
        // Module indexes are plain decimal digits.
        {"module \" 0\"\n", "s.vxs:1: no module \" 0\""},
        {"module +1\n", "s.vxs:1: no module \"+1\""},
        {"module 0x1\n", "s.vxs:1: no module"},
        {"rate 1e999\n", "s.vxs:1: no module"},
        {"module \"wz_Limiter(SSE)\"\nrate 1e999\n", "s.vxs:2: bad sample rate"},
        // A registry index is a number or the word end, never the text "end".
        {"expect module \"end\" -\n", "s.vxs:1: usage: expect module INDEX|end NAME|-"},
        {"expect make ende 1 no\n", "s.vxs:1: usage: expect make INDEX|end KIND yes|no"},
        // Memory stays bounded: what one line may ask for has a limit.
        {"module \"wz_Limiter(SSE)\"\nopen\nprocess 1024*100000\n",
         "s.vxs:3: process of 102400000 samples"},
        {"module \"wz_Limiter(SSE)\"\nopen\nprocess 1024*4097\n",
         "one command may process at most 4194304"},
        {"module \"wz_Limiter(SSE)\"\nopen\nprocess 1*4194305\n",
         "s.vxs:3: the list holds more than 4194304"},
        {"module \"wz_Limiter(SSE)\"\nsignal 0 0*100000000 0*100000000\n",
         "s.vxs:2: the list holds more than"},
        {"module \"wz_Limiter(SSE)\"\nsignal 0 0*4194304 1\n", "s.vxs:2: the list holds more than"},
        {"module \"wz_Limiter(SSE)\"\nsignal 0 0*1000000000\n", "s.vxs:2: bad repeat count"},
        {"module \"wz_Limiter(SSE)\"\nopen\nprocess 4\nexpect out 5 0*4194305\n",
         "s.vxs:4: the list holds more"},
        // Idle calls are bounded as process calls are: every answer is kept.
        {"module wz_GuiWetDry\nidle on\nidle 2147483647\n",
         "s.vxs:3: idle of 2147483647 calls: one command may make at most 4194304"},
        {"module wz_GuiWetDry\nidle 4194305\n", "s.vxs:2: idle of 4194305 calls"},
    };
    for (auto& c : cases) {
        ScenarioResult r = Run(c[0]);
        EXPECT_FALSE(r.ok()) << c[0];
        // A malformed line ends the run, which clears ranAll. A failed expectation is different:
        // it is counted and the run goes on.
        EXPECT_FALSE(r.ranAll) << c[0];
        EXPECT_NE(out.str().find(c[1]), std::string::npos) << c[0] << "\n" << out.str();
    }
}

// Pins, transmissions and key states are the values of their lists too, and
// a line of more tokens than any list may hold is refused as it is split.
TEST_F(RunnerTest, EveryListCountsTowardTheLineBound) {
    // The items passed in start with a space, so each repetition becomes a token of its own.
    auto repeated = [](const char* item, int64_t count) {
        std::string text;
        for (int64_t i = 0; i < count; ++i) text += item;
        return text;
    };
    // Two limits are told apart here. With kMaxLineValues + 1 values and two command words, the
    // line still passes Tokenize and ParseCommand refuses the list. With + 10 the line is over the
    // limit on tokens and Tokenize itself refuses it, hence the different wording.
    const std::pair<std::string, const char*> cases[] = {
        {"expect reads" + repeated(" 0", kMaxLineValues + 1), "the list holds more than 4194304"},
        {"expect writes" + repeated(" 0", kMaxLineValues + 1), "the list holds more than 4194304"},
        {"expect transmitted" + repeated(" 0:run", kMaxLineValues + 1),
         "the list holds more than 4194304"},
        {"ctrl queue" + repeated(" up", kMaxLineValues + 1), "the list holds more than 4194304"},
        {"expect reads" + repeated(" 0", kMaxLineValues + 10), "the line holds more than 4194304"},
    };
    for (const auto& [line, says] : cases) {
        std::vector<Token> tokens;
        std::string error;
        Command c;
        // Parsing runs only if splitting succeeded, so error holds the message of the stage that
        // refused the line.
        const bool parsed = Tokenize(line, &tokens, &error) && ParseCommand(tokens, &c, &error);
        EXPECT_FALSE(parsed) << line.substr(0, 20);
        EXPECT_NE(error.find(says), std::string::npos) << line.substr(0, 20) << ": " << error;
    }
    // A list of the most values a line may give is one line.
    ScenarioResult r = Run("module wz_GuiWetDry\nidle 4194304\nexpect writes" +
                           repeated(" 0", kMaxLineValues) + "\n");
    // ranAll shows that the longest list was accepted. The one failure comes from comparing it
    // with what the module wrote, not from its length.
    EXPECT_TRUE(r.ranAll) << out.str().substr(0, 200);
    EXPECT_EQ(r.failed, 1) << "no such writes";
}

TEST_F(RunnerTest, FailedExpectationsAreReportedAndCounted) {
    ScenarioResult r =
        Run("module \"wz_Limiter(SSE)\"\n"
            "open\n"
            "expect transmitted 2:run 5:run 6:run\n"
            "expect transmitted 2:oneoff\n"
            "expect asleep no\n");
    EXPECT_EQ(r.passed, 2);
    EXPECT_EQ(r.failed, 1);
    EXPECT_TRUE(r.ranAll);
    EXPECT_NE(out.str().find("s.vxs:4: expected transmitted 2:oneoff, got 2:run@0 5:run@0 6:run@0"),
              std::string::npos)
        << out.str();
    EXPECT_NE(out.str().find("s.vxs: 2 passed, 1 failed"), std::string::npos) << out.str();
}

// Numbers past the float range, however far, are the nearest infinity, in
// expectations as in values.
TEST_F(RunnerTest, NumbersBeyondTheRangeAreInfinite) {
    ScenarioResult r =
        Run("module wz_GuiWetDry\n"
            "set INPUT 1e309\n"
            "expect INPUT inf\n"
            "expect INPUT 1e999\n"
            "expect INPUT 0\n"  // fails
            "set INPUT -1e400\n"
            "expect INPUT -inf\n"
            "expect INPUT " +
            std::string(5000, '7') + "\n");  // fails
    EXPECT_EQ(r.passed, 3) << out.str();
    EXPECT_EQ(r.failed, 2) << out.str();
    EXPECT_NE(out.str().find("s.vxs:5: expected pin 0 = 0, got inf"), std::string::npos)
        << out.str();
    // The 5000 digits are reported as the value they were read as, inf, and not as they were
    // written.
    EXPECT_NE(out.str().find("s.vxs:8: expected pin 0 = inf, got -inf"), std::string::npos)
        << out.str();
}

// A byte-order mark at the start of a file, as some editors write, is skipped.
TEST_F(RunnerTest, AByteOrderMarkIsNoPartOfTheFirstLine) {
    // A C++ hex escape takes in every hex digit that follows it, so the text right after \xBF must
    // not begin with 0-9 or a-f. Here "m", "#" and "o" end it.
    ScenarioResult r = Run("\xEF\xBB\xBFmodule \"wz_Limiter(SSE)\"\nopen\nexpect asleep no\n");
    EXPECT_TRUE(r.ok()) << out.str();
    EXPECT_EQ(r.passed, 1);
    r = Run("\xEF\xBB\xBF# a comment first\nmodule \"wz_Limiter(SSE)\"\nexpect asleep no\n");
    EXPECT_TRUE(r.ok()) << out.str();
    // On the second line the mark stays part of the word, so the command is not recognised and the
    // run stops.
    r = Run("module \"wz_Limiter(SSE)\"\n\xEF\xBB\xBFopen\n");  // only at the very start
    EXPECT_FALSE(r.ranAll) << out.str();
}

TEST_F(RunnerTest, RepeatsAndTolerancesInSampleLists) {
    // 0.5*3 2 stands for the four samples 0.5 0.5 0.5 2. "process 2 2" makes two calls of two
    // samples, and "expect out" compares the output of both calls joined together. In the last
    // line ~0.001 is the tolerance for the list, not a fifth sample.
    ScenarioResult r =
        Run("module \"wz_Limiter(SSE)\"\n"
            "signal \"Peak (V)\" 1\n"
            "signal 0 0.5*3 2\n"
            "open\n"
            "process 2 2\n"
            "expect calls 2\n"
            "expect out 2 0.5*3 2\n"
            "expect out 5 0.5 0.5 0.5 1.0001 ~0.001\n");
    EXPECT_TRUE(r.ok()) << out.str();
    EXPECT_EQ(r.passed, 3);
}

}  // namespace

TEST_F(RunnerTest, RangeAndGridExpectations) {
    // "WET" reads 50 after "INPUT" -2.5.
    ScenarioResult r =
        Run("module wz_GuiWetDry\n"
            "set INPUT -2.5\n"
            "expect WET in 50 50\n"  // both ends included
            "expect WET in 0 100\n"
            "expect WET grid 0 25\n"
            "expect WET grid 0.5 0.5\n"
            "expect WET grid 49.99995 1 ~1e-6\n"
            "expect WET in 50.001 100\n"  // fails
            "expect WET grid 0 20\n"      // fails: 2.5 steps
            "expect WET grid 49.9 1\n"    // fails beyond the default tolerance
            "set INPUT nan\n"
            "set WET nan\n"
            "expect WET in -inf inf\n"  // fails: NaN lies in no range
            "expect WET grid 0 1\n");   // fails
    // The first five expectations pass. 50 is two steps of 25 from 0 and 99 steps of 0.5 from 0.5,
    // but two and a half steps of 20. The NaN cases fail because any ordered comparison with NaN
    // is false.
    EXPECT_EQ(r.passed, 5) << out.str();
    EXPECT_EQ(r.failed, 5) << out.str();
    EXPECT_TRUE(r.ranAll) << out.str();
    // Reports name the pin by its index, 2, even though the scenario wrote WET.
    EXPECT_NE(out.str().find("s.vxs:8: expected pin 2 in [50.001, 100], got 50"), std::string::npos)
        << out.str();
    EXPECT_NE(out.str().find("s.vxs:9: expected pin 2 on the grid 0 + k * 20, got 50"),
              std::string::npos)
        << out.str();

    // These are errors in the line itself, so they stop the run instead of counting as failures. A
    // range takes exactly two bounds and no tolerance, and neither form applies to a pin that is
    // not numeric.
    const char* broken[][2] = {
        {"module wz_GuiWetDry\nexpect WET in 1\n", "usage: expect PIN in LO HI"},
        {"module wz_GuiWetDry\nexpect WET in 1 2 ~0.1\n", "usage: expect PIN in LO HI"},
        {"module wz_GuiWetDry\nexpect WET grid 0\n", "usage: expect PIN grid BASE STEP"},
        {"module wz_GuiWetDry\nexpect WET grid 0 x\n", "'x'"},
        {"module \"wz_Limiter(SSE)\"\nexpect 0 in 0 1\n", "is not a numeric pin"},
    };
    for (auto& c : broken) {
        ScenarioResult b = Run(c[0]);
        EXPECT_FALSE(b.ranAll) << c[0];
        EXPECT_NE(out.str().find(c[1]), std::string::npos) << c[0] << "\n" << out.str();
    }
}

TEST_F(RunnerTest, TheHostCanSwitchIdleCallsItself) {
    ScenarioResult r =
        Run("module wz_GuiWetDry\n"
            "expect idle off\n"
            "idle on\n"
            "expect idle on\n"
            "idle 2\n"
            "expect idle on\n"  // the module answers and leaves them on
            "init 1\n"
            "expect idle off\n"  // its Initialise switches them off
            "idle on\n"
            "idle off\n"
            "expect idle off\n");
    EXPECT_TRUE(r.ok()) << out.str();
    // One pass for each "expect idle" line, so every switch is checked right after it is made.
    EXPECT_EQ(r.passed, 5);
}

// A pack that reads the clock and the Control key itself (a Windows build)
// cannot be driven through them: files that say so are skipped whole, and
// every other file runs as usual.
TEST_F(RunnerTest, FilesThatDriveTheHostPlatformAreSkippedForPacksThatDoNotAskIt) {
    // The requires line stands third, after an expectation that would fail. The file can only be
    // skipped whole if that line is found before any command runs.
    const std::string drives =
        "module wz_GuiWetDry\n"
        "expect idle on\n"  // would fail, if it ran
        "requires host-platform\n"
        "clock 5\n";
    // Like Run, but sets the last argument of RunScenario, which tells whether the pack asks the
    // host for the clock and the Control key.
    auto run = [&](const std::string& text, bool asks) {
        std::istringstream in(text);
        out.str("");
        return RunScenario(pack, "s.vxs", in, out, nullptr, asks);
    };
    ScenarioResult r = run(drives, false);
    EXPECT_TRUE(r.skipped);
    // A skipped file counts as ok, with nothing passed and nothing failed, so callers must look at
    // skipped to tell it from a file that ran.
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.passed + r.failed, 0);
    EXPECT_EQ(out.str(), "s.vxs: skipped (requires host-platform)\n");

    r = run(drives, true);
    EXPECT_FALSE(r.skipped);
    // With a pack that does ask, the same text is run, and its second line fails as planned.
    EXPECT_EQ(r.failed, 1) << out.str();

    r = run("module wz_GuiWetDry\nexpect idle off\n", false);
    EXPECT_FALSE(r.skipped);
    EXPECT_TRUE(r.ok()) << out.str();
    EXPECT_EQ(r.passed, 1);

    // Without the line, driving them stays an error in either case.
    r = run("module wz_GuiWetDry\nctrl down\n", false);
    EXPECT_FALSE(r.skipped);
    // A file that uses ctrl without declaring it is stopped at that line and not quietly skipped.
    EXPECT_FALSE(r.ranAll);
}
