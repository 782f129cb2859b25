// A VST3 plugin that breaks one of vexlow_vst3_host's rules when asked to
// (the environment variable VEXLOW_PROBE_FAULT), so that each check of the
// host is seen to fail. Without a fault it is a plain gain: its main output
// bus is its stereo input times Gain (applied from the sample of each change),
// its aux output the sum of both inputs, and its output parameter Peak the
// largest main output of each call. One object is its component, audio
// processor and edit controller (a single component effect).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "travesty/audio_processor.h"
#include "travesty/bstream.h"
#include "travesty/component.h"
#include "travesty/edit_controller.h"
#include "travesty/factory.h"

#ifdef _WIN32
// C linkage keeps the names unmangled, so that a host can look the entry points up by name in the
// loaded module.
#define PROBE_EXPORT extern "C" __declspec(dllexport)
#else
#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

enum class Fault {
    kNone,
    kGuardBefore,  // writes before an output channel, in call 0
    kGuardAfter,   // writes after the aux output, in every call
    kUnwritten,    // leaves a sample of call 1 unwritten
    kInput,        // changes an input sample, in call 0
    kError,        // fails call 2
    kSilence,      // flags a sounding output silent, in call 0
    kPointers,     // points an output channel elsewhere, in call 0
    kInit,         // refuses to initialize
    kAllocate,     // takes memory from the heap in call 1
};

// An unset variable and an unknown name both give kNone, so a misspelled fault runs as the plain
// gain.
Fault FaultAsked() {
    static constexpr std::pair<const char*, Fault> kNames[] = {
        {"guard_before", Fault::kGuardBefore},
        {"guard_after", Fault::kGuardAfter},
        {"unwritten", Fault::kUnwritten},
        {"input", Fault::kInput},
        {"error", Fault::kError},
        {"silence", Fault::kSilence},
        {"pointers", Fault::kPointers},
        {"init", Fault::kInit},
        {"allocate", Fault::kAllocate},
    };
    const char* asked = std::getenv("VEXLOW_PROBE_FAULT");
    if (asked == nullptr) return Fault::kNone;
    for (auto [name, fault] : kNames)
        if (std::strcmp(asked, name) == 0) return fault;
    return Fault::kNone;
}

constexpr v3_tuid kClassId = V3_ID(0x56784C50, 0x726F6265, 0x56535433, 0x00000001);
// The ids must stay consecutive and in this order: ParamInfo computes them as kGain plus the
// parameter's index.
constexpr v3_param_id kGain = 10, kPeak = 11, kBypass = 12;
constexpr v3_speaker_arrangement kStereo = V3_SPEAKER_L | V3_SPEAKER_R;

// Clears the whole v3_str_128 first and copies at most 127 characters, so the text always ends in
// a zero. Each char is widened as it is, which suits plain ASCII only.
void Copy(int16_t* out, const char* text) {
    std::memset(out, 0, sizeof(v3_str_128));
    for (int i = 0; text[i] != '\0' && i < 127; ++i) out[i] = text[i];
}

// The address of each table field serves as an interface pointer, so the host may hold up to three
// different pointers to one Probe. They share one reference count.
struct Probe {
    const v3_component_cpp* component;
    const v3_audio_processor_cpp* processor;
    const v3_edit_controller_cpp* controller;
    // The first reference belongs to Create, which gives it back once Query has counted the
    // host's.
    int32_t refs = 1;
    // Read as each Probe is built, so the variable has to be set before the host creates the
    // instance.
    Fault fault = FaultAsked();
    double gain = 0.5, peak = 0.0;
    bool bypass = false;
    // Counts from 0 over the life of the object. SetActive and SetProcessing don't reset it, so
    // the faults tied to a call number happen once per instance.
    uint64_t calls = 0;
    float elsewhere[1 << 16];  // where the pointers fault points a channel
};

// The probe an interface pointer belongs to: each points at its table's field.
template <size_t Field>
Probe* Of(void* self) {
    // Steps back from the field to the start of the object. With 8-byte pointers kProcessor is 8,
    // so a processor pointer less 8 bytes is the Probe. A Field that doesn't match the pointer's
    // table would give a wrong address.
    return reinterpret_cast<Probe*>(static_cast<char*>(self) - Field);
}
constexpr size_t kComponent = offsetof(Probe, component);
constexpr size_t kProcessor = offsetof(Probe, processor);
constexpr size_t kController = offsetof(Probe, controller);

