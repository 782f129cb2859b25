// The VST3 entry of a plugin: the framework's VST3 plugin, with what the
// framework leaves out added in front of its audio processor.
//  - Parameter changes take effect at the sample the host gives them: a
//    process call is split at every point of the host's parameter queues that
//    lies inside it, and each part goes to the framework with the points at
//    its start, given at offset 0 (the framework applies a call's offset-0
//    points before its first sample, and later ones only after the call).
//  - The tail: how long the module goes on once its input stops.
//  - Parameter defaults given to the host exactly (the framework works their
//    normalised values out in single precision).
//  - Silence flags: an output that is all zeros while the host says every
//    input is silent is flagged silent.
// The framework's objects keep their methods in per-object tables (the VST3
// layout of its interface headers), so the factory's create_instance, a
// component's query_interface and unref, its processor's setup_processing,
// process and get_tail_samples, and its controller's get_parameter_info are
// replaced in those tables by the functions here, which call the framework's.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "src/DistrhoDefines.h"
#if defined(_WIN32)
// Nothing of the framework's is exported by itself: the library's exports
// are those its .def file names, this file's GetPluginFactory among them.
#undef DISTRHO_PLUGIN_EXPORT
#define DISTRHO_PLUGIN_EXPORT extern "C"
#endif
#define GetPluginFactory vexlow_framework_GetPluginFactory
#include "DistrhoPluginMain.cpp"
#undef GetPluginFactory

#include "facts.h"
#include "mapping.h"
#include "plugin_facts.inc"

namespace vxvst3 {
namespace {

using vxplug::kFacts;

using CreateInstanceFn = v3_result(V3_API*)(void*, const v3_tuid, const v3_tuid, void**);
using QueryFn = v3_result(V3_API*)(void*, const v3_tuid, void**);
using UnrefFn = uint32_t(V3_API*)(void*);
using SetupFn = v3_result(V3_API*)(void*, v3_process_setup*);
using ProcessFn = v3_result(V3_API*)(void*, v3_process_data*);
using TailFn = uint32_t(V3_API*)(void*);
using ParamInfoFn = v3_result(V3_API*)(void*, int32_t, v3_param_info*);

// The framework's own functions (the same for every object of a kind).
CreateInstanceFn g_createInstance = nullptr;
QueryFn g_componentQuery = nullptr;
UnrefFn g_componentUnref = nullptr;
SetupFn g_setup = nullptr;
ProcessFn g_process = nullptr;
TailFn g_tail = nullptr;
ParamInfoFn g_paramInfo = nullptr;

// A parameter's index in the plugin's table from its VST3 id (the framework
// puts parameters of its own first), or -1.
int32_t IndexOf(v3_param_id id) {
    const int64_t index = static_cast<int64_t>(id) -
                          static_cast<int64_t>(DISTRHO_NAMESPACE::kVst3InternalParameterCount);
    return index >= 0 && index < kFacts.paramCount ? static_cast<int32_t>(index) : -1;
}

constexpr int32_t kMaxBuses = 4;
constexpr int32_t kMaxChannels = 8;
constexpr int32_t kMaxQueues = 64;
constexpr int32_t kMaxCuts = 64;

// What this file keeps of one processor: found by its interface pointer.
struct Instance {
    std::atomic<void*> processor{nullptr};
    void* component = nullptr;
    uint32_t maxBlock = 0;
    double rate = 0.0;
};
constexpr uint32_t kMaxInstances = 1024;
Instance g_instances[kMaxInstances];

uint32_t Hash(const void* p) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p) >> 4) % kMaxInstances;
}

Instance* Find(void* processor) {
    for (uint32_t k = 0, i = Hash(processor); k < kMaxInstances; ++k, i = (i + 1) % kMaxInstances)
        if (g_instances[i].processor.load(std::memory_order_acquire) == processor)
            return &g_instances[i];
    return nullptr;
}

Instance* Claim(void* processor, void* component) {
    if (Instance* known = Find(processor)) return known;
    for (uint32_t k = 0, i = Hash(processor); k < kMaxInstances; ++k, i = (i + 1) % kMaxInstances) {
        void* empty = nullptr;
        Instance& slot = g_instances[i];
        if (slot.processor.load() != nullptr) continue;
        slot.component = component;
        slot.maxBlock = 0;
        slot.rate = 0.0;
        if (slot.processor.compare_exchange_strong(empty, processor)) return &slot;
    }
    return nullptr;
}

template <class T>
T* Table(void* object) {
    return *static_cast<T**>(object);
}

// ---- the host's parameter changes, seen one part of a call at a time

