// The validator against a pack of modules made to pass or to fail one check
// each (tests/validator_pack.cpp): every fault is found, the good modules
// pass, whatever their shape.
#include "validate/validate.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "hostkit/pack.h"
#include "rt_monitor.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

using namespace vexhost;

namespace {

// Runs the validator on modules chosen by index from a test pack, and on whole command lines, and
// checks the exit code together with the wording of the report. ValidateModule calls the library
// directly and turns the report's lines into a status per check; Command goes through
// ValidateCommand with its output and errors captured, using settings files that WriteFile puts in
// the temporary directory. Exit code 0 goes with a run without failures, 1 with a failed check and
// 2 with a command line that is refused. Checks that count heap calls depend on rt::Available(),
// and the tests adapt or skip without it.
struct Result {
    int exit = 0;
    std::string text;
    std::map<std::string, std::string> status;  // "module check" -> PASS, FAIL ...
};

// Loads the pack afresh for each call and validates one module with timing off. The load is
// checked with EXPECT because the fatal ASSERT form can't be used in a function that returns a
// value.
Result ValidateModule(int32_t module, bool allowUnbuilt = false) {
    hostkit::Pack pack;
    std::string error;
    EXPECT_TRUE(pack.Load(VALIDATOR_TEST_PACK, &error)) << error;
    ValidateOptions options;
    options.timing = false;
    options.allowUnbuilt = allowUnbuilt;
    std::ostringstream out;
    Result r;
    r.exit = Validate(pack, {module}, options, out);
    r.text = out.str();
    // Reads lines such as "FAIL  1 good_follower  sleep: ...", whose parts are parted by two
    // spaces; this one gives the check "sleep" the status "FAIL". The hyphen in the last group is
    // needed for "real-time". A change to the report's layout has to be followed here, or the
    // statuses come out missing.
    static const std::regex line(R"(^(PASS|WARN|FAIL|SKIP)  (pack|\d+ .+?)  ([\w-]+):)");
    std::istringstream in(r.text);
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        // The key is the check's name alone, which is enough because one module is validated per
        // call. Lines of another form, such as details under a check, are passed over, and a later
        // line for the same check would replace the earlier one.
        if (std::regex_search(l, m, line)) r.status[m[3].str()] = m[1].str();
    }
    return r;
}

TEST(Validate, PassesModulesThatKeepTheContract) {
    // A control-rate stage, a follower writing zeros through its countdown and
    // a GUI-side module with a sleeping audio half.
    for (int32_t module : {0, 1, 2}) {
        const Result r = ValidateModule(module);
        EXPECT_EQ(r.exit, 0) << r.text;
        // Looking up the count first turns an absent check into the word "missing" in the failure
        // message, where at() alone would throw and lose the report.
        for (const char* check : {"registry", "make", "pins", "audio", "sleep", "gui"})
            EXPECT_EQ(r.status.count(check) ? r.status.at(check) : "missing", "PASS")
                << "module " << module << ", " << check << "\n"
                << r.text;
        // Without the monitor the check can't run and must say SKIP; a PASS there would claim
        // something that was not measured.
        EXPECT_EQ(r.status.at("real-time"), rt::Available() ? "PASS" : "SKIP") << r.text;
        EXPECT_EQ(r.status.at("denormals"), "SKIP") << r.text;
    }
    EXPECT_EQ(ValidateModule(0).status.at("split"), "PASS");
    EXPECT_EQ(ValidateModule(1).status.at("split"), "PASS");
    EXPECT_EQ(ValidateModule(2).status.at("split"), "SKIP") << "no audio-side outputs";
}

TEST(Validate, FindsEachAudioFault) {
    struct Case {
        int32_t module;
        const char* check;
        // A fragment of the finding, so that a module failing the right check for another reason
        // doesn't count as found.
        const char* says;
    };
    const Case cases[] = {
        {4, "audio", "left unwritten"},  {5, "audio", "outside the call"},
        {6, "sleep", "still awake"},     {7, "audio", "is nan"},
        {8, "split", "in random calls"}, {12, "audio", "input pin 0 written"},
    };
    for (const Case& c : cases) {
        const Result r = ValidateModule(c.module);
        EXPECT_EQ(r.exit, 1) << r.text;
        EXPECT_EQ(r.status.count(c.check) ? r.status.at(c.check) : "missing", "FAIL") << r.text;
        EXPECT_NE(r.text.find(c.says), std::string::npos) << r.text;
    }
}

