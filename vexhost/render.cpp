/*
 * Streams sound files through one module of a pack and writes its audio outputs as float WAV
 * files, with an optional SVG plot. Render::Main takes the steps in order: Parse reads the
 * options, Prepare loads the module and checks every pin and path before it creates a file, Run
 * processes block by block, and Finish puts the results in place. Sources feed input pins through
 * Feed records, and Taps copy output pins into the interleaved buffers of Sinks. All steps share
 * one sample clock, m_clock, by which file ends, sleep changes and the tail limit are timed.
 * Outputs grow under a temporary name and are renamed at the end, so an error or a signal during
 * the render leaves earlier files as they were.
 */
#include "render.h"

#include <sndfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "cli.h"
#include "host.h"
#include "loader.h"
#include "svg_plot.h"

namespace fs = std::filesystem;

namespace vexhost {

const char* const kRenderSynopsis =
    "vexhost render PACK MODULE [--rate HZ] [--block N] [--in PIN=FILE[#CH]]...\n"
    "               [--set PIN=VALUE]... --out PIN=FILE... [--plot FILE.svg]";

// A malformed command line ends every command the same way.
static_assert(kRenderUsage == kUsageExit);

namespace {

constexpr int32_t kDefaultBlock = 1024;
constexpr int32_t kMaxBlock = 65536;
// After the inputs have ended the module runs on until it sleeps, but no
// longer than this.
constexpr double kMaxTailSeconds = 60.0;

// Closes without looking at the result, which is enough for inputs and abandoned outputs. Finish
// closes the finished outputs itself, because there the result matters.
struct SndFileCloser {
    void operator()(SNDFILE* f) const {
        if (f) sf_close(f);
    }
};
using SndFile = std::unique_ptr<SNDFILE, SndFileCloser>;

// One input file, read once per block for every pin it feeds.
struct Source {
    std::string path;  // as given
    fs::path canonical;
    SndFile file;
    // Zeroed because libsndfile wants the format field to be 0 when it opens an ordinary file for
    // reading; sf_open then fills in rate, channels and frames.
    SF_INFO info{};
    std::vector<float> frames;  // one block, interleaved
    int32_t got = 0;            // frames read into `frames` for the current block
    // Turns true when the block that holds the file's end is read, before that block is processed.
    // The exact moment of the end is `length`, on the same clock as m_clock.
    bool ended = false;
    int64_t length = 0;  // frames, known once ended
};

// An audio input fed from one channel of a source.
struct Feed {
    int32_t pin = 0;
    size_t source = 0;
    int32_t channel = 0;  // from 0
    float last = 0.0f;    // held once the file has ended
    MinMaxTrack track;
};

// One output file: every --out naming it adds a channel, in the order given.
struct Sink {
    std::string path;
    fs::path target;
    fs::path temp;
    SndFile file;
    int32_t channels = 0;
    std::vector<float> frames;  // one block, interleaved
    bool created = false;       // the render made `temp`, so it removes it unless done
    bool done = false;
    // The file is closed before it is removed, since Windows does not delete an open file. Without
    // `created`, a failed open could lead to the removal of a file the render did not make.
    ~Sink() {
        file.reset();
        std::error_code ec;
        if (created && !done) fs::remove(temp, ec);
    }
};

// An audio output pin recorded into one channel of a sink. `sink` is an index into the list of
// sinks and `channel` counts from 0.
struct Tap {
    int32_t pin = 0;
    size_t sink = 0;
    int32_t channel = 0;
    MinMaxTrack track;
};

// A moment on the render's clock, in samples, that the plot labels.
struct Marker {
    int64_t clock;
    std::string label;
};

// Whether two names are one file: the same device and inode (on Windows, the
// volume and file index) where both exist, else the same absolute path with
// the existing part of it resolved.
bool SameFile(const fs::path& a, const fs::path& b) {
#ifdef _WIN32
    std::error_code ec;
    // Identity is asked of the file system only when both exist; otherwise the path comparison at
    // the end decides.
    if (fs::exists(a, ec) && fs::exists(b, ec)) return fs::equivalent(a, b, ec);
#else
    struct stat sa, sb;
    const bool hasA = stat(a.c_str(), &sa) == 0;
    const bool hasB = stat(b.c_str(), &sb) == 0;
    // Device and inode also match for two hard links to one file, which no comparison of paths
    // would show.
    if (hasA && hasB) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    // A name that exists and one that does not cannot be the same file, so the paths need no
    // comparing.
    if (hasA || hasB) return false;
#endif
    std::error_code ec;
    // Resolves links in the part of the path that exists, so that two spellings of a file not yet
    // created, one through a linked folder, still compare equal.
    const fs::path ca = fs::weakly_canonical(fs::absolute(a, ec), ec);
    const fs::path cb = fs::weakly_canonical(fs::absolute(b, ec), ec);
    return ca == cb;
}

// Words for the error about an existing name that is not a regular file. The caller has dealt with
// missing names, regular files and directories already, and a symbolic link turns up only for
// temporary names, where links are not followed.
const char* TypeName(fs::file_type type) {
    switch (type) {
        case fs::file_type::symlink: return "a symbolic link";
        case fs::file_type::block: return "a block device";
        case fs::file_type::character: return "a character device";
        case fs::file_type::fifo: return "a FIFO";
        case fs::file_type::socket: return "a socket";
        default: return "not a file render can replace";
    }
}

// The signal that asked the render to stop, or 0. The handler only sets
// it; the render looks at it between blocks.
volatile std::sig_atomic_t g_signal = 0;

// Does nothing but store the number, because little else is allowed in a signal handler: writing
// files or printing from here could break into the same work in the main code. A second signal
// overwrites the first.
extern "C" void OnStopSignal(int signal) {
    g_signal = signal;
}

// SIGINT and SIGTERM go to OnStopSignal while it lives; the previous
// handlers come back afterwards. A signal that was ignored when vexhost
// started (a job in the background of a shell, nohup) stays ignored.
class SignalWatch {
public:
    SignalWatch() {
        // Cleared before the handlers go in, so that a signal kept from an earlier render in this
        // process does not stop the new one.
        g_signal = 0;
        m_int = std::signal(SIGINT, OnStopSignal);
        // std::signal tells the previous handler only by replacing it, so the ignored state is
        // found out afterwards and put back.
        if (m_int == SIG_IGN) std::signal(SIGINT, SIG_IGN);
        m_term = std::signal(SIGTERM, OnStopSignal);
        if (m_term == SIG_IGN) std::signal(SIGTERM, SIG_IGN);
    }
    ~SignalWatch() {
        // SIG_ERR means that installing the handler failed, so there is no previous one to give
        // back and the default is set.
        std::signal(SIGINT, m_int == SIG_ERR ? SIG_DFL : m_int);
        std::signal(SIGTERM, m_term == SIG_ERR ? SIG_DFL : m_term);
    }
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

private:
    void (*m_int)(int) = SIG_DFL;
    void (*m_term)(int) = SIG_DFL;
};

bool IsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(fileno(stderr)) != 0;
#endif
}

// A progress bar on standard error, drawn only once the work has run for a
// second and looks set to take a few more.
class Progress {
public:
    // The total is at least 1 because Update divides by it. Run passes the length of the longest
    // input, without the tail, whose length is not known beforehand.
    Progress(bool enabled, int64_t total)
        : m_enabled(enabled),
          m_total(std::max<int64_t>(total, 1)),
          m_start(std::chrono::steady_clock::now()) {}
    ~Progress() { Finish(); }

