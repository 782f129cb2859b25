// vexhost render: sound files through a module of the built pack, its
// stream states and output length, and every kind of bad input.
#include "render/render.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sndfile.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/markup_text.h"
#include "host/instance.h"
#include "hostkit/pack.h"
#include "render/plot/svg_plot.h"

using namespace vexhost;
namespace fs = std::filesystem;

// Under qemu-user (the 64-bit ARM build's tests), signals reach the render
// late or as their default action, and a file size limit is not the
// kernel's: the tests that interrupt a render or limit its files run on the
// native builds.
#if defined(VEXLOW_USER_EMULATION)
#define SKIP_UNDER_USER_EMULATION() GTEST_SKIP() << "signals and file limits under qemu-user"
#else
#define SKIP_UNDER_USER_EMULATION() static_cast<void>(0)
#endif

namespace {

const char* const kLimiter = "wz_Limiter(SSE)";
const char* const kNotes = VEXLOW_RENDER_NOTES;

struct Sound {
    int rate = 0;
    int channels = 0;
    int format = 0;
    std::vector<float> frames;  // interleaved
    int64_t length() const { return channels ? static_cast<int64_t>(frames.size()) / channels : 0; }
    float at(int64_t frame, int channel) const {
        return frames[static_cast<size_t>(frame * channels + channel)];
    }
};

void WriteSound(const fs::path& path, int rate, int channels, const std::vector<float>& frames,
                int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.string().c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    sf_writef_float(f, frames.data(), static_cast<sf_count_t>(frames.size()) / channels);
    sf_close(f);
}

Sound ReadSound(const fs::path& path) {
    Sound s;
    SF_INFO info{};
    SNDFILE* f = sf_open(path.string().c_str(), SFM_READ, &info);
    if (!f) return s;
    s.rate = info.samplerate;
    s.channels = info.channels;
    s.format = info.format;
    s.frames.resize(static_cast<size_t>(info.frames * info.channels));
    sf_readf_float(f, s.frames.data(), info.frames);
    sf_close(f);
    return s;
}

// A sine of `amplitude` on every channel, the channels a quarter turn apart.
std::vector<float> Sine(int64_t frames, int channels, float amplitude, double cycles = 0.01) {
    std::vector<float> out(static_cast<size_t>(frames * channels));
    for (int64_t i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            out[static_cast<size_t>(i * channels + c)] =
                amplitude * static_cast<float>(std::sin(6.283185307179586 * cycles * i + c));
    return out;
}

// The names of vexhost's temporary files in `dir` (".NAME.vexhost-XXXXXX"), sorted.
std::vector<std::string> TempFiles(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name[0] == '.' && name.find(".vexhost-") != std::string::npos) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Marks a file immutable (no rename, no link, no change, also for root) or
// clears the mark; false where the file system has no such mark.
bool SetImmutable(const fs::path& path, bool on) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = done && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    const int why = errno;
    close(fd);
    errno = why;
    return done;
}

std::string FileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class RenderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // One directory per test and process, so that parallel runs of
        // several build trees never meet.
        dir = fs::temp_directory_path() /
              ("vexhost_render_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::string error;
        ASSERT_TRUE(pack.Load(VEXLOW_PACK_PATH, &error)) << error;
    }
    void TearDown() override {
        std::error_code ec;
        if (!HasFailure()) fs::remove_all(dir, ec);
    }

    // Every render reads the notes fixture, unless the test gives --notes:
    // what a notes file beside the built pack says does not change a test.
    int Render(std::vector<std::string> args) {
        if (std::find(args.begin(), args.end(), "--notes") == args.end())
            args.insert(args.begin(), {"--notes", kNotes});
        args.insert(args.begin(), VEXLOW_PACK_PATH);
        out.str("");
        err.str("");
        return RenderCommand(args, out, err);
    }
    std::string P(const std::string& name) const { return (dir / name).string(); }

    // The stereo limiter render most tests start from.
    std::vector<std::string> Limiter(const std::string& in, const std::string& outFile) {
        return {kLimiter,
                "--in",
                "Input 1=" + in + "#1",
                "--in",
                "Input 2=" + in + "#2",
                "--set",
                "Peak (V)=0.5",
                "--out",
                "Output 1=" + outFile,
                "--out",
                "Output 2=" + outFile};
    }

    fs::path dir;
    hostkit::Pack pack;
    std::ostringstream out, err;
};

// The same limiter story told to an Instance through its checked path (the
// one scenarios use, with every per-call check on) gives the very samples
// the streaming render wrote.
TEST_F(RenderTest, StreamingGivesTheSamplesOfTheCheckedHost) {
    const int64_t length = 5000;
    const int32_t block = 512;
    std::vector<float> in = Sine(length, 2, 1.2f);
    WriteSound(P("in.wav"), 44100, 2, in);
    std::vector<std::string> args = Limiter(P("in.wav"), P("out.wav"));
    args.insert(args.end(), {"--block", std::to_string(block), "--tail"});
    ASSERT_EQ(Render(args), kRenderOk) << err.str();
    const Sound got = ReadSound(P("out.wav"));

    std::string error;
    auto instance = Instance::Create(pack, 0, &error);
    ASSERT_TRUE(instance) << error;
    std::vector<float> left(static_cast<size_t>(length)), right(left.size());
    for (int64_t i = 0; i < length; ++i) {
        left[static_cast<size_t>(i)] = in[static_cast<size_t>(2 * i)];
        right[static_cast<size_t>(i)] = in[static_cast<size_t>(2 * i + 1)];
    }
    instance->Preset(3, PinValue::Float(0.5f));
    instance->SetBlockSize(block);
    instance->Open();
    instance->SetSignal(0, left);
    instance->SetSignal(1, right);
    instance->SetState(0, ST_RUN);
    instance->SetState(1, ST_RUN);
    std::vector<float> want1, want2;
    auto run = [&](int32_t count) {
        instance->BeginCommand();
        instance->Process(count);
        ASSERT_TRUE(instance->Faults().empty()) << instance->Faults()[0];
        want1.insert(want1.end(), instance->Recorded(5).begin(), instance->Recorded(5).end());
        want2.insert(want2.end(), instance->Recorded(6).begin(), instance->Recorded(6).end());
    };
    while (instance->Clock() + block <= length) run(block);
    run(static_cast<int32_t>(length - instance->Clock()));
    // The files have ended: their inputs stop, silent.
    instance->SetSignal(0, {0.0f});
    instance->SetSignal(1, {0.0f});
    instance->SetState(0, ST_STOP);
    instance->SetState(1, ST_STOP);
    run(static_cast<int32_t>(block - length % block));
    while (!instance->Asleep()) run(block);

    ASSERT_EQ(got.channels, 2);
    ASSERT_EQ(got.length(), static_cast<int64_t>(want1.size()));
    for (int64_t i = 0; i < got.length(); ++i) {
        ASSERT_EQ(got.at(i, 0), want1[static_cast<size_t>(i)]) << "sample " << i;
        ASSERT_EQ(got.at(i, 1), want2[static_cast<size_t>(i)]) << "sample " << i;
    }
}

