// What the pack's audio modules cost per sample, against what the same work
// costs when nothing but the work is done.
//
// The built pack is loaded through vexhost's loader and every module is driven
// through the ABI exactly as a host drives it (makeModule, open, set_pin_buffer,
// set_pin_value, input_state_changed, process), with a host callback that does
// no checking of its own, so only the module's work and the ABI's dispatch are
// timed. Beside each module, in the same run and on the same buffers, runs its
// limit kernel: the bare arithmetic of the module's rule written here, called
// over the same stretches of samples.
//
// After the run one table is printed; README.md says how to read it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host.h"

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#endif

#if defined(__GNUC__)
#define BENCH_NOINLINE __attribute__((noinline))
#elif defined(_MSC_VER)
#define BENCH_NOINLINE __declspec(noinline)
#else
#define BENCH_NOINLINE
#endif

// The naive loop stays scalar: no auto-vectorisation of it by the compiler.
#if defined(__GNUC__) && !defined(__clang__)
#define BENCH_SCALAR __attribute__((optimize("no-tree-vectorize")))
#else
#define BENCH_SCALAR
#endif

namespace {

// One host block: every case runs its calls over these many samples of each
// pin's buffer, so noise does not repeat within a block.
constexpr int32_t kRegion = 2048;
constexpr int32_t kHostBlock = 1024;  // the block size the modules are told
constexpr float kRate = 44100.0f;
constexpr int32_t kMaxPins = 64;
constexpr size_t kPinStride = kRegion + 272;  // floats; 1088 bytes past 4096 multiples

// How the host calls: samples per call, and whether the host's own thread
// already flushes subnormals (then the pack leaves its mode alone).
struct CallCase {
    int32_t count;
    bool hostFlushes;
    const char* label;
};
constexpr CallCase kCallCases[] = {
    {1024, false, "1024"}, {64, false, "64"}, {7, false, "7"}, {7, true, "7 ftz"}};

// Sets flush-to-zero and denormals-are-zero on this thread while it lives,
// as a host that flushes on its audio thread does.
class HostFlush {
public:
    explicit HostFlush(bool on) {
#if defined(__SSE__) || defined(_M_X64)
        m_saved = _mm_getcsr();
        if (on) _mm_setcsr(m_saved | 0x8040u);
#else
        (void)on;
#endif
    }
    ~HostFlush() {
#if defined(__SSE__) || defined(_M_X64)
        _mm_setcsr(m_saved);
#endif
    }

private:
    unsigned m_saved = 0;
};

// ---- a host that only answers ---------------------------------------------------

struct HostSide {
    int32_t states[kMaxPins] = {};
    float current[kMaxPins] = {};
    int32_t clock = 0;
    bool sleepRequested = false;
    int64_t transmits = 0;
};

std::vector<HostSide*>& Hosts() {
    static std::vector<HostSide*> hosts;
    return hosts;
}

int32_t VX_CALL Callback(VxHandle* handle, int32_t opcode, int32_t index, int32_t, int32_t,
                         void* ptr) {
    HostSide& host = *Hosts()[static_cast<size_t>(handle->host_value)];
    const bool pinOk = index >= 0 && index < kMaxPins;
    switch (opcode) {
        case VX_AM_SAMPLE_CLOCK: return host.clock;
        case VX_AM_GET_STATE: return pinOk ? host.states[index] : ST_STOP;
        case VX_AM_TRANSMIT_STATE: ++host.transmits; return 0;
        case VX_AM_CURRENT_VALUE:
            if (ptr) *static_cast<float*>(ptr) = pinOk ? host.current[index] : 0.0f;
            return 0;
        case VX_AM_REQUEST_SLEEP: host.sleepRequested = true; return 0;
        default: return 0;
    }
}

// ---- one audio half, opened, with a buffer per audio pin ---------------------------

class Rig {
public:
    // Null with a reason when the pack does not make the module.
    static std::unique_ptr<Rig> Make(const vexhost::Pack& pack, int32_t index, std::string* why) {
        std::unique_ptr<Rig> rig(new Rig());
        rig->m_slot = static_cast<int32_t>(Hosts().size());
        Hosts().push_back(&rig->host);
        VxHandle* handle = pack.MakeModule(index, VX_KIND_AUDIO, &Callback, rig->m_slot);
        if (handle == nullptr) {
            *why = "not built";
            return nullptr;
        }
        const std::string problem = vexhost::CheckHandle(handle, VX_KIND_AUDIO);
        if (!problem.empty()) {
            *why = problem;
            return nullptr;
        }
        rig->plug = reinterpret_cast<VxAudioPlug*>(handle);
        rig->pins = vexhost::ReadPins(rig->plug, kMaxPins);
        rig->plug->set_sample_rate(rig->plug, kRate);
        rig->plug->set_block_size(rig->plug, kHostBlock);
        rig->plug->open(rig->plug);
        // Pins exist from open on: buffers and control values go in after it.
        // One arena, 4096-aligned, a pin every kPinStride floats: buffers start
        // on cache lines, and no two pins' samples near the same position share
        // their low twelve address bits (which would make loads wait on
        // unrelated stores, differently from one run to the next).
        rig->m_storage.assign(rig->pins.size() * kPinStride + 1024, 0.0f);
        rig->m_buffers.assign(rig->pins.size(), nullptr);
        const auto base = reinterpret_cast<uintptr_t>(rig->m_storage.data());
        float* arena = rig->m_storage.data() + ((4096 - base % 4096) % 4096) / sizeof(float);
        for (const vexhost::PinInfo& pin : rig->pins) {
            if (!pin.isAudio()) continue;
            float* aligned = arena + static_cast<size_t>(pin.index) * kPinStride;
            rig->m_buffers[static_cast<size_t>(pin.index)] = aligned;
            float start = 0.0f;
            if (pin.hasDefault) vexhost::ParseFloat(pin.defaultValue, &start);
            std::fill(aligned, aligned + kRegion, start);
            rig->plug->set_pin_buffer(rig->plug, pin.index, aligned);
        }
        for (const vexhost::PinInfo& pin : rig->pins) {
            if (!pin.isControlRate() || pin.direction != DR_IN || !pin.hasDefault) continue;
            vexhost::PinValue value;
            std::string ignored;
            if (vexhost::ParseValue(pin, pin.defaultValue, false, &value, &ignored))
                rig->plug->set_pin_value(rig->plug, pin.index, &value.bits);
        }
        return rig;
    }

