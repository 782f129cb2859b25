// The CLAP entry of a plugin: the framework's CLAP plugin, with three things
// the framework leaves out added in front of it.
//  - Parameter changes take effect at the sample the host gives them: a
//    process call is split at every parameter event inside it, and each part
//    goes to the framework with the events that fall in it (the framework
//    applies a call's events before its first sample).
//  - The tail extension: how long the module goes on after its input stops.
//  - The process status: the plugin may be put to sleep while its input and
//    output are quiet, as the module sleeps when its inputs stop.
// The wrapper's clap_plugin_t carries the framework's plugin_data, so the
// framework's extension functions, which find their instance through it, work
// when the host calls them with the wrapper.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

// The framework's CLAP code, compiled here under another name for its entry
// and with nothing exported: this file's clap_entry is the library's one export.
#include "src/DistrhoDefines.h"
#undef DISTRHO_PLUGIN_EXPORT
#define DISTRHO_PLUGIN_EXPORT extern "C"
#define CLAP_EXPORT
#define clap_entry vexlow_framework_clap_entry
#include "DistrhoPluginMain.cpp"
#undef clap_entry

#include "facts.h"
#include "mapping.h"
#include "plugin_facts.inc"

namespace vxclap {
namespace {

// The tail extension's ABI ("clap.tail"): the samples of output the plugin
// still gives after its input went quiet.
constexpr const char kTailExtension[] = "clap.tail";
struct PluginTail {
    uint32_t(CLAP_ABI* get)(const clap_plugin_t* plugin);
};

// The host's log extension ("clap.log"), and its severity for errors.
constexpr const char kLogExtension[] = "clap.log";
constexpr int32_t kLogError = 3;
struct HostLog {
    void(CLAP_ABI* log)(const clap_host_t* host, int32_t severity, const char* message);
};

constexpr uint32_t kMaxPorts = 8;
constexpr uint32_t kMaxEventSize = 256;
constexpr uint32_t kMaxChannels = 8;

const clap_plugin_entry_t& Framework() {
    return vexlow_framework_clap_entry;
}

const clap_plugin_factory_t* FrameworkFactory() {
    return static_cast<const clap_plugin_factory_t*>(
        Framework().get_factory(CLAP_PLUGIN_FACTORY_ID));
}

// The events of one part of a process call: those with a time in
// [start, end), all of them for the call's first part before start.
struct Slice {
    clap_input_events_t list{};
    const clap_input_events_t* all = nullptr;
    uint32_t first = 0;  // index range into `all`
    uint32_t count = 0;

    static uint32_t CLAP_ABI Size(const clap_input_events_t* list) {
        return static_cast<const Slice*>(list->ctx)->count;
    }
    static const clap_event_header_t* CLAP_ABI Get(const clap_input_events_t* list,
                                                   uint32_t index) {
        const Slice* slice = static_cast<const Slice*>(list->ctx);
        if (index >= slice->count) return nullptr;
        return slice->all->get(slice->all, slice->first + index);
    }
};

// The host's output events, for one part of a call: the framework gives
// times within the part, the host takes them within the call.
struct Shifted {
    clap_output_events_t list{};
    const clap_output_events_t* host = nullptr;
    uint32_t start = 0;