TEST(Validate, CountsHeapCallsAndLocksInsideAudioCalls) {
    const Result r = ValidateModule(3);
    // Even where the monitor is unavailable the SKIP status is verified first, and only then is
    // the rest of the test skipped.
    if (!rt::Available()) {
        EXPECT_EQ(r.status.at("real-time"), "SKIP") << r.text;
        GTEST_SKIP() << rt::WhyUnavailable();
    }
    EXPECT_EQ(r.status.at("real-time"), "FAIL") << r.text;
    EXPECT_EQ(r.status.at("audio"), "PASS") << r.text;
    // The counts are read from the report's wording: " 0 malloc" must be there, while " 0 new" and
    // " 0 locks" must not, which means that those two were counted at least once. The leading
    // space matters, since "0 new" would also be found in "10 new".
    EXPECT_NE(r.text.find(" 0 malloc"), std::string::npos) << "new[] is counted as new\n" << r.text;
    EXPECT_EQ(r.text.find(" 0 new"), std::string::npos) << r.text;
    EXPECT_EQ(r.text.find(" 0 locks"), std::string::npos) << r.text;
}

TEST(Validate, FindsEachGuiFault) {
    EXPECT_EQ(ValidateModule(9).status.at("gui"), "FAIL");
    // A second run of the same module, because the first result was a temporary used for its
    // status alone.
    EXPECT_NE(ValidateModule(9).text.find("of pin 99, outside the table"), std::string::npos);
    const Result echo = ValidateModule(10);
    EXPECT_EQ(echo.status.at("gui"), "FAIL") << echo.text;
    EXPECT_NE(echo.text.find("nested deeper than"), std::string::npos) << echo.text;
    const Result idle = ValidateModule(11);
    EXPECT_EQ(idle.status.at("gui"), "FAIL") << idle.text;
    EXPECT_NE(idle.text.find("still on after the GUI half was destroyed"), std::string::npos);
}

TEST(Validate, WarnsOfWritesThatComeBackForEverOnlyWhenReportedLate) {
    const Result r = ValidateModule(14);
    // A warning leaves the exit code at 0, unlike a failure. The two searches below then tell the
    // deferred echo, which is reported, from the nested one, which must not be.
    EXPECT_EQ(r.exit, 0) << r.text;
    EXPECT_EQ(r.status.at("gui"), "WARN") << r.text;
    EXPECT_NE(r.text.find("(echo deferred"), std::string::npos) << r.text;
    EXPECT_EQ(r.text.find("(echo nested"), std::string::npos) << r.text;
}

TEST(Validate, CountsBlocksLeftBehindByMakeAndDestroy) {
    // Without the count the leak is a real one, which a leak checker reports.
    if (!rt::Available()) GTEST_SKIP() << rt::WhyUnavailable();
    const Result r = ValidateModule(13);
    EXPECT_EQ(r.status.at("make"), "FAIL") << r.text;
    EXPECT_NE(r.text.find("2000 heap blocks leaked"), std::string::npos) << r.text;
}

TEST(Validate, FindsPinTableFaults) {
    const Result r = ValidateModule(15);
    EXPECT_EQ(r.status.at("pins"), "FAIL") << r.text;
    // The module has four pins, indices 0 to 3, so index 4 answering false ends the table and a
    // true answer from index 5 contradicts it. The other fragments each stand for a separate
    // finding, and all of them must appear in one report: the check does not stop at the first.
    for (const char* says :
         {"index 5 answers true, after index 4 answered false",
          "choice \"A=x\" has no integer value", "default \"abc\" does not parse",
          "pin 3 \"Loose\": audio-side pin without a bound member"})
        EXPECT_NE(r.text.find(says), std::string::npos) << says << "\n" << r.text;
}

