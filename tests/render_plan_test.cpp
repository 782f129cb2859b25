// Where `vexhost render` puts each pin, planned from the command line, the
// pin table and the notes' facts alone: no pack, no sound file. The files
// the plan asks about are a table of names and channel counts.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "render/plan/arguments.h"
#include "render/plan/pin_plan.h"
#include "render/plan/plugin_plan.h"

namespace {

using vexhost::PinPlan;
using vexhost::RenderError;

// A stereo limiter's pins, as a pack would list them.
std::vector<hostkit::PinInfo> LimiterPins() {
    // Sets the four fields given here and leaves the rest of PinInfo at its defaults.
    auto pin = [](int32_t index, const char* name, int32_t direction, int32_t type) {
        hostkit::PinInfo p;
        p.index = index;
        p.name = name;
        p.direction = direction;
        p.datatype = type;
        return p;
    };
    // Each pin's index is its place in the list, and the tests below name pins by either. Peak (V)
    // has the same type as the two audio inputs, so the type alone does not tell a main input;
    // that comes from the notes. Max Out at 2 sits among the inputs, so outputs cannot be found by
    // counting from the end of them.
    return {pin(0, "Input 1", DR_IN, DT_FSAMPLE),  pin(1, "Input 2", DR_IN, DT_FSAMPLE),
            pin(2, "Max Out", DR_OUT, DT_FSAMPLE), pin(3, "Peak (V)", DR_IN, DT_FSAMPLE),
            pin(4, "Mode", DR_IN, DT_ENUM),        pin(5, "Output 1", DR_OUT, DT_FSAMPLE),
            pin(6, "Output 2", DR_OUT, DT_FSAMPLE)};
}

// The files there are, by name, and their channels; every question asked.
class TableFiles final : public vexhost::PlanFiles {
public:
    // A name in the table is a file that exists, and its value is the number of channels.
    std::map<std::string, int32_t> channels;
    std::vector<std::string> opened;
    bool Exists(const std::string& path) override { return channels.count(path) != 0; }
    // Answers -1 with the error set for a name not in the table. The message is fixed here so that
    // a test can check that the planner hands it on unchanged.
    int32_t Channels(const std::string& file, RenderError* error) override {
        opened.push_back(file);
        const auto found = channels.find(file);
        if (found != channels.end()) return found->second;
        error->Set(vexhost::kRenderBadInput, "cannot read '" + file + "': no such file");
        return -1;
    }
};

// The error is worth reading only where ok is false, the plan only where it is true.
struct Planned {
    bool ok = false;
    PinPlan plan;
    RenderError error;
};

// The plan of `vexhost render PACK limiter WORDS...`.
Planned Plan(const std::vector<std::string>& words, TableFiles& files,
             std::vector<std::string> mainInputs = {"Input 1", "Input 2"}) {
    // The words of a test follow a pack and a module name, so the parser takes the form that names
    // both. Neither is opened: the pins come from LimiterPins, whatever the pack is called.
    std::vector<std::string> args = {"pack.sem", "limiter"};
    args.insert(args.end(), words.begin(), words.end());
    vexhost::RenderArgs parsed;
    std::ostringstream out, err;
    // EXPECT, because ASSERT cannot be used in a function that returns a value. A failed parse is
    // reported here and the planning still runs on what was parsed.
    EXPECT_EQ(vexhost::ParseRenderArgs(args, "render", &parsed, out, err),
              vexhost::CommandLine::kGoOn)
        << err.str();
    // Made by hand in place of what a loaded pack and its notes would give. No plugin and no pin
    // units are set, so the messages here are those of a module without them.
    vexhost::PlanModule module;
    module.name = "limiter";
    module.pins = LimiterPins();
    // The names a file given alone is spread over. An empty list stands for notes that name no
    // main inputs, and such a file is then refused with the name in notesUsed.
    module.facts.inputs = std::move(mainInputs);
    module.notesUsed = "pack.notes.tsv";
    Planned p;
    p.ok = vexhost::MakePinPlan(parsed, module, files, &p.plan, &p.error);
    return p;
}

// Writes each feed as PIN<FILE#CHANNEL and a space, in the plan's order: channel 2 of a.wav into
// pin 0 reads "0<a.wav#2 ". Channels count from 1, pins from 0. The space after the last feed is
// part of the expected texts, and a feed's voice is not shown.
std::string FeedsText(const PinPlan& plan) {
    std::string text;
    for (const PinPlan::Feed& f : plan.feeds)
        text += std::to_string(f.pin) + "<" + f.file + "#" + std::to_string(f.channel) + " ";
    return text;
}

TEST(RenderPlan, InputsGoToThePinsNamedOrToTheMainInputsInChannelOrder) {
    const struct {
        std::vector<std::string> words;
        // What FeedsText must give, order included: inputs named by pin come first, then those a
        // file alone fills.
        std::string feeds;
        // Pin indexes in the order the --out options were given, not in the order of the pins.
        std::vector<int32_t> outs;
    } cases[] = {
        {{"--in", "Input 1=a.wav#2", "--in", "Input 2=b.wav", "--out", "Output 1=o.wav"},
         "0<a.wav#2 1<b.wav#1 ",
         {5}},
        // A file alone feeds the main inputs from its channels, after the
        // inputs named; the outputs keep the order given.
        {{"--in", "stereo.wav", "--in", "3=a.wav", "--out", "Output 2=o.wav", "--out",
          "Max Out=o.wav"},
         "3<a.wav#1 0<stereo.wav#1 1<stereo.wav#2 ",
         {6, 2}},
        // Two mono files alone: one main input each.
        {{"--in", "a.wav", "--in", "b.wav", "--out", "5=o.wav"}, "0<a.wav#1 1<b.wav#1 ", {5}},
        // A file whose name holds '=' and names no pin is a file alone.
        {{"--in", "x=y.wav", "--out", "Output 1=o.wav"}, "0<x=y.wav#1 1<x=y.wav#2 ", {5}},
    };
    for (const auto& c : cases) {
        // A new table for each case, so nothing is carried over from the case before.
        TableFiles files;
        files.channels = {{"a.wav", 1}, {"b.wav", 1}, {"stereo.wav", 2}, {"x=y.wav", 2}};
        const Planned p = Plan(c.words, files);
        // Stops the test here, since a refused plan has no feeds worth comparing.
        ASSERT_TRUE(p.ok) << c.feeds << ": " << p.error.message;
        EXPECT_EQ(FeedsText(p.plan), c.feeds);
        EXPECT_EQ(p.plan.outPins, c.outs) << c.feeds;
    }
}

TEST(RenderPlan, SetsArePresetByThePinsType) {
    TableFiles files;
    files.channels = {{"a.wav", 2}};
    const Planned p =
        Plan({"--in", "a.wav", "--set", "Peak (V)=0.5", "--set", "4=2", "--out", "5=o.wav"}, files);
    ASSERT_TRUE(p.ok) << p.error.message;
    // One pair of pin index and value for each --set, in the order given. The first pin is named
    // by its name and the second by its index, and both come out as indexes.
    ASSERT_EQ(p.plan.presets.size(), 2u);
    EXPECT_EQ(p.plan.presets[0].first, 3);
    // Peak (V) is a sample pin, so its text becomes a float; 0.5 has an exact binary form and can
    // be compared with EXPECT_EQ. Mode is an enum pin and gets an integer instead.
    EXPECT_EQ(p.plan.presets[0].second.AsFloat(), 0.5f);
    EXPECT_EQ(p.plan.presets[1].first, 4);
    EXPECT_EQ(p.plan.presets[1].second.AsInt(), 2);
}

TEST(RenderPlan, APinGivenWronglyIsRefusedWithItsExitCode) {
    const struct {
        std::vector<std::string> words;
        // What the notes say the main inputs are. One case leaves it empty to reach the refusal
        // that depends on it.
        std::vector<std::string> mainInputs;
        // kRenderBadPin where a pin is named wrongly or cannot take what it is given,
        // kRenderBadInput where the file is at fault: one that cannot be read, or one with too few
        // channels for the main inputs.
        int code;
        // A part of the message, looked for with find, so the text around it may change without
        // failing the case.
        std::string message;
    } cases[] = {
        {{"--in", "Input 1=a.wav", "--in", "0=b.wav", "--out", "5=o.wav"},
         {"Input 1", "Input 2"},
         vexhost::kRenderBadPin,
         "pin 0 \"Input 1\" is given twice (again with --in)"},
        {{"--in", "Input 3=a.wav", "--out", "5=o.wav"},
         {"Input 1", "Input 2"},
         vexhost::kRenderBadPin,
         "module \"limiter\" has no pin \"Input 3\"; did you mean"},
        {{"--in", "Output 1=a.wav", "--out", "5=o.wav"},
         {"Input 1", "Input 2"},
         vexhost::kRenderBadPin,
         "pin 5 \"Output 1\" is an output; name it with --out"},
        {{"--in", "Mode=a.wav", "--out", "5=o.wav"},
         {"Input 1", "Input 2"},
         vexhost::kRenderBadPin,
         "is a enum pin, not an audio pin; --in feeds audio inputs (give it a value with --set)"},
        {{"--in", "a.wav", "--set", "Output 1=1", "--out", "5=o.wav"},
         {"Input 1", "Input 2"},
         vexhost::kRenderBadPin,
         "pin 5 \"Output 1\" is an output; it cannot be set"},
        {{"--in", "a.wav", "--out", "Input 1=o.wav"},
         {"Input 1", "Input 2"},
         vexhost::kRenderBadPin,
         "pin 0 \"Input 1\" is an input; feed it with --in"},
        // A file alone where the notes name no main inputs, or one of the
        // wrong number of channels.
        {{"--in", "a.wav", "--out", "5=o.wav"},
         {},
         vexhost::kRenderBadPin,
         "does not say which of its inputs are its main ones (no `inputs` line in "
         "'pack.notes.tsv')"},
        {{"--in", "m.wav", "--out", "5=o.wav"},
         {"Input 1", "Input 2"},
         vexhost::kRenderBadInput,
         "'m.wav' has 1 channel, but \"limiter\" has 2 main inputs (\"Input 1\" and \"Input "
         "2\"): name a channel for each, e.g. --in \"Input 1=m.wav#1\" --in \"Input 2=m.wav#1\""},
        {{"--in", "a.wav#2", "--out", "5=o.wav"},
         {"Input 1", "Input 2"},
         vexhost::kRenderBadPin,
         "a file given without PIN= feeds the module's main inputs from all its channels"},
        // The files' own refusal comes back as it is.
        {{"--in", "none.wav", "--out", "5=o.wav"},
         {"Input 1", "Input 2"},
         vexhost::kRenderBadInput,
         "cannot read 'none.wav': no such file"},
    };
    for (const auto& c : cases) {
        TableFiles files;
        // a.wav fills both main inputs, m.wav is one channel short and none.wav does not exist.
        // b.wav is not here either, so the first case must be refused for the pin given twice and
        // not for the file. Nor is there a file called "Input 3=a.wav", so that word is read as a
        // wrong pin name, unlike "x=y.wav" in the test further up, which is in its table.
        files.channels = {{"a.wav", 2}, {"m.wav", 1}};
        const Planned p = Plan(c.words, files, c.mainInputs);
        EXPECT_FALSE(p.ok) << c.message;
        EXPECT_EQ(p.error.code, c.code) << c.message;
        EXPECT_NE(p.error.message.find(c.message), std::string::npos)
            << c.message << "\n  got: " << p.error.message;
    }
}

}  // namespace

