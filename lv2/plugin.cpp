// The LV2 plugins: one per audio-side module of the pack, each a thin host of
// the module's audio half. The library loads "Vexlow II.sem" from its bundle
// and makes the half through the pack's own factory; it plays the host's part
// of the audio-side contract:
//  - port buffers are the pins' buffers; a stream port the host leaves
//    unconnected reads the pin's default (inputs) or writes to scratch;
//  - a connected stream input streams (ST_RUN) while the host runs the
//    plugin; an unconnected one is static (ST_STOP);
//  - a control port whose value changed is a one-off change at the start of
//    the run that sees it: the new value, ST_ONE_OFF and InputStateChanged
//    at that sample position, before any sample of the run is processed;
//  - the sample clock counts the samples run since activate;
//  - after RequestSleep the module is not called: its stream outputs hold
//    the last sample it wrote, until an input changes stream state.
// Everything is allocated in instantiate and activate; run allocates nothing.
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "bundle.h"
#include "pack_file.h"

#if defined(_WIN32)
#define VXLV2_EXPORT extern "C" __declspec(dllexport)
#else
#define VXLV2_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace vxlv2 {
namespace {

// Samples per process call when the host names no bound.
constexpr int32_t kDefaultBlock = 4096;
constexpr int32_t kLargestBlock = 1 << 16;

struct Pin {
    SEPinProperties props{};
    PortKind kind = PortKind::Unused;
    float defaultValue = 0.0f;
    float* port = nullptr;     // the host's buffer or control value
    std::vector<float> own;    // input: the default; output: scratch
    int32_t state = ST_STOP;   // inputs: the stream state the module reads
    float lastControl = 0.0f;  // control inputs: the value the module has
    float held = 0.0f;         // stream outputs: the last sample written
    float controlOut = 0.0f;   // control outputs: the value last transmitted
    float* current = nullptr;  // what the pin's member points at in this call
};

struct Plugin {
    Plugin() = default;
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;
    // Closes the half while the plugin's slot still finds it, then frees the
    // slot; the pack is unloaded last, with the members.
    ~Plugin();

    const PluginRow* row = nullptr;
    PackFile pack;
    int32_t moduleIndex = -1;
    int32_t slot = -1;
    VxAudioPlug* module = nullptr;
    float rate = 44100.0f;
    int32_t block = kDefaultBlock;
    std::vector<Pin> pins;
    uint32_t clock = 0;    // samples since activate, 32-bit wrap-around
    int32_t position = 0;  // offset into the current call's buffers
    bool started = false;  // the first run after activate has happened
    bool asleep = false;
    bool sleepRequested = false;
};

// Every living plugin has a slot here; its number is the host value the
// module's half carries, so the callback finds its plugin without a lock or
// an allocation (thread-local storage of a loaded library may allocate on a
// thread's first use, which would be the audio thread's).
constexpr int32_t kMaxPlugins = 4096;
std::atomic<Plugin*> g_slots[kMaxPlugins];

int32_t TakeSlot(Plugin* plugin) {
    for (int32_t i = 0; i < kMaxPlugins; ++i) {
        Plugin* empty = nullptr;
        if (g_slots[i].compare_exchange_strong(empty, plugin)) return i;
    }
    return -1;
}

Plugin::~Plugin() {
    if (module) module->close(module);
    if (slot >= 0) g_slots[slot].store(nullptr, std::memory_order_release);
}

Pin* PinAt(Plugin* p, int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= p->pins.size()) return nullptr;
    return &p->pins[static_cast<size_t>(index)];
}

int32_t VX_CALL HostCallback(VxHandle* handle, int32_t opcode, int32_t index, int32_t, int32_t,
                             void* ptr) {
    if (!handle || handle->host_value < 0 || handle->host_value >= kMaxPlugins) return 0;
    Plugin* p = g_slots[handle->host_value].load(std::memory_order_acquire);
    if (!p) return 0;
    switch (opcode) {
        case VX_AM_SAMPLE_CLOCK: return static_cast<int32_t>(p->clock);
        case VX_AM_GET_STATE: {
            const Pin* pin = PinAt(p, index);
            return pin && pin->props.direction == DR_IN ? pin->state : ST_STOP;
        }
        case VX_AM_TRANSMIT_STATE: {
            Pin* pin = PinAt(p, index);
            if (pin && pin->props.direction == DR_OUT && pin->kind == PortKind::Control)
                p->module->get_pin_value(p->module, index, &pin->controlOut);
            return 0;
        }
        case VX_AM_CURRENT_VALUE: {
            const Pin* pin = PinAt(p, index);
            float value = 0.0f;
            if (pin && pin->props.datatype == DT_FSAMPLE && pin->current)
                value = pin->current[p->position];
            if (ptr) *static_cast<float*>(ptr) = value;
            return 0;
        }
        case VX_AM_REQUEST_SLEEP: p->sleepRequested = true; return 0;
        default: return 0;
    }
}