    static bool CLAP_ABI TryPush(const clap_output_events_t* list,
                                 const clap_event_header_t* event) {
        const Shifted* self = static_cast<const Shifted*>(list->ctx);
        if (!event || self->start == 0 || event->size > kMaxEventSize ||
            event->size < sizeof *event)
            return self->host->try_push(self->host, event);
        alignas(8) unsigned char copy[kMaxEventSize];
        std::memcpy(copy, event, event->size);
        reinterpret_cast<clap_event_header_t*>(copy)->time = event->time + self->start;
        return self->host->try_push(self->host, reinterpret_cast<clap_event_header_t*>(copy));
    }
};

struct Wrapper {
    clap_plugin_t face;  // first: the host's handle points here
    const clap_plugin_t* inner = nullptr;
    const clap_host_t* host = nullptr;
    uint32_t maxFrames = 0;
    double rate = 0.0;
    clap_audio_buffer_t ins[kMaxPorts]{};
    clap_audio_buffer_t outs[kMaxPorts]{};
    float* inData[kMaxPorts][kMaxChannels]{};
    float* outData[kMaxPorts][kMaxChannels]{};
    Slice slice;
    Shifted shifted;
};

Wrapper* Of(const clap_plugin_t* plugin) {
    return reinterpret_cast<Wrapper*>(const_cast<clap_plugin_t*>(plugin));
}

bool IsParamEvent(const clap_event_header_t* event) {
    return event && event->space_id == CLAP_CORE_EVENT_SPACE_ID &&
           event->type == CLAP_EVENT_PARAM_VALUE;
}

bool CLAP_ABI Init(const clap_plugin_t* plugin) {
    const clap_plugin_t* inner = Of(plugin)->inner;
    return inner->init(inner);
}

void CLAP_ABI Destroy(const clap_plugin_t* plugin) {
    Wrapper* wrapper = Of(plugin);
    wrapper->inner->destroy(wrapper->inner);
    delete wrapper;
}

// Says through the host's log, or else on standard error, why the plugin
// cannot do what the host asked.
void Complain(const clap_host_t* host, const char* why) {
    char message[256];
    std::snprintf(message, sizeof message, "%s: %s", vxplug::kFacts.name, why);
    const auto* log = host && host->get_extension
                          ? static_cast<const HostLog*>(host->get_extension(host, kLogExtension))
                          : nullptr;
    if (log && log->log) {
        log->log(host, kLogError, message);
    } else {
        std::fprintf(stderr, "%s\n", message);
    }
}

bool CLAP_ABI Activate(const clap_plugin_t* plugin, double rate, uint32_t minFrames,
                       uint32_t maxFrames) {
    Wrapper* wrapper = Of(plugin);
    if (!(rate > 0.0 && std::isfinite(rate))) {
        char why[128];
        std::snprintf(why, sizeof why, "cannot run at a sample rate of %g Hz", rate);
        Complain(wrapper->host, why);
        return false;
    }

    wrapper->rate = rate;
    wrapper->maxFrames = maxFrames;
    return wrapper->inner->activate(wrapper->inner, rate, minFrames, maxFrames);
}

void CLAP_ABI Deactivate(const clap_plugin_t* plugin) {
    const clap_plugin_t* inner = Of(plugin)->inner;
    inner->deactivate(inner);
}

bool CLAP_ABI StartProcessing(const clap_plugin_t* plugin) {
    const clap_plugin_t* inner = Of(plugin)->inner;
    return inner->start_processing(inner);
}

void CLAP_ABI StopProcessing(const clap_plugin_t* plugin) {
    const clap_plugin_t* inner = Of(plugin)->inner;
    inner->stop_processing(inner);
}

void CLAP_ABI Reset(const clap_plugin_t* plugin) {
    const clap_plugin_t* inner = Of(plugin)->inner;
    inner->reset(inner);
}

void CLAP_ABI OnMainThread(const clap_plugin_t* plugin) {
    const clap_plugin_t* inner = Of(plugin)->inner;
    inner->on_main_thread(inner);
}

// The module's countdown in samples, from the current settings.
uint32_t CLAP_ABI Tail(const clap_plugin_t* plugin) {
    const Wrapper* wrapper = Of(plugin);
    using vxplug::kFacts;
    if (kFacts.tailParam == vxplug::kTailNone) return 0;
    if (kFacts.tailParam == vxplug::kTailBlock) return wrapper->maxFrames;
    const auto* params = static_cast<const clap_plugin_params_t*>(
        wrapper->inner->get_extension(wrapper->inner, CLAP_EXT_PARAMS));
    float values[kFacts.paramCount + 1] = {};
    for (int32_t i = 0; i < kFacts.paramCount; ++i) {
        double value = kFacts.params[i].def;
        if (params) params->get_value(plugin, static_cast<clap_id>(i), &value);
        values[i] = static_cast<float>(value);
    }
    const double samples =
        static_cast<double>(vxplug::PinValueOf(kFacts, kFacts.tailParam, values)) * wrapper->rate;
    if (!(samples > 0.0)) return 0;
    return samples >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(samples);
}

const PluginTail kTail = {Tail};

// The framework's audio ports, with their type named: a host then knows a
// stereo pair for one without reading the channel count.
uint32_t CLAP_ABI PortCount(const clap_plugin_t* plugin, bool input) {
    const clap_plugin_t* inner = Of(plugin)->inner;
    const auto* ports = static_cast<const clap_plugin_audio_ports_t*>(
        inner->get_extension(inner, CLAP_EXT_AUDIO_PORTS));
    return ports ? ports->count(plugin, input) : 0;
}

bool CLAP_ABI PortInfo(const clap_plugin_t* plugin, uint32_t index, bool input,
                       clap_audio_port_info_t* info) {
    const clap_plugin_t* inner = Of(plugin)->inner;
    const auto* ports = static_cast<const clap_plugin_audio_ports_t*>(
        inner->get_extension(inner, CLAP_EXT_AUDIO_PORTS));
    if (!ports || !ports->get(plugin, index, input, info)) return false;
    if (!info->port_type || !*info->port_type) {
        if (info->channel_count == 2) info->port_type = CLAP_PORT_STEREO;
        if (info->channel_count == 1) info->port_type = CLAP_PORT_MONO;
    }
    return true;
}

const clap_plugin_audio_ports_t kAudioPorts = {PortCount, PortInfo};

const void* CLAP_ABI GetExtension(const clap_plugin_t* plugin, const char* id) {
    if (std::strcmp(id, kTailExtension) == 0) return &kTail;
    if (std::strcmp(id, CLAP_EXT_AUDIO_PORTS) == 0) return &kAudioPorts;
    const clap_plugin_t* inner = Of(plugin)->inner;
    return inner->get_extension(inner, id);
}

// One part of a call: frames [start, end) with the events in `slice`.
clap_process_status RunPart(Wrapper* w, const clap_process_t* process, uint32_t start,
                            uint32_t end) {
    clap_process_t part = *process;
    part.frames_count = end - start;
    if (process->steady_time >= 0) part.steady_time = process->steady_time + start;
    for (uint32_t p = 0; p < process->audio_inputs_count; ++p) {
        const clap_audio_buffer_t& from = process->audio_inputs[p];
        w->ins[p] = from;
        w->ins[p].constant_mask = 0;
        w->ins[p].data64 = nullptr;
        for (uint32_t c = 0; c < from.channel_count; ++c)
            w->inData[p][c] = from.data32[c] ? from.data32[c] + start : nullptr;
        w->ins[p].data32 = w->inData[p];
    }
    for (uint32_t p = 0; p < process->audio_outputs_count; ++p) {
        const clap_audio_buffer_t& from = process->audio_outputs[p];
        w->outs[p] = from;
        w->outs[p].data64 = nullptr;
        for (uint32_t c = 0; c < from.channel_count; ++c)
            w->outData[p][c] = from.data32[c] ? from.data32[c] + start : nullptr;
        w->outs[p].data32 = w->outData[p];
    }
    part.audio_inputs = w->ins;
    part.audio_outputs = w->outs;
    part.in_events = &w->slice.list;
    if (process->out_events) {
        w->shifted.host = process->out_events;
        w->shifted.start = start;
        part.out_events = &w->shifted.list;
    }
    return w->inner->process(w->inner, &part);
}

clap_process_status CLAP_ABI Process(const clap_plugin_t* plugin, const clap_process_t* process) {
    Wrapper* w = Of(plugin);
    const clap_input_events_t* events = process->in_events;
    const uint32_t count = events ? events->size(events) : 0;
    const uint32_t frames = process->frames_count;
    bool split = count > 0 && frames > 1 && process->audio_inputs_count <= kMaxPorts &&
                 process->audio_outputs_count <= kMaxPorts;
    for (uint32_t p = 0; split && p < process->audio_inputs_count; ++p)
        split = process->audio_inputs[p].channel_count <= kMaxChannels &&
                process->audio_inputs[p].data32;
    for (uint32_t p = 0; split && p < process->audio_outputs_count; ++p)
        split = process->audio_outputs[p].channel_count <= kMaxChannels &&
                process->audio_outputs[p].data32;
    clap_process_status status = CLAP_PROCESS_CONTINUE;
    if (!split) {
        status = w->inner->process(w->inner, process);
    } else {
        // Parts end where a parameter event lies inside the call; every
        // other event goes with the part its time falls in.
        w->slice.all = events;
        uint32_t start = 0, next = 0;
        while (start < frames) {
            uint32_t end = frames;
            uint32_t last = next;
            for (uint32_t i = next; i < count; ++i) {
                const clap_event_header_t* event = events->get(events, i);
                const uint32_t time = event ? event->time : 0;
                if (time > start && time < end && IsParamEvent(event)) {
                    end = time;
                    break;
                }
                if (time < end) last = i + 1;
            }
            w->slice.first = next;
            w->slice.count = last - next;
            next = last;
            if (end == frames) {  // the last part takes every event left
                w->slice.count = count - w->slice.first;
                next = count;
            }
            status = RunPart(w, process, start, end);
            if (status == CLAP_PROCESS_ERROR) return status;
            start = end;
        }
    }
    if (status == CLAP_PROCESS_CONTINUE) status = CLAP_PROCESS_CONTINUE_IF_NOT_QUIET;
    return status;
}

uint32_t CLAP_ABI PluginCount(const clap_plugin_factory_t*) {
    return FrameworkFactory()->get_plugin_count(FrameworkFactory());
}

const clap_plugin_descriptor_t* CLAP_ABI Descriptor(const clap_plugin_factory_t*, uint32_t index) {
    return FrameworkFactory()->get_plugin_descriptor(FrameworkFactory(), index);
}

const clap_plugin_t* CLAP_ABI CreatePlugin(const clap_plugin_factory_t*, const clap_host_t* host,
                                           const char* id) {
    const clap_plugin_t* inner = FrameworkFactory()->create_plugin(FrameworkFactory(), host, id);
    if (!inner) return nullptr;
    Wrapper* w = new (std::nothrow) Wrapper;
    if (!w) {
        inner->destroy(inner);
        return nullptr;
    }
    w->inner = inner;
    w->host = host;
    w->face = *inner;
    w->face.init = Init;
    w->face.destroy = Destroy;
    w->face.activate = Activate;
    w->face.deactivate = Deactivate;
    w->face.start_processing = StartProcessing;
    w->face.stop_processing = StopProcessing;
    w->face.reset = Reset;
    w->face.process = Process;
    w->face.get_extension = GetExtension;
    w->face.on_main_thread = OnMainThread;
    w->slice.list.ctx = &w->slice;
    w->slice.list.size = Slice::Size;
    w->slice.list.get = Slice::Get;
    w->shifted.list.ctx = &w->shifted;
    w->shifted.list.try_push = Shifted::TryPush;
    return &w->face;
}

const clap_plugin_factory_t kFactory = {PluginCount, Descriptor, CreatePlugin};

bool CLAP_ABI EntryInit(const char* path) {
    return Framework().init(path);
}

void CLAP_ABI EntryDeinit() {
    Framework().deinit();
}

const void* CLAP_ABI EntryFactory(const char* id) {
    if (std::strcmp(id, CLAP_PLUGIN_FACTORY_ID) == 0) return &kFactory;
    return nullptr;
}

}  // namespace
}  // namespace vxclap

#if defined(_WIN32)
extern "C" const clap_plugin_entry_t clap_entry;  // exported through the framework's clap.def
#else
extern "C" __attribute__((visibility("default"))) const clap_plugin_entry_t clap_entry;
#endif
extern "C" const clap_plugin_entry_t clap_entry = {CLAP_VERSION, vxclap::EntryInit,
                                                   vxclap::EntryDeinit, vxclap::EntryFactory};