    ~Rig() {
        if (plug) plug->close(plug);
        Hosts()[static_cast<size_t>(m_slot)] = nullptr;
    }

    int32_t Pin(const std::string& name) const {
        for (const auto& pin : pins)
            if (pin.name == name) return pin.index;
        return -1;
    }
    float* Buffer(int32_t pin) const {
        return pin >= 0 && static_cast<size_t>(pin) < m_buffers.size()
                   ? m_buffers[static_cast<size_t>(pin)]
                   : nullptr;
    }
    bool IsAudio(int32_t pin) const {
        return pin >= 0 && static_cast<size_t>(pin) < pins.size() &&
               pins[static_cast<size_t>(pin)].isAudio();
    }

    // A new value on a control-rate input, reported as a one-off change.
    void SetControl(int32_t pin, float value) {
        uint32_t bits = 0;
        const auto& info = pins[static_cast<size_t>(pin)];
        if (info.datatype == DT_FLOAT) {
            std::memcpy(&bits, &value, 4);
        } else {
            bits = static_cast<uint32_t>(static_cast<int32_t>(value));
        }
        plug->set_pin_value(plug, pin, &bits);
        host.states[pin] = ST_ONE_OFF;
        plug->input_state_changed(plug, pin);
        host.states[pin] = ST_STOP;
        host.sleepRequested = false;
    }

    // Every audio input changes to state, one InputStateChanged per input.
    void SetAudioInputs(int32_t state) {
        for (const auto& pin : pins) {
            if (!pin.isAudio() || pin.direction != DR_IN) continue;
            host.current[pin.index] = Buffer(pin.index)[0];
            host.states[pin.index] = state;
        }
        for (const auto& pin : pins)
            if (pin.isAudio() && pin.direction == DR_IN) plug->input_state_changed(plug, pin.index);
        host.sleepRequested = false;
    }

