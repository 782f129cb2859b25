#include "render/render.h"

#include "hostkit/windows_headers.h"
#ifdef _WIN32
// libsndfile declares sf_wchar_open only after <windows.h> and with this asked for.
#define ENABLE_SNDFILE_WINDOWS_PROTOTYPES 1
#endif

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "cli/command_line.h"
#include "host/instance.h"
#include "hostkit/pack.h"
#include "hostkit/utf8_path.h"
#include "notes/notes_file.h"
#include "render/plan/name_match.h"
#include "render/report/svg_plot.h"
#include "render/sound/output_files.h"
#include "render/sound/sound_header.h"
#include "render/sound/sound_writer.h"

namespace fs = std::filesystem;

namespace vexhost {

const char* const kRenderSynopsis =
    "vexhost render PACK MODULE [--in [PIN=]FILE[#CH]]... [--set PIN=VALUE]...\n"
    "               --out PIN=FILE... [--bits 16|24|32|float] [--tail [SECONDS]]\n"
    "               [--let-sleep] [--plot FILE.svg [--plot-width PIXELS]]\n"
    "               [--rate HZ] [--block N] [--notes FILE]";

// A malformed command line ends every command the same way.
static_assert(kRenderUsage == kUsageExit);

namespace {

constexpr int32_t kDefaultBlock = 1024;
constexpr int32_t kMaxBlock = 65536;
// `--tail` alone runs the module on until it sleeps, but no longer than this.
constexpr double kMaxTailSeconds = 60.0;
// `--tail SECONDS` takes at most this.
constexpr double kMaxTailAsked = 3600.0;
// The name of standard input and output.
const std::string kStdName = "-";

struct SndFileCloser {
    void operator()(SNDFILE* f) const {
        if (f) sf_close(f);
    }
};
using SndFile = std::unique_ptr<SNDFILE, SndFileCloser>;

// One input file (or standard input), read once per block for every pin it feeds.
struct Source {
    std::string path;    // as given
    fs::path canonical;  // empty for standard input
    SndFile file;
    SF_INFO info{};
    std::vector<float> frames;  // one block, interleaved
    int32_t got = 0;            // frames read into `frames` for the current block
    bool ended = false;
    int64_t length = 0;     // frames, known once ended
    int64_t promised = -1;  // frames the file's own header gives, where vexhost reads it
    std::string readError;  // why the file could not be read on, where it could not
    bool stdIn() const { return path == kStdName; }
    // Frames the header promises, or 0 where a stream cannot know.
    int64_t Promised() const { return stdIn() ? 0 : static_cast<int64_t>(info.frames); }
};

// An audio input fed from one channel of a source.
struct Feed {
    int32_t pin = 0;
    size_t source = 0;
    int32_t channel = 0;  // from 0
    MinMaxTrack track;
};

// One output file: every --out naming it adds a channel, in the order given.
struct Sink {
    std::string path;  // as given
    OutputFormat format;
    fs::path target;
    int file = -1;  // its temporary file in the render's OutputFiles
    std::unique_ptr<SoundWriter> writer;
    int32_t channels = 0;
    std::vector<float> frames;  // one block, interleaved
    bool stdOut() const { return path == kStdName; }
};

struct Tap {
    int32_t pin = 0;
    size_t sink = 0;
    int32_t channel = 0;
    MinMaxTrack track;
};

struct Marker {
    int64_t clock;
    std::string label;
};

// How long the output runs.
enum class TailMode { None, UntilAsleep, Seconds };

// Whether two names are one file: the same device and inode (on Windows, the
// volume and file index) where both exist, else the same absolute path with
// the existing part of it resolved.
bool SameFile(const fs::path& a, const fs::path& b) {
#ifdef _WIN32
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec)) return fs::equivalent(a, b, ec);
#else
    struct stat sa, sb;
    const bool hasA = stat(a.c_str(), &sa) == 0;
    const bool hasB = stat(b.c_str(), &sb) == 0;
    if (hasA && hasB) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    if (hasA || hasB) return false;
#endif
    std::error_code ec;
    const fs::path ca = fs::weakly_canonical(fs::absolute(a, ec), ec);
    const fs::path cb = fs::weakly_canonical(fs::absolute(b, ec), ec);
    return ca == cb;
}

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

extern "C" void OnStopSignal(int signal) {
    g_signal = signal;
}

// SIGINT and SIGTERM go to OnStopSignal while it lives; the previous
// handlers come back afterwards. A signal that was ignored when vexhost
// started (a job in the background of a shell, nohup) stays ignored.
// SIGXFSZ (a file past the size limit, `ulimit -f`) is ignored meanwhile:
// the write that goes past fails (EFBIG) and the render ends in words,
// removing its temporary files, where the signal would kill it.
class SignalWatch {
public:
    SignalWatch() {
        g_signal = 0;
        m_int = std::signal(SIGINT, OnStopSignal);
        if (m_int == SIG_IGN) std::signal(SIGINT, SIG_IGN);
        m_term = std::signal(SIGTERM, OnStopSignal);
        if (m_term == SIG_IGN) std::signal(SIGTERM, SIG_IGN);
#ifdef SIGXFSZ
        m_size = std::signal(SIGXFSZ, SIG_IGN);
#endif
    }
    ~SignalWatch() {
        std::signal(SIGINT, m_int == SIG_ERR ? SIG_DFL : m_int);
        std::signal(SIGTERM, m_term == SIG_ERR ? SIG_DFL : m_term);
#ifdef SIGXFSZ
        std::signal(SIGXFSZ, m_size == SIG_ERR ? SIG_DFL : m_size);
#endif
    }
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

private:
    void (*m_int)(int) = SIG_DFL;
    void (*m_term)(int) = SIG_DFL;
    void (*m_size)(int) = SIG_DFL;
};

bool IsTerminal(int fd) {
#ifdef _WIN32
    return _isatty(fd) != 0;
#else
    return isatty(fd) != 0;
#endif
}

// A progress bar on standard error, drawn only once the work has run for a
// second and looks set to take a few more.
class Progress {
public:
    Progress(bool enabled, int64_t total)
        : m_enabled(enabled && total > 0),
          m_total(std::max<int64_t>(total, 1)),
          m_start(std::chrono::steady_clock::now()) {}
    ~Progress() { Finish(); }

    void Update(int64_t done) {
        if (!m_enabled || ++m_calls % 64 != 0) return;
        const auto now = std::chrono::steady_clock::now();
        const double elapsed = std::chrono::duration<double>(now - m_start).count();
        const double fraction = std::min(1.0, static_cast<double>(done) / m_total);
        if (!m_shown) {
            if (elapsed < 1.0 || fraction <= 0 || elapsed / fraction < 3.0) return;
            m_shown = true;
        }
        if (std::chrono::duration<double>(now - m_drawn).count() < 0.1) return;
        m_drawn = now;
        const int width = 30;
        const int filled = static_cast<int>(fraction * width);
        std::string bar(static_cast<size_t>(filled), '#');
        bar.append(static_cast<size_t>(width - filled), '.');
        const double left = fraction > 0 ? elapsed / fraction - elapsed : 0;
        std::fprintf(stderr, "\rrendering [%s] %3d%%  %.0f s left ", bar.c_str(),
                     static_cast<int>(fraction * 100), left);
        std::fflush(stderr);
    }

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

std::string Seconds(int64_t samples, double rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(samples) / rate);
    return text;
}

// A signal's level for the summary and the plot, in the words of its unit:
// dBFS for audio-level signals, the unit after the number for others,
// the counts of NaN and infinite samples, and no peak where no sample was
// a number.
std::string LevelText(const MinMaxTrack& track, const std::string& unit) {
    char text[96];
    std::string out;
    if (!track.HasFinite()) {
        out = "no finite sample";
    } else if (unit == kUnitDbfs) {
        const double peak = track.Peak();
        if (peak > 0)
            std::snprintf(text, sizeof text, "peak %.6f (%.1f dBFS)", peak,
                          20.0 * std::log10(peak));
        else
            std::snprintf(text, sizeof text, "peak %.6f (-inf dBFS)", peak);
        out = text;
    } else {
        std::snprintf(text, sizeof text, "peak %.6f", static_cast<double>(track.Peak()));
        out = text;
        if (!unit.empty()) out += " " + unit;
    }
    if (track.NotANumber() > 0) out += ", " + std::to_string(track.NotANumber()) + " NaN";
    if (track.Infinite() > 0) out += ", " + std::to_string(track.Infinite()) + " infinite";
    return out;
}

