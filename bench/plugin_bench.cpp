// What the DAW plugins' adapter costs: each plugin's CLAP build, loaded from
// the build folder and called in-process as a CLAP host calls it, against the
// module(s) it hosts called directly through the pack's ABI, on the host
// kit's audio host as the plugins' voices are, on the same music-like input.
//
// The direct side is set up from the plugin's table of facts, the one its
// build is compiled with: the same module per voice, the same pins fed, every
// other pin at the value the plugin's default settings give it, set in the
// order the plugin sets them; and the plugin's outputs that are not a
// module's (an input copied, an input added to the module's output) made by a
// plain loop. So both sides do the same work, which the bits show (the
// plugin's outputs equal the direct side's), and their ratio is what the
// adapter adds beyond the kit's bookkeeping, which both sides do (the sleep,
// the held samples, the clock, the buffers checked for a move): the
// framework's process call, the plugin's run, the voices' pointing of
// buffers.
#include "plugin_bench.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "clap/entry.h"
#include "clap/ext/audio-ports.h"
#include "clap/host.h"
#include "clap/plugin-factory.h"
#include "clap/process.h"
#include "hostkit/audio_host.h"
#include "hostkit/utf8_path.h"
#include "hostkit/windows_headers.h"
#include "mapping.h"
#include "plugin_tables.h"

#ifndef _WIN32
#include <dlfcn.h>
#endif

