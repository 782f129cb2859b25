// vexlow_clap_host: the project's own CLAP host, with which the tests load the
// CLAP builds of the plugins and play files through them.
//
//   vexlow_clap_host info FILE.clap
//   vexlow_clap_host render FILE.clap PLUGIN_ID IN.wav OUT.wav [OPTIONS]
//   vexlow_clap_host hostile | text ...   (clap_hostile.cpp)
//   vexlow_clap_host editor FILE.clap PLUGIN_ID [OPTIONS]   (clap_editor.cpp)
//
// It is stricter than a DAW where a plugin may go wrong unnoticed: every
// channel buffer lies between guard zones that must stay as they are, every
// output sample is poisoned before each call and must be written, the inputs
// must come back unchanged, and the plugin's calls into the host must come
// from the threads CLAP names for them. The audio thread is a thread of its
// own, so the thread checks answer for what they are asked. WAV files are read
// and written here, so the Windows builds need no library.
#include "clap_host.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "../host_args.h"

namespace {

using namespace clap_test;

// ---- info -------------------------------------------------------------------

void print_ports(const char* side, const std::vector<PortInfo>& ports) {
    for (size_t i = 0; i < ports.size(); ++i) {
        const PortInfo& port = ports[i];
        // CLAP_INVALID_ID is how a port says it has no in-place partner; it is printed as "none",
        // not as a large number.
        std::string pair =
            port.in_place_pair == CLAP_INVALID_ID ? "none" : std::to_string(port.in_place_pair);
        std::printf("  %s %zu %s channels=%u %s type=%s id=%u pair=%s\n", side, i,
                    quoted(port.name.c_str()).c_str(), port.channels,
                    (port.flags & CLAP_AUDIO_PORT_IS_MAIN) ? "main" : "aux",
                    port.type.empty() ? "none" : port.type.c_str(), port.id, pair.c_str());
    }
}

// Lists every plugin of the file: a line of counts, then a line for each
// port and parameter. Facts that break CLAP's rules fail the command after
// the listing.
int info(const std::string& path) {
    Library library(path);
    // The presets the file lists (one plugin a file, here).
    const FoundPresets presets = discover_presets(library);
    // Collected over all plugins and reported at the end, so one plugin's fault does not cut short
    // the listing of the others.
    std::vector<std::string> problems;
    for (const clap_plugin_descriptor_t* d : library.descriptors()) {
        // A new Host for each plugin, so the misuses it records belong to this d->id alone. It is
        // declared before the plugin because it has to outlive it.
        Host host;
        Plugin plugin(library, host, d->id);
        uint32_t note_in = 0, note_out = 0;
        if (const clap_plugin_note_ports_t* n = plugin.note_ports()) {
            note_in = n->count(plugin.clap(), true);
            note_out = n->count(plugin.clap(), false);
        }
        // Latency and tail are asked of an active plugin, as CLAP wants.
        std::string latency = "none", tail = "none";
        // Activation is only worth its cost when there is something to ask: a plugin with neither
        // extension is listed without being activated.
        if (plugin.latency() != nullptr || plugin.tail() != nullptr) {
            plugin.activate(44100, 1024);
            if (plugin.latency() != nullptr)
                latency = std::to_string(plugin.latency()->get(plugin.clap()));
            if (plugin.tail() != nullptr) {
                uint32_t frames = plugin.tail()->get(plugin.clap());
                // CLAP reads any tail of INT32_MAX or more as infinite: 2147483647 prints
                // "infinite", 2147483646 prints as a number.
                tail = frames >= uint32_t{INT32_MAX} ? "infinite" : std::to_string(frames);
            }
            plugin.deactivate();
        }
        std::printf(
            "plugin %s %s audio-in=%zu audio-out=%zu note-in=%u note-out=%u params=%zu latency=%s "
            "tail=%s state=%s\n",
            d->id, quoted(d->name, 4096).c_str(), plugin.inputs().size(), plugin.outputs().size(),
            note_in, note_out, plugin.params().size(), latency.c_str(), tail.c_str(),
            plugin.state() ? "yes" : "no");
        std::string features;
        // The features are an array ended by a null pointer; a null array counts as an empty one.
        for (const char* const* f = d->features; f != nullptr && *f != nullptr; ++f)
            features += std::string(" ") + *f;
        std::printf("  features%s\n", features.empty() ? " none" : features.c_str());
        std::printf("  vendor %s version %s\n", quoted(d->vendor, 4096).c_str(),
                    quoted(d->version, 4096).c_str());
        print_ports("audio-in", plugin.inputs());
        print_ports("audio-out", plugin.outputs());
        // Each parameter with the text of its default, as a host shows it.
        for (const ParamInfo& p : plugin.params()) {
            char text[CLAP_NAME_SIZE] = "";
            const clap_plugin_params_t* params = plugin.params_extension();
            // A missing value_to_text and one that returns false both end as an empty text,
            // whatever a failed call left in the buffer.
            if (!params->value_to_text ||
                !params->value_to_text(plugin.clap(), p.info.id, p.info.default_value, text,
                                       sizeof text))
                text[0] = '\0';
            std::printf("  param %u %s module=%s min=%s max=%s default=%s flags=%s text=%s\n",
                        p.info.id, quoted(p.name.c_str()).c_str(),
                        quoted(p.module.c_str(), CLAP_PATH_SIZE).c_str(),
                        number(p.info.min_value).c_str(), number(p.info.max_value).c_str(),
                        number(p.info.default_value).c_str(), param_flags(p.info.flags).c_str(),
                        quoted(text, sizeof text).c_str());
        }
        for (const auto& [name, key] : presets.presets)
            std::printf("  preset %s key=%s\n", quoted(name.c_str(), 4096).c_str(),
                        quoted(key.c_str(), 4096).c_str());
        for (const std::string& what : plugin.problems())
            problems.push_back(std::string(d->id) + ": " + what);
        for (const std::string& what : host.misuses())
            problems.push_back(std::string(d->id) + ": " + what);
    }
    // The listing is pushed out before the failure is raised, so it is complete even when the
    // command fails.
    std::fflush(stdout);
    if (!problems.empty()) {
        std::string all;
        for (const std::string& what : problems) all += "\n  " + what;
        fail("the plugins break CLAP's rules:" + all);
    }
    return 0;
}

// ---- render -----------------------------------------------------------------

struct RenderOptions {
    std::string plugin_id, in_path, out_path;
    PlayOptions play;
    // Only a check: a rate other than 0 must equal the file's or render fails. It does not
    // resample, and activate_rate is the one that changes what the plugin is told.
    double rate = 0;  // 0: the file's
    // Activates at this rate instead of the file's, whatever it is, to see a
    // plugin refuse a rate it cannot run at.
    std::optional<double> activate_rate;
    bool in_place = false;
};

// The two lambdas tell the shared search where a CLAP parameter keeps its name and its id, so a
// key may be either.
const ParamInfo& find_param(const Plugin& plugin, const std::string& key) {
    return plugin_test::find_param(
        plugin.params(), key, "named", [](const ParamInfo& p) { return p.name; },
        [](const ParamInfo& p) { return p.info.id; });
}

// Reads the whole file into memory and hands it to the plugin through a CLAP stream. The stream
// and its reader live only for the duration of the load call.
void load_state(const Plugin& plugin, const std::string& path) {
    if (plugin.state() == nullptr) fail("--load-state: the plugin has no state extension");
    struct Reader {
        std::vector<unsigned char> data;
        size_t pos = 0;
    } reader{read_file(path, kMaxWavBytes)};
    clap_istream_t stream{};
    stream.ctx = &reader;
    stream.read = [](const clap_istream_t* s, void* buffer, uint64_t size) -> int64_t {
        auto* r = static_cast<Reader*>(s->ctx);
        // Gives what is left when the plugin asks for more, and 0 at the end, which CLAP takes as
        // end of stream. For 10 bytes read in eights the answers are 8, 2 and 0. pos never passes
        // the size, so the subtraction cannot wrap.
        size_t n = static_cast<size_t>(std::min<uint64_t>(size, r->data.size() - r->pos));
        std::memcpy(buffer, r->data.data() + r->pos, n);
        r->pos += n;
        return static_cast<int64_t>(n);
    };
    if (!plugin.state()->load(plugin.clap(), &stream))
        fail("--load-state " + path + ": load failed");
}

// Gathers the state in memory first, so the file is written only once the plugin reports that its
// save succeeded.
void save_state(const Plugin& plugin, const std::string& path) {
    if (plugin.state() == nullptr) fail("--save-state: the plugin has no state extension");
    std::vector<unsigned char> data;
    clap_ostream_t stream{};
    stream.ctx = &data;
    stream.write = [](const clap_ostream_t* s, const void* buffer, uint64_t size) -> int64_t {
        auto* d = static_cast<std::vector<unsigned char>*>(s->ctx);
        // Written as a subtraction because adding a huge size to d->size() could overflow. The
        // check keeps d->size() within kMaxWavBytes, so the difference cannot wrap either. -1 is
        // CLAP's answer for a write error.
        if (size > kMaxWavBytes - d->size()) return -1;
        auto* bytes = static_cast<const unsigned char*>(buffer);
        d->insert(d->end(), bytes, bytes + size);
        return static_cast<int64_t>(size);
    };
    if (!plugin.state()->save(plugin.clap(), &stream)) fail("--save-state: save failed");
    write_file(path, data);
}

// Indexed by the clap_process_status value itself, from CLAP_PROCESS_ERROR at 0 to
// CLAP_PROCESS_SLEEP at 4, so the order must follow CLAP's numbering.
constexpr const char* kStatusNames[] = {"ERROR", "CONTINUE", "CONTINUE_IF_NOT_QUIET", "TAIL",
                                        "SLEEP"};

// Plays IN.wav through the plugin into OUT.wav.
int render(const std::string& path, const RenderOptions& options) {
    Audio input = read_wav(options.in_path);
    if (options.rate != 0 && options.rate != input.rate)
        fail("--rate " + number(options.rate) + " is not the rate of " + options.in_path + " (" +
             std::to_string(input.rate) + ")");
    // The split may be larger than the block: block 1024 with split 4096 activates for 4096, since
    // no call may exceed the maximum given to activate.
    const uint32_t max_frames = std::max(options.play.block, options.play.split);

    Library library(path);
    // Checked against the descriptors before the plugin is created, so that a mistyped id is
    // answered with the ids the file does have.
    bool listed = false;
    std::string ids;
    for (const clap_plugin_descriptor_t* d : library.descriptors()) {
        listed = listed || options.plugin_id == d->id;
        ids += std::string(" ") + d->id;
    }
    if (!listed) fail("it has no plugin " + options.plugin_id + "; it has:" + ids);
    Host host;
    Plugin plugin(library, host, options.plugin_id);

    size_t in_channels = 0, out_channels = 0;
    for (const PortInfo& port : plugin.inputs()) in_channels += port.channels;
    for (const PortInfo& port : plugin.outputs()) out_channels += port.channels;
    if (out_channels == 0) fail("the plugin has no audio output");
    // A plugin without inputs takes the file for its length alone.
    if (in_channels != 0 && input.channels.size() != in_channels)
        fail(options.in_path + " has " + std::to_string(input.channels.size()) +
             " channel(s); the plugin's inputs have " + std::to_string(in_channels));

    // The changes, by frame; those of a frame in the order given.
    struct Timed {
        uint64_t frame;
        clap_event_param_value_t event;
    };
    std::vector<Timed> timed;
    for (const ParamChange& change : options.play.changes) {
        const ParamInfo& p = find_param(plugin, change.param);
        if (p.readonly()) fail("parameter " + p.name + " is an output: the host cannot set it");
        // The last valid frame is frames - 1. The max with 1 lets a change at frame 0 pass for an
        // empty file, where the processing loop makes no call at all.
        if (change.frame >= std::max<size_t>(input.frames, 1))
            fail("a change at frame " + std::to_string(change.frame) + ", past the end of " +
                 options.in_path);
        // Written as a negated range test so that NaN, for which every comparison is false, gets
        // the note too. The value is still sent, to show what the plugin makes of it.
        if (!(change.value >= p.info.min_value && change.value <= p.info.max_value))
            std::fprintf(stderr, "note: %s = %s is outside [%s, %s]; sent as it is\n",
                         p.name.c_str(), number(change.value).c_str(),
                         number(p.info.min_value).c_str(), number(p.info.max_value).c_str());
        timed.push_back({change.frame, param_value_event(p, change.value)});
    }
    // Stable, so changes to one frame keep the order of the command line and the later one comes
    // last in the event list. The loop below relies on the sort to take events with a single
    // moving index.
    std::stable_sort(timed.begin(), timed.end(),
                     [](const Timed& a, const Timed& b) { return a.frame < b.frame; });

    // The state is loaded before activation and the changes arrive with the process calls, so
    // --set wins over a value in the state. The pump then lets the plugin do main-thread work it
    // asked for while loading.
    if (!options.play.load_state.empty()) load_state(plugin, options.play.load_state);
    host.pump(plugin.clap());

    // The override reaches the plugin only; the output still carries the input file's rate.
    plugin.activate(options.activate_rate.value_or(input.rate), max_frames);
    PortBuffers ins(plugin.inputs(), max_frames), outs(plugin.outputs(), max_frames);
    if (options.in_place) {
        auto pairs = in_place_pairs(plugin);
        if (pairs.empty()) fail("--in-place: the plugin pairs no output port with an input port");
        // Each paired output port takes over its input port's buffers; a port without a partner
        // keeps its own. This must be done before the first prepare.
        for (auto [out_port, in_port] : pairs) outs.share(out_port, ins, in_port);
    }
    Audio output;
    output.rate = input.rate;
    output.frames = input.frames;
    // Sized for the whole file up front, so copying a call's samples out does not have to grow
    // anything.
    output.channels.assign(out_channels, std::vector<float>(input.frames));
    InputEvents in_events;
    OutputEvents out_events;
    std::array<uint64_t, 5> statuses{};
    // Null for a plugin without inputs, whose file was never checked for its channel count and
    // supplies only the length.
    const std::vector<std::vector<float>>* source = in_channels ? &input.channels : nullptr;

    // Stored instead of raised on the spot, so the loop can break and stop_processing still runs
    // on the audio thread.
    std::string problem;     // the first break of the rules; it ends the run
    std::string rt_problem;  // the first call that took the heap, a lock or a sleep
    run_on_audio_thread([&] {
        const clap_plugin_t* p = plugin.clap();
        if (!p->start_processing(p)) fail("start_processing failed");
        size_t next_event = 0;
        int64_t steady_time = 0;
        // Without a split the calls are block frames long. The last call takes what is left: 1000
        // frames in steps of 300 run as 300, 300, 300 and 100.
        const uint32_t step = options.play.split ? options.play.split : options.play.block;
        for (size_t start = 0, call = 0; start < input.frames; ++call) {
            uint32_t frames = static_cast<uint32_t>(std::min<size_t>(step, input.frames - start));
            in_events.clear();
            // Takes the changes that fall before the end of this call. Those of earlier calls are
            // already used up, so each change is sent exactly once.
            while (next_event < timed.size() && timed[next_event].frame < start + frames) {
                clap_event_param_value_t e = timed[next_event++].event;
                // Event times count from the start of the call: a change at frame 700 in a call
                // that starts at 512 gets time 188. The index has already moved on, hence the - 1.
                e.header.time = static_cast<uint32_t>(timed[next_event - 1].frame - start);
                in_events.add(e);
            }
            // Done afresh for each call, the short last one included, since frames changes there
            // and the checks after the call compare against what was laid out here.
            ins.prepare(frames, source, start);
            outs.prepare(frames, nullptr, 0);
            out_events.start_call(frames);
            clap_process_t process{};
            process.steady_time = steady_time;
            process.frames_count = frames;
            process.transport = nullptr;  // free running: no transport to follow
            process.audio_inputs = ins.clap();
            process.audio_inputs_count = ins.ports();
            process.audio_outputs = outs.clap();
            process.audio_outputs_count = outs.ports();
            process.in_events = in_events.clap();
            process.out_events = out_events.clap();
            // What the plugin calls of the heap, locks and sleeps inside its
            // process call (counted where vexhost's interposer is built in).
            vexhost::rt::Reset();
            vexhost::rt::Enter();
            // Raised right before the call and dropped right after it, so that only the plugin's
            // own work is counted and none of the host's.
            g_counting = true;
            clap_process_status status = p->process(p, &process);
            g_counting = false;
            vexhost::rt::Leave();
            // Read before the strings below are built, as building them allocates.
            const vexhost::rt::Counts rt = vexhost::rt::Read();
            // Frames are named inclusively: the third call of 512 frames is "call 2 (frames
            // 1024-1535)".
            std::string range = "call " + std::to_string(call) + " (frames " +
                                std::to_string(start) + "-" + std::to_string(start + frames - 1) +
                                ")";
            // Reported last: a misuse of the host, seen after the run, is the
            // finding to name where both happen.
            if (rt.Total() != 0 && rt_problem.empty())
                rt_problem = range + ": on the audio thread the plugin made " +
                             std::to_string(rt.mallocs + rt.news) + " allocations, " +
                             std::to_string(rt.frees + rt.deletes) + " frees, " +
                             std::to_string(rt.locks) + " lock waits and " +
                             std::to_string(rt.sleeps) + " sleeps";
            // Tested before the status is used as an index, since any other value would reach
            // outside the five counters.
            if (status < 0 || status > CLAP_PROCESS_SLEEP)
                problem = range + ": process returned the unknown status " + std::to_string(status);
            else
                ++statuses[static_cast<size_t>(status)];
            // An error is counted in statuses like any other status, so it shows in the status
            // line even though it ends the run.
            if (status == CLAP_PROCESS_ERROR)
                problem = range + ": process returned CLAP_PROCESS_ERROR";
            // The checks run in turn until one finds something, so the message names the first
            // fault and later ones do not overwrite it.
            if (problem.empty()) problem = ins.check("input", source, start, false);
            if (problem.empty()) problem = outs.check("output", nullptr, start, true);
            if (problem.empty() && !out_events.problem().empty()) problem = out_events.problem();
            if (!problem.empty()) {
                // Messages that already start with their call are left as they are; the others get
                // the range in front, so each names where it happened.
                if (problem.rfind("call ", 0) != 0) problem = range + ": " + problem;
                break;
            }
            // Reached only when all checks of this call passed, so samples from a broken call do
            // not get into the output.
            outs.copy_out(output.channels, start);
            start += frames;
            steady_time += frames;
        }
        // Also reached after a break, so a failed run still pairs its start_processing with a
        // stop.
        p->stop_processing(p);
    });
    // Main-thread callbacks the plugin asked for during processing run here, before its parameters
    // are read, so that values it updates that way are current.
    host.pump(plugin.clap());

    // The output parameters: the last value the plugin sent, else the one it
    // reports now.
    for (const ParamInfo& p : plugin.params()) {
        if (!p.readonly()) continue;
        double value;
        auto sent = out_events.values().find(p.info.id);
        // Asked even when a value was sent, to be able to compare the two below.
        bool have = plugin.get_value(p.info.id, value);
        if (sent != out_events.values().end()) {
            // Compared bit by bit, so a NaN matches the same NaN, which == would deny, while 0.0
            // and -0.0 count as different.
            if (have && std::bit_cast<uint64_t>(value) != std::bit_cast<uint64_t>(sent->second))
                std::fprintf(stderr, "note: %s: the plugin sent %s last but get_value gives %s\n",
                             p.name.c_str(), number(sent->second).c_str(), number(value).c_str());
            // The value sent during the run wins over what get_value says now; the mismatch is
            // only a note.
            value = sent->second;
        } else if (!have) {
            // Fails only when there is no value at all: none was sent and get_value gave none.
            fail("params.get_value of " + p.name + " failed");
        }
        std::printf("param %s = %s\n", p.name.c_str(), number(value).c_str());
    }
    std::printf("status");
    // The order of printing, with ERROR last; the names and counters are still looked up by the
    // status value.
    for (int s : {CLAP_PROCESS_CONTINUE, CLAP_PROCESS_CONTINUE_IF_NOT_QUIET, CLAP_PROCESS_TAIL,
                  CLAP_PROCESS_SLEEP, CLAP_PROCESS_ERROR})
        std::printf(" %s=%llu", kStatusNames[s],
                    static_cast<unsigned long long>(statuses[static_cast<size_t>(s)]));
    std::printf("\n");
    std::fflush(stdout);
    // Raised after the parameters and statuses are printed, so a failed run still shows how far it
    // came.
    if (!problem.empty()) fail(problem);

    // Saved while the plugin is still active, so the state is the one the processing left, before
    // deactivation can change anything.
    if (!options.play.save_state.empty()) save_state(plugin, options.play.save_state);
    plugin.deactivate();
    if (!host.misuses().empty()) {
        std::string all;
        for (const std::string& what : host.misuses()) all += "\n  " + what;
        fail("the plugin misused the host:" + all);
    }
    // Comes after the misuse check, which is the finding to name when both happened.
    if (!rt_problem.empty()) fail(rt_problem);
    write_wav(options.out_path, output);
    return 0;
}

constexpr const char kUsage[] =
    "usage: vexlow_clap_host info FILE.clap\n"
    "       vexlow_clap_host render FILE.clap PLUGIN_ID IN.wav OUT.wav [OPTIONS]\n"
    "       vexlow_clap_host hostile FILE.clap PLUGIN_ID [--other FILE.clap]\n"
    "                                [--foreign-state FILE]... [CASE...]\n"
    "       vexlow_clap_host text FILE.clap PLUGIN_ID PARAM=TEXT...\n"
    "       vexlow_clap_host editor FILE.clap PLUGIN_ID [OPTIONS]   (options: editor alone)\n"
    "options of render:\n"
    "  --block N              at most N frames a call (1024)\n"
    "  --split N              calls of exactly N frames (the last one what is left)\n"
    "  --rate R               the sample rate, which must be IN.wav's\n"
    "  --activate-rate R      activates at R all the same (a plugin should refuse a bad one)\n"
    "  --set PARAM=VALUE      a parameter (name or id, plain value) at frame 0\n"
    "  --at FRAME:PARAM=VALUE a parameter change at that frame\n"
    "  --in-place             gives each output port the buffers of the input port the\n"
    "                         plugin pairs it with\n"
    "  --load-state FILE      the plugin's state, loaded before processing\n"
    "  --save-state FILE      the plugin's state, saved after processing\n";

// Picks the command by its first word. hostile, text and editor check their own arguments; info
// and render with the wrong number of them fall through to the usage text and exit code 2.
int run(const std::vector<std::string>& args) {
    if (args.size() == 2 && args[0] == "info") return info(args[1]);
    if (!args.empty() && args[0] == "hostile") return hostile_command(args);
    if (!args.empty() && args[0] == "text") return text_command(args);
    if (!args.empty() && args[0] == "editor") return editor_command(args);
    if (args.size() >= 5 && args[0] == "render") {
        RenderOptions options;
        options.plugin_id = args[2];
        options.in_path = args[3];
        options.out_path = args[4];
        OptionHandlers own;
        // Both handlers return false for an option that is not theirs, which leaves it to
        // read_options.
        own.flag = [&](const std::string& option) {
            if (option != "--in-place") return false;
            options.in_place = true;
            return true;
        };
        own.valued = [&](const std::string& option, const std::string& value) {
            if (option == "--rate") {
                // Negated so that NaN is refused along with 0 and negative rates. 0 in particular
                // must not get in, as render reads it as no rate given.
                if (!parse_double(value, options.rate) || !(options.rate > 0))
                    fail("--rate " + value + ": not a sample rate");
            } else if (option == "--activate-rate") {
                double rate;
                // Any number that parses is accepted, negative ones too, since the option exists
                // to offer the plugin rates it should refuse.
                if (!parse_double(value, rate)) fail("--activate-rate " + value + ": not a number");
                options.activate_rate = rate;
            } else {
                return false;
            }
            return true;
        };
        // Options start after the command, the file, the plugin id and the two WAV paths, hence
        // index 5.
        read_options(args, 5, kUsage, 1u << 24, options.play, own);
        return render(args[1], options);
    }
    std::fputs(kUsage, stderr);
    return 2;
}

}  // namespace

// Defined here for the code in plugin_test that the hosts share, so its messages can carry this
// program's name.
const char* const plugin_test::kHostName = "vexlow_clap_host";

int plugin_test::run_host(const std::vector<std::string>& args) {
    // Set before any plugin is loaded, so that a plugin's thread checks get the right answer from
    // its very first call.
    t_role = Role::kMain;
    return run(args);
}