// SECONDS of --tail: plain decimal digits, a decimal point and more digits.
bool ParseSeconds(const std::string& text, double* seconds) {
    const size_t dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    const std::string part = dot == std::string::npos ? "0" : text.substr(dot + 1);
    if (whole.empty() || part.empty() ||
        whole.find_first_not_of("0123456789") != std::string::npos ||
        part.find_first_not_of("0123456789") != std::string::npos || whole.size() > 6)
        return false;
    *seconds = std::strtod(text.c_str(), nullptr);
    return *seconds <= kMaxTailAsked;
}

}  // namespace

namespace {

// The end of `vexhost render --help`.
const char* const kRenderExitCodes =
    "Exit codes:\n"
    "  0    done (NaN or infinite output samples are a warning only)\n"
    "  1    the pack cannot be loaded\n"
    "  2    a malformed command line (also: an output extension render does not write, "
    "--bits the format does not hold, a plot not named .svg)\n"
    "  3    an unknown or unbuilt module, or one without audio outputs\n"
    "  4    an unknown pin, a pin that is not an audio pin or has the wrong direction, "
    "a bad value, a file without PIN= for a module whose main inputs are not known\n"
    "  5    an input file that is missing, unreadable, empty or lacks the channel, or "
    "whose channels do not match the module's main inputs\n"
    "  6    input files at different sample rates, or not at --rate\n"
    "  7    a name written that is a file read (an input, the pack, the notes) or "
    "another name written\n"
    "  8    an output that cannot be written or replace what is there (then none is "
    "replaced), or exists and is not a regular file\n"
    "  9    memory ran out\n"
    "  10   the module went to sleep while its inputs streamed (see --let-sleep)\n"
    "  11   the notes file cannot be read, or does not fit the module\n"
    "  130  SIGINT (Ctrl-C) came: the unfinished outputs are removed\n"
    "  143  SIGTERM came: the same\n"
    "The full reference: render.md, beside vexhost in the Linux download (docs/render.md "
    "in the sources).";

class Render {
public:
    Render(std::ostream& out, std::ostream& err) : m_out(out), m_err(err), m_summary(&out) {}

    int Main(const std::vector<std::string>& args) {
        if (const int code = Parse(args); code != CommandLine::kGoOn) return code;
        // From here on an interruption (Ctrl-C, SIGTERM) ends the render
        // between two blocks, and the unfinished files go with it.
        const SignalWatch watch;
        if (!Prepare()) return m_code;
        const bool ran = Run();
        WarnCutShort();
        if (!ran || Interrupted() || !Finish()) return m_code;
        return kRenderOk;
    }

private:
    struct InArg {
        std::string pin, file, text;  // pin empty: the file feeds the main inputs
        int32_t channel = 1;
        bool hasChannel = false;
    };
    struct SetArg {
        std::string pin, value;
    };
    struct OutArg {
        std::string pin, file;
    };

    // True, with the message and the exit code, once SIGINT or SIGTERM came.
    bool Interrupted() {
        const int caught = g_signal;
        if (caught == 0) return false;
        Fail(caught == SIGINT ? kRenderInterrupted : kRenderTerminated,
             std::string("interrupted by ") + (caught == SIGINT ? "SIGINT" : "SIGTERM") +
                 "; the unfinished output files are removed");
        return true;
    }

    bool Fail(int code, const std::string& message) {
        m_err << "vexhost render: " << message << "\n";
        m_code = code;
        return false;
    }

    // ---- the command line
    // PIN=REST with both parts given (REST may be empty where `emptyRest`).
    static bool SplitPinArg(const std::string& text, bool emptyRest, std::string* pin,
                            std::string* rest) {
        const size_t eq = text.find('=');
        if (eq == std::string::npos || eq == 0 || (!emptyRest && eq + 1 == text.size()))
            return false;
        *pin = text.substr(0, eq);
        *rest = text.substr(eq + 1);
        return true;
    }

    // A trailing #N of a file name: the channel (from 1). The message when
    // it is malformed, else "".
    static std::string SplitChannel(const std::string& text, InArg* in) {
        const size_t hash = in->file.rfind('#');
        if (hash != std::string::npos && hash > 0 && hash + 1 < in->file.size() &&
            in->file.find_first_not_of("0123456789", hash + 1) == std::string::npos) {
            if (!ParseInt(in->file.substr(hash + 1), &in->channel) || in->channel < 1)
                return "channels count from 1, in '" + text + "'";
            in->file.resize(hash);
            in->hasChannel = true;
        }
        return "";
    }

    // An --in value: PIN=FILE[#CH], or FILE alone; the message when it is
    // malformed, else "".
    static std::string ReadInArg(const std::string& text, InArg* in) {
        in->text = text;
        if (text.empty()) return "--in needs a file";
        if (text.find('=') == std::string::npos) {
            in->file = text;
        } else if (!SplitPinArg(text, false, &in->pin, &in->file)) {
            return "'" + text + "' is not PIN=FILE, PIN=FILE#CHANNEL or FILE";
        }
        return SplitChannel(text, in);
    }

    // `--tail` takes SECONDS when the next word is a number of seconds, else
    // none; CLI11 cannot tell the two apart from a positional argument, so
    // the words are taken out here.
    std::string TakeTail(std::vector<std::string>* args) {
        std::vector<std::string> rest;
        for (size_t k = 0; k < args->size(); ++k) {
            const std::string& a = (*args)[k];
            if (a == "--") {
                rest.insert(rest.end(), args->begin() + static_cast<std::ptrdiff_t>(k),
                            args->end());
                break;
            }
            std::string value;
            bool hasValue = false;
            if (a == "--tail") {
                if (k + 1 < args->size() && ParseSeconds((*args)[k + 1], &m_tailSeconds)) {
                    value = (*args)[++k];
                    hasValue = true;
                }
            } else if (a.rfind("--tail=", 0) == 0) {
                value = a.substr(7);
                hasValue = true;
            } else {
                rest.push_back(a);
                continue;
            }
            if (hasValue && !ParseSeconds(value, &m_tailSeconds))
                return "--tail: bad length '" + value +
                       "': seconds from 0 to 3600, as plain decimal digits (2, 0.5)";
            m_tail = hasValue ? TailMode::Seconds : TailMode::UntilAsleep;
        }
        *args = std::move(rest);
        return "";
    }

    int Parse(std::vector<std::string> args) {
        CommandLine cl("render",
                       "Plays sound files through an audio-side module of a pack, block by "
                       "block, into sound files of the length of the longest input (see "
                       "docs/render.md, or the manual).",
                       kRenderSynopsis);
        const std::string tailError = TakeTail(&args);
        std::vector<std::string> ins, sets, outs;
        bool tailHelp = false;
        DeclareOptions(cl, &ins, &sets, &outs, &tailHelp);
        cl.Footer(kRenderExitCodes);
        auto usage = [&](const std::string& message) {
            cl.Error(m_err, message);
            m_err << "(`vexhost render --help` shows the usage)\n";
            m_code = kUsageExit;
            return kUsageExit;
        };
        if (!tailError.empty()) return usage(tailError);
        const int code = cl.Parse(args, m_out, m_err);
        if (code != CommandLine::kGoOn) {
            m_code = code;
            return code;
        }
        const std::string error = TakeArguments(ins, sets, outs);
        if (!error.empty()) return usage(error);
        return CommandLine::kGoOn;
    }