    // Meant to be called once per block; the clock is read on every 64th call only, which keeps
    // small blocks cheap.
    void Update(int64_t done) {
        if (!m_enabled || ++m_calls % 64 != 0) return;
        const auto now = std::chrono::steady_clock::now();
        const double elapsed = std::chrono::duration<double>(now - m_start).count();
        // Held at 1 because in the tail `done` runs past the total; without it the bar would be
        // given more than its 30 places.
        const double fraction = std::min(1.0, static_cast<double>(done) / m_total);
        if (!m_shown) {
            // elapsed / fraction estimates the whole run. After 1.2 s at 0.3 it is 4 s and the bar
            // appears; after 1.2 s at 0.5 it is 2.4 s and nothing is drawn. The test for 0 comes
            // before the division.
            if (elapsed < 1.0 || fraction <= 0 || elapsed / fraction < 3.0) return;
            m_shown = true;
        }
        // Limits drawing to about ten times a second.
        if (std::chrono::duration<double>(now - m_drawn).count() < 0.1) return;
        m_drawn = now;
        const int width = 30;
        const int filled = static_cast<int>(fraction * width);
        std::string bar(static_cast<size_t>(filled), '#');
        bar.append(static_cast<size_t>(width - filled), '.');
        // The estimated whole less the time used: 2 s at a quarter gives 8 - 2 = 6 s left.
        const double left = fraction > 0 ? elapsed / fraction - elapsed : 0;
        std::fprintf(stderr, "\rrendering [%s] %3d%%  %.0f s left ", bar.c_str(),
                     static_cast<int>(fraction * 100), left);
        std::fflush(stderr);
    }

    // Blanks the bar's line so the summary starts on an empty one. It clears m_shown, so the
    // destructor's call after Run's own prints nothing.
    void Finish() {
        if (!m_shown) return;
        std::fprintf(stderr, "\r%60s\r", "");
        std::fflush(stderr);
        m_shown = false;
    }

private:
    bool m_enabled;
    int64_t m_total;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_drawn{};
    int64_t m_calls = 0;
    bool m_shown = false;
};

std::string PinLabel(const PinInfo& pin) {
    return "pin " + std::to_string(pin.index) + " \"" + pin.name + "\"";
}

// Samples as seconds with milliseconds: 22050 samples at 44100 Hz give "0.500 s".
std::string Seconds(int64_t samples, double rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(samples) / rate);
    return text;
}

// The linear peak and its level against full scale: 0.5 gives "peak 0.500000 (-6.0 dBFS)". Silence
// has its own branch, since log10(0) is minus infinity and its printed form is not the same
// everywhere.
std::string PeakText(float peak) {
    char text[64];
    if (peak > 0)
        std::snprintf(text, sizeof text, "peak %.6f (%.1f dBFS)", static_cast<double>(peak),
                      20.0 * std::log10(static_cast<double>(peak)));
    else
        std::snprintf(text, sizeof text, "peak %.6f (-inf dBFS)", static_cast<double>(peak));
    return text;
}

// One render from command line to files. Main is meant to be called once per object, since the
// clock, the lists and the flags are not reset. The steps return false after Fail has printed the
// message and stored the exit code.
class Render {
public:
    Render(std::ostream& out, std::ostream& err) : m_out(out), m_err(err) {}
    // Closes the plot before removing it, for the same reason as in Sink. After a successful
    // rename m_plotCreated is false and nothing is removed. The sinks clean up after themselves
    // when the members are destroyed.
    ~Render() {
        m_plotFile.close();
        std::error_code ec;
        if (m_plotCreated) fs::remove(m_plotTemp, ec);
    }

    int Main(const std::vector<std::string>& args) {
        if (const int code = Parse(args); code != CommandLine::kGoOn) return code;
        // From here on an interruption (Ctrl-C, SIGTERM) ends the render
        // between two blocks, and the unfinished files go with it.
        const SignalWatch watch;
        // The chain stops at the first step that fails, and m_code then holds its exit code. The
        // extra look at the signal catches one that came after Run's last check; Finish itself no
        // longer looks, so the renaming is not broken off by a signal that watch catches.
        if (!Prepare() || !Run() || Interrupted() || !Finish()) return m_code;
        return kRenderOk;
    }

private:
    struct InArg {
        std::string pin, file, text;
        int32_t channel = 1;
    };
    // The value stays text here because its meaning depends on the pin's type, which is known only
    // once the module is loaded. The plot's title also shows it as typed.
    struct SetArg {
        std::string pin, value;
    };
    struct OutArg {
        std::string pin, file;
    };

    // True, with the message and the exit code, once SIGINT or SIGTERM came.
    bool Interrupted() {
        // Read once, so that the exit code and the signal named in the message agree even if
        // another signal arrives in between.
        const int caught = g_signal;
        if (caught == 0) return false;
        Fail(caught == SIGINT ? kRenderInterrupted : kRenderTerminated,
             std::string("interrupted by ") + (caught == SIGINT ? "SIGINT" : "SIGTERM") +
                 "; the unfinished output files are removed");
        return true;
    }

