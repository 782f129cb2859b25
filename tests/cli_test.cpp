// vexhost's command lines: the whole numbers they take, and what every
// command's parser does with options, arguments, --help and mistakes.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_line.h"

using namespace vexhost;

namespace {

TEST(WholeNumber, TakesPlainDigitsInRangeOnly) {
    // Both ends of the range count: with 0 to 10, "10" is taken and "11" is not. The hex field
    // permits a 0x prefix without requiring one, so "007" is still decimal 7 there. The last field
    // is read only where ok is true; in the failing rows it is a filler.
    struct Case {
        const char* text;
        uint64_t min, max;
        bool hex;
        bool ok;
        uint64_t value;
    };
    // The rows just past UINT64_MAX catch a parser that wraps: 18446744073709551616 would wrap to
    // 0, which lies inside the range given, so overflow has to be detected while the digits are
    // read and not by the range check afterwards.
    const Case cases[] = {
        {"0", 0, 10, false, true, 0},
        {"10", 0, 10, false, true, 10},
        {"11", 0, 10, false, false, 0},
        {"0", 1, 10, false, false, 0},
        {"010", 0, 100, false, true, 10},  // decimal, never octal
        {"007", 0, 100, true, true, 7},
        {"18446744073709551615", 0, UINT64_MAX, false, true, UINT64_MAX},
        {"18446744073709551616", 0, UINT64_MAX, false, false, 0},
        {"99999999999999999999999", 0, UINT64_MAX, false, false, 0},
        {"0x10", 0, 100, true, true, 16},
        {"0XfF", 0, 1000, true, true, 255},
        {"0x10", 0, 100, false, false, 0},  // hex only where it is taken
        {"0xffffffffffffffff", 0, UINT64_MAX, true, true, UINT64_MAX},
        {"0x10000000000000000", 0, UINT64_MAX, true, false, 0},
        {"0x", 0, 100, true, false, 0},
        {"0x-1", 0, 100, true, false, 0},
        {"x10", 0, 100, true, false, 0},
        {"", 0, 100, false, false, 0},
        {"-1", 0, 100, false, false, 0},
        {"+1", 0, 100, false, false, 0},
        {" 1", 0, 100, false, false, 0},
        {"1 ", 0, 100, false, false, 0},
        {"1.0", 0, 100, false, false, 0},
        {"1e2", 0, 1000, false, false, 0},
        {"1,000", 0, 10000, false, false, 0},
    };
    for (const Case& c : cases) {
        // A marker that no row expects as its value. A refused text must leave the caller's
        // variable alone: "11" with a maximum of 10 returns false and value is still 12345.
        // Callers can therefore keep a default in the variable they pass.
        uint64_t value = 12345;
        EXPECT_EQ(ParseWholeNumber(c.text, c.min, c.max, c.hex, &value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 12345u) << c.text;
    }
}

struct Parsed {
    int code;
    std::string out, err;
};

// A command line of each kind of option and argument.
struct Example {
    // The constructor registers the addresses of the fields below, and Parse writes through them
    // later. An Example therefore has to stay where it was made while its cl is in use.
    CommandLine cl{"try", "Tries things.", "vexhost try [--flag] [--n N] A [B...]"};
    bool flag = false;
    int32_t n = 7;
    uint64_t seed = 3;
    std::string text, a;
    std::vector<std::string> list, b;

    Example() {
        cl.Flag("--flag", &flag, "a flag");
        cl.Number("--n", &n, 1, 100, "count", "N", "a count");
        // This overload's true permits hex, which is why --seed takes 0x10 and its error message
        // mentions hex digits.
        cl.Number("--seed", &seed, 0, UINT64_MAX, true, "seed", "S", "a seed");
        cl.Text("--text", &text, "T", "a text");
        cl.Texts("--item", &list, "I", "items");
        cl.Argument("A", &a, "the first");
        // The false lets B be empty: a command line with just "a" is accepted, while leaving out A
        // is an error.
        cl.Arguments("B", &b, false, "the rest");
    }
    // The streams are new for every call, but the parsed values stay in the fields, so a second
    // Parse on the same Example would start from what the first one left.
    Parsed Parse(const std::vector<std::string>& args) {
        std::ostringstream out, err;
        const int code = cl.Parse(args, out, err);
        return {code, out.str(), err.str()};
    }
};

TEST(CommandLine, OptionsAndArgumentsInAnyOrder) {
    Example e;
    // Words that no option consumes are dealt out in order: "a" fills A, then "b1" and "b2" go to
    // B, while "42" belongs to --n. After the bare "--" nothing is an option any more, so "--b3"
    // joins B.
    const Parsed p =
        e.Parse({"--item", "i1", "a", "--n", "42", "b1", "--item", "i2", "--flag", "--text", "t1",
                 "--text=t2", "b2", "--seed", "9", "--seed=0x10", "--", "--b3"});
    ASSERT_EQ(p.code, CommandLine::kGoOn) << p.err;
    // The joined text is empty only if both streams are.
    EXPECT_EQ(p.out + p.err, "");
    EXPECT_TRUE(e.flag);
    EXPECT_EQ(e.n, 42);
    EXPECT_EQ(e.seed, 16u) << "the last one given counts";
    EXPECT_EQ(e.text, "t2") << "the last one given counts";
    EXPECT_EQ(e.a, "a");
    EXPECT_EQ(e.list, (std::vector<std::string>{"i1", "i2"}));
    EXPECT_EQ(e.b, (std::vector<std::string>{"b1", "b2", "--b3"}));
}

// An argument written as an option is never taken as the value of the
// option before it (that one has none: a usage error below); after '=' any
// text is the value, and a negative number is a value either way.
TEST(CommandLine, AValueWrittenAsAnOptionComesAfterAnEqualsSign) {
    Example e;
    // A lone "-" counts as a value, not as an option, so --item takes it without an equals sign.
    // The "--flag" after --item= is plain text and must not set the flag.
    const Parsed p = e.Parse({"a", "--text=-x", "--item=--flag", "--item", "-"});
    ASSERT_EQ(p.code, CommandLine::kGoOn) << p.err;
    EXPECT_EQ(e.text, "-x");
    EXPECT_EQ(e.list, (std::vector<std::string>{"--flag", "-"}));
    EXPECT_FALSE(e.flag);
}

TEST(CommandLine, HelpGoesToStandardOutputWhateverElseIsGiven) {
    // The later rows put a mistake before --help: 0 is below the minimum of --n, --bogus is
    // unknown, and --text lacks a value because --help is not taken as one. Help still wins, so
    // the parser cannot report an error before it knows whether --help follows.
    for (const std::vector<std::string>& args :
         std::vector<std::vector<std::string>>{{"--help"},
                                               {"-h"},
                                               {"--n", "0", "--help"},
                                               {"--bogus", "--help"},
                                               {"a", "--text", "--help"}}) {
        Example e;
        const Parsed p = e.Parse(args);
        EXPECT_EQ(p.code, 0) << args[0];
        EXPECT_EQ(p.err, "") << args[0];
        // Searching backwards from position 0 can match only at the start, so this is a test for a
        // prefix; the option list that follows is left free.
        EXPECT_EQ(p.out.rfind("Tries things.\n\nusage: vexhost try [--flag] [--n N] A [B...]\n", 0),
                  0u)
            << p.out;
        EXPECT_NE(p.out.find("\n  --n N "), std::string::npos) << p.out;
    }
}

TEST(CommandLine, UsageErrorsNameTheirCauseAndExitWithTwo) {
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // 4294967297 is 2^32 + 1 and would become 1, a valid count, if it were cut to 32 bits before
    // the range check. "-1" and "-5" reach the number check as values, while "-x" counts as an
    // option and leaves --text without one. "--help=" is refused although nothing follows the
    // equals sign.
    const Case cases[] = {
        {{}, "A is required"},
        {{"a", "--bogus"}, "unknown option --bogus"},
        // The unknown option is the cause, not the argument it left over.
        {{"--bogus", "x"}, "unknown option --bogus"},
        {{"-z", "a"}, "unknown option -z"},
        {{"a", "--n"}, "--n needs a value (N)"},
        {{"a", "--n", "0"}, "--n: bad count '0': a whole number from 1 to 100"},
        {{"a", "--n", "101"}, "--n: bad count '101': a whole number from 1 to 100"},
        {{"a", "--n", "4294967297"}, "--n: bad count '4294967297': a whole number from 1 to 100"},
        {{"a", "--n", "-1"}, "--n: bad count '-1': a whole number from 1 to 100"},
        {{"a", "--n", "5", "--n", "x"}, "--n: bad count 'x': a whole number from 1 to 100"},
        // A malformed value is an error wherever it stands, also when a later
        // copy of the option is well-formed.
        {{"a", "--n", "x", "--n", "5"}, "--n: bad count 'x': a whole number from 1 to 100"},
        {{"--n=abc", "--n=64", "a"}, "--n: bad count 'abc': a whole number from 1 to 100"},
        {{"a", "--seed", "-5", "--seed", "7"},
         "--seed: bad seed '-5': a whole number from 0 to 18446744073709551615 (or 0x and hex "
         "digits)"},
        // An option before another has no value; a flag takes none.
        {{"a", "--text", "--n", "5"}, "--text needs a value (T)"},
        {{"a", "--item", "--flag"}, "--item needs a value (I)"},
        {{"a", "--text", "-x"}, "--text needs a value (T)"},
        {{"a", "--text", "--"}, "--text needs a value (T)"},
        {{"a", "--text"}, "--text needs a value (T)"},
        {{"a", "--seed"}, "--seed needs a value (S)"},
        {{"a", "--flag=1"}, "--flag takes no value"},
        {{"a", "--help=1"}, "--help takes no value"},
        {{"--help=", "a"}, "--help takes no value"},
    };
    for (const Case& c : cases) {
        // A new Example per case, so values and lists from one case cannot affect the next.
        Example e;
        const Parsed p = e.Parse(c.args);
        EXPECT_EQ(p.code, kUsageExit) << c.message;
        EXPECT_EQ(p.out, "");
        // The whole of the error output is compared, so a second message or a missing hint fails
        // as well.
        EXPECT_EQ(p.err, std::string("vexhost try: ") + c.message +
                             "\n(`vexhost try --help` shows the usage)\n");
    }
    // Arguments too many, where a command takes a fixed number.
    CommandLine cl("one", "One argument.", "vexhost one A");
    std::string a;
    cl.Argument("A", &a, "the argument");
    std::ostringstream out, err;
    EXPECT_EQ(cl.Parse({"a", "b"}, out, err), kUsageExit);
    EXPECT_EQ(err.str().rfind("vexhost one: unexpected argument 'b'\n", 0), 0u) << err.str();
}

}  // namespace