    // The options and arguments of the command, into these members and lists.
    void DeclareOptions(CommandLine& cl, std::vector<std::string>* ins,
                        std::vector<std::string>* sets, std::vector<std::string>* outs,
                        bool* tailHelp) {
        cl.Argument("PACK", &m_packPath, "the pack file");
        cl.Argument("MODULE", &m_module, "the module: its name, or its index in `vexhost list`");
        cl.Texts("--in", ins, "[PIN=]FILE[#CH]",
                 "feed an audio input from channel CH (from 1; default 1) of a sound file, or "
                 "with FILE alone the module's main inputs from the file's channels in order; "
                 "- is standard input")
            ->required()
            ->check(CLI::Validator(
                [](std::string& text) {
                    InArg in;
                    return ReadInArg(text, &in);
                },
                ""));
        cl.Texts("--set", sets, "PIN=VALUE",
                 "give any other input a fixed value (an enum pin takes a choice's name too)")
            ->check(CLI::Validator(
                [](std::string& text) {
                    std::string pin, value;
                    return SplitPinArg(text, true, &pin, &value)
                               ? std::string()
                               : "'" + text + "' is not PIN=VALUE";
                },
                ""));
        cl.Texts("--out", outs, "PIN=FILE",
                 "write an audio output; the format follows FILE's extension (.wav, .flac, .ogg, "
                 ".aif, .aiff); outputs naming the same file become its channels, in the order "
                 "given; - is standard output (WAV)")
            ->required()
            ->check(CLI::Validator(
                [](std::string& text) {
                    std::string pin, file;
                    return SplitPinArg(text, false, &pin, &file) ? std::string()
                                                                 : "'" + text + "' is not PIN=FILE";
                },
                ""));
        cl.Text("--bits", &m_bits, "16|24|32|float",
                "the samples of WAV, AIFF and FLAC outputs: integers of 16, 24 or 32 bits "
                "(clipped at full scale, no dither) or 32-bit float (the default; FLAC: 24)");
        cl.Flag("--tail", tailHelp,
                "[SECONDS] after the inputs end, run the module on until it sleeps (at most "
                "60 s), or for exactly SECONDS more (0 to 3600)");
        cl.Flag("--let-sleep", &m_letSleep,
                "let the module sleep while its inputs stream, as it would in a host (its "
                "outputs hold their last values), instead of failing with exit code 10");
        cl.Text("--plot", &m_plot, "FILE.svg",
                "draw every input and output over time, with the moments the files end and "
                "the module sleeps or wakes");
        cl.Number("--plot-width", &m_plotWidth, kMinPlotWidth, kMaxPlotWidth, "picture width",
                  "PIXELS",
                  "the plot's width (" + std::to_string(kDefaultPlotWidth) + "; from " +
                      std::to_string(kMinPlotWidth) + ")");
        cl.Number("--rate", &m_rate, 1, INT32_MAX, "sample rate", "HZ",
                  "check that the input files are at this rate (there is no resampling)");
        cl.Number("--block", &m_block, 1, kMaxBlock, "block size", "N",
                  "the host's block size (" + std::to_string(kDefaultBlock) + ")");
        cl.Text("--notes", &m_notesPath, "FILE",
                "the pack's notes file (default: beside the pack, its extension replaced by "
                ".notes.tsv)");
    }

    // The --in, --set and --out values as the render takes them; the usage
    // message where one (or --plot, or standard input) is not usable, else "".
    std::string TakeArguments(const std::vector<std::string>& ins,
                              const std::vector<std::string>& sets,
                              const std::vector<std::string>& outs) {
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
            OutputFormat format;
            std::string error;
            if (!FormatForName(out.file, m_bits, &format, &error)) return error;
            m_outs.push_back(out);
        }
        if (!m_plot.empty()) {
            std::string ext = hostkit::Utf8FromPath(hostkit::PathFromUtf8(m_plot).extension());
            for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (ext != ".svg")
                return "--plot: '" + m_plot + "' does not end in .svg; the plot is SVG";
        }
        size_t stdIns = 0;
        for (const InArg& in : m_ins) stdIns += in.file == kStdName;
        if (stdIns > 0 && IsTerminal(0))
            return "standard input (-) is a terminal: pipe a sound file into it";
        return "";
    }

    // ---- checks, files and the module
    // A pin by the one rule of vexhost (values.h): its exact name, else its
    // index; else the message names the close ones.
    int32_t FindPin(const std::string& key) {
        const std::vector<hostkit::PinInfo>& pins = m_instance->Pins();
        int32_t index = -1;
        const PinLookup found = vexhost::FindPin(pins, key, &index);
        if (found == PinLookup::Found) return index;
        if (found == PinLookup::Ambiguous) {
            const auto matches = std::count_if(
                pins.begin(), pins.end(), [&](const hostkit::PinInfo& p) { return p.name == key; });
            Fail(kRenderBadPin, "the module has " + std::to_string(matches) + " pins named \"" +
                                    key + "\"; give the pin by its index");
            return -1;
        }
        std::vector<std::string> names;
        for (const hostkit::PinInfo& p : pins)
            if (!p.guiSide()) names.push_back(p.name);
        const std::vector<std::string> close = CloseNames(key, names);
        std::string message = "module \"" + m_moduleName + "\" has no pin \"" + key + "\"";
        if (!close.empty()) message += "; did you mean " + QuotedList(close) + "?";
        message += " (its audio-side pins: " + QuotedList(names, "and") + ")";
        Fail(kRenderBadPin, message);
        return -1;
    }

    std::string PinName(int32_t pin) const {
        return m_instance->Pins()[static_cast<size_t>(pin)].name;
    }

    std::string NotAudioText(const hostkit::PinInfo& p) const {
        return PinText(p) + " is " +
               (p.guiSide() ? "a GUI-side pin"
                            : std::string("a ") + hostkit::DatatypeName(p.datatype) + " pin") +
               ", not an audio pin";
    }

    // The module, with close names where it is not in the pack.
    bool FindModule() {
        const int32_t index = m_pack.Find(m_module);
        std::string error;
        if (index < 0) {
            std::vector<std::string> names, playable;
            for (const hostkit::ModuleInfo& m : m_pack.List()) {
                names.push_back(m.name);
                VxHandle* h = m_pack.MakeModule(m.index, VX_KIND_AUDIO, nullptr, 0);
                if (!h) continue;
                auto* plug = reinterpret_cast<VxAudioPlug*>(h);
                const std::vector<hostkit::PinInfo> pins = hostkit::ReadPins(plug);
                plug->close(plug);
                if (std::any_of(pins.begin(), pins.end(), [](const hostkit::PinInfo& p) {
                        return p.isAudio() && p.direction == DR_OUT;
                    }))
                    playable.push_back(m.name);
            }
            const std::vector<std::string> close = CloseNames(m_module, names);
            std::string message = "no module \"" + m_module + "\" in the pack";
            if (!close.empty())
                message += "; did you mean " + QuotedList(close) + "?";
            else if (!playable.empty())
                message += "; the modules render can play: " + QuotedList(playable, "and");
            return Fail(kRenderNoModule,
                        message + " (`vexhost list PACK` lists them all, with their indexes)");
        }
        m_moduleName = m_pack.List()[static_cast<size_t>(index)].name;
        m_instance = Instance::Create(m_pack, index, &error);
        if (!m_instance) {
            if (!m_pack.MakeModule(index, VX_KIND_AUDIO, nullptr, 0))
                error = "module " + std::to_string(index) + " \"" + m_moduleName +
                        "\" is not built in this pack";
            return Fail(kRenderNoModule, error);
        }
        const std::vector<hostkit::PinInfo>& pins = m_instance->Pins();
        if (std::none_of(pins.begin(), pins.end(), [](const hostkit::PinInfo& p) {
                return p.isAudio() && p.direction == DR_OUT;
            }))
            return Fail(kRenderNoModule, "module \"" + m_moduleName +
                                             "\" has no audio outputs; render works on "
                                             "modules that make audio-rate samples");
        return true;
    }

    // The notes file: given, or beside the pack (where it may be missing).
    bool ReadNotes() {
        const bool given = !m_notesPath.empty();
        const std::string path = given ? m_notesPath : NotesFileBeside(m_packPath);
        std::error_code ec;
        if (!given && !fs::exists(hostkit::PathFromUtf8(path), ec)) return true;
        // A notes file is a regular file of a bounded size: a folder reads
        // as nothing, a FIFO or a device may never end.
        Notes notes;
        WholeFileError failed;
        // A read that fails part way goes on with the lines read before it.
        if (!ReadNotesFile(path, &notes, &failed) &&
            failed.kind != WholeFileError::Kind::ReadFailed) {
            if (failed.kind == WholeFileError::Kind::NotAFile)
                return Fail(kRenderNotes,
                            "cannot read the notes file '" + path + "' (" + failed.notAFile + ")");
            if (failed.kind == WholeFileError::Kind::TooLarge)
                return Fail(kRenderNotes, "the notes file '" + path + "' holds " +
                                              std::to_string(failed.size) +
                                              " bytes, more than the 4 MiB a notes file may");
            return Fail(kRenderNotes, "cannot read the notes file '" + path +
                                          "': " + SystemErrorText(failed.error, path));
        }
        if (notes.renderError)
            return Fail(kRenderNotes, "the notes file '" + path + "', " + notes.renderError.Text());
        m_notesUsed = path;
        m_facts = notes.render.Of(m_moduleName);
        // What the notes say of this module must fit its pins.
        const std::vector<hostkit::PinInfo>& pins = m_instance->Pins();
        auto audioPin = [&](const std::string& name, int direction) {
            return std::any_of(pins.begin(), pins.end(), [&](const hostkit::PinInfo& p) {
                return p.name == name && p.isAudio() && (direction < 0 || p.direction == direction);
            });
        };
        auto unfit = [&](const std::string& what) {
            return Fail(kRenderNotes, "the notes file '" + path + "' " + what + " of \"" +
                                          m_moduleName + "\", which has no such audio pin");
        };
        for (const std::string& name : m_facts.inputs)
            if (!audioPin(name, DR_IN)) return unfit("gives \"" + name + "\" as a main input");
        for (const auto& [name, unit] : m_facts.units)
            if (!audioPin(name, -1)) return unfit("gives a unit to \"" + name + "\"");
        for (const auto& [input, output] : m_facts.gains)
            if (!audioPin(input, DR_IN) || !audioPin(output, DR_OUT))
                return unfit("gives \"" + input + "\" -> \"" + output + "\" as a gain stage");
        return true;
    }