    // Returns false in every case, so a step can report and leave with `return Fail(...)`. The
    // code is kept for Main to return.
    bool Fail(int code, const std::string& message) {
        m_err << "vexhost render: " << message << "\n";
        m_code = code;
        return false;
    }

    // ---- the command line
    // PIN=REST with both parts given (REST may be empty where `emptyRest`).
    static bool SplitPinArg(const std::string& text, bool emptyRest, std::string* pin,
                            std::string* rest) {
        // The first '=' splits, so a file name may contain one: "Out=a=b.wav" is pin "Out" and
        // file "a=b.wav". A pin whose own name has a '=' must be given by its index.
        const size_t eq = text.find('=');
        if (eq == std::string::npos || eq == 0 || (!emptyRest && eq + 1 == text.size()))
            return false;
        *pin = text.substr(0, eq);
        *rest = text.substr(eq + 1);
        return true;
    }

    // An --in value; the message when it is malformed, else "".
    static std::string ReadInArg(const std::string& text, InArg* in) {
        in->text = text;
        if (!SplitPinArg(text, false, &in->pin, &in->file))
            return "'" + text + "' is not PIN=FILE or PIN=FILE#CHANNEL";
        // A trailing #N picks a channel (from 1).
        const size_t hash = in->file.rfind('#');
        // Only digits after the last '#' count as a channel: "a.wav#2" is channel 2 of a.wav,
        // while "take#2.wav" and "#2" stay whole as file names. A file really called "x#2" can be
        // given as "x#2#1".
        if (hash != std::string::npos && hash > 0 && hash + 1 < in->file.size() &&
            in->file.find_first_not_of("0123456789", hash + 1) == std::string::npos) {
            if (!ParseInt(in->file.substr(hash + 1), &in->channel) || in->channel < 1)
                return "channels count from 1, in '" + text + "'";
            in->file.resize(hash);
        }
        return "";
    }

    // Returns kGoOn when the render should proceed, otherwise the exit code to end with. The
    // validators check only the form of the arguments; whether pins and files exist is left to
    // Prepare.
    int Parse(const std::vector<std::string>& args) {
        CommandLine cl("render",
                       "Plays sound files through an audio-side module of a pack, block by "
                       "block, into 32-bit float WAV files (see README.md, \"Rendering sound "
                       "through a module\").",
                       kRenderSynopsis);
        std::vector<std::string> ins, sets, outs;
        cl.Argument("PACK", &m_packPath, "the pack file");
        cl.Argument("MODULE", &m_module, "the module: its name, or its index in `vexhost list`");
        cl.Number("--rate", &m_rate, 1, INT32_MAX, "sample rate", "HZ",
                  "check that the input files are at this rate (there is no resampling)");
        cl.Number("--block", &m_block, 1, kMaxBlock, "block size", "N",
                  "the host's block size (" + std::to_string(kDefaultBlock) + ")");
        cl.Texts("--in", &ins, "PIN=FILE[#CH]",
                 "feed an audio input from channel CH (from 1; default 1) of a sound file")
            ->required()
            ->check(CLI::Validator(
                [](std::string& text) {
                    // A CLI::Validator takes an empty string as valid and any other as the error,
                    // which is just what ReadInArg returns.
                    InArg in;
                    return ReadInArg(text, &in);
                },
                ""));
        cl.Texts("--set", &sets, "PIN=VALUE",
                 "give any other input a fixed value (an enum pin takes a choice's name too)")
            ->check(CLI::Validator(
                [](std::string& text) {
                    std::string pin, value;
                    return SplitPinArg(text, true, &pin, &value)
                               ? std::string()
                               : "'" + text + "' is not PIN=VALUE";
                },
                ""));
        cl.Texts("--out", &outs, "PIN=FILE",
                 "write an audio output as 32-bit float WAV; outputs naming the same file "
                 "become its channels, in the order given")
            ->required()
            ->check(CLI::Validator(
                [](std::string& text) {
                    std::string pin, file;
                    return SplitPinArg(text, false, &pin, &file) ? std::string()
                                                                 : "'" + text + "' is not PIN=FILE";
                },
                ""));
        cl.Text("--plot", &m_plot, "FILE.svg",
                "draw every input and output over time, with the moments the files end and "
                "the module sleeps or wakes");
        cl.Footer(
            "Exit codes:\n"
            "  0    done\n"
            "  1    the pack cannot be loaded\n"
            "  2    a malformed command line\n"
            "  3    an unknown or unbuilt module, or one without audio outputs\n"
            "  4    an unknown pin, a pin that is not an audio pin or has the wrong direction, "
            "a bad value\n"
            "  5    an input file that is missing, unreadable, empty or lacks the channel\n"
            "  6    input files at different sample rates, or not at --rate\n"
            "  7    a name written that is an input file or another name written\n"
            "  8    an output that cannot be written, or exists and is not a regular file\n"
            "  9    memory ran out\n"
            "  130  SIGINT (Ctrl-C) came: the unfinished outputs are removed\n"
            "  143  SIGTERM came: the same");
        const int code = cl.Parse(args, m_out, m_err);
        // Any other code ends the command here, before the signal handlers are installed or the
        // pack is loaded.
        if (code != CommandLine::kGoOn) {
            m_code = code;
            return code;
        }
        // The texts are split a second time, now to keep the parts. The validators ran the same
        // functions with the same flags, so the results are not checked again.
        for (const std::string& text : ins) {
            InArg in;
            ReadInArg(text, &in);
            m_ins.push_back(in);
        }
        for (const std::string& text : sets) {
            SetArg set;
            SplitPinArg(text, true, &set.pin, &set.value);
            m_sets.push_back(set);
        }
        for (const std::string& text : outs) {
            OutArg out;
            SplitPinArg(text, false, &out.pin, &out.file);
            m_outs.push_back(out);
        }
        return CommandLine::kGoOn;
    }

