// The hostile host: what a careless or broken CLAP host does to a plugin, as
// a table of cases, each a small story with what the plugin must do through
// it. A case fails on the first thing the plugin gets wrong, and on anything
// the plugin prints (outside the sanitizer builds, whose own reports go to
// standard error).
//
//   vexlow_clap_host hostile FILE.clap PLUGIN_ID [OPTIONS] [CASE...]
//       every case but skip_deinit, or those named; options:
//       --other OTHER.clap        a file of another plugin, whose state the
//                                 plugin must refuse
//       --foreign-state FILE      a state another plugin saved, the same
//       --locale NAME             the C library's locale of the host (exit
//                                 77 where the system has none of that name)
//   vexlow_clap_host text FILE.clap PLUGIN_ID PARAM=TEXT...
//       what the plugin reads in each typed text, and how it shows that
//       value again: PARAM "TEXT" -> VALUE -> "SHOWN"
#include <algorithm>
#include <bit>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clap_host.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace clap_test {
namespace {

using Channels = std::vector<std::vector<float>>;

// ---- what the cases share ---------------------------------------------------------

// A host instance and its plugin, created and initialised; the plugin's log
// is kept, not printed.
struct Session {
    Session(const Library& library, const std::string& id) : plugin(library, host, id) {
        host.keep_log(true);
    }
    Host host;
    Plugin plugin;
};

// The cases' signal: noise with loud stretches (so that a limiter limits and
// a follower follows), the same on every build.
Channels test_signal(size_t channels, size_t frames, uint32_t seed) {
    Channels out(channels, std::vector<float>(frames));
    uint32_t x = seed * 2654435761u + 1u;
    for (size_t i = 0; i < frames; ++i) {
        const float level = (i / 1500) % 3 == 1 ? 1.5f : 0.25f;
        for (size_t c = 0; c < channels; ++c) {
            x = x * 1664525u + 1013904223u;
            const auto whole = static_cast<int32_t>(x >> 8) - 8388608;
            out[c][i] = static_cast<float>(whole) * (1.0f / 8388608.0f) * level;
        }
    }
    return out;
}

size_t channel_count(const std::vector<PortInfo>& ports, size_t first_ports = SIZE_MAX) {
    size_t count = 0;
    for (size_t p = 0; p < ports.size() && p < first_ports; ++p) count += ports[p].channels;
    return count;
}

Channels input_for(const Plugin& plugin, size_t frames, uint32_t seed = 1) {
    // A plugin without inputs plays for the length alone.
    return test_signal(std::max<size_t>(channel_count(plugin.inputs()), 1), frames, seed);
}

clap_event_param_value_t value_event(clap_id id, double value, uint32_t time) {
    clap_event_param_value_t e{};
    e.header.size = sizeof e;
    e.header.time = time;
    e.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
    e.header.type = CLAP_EVENT_PARAM_VALUE;
    e.param_id = id;
    e.note_id = -1;
    e.port_index = -1;
    e.channel = -1;
    e.key = -1;
    e.value = value;
    return e;
}

struct PlayOptions {
    std::vector<uint32_t> sizes = {1024};  // the calls' sizes, over and over
    uint32_t buffer_frames = 1024;         // as the activation's bound
    // The events of a call: (call, its first frame, its frames, the list).
    std::function<void(size_t, size_t, uint32_t, InputEvents&)> events;
    // The call as the host hands it, changed before the plugin sees it.
    std::function<void(clap_process_t&)> mangle;
    size_t checked_out_ports = SIZE_MAX;  // the output ports whose buffers are checked
    bool thread_per_call = false;         // each call from a thread of its own
    bool start_stop = true;               // start_processing before, stop after
};

// Plays input (one vector a channel) through an active plugin and gives its
// output; a call that breaks a rule of the host's (a guard zone, an
// unwritten output, a changed input, an error status, the heap on the audio
// thread) fails the case.
Channels play(Plugin& plugin, const Channels& input, const PlayOptions& options) {
    const size_t frames = input.empty() ? 0 : input[0].size();
    PortBuffers ins(plugin.inputs(), options.buffer_frames);
    PortBuffers outs(plugin.outputs(), options.buffer_frames);
    Channels output(channel_count(plugin.outputs()), std::vector<float>(frames));
    const bool has_inputs = channel_count(plugin.inputs()) != 0;
    InputEvents events;
    OutputEvents out_events;
    const clap_plugin_t* p = plugin.clap();
    std::string problem;
    size_t start = 0, call = 0;
    auto one_call = [&] {
        const uint32_t want =
            std::min(options.sizes[call % options.sizes.size()], options.buffer_frames);
        const auto count = static_cast<uint32_t>(std::min<size_t>(want, frames - start));
        events.clear();
        if (options.events) options.events(call, start, count, events);
        ins.prepare(count, has_inputs ? &input : nullptr, start);
        outs.prepare(count, nullptr, 0);
        out_events.start_call(count);
        clap_process_t process{};
        process.steady_time = static_cast<int64_t>(start);
        process.frames_count = count;
        process.audio_inputs = ins.clap();
        process.audio_inputs_count = ins.ports();
        process.audio_outputs = outs.clap();
        process.audio_outputs_count = outs.ports();
        process.in_events = events.clap();
        process.out_events = out_events.clap();
        if (options.mangle) options.mangle(process);
        vexhost::rt::Reset();
        vexhost::rt::Enter();
        g_counting = true;
        const clap_process_status status = p->process(p, &process);
        g_counting = false;
        vexhost::rt::Leave();
        const std::string where = "call " + std::to_string(call) + " (" + std::to_string(count) +
                                  " frames at " + std::to_string(start) + ")";
        if (vexhost::rt::Read().Total() != 0)
            problem = where + ": the plugin called the heap, a lock or a sleep";
        if (status == CLAP_PROCESS_ERROR) problem = where + ": process returned ERROR";
        if (problem.empty())
            problem = ins.check("input", has_inputs ? &input : nullptr, start, false);
        if (problem.empty())
            problem = outs.check("output", nullptr, start, true, options.checked_out_ports);
        if (problem.empty()) problem = out_events.problem();
        if (!problem.empty() && problem.rfind("call ", 0) != 0) problem = where + ": " + problem;
        if (problem.empty()) outs.copy_out(output, start);
        start += count;
        ++call;
    };
    auto more = [&] { return problem.empty() && (start < frames || call == 0); };
    if (options.start_stop)
        run_on_audio_thread([&] {
            if (!p->start_processing(p)) problem = "start_processing failed";
        });
    if (options.thread_per_call) {
        while (more()) run_on_audio_thread(one_call);
    } else {
        run_on_audio_thread([&] {
            while (more()) one_call();
        });
    }
    if (options.start_stop) run_on_audio_thread([&] { p->stop_processing(p); });
    if (!problem.empty()) fail(problem);
    return output;
}

// The two outputs hold the same bits (the first `channels` channels).
void same_bits(const Channels& a, const Channels& b, const std::string& what,
               size_t channels = SIZE_MAX) {
    for (size_t c = 0; c < a.size() && c < b.size() && c < channels; ++c)
        for (size_t i = 0; i < a[c].size() && i < b[c].size(); ++i)
            if (std::bit_cast<uint32_t>(a[c][i]) != std::bit_cast<uint32_t>(b[c][i]))
                fail(what + ": channel " + std::to_string(c) + " differs at frame " +
                     std::to_string(i) + " (" + number(a[c][i]) + ", not " + number(b[c][i]) + ")");
}

// The host's view of every parameter the host may set: its value now.
std::vector<double> values(const Plugin& plugin) {
    std::vector<double> out;
    for (const ParamInfo& p : plugin.params()) {
        if (p.readonly()) continue;
        double value = 0;
        if (!plugin.get_value(p.info.id, value)) fail("params.get_value of " + p.name + " failed");
        out.push_back(value);
    }
    return out;
}

void same_values(const std::vector<double>& got, const std::vector<double>& want,
                 const std::string& what) {
    if (got.size() != want.size()) fail(what + ": another count of parameters");
    for (size_t i = 0; i < got.size(); ++i)
        if (std::bit_cast<uint64_t>(got[i]) != std::bit_cast<uint64_t>(want[i]))
            fail(what + ": parameter " + std::to_string(i) + " is " + number(got[i]) + ", not " +
                 number(want[i]));
}

// Values for every settable parameter, all away from their defaults: set A
// puts numbers a third into their range and switches at their top, set B
// numbers at four fifths and switches at the bottom.
std::vector<clap_event_param_value_t> setting(const Plugin& plugin, bool b) {
    std::vector<clap_event_param_value_t> out;
    size_t n = 0;
    for (const ParamInfo& p : plugin.params()) {
        if (p.readonly()) continue;
        const double low = p.info.min_value, high = p.info.max_value;
        double value;
        if (p.info.flags & CLAP_PARAM_IS_STEPPED) {
            value = b ? low : high;
        } else {
            const double at = (b ? 0.8 : 0.3) + 0.01 * static_cast<double>(n % 7);
            value = low + (high - low) * at;
        }
        out.push_back(value_event(p.info.id, value, 0));
        ++n;
    }
    return out;
}

// Sends events through params.flush: on the main thread where the plugin is
// inactive, on the audio thread where it is active, as CLAP wants.
void flush(const Plugin& plugin, const std::vector<clap_event_param_value_t>& list) {
    const clap_plugin_params_t* params = plugin.params_extension();
    if (!params) fail("the plugin has no params extension");
    InputEvents events;
    for (const auto& e : list) events.add(e);
    OutputEvents out;
    out.start_call(0);
    auto call = [&] { params->flush(plugin.clap(), events.clap(), out.clap()); };
    if (plugin.active()) {
        run_on_audio_thread(call);
    } else {
        call();
    }
}

// A stream of the host's that takes or gives at most `chunk` bytes a call,
// and fails (-1) once `fail_at` bytes have passed, or answers 0 there.
struct Stream {
    std::string bytes;
    size_t at = 0;
    size_t chunk = SIZE_MAX;
    size_t fail_at = SIZE_MAX;
    bool zero = false;  // answers 0 at fail_at instead of -1