namespace {

// The limiter's and the shaper's plugin facts as the notes file gives them
// (tools/pack_notes.py writes these lines from the manifest).
const char* const kPluginNotes =
    "plugin-facts\tlimiter\tVexlow Limiter\tlimiter\t1\n"
    "plugin-param\tlimiter\tthreshold\tThreshold\tdB\tnumber\t-60.0\t6.0\t-1.0\t0.0\tPeak (V)\t"
    "db_to_amplitude\t1.0\t-\t-\tlimit\t-2.0\t-\n"
    "plugin-param\tlimiter\trelease\tRelease\tms\tnumber\t1.0\t2000.0\t150.0\t1.0\tRelease (V)\t"
    "divide\t10.0\t-\t-\t-\t0.0\t-\n"
    "plugin-param\tlimiter\tlimit\tLimit\t-\ttoggle\t0.0\t1.0\t1.0\t0.0\t-\t-\t1.0\t-\t-\t-\t0.0\t-"
    "\n"
    "plugin-param\tlimiter\treduction\tGain Reduction\tdB\tnumber\t0.0\t60.0\t0.0\t0.0\t-\t-\t1.0\t"
    "-\t-\t-\t0.0\tgain_reduction\n"
    "plugin-param\tlimiter\tmode\tMode\t-\tchoice\t0.0\t1.0\t0.0\t0.0\tMode\tchoice\t1.0\t-\t-\t-\t"
    "0.0\t-\tSE (1 V = 10 ms)\tMS (1 V = 1 ms)\n"
    "plugin-port\tlimiter\tin\tin_l\tLeft In\t0\tInput 1\t-1\t-\t-\t-\tmain\n"
    "plugin-port\tlimiter\tin\tin_r\tRight In\t0\tInput 2\t-1\t-\t-\t-\tmain\n"
    "plugin-port\tlimiter\tout\tout_l\tLeft Out\t0\tOutput 1\t-1\t-\t-\t-\tmain\n"
    "plugin-port\tlimiter\tout\tout_r\tRight Out\t0\tOutput 2\t-1\t-\t-\t-\tmain\n"
    "plugin-port\tlimiter\tout\tmax_out\tMax Out\t0\tMax Out\t-1\t-\t-\t-\taux\n"
    "plugin-facts\tshaper\tVexlow Shaper\tshaper\t2\n"
    "plugin-param\tshaper\tdifference\tDifference Only\t-\ttoggle\t0.0\t1.0\t0.0\t0.0\t-\t-\t1.0\t"
    "-\t-\t-\t0.0\t-\n"
    "plugin-port\tshaper\tin\tin_l\tLeft In\t0\tInput 1\t-1\t-\t-\t-\tmain\n"
    "plugin-port\tshaper\tin\tin_r\tRight In\t1\tInput 1\t-1\t-\t-\t-\tmain\n"
    "plugin-port\tshaper\tout\tout_l\tLeft Out\t0\tOutput 1\t-1\tInput 1\tdifference\t-\tmain\n"
    "plugin-port\tshaper\tout\tout_r\tRight Out\t1\tOutput 1\t-1\tInput 1\tdifference\t-\tmain\n"
    "plugin-facts\tfollower\tVexlow Follower\tlimiter\t1\n"
    "plugin-param\tfollower\tenvelope_out\tOutput the envelope\t-\ttoggle\t0.0\t1.0\t0.0\t0.0\t-\t"
    "-\t1.0\t-\t-\t-\t0.0\t-\n"
    "plugin-port\tfollower\tin\tin_l\tLeft In\t0\tInput 1\t-1\t-\t-\t-\tmain\n"
    "plugin-port\tfollower\tin\tin_r\tRight In\t0\tInput 2\t-1\t-\t-\t-\tmain\n"
    "plugin-port\tfollower\tout\tout_l\tLeft Out\t0\tMax Out\t0\t-\t-\tenvelope_out\tmain\n"
    "plugin-port\tfollower\tout\tout_r\tRight Out\t0\tMax Out\t1\t-\t-\tenvelope_out\tmain\n";

// As Planned, with the parsed arguments kept beside the plan made from them.
struct PluginPlanned {
    bool ok = false;
    vexhost::RenderArgs args;
    PinPlan plan;
    RenderError error;
};

// The plan of `vexhost render SLUG WORDS...` over the limiter's pins (the
// "shaper" and the "follower" of the table above play them too).
PluginPlanned PlanPlugin(const std::string& slug, const std::vector<std::string>& words) {
    // Parsed on the first call and kept for the later ones. FindPlugin hands back a pointer, and a
    // static object cannot go away while it is in use.
    static const vexhost::Notes notes = vexhost::ParseNotes(kPluginNotes);
    EXPECT_FALSE(notes.renderError) << notes.renderError.Text();
    // Only the slug goes in front, with no pack, which makes the parser take the first word for a
    // plugin.
    std::vector<std::string> args = {slug};
    args.insert(args.end(), words.begin(), words.end());
    PluginPlanned p;
    std::ostringstream out, err;
    EXPECT_EQ(vexhost::ParseRenderArgs(args, "render", &p.args, out, err),
              vexhost::CommandLine::kGoOn)
        << err.str();
    const vexhost::PluginNotes* plugin = vexhost::FindPlugin(notes.render, slug);
    EXPECT_NE(plugin, nullptr) << slug;
    // EXPECT does not stop the function, so this return keeps the null pointer from being followed
    // below. The caller sees ok still false.
    if (!plugin) return p;
    TableFiles files;
    // Only files that are read need a row: in.wav fills the two inputs, mono.wav is one channel
    // short of that. Output names such as out.wav are not listed, and the plans that use them
    // still succeed.
    files.channels = {{"in.wav", 2}, {"mono.wav", 1}};
    // The limiter's pins with its Release (V) after them.
    std::vector<hostkit::PinInfo> pins = LimiterPins();
    // The notes send the release parameter to a pin called "Release (V)", which LimiterPins does
    // not have. It is added here alone, so the module tests keep their list of seven pins.
    hostkit::PinInfo release;
    release.index = 7;
    release.name = "Release (V)";
    release.direction = DR_IN;
    release.datatype = DT_FLOAT;
    pins.push_back(release);
    p.ok = vexhost::MakePluginPlan(p.args, *plugin, pins, files, &p.plan, &p.error);
    return p;
}

}  // namespace

