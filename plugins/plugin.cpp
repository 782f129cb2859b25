// The DAW plugin of one audio module, built by the framework (DPF) into LV2,
// VST3 and CLAP. Everything particular to the module comes from its table
// (plugin_facts.inc, written from pack/manifest.json); this class hosts the
// module's audio half through the pack's ABI, one voice per instance, and
// turns the musician's parameters into pin values.
//
// Threads: the constructor, activate and loadProgram run where the host sets
// the plugin up; setParameterValue may come from any thread and only stores;
// run takes the stored values at its start and allocates, locks and logs
// nothing.
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DistrhoPlugin.hpp"
#include "direct.h"
#include "facts.h"
#include "mapping.h"
#include "plugin_facts.inc"
#include "voice.h"

START_NAMESPACE_DISTRHO

namespace {

using vxplug::kFacts;
using vxplug::Kind;
using vxplug::Map;
using vxplug::Meter;
using vxplug::ParamFacts;
using vxplug::PortFacts;
using vxplug::Voice;

constexpr int32_t kParamCount = kFacts.paramCount;
constexpr uint32_t kBypass = static_cast<uint32_t>(kParamCount);  // the host's bypass
constexpr int32_t kIns = kFacts.inputCount;
constexpr int32_t kOuts = kFacts.outputCount;
constexpr int32_t kVoices = kFacts.voices;
static_assert(kIns == DISTRHO_PLUGIN_NUM_INPUTS && kOuts == DISTRHO_PLUGIN_NUM_OUTPUTS);
static_assert(kParamCount < 64, "the change mask holds 64 parameters");
// The most samples the module gets per call when the host names no bound.
constexpr int32_t kDefaultBlock = 4096;
constexpr int32_t kLargestBlock = 1 << 16;

constexpr const ParamFacts& Param(int32_t i) {
    return kFacts.params[i];
}

constexpr bool MeasuresReduction() {
    for (int32_t i = 0; i < kParamCount; ++i)
        if (Param(i).meter == Meter::GainReduction) return true;
    return false;
}
constexpr bool kMeasuresReduction = MeasuresReduction();

// The larger of a and b, b ignored when it is not a number (as fmax, but
// inline: the library's fmaxf is a call).
float Larger(float a, float b) {
    return b > a ? b : a;
}

// 20*log10(ratio) for a meter, within about 0.001 dB for a positive finite
// ratio: the float's exponent plus a polynomial of its mantissa (the
// runtime's log10 costs more than the rest of a short call on some systems).
float Decibels(float ratio) {
    if (!(ratio > 0.0f) || !(ratio < 3.4e38f)) return 0.0f;
    uint32_t bits;
    std::memcpy(&bits, &ratio, sizeof bits);
    const int32_t exponent = static_cast<int32_t>((bits >> 23) & 0xFF) - 127;
    bits = (bits & 0x007FFFFFu) | 0x3F800000u;
    float m;
    std::memcpy(&m, &bits, sizeof m);
    // log2(m) on [1, 2), from t = (m - 1) / (m + 1): 2/ln2 * (t + t^3/3 + t^5/5 + t^7/7).
    const float t = (m - 1.0f) / (m + 1.0f);
    const float t2 = t * t;
    const float log2m =
        2.8853900818f * t * (1.0f + t2 * (0.3333333333f + t2 * (0.2f + t2 * 0.1428571429f)));
    return 6.0205999133f * (static_cast<float>(exponent) + log2m);
}

bool SameBits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

class VexlowPlugin : public Plugin {
public:
    VexlowPlugin() : Plugin(kParamCount + 1, kFacts.presetCount, 0) {
        for (int32_t i = 0; i < kParamCount; ++i) m_values[i].store(Param(i).def);
        const double rate = getSampleRate();
        if (!(rate > 0.0 && std::isfinite(rate))) {
            Refuse("the host's sample rate " + std::to_string(rate) + " is not a positive number");
            return;
        }
        std::string error;
        for (auto& voice : m_voices) {
            voice = std::make_unique<Voice>();
            if (!voice->Create(kFacts.module, &error)) {
                Refuse(error);
                return;
            }
        }
        if (!ResolvePins(&error)) {
            Refuse(error);
            return;
        }
        m_ready = true;
    }

protected:
    // ---- what the host shows
    const char* getLabel() const override { return kFacts.slug; }
    const char* getDescription() const override { return kFacts.brief; }
    const char* getMaker() const override { return VEXLOW_PLUGIN_MAKER; }
    const char* getHomePage() const override { return VEXLOW_PLUGIN_HOME; }
    const char* getLicense() const override { return "MIT"; }
    uint32_t getVersion() const override { return d_version(VEXLOW_PLUGIN_VERSION); }
    int64_t getUniqueId() const override { return d_cconst(VEXLOW_PLUGIN_UNIQUE_ID); }