    std::string UnitOf(int32_t pin) const {
        const auto found = m_facts.units.find(PinName(pin));
        return found == m_facts.units.end() ? std::string() : found->second;
    }

    // Opens an input file once, whatever the number of its channels used;
    // its index in m_sources, or -1 after the message.
    int OpenSource(const std::string& file) {
        fs::path canonical;
        if (file != kStdName) {
            std::error_code ec;
            canonical = fs::canonical(hostkit::PathFromUtf8(file), ec);
            if (ec) {
                Fail(kRenderBadInput,
                     "cannot read '" + file + "': " +
                         (ec.value() == ENOENT ? std::string("no such file")
                                               : SystemErrorText(ec.value(), file)));
                return -1;
            }
            if (!fs::is_regular_file(canonical, ec)) {
                Fail(kRenderBadInput, "cannot read '" + file + "': not a file");
                return -1;
            }
        }
        for (size_t s = 0; s < m_sources.size(); ++s)
            if (m_sources[s].path == file ||
                (!canonical.empty() && m_sources[s].canonical == canonical))
                return static_cast<int>(s);
        Source src;
        src.path = file;
        src.canonical = canonical;
        if (src.stdIn())
            src.file.reset(sf_open_fd(0, SFM_READ, &src.info, SF_FALSE));
        else
#ifdef _WIN32
            src.file.reset(sf_wchar_open(canonical.c_str(), SFM_READ, &src.info));
#else
            src.file.reset(sf_open(canonical.c_str(), SFM_READ, &src.info));
#endif
        if (!src.file) {
            Fail(kRenderBadInput,
                 std::string("cannot read ") + (src.stdIn() ? "standard input" : "'" + file + "'") +
                     " as a sound file: " + sf_strerror(nullptr) +
                     (src.stdIn() ? " (from a stream render reads WAV and AIFF)" : ""));
            return -1;
        }
        if (!src.stdIn() && src.info.frames == 0) {
            Fail(kRenderBadInput, "'" + file + "' holds no samples");
            return -1;
        }
        if (m_rate != 0 && src.info.samplerate != m_rate) {
            Fail(kRenderRate, "'" + file + "' is at " + std::to_string(src.info.samplerate) +
                                  " Hz, not the --rate " + std::to_string(m_rate) +
                                  " Hz (render does not resample)");
            return -1;
        }
        if (!m_sources.empty() && src.info.samplerate != m_sources[0].info.samplerate) {
            Fail(kRenderRate, "'" + file + "' is at " + std::to_string(src.info.samplerate) +
                                  " Hz but '" + m_sources[0].path + "' at " +
                                  std::to_string(m_sources[0].info.samplerate) +
                                  " Hz (render does not resample)");
            return -1;
        }
        if (!src.stdIn()) src.promised = FramesTheHeaderPromises(hostkit::Utf8FromPath(canonical));
        src.frames.resize(static_cast<size_t>(m_block) * static_cast<size_t>(src.info.channels));
        m_sources.push_back(std::move(src));
        return static_cast<int>(m_sources.size() - 1);
    }

    // ---- preparing the render
    // Where the command line puts each pin: how each is used (a pin is given
    // once), the inputs to feed, the files given without a pin, the outputs.
    struct Wanted {
        int32_t pin;
        std::string file;
        int32_t channel;  // from 1
    };
    struct PinPlan {
        std::vector<int> use;  // per pin: 1 fed, 2 set, 3 tapped
        std::vector<Wanted> wanted;
        std::vector<std::string> bare;
        std::vector<int32_t> outPins;
    };
    // A file the render writes, and one it reads.
    struct Written {
        fs::path path;
        std::string given;  // as the user gave it
        std::string what;   // for messages
        bool plot;
    };
    struct Read {
        fs::path path;
        std::string what;
    };

    bool Prepare() {
        std::string error;
        if (!m_pack.Load(m_packPath, &error)) return Fail(kRenderPackError, error);
        if (!FindModule() || !ReadNotes()) return false;
        PinPlan plan;
        plan.use.assign(m_instance->Pins().size(), 0);
        if (!PlaceNamedInputs(plan) || !PlaceBareInputs(plan) || !ApplySets(plan) ||
            !PlaceOutputs(plan) || !OpenFeeds(plan) || !PlanSinks(plan.outPins))
            return false;
        const std::vector<Written> written = WrittenFiles();
        if (!CheckWrittenPaths(written)) return false;
        WarnLeftovers(written);
        FindGainPairs();
        return OpenOutputs();
    }

    bool Claim(PinPlan& plan, int32_t pin, int how, const std::string& how_text) {
        if (plan.use[static_cast<size_t>(pin)] == 0) {
            plan.use[static_cast<size_t>(pin)] = how;
            return true;
        }
        return Fail(kRenderBadPin, PinText(m_instance->Pins()[static_cast<size_t>(pin)]) +
                                       " is given twice (again " + how_text + ")");
    }

    // --in PIN=FILE: the pin must be an audio input; a file given alone waits
    // in plan.bare.
    bool PlaceNamedInputs(PinPlan& plan) {
        const std::vector<hostkit::PinInfo>& pins = m_instance->Pins();
        for (InArg& in : m_ins) {
            if (!in.pin.empty()) {
                int32_t index = -1;
                // A file whose name holds '=' may still be meant whole.
                std::error_code ec;
                if (vexhost::FindPin(pins, in.pin, &index) == PinLookup::NoSuch &&
                    fs::exists(in.text, ec) && in.text.find('#') == std::string::npos) {
                    in.pin.clear();
                    in.file = in.text;
                }
            }
            if (in.pin.empty()) {
                if (in.hasChannel)
                    return Fail(kRenderBadPin,
                                "--in '" + in.text +
                                    "': a file given without PIN= feeds the module's main inputs "
                                    "from all its channels; to pick one channel, name the pin: "
                                    "--in \"PIN=" +
                                    in.text + "\"");
                plan.bare.push_back(in.file);
                continue;
            }
            const int32_t pin = FindPin(in.pin);
            if (pin < 0) return false;
            const hostkit::PinInfo& p = pins[static_cast<size_t>(pin)];
            if (!p.isAudio())
                return Fail(
                    kRenderBadPin,
                    NotAudioText(p) + "; --in feeds audio inputs" +
                        (p.guiSide() || p.direction ? "" : " (give it a value with --set)"));
            if (p.direction != DR_IN)
                return Fail(kRenderBadPin, PinText(p) + " is an output; name it with --out");
            if (!Claim(plan, pin, 1, "with --in")) return false;
            plan.wanted.push_back({pin, in.file, in.channel});
        }
        return true;
    }