TEST(Validate, AModuleNotBuiltFailsUnlessAllowed) {
    const Result strict = ValidateModule(16);
    EXPECT_EQ(strict.exit, 1);
    EXPECT_EQ(strict.status.at("make"), "FAIL") << strict.text;
    EXPECT_NE(strict.text.find("not built"), std::string::npos);
    // The same module with allowUnbuilt set: the make check turns from FAIL to SKIP, and a skip
    // does not raise the exit code.
    const Result allowed = ValidateModule(16, true);
    EXPECT_EQ(allowed.exit, 0) << allowed.text;
    EXPECT_EQ(allowed.status.at("make"), "SKIP") << allowed.text;
}

// A FAIL line says what failed; it never repeats the wording of a PASS
// above findings that contradict it.
TEST(Validate, AFailLineSaysWhatFailed) {
    struct Case {
        int32_t module;
        const char* check;
        const char* says;
        // Words that belong to the PASS line of the same check and must be absent from its FAIL
        // line.
        const char* passWording;
    };
    const Case cases[] = {
        {6, "sleep", "still awake one block size after its inputs went quiet 480 time(s)",
         "asleep by the end of the call"},
        {8, "split", "random calls and one call per block differ in", "agree bit for bit"},
        {11, "gui", "fault(s) in 48 seeded sequences", "idle calls off after every destruction"},
        {13, "make", "2000 heap blocks left behind by 2000 pairs", "two calls give two objects"},
        {15, "pins", "4 problem(s) in a table of 4 pins", "false from index"},
    };
    for (const Case& c : cases) {
        if (c.module == 13 && !rt::Available()) continue;  // leaks are not counted
        const Result r = ValidateModule(c.module);
        // Picks out the one FAIL line of this check, so that the searches below can't be satisfied
        // by details on other lines. The (^|\n) finds a line start without relying on ^ matching
        // after a newline, and [^\n]* keeps the match within the line. The check's name goes into
        // the pattern as it is, so it must hold no regex special characters.
        const std::regex failLine("(^|\n)(FAIL  [^\n]*  " + std::string(c.check) + ": [^\n]*)");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.text, m, failLine)) << c.check << "\n" << r.text;
        const std::string line = m[2].str();
        EXPECT_NE(line.find(c.says), std::string::npos) << line;
        EXPECT_EQ(line.find(c.passWording), std::string::npos) << line;
    }
}

struct CommandResult {
    int exit = 0;
    std::string out, err;
};

// Runs the command in this process, with string streams in place of the console, so that output
// and errors can be checked apart.
CommandResult Command(std::vector<std::string> args) {
    std::ostringstream out, err;
    CommandResult r;
    r.exit = ValidateCommand(args, out, err);
    r.out = out.str();
    r.err = err.str();
    return r;
}