// The output is as long as the longest input, as sox and lv2apply write it;
// a shorter input is padded with silence and keeps streaming. --tail runs the
// module on after the inputs end until it sleeps (the limiter counts down one
// block size more, in whole calls); --tail SECONDS adds exactly that much.
TEST_F(RenderTest, OutputLengthIsTheLongestInputAndTheTailAsked) {
    struct Case {
        int64_t first, second;
        int32_t block;
        std::vector<std::string> tail;
        int64_t want;
    };
    const Case cases[] = {
        {5000, 5000, 1024, {}, 5000},
        {3000, 5000, 1024, {}, 5000},
        {5000, 3000, 7, {}, 5000},
        {5000, 5000, 1024, {"--tail"}, 5000 + (1024 - 904) + 1024},  // the block's rest, then one
        {4096, 4096, 1024, {"--tail"}, 4096 + 1024},                 // ends on a block boundary
        {3000, 5000, 1024, {"--tail"}, 5000 + (1024 - 904) + 1024},  // the longer input decides
        {100, 10, 7, {"--tail"}, 100 + (7 - 2) + 7},
        {5000, 5000, 1024, {"--tail", "0.25"}, 5000 + 12000},  // exactly, though it sleeps
        {5000, 5000, 1024, {"--tail=0"}, 5000},
        {5000, 5000, 64, {"--tail", "2"}, 5000 + 96000},
    };
    for (const Case& c : cases) {
        WriteSound(P("a.wav"), 48000, 1, Sine(c.first, 1, 0.3f));
        WriteSound(P("b.wav"), 48000, 1, Sine(c.second, 1, 0.3f));
        std::vector<std::string> args = {kLimiter,
                                         "--in",
                                         "Input 1=" + P("a.wav"),
                                         "--in",
                                         "Input 2=" + P("b.wav"),
                                         "--block",
                                         std::to_string(c.block),
                                         "--out",
                                         "Output 1=" + P("out.wav")};
        args.insert(args.end(), c.tail.begin(), c.tail.end());
        std::string line;
        for (const std::string& a : c.tail) line += a + " ";
        ASSERT_EQ(Render(args), kRenderOk) << line << err.str();
        const Sound s = ReadSound(P("out.wav"));
        EXPECT_EQ(s.length(), c.want)
            << c.first << "/" << c.second << " block " << c.block << " " << line;
        EXPECT_EQ(s.rate, 48000);
        EXPECT_EQ(s.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        EXPECT_NE(out.str().find(" written (" + std::to_string(c.want) + " samples): "),
                  std::string::npos)
            << out.str();
    }
    // A shorter input is padded with zeros: the limiter's output of it is
    // silence from there on, not its last sample held.
    WriteSound(P("a.wav"), 48000, 1, std::vector<float>(1000, 0.25f));
    WriteSound(P("b.wav"), 48000, 1, std::vector<float>(3000, 0.25f));
    ASSERT_EQ(Render({kLimiter, "--in", "Input 1=" + P("a.wav"), "--in", "Input 2=" + P("b.wav"),
                      "--set", "Peak (V)=0.5", "--out", "Output 1=" + P("o.wav"), "--out",
                      "Output 2=" + P("o.wav")}),
              kRenderOk)
        << err.str();
    const Sound s = ReadSound(P("o.wav"));
    ASSERT_EQ(s.length(), 3000);
    EXPECT_EQ(s.at(999, 0), 0.25f);
    EXPECT_EQ(s.at(1000, 0), 0.0f);
    EXPECT_EQ(s.at(2999, 0), 0.0f);
    EXPECT_EQ(s.at(2999, 1), 0.25f);
    // The follower's countdown is its Decay in seconds: a tail until it
    // sleeps stops at 60 s, and says so.
    WriteSound(P("a.wav"), 8000, 1, Sine(800, 1, 0.3f));
    ASSERT_EQ(Render({"wz_PeakFollowerMAX", "--in", "Input 1=" + P("a.wav"), "--set",
                      "Decay (V / MS)=100", "--tail", "--out", "Envelope Out >=" + P("e.wav")}),
              kRenderOk)
        << err.str();
    EXPECT_EQ(ReadSound(P("e.wav")).length(), 800 + 60 * 8000);
    EXPECT_NE(err.str().find("did not go to sleep within 60 s"), std::string::npos) << err.str();
    EXPECT_NE(out.str().find("the module was still awake then"), std::string::npos) << out.str();
}

// A module that goes to sleep while the inputs it was given still stream
// fails, says which input had no file and how to feed the module, and
// writes nothing; --let-sleep renders what the module does in a host.
TEST_F(RenderTest, SleepWhileInputsStreamFailsUnlessLetSleep) {
    WriteSound(P("mono.wav"), 44100, 1, std::vector<float>(10000, 0.25f));
    { std::ofstream(P("o.wav")) << "an older render"; }
    const std::vector<std::string> args = {kLimiter,
                                           "--in",
                                           "Input 1=" + P("mono.wav"),
                                           "--set",
                                           "Input 2=0.1",
                                           "--set",
                                           "Peak (V)=0.5",
                                           "--out",
                                           "Output 1=" + P("o.wav"),
                                           "--out",
                                           "Output 2=" + P("o.wav")};
    ASSERT_EQ(Render(args), kRenderAsleep) << err.str();
    for (const char* words : {"went to sleep at 0.023 s while its inputs still streamed",
                              "\"Input 2\" was given no file",
                              "The limiter runs only while both inputs stream", "--let-sleep"})
        EXPECT_NE(err.str().find(words), std::string::npos) << words << "\n" << err.str();
    EXPECT_EQ(FileText(P("o.wav")), "an older render");
    EXPECT_EQ(TempFiles(dir), std::vector<std::string>());

    // The module's own behaviour: it counts down at once, sleeps with its
    // outputs held, and the output has the input's length.
    std::vector<std::string> let = args;
    let.push_back("--let-sleep");
    ASSERT_EQ(Render(let), kRenderOk) << err.str();
    EXPECT_NE(err.str().find("went to sleep at 0.023 s while its inputs streamed (--let-sleep)"),
              std::string::npos)
        << err.str();
    const Sound s = ReadSound(P("o.wav"));
    EXPECT_EQ(s.length(), 10000);
    for (int64_t i : {int64_t{0}, int64_t{5000}, s.length() - 1}) {
        EXPECT_EQ(s.at(i, 0), 0.25f) << i;
        EXPECT_EQ(s.at(i, 1), 0.1f) << i;
    }
    // The follower runs while either input streams: one file is enough.
    ASSERT_EQ(Render({"wz_PeakFollowerMAX", "--in", "Input 1=" + P("mono.wav"), "--out",
                      "Envelope Out >=" + P("e.wav")}),
              kRenderOk)
        << err.str();
}

// A file given without PIN= feeds the module's main inputs (the notes
// file's `inputs` line) from its channels in order; the channels must match.
TEST_F(RenderTest, AFileAloneFeedsTheMainInputs) {
    WriteSound(P("st.wav"), 44100, 2, Sine(3000, 2, 1.5f));
    WriteSound(P("mono.wav"), 44100, 1, Sine(3000, 1, 0.5f));
    WriteSound(P("three.wav"), 44100, 3, Sine(3000, 3, 0.5f));
    ASSERT_EQ(Render({kLimiter, "--in", P("st.wav"), "--set", "Peak (V)=0.5", "--out",
                      "Output 1=" + P("a.wav"), "--out", "Output 2=" + P("a.wav")}),
              kRenderOk)
        << err.str();
    ASSERT_EQ(Render(Limiter(P("st.wav"), P("b.wav"))), kRenderOk) << err.str();
    EXPECT_EQ(FileText(P("a.wav")), FileText(P("b.wav")));
    // Two mono files: one main input each.
    ASSERT_EQ(Render({kLimiter, "--in", P("mono.wav"), "--in", P("mono.wav"), "--out",
                      "Output 1=" + P("c.wav")}),
              kRenderOk)
        << err.str();

    struct Case {
        std::vector<std::string> args;
        int code;
        const char* message;
    };
    const std::string o = "Output 1=" + P("o.wav");
    { std::ofstream(P("empty.tsv")) << "# no render lines\n"; }
    const Case cases[] = {
        {{kLimiter, "--in", P("mono.wav"), "--out", o},
         kRenderBadInput,
         "has 1 channel, but \"wz_Limiter(SSE)\" has 2 main inputs (\"Input 1\" and \"Input 2\")"},
        {{kLimiter, "--in", P("mono.wav"), "--out", o}, kRenderBadInput, "#1\" --in \"Input 2="},
        {{kLimiter, "--in", P("three.wav"), "--out", o}, kRenderBadInput, "has 3 channels"},
        {{kLimiter, "--in", P("st.wav"), "--in", "Input 1=" + P("mono.wav"), "--out", o},
         kRenderBadPin,
         "given twice"},
        {{kLimiter, "--in", P("st.wav") + "#2", "--out", o}, kRenderBadPin, "name the pin"},
        {{kLimiter, "--in", P("st.wav"), "--out", o, "--notes", P("empty.tsv")},
         kRenderBadPin,
         "does not say which of its inputs are its main ones"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Render(c.args), c.code) << c.args[2] << "\n" << err.str();
        EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
        EXPECT_FALSE(fs::exists(P("o.wav")));
    }
}

// The notes file beside the pack is read when --notes is not given; a
// missing one is no error, a malformed one or one that names pins the
// module lacks is.
TEST_F(RenderTest, NotesFileBesideThePackOrGiven) {
    fs::copy_file(VEXLOW_PACK_PATH, P("Pack.sem"));
    WriteSound(P("st.wav"), 44100, 2, Sine(2000, 2, 0.5f));
    const std::vector<std::string> bare = {kLimiter, "--in", P("st.wav"), "--out",
                                           "Output 1=" + P("o.wav")};
    auto beside = [&](std::vector<std::string> args) {
        out.str("");
        err.str("");
        args.insert(args.begin(), P("Pack.sem"));
        return RenderCommand(args, out, err);
    };
    EXPECT_EQ(beside(bare), kRenderBadPin) << err.str();  // no notes: main inputs unknown
    EXPECT_NE(err.str().find("no notes file beside the pack"), std::string::npos) << err.str();
    fs::copy_file(kNotes, P("Pack.notes.tsv"));
    EXPECT_EQ(beside(bare), kRenderOk) << err.str();
    EXPECT_NE(out.str().find("(-6.0 dBFS)"), std::string::npos) << out.str();

    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"inputs\twz_Limiter(SSE)\n", "line 1: `inputs` names no pin"},
        {"# c\n\nunit\twz_Limiter(SSE)\tInput 1\n", "line 3: `unit` takes MODULE, PIN and UNIT"},
        {"feed\twz_Limiter(SSE)\ta\nfeed\twz_Limiter(SSE)\tb\n", "line 2: a second `feed`"},
        {"inputs\twz_Limiter(SSE)\tInput 1\tInput 1\n", "names \"Input 1\" twice"},
        {"inputs\twz_Limiter(SSE)\tInput 9\n", "gives \"Input 9\" as a main input"},
        {"gain\twz_Limiter(SSE)\tOutput 1\tInput 1\n", "as a gain stage"},
        {"unit\twz_Limiter(SSE)\tPeak\tV\n", "gives a unit to \"Peak\""},
    };
    for (const Case& c : cases) {
        { std::ofstream(P("bad.tsv")) << c.text; }
        EXPECT_EQ(Render({kLimiter, "--in", P("st.wav"), "--out", "Output 1=" + P("o.wav"),
                          "--notes", P("bad.tsv")}),
                  kRenderNotes)
            << c.text;
        EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
    }
    // Keys render does not read, and other modules' lines, are skipped.
    { std::ofstream(P("other.tsv")) << "title\tx\npicture\tm\tf\tc\ninputs\tzzz\tnone\n"; }
    EXPECT_EQ(
        Render({kLimiter, "--in", "Input 1=" + P("st.wav"), "--in", "Input 2=" + P("st.wav") + "#2",
                "--out", "Output 1=" + P("o.wav"), "--notes", P("other.tsv")}),
        kRenderOk)
        << err.str();
    EXPECT_EQ(Render({kLimiter, "--in", P("st.wav"), "--out", "Output 1=" + P("o.wav"), "--notes",
                      P("missing.tsv")}),
              kRenderNotes);
    EXPECT_NE(err.str().find("cannot read the notes file"), std::string::npos) << err.str();
}