    int64_t step(uint64_t size) {
        if (at >= fail_at) return zero ? 0 : -1;
        size_t n = static_cast<size_t>(std::min<uint64_t>(size, chunk));
        n = std::min(n, fail_at - at);
        return static_cast<int64_t>(n);
    }
};

std::optional<std::string> save(const Plugin& plugin, Stream stream = {}) {
    const clap_plugin_state_t* state = plugin.state();
    if (!state) fail("the plugin has no state extension");
    clap_ostream_t out{};
    out.ctx = &stream;
    out.write = [](const clap_ostream_t* s, const void* buffer, uint64_t size) -> int64_t {
        auto* self = static_cast<Stream*>(s->ctx);
        const int64_t n = self->step(size);
        if (n > 0) self->bytes.append(static_cast<const char*>(buffer), static_cast<size_t>(n));
        if (n > 0) self->at += static_cast<size_t>(n);
        return n;
    };
    if (!state->save(plugin.clap(), &out)) return std::nullopt;
    return stream.bytes;
}

bool load(const Plugin& plugin, const std::string& bytes, size_t chunk = SIZE_MAX,
          size_t fail_at = SIZE_MAX) {
    Stream stream;
    stream.bytes = bytes;
    stream.chunk = chunk;
    stream.fail_at = fail_at;
    clap_istream_t in{};
    in.ctx = &stream;
    in.read = [](const clap_istream_t* s, void* buffer, uint64_t size) -> int64_t {
        auto* self = static_cast<Stream*>(s->ctx);
        int64_t n = self->step(size);
        if (n < 0) return n;
        n = std::min<int64_t>(n, static_cast<int64_t>(self->bytes.size() - self->at));
        std::memcpy(buffer, self->bytes.data() + self->at, static_cast<size_t>(n));
        self->at += static_cast<size_t>(n);
        return n;
    };
    return plugin.state()->load(plugin.clap(), &in);
}

// A state load that must be refused: it returns false, and every setting
// stays as it was.
void refused(const Plugin& plugin, const std::string& bytes, const std::string& what,
             size_t chunk = SIZE_MAX, size_t fail_at = SIZE_MAX) {
    const std::vector<double> before = values(plugin);
    if (load(plugin, bytes, chunk, fail_at)) fail(what + ": the plugin took it");
    same_values(values(plugin), before, what + ": the settings changed");
}

clap_process_status process_once(const Plugin& plugin, uint32_t frames) {
    PortBuffers ins(plugin.inputs(), std::max(frames, 1u));
    PortBuffers outs(plugin.outputs(), std::max(frames, 1u));
    const Channels silence(channel_count(plugin.inputs()), std::vector<float>(frames));
    ins.prepare(frames, &silence, 0);
    outs.prepare(frames, nullptr, 0);
    InputEvents events;
    clap_process_t process{};
    process.frames_count = frames;
    process.audio_inputs = ins.clap();
    process.audio_inputs_count = ins.ports();
    process.audio_outputs = outs.clap();
    process.audio_outputs_count = outs.ports();
    process.in_events = events.clap();
    clap_process_status status = CLAP_PROCESS_CONTINUE;
    run_on_audio_thread([&] {
        vexhost::rt::Reset();
        vexhost::rt::Enter();
        g_counting = true;
        status = plugin.clap()->process(plugin.clap(), &process);
        g_counting = false;
        vexhost::rt::Leave();
    });
    if (vexhost::rt::Read().Total() != 0)
        fail("a process call of an inactive plugin called the heap, a lock or a sleep");
    return status;
}

struct Context {
    const Library& library;
    std::string id;
    std::string other_path;  // another plugin's file, or empty
    std::vector<std::string> foreign_states;
};

// The ids no parameter has: just past the last, one more, and CLAP's
// invalid id.
std::vector<clap_id> bad_ids(const Plugin& plugin) {
    const auto count = static_cast<clap_id>(plugin.params().size());
    return {count, count + 1, CLAP_INVALID_ID};
}

// ---- the cases ----------------------------------------------------------------------

// Every call of the params extension that takes an id or an index refuses
// the ones no parameter has.
void case_ids_calls(Context& c) {
    Session s(c.library, c.id);
    const clap_plugin_params_t* params = s.plugin.params_extension();
    const clap_plugin_t* p = s.plugin.clap();
    for (clap_id id : bad_ids(s.plugin)) {
        const std::string which = " of " + std::to_string(id);
        clap_param_info_t info{};
        if (params->get_info(p, id, &info)) fail("get_info" + which + " answered");
        double value = 0;
        if (params->get_value(p, id, &value)) fail("get_value" + which + " answered");
        char text[64] = "";
        if (params->value_to_text(p, id, 0.5, text, sizeof text))
            fail("value_to_text" + which + " answered");
        if (params->text_to_value(p, id, "0.5", &value))
            fail("text_to_value" + which + " answered");
    }
}

// Values for ids no parameter has, and for the meters (which the host may
// not set), change nothing: the output is the same, bit for bit.
void case_ids_process(Context& c) {
    Session base(c.library, c.id), hostile(c.library, c.id);
    base.plugin.activate(48000, 1024);
    hostile.plugin.activate(48000, 1024);
    const Channels input = input_for(base.plugin, 8192);
    PlayOptions options;
    options.sizes = {1024, 700, 1};
    const Channels want = play(base.plugin, input, options);
    std::vector<clap_id> ids = bad_ids(hostile.plugin);
    for (const ParamInfo& p : hostile.plugin.params())
        if (p.readonly()) ids.push_back(p.info.id);
    options.events = [&](size_t call, size_t, uint32_t frames, InputEvents& list) {
        const double kValues[] = {0.5, 1e300, -std::numeric_limits<double>::infinity(),
                                  std::numeric_limits<double>::quiet_NaN()};
        const uint32_t times[] = {0, frames / 2, frames > 0 ? frames - 1 : 0};
        for (uint32_t time : times)
            for (clap_id id : ids) list.add(value_event(id, kValues[(call + id) % 4], time));
    };
    const std::vector<double> before = values(hostile.plugin);
    same_bits(play(hostile.plugin, input, options), want, "the output with unknown ids");
    same_values(values(hostile.plugin), before, "after values for unknown ids");
}

// The same through params.flush, inactive and active; a known id in the same
// list is taken.
void case_ids_flush(Context& c) {
    Session s(c.library, c.id);
    const std::vector<double> before = values(s.plugin);
    std::vector<clap_event_param_value_t> list;
    for (clap_id id : bad_ids(s.plugin)) list.push_back(value_event(id, 0.75, 0));
    flush(s.plugin, list);
    same_values(values(s.plugin), before, "after a flush with unknown ids");
    s.plugin.activate(48000, 512);
    const clap_id bypass = static_cast<clap_id>(s.plugin.params().size() - 1);
    list.push_back(value_event(bypass, 1.0, 0));
    flush(s.plugin, list);
    double on = 0;
    if (!s.plugin.get_value(bypass, on) || on != 1.0)
        fail("a flush with unknown ids and the bypass left the bypass at " + number(on));
}

// Events of every other kind (other types, other spaces, events shorter than
// their type, unknown types) change nothing; nor does a bypass event of
// another space.
void case_events_kinds(Context& c) {
    Session base(c.library, c.id), hostile(c.library, c.id);
    base.plugin.activate(48000, 1024);
    hostile.plugin.activate(48000, 1024);
    const Channels input = input_for(base.plugin, 4096);
    PlayOptions options;
    const Channels want = play(base.plugin, input, options);
    const clap_id bypass = static_cast<clap_id>(hostile.plugin.params().size() - 1);
    options.events = [&](size_t, size_t, uint32_t frames, InputEvents& list) {
        const uint32_t time = frames / 3;
        clap_event_param_value_t elsewhere = value_event(bypass, 1.0, time);
        elsewhere.header.space_id = 0x4242;
        list.add(elsewhere);
        // A value event of a header alone: the rest is not the host's memory.
        clap_event_param_value_t cut = value_event(bypass, 1.0, time);
        cut.header.size = sizeof(clap_event_header_t);
        list.add_raw(&cut, sizeof(clap_event_header_t));
        clap_event_param_mod_t mod{};
        mod.header = {sizeof mod, time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_MOD, 0};
        mod.param_id = bypass;
        mod.amount = 1.0;
        list.add_raw(&mod, sizeof mod);
        for (uint16_t type :
             {uint16_t{CLAP_EVENT_PARAM_GESTURE_BEGIN}, uint16_t{CLAP_EVENT_PARAM_GESTURE_END}}) {
            clap_event_param_gesture_t gesture{};
            gesture.header = {sizeof gesture, time, CLAP_CORE_EVENT_SPACE_ID, type, 0};
            gesture.param_id = bypass;
            list.add_raw(&gesture, sizeof gesture);
        }
        clap_event_transport_t transport{};
        transport.header = {sizeof transport, time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT,
                            0};
        list.add_raw(&transport, sizeof transport);
        clap_event_midi_t midi{};
        midi.header = {sizeof midi, time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_MIDI, 0};
        midi.data[0] = 0x90;
        midi.data[1] = 60;
        midi.data[2] = 100;
        list.add_raw(&midi, sizeof midi);
        clap_event_note_t note{};
        note.header = {sizeof note, time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_NOTE_ON, 0};
        note.velocity = 1.0;
        list.add_raw(&note, sizeof note);
        clap_event_header_t unknown = {sizeof unknown, time, CLAP_CORE_EVENT_SPACE_ID, 0x7777, 0};
        list.add_raw(&unknown, sizeof unknown);
    };
    same_bits(play(hostile.plugin, input, options), want, "the output with other events");
}

// Events out of time order, and at times past the call's end (CLAP's order
// broken): the plugin plays on, and each parameter ends at the value of its
// last event in the list.
void case_events_order(Context& c) {
    Session s(c.library, c.id);
    s.plugin.activate(48000, 1024);
    const clap_id bypass = static_cast<clap_id>(s.plugin.params().size() - 1);
    const Channels input = input_for(s.plugin, 4096);
    PlayOptions options;
    options.sizes = {1024, 0, 1024};
    options.events = [&](size_t call, size_t, uint32_t frames, InputEvents& list) {
        switch (call % 4) {
            case 0:
                list.add(value_event(bypass, 1.0, 700));
                list.add(value_event(bypass, 0.0, 100));
                break;
            case 1: list.add(value_event(bypass, 1.0, frames + 5000)); break;
            case 2:
                list.add(value_event(bypass, 0.0, UINT32_MAX));
                list.add(value_event(bypass, 1.0, 3));
                break;
            default: list.add(value_event(bypass, 0.0, frames)); break;
        }
    };
    play(s.plugin, input, options);
    double value = -1;
    s.plugin.get_value(bypass, value);
    // Calls 0-5 (sizes 1024, 0, 1024, ...): the last is call 5, case 1.
    if (value != 1.0) fail("the bypass ends at " + number(value) + ", not 1");
}

// Calls of every size from 0 to the bound (8192), in a changing order, give
// what calls of one size give.
void case_blocks(Context& c) {
    Session base(c.library, c.id), hostile(c.library, c.id);
    base.plugin.activate(48000, 8192);
    hostile.plugin.activate(48000, 8192);
    const Channels input = input_for(base.plugin, 60000);
    PlayOptions options;
    options.buffer_frames = 8192;
    options.sizes = {512};
    const Channels want = play(base.plugin, input, options);
    options.sizes = {0, 1, 8192, 7, 0, 4096, 3, 8191, 64, 2, 0, 1000, 333, 1, 5000, 8190, 13};
    same_bits(play(hostile.plugin, input, options), want, "calls of changing sizes");
}

// Rates from 1 Hz to 768 kHz play (finite input, finite output); rates that
// are no rate are refused, and the plugin activates at a good one after. A
// process call of a plugin that is not active is an error, and starts
// nothing on the audio thread.
void case_rates(Context& c) {
    for (double rate : {1.0, 8000.0, 44100.0, 192000.0, 768000.0}) {
        Session s(c.library, c.id);
        s.plugin.activate(rate, 512);
        PlayOptions options;
        options.buffer_frames = 512;
        options.sizes = {512, 100};
        const Channels out = play(s.plugin, input_for(s.plugin, 4096), options);
        for (const auto& channel : out)
            for (float v : channel)
                if (!std::isfinite(v))
                    fail("at " + number(rate) + " Hz the plugin output " + number(v));
    }
    Session s(c.library, c.id);
    if (process_once(s.plugin, 256) != CLAP_PROCESS_ERROR)
        fail("a process call before activation did not return ERROR");
    const double inf = std::numeric_limits<double>::infinity();
    for (double rate : {0.0, -44100.0, std::numeric_limits<double>::quiet_NaN(), inf, -inf}) {
        if (s.plugin.try_activate(rate, 1, 512)) fail("the plugin activated at " + number(rate));
        if (process_once(s.plugin, 256) != CLAP_PROCESS_ERROR)
            fail("a process call after a refused activation at " + number(rate) +
                 " did not return ERROR");
    }
    s.plugin.activate(48000, 512);
    PlayOptions options;
    options.buffer_frames = 512;
    play(s.plugin, input_for(s.plugin, 2048), options);
}

// Activations at other rates and bounds, over and over, each as a fresh
// plugin's; an activation of an active plugin is refused, a second
// deactivation is nothing.
void case_activation(Context& c) {
    Session s(c.library, c.id);
    const Channels input = input_for(s.plugin, 3000);
    const double rates[] = {44100, 48000, 96000};
    const uint32_t bounds[] = {1, 2, 64, 1024, 8192};
    for (size_t cycle = 0; cycle < 15; ++cycle) {
        const double rate = rates[cycle % 3];
        const uint32_t bound = bounds[cycle % 5];
        PlayOptions options;
        options.buffer_frames = bound;
        options.sizes = {std::min<uint32_t>(bound, 700)};
        Session fresh(c.library, c.id);
        fresh.plugin.activate(rate, bound);
        const Channels want = play(fresh.plugin, input, options);
        s.plugin.activate(rate, bound);
        if (s.plugin.try_activate(rate, 1, bound)) fail("an active plugin activated again");
        same_bits(play(s.plugin, input, options), want,
                  "activation " + std::to_string(cycle) + " at " + number(rate) + " Hz, bound " +
                      std::to_string(bound));
        s.plugin.deactivate();
        s.plugin.clap()->deactivate(s.plugin.clap());
    }
}

// Processing started and stopped over and over (and stopped twice, started
// twice) goes on as one stretch: the module is not reset by it.
void case_processing(Context& c) {
    Session base(c.library, c.id), hostile(c.library, c.id);
    base.plugin.activate(48000, 1024);
    hostile.plugin.activate(48000, 1024);
    const Channels input = input_for(base.plugin, 20 * 3 * 512);
    PlayOptions options;
    options.sizes = {512};
    const Channels want = play(base.plugin, input, options);
    Channels got(want.size());
    const clap_plugin_t* p = hostile.plugin.clap();
    for (size_t round = 0; round < 20; ++round) {
        Channels part(input.size());
        for (size_t ch = 0; ch < input.size(); ++ch)
            part[ch].assign(input[ch].begin() + static_cast<std::ptrdiff_t>(round * 1536),
                            input[ch].begin() + static_cast<std::ptrdiff_t>((round + 1) * 1536));
        if (round % 3 == 1) run_on_audio_thread([&] { p->start_processing(p); });
        const Channels out = play(hostile.plugin, part, options);
        if (round % 4 == 2) run_on_audio_thread([&] { p->stop_processing(p); });
        for (size_t ch = 0; ch < out.size(); ++ch)
            got[ch].insert(got[ch].end(), out[ch].begin(), out[ch].end());
    }
    same_bits(got, want, "processing started and stopped");
}

// Each call from another thread gives what calls from one thread give.
void case_threads(Context& c) {
    Session base(c.library, c.id), hostile(c.library, c.id);
    base.plugin.activate(48000, 1024);
    hostile.plugin.activate(48000, 1024);
    const Channels input = input_for(base.plugin, 64 * 300);
    PlayOptions options;
    options.sizes = {300};
    const Channels want = play(base.plugin, input, options);
    options.thread_per_call = true;
    same_bits(play(hostile.plugin, input, options), want, "calls from changing threads");
}

// 500 instances at once, each active and playing, each giving the same.
void case_instances(Context& c) {
    std::vector<std::unique_ptr<Session>> all;
    const Channels input = input_for(Session(c.library, c.id).plugin, 512);
    PlayOptions options;
    options.buffer_frames = 256;
    options.sizes = {256};
    Channels want;
    for (size_t i = 0; i < 500; ++i) {
        all.push_back(std::make_unique<Session>(c.library, c.id));
        all.back()->plugin.activate(48000, 256);
    }
    for (size_t i = 0; i < all.size(); ++i) {
        const Channels out = play(all[i]->plugin, input, options);
        if (i == 0) want = out;
        same_bits(out, want, "instance " + std::to_string(i) + " of 500");
    }
}

// Ports the host hands without buffers, with no channels, or not at all: an
// output port past the main one (the limiter's "Max Out") may be left out,
// and the main output is what it is with every port; an input without a
// buffer is silence.
void case_ports(Context& c) {
    const size_t out_ports = Session(c.library, c.id).plugin.outputs().size();
    const size_t main = channel_count(Session(c.library, c.id).plugin.outputs(), 1);
    auto run = [&](const Channels& input, const PlayOptions& options) {
        Session s(c.library, c.id);
        s.plugin.activate(48000, 1024);
        return play(s.plugin, input, options);
    };
    const Channels input = input_for(Session(c.library, c.id).plugin, 4096);
    const Channels want = run(input, PlayOptions{});
    for (size_t q = 1; q < out_ports; ++q) {
        PlayOptions options;
        options.checked_out_ports = 1;
        options.mangle = [q](clap_process_t& p) { p.audio_outputs[q].data32 = nullptr; };
        same_bits(run(input, options), want, "output port " + std::to_string(q) + " unbuffered",
                  main);
        options.mangle = [q](clap_process_t& p) { p.audio_outputs[q].channel_count = 0; };
        same_bits(run(input, options), want,
                  "output port " + std::to_string(q) + " with no channels", main);
    }
    if (out_ports > 1) {
        PlayOptions options;
        options.checked_out_ports = 1;
        options.mangle = [](clap_process_t& p) { p.audio_outputs_count = 1; };
        same_bits(run(input, options), want, "the main output port alone", main);
    }
    if (channel_count(Session(c.library, c.id).plugin.inputs()) != 0) {
        const Channels silence(input.size(), std::vector<float>(input[0].size()));
        const Channels quiet = run(silence, PlayOptions{});
        PlayOptions options;
        options.mangle = [](clap_process_t& p) {
            for (uint32_t i = 0; i < p.audio_inputs_count; ++i)
                const_cast<clap_audio_buffer_t*>(p.audio_inputs)[i].data32 = nullptr;
        };
        same_bits(run(input, options), quiet, "inputs without buffers");
        options.mangle = [](clap_process_t& p) { p.audio_inputs_count = 0; };
        same_bits(run(input, options), quiet, "no input ports");
    }
}

// A state through streams of 1 to 7 bytes a call, written and read: the
// same bytes as through a whole stream, the same settings after.
void case_state_short(Context& c) {
    Session s(c.library, c.id);
    flush(s.plugin, setting(s.plugin, false));
    const std::vector<double> set = values(s.plugin);
    const std::optional<std::string> whole = save(s.plugin);
    if (!whole) fail("save through a whole stream failed");
    for (size_t chunk = 1; chunk <= 7; ++chunk) {
        const std::string which = std::to_string(chunk) + " bytes a call";
        Stream stream;
        stream.chunk = chunk;
        const std::optional<std::string> saved = save(s.plugin, stream);
        if (!saved) fail("save in " + which + " failed");
        if (*saved != *whole) fail("save in " + which + " wrote other bytes");
        Session loaded(c.library, c.id);
        if (!load(loaded.plugin, *whole, chunk)) fail("load in " + which + " failed");
        same_values(values(loaded.plugin), set, "load in " + which);
        const std::optional<std::string> again = save(loaded.plugin);
        if (!again || *again != *whole) fail("after a load in " + which + " the state differs");
    }
}

// Streams that fail: a save returns false; a load returns false and every
// setting stays.
void case_state_fail(Context& c) {
    Session s(c.library, c.id);
    flush(s.plugin, setting(s.plugin, false));
    const std::string good = *save(s.plugin);
    for (size_t at : {size_t{0}, size_t{5}, good.size() - 1}) {
        for (bool zero : {false, true}) {
            Stream stream;
            stream.chunk = 3;
            stream.fail_at = at;
            stream.zero = zero;
            if (save(s.plugin, stream))
                fail("a save into a stream that " + std::string(zero ? "takes nothing" : "fails") +
                     " after " + std::to_string(at) + " bytes returned true");
        }
    }
    Session other(c.library, c.id);
    flush(other.plugin, setting(other.plugin, true));
    for (size_t at : {size_t{0}, size_t{5}, good.size() / 2})
        refused(other.plugin, good, "a state whose stream fails after " + std::to_string(at), 2,
                at);
}

// Garbage: random bytes, every piece a state is cut to, a value that is not
// a number, a stream too long to be a state. A cut that still ends at the
// state's end mark may load, as the whole state.
void case_state_garbage(Context& c) {
    Session source(c.library, c.id);
    flush(source.plugin, setting(source.plugin, false));
    const std::string good = *save(source.plugin);
    const std::vector<double> good_values = values(source.plugin);
    Session s(c.library, c.id);
    flush(s.plugin, setting(s.plugin, true));
    uint32_t x = 12345;
    for (size_t n = 1; n <= 40; ++n) {
        std::string bytes(n * 7, '\0');
        for (char& b : bytes) {
            x = x * 1664525u + 1013904223u;
            b = static_cast<char>(x >> 24);
        }
        refused(s.plugin, bytes, "random bytes " + std::to_string(n));
    }
    for (size_t cut = 0; cut < good.size(); ++cut) {
        Session t(c.library, c.id);
        flush(t.plugin, setting(t.plugin, true));
        const std::vector<double> before = values(t.plugin);
        if (load(t.plugin, good.substr(0, cut), 3)) {
            same_values(values(t.plugin), good_values,
                        "the state cut to " + std::to_string(cut) + " bytes loaded");
        } else {
            same_values(values(t.plugin), before,
                        "the state cut to " + std::to_string(cut) + " bytes changed settings");
        }
    }
    // The last value of the state (before its end words) made a word.
    std::string word = good;
    const size_t end = word.rfind(std::string("\0", 1) + "__dpf_parameters_end__");
    if (end != std::string::npos) {
        const size_t value = word.rfind('\0', end - 1) + 1;
        word.replace(value, end - value, "abc");
        refused(s.plugin, word, "a state with a value that is not a number");
    }
    refused(s.plugin, std::string(100000, 'x'), "100000 bytes of x");
    refused(s.plugin, std::string(), "an empty state");
}

// Another plugin's state, new and old, changes nothing.
void case_state_other(Context& c) {
    Session s(c.library, c.id);
    flush(s.plugin, setting(s.plugin, false));
    if (!c.other_path.empty()) {
        Library other(c.other_path);
        const auto descriptors = other.descriptors();
        if (descriptors.empty()) fail(c.other_path + " has no plugin");
        Session theirs(other, descriptors[0]->id);
        flush(theirs.plugin, setting(theirs.plugin, true));
        refused(s.plugin, *save(theirs.plugin), std::string("the state of ") + descriptors[0]->id);
        const auto log = s.host.log();
        const bool said = std::any_of(log.begin(), log.end(), [&](const std::string& line) {
            return line.find(descriptors[0]->id) != std::string::npos;
        });
        if (!said) fail("the plugin did not say through the log whose state it refused");
    }
    for (const std::string& path : c.foreign_states) {
        const auto bytes = read_file(path, 1 << 20);
        refused(s.plugin, std::string(bytes.begin(), bytes.end()), path);
    }
}

// Every parameter's text: a number with its unit where it has one, read back
// as the same text; texts cut to fit any buffer, the bytes past it untouched.
void case_text(Context& c) {
    Session s(c.library, c.id);
    const clap_plugin_params_t* params = s.plugin.params_extension();
    const clap_plugin_t* p = s.plugin.clap();
    for (const ParamInfo& param : s.plugin.params()) {
        const clap_param_info_t& info = param.info;
        for (double value : {info.min_value, info.default_value, info.max_value}) {
            char text[256];
            if (!params->value_to_text(p, info.id, value, text, sizeof text))
                fail(param.name + ": no text for " + number(value));
            const std::string shown = bounded(text, sizeof text);
            if (shown.empty()) fail(param.name + ": an empty text for " + number(value));
            double back = 0;
            if (!params->text_to_value(p, info.id, text, &back))
                fail(param.name + ": its own text \"" + shown + "\" does not read back");
            char again[256];
            params->value_to_text(p, info.id, back, again, sizeof again);
            if (shown != bounded(again, sizeof again))
                fail(param.name + ": \"" + shown + "\" reads back as \"" +
                     bounded(again, sizeof again) + "\"");
            for (uint32_t size = 1; size <= 12; ++size) {
                char cut[32];
                std::memset(cut, '#', sizeof cut);
                if (!params->value_to_text(p, info.id, value, cut, size))
                    fail(param.name + ": no text in " + std::to_string(size) + " bytes");
                if (std::memchr(cut, '\0', size) == nullptr)
                    fail(param.name + ": a text in " + std::to_string(size) + " bytes has no end");
                for (size_t i = size; i < sizeof cut; ++i)
                    if (cut[i] != '#')
                        fail(param.name + ": a text in " + std::to_string(size) +
                             " bytes wrote past them");
            }
        }
        double ignored = 0;
        if (params->text_to_value(p, info.id, "not a value", &ignored))
            fail(param.name + ": \"not a value\" read as " + number(ignored));
    }
}

// The presets a discovery factory lists load by their keys; each is itself
// again when loaded again, and the host hears of each load; a key no preset
// has, or another kind of location, is refused and said so.
void case_presets(Context& c) {
    const FoundPresets found = discover_presets(c.library);
    Session s(c.library, c.id);
    const auto* load_preset = static_cast<const PluginPresetLoad*>(
        s.plugin.clap()->get_extension(s.plugin.clap(), kExtPresetLoad));
    if (found.presets.empty() != (load_preset == nullptr))
        fail(found.presets.empty() ? "the plugin loads presets but lists none"
                                   : "the plugin lists presets but cannot load them");
    if (found.presets.empty()) return;
    for (const PresetLocation& location : found.locations)
        if (location.kind != kPresetLocationPlugin || location.location != nullptr ||
            !(location.flags & kPresetIsFactoryContent))
            fail("a preset location is not the plugin's factory content");
    for (const std::string& plugin : found.plugins)
        if (plugin != "clap:" + c.id) fail("a preset is for " + plugin);
    const clap_plugin_t* p = s.plugin.clap();
    std::vector<std::vector<double>> each;
    for (const auto& [name, key] : found.presets) {
        if (!load_preset->from_location(p, kPresetLocationPlugin, nullptr, key.c_str()))
            fail("preset \"" + name + "\" did not load");
        each.push_back(values(s.plugin));
    }
    for (size_t i = 0; i < found.presets.size(); ++i) {
        load_preset->from_location(p, kPresetLocationPlugin, nullptr,
                                   found.presets[i].second.c_str());
        same_values(values(s.plugin), each[i], "preset \"" + found.presets[i].first + "\" again");
        if (i > 0 && each[i] == each[i - 1]) fail("two presets set the same values");
    }
    if (s.host.presets_loaded().size() != 2 * found.presets.size())
        fail("the host heard of " + std::to_string(s.host.presets_loaded().size()) +
             " preset loads, not " + std::to_string(2 * found.presets.size()));
    const std::vector<double> before = values(s.plugin);
    if (load_preset->from_location(p, kPresetLocationPlugin, nullptr, "no such preset"))
        fail("a key no preset has loaded");
    if (load_preset->from_location(p, kPresetLocationFile, "/no/such/file",
                                   found.presets[0].second.c_str()))
        fail("a preset file loaded");
    if (load_preset->from_location(p, kPresetLocationPlugin, nullptr, nullptr))
        fail("a preset without a key loaded");
    same_values(values(s.plugin), before, "after refused presets");
    if (s.host.preset_errors().size() != 3) fail("the host heard of no refused preset");
}

// ---- the table ----------------------------------------------------------------------

struct Case {
    const char* name;
    void (*run)(Context&);
};

constexpr Case kCases[] = {
    {"ids.calls", case_ids_calls},
    {"ids.process", case_ids_process},
    {"ids.flush", case_ids_flush},
    {"events.kinds", case_events_kinds},
    {"events.order", case_events_order},
    {"blocks", case_blocks},
    {"rates", case_rates},
    {"activation", case_activation},
    {"processing", case_processing},
    {"threads", case_threads},
    {"instances", case_instances},
    {"ports", case_ports},
    {"state.short", case_state_short},
    {"state.fail", case_state_fail},
    {"state.garbage", case_state_garbage},
    {"state.other", case_state_other},
    {"text", case_text},
    {"presets", case_presets},
};

// What the plugin writes on standard error while a case runs, kept in a
// file. The sanitizer builds leave standard error alone: their reports go
// there.
class Printed {
public:
#ifdef VEXLOW_HOST_SANITIZED
    Printed() {}
    std::string take() {
        return {};
    }
#else
    Printed() {
        std::fflush(stderr);
#ifdef _WIN32
        saved_ = _dup(2);
        file_ = _open(kPath, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, 0644);
        if (saved_ < 0 || file_ < 0 || _dup2(file_, 2) != 0)
            fail("cannot keep standard error in " + std::string(kPath));
#else
        saved_ = dup(2);
        file_ = open(kPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (saved_ < 0 || file_ < 0 || dup2(file_, 2) < 0)
            fail("cannot keep standard error in " + std::string(kPath));
#endif
    }
    ~Printed() {
        restore();
    }
    std::string take() {
        restore();
        const auto bytes = read_file(kPath, 1 << 20);
        return std::string(bytes.begin(), bytes.end());
    }

private:
    static constexpr const char* kPath = "hostile_stderr.txt";
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
#ifdef _WIN32
        _dup2(saved_, 2);
        _close(saved_);
        _close(file_);
#else
        dup2(saved_, 2);
        close(saved_);
        close(file_);
#endif
        saved_ = -1;
    }
    int saved_ = -1, file_ = -1;
#endif
};

// A host that unloads the file without calling the entry's deinit, after a
// plugin has played and gone.
int skip_deinit(const std::string& path, const std::string& id) {
    {
        Library library(path);
        library.skip_deinit();
        Session s(library, id);
        s.plugin.activate(48000, 512);
        PlayOptions options;
        options.buffer_frames = 512;
        play(s.plugin, input_for(s.plugin, 2048), options);
    }
    std::printf("ok skip_deinit\n");
    return 0;
}

}  // namespace