    // ---- checks, files and the module
    // A pin by the one rule of vexhost (values.h): its exact name, else its index.
    int32_t FindPin(const std::string& key) {
        const std::vector<PinInfo>& pins = m_instance->Pins();
        int32_t index = -1;
        const PinLookup found = vexhost::FindPin(pins, key, &index);
        if (found == PinLookup::Found) return index;
        if (found == PinLookup::Ambiguous) {
            // The name fits several pins, so none is chosen; the count goes into the message, and
            // an index settles which is meant.
            const auto matches = std::count_if(pins.begin(), pins.end(),
                                               [&](const PinInfo& p) { return p.name == key; });
            Fail(kRenderBadPin, "the module has " + std::to_string(matches) + " pins named \"" +
                                    key + "\"; give the pin by its index");
            return -1;
        }
        // GUI-side pins are left out of the list because render refuses them for each of its
        // options.
        std::string names;
        for (const PinInfo& p : pins) {
            if (p.guiSide()) continue;
            names += names.empty() ? "" : ", ";
            names += "\"" + p.name + "\"";
        }
        Fail(kRenderBadPin, "module \"" + m_moduleName + "\" has no pin \"" + key +
                                "\" (its audio-side pins: " + names + ")");
        // -1 means that the message is already out, so callers just return false.
        return -1;
    }