    // Files given alone feed the main inputs, their channels in order.
    bool PlaceBareInputs(PinPlan& plan) {
        const std::vector<std::string>& bare = plan.bare;
        if (bare.empty()) return true;
        if (m_facts.inputs.empty())
            return Fail(kRenderBadPin,
                        "module \"" + m_moduleName +
                            "\" does not say which of its inputs are its main ones (" +
                            (m_notesUsed.empty() ? std::string("no notes file beside the pack")
                                                 : "no `inputs` line in '" + m_notesUsed + "'") +
                            "), so --in '" + bare[0] +
                            "' cannot be placed: name the pins, as in --in \"PIN=" + bare[0] +
                            "#1\"");
        int64_t channels = 0;
        std::vector<int> opened;
        for (const std::string& file : bare) {
            const int s = OpenSource(file);
            if (s < 0) return false;
            opened.push_back(s);
            channels += m_sources[static_cast<size_t>(s)].info.channels;
        }
        const size_t need = m_facts.inputs.size();
        if (channels != static_cast<int64_t>(need)) {
            const std::string what = bare.size() == 1
                                         ? "'" + bare[0] + "' has " + std::to_string(channels) +
                                               (channels == 1 ? " channel" : " channels")
                                         : "the files given without PIN= have " +
                                               std::to_string(channels) + " channels together";
            std::string example;
            for (size_t k = 0; k < need; ++k)
                example +=
                    std::string(k ? " " : "") + "--in \"" + m_facts.inputs[k] + "=" + bare[0] +
                    "#" + std::to_string(std::min<int64_t>(static_cast<int64_t>(k) + 1, channels)) +
                    "\"";
            return Fail(kRenderBadInput, what + ", but \"" + m_moduleName + "\" has " +
                                             std::to_string(need) + " main " +
                                             (need == 1 ? "input" : "inputs") + " (" +
                                             QuotedList(m_facts.inputs, "and") +
                                             "): name a channel for each, e.g. " + example);
        }
        size_t next = 0;
        for (size_t b = 0; b < bare.size(); ++b) {
            const Source& src = m_sources[static_cast<size_t>(opened[b])];
            for (int32_t c = 0; c < src.info.channels; ++c, ++next) {
                int32_t pin = -1;
                vexhost::FindPin(m_instance->Pins(), m_facts.inputs[next], &pin);
                if (!Claim(plan, pin, 1, "as a main input of --in '" + bare[b] + "'")) return false;
                plan.wanted.push_back({pin, bare[b], c + 1});
            }
        }
        return true;
    }

    // --set: audio-side inputs, their values preset before the module opens.
    bool ApplySets(PinPlan& plan) {
        const std::vector<hostkit::PinInfo>& pins = m_instance->Pins();
        std::string error;
        for (const SetArg& s : m_sets) {
            const int32_t pin = FindPin(s.pin);
            if (pin < 0) return false;
            const hostkit::PinInfo& p = pins[static_cast<size_t>(pin)];
            if (p.guiSide())
                return Fail(kRenderBadPin,
                            PinText(p) + " is a GUI-side pin; render drives the audio half only");
            if (p.direction != DR_IN)
                return Fail(kRenderBadPin, PinText(p) + " is an output; it cannot be set");
            if (!Claim(plan, pin, 2, "with --set")) return false;
            PinValue value;
            if (!ParseValue(p, s.value, false, &value, &error)) return Fail(kRenderBadPin, error);
            m_instance->Preset(pin, value);
        }
        return true;
    }

    // --out: audio outputs.
    bool PlaceOutputs(PinPlan& plan) {
        const std::vector<hostkit::PinInfo>& pins = m_instance->Pins();
        for (const OutArg& o : m_outs) {
            const int32_t pin = FindPin(o.pin);
            if (pin < 0) return false;
            const hostkit::PinInfo& p = pins[static_cast<size_t>(pin)];
            if (!p.isAudio())
                return Fail(kRenderBadPin, NotAudioText(p) + "; --out takes audio outputs");
            if (p.direction != DR_OUT)
                return Fail(kRenderBadPin, PinText(p) + " is an input; feed it with --in");
            if (!Claim(plan, pin, 3, "with --out")) return false;
            plan.outPins.push_back(pin);
        }
        return true;
    }

    // Input files: each fed input reads one channel of one source; the first
    // source's rate is the render's.
    bool OpenFeeds(const PinPlan& plan) {
        for (const Wanted& w : plan.wanted) {
            const int s = OpenSource(w.file);
            if (s < 0) return false;
            const Source& src = m_sources[static_cast<size_t>(s)];
            if (w.channel > src.info.channels)
                return Fail(kRenderBadInput,
                            (src.stdIn() ? std::string("standard input") : "'" + w.file + "'") +
                                " has " + std::to_string(src.info.channels) +
                                " channel(s), not a channel " + std::to_string(w.channel));
            auto feed = std::make_unique<Feed>();
            feed->pin = w.pin;
            feed->source = static_cast<size_t>(s);
            feed->channel = w.channel - 1;
            m_feeds.push_back(std::move(feed));
        }
        m_rate = m_sources[0].info.samplerate;
        return true;
    }

    // Output paths: every name the render writes (each output and the plot)
    // is checked against every file it reads (the inputs, the pack, the notes
    // file) and every other such name, by file identity where both exist,
    // else by the absolute path. The temporary files they are written under
    // are new names of the render's own, made later.
    static fs::path TargetPath(const std::string& path) {
        std::error_code ec;
        const fs::path given = hostkit::PathFromUtf8(path);
        fs::path t = fs::weakly_canonical(fs::absolute(given, ec), ec);
        return ec ? fs::absolute(given, ec) : t;
    }

    // One sink per output file (names of one file share it), one tap per
    // --out, a channel of its sink.
    bool PlanSinks(const std::vector<int32_t>& outPins) {
        std::string error;
        for (size_t k = 0; k < m_outs.size(); ++k) {
            const std::string& file = m_outs[k].file;
            size_t s = 0;
            if (file == kStdName) {
                while (s < m_sinks.size() && !m_sinks[s]->stdOut()) ++s;
            } else {
                const fs::path t = TargetPath(file);
                while (s < m_sinks.size() &&
                       (m_sinks[s]->stdOut() || !SameFile(m_sinks[s]->target, t)))
                    ++s;
            }
            if (s == m_sinks.size()) {
                auto sink = std::make_unique<Sink>();
                sink->path = file;
                FormatForName(file, m_bits, &sink->format, &error);
                if (!sink->stdOut()) sink->target = TargetPath(file);
                m_sinks.push_back(std::move(sink));
            } else if (!m_sinks[s]->stdOut() && m_sinks[s]->path != file) {
                // One file under two names: one format, the first name's.
                OutputFormat other;
                FormatForName(file, m_bits, &other, &error);
                if (other.Name() != m_sinks[s]->format.Name())
                    return Fail(kRenderPathClash, "'" + file + "' and '" + m_sinks[s]->path +
                                                      "' are one file, but name two formats");
            }
            auto tap = std::make_unique<Tap>();
            tap->pin = outPins[k];
            tap->sink = s;
            tap->channel = m_sinks[s]->channels++;
            m_taps.push_back(std::move(tap));
        }
        for (const auto& sink : m_sinks)
            if (sink->stdOut()) m_summary = &m_err;
        return true;
    }

    // The files the render writes: every output file, and the plot.
    std::vector<Written> WrittenFiles() {
        std::vector<Written> written;
        for (const auto& sink : m_sinks)
            if (!sink->stdOut())
                written.push_back({sink->target, sink->path, "output '" + sink->path + "'", false});
        if (!m_plot.empty()) {
            m_plotTarget = TargetPath(m_plot);
            written.push_back({m_plotTarget, m_plot, "the plot '" + m_plot + "'", true});
        }
        return written;
    }

    // No file written is one the render reads, nor anything but a regular
    // file, and the plot is no output.
    bool CheckWrittenPaths(const std::vector<Written>& written) {
        std::vector<Read> read;
        for (const Source& src : m_sources)
            if (!src.stdIn()) read.push_back({src.canonical, "the input file '" + src.path + "'"});
        read.push_back({TargetPath(m_packPath), "the pack '" + m_packPath + "'"});
        if (!m_notesUsed.empty())
            read.push_back({TargetPath(m_notesUsed), "the notes file '" + m_notesUsed + "'"});
        for (const Written& w : written) {
            for (const Read& r : read)
                if (SameFile(w.path, r.path))
                    return Fail(kRenderPathClash,
                                w.what + " is " + r.what + "; it would be overwritten");
            // Only regular files are replaced: a device or a FIFO would be
            // replaced by one, a directory cannot be.
            std::error_code ec;
            const fs::file_status status = fs::status(w.path, ec);
            if (status.type() == fs::file_type::not_found || fs::is_regular_file(status)) continue;
            if (fs::is_directory(status))
                return Fail(kRenderWriteError, w.what + " is a directory");
            return Fail(kRenderWriteError, w.what + " exists and is not a regular file (" +
                                               TypeName(status.type()) +
                                               "); render writes regular files only");
        }
        for (size_t a = 0; a < written.size(); ++a)
            for (size_t b = a + 1; b < written.size(); ++b)
                if (written[b].plot && SameFile(written[a].path, written[b].path))
                    return Fail(kRenderPathClash,
                                "the plot '" + m_plot + "' is also the " + written[a].what);
        return true;
    }