FoundPresets discover_presets(const Library& library) {
    FoundPresets found;
    const auto* factory = static_cast<const PresetDiscoveryFactory*>(
        library.entry()->get_factory(kPresetDiscoveryFactory));
    if (!factory) return found;
    PresetIndexer indexer{};
    indexer.clap_version = CLAP_VERSION;
    indexer.name = "vexlow_clap_host";
    indexer.indexer_data = &found;
    indexer.declare_filetype = [](const PresetIndexer*, const PresetFiletype*) { return true; };
    indexer.declare_location = [](const PresetIndexer* i, const PresetLocation* location) {
        static_cast<FoundPresets*>(i->indexer_data)->locations.push_back(*location);
        return true;
    };
    indexer.declare_soundpack = [](const PresetIndexer*, const PresetSoundpack*) { return true; };
    indexer.get_extension = [](const PresetIndexer*, const char*) -> const void* {
        return nullptr;
    };
    for (uint32_t i = 0; i < factory->count(factory); ++i) {
        const PresetProviderDescriptor* d = factory->get_descriptor(factory, i);
        if (!d || !d->id) fail("preset provider " + std::to_string(i) + " has no descriptor");
        const PresetProvider* provider = factory->create(factory, &indexer, d->id);
        if (!provider) fail(std::string("the factory made no provider ") + d->id);
        const bool ready = provider->init(provider);
        PresetMetadataReceiver receiver{};
        receiver.receiver_data = &found;
        receiver.on_error = [](const PresetMetadataReceiver* r, int32_t, const char* message) {
            static_cast<FoundPresets*>(r->receiver_data)->error = message ? message : "?";
        };
        receiver.begin_preset = [](const PresetMetadataReceiver* r, const char* name,
                                   const char* key) {
            static_cast<FoundPresets*>(r->receiver_data)
                ->presets.emplace_back(name ? name : "", key ? key : "");
            return true;
        };
        receiver.add_plugin_id = [](const PresetMetadataReceiver* r, const UniversalPluginId* id) {
            static_cast<FoundPresets*>(r->receiver_data)
                ->plugins.push_back(std::string(id->abi) + ":" + id->id);
        };
        receiver.set_soundpack_id = [](const PresetMetadataReceiver*, const char*) {};
        receiver.set_flags = [](const PresetMetadataReceiver*, uint32_t) {};
        receiver.add_creator = [](const PresetMetadataReceiver*, const char*) {};
        receiver.set_description = [](const PresetMetadataReceiver*, const char*) {};
        receiver.set_timestamps = [](const PresetMetadataReceiver*, Timestamp, Timestamp) {};
        receiver.add_feature = [](const PresetMetadataReceiver*, const char*) {};
        receiver.add_extra_info = [](const PresetMetadataReceiver*, const char*, const char*) {};
        for (const PresetLocation& location : std::vector<PresetLocation>(found.locations))
            if (ready &&
                !provider->get_metadata(provider, location.kind, location.location, &receiver))
                fail("the provider gave no metadata for its location");
        provider->destroy(provider);
        if (!found.error.empty()) fail("the provider's metadata failed: " + found.error);
    }
    return found;
}

