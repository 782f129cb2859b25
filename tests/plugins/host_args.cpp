// The command lines of the project's plugin test hosts (host_args.h).
#include "host_args.h"

#include <cstdio>
#include <exception>
#include <string_view>

#include "editor_window.h"
#include "host_kit.h"

namespace plugin_test {

// Takes everything before the last '=' as the name and everything after it as the number:
// "a=b=0.5" gives the parameter "a=b" and the value 0.5. The frame keeps its default of 0, which
// parse_timed_assignment then replaces.
ParamChange parse_assignment(const std::string& text, const std::string& option) {
    const size_t eq = text.rfind('=');
    ParamChange change;
    // The test for a missing '=' must come first: npos + 1 wraps to 0, and the whole text would
    // then be parsed as the number. An '=' in front is refused because it leaves an empty name.
    if (eq == std::string::npos || eq == 0 ||
        !parse_double(std::string_view(text).substr(eq + 1), change.value))
        fail(option + " " + text + ": not PARAM=VALUE with a number");
    change.param = text.substr(0, eq);
    return change;
}

ParamChange parse_timed_assignment(const std::string& text, const std::string& option) {
    // The first ':' ends the frame, so a name may hold more of them: "4800:Mix: Wet=0.5" sets
    // "Mix: Wet" to 0.5 at frame 4800.
    const size_t colon = text.find(':');
    uint64_t frame;
    if (colon == std::string::npos || !parse_uint(std::string_view(text).substr(0, colon), frame))
        fail(option + " " + text + ": not FRAME:PARAM=VALUE");
    ParamChange change = parse_assignment(text.substr(colon + 1), option);
    change.frame = frame;
    return change;
}

uint32_t frames_option(const std::string& option, const std::string& text, uint32_t max) {
    uint64_t n;
    // Parsed in 64 bits and compared before the cast below, so that 4294967297 is refused and does
    // not wrap to 1.
    if (!parse_uint(text, n) || n == 0 || n > max)
        fail(option + " " + text + ": not a count of frames from 1 to " + std::to_string(max));
    return static_cast<uint32_t>(n);
}

double seconds_option(const std::string& option, const std::string& text) {
    double seconds;
    // Written as the negation of a range so that NaN, which parse_double accepts as "nan", fails
    // too: both comparisons with it are false.
    if (!parse_double(text, seconds) || !(seconds >= 0 && seconds <= 86400))
        fail(option + " " + text + ": not a number of seconds from 0 to 86400");
    return seconds;
}

void read_options(const std::vector<std::string>& args, size_t from, const char* usage,
                  uint32_t max_frames, PlayOptions& play, const OptionHandlers& own) {
    for (size_t i = from; i < args.size(); ++i) {
        const std::string& option = args[i];
        // Options without a value go first, as they must not consume the next argument. An empty
        // handler is skipped, since calling an empty std::function throws.
        if (own.flag && own.flag(option)) continue;
        if (i + 1 >= args.size()) fail(option + " needs a value\n" + usage);
        const std::string& value = args[++i];
        if (option == "--block") {
            play.block = frames_option(option, value, max_frames);
        } else if (option == "--split") {
            play.split = frames_option(option, value, max_frames);
        } else if (option == "--set") {
            play.changes.push_back(parse_assignment(value, option));
        } else if (option == "--at") {
            play.changes.push_back(parse_timed_assignment(value, option));
        } else if (option == "--save-state") {
            play.save_state = value;
        } else if (option == "--load-state") {
            play.load_state = value;
        } else if (!own.valued || !own.valued(option, value)) {
            fail("unknown option " + option + "\n" + usage);
        }
    }
}

const char kEditorOptionsUsage[] =
    "  --seconds S        closes the editor after S seconds (10)\n"
    "  --until FILE       closes it once FILE exists\n"
    "  --commands         reads commands on standard input until it closes:\n"
    "                     \"shot FILE\" (a screenshot, PPM), \"signal off\" (silence\n"
    "                     in), \"signal on\", \"quit\"\n"
    "  --command-file F   reads the same commands from the lines added to F\n"
    "  --shot FILE        a screenshot (PPM) after --shot-after seconds (1)\n"
    "  --scale F          the scale factor given to the editor (1)\n"
    "  --rate R           the sample rate (48000)\n"
    "  --block N          frames a call (512)\n"
    "  --set PARAM=VALUE  a parameter (name or id, plain value) at the start\n";

void read_editor_options(const std::vector<std::string>& args, size_t from, const char* usage,
                         bool floating, EditorOptions& editor, PlayOptions& play, double& rate) {
    // The editor's defaults replace those the caller passed in, and are set before the options are
    // read so that --block and --rate can override them.
    play.block = 512;
    rate = 48000;
    OptionHandlers own;
    own.flag = [&](const std::string& option) {
        if (option == "--commands")
            editor.commands = true;
        else if (floating && option == "--floating")
            editor.floating = true;
        else
            return false;
        return true;
    };
    own.valued = [&](const std::string& option, const std::string& value) {
        if (option == "--seconds") {
            editor.seconds = seconds_option(option, value);
        } else if (option == "--until") {
            editor.until = value;
        } else if (option == "--command-file") {
            editor.command_file = value;
        } else if (option == "--shot") {
            editor.shot = value;
        } else if (option == "--shot-after") {
            editor.shot_after = seconds_option(option, value);
        } else if (option == "--scale") {
            if (!parse_double(value, editor.scale) || !(editor.scale >= 0.25 && editor.scale <= 8))
                fail("--scale " + value + ": not a scale factor from 0.25 to 8");
        } else if (option == "--rate") {
            if (!parse_double(value, rate) || !(rate >= 8000 && rate <= 768000))
                fail("--rate " + value + ": not a sample rate from 8000 to 768000");
        } else {
            return false;
        }
        return true;
    };
    read_options(args, from, usage, 8192, play, own);
    // A split of 0 means the option was not given, as frames_option refuses 0. These options are
    // refused only after reading, since read_options accepts them for every caller.
    if (play.split != 0 || !play.save_state.empty() || !play.load_state.empty())
        fail(std::string("editor takes no --split or states\n") + usage);
    // Changes from --set and --at share one list, so a later change is known by its frame alone;
    // "--at 0:Gain=1" equals --set and passes.
    for (const ParamChange& change : play.changes)
        if (change.frame != 0) fail("editor takes no --at: give --set");
}

size_t find_param_index(const std::vector<ParamKey>& params, const std::string& key,
                        const char* naming) {
    size_t found = params.size();
    for (size_t i = 0; i < params.size(); ++i) {
        if (params[i].name == key) {
            if (found != params.size())
                fail("two parameters are " + std::string(naming) + " " + key + ": give the id");
            found = i;
        }
    }
    uint64_t id;
    // Names win over ids: with a parameter named "2", the key "2" means that one and not the id 2.
    // The id is read only after parse_uint has set it.
    if (found == params.size() && parse_uint(key, id)) {
        for (size_t i = 0; i < params.size(); ++i)
            if (params[i].id == id) found = i;
    }
    if (found == params.size()) {
        std::string names;
        for (const ParamKey& p : params) names += "\n  " + std::to_string(p.id) + " " + p.name;
        fail("the plugin has no parameter " + key +
             "; it has:" + (names.empty() ? " none" : names));
    }
    return found;
}

std::string flag_names(uint64_t flags,
                       std::initializer_list<std::pair<uint64_t, const char*>> names) {
    std::string out;
    // Each bit is cleared once named, so what remains has no name. With 1 as "A" and 2 as "B",
    // flags of 0x13 give "A|B|0x10".
    for (auto [bit, name] : names) {
        if (flags & bit) {
            if (!out.empty()) out += '|';
            out += name;
            flags &= ~bit;
        }
    }
    if (flags != 0) {
        // Holds the longest case: "0x", 16 hex digits and the terminator, 19 bytes.
        char rest[24];
        std::snprintf(rest, sizeof rest, "0x%llx", static_cast<unsigned long long>(flags));
        if (!out.empty()) out += '|';
        out += rest;
    }
    return out.empty() ? "none" : out;
}

}  // namespace plugin_test

namespace {

int guarded_main(const std::vector<std::string>& args) {
    try {
        return plugin_test::run_host(args);
    } catch (const std::exception& e) {
        // Flushes what the command has printed so that it comes before the error when both streams
        // go to one place.
        std::fflush(stdout);
        // args starts after the program's name, so args[0] is the command and args[1] its file;
        // with fewer arguments the file is left out.
        const std::string file = args.size() >= 2 ? args[1] + ": " : "";
        std::fprintf(stderr, "%s: %s%s\n", plugin_test::kHostName, file.c_str(), e.what());
        return 1;
    }
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(plugin_test::narrow(argv[i]));
    return guarded_main(args);
}
#else
int main(int argc, char** argv) {
    return guarded_main(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