    // Sets up everything Run needs, in an order that matters: pack and module, then pins, then
    // inputs, then all the output names. Files are created last, so a mistake found by the earlier
    // checks leaves nothing on disk.
    bool Prepare() {
        std::string error;
        if (!m_pack.Load(m_packPath, &error)) return Fail(kRenderPackError, error);
        const int32_t index = m_pack.Find(m_module);
        if (index < 0) return Fail(kRenderNoModule, "no module \"" + m_module + "\" in the pack");
        m_moduleName = m_pack.List()[static_cast<size_t>(index)].name;
        m_instance = Instance::Create(m_pack, index, &error);
        if (!m_instance) {
            // Creation can fail for more than one reason. If the pack makes nothing for this index
            // as an audio module, the message says it is not built; otherwise the error from
            // Create stands. The exit code is the same.
            if (!m_pack.MakeModule(index, VX_KIND_AUDIO, nullptr, 0))
                error = "module " + std::to_string(index) + " \"" + m_moduleName +
                        "\" is not built in this pack";
            return Fail(kRenderNoModule, error);
        }
        const std::vector<PinInfo>& pins = m_instance->Pins();
        bool hasAudioOut = false;
        for (const PinInfo& p : pins)
            hasAudioOut = hasAudioOut || (p.isAudio() && p.direction == DR_OUT);
        if (!hasAudioOut)
            return Fail(kRenderNoModule, "module \"" + m_moduleName +
                                             "\" has no audio outputs; render works on "
                                             "modules that make audio-rate samples");

        // Pins.
        std::vector<int> use(pins.size(), 0);  // 1 fed, 2 set, 3 tapped
        // Lets each pin be used by one option only. It works on the index, so a pin given once by
        // name and once by number is caught too: with "Left" as pin 0, `--in Left=a.wav --set 0=1`
        // is refused.
        auto claim = [&](int32_t pin, int how, const char* option) {
            if (use[static_cast<size_t>(pin)] == 0) {
                use[static_cast<size_t>(pin)] = how;
                return true;
            }
            return Fail(kRenderBadPin, PinLabel(pins[static_cast<size_t>(pin)]) +
                                           " is given twice (again with " + option + ")");
        };
        // Runs parallel to m_ins: element k is the pin of the k-th --in, which the loop over the
        // input files relies on. outPins does the same for m_outs.
        std::vector<int32_t> inPins;
        for (const InArg& in : m_ins) {
            const int32_t pin = FindPin(in.pin);
            if (pin < 0) return false;
            const PinInfo& p = pins[static_cast<size_t>(pin)];
            if (!p.isAudio())
                return Fail(
                    kRenderBadPin,
                    PinLabel(p) + " is " +
                        (p.guiSide() ? "a GUI-side pin"
                                     : std::string("a ") + DatatypeName(p.datatype) + " pin") +
                        ", not an audio pin; --in feeds audio inputs" +
                        (p.guiSide() || p.direction ? ""
                                                    : " (give it a value "
                                                      "with --set)"));
            if (p.direction != DR_IN)
                return Fail(kRenderBadPin, PinLabel(p) + " is an output; name it with --out");
            if (!claim(pin, 1, "--in")) return false;
            inPins.push_back(pin);
        }
        for (const SetArg& s : m_sets) {
            const int32_t pin = FindPin(s.pin);
            if (pin < 0) return false;
            const PinInfo& p = pins[static_cast<size_t>(pin)];
            if (p.guiSide())
                return Fail(kRenderBadPin, PinLabel(p) +
                                               " is a GUI-side pin; render drives the audio "
                                               "half only");
            if (p.direction != DR_IN)
                return Fail(kRenderBadPin, PinLabel(p) + " is an output; it cannot be set");
            if (!claim(pin, 2, "--set")) return false;
            PinValue value;
            // The text is read according to the pin's type; on failure ParseValue supplies the
            // message.
            if (!ParseValue(p, s.value, false, &value, &error)) return Fail(kRenderBadPin, error);
            // Given to the instance now, before Run opens it.
            m_instance->Preset(pin, value);
        }
        std::vector<int32_t> outPins;
        for (const OutArg& o : m_outs) {
            const int32_t pin = FindPin(o.pin);
            if (pin < 0) return false;
            const PinInfo& p = pins[static_cast<size_t>(pin)];
            if (!p.isAudio())
                return Fail(
                    kRenderBadPin,
                    PinLabel(p) + " is " +
                        (p.guiSide() ? "a GUI-side pin"
                                     : std::string("a ") + DatatypeName(p.datatype) + " pin") +
                        ", not an audio pin; --out takes audio outputs");
            if (p.direction != DR_OUT)
                return Fail(kRenderBadPin, PinLabel(p) + " is an input; feed it with --in");
            if (!claim(pin, 3, "--out")) return false;
            outPins.push_back(pin);
        }

        // Input files: each opened once, whatever the number of its channels used.
        for (size_t k = 0; k < m_ins.size(); ++k) {
            const InArg& in = m_ins[k];
            std::error_code ec;
            // Fails when the file does not exist, which gives the message for a missing input. The
            // resolved path also lets two spellings of one file share a source.
            fs::path canonical = fs::canonical(fs::path(in.file), ec);
            if (ec) return Fail(kRenderBadInput, "cannot read '" + in.file + "': " + ec.message());
            if (!fs::is_regular_file(canonical, ec))
                return Fail(kRenderBadInput, "cannot read '" + in.file + "': not a file");
            size_t s = 0;
            while (s < m_sources.size() && m_sources[s].canonical != canonical) ++s;
            // Only the first use of a file opens it. Two channels of one stereo file then come
            // from a single read per block and stay in step.
            if (s == m_sources.size()) {
                Source src;
                src.path = in.file;
                src.canonical = canonical;
                src.file.reset(sf_open(canonical.string().c_str(), SFM_READ, &src.info));
                if (!src.file)
                    return Fail(kRenderBadInput, "cannot read '" + in.file +
                                                     "' as a sound file: " + sf_strerror(nullptr));
                // An empty file is refused because it has no last sample to hold after its end.
                if (src.info.frames == 0)
                    return Fail(kRenderBadInput, "'" + in.file + "' holds no samples");
                // Here 0 means that --rate was not given. The option sets nothing; it only makes a
                // different file rate an error.
                if (m_rate != 0 && src.info.samplerate != m_rate)
                    return Fail(kRenderRate, "'" + in.file + "' is at " +
                                                 std::to_string(src.info.samplerate) +
                                                 " Hz, not the --rate " + std::to_string(m_rate) +
                                                 " Hz (render does not resample)");
                // Comparing each file with the first is enough to bring all of them to one rate.
                if (!m_sources.empty() && src.info.samplerate != m_sources[0].info.samplerate)
                    return Fail(kRenderRate, "'" + in.file + "' is at " +
                                                 std::to_string(src.info.samplerate) + " Hz but '" +
                                                 m_sources[0].path + "' at " +
                                                 std::to_string(m_sources[0].info.samplerate) +
                                                 " Hz (render does not resample)");
                // Room for one block of all channels: a block of 1024 from a stereo file takes
                // 2048 floats.
                src.frames.resize(static_cast<size_t>(m_block) *
                                  static_cast<size_t>(src.info.channels));
                m_sources.push_back(std::move(src));
            }
            // Checked for every --in, also when the source was opened by an earlier one that asked
            // for a lower channel.
            if (in.channel > m_sources[s].info.channels)
                return Fail(kRenderBadInput,
                            "'" + in.file + "' has " + std::to_string(m_sources[s].info.channels) +
                                " channel(s), not a channel " + std::to_string(in.channel));
            auto feed = std::make_unique<Feed>();
            feed->pin = inPins[k];
            feed->source = s;
            feed->channel = in.channel - 1;
            m_feeds.push_back(std::move(feed));
        }
        // --in is required and every one has a source by now, so the first element exists. From
        // here on m_rate is the real rate of the render.
        m_rate = m_sources[0].info.samplerate;

        // Output paths: every name the render writes (each output, the
        // temporary file it is written under, the plot and its temporary
        // file) is checked against every input and every other such name,
        // by file identity where both exist, else by the absolute path.
        auto target = [](const std::string& path) {
            std::error_code ec;
            fs::path t = fs::weakly_canonical(fs::absolute(fs::path(path), ec), ec);
            // If the path cannot be resolved, the plain absolute path serves.
            return ec ? fs::absolute(fs::path(path)) : t;
        };
        for (size_t k = 0; k < m_outs.size(); ++k) {
            const fs::path t = target(m_outs[k].file);
            size_t s = 0;
            while (s < m_sinks.size() && !SameFile(m_sinks[s]->target, t)) ++s;
            if (s == m_sinks.size()) {
                auto sink = std::make_unique<Sink>();
                sink->path = m_outs[k].file;
                sink->target = t;
                sink->temp = t;
                // Appended to the whole name, "mix.wav" to "mix.wav.partial", so the temporary
                // file lies in the folder of its target and the final rename need not move data to
                // another file system.
                sink->temp += ".partial";
                m_sinks.push_back(std::move(sink));
            }
            auto tap = std::make_unique<Tap>();
            tap->pin = outPins[k];
            tap->sink = s;
            // Takes the next free channel and counts it: with `--out L=a.wav --out R=a.wav`, L
            // gets 0, R gets 1, and `channels` ends at 2, the number the file is opened with.
            tap->channel = m_sinks[s]->channels++;
            m_taps.push_back(std::move(tap));
        }
        // A name the render is going to write. A target and its own temporary name share an owner,
        // which keeps the two from being compared with each other.
        struct Written {
            fs::path path;
            std::string what;  // for messages
            bool temporary;
            size_t owner;  // sinks by index; the plot is m_sinks.size()
        };
        std::vector<Written> written;
        for (size_t s = 0; s < m_sinks.size(); ++s) {
            const Sink& sink = *m_sinks[s];
            written.push_back({sink.target, "output '" + sink.path + "'", false, s});
            written.push_back({sink.temp,
                               "'" + sink.temp.string() + "', where output '" + sink.path +
                                   "' is written until the render ends,",
                               true, s});
        }
        if (!m_plot.empty()) {
            m_plotTarget = target(m_plot);
            m_plotTemp = m_plotTarget;
            m_plotTemp += ".partial";
            written.push_back({m_plotTarget, "the plot '" + m_plot + "'", false, m_sinks.size()});
            written.push_back({m_plotTemp,
                               "'" + m_plotTemp.string() + "', where the plot '" + m_plot +
                                   "' is written until the render ends,",
                               true, m_sinks.size()});
        }
        for (const Written& w : written) {
            for (const Source& src : m_sources)
                if (SameFile(w.path, src.canonical))
                    return Fail(kRenderPathClash, w.what + " is the input file '" + src.path +
                                                      "'; it would be overwritten");
            // Only regular files are written: a device or a FIFO would be
            // replaced by one (or, as the temporary file, written into), and a
            // temporary file that is a link would write wherever it points.
            std::error_code ec;
            // A target had its links resolved where possible, so following them is harmless there.
            // A temporary name is looked at as it stands, so that a link is seen as a link.
            const fs::file_status status =
                w.temporary ? fs::symlink_status(w.path, ec) : fs::status(w.path, ec);
            // A regular file left under a temporary name passes and is overwritten.
            if (status.type() == fs::file_type::not_found || fs::is_regular_file(status)) continue;
            if (fs::is_directory(status))
                return Fail(kRenderWriteError, w.what + " is a directory");
            return Fail(kRenderWriteError, w.what + " exists and is not a regular file (" +
                                               TypeName(status.type()) +
                                               "); render writes regular files only");
        }
        // Compares each pair once. The plot's names were added last, so when a pair mixes the plot
        // and an output, the plot is at b, which the message below counts on.
        for (size_t a = 0; a < written.size(); ++a)
            for (size_t b = a + 1; b < written.size(); ++b) {
                if (written[a].owner == written[b].owner) continue;
                if (!SameFile(written[a].path, written[b].path)) continue;
                if (!written[a].temporary && !written[b].temporary &&
                    written[b].owner == m_sinks.size())
                    return Fail(kRenderPathClash, "the plot '" + m_plot + "' is also the output '" +
                                                      m_sinks[written[a].owner]->path + "'");
                // This also covers a target that equals another output's temporary name: outputs
                // "a.wav" and "a.wav.partial" clash, since the first is written under the second's
                // name.
                return Fail(kRenderPathClash, written[b].what + " is also " + written[a].what +
                                                  "; one would overwrite the other");
            }

        // Output files, written under a temporary name until the render ends.
        int64_t longest = 0;
        for (const Source& src : m_sources) longest = std::max<int64_t>(longest, src.info.frames);
        for (const auto& sink : m_sinks) {
            SF_INFO info{};
            info.samplerate = m_rate;
            info.channels = sink->channels;
            // Plain WAV, or RF64 (its 64-bit form) where the file may outgrow 4 GB.
            const double bytes = (static_cast<double>(longest) + kMaxTailSeconds * m_rate) *
                                 sink->channels * sizeof(float);
            // Stereo floats at 48000 Hz take 384000 bytes a second, so 4.0e9 bytes last about
            // 10417 s. Less the 60 s kept for the tail, inputs longer than about 10357 s, some 2 h
            // 52 min, get RF64. The choice is made before the true length is known, hence the
            // longest possible tail.
            info.format = (bytes < 4.0e9 ? SF_FORMAT_WAV : SF_FORMAT_RF64) | SF_FORMAT_FLOAT;
            sink->file.reset(sf_open(sink->temp.string().c_str(), SFM_WRITE, &info));
            // Set from the result of the open, so that the destructor removes only a file this
            // render has opened.
            sink->created = sink->file != nullptr;
            if (!sink->file)
                return Fail(kRenderWriteError,
                            "cannot write '" + sink->path + "': " + sf_strerror(nullptr));
            sink->frames.resize(static_cast<size_t>(m_block) * static_cast<size_t>(sink->channels));
        }
        if (!m_plot.empty()) {
            // Opened before the rendering, so that a plot that cannot be written is reported at
            // once and not after a long run.
            m_plotFile.open(m_plotTemp, std::ios::binary);
            m_plotCreated = m_plotFile.is_open();
            if (!m_plotFile)
                return Fail(kRenderWriteError, "cannot write the plot '" + m_plot + "'");
        }
        return true;
    }