    // Files of vexhost's temporary names beside the targets: an earlier
    // render was killed before it finished (or one runs now). They are the
    // user's to look at and delete; render only names them.
    void WarnLeftovers(const std::vector<Written>& written) {
        std::vector<std::string> leftovers;
        for (const Written& w : written)
            for (const fs::path& left : LeftoversBeside(w.path)) {
                const std::string name = hostkit::Utf8FromPath(
                    hostkit::PathFromUtf8(w.given).parent_path() / left.filename());
                if (std::find(leftovers.begin(), leftovers.end(), name) == leftovers.end())
                    leftovers.push_back(name);
            }
        if (leftovers.empty()) return;
        std::string names;
        for (size_t k = 0; k < leftovers.size() && k < 10; ++k)
            names += (k ? ", '" : "'") + leftovers[k] + "'";
        if (leftovers.size() > 10)
            names += " and " + std::to_string(leftovers.size() - 10) + " more";
        m_err << "vexhost render: warning: beside the outputs are files that a render left "
                 "when it was stopped before it finished (killed, or the system stopped), "
                 "or that one running now writes: "
              << names
              << "; each holds a new output or the old file it was to replace. render "
                 "leaves them alone: look at them and delete them once no render runs\n";
    }

    // Gain stages, for the plot.
    void FindGainPairs() {
        if (m_plot.empty()) return;
        for (const auto& [input, output] : m_facts.gains) {
            int32_t a = -1, b = -1;
            vexhost::FindPin(m_instance->Pins(), input, &a);
            vexhost::FindPin(m_instance->Pins(), output, &b);
            m_gainPairs.emplace_back(a, b);
        }
    }

    // Output files, written under temporary names of the render's own
    // beside them until every one is complete.
    bool OpenOutputs() {
        std::string error;
        int64_t longest = 0;
        for (const Source& src : m_sources) longest = std::max(longest, src.Promised());
        const double tail = m_tail == TailMode::Seconds       ? m_tailSeconds
                            : m_tail == TailMode::UntilAsleep ? kMaxTailSeconds
                                                              : 0.0;
        for (const auto& sink : m_sinks) {
            if (sink->stdOut()) {
                // The length is known before the first block unless an input
                // is a stream or the tail lasts until the module sleeps.
                bool known = m_tail != TailMode::UntilAsleep;
                for (const Source& src : m_sources) known = known && !src.stdIn();
                const int64_t frames =
                    known ? longest + static_cast<int64_t>(std::llround(tail * m_rate)) : -1;
                sink->writer =
                    OpenSoundStdout(sink->format, m_rate, sink->channels, frames, &error);
                if (!sink->writer)
                    return Fail(kRenderWriteError, "cannot write to standard output: " + error);
            } else {
                int why = 0;
                sink->file = m_files.Create(sink->target, &why);
                if (sink->file < 0)
                    return Fail(kRenderWriteError, "cannot write '" + sink->path +
                                                       "': " + SystemErrorText(why, sink->path));
                m_fileNames.push_back("'" + sink->path + "'");
                // WAV, or RF64 (its 64-bit form) where the file may outgrow 4 GB.
                const double bytes =
                    (static_cast<double>(longest) + tail * m_rate) * sink->channels * 4;
                const bool rf64 = sink->format.container == Container::Wav && bytes >= 4.0e9;
                const size_t k = static_cast<size_t>(sink->file);
                sink->writer =
                    OpenSoundFile(m_files.Descriptor(k), hostkit::Utf8FromPath(m_files.Temp(k)),
                                  sink->path, sink->format, m_rate, sink->channels, rf64, &error);
                if (!sink->writer)
                    return Fail(kRenderWriteError, "cannot write '" + sink->path + "': " + error);
            }
            sink->frames.resize(static_cast<size_t>(m_block) * static_cast<size_t>(sink->channels));
        }
        if (!m_plot.empty()) {
            int why = 0;
            m_plotFileIndex = m_files.Create(m_plotTarget, &why);
            if (m_plotFileIndex < 0)
                return Fail(kRenderWriteError, "cannot write the plot '" + m_plot +
                                                   "': " + SystemErrorText(why, m_plot));
            m_fileNames.push_back("the plot '" + m_plot + "'");
        }
        return true;
    }

    // ---- streaming
    // Why the module sleeping now is a failure, in words.
    std::string SleepMessage() const {
        std::vector<std::string> fed, missing;
        for (const auto& feed : m_feeds) fed.push_back(PinName(feed->pin));
        if (!m_facts.inputs.empty()) {
            for (const std::string& name : m_facts.inputs)
                if (std::find(fed.begin(), fed.end(), name) == fed.end()) missing.push_back(name);
        } else {
            for (const hostkit::PinInfo& p : m_instance->Pins())
                if (p.isAudio() && p.direction == DR_IN &&
                    std::find(fed.begin(), fed.end(), p.name) == fed.end())
                    missing.push_back(p.name);
        }
        std::string text = "the module went to sleep at " + Seconds(m_clock, m_rate) +
                           " while its inputs still streamed (" + QuotedList(fed, "and") +
                           (fed.size() == 1 ? " streams" : " stream") + " from a file)";
        if (!missing.empty())
            text += "; " + QuotedList(missing, "and") + (missing.size() == 1 ? " was" : " were") +
                    " given no file, and an input without a file is static";
        text += ". ";
        if (!m_facts.feed.empty()) text += m_facts.feed + " ";
        text +=
            "Nothing was written; with --let-sleep, render lets the module sleep as a host "
            "would, its outputs holding their last values.";
        return text;
    }

    // Notes a change of the module's sleep; false once it sleeps where it must not.
    bool NoteSleep() {
        const bool asleep = m_instance->Asleep();
        if (asleep == m_wasAsleep) return true;
        m_wasAsleep = asleep;
        AddMarker(m_clock, asleep ? "asleep" : "awake");
        if (!asleep || m_inputsEnded) return true;
        if (!m_letSleep) return Fail(kRenderAsleep, SleepMessage());
        if (m_firstEarlySleep < 0) m_firstEarlySleep = m_clock;
        return true;
    }

    void AddMarker(int64_t clock, std::string label) {
        if (m_markers.size() < 64) m_markers.push_back({clock, std::move(label)});
    }

    // One process call over [pos, pos + count) of the current block.
    bool Stretch(int32_t pos, int32_t count) {
        Instance& in = *m_instance;
        in.Process(count);
        for (const auto& feed : m_feeds) feed->track.Add(in.BlockBuffer(feed->pin) + pos, count);
        for (const auto& tap : m_taps) {
            const float* data = in.BlockBuffer(tap->pin) + pos;
            tap->track.Add(data, count);
            Sink& sink = *m_sinks[tap->sink];
            float* frame = sink.frames.data() + static_cast<size_t>(pos) * sink.channels;
            for (int32_t k = 0; k < count; ++k)
                frame[static_cast<size_t>(k) * sink.channels + tap->channel] = data[k];
        }
        if (!m_gainPairs.empty()) TrackGain(pos, count);
        m_clock += count;
        return NoteSleep();
    }

    // The gain reduction of the stage whose input is the largest in
    // magnitude, 20 log10(|in| / |out|), held where every input is 0.
    void TrackGain(int32_t pos, int32_t count) {
        m_gain.resize(static_cast<size_t>(count));
        for (int32_t k = 0; k < count; ++k) {
            float largest = 0;
            const std::pair<int32_t, int32_t>* pick = nullptr;
            for (const auto& pair : m_gainPairs) {
                const float x = std::fabs(m_instance->BlockBuffer(pair.first)[pos + k]);
                if (x > largest) {
                    largest = x;
                    pick = &pair;
                }
            }
            if (pick) {
                const double out = std::fabs(m_instance->BlockBuffer(pick->second)[pos + k]);
                m_lastGain = static_cast<float>(20.0 * std::log10(largest / out));
            }
            m_gain[static_cast<size_t>(k)] = m_lastGain;
        }
        m_gainTrack.Add(m_gain.data(), count);
    }