    void initAudioPort(bool input, uint32_t index, AudioPort& port) override {
        const PortFacts& facts = input ? kFacts.inputs[index] : kFacts.outputs[index];
        port.name = facts.name;
        port.symbol = facts.symbol;
        if (facts.aux) {
            port.hints = kAudioPortIsSidechain;
        } else if (facts.stereo) {
            port.groupId = kPortGroupStereo;
        } else {
            port.groupId = kPortGroupMono;
        }
    }

    void initParameter(uint32_t index, Parameter& parameter) override {
        if (index == kBypass) {
            parameter.initDesignation(kParameterDesignationBypass);
            return;
        }
        const ParamFacts& p = Param(static_cast<int32_t>(index));
        parameter.name = p.name;
        parameter.shortName = p.name;
        parameter.symbol = p.symbol;
        parameter.unit = p.unit;
        parameter.description = p.about;
        parameter.ranges.min = p.min;
        parameter.ranges.max = p.max;
        parameter.ranges.def = p.def;
        if (p.meter != Meter::None) {
            parameter.hints = kParameterIsOutput;
            return;
        }
        parameter.hints = kParameterIsAutomatable;
        // A logarithmic control needs a minimum above 0 where the host works
        // the taper out itself (LV2); the entries of the other formats move
        // every control on its own taper (value_text.h).
        if (p.taper > 0.0f && p.min > 0.0f) parameter.hints |= kParameterIsLogarithmic;
        if (p.kind == Kind::Toggle) parameter.hints |= kParameterIsBoolean | kParameterIsInteger;
        if (p.kind == Kind::Choice) {
            parameter.hints |= kParameterIsInteger;
            auto* values = new ParameterEnumerationValue[p.choiceCount];
            for (int32_t c = 0; c < p.choiceCount; ++c) {
                values[c].value = static_cast<float>(c);
                values[c].label = p.choices[c];
            }
            parameter.enumValues.count = static_cast<uint8_t>(p.choiceCount);
            parameter.enumValues.restrictedMode = true;
            parameter.enumValues.values = values;
        }
    }

#if DISTRHO_PLUGIN_WANT_PROGRAMS
    void initProgramName(uint32_t index, String& name) override {
        name = kFacts.presets[index].name;
    }

    void loadProgram(uint32_t index) override {
        if (index >= static_cast<uint32_t>(kFacts.presetCount)) return;
        for (int32_t i = 0; i < kParamCount; ++i)
            if (Param(i).meter == Meter::None)
                setParameterValue(static_cast<uint32_t>(i), kFacts.presets[index].values[i]);
    }
#endif

    float getParameterValue(uint32_t index) const override {
        if (index == kBypass) return m_bypass.load(std::memory_order_relaxed) ? 1.0f : 0.0f;
        if (index >= kBypass) return 0.0f;
        // An input as the host set it, within its range; a meter as the last
        // call left it.
        const ParamFacts& p = Param(static_cast<int32_t>(index));
        const float value = m_values[index].load(std::memory_order_relaxed);
        return p.meter == Meter::None ? vxplug::Clamp(p, value) : value;
    }