bool IsStream(const Pin& pin) {
    return pin.kind == PortKind::Audio || pin.kind == PortKind::Cv;
}

// Points every stream pin at its buffer from sample start of the run on.
void PointPins(Plugin* p, uint32_t start) {
    for (size_t i = 0; i < p->pins.size(); ++i) {
        Pin& pin = p->pins[i];
        if (!IsStream(pin)) continue;
        pin.current = pin.port ? pin.port + start : pin.own.data();
        p->module->set_pin_buffer(p->module, static_cast<int32_t>(i), pin.current);
    }
}

void TakeSleep(Plugin* p) {
    if (p->sleepRequested) p->asleep = true;
    p->sleepRequested = false;
}

void StateChanged(Plugin* p, int32_t index) {
    p->asleep = false;
    p->module->input_state_changed(p->module, index);
    Pin& pin = p->pins[static_cast<size_t>(index)];
    if (pin.state == ST_ONE_OFF) pin.state = ST_STOP;
    TakeSleep(p);
}

// A control port's value as the pin's member holds it.
void WriteControl(Plugin* p, int32_t index, float value) {
    const Pin& pin = p->pins[static_cast<size_t>(index)];
    if (pin.props.datatype == DT_FLOAT) {
        p->module->set_pin_value(p->module, index, &value);
        return;
    }
    // Choices and integers: the nearest integer within range (halves away
    // from zero), NaN as 0. The fraction is exact: value and its truncation
    // share their integer part.
    int32_t whole = 0;
    if (value >= 2147483520.0f) {
        whole = INT32_MAX;
    } else if (value <= -2147483648.0f) {
        whole = INT32_MIN;
    } else if (value == value) {
        whole = static_cast<int32_t>(value);
        const float fraction = value - static_cast<float>(whole);
        if (fraction >= 0.5f) ++whole;
        if (fraction <= -0.5f) --whole;
    }
    p->module->set_pin_value(p->module, index, &whole);
}

void MakeModule(Plugin* p) {
    if (p->module) p->module->close(p->module);
    p->module = nullptr;
    VxHandle* handle = p->pack.makeModule(p->moduleIndex, VX_KIND_AUDIO, HostCallback, p->slot);
    if (!handle || handle->magic != VX_ABI_MAGIC || handle->abi_version != VX_ABI_VERSION ||
        handle->kind != VX_KIND_AUDIO)
        return;
    p->module = reinterpret_cast<VxAudioPlug*>(handle);
    p->module->set_sample_rate(p->module, p->rate);
    p->module->set_block_size(p->module, p->block);
    for (size_t i = 0; i < p->pins.size(); ++i) {
        Pin& pin = p->pins[i];
        pin.state = ST_STOP;
        pin.held = 0.0f;
        pin.controlOut = 0.0f;
        pin.lastControl = pin.defaultValue;
        if (pin.props.direction == DR_IN &&
            (pin.kind == PortKind::Control || pin.kind == PortKind::Choice))
            WriteControl(p, static_cast<int32_t>(i), pin.defaultValue);
    }
    p->clock = 0;
    p->position = 0;
    p->started = false;
    p->asleep = false;
    p->sleepRequested = false;
    PointPins(p, 0);
    p->module->open(p->module);
    TakeSleep(p);
}

int32_t BlockFromOptions(const LV2_Feature* const* features) {
    const LV2_URID_Map* map = nullptr;
    const LV2_Options_Option* options = nullptr;
    for (int i = 0; features && features[i]; ++i) {
        if (std::strcmp(features[i]->URI, LV2_URID__map) == 0)
            map = static_cast<const LV2_URID_Map*>(features[i]->data);
        else if (std::strcmp(features[i]->URI, LV2_OPTIONS__options) == 0)
            options = static_cast<const LV2_Options_Option*>(features[i]->data);
    }
    if (!map || !options) return kDefaultBlock;
    const LV2_URID maxLength = map->map(map->handle, LV2_BUF_SIZE__maxBlockLength);
    const LV2_URID atomInt = map->map(map->handle, "http://lv2plug.in/ns/ext/atom#Int");
    for (const LV2_Options_Option* o = options; o->key != 0; ++o) {
        if (o->key == maxLength && o->type == atomInt && o->size == sizeof(int32_t) && o->value) {
            int32_t n = 0;
            std::memcpy(&n, o->value, sizeof n);
            if (n > 0) return std::min(n, kLargestBlock);
        }
    }
    return kDefaultBlock;
}