// Instantiated once per interface, since self differs with the table the call came through. The
// answer doesn't: v3_funknown_iid yields the component pointer from all three, so a host can
// compare identities.
template <size_t Field>
v3_result V3_API Query(void* self, const v3_tuid iid, void** out) {
    Probe* p = Of<Field>(self);
    if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_plugin_base_iid) ||
        v3_tuid_match(iid, v3_component_iid))
        *out = &p->component;
    else if (v3_tuid_match(iid, v3_audio_processor_iid))
        *out = &p->processor;
    else if (v3_tuid_match(iid, v3_edit_controller_iid))
        *out = &p->controller;
    else {
        *out = nullptr;
        return V3_NO_INTERFACE;
    }
    // Reached only when an interface was found; a refused query leaves the count as it was.
    ++p->refs;
    return V3_OK;
}
template <size_t Field>
uint32_t V3_API Ref(void* self) {
    return static_cast<uint32_t>(++Of<Field>(self)->refs);
}
template <size_t Field>
uint32_t V3_API Unref(void* self) {
    Probe* p = Of<Field>(self);
    // Kept in a local because p may be gone by the time the count is returned.
    const int32_t left = --p->refs;
    if (left == 0) delete p;
    return static_cast<uint32_t>(left);
}
template <size_t Field>
v3_result V3_API Initialize(void* self, v3_funknown**) {
    return Of<Field>(self)->fault == Fault::kInit ? V3_INTERNAL_ERR : V3_OK;
}
v3_result V3_API Terminate(void*) {
    return V3_OK;
}

// ---- the component

v3_result V3_API ControllerClass(void*, v3_tuid id) {
    std::memcpy(id, kClassId, sizeof(v3_tuid));
    return V3_OK;
}
v3_result V3_API IoMode(void*, int32_t) {
    return V3_NOT_IMPLEMENTED;
}
int32_t V3_API BusCount(void*, int32_t media, int32_t direction) {
    if (media != V3_AUDIO) return 0;
    // One input bus and two outputs, main and aux. BusInfo and GetArrangement take their index
    // limits from here, so index 1 is valid for outputs but not for inputs.
    return direction == V3_INPUT ? 1 : 2;
}
v3_result V3_API BusInfo(void*, int32_t media, int32_t direction, int32_t index,
                         v3_bus_info* info) {
    if (media != V3_AUDIO || index < 0 || index >= BusCount(nullptr, media, direction))
        return V3_INVALID_ARG;
    std::memset(info, 0, sizeof *info);
    info->media_type = V3_AUDIO;
    info->direction = direction;
    const bool aux = direction == V3_OUTPUT && index == 1;
    info->channel_count = aux ? 1 : 2;
    // The aux name contains double quotes, so whoever prints it inside a quoted string has to
    // escape them.
    Copy(info->bus_name, direction == V3_INPUT ? "In" : aux ? "Sum \"aux\"" : "Out");
    info->bus_type = aux ? V3_AUX : V3_MAIN;
    info->flags = aux ? 0 : V3_DEFAULT_ACTIVE;
    return V3_OK;
}
v3_result V3_API Routing(void*, v3_routing_info*, v3_routing_info*) {
    return V3_NOT_IMPLEMENTED;
}
v3_result V3_API ActivateBus(void*, int32_t, int32_t, int32_t, v3_bool) {
    return V3_OK;
}
v3_result V3_API SetActive(void*, v3_bool) {
    return V3_OK;
}
// The state: Gain as a double and Bypass as a byte.
v3_result V3_API SetState(void* self, v3_bstream** stream) {
    unsigned char bytes[9];
    int32_t got = 0;
    // The nine bytes must arrive in one read. A short or failed read returns before any field
    // changes, so the old Gain and Bypass stay.
    if (v3_cpp_obj(stream)->read(stream, bytes, sizeof bytes, &got) != V3_OK || got != 9)
        return V3_INVALID_ARG;
    Probe* p = Of<kComponent>(self);
    std::memcpy(&p->gain, bytes, 8);
    p->bypass = bytes[8] != 0;
    return V3_OK;
}
v3_result V3_API GetState(void* self, v3_bstream** stream) {
    Probe* p = Of<kComponent>(self);
    unsigned char bytes[9];
    // Bytes 0 to 7 are the double in the machine's own byte order and byte 8 is 0 or 1, the layout
    // SetState reads back.
    std::memcpy(bytes, &p->gain, 8);
    bytes[8] = p->bypass;
    int32_t done = 0;
    if (v3_cpp_obj(stream)->write(stream, bytes, sizeof bytes, &done) != V3_OK || done != 9)
        return V3_INTERNAL_ERR;
    return V3_OK;
}

// ---- the processor