    bool WriteBlock(int32_t frames) {
        if (frames == 0) return true;
        for (const auto& sink : m_sinks) {
            std::string error;
            if (!sink->writer->Write(sink->frames.data(), frames, &error))
                return Fail(kRenderWriteError,
                            (sink->stdOut() ? std::string("cannot write to standard output")
                                            : "cannot write '" + sink->path + "'") +
                                ": " + error);
        }
        return true;
    }

    // Reads the next block of every file still playing; the longest input's
    // end, once every file has ended, in m_inputEnd.
    bool ReadBlock() {
        for (Source& src : m_sources) {
            if (src.ended) {
                src.got = 0;
                continue;
            }
            const sf_count_t got = sf_readf_float(src.file.get(), src.frames.data(), m_block);
            // A file that cannot be read on (a FLAC stream cut short loses its
            // sync) ends there, with a warning; a stream that fails, fails.
            if (got < m_block && sf_error(src.file.get()) != SF_ERR_NO_ERROR) {
                if (src.stdIn())
                    return Fail(kRenderBadInput,
                                "cannot read standard input at " +
                                    Seconds(m_clock + std::max<sf_count_t>(got, 0), m_rate) + ": " +
                                    sf_strerror(src.file.get()));
                src.readError = sf_strerror(src.file.get());
            }
            src.got = static_cast<int32_t>(std::max<sf_count_t>(got, 0));
            if (src.got < m_block) {
                src.ended = true;
                src.length = m_clock + src.got;
                if (src.length == 0)
                    return Fail(kRenderBadInput, (src.stdIn() ? std::string("standard input")
                                                              : "'" + src.path + "'") +
                                                     " holds no samples");
            }
        }
        if (std::all_of(m_sources.begin(), m_sources.end(),
                        [](const Source& s) { return s.ended; })) {
            m_inputEnd = 0;
            for (const Source& src : m_sources) m_inputEnd = std::max(m_inputEnd, src.length);
            // The files that ended before the longest one: silence after.
            for (const Source& src : m_sources)
                AddMarker(src.length, "end of " + src.path +
                                          (src.length < m_inputEnd ? " (silence after)" : ""));
        }
        // Each feed: its channel while the file lasts, then silence.
        for (const auto& feed : m_feeds) {
            const Source& src = m_sources[feed->source];
            float* buffer = m_instance->BlockBuffer(feed->pin);
            const int32_t channels = src.info.channels;
            for (int32_t k = 0; k < src.got; ++k)
                buffer[k] = src.frames[static_cast<size_t>(k) * channels + feed->channel];
            std::fill(buffer + src.got, buffer + m_block, 0.0f);
        }
        return true;
    }

    bool Run() {
        Instance& in = *m_instance;
        in.SetSampleRate(static_cast<float>(m_rate));
        in.SetBlockSize(m_block);
        in.SetChecked(false);
        for (const auto& feed : m_feeds) in.SetFed(feed->pin, true);
        in.Open();
        m_wasAsleep = in.Asleep();

        int64_t expected = 0;
        for (const Source& src : m_sources) expected = std::max(expected, src.Promised());
        Progress progress(&m_err == &std::cerr && IsTerminal(2), expected);
        const int64_t maxTail = m_tail == TailMode::None ? 0
                                : m_tail == TailMode::Seconds
                                    ? static_cast<int64_t>(std::llround(m_tailSeconds * m_rate))
                                    : static_cast<int64_t>(kMaxTailSeconds * m_rate);

        m_inputEnd = -1;
        bool started = false;
        for (;;) {
            int32_t pos = 0;
            if (!m_inputsEnded) {
                if (!ReadBlock()) return false;
                if (!started) {
                    for (const auto& feed : m_feeds) in.SetState(feed->pin, ST_RUN);
                    started = true;
                    if (!NoteSleep()) return false;
                }
                // While the files last, whole blocks; the block in which the
                // longest one ends, up to that end.
                const int32_t count =
                    m_inputEnd < 0 ? m_block : static_cast<int32_t>(m_inputEnd - m_clock);
                if (count > 0 && !Stretch(0, count)) return false;
                pos = count;
                if (m_inputEnd >= 0) {
                    m_inputsEnded = true;
                    if (m_tail != TailMode::None) {
                        // The inputs stop, silent, and the module's tail begins.
                        for (const auto& feed : m_feeds) in.SetState(feed->pin, ST_STOP);
                        AddMarker(m_clock, "inputs stop");
                        if (!NoteSleep()) return false;
                    }
                }
            } else {
                for (const auto& feed : m_feeds)
                    std::fill(in.BlockBuffer(feed->pin), in.BlockBuffer(feed->pin) + m_block, 0.0f);
            }
            bool done = false;
            if (m_inputsEnded) {
                // The tail, in the rest of this block and the blocks after it.
                for (;;) {
                    const int64_t left = m_inputEnd + maxTail - m_clock;
                    if (m_tail == TailMode::UntilAsleep && in.Asleep()) {
                        done = true;
                        break;
                    }
                    if (left <= 0) {
                        m_cut = m_tail == TailMode::UntilAsleep;
                        done = true;
                        break;
                    }
                    if (pos == m_block) break;
                    const int32_t count =
                        static_cast<int32_t>(std::min<int64_t>(m_block - pos, left));
                    if (!Stretch(pos, count)) return false;
                    pos += count;
                }
            }
            if (!WriteBlock(pos) || Interrupted()) return false;
            progress.Update(m_clock);
            if (done) break;
        }
        progress.Finish();
        return true;
    }

    std::string LengthText() const {
        const std::string written =
            Seconds(m_clock, m_rate) + " written (" + std::to_string(m_clock) + " samples): ";
        const std::string inputs = "the inputs (" + Seconds(m_inputEnd, m_rate) + ")";
        switch (m_tail) {
            case TailMode::None:
                return written + "the length of the longest input (--tail adds the module's tail)";
            case TailMode::Seconds:
                return written + inputs + " and the " + Seconds(m_clock - m_inputEnd, m_rate) +
                       " of tail asked for with --tail";
            case TailMode::UntilAsleep:
                if (m_cut)
                    return written + inputs + " and " + Seconds(m_clock - m_inputEnd, m_rate) +
                           " of tail: the module was still awake then";
                return written + inputs + " and the module's tail until it went to sleep (" +
                       std::to_string(m_clock - m_inputEnd) + " samples)";
        }
        return written;
    }

    // The inputs that held less than their headers promised (a file cut
    // short, a header that lies) or could not be read to their end: the
    // render went on with what they hold.
    void WarnCutShort() {
        for (const Source& src : m_sources) {
            if (!src.ended || src.stdIn()) continue;
            const int64_t promised = std::max<int64_t>(src.promised, src.info.frames);
            if (src.length >= promised && src.readError.empty()) continue;
            const double rate = src.info.samplerate;
            m_err << "vexhost render: warning: '" << src.path << "' is cut short";
            if (!src.readError.empty()) m_err << " (" << src.readError << ")";
            if (src.length < promised)
                m_err << ": its header promises " << promised << " frames ("
                      << Seconds(promised, rate) << "), the file holds " << src.length;
            else
                m_err << ": it cannot be read past frame " << src.length;
            m_err << " (" << Seconds(src.length, rate)
                  << "); the render goes on with what it holds\n";
        }
    }