LV2_Handle Instantiate(const LV2_Descriptor* descriptor, double rate, const char* bundlePath,
                       const LV2_Feature* const* features) {
    const PluginRow* row = nullptr;
    for (const PluginRow& r : kPlugins)
        if (PluginUri(r) == descriptor->URI) row = &r;
    if (!row || !bundlePath) return nullptr;
    std::unique_ptr<Plugin> p(new (std::nothrow) Plugin);
    if (!p) return nullptr;
    p->row = row;
    p->slot = TakeSlot(p.get());
    if (p->slot < 0) return nullptr;
    std::string path = bundlePath;
    if (!path.empty() && path.back() != '/' && path.back() != '\\') path += '/';
    if (!p->pack.Open(path + kPackFileName)) return nullptr;
    p->moduleIndex = p->pack.Find(row->module);
    if (p->moduleIndex < 0) return nullptr;
    p->rate = static_cast<float>(rate);
    p->block = BlockFromOptions(features);

    // The pin table, read once from a first half of the module.
    MakeModule(p.get());
    if (!p->module) return nullptr;
    for (int32_t i = 0;; ++i) {
        Pin pin;
        if (!p->module->get_pin_properties(p->module, i, &pin.props)) break;
        pin.kind = KindOf(pin.props);
        pin.defaultValue = DefaultOf(pin.props);
        if (IsStream(pin)) pin.own.assign(static_cast<size_t>(p->block), pin.defaultValue);
        p->pins.push_back(std::move(pin));
    }
    MakeModule(p.get());
    if (!p->module) return nullptr;
    return p.release();
}

void ConnectPort(LV2_Handle instance, uint32_t port, void* data) {
    Plugin* p = static_cast<Plugin*>(instance);
    if (port < p->pins.size()) p->pins[port].port = static_cast<float*>(data);
}

void Activate(LV2_Handle instance) {
    Plugin* p = static_cast<Plugin*>(instance);
    // A fresh half, so that nothing of an earlier activation carries over.
    if (p->started) MakeModule(p);
}

// Control changes, then stream states, at the start of a run.
void TakeInputs(Plugin* p) {
    p->position = 0;
    for (size_t i = 0; i < p->pins.size(); ++i) {
        Pin& pin = p->pins[i];
        if (pin.props.direction != DR_IN || !pin.port) continue;
        if (pin.kind != PortKind::Control && pin.kind != PortKind::Choice) continue;
        const float value = *pin.port;
        if (std::memcmp(&value, &pin.lastControl, sizeof value) == 0) continue;
        pin.lastControl = value;
        WriteControl(p, static_cast<int32_t>(i), value);
        pin.state = ST_ONE_OFF;
        StateChanged(p, static_cast<int32_t>(i));
    }
    for (size_t i = 0; i < p->pins.size(); ++i) {
        Pin& pin = p->pins[i];
        if (pin.props.direction != DR_IN || !IsStream(pin)) continue;
        const int32_t state = pin.port ? ST_RUN : ST_STOP;
        if (state == pin.state) continue;
        pin.state = state;
        StateChanged(p, static_cast<int32_t>(i));
    }
    p->started = true;
}

void Run(LV2_Handle instance, uint32_t samples) {
    Plugin* p = static_cast<Plugin*>(instance);
    if (!p->module) return;
    PointPins(p, 0);
    TakeInputs(p);
    uint32_t done = 0;
    while (done < samples) {
        const int32_t count = static_cast<int32_t>(
            std::min<uint32_t>(samples - done, static_cast<uint32_t>(p->block)));
        PointPins(p, done);
        if (!p->asleep) {
            p->position = 0;
            p->module->process(p->module, 0, count);
            TakeSleep(p);
            for (Pin& pin : p->pins)
                if (IsStream(pin) && pin.props.direction == DR_OUT && count > 0)
                    pin.held = pin.current[count - 1];
        } else {
            for (Pin& pin : p->pins)
                if (IsStream(pin) && pin.props.direction == DR_OUT)
                    std::fill(pin.current, pin.current + count, pin.held);
        }
        done += static_cast<uint32_t>(count);
        p->clock += static_cast<uint32_t>(count);
    }
    for (Pin& pin : p->pins)
        if (pin.kind == PortKind::Control && pin.props.direction == DR_OUT && pin.port)
            *pin.port = pin.controlOut;
}

void Cleanup(LV2_Handle instance) {
    delete static_cast<Plugin*>(instance);
}

const void* ExtensionData(const char*) {
    return nullptr;
}

struct Descriptors {
    std::string uris[kPluginCount];
    LV2_Descriptor table[kPluginCount];
    Descriptors() {
        for (int32_t i = 0; i < kPluginCount; ++i) {
            uris[i] = PluginUri(kPlugins[i]);
            table[i] = {uris[i].c_str(), Instantiate, ConnectPort,  Activate, Run,
                        nullptr,         Cleanup,     ExtensionData};
        }
    }
};

}  // namespace
}  // namespace vxlv2

VXLV2_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    static const vxlv2::Descriptors descriptors;
    if (index >= static_cast<uint32_t>(vxlv2::kPluginCount)) return nullptr;
    return &descriptors.table[index];
}