    void setParameterValue(uint32_t index, float value) override {
        if (index == kBypass) {
            m_bypass.store(value >= 0.5f, std::memory_order_relaxed);
            return;
        }
        if (index >= kBypass || Param(static_cast<int32_t>(index)).meter != Meter::None) return;
        m_values[index].store(value, std::memory_order_relaxed);
        m_changed.fetch_or(uint64_t{1} << index, std::memory_order_release);
    }

    // ---- processing
    void activate() override {
        if (!m_ready) return;
        int64_t block = getBufferSize();
        if (block <= 0) block = kDefaultBlock;
        if (block > kLargestBlock) block = kLargestBlock;
        m_block = static_cast<int32_t>(block);
        for (auto& buffer : m_scratch) buffer.assign(static_cast<size_t>(m_block), 0.0f);
        for (auto& buffer : m_copies) buffer.assign(static_cast<size_t>(m_block), 0.0f);
        m_silence.assign(static_cast<size_t>(m_block), 0.0f);
        m_changed.store(0);
        // Every pin at the value the settings give it, before the module opens.
        TakeSettings();
        std::array<Voice::Change, kParamCount + 1> all{};
        int32_t count = 0;
        for (int32_t i = 0; i < kParamCount; ++i)
            if (m_pin[i] >= 0) all[count++] = {m_pin[i], m_pinValue[i], Param(i).notify};
        std::string error;
        for (int32_t v = 0; v < kVoices; ++v) {
            Voice& voice = *m_voices[v];
            voice.Close();
            voice.Apply(all.data(), count);
            if (!voice.Open(static_cast<float>(getSampleRate()), m_block, &error)) {
                Refuse(error);
                return;
            }
            for (int32_t p = 0; p < kIns; ++p)
                if (m_inPin[p] >= 0 && kFacts.inputs[p].voice == v) voice.Feed(m_inPin[p]);
        }
        m_bound = false;
        m_pointed = true;
        m_started = false;
        m_active = true;
    }

    void deactivate() override {
        m_active = false;
    }

    void run(const float** inputs, float** outputs, uint32_t frames) override {
        Process(inputs, outputs, frames);
    }

public:
    // A whole process call: the framework's run, or an entry's own (direct.h).
    // A call the module can take in one piece, on the host's buffers, goes
    // straight to it: the pins are pointed again only where the host's
    // buffers moved. A longer call, or one whose inputs and outputs share a
    // buffer, goes through scratch, a block at a time.
    void Process(const float* const* inputs, float* const* outputs, uint32_t frames) {
        if (!m_ready || !m_active) {
            for (int32_t q = 0; q < kOuts; ++q)
                if (outputs[q]) std::memset(outputs[q], 0, sizeof(float) * frames);
            return;
        }
        // A plain load first: the exchange is a locked instruction, which
        // nearly every call would pay for nothing.
        if (m_changed.load(std::memory_order_relaxed) != 0) TakeChanges();
        const bool bypass = m_bypass.load(std::memory_order_relaxed);
        m_signal = false;
        if (frames > 0 && frames <= static_cast<uint32_t>(m_block) && Bind(inputs, outputs)) {
            Start();
            RunPart(m_in, m_out, static_cast<int32_t>(frames), bypass);
        } else {
            m_bound = false;
            uint32_t done = 0;
            while (done < frames) {
                const int32_t count = static_cast<int32_t>(
                    std::min<uint32_t>(frames - done, static_cast<uint32_t>(m_block)));
                RunChunk(inputs, outputs, done, count, bypass);
                done += static_cast<uint32_t>(count);
            }
        }
        if (!m_signal || bypass) m_reduction = 0.0f;
        PublishMeters();
    }