    // ---- streaming
    void NoteSleep() {
        // Compares with the state seen last and marks only changes. It runs after a stretch, so a
        // module that falls asleep inside a stretch is marked at the stretch's end.
        const bool asleep = m_instance->Asleep();
        if (asleep == m_wasAsleep) return;
        m_wasAsleep = asleep;
        // Keeps only the first such moment, for the note that Finish prints.
        if (asleep && !m_allEnded && m_firstEarlySleep < 0) m_firstEarlySleep = m_clock;
        AddMarker(m_clock, asleep ? "asleep" : "awake");
    }

    void AddMarker(int64_t clock, std::string label) {
        // The cap keeps a module that dozes off and wakes over and over from filling the plot;
        // further markers are dropped.
        if (m_markers.size() < 64) m_markers.push_back({clock, std::move(label)});
    }

    // One process call over [pos, pos + count) of the current block.
    void Stretch(int32_t pos, int32_t count) {
        Instance& in = *m_instance;
        in.Process(count);
        // BlockBuffer gives the start of the whole block, so the stretch begins at `pos`.
        for (const auto& feed : m_feeds) feed->track.Add(in.BlockBuffer(feed->pin) + pos, count);
        for (const auto& tap : m_taps) {
            const float* data = in.BlockBuffer(tap->pin) + pos;
            tap->track.Add(data, count);
            Sink& sink = *m_sinks[tap->sink];
            // Interleaves the pin into its channel. In a stereo sink with pos 100, sample k = 3 of
            // channel 1 goes to float 100 * 2 + 3 * 2 + 1 = 207.
            float* frame = sink.frames.data() + static_cast<size_t>(pos) * sink.channels;
            for (int32_t k = 0; k < count; ++k)
                frame[static_cast<size_t>(k) * sink.channels + tap->channel] = data[k];
        }
        // Moved on before NoteSleep, so that a change of state is stamped with the end of the
        // stretch.
        m_clock += count;
        NoteSleep();
    }

    bool WriteBlock(int32_t frames) {
        for (const auto& sink : m_sinks) {
            // Nothing was processed when the render ends at the very start of a block.
            if (frames == 0) continue;
            // Counts frames, not single floats; a smaller result than asked for means the write
            // failed.
            if (sf_writef_float(sink->file.get(), sink->frames.data(), frames) != frames)
                return Fail(kRenderWriteError,
                            "cannot write '" + sink->path + "': " + sf_strerror(sink->file.get()));
        }
        return true;
    }