    bool Finish() {
        for (const auto& sink : m_sinks) {
            std::string error;
            if (!sink->writer->Close(&error))
                return Fail(kRenderWriteError,
                            (sink->stdOut() ? std::string("cannot write to standard output")
                                            : "cannot write '" + sink->path + "'") +
                                ": " + error);
        }
        if (!m_plot.empty() && !WritePlot()) return false;
        // Every file is complete, and on the disk; only then do they replace
        // what was there, all together.
        for (const auto& sink : m_sinks) {
            if (sink->stdOut()) continue;
            int why = 0;
            if (!m_files.Finish(static_cast<size_t>(sink->file), &why))
                return Fail(kRenderWriteError, "cannot write '" + sink->path +
                                                   "': " + SystemErrorText(why, sink->path));
        }
        if (m_plotFileIndex >= 0) {
            int why = 0;
            if (!m_files.Finish(static_cast<size_t>(m_plotFileIndex), &why))
                return Fail(kRenderWriteError, "cannot write the plot '" + m_plot +
                                                   "': " + SystemErrorText(why, m_plot));
        }
        OutputFiles::Failure failure;
        if (!m_files.Commit(&failure)) {
            const std::string& what = m_fileNames[failure.file];
            std::string message =
                "cannot write " + what + ": " +
                (failure.what.empty() ? SystemErrorText(failure.error, what) : failure.what);
            if (failure.keptAside.empty()) {
                message += "; no output was replaced: every file stays as it was";
            } else {
                message += "; the older files could not all be put back, and are kept as";
                for (size_t k = 0; k < failure.keptAside.size(); ++k)
                    message +=
                        (k ? ", '" : " '") + hostkit::Utf8FromPath(failure.keptAside[k]) + "'";
            }
            return Fail(kRenderWriteError, message);
        }

        std::ostream& out = *m_summary;
        const std::vector<hostkit::PinInfo>& pins = m_instance->Pins();
        out << m_moduleName << " at " << m_rate << " Hz, block " << m_block << ": " << LengthText()
            << "\n";
        size_t width = 0;
        size_t fileWidth = 0;
        for (const auto& feed : m_feeds)
            width = std::max(width, pins[static_cast<size_t>(feed->pin)].name.size());
        for (const auto& tap : m_taps)
            width = std::max(width, pins[static_cast<size_t>(tap->pin)].name.size());
        for (size_t k = 0; k < m_feeds.size(); ++k)
            fileWidth = std::max(fileWidth, FeedText(k).size());
        for (const auto& tap : m_taps) fileWidth = std::max(fileWidth, TapText(*tap).size());
        auto row = [&](const char* dir, int32_t pin, std::string file, const MinMaxTrack& track) {
            std::string name = PinName(pin);
            name.resize(width, ' ');
            file.resize(fileWidth, ' ');
            out << "  " << dir << "  " << name << "  " << file << "  "
                << LevelText(track, UnitOf(pin)) << "\n";
        };
        for (size_t k = 0; k < m_feeds.size(); ++k)
            row("in ", m_feeds[k]->pin, FeedText(k), m_feeds[k]->track);
        for (const auto& tap : m_taps) row("out", tap->pin, TapText(*tap), tap->track);
        for (const auto& tap : m_taps) {
            const int64_t nan = tap->track.NotANumber();
            const int64_t inf = tap->track.Infinite();
            if (nan == 0 && inf == 0) continue;
            const Sink& sink = *m_sinks[tap->sink];
            std::string count;
            if (nan) count = std::to_string(nan) + " NaN";
            if (inf) count += (count.empty() ? "" : " and ") + std::to_string(inf) + " infinite";
            m_err << "vexhost render: warning: \"" << PinName(tap->pin) << "\" (" << TapText(*tap)
                  << ") has " << count << (nan + inf == 1 ? " sample" : " samples")
                  << (sink.format.isFloat ? ", written as they are"
                      : sink.format.container == Container::Ogg
                          ? ", written as 0 (NaN) and full scale (infinity)"
                          : ", written as 0 (NaN) and clipped to full scale (infinity)")
                  << "\n";
        }
        if (m_firstEarlySleep >= 0)
            m_err << "vexhost render: note: the module went to sleep at "
                  << Seconds(m_firstEarlySleep, m_rate)
                  << " while its inputs streamed (--let-sleep); its outputs held their last "
                     "values while it slept\n";
        if (m_cut)
            m_err << "vexhost render: note: the module did not go to sleep within "
                  << kMaxTailSeconds << " s after its inputs ended; the output stops there\n";
        return true;
    }

    std::string FeedText(size_t k) const {
        const Source& src = m_sources[m_feeds[k]->source];
        std::string text = src.path;
        if (src.info.channels > 1) text += "#" + std::to_string(m_feeds[k]->channel + 1);
        return text;
    }

    std::string TapText(const Tap& tap) const {
        const Sink& sink = *m_sinks[tap.sink];
        std::string text = sink.path;
        if (sink.channels > 1) text += "#" + std::to_string(tap.channel + 1);
        return text;
    }

    // The lane of a pin: its unit on the axis; audio-level signals in sample
    // values, sharing one scale; lanes of one unit share theirs.
    PlotLane Lane(PlotLane::Kind kind, int32_t pin, const std::string& file,
                  const MinMaxTrack& track) const {
        const std::string unit = UnitOf(pin);
        PlotLane lane;
        lane.title = std::string(kind == PlotLane::Kind::Input ? "in: " : "out: ") + PinName(pin);
        lane.detail = file + ", " + LevelText(track, unit);
        lane.kind = kind;
        lane.track = &track;
        lane.axis = unit == kUnitDbfs ? "sample value" : unit;
        lane.scale = "unit " + unit;
        return lane;
    }

    bool WritePlot() {
        std::vector<PlotLane> lanes;
        for (size_t k = 0; k < m_feeds.size(); ++k)
            lanes.push_back(
                Lane(PlotLane::Kind::Input, m_feeds[k]->pin, FeedText(k), m_feeds[k]->track));
        for (const auto& tap : m_taps)
            lanes.push_back(Lane(PlotLane::Kind::Output, tap->pin, TapText(*tap), tap->track));
        if (!m_gainPairs.empty()) {
            PlotLane gain;
            gain.title = "Gain reduction (dB)";
            char text[64];
            std::snprintf(text, sizeof text, "at most %.1f dB",
                          static_cast<double>(m_gainTrack.Highest()));
            gain.detail = m_gainTrack.HasFinite() ? text : "no finite value";
            gain.kind = PlotLane::Kind::Gain;
            gain.track = &m_gainTrack;
            gain.axis = "dB";
            gain.scale = "gain reduction";
            lanes.push_back(gain);
        }
        std::string title = m_moduleName + " · " + std::to_string(m_rate) + " Hz · block " +
                            std::to_string(m_block);
        for (const SetArg& s : m_sets) title += " · " + s.pin + " = " + s.value;
        std::vector<PlotMarker> markers;
        for (const Marker& m : m_markers) markers.push_back({m.clock, m.label});
        std::sort(markers.begin(), markers.end(),
                  [](const PlotMarker& a, const PlotMarker& b) { return a.clock < b.clock; });

        std::ostringstream svg;
        WriteSvgPlot(svg, title, static_cast<double>(m_rate), m_clock, lanes, markers, m_plotWidth);
        int why = 0;
        if (!m_files.Write(static_cast<size_t>(m_plotFileIndex), svg.str(), &why))
            return Fail(kRenderWriteError,
                        "cannot write the plot '" + m_plot + "': " + SystemErrorText(why, m_plot));
        return true;
    }

    std::ostream& m_out;
    std::ostream& m_err;
    std::ostream* m_summary;  // m_out, or m_err where an output goes to standard output
    int m_code = kRenderOk;

    std::string m_packPath, m_module, m_moduleName, m_plot, m_bits, m_notesPath, m_notesUsed;
    int32_t m_rate = 0;
    int32_t m_block = kDefaultBlock;
    int32_t m_plotWidth = kDefaultPlotWidth;
    TailMode m_tail = TailMode::None;
    double m_tailSeconds = 0;
    bool m_letSleep = false;
    std::vector<InArg> m_ins;
    std::vector<SetArg> m_sets;
    std::vector<OutArg> m_outs;

    hostkit::Pack m_pack;
    ModuleFacts m_facts;
    std::unique_ptr<Instance> m_instance;
    std::vector<Source> m_sources;
    std::vector<std::unique_ptr<Feed>> m_feeds;
    // The temporary files, and what each is for messages; the sinks' writers
    // go before them (members end in the reverse order).
    OutputFiles m_files;
    std::vector<std::string> m_fileNames;
    std::vector<std::unique_ptr<Sink>> m_sinks;
    std::vector<std::unique_ptr<Tap>> m_taps;
    fs::path m_plotTarget;
    int m_plotFileIndex = -1;  // in m_files
    std::vector<std::pair<int32_t, int32_t>> m_gainPairs;
    MinMaxTrack m_gainTrack;
    std::vector<float> m_gain;
    float m_lastGain = 0.0f;

    int64_t m_clock = 0;
    int64_t m_inputEnd = -1;  // the longest input's length, once every file has ended
    bool m_inputsEnded = false;
    bool m_wasAsleep = false;
    bool m_cut = false;
    int64_t m_firstEarlySleep = -1;
    std::vector<Marker> m_markers;
};

}  // namespace

int RenderCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    Render render(out, err);
    return render.Main(args);
}

}  // namespace vexhost