v3_result V3_API SetArrangements(void*, v3_speaker_arrangement* ins, int32_t in_count,
                                 v3_speaker_arrangement* outs, int32_t out_count) {
    // The counts are tested first, so outs[1] is read only when the host passed two outputs.
    const bool ok = in_count == 1 && out_count == 2 && ins[0] == kStereo && outs[0] == kStereo &&
                    outs[1] == V3_SPEAKER_M;
    return ok ? V3_OK : V3_FALSE;
}
v3_result V3_API GetArrangement(void*, int32_t direction, int32_t index,
                                v3_speaker_arrangement* arrangement) {
    if (index < 0 || index >= BusCount(nullptr, V3_AUDIO, direction)) return V3_INVALID_ARG;
    *arrangement = direction == V3_OUTPUT && index == 1
                       ? static_cast<v3_speaker_arrangement>(V3_SPEAKER_M)
                       : kStereo;
    return V3_OK;
}
v3_result V3_API CanProcess(void*, int32_t size) {
    // Process uses the 32-bit channel buffers without looking at the sample size, so no other size
    // may be accepted here.
    return size == V3_SAMPLE_32 ? V3_OK : V3_NOT_IMPLEMENTED;
}
uint32_t V3_API Zero(void*) {
    return 0;
}
v3_result V3_API Setup(void*, v3_process_setup* setup) {
    // The limit of 65536 frames is the length of Probe::elsewhere, so a redirected channel holds a
    // whole block.
    return setup->max_block_size <= (1 << 16) ? V3_OK : V3_INVALID_ARG;
}
v3_result V3_API SetProcessing(void*, v3_bool) {
    return V3_OK;
}

v3_result V3_API Process(void* self, v3_process_data* data) {
    Probe* p = Of<kProcessor>(self);
    // Taken before the bus check, so a call rejected there uses up a number too.
    const uint64_t call = p->calls++;
    const int32_t n = data->nframes;
    if (data->num_input_buses != 1 || data->num_output_buses != 2) return V3_INVALID_ARG;
    float* const* in = data->inputs[0].channel_buffers_32;
    float** out = data->outputs[0].channel_buffers_32;
    float* sum = data->outputs[1].channel_buffers_32[0];

    // Gain from the sample of each of its points on; Bypass for the call.
    v3_param_value_queue** gains = nullptr;
    // The Gain queue is only remembered here and read point by point in the sample loop. For
    // Bypass the last point alone counts.
    int32_t gain_points = 0;
    if (v3_param_changes** changes = data->input_params) {
        for (int32_t q = 0, count = v3_cpp_obj(changes)->get_param_count(changes); q < count; ++q) {
            v3_param_value_queue** queue = v3_cpp_obj(changes)->get_param_data(changes, q);
            const v3_param_id id = v3_cpp_obj(queue)->get_param_id(queue);
            const int32_t points = v3_cpp_obj(queue)->get_point_count(queue);
            int32_t offset = 0;
            double value = 0.0;
            if (id == kGain) {
                gains = queue;
                gain_points = points;
            } else if (id == kBypass && points > 0 &&
                       v3_cpp_obj(queue)->get_point(queue, points - 1, &offset, &value) == V3_OK) {
                p->bypass = value >= 0.5;
            }
        }
    }
    // next_offset is the sample at which the pending Gain point takes effect. INT32_MAX means none
    // is pending, as i stays below it.
    int32_t next = 0, next_offset = INT32_MAX;
    double next_value = 0.0;
    // Loads the next point. When the points run out or get_point fails, next_offset stays
    // INT32_MAX, so the loop stops asking for the rest of the call.
    auto advance = [&] {
        next_offset = INT32_MAX;
        if (next < gain_points &&
            v3_cpp_obj(gains)->get_point(gains, next++, &next_offset, &next_value) != V3_OK)
            next_offset = INT32_MAX;
    };
    advance();

    if (p->fault == Fault::kPointers && call == 0) out[0] = p->elsewhere;
    double peak = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        // A loop, so that of several points on one sample the last wins. With points 0.5 at 0 and
        // 1.0 at 256, samples 0 to 255 are halved and those from 256 on pass unchanged. The last
        // value stays in p->gain for the next call.
        while (i >= next_offset) {
            p->gain = next_value;
            advance();
        }
        // Bypass passes the input through at 1.0, while Gain points go on updating p->gain
        // underneath.
        const float g = p->bypass ? 1.0f : static_cast<float>(p->gain);
        for (int32_t c = 0; c < 2; ++c) {
            // Skips one sample of the right channel, so call 1 needs more than 512 frames for this
            // fault to show.
            if (p->fault == Fault::kUnwritten && call == 1 && c == 1 && i == 512) continue;
            out[c][i] = in[c][i] * g;
            peak = std::max(peak, static_cast<double>(std::fabs(out[c][i])));
        }
        // Sums the input samples without Gain or Bypass.
        sum[i] = in[0][i] + in[1][i];
    }
    // These faults come after rendering, so the samples themselves were computed as usual.
    switch (p->fault) {
        case Fault::kGuardBefore:
            // This write and the one at sum[n] land just outside the channel, so the host must own
            // memory there. Being zeros, they show only if that memory held another value.
            if (call == 0) out[1][-1] = 0.0f;
            break;
        case Fault::kGuardAfter: sum[n] = 0.0f; break;
        case Fault::kInput:
            // The outputs are already computed from the old value, so only the input buffer
            // differs.
            if (call == 0) in[0][0] += 1.0f;
            break;
        case Fault::kError:
            // Returns after the outputs are written but before Peak is reported.
            if (call == 2) return V3_INTERNAL_ERR;
            break;
        case Fault::kSilence:
            // Bit 0 flags the first channel alone.
            if (call == 0) data->outputs[0].channel_silence_bitset = 1;
            break;
        case Fault::kAllocate:
            if (call == 1) {
                // volatile: the compiler may not leave the pair out
                void* volatile block = std::malloc(64);
                std::free(block);
            }
            break;
        default: break;
    }
    if (v3_param_changes** changes = data->output_params) {
        int32_t index = 0;
        v3_param_id id = kPeak;
        // Parameter values are normalized, so a main output reaching 1.4 is reported as 1.0. The
        // stored peak, which GetNormalized returns, changes only when the host passes
        // output_params.
        p->peak = std::min(peak, 1.0);
        if (v3_param_value_queue** queue =
                v3_cpp_obj(changes)->add_param_data(changes, &id, &index))
            v3_cpp_obj(queue)->add_point(queue, 0, p->peak, &index);
    }
    return V3_OK;
}