namespace bench {

using vxplug::PluginFacts;
using vxplug::PortFacts;

namespace {

// Each side's calls go through this many samples of every channel, as the
// modules' cases do, so the input does not repeat within a pass.
constexpr int32_t kRegion = 2048;
constexpr int32_t kMaxFrames = 4096;  // the most samples a call brings, told to both sides
constexpr double kRate = 44100.0;
constexpr size_t kStride = kRegion + 272;  // floats: 1088 bytes past 4096 multiples

int32_t SamplesFor(int32_t count) {
    return kRegion / count * count;
}

// ---- buffers -----------------------------------------------------------------------------

// Every buffer of a plugin's two sides in one arena, 4096-aligned, a buffer
// every kStride floats: no two buffers' samples near the same position share
// their low twelve address bits (as the modules' rigs lay theirs out).
class Arena {
public:
    explicit Arena(size_t buffers) : m_storage(buffers * kStride + 1024, 0.0f), m_left(buffers) {
        const auto base = reinterpret_cast<uintptr_t>(m_storage.data());
        m_next = m_storage.data() + ((4096 - base % 4096) % 4096) / sizeof(float);
    }
    float* Take() {
        if (m_left == 0) return nullptr;
        --m_left;
        float* buffer = m_next;
        m_next += kStride;
        return buffer;
    }

private:
    std::vector<float> m_storage;
    float* m_next = nullptr;
    size_t m_left = 0;
};

// Fixed-seed white noise in [-1, 1).
struct Noise {
    uint32_t state = 0x2545F491u;
    float Next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<float>(state >> 8) * (2.0f / 16777216.0f) - 1.0f;
    }
};

// Music-like input on every channel: a chord of three notes with their first
// six partials, struck at the start of each half of the region (a fast decay
// to a held level), and a little noise, each channel with phases of its own.
// Peaks at 1.0 over all channels, so the strikes cross the limiter's default
// threshold of -1 dB.
void FillMusic(const std::vector<float*>& channels) {
    const double notes[] = {220.0, 277.18, 329.63};
    const double pi = 3.14159265358979323846;
    Noise noise;
    double peak = 0.0;
    std::vector<std::vector<double>> music(channels.size(), std::vector<double>(kRegion));
    for (size_t c = 0; c < channels.size(); ++c)
        for (int32_t i = 0; i < kRegion; ++i) {
            const double t = i / kRate;
            double sum = 0.0;
            for (int n = 0; n < 3; ++n)
                for (int k = 1; k <= 6; ++k)
                    sum += std::sin(2.0 * pi * notes[n] * k * t + 0.7 * c + 1.3 * n + 0.4 * k) / k;
            const double strike = 0.3 + 0.7 * std::exp(-(i % (kRegion / 2)) / 350.0);
            music[c][i] = strike * sum + 0.05 * noise.Next();
            peak = std::max(peak, std::fabs(music[c][i]));
        }
    for (size_t c = 0; c < channels.size(); ++c)
        for (int32_t i = 0; i < kRegion; ++i)
            channels[c][i] = static_cast<float>(music[c][i] / peak);
}

// ---- the plugin's settings, as its pins get them -----------------------------------------

// The value parameter i's pin gets at the plugin's default settings.
float DefaultPinValue(const PluginFacts& f, int32_t i) {
    std::vector<float> settings(static_cast<size_t>(f.paramCount) + 1, 0.0f);
    for (int32_t k = 0; k < f.paramCount; ++k)
        settings[static_cast<size_t>(k)] = vxplug::Clamp(f.params[k], f.params[k].def);
    return vxplug::PinValueOf(f, i, settings.data());
}

// An integer pin's value: the nearest whole number, halves up.
int32_t Whole(float value) {
    if (!(value == value)) return 0;
    const double rounded = std::floor(static_cast<double>(value) + 0.5);
    if (rounded >= 2147483647.0) return INT32_MAX;
    if (rounded <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(rounded);
}

// ---- the direct side: one module instance on the host kit ------------------------------

// Every living direct voice has a slot; its number is the host value its
// half carries.
hostkit::SlotTable& Slots() {
    static hostkit::SlotTable slots(1024);
    return slots;
}

// A module instance on the host kit, as the plugins' voices are (the same
// options, an input's CurrentValue answered as a voice answers it), but on
// the pack the bench loaded, with its buffers given once and its calls going
// through them at offsets. (A Voice itself makes its halves from the pack
// linked into the plugin, not from a loaded one.)
class DirectVoice {
public:
    ~DirectVoice() {
        m_host.Detach();
        Slots().Release(m_slot);
    }

    // Makes the module's audio half and reads its pins and their defaults.
    bool Make(const hostkit::Pack& pack, const char* module, std::string* why) {
        const int32_t index = pack.FindName(module);
        if (index < 0) {
            *why = std::string("the pack has no module \"") + module + "\"";
            return false;
        }
        m_slot = Slots().Take(this);
        if (m_slot < 0) {
            *why = "too many instances at once";
            return false;
        }
        VxHandle* handle = pack.MakeModule(index, VX_KIND_AUDIO, &Callback, m_slot);
        const std::string problem =
            handle ? hostkit::CheckHandle(handle, VX_KIND_AUDIO) : "no handle";
        if (!problem.empty()) {
            *why = std::string("the pack cannot make \"") + module + "\": " + problem;
            return false;
        }
        m_host.Attach(reinterpret_cast<VxAudioPlug*>(handle));
        m_values.assign(m_host.Pins().size(), 0.0f);
        for (const hostkit::HostPin& pin : m_host.Pins())
            if (pin.info.hasDefault)
                Value(pin.info.index) = std::strtof(pin.info.defaultValue.c_str(), nullptr);
        return true;
    }

    size_t PinCount() const { return m_host.Pins().size(); }
    int32_t PinOf(const char* name) const {
        for (const hostkit::HostPin& pin : m_host.Pins())
            if (pin.info.name == name) return pin.info.index;
        return -1;
    }
    // Before Open: a pin's start value; a stream input the plugin feeds from
    // buffer; an output's buffer.
    float& Value(int32_t pin) { return m_values[static_cast<size_t>(pin)]; }
    void Feed(int32_t pin, float* buffer) {
        m_host.At(pin).fed = true;
        m_host.At(pin).buffer = buffer;
    }
    void Point(int32_t pin, float* buffer) { m_host.At(pin).buffer = buffer; }

    // Rate, block size, every pin's buffer and value, then open; then the
    // fed inputs start streaming, one state change each in pin order.
    void Open(Arena& arena) {
        VxAudioPlug* plug = m_host.Module();
        plug->set_sample_rate(plug, static_cast<float>(kRate));
        plug->set_block_size(plug, kMaxFrames);
        for (hostkit::HostPin& pin : m_host.Pins()) {
            const int32_t index = pin.info.index;
            if (pin.info.guiSide()) continue;
            if (pin.info.isAudio()) {
                if (!pin.buffer) {
                    pin.buffer = arena.Take();
                    const bool input = pin.info.direction == DR_IN;
                    std::fill(pin.buffer, pin.buffer + kRegion, input ? Value(index) : 0.0f);
                }
                plug->set_pin_buffer(plug, index, pin.buffer);
                pin.given = pin.buffer;
            } else if (pin.info.direction == DR_IN) {
                if (pin.info.datatype == DT_FLOAT) {
                    plug->set_pin_value(plug, index, &Value(index));
                } else {
                    const int32_t whole = Whole(Value(index));
                    plug->set_pin_value(plug, index, &whole);
                }
            }
        }
        m_host.OpenModule();
        if (m_host.StartFed()) return;
        // A module that no stream feeds hears of its start values through
        // one change of its first control input, as the plugin tells it.
        for (const hostkit::HostPin& pin : m_host.Pins()) {
            if (pin.info.direction != DR_IN || !pin.info.isControlRate()) continue;
            m_host.ChangeState(pin.info.index, ST_ONE_OFF);
            break;
        }
    }

    // One process call, unless the module sleeps (a host calls no sleeping
    // module; its outputs hold their last sample).
    void Process(int32_t offset, int32_t count) { m_host.Process(offset, count); }

private:
    // The plugins' options: a one-off change ends as the pin was, buffers
    // passed on when they move (here: never after Open), TransmitState
    // reading the outputs.
    class Host final : public hostkit::AudioHost {
    public:
        explicit Host(DirectVoice& voice)
            : AudioHost({hostkit::OneOffEnds::AsBefore, hostkit::GiveBuffers::WhenMoved,
                         hostkit::TransmitReads::Outputs}),
              m_voice(voice) {}

    protected:
        // A fed input's first sample, where the calls that follow a state
        // change start; any other pin's value.
        float CurrentValue(int32_t pin) override {
            const hostkit::HostPin& p = At(pin);
            return p.fed && p.buffer ? p.buffer[0] : m_voice.Value(pin);
        }

    private:
        DirectVoice& m_voice;
    };

    static int32_t VX_CALL Callback(VxHandle* handle, int32_t opcode, int32_t index, int32_t,
                                    int32_t, void* ptr) {
        auto* voice =
            handle ? static_cast<DirectVoice*>(Slots().Owner(handle->host_value)) : nullptr;
        return voice ? voice->m_host.Answer(opcode, index, ptr) : 0;
    }

    Host m_host{*this};
    std::vector<float> m_values;
    int32_t m_slot = -1;
};

// An output the plugin makes itself: an input copied (b null), or a and b
// added.
struct OwnOutput {
    float* out;
    const float* a;
    const float* b;
};

// ---- the plugin's side: its CLAP build ----------------------------------------------------

class Library {
public:
    ~Library() {
#ifdef _WIN32
        if (m_handle) FreeLibrary(static_cast<HMODULE>(m_handle));
#else
        if (m_handle) dlclose(m_handle);
#endif
    }

    // The file named, by its full path; false with the system's reason.
    bool Open(const std::string& path, std::string* why) {
#ifdef _WIN32
        // By the wide interfaces: a path of any script, not only the ANSI code page's.
        const std::wstring wide = hostkit::WideFromUtf8(path);
        std::wstring where = wide;
        const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
        if (size > 0) {
            std::wstring full(size, L'\0');
            const DWORD length = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
            if (length > 0 && length < size) where = full.substr(0, length);
        }
        const UINT mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
        m_handle = LoadLibraryExW(where.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        const DWORD error = GetLastError();
        SetErrorMode(mode);
        if (!m_handle) *why = "cannot load it (error " + std::to_string(error) + ")";
#else
        m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!m_handle) {
            const char* error = dlerror();
            *why = std::string("cannot load it: ") + (error ? error : "unknown error");
        }
#endif
        m_path = path;
        return m_handle != nullptr;
    }

    const void* Symbol(const char* name) const {
#ifdef _WIN32
        return reinterpret_cast<const void*>(GetProcAddress(static_cast<HMODULE>(m_handle), name));
#else
        return dlsym(m_handle, name);
#endif
    }

    const std::string& Path() const {
        return m_path;
    }

private:
    void* m_handle = nullptr;
    std::string m_path;
};

// A host that offers the plugin nothing: no extension, and requests that go
// nowhere.
const void* CLAP_ABI NoExtension(const clap_host_t*, const char*) {
    return nullptr;
}
void CLAP_ABI NoRequest(const clap_host_t*) {}

// No events in, any events out taken and dropped.
uint32_t CLAP_ABI NoEvents(const clap_input_events_t*) {
    return 0;
}
const clap_event_header_t* CLAP_ABI NoEvent(const clap_input_events_t*, uint32_t) {
    return nullptr;
}
bool CLAP_ABI DropEvent(const clap_output_events_t*, const clap_event_header_t*) {
    return true;
}

class ClapSide {
public:
    ~ClapSide() {
        if (m_plugin) {
            if (m_processing) m_plugin->stop_processing(m_plugin);
            if (m_active) m_plugin->deactivate(m_plugin);
            m_plugin->destroy(m_plugin);
        }
        if (m_entryReady) m_entry->deinit();
    }

    // Loads the file, makes its one plugin, checks that it is the plugin of
    // slug and that its ports carry the channels of its table, activates it
    // and starts its processing.
    bool Start(const std::string& path, const std::string& slug, const PluginFacts& facts,
               std::string* why) {
        if (!m_library.Open(path, why)) return false;
        m_entry = static_cast<const clap_plugin_entry_t*>(m_library.Symbol("clap_entry"));
        if (!m_entry) return Fail("no clap_entry", why);
        if (!m_entry->init(path.c_str())) return Fail("its entry's init failed", why);
        m_entryReady = true;
        const auto* factory =
            static_cast<const clap_plugin_factory_t*>(m_entry->get_factory(CLAP_PLUGIN_FACTORY_ID));
        if (!factory || factory->get_plugin_count(factory) != 1)
            return Fail("no factory of one plugin", why);
        const clap_plugin_descriptor_t* descriptor = factory->get_plugin_descriptor(factory, 0);
        const std::string id = descriptor && descriptor->id ? descriptor->id : "";
        // The id ends in the slug, or in the slug and a version ("-2").
        const std::string tail = "." + slug;
        size_t end = id.size();
        while (end > 0 && id[end - 1] >= '0' && id[end - 1] <= '9') --end;
        if (end == id.size() || end == 0 || id[end - 1] != '-') end = id.size();
        else --end;
        if (end <= tail.size() || id.compare(end - tail.size(), tail.size(), tail) != 0)
            return Fail("its plugin's id '" + id + "' does not end in '" + tail + "'", why);

        m_host = {CLAP_VERSION_INIT, nullptr,   "vexlow_bench", "Vexlow II", "", "1",
                  NoExtension,       NoRequest, NoRequest,      NoRequest};
        m_plugin = factory->create_plugin(factory, &m_host, id.c_str());
        if (!m_plugin) return Fail("create_plugin failed", why);
        if (!m_plugin->init(m_plugin)) {
            m_plugin->destroy(m_plugin);
            m_plugin = nullptr;
            return Fail("its plugin's init failed", why);
        }
        const auto* ports = static_cast<const clap_plugin_audio_ports_t*>(
            m_plugin->get_extension(m_plugin, CLAP_EXT_AUDIO_PORTS));
        if (!ports) return Fail("no audio-ports extension", why);
        if (!Layout(ports, true, facts.inputCount, why) ||
            !Layout(ports, false, facts.outputCount, why))
            return false;
        if (!m_plugin->activate(m_plugin, kRate, 1, kMaxFrames))
            return Fail("activate failed", why);
        m_active = true;
        if (!m_plugin->start_processing(m_plugin)) return Fail("start_processing failed", why);
        m_processing = true;

        m_inEvents = {nullptr, NoEvents, NoEvent};
        m_outEvents = {nullptr, DropEvent};
        m_process = {};
        m_process.audio_inputs = m_inPorts.data();
        m_process.audio_outputs = m_outPorts.data();
        m_process.audio_inputs_count = static_cast<uint32_t>(m_inPorts.size());
        m_process.audio_outputs_count = static_cast<uint32_t>(m_outPorts.size());
        m_process.in_events = &m_inEvents;
        m_process.out_events = &m_outEvents;
        return true;
    }

    // The buffers of every channel, in the plugin's order of channels (its
    // ports' in turn), for the whole region.
    void Bind(const std::vector<float*>& ins, const std::vector<float*>& outs) {
        m_ins = ins;
        m_outs = outs;
    }

    // Calls of count samples through the region, as a host makes them: each
    // call's channel pointers, then process. False when a call failed.
    bool Run(int32_t count, int32_t samples) {
        bool ok = true;
        const size_t ins = m_ins.size();
        const size_t outs = m_outs.size();
        for (int32_t offset = 0; offset + count <= samples; offset += count) {
            for (size_t c = 0; c < ins; ++c) m_inNow[c] = m_ins[c] + offset;
            for (size_t c = 0; c < outs; ++c) m_outNow[c] = m_outs[c] + offset;
            m_process.steady_time = m_time;
            m_process.frames_count = static_cast<uint32_t>(count);
            ok &= m_plugin->process(m_plugin, &m_process) != CLAP_PROCESS_ERROR;
            m_time += count;
        }
        return ok;
    }

private:
    static bool Fail(const std::string& what, std::string* why) {
        *why = what;
        return false;
    }

    // The ports on one side: their channels must add up to the table's.
    bool Layout(const clap_plugin_audio_ports_t* ports, bool input, int32_t channels,
                std::string* why) {
        std::vector<clap_audio_buffer_t>& list = input ? m_inPorts : m_outPorts;
        std::vector<float*>& now = input ? m_inNow : m_outNow;
        std::vector<uint32_t> counts;
        uint32_t total = 0;
        const uint32_t n = ports->count(m_plugin, input);
        for (uint32_t k = 0; k < n; ++k) {
            clap_audio_port_info_t info{};
            if (!ports->get(m_plugin, k, input, &info))
                return Fail("an audio port unanswered", why);
            counts.push_back(info.channel_count);
            total += info.channel_count;
        }
        if (total != static_cast<uint32_t>(channels))
            return Fail(std::string("its ") + (input ? "input" : "output") + " ports carry " +
                            std::to_string(total) + " channels, its table " +
                            std::to_string(channels),
                        why);
        now.assign(total, nullptr);
        uint32_t first = 0;
        for (uint32_t c : counts) {
            clap_audio_buffer_t buffer{};
            buffer.data32 = now.data() + first;
            buffer.channel_count = c;
            list.push_back(buffer);
            first += c;
        }
        return true;
    }

    Library m_library;
    const clap_plugin_entry_t* m_entry = nullptr;
    bool m_entryReady = false;
    clap_host_t m_host{};
    const clap_plugin_t* m_plugin = nullptr;
    bool m_active = false;
    bool m_processing = false;
    std::vector<clap_audio_buffer_t> m_inPorts;
    std::vector<clap_audio_buffer_t> m_outPorts;
    std::vector<float*> m_inNow;  // this call's pointers, which the ports point into
    std::vector<float*> m_outNow;
    std::vector<float*> m_ins;
    std::vector<float*> m_outs;
    clap_input_events_t m_inEvents{};
    clap_output_events_t m_outEvents{};
    clap_process_t m_process{};
    int64_t m_time = 0;
};

// Whether two buffers hold the same bits over n samples (a NaN is a NaN).
bool SameBits(const float* a, const float* b, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        uint32_t x, y;
        std::memcpy(&x, a + i, 4);
        std::memcpy(&y, b + i, 4);
        if (x != y && !(std::isnan(a[i]) && std::isnan(b[i]))) return false;
    }
    return true;
}

}  // namespace