int hostile_command(const std::vector<std::string>& args) {
    if (args.size() < 3) fail("usage: vexlow_clap_host hostile FILE.clap PLUGIN_ID [CASE...]");
    const std::string& path = args[1];
    std::string other;
    std::vector<std::string> foreign, wanted;
    for (size_t i = 3; i < args.size(); ++i) {
        if (args[i] == "--other" && i + 1 < args.size()) {
            other = args[++i];
        } else if (args[i] == "--foreign-state" && i + 1 < args.size()) {
            foreign.push_back(args[++i]);
        } else if (args[i] == "--locale" && i + 1 < args.size()) {
            // The host's locale, as a host that takes the user's (a Qt
            // program): a German one writes "0,5".
            const std::string& name = args[++i];
            if (!std::setlocale(LC_ALL, name.c_str())) {
                std::printf("skipped: this system has no locale %s\n", name.c_str());
                return 77;
            }
        } else {
            wanted.push_back(args[i]);
        }
    }
    if (wanted.size() == 1 && wanted[0] == "skip_deinit") return skip_deinit(path, args[2]);
    for (const std::string& name : wanted)
        if (std::none_of(std::begin(kCases), std::end(kCases),
                         [&](const Case& c) { return name == c.name; }))
            fail("no case " + name);
    Library library(path);
    Context context{library, args[2], other, foreign};
    for (const Case& c : kCases) {
        if (!wanted.empty() && std::find(wanted.begin(), wanted.end(), c.name) == wanted.end())
            continue;
        Printed printed;
        try {
            c.run(context);
        } catch (const Failure& e) {
            const std::string text = printed.take();
            fail(std::string(c.name) + ": " + e.what() +
                 (text.empty() ? "" : "\nthe plugin printed:\n" + text));
        }
        const std::string text = printed.take();
        if (!text.empty()) fail(std::string(c.name) + ": the plugin printed:\n" + text);
        std::printf("ok %s\n", c.name);
        std::fflush(stdout);
    }
    return 0;
}