// A queue that shows one point of the host's queue (or none) at offset 0.
struct QueueView {
    const v3_param_value_queue_cpp* table;
    v3_param_value_queue** real;
    int32_t point;  // the host's point shown, or -1
};

struct ChangesView {
    const v3_param_changes_cpp* table;
    QueueView queues[kMaxQueues];
    int32_t count;
};

v3_result V3_API NoInterface(void*, const v3_tuid, void** out) {
    *out = nullptr;
    return V3_NO_INTERFACE;
}
uint32_t V3_API OneRef(void*) {
    return 1;
}

v3_param_id V3_API QueueId(void* self) {
    v3_param_value_queue** real = static_cast<QueueView*>(self)->real;
    return v3_cpp_obj(real)->get_param_id(real);
}
int32_t V3_API QueueCount(void* self) {
    return static_cast<QueueView*>(self)->point >= 0 ? 1 : 0;
}
v3_result V3_API QueuePoint(void* self, int32_t index, int32_t* offset, double* value) {
    const QueueView* view = static_cast<QueueView*>(self);
    if (index != 0 || view->point < 0) return V3_INVALID_ARG;
    int32_t realOffset = 0;
    const v3_result result =
        v3_cpp_obj(view->real)->get_point(view->real, view->point, &realOffset, value);
    *offset = 0;
    return result;
}
v3_result V3_API QueueAdd(void*, int32_t, double, int32_t*) {
    return V3_NOT_IMPLEMENTED;
}

int32_t V3_API ChangesCount(void* self) {
    return static_cast<ChangesView*>(self)->count;
}
v3_param_value_queue** V3_API ChangesData(void* self, int32_t index) {
    ChangesView* view = static_cast<ChangesView*>(self);
    if (index < 0 || index >= view->count) return nullptr;
    return reinterpret_cast<v3_param_value_queue**>(&view->queues[index]);
}
v3_param_value_queue** V3_API ChangesAdd(void*, v3_param_id*, int32_t*) {
    return nullptr;
}

const v3_param_value_queue_cpp kQueueTable = {{NoInterface, OneRef, OneRef},
                                              {QueueId, QueueCount, QueuePoint, QueueAdd}};
const v3_param_changes_cpp kChangesTable = {{NoInterface, OneRef, OneRef},
                                            {ChangesCount, ChangesData, ChangesAdd}};

// The host's changes in effect from `start`: each queue's last point at or
// before start that lies at or after `from` (the previous part's start).
void ShowChanges(v3_param_changes** host, int32_t queues, int32_t from, int32_t start,
                 ChangesView* view) {
    view->table = &kChangesTable;
    view->count = queues;
    for (int32_t q = 0; q < queues; ++q) {
        QueueView& shown = view->queues[q];
        shown.table = &kQueueTable;
        shown.real = v3_cpp_obj(host)->get_param_data(host, q);
        shown.point = -1;
        if (!shown.real) continue;
        const int32_t points = v3_cpp_obj(shown.real)->get_point_count(shown.real);
        for (int32_t j = 0; j < points; ++j) {
            int32_t offset = 0;
            double value = 0.0;
            if (v3_cpp_obj(shown.real)->get_point(shown.real, j, &offset, &value) != V3_OK) break;
            if (offset > start) break;
            if (offset >= from && (offset == start || (start == 0 && offset <= 0))) shown.point = j;
        }
    }
}

// ---- the processor

// One part of a call, frames [start, end), with these parameter changes. The
// framework reads the channels of the first output bus alone, so every output
// bus's channels go to it as one bus, in order: that is how an auxiliary
// bus (the limiter's "Max Out") reaches the plugin's output of its position.
v3_result RunPart(void* self, v3_process_data* data, int32_t start, int32_t end,
                  v3_param_changes** changes) {
    v3_process_data part = *data;
    v3_audio_bus_buffers ins[kMaxBuses], out{};
    float* inData[kMaxBuses][kMaxChannels];
    float* outData[kMaxBuses * kMaxChannels];
    for (int32_t b = 0; b < data->num_input_buses; ++b) {
        ins[b] = data->inputs[b];
        for (int32_t c = 0; c < ins[b].num_channels; ++c)
            inData[b][c] = data->inputs[b].channel_buffers_32[c] + start;
        ins[b].channel_buffers_32 = inData[b];
    }
    for (int32_t b = 0; b < data->num_output_buses; ++b)
        for (int32_t c = 0; c < data->outputs[b].num_channels; ++c)
            outData[out.num_channels++] = data->outputs[b].channel_buffers_32[c] + start;
    out.channel_buffers_32 = outData;
    part.nframes = end - start;
    part.inputs = ins;
    part.outputs = &out;
    part.num_output_buses = data->num_output_buses > 0 ? 1 : 0;
    part.input_params = changes;
    // The output parameters go to the host's list from every part: the
    // framework gives their values at offset 0 of it.
    return g_process(self, &part);
}