// ---- the controller: Gain (0 to 1), Peak (an output, 0 to 1), Bypass

v3_result V3_API NotImplemented(void*, v3_bstream**) {
    return V3_NOT_IMPLEMENTED;
}
// There is nothing to copy: component and controller are one object, so SetState has already
// changed the values GetNormalized reads.
v3_result V3_API ComponentState(void*, v3_bstream**) {
    return V3_OK;
}
int32_t V3_API ParamCount(void*) {
    return 3;
}
v3_result V3_API ParamInfo(void*, int32_t index, v3_param_info* info) {
    if (index < 0 || index > 2) return V3_INVALID_ARG;
    std::memset(info, 0, sizeof *info);
    static constexpr const char* kTitles[] = {"Gain", "Peak", "Bypass"};
    // Index 0, 1 and 2 give 10, 11 and 12, the ids of Gain, Peak and Bypass.
    info->param_id = kGain + static_cast<v3_param_id>(index);
    Copy(info->title, kTitles[index]);
    Copy(info->short_title, kTitles[index]);
    Copy(info->units, index == 2 ? "" : "x");
    // One step makes Bypass a two-state switch; zero marks a continuous parameter.
    info->step_count = index == 2 ? 1 : 0;
    // The 0.5 has to match the initial Probe::gain.
    info->default_normalised_value = index == 0 ? 0.5 : 0.0;
    info->flags = index == 1   ? V3_PARAM_READ_ONLY
                  : index == 2 ? V3_PARAM_CAN_AUTOMATE | V3_PARAM_IS_BYPASS
                               : V3_PARAM_CAN_AUTOMATE;
    return V3_OK;
}
v3_result V3_API StringForValue(void*, v3_param_id, double, v3_str_128) {
    return V3_NOT_IMPLEMENTED;
}
v3_result V3_API ValueForString(void*, v3_param_id, int16_t*, double*) {
    return V3_NOT_IMPLEMENTED;
}
// Gain and Peak are the same in plain and normalized form. Bypass snaps to a state: 0.7 becomes
// 1.0 and 0.3 becomes 0.0.
double V3_API ToPlain(void*, v3_param_id id, double normalized) {
    return id == kBypass ? (normalized >= 0.5 ? 1.0 : 0.0) : normalized;
}
double V3_API ToNormalized(void*, v3_param_id, double plain) {
    return std::min(std::max(plain, 0.0), 1.0);
}
double V3_API GetNormalized(void* self, v3_param_id id) {
    Probe* p = Of<kController>(self);
    // An id other than kGain and kPeak gets the Bypass value.
    return id == kGain ? p->gain : id == kPeak ? p->peak : p->bypass ? 1.0 : 0.0;
}
// Accepts the value without storing it: Gain and Bypass change only through the queues given to
// Process and through SetState.
v3_result V3_API SetNormalized(void*, v3_param_id, double) {
    return V3_OK;
}
v3_result V3_API SetHandler(void*, v3_component_handler**) {
    return V3_OK;
}
v3_plugin_view** V3_API CreateView(void*, const char*) {
    return nullptr;
}