int text_command(const std::vector<std::string>& args) {
    if (args.size() < 4) fail("usage: vexlow_clap_host text FILE.clap PLUGIN_ID PARAM=TEXT...");
    Library library(args[1]);
    Session s(library, args[2]);
    const clap_plugin_params_t* params = s.plugin.params_extension();
    for (size_t i = 3; i < args.size(); ++i) {
        const size_t eq = args[i].find('=');
        if (eq == std::string::npos) fail(args[i] + ": not PARAM=TEXT");
        const std::string name = args[i].substr(0, eq), typed = args[i].substr(eq + 1);
        const ParamInfo* param = nullptr;
        for (const ParamInfo& p : s.plugin.params())
            if (p.name == name) param = &p;
        if (!param) fail("the plugin has no parameter " + name);
        double value = 0;
        if (!params->text_to_value(s.plugin.clap(), param->info.id, typed.c_str(), &value)) {
            std::printf("%s \"%s\" -> refused\n", name.c_str(), typed.c_str());
            continue;
        }
        char shown[256];
        if (!params->value_to_text(s.plugin.clap(), param->info.id, value, shown, sizeof shown))
            fail(name + ": no text for " + number(value));
        std::printf("%s \"%s\" -> %s -> \"%s\"\n", name.c_str(), typed.c_str(),
                    number(value).c_str(), bounded(shown, sizeof shown).c_str());
    }
    return 0;
}

}  // namespace clap_test