    static vxplug::Direct DirectOf(VexlowPlugin* plugin) {
        vxplug::Direct direct;
        direct.plugin = plugin;
        direct.process = [](void* p, const float* const* in, float* const* out, uint32_t frames) {
            auto* self = static_cast<VexlowPlugin*>(p);
            if (!self->m_active) return false;
            self->Process(in, out, frames);
            return true;
        };
        direct.value = [](void* p, uint32_t index) {
            return static_cast<const VexlowPlugin*>(p)->getParameterValue(index);
        };
        return direct;
    }

private:
    void Refuse(const std::string& why) {
        // The framework gives the plugin no way to the host's log: stderr.
        d_stderr("%s: cannot start: %s", kFacts.name, why.c_str());
        m_ready = false;
    }

    bool ResolvePins(std::string* error) {
        const Voice& voice = *m_voices[0];
        auto find = [&](const char* name, int32_t* pin) {
            *pin = name ? voice.Pin(name) : -1;
            if (name && *pin < 0) {
                *error =
                    std::string("the module \"") + kFacts.module + "\" has no pin \"" + name + "\"";
                return false;
            }
            return true;
        };
        for (int32_t i = 0; i < kParamCount; ++i) {
            if (!find(Param(i).pin, &m_pin[i])) return false;
            m_meterStream[i] =
                Param(i).meter == Meter::Pin && m_pin[i] >= 0 && voice.IsStream(m_pin[i]);
        }
        for (int32_t p = 0; p < kIns; ++p)
            if (!find(kFacts.inputs[p].pin, &m_inPin[p])) return false;
        for (int32_t q = 0; q < kOuts; ++q) {
            const PortFacts& port = kFacts.outputs[q];
            if (!find(port.pin, &m_outPin[q])) return false;
            // Ports that carry the same pin of the same instance share the
            // buffer the module writes it to: the first one's scratch.
            m_source[q] = q;
            for (int32_t r = 0; r < q && port.pin; ++r)
                if (kFacts.outputs[r].pin && kFacts.outputs[r].voice == port.voice &&
                    std::strcmp(kFacts.outputs[r].pin, port.pin) == 0) {
                    m_source[q] = r;
                    m_ownBuffer[r] = true;
                    break;
                }
            m_ownBuffer[q] = m_ownBuffer[q] || port.plus || port.when >= 0;
            m_plusPort[q] = -1;
            if (!port.plus) continue;
            for (int32_t p = 0; p < kIns; ++p)
                if (kFacts.inputs[p].pin && kFacts.inputs[p].voice == port.voice &&
                    std::strcmp(kFacts.inputs[p].pin, port.plus) == 0)
                    m_plusPort[q] = p;
            if (m_plusPort[q] < 0) {
                *error = std::string("no input port carries \"") + port.plus + "\"";
                return false;
            }
        }
        Plan();
        return true;
    }

    // What a call does beside the module's, worked out once from the table:
    // the pins pointed at the host's buffers, the ports the plugin forms
    // itself, the meters.
    void Plan() {
        m_pointCount = m_formCount = m_meterCount = 0;
        for (int32_t p = 0; p < kIns; ++p)
            if (m_inPin[p] >= 0)
                m_points[m_pointCount++] = {m_voices[kFacts.inputs[p].voice].get(), m_inPin[p], p, -1};
        for (int32_t q = 0; q < kOuts; ++q) {
            const PortFacts& port = kFacts.outputs[q];
            if (m_outPin[q] >= 0 && m_source[q] == q)
                m_points[m_pointCount++] = {m_voices[port.voice].get(), m_outPin[q], -1, q};
            const bool copied = m_outPin[q] >= 0 && (m_source[q] != q || m_ownBuffer[q]);
            if (port.when >= 0 || port.through >= 0 || m_plusPort[q] >= 0 || copied)
                m_forms[m_formCount++] = q;
        }
        for (int32_t i = 0; i < kParamCount; ++i)
            if (Param(i).meter != Meter::None) m_meters[m_meterCount++] = i;
    }