    // Each turn of the loop reads one block of every file, fills the input buffers, processes the
    // block in stretches cut where files end, and writes what was processed. The cuts let a pin's
    // state change at the exact sample where its file ends.
    bool Run() {
        Instance& in = *m_instance;
        // Rate, block size and fed pins are all set before Open.
        in.SetSampleRate(static_cast<float>(m_rate));
        in.SetBlockSize(m_block);
        in.SetChecked(false);
        for (const auto& feed : m_feeds) in.SetFed(feed->pin, true);
        in.Open();
        // The state to start from, so that NoteSleep marks only what changes after opening.
        m_wasAsleep = in.Asleep();

        int64_t expected = 0;
        for (const Source& src : m_sources) expected = std::max<int64_t>(expected, src.info.frames);
        // The bar is drawn only when errors go to the real standard error and that is a terminal;
        // a caller with another stream, or a redirected one, gets none.
        Progress progress(&m_err == &std::cerr && IsTerminal(), expected);
        // The tail's limit in samples: 2880000 at 48000 Hz.
        const int64_t maxTail = static_cast<int64_t>(kMaxTailSeconds * m_rate);
        bool started = false;

        for (;;) {
            // Read this block of every file still playing.
            std::vector<int32_t> ends;  // block offsets at which a file ends
            for (Source& src : m_sources) {
                if (src.ended) {
                    // With nothing read, the pins of this file get a block filled with its last
                    // sample.
                    src.got = 0;
                    continue;
                }
                const sf_count_t got = sf_readf_float(src.file.get(), src.frames.data(), m_block);
                // A short read is either the end of the file or an error, and sf_error tells
                // which. Without this a damaged file would pass for a shorter one.
                if (got < m_block && sf_error(src.file.get()) != SF_ERR_NO_ERROR)
                    return Fail(kRenderBadInput, "cannot read '" + src.path + "' at " +
                                                     Seconds(m_clock, m_rate) + ": " +
                                                     sf_strerror(src.file.get()));
                src.got = static_cast<int32_t>(std::max<sf_count_t>(got, 0));
                // A file that ends exactly on a block's edge is noticed one block later: 2048
                // frames at block 1024 read as 1024, 1024 and 0, and the end falls at offset 0 of
                // the third block, with length 2048.
                if (src.got < m_block) {
                    src.ended = true;
                    src.length = m_clock + src.got;
                    ends.push_back(src.got);
                }
            }
            for (const auto& feed : m_feeds) {
                const Source& src = m_sources[feed->source];
                float* buffer = in.BlockBuffer(feed->pin);
                const int32_t got = src.got;
                const int32_t channels = src.info.channels;
                // Picks one channel out of the interleaved frames.
                for (int32_t k = 0; k < got; ++k)
                    buffer[k] = src.frames[static_cast<size_t>(k) * channels + feed->channel];
                // With no frames read, the value from the earlier block is kept.
                if (got > 0) feed->last = buffer[got - 1];
                // Fills the rest of the block with the held sample; otherwise the pin would show
                // old data from the block before.
                std::fill(buffer + got, buffer + m_block, feed->last);
            }
            if (!started) {
                // Done once, after the first block's samples are in the buffers and before the
                // first Process call.
                for (const auto& feed : m_feeds) in.SetState(feed->pin, ST_RUN);
                started = true;
                NoteSleep();
            }
            std::sort(ends.begin(), ends.end());
            // Files that end at the same offset make one cut. With ends at 300, 300 and 700 in a
            // block of 1024, the stretches are 0 to 300, 300 to 700 and 700 to 1024.
            ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
            ends.push_back(m_block);
            int32_t pos = 0;
            bool done = false;
            for (int32_t end : ends) {
                // An end at offset 0 makes no stretch, but the file's end is still handled below.
                if (end > pos) {
                    const int32_t count = TailLimit(end - pos, maxTail);
                    if (count > 0) Stretch(pos, count);
                    // If the tail limit shortened the count, the clock is now at the limit and
                    // Done returns true, so the loop does not go on with `pos` short of `end`.
                    pos += count;
                    if (Done(maxTail)) {
                        done = true;
                        break;
                    }
                }
                // File ends come only from short reads and lie below m_block, so this value is the
                // edge of the block and not the end of a file.
                if (end == m_block) break;
                // The files that end here stop streaming.
                for (const Source& src : m_sources) {
                    // Earlier ends have a smaller length, and ends later in this block a larger
                    // one.
                    if (!src.ended || src.length != m_clock) continue;
                    AddMarker(m_clock, "end of " + fs::path(src.path).filename().string());
                }
                for (const auto& feed : m_feeds) {
                    const Source& src = m_sources[feed->source];
                    // From here on the pin counts as static; its buffer already holds the last
                    // sample.
                    if (src.ended && src.length == m_clock) in.SetState(feed->pin, ST_STOP);
                }
                m_allEnded = std::all_of(m_sources.begin(), m_sources.end(),
                                         [&](const Source& s) { return s.ended; });
                if (m_allEnded) m_inputEnd = m_clock;
                NoteSleep();
                if (Done(maxTail)) {
                    done = true;
                    break;
                }
            }
            // Only `pos` frames are written, because after an early stop the rest of the sink
            // buffers is left over from the previous block. A signal is looked at here, once per
            // block.
            if (!WriteBlock(pos) || Interrupted()) return false;
            progress.Update(m_clock);
            if (done) break;
        }
        progress.Finish();
        return true;
    }

    // In the tail, a stretch stops at the tail's limit.
    int32_t TailLimit(int32_t count, int64_t maxTail) const {
        if (!m_allEnded) return count;
        // With the inputs ended at 100000, a limit of 2880000 and the clock at 2979500, a stretch
        // of 1024 is cut to 500.
        return static_cast<int32_t>(std::min<int64_t>(count, m_inputEnd + maxTail - m_clock));
    }

    bool Done(int64_t maxTail) {
        if (!m_allEnded) return false;
        // Sleep is tested before the limit, so a module that falls asleep just at the limit is not
        // reported as cut off.
        if (m_instance->Asleep()) return true;
        if (m_clock >= m_inputEnd + maxTail) {
            m_cut = true;
            return true;
        }
        return false;
    }