TEST(RenderPlan, TheSoxFormTakesPackPluginFilesAndSettingsByTheirLooks) {
    const struct {
        std::vector<std::string> words;
        bool packGiven;
        // The parsed lists written out as text, each entry followed by a space. An output without
        // a pin starts with "=", as in "=out.wav ". The inputs show the file alone, so "Input
        // 1=a.wav" reads "a.wav ".
        std::string module, ins, outs, sets;
    } cases[] = {
        {{"limiter", "in.wav", "out.wav", "threshold=-6dB"},
         false,
         "limiter",
         "in.wav ",
         "=out.wav ",
         "threshold=-6dB "},
        {{"pack.sem", "limiter", "a.wav", "b.wav", "out.flac"},
         true,
         "limiter",
         "a.wav b.wav ",
         "=out.flac ",
         ""},
        {{"Pack.SO", "0", "--in", "Input 1=a.wav", "--out", "5=o.wav", "Peak (V)=0.5"},
         true,
         "0",
         "a.wav ",
         "5=o.wav ",
         "Peak (V)=0.5 "},
        {{"Vexlow Limiter", "--in", "in.wav", "--out", "o.wav", "--set", "release=150ms"},
         false,
         "Vexlow Limiter",
         "in.wav ",
         "=o.wav ",
         "release=150ms "},
    };
    for (const auto& c : cases) {
        vexhost::RenderArgs parsed;
        std::ostringstream out, err;
        // Only the parser runs here: no pin list, notes or table of files is given to it, so it
        // must tell a pack, a sound file and a setting apart by the words themselves. Of the files
        // given without options, the last is the output; "Pack.SO" shows that the case of a pack's
        // ending does not matter.
        ASSERT_EQ(vexhost::ParseRenderArgs(c.words, "render", &parsed, out, err),
                  vexhost::CommandLine::kGoOn)
            << c.module << ": " << err.str();
        std::string ins, outs, sets;
        for (const auto& in : parsed.ins) ins += in.file + " ";
        // The pin is written even where it is empty, so an output wrongly tied to a pin would
        // show.
        for (const auto& o : parsed.outs) outs += o.pin + "=" + o.file + " ";
        for (const auto& s : parsed.sets) sets += s.pin + "=" + s.value + " ";
        EXPECT_EQ(parsed.packGiven, c.packGiven) << c.module;
        EXPECT_EQ(parsed.module, c.module);
        EXPECT_EQ(ins, c.ins) << c.module;
        EXPECT_EQ(outs, c.outs) << c.module;
        EXPECT_EQ(sets, c.sets) << c.module;
    }
}