    // Every setting from the host's values: the pin value of each parameter
    // into m_pinValue; true for each whose pin value changed.
    uint64_t TakeSettings() {
        std::array<float, kParamCount + 1> host{};
        for (int32_t i = 0; i < kParamCount; ++i)
            host[i] = m_values[i].load(std::memory_order_relaxed);
        return vxplug::TakeSettings(kFacts, host.data(), m_pin.data(), m_settings.data(),
                                    m_pinValue.data());
    }

    // Settings changed since the last call take effect from its first sample:
    // each voice gets the new values in one go (all of them first, then one
    // state change per pin the module reads only then, in parameter order).
    void TakeChanges() {
        if (m_changed.exchange(0, std::memory_order_acquire) == 0) return;
        const uint64_t changed = TakeSettings();
        if (changed == 0) return;
        std::array<Voice::Change, kParamCount + 1> list{};
        int32_t count = 0;
        for (int32_t i = 0; i < kParamCount; ++i)
            if (changed & (uint64_t{1} << i)) list[count++] = {m_pin[i], m_pinValue[i], Param(i).notify};
        for (auto& voice : m_voices) voice->Apply(list.data(), count);
    }

    // The host's buffers of this call as the module's, when it can work on
    // them in place: no input shares a buffer with an output. The voices are
    // pointed at them only when they moved since the last call.
    bool Bind(const float* const* inputs, float* const* outputs) {
        if (m_bound) {
            bool same = true;
            for (int32_t p = 0; p < kIns; ++p) same &= inputs[p] == m_hostIn[p];
            for (int32_t q = 0; q < kOuts; ++q) same &= outputs[q] == m_hostOut[q];
            if (same) return m_inPlace;
        }
        m_bound = true;
        for (int32_t p = 0; p < kIns; ++p) {
            m_hostIn[p] = inputs[p];
            m_in[p] = inputs[p] ? inputs[p] : m_silence.data();
        }
        for (int32_t q = 0; q < kOuts; ++q) {
            m_hostOut[q] = outputs[q];
            m_out[q] = outputs[q] ? outputs[q] : m_scratch[q].data();
        }
        m_inPlace = true;
        for (int32_t p = 0; p < kIns; ++p)
            for (int32_t q = 0; q < kOuts; ++q) m_inPlace &= m_in[p] != m_out[q];
        if (m_inPlace) PointVoices(m_in, m_out);
        return m_inPlace;
    }

    // Where the module reads each input and writes each port's pin: the
    // port's own buffer, or scratch where the plugin forms the port from it.
    float* Written(const std::array<float*, kOuts>& out, int32_t q) {
        const int32_t r = m_source[q];
        return m_ownBuffer[r] ? m_scratch[r].data() : out[r];
    }

    void PointVoices(const std::array<const float*, kIns>& in, const std::array<float*, kOuts>& out) {
        m_pointed = true;
        for (int32_t k = 0; k < m_pointCount; ++k) {
            const PinPoint& point = m_points[k];
            point.voice->Point(point.pin, point.input >= 0 ? const_cast<float*>(in[point.input])
                                                           : Written(out, point.output));
        }
    }

    // The fed inputs start streaming, once the voices have their buffers.
    void Start() {
        if (m_started) return;
        for (auto& voice : m_voices) voice->Start();
        m_started = true;
    }

    // Samples [start, start + count) of a call through scratch: the inputs
    // copied aside where the host gives an output the same buffer (the module
    // writes its outputs as it goes).
    void RunChunk(const float* const* inputs, float* const* outputs, uint32_t start, int32_t count,
                  bool bypass) {
        const size_t bytes = sizeof(float) * static_cast<size_t>(count);
        std::array<const float*, kIns> in{};
        std::array<float*, kOuts> out{};
        for (int32_t q = 0; q < kOuts; ++q)
            out[q] = outputs[q] ? outputs[q] + start : m_scratch[q].data();
        for (int32_t p = 0; p < kIns; ++p) {
            in[p] = inputs[p] ? inputs[p] + start : m_silence.data();
            for (int32_t q = 0; q < kOuts; ++q) {
                if (in[p] != out[q]) continue;
                std::memcpy(m_copies[p].data(), in[p], bytes);
                in[p] = m_copies[p].data();
                break;
            }
        }
        PointVoices(in, out);
        Start();
        RunPart(in, out, count, bypass);
    }