    HostSide host;
    VxAudioPlug* plug = nullptr;
    std::vector<vexhost::PinInfo> pins;

private:
    Rig() = default;
    int32_t m_slot = 0;
    std::vector<float> m_storage;
    std::vector<float*> m_buffers;
};

// ---- the limit kernels ---------------------------------------------------------------

// What a kernel works on: the rig's buffers and the kernel's own state.
struct Work {
    const float* in1 = nullptr;
    const float* in2 = nullptr;
    const float* peak = nullptr;
    float* out1 = nullptr;
    float* out2 = nullptr;
    float* out3 = nullptr;
    float env1 = 0.0f;
    float env2 = 0.0f;
    float attack = 0.0f;
    float release = 0.0f;
    float x[5] = {};
    float y[5] = {};
};
using KernelFn = void (*)(Work&, int32_t offset, int32_t count);

// exp(-1 / (time x rate x scale)), worked as the modules work their time inputs.
float Coefficient(float time, float rate, float scale) {
    const long double d = static_cast<long double>(time) * static_cast<long double>(rate) *
                          static_cast<long double>(scale);
    return static_cast<float>(std::exp(static_cast<double>(-1.0L / d)));
}

// Rectifier: the same bytes copied, both channels.
BENCH_NOINLINE void CopyKernel(Work& w, int32_t offset, int32_t count) {
    const size_t bytes = static_cast<size_t>(count) * sizeof(float);
    std::memcpy(w.out1 + offset, w.in1 + offset, bytes);
    std::memcpy(w.out2 + offset, w.in2 + offset, bytes);
}

// Limiter: rectify, maximum, target ratio, envelope step, two divisions.
BENCH_NOINLINE void LimiterKernel(Work& w, int32_t offset, int32_t count) {
    const float* in1 = w.in1 + offset;
    const float* in2 = w.in2 + offset;
    const float* peak = w.peak + offset;
    float* maxOut = w.out3 + offset;
    float* out1 = w.out1 + offset;
    float* out2 = w.out2 + offset;
    const double attack = w.attack;
    const double release = w.release;
    float env = w.env1;
    for (int32_t i = 0; i < count; ++i) {
        const float a = in1[i];
        const float b = in2[i];
        const float p = peak[i];
        const float m = std::max(std::fabs(a), std::fabs(b));
        maxOut[i] = m;
        const float x = std::max(p, m) / p;
        const double c = x >= env ? attack : release;
        env = static_cast<float>(x + (static_cast<double>(env) - x) * c);
        out1[i] = a / env;
        out2[i] = b / env;
    }
    w.env1 = env;
}

// Peak follower: two envelope recursions and their maximum.
BENCH_NOINLINE void FollowerKernel(Work& w, int32_t offset, int32_t count) {
    const float* in1 = w.in1 + offset;
    const float* in2 = w.in2 + offset;
    float* out = w.out1 + offset;
    const double attack = w.attack;
    const double decay = w.release;
    float e1 = w.env1;
    float e2 = w.env2;
    for (int32_t i = 0; i < count; ++i) {
        const float x1 = std::fabs(in1[i]);
        e1 = static_cast<float>(x1 + (static_cast<double>(e1) - x1) * (x1 >= e1 ? attack : decay));
        const float x2 = std::fabs(in2[i]);
        e2 = static_cast<float>(x2 + (static_cast<double>(e2) - x2) * (x2 >= e2 ? attack : decay));
        out[i] = std::max(e1, e2);
    }
    w.env1 = e1;
    w.env2 = e2;
}

// Decibel converter: one pow per sample.
BENCH_NOINLINE void PowKernel(Work& w, int32_t offset, int32_t count) {
    const float* in = w.in1 + offset;
    float* out = w.out1 + offset;
    for (int32_t i = 0; i < count; ++i)
        out[i] = static_cast<float>(std::pow(10.0, 0.5 * static_cast<double>(in[i])));
}

// Shaper: its rule, one sample at a time, tests in order.
BENCH_NOINLINE BENCH_SCALAR void ShaperKernel(Work& w, int32_t offset, int32_t count) {
    const float* in = w.in1 + offset;
    float* out = w.out1 + offset;
    const float* x = w.x;
    const float* y = w.y;
    float dx[4];
    float dy[4];
    for (int k = 0; k < 4; ++k) {
        dx[k] = x[k + 1] - x[k];
        dy[k] = y[k + 1] - y[k];
    }
    for (int32_t i = 0; i < count; ++i) {
        const float v = in[i];
        const double r = 10.0 * v;
        double t = r;
        if (x[0] <= r && r < x[1]) t = (r - x[0]) / dx[0] * dy[0] + y[0];
        if (x[1] <= r && r < x[2]) t = (r - x[1]) / dx[1] * dy[1] + y[1];
        if (x[2] <= r && r < x[3]) t = (r - x[2]) / dx[2] * dy[2] + y[2];
        if (x[3] <= r && r <= x[4]) t = (r - x[3]) / dx[3] * dy[3] + y[3];
        out[i] = static_cast<float>(t / 10.0 - v);
    }
}

// ---- the modules and their settings ------------------------------------------------

enum class Input { Noise, Subnormal, Silence };

// An audio input carrying noise in [lo, hi], or the constant lo when lo == hi.
struct Feed {
    const char* pin;
    float lo;
    float hi;
};
struct Control {
    const char* pin;
    float value;
};

struct AudioModule {
    const char* key;
    int32_t index;
    const char* kernelName;
    KernelFn kernel;
    std::vector<Feed> feeds;
    std::vector<Control> controls;
    std::vector<const char*> outputs;  // bound to out1, out2, out3 in this order
    const char* goal;                  // as printed
    double limit;                      // the ratio the goal allows
    bool bitsMatter;                   // the kernel computes the module's very results
};

const std::vector<AudioModule>& Modules() {
    static const std::vector<AudioModule> modules = {
        {"limiter",
         0,
         "bare envelope recursion",
         LimiterKernel,
         {{"Input 1", -1.0f, 1.0f}, {"Input 2", -1.0f, 1.0f}, {"Peak (V)", 0.8f, 0.8f}},
         {},
         {"Output 1", "Output 2", "Max Out"},
         "<= 1.25",
         1.25,
         true},
        {"shaper",
         1,
         "naive scalar loop",
         ShaperKernel,
         {{"INPUT", -7.0f, 1.0f}},
         {{"Y4", -22.5f}, {"Y5", -15.0f}},
         {"OUTPUT"},
         "<= 0.667",
         1.0 / 1.5,
         true},
        {"follower",
         8,
         "bare envelope recursions",
         FollowerKernel,
         {{"Input 1", -1.0f, 1.0f},
          {"Input 2", -1.0f, 1.0f},
          {"Attack (V / MS)", 0.1f, 0.1f},
          {"Decay (V / MS)", 5.0f, 5.0f}},
         {},
         {"Envelope Out >"},
         "<= 1.25",
         1.25,
         true},
        {"converter",
         11,
         "bare pow loop",
         PowKernel,
         {{"dB", -1.0f, 1.0f}},
         {},
         {"Volts"},
         "<= 1.05",
         1.05,
         true},
        {"rectifier",
         12,
         "copy of the bytes",
         CopyKernel,
         {{"Input 1", -1.0f, 1.0f}, {"Input 2", -1.0f, 1.0f}},
         {},
         {"Output 1", "Output 2"},
         "<= 1.5",
         1.5,
         false},
    };
    return modules;
}

constexpr int32_t kScalerIndex = 9;

// Fixed-seed white noise.
struct Noise {
    uint32_t state = 0x9E3779B9u;
    uint32_t Next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
    float Uniform(float lo, float hi) {
        return lo + (hi - lo) * static_cast<float>(Next() >> 8) * (1.0f / 16777216.0f);
    }
    // A subnormal of random sign and magnitude, never 0.
    float Subnormal() {
        uint32_t bits = Next();
        bits = (bits & 0x80000000u) | ((bits & 0x007FFFFFu) | 1u);
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
};

// A module set up to run: its rig and its kernel on the rig's buffers.
struct Setup {
    std::unique_ptr<Rig> rig;
    Work work;
    std::string problem;
};

void Fill(Rig& rig, const AudioModule& m, Input input, uint32_t seed) {
    Noise noise;
    noise.state ^= seed;
    for (const Feed& feed : m.feeds) {
        float* buffer = rig.Buffer(rig.Pin(feed.pin));
        for (int32_t i = 0; i < kRegion; ++i) {
            if (feed.lo == feed.hi) {
                buffer[i] = feed.lo;
            } else if (input == Input::Subnormal) {
                buffer[i] = noise.Subnormal();
            } else if (input == Input::Silence) {
                buffer[i] = 0.0f;
            } else {
                buffer[i] = noise.Uniform(feed.lo, feed.hi);
            }
        }
    }
    if (m.index == 1 && input == Input::Noise) {
        // Breakpoints and the values around them, among the noise.
        const float edges[] = {-6.0f, -4.5f, -3.0f, -1.5f, 0.0f, 0.1f, -7.0f, -1.0f};
        float* buffer = rig.Buffer(rig.Pin(m.feeds[0].pin));
        for (size_t k = 0; k < std::size(edges); ++k) buffer[k * 97] = edges[k];
    }
}

void RunModule(Rig& rig, int32_t count, int32_t samples) {
    VxAudioPlug* plug = rig.plug;
    for (int32_t offset = 0; offset + count <= samples; offset += count)
        plug->process(plug, offset, count);
}

void RunKernel(KernelFn kernel, Work& work, int32_t count, int32_t samples) {
    for (int32_t offset = 0; offset + count <= samples; offset += count)
        kernel(work, offset, count);
}

int32_t SamplesFor(int32_t count) {
    return kRegion / count * count;
}

// Makes a module's rig, feeds it, sets its controls, starts its inputs
// streaming and binds its kernel; a problem text when it cannot.
Setup Prepare(const vexhost::Pack& pack, const AudioModule& m, Input input) {
    Setup s;
    s.rig = Rig::Make(pack, m.index, &s.problem);
    if (!s.rig) return s;
    Rig& rig = *s.rig;
    for (const Feed& feed : m.feeds)
        if (!rig.IsAudio(rig.Pin(feed.pin)))
            s.problem = std::string("no audio pin \"") + feed.pin + "\"";
    for (const char* out : m.outputs)
        if (!rig.IsAudio(rig.Pin(out))) s.problem = std::string("no audio pin \"") + out + "\"";
    for (const Control& c : m.controls)
        if (rig.Pin(c.pin) < 0 || rig.IsAudio(rig.Pin(c.pin)))
            s.problem = std::string("no control pin \"") + c.pin + "\"";
    if (!s.problem.empty()) {
        s.rig.reset();
        return s;
    }
    Fill(rig, m, input == Input::Silence ? Input::Noise : input, 0);
    for (const Control& c : m.controls) rig.SetControl(rig.Pin(c.pin), c.value);
    rig.SetAudioInputs(ST_RUN);

    Work& w = s.work;
    w.in1 = rig.Buffer(rig.Pin(m.feeds[0].pin));
    w.in2 = m.feeds.size() > 1 ? rig.Buffer(rig.Pin(m.feeds[1].pin)) : nullptr;
    float* outs[3] = {};
    for (size_t k = 0; k < m.outputs.size(); ++k) outs[k] = rig.Buffer(rig.Pin(m.outputs[k]));
    w.out1 = outs[0];
    w.out2 = outs[1];
    w.out3 = outs[2];
    switch (m.index) {
        case 0:
            w.peak = rig.Buffer(rig.Pin("Peak (V)"));
            w.release = Coefficient(rig.Buffer(rig.Pin("Release (V)"))[0], kRate, 0.01f);
            break;
        case 1: {
            const float xs[5] = {-60.0f, -45.0f, -30.0f, -15.0f, 0.0f};
            const float ys[5] = {-60.0f, -45.0f, -30.0f, -22.5f, -15.0f};
            std::copy(std::begin(xs), std::end(xs), w.x);
            std::copy(std::begin(ys), std::end(ys), w.y);
            break;
        }
        case 8:
            w.attack = Coefficient(rig.Buffer(rig.Pin("Attack (V / MS)"))[0], kRate, 0.01f);
            w.release = Coefficient(rig.Buffer(rig.Pin("Decay (V / MS)"))[0], kRate, 0.01f);
            break;
        default: break;
    }

    if (input == Input::Silence) {
        // A long stretch of noise, then silence until every state has decayed
        // as far as it goes; the kernel walks the same way on its own state.
        for (int k = 0; k < 64; ++k) {
            RunModule(rig, kHostBlock, kRegion);
            RunKernel(m.kernel, w, kHostBlock, kRegion);
        }
        Fill(rig, m, Input::Silence, 0);
        for (int k = 0; k < 512; ++k) {
            RunModule(rig, kHostBlock, kRegion);
            RunKernel(m.kernel, w, kHostBlock, kRegion);
        }
    }
    return s;
}

// Whether module and kernel give the same bits on the same noise, in calls
// of 1024 and of 7, two passes over the buffers each.
std::string CompareBits(const vexhost::Pack& pack, const AudioModule& m) {
    if (!m.bitsMatter) return "n/a";
    for (int32_t count : {kHostBlock, 7}) {
        const int32_t samples = SamplesFor(count);
        std::vector<std::vector<uint32_t>> want;
        {
            Setup s = Prepare(pack, m, Input::Noise);
            if (!s.rig) return "-";
            for (int pass = 0; pass < 2; ++pass) {
                RunKernel(m.kernel, s.work, count, samples);
                for (const char* out : m.outputs) {
                    const float* b = s.rig->Buffer(s.rig->Pin(out));
                    std::vector<uint32_t> bits(static_cast<size_t>(samples));
                    std::memcpy(bits.data(), b, sizeof(float) * bits.size());
                    want.push_back(std::move(bits));
                }
            }
        }
        Setup s = Prepare(pack, m, Input::Noise);
        size_t k = 0;
        for (int pass = 0; pass < 2; ++pass) {
            RunModule(*s.rig, count, samples);
            for (const char* out : m.outputs) {
                const float* b = s.rig->Buffer(s.rig->Pin(out));
                for (size_t i = 0; i < static_cast<size_t>(samples); ++i) {
                    uint32_t got;
                    std::memcpy(&got, b + i, 4);
                    // A NaN is the same result whatever its payload.
                    const bool bothNan =
                        std::isnan(b[i]) && (want[k][i] & 0x7FFFFFFFu) > 0x7F800000u;
                    if (got != want[k][i] && !bothNan) return "DIFFER";
                }
                ++k;
            }
        }
    }
    return "same";
}

// ---- collecting the runs -------------------------------------------------------------

// Each case times its parts one after the other within every iteration (in
// turned order every other iteration), so a part and the part it is compared
// with share the machine's every slow spell. A repetition reports each part's
// ns per sample (or per input change) as a counter.
using Part = std::pair<std::string, std::function<void()>>;

class TableReporter : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context& context) override {
        m_cpus = context.cpu_info.num_cpus;
        m_mhz = context.cpu_info.cycles_per_second / 1e6;
        m_scaling = context.cpu_info.scaling == benchmark::CPUInfo::ENABLED;
        return true;
    }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration) continue;
            const std::string& name = run.run_name.function_name;
            if (run.error_occurred) {
                errors[name] = run.error_message;
                continue;
            }
            std::map<std::string, double> parts;
            for (const auto& [counter, value] : run.counters) parts[counter] = value.value;
            reps[name].push_back(std::move(parts));
        }
        std::fputc('.', stderr);
    }
    void Finalize() override {
        std::fputc('\n', stderr);
        std::fflush(stderr);
    }

    // Per case, per repetition: each part's cost.
    std::map<std::string, std::vector<std::map<std::string, double>>> reps;
    std::map<std::string, std::string> errors;
    int m_cpus = 0;
    double m_mhz = 0;
    bool m_scaling = false;
};