    // Completes every file first and renames afterwards, so an error in closing an output or
    // writing the plot leaves the old files in place. The summary comes last, when all of them
    // carry their final names.
    bool Finish() {
        for (const auto& sink : m_sinks) {
            // release() hands the handle over, so that the sink does not close it a second time.
            // Closing can still write data and the header, so its result decides whether the file
            // is whole.
            const int rc = sf_close(sink->file.release());
            if (rc != 0)
                return Fail(kRenderWriteError,
                            "cannot write '" + sink->path + "': " + sf_error_number(rc));
        }
        if (!m_plot.empty() && !WritePlot()) return false;
        // Every file is complete: only now do they replace what was there.
        for (const auto& sink : m_sinks) {
            std::error_code ec;
            // Replaces an existing file of that name.
            fs::rename(sink->temp, sink->target, ec);
            if (ec)
                return Fail(kRenderWriteError,
                            "cannot write '" + sink->path + "': " + ec.message());
            // Set per sink: if a later rename fails, the files already in place stay, and only the
            // remaining temporary ones are removed.
            sink->done = true;
        }
        if (!m_plot.empty()) {
            std::error_code ec;
            fs::rename(m_plotTemp, m_plotTarget, ec);
            if (ec)
                return Fail(kRenderWriteError,
                            "cannot write the plot '" + m_plot + "': " + ec.message());
            // The temporary name is gone, so the destructor has nothing left to remove.
            m_plotCreated = false;
        }

        const std::vector<PinInfo>& pins = m_instance->Pins();
        m_out << m_moduleName << " at " << m_rate << " Hz, block " << m_block << ": "
              << Seconds(m_inputEnd, m_rate) << " of input, " << Seconds(m_clock, m_rate)
              << " written (" << (m_clock - m_inputEnd) << " samples after the inputs ended)\n";
        // The widths are gathered over inputs and outputs together, so that both kinds of rows
        // line up in the same columns.
        size_t width = 0;
        size_t fileWidth = 0;
        for (const auto& feed : m_feeds)
            width = std::max(width, pins[static_cast<size_t>(feed->pin)].name.size());
        for (const auto& tap : m_taps)
            width = std::max(width, pins[static_cast<size_t>(tap->pin)].name.size());
        for (size_t k = 0; k < m_feeds.size(); ++k)
            fileWidth = std::max(fileWidth, FeedText(k).size());
        for (const auto& tap : m_taps) fileWidth = std::max(fileWidth, TapText(*tap).size());
        auto row = [&](const char* dir, const PinInfo& p, std::string file, float peak) {
            std::string name = p.name;
            // Pads with spaces; `width` is the longest of these names, so nothing is cut off.
            name.resize(width, ' ');
            file.resize(fileWidth, ' ');
            m_out << "  " << dir << "  " << name << "  " << file << "  " << PeakText(peak) << "\n";
        };
        for (size_t k = 0; k < m_feeds.size(); ++k)
            row("in ", pins[static_cast<size_t>(m_feeds[k]->pin)], FeedText(k),
                m_feeds[k]->track.Peak());
        for (const auto& tap : m_taps)
            row("out", pins[static_cast<size_t>(tap->pin)], TapText(*tap), tap->track.Peak());
        // The notes go to the error stream, apart from the summary, and leave the exit code at 0.
        if (m_firstEarlySleep >= 0)
            m_err << "vexhost render: note: the module went to sleep at "
                  << Seconds(m_firstEarlySleep, m_rate)
                  << " while its inputs still streamed; inputs without a file are static\n";
        if (m_cut)
            m_err << "vexhost render: note: the module did not go to sleep within "
                  << kMaxTailSeconds << " s after its inputs ended; the output stops there\n";
        return true;
    }

    // The file as named on the command line, with "#N" counted from 1 as in --in when it has more
    // than one channel. A file with one channel is shown bare.
    std::string FeedText(size_t k) const {
        const Source& src = m_sources[m_feeds[k]->source];
        std::string text = src.path;
        if (src.info.channels > 1) text += "#" + std::to_string(m_feeds[k]->channel + 1);
        return text;
    }

    // Like FeedText, but here the number is the place the output got among the channels of its
    // file.
    std::string TapText(const Tap& tap) const {
        const Sink& sink = *m_sinks[tap.sink];
        std::string text = sink.path;
        if (sink.channels > 1) text += "#" + std::to_string(tap.channel + 1);
        return text;
    }

    // Draws the inputs first and then the outputs, each in command-line order. The lanes hold
    // pointers to the tracks inside the feeds and taps, which must therefore stay alive until the
    // plot is written.
    bool WritePlot() {
        const std::vector<PinInfo>& pins = m_instance->Pins();
        std::vector<PlotLane> lanes;
        for (size_t k = 0; k < m_feeds.size(); ++k) {
            const Feed& f = *m_feeds[k];
            lanes.push_back({"in: " + pins[static_cast<size_t>(f.pin)].name + " (" + FeedText(k) +
                                 ", " + PeakText(f.track.Peak()) + ")",
                             false, &f.track});
        }
        for (const auto& tap : m_taps)
            lanes.push_back({"out: " + pins[static_cast<size_t>(tap->pin)].name + " (" +
                                 TapText(*tap) + ", " + PeakText(tap->track.Peak()) + ")",
                             true, &tap->track});
        std::string title = m_moduleName + " · " + std::to_string(m_rate) + " Hz · block " +
                            std::to_string(m_block);
        for (const SetArg& s : m_sets) title += " · " + s.pin + " = " + s.value;
        std::vector<PlotMarker> markers;
        for (const Marker& m : m_markers) markers.push_back({m.clock, m.label});

        WriteSvgPlot(m_plotFile, title, static_cast<double>(m_rate), m_clock, lanes, markers);
        m_plotFile.close();
        // Checked after close, because buffered text may reach the disk only then; a full disk
        // shows up here.
        if (!m_plotFile) return Fail(kRenderWriteError, "cannot write the plot '" + m_plot + "'");
        return true;
    }

    std::ostream& m_out;
    std::ostream& m_err;
    int m_code = kRenderOk;

    std::string m_packPath, m_module, m_moduleName, m_plot;
    // 0 until given or taken from the input files.
    int32_t m_rate = 0;
    int32_t m_block = kDefaultBlock;
    std::vector<InArg> m_ins;
    std::vector<SetArg> m_sets;
    std::vector<OutArg> m_outs;

    // Declared before the instance made from it: members are destroyed in reverse order, so the
    // instance goes first and the pack after it.
    Pack m_pack;
    std::unique_ptr<Instance> m_instance;
    std::vector<Source> m_sources;
    std::vector<std::unique_ptr<Feed>> m_feeds;
    std::vector<std::unique_ptr<Sink>> m_sinks;
    std::vector<std::unique_ptr<Tap>> m_taps;
    fs::path m_plotTarget;
    fs::path m_plotTemp;
    bool m_plotCreated = false;  // m_plotTemp is ours: removed unless the render finished
    std::ofstream m_plotFile;

    // Samples processed since the start. Only Stretch moves it, so at the end it is also the
    // length of every output.
    int64_t m_clock = 0;
    int64_t m_inputEnd = 0;
    bool m_allEnded = false;
    bool m_wasAsleep = false;
    bool m_cut = false;
    // -1 for none, as 0 is a valid moment.
    int64_t m_firstEarlySleep = -1;
    std::vector<Marker> m_markers;
};

}  // namespace

// The Render object is destroyed on return, so unfinished files are cleared away before the caller
// gets the exit code.
int RenderCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    Render render(out, err);
    return render.Main(args);
}

}  // namespace vexhost