// A plugin, both its sides, and the buffers they share.
struct PluginBench::Plugin {
    const PluginFacts* facts = nullptr;
    std::unique_ptr<Arena> arena;
    std::vector<float*> ins;         // per input channel, shared by both sides
    std::vector<float*> pluginOuts;  // per output channel
    std::vector<float*> directOuts;
    std::vector<std::unique_ptr<DirectVoice>> voices;
    std::vector<OwnOutput> own;
    ClapSide clap;

    // The module instances, set as the plugin sets its voices; false with the
    // reason when the pack does not match the table.
    bool MakeDirect(const hostkit::Pack& pack, std::string* why) {
        const PluginFacts& f = *facts;
        size_t pinCount = 0;
        for (int32_t v = 0; v < f.voices; ++v) {
            auto voice = std::make_unique<DirectVoice>();
            if (!voice->Make(pack, f.module, why)) return false;
            pinCount += voice->PinCount();
            voices.push_back(std::move(voice));
        }
        auto pin = [&](int32_t voice, const char* name, int32_t* index) {
            *index = voices[static_cast<size_t>(voice)]->PinOf(name);
            if (*index < 0) *why = std::string("the module has no pin \"") + name + "\"";
            return *index >= 0;
        };
        arena = std::make_unique<Arena>(static_cast<size_t>(f.inputCount + 3 * f.outputCount) +
                                        pinCount);
        for (int32_t p = 0; p < f.inputCount; ++p) ins.push_back(arena->Take());
        for (int32_t q = 0; q < f.outputCount; ++q) {
            pluginOuts.push_back(arena->Take());
            directOuts.push_back(arena->Take());
        }
        FillMusic(ins);

        // Every parameter's pin at its default setting, on every voice.
        for (int32_t i = 0; i < f.paramCount; ++i) {
            if (!f.params[i].pin) continue;
            for (int32_t v = 0; v < f.voices; ++v) {
                int32_t index = -1;
                if (!pin(v, f.params[i].pin, &index)) return false;
                voices[static_cast<size_t>(v)]->Value(index) = DefaultPinValue(f, i);
            }
        }
        // The fed inputs on the input channels; the outputs on the output
        // channels, or, where the plugin adds an input to one, on scratch.
        for (int32_t p = 0; p < f.inputCount; ++p) {
            const PortFacts& port = f.inputs[p];
            if (!port.pin) continue;
            int32_t index = -1;
            if (!pin(port.voice, port.pin, &index)) return false;
            voices[static_cast<size_t>(port.voice)]->Feed(index, ins[static_cast<size_t>(p)]);
        }
        for (int32_t q = 0; q < f.outputCount; ++q) {
            const PortFacts& port = f.outputs[q];
            float* out = directOuts[static_cast<size_t>(q)];
            if (port.through >= 0) {
                own.push_back({out, ins[static_cast<size_t>(port.through)], nullptr});
                continue;
            }
            if (!port.pin) continue;
            int32_t index = -1;
            if (!pin(port.voice, port.pin, &index)) return false;
            float* target = out;
            if (port.plus) {
                const bool differenceOnly =
                    port.unless >= 0 &&
                    vxplug::Clamp(f.params[port.unless], f.params[port.unless].def) >= 0.5f;
                const float* dry = nullptr;
                for (int32_t p = 0; p < f.inputCount; ++p)
                    if (f.inputs[p].pin && f.inputs[p].voice == port.voice &&
                        std::strcmp(f.inputs[p].pin, port.plus) == 0)
                        dry = ins[static_cast<size_t>(p)];
                if (!dry) {
                    *why = std::string("no input carries \"") + port.plus + "\"";
                    return false;
                }
                if (!differenceOnly) {
                    target = arena->Take();
                    own.push_back({out, dry, target});
                }
            }
            voices[static_cast<size_t>(port.voice)]->Point(index, target);
        }
        for (auto& voice : voices) voice->Open(*arena);
        return true;
    }