bool CanSplit(const v3_process_data* data) {
    if (data->symbolic_sample_size != V3_SAMPLE_32 || data->nframes <= 0) return false;
    if (data->num_input_buses > kMaxBuses || data->num_output_buses > kMaxBuses) return false;
    for (int32_t b = 0; b < data->num_input_buses; ++b)
        if (data->inputs[b].num_channels > kMaxChannels || !data->inputs[b].channel_buffers_32)
            return false;
    for (int32_t b = 0; b < data->num_output_buses; ++b)
        if (data->outputs[b].num_channels > kMaxChannels || !data->outputs[b].channel_buffers_32)
            return false;
    return true;
}

// Flags the outputs that are all zeros, when the host flags every input silent.
void FlagSilence(v3_process_data* data) {
    if (data->symbolic_sample_size != V3_SAMPLE_32 || data->nframes <= 0) return;
    for (int32_t b = 0; b < data->num_input_buses; ++b) {
        const uint64_t all = data->inputs[b].num_channels >= 64
                                 ? ~uint64_t{0}
                                 : (uint64_t{1} << data->inputs[b].num_channels) - 1;
        if ((data->inputs[b].channel_silence_bitset & all) != all) return;
    }
    for (int32_t b = 0; b < data->num_output_buses; ++b) {
        v3_audio_bus_buffers& bus = data->outputs[b];
        bus.channel_silence_bitset = 0;
        for (int32_t c = 0; c < bus.num_channels && c < 64; ++c) {
            const float* samples = bus.channel_buffers_32 ? bus.channel_buffers_32[c] : nullptr;
            if (!samples) continue;
            bool zero = true;
            for (int32_t k = 0; k < data->nframes && zero; ++k) zero = samples[k] == 0.0f;
            if (zero) bus.channel_silence_bitset |= uint64_t{1} << c;
        }
    }
}

v3_result V3_API Process(void* self, v3_process_data* data) {
    v3_param_changes** host = data ? data->input_params : nullptr;
    const int32_t queues = host ? v3_cpp_obj(host)->get_param_count(host) : 0;
    if (!data || !CanSplit(data)) return g_process(self, data);
    if (queues <= 0 || queues > kMaxQueues) {
        const v3_result result = RunPart(self, data, 0, data->nframes, host);
        if (result == V3_OK) FlagSilence(data);
        return result;
    }

    // Where the call is cut: every point inside it.
    int32_t cuts[kMaxCuts];
    int32_t cutCount = 0;
    for (int32_t q = 0; q < queues; ++q) {
        v3_param_value_queue** queue = v3_cpp_obj(host)->get_param_data(host, q);
        if (!queue) continue;
        const int32_t points = v3_cpp_obj(queue)->get_point_count(queue);
        for (int32_t j = 0; j < points && cutCount < kMaxCuts; ++j) {
            int32_t offset = 0;
            double value = 0.0;
            if (v3_cpp_obj(queue)->get_point(queue, j, &offset, &value) != V3_OK) break;
            if (offset > 0 && offset < data->nframes) cuts[cutCount++] = offset;
        }
    }
    std::sort(cuts, cuts + cutCount);
    cutCount = static_cast<int32_t>(std::unique(cuts, cuts + cutCount) - cuts);

    ChangesView changes;
    int32_t from = 0, start = 0;
    for (int32_t k = 0; k <= cutCount; ++k) {
        const int32_t end = k < cutCount ? cuts[k] : data->nframes;
        ShowChanges(host, queues, from, start, &changes);
        const v3_result result =
            RunPart(self, data, start, end, reinterpret_cast<v3_param_changes**>(&changes));
        if (result != V3_OK) return result;
        from = start + 1;
        start = end;
    }
    FlagSilence(data);
    return V3_OK;
}

v3_result V3_API Setup(void* self, v3_process_setup* setup) {
    if (Instance* instance = Find(self); instance && setup) {
        instance->maxBlock =
            setup->max_block_size > 0 ? static_cast<uint32_t>(setup->max_block_size) : 0;
        instance->rate = setup->sample_rate;
    }
    return g_setup(self, setup);
}