double Median(std::vector<double> v) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

// The median over the repetitions of a case of part a, or of a / b.
double MedianOf(const TableReporter& r, const std::string& name, const std::string& a,
                const std::string& b = "") {
    auto it = r.reps.find(name);
    if (it == r.reps.end()) return NAN;
    std::vector<double> values;
    for (const auto& parts : it->second) {
        auto x = parts.find(a);
        if (x == parts.end()) continue;
        if (b.empty()) {
            values.push_back(x->second);
        } else if (auto y = parts.find(b); y != parts.end()) {
            values.push_back(x->second / y->second);
        }
    }
    return Median(values);
}

// ---- registering the cases -----------------------------------------------------------

struct Options {
    std::string packPath = VEXLOW_PACK_PATH;
    int repetitions = 15;
    double minTime = 0.02;
    bool smoke = false;
};

struct Registered {
    std::vector<std::unique_ptr<Setup>> setups;  // kept alive through the run
    std::map<int32_t, std::string> notBuilt;     // module index -> why
    std::map<int32_t, std::string> bits;
    std::string scalerProblem;
};

// A case whose parts each do perIteration samples (or changes) of work.
void Register(const std::string& name, double perIteration, const Options& o, bool hostFlushes,
              std::vector<Part> parts) {
    using Clock = std::chrono::steady_clock;
    benchmark::RegisterBenchmark(
        name.c_str(),
        [parts, perIteration, hostFlushes](benchmark::State& st) {
            HostFlush mode(hostFlushes);
            std::vector<double> seconds(parts.size(), 0.0);
            bool turned = false;
            for (auto _ : st) {
                double total = 0.0;
                for (size_t n = 0; n < parts.size(); ++n) {
                    const size_t k = turned ? parts.size() - 1 - n : n;
                    const auto t0 = Clock::now();
                    parts[k].second();
                    benchmark::ClobberMemory();
                    const double d = std::chrono::duration<double>(Clock::now() - t0).count();
                    seconds[k] += d;
                    total += d;
                }
                turned = !turned;
                st.SetIterationTime(total);
            }
            const double per = static_cast<double>(st.iterations()) * perIteration;
            for (size_t k = 0; k < parts.size(); ++k)
                st.counters[parts[k].first] = seconds[k] * 1e9 / per;
        })
        ->UseManualTime()
        ->Unit(benchmark::kNanosecond)
        ->MinTime(o.minTime)
        ->Repetitions(o.repetitions)
        ->ReportAggregatesOnly(false);
}