// Integer AIFF and FLAC files read as well as float WAV; every output is a
// 32-bit float WAV at the input's rate, with the channels in --out order.
TEST_F(RenderTest, ReadsAiffAndFlacAndWritesFloatWav) {
    const std::vector<float> tone = Sine(3000, 2, 0.5f);
    WriteSound(P("in.aiff"), 96000, 2, tone, SF_FORMAT_AIFF | SF_FORMAT_PCM_24);
    WriteSound(P("in.flac"), 96000, 1, Sine(3000, 1, 0.5f), SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    ASSERT_EQ(Render({kLimiter, "--in", "Input 1=" + P("in.aiff") + "#2", "--in",
                      "Input 2=" + P("in.flac"), "--set", "Peak (V)=1", "--rate", "96000", "--out",
                      "Output 2=" + P("st.wav"), "--out", "Output 1=" + P("st.wav"), "--out",
                      "Max Out=" + P("max.wav")}),
              kRenderOk)
        << err.str();
    const Sound st = ReadSound(P("st.wav"));
    const Sound max = ReadSound(P("max.wav"));
    ASSERT_EQ(st.channels, 2);
    EXPECT_EQ(max.channels, 1);
    EXPECT_EQ(st.rate, 96000);
    EXPECT_EQ(st.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    // Below Peak the limiter passes both inputs through: channel 2
    // of the file (Output 1) is the AIFF's second channel.
    for (int64_t i = 0; i < 3000; i += 97)
        EXPECT_NEAR(st.at(i, 1), tone[static_cast<size_t>(2 * i + 1)], 1e-6) << i;
    EXPECT_NE(out.str().find("Output 1  " + P("st.wav") + "#2"), std::string::npos) << out.str();
}

// The samples while the inputs stream do not depend on how the host cuts
// its blocks.
TEST_F(RenderTest, BlockSizeDoesNotChangeTheStreamedSamples) {
    WriteSound(P("in.wav"), 44100, 2, Sine(6000, 2, 2.0f, 0.003));
    std::vector<Sound> results;
    for (const char* block : {"1024", "7", "4096", "1"}) {
        std::vector<std::string> args = Limiter(P("in.wav"), P("out.wav"));
        args.insert(args.end(), {"--block", block});
        ASSERT_EQ(Render(args), kRenderOk) << err.str();
        results.push_back(ReadSound(P("out.wav")));
    }
    for (const Sound& s : results) {
        ASSERT_GE(s.length(), 6000);
        for (int64_t i = 0; i < 6000; ++i) ASSERT_EQ(s.at(i, 0), results[0].at(i, 0)) << i;
    }
}

TEST_F(RenderTest, BadInputGetsItsMessageAndExitCode) {
    WriteSound(P("in.wav"), 44100, 2, Sine(2000, 2, 0.5f));
    WriteSound(P("other.wav"), 48000, 1, Sine(2000, 1, 0.5f));
    { std::ofstream(P("text.wav")) << "not a sound file\n"; }
    fs::create_symlink(P("in.wav"), P("link.wav"));
    fs::create_hard_link(P("in.wav"), P("in.svg"));
    fs::create_symlink(P("out.wav"), P("outlink.svg"));
    fs::create_directories(dir / "sub");
    fs::create_directories(dir / "subdir.wav");
    const std::string in = "Input 1=" + P("in.wav") + "#1";
    const std::string in2 = "Input 2=" + P("in.wav") + "#2";
    const std::string o = "Output 1=" + P("out.wav");
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{kLimiter, "--in", in, "--in", in2}, kRenderUsage, "--out"},
        {{kLimiter, "--in", "=" + P("in.wav"), "--out", o}, kRenderUsage, "PIN=FILE"},
        {{kLimiter, "--in", "Input 1", "--out", o}, kRenderBadInput, "cannot read 'Input 1'"},
        {{kLimiter, "--in", in, "--out", o, "--block", "0"}, kRenderUsage, "--block"},
        // Counts and rates are whole numbers in range, nothing else.
        {{kLimiter, "--in", in, "--out", o, "--block", "65537"}, kRenderUsage, "--block: bad"},
        {{kLimiter, "--in", in, "--out", o, "--block", "1.5"}, kRenderUsage, "--block: bad"},
        {{kLimiter, "--in", in, "--out", o, "--block", "+64"}, kRenderUsage, "--block: bad"},
        {{kLimiter, "--in", in, "--out", o, "--block", " 64"}, kRenderUsage, "--block: bad"},
        {{kLimiter, "--in", in, "--out", o, "--block", "0x40"}, kRenderUsage, "--block: bad"},
        {{kLimiter, "--in", in, "--out", o, "--block", "4294967360"}, kRenderUsage, "--block: bad"},
        {{kLimiter, "--in", in, "--out", o, "--rate", "44.1k"}, kRenderUsage, "--rate: bad"},
        {{kLimiter, "--in", in, "--out", o, "--rate", "-44100"}, kRenderUsage, "--rate: bad"},
        {{kLimiter, "--in", in, "--out", o, "--rate", "0"}, kRenderUsage, "--rate: bad"},
        {{kLimiter, "--in", in, "--out", o, "--rate", "2147483648"}, kRenderUsage, "--rate: bad"},
        {{kLimiter, "--in", in, "--out", o, "--block"}, kRenderUsage, "--block needs a value"},
        {{kLimiter, "--in", in, "--out", o, "--set", "Peak (V)"}, kRenderUsage, "PIN=VALUE"},
        {{kLimiter, "--in", in, "--out", "Output 1"},
         kRenderUsage,
         "'Output 1': the name has no "
         "extension"},
        {{kLimiter, "--in", "Input 1=" + P("in.wav") + "#0", "--out", o},
         kRenderUsage,
         "channels count from 1"},
        {{"--in", in, "--out", o}, kRenderUsage, "name the plugin or the module after the pack"},
        {{kLimiter, "extra", "--in", in, "--out", o},
         kRenderUsage,
         "'extra': files are given either as IN... OUT after the plugin, or with --in and --out"},
        {{kLimiter, "--in", in, "--out", o, "--bogus", "1"}, kRenderUsage, "unknown option"},
        {{"no such module", "--in", in, "--out", o}, kRenderNoModule, "no plugin or module"},
        {{"99", "--in", in, "--out", o}, kRenderNoModule, "no plugin or module"},
        {{kLimiter, "--in", "Input 9=" + P("in.wav"), "--out", o}, kRenderBadPin, "no pin"},
        {{kLimiter, "--in", in, "--out", "Input 2=" + P("out.wav")}, kRenderBadPin, "an input"},
        {{kLimiter, "--in", "Max Out=" + P("in.wav"), "--out", o}, kRenderBadPin, "an output"},
        {{kLimiter, "--in", in, "--set", "Output 2=1", "--out", o}, kRenderBadPin, "output"},
        {{kLimiter, "--in", in, "--set", "Peak (V)=loud", "--out", o}, kRenderBadPin, "loud"},
        {{kLimiter, "--in", in, "--in", "0=" + P("in.wav"), "--out", o}, kRenderBadPin, "twice"},
        {{kLimiter, "--in", "Input 1=" + P("missing.wav"), "--out", o},
         kRenderBadInput,
         "missing.wav"},
        {{kLimiter, "--in", "Input 1=" + P("text.wav"), "--out", o},
         kRenderBadInput,
         "as a sound file"},
        {{kLimiter, "--in", "Input 1=" + P("sub"), "--out", o}, kRenderBadInput, "not a file"},
        {{kLimiter, "--in", "Input 1=" + P("in.wav") + "#3", "--out", o},
         kRenderBadInput,
         "2 channel(s)"},
        {{kLimiter, "--in", in, "--in", "Input 2=" + P("other.wav"), "--out", o},
         kRenderRate,
         "48000 Hz"},
        {{kLimiter, "--in", in, "--rate", "48000", "--out", o}, kRenderRate, "does not resample"},
        {{kLimiter, "--in", in, "--out", "Output 1=" + P("in.wav")},
         kRenderPathClash,
         "would be overwritten"},
        {{kLimiter, "--in", in, "--out", "Output 1=" + P("sub") + "/../in.wav"},
         kRenderPathClash,
         "would be overwritten"},
        {{kLimiter, "--in", in, "--out", "Output 1=" + P("link.wav")},
         kRenderPathClash,
         "would be overwritten"},
        {{kLimiter, "--in", "Input 1=" + P("link.wav"), "--out", "Output 1=" + P("in.wav")},
         kRenderPathClash,
         "would be overwritten"},
        {{kLimiter, "--in", in, "--out", o, "--plot", P("in.svg")},
         kRenderPathClash,
         "would be overwritten"},
        {{kLimiter, "--in", in, "--out", o, "--plot", P("outlink.svg")}, kRenderPathClash, "plot"},
        {{kLimiter, "--in", in, "--out", "Output 1=" + P("subdir.wav")},
         kRenderWriteError,
         "directory"},
        {{kLimiter, "--in", in, "--out", "Output 1=" + P("nodir") + "/out.wav"},
         kRenderWriteError,
         "cannot write"},
        {{kLimiter, "--in", in, "--out", o, "--plot", P("nodir") + "/p.svg"},
         kRenderWriteError,
         "cannot write the plot"},
        // A notes file is a regular file.
        {{kLimiter, "--notes", P("sub"), "--in", in, "--out", o},
         kRenderNotes,
         "cannot read the notes file '" + P("sub") + "' (a directory)"},
        {{kLimiter, "--notes", "/dev/zero", "--in", in, "--out", o},
         kRenderNotes,
         "cannot read the notes file '/dev/zero' (not a regular file)"},
    };
    const std::string original = FileText(P("in.wav"));
    { std::ofstream(P("out.wav")) << "an older render"; }
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        EXPECT_EQ(Render(c.args), c.code) << line << "\n" << err.str();
        EXPECT_NE(err.str().find(c.message), std::string::npos) << line << "\n" << err.str();
        EXPECT_EQ(err.str().rfind("vexhost render: ", 0), 0u) << err.str();
        EXPECT_EQ(FileText(P("in.wav")), original) << line;
        EXPECT_EQ(FileText(P("out.wav")), "an older render") << line;
        EXPECT_EQ(TempFiles(dir), std::vector<std::string>()) << line;
    }
    // The pack itself.
    EXPECT_EQ(RenderCommand({P("nopack.sem"), kLimiter, "--in", in, "--out", o}, out, err),
              kRenderPackError);
}

