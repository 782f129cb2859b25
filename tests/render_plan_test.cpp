// Where `vexhost render` puts each pin, planned from the command line, the
// pin table and the notes' facts alone: no pack, no sound file. The files
// the plan asks about are a table of names and channel counts.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "render/plan/arguments.h"
#include "render/plan/pin_plan.h"

namespace {

using vexhost::PinPlan;
using vexhost::RenderError;

// A stereo limiter's pins, as a pack would list them.
std::vector<hostkit::PinInfo> LimiterPins() {
    auto pin = [](int32_t index, const char* name, int32_t direction, int32_t type) {
        hostkit::PinInfo p;
        p.index = index;
        p.name = name;
        p.direction = direction;
        p.datatype = type;
        return p;
    };
    return {pin(0, "Input 1", DR_IN, DT_FSAMPLE),  pin(1, "Input 2", DR_IN, DT_FSAMPLE),
            pin(2, "Max Out", DR_OUT, DT_FSAMPLE), pin(3, "Peak (V)", DR_IN, DT_FSAMPLE),
            pin(4, "Mode", DR_IN, DT_ENUM),        pin(5, "Output 1", DR_OUT, DT_FSAMPLE),
            pin(6, "Output 2", DR_OUT, DT_FSAMPLE)};
}

// The files there are, by name, and their channels; every question asked.
class TableFiles final : public vexhost::PlanFiles {
public:
    std::map<std::string, int32_t> channels;
    std::vector<std::string> opened;
    bool Exists(const std::string& path) override { return channels.count(path) != 0; }
    int32_t Channels(const std::string& file, RenderError* error) override {
        opened.push_back(file);
        const auto found = channels.find(file);
        if (found != channels.end()) return found->second;
        error->Set(vexhost::kRenderBadInput, "cannot read '" + file + "': no such file");
        return -1;
    }
};

struct Planned {
    bool ok = false;
    PinPlan plan;
    RenderError error;
};

// The plan of `vexhost render PACK limiter WORDS...`.
Planned Plan(const std::vector<std::string>& words, TableFiles& files,
             std::vector<std::string> mainInputs = {"Input 1", "Input 2"}) {
    std::vector<std::string> args = {"pack.sem", "limiter"};
    args.insert(args.end(), words.begin(), words.end());
    vexhost::RenderArgs parsed;
    std::ostringstream out, err;
    EXPECT_EQ(vexhost::ParseRenderArgs(args, "render", &parsed, out, err),
              vexhost::CommandLine::kGoOn)
        << err.str();
    vexhost::PlanModule module;
    module.name = "limiter";
    module.pins = LimiterPins();
    module.facts.inputs = std::move(mainInputs);
    module.notesUsed = "pack.notes.tsv";
    Planned p;
    p.ok = vexhost::MakePinPlan(parsed, module, files, &p.plan, &p.error);
    return p;
}

std::string FeedsText(const PinPlan& plan) {
    std::string text;
    for (const PinPlan::Feed& f : plan.feeds)
        text += std::to_string(f.pin) + "<" + f.file + "#" + std::to_string(f.channel) + " ";
    return text;
}

TEST(RenderPlan, InputsGoToThePinsNamedOrToTheMainInputsInChannelOrder) {
    const struct {
        std::vector<std::string> words;
        std::string feeds;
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
        TableFiles files;
        files.channels = {{"a.wav", 1}, {"b.wav", 1}, {"stereo.wav", 2}, {"x=y.wav", 2}};
        const Planned p = Plan(c.words, files);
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
    ASSERT_EQ(p.plan.presets.size(), 2u);
    EXPECT_EQ(p.plan.presets[0].first, 3);
    EXPECT_EQ(p.plan.presets[0].second.AsFloat(), 0.5f);
    EXPECT_EQ(p.plan.presets[1].first, 4);
    EXPECT_EQ(p.plan.presets[1].second.AsInt(), 2);
}

TEST(RenderPlan, APinGivenWronglyIsRefusedWithItsExitCode) {
    const struct {
        std::vector<std::string> words;
        std::vector<std::string> mainInputs;
        int code;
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
        files.channels = {{"a.wav", 2}, {"m.wav", 1}};
        const Planned p = Plan(c.words, files, c.mainInputs);
        EXPECT_FALSE(p.ok) << c.message;
        EXPECT_EQ(p.error.code, c.code) << c.message;
        EXPECT_NE(p.error.message.find(c.message), std::string::npos)
            << c.message << "\n  got: " << p.error.message;
    }
}

}  // namespace