void RegisterAudio(const vexhost::Pack& pack, const Options& o, Registered& reg) {
    for (const AudioModule& m : Modules()) {
        Setup* by[3] = {};
        for (Input input : {Input::Noise, Input::Subnormal, Input::Silence}) {
            auto setup = std::make_unique<Setup>(Prepare(pack, m, input));
            if (!setup->rig) {
                reg.notBuilt[m.index] = setup->problem;
                break;
            }
            by[static_cast<int>(input)] = setup.get();
            reg.setups.push_back(std::move(setup));
        }
        if (reg.notBuilt.count(m.index)) continue;
        const std::string key = m.key;
        const KernelFn k = m.kernel;
        Setup* noise = by[0];
        for (const CallCase& c : kCallCases) {
            const int32_t count = c.count;
            const int32_t samples = SamplesFor(count);
            Register(
                key + "/" + c.label, samples, o, c.hostFlushes,
                {{"module", [noise, count, samples] { RunModule(*noise->rig, count, samples); }},
                 {"kernel",
                  [noise, count, samples, k] { RunKernel(k, noise->work, count, samples); }}});
        }
        std::vector<Part> parts;
        const char* names[3] = {"noise", "subnormal", "silence"};
        for (int i = 0; i < 3; ++i) {
            Setup* s = by[i];
            parts.push_back({names[i], [s] { RunModule(*s->rig, kHostBlock, kRegion); }});
            parts.push_back({std::string("kernel ") + names[i],
                             [s, k] { RunKernel(k, s->work, kHostBlock, kRegion); }});
        }
        Register(key + "/denormals", kRegion, o, false, std::move(parts));
        reg.bits[m.index] = CompareBits(pack, m);
    }
}