// Every name the render writes (the outputs and the plot) is checked against
// every file it reads (the inputs, the pack, the notes file) and every other
// such name, by file identity; and what exists under such a name must be a
// regular file. Nothing is written, nothing is lost.
TEST_F(RenderTest, NoNameWrittenIsAFileReadOrAnotherNameWrittenOrNotARegularFile) {
    WriteSound(P("in.wav"), 44100, 2, Sine(2000, 2, 0.5f));
    fs::create_hard_link(P("in.wav"), P("hard.wav"));
    fs::create_hard_link(P("in.wav"), P("hard.svg"));
    ASSERT_EQ(mkfifo(P("fifo.wav").c_str(), 0644), 0);
    fs::create_symlink("/dev/null", P("null.wav"));
    fs::create_symlink("/dev/null", P("null.svg"));
    fs::copy_file(kNotes, P("notes.wav"));
    fs::create_hard_link(P("notes.wav"), P("notes.svg"));
    fs::create_symlink(VEXLOW_PACK_PATH, P("pack.wav"));
    { std::ofstream(P("o2.wav")) << "o2"; }
    fs::create_hard_link(P("o2.wav"), P("p.svg"));
    const std::string in = "Input 1=" + P("in.wav") + "#1";
    const std::string o = "Output 1=" + P("out.wav");
    { std::ofstream(P("out.wav")) << "an older render"; }
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string message;
    };
    const std::vector<Case> cases = {
        // An input, by identity: a hard link of it.
        {{kLimiter, "--in", in, "--out", "Output 1=" + P("hard.wav")},
         kRenderPathClash,
         "is the input file"},
        {{kLimiter, "--in", in, "--out", o, "--plot", P("hard.svg")},
         kRenderPathClash,
         "would be overwritten"},
        // The notes file and the pack are read too.
        {{kLimiter, "--notes", P("notes.wav"), "--in", in, "--out", "Output 1=" + P("notes.wav")},
         kRenderPathClash,
         "is the notes file"},
        {{kLimiter, "--notes", P("notes.wav"), "--in", in, "--out", o, "--plot", P("notes.svg")},
         kRenderPathClash,
         "the plot '" + P("notes.svg") + "' is the notes file"},
        {{kLimiter, "--in", in, "--out", "Output 1=" + P("pack.wav")},
         kRenderPathClash,
         "is the pack"},
        // The plot is an output.
        {{kLimiter, "--in", in, "--out", "Output 1=" + P("o2.wav"), "--plot", P("p.svg")},
         kRenderPathClash,
         "is also the output"},
        // Devices, FIFOs and directories under a name written.
        {{kLimiter, "--in", in, "--out", "Output 1=" + P("null.wav")},
         kRenderWriteError,
         "exists and is not a regular file (a character device)"},
        {{kLimiter, "--in", in, "--out", o, "--plot", P("null.svg")},
         kRenderWriteError,
         "null.svg' exists and is not a regular file"},
        {{kLimiter, "--in", in, "--out", "Output 1=" + P("fifo.wav")},
         kRenderWriteError,
         "is not a regular file (a FIFO)"},
    };
    const std::string original = FileText(P("in.wav"));
    const std::string notes = FileText(kNotes);
    const std::string pack = FileText(VEXLOW_PACK_PATH);
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        EXPECT_EQ(Render(c.args), c.code) << line << "\n" << err.str();
        EXPECT_NE(err.str().find(c.message), std::string::npos) << line << "\n" << err.str();
        EXPECT_EQ(FileText(P("in.wav")), original) << line;
        EXPECT_EQ(FileText(P("notes.wav")), notes) << line;
        EXPECT_EQ(FileText(VEXLOW_PACK_PATH), pack) << line;
        EXPECT_EQ(FileText(P("out.wav")), "an older render") << line;
        EXPECT_EQ(FileText(P("o2.wav")), "o2") << line;
        EXPECT_TRUE(fs::is_fifo(P("fifo.wav"))) << line;
        EXPECT_TRUE(fs::is_character_file("/dev/null")) << line;
        EXPECT_EQ(TempFiles(dir), std::vector<std::string>()) << line;
    }
}

// The temporary files are names of the render's own, made exclusively:
// files of the user's named as an older render named its temporary files
// (NAME.partial), whatever they are, are no business of the render's and
// stay as they are.
TEST_F(RenderTest, FilesOfTheUsersBesideTheOutputsAreLeftAlone) {
    WriteSound(P("in.wav"), 44100, 2, Sine(2000, 2, 0.5f));
    { std::ofstream(P("o.wav.partial")) << "the user's"; }
    { std::ofstream(P("p.svg.partial")) << "the user's plot"; }
    ASSERT_EQ(mkfifo(P("f.wav.partial").c_str(), 0644), 0);
    fs::create_symlink(P("elsewhere.wav"), P("l.wav.partial"));
    fs::create_directories(dir / "d.wav.partial");
    for (const char* name : {"o.wav", "f.wav", "l.wav", "d.wav"}) {
        std::vector<std::string> args = Limiter(P("in.wav"), P(name));
        args.insert(args.end(), {"--plot", P("p.svg")});
        ASSERT_EQ(Render(args), kRenderOk) << name << ": " << err.str();
        EXPECT_EQ(ReadSound(P(name)).length(), 2000) << name;
    }
    EXPECT_EQ(FileText(P("o.wav.partial")), "the user's");
    EXPECT_EQ(FileText(P("p.svg.partial")), "the user's plot");
    EXPECT_TRUE(fs::is_fifo(P("f.wav.partial")));
    EXPECT_TRUE(fs::is_symlink(P("l.wav.partial")));
    EXPECT_FALSE(fs::exists(P("elsewhere.wav")));
    EXPECT_TRUE(fs::is_directory(P("d.wav.partial")));
    EXPECT_EQ(TempFiles(dir), std::vector<std::string>());
}

// Ctrl-C or SIGTERM in the middle of a render: the unfinished files are
// removed, the older output stays, and the exit code says which signal came
// (128 + its number, as a shell reports a program it ends). SIGKILL cannot
// be caught: the older output stays all the same, and the next render names
// the files that were left (and leaves them).
TEST_F(RenderTest, AnInterruptedRenderRemovesItsUnfinishedFiles) {
    SKIP_UNDER_USER_EMULATION();
    // Ten minutes of sound in calls of one sample: long enough to be caught
    // in the middle. FLAC keeps the file small.
    WriteSound(P("long.flac"), 8000, 1, std::vector<float>(8000 * 600, 0.25f),
               SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    for (const int signal : {SIGINT, SIGTERM, SIGKILL}) {
        { std::ofstream(P("out.wav")) << "an older render"; }
        std::fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // As in a shell's foreground, whatever the test runner ignores.
            std::signal(SIGINT, SIG_DFL);
            std::signal(SIGTERM, SIG_DFL);
            std::ostringstream quiet;
            const int code =
                RenderCommand({VEXLOW_PACK_PATH, kLimiter, "--in", "Input 1=" + P("long.flac"),
                               "--in", "Input 2=" + P("long.flac"), "--block", "1", "--out",
                               "Output 1=" + P("out.wav"), "--plot", P("out.svg")},
                              quiet, quiet);
            _exit(code);
        }
        // Signal once the render writes.
        for (int k = 0; k < 2000 && TempFiles(dir).size() < 2; ++k) usleep(5000);
        EXPECT_EQ(TempFiles(dir).size(), 2u);
        usleep(50000);
        kill(child, signal);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_FALSE(fs::exists(P("out.svg")));
        EXPECT_EQ(FileText(P("out.wav")), "an older render");
        if (signal == SIGKILL) {
            ASSERT_TRUE(WIFSIGNALED(status));
            break;
        }
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), signal == SIGINT ? 130 : 143);
        EXPECT_EQ(WEXITSTATUS(status), signal == SIGINT ? kRenderInterrupted : kRenderTerminated);
        EXPECT_EQ(TempFiles(dir), std::vector<std::string>());
    }
    const std::vector<std::string> left = TempFiles(dir);
    ASSERT_EQ(left.size(), 2u);
    WriteSound(P("short.wav"), 8000, 2, Sine(100, 2, 0.5f));
    std::vector<std::string> args = Limiter(P("short.wav"), P("out.wav"));
    args.insert(args.end(), {"--plot", P("out.svg")});
    ASSERT_EQ(Render(args), kRenderOk) << err.str();
    EXPECT_NE(err.str().find("warning: beside the outputs are files that a render left"),
              std::string::npos)
        << err.str();
    for (const std::string& name : left) {
        EXPECT_NE(err.str().find("'" + P(name) + "'"), std::string::npos) << name << err.str();
        EXPECT_TRUE(fs::exists(P(name))) << name << " is the user's to delete";
    }
    EXPECT_EQ(ReadSound(P("out.wav")).length(), 100);
    EXPECT_EQ(TempFiles(dir), left);
}

