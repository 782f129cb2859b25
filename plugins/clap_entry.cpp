// The CLAP entry of a plugin: the framework's CLAP plugin (DPF, compiled in
// clap_framework.cpp), with a face of its own in front of it that a host
// sees. It reaches the framework through CLAP's interface alone and adds:
//  - A guard: the framework sees parameter events of its own parameters
//    alone, every id or index a host gives is checked before the framework
//    reads an array with it, a process call of a plugin that is not active
//    never reaches it (it would activate the plugin on the audio thread), and
//    it always gets the ports and channels it has, however many a host gives
//    (a port without a buffer reads as silence, and its output goes to
//    scratch). Nothing of the framework's then prints on the audio thread.
//  - Parameter changes at the sample the host gives them: a process call is
//    split at every parameter event inside it, and each part goes to the
//    framework with the events that fall in it (it applies a call's events
//    before its first sample).
//  - The values a musician reads and types (value_text.h), and the time
//    controls on their logarithmic taper: a host moves such a control by its
//    position (0 to 1); the framework and the state keep its plain value.
//  - The state read and written whole, whatever a stream takes a call, and
//    checked before the framework loads it (clap_state.h).
//  - The factory presets: preset-load, and the preset discovery factory
//    (clap_presets.h).
//  - A call that brings audio alone (no event in) goes to the plugin's own
//    process call (direct.h) around the framework's, which would loop over
//    its events and every parameter; the meters' values go out as the
//    framework sends them. While the plugin has an editor, whose edits and
//    meters the framework's call carries, every call goes through it.
//  - A descriptor of its own, with the version; an auxiliary port of the
//    manifest never a main one; the tail extension (the module's countdown)
//    and the process status that lets a host put the plugin to sleep while it
//    is quiet.
// The face carries the framework's plugin_data, so the framework's extension
// functions, which find their instance through it, work when given the face.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "DistrhoPluginInfo.h"
#include "clap/entry.h"
#include "clap/ext/audio-ports.h"
#if DISTRHO_PLUGIN_HAS_UI
#include "clap/ext/gui.h"
#endif
#include "clap/ext/params.h"
#include "clap/ext/state.h"
#include "clap/plugin-factory.h"
#include "clap_extensions.h"
#include "clap_presets.h"
#include "clap_state.h"
#include "direct.h"
#include "facts.h"
#include "mapping.h"
#include "plugin_facts.inc"
#include "value_text.h"

// The framework's entry (clap_framework.cpp).
extern "C" const clap_plugin_entry_t vexlow_framework_clap_entry;