// The module's countdown in samples, from the plugin's current settings (as
// its controller has them: set by the host, by automation or by a state).
uint32_t V3_API Tail(void* self) {
    const Instance* instance = Find(self);
    if (!instance || kFacts.tailParam == vxplug::kTailNone) return 0;
    if (kFacts.tailParam == vxplug::kTailBlock) return instance->maxBlock;
    void* controller = nullptr;
    if (g_componentQuery(instance->component, v3_edit_controller_iid, &controller) != V3_OK ||
        !controller)
        return instance->maxBlock;
    auto* table = Table<v3_edit_controller_cpp>(controller);
    float values[kFacts.paramCount + 1] = {};
    for (int32_t i = 0; i < kFacts.paramCount; ++i) {
        const vxplug::ParamFacts& p = kFacts.params[i];
        const v3_param_id id =
            static_cast<v3_param_id>(i + DISTRHO_NAMESPACE::kVst3InternalParameterCount);
        const double normalized = table->ctrl.get_parameter_normalised(controller, id);
        values[i] = vxplug::Clamp(p, static_cast<float>(normalized * (p.max - p.min) + p.min));
    }
    table->unref(controller);
    const double samples =
        static_cast<double>(vxplug::PinValueOf(kFacts, kFacts.tailParam, values)) * instance->rate;
    if (!(samples > 0.0)) return 0;
    return samples >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(samples);
}

// The framework gives a parameter's default as a normalised value worked out
// in single precision, so that a host's "reset" lands a little off the
// default: the same, worked out in double.
v3_result V3_API ParamInfo(void* self, int32_t index, v3_param_info* info) {
    const v3_result result = g_paramInfo(self, index, info);
    if (result != V3_OK || !info) return result;
    const int32_t i = IndexOf(info->param_id);
    if (i < 0) return result;
    const vxplug::ParamFacts& p = kFacts.params[i];
    if (p.max > p.min)
        info->default_normalised_value =
            (static_cast<double>(p.def) - p.min) / (static_cast<double>(p.max) - p.min);
    return result;
}

// ---- the component and the factory

v3_result V3_API ComponentQuery(void* self, const v3_tuid iid, void** out) {
    const v3_result result = g_componentQuery(self, iid, out);
    if (result != V3_OK || !out || !*out) return result;
    if (v3_tuid_match(iid, v3_edit_controller_iid)) {
        auto* controller = Table<v3_edit_controller_cpp>(*out);
        if (controller->ctrl.get_parameter_info != ParamInfo) {
            g_paramInfo = controller->ctrl.get_parameter_info;
            controller->ctrl.get_parameter_info = ParamInfo;
        }
        return result;
    }
    if (!v3_tuid_match(iid, v3_audio_processor_iid)) return result;
    auto* processor = Table<v3_audio_processor_cpp>(*out);
    if (processor->proc.process != Process) {
        g_setup = processor->proc.setup_processing;
        g_process = processor->proc.process;
        g_tail = processor->proc.get_tail_samples;
        processor->proc.setup_processing = Setup;
        processor->proc.process = Process;
        processor->proc.get_tail_samples = Tail;
    }
    Claim(*out, self);
    return result;
}

uint32_t V3_API ComponentUnref(void* self) {
    // Forget the component's processor before the framework may delete both.
    for (Instance& instance : g_instances)
        if (instance.processor.load() != nullptr && instance.component == self) {
            const uint32_t left = g_componentUnref(self);
            if (left == 0) instance.processor.store(nullptr, std::memory_order_release);
            return left;
        }
    return g_componentUnref(self);
}

v3_result V3_API CreateInstance(void* self, const v3_tuid classId, const v3_tuid iid,
                                void** instance) {
    const v3_result result = g_createInstance(self, classId, iid, instance);
    if (result != V3_OK || !instance || !*instance) return result;
    if (!v3_tuid_match(iid, v3_component_iid) && !v3_tuid_match(iid, v3_funknown_iid))
        return result;
    if (!v3_tuid_match(classId,
                       *reinterpret_cast<const v3_tuid*>(&DISTRHO_NAMESPACE::dpf_tuid_class)))
        return result;
    auto* component = Table<v3_funknown>(*instance);
    g_componentQuery = component->query_interface;
    g_componentUnref = component->unref;
    component->query_interface = ComponentQuery;
    component->unref = ComponentUnref;
    return result;
}

}  // namespace
}  // namespace vxvst3

#if defined(_WIN32)
extern "C" const void* GetPluginFactory(void);  // exported through the framework's vst3.def
#else
extern "C" __attribute__((visibility("default"))) const void* GetPluginFactory(void);
#endif
extern "C" const void* GetPluginFactory(void) {
    void* factory = const_cast<void*>(vexlow_framework_GetPluginFactory());
    if (!factory) return nullptr;
    auto* table = vxvst3::Table<v3_plugin_factory_cpp>(factory);
    if (table->v1.create_instance != vxvst3::CreateInstance) {
        vxvst3::g_createInstance = table->v1.create_instance;
        table->v1.create_instance = vxvst3::CreateInstance;
    }
    return factory;
}
