// The probe: a small CLAP plugin on which the tests see each check of
// vexlow_clap_host fail. It is a gain (in dB, applied from the sample its
// event names) on a stereo pair, with a mono aux output of the pair's sum
// and an output parameter of the sum's peak. The environment variable
// VEXLOW_PROBE_FAULT names the one rule it breaks:
//   guard_before, guard_after  writes next to an output channel
//   unwritten                  leaves an output sample as it was, in call 1
//   input                      writes into an input
//   error                      returns CLAP_PROCESS_ERROR in call 2
//   allocate                   takes a heap block and frees it, in call 1
//   rescan                     calls params.rescan from the audio thread
//   late_event                 sends an event past the end of the call
//   init                       refuses init, and logs why
//   threads                    checks the host's thread answers, and fails
//                              where they are wrong
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "clap/entry.h"
#include "clap/ext/audio-ports.h"
#include "clap/ext/latency.h"
#include "clap/ext/params.h"
#include "clap/ext/state.h"
#include "clap/ext/thread-check.h"
#include "clap/plugin-factory.h"

namespace {

// The log and tail extensions, which DPF's copy of the headers leaves out.
struct HostLog {
    void(CLAP_ABI* log)(const clap_host_t* host, int32_t severity, const char* message);
};
struct PluginTail {
    uint32_t(CLAP_ABI* get)(const clap_plugin_t* plugin);
};
constexpr int32_t kLogError = 3;

// Ids are not indices: params_info reports id 7 at index 0, 9 at index 1 and 11 at index 2. The
// other callbacks take ids.
constexpr clap_id kGain = 7, kBypass = 9, kPeak = 11;

// Reads the environment anew on each query, so nothing is cached per instance. An unset variable
// matches no name, and the comparison is exact.
bool fault(const char* name) {
    const char* chosen = std::getenv("VEXLOW_PROBE_FAULT");
    return chosen != nullptr && std::strcmp(chosen, name) == 0;
}

// One instance. The clap_plugin_t handed to the host lives inside it, and factory_create points
// plugin_data back at the whole object, so both share one lifetime that ends in destroy.
struct Probe {
    clap_plugin_t plugin;
    const clap_host_t* host;
    double gain_db = 0, bypass = 0, peak = 0;
    // Once set this is not cleared, so a wrong answer seen in init or activate still makes every
    // later process call return an error.
    bool threads_wrong = false;
    uint32_t calls = 0;
};

Probe* self(const clap_plugin_t* plugin) {
    return static_cast<Probe*>(plugin->plugin_data);
}

template <typename T>
const T* host_extension(const Probe* probe, const char* id) {
    return static_cast<const T*>(probe->host->get_extension(probe->host, id));
}

// Notes a thread answer that is not what the host's caller must see.
void expect_thread(Probe* probe, bool audio) {
    // Without the threads fault the host is not queried at all, so the other faults do not depend
    // on its thread-check extension.
    if (!fault("threads")) return;
    auto* check = host_extension<clap_host_thread_check_t>(probe, CLAP_EXT_THREAD_CHECK);
    // Both questions must agree with the expected side. With audio true, the host has to answer
    // yes for the audio thread and no for the main thread; a yes to both is wrong too. A missing
    // extension also counts as wrong.
    if (check == nullptr || check->is_audio_thread(probe->host) != audio ||
        check->is_main_thread(probe->host) == audio)
        probe->threads_wrong = true;
}

// The null entry ends the list; a host walks the array until it meets it.
const char* kFeatures[] = {CLAP_PLUGIN_FEATURE_AUDIO_EFFECT, nullptr};
const clap_plugin_descriptor_t kDescriptor = {
    CLAP_VERSION, "com.vexlow-audio.test.probe", "Probe",  "Vexlow Audio", "", "", "",
    "1",          "checks the host's checks",    kFeatures};

uint32_t CLAP_ABI ports_count(const clap_plugin_t*, bool is_input) {
    return is_input ? 1 : 2;
}

// Port ids are 1 for the input, 2 for the main output and 3 for the aux output. The index is
// unsigned, so the upper bound is the only range check needed, and it must agree with ports_count.
bool CLAP_ABI ports_get(const clap_plugin_t*, uint32_t index, bool is_input,
                        clap_audio_port_info_t* info) {
    if (index >= (is_input ? 1u : 2u)) return false;
    const bool main = index == 0;
    info->id = is_input ? 1 : 2 + index;
    std::snprintf(info->name, sizeof info->name, "%s", main ? "Main" : "Sum \"aux\"");
    info->flags = main ? CLAP_AUDIO_PORT_IS_MAIN : 0;
    info->channel_count = main ? 2 : 1;
    info->port_type = main ? CLAP_PORT_STEREO : CLAP_PORT_MONO;
    // The main ports pair for processing in place, as the gain allows.
    info->in_place_pair = main ? (is_input ? 2 : 1) : CLAP_INVALID_ID;
    return true;
}
const clap_plugin_audio_ports_t kAudioPorts = {ports_count, ports_get};

uint32_t CLAP_ABI params_count(const clap_plugin_t*) {
    return 3;
}

// Fills info from a row picked by index. Fields not set below stay zero, among them default_value,
// which gives 0 dB for Gain and off for Bypass, the same as a new Probe holds. The row count must
// match params_count.
bool CLAP_ABI params_info(const clap_plugin_t*, uint32_t index, clap_param_info_t* info) {
    *info = clap_param_info_t{};
    struct Row {
        clap_id id;
        uint32_t flags;
        const char* name;
        double min, max;
    };
    static const Row kRows[] = {
        {kGain, CLAP_PARAM_IS_AUTOMATABLE, "Gain", -60, 12},
        {kBypass, CLAP_PARAM_IS_STEPPED | CLAP_PARAM_IS_BYPASS | CLAP_PARAM_IS_AUTOMATABLE,
         "Bypass", 0, 1},
        {kPeak, CLAP_PARAM_IS_READONLY, "Peak", 0, 10},
    };
    if (index >= 3) return false;
    const Row& row = kRows[index];
    info->id = row.id;
    info->flags = row.flags;
    std::snprintf(info->name, sizeof info->name, "%s", row.name);
    info->min_value = row.min;
    info->max_value = row.max;
    return true;
}

bool CLAP_ABI params_value(const clap_plugin_t* plugin, clap_id id, double* value) {
    const Probe* probe = self(plugin);
    switch (id) {
        case kGain: *value = probe->gain_db; return true;
        case kBypass: *value = probe->bypass; return true;
        case kPeak: *value = probe->peak; return true;
        default: return false;
    }
}

// Changes the state for one event. Other event types and foreign event spaces are skipped, and so
// is a change to Peak, which only process writes.
void apply(Probe* probe, const clap_event_header_t* event) {
    if (event->space_id != CLAP_CORE_EVENT_SPACE_ID || event->type != CLAP_EVENT_PARAM_VALUE)
        return;
    // The cast is valid only after the type check above, since a parameter event begins with its
    // header.
    auto* change = reinterpret_cast<const clap_event_param_value_t*>(event);
    // The limits repeat the Gain row of params_info, so 20 is stored as 12. Change both together.
    if (change->param_id == kGain) probe->gain_db = std::clamp(change->value, -60.0, 12.0);
    if (change->param_id == kBypass) probe->bypass = change->value >= 0.5;
}

// Applies events in list order without regard to their times, so the last change of a parameter
// wins. Peak is not reported from here.
void CLAP_ABI params_flush(const clap_plugin_t* plugin, const clap_input_events_t* in,
                           const clap_output_events_t*) {
    for (uint32_t i = 0; i < in->size(in); ++i) apply(self(plugin), in->get(in, i));
}
const clap_plugin_params_t kParams = {params_count, params_info, params_value,
                                      nullptr,      nullptr,     params_flush};

// Seventeen significant digits bring a double back exactly. Peak is left out, as each process call
// computes it again. A stream that takes fewer bytes than offered counts as failure.
bool CLAP_ABI state_save(const clap_plugin_t* plugin, const clap_ostream_t* stream) {
    char text[64];
    int size = std::snprintf(text, sizeof text, "%.17g %.17g", self(plugin)->gain_db,
                             self(plugin)->bypass);
    return stream->write(stream, text, static_cast<uint64_t>(size)) == size;
}

// A stream may hand over its data in pieces, so the loop reads until it gets zero or an error, or
// has 63 bytes, which leaves room for the terminator. Both numbers must parse: "-6 1" loads as -6
// dB with bypass on.
bool CLAP_ABI state_load(const clap_plugin_t* plugin, const clap_istream_t* stream) {
    char text[64];
    int64_t size = 0, got;
    while (size < 63 && (got = stream->read(stream, text + size, 63 - size)) > 0) size += got;
    text[size] = '\0';
    return std::sscanf(text, "%lf %lf", &self(plugin)->gain_db, &self(plugin)->bypass) == 2;
}
const clap_plugin_state_t kState = {state_save, state_load};

// Serves both latency and tail: each output sample depends only on the input at the same frame.
uint32_t CLAP_ABI no_frames(const clap_plugin_t*) {
    return 0;
}
const clap_plugin_latency_t kLatency = {no_frames};
const PluginTail kTail = {no_frames};

// Runs the gain first and breaks rules afterwards, so the injected writes do not feed into this
// call's sum or peak. It needs the port layout that ports_get declares, with 32-bit buffers.
clap_process_status CLAP_ABI process(const clap_plugin_t* plugin, const clap_process_t* process) {
    Probe* probe = self(plugin);
    expect_thread(probe, true);
    const clap_input_events_t* in = process->in_events;
    const uint32_t frames = process->frames_count, events = in->size(in);
    const float* const* x = process->audio_inputs[0].data32;
    float* const* y = process->audio_outputs[0].data32;
    float* sum = process->audio_outputs[1].data32[0];
    uint32_t next = 0;
    float peak = 0;
    for (uint32_t i = 0; i < frames; ++i) {
        while (next < events && in->get(in, next)->time <= i) apply(probe, in->get(in, next++));
        // Computed for each sample because an event may have just changed it. For example, -20 dB
        // gives a factor of 0.1, and bypass gives exactly 1.
        const float gain =
            probe->bypass ? 1.0f : static_cast<float>(std::pow(10.0, probe->gain_db / 20));
        y[0][i] = x[0][i] * gain;
        y[1][i] = x[1][i] * gain;
        sum[i] = y[0][i] + y[1][i];
        // Peak follows the sum after gain, by magnitude: outputs of -0.5 and -0.25 give 0.75.
        peak = std::max(peak, std::fabs(sum[i]));
    }
    while (next < events) apply(probe, in->get(in, next++));
    // The old count is kept, so calls are numbered from 0 and call 1 is the second one. The count
    // starts with the instance and reset does not touch it.
    const uint32_t call = probe->calls++;

    if (fault("guard_before")) y[1][-1] = 0;
    if (fault("guard_after")) sum[frames] = 0;
    // The sample was computed normally in the loop; this then puts a fixed bit pattern over it, at
    // index 256 when there are 512 frames. bit_cast keeps the bits as given.
    if (fault("unwritten") && call == 1) y[1][frames / 2] = std::bit_cast<float>(0x7FC0DEADu);
    if (fault("input")) const_cast<float*>(x[0])[0] = 5;
    if (fault("rescan")) {
        auto* params = host_extension<clap_host_params_t>(probe, CLAP_EXT_PARAMS);
        params->rescan(probe->host, CLAP_PARAM_RESCAN_VALUES);
    }
    probe->peak = peak;
    clap_event_param_value_t event{};
    // Valid times run from 0 to frames - 1. With 512 frames the event normally sits at 511, and
    // the fault moves it to 512.
    event.header = {sizeof event, fault("late_event") ? frames : frames - 1,
                    CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0};
    event.param_id = kPeak;
    // In CLAP, -1 for note, port, channel and key means the value is not tied to a particular one.
    event.note_id = -1;
    event.port_index = event.channel = event.key = -1;
    event.value = peak;
    process->out_events->try_push(process->out_events, &event.header);
    // Returned only after the audio is written and the Peak event is sent, so the status alone
    // marks the call as failed.
    if (fault("error") && call == 2) return CLAP_PROCESS_ERROR;
    if (fault("allocate") && call == 1) {
        // The volatile pointer keeps the compiler from removing the pair as having no effect.
        void* volatile block = std::malloc(16);
        std::free(block);
    }
    return probe->threads_wrong ? CLAP_PROCESS_ERROR : CLAP_PROCESS_CONTINUE;
}

// The first point where the probe calls the host; factory_create only stores the pointer. The log
// extension is optional, and without it init still refuses, silently.
bool CLAP_ABI init(const clap_plugin_t* plugin) {
    Probe* probe = self(plugin);
    expect_thread(probe, false);
    if (fault("init")) {
        if (auto* log = host_extension<HostLog>(probe, "clap.log"))
            log->log(probe->host, kLogError, "the probe refuses to start, as it was asked to");
        return false;
    }
    return true;
}
// Frees the memory that holds the plugin struct itself, so the host's pointer is dead once this
// returns.
void CLAP_ABI destroy(const clap_plugin_t* plugin) {
    delete self(plugin);
}
bool CLAP_ABI activate(const clap_plugin_t* plugin, double, uint32_t, uint32_t) {
    expect_thread(self(plugin), false);
    return true;
}
void CLAP_ABI deactivate(const clap_plugin_t* plugin) {
    expect_thread(self(plugin), false);
}
bool CLAP_ABI start_processing(const clap_plugin_t* plugin) {
    expect_thread(self(plugin), true);
    return true;
}
void CLAP_ABI stop_processing(const clap_plugin_t* plugin) {
    expect_thread(self(plugin), true);
}
void CLAP_ABI reset(const clap_plugin_t*) {}
void CLAP_ABI on_main_thread(const clap_plugin_t*) {}

// Compares ids by content and returns static tables, which stay valid beyond any instance. An
// extension added here needs a table of its own.
const void* CLAP_ABI get_extension(const clap_plugin_t*, const char* id) {
    if (std::strcmp(id, CLAP_EXT_AUDIO_PORTS) == 0) return &kAudioPorts;
    if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &kParams;
    if (std::strcmp(id, CLAP_EXT_STATE) == 0) return &kState;
    if (std::strcmp(id, CLAP_EXT_LATENCY) == 0) return &kLatency;
    if (std::strcmp(id, "clap.tail") == 0) return &kTail;
    return nullptr;
}

uint32_t CLAP_ABI factory_count(const clap_plugin_factory_t*) {
    return 1;
}
const clap_plugin_descriptor_t* CLAP_ABI factory_descriptor(const clap_plugin_factory_t*,
                                                            uint32_t index) {
    return index == 0 ? &kDescriptor : nullptr;
}
const clap_plugin_t* CLAP_ABI factory_create(const clap_plugin_factory_t*, const clap_host_t* host,
                                             const char* id) {
    if (std::strcmp(id, kDescriptor.id) != 0) return nullptr;
    Probe* probe = new Probe;
    probe->host = host;
    // The entries are positional and must keep the order of clap_plugin_t. The second one is
    // plugin_data, on which self relies in every callback that uses the instance.
    probe->plugin = {
        &kDescriptor,     probe,           init,  destroy, activate,      deactivate,
        start_processing, stop_processing, reset, process, get_extension, on_main_thread};
    return &probe->plugin;
}
const clap_plugin_factory_t kFactory = {factory_count, factory_descriptor, factory_create};

bool CLAP_ABI entry_init(const char*) {
    return true;
}
void CLAP_ABI entry_deinit() {}
const void* CLAP_ABI entry_factory(const char* id) {
    return std::strcmp(id, CLAP_PLUGIN_FACTORY_ID) == 0 ? &kFactory : nullptr;
}

}  // namespace

extern "C" CLAP_EXPORT const clap_plugin_entry_t clap_entry = {CLAP_VERSION, entry_init,
                                                               entry_deinit, entry_factory};