// Binary mode keeps "\r\n" and the byte-order mark as written on every platform. The stream is a
// temporary, closed at the end of its statement, so the text is on file before the path is
// returned. An existing file of the same name is overwritten.
std::string WriteFile(const std::string& name, const std::string& text) {
    const std::string path = ::testing::TempDir() + "vexhost_validate_" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// The command line refuses what it cannot take as given: a seed that is not
// a 64-bit whole number (no sign: "-5" would run as 2^64 - 5), settings that
// do not parse or that name no module or sample-stream input of the pack.
TEST(ValidateCommand, RefusesBadSeedsAndSettings) {
    const std::string pack = VALIDATOR_TEST_PACK;
    // Must stay a name that no test writes, since the case relies on the file being absent.
    const std::string missing = ::testing::TempDir() + "vexhost_validate_no_such_file";
    struct Case {
        std::vector<std::string> args;
        const char* says;
    };
    // All the settings files are written while this array is built, before the first command runs,
    // so each case needs file names of its own or a later text would replace an earlier one. In
    // the texts with a byte-order mark, the letter after "\xBF" must not be a hex digit: a name
    // starting with 'b' would be drawn into the escape.
    const Case cases[] = {
        {{"--seed", "-5", pack}, "bad seed '-5'"},
        {{"--seed", "+5", pack}, "bad seed '+5'"},
        {{"--seed", " 5", pack}, "bad seed ' 5'"},
        {{"--seed", "5x", pack}, "bad seed '5x'"},
        {{"--seed", "0x", pack}, "bad seed '0x'"},
        {{"--seed", "", pack}, "bad seed ''"},
        {{"--seed", "18446744073709551616", pack}, "bad seed '18446744073709551616'"},
        {{"--seed", "0x10000000000000000", pack}, "bad seed '0x10000000000000000'"},
        {{"--seed", "0x1g", pack}, "bad seed '0x1g'"},
        {{"--seed", "1.5", pack}, "bad seed '1.5'"},
        {{pack, "--seed"}, "--seed needs a value"},
        {{"--bogus", pack}, "unknown option --bogus"},
        {{"--no-timing", "--allow-unbuilt"}, "PACK is required"},
        {{"--settings", missing, pack}, "cannot read the settings file"},
        {{"--settings", WriteFile("short.tsv", "good_follower\tDecay\n"), pack}, "short.tsv:1: "},
        {{"--settings", WriteFile("word.tsv", "# note\n\ngood_follower\tDecay\tslow\n"), pack},
         "word.tsv:3: "},
        {{"--settings", WriteFile("inf.tsv", "good_follower\tDecay\t1e999\n"), pack},
         "inf.tsv:1: "},
        {{"--settings", WriteFile("module.tsv", "no_such\tDecay\t1\n"), pack},
         "\"no_such\", which is no module of the pack"},
        {{"--settings", WriteFile("pin.tsv", "good_follower\tMode\t1\n"), pack},
         "no sample-stream input of that name"},
        // A signal input carries the test signals: it is no setting.
        {{"--settings", WriteFile("signal.tsv", "good_follower\tInput 1\t0.5\n"), pack},
         "signal.tsv:1: a setting names pin \"Input 1\" of \"good_follower\", a signal input"},
        // One setting per pin, in one file or across several.
        {{"--settings",
          WriteFile("twice.tsv", "good_follower\tDecay\t0\ngood_follower\tDecay\t1\n"), pack},
         "twice.tsv:2: pin \"Decay\" of \"good_follower\" has a setting already, at "},
        {{"--settings", WriteFile("once.tsv", "good_follower\tDecay\t0\n"), "--settings",
          WriteFile("again.tsv", "\xEF\xBB\xBFgood_follower\tDecay\t1\n"), pack},
         "again.tsv:1: pin \"Decay\" of \"good_follower\" has a setting already, at "},
        // A byte-order mark is skipped, so the module named after it is
        // found, or named without it.
        {{"--settings", WriteFile("bom.tsv", "\xEF\xBB\xBFno_such\tDecay\t1\n"), pack},
         "bom.tsv:1: a setting names \"no_such\", which"},
        {{"--settings", ::testing::TempDir(), pack}, "(a directory)"},
    };
    for (const Case& c : cases) {
        const CommandResult r = Command(c.args);
        // Code 2 marks a refused command line, apart from the 1 of a failed check. The messages
        // print args[1], so each case needs at least two arguments.
        EXPECT_EQ(r.exit, 2) << c.args[1] << "\n" << r.err << r.out;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args[1] << "\n" << r.err;
        EXPECT_EQ(r.out, "") << "nothing runs";
    }
    // The accepted side of the seed rule: hexadecimal with 0x, the largest 64-bit value (one below
    // the refused 18446744073709551616), and a leading zero that stays decimal, so "010" is 10 and
    // not octal 8. The report prints the seed in decimal, which shows how it was read.
    for (const auto& [seed, shown] : {std::pair<const char*, const char*>{"0x10", "(seed 16)"},
                                      {"18446744073709551615", "(seed 18446744073709551615)"},
                                      {"010", "(seed 10)"}}) {
        const CommandResult r = Command({"--seed", seed, "--no-timing", pack, "0"});
        EXPECT_EQ(r.exit, 0) << r.err << r.out;
        EXPECT_NE(r.out.find(shown), std::string::npos) << r.out;
    }
    // A setting reaches the module: a decay of half a second keeps the
    // follower awake well past one block size of quiet.
    const CommandResult slow =
        Command({"--settings", WriteFile("slow.tsv", "good_follower\tDecay\t0.5\r\n"),
                 "--no-timing", pack, "good_follower"});
    // The file also ends its line with "\r\n", so a carriage return after the value must not make
    // the number unreadable; that would give exit code 2 here.
    EXPECT_EQ(slow.exit, 1) << slow.err << slow.out;
    EXPECT_NE(slow.out.find("FAIL  1 good_follower  sleep: "), std::string::npos) << slow.out;
    const CommandResult fast =
        Command({"--settings", WriteFile("fast.tsv", "good_follower\tDecay\t0\n"), "--no-timing",
                 pack, "good_follower"});
    // The counterpart with a decay of 0 passes, which shows that the failure above comes from the
    // setting and not from the module itself.
    EXPECT_EQ(fast.exit, 0) << fast.err << fast.out;
    // After a byte-order mark, the same setting is read.
    const CommandResult marked =
        Command({"--settings", WriteFile("marked.tsv", "\xEF\xBB\xBFgood_follower\tDecay\t0.5\n"),
                 "--no-timing", pack, "good_follower"});
    // Failing in the same way as the slow case proves that the setting was applied; had it been
    // dropped, the follower would pass as it does by default.
    EXPECT_EQ(marked.exit, 1) << marked.err << marked.out;
    EXPECT_NE(marked.out.find("FAIL  1 good_follower  sleep: "), std::string::npos) << marked.out;
}

// A FIFO as a settings file is refused before it is opened: opening one that
// no one writes to would wait for ever.
TEST(ValidateCommand, RefusesAFifoAsSettingsFile) {
#ifdef _WIN32
    GTEST_SKIP() << "no FIFOs";
#else
    const std::string fifo = ::testing::TempDir() + "vexhost_validate_fifo";
    // A FIFO left by an interrupted run would make mkfifo fail, as it does not replace an existing
    // path.
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const CommandResult r = Command({"--settings", fifo, VALIDATOR_TEST_PACK});
    // Removed before the expectations, as the result is already held in r and the path is no
    // longer needed.
    std::remove(fifo.c_str());
    EXPECT_EQ(r.exit, 2);
    EXPECT_NE(r.err.find("cannot read the settings file '" + fifo + "' (not a regular file)"),
              std::string::npos)
        << r.err;
#endif
}

// A pack that lists no module, or whose listing never ends, is reported as
// such by the registry check, and no module is checked.
TEST(ValidateCommand, ReportsRegistriesNoHostCanList) {
    // The first element names its pair type so that the type of the list can be deduced; the
    // second one takes it over.
    for (const auto& [pack, says] :
         {std::pair<const char*, const char*>{ODD_REGISTRY_EMPTY_PACK,
                                              "index 0 answers false: the pack lists no module"},
          {ODD_REGISTRY_ENDLESS_PACK, "the listing does not end within the 4096 modules"}}) {
        const CommandResult r = Command({"--no-timing", pack});
        EXPECT_EQ(r.exit, 1) << r.out << r.err;
        EXPECT_NE(r.out.find("FAIL  pack  registry: "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(says), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(": no module is checked\n"), std::string::npos) << r.out;
        // The registry failure is the whole tally: a count of passed or skipped checks above 0
        // would mean that the run went on to the modules.
        EXPECT_NE(r.out.find("validate: 0 passed, 1 failed, 0 skipped\n"), std::string::npos)
            << r.out;
        // The validate command reports such a pack as a finding with exit code 1, while a plain
        // Load refuses it, leaves the pack unloaded and puts the listing problem into its error
        // text.
        hostkit::Pack strict;
        std::string error;
        EXPECT_FALSE(strict.Load(pack, &error)) << "every other command refuses it";
        EXPECT_FALSE(strict.Loaded());
        EXPECT_NE(error.find(strict.ListingProblem()), std::string::npos) << error;
    }
}

}  // namespace