TEST(RenderPlan, AMalformedCommandLineSaysWhatToGive) {
    const struct {
        std::vector<std::string> words;
        std::string message;
    } cases[] = {
        {{"limiter", "in.wav"}, "'in.wav' alone: give the input files and then the output file"},
        {{"in.wav", "out.wav"},
         "'in.wav' is a sound file where the plugin goes: name the plugin first, as in vexhost "
         "render limiter IN.wav OUT.wav"},
        {{"limiter", "in.wav", "out.wav", "--out", "o.wav"},
         "files are given either as IN... OUT after the plugin, or with --in and --out"},
        {{"limiter", "threshold=-6"}, "no input: give the input files"},
        {{"limiter", "--in", "in.wav"}, "no output: give the output file"},
        {{"limiter", "in.wav", "o.wav", "--plot", ""}, "--plot: the value is empty; give FILE.svg"},
        {{"limiter", "in.wav", "o.wav", "--notes="}, "--notes: the value is empty; give FILE"},
        {{"limiter", "--notes=", "in.wav", "o.wav"}, "--notes: the value is empty; give FILE"},
        {{"limiter", "in.wav", "o.wav", "--bits", ""}, "--bits: the value is empty"},
        {{"limiter", "in.wav", "o.wav", "-h=1"}, "-h takes no value"},
        {{"limiter", "in.wav", "o.wav", "--loudness=yes"}, "--loudness takes no value"},
    };
    for (const auto& c : cases) {
        vexhost::RenderArgs parsed;
        std::ostringstream out, err;
        // ParseRenderArgs returns either kGoOn or the code to exit with, so the refusal is seen in
        // the return value before any plan is made.
        EXPECT_EQ(vexhost::ParseRenderArgs(c.words, "render", &parsed, out, err),
                  vexhost::kUsageExit)
            << c.message;
        EXPECT_NE(err.str().find(c.message), std::string::npos)
            << c.message << "\n  got: " << err.str();
        // The complaint goes to the error stream alone; anything in the other stream would end up
        // in what a caller reads as results.
        EXPECT_EQ(out.str(), "") << c.message;
    }
}