    // The module's call over count samples, on the buffers the voices point
    // at, then the ports the plugin forms from its pins.
    void RunPart(const std::array<const float*, kIns>& in, const std::array<float*, kOuts>& out,
                 int32_t count, bool bypass) {
        const size_t bytes = sizeof(float) * static_cast<size_t>(count);
        for (auto& voice : m_voices) voice->Process(count, m_pointed);
        m_pointed = false;
        // A meter of a stream shows its last sample.
        for (int32_t k = 0; k < m_meterCount; ++k) {
            const int32_t i = m_meters[k];
            if (m_meterStream[i]) m_meter[i] = m_voices[Param(i).voice]->Last(m_pin[i], count);
        }
        if (bypass) {
            // Each input to the output of the same position; an output
            // without one is silent.
            for (int32_t q = 0; q < kOuts; ++q) {
                if (q < kIns && !kFacts.outputs[q].aux)
                    std::memcpy(out[q], in[q], bytes);
                else
                    std::memset(out[q], 0, bytes);
            }
            return;
        }
        for (int32_t k = 0; k < m_formCount; ++k) {
            const int32_t q = m_forms[k];
            const PortFacts& port = kFacts.outputs[q];
            float* dest = out[q];
            if (port.when >= 0) {
                // The module's signal only while the musician's switch is on.
                const bool on = m_settings[port.when] >= 0.5f;
                std::memcpy(dest, on ? Written(out, q) : in[port.through], bytes);
            } else if (port.through >= 0) {
                std::memcpy(dest, in[port.through], bytes);
            } else if (m_plusPort[q] >= 0) {
                const float* diff = Written(out, q);
                if (port.unless >= 0 && m_settings[port.unless] >= 0.5f) {
                    std::memcpy(dest, diff, bytes);
                } else {
                    const float* dry = in[m_plusPort[q]];
                    for (int32_t k = 0; k < count; ++k) dest[k] = dry[k] + diff[k];
                }
            } else if (m_outPin[q] >= 0 && Written(out, q) != dest) {
                std::memcpy(dest, Written(out, q), bytes);
            }
        }
        if (kMeasuresReduction) MeasureReduction(in, out, count);
    }

    // The meters once a call, from what the module left: a control output's
    // value as it last transmitted it, a stream's last sample, the reduction.
    void PublishMeters() {
        for (int32_t k = 0; k < m_meterCount; ++k) {
            const int32_t i = m_meters[k];
            const ParamFacts& p = Param(i);
            float value = 0.0f;
            if (p.meter == Meter::Pin) {
                value = m_meterStream[i] ? m_meter[i] : m_voices[p.voice]->Output(m_pin[i]);
            } else if (p.meter == Meter::GainReduction) {
                value = m_reduction;
            }
            if (value == value) value = value < p.min ? p.min : value > p.max ? p.max : value;
            m_values[i].store(value, std::memory_order_relaxed);
        }
    }

    // How far the main outputs are below the main inputs at the part's last
    // sample that carried a signal, in dB (in: the inputs as the module read
    // them). A silent part leaves the value of the last one that was not.
    // The ratio goes to decibels only when it differs from the last one.
    void MeasureReduction(const std::array<const float*, kIns>& in,
                          const std::array<float*, kOuts>& out, int32_t count) {
        for (int32_t k = count; k-- > 0;) {
            float peakIn = 0.0f, peakOut = 0.0f;
            for (int32_t p = 0; p < kIns; ++p) peakIn = Larger(peakIn, std::fabs(in[p][k]));
            if (peakIn == 0.0f) continue;
            for (int32_t q = 0; q < kOuts; ++q)
                if (!kFacts.outputs[q].aux) peakOut = Larger(peakOut, std::fabs(out[q][k]));
            if (peakOut > 0.0f) {
                const float ratio = peakIn / peakOut;
                if (!SameBits(ratio, m_ratio)) {
                    m_ratio = ratio;
                    m_ratioDecibels = Decibels(ratio);
                }
                m_reduction = m_ratioDecibels;
            } else {
                m_reduction = 0.0f;
            }
            m_signal = true;
            return;
        }
    }