namespace vxclap {
namespace {

using namespace vxclap_abi;
using vxplug::kFacts;
using vxplug::ParamFacts;

// The framework's parameters: the module's, then the host's bypass.
constexpr uint32_t kParamCount = static_cast<uint32_t>(kFacts.paramCount) + 1;
constexpr clap_id kBypass = static_cast<clap_id>(kFacts.paramCount);
// Every port has a channel at least, so a side has no more ports than these.
constexpr uint32_t kInChannels = static_cast<uint32_t>(kFacts.inputCount);
constexpr uint32_t kOutChannels = static_cast<uint32_t>(kFacts.outputCount);
constexpr uint32_t kSlots = (kInChannels > kOutChannels ? kInChannels : kOutChannels) + 1;
constexpr uint32_t kMaxEventSize = 256;

constexpr const char kClapId[] = DISTRHO_PLUGIN_CLAP_ID;

// "2, 0, 0" as "2.0.0".
#define VX_VERSION_WORDS(major, minor, patch) #major "." #minor "." #patch
#define VX_VERSION_TEXT(version) VX_VERSION_WORDS(version)
const char* kFeatures[] = {DISTRHO_PLUGIN_CLAP_FEATURES, nullptr};
const clap_plugin_descriptor_t kDescriptor = {
    CLAP_VERSION_INIT,
    kClapId,
    DISTRHO_PLUGIN_NAME,
    VEXLOW_PLUGIN_MAKER,
    VEXLOW_PLUGIN_HOME,
    "",  // no manual on the web: it comes with the download
    "",
    VX_VERSION_TEXT(VEXLOW_PLUGIN_VERSION),
    kFacts.brief,
    kFeatures};

// The host's bypass as a switch, for its text.
constexpr ParamFacts BypassFacts() {
    ParamFacts p{};
    p.symbol = "dpf_bypass";
    p.name = "Bypass";
    p.unit = "";
    p.about = "";
    p.kind = vxplug::Kind::Toggle;
    p.max = 1.0f;
    p.divisor = 1.0f;
    p.by = -1;
    p.offBy = -1;
    return p;
}
constexpr ParamFacts kBypassFacts = BypassFacts();

const ParamFacts& FactsOf(clap_id id) {
    return id == kBypass ? kBypassFacts : kFacts.params[id];
}

bool Known(clap_id id) {
    return id < kParamCount;
}

// A control the host moves by its position on the taper.
bool Tapered(clap_id id) {
    return id < kBypass && kFacts.params[id].taper > 0.0f &&
           kFacts.params[id].meter == vxplug::Meter::None;
}

constexpr bool IsOutput(clap_id id) {
    return id < kBypass && kFacts.params[id].meter != vxplug::Meter::None;
}

// The framework's value of a host's value: the plain value of a position, or
// the value held within the range (a double outside a float's range would
// not convert; not-a-number stays, for the plugin's default).
double PlainOf(clap_id id, double value) {
    const ParamFacts& p = FactsOf(id);
    if (Tapered(id)) return vxplug::FromNormalized(p, value);
    if (value != value) return value;
    return value < p.min ? p.min : value > p.max ? p.max : value;
}

// The host's value of the framework's.
double HostOf(clap_id id, double plain) {
    return Tapered(id) ? vxplug::ToNormalized(FactsOf(id), plain) : plain;
}

const clap_plugin_entry_t& Framework() {
    return vexlow_framework_clap_entry;
}

const clap_plugin_factory_t* FrameworkFactory() {
    return static_cast<const clap_plugin_factory_t*>(
        Framework().get_factory(CLAP_PLUGIN_FACTORY_ID));
}

// A host's event the framework takes: a value of one of its parameters that
// the host may set. Anything else (other types, other spaces, short events,
// unknown ids, the meters) the framework would misread or print about.
const clap_event_param_value_t* Accepted(const clap_event_header_t* event) {
    if (!event || event->space_id != CLAP_CORE_EVENT_SPACE_ID ||
        event->type != CLAP_EVENT_PARAM_VALUE || event->size < sizeof(clap_event_param_value_t))
        return nullptr;
    const auto* value = reinterpret_cast<const clap_event_param_value_t*>(event);
    if (!Known(value->param_id) || IsOutput(value->param_id)) return nullptr;
    return value;
}

// The host's events of a range [first, end) of its list as the framework
// reads them: the accepted ones, each a copy in the framework's value. The
// framework reads them in order, one at a time, so the view walks the host's
// list along with it and keeps one copy.
struct EventView {
    clap_input_events_t list{};
    const clap_input_events_t* host = nullptr;
    uint32_t first = 0, end = 0;
    uint32_t count = 0;
    uint32_t nextIndex = 0, nextHost = 0;
    clap_event_param_value_t copy{};

    void Over(const clap_input_events_t* events, uint32_t from, uint32_t to) {
        host = events;
        first = from;
        end = to;
        count = 0;
        for (uint32_t i = from; i < to; ++i)
            if (Accepted(events->get(events, i))) ++count;
        nextIndex = 0;
        nextHost = from;
    }

    static uint32_t CLAP_ABI Size(const clap_input_events_t* list) {
        return static_cast<const EventView*>(list->ctx)->count;
    }

    static const clap_event_header_t* CLAP_ABI Get(const clap_input_events_t* list,
                                                   uint32_t index) {
        auto* view = static_cast<EventView*>(list->ctx);
        if (index >= view->count) return nullptr;
        if (index < view->nextIndex) {
            view->nextIndex = 0;
            view->nextHost = view->first;
        }
        while (view->nextHost < view->end) {
            const clap_event_param_value_t* event =
                Accepted(view->host->get(view->host, view->nextHost++));
            if (!event || view->nextIndex++ != index) continue;
            std::memcpy(&view->copy, event, sizeof view->copy);
            view->copy.header.size = sizeof view->copy;
            view->copy.value = PlainOf(event->param_id, event->value);
            return &view->copy.header;
        }
        return nullptr;
    }
};

// The host's output events, for one part of a call: the framework gives
// times within the part and plain values, the host takes times within the
// call and positions.
struct Shifted {
    clap_output_events_t list{};
    const clap_output_events_t* host = nullptr;
    uint32_t start = 0;