// The float scaler streams nothing: its work is one multiply-add per input
// change, done in InputStateChanged, after which the host makes one process
// call that puts it to sleep again. What a change costs is timed.
constexpr int32_t kChanges = 256;

BENCH_NOINLINE void ScalerKernel(const float* in, float multiply, float add, float* out,
                                 int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        out[i] = static_cast<float>(static_cast<double>(multiply) * in[i] + add);
}

void RegisterScaler(const vexhost::Pack& pack, const Options& o, Registered& reg) {
    auto setup = std::make_unique<Setup>();
    setup->rig = Rig::Make(pack, kScalerIndex, &setup->problem);
    if (!setup->rig) {
        reg.scalerProblem = setup->problem;
        return;
    }
    Rig* rig = setup->rig.get();
    const int32_t input = rig->Pin("INPUT");
    if (input < 0 || rig->Pin("MULTIPLY") < 0 || rig->Pin("ADD") < 0) {
        reg.scalerProblem = "pins INPUT, MULTIPLY, ADD not found";
        return;
    }
    rig->SetControl(rig->Pin("MULTIPLY"), 1.5f);
    rig->SetControl(rig->Pin("ADD"), 0.25f);
    reg.setups.push_back(std::move(setup));
    static std::vector<float> values = [] {
        Noise noise;
        std::vector<float> v(kChanges);
        for (float& x : v) x = noise.Uniform(-1.0f, 1.0f);
        return v;
    }();
    static std::vector<float> results(kChanges);
    Register(
        "scaler/change", kChanges, o, false,
        {{"module",
          [rig, input] {
              VxAudioPlug* plug = rig->plug;
              for (int32_t k = 0; k < kChanges; ++k) {
                  plug->set_pin_value(plug, input, &values[static_cast<size_t>(k)]);
                  rig->host.states[input] = ST_ONE_OFF;
                  plug->input_state_changed(plug, input);
                  rig->host.states[input] = ST_STOP;
                  plug->process(plug, 0, kHostBlock);  // the one call, which sleeps
              }
          }},
         {"kernel", [] { ScalerKernel(values.data(), 1.5f, 0.25f, results.data(), kChanges); }}});
}