    std::array<std::unique_ptr<Voice>, kVoices> m_voices;
    std::array<std::atomic<float>, kParamCount + 1> m_values{};  // as the host set them; meters
    std::atomic<uint64_t> m_changed{0};
    std::atomic<bool> m_bypass{false};
    std::array<float, kParamCount + 1> m_settings{};  // the inputs within their ranges, this call
    std::array<int32_t, kParamCount + 1> m_pin{};     // each parameter's pin, or -1
    std::array<float, kParamCount + 1> m_pinValue{};  // ... and the value it has
    std::array<int32_t, kIns> m_inPin{};
    std::array<int32_t, kOuts> m_outPin{};
    std::array<int32_t, kOuts> m_plusPort{};            // the input a port adds, or -1
    std::array<int32_t, kOuts> m_source{};              // the first port with the same pin
    std::array<bool, kOuts> m_ownBuffer{};              // the module writes the pin to scratch
    std::array<bool, kParamCount + 1> m_meterStream{};  // a meter of a stream pin
    std::array<float, kParamCount + 1> m_meter{};       // ... its last sample
    // The plan (Plan): the pins pointed at the call's buffers (an input's,
    // or where an output's pin is written), the ports formed, the meters.
    struct PinPoint {
        Voice* voice;
        int32_t pin;
        int32_t input;   // the input port whose buffer it reads, or -1
        int32_t output;  // ... else the output port it is written for
    };
    std::array<PinPoint, kIns + kOuts> m_points{};
    int32_t m_pointCount = 0;
    std::array<int32_t, kOuts> m_forms{};
    int32_t m_formCount = 0;
    std::array<int32_t, kParamCount + 1> m_meters{};
    int32_t m_meterCount = 0;
    std::array<std::vector<float>, kOuts> m_scratch;
    std::array<std::vector<float>, kIns> m_copies;
    std::vector<float> m_silence;
    // The host's buffers of the last call, and the module's side of them.
    std::array<const float*, kIns> m_hostIn{};
    std::array<float*, kOuts> m_hostOut{};
    std::array<const float*, kIns> m_in{};
    std::array<float*, kOuts> m_out{};
    bool m_bound = false;    // the voices point at m_in and m_out, or m_inPlace is false
    bool m_inPlace = false;  // no input shares a buffer with an output
    bool m_pointed = true;   // the voices were pointed since the module's last call
    int32_t m_block = kDefaultBlock;
    float m_reduction = 0.0f;
    float m_ratio = 0.0f;           // the last ratio of peaks the reduction came from
    float m_ratioDecibels = 0.0f;   // ... in dB
    bool m_signal = false;  // a part of this call carried a signal
    bool m_ready = false;
    bool m_active = false;
    bool m_started = false;

    DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(VexlowPlugin)
};

// The plugin made last on this thread, for its entry (direct.h).
thread_local VexlowPlugin* t_made = nullptr;

}  // namespace

Plugin* createPlugin() {
    auto* plugin = new VexlowPlugin();
    t_made = plugin;
    return plugin;
}

END_NAMESPACE_DISTRHO

vxplug::Direct vxplug::TakeMade() {
    DISTRHO_NAMESPACE::VexlowPlugin* made = DISTRHO_NAMESPACE::t_made;
    DISTRHO_NAMESPACE::t_made = nullptr;
    return made ? DISTRHO_NAMESPACE::VexlowPlugin::DirectOf(made) : Direct{};
}