// What only some modules of the pack have: a module that is not built yet,
// one without audio outputs, an audio-side module with control-rate inputs.
TEST_F(RenderTest, ModulesThatCannotRenderAndPinsThatAreNotAudio) {
    WriteSound(P("in.wav"), 44100, 1, Sine(100, 1, 0.5f));
    const std::string file = P("in.wav");
    int checked = 0;
    for (const hostkit::ModuleInfo& m : pack.List()) {
        VxHandle* h = pack.MakeModule(m.index, VX_KIND_AUDIO, nullptr, 0);
        const std::string index = std::to_string(m.index);
        if (!h) {
            EXPECT_EQ(Render({index, "--in", "0=" + file, "--out", "1=" + P("o.wav")}),
                      kRenderNoModule);
            EXPECT_NE(err.str().find("is not built"), std::string::npos) << err.str();
            ++checked;
            continue;
        }
        auto* plug = reinterpret_cast<VxAudioPlug*>(h);
        const std::vector<hostkit::PinInfo> pins = hostkit::ReadPins(plug);
        plug->close(plug);
        int32_t audioIn = -1, audioOut = -1, control = -1, gui = -1;
        for (const hostkit::PinInfo& p : pins) {
            if (p.guiSide()) gui = p.index;
            if (p.isControlRate() && p.direction == DR_IN) control = p.index;
            if (p.isAudio() && p.direction == DR_IN) audioIn = p.index;
            if (p.isAudio() && p.direction == DR_OUT) audioOut = p.index;
        }
        if (audioOut < 0) {
            EXPECT_EQ(Render({index, "--in", "0=" + file, "--out", "0=" + P("o.wav")}),
                      kRenderNoModule)
                << m.name;
            EXPECT_NE(err.str().find("no audio outputs"), std::string::npos) << err.str();
            ++checked;
            continue;
        }
        const std::string o = std::to_string(audioOut) + "=" + P("o.wav");
        if (control >= 0) {
            EXPECT_EQ(Render({index, "--in", std::to_string(control) + "=" + file, "--out", o}),
                      kRenderBadPin)
                << m.name;
            EXPECT_NE(err.str().find("not an audio pin"), std::string::npos) << err.str();
            ++checked;
        }
        if (gui >= 0 && audioIn >= 0) {
            EXPECT_EQ(Render({index, "--in", std::to_string(audioIn) + "=" + file, "--set",
                              std::to_string(gui) + "=1", "--out", o}),
                      kRenderBadPin)
                << m.name;
            EXPECT_NE(err.str().find("GUI-side"), std::string::npos) << err.str();
            ++checked;
        }
    }
    if (checked == 0) GTEST_SKIP() << "no module of the pack has such a case";
}

// The output format follows the file name's extension, the sample format
// --bits; integers are clipped at full scale (never wrapped) and NaN is
// written as 0.
TEST_F(RenderTest, FormatAndBitsFollowTheNameAndTheOption) {
    // Above full scale, below it, a NaN and a quiet sample.
    // (The NaN comes last: it stays in the limiter's envelope.)
    std::vector<float> in = Sine(4000, 2, 0.25f);
    in[0] = 1.5f;
    in[1] = -3.0f;
    in[2 * 3999] = std::nanf("");
    WriteSound(P("in.wav"), 48000, 2, in);
    struct Case {
        const char* name;
        const char* bits;
        int format;
        int32_t fullScale;  // of sf_readf_int's 32-bit answer, 0 for float
    };
    const Case cases[] = {
        {"a.wav", "", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0},
        {"b.wav", "16", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 32767 << 16},
        {"c.wav", "24", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 8388607 << 8},
        {"d.WAV", "32", SF_FORMAT_WAVEX | SF_FORMAT_PCM_32, 2147483647},
        {"e.flac", "", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 8388607 << 8},
        {"f.flac", "16", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 32767 << 16},
        {"g.aiff", "", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 0},
        {"h.aif", "24", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 8388607 << 8},
        {"i.ogg", "", SF_FORMAT_OGG | SF_FORMAT_VORBIS, -1},
        {"j.wav", "float", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {kLimiter,
                                         "--in",
                                         P("in.wav"),
                                         "--set",
                                         "Peak (V)=100",
                                         "--out",
                                         "Output 1=" + P(c.name),
                                         "--out",
                                         "Output 2=" + P(c.name)};
        if (*c.bits) args.insert(args.end(), {"--bits", c.bits});
        ASSERT_EQ(Render(args), kRenderOk) << c.name << " " << err.str();
        SF_INFO info{};
        SNDFILE* f = sf_open(P(c.name).c_str(), SFM_READ, &info);
        ASSERT_NE(f, nullptr) << c.name;
        EXPECT_EQ(info.format, c.format) << c.name;
        EXPECT_EQ(info.channels, 2);
        EXPECT_EQ(info.frames, 4000) << c.name;
        std::vector<int> ints(8000);
        sf_readf_int(f, ints.data(), 4000);
        sf_close(f);
        if (c.fullScale > 0) {
            EXPECT_EQ(ints[0], c.fullScale) << c.name << ": 1.5 clips at full scale";
            EXPECT_EQ(ints[1], static_cast<int>(0x80000000u)) << c.name << ": -3 clips";
            EXPECT_EQ(ints[2 * 3999], 0) << c.name << ": NaN is written as 0";
        }
        if (c.fullScale == 0) {
            const Sound s = ReadSound(P(c.name));
            EXPECT_EQ(s.at(0, 0), 1.5f) << c.name << ": float keeps every value";
            EXPECT_EQ(s.at(0, 1), -3.0f) << c.name;
            EXPECT_TRUE(std::isnan(s.at(3999, 0))) << c.name;
        }
        // The summary says it: NaN counted, and a warning that says how it was written.
        EXPECT_NE(out.str().find("1 NaN"), std::string::npos) << out.str();
        EXPECT_NE(err.str().find("warning: \"Output 1\""), std::string::npos) << err.str();
    }
    struct Bad {
        std::vector<std::string> extra;
        const char* message;
    };
    const Bad bad[] = {
        {{"--out", "Output 1=" + P("x.mp3")}, "render does not write .mp3 files; it writes .wav"},
        {{"--out", "Output 1=" + P("noext")}, "the name has no extension"},
        {{"--out", "Output 1=" + P("x.flac"), "--bits", "32"}, "FLAC holds 16 or 24 bits"},
        {{"--out", "Output 1=" + P("x.flac"), "--bits", "float"}, "FLAC holds 16 or 24 bits"},
        {{"--out", "Output 1=" + P("x.ogg"), "--bits", "16"}, "--bits does not apply to Ogg"},
        {{"--out", "Output 1=" + P("x.wav"), "--bits", "12"}, "'12' is not 16, 24, 32 or float"},
        {{"--out", "Output 1=" + P("x.wav"), "--plot", P("x.png")}, "the plot is SVG"},
        {{"--out", "Output 1=" + P("x.wav"), "--tail", "--tail=soon"}, "--tail: bad length"},
        {{"--out", "Output 1=" + P("x.wav"), "--tail=4000"}, "--tail: bad length"},
    };
    for (const Bad& b : bad) {
        std::vector<std::string> args = {kLimiter, "--in", P("in.wav")};
        args.insert(args.end(), b.extra.begin(), b.extra.end());
        EXPECT_EQ(Render(args), kRenderUsage) << b.message;
        EXPECT_NE(err.str().find(b.message), std::string::npos) << err.str();
        EXPECT_NE(err.str().find("(`vexhost render --help` shows the usage)"), std::string::npos);
    }
}

// WAV, FLAC and AIFF files are the same bytes for the same inputs, a
// second apart (no PEAK chunk, no time stamp); Ogg Vorbis cannot be (its
// stream serial number), but reads back.
TEST_F(RenderTest, TheSameInputsGiveTheSameBytes) {
    WriteSound(P("in.wav"), 44100, 2, Sine(5000, 2, 0.8f));
    const std::vector<std::pair<std::string, std::string>> outputs = {
        {"f.wav", ""},  {"i.wav", "24"},  {"s.wav", "16"}, {"f.flac", ""},
        {"f.aiff", ""}, {"i.aiff", "16"}, {"m.wav", ""}};
    auto renderAll = [&](const std::string& prefix) {
        for (const auto& [name, bits] : outputs) {
            const std::string file = P(prefix + name);
            std::vector<std::string> args = {
                kLimiter,           "--in",  P("in.wav"),       "--set", "Peak (V)=0.5", "--out",
                "Output 1=" + file, "--out", "Output 2=" + file};
            // Three channels: WAVE_FORMAT_EXTENSIBLE.
            if (name == "m.wav") args.insert(args.end(), {"--out", "Max Out=" + file});
            if (!bits.empty()) args.insert(args.end(), {"--bits", bits});
            ASSERT_EQ(Render(args), kRenderOk) << name << err.str();
        }
    };
    renderAll("");
    usleep(1100000);  // a PEAK chunk's time stamp counts seconds
    renderAll("again_");
    for (const auto& [name, bits] : outputs) {
        const std::string first = FileText(P(name));
        EXPECT_FALSE(first.empty());
        EXPECT_TRUE(first == FileText(P("again_" + name))) << name << " " << bits;
        EXPECT_EQ(first.find("PEAK"), std::string::npos) << name;
    }
    EXPECT_EQ(ReadSound(P("m.wav")).format, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT);
    ASSERT_EQ(Render({kLimiter, "--in", P("in.wav"), "--out", "Output 1=" + P("o.ogg")}), kRenderOk)
        << err.str();
    EXPECT_EQ(ReadSound(P("o.ogg")).length(), 5000);
}

// What a user reads when something is wrong: pins by name, the kind of
// value a pin takes in words, close names for a mistyped module or pin, and
// why a file cannot be written in the file system's words.
TEST_F(RenderTest, MessagesSayWhatIsWrongInWords) {
    WriteSound(P("st.wav"), 44100, 2, Sine(2000, 2, 0.5f));
    fs::create_directories(dir / "locked");
    const std::string in = P("st.wav");
    const std::string o = "Output 1=" + P("o.wav");
    struct Case {
        std::vector<std::string> args;
        int code;
        std::string message;
    };
    const Case cases[] = {
        {{kLimiter, "--in", in, "--set", "Peak (V)=-6dB", "--out", o},
         kRenderBadPin,
         "'-6dB' is not a value for pin 3 \"Peak (V)\"; it takes a number, such as 0.5"},
        {{"wz_PeakFollowerMAX", "--in", in, "--set", "Mode (SE / MS)=ms", "--out",
          "Envelope Out >=" + P("o.wav")},
         kRenderBadPin,
         "'ms' is not a choice of pin 5 \"Mode (SE / MS)\"; it takes one of its choices, by name "
         "or number: SE (0) or MS (1)"},
        {{"wz_limiter(sse)", "--in", in, "--out", o},
         kRenderNoModule,
         "did you mean \"wz_Limiter(SSE)\"?"},
        {{"limiter", "--in", in, "--out", o}, kRenderNoModule, "did you mean \"wz_Limiter(SSE)\"?"},
        {{"wz_PeakFolowerMAX", "--in", in, "--out", o},
         kRenderNoModule,
         "did you mean \"wz_PeakFollowerMAX\"?"},
        {{"zzz", "--in", in, "--out", o},
         kRenderNoModule,
         "the modules render can play: \"wz_Limiter(SSE)\""},
        {{kLimiter, "--in", in, "--out", "output_1=" + P("o.wav")},
         kRenderBadPin,
         "no pin \"output_1\"; did you mean \"Output 1\""},
        {{kLimiter, "--in", in, "--out", "Outptu 2=" + P("o.wav")},
         kRenderBadPin,
         "did you mean \"Output 2\""},
        {{kLimiter, "--in", in, "--set", "peak=1", "--out", o},
         kRenderBadPin,
         "did you mean \"Peak (V)\"?"},
        {{kLimiter, "--in", in, "--out", "Output 1=" + P("nodir") + "/o.wav"},
         kRenderWriteError,
         "cannot write '" + P("nodir") + "/o.wav': the folder '" + P("nodir") + "' does not exist"},
        {{kLimiter, "--in", in, "--out", o, "--plot", P("nodir") + "/p.svg"},
         kRenderWriteError,
         "does not exist"},
        {{kLimiter, "--in", P("nothere.wav"), "--out", o},
         kRenderBadInput,
         "nothere.wav': no such file"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Render(c.args), c.code) << c.message << "\n" << err.str();
        EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
        EXPECT_EQ(err.str().find("System error"), std::string::npos) << err.str();
    }
    // Permission is only refused to a user other than root.
    if (geteuid() != 0) {
        fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_EQ(Render({kLimiter, "--in", in, "--out", "Output 1=" + P("locked") + "/o.wav"}),
                  kRenderWriteError);
        EXPECT_NE(err.str().find("/o.wav': permission denied"), std::string::npos) << err.str();
        fs::permissions(dir / "locked", fs::perms::owner_all);
    }
}

// A file that outgrows what it may be (here the process's file size limit,
// whose signal SIGXFSZ would kill a program that does not ignore it) fails
// in words while it is written, and leaves nothing behind: the older files
// stay as they were, every one of them, also those written in full.
TEST_F(RenderTest, AWriteThatFailsMidwaySaysWhy) {
    SKIP_UNDER_USER_EMULATION();
    WriteSound(P("st.wav"), 44100, 2, Sine(200000, 2, 0.5f));
    WriteSound(P("short.wav"), 44100, 2, Sine(900, 2, 0.5f));
    struct Case {
        std::vector<std::string> args;
        rlim_t limit;
        std::string message;
    };
    const Case cases[] = {
        {{"--in", P("st.wav"), "--out", "Output 1=" + P("big.wav")},
         100000,
         "cannot write '" + P("big.wav") +
             "': the file has grown past the largest size allowed here"},
        // The sound fits, the plot does not: the sound is not replaced either.
        {{"--in", P("short.wav"), "--out", "Output 1=" + P("small.wav"), "--bits", "16", "--plot",
          P("p.svg")},
         20000,
         "cannot write the plot '" + P("p.svg") +
             "': the file has grown past the largest size allowed here"},
    };
    for (const Case& c : cases) {
        for (const char* name : {"big.wav", "small.wav", "p.svg"})
            std::ofstream(P(name)) << "an older file";
        std::fflush(nullptr);
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // As a shell leaves it: SIGXFSZ kills unless vexhost ignores it.
            std::signal(SIGXFSZ, SIG_DFL);
            struct rlimit limit = {c.limit, c.limit};
            setrlimit(RLIMIT_FSIZE, &limit);
            std::vector<std::string> args = {VEXLOW_PACK_PATH, kLimiter, "--notes", kNotes};
            args.insert(args.end(), c.args.begin(), c.args.end());
            std::ostringstream quiet, messages;
            const int code = RenderCommand(args, quiet, messages);
            const std::string text = messages.str();
            if (write(pipeFds[1], text.data(), text.size()) < 0) _exit(99);
            _exit(code);
        }
        close(pipeFds[1]);
        std::string text;
        char buffer[512];
        for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<size_t>(n));
        close(pipeFds[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), kRenderWriteError) << text;
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
        for (const char* name : {"big.wav", "small.wav", "p.svg"})
            EXPECT_EQ(FileText(P(name)), "an older file") << name;
        EXPECT_EQ(TempFiles(dir), std::vector<std::string>());
    }
}