// ---- sleep: the host makes no process call once a module has asked to sleep ---

struct SleepRow {
    std::string name;
    std::string problem;
    int64_t callsToSleep = -1;
    int64_t callsAfter = 0;
};

// The host loop over blocks: a process call per block unless asleep.
int64_t HostBlocks(Rig& rig, int64_t blocks, bool* asleep) {
    int64_t calls = 0;
    for (int64_t b = 0; b < blocks; ++b) {
        if (*asleep) continue;
        rig.plug->process(rig.plug, 0, kHostBlock);
        ++calls;
        rig.host.clock += kHostBlock;
        if (rig.host.sleepRequested) *asleep = true;
    }
    return calls;
}

SleepRow SleepOf(const vexhost::Pack& pack, const AudioModule& m) {
    SleepRow row;
    Setup s = Prepare(pack, m, Input::Noise);
    if (!s.rig) {
        row.problem = s.problem;
        return row;
    }
    Rig& rig = *s.rig;
    bool asleep = false;
    HostBlocks(rig, 4, &asleep);
    rig.SetAudioInputs(ST_STOP);
    asleep = false;
    int64_t calls = 0;
    for (int b = 0; b < 100000 && !asleep; ++b) calls += HostBlocks(rig, 1, &asleep);
    if (!asleep) return row;
    row.callsToSleep = calls;
    row.callsAfter = HostBlocks(rig, 100, &asleep);
    return row;
}

SleepRow ScalerSleep(const vexhost::Pack& pack) {
    SleepRow row;
    std::unique_ptr<Rig> rig = Rig::Make(pack, kScalerIndex, &row.problem);
    if (!rig) return row;
    bool asleep = false;
    HostBlocks(*rig, 1, &asleep);
    rig->SetControl(rig->Pin("INPUT"), 2.5f);
    asleep = false;
    int64_t calls = 0;
    for (int b = 0; b < 1000 && !asleep; ++b) calls += HostBlocks(*rig, 1, &asleep);
    if (!asleep) return row;
    row.callsToSleep = calls;
    row.callsAfter = HostBlocks(*rig, 100, &asleep);
    return row;
}

// ---- the table -----------------------------------------------------------------------

std::string ModuleName(const vexhost::Pack& pack, int32_t index) {
    ModuleProperties p{};
    if (!pack.GetModuleProperties(index, &p) || p.name == nullptr)
        return "#" + std::to_string(index);
    return p.name;
}