    // Calls of count samples through the region: each voice's process call,
    // then the outputs the plugin makes itself.
    void RunDirect(int32_t count, int32_t samples) {
        const size_t bytes = sizeof(float) * static_cast<size_t>(count);
        for (int32_t offset = 0; offset + count <= samples; offset += count) {
            for (auto& voice : voices) voice->Process(offset, count);
            for (const OwnOutput& o : own) {
                float* out = o.out + offset;
                const float* a = o.a + offset;
                if (!o.b) {
                    std::memcpy(out, a, bytes);
                } else {
                    const float* b = o.b + offset;
                    for (int32_t k = 0; k < count; ++k) out[k] = a[k] + b[k];
                }
            }
        }
    }
};

std::string PluginFolderOf(const std::string& packPath) {
    const size_t slash = packPath.find_last_of("/\\");
    const std::string folder = slash == std::string::npos ? "." : packPath.substr(0, slash);
    return folder + "/plugins/clap";
}

PluginBench::PluginBench() = default;
PluginBench::~PluginBench() = default;

bool PluginBench::Register(const hostkit::Pack& pack, const std::string& folder, bool named,
                           const Filter& filter, std::vector<Case>* cases, BuildResults* results) {
    std::error_code error;
    if (!std::filesystem::is_directory(hostkit::PathFromUtf8(folder), error)) return !named;
    for (const PluginTable& table : PluginTables()) {
        const PluginFacts& f = *table.facts;
        PluginRow row{table.slug, f.name, f.module, static_cast<int>(f.voices), "-", ""};
        auto plugin = std::make_unique<Plugin>();
        plugin->facts = &f;
        const std::string path = folder + "/vexlow-" + table.slug + ".clap";
        if (!std::filesystem::exists(hostkit::PathFromUtf8(path), error)) {
            row.problem = "not built";
        } else if (plugin->MakeDirect(pack, &row.problem) &&
                   plugin->clap.Start(path, table.slug, f, &row.problem)) {
            plugin->clap.Bind(plugin->ins, plugin->pluginOuts);
            // One pass on both sides, from where they start: the same bits on
            // every output.
            if (!plugin->clap.Run(64, SamplesFor(64))) row.problem = "its process calls failed";
            plugin->RunDirect(64, SamplesFor(64));
            row.bits = "same";
            for (int32_t q = 0; q < f.outputCount; ++q)
                if (!SameBits(plugin->pluginOuts[static_cast<size_t>(q)],
                              plugin->directOuts[static_cast<size_t>(q)], SamplesFor(64)))
                    row.bits = "DIFFER";
        }
        if (row.problem.empty()) {
            Plugin* p = plugin.get();
            for (int32_t count : kPluginCalls) {
                const int32_t samples = SamplesFor(count);
                const std::string name = "clap/" + row.key + "/" + std::to_string(count);
                if (!filter.Takes(name)) continue;
                cases->push_back(
                    {name,
                     static_cast<double>(samples),
                     false,
                     {{"plugin", [p, count, samples] { p->clap.Run(count, samples); }},
                      {"direct", [p, count, samples] { p->RunDirect(count, samples); }}}});
            }
            m_plugins.push_back(std::move(plugin));
        }
        results->plugins.push_back(row);
    }
    return true;
}

}  // namespace bench