    static bool CLAP_ABI TryPush(const clap_output_events_t* list,
                                 const clap_event_header_t* event) {
        const Shifted* self = static_cast<const Shifted*>(list->ctx);
        if (!event || event->size < sizeof *event || event->size > kMaxEventSize) return false;
        alignas(8) unsigned char copy[kMaxEventSize];
        std::memcpy(copy, event, event->size);
        auto* header = reinterpret_cast<clap_event_header_t*>(copy);
        header->time = event->time + self->start;
        if (header->space_id == CLAP_CORE_EVENT_SPACE_ID &&
            header->type == CLAP_EVENT_PARAM_VALUE &&
            header->size >= sizeof(clap_event_param_value_t)) {
            auto* value = reinterpret_cast<clap_event_param_value_t*>(copy);
            if (Known(value->param_id)) value->value = HostOf(value->param_id, value->value);
        }
        return self->host->try_push(self->host, header);
    }
};

// The framework's ports on one side: how many, and the channels of each.
struct Layout {
    uint32_t ports = 0;
    uint32_t channels[kSlots] = {};
    // The port and channel of each of the plugin's channels, in its order.
    uint32_t total = 0;
    uint32_t portOf[kSlots] = {};
    uint32_t channelOf[kSlots] = {};
};

struct Wrapper {
    clap_plugin_t face;  // first: the host's handle points here
    const clap_plugin_t* inner = nullptr;
    const clap_host_t* host = nullptr;
    const clap_plugin_params_t* params = nullptr;
    const clap_plugin_state_t* state = nullptr;
    const clap_plugin_audio_ports_t* ports = nullptr;
    Layout inLayout, outLayout;
    uint32_t maxFrames = 0;
    double rate = 0.0;
    bool active = false;
    bool processing = false;
    // A call's channels as the host gave them (null where it gave none), and
    // the framework's buffers of one part of it.
    float* inBase[kSlots][kSlots] = {};
    float* outBase[kSlots][kSlots] = {};
    float* inData[kSlots][kSlots] = {};
    float* outData[kSlots][kSlots] = {};
    clap_audio_buffer_t ins[kSlots] = {};
    clap_audio_buffer_t outs[kSlots] = {};
    EventView view;
    Shifted shifted;
    // The plugin's own process call, the call's channels in the framework's
    // order, and the meters' values as the host last heard them.
    vxplug::Direct direct;
    const float* inFlat[kInChannels + 1] = {};
    float* outFlat[kOutChannels + 1] = {};
    float sent[kParamCount] = {};
#if DISTRHO_PLUGIN_HAS_UI
    // The framework's editor, and whether the plugin has had one: the
    // framework's call then carries its edits and meters from then on.
    const clap_plugin_gui_t* gui = nullptr;
    std::atomic<bool> edited{false};
#endif
};

Wrapper* Of(const clap_plugin_t* plugin) {
    return reinterpret_cast<Wrapper*>(const_cast<clap_plugin_t*>(plugin));
}

// Tells the host's log why the plugin cannot do what the host asked; an
// error goes to standard error where the host has no log.
void Complain(const clap_host_t* host, int32_t severity, const char* why) {
    char message[512];
    std::snprintf(message, sizeof message, "%s: %s", kFacts.name, why);
    const auto* log = host && host->get_extension
                          ? static_cast<const HostLog*>(host->get_extension(host, kExtLog))
                          : nullptr;
    if (log && log->log) {
        log->log(host, severity, message);
    } else if (severity >= kLogError) {
        std::fprintf(stderr, "%s\n", message);
    }
}

// ---- the plugin -----------------------------------------------------------

bool CLAP_ABI Init(const clap_plugin_t* plugin) {
    const clap_plugin_t* inner = Of(plugin)->inner;
    return inner->init(inner);
}

void CLAP_ABI Destroy(const clap_plugin_t* plugin) {
    Wrapper* wrapper = Of(plugin);
    wrapper->inner->destroy(wrapper->inner);
    delete wrapper;
}

bool CLAP_ABI Activate(const clap_plugin_t* plugin, double rate, uint32_t minFrames,
                       uint32_t maxFrames) {
    Wrapper* w = Of(plugin);
    if (w->active) {
        Complain(w->host, kLogHostMisbehaving, "activated while active");
        return false;
    }
    if (!(rate > 0.0 && std::isfinite(rate))) {
        char why[128];
        std::snprintf(why, sizeof why, "cannot run at a sample rate of %g Hz", rate);
        Complain(w->host, kLogError, why);
        return false;
    }
    // The framework takes blocks of 2 frames at least; a bigger bound costs
    // nothing.
    const uint32_t bound = maxFrames < 2 ? 2 : maxFrames;
    if (!w->inner->activate(w->inner, rate, minFrames, bound)) return false;
    w->rate = rate;
    w->maxFrames = maxFrames;
    w->active = true;
    return true;
}

void CLAP_ABI Deactivate(const clap_plugin_t* plugin) {
    Wrapper* w = Of(plugin);
    if (!w->active) return;
    w->active = false;
    w->processing = false;
    w->inner->deactivate(w->inner);
}

bool CLAP_ABI StartProcessing(const clap_plugin_t* plugin) {
    Wrapper* w = Of(plugin);
    if (!w->active) return false;
    w->processing = true;
    return w->inner->start_processing(w->inner);
}

void CLAP_ABI StopProcessing(const clap_plugin_t* plugin) {
    Wrapper* w = Of(plugin);
    if (!w->processing) return;
    w->processing = false;
    w->inner->stop_processing(w->inner);
}

void CLAP_ABI Reset(const clap_plugin_t* plugin) {
    const clap_plugin_t* inner = Of(plugin)->inner;
    inner->reset(inner);
}

void CLAP_ABI OnMainThread(const clap_plugin_t* plugin) {
    const clap_plugin_t* inner = Of(plugin)->inner;
    inner->on_main_thread(inner);
}

// ---- processing -----------------------------------------------------------

// The host's channels of a call, laid out as the framework's ports: a
// channel the host gives no buffer for is null (silence in, scratch out).
void Bind(Wrapper* w, const clap_process_t* process) {
    uint32_t n = 0;
    for (uint32_t p = 0; p < w->inLayout.ports; ++p) {
        const clap_audio_buffer_t* from = process->audio_inputs && p < process->audio_inputs_count
                                              ? &process->audio_inputs[p]
                                              : nullptr;
        for (uint32_t c = 0; c < w->inLayout.channels[p]; ++c) {
            w->inBase[p][c] =
                from && from->data32 && c < from->channel_count ? from->data32[c] : nullptr;
            if (n < kInChannels) w->inFlat[n++] = w->inBase[p][c];
        }
    }
    n = 0;
    for (uint32_t p = 0; p < w->outLayout.ports; ++p) {
        clap_audio_buffer_t* to = process->audio_outputs && p < process->audio_outputs_count
                                      ? &process->audio_outputs[p]
                                      : nullptr;
        if (to) to->constant_mask = 0;
        for (uint32_t c = 0; c < w->outLayout.channels[p]; ++c) {
            w->outBase[p][c] = to && to->data32 && c < to->channel_count ? to->data32[c] : nullptr;
            if (n < kOutChannels) w->outFlat[n++] = w->outBase[p][c];
        }
    }
}

// The call's channels straight into the plugin's order, where the host gives
// each of the framework's ports its channels (as hosts do); false otherwise.
bool BindDirect(Wrapper* w, const clap_process_t* process) {
    const Layout& in = w->inLayout;
    const Layout& out = w->outLayout;
    if (in.total != kInChannels || out.total != kOutChannels ||
        (in.ports > 0 && (!process->audio_inputs || process->audio_inputs_count < in.ports)) ||
        (out.ports > 0 && (!process->audio_outputs || process->audio_outputs_count < out.ports)))
        return false;
    for (uint32_t p = 0; p < in.ports; ++p) {
        const clap_audio_buffer_t& from = process->audio_inputs[p];
        if (!from.data32 || from.channel_count < in.channels[p]) return false;
    }
    for (uint32_t p = 0; p < out.ports; ++p) {
        clap_audio_buffer_t& to = process->audio_outputs[p];
        if (!to.data32 || to.channel_count < out.channels[p]) return false;
        to.constant_mask = 0;
    }
    for (uint32_t k = 0; k < kInChannels; ++k)
        w->inFlat[k] = process->audio_inputs[in.portOf[k]].data32[in.channelOf[k]];
    for (uint32_t k = 0; k < kOutChannels; ++k)
        w->outFlat[k] = process->audio_outputs[out.portOf[k]].data32[out.channelOf[k]];
    return true;
}

// The meters' parameters.
struct MeterIds {
    clap_id ids[kParamCount] = {};
    uint32_t count = 0;
};
constexpr MeterIds FindMeters() {
    MeterIds meters;
    for (clap_id id = 0; id < kBypass; ++id)
        if (IsOutput(id)) meters.ids[meters.count++] = id;
    return meters;
}
constexpr MeterIds kMeters = FindMeters();

// The meters' values after a call, each that changed since the host last
// heard it as a value event at the call's last frame, as the framework sends
// them; with no room for events, only remembered.
void SendMeters(Wrapper* w, const clap_output_events_t* out, uint32_t frames) {
    for (uint32_t k = 0; k < kMeters.count; ++k) {
        const clap_id id = kMeters.ids[k];
        const float value = w->direct.value(w->direct.plugin, id);
        if (std::memcmp(&value, &w->sent[id], sizeof value) == 0) continue;
        w->sent[id] = value;
        if (!out || !out->try_push) continue;
        clap_event_param_value_t event = {
            {sizeof(clap_event_param_value_t), frames - 1, CLAP_CORE_EVENT_SPACE_ID,
             CLAP_EVENT_PARAM_VALUE, CLAP_EVENT_IS_LIVE},
            id, nullptr, 0, 0, 0, 0, HostOf(id, value)};
        out->try_push(out, &event.header);
    }
}

// The meters as the framework's call left them (it sends what changed).
void HeardMeters(Wrapper* w) {
    if (!w->direct.value) return;
    for (uint32_t k = 0; k < kMeters.count; ++k)
        w->sent[kMeters.ids[k]] = w->direct.value(w->direct.plugin, kMeters.ids[k]);
}

// The plugin's own call, where it takes one: audio alone, no editor.
bool RunDirect(Wrapper* w, const clap_process_t* process) {
#if DISTRHO_PLUGIN_HAS_UI
    if (w->edited.load(std::memory_order_relaxed)) return false;
#endif
    const uint32_t frames = process->frames_count;
    if (frames == 0 || !w->direct.process) return false;
    if (!BindDirect(w, process)) Bind(w, process);
    if (!w->direct.process(w->direct.plugin, w->inFlat, w->outFlat, frames)) return false;
    SendMeters(w, process->out_events, frames);
    return true;
}

// One part of a call: frames [start, end) with the host's events [first, last).
clap_process_status RunPart(Wrapper* w, const clap_process_t* process,
                            const clap_input_events_t* events, uint32_t start, uint32_t end,
                            uint32_t first, uint32_t last) {
    clap_process_t part = *process;
    part.frames_count = end - start;
    if (process->steady_time >= 0) part.steady_time = process->steady_time + start;
    for (uint32_t p = 0; p < w->inLayout.ports; ++p) {
        for (uint32_t c = 0; c < w->inLayout.channels[p]; ++c)
            w->inData[p][c] = w->inBase[p][c] ? w->inBase[p][c] + start : nullptr;
        w->ins[p] = {w->inData[p], nullptr, w->inLayout.channels[p], 0, 0};
    }
    for (uint32_t p = 0; p < w->outLayout.ports; ++p) {
        for (uint32_t c = 0; c < w->outLayout.channels[p]; ++c)
            w->outData[p][c] = w->outBase[p][c] ? w->outBase[p][c] + start : nullptr;
        w->outs[p] = {w->outData[p], nullptr, w->outLayout.channels[p], 0, 0};
    }
    part.audio_inputs = w->ins;
    part.audio_inputs_count = w->inLayout.ports;
    part.audio_outputs = w->outs;
    part.audio_outputs_count = w->outLayout.ports;
    w->view.Over(events, first, last);
    part.in_events = &w->view.list;
    part.out_events = nullptr;
    if (process->out_events && process->out_events->try_push) {
        w->shifted.host = process->out_events;
        w->shifted.start = start;
        part.out_events = &w->shifted.list;
    }
    return w->inner->process(w->inner, &part);
}

clap_process_status CLAP_ABI Process(const clap_plugin_t* plugin, const clap_process_t* process) {
    Wrapper* w = Of(plugin);
    // The framework would start an inactive plugin here, on the audio thread.
    if (!process || !w->active) return CLAP_PROCESS_ERROR;
    const clap_input_events_t* events = process->in_events;
    if (events && (!events->size || !events->get)) events = nullptr;
    const uint32_t count = events ? events->size(events) : 0;
    if (count == 0 && RunDirect(w, process)) return CLAP_PROCESS_CONTINUE_IF_NOT_QUIET;
    const uint32_t frames = process->frames_count;
    Bind(w, process);

    // Parts end where a parameter event lies inside the call; every other
    // event goes with the part its time falls in, and an event out of time
    // order with the part it comes in; the last part takes every event left.
    clap_process_status status = CLAP_PROCESS_CONTINUE;
    uint32_t start = 0, next = 0;
    do {
        uint32_t end = frames;
        uint32_t last = next;
        for (uint32_t i = next; i < count; ++i) {
            const clap_event_header_t* event = events->get(events, i);
            const uint32_t time = event ? event->time : 0;
            if (time > start && time < end && Accepted(event)) {
                end = time;
                break;
            }
            if (time < end) last = i + 1;
        }
        if (end == frames) last = count;
        status = RunPart(w, process, events, start, end, next, last);
        if (status == CLAP_PROCESS_ERROR) return status;
        next = last;
        start = end;
    } while (start < frames);
    HeardMeters(w);
    if (status == CLAP_PROCESS_CONTINUE) status = CLAP_PROCESS_CONTINUE_IF_NOT_QUIET;
    return status;
}

// ---- tail -------------------------------------------------------------------

// The module's countdown in samples, from the current settings.
uint32_t CLAP_ABI Tail(const clap_plugin_t* plugin) {
    const Wrapper* w = Of(plugin);
    if (kFacts.tailParam == vxplug::kTailNone) return 0;
    if (kFacts.tailParam == vxplug::kTailBlock) return w->maxFrames;
    float values[kFacts.paramCount + 1] = {};
    for (int32_t i = 0; i < kFacts.paramCount; ++i) {
        double value = kFacts.params[i].def;
        if (w->params) w->params->get_value(w->inner, static_cast<clap_id>(i), &value);
        values[i] = static_cast<float>(value);
    }
    const double samples =
        static_cast<double>(vxplug::PinValueOf(kFacts, kFacts.tailParam, values)) * w->rate;
    if (!(samples > 0.0)) return 0;
    return samples >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(samples);
}

const PluginTail kTail = {Tail};

// ---- audio ports ------------------------------------------------------------

// The framework's ports, with their type named (a host then knows a stereo
// pair for one without reading the channel count), and an auxiliary port of
// the manifest never a main one, whatever the framework makes of it.
uint32_t CLAP_ABI PortCount(const clap_plugin_t* plugin, bool input) {
    const Wrapper* w = Of(plugin);
    return (input ? w->inLayout : w->outLayout).ports;
}

bool CLAP_ABI PortInfo(const clap_plugin_t* plugin, uint32_t index, bool input,
                       clap_audio_port_info_t* info) {
    const Wrapper* w = Of(plugin);
    const Layout& layout = input ? w->inLayout : w->outLayout;
    if (!info || index >= layout.ports || !w->ports->get(w->inner, index, input, info))
        return false;
    if (!info->port_type || !*info->port_type) {
        if (info->channel_count == 2) info->port_type = CLAP_PORT_STEREO;
        if (info->channel_count == 1) info->port_type = CLAP_PORT_MONO;
    }
    // The manifest's port that the port's first channel is.
    uint32_t channel = 0;
    for (uint32_t p = 0; p < index; ++p) channel += layout.channels[p];
    const int32_t count = input ? kFacts.inputCount : kFacts.outputCount;
    const vxplug::PortFacts* facts = input ? kFacts.inputs : kFacts.outputs;
    if (channel < static_cast<uint32_t>(count) && facts[channel].aux)
        info->flags &= ~static_cast<uint32_t>(CLAP_AUDIO_PORT_IS_MAIN);
    return true;
}

const clap_plugin_audio_ports_t kAudioPorts = {PortCount, PortInfo};

// ---- parameters -------------------------------------------------------------

uint32_t CLAP_ABI ParamCount(const clap_plugin_t*) {
    return kParamCount;
}

bool CLAP_ABI ParamInfo(const clap_plugin_t* plugin, uint32_t index, clap_param_info_t* info) {
    const Wrapper* w = Of(plugin);
    if (!info || !Known(index) || !w->params->get_info(w->inner, index, info)) return false;
    if (Tapered(index)) {
        const ParamFacts& p = FactsOf(index);
        info->min_value = 0.0;
        info->max_value = 1.0;
        info->default_value = vxplug::ToNormalized(p, p.def);
    }
    return true;
}

bool CLAP_ABI ParamValue(const clap_plugin_t* plugin, clap_id id, double* value) {
    const Wrapper* w = Of(plugin);
    double plain = 0.0;
    if (!value || !Known(id) || !w->params->get_value(w->inner, id, &plain)) return false;
    *value = HostOf(id, plain);
    return true;
}

bool CLAP_ABI ValueToText(const clap_plugin_t*, clap_id id, double value, char* display,
                          uint32_t size) {
    if (!display || size == 0 || !Known(id)) return false;
    const double plain = Tapered(id) ? vxplug::FromNormalized(FactsOf(id), value) : value;
    vxplug::FormatValue(FactsOf(id), plain, display, size);
    return true;
}

bool CLAP_ABI TextToValue(const clap_plugin_t*, clap_id id, const char* display, double* value) {
    double plain = 0.0;
    if (!display || !value || !Known(id) || !vxplug::ParseValue(FactsOf(id), display, &plain))
        return false;
    if (Tapered(id)) {
        *value = vxplug::ToNormalized(FactsOf(id), plain);
    } else {
        const ParamFacts& p = FactsOf(id);
        *value = plain < p.min ? p.min : plain > p.max ? p.max : plain;
    }
    return true;
}

void CLAP_ABI Flush(const clap_plugin_t* plugin, const clap_input_events_t* in,
                    const clap_output_events_t* out) {
    Wrapper* w = Of(plugin);
    const clap_input_events_t* events = nullptr;
    if (in && in->size && in->get) {
        w->view.Over(in, 0, in->size(in));
        events = &w->view.list;
    }
    const clap_output_events_t* shifted = nullptr;
    if (out && out->try_push) {
        w->shifted.host = out;
        w->shifted.start = 0;
        shifted = &w->shifted.list;
    }
    w->params->flush(w->inner, events, shifted);
}

const clap_plugin_params_t kParams = {ParamCount,  ParamInfo,   ParamValue,
                                      ValueToText, TextToValue, Flush};

// ---- state and presets ------------------------------------------------------

bool CLAP_ABI SaveState(const clap_plugin_t* plugin, const clap_ostream_t* stream) {
    const Wrapper* w = Of(plugin);
    try {
        MemoryWriter memory;
        if (!w->state->save(w->inner, memory.Stream()) || memory.Failed()) return false;
        return WriteStream(stream, Stamped(memory.Bytes(), kClapId));
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Loads a checked state of the framework's form into the framework.
bool LoadChecked(const Wrapper* w, const std::string& bytes) {
    MemoryReader reader(bytes);
    return w->state->load(w->inner, reader.Stream());
}

bool CLAP_ABI LoadState(const clap_plugin_t* plugin, const clap_istream_t* stream) {
    const Wrapper* w = Of(plugin);
    try {
        std::string bytes, framework, why;
        if (!ReadStream(stream, kMaxStateBytes, &bytes)) {
            Complain(w->host, kLogWarning, "the host's stream gave no whole state");
            return false;
        }
        if (!ReadState(bytes, kFacts, kClapId, &framework, &why)) {
            Complain(w->host, kLogWarning, (why + ": the settings stay as they were").c_str());
            return false;
        }
        return LoadChecked(w, framework);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

const clap_plugin_state_t kState = {SaveState, LoadState};

const HostPresetLoad* HostPresets(const clap_host_t* host) {
    if (!host || !host->get_extension) return nullptr;
    const void* found = host->get_extension(host, kExtPresetLoad);
    if (!found) found = host->get_extension(host, kExtPresetLoadCompat);
    return static_cast<const HostPresetLoad*>(found);
}

bool CLAP_ABI LoadPreset(const clap_plugin_t* plugin, uint32_t kind, const char* location,
                         const char* key) {
    const Wrapper* w = Of(plugin);
    const HostPresetLoad* host = HostPresets(w->host);
    const int32_t index = kind == kPresetLocationPlugin ? PresetOfKey(key) : -1;
    bool loaded = false;
    if (index >= 0) {
        try {
            loaded = LoadChecked(w, PresetState(index));
        } catch (const std::bad_alloc&) {
            loaded = false;
        }
    }
    if (loaded) {
        if (host && host->loaded) host->loaded(w->host, kind, location, key);
    } else if (host && host->on_error) {
        host->on_error(w->host, kind, location, key, 0,
                       index < 0 ? "the plugin has no such preset" : "the preset did not load");
    }
    return loaded;
}

const PluginPresetLoad kPresetLoad = {LoadPreset};

#if DISTRHO_PLUGIN_HAS_UI
// The framework's editor, marking the plugin as edited once it makes one:
// from then on every call goes through the framework's, which carries the
// editor's edits and the meters it shows (direct calls would pass them by).
bool CLAP_ABI GuiCreate(const clap_plugin_t* plugin, const char* api, bool floating) {
    Wrapper* w = Of(plugin);
    w->edited.store(true, std::memory_order_relaxed);
    return w->gui->create(plugin, api, floating);
}

clap_plugin_gui_t EditedGui(const clap_plugin_gui_t& framework) {
    clap_plugin_gui_t gui = framework;
    gui.create = GuiCreate;
    return gui;
}
#endif

const void* CLAP_ABI GetExtension(const clap_plugin_t* plugin, const char* id) {
    if (!id) return nullptr;
#if DISTRHO_PLUGIN_HAS_UI
    if (std::strcmp(id, CLAP_EXT_GUI) == 0) {
        const Wrapper* w = Of(plugin);
        if (!w->gui) return nullptr;
        static const clap_plugin_gui_t gui = EditedGui(*w->gui);
        return &gui;
    }
#endif
    if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &kParams;
    if (std::strcmp(id, CLAP_EXT_AUDIO_PORTS) == 0) return &kAudioPorts;
    if (std::strcmp(id, CLAP_EXT_STATE) == 0) return &kState;
    if (std::strcmp(id, kExtTail) == 0) return &kTail;
    if (kFacts.presetCount > 0 &&
        (std::strcmp(id, kExtPresetLoad) == 0 || std::strcmp(id, kExtPresetLoadCompat) == 0))
        return &kPresetLoad;
    const clap_plugin_t* inner = Of(plugin)->inner;
    return inner->get_extension(inner, id);
}

// ---- the factory and the entry ---------------------------------------------

// The framework's globals are set as it makes a plugin: one at a time. (A
// lock of its own: the Windows compilers' thread model may have no
// std::mutex; the wait is never long.)
class FrameworkLock {
public:
    FrameworkLock() {
        while (Flag().test_and_set(std::memory_order_acquire)) {
        }
    }
    ~FrameworkLock() { Flag().clear(std::memory_order_release); }
    FrameworkLock(const FrameworkLock&) = delete;
    FrameworkLock& operator=(const FrameworkLock&) = delete;

private:
    static std::atomic_flag& Flag() {
        static std::atomic_flag flag = ATOMIC_FLAG_INIT;
        return flag;
    }
};

template <typename T>
const T* InnerExtension(const clap_plugin_t* inner, const char* id) {
    return static_cast<const T*>(inner->get_extension(inner, id));
}

void ReadLayout(const clap_plugin_t* inner, const clap_plugin_audio_ports_t* ports, bool input,
                Layout* layout) {
    const uint32_t count = ports ? ports->count(inner, input) : 0;
    layout->ports = 0;
    uint32_t total = 0;
    const uint32_t channels = input ? kInChannels : kOutChannels;
    for (uint32_t p = 0; p < count && p < kSlots; ++p) {
        clap_audio_port_info_t info{};
        if (!ports->get(inner, p, input, &info)) break;
        if (info.channel_count == 0 || info.channel_count > channels - total) break;
        layout->channels[p] = info.channel_count;
        for (uint32_t c = 0; c < info.channel_count; ++c) {
            layout->portOf[total + c] = p;
            layout->channelOf[total + c] = c;
        }
        total += info.channel_count;
        layout->ports = p + 1;
    }
    layout->total = total;
}

uint32_t CLAP_ABI PluginCount(const clap_plugin_factory_t*) {
    return 1;
}

const clap_plugin_descriptor_t* CLAP_ABI Descriptor(const clap_plugin_factory_t*, uint32_t index) {
    return index == 0 ? &kDescriptor : nullptr;
}

// Set once the entry's init has read the framework's descriptor, which the
// framework needs to make a plugin.
std::atomic<bool> g_ready{false};

const clap_plugin_t* CLAP_ABI CreatePlugin(const clap_plugin_factory_t*, const clap_host_t* host,
                                           const char* id) {
    if (!g_ready.load(std::memory_order_acquire) || !host || !host->get_extension || !id ||
        std::strcmp(id, kClapId) != 0 || !clap_version_is_compatible(host->clap_version))
        return nullptr;
    const clap_plugin_t* inner = nullptr;
    vxplug::Direct direct;
    {
        const FrameworkLock hold;
        vxplug::TakeMade();
        inner = FrameworkFactory()->create_plugin(FrameworkFactory(), host, id);
        direct = vxplug::TakeMade();
    }
    if (!inner) return nullptr;
    Wrapper* w = new (std::nothrow) Wrapper;
    if (!w) {
        inner->destroy(inner);
        return nullptr;
    }
    w->inner = inner;
    w->host = host;
    w->direct = direct;
    HeardMeters(w);
    w->params = InnerExtension<clap_plugin_params_t>(inner, CLAP_EXT_PARAMS);
    w->state = InnerExtension<clap_plugin_state_t>(inner, CLAP_EXT_STATE);
    w->ports = InnerExtension<clap_plugin_audio_ports_t>(inner, CLAP_EXT_AUDIO_PORTS);
#if DISTRHO_PLUGIN_HAS_UI
    w->gui = InnerExtension<clap_plugin_gui_t>(inner, CLAP_EXT_GUI);
#endif
    if (!w->params || !w->state || !w->ports || w->params->count(inner) != kParamCount) {
        inner->destroy(inner);
        delete w;
        return nullptr;
    }
    ReadLayout(inner, w->ports, true, &w->inLayout);
    ReadLayout(inner, w->ports, false, &w->outLayout);
    w->face = *inner;
    w->face.desc = &kDescriptor;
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
    w->view.list.ctx = &w->view;
    w->view.list.size = EventView::Size;
    w->view.list.get = EventView::Get;
    w->shifted.list.ctx = &w->shifted;
    w->shifted.list.try_push = Shifted::TryPush;
    return &w->face;
}

const clap_plugin_factory_t kFactory = {PluginCount, Descriptor, CreatePlugin};

// The framework makes a plugin of its own at its entry's init, to read its
// descriptor from, and keeps it until its deinit. The entry reads that
// descriptor once (the framework keeps it, and reads it again as it makes
// each plugin) and lets the plugin go at once: none of the framework's
// objects then outlives what it runs on, whether or not a host calls deinit
// before it unloads the file.
bool CLAP_ABI EntryInit(const char* path) {
    const FrameworkLock hold;
    if (g_ready.load(std::memory_order_acquire)) return true;
    if (!Framework().init(path ? path : "")) return false;
    const bool described = FrameworkFactory()->get_plugin_descriptor(FrameworkFactory(), 0);
    Framework().deinit();
    g_ready.store(described, std::memory_order_release);
    return described;
}

void CLAP_ABI EntryDeinit() {}

const void* CLAP_ABI EntryFactory(const char* id) {
    if (!id) return nullptr;
    if (std::strcmp(id, CLAP_PLUGIN_FACTORY_ID) == 0) return &kFactory;
    if (std::strcmp(id, kPresetDiscoveryFactory) == 0 ||
        std::strcmp(id, kPresetDiscoveryFactoryCompat) == 0)
        return PresetFactory();
    return nullptr;
}

}  // namespace
}  // namespace vxclap

// The library's one export (its .def file names it on Windows).
extern "C" const clap_plugin_entry_t clap_entry = {CLAP_VERSION_INIT, vxclap::EntryInit,
                                                   vxclap::EntryDeinit, vxclap::EntryFactory};