TEST(RenderPlan, APluginsSettingsReachItsPinsByItsOwnRule) {
    // About 0.5012. The checks below compare floats exactly, so the value is worked out in double
    // and rounded once; a pow done in float could differ in the last bit.
    const float minus6 = static_cast<float>(std::pow(10.0, -6.0 / 20.0));
    const struct {
        std::vector<std::string> words;
        // What the pins must receive, after the rule in the notes. Threshold goes from dB to an
        // amplitude: the default of -1 gives about 0.891. Release is divided by 10: 300 ms gives
        // 30, 0.15 s is first turned into 150 ms and gives 15, and a bare 1 is taken as 1 ms and
        // gives 0.1. With limit off, Peak (V) gets -2 whatever the threshold says.
        float peak, release;
        // The place of the choice in the notes' list, counted from 0: SE is 0 and MS is 1.
        int32_t mode;
    } cases[] = {
        {{}, static_cast<float>(std::pow(10.0, -1.0 / 20.0)), 15.0f, 0},
        {{"threshold=-6"}, minus6, 15.0f, 0},
        {{"threshold=-6dB", "release=300ms"}, minus6, 30.0f, 0},
        {{"threshold=\xE2\x88\x92"
          "6 dB",
          "Release=0.15 s"},
         minus6,
         15.0f,
         0},
        {{"THRESHOLD=-6dbfs", "release=1"}, minus6, 0.1f, 0},
        // A switch off gives the pin its off value; a choice by number, name
        // or its name before the brackets.
        {{"limit=off", "threshold=-6"}, -2.0f, 15.0f, 0},
        {{"mode=1"}, static_cast<float>(std::pow(10.0, -1.0 / 20.0)), 15.0f, 1},
        {{"mode=MS"}, static_cast<float>(std::pow(10.0, -1.0 / 20.0)), 15.0f, 1},
        {{"Mode=ms (1 v = 1 ms)"}, static_cast<float>(std::pow(10.0, -1.0 / 20.0)), 15.0f, 1},
    };
    for (const auto& c : cases) {
        std::vector<std::string> words = {"in.wav", "out.wav"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        const PluginPlanned p = PlanPlugin("limiter", words);
        // The case without settings has no first word to be known by in a failure message.
        const std::string name = c.words.empty() ? "defaults" : c.words[0];
        ASSERT_TRUE(p.ok) << name << ": " << p.error.message;
        // Peak (V), Release (V) and Mode, in parameter order.
        ASSERT_EQ(p.plan.presets.size(), 3u) << name;
        // Three presets from five parameters: limit and reduction have no pin of their own in the
        // notes. Parameters not given on the command line are preset too, at their defaults, so
        // the count is the same in every case.
        EXPECT_EQ(p.plan.presets[0].first, 3);
        EXPECT_EQ(p.plan.presets[0].second.AsFloat(), c.peak) << name;
        EXPECT_EQ(p.plan.presets[1].second.AsFloat(), c.release) << name;
        EXPECT_EQ(p.plan.presets[2].first, 4);
        EXPECT_EQ(p.plan.presets[2].second.AsInt(), c.mode) << name;
        // A stereo file into the two inputs; the main pair out, not Max Out.
        EXPECT_EQ(FeedsText(p.plan), "0<in.wav#1 1<in.wav#2 ") << name;
        // The Max Out port is marked aux in the notes and is left out unless it is named. The two
        // main outputs each have an entry of their own, so the same file name appears twice in
        // outFiles.
        EXPECT_EQ(p.plan.outPins, (std::vector<int32_t>{5, 6})) << name;
        EXPECT_EQ(p.plan.outFiles, (std::vector<std::string>{"out.wav", "out.wav"})) << name;
    }
}

TEST(RenderPlan, APluginsPortsAreFormedAsThePluginFormsThem) {
    // The shaper's two voices, each output its input plus the module's
    // output; with the difference switch, the module's output alone.
    PluginPlanned p = PlanPlugin("shaper", {"in.wav", "out.wav"});
    ASSERT_TRUE(p.ok) << p.error.message;
    // Taken from the last field of the shaper's plugin-facts row. The module has one instance for
    // each voice, and both ports on a side use the same pin of different voices.
    EXPECT_EQ(p.plan.voices, 2);
    ASSERT_EQ(p.plan.feeds.size(), 2u);
    // Both feeds go to Input 1, so the voice is what keeps left and right apart. Voices count from
    // 0 and channels from 1: voice 1 gets channel 2.
    EXPECT_EQ(p.plan.feeds[0].voice, 0);
    EXPECT_EQ(p.plan.feeds[1].voice, 1);
    EXPECT_EQ(p.plan.feeds[1].channel, 2);
    ASSERT_EQ(p.plan.ports.size(), 2u);
    EXPECT_EQ(p.plan.ports[1].voice, 1);
    // The input to be added to the port's output. Both ports name Input 1, which is pin 0, so the
    // 1 on the second port cannot be a pin index.
    EXPECT_EQ(p.plan.ports[0].plus, 0);
    EXPECT_EQ(p.plan.ports[1].plus, 1);
    EXPECT_EQ(p.plan.ports[1].label, "Right Out");
    p = PlanPlugin("shaper", {"in.wav", "out.wav", "difference=on"});
    ASSERT_TRUE(p.ok) << p.error.message;
    // -1 means that nothing is added: the difference switch is on and the module's output stands
    // alone.
    EXPECT_EQ(p.plan.ports[0].plus, -1);
    // A switch that picks the module's pin over the input copied.
    p = PlanPlugin("follower", {"in.wav", "out.wav"});
    ASSERT_TRUE(p.ok) << p.error.message;
    // With envelope_out off, each port copies an input, the left one input 0 and the right one
    // input 1, as their rows in the notes say.
    EXPECT_EQ(p.plan.ports[0].through, 0);
    EXPECT_EQ(p.plan.ports[1].through, 1);
    p = PlanPlugin("follower", {"in.wav", "out.wav", "envelope_out=on"});
    ASSERT_TRUE(p.ok) << p.error.message;
    // With the switch on, -1 means that no input is copied and the module's pin is used. Both
    // ports name Max Out, so pin 2 rightly appears twice in outPins.
    EXPECT_EQ(p.plan.ports[0].through, -1);
    EXPECT_EQ(p.plan.outPins, (std::vector<int32_t>{2, 2}));
    // Ports by symbol or name: a mono file into both inputs, the auxiliary
    // output only where it is named.
    p = PlanPlugin("limiter", {"--in", "in_l=mono.wav", "--in", "Right In=mono.wav#1", "--out",
                               "max_out=m.wav", "--out", "OUT_L=m.wav"});
    ASSERT_TRUE(p.ok) << p.error.message;
    // Naming each input lets one mono file feed both, where the same file given alone is refused
    // for having too few channels.
    EXPECT_EQ(FeedsText(p.plan), "0<mono.wav#1 1<mono.wav#1 ");
    // The order of the --out options again, with Max Out first. "OUT_L" finds out_l, so the case
    // of a symbol does not matter.
    EXPECT_EQ(p.plan.outPins, (std::vector<int32_t>{2, 5}));
}

TEST(RenderPlan, APluginsSettingOrPortGivenWronglyIsRefusedInItsWords) {
    const struct {
        std::vector<std::string> words;
        // kRenderBadInput where the files do not fill the plugin's inputs, kRenderBadPin for a
        // setting or port that is unknown, given twice or given a value it does not take.
        int code;
        // A part of the message. Values fail in two ways: 0.5 is a number but below release's
        // lowest of 1, so the range is named, whereas "nan" and "-6 V" are not values of the
        // parameter at all. "limit" and "Limit" count as the same parameter given twice.
        std::string message;
    } cases[] = {
        {{"in.wav", "o.wav", "release=0.5"},
         vexhost::kRenderBadPin,
         "'0.5' is outside the range of Release (release); it takes a number of ms from 1 to "
         "2000 (default 150 ms), such as release=150ms"},
        {{"in.wav", "o.wav", "threshold=-6 V"},
         vexhost::kRenderBadPin,
         "'-6 V' is not a value of Threshold (threshold); it takes a number of dB"},
        {{"in.wav", "o.wav", "threshold=1e39"}, vexhost::kRenderBadPin, "outside the range"},
        {{"in.wav", "o.wav", "threshold=nan"}, vexhost::kRenderBadPin, "is not a value"},
        {{"in.wav", "o.wav", "thresold=-6"},
         vexhost::kRenderBadPin,
         "has no parameter \"thresold\"; did you mean \"threshold\"?"},
        {{"in.wav", "o.wav", "reduction=3"},
         vexhost::kRenderBadPin,
         "Gain Reduction (reduction) is a meter the plugin shows"},
        {{"in.wav", "o.wav", "limit=on", "Limit=off"},
         vexhost::kRenderBadPin,
         "Limit (limit) is given twice"},
        {{"in.wav", "o.wav", "mode=fast"},
         vexhost::kRenderBadPin,
         "one of \"SE (1 V = 10 ms)\" (0) or \"MS (1 V = 1 ms)\" (1)"},
        {{"mono.wav", "o.wav"},
         vexhost::kRenderBadInput,
         "name a channel for each, e.g. --in \"in_l=mono.wav#1\" --in \"in_r=mono.wav#1\""},
        {{"--in", "in_l=mono.wav", "--out", "o.wav"},
         vexhost::kRenderBadInput,
         "the input \"in_r\" (Right In) is given no file"},
        {{"--in", "in.wav", "--out", "max=o.wav"},
         vexhost::kRenderBadPin,
         "has no output \"max\"; did you mean \"max_out\"?"},
        {{"--in", "in.wav", "--out", "out_l=o.wav", "--out", "Left Out=p.wav"},
         vexhost::kRenderBadPin,
         "the output \"out_l\" is given twice"},
    };
    for (const auto& c : cases) {
        // The same pins, notes and files as in the tests that succeed, so the words alone make the
        // difference.
        const PluginPlanned p = PlanPlugin("limiter", c.words);
        EXPECT_FALSE(p.ok) << c.message;
        EXPECT_EQ(p.error.code, c.code) << c.message;
        EXPECT_NE(p.error.message.find(c.message), std::string::npos)
            << c.message << "\n  got: " << p.error.message;
    }
}

TEST(RenderPlan, AModulesPinTakesItsUnitAndNoNumberPastAFloat) {
    // Shared by all the cases below, which change only the value given to Peak (V).
    vexhost::PlanModule module;
    module.name = "limiter";
    module.pins = LimiterPins();
    // The unit, its rule and the default, from the manual's pin row.
    module.pinUnits = vexhost::PinUnitsOf(
        vexhost::ParseNotes("pin\tlimiter\t3\tPeak (V)\tthe level\tV \xC2\xB7 1 V = 0 dBFS "
                            "\xC2\xB7 0.5 V = -6 dBFS\t0 to 10 V\t0.891 V = -1.0 dBFS\n"
                            "pin\tlimiter\t0\tInput 1\taudio\tdBFS\t\xC2\xB1"
                            "1\t0\n")
            .manual,
        "limiter");
    // The notes hold two pin rows, but only the one for Peak (V) gives a unit; the audio row for
    // Input 1 gives none.
    ASSERT_EQ(module.pinUnits.size(), 1u);
    // Kept in a named object because module.plugin, set from it next, is a pointer used until the
    // end of the test.
    const vexhost::Notes notes = vexhost::ParseNotes(kPluginNotes);
    module.plugin = vexhost::FindPlugin(notes.render, "limiter");
    const struct {
        std::string value;
        // The module form does not hold a value to the manual's range: -2 V passes although the
        // row says 0 to 10 V. What is refused is a number too large for a float, such as 1e39
        // against a largest float of about 3.4e38, while "inf" written out is taken as infinity.
        bool ok;
        float peak;
        // Checked only for refused values. For "-6dB" the unit is not the pin's, so the message
        // gives the pin's default and points to the plugin's threshold, which does take dB.
        std::string message;
    } cases[] = {
        {"0.5", true, 0.5f, ""},
        {"0.5 V", true, 0.5f, ""},
        {"0.5v", true, 0.5f, ""},
        {"\xE2\x88\x92"
         "2 V",
         true, -2.0f, ""},
        {"inf", true, INFINITY, ""},
        {"1e39", false, 0, "'1e39' is past the range of pin 3 \"Peak (V)\""},
        {"-1e39 V", false, 0, "past the range"},
        {"-6dB", false, 0,
         "'-6dB' is not a value for pin 3 \"Peak (V)\"; it takes a number of V, with or without "
         "the unit (its default: 0.891 V = -1.0 dBFS); 1 V = 0 dBFS; in the plugin's words, its "
         "Threshold in dB: vexhost render limiter IN OUT threshold=-1dB"},
    };
    for (const auto& c : cases) {
        vexhost::RenderArgs args;
        // The arguments are filled in directly, so the parser has no part in this test and the
        // value reaches the planner exactly as written in the table.
        args.ins.push_back({"", "a.wav", "a.wav", 1, false});
        args.sets.push_back({"Peak (V)", c.value});
        args.outs.push_back({"Output 1", "o.wav"});
        TableFiles files;
        files.channels = {{"a.wav", 2}};
        PinPlan plan;
        RenderError error;
        // The file is given without a pin, so without these names the plan would be refused before
        // the value of Peak (V) mattered.
        module.facts.inputs = {"Input 1", "Input 2"};
        const bool ok = vexhost::MakePinPlan(args, module, files, &plan, &error);
        // Compared for both outcomes, so a value wrongly accepted fails here even though its
        // message is not looked at.
        EXPECT_EQ(ok, c.ok) << c.value << ": " << error.message;
        if (ok) {
            ASSERT_EQ(plan.presets.size(), 1u);
            EXPECT_EQ(plan.presets[0].second.AsFloat(), c.peak) << c.value;
        } else {
            EXPECT_NE(error.message.find(c.message), std::string::npos)
                << c.value << "\n  got: " << error.message;
        }
    }
}

TEST(RenderPlan, APluginsParameterGivenToTheModuleFormNamesThePluginForm) {
    const vexhost::Notes notes = vexhost::ParseNotes(kPluginNotes);
    vexhost::PlanModule module;
    module.name = "limiter";
    module.pins = LimiterPins();
    module.plugin = vexhost::FindPlugin(notes.render, "limiter");
    // A parameter's symbol, a parameter's name and a port's symbol. None is the name of a pin in
    // LimiterPins, so each must fail as a pin and be recognised as the plugin's.
    for (const char* key : {"threshold", "Release", "in_l"}) {
        RenderError error;
        // A negative index means that no pin was found, with the reason in error.
        EXPECT_LT(vexhost::FindRenderPin(module, key, &error), 0);
        // The hint repeats the key as it was typed, capitals included. It begins with a semicolon
        // because it follows the refusal itself in the same message.
        EXPECT_NE(error.message.find(std::string("; \"") + key +
                                     "\" is the plugin's: vexhost render limiter IN OUT ... "
                                     "takes it"),
                  std::string::npos)
            << error.message;
    }
}