// The tables are filled by position, so the entries must keep the order of the travesty structs.
const v3_component_cpp kComponentTable = {{Query<kComponent>, Ref<kComponent>, Unref<kComponent>},
                                          {Initialize<kComponent>, Terminate},
                                          {ControllerClass, IoMode, BusCount, BusInfo, Routing,
                                           ActivateBus, SetActive, SetState, GetState}};
// Zero fills two slots, the latency and the tail length, both in samples.
const v3_audio_processor_cpp kProcessorTable = {
    {Query<kProcessor>, Ref<kProcessor>, Unref<kProcessor>},
    {SetArrangements, GetArrangement, CanProcess, Zero, Setup, SetProcessing, Process, Zero}};
const v3_edit_controller_cpp kControllerTable = {
    {Query<kController>, Ref<kController>, Unref<kController>},
    {Initialize<kController>, Terminate},
    {ComponentState, NotImplemented, NotImplemented, ParamCount, ParamInfo, StringForValue,
     ValueForString, ToPlain, ToNormalized, GetNormalized, SetNormalized, SetHandler, CreateView}};

// ---- the factory: one class, of this probe

struct Factory {
    const v3_plugin_factory_cpp* table;
};

// Hands out self without counting, as the one factory is a static object that is never freed.
v3_result V3_API FactoryQuery(void* self, const v3_tuid iid, void** out) {
    if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, v3_plugin_factory_iid)) {
        *out = self;
        return V3_OK;
    }
    *out = nullptr;
    return V3_NO_INTERFACE;
}
// Serves as both ref and unref in kFactoryTable.
uint32_t V3_API FactoryRef(void*) {
    return 1;
}
v3_result V3_API FactoryInfo(void*, v3_factory_info* info) {
    std::memset(info, 0, sizeof *info);
    std::strcpy(info->vendor, "Vexlow Audio");
    return V3_OK;
}
int32_t V3_API ClassCount(void*) {
    return 1;
}
v3_result V3_API ClassInfo(void*, int32_t index, v3_class_info* info) {
    if (index != 0) return V3_INVALID_ARG;
    std::memset(info, 0, sizeof *info);
    std::memcpy(info->class_id, kClassId, sizeof(v3_tuid));
    info->cardinality = 0x7FFFFFFF;
    // Hosts recognise an audio effect class by this exact category text.
    std::strcpy(info->category, "Audio Module Class");
    std::strcpy(info->name, "Probe");
    return V3_OK;
}
v3_result V3_API Create(void*, const v3_tuid class_id, const v3_tuid iid, void** out) {
    *out = nullptr;
    if (!v3_tuid_match(class_id, kClassId)) return V3_NO_INTERFACE;
    // The parentheses also zero the members without an initializer, such as elsewhere.
    Probe* p = new Probe();
    p->component = &kComponentTable;
    p->processor = &kProcessorTable;
    p->controller = &kControllerTable;
    // On success the count goes from 1 to 2, and the Unref below leaves 1, the host's own. If iid
    // is unknown it stays 1, and that Unref deletes the Probe, with *out null.
    const v3_result result = Query<kComponent>(&p->component, iid, out);
    Unref<kComponent>(&p->component);
    return result;
}

// The last two groups, for the later factory interfaces, stay empty; FactoryQuery never hands
// those interfaces out.
const v3_plugin_factory_cpp kFactoryTable = {
    {FactoryQuery, FactoryRef, FactoryRef}, {FactoryInfo, ClassCount, ClassInfo, Create}, {}, {}};
Factory g_factory{&kFactoryTable};

}  // namespace

PROBE_EXPORT const void* GetPluginFactory() {
    return &g_factory;
}
#ifdef _WIN32
// The module hooks have nothing to set up or release: state lives in each Probe, and the tables
// and factory are static.
PROBE_EXPORT bool InitDll() {
    return true;
}
PROBE_EXPORT bool ExitDll() {
    return true;
}
#else
PROBE_EXPORT bool ModuleEntry(void*) {
    return true;
}
PROBE_EXPORT bool ModuleExit() {
    return true;
}
#endif