std::string Num(double v, const char* format = "%.2f") {
    if (std::isnan(v)) return "-";
    char text[32];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

void PrintTable(const vexhost::Pack& pack, const Registered& reg, const TableReporter& r,
                const Options& o, const std::vector<SleepRow>& sleeps) {
    std::printf("\nVexlow II audio modules against their limit kernels\n");
    std::printf("ns per sample, medians of %d repetitions; %d CPUs at %.0f MHz%s%s\n",
                o.repetitions, r.m_cpus, r.m_mhz, r.m_scaling ? ", frequency scaling on" : "",
                o.smoke ? "; SMOKE RUN, figures mean nothing" : "");
    std::printf("\n%-26s %-24s %6s %8s %8s %7s  %-9s %-6s %s\n", "module", "kernel", "calls",
                "module", "kernel", "ratio", "goal", "", "bits");
    int missed = 0;
    for (const AudioModule& m : Modules()) {
        const std::string name = ModuleName(pack, m.index);
        auto nb = reg.notBuilt.find(m.index);
        if (nb != reg.notBuilt.end()) {
            std::printf("%-26s %-24s %s\n", name.c_str(), m.kernelName, nb->second.c_str());
            continue;
        }
        bool first = true;
        for (const CallCase& c : kCallCases) {
            const std::string key = std::string(m.key) + "/" + c.label;
            const double mod = MedianOf(r, key, "module");
            const double ker = MedianOf(r, key, "kernel");
            const double ratio = MedianOf(r, key, "module", "kernel");
            const bool met = ratio <= m.limit;
            if (!met) ++missed;
            std::printf("%-26s %-24s %6s %8s %8s %7s  %-9s %-6s %s\n", first ? name.c_str() : "",
                        first ? m.kernelName : "", c.label, Num(mod).c_str(), Num(ker).c_str(),
                        Num(ratio, "%.3f").c_str(), m.goal, met ? "met" : "MISSED",
                        first ? reg.bits.at(m.index).c_str() : "");
            first = false;
        }
    }
    {
        const std::string name = ModuleName(pack, kScalerIndex);
        if (!reg.scalerProblem.empty()) {
            std::printf("%-26s %-24s %s\n", name.c_str(), "multiply-add",
                        reg.scalerProblem.c_str());
        } else {
            std::printf("%-26s %-24s %6s %8s %8s %7s  %s\n", name.c_str(), "multiply-add", "change",
                        Num(MedianOf(r, "scaler/change", "module")).c_str(),
                        Num(MedianOf(r, "scaler/change", "kernel")).c_str(),
                        Num(MedianOf(r, "scaler/change", "module", "kernel"), "%.1f").c_str(),
                        "no goal: ns per input change, see README");
        }
    }

    std::printf("\nDenormals: calls of 1024; ratio = cost on that input / cost on white noise\n");
    std::printf("%-26s %8s %9s %7s %8s %7s  %-6s | kernel: %9s %7s\n", "module", "noise",
                "subnormal", "ratio", "silence", "ratio", "<= 1.2", "subnormal", "silence");
    for (const AudioModule& m : Modules()) {
        if (reg.notBuilt.count(m.index)) continue;
        const std::string key = std::string(m.key) + "/denormals";
        const double sub = MedianOf(r, key, "subnormal", "noise");
        const double sil = MedianOf(r, key, "silence", "noise");
        const bool met = sub <= 1.2 && sil <= 1.2;
        if (!met) ++missed;
        std::printf("%-26s %8s %9s %7s %8s %7s  %-6s | ratios: %9s %7s\n",
                    ModuleName(pack, m.index).c_str(), Num(MedianOf(r, key, "noise")).c_str(),
                    Num(MedianOf(r, key, "subnormal")).c_str(), Num(sub, "%.3f").c_str(),
                    Num(MedianOf(r, key, "silence")).c_str(), Num(sil, "%.3f").c_str(),
                    met ? "met" : "MISSED",
                    Num(MedianOf(r, key, "kernel subnormal", "kernel noise"), "%.2f").c_str(),
                    Num(MedianOf(r, key, "kernel silence", "kernel noise"), "%.2f").c_str());
    }

    std::printf("\nSleep: inputs stopped, one call per block of %d while awake\n", kHostBlock);
    std::printf("%-34s %18s %26s\n", "module", "calls until sleep", "calls in next 100 blocks");
    for (const SleepRow& row : sleeps) {
        if (!row.problem.empty()) {
            std::printf("%-34s %s\n", row.name.c_str(), row.problem.c_str());
        } else if (row.callsToSleep < 0) {
            ++missed;
            std::printf("%-34s %18s\n", row.name.c_str(), "NEVER SLEPT");
        } else {
            if (row.callsAfter != 0) ++missed;
            std::printf("%-34s %18lld %26lld\n", row.name.c_str(),
                        static_cast<long long>(row.callsToSleep),
                        static_cast<long long>(row.callsAfter));
        }
    }
    for (const auto& [name, message] : r.errors)
        std::printf("error in %s: %s\n", name.c_str(), message.c_str());
    std::printf("\n%s\n", missed == 0 ? "every goal met"
                                      : (std::to_string(missed) + " goal(s) missed").c_str());
}

// Takes the bench's own options out of argv, leaving Google Benchmark's.
Options ParseOptions(int* argc, char** argv) {
    Options o;
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("--pack=", 0) == 0) {
            o.packPath = a.substr(7);
        } else if (a.rfind("--reps=", 0) == 0) {
            o.repetitions = std::max(1, std::atoi(a.c_str() + 7));
        } else if (a.rfind("--min-time=", 0) == 0) {
            o.minTime = std::atof(a.c_str() + 11);
        } else if (a == "--smoke") {
            o.smoke = true;
            o.repetitions = 1;
            o.minTime = 0.0005;
        } else {
            argv[kept++] = argv[i];
        }
    }
    *argc = kept;
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    Options o = ParseOptions(&argc, argv);
    vexhost::Pack pack;
    std::string error;
    if (!pack.Load(o.packPath, &error)) {
        std::fprintf(stderr, "vexlow_bench: %s\n", error.c_str());
        return 2;
    }
    // Repetitions of different cases interleaved at random, so that a slow
    // spell of the machine does not fall on one side of a ratio.
    std::vector<char*> args(argv, argv + argc);
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    args.insert(args.begin() + 1, interleave);
    int n = static_cast<int>(args.size());
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 2;

    Registered reg;
    RegisterAudio(pack, o, reg);
    RegisterScaler(pack, o, reg);
    std::vector<SleepRow> sleeps;
    for (const AudioModule& m : Modules()) {
        SleepRow row = SleepOf(pack, m);
        row.name = ModuleName(pack, m.index);
        sleeps.push_back(row);
    }
    SleepRow scaler = ScalerSleep(pack);
    scaler.name = ModuleName(pack, kScalerIndex) + " (after a change)";
    sleeps.push_back(scaler);

    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintTable(pack, reg, reporter, o, sleeps);
    benchmark::Shutdown();
    return 0;
}
