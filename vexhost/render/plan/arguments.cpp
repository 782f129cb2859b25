/*
 * Turns the words after `vexhost render` into a RenderArgs, or into a usage message and an exit
 * code. ParseRenderArgs drives it: TakeTail first pulls --tail out of the raw words, the
 * CommandLine then parses the rest into four lists, TakeWords sorts the positional words and adds
 * to those lists, and TakeArguments splits the lists into the pins, files and values of the
 * RenderArgs. That order matters, as each step reads what the one before it left. Most helpers
 * report failure as a message string, empty when all is well, and ParseRenderArgs prints the first
 * one it gets. Files are looked up by name here but not opened.
 */
#include "render/plan/arguments.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "base/values.h"
#include "cli/command_line.h"
#include "hostkit/utf8_path.h"
#include "render/render_error.h"

namespace vexhost {

// A malformed command line ends every command the same way.
static_assert(kRenderUsage == kUsageExit);

// TakeArguments asks this about descriptor 0, to refuse a render that would wait for sound typed
// at a keyboard. On Windows the call answers yes for character devices in general, not just for a
// console.
bool IsTerminal(int fd) {
#ifdef _WIN32
    return _isatty(fd) != 0;
#else
    return isatty(fd) != 0;
#endif
}

namespace {

// The extension with its dot, in lower case: "Take.WAV" gives ".wav", "a.tar.gz" gives ".gz". A
// name without one, or a dot file such as ".wav", gives an empty string, so callers must expect
// that.
std::string LowerExtension(const std::string& name) {
    std::string ext = hostkit::Utf8FromPath(hostkit::PathFromUtf8(name).extension());
    // The cast to unsigned char is needed: where char is signed, the bytes of non-ASCII UTF-8 are
    // negative, and tolower is undefined for those.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

// Whether a name is a sound file's by its extension.
bool IsSoundName(const std::string& word) {
    const std::string ext = LowerExtension(word);
    // Entries must be lower case and start with the dot to match LowerExtension. The list also
    // steers LooksLikePack: an existing file with an extension that is missing here, other than
    // .svg, is taken for a pack when it comes first.
    for (const char* sound : {".wav", ".wave", ".aif", ".aiff", ".aifc", ".flac", ".ogg", ".oga",
                              ".caf", ".w64", ".rf64", ".au", ".snd"})
        if (ext == sound) return true;
    return false;
}

}  // namespace

// Decides whether the first positional word is a pack or already the plugin. The three library
// extensions count even when no such file exists, so a mistyped pack path is still treated as a
// pack. Other names need an existing file with an extension that is neither sound nor .svg: an
// existing "limiter" without extension remains a plugin name.
bool LooksLikePack(const std::string& word, bool exists) {
    const std::string ext = LowerExtension(word);
    if (ext == ".sem" || ext == ".so" || ext == ".dll") return true;
    return exists && !ext.empty() && !IsSoundName(word) && ext != ".svg";
}

namespace {

// SECONDS of --tail: plain decimal digits, a decimal point and more digits.
bool ParseSeconds(const std::string& text, double* seconds) {
    // Both sides of the first dot must hold digits, so "2" and "0.5" pass while "2.", ".5", "-1",
    // "1e3" and "1.2.3" fail. Without a dot, substr takes the whole text and the fraction counts
    // as "0". More than six digits before the dot are refused, leading zeros included.
    const size_t dot = text.find('.');
    const std::string whole = text.substr(0, dot);
    const std::string part = dot == std::string::npos ? "0" : text.substr(dot + 1);
    if (whole.empty() || part.empty() ||
        whole.find_first_not_of("0123456789") != std::string::npos ||
        part.find_first_not_of("0123456789") != std::string::npos || whole.size() > 6)
        return false;
    *seconds = std::strtod(text.c_str(), nullptr);
    // The number is stored before the range is checked, so a false return can still have changed
    // *seconds.
    return *seconds <= kMaxTailAsked;
}

// The end of `vexhost render --help`.
const char* const kRenderExitCodes =
    "Exit codes:\n"
    "  0    done (NaN or infinite output samples are a warning only)\n"
    "  1    the pack cannot be loaded, or none is named and not one is beside vexhost\n"
    "  2    a malformed command line (also: an output extension render does not write, "
    "--bits the format does not hold, a plot not named .svg)\n"
    "  3    an unknown plugin or module, an unbuilt module, or one without audio outputs\n"
    "  4    an unknown pin, port or parameter, a pin that is not an audio pin or has the "
    "wrong direction, a bad value (or one out of range), a file without PIN= for a module "
    "whose main inputs are not known\n"
    "  5    an input file that is missing, unreadable, empty or lacks the channel, or "
    "whose channels do not match the module's main inputs\n"
    "  6    input files at different sample rates, or not at --rate\n"
    "  7    a name written that is a file read (an input, the pack, the notes) or "
    "another name written\n"
    "  8    an output that cannot be written or replace what is there (then none is "
    "replaced), or exists and is not a regular file, or is read-only, another user's, "
    "hard-linked or a symbolic link (see --force); an AIFF output past 4 GiB; a summary "
    "that cannot be written\n"
    "  9    memory ran out\n"
    "  10   the module went to sleep while its inputs streamed (see --let-sleep)\n"
    "  11   the notes file cannot be read, or does not fit the module\n"
    "  130  SIGINT (Ctrl-C) came: the unfinished outputs are removed\n"
    "  143  SIGTERM came: the same; 128 + N for another stop signal N (129 SIGHUP, 141 "
    "SIGPIPE ...)\n"
    "The full reference: render.md, beside vexhost in the Linux download (docs/render.md "
    "in the sources).";

// PIN=REST with both parts given (REST may be empty where `emptyRest`).
bool SplitPinArg(const std::string& text, bool emptyRest, std::string* pin, std::string* rest) {
    // The split is at the first '=', so the rest may hold more of them: "a=b=c" gives "a" and
    // "b=c". An empty pin is refused in both modes, and on failure neither output is touched.
    const size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0 || (!emptyRest && eq + 1 == text.size())) return false;
    *pin = text.substr(0, eq);
    *rest = text.substr(eq + 1);
    return true;
}

// A trailing #N of a file name: the channel (from 1). The message when
// it is malformed, else "".
std::string SplitChannel(const std::string& text, InArg* in) {
    // Just the last '#' counts, and only with a name before it and nothing but digits after it.
    // "kick.wav#2" becomes file "kick.wav", channel 2, while "take#a.wav" and "#2" stay plain
    // names. A file really called "take#2" can be reached as "take#2#1".
    const size_t hash = in->file.rfind('#');
    if (hash != std::string::npos && hash > 0 && hash + 1 < in->file.size() &&
        in->file.find_first_not_of("0123456789", hash + 1) == std::string::npos) {
        // The channel is read before the name is cut, because the digits are taken from that same
        // string. "kick.wav#0" ends here with the message.
        if (!ParseInt(in->file.substr(hash + 1), &in->channel) || in->channel < 1)
            return "channels count from 1, in '" + text + "'";
        in->file.resize(hash);
        in->hasChannel = true;
    }
    return "";
}

// An --in value: PIN=FILE[#CH], or FILE alone; the message when it is
// malformed, else "".
std::string ReadInArg(const std::string& text, InArg* in) {
    // The value is kept as typed beside its parts. For "L=kick.wav#2" the split first gives pin
    // "L" and file "kick.wav#2", then SplitChannel shortens the file and sets channel 2. With FILE
    // alone the pin is left as the InArg came.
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
std::string TakeTail(std::vector<std::string>* args, RenderArgs* r) {
    // What is not part of --tail is collected here in its old order and replaces *args at the end.
    // An error returns earlier and leaves *args as it was.
    std::vector<std::string> rest;
    for (size_t k = 0; k < args->size(); ++k) {
        const std::string& a = (*args)[k];
        // After "--" nothing is an option any more, so the remaining words are copied unread, with
        // the "--" itself, which the parser still has to see.
        if (a == "--") {
            rest.insert(rest.end(), args->begin() + static_cast<std::ptrdiff_t>(k), args->end());
            break;
        }
        std::string value;
        bool hasValue = false;
        if (a == "--tail") {
            // The next word is consumed only if it is a usable length. "--tail 2 limiter" takes
            // the 2, while "--tail limiter" leaves "limiter" as a word and runs until the module
            // sleeps. A number out of range, as in "--tail 5000", likewise stays among the words.
            if (k + 1 < args->size() && ParseSeconds((*args)[k + 1], &r->tailSeconds)) {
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
        // This check decides the "--tail=" form, where the value is tied to the option and cannot
        // be anything else: "--tail=" and "--tail=5000" are errors. For the two-word form it
        // repeats a test already passed.
        if (hasValue && !ParseSeconds(value, &r->tailSeconds))
            return "--tail: bad length '" + value +
                   "': seconds from 0 to 3600, as plain decimal digits (2, 0.5)";
        // With several --tail options, the last one sets the mode.
        r->tail = hasValue ? TailMode::Seconds : TailMode::UntilAsleep;
    }
    *args = std::move(rest);
    return "";
}

// The options and arguments of the command, into these members and lists.
void DeclareOptions(CommandLine& cl, RenderArgs* r, std::vector<std::string>* words,
                    std::vector<std::string>* ins, std::vector<std::string>* sets,
                    std::vector<std::string>* outs, bool* tailHelp) {
    cl.Arguments("WORDS", words, true,
                 "[PACK] the pack file (default: the one beside vexhost); then the plugin (its "
                 "name or slug: limiter) or the module (its name, or its index in `vexhost "
                 "list`); then, in the plugin form, IN... OUT files and PARAM=VALUE settings "
                 "(threshold=-6dB)");
    cl.Texts("--in", ins, "[PIN=]FILE[#CH]",
             "feed an audio input (a plugin's input port by symbol or name, a module's pin) "
             "from channel CH (from 1; default 1) of a sound file, or with FILE alone the main "
             "inputs from the file's channels in order; - is standard input")
        ->check(CLI::Validator(
            [](std::string& text) {
                // A validator returns the message, or an empty string to accept. This InArg is
                // thrown away: the parse here is just for the message, and TakeArguments splits
                // the value again to keep it.
                InArg in;
                return ReadInArg(text, &in);
            },
            ""));
    cl.Texts("--set", sets, "PIN=VALUE",
             "a plugin's parameter by symbol or name in its unit (threshold=-6dB, "
             "release=150ms), or a module's input pin (an enum pin takes a choice's name too)")
        ->check(CLI::Validator(
            [](std::string& text) {
                // An empty value after the '=' is accepted, unlike for --in and --out, where the
                // part after it is a file.
                std::string pin, value;
                return SplitPinArg(text, true, &pin, &value) ? std::string()
                                                             : "'" + text + "' is not PIN=VALUE";
            },
            ""));
    cl.Texts("--out", outs, "[PIN=]FILE",
             "write an audio output (FILE alone: a plugin's main outputs); the format follows "
             "FILE's extension (.wav, .flac, .ogg, .aif, .aiff); outputs naming the same file "
             "become its channels, in the order given; - is standard output (WAV)")
        ->check(CLI::Validator(
            [](std::string& text) {
                std::string pin, file;
                if (text.empty()) return std::string("--out needs a file");
                return text.find('=') == std::string::npos || SplitPinArg(text, false, &pin, &file)
                           ? std::string()
                           : "'" + text + "' is not PIN=FILE or FILE";
            },
            ""));
    // The text is stored as given. Whether it is usable depends on the format of the output, so
    // TakeArguments judges it together with the output names.
    cl.Text("--bits", &r->bits, "16|24|32|float",
            "the samples of WAV, AIFF and FLAC outputs: integers of 16, 24 or 32 bits "
            "(clipped at full scale, no dither) or 32-bit float (the default; FLAC: 24)");
    // Declared so that the help lists it. TakeTail has already removed the option and stored its
    // result, so nothing reads tailHelp afterwards.
    cl.Flag("--tail", tailHelp,
            "[SECONDS] after the inputs end, run the module on until it sleeps (at most "
            "60 s), or for exactly SECONDS more (0 to 3600)");
    cl.Flag("--let-sleep", &r->letSleep,
            "let the module sleep while its inputs stream, as it would in a host (its "
            "outputs hold their last values), instead of failing with exit code 10");
    cl.Text("--plot", &r->plot, "FILE.svg",
            "draw every input and output over time, with the moments the files end and "
            "the module sleeps or wakes");
    cl.Number("--plot-width", &r->plotWidth, kMinPlotWidth, kMaxPlotWidth, "picture width",
              "PIXELS",
              "the plot's width (" + std::to_string(kDefaultPlotWidth) + "; from " +
                  std::to_string(kMinPlotWidth) + ")");
    cl.Number("--rate", &r->rate, 1, INT32_MAX, "sample rate", "HZ",
              "check that the input files are at this rate (there is no resampling)");
    cl.Number("--block", &r->block, 1, kMaxBlock, "block size", "N",
              "the host's block size (" + std::to_string(kDefaultBlock) + ")");
    cl.Text("--notes", &r->notesPath, "FILE",
            "the pack's notes file (default: beside the pack, its extension replaced by "
            ".notes.tsv)");
    cl.Flag("--force", &r->force,
            "replace outputs that are read-only, another user's, hard-linked or symbolic "
            "links, which render otherwise refuses (as far as the folder lets the user)");
    cl.Flag("--loudness", &r->loudness,
            "give each input's and output's true peak (dBTP) and integrated loudness (LUFS) "
            "in the summary");
}

// The positional words: [PACK] TARGET, then in the plugin form IN... OUT
// files and PARAM=VALUE settings; the message where they do not fit, else "".
std::string TakeWords(RenderArgs* r, const std::vector<std::string>& words,
                      std::vector<std::string>* ins, std::vector<std::string>* sets,
                      std::vector<std::string>* outs) {
    // The error_code overload keeps a failed lookup, such as one in a folder without access, from
    // throwing; such a path counts as absent.
    auto exists = [](const std::string& path) {
        std::error_code ec;
        return !path.empty() && std::filesystem::exists(hostkit::PathFromUtf8(path), ec);
    };
    // Index of the next word to take. The list must hold at least one word, since words[0] is read
    // at once. Given a pack, "my.sem limiter a.wav b.wav" leaves k at 1 for the plugin and at 2
    // for the files.
    size_t k = 0;
    if (LooksLikePack(words[0], exists(words[0]))) {
        r->packPath = words[k++];
        if (k == words.size())
            return "name the plugin or the module after the pack (`vexhost list PACK` lists the "
                   "modules)";
    } else {
        r->packGiven = false;
    }
    r->module = words[k++];
    // Catches a forgotten plugin name: in "render in.wav out.wav" the first word is no pack,
    // because of its sound extension, and would otherwise be looked up as a module.
    if (IsSoundName(r->module) || r->module == kStdName)
        return "'" + r->module + "' is a sound file where the plugin goes: name the plugin " +
               "first, as in vexhost render limiter IN.wav OUT.wav (the modules: vexhost list "
               "PACK)";
    std::vector<std::string> files;
    for (; k < words.size(); ++k) {
        const std::string& w = words[k];
        // The lookup separates a setting from a file with '=' in its name: "threshold=-6dB" is a
        // setting as long as no file is called that. Settings given here follow those of --set in
        // the list.
        if (w.find('=') != std::string::npos && !exists(w))
            sets->push_back(w);
        else
            files.push_back(w);
    }
    // No files among the words is fine: settings may stand here while --in and --out name the
    // files. Whether there are any is checked later, in TakeArguments.
    if (files.empty()) return "";
    // This must come before the lists are filled below, as it tells by their content whether --in
    // or --out was used.
    if (!ins->empty() || !outs->empty())
        return "'" + files[0] +
               "': files are given either as IN... OUT after the plugin, or "
               "with --in and --out, not both";
    if (files.size() < 2)
        return "'" + files[0] +
               "' alone: give the input files and then the output file "
               "(vexhost render PLUGIN IN.wav OUT.wav), or --in and --out";
    // The last file is the output and those before it are inputs: a.wav b.wav c.wav reads the
    // first two and writes c.wav.
    ins->assign(files.begin(), files.end() - 1);
    outs->push_back(files.back());
    return "";
}

// The --in, --set and --out values as the render takes them; the usage
// message where one (or --plot, or standard input) is not usable, else "".
std::string TakeArguments(RenderArgs* r, const std::vector<std::string>& ins,
                          const std::vector<std::string>& sets,
                          const std::vector<std::string>& outs) {
    for (const std::string& text : ins) {
        InArg in;
        ReadInArg(text, &in);
        r->ins.push_back(in);
    }
    for (const std::string& text : sets) {
        SetArg set;
        SplitPinArg(text, true, &set.pin, &set.value);
        r->sets.push_back(set);
    }
    if (ins.empty())
        return "no input: give the input files (vexhost render PLUGIN IN.wav OUT.wav) or --in";
    if (outs.empty())
        return "no output: give the output file (vexhost render PLUGIN IN.wav OUT.wav) or --out";
    for (const std::string& text : outs) {
        OutArg out;
        if (text.find('=') == std::string::npos)
            out.file = text;
        else
            SplitPinArg(text, false, &out.pin, &out.file);
        // The format found is dropped; the call is made for its verdict on the name and --bits, so
        // that a bad pair ends as a usage error before any rendering.
        OutputFormat format;
        std::string error;
        if (!FormatForName(out.file, r->bits, &format, &error)) return error;
        r->outs.push_back(out);
    }
    if (!r->plot.empty()) {
        const std::string ext = LowerExtension(r->plot);
        if (ext != ".svg") return "--plot: '" + r->plot + "' does not end in .svg; the plot is SVG";
    }
    // The name is compared after the channel has been cut off, so standard input with a #CH still
    // counts. The terminal is asked about only when standard input is used, so rendering plain
    // files from a shell is not refused.
    size_t stdIns = 0;
    for (const InArg& in : r->ins) stdIns += in.file == kStdName;
    if (stdIns > 0 && IsTerminal(0))
        return "standard input (-) is a terminal: pipe a sound file into it";
    return "";
}

}  // namespace

// Returns CommandLine::kGoOn when *r is ready to render; any other value is the exit code to end
// with. On such a return *r may be partly filled and should not be used.
int ParseRenderArgs(std::vector<std::string> args, const char* synopsis, RenderArgs* r,
                    std::ostream& out, std::ostream& err) {
    CommandLine cl("render",
                   "Plays sound files through an audio-side module of a pack, block by "
                   "block, into sound files of the length of the longest input (see "
                   "docs/render.md, or the manual).",
                   synopsis);
    // Has to run before the parse, which would take the seconds of "--tail 2" for a positional
    // word. Its error is held back until the CommandLine can report it, and then comes ahead of
    // whatever the parse would do, --help included.
    const std::string tailError = TakeTail(&args, r);
    std::vector<std::string> words, ins, sets, outs;
    bool tailHelp = false;
    DeclareOptions(cl, r, &words, &ins, &sets, &outs, &tailHelp);
    cl.Footer(kRenderExitCodes);
    // Prints the message and the hint to err and gives back the usage code, so that a failing
    // check can return it directly.
    auto usage = [&](const std::string& message) {
        cl.Error(err, message);
        err << "(`vexhost render --help` shows the usage)\n";
        return kUsageExit;
    };
    if (!tailError.empty()) return usage(tailError);
    const int code = cl.Parse(args, out, err);
    if (code != CommandLine::kGoOn) return code;
    // Empty values name nothing: refused rather than taken as "none".
    for (const char* name : {"--plot", "--notes", "--bits"}) {
        // get_option throws for a name that was not declared, so this list has to match the names
        // in DeclareOptions. The raw results are looked at because an empty string in *r looks the
        // same as an option not given.
        const CLI::Option* option = cl.App().get_option(name);
        if (option->count() == 0) continue;
        for (const std::string& value : option->results())
            if (value.empty())
                return usage(std::string(name) + ": the value is empty; give " +
                             option->get_type_name());
    }
    for (const std::string& w : words)
        if (w.empty()) return usage("an empty word stands among the arguments; give a name");
    std::string error = TakeWords(r, words, &ins, &sets, &outs);
    // TakeArguments needs the files and settings that TakeWords has just added to the lists, and
    // is skipped after an error so that the first message is the one shown.
    if (error.empty()) error = TakeArguments(r, ins, sets, outs);
    if (!error.empty()) return usage(error);
    return CommandLine::kGoOn;
}

}  // namespace vexhost