// A destination that cannot be replaced when the render ends (a folder
// now, a mount point, a file the system keeps from change): no output is
// replaced, the outputs that were moved into place before it are put back,
// those that were not there before go again, and the exit code says so.
TEST_F(RenderTest, AnOutputThatCannotBeReplacedReplacesNone) {
    SKIP_UNDER_USER_EMULATION();
    auto olderFiles = [&] {
        for (const char* name : {"one.wav", "two.wav", "p.svg"})
            std::ofstream(P(name)) << "older " << name;
        fs::remove(P("new.wav"));
    };
    auto unchanged = [&](const std::string& when) {
        for (const char* name : {"one.wav", "two.wav", "p.svg"})
            EXPECT_EQ(FileText(P(name)), std::string("older ") + name) << name << ", " << when;
        EXPECT_FALSE(fs::exists(P("new.wav"))) << when;
        EXPECT_EQ(TempFiles(dir), std::vector<std::string>()) << when;
    };
    WriteSound(P("in.wav"), 44100, 2, Sine(3000, 2, 0.5f));
    const std::vector<std::string> args = {kLimiter,
                                           "--in",
                                           P("in.wav"),
                                           "--out",
                                           "Output 1=" + P("new.wav"),
                                           "--out",
                                           "Output 2=" + P("one.wav"),
                                           "--out",
                                           "Max Out=" + P("two.wav"),
                                           "--plot",
                                           P("p.svg")};

    // For anyone: the last output becomes a folder while the render reads
    // its input (standard input here, fed in two halves), after every check
    // at the start; it is checked again before the first file moves.
    olderFiles();
    const std::string wav = [&] {
        WriteSound(P("stream.wav"), 44100, 2, Sine(3000, 2, 0.5f),
                   SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        return FileText(P("stream.wav"));
    }();
    std::vector<std::string> fromStdin = args;
    fromStdin[2] = "-";
    std::fflush(nullptr);
    int feed[2];
    ASSERT_EQ(pipe(feed), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(feed[1]);
        dup2(feed[0], 0);
        fromStdin.insert(fromStdin.begin(), {VEXLOW_PACK_PATH, "--notes", kNotes});
        std::ostringstream quiet;
        _exit(RenderCommand(fromStdin, quiet, quiet));
    }
    close(feed[0]);
    ASSERT_EQ(write(feed[1], wav.data(), wav.size() / 2), static_cast<ssize_t>(wav.size() / 2));
    for (int k = 0; k < 2000 && TempFiles(dir).size() < 4; ++k) usleep(5000);
    EXPECT_EQ(TempFiles(dir).size(), 4u);
    fs::rename(P("two.wav"), P("two.moved"));
    fs::create_directories(dir / "two.wav");
    { std::ofstream(P("two.wav/inside")) << "a file in it"; }
    const size_t rest = wav.size() - wav.size() / 2;
    ASSERT_EQ(write(feed[1], wav.data() + wav.size() / 2, rest), static_cast<ssize_t>(rest));
    close(feed[1]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), kRenderWriteError);
    EXPECT_EQ(FileText(P("two.wav/inside")), "a file in it");
    fs::remove_all(dir / "two.wav");
    fs::rename(P("two.moved"), P("two.wav"));
    unchanged("a folder");

    // As root: a mount point (a bind mount, over the second output and
    // over the plot), and a file marked immutable. The outputs before it
    // are moved into place first, then put back.
    if (geteuid() != 0) GTEST_SKIP() << "mount points and immutable files need root";
    struct Case {
        const char* name;
        bool immutable;
        std::string message;
    };
    const Case cases[] = {
        {"two.wav", false,
         "cannot write '" + P("two.wav") + "': it is in use (a mount point, or locked)"},
        {"p.svg", false,
         "cannot write the plot '" + P("p.svg") + "': it is in use (a mount point, or locked)"},
        {"two.wav", true, "cannot write '" + P("two.wav") + "': permission denied"},
    };
    { std::ofstream(P("mounted")) << "older two.wav"; }
    for (const Case& c : cases) {
        olderFiles();
        if (!c.immutable) {
            // The file mounted over the name holds the same text.
            { std::ofstream(P("mounted")) << "older " << c.name; }
            if (mount(P("mounted").c_str(), P(c.name).c_str(), nullptr, MS_BIND, nullptr) != 0)
                GTEST_SKIP() << "no bind mount here: " << std::strerror(errno);
        } else if (!SetImmutable(P(c.name), true)) {
            GTEST_SKIP() << "no immutable files here: " << std::strerror(errno);
        }
        EXPECT_EQ(Render(args), kRenderWriteError) << c.name;
        EXPECT_NE(err.str().find(c.message + "; no output was replaced"), std::string::npos)
            << err.str();
        if (c.immutable)
            SetImmutable(P(c.name), false);
        else
            EXPECT_EQ(umount(P(c.name).c_str()), 0) << std::strerror(errno);
        unchanged(c.name);
    }
}

