// vexhost render: sound files through a module of the built pack, its
// stream states and output length, and every kind of bad input.
#include "render.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host.h"
#include "loader.h"
#include "svg_plot.h"

using namespace vexhost;
namespace fs = std::filesystem;

namespace {

const char* const kLimiter = "wz_Limiter(SSE)";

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

    int Render(std::vector<std::string> args) {
        args.insert(args.begin(), {VEXLOW_PACK_PATH});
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
    Pack pack;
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
    args.insert(args.end(), {"--block", std::to_string(block)});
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

// The output runs on past the longest input for the module's countdown: the
// limiter computes one block size more after its inputs stop, in whole calls.
TEST_F(RenderTest, OutputLengthIsTheLongestInputPlusTheCountdown) {
    struct Case {
        int64_t first, second;
        int32_t block;
        int64_t want;
    };
    const Case cases[] = {
        {5000, 5000, 1024, 5000 + (1024 - 904) + 1024},  // ends mid-block: rest of it, then one
        {4096, 4096, 1024, 4096 + 1024},                 // ends on a block boundary
        {3000, 5000, 1024, 5000 + (1024 - 904) + 1024},  // the longer input decides
        {100, 10, 7, 100 + (7 - 2) + 7},
    };
    for (const Case& c : cases) {
        WriteSound(P("a.wav"), 48000, 1, Sine(c.first, 1, 0.3f));
        WriteSound(P("b.wav"), 48000, 1, Sine(c.second, 1, 0.3f));
        ASSERT_EQ(
            Render({kLimiter, "--in", "Input 1=" + P("a.wav"), "--in", "Input 2=" + P("b.wav"),
                    "--block", std::to_string(c.block), "--out", "Output 1=" + P("out.wav")}),
            kRenderOk)
            << err.str();
        const Sound s = ReadSound(P("out.wav"));
        EXPECT_EQ(s.length(), c.want) << c.first << "/" << c.second << " block " << c.block;
        EXPECT_EQ(s.rate, 48000);
        EXPECT_EQ(s.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    }
}

// A file input streams only while it lasts; an input without a file is
// static. The limiter needs both inputs streaming, so with one file it counts
// down at once, sleeps with its outputs held, and wakes when the file ends.
TEST_F(RenderTest, InputsWithoutAFileAreStatic) {
    WriteSound(P("mono.wav"), 44100, 1, std::vector<float>(10000, 0.25f));
    ASSERT_EQ(Render({kLimiter, "--in", "Input 1=" + P("mono.wav"), "--set", "Input 2=0.1", "--set",
                      "Peak (V)=0.5", "--out", "Output 1=" + P("o.wav"), "--out",
                      "Output 2=" + P("o.wav")}),
              kRenderOk)
        << err.str();
    EXPECT_NE(err.str().find("went to sleep at 0.023 s while its inputs still streamed"),
              std::string::npos)
        << err.str();
    const Sound s = ReadSound(P("o.wav"));
    EXPECT_EQ(s.length(), 10000 + (1024 - 10000 % 1024) + 1024);
    for (int64_t i : {int64_t{0}, int64_t{5000}, s.length() - 1}) {
        EXPECT_EQ(s.at(i, 0), 0.25f) << i;
        EXPECT_EQ(s.at(i, 1), 0.1f) << i;
    }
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
    fs::create_directories(dir / "sub");
    const std::string in = "Input 1=" + P("in.wav") + "#1";
    const std::string in2 = "Input 2=" + P("in.wav") + "#2";
    const std::string o = "Output 1=" + P("out.wav");
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* message;
    };
    const std::vector<Case> cases = {
        {{kLimiter, "--in", in, "--in", in2}, kRenderUsage, "--out"},
        {{kLimiter, "--in", "Input 1", "--out", o}, kRenderUsage, "PIN=FILE"},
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
        {{kLimiter, "--in", in, "--out", "Output 1"}, kRenderUsage, "PIN=FILE"},
        {{kLimiter, "--in", "Input 1=" + P("in.wav") + "#0", "--out", o},
         kRenderUsage,
         "channels count from 1"},
        {{"--in", in, "--out", o}, kRenderUsage, "MODULE is required"},
        {{kLimiter, "extra", "--in", in, "--out", o}, kRenderUsage, "unexpected argument 'extra'"},
        {{kLimiter, "--in", in, "--out", o, "--bogus", "1"}, kRenderUsage, "unknown option"},
        {{"no such module", "--in", in, "--out", o}, kRenderNoModule, "no module"},
        {{"99", "--in", in, "--out", o}, kRenderNoModule, "no module"},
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
        {{kLimiter, "--in", in, "--out", o, "--plot", P("in.wav")},
         kRenderPathClash,
         "would be overwritten"},
        {{kLimiter, "--in", in, "--out", o, "--plot", P("out.wav")}, kRenderPathClash, "plot"},
        {{kLimiter, "--in", in, "--out", "Output 1=" + P("sub")}, kRenderWriteError, "directory"},
        {{kLimiter, "--in", in, "--out", "Output 1=" + P("nodir") + "/out.wav"},
         kRenderWriteError,
         "cannot write"},
        {{kLimiter, "--in", in, "--out", o, "--plot", P("nodir") + "/p.svg"},
         kRenderWriteError,
         "cannot write the plot"},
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
        EXPECT_FALSE(fs::exists(P("out.wav.partial"))) << line;
    }
    // The pack itself.
    EXPECT_EQ(RenderCommand({P("nopack.sem"), kLimiter, "--in", in, "--out", o}, out, err),
              kRenderPackError);
}

// Every name the render writes (the outputs, the temporary files they are
// written under, the plot and its temporary file) is checked against every
// input and every other such name, by file identity; and what exists under
// such a name must be a regular file. Nothing is written, nothing is lost.
TEST_F(RenderTest, NoNameWrittenIsAnInputOrAnotherNameWrittenOrNotARegularFile) {
    WriteSound(P("in.wav"), 44100, 2, Sine(2000, 2, 0.5f));
    WriteSound(P("victim.wav.partial"), 44100, 1, Sine(2000, 1, 0.5f));
    WriteSound(P("plot.svg.partial"), 44100, 1, Sine(2000, 1, 0.5f));
    fs::create_hard_link(P("in.wav"), P("hard.wav"));
    fs::create_hard_link(P("in.wav"), P("hardtemp.wav.partial"));
    ASSERT_EQ(mkfifo(P("fifo.wav").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo(P("piped.wav.partial").c_str(), 0644), 0);
    fs::create_symlink(P("elsewhere.wav"), P("linked.wav.partial"));
    fs::create_directories(dir / "sub.wav.partial");
    const std::string in = "Input 1=" + P("in.wav") + "#1";
    const std::string o = "Output 1=" + P("out.wav");
    { std::ofstream(P("out.wav")) << "an older render"; }
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* message;
    };
    const std::vector<Case> cases = {
        // The temporary name of an output is an input.
        {{kLimiter, "--in", "Input 1=" + P("victim.wav.partial"), "--out",
          "Output 1=" + P("victim.wav")},
         kRenderPathClash,
         "is the input file"},
        // ... by identity: a hard link of the input.
        {{kLimiter, "--in", in, "--out", "Output 1=" + P("hard.wav")},
         kRenderPathClash,
         "is the input file"},
        {{kLimiter, "--in", in, "--out", "Output 1=" + P("hardtemp.wav")},
         kRenderPathClash,
         "hardtemp.wav.partial', where output"},
        {{kLimiter, "--in", in, "--out", o, "--plot", P("hard.wav")},
         kRenderPathClash,
         "would be overwritten"},
        // The plot's temporary name is an input.
        {{kLimiter, "--in", "Input 1=" + P("plot.svg.partial"), "--out", o, "--plot",
          P("plot.svg")},
         kRenderPathClash,
         "is the input file"},
        // One name written is another: an output's temporary file is another
        // output, the plot's temporary file is an output, and the other way.
        {{kLimiter, "--in", in, "--out", "Output 1=" + P("a.wav"), "--out",
          "Output 2=" + P("a.wav.partial")},
         kRenderPathClash,
         "one would overwrite the other"},
        {{kLimiter, "--in", in, "--out", "Output 1=" + P("p.svg.partial"), "--plot", P("p.svg")},
         kRenderPathClash,
         "one would overwrite the other"},
        {{kLimiter, "--in", in, "--out", "Output 1=" + P("q.wav"), "--plot", P("q.wav.partial")},
         kRenderPathClash,
         "one would overwrite the other"},
        // Devices, FIFOs, links and directories under a name written.
        {{kLimiter, "--in", in, "--out", "Output 1=/dev/null"},
         kRenderWriteError,
         "exists and is not a regular file (a character device)"},
        {{kLimiter, "--in", in, "--out", o, "--plot", "/dev/null"},
         kRenderWriteError,
         "the plot '/dev/null' exists and is not a regular file"},
        {{kLimiter, "--in", in, "--out", "Output 1=" + P("fifo.wav")},
         kRenderWriteError,
         "is not a regular file (a FIFO)"},
        {{kLimiter, "--in", in, "--out", "Output 1=" + P("piped.wav")},
         kRenderWriteError,
         "piped.wav.partial', where output"},
        {{kLimiter, "--in", in, "--out", "Output 1=" + P("linked.wav")},
         kRenderWriteError,
         "(a symbolic link)"},
        {{kLimiter, "--in", in, "--out", "Output 1=" + P("sub.wav")},
         kRenderWriteError,
         "is a directory"},
    };
    const std::string original = FileText(P("in.wav"));
    const std::string victim = FileText(P("victim.wav.partial"));
    const std::string plotInput = FileText(P("plot.svg.partial"));
    for (const Case& c : cases) {
        std::string line;
        for (const std::string& a : c.args) line += a + " ";
        EXPECT_EQ(Render(c.args), c.code) << line << "\n" << err.str();
        EXPECT_NE(err.str().find(c.message), std::string::npos) << line << "\n" << err.str();
        EXPECT_EQ(FileText(P("in.wav")), original) << line;
        EXPECT_EQ(FileText(P("hardtemp.wav.partial")), original) << line;
        EXPECT_EQ(FileText(P("victim.wav.partial")), victim) << line;
        EXPECT_EQ(FileText(P("plot.svg.partial")), plotInput) << line;
        EXPECT_EQ(FileText(P("out.wav")), "an older render") << line;
        for (const char* never :
             {"victim.wav", "plot.svg", "a.wav", "a.wav.partial", "p.svg", "p.svg.partial", "q.wav",
              "hardtemp.wav", "elsewhere.wav", "out.wav.partial"})
            EXPECT_FALSE(fs::exists(P(never))) << never << " after " << line;
        EXPECT_TRUE(fs::is_fifo(P("fifo.wav")) && fs::is_fifo(P("piped.wav.partial"))) << line;
        EXPECT_TRUE(fs::is_symlink(P("linked.wav.partial"))) << line;
        EXPECT_TRUE(fs::is_character_file("/dev/null")) << line;
    }
}

// Ctrl-C or SIGTERM in the middle of a render: the unfinished files are
// removed, the older output stays, and the exit code says which signal came
// (128 + its number, as a shell reports a program it ends).
TEST_F(RenderTest, AnInterruptedRenderRemovesItsUnfinishedFiles) {
    // Ten minutes of sound in calls of one sample: long enough to be caught
    // in the middle. FLAC keeps the file small.
    WriteSound(P("long.flac"), 8000, 1, std::vector<float>(8000 * 600, 0.25f),
               SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    for (const int signal : {SIGINT, SIGTERM}) {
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
        for (int k = 0; k < 2000 && !fs::exists(P("out.wav.partial")); ++k) usleep(5000);
        EXPECT_TRUE(fs::exists(P("out.wav.partial")));
        usleep(50000);
        kill(child, signal);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), signal == SIGINT ? 130 : 143);
        EXPECT_EQ(WEXITSTATUS(status), signal == SIGINT ? kRenderInterrupted : kRenderTerminated);
        EXPECT_FALSE(fs::exists(P("out.wav.partial")));
        EXPECT_FALSE(fs::exists(P("out.svg.partial")));
        EXPECT_FALSE(fs::exists(P("out.svg")));
        EXPECT_EQ(FileText(P("out.wav")), "an older render");
    }
}

// What only some modules of the pack have: a module that is not built yet,
// one without audio outputs, an audio-side module with control-rate inputs.
TEST_F(RenderTest, ModulesThatCannotRenderAndPinsThatAreNotAudio) {
    WriteSound(P("in.wav"), 44100, 1, Sine(100, 1, 0.5f));
    const std::string file = P("in.wav");
    int checked = 0;
    for (const ModuleInfo& m : pack.List()) {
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
        const std::vector<PinInfo> pins = ReadPins(plug);
        plug->close(plug);
        int32_t audioIn = -1, audioOut = -1, control = -1, gui = -1;
        for (const PinInfo& p : pins) {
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

// The plot draws one lane per signal, and its size depends on the picture,
// not on the length of the sound.
TEST_F(RenderTest, PlotHasALanePerSignalAndStaysSmall) {
    std::vector<size_t> sizes;
    for (int64_t frames : {int64_t{20000}, int64_t{2000000}}) {
        WriteSound(P("in.wav"), 44100, 2, Sine(frames, 2, 1.0f, 0.001));
        std::vector<std::string> args = Limiter(P("in.wav"), P("out.wav"));
        args.insert(args.end(), {"--out", "Max Out=" + P("max.wav"), "--plot", P("p.svg")});
        ASSERT_EQ(Render(args), kRenderOk) << err.str();
        const std::string svg = FileText(P("p.svg"));
        EXPECT_EQ(svg.rfind("<svg ", 0), 0u);
        EXPECT_NE(svg.find("</svg>\n"), std::string::npos);
        for (const char* lane :
             {"in: Input 1", "in: Input 2", "out: Output 1", "out: Output 2", "out: Max Out"})
            EXPECT_NE(svg.find(lane), std::string::npos) << lane;
        EXPECT_NE(svg.find("end of in.wav"), std::string::npos);
        EXPECT_NE(svg.find(">asleep<"), std::string::npos);
        sizes.push_back(svg.size());
    }
    EXPECT_LT(sizes[1], sizes[0] * 3 / 2) << "a hundred times the sound, about the same picture";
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
        }
        track.Add(chunk.data(), static_cast<int32_t>(chunk.size()));
        pos += static_cast<int64_t>(chunk.size());
    }
    EXPECT_EQ(track.Length(), pos);
    EXPECT_EQ(track.NotANumber(), 1);
    EXPECT_EQ(track.Peak(), 7.0f);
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
    EXPECT_EQ(lo, -7.0f);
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