// An input whose header promises more than the file holds (a download that
// stopped, a header that lies) is rendered as far as it goes, with a
// warning that names the file and the frames it holds; the exit code is
// that of the render. A whole file, or one a stream wrote (its lengths
// unknown), gets no warning.
TEST_F(RenderTest, AnInputCutShortIsRenderedAsFarAsItGoesWithAWarning) {
    auto cut = [&](const std::string& from, const std::string& to, size_t bytes) {
        const std::string whole = FileText(P(from));
        std::ofstream(P(to), std::ios::binary) << whole.substr(0, bytes);
    };
    WriteSound(P("whole.wav"), 44100, 2, Sine(10000, 2, 0.5f), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    WriteSound(P("whole.aiff"), 44100, 2, Sine(10000, 2, 0.5f), SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
    WriteSound(P("whole.rf64"), 44100, 2, Sine(10000, 2, 0.5f), SF_FORMAT_RF64 | SF_FORMAT_FLOAT);
    cut("whole.wav", "cut.wav", 20044);  // the header and 5000 frames of 4 bytes
    cut("whole.aiff", "cut.aiff", 20054);
    cut("whole.rf64", "cut.rf64", 40000);
    // FLAC of noise (which does not pack small), cut in the middle of its frames.
    std::vector<float> noise(20000);
    uint32_t seed = 1;
    for (float& x : noise)
        x = static_cast<float>((seed = seed * 1664525u + 1013904223u) >> 8) / 3.4e7f - 0.25f;
    WriteSound(P("whole.flac"), 44100, 2, noise, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    cut("whole.flac", "cut.flac", FileText(P("whole.flac")).size() / 2);
    // A header that gives the lengths as unknown, as a stream writes it.
    std::string stream = FileText(P("whole.wav"));
    for (const size_t at : {size_t{4}, size_t{40}}) stream.replace(at, 4, "\xFF\xFF\xFF\xFF");
    std::ofstream(P("stream.wav"), std::ios::binary) << stream;
    struct Case {
        const char* file;
        int64_t holds;  // frames; -1 for a file that is whole
    };
    const Case cases[] = {
        {"whole.wav", -1},  {"whole.aiff", -1}, {"whole.rf64", -1},
        {"stream.wav", -1}, {"whole.flac", -1}, {"cut.wav", 5000},
        {"cut.aiff", 5000}, {"cut.rf64", -2},   {"cut.flac", -2},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Render(Limiter(P(c.file), P("o.wav"))), kRenderOk) << c.file << err.str();
        const std::string warning = "warning: '" + P(c.file) + "' is cut short";
        const std::string promise = ": its header promises 10000 frames (0.227 s), the file holds ";
        if (c.holds == -1) {
            EXPECT_EQ(err.str().find("cut short"), std::string::npos) << c.file << err.str();
            EXPECT_EQ(ReadSound(P("o.wav")).length(), 10000) << c.file;
            continue;
        }
        EXPECT_NE(err.str().find(warning), std::string::npos) << c.file << "\n" << err.str();
        EXPECT_NE(err.str().find("; the render goes on with what it holds\n"), std::string::npos);
        if (c.holds > 0) {
            EXPECT_NE(err.str().find(warning + promise + std::to_string(c.holds) + " ("),
                      std::string::npos)
                << err.str();
            EXPECT_EQ(ReadSound(P("o.wav")).length(), c.holds) << c.file;
        }
    }
}

// An output of nothing but NaN has no peak: the summary counts what it
// holds, a warning says so, and the render still succeeds.
TEST_F(RenderTest, NotANumberAndInfinityAreCountedNotPeaked) {
    std::vector<float> db(1000, std::nanf(""));
    WriteSound(P("nan.wav"), 44100, 1, db);
    ASSERT_EQ(Render({"wz_DSPdB2Volts", "--in", P("nan.wav"), "--out", "Volts=" + P("v.wav")}),
              kRenderOk)
        << err.str();
    EXPECT_NE(out.str().find("  no finite sample, 1000 NaN\n"), std::string::npos) << out.str();
    EXPECT_EQ(out.str().find("peak 0.000000"), std::string::npos) << out.str();
    EXPECT_NE(err.str().find("warning: \"Volts\" (" + P("v.wav") + ") has 1000 NaN samples"),
              std::string::npos)
        << err.str();
    // Infinity (10^(x/2) past the float range) and numbers mixed: the peak is
    // of the numbers, in the pin's unit, never in dBFS for volts.
    db.assign(1000, 2.0f);
    db[10] = 100.0f;
    WriteSound(P("mixed.wav"), 44100, 1, db);
    ASSERT_EQ(Render({"wz_DSPdB2Volts", "--in", P("mixed.wav"), "--out", "Volts=" + P("v.wav")}),
              kRenderOk)
        << err.str();
    EXPECT_NE(out.str().find("peak 10.000000 ×, 1 infinite"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("mixed.wav  peak 100.000000 V"), std::string::npos) << out.str();
    EXPECT_EQ(out.str().find("dBFS"), std::string::npos) << out.str();
    EXPECT_NE(err.str().find("1 infinite sample, written as they are"), std::string::npos)
        << err.str();
    // A setting the module's arithmetic makes NaN of (a limit at infinity):
    // the outputs have no peak to tell, and say what they hold.
    WriteSound(P("st.wav"), 44100, 2, Sine(2000, 2, 0.5f));
    std::vector<std::string> args = Limiter(P("st.wav"), P("o.wav"));
    args[6] = "Peak (V)=inf";
    ASSERT_EQ(Render(args), kRenderOk) << err.str();
    const std::string summary = out.str();
    const size_t outputs = summary.find("\n  out  ");
    ASSERT_NE(outputs, std::string::npos) << summary;
    EXPECT_EQ(summary.find("peak", outputs), std::string::npos) << summary;
    const size_t first = summary.find("  no finite sample, 2000 NaN\n", outputs);
    ASSERT_NE(first, std::string::npos) << summary;
    EXPECT_NE(summary.find("  no finite sample, 2000 NaN\n", first + 1), std::string::npos);
    EXPECT_NE(err.str().find("warning: \"Output 2\" (" + P("o.wav") +
                             "#2) has 2000 NaN samples, written as they are"),
              std::string::npos)
        << err.str();
}

// The texts of a plot and the boxes they are drawn in, as far as a reader
// of the SVG can tell them (x, y, size, anchor, weight, rotation).
struct SvgText {
    std::string text;
    double left, top, right, bottom;
};

std::string Attribute(const std::string& tag, const std::string& name) {
    const size_t at = tag.find(" " + name + "=\"");
    if (at == std::string::npos) return "";
    const size_t from = at + name.size() + 3;
    return tag.substr(from, tag.find('"', from) - from);
}

std::vector<SvgText> TextsOf(const std::string& svg, double* width) {
    *width = std::stod(Attribute(svg.substr(0, svg.find('>')), "width"));
    std::vector<SvgText> texts;
    for (size_t at = svg.find("<text "); at != std::string::npos; at = svg.find("<text ", at + 1)) {
        const size_t close = svg.find('>', at);
        const std::string tag = svg.substr(at, close - at);
        std::string text = svg.substr(close + 1, svg.find("</text>", close) - close - 1);
        for (const auto& [entity, c] : {std::pair<std::string, std::string>{"&amp;", "&"},
                                        {"&lt;", "<"},
                                        {"&gt;", ">"},
                                        {"&quot;", "\""},
                                        {"&#39;", "'"}})
            for (size_t k; (k = text.find(entity)) != std::string::npos;)
                text.replace(k, entity.size(), c);
        const std::string sizeText = Attribute(tag, "font-size");
        const double size = sizeText.empty() ? 13 : std::stod(sizeText);
        const bool bold = Attribute(tag, "font-weight") == "bold";
        const double w = TextWidth(text, size, bold);
        const std::string anchor = Attribute(tag, "text-anchor");
        const std::string transform = Attribute(tag, "transform");
        SvgText t{text, 0, 0, 0, 0};
        if (!transform.empty()) {
            // translate(X Y) rotate(-90), anchored in the middle.
            double x = 0, y = 0;
            std::sscanf(transform.c_str(), "translate(%lf %lf)", &x, &y);
            t = {text, x - size, y - w / 2, x + 0.3 * size, y + w / 2};
        } else {
            const double x = std::stod(Attribute(tag, "x"));
            const double y = std::stod(Attribute(tag, "y"));
            const double left = anchor == "end" ? x - w : anchor == "middle" ? x - w / 2 : x;
            t = {text, left, y - 0.8 * size, left + w, y + 0.25 * size};
        }
        texts.push_back(t);
    }
    return texts;
}

// The plot: units on the axes from the notes (sample values for dBFS
// signals), dBFS only for those, a gain reduction lane for a module with
// gain stages, names as the user gave them, and no two texts overlapping
// nor running off the picture, wide or narrow.
TEST_F(RenderTest, PlotShowsUnitsAndGainAndKeepsTextsApart) {
    WriteSound(P("burst.wav"), 44100, 2, Sine(30000, 2, 1.0f, 0.002));
    std::vector<float> ramp(20000);
    for (size_t k = 0; k < ramp.size(); ++k) ramp[k] = -4.0f + 4.0f * k / ramp.size();
    WriteSound(P("ramp.wav"), 44100, 1, ramp);
    const fs::path was = fs::current_path();
    fs::current_path(dir);
    for (const int32_t width : {1110, 400, 320}) {
        const std::string w = std::to_string(width);
        ASSERT_EQ(Render({kLimiter, "--in", "burst.wav", "--set", "Peak (V)=0.5", "--out",
                          "Output 1=limited.wav", "--out", "Output 2=limited.wav", "--out",
                          "Max Out=max.wav", "--tail", "--plot", "limiter.svg", "--plot-width", w}),
                  kRenderOk)
            << err.str();
        const std::string limiter = FileText(P("limiter.svg"));
        ASSERT_EQ(Render({"wz_DSPdB2Volts", "--in", "ramp.wav", "--out", "Volts=volts.wav",
                          "--tail", "--plot", "converter.svg", "--plot-width", w}),
                  kRenderOk)
            << err.str();
        const std::string converter = FileText(P("converter.svg"));

        for (const std::string* svg : {&limiter, &converter}) {
            double pictureWidth = 0;
            const std::vector<SvgText> texts = TextsOf(*svg, &pictureWidth);
            EXPECT_EQ(pictureWidth, width);
            for (size_t a = 0; a < texts.size(); ++a) {
                const SvgText& t = texts[a];
                EXPECT_GE(t.left, 0) << width << ": " << t.text;
                EXPECT_LE(t.right, pictureWidth) << width << ": " << t.text;
                for (size_t b = a + 1; b < texts.size(); ++b) {
                    const SvgText& u = texts[b];
                    const bool apart = t.right <= u.left || u.right <= t.left ||
                                       t.bottom <= u.top || u.bottom <= t.top;
                    EXPECT_TRUE(apart) << width << ": '" << t.text << "' and '" << u.text << "'";
                }
            }
            // No marker line crosses a text.
            for (size_t at = svg->find("stroke-dasharray=\"5 4\""); at != std::string::npos;
                 at = svg->find("stroke-dasharray=\"5 4\"", at + 1)) {
                const std::string tag = svg->substr(svg->rfind("<line", at), 200);
                const double x = std::stod(Attribute(tag, "x1"));
                const double y1 = std::stod(Attribute(tag, "y1"));
                const double y2 = std::stod(Attribute(tag, "y2"));
                for (const SvgText& t : texts)
                    EXPECT_FALSE(x > t.left && x < t.right && y2 > t.top && y1 < t.bottom)
                        << width << ": the marker line at " << x << " crosses '" << t.text << "'";
            }
            // A narrow picture's fonts stay legible when it is shown 360 px wide.
            for (size_t at = svg->find("font-size=\""); at != std::string::npos && width <= 400;
                 at = svg->find("font-size=\"", at + 1))
                EXPECT_GE(std::stod(svg->substr(at + 11)) * 360.0 / width, 11.0);
        }
        for (const char* words : {">sample value<", "Gain reduction (dB)", "burst.wav#1",
                                  "limited.wav#2", "end of burst.wav", ">asleep<", "(-6.0 dBFS)"})
            EXPECT_NE(limiter.find(words), std::string::npos) << width << ": " << words;
        EXPECT_EQ(limiter.find(dir.string()), std::string::npos) << "names as given, not absolute";
        // Volts are a ratio here (×), the input dB in volts: no dBFS anywhere.
        EXPECT_NE(converter.find(">V<"), std::string::npos);
        EXPECT_NE(converter.find(">×<"), std::string::npos);
        EXPECT_EQ(converter.find("dBFS"), std::string::npos);
        EXPECT_EQ(converter.find("Gain reduction"), std::string::npos);
    }
    fs::current_path(was);
    // The lane of the gain: 20 log10(|in| / |out|) of the louder input; a
    // sine of 1.0 limited to 0.5 is 6 dB at most.
    const std::string limiter = FileText(P("limiter.svg"));
    EXPECT_NE(limiter.find("at most 6.0 dB"), std::string::npos);
}

// The plot draws one lane per signal, and its size depends on the picture,
// not on the length of the sound.
TEST_F(RenderTest, PlotHasALanePerSignalAndStaysSmall) {
    std::vector<size_t> sizes;
    for (int64_t frames : {int64_t{20000}, int64_t{2000000}}) {
        WriteSound(P("in.wav"), 44100, 2, Sine(frames, 2, 1.0f, 0.001));
        std::vector<std::string> args = Limiter(P("in.wav"), P("out.wav"));
        args.insert(args.end(),
                    {"--out", "Max Out=" + P("max.wav"), "--tail", "--plot", P("p.svg")});
        ASSERT_EQ(Render(args), kRenderOk) << err.str();
        const std::string svg = FileText(P("p.svg"));
        EXPECT_EQ(svg.rfind("<svg ", 0), 0u);
        EXPECT_NE(svg.find("</svg>\n"), std::string::npos);
        for (const char* lane :
             {"in: Input 1", "in: Input 2", "out: Output 1", "out: Output 2", "out: Max Out"})
            EXPECT_NE(svg.find(lane), std::string::npos) << lane;
        EXPECT_NE(svg.find("end of " + P("in.wav")), std::string::npos);
        EXPECT_NE(svg.find("asleep<"), std::string::npos);
        sizes.push_back(svg.size());
    }
    EXPECT_LT(sizes[1], sizes[0] * 3 / 2) << "a hundred times the sound, about the same picture";
}

// Names in the plot are drawn whatever bytes they hold: a file name that is
// not UTF-8 gets U+FFFD for its stray bytes, markup characters are escaped,
// and the picture stays a well-formed document.
TEST_F(RenderTest, PlotOfNamesThatAreNotUtf8IsWellFormed) {
    const std::string odd = "in \xFF\xC3<&>\"'.wav";
    WriteSound(P(odd), 44100, 2, Sine(2000, 2, 0.5f));
    std::vector<std::string> args = Limiter(P(odd), P("o\xE2\x82.wav"));
    args.insert(args.end(), {"--plot", P("p.svg")});
    ASSERT_EQ(Render(args), kRenderOk) << err.str();
    const std::string svg = FileText(P("p.svg"));
    EXPECT_EQ(ValidUtf8(svg), svg) << "the picture is UTF-8 throughout";
    EXPECT_NE(svg.find("in \xEF\xBF\xBD\xEF\xBF\xBD&lt;&amp;&gt;&quot;&#39;.wav#1"),
              std::string::npos);
    EXPECT_NE(svg.find("o\xEF\xBF\xBD.wav#2"), std::string::npos);
    // Markup characters only where they are markup: '<' starts a tag, '&'
    // an entity; and every text stands between its own tags.
    for (size_t at = svg.find('<'); at != std::string::npos; at = svg.find('<', at + 1))
        EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(svg[at + 1])) || svg[at + 1] == '/')
            << svg.substr(at, 40);
    for (size_t at = svg.find('&'); at != std::string::npos; at = svg.find('&', at + 1)) {
        bool entity = false;
        for (const char* e : {"&amp;", "&lt;", "&gt;", "&quot;", "&#39;"})
            entity = entity || svg.compare(at, std::strlen(e), e) == 0;
        EXPECT_TRUE(entity) << svg.substr(at, 40);
    }
    double width = 0;
    const std::vector<SvgText> texts = TextsOf(svg, &width);
    size_t opened = 0, closed = 0;
    for (size_t at = 0; (at = svg.find("<text ", at)) != std::string::npos; ++at) ++opened;
    for (size_t at = 0; (at = svg.find("</text>", at)) != std::string::npos; ++at) ++closed;
    EXPECT_EQ(opened, closed);
    EXPECT_EQ(opened, texts.size());
}

// However many merges a long track goes through, no extreme is lost and the
// columns cover the whole signal in order.
TEST(MinMaxTrack, KeepsEveryExtremeAcrossMerges) {
    MinMaxTrack track(100);
    std::vector<float> chunk(777, 0.0f);
    const int64_t spikeAt = 123456;
    int64_t pos = 0;
    while (pos < 1000000) {
        for (size_t k = 0; k < chunk.size(); ++k) {
            const int64_t i = pos + static_cast<int64_t>(k);
            chunk[k] = i == spikeAt ? 5.0f : i == spikeAt + 1 ? -7.0f : 0.001f;
            if (i == 777777) chunk[k] = std::nanf("");
            if (i == 888888) chunk[k] = -INFINITY;
        }
        track.Add(chunk.data(), static_cast<int32_t>(chunk.size()));
        pos += static_cast<int64_t>(chunk.size());
    }
    EXPECT_EQ(track.Length(), pos);
    EXPECT_EQ(track.NotANumber(), 1);
    EXPECT_EQ(track.Infinite(), 1);
    EXPECT_EQ(track.Peak(), 7.0f) << "the peak of the finite samples";
    EXPECT_EQ(track.Lowest(), -7.0f);
    EXPECT_EQ(track.Highest(), 5.0f);
    const std::vector<MinMax> columns = track.Columns(100);
    ASSERT_LE(columns.size(), 100u);
    ASSERT_GE(columns.size(), 50u);
    EXPECT_EQ(columns.front().start, 0);
    EXPECT_EQ(columns.back().end, pos);
    float lo = 0, hi = 0, atSpike = 0;
    for (size_t j = 0; j < columns.size(); ++j) {
        if (j > 0) {
            EXPECT_EQ(columns[j].start, columns[j - 1].end);
        }
        lo = std::min(lo, columns[j].min);
        hi = std::max(hi, columns[j].max);
        if (columns[j].start <= spikeAt && spikeAt < columns[j].end) atSpike = columns[j].max;
    }
    EXPECT_EQ(hi, 5.0f);
    EXPECT_EQ(lo, -INFINITY) << "the columns keep infinities, drawn at the lane's edge";
    EXPECT_EQ(atSpike, 5.0f) << "the spike sits in the column of its time";
    // A short signal keeps one column per sample.
    MinMaxTrack short_(100);
    const float three[] = {1.0f, -1.0f, 0.5f};
    short_.Add(three, 3);
    const std::vector<MinMax> c = short_.Columns(100);
    ASSERT_EQ(c.size(), 3u);
    EXPECT_EQ(c[1].min, -1.0f);
}

}  // namespace
