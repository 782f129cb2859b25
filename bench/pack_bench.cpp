// What the pack's audio modules cost per sample, against what the same work
// costs when nothing but the work is done.
//
// The built pack is loaded through the host kit's loader and every module is
// driven through the ABI exactly as a host drives it (makeModule, open,
// set_pin_buffer, set_pin_value, input_state_changed, process), on the kit's
// audio host (its pin records, stream states, one-off changes, sleep and
// answers to the module's requests) with no checking of its own; the timed
// calls are the module's process calls alone, so only the module's work and the
// ABI's dispatch are timed. Beside each module, in the same run and on the same
// buffers, runs its yardstick, the limit kernel: the bare arithmetic of the
// module's rule written apart from the pack (yardsticks.cpp), called over the
// same stretches of samples; where the bench was built with faust, the module's
// rule written in Faust (faust/*.dsp), called as a Faust host calls it; and in
// rows of their own, the pack's own kernels (pack/dsp/, linked from the library
// the pack is made of) called directly, against the same yardstick.
//
// Modules are found through the pack's notes file, whose bench lines give
// the registry id of the module each of the bench's cases times, so the
// bench names no module and times the same ones whatever the order of the
// pack's registry. The notes name their pins too: a case's noise goes to the
// module's main inputs (the notes' `inputs` line), its outputs are taken in
// the order of the notes' pin rows, and the few pins a case sets and its
// yardstick reads are those its bench line names, in the case's order.
//
// After the run one table is printed, or every figure as tab-separated lines
// (--tsv); --table sets such files of several builds side by side. docs/bench.md
// says how to read the table.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../pack/math/exact_math.h"
#include "base/values.h"
#include "faust_versions.h"
#include "harness.h"
#include "hostkit/audio_host.h"
#include "hostkit/pack.h"
#include "hostkit/utf8_path.h"
#include "notes/notes_file.h"
#include "pack_kernels.h"
#include "report.h"
#include "yardsticks.h"
#ifdef VEXLOW_BENCH_PLUGINS
#include "plugin_bench.h"
#endif

#include "hostkit/windows_headers.h"

namespace {

using bench::KernelFn;
using bench::Work;

// One host block: every case runs its calls over these many samples of each
// pin's buffer, so noise does not repeat within a block.
constexpr int32_t kRegion = 2048;
constexpr int32_t kHostBlock = 1024;  // the block size the modules are told
constexpr float kRate = 44100.0f;
constexpr size_t kPinStride = kRegion + 272;  // floats; 1088 bytes past 4096 multiples

// ---- one audio half, opened, with a buffer per audio pin ---------------------------

// The registry index of the module with this id; -1 when the pack has none.
int32_t IndexOf(const hostkit::Pack& pack, const std::string& id) {
    for (const hostkit::ModuleInfo& m : pack.List())
        if (m.id == id) return m.index;
    return -1;
}

// Every living rig has a slot; its number is the host value its half
// carries.
hostkit::SlotTable& Slots() {
    static hostkit::SlotTable slots(1024);
    return slots;
}

// A module's audio half on the host kit, its stream pins' buffers in the
// bench's own arena, given once after open.
class Rig {
public:
    // Null with a reason when the pack does not make the module.
    static std::unique_ptr<Rig> Make(const hostkit::Pack& pack, const std::string& id,
                                     std::string* why) {
        const int32_t index = IndexOf(pack, id);
        if (index < 0) {
            *why = "not built";
            return nullptr;
        }
        std::unique_ptr<Rig> rig(new Rig());
        rig->m_slot = Slots().Take(rig.get());
        if (rig->m_slot < 0) {
            *why = "too many instances at once";
            return nullptr;
        }
        VxHandle* handle = pack.MakeModule(index, VX_KIND_AUDIO, &Callback, rig->m_slot);
        if (handle == nullptr) {
            *why = "not built";
            return nullptr;
        }
        const std::string problem = hostkit::CheckHandle(handle, VX_KIND_AUDIO);
        if (!problem.empty()) {
            *why = problem;
            return nullptr;
        }
        rig->plug = reinterpret_cast<VxAudioPlug*>(handle);
        hostkit::AudioHost& host = rig->m_host;
        host.Attach(rig->plug);
        rig->plug->set_sample_rate(rig->plug, kRate);
        rig->plug->set_block_size(rig->plug, kHostBlock);
        host.OpenModule();
        // Pins exist from open on: buffers and control values go in after it.
        // One arena, 4096-aligned, a pin every kPinStride floats: buffers start
        // on cache lines, and no two pins' samples near the same position share
        // their low twelve address bits (which would make loads wait on
        // unrelated stores, differently from one run to the next).
        const size_t pins = host.Pins().size();
        rig->m_storage.assign(pins * kPinStride + 1024, 0.0f);
        const auto base = reinterpret_cast<uintptr_t>(rig->m_storage.data());
        float* arena = rig->m_storage.data() + ((4096 - base % 4096) % 4096) / sizeof(float);
        for (const int32_t i : host.Streams()) {
            hostkit::HostPin& pin = host.At(i);
            float* aligned = arena + static_cast<size_t>(i) * kPinStride;
            float start = 0.0f;
            if (pin.info.hasDefault) vexhost::ParseFloat(pin.info.defaultValue, &start);
            std::fill(aligned, aligned + kRegion, start);
            // Given once: the kit passes a buffer on again only when it moves.
            pin.buffer = pin.given = aligned;
            rig->plug->set_pin_buffer(rig->plug, i, aligned);
        }
        for (const hostkit::HostPin& pin : host.Pins()) {
            const hostkit::PinInfo& info = pin.info;
            if (!info.isControlRate() || info.direction != DR_IN || !info.hasDefault) continue;
            vexhost::PinValue value;
            std::string ignored;
            if (vexhost::ParseValue(info, info.defaultValue, false, &value, &ignored))
                rig->plug->set_pin_value(rig->plug, info.index, &value.bits);
        }
        return rig;
    }

    ~Rig() {
        m_host.Detach();
        Slots().Release(m_slot);
    }

    const std::vector<hostkit::HostPin>& Pins() const { return m_host.Pins(); }
    int32_t Pin(const std::string& name) const {
        for (const hostkit::HostPin& pin : Pins())
            if (pin.info.name == name) return pin.info.index;
        return -1;
    }
    bool Has(int32_t pin) const { return m_host.InTable(pin); }
    // An audio pin's buffer; null for any other pin.
    float* Buffer(int32_t pin) const { return IsAudio(pin) ? m_host.At(pin).buffer : nullptr; }
    bool IsAudio(int32_t pin) const { return m_host.InTable(pin) && m_host.At(pin).info.isAudio(); }

    // A new value on a control-rate input, reported as a one-off change.
    void SetControl(int32_t pin, float value) {
        uint32_t bits = 0;
        if (m_host.At(pin).info.datatype == DT_FLOAT) {
            std::memcpy(&bits, &value, 4);
        } else {
            bits = static_cast<uint32_t>(static_cast<int32_t>(value));
        }
        plug->set_pin_value(plug, pin, &bits);
        m_host.ChangeState(pin, ST_ONE_OFF);
    }

    // Every audio input changes to state, one InputStateChanged per input,
    // in pin order.
    void SetAudioInputs(int32_t state) {
        for (const int32_t i : m_host.Streams())
            if (m_host.At(i).info.direction == DR_IN) m_host.ChangeState(i, state);
    }

    // One process call as a host makes it: none while the module sleeps (its
    // outputs hold their last sample), the clock on by count. True when the
    // module was called.
    bool HostCall(int32_t offset, int32_t count) { return m_host.Process(offset, count); }
    bool Asleep() const { return m_host.Asleep(); }

    VxAudioPlug* plug = nullptr;

private:
    // The kit's bookkeeping; a stream pin's CurrentValue is the first sample
    // of its buffer, where the calls that follow a state change start.
    class Host final : public hostkit::AudioHost {
    public:
        Host()
            : AudioHost({hostkit::OneOffEnds::Stopped, hostkit::GiveBuffers::WhenMoved,
                         hostkit::TransmitReads::ControlRatePins}) {}

    protected:
        float CurrentValue(int32_t pin) override {
            const float* buffer = At(pin).buffer;
            return buffer ? buffer[0] : 0.0f;
        }
    };

    static int32_t VX_CALL Callback(VxHandle* handle, int32_t opcode, int32_t index, int32_t,
                                    int32_t, void* ptr) {
        auto* rig = handle ? static_cast<Rig*>(Slots().Owner(handle->host_value)) : nullptr;
        return rig ? rig->m_host.Answer(opcode, index, ptr) : 0;
    }

    Rig() = default;
    Host m_host;
    int32_t m_slot = -1;
    std::vector<float> m_storage;
};

// ---- the modules and their settings ------------------------------------------------

enum class Input { Noise, Subnormal, Silence };

// An audio input carrying noise in [lo, hi], or the constant lo when lo == hi.
struct Feed {
    int32_t pin;
    float lo;
    float hi;
};

// The pins each case sets and its yardstick reads, by their place among the
// pins its bench line names (in the notes file): the limiter's peak and
// release, the shaper's Y4 and Y5, the follower's attack and decay, the
// scaler's input, multiplier and offset.
enum LimiterPin : int32_t { kLimiterPeak, kLimiterRelease, kLimiterPins };
enum ShaperPin : int32_t { kShaperY4, kShaperY5, kShaperPins };
enum FollowerPin : int32_t { kFollowerAttack, kFollowerDecay, kFollowerPins };
enum ScalerPin : int32_t { kScalerInput, kScalerMultiply, kScalerAdd, kScalerPins };

// A sample-stream input a case sets to noise in [lo, hi] (a constant where
// lo == hi), and a control-rate input a case sets to a value: the pin by
// its place in the case's bench line.
struct CaseFeed {
    int32_t place;
    float lo;
    float hi;
};
struct CaseControl {
    int32_t place;
    float value;
};

struct AudioModule {
    const char* key;  // the case key of the notes file's bench lines
    const char* kernelName;
    KernelFn kernel;
    const char* packKernelName;  // the pack's own kernel, timed in a row of its own
    KernelFn packKernel;
    // The noise on the module's main inputs, the notes' `inputs`, in order.
    float lo;
    float hi;
    // How many pins the case's bench line names; its other sample-stream
    // inputs that the case sets, after the main ones; its control inputs.
    int32_t pinCount;
    std::vector<CaseFeed> settings;
    std::vector<CaseControl> controls;
    const char* goal;  // as printed
    double limit;      // the ratio the goal allows
    bool bitsMatter;   // the kernel computes the module's very results
    // Values put among the first feed's noise, one every 97 samples.
    std::vector<float> marks;
    // Gives the kernel the module's settings, read from the rig's pins
    // (those of the bench line, in its order).
    void (*bind)(const Rig& rig, const std::vector<int32_t>& pins, Work& w);
};

void BindLimiter(const Rig& rig, const std::vector<int32_t>& pins, Work& w);
void BindShaper(const Rig& rig, const std::vector<int32_t>& pins, Work& w);
void BindFollower(const Rig& rig, const std::vector<int32_t>& pins, Work& w);
void BindNothing(const Rig&, const std::vector<int32_t>&, Work&) {}

const std::vector<AudioModule>& Modules() {
    static const std::vector<AudioModule> modules = {
        {"limiter",
         "bare envelope recursion",
         bench::LimiterKernel,
         "pack kernel LimitFour",
         bench::PackLimiter,
         -1.0f,
         1.0f,
         kLimiterPins,
         {{kLimiterPeak, 0.8f, 0.8f}},
         {},
         "<= 1.25",
         1.25,
         true,
         {},
         BindLimiter},
        {"shaper",
         "naive scalar loop",
         bench::ShaperKernel,
         "pack kernel Shape",
         bench::PackShaper,
         -7.0f,
         1.0f,
         kShaperPins,
         {},
         {{kShaperY4, -22.5f}, {kShaperY5, -15.0f}},
         "<= 0.667",
         1.0 / 1.5,
         true,
         // Breakpoints and the values around them.
         {-6.0f, -4.5f, -3.0f, -1.5f, 0.0f, 0.1f, -7.0f, -1.0f},
         BindShaper},
        {"follower",
         "bare envelope recursions",
         bench::FollowerKernel,
         "pack kernel FollowFour",
         bench::PackFollower,
         -1.0f,
         1.0f,
         kFollowerPins,
         {{kFollowerAttack, 0.1f, 0.1f}, {kFollowerDecay, 5.0f, 5.0f}},
         {},
         "<= 1.25",
         1.25,
         true,
         {},
         BindFollower},
        {"converter",
         "its power function",
         bench::PowKernel,
         "pack kernel LevelsFour",
         bench::PackConverter,
         -1.0f,
         1.0f,
         0,
         {},
         {},
         "<= 1.05",
         1.05,
         true,
         {},
         BindNothing},
        {"rectifier",
         "copy of the bytes",
         bench::CopyKernel,
         "pack kernel Rectify",
         bench::PackRectifier,
         -1.0f,
         1.0f,
         0,
         {},
         {},
         "<= 1.5",
         1.5,
         false,
         {},
         BindNothing},
    };
    return modules;
}

// The pack's notes: the bench lines give the registry id of the module each
// case key times and the pins the case sets (bench, MODULE-ID, CASE-KEY,
// PIN...), the render lines and pin rows the modules' pins.
vexhost::Notes& BenchNotes() {
    static vexhost::Notes notes;
    return notes;
}

// The id of key's module; empty when the notes file names none.
std::string IdOf(const std::string& key) {
    const auto& cases = BenchNotes().benchCases;
    const auto found = cases.find(key);
    return found == cases.end() ? std::string() : found->second.moduleId;
}

// The pins that case key's bench line names, by their index in the rig's
// module; false with the problem when the line names another number of pins
// than the case sets (count), or a pin the module does not have.
bool CasePins(const Rig& rig, const std::string& key, size_t count, std::vector<int32_t>* pins,
              std::string* problem) {
    const std::vector<std::string>& names = BenchNotes().benchCases.at(key).pins;
    if (names.size() != count) {
        *problem = "its bench line in the notes file names " + std::to_string(names.size()) +
                   " pins, not the case's " + std::to_string(count);
        return false;
    }
    pins->clear();
    for (const std::string& name : names) {
        pins->push_back(rig.Pin(name));
        if (pins->back() < 0) {
            *problem = "no pin \"" + name + "\" (its bench line in the notes file)";
            return false;
        }
    }
    return true;
}

constexpr const char* kNoBenchLine = "no bench line for it in the notes file";

// Reads the notes file; false with a message when it cannot be read or a
// bench line is malformed or names a case twice.
bool ReadBenchNotes(const std::string& path, std::string* error) {
    vexhost::WholeFileError failed;
    if (!vexhost::ReadNotesFile(path, &BenchNotes(), &failed)) {
        *error = "cannot read the notes file '" + path + "'";
        return false;
    }
    if (const vexhost::NoteError& e = BenchNotes().benchError) {
        *error = path + ":" + std::to_string(e.line) + ": " + e.what;
        return false;
    }
    return true;
}

// The module's audio outputs in the order of the notes' pin rows (those
// the rows leave out after them, in pin order).
std::vector<int32_t> OutputsOf(const Rig& rig, const std::string& module) {
    std::vector<int32_t> order;
    const auto& rows = BenchNotes().manual.pins;
    if (const auto found = rows.find(module); found != rows.end())
        for (const auto& row : found->second)
            for (int32_t pin : row.indexes)
                if (rig.IsAudio(pin) &&
                    rig.Pins()[static_cast<size_t>(pin)].info.direction == DR_OUT)
                    order.push_back(pin);
    for (const hostkit::HostPin& pin : rig.Pins())
        if (pin.info.isAudio() && pin.info.direction == DR_OUT &&
            std::find(order.begin(), order.end(), pin.info.index) == order.end())
            order.push_back(pin.info.index);
    return order;
}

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

// A module set up to run: its rig, its kernel on the rig's buffers, and its
// Faust version (where the bench has one) on the same buffers.
struct Setup {
    std::unique_ptr<Rig> rig;
    Work work;
    std::unique_ptr<bench::PackKernelState> packState;
    std::string problem;
    // The inputs fed, main inputs first, and the outputs bound to out1, out2,
    // out3 in this order.
    std::vector<Feed> feeds;
    std::vector<int32_t> outputs;
    // The pins of the case's bench line, in its order.
    std::vector<int32_t> casePins;
    std::unique_ptr<dsp> faust;
    float* faustIn[4] = {};
    float* faustOut[3] = {};
};

void Fill(Setup& s, const AudioModule& m, Input input, uint32_t seed) {
    Rig& rig = *s.rig;
    Noise noise;
    noise.state ^= seed;
    for (const Feed& feed : s.feeds) {
        float* buffer = rig.Buffer(feed.pin);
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
    if (input == Input::Noise) {
        float* buffer = rig.Buffer(s.feeds[0].pin);
        for (size_t k = 0; k < m.marks.size() && k * 97 < kRegion; ++k) buffer[k * 97] = m.marks[k];
    }
}

// The timed calls: the module's process calls over the region and nothing of
// the host's bookkeeping around them (the kit's sleep and held samples are
// the host's cost, not the module's; a module whose inputs stream does not
// sleep). The host's calls, sleep and all, are HostCall's.
void RunModule(Rig& rig, int32_t count, int32_t samples) {
    VxAudioPlug* plug = rig.plug;
    for (int32_t offset = 0; offset + count <= samples; offset += count)
        plug->process(plug, offset, count);
}

void RunKernel(KernelFn kernel, Work& work, int32_t count, int32_t samples) {
    for (int32_t offset = 0; offset + count <= samples; offset += count)
        kernel(work, offset, count);
}

// As a Faust host calls compute: the pointers to this call's samples, then
// the call.
void RunFaust(Setup& s, int32_t count, int32_t samples) {
    dsp& version = *s.faust;
    float* ins[4];
    float* outs[3];
    for (int32_t offset = 0; offset + count <= samples; offset += count) {
        for (int k = 0; k < 4; ++k) ins[k] = s.faustIn[k] ? s.faustIn[k] + offset : nullptr;
        for (int k = 0; k < 3; ++k) outs[k] = s.faustOut[k] ? s.faustOut[k] + offset : nullptr;
        version.compute(count, ins, outs);
    }
}

int32_t SamplesFor(int32_t count) {
    return kRegion / count * count;
}

void BindLimiter(const Rig& rig, const std::vector<int32_t>& pins, Work& w) {
    w.peak = rig.Buffer(pins[kLimiterPeak]);
    w.release = OnePoleCoefficient(rig.Buffer(pins[kLimiterRelease])[0], kRate, 0.01f);
}

// The curve the shaper's controls set: its breakpoints in dB.
void BindShaper(const Rig&, const std::vector<int32_t>&, Work& w) {
    const float xs[5] = {-60.0f, -45.0f, -30.0f, -15.0f, 0.0f};
    const float ys[5] = {-60.0f, -45.0f, -30.0f, -22.5f, -15.0f};
    std::copy(std::begin(xs), std::end(xs), w.x);
    std::copy(std::begin(ys), std::end(ys), w.y);
}

void BindFollower(const Rig& rig, const std::vector<int32_t>& pins, Work& w) {
    w.attack = OnePoleCoefficient(rig.Buffer(pins[kFollowerAttack])[0], kRate, 0.01f);
    w.release = OnePoleCoefficient(rig.Buffer(pins[kFollowerDecay])[0], kRate, 0.01f);
}

// Makes a module's rig, feeds it, sets its controls, starts its inputs
// streaming and binds its kernel; a problem text when it cannot.
Setup Prepare(const hostkit::Pack& pack, const AudioModule& m, Input input) {
    Setup s;
    const std::string id = IdOf(m.key);
    if (id.empty()) {
        s.problem = kNoBenchLine;
        return s;
    }
    s.rig = Rig::Make(pack, id, &s.problem);
    if (!s.rig) return s;
    Rig& rig = *s.rig;
    const std::string module = pack.List()[static_cast<size_t>(IndexOf(pack, id))].name;
    const std::vector<std::string>& inputs = BenchNotes().render.Of(module).inputs;
    if (inputs.empty()) s.problem = "no `inputs` line for it in the notes file";
    for (const std::string& name : inputs) {
        s.feeds.push_back({rig.Pin(name), m.lo, m.hi});
        if (!rig.IsAudio(s.feeds.back().pin)) s.problem = "no audio pin \"" + name + "\"";
    }
    const bool named =
        CasePins(rig, m.key, static_cast<size_t>(m.pinCount), &s.casePins, &s.problem);
    const auto label = [&](int32_t place) {
        return "\"" + BenchNotes().benchCases.at(m.key).pins[static_cast<size_t>(place)] + "\"";
    };
    for (const CaseFeed& feed : m.settings) {
        if (!named) break;
        s.feeds.push_back({s.casePins[static_cast<size_t>(feed.place)], feed.lo, feed.hi});
        if (!rig.IsAudio(s.feeds.back().pin)) s.problem = "no audio pin " + label(feed.place);
    }
    s.outputs = OutputsOf(rig, module);
    if (s.outputs.empty() || s.outputs.size() > 3) s.problem = "not one to three audio outputs";
    for (const CaseControl& c : m.controls) {
        if (!named) break;
        const int32_t pin = s.casePins[static_cast<size_t>(c.place)];
        if (rig.IsAudio(pin)) s.problem = "no control pin " + label(c.place);
    }
    if (!s.problem.empty()) {
        s.rig.reset();
        return s;
    }
    Fill(s, m, input == Input::Silence ? Input::Noise : input, 0);
    for (const CaseControl& c : m.controls)
        rig.SetControl(s.casePins[static_cast<size_t>(c.place)], c.value);
    rig.SetAudioInputs(ST_RUN);

    Work& w = s.work;
    w.in1 = rig.Buffer(s.feeds[0].pin);
    w.in2 = s.feeds.size() > 1 ? rig.Buffer(s.feeds[1].pin) : nullptr;
    float* outs[3] = {};
    for (size_t k = 0; k < s.outputs.size(); ++k) outs[k] = rig.Buffer(s.outputs[k]);
    w.out1 = outs[0];
    w.out2 = outs[1];
    w.out3 = outs[2];
    m.bind(rig, s.casePins, w);
    s.packState = std::make_unique<bench::PackKernelState>();
    w.pack = s.packState.get();
    bench::PreparePackKernel(m.key, w);

    // The Faust version: the module's feeds as its inputs, in order, its
    // outputs in the kernel's order, the settings the kernel has.
    s.faust = bench::MakeFaustVersion(m.key, static_cast<int>(kRate));
    if (s.faust) {
        const size_t ins = static_cast<size_t>(s.faust->getNumInputs());
        for (size_t k = 0; k < ins && k < s.feeds.size() && k < 4; ++k)
            s.faustIn[k] = rig.Buffer(s.feeds[k].pin);
        for (size_t k = 0; k < 3; ++k) s.faustOut[k] = outs[k];
        dsp& f = *s.faust;
        const std::string key = m.key;
        if (key == "limiter") bench::SetFaustEntry(f, "release", w.release);
        if (key == "follower") {
            bench::SetFaustEntry(f, "attack", w.attack);
            bench::SetFaustEntry(f, "decay", w.release);
        }
        if (key == "shaper")
            for (int k = 0; k < 5; ++k) {
                bench::SetFaustEntry(f, "x" + std::to_string(k + 1), w.x[k]);
                bench::SetFaustEntry(f, "y" + std::to_string(k + 1), w.y[k]);
            }
    }

    if (input == Input::Silence) {
        // A long stretch of noise, then silence until every state has decayed
        // as far as it goes; the kernel walks the same way on its own state.
        for (int k = 0; k < 64; ++k) {
            RunModule(rig, kHostBlock, kRegion);
            RunKernel(m.kernel, w, kHostBlock, kRegion);
        }
        Fill(s, m, Input::Silence, 0);
        for (int k = 0; k < 512; ++k) {
            RunModule(rig, kHostBlock, kRegion);
            RunKernel(m.kernel, w, kHostBlock, kRegion);
        }
    }
    return s;
}

// What is checked against the yardstick's bits.
enum class Against { kModule, kFaust, kPackKernel };

// Whether module (or the Faust version, or the pack's kernel) and yardstick
// give the same bits on the same noise, in calls of 1024 and of 7, two
// passes over the buffers each.
std::string CompareBits(const hostkit::Pack& pack, const AudioModule& m,
                        Against what = Against::kModule) {
    if (!m.bitsMatter) return "n/a";
    for (int32_t count : {kHostBlock, 7}) {
        const int32_t samples = SamplesFor(count);
        std::vector<std::vector<uint32_t>> want;
        {
            Setup s = Prepare(pack, m, Input::Noise);
            if (!s.rig) return "-";
            for (int pass = 0; pass < 2; ++pass) {
                RunKernel(m.kernel, s.work, count, samples);
                for (const int32_t out : s.outputs) {
                    const float* b = s.rig->Buffer(out);
                    std::vector<uint32_t> bits(static_cast<size_t>(samples));
                    std::memcpy(bits.data(), b, sizeof(float) * bits.size());
                    want.push_back(std::move(bits));
                }
            }
        }
        Setup s = Prepare(pack, m, Input::Noise);
        if (what == Against::kFaust && !s.faust) return "-";
        size_t k = 0;
        for (int pass = 0; pass < 2; ++pass) {
            if (what == Against::kFaust) {
                RunFaust(s, count, samples);
            } else if (what == Against::kPackKernel) {
                RunKernel(m.packKernel, s.work, count, samples);
            } else {
                RunModule(*s.rig, count, samples);
            }
            for (const int32_t out : s.outputs) {
                const float* b = s.rig->Buffer(out);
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

// ---- registering the cases -----------------------------------------------------------

#if defined(_WIN32) && defined(_WIN64)
constexpr const char* kBuild = "win64";
#elif defined(_WIN32)
constexpr const char* kBuild = "win32";
#elif defined(__linux__)
constexpr const char* kBuild = "linux";
#else
constexpr const char* kBuild = "native";
#endif

struct Options {
    std::string packPath = VEXLOW_PACK_PATH;
    std::string pluginsPath;  // empty: plugins/clap beside the pack
    std::string notesPath;    // empty: the notes file beside the pack
    std::string build = kBuild;
    bench::Settings settings;
    bool smoke = false;
    bench::Filter filter;
    bool tsv = false;
    std::string tsvPath;              // empty or "-": standard output, in place of the table
    std::vector<std::string> tables;  // --table: files to set side by side
};

// The cases to time and everything the table needs besides their figures.
struct Registered {
    std::vector<std::unique_ptr<Setup>> setups;  // kept alive through the run
    std::vector<bench::Case> cases;
    bench::BuildResults results;
#ifdef VEXLOW_BENCH_PLUGINS
    bench::PluginBench plugins;
#endif
};

void Add(Registered& reg, const Options& o, bench::Case c) {
    if (o.filter.Takes(c.name)) reg.cases.push_back(std::move(c));
}

void RegisterAudio(const hostkit::Pack& pack, const Options& o, Registered& reg) {
    for (const AudioModule& m : Modules()) {
        const std::string id = IdOf(m.key);
        bench::ModuleRow row{m.key, id, id.empty() ? m.key : id, m.kernelName, m.goal, m.limit, "-",
                             "",    ""};
        const int32_t index = IndexOf(pack, id);
        ModuleProperties p{};
        if (index >= 0 && pack.GetModuleProperties(index, &p) && p.name != nullptr)
            row.name = p.name;
        Setup* by[3] = {};
        for (Input input : {Input::Noise, Input::Subnormal, Input::Silence}) {
            auto setup = std::make_unique<Setup>(Prepare(pack, m, input));
            if (!setup->rig) {
                row.problem = setup->problem;
                break;
            }
            by[static_cast<int>(input)] = setup.get();
            reg.setups.push_back(std::move(setup));
        }
        if (!row.problem.empty()) {
            reg.results.modules.push_back(row);
            continue;
        }
        const std::string key = m.key;
        const KernelFn k = m.kernel;
        Setup* noise = by[0];
        for (const bench::CallCase& c : bench::kCallCases) {
            const int32_t count = c.count;
            const int32_t samples = SamplesFor(count);
            std::vector<bench::Part> parts = {
                {"module", [noise, count, samples] { RunModule(*noise->rig, count, samples); }},
                {"kernel",
                 [noise, count, samples, k] { RunKernel(k, noise->work, count, samples); }}};
            if (key == "rectifier")
                parts.push_back({"copy16", [noise, count, samples] {
                                     RunKernel(bench::Copy16Kernel, noise->work, count, samples);
                                 }});
            if (noise->faust)
                parts.push_back(
                    {"faust", [noise, count, samples] { RunFaust(*noise, count, samples); }});
            Add(reg, o,
                {key + "/" + c.label, static_cast<double>(samples), c.hostFlushes,
                 std::move(parts)});
        }
        std::vector<bench::Part> parts;
        const char* names[3] = {"noise", "subnormal", "silence"};
        for (int i = 0; i < 3; ++i) {
            Setup* s = by[i];
            parts.push_back({names[i], [s] { RunModule(*s->rig, kHostBlock, kRegion); }});
            parts.push_back({std::string("kernel ") + names[i],
                             [s, k] { RunKernel(k, s->work, kHostBlock, kRegion); }});
        }
        Add(reg, o, {key + "/denormals", static_cast<double>(kRegion), false, std::move(parts)});
        row.bits = CompareBits(pack, m);
        if (by[0]->faust) row.faustBits = CompareBits(pack, m, Against::kFaust);
        reg.results.modules.push_back(row);

        // The pack's kernel, called directly on the module's buffers, against
        // the same yardstick and goal: a row of its own, key "dsp/" + key.
        const std::string dsp = "dsp/" + key;
        bench::ModuleRow kernelRow{dsp, "", m.packKernelName, m.kernelName, m.goal, m.limit, "-",
                                   "",  ""};
        const KernelFn pk = m.packKernel;
        for (const bench::CallCase& c : bench::kCallCases) {
            const int32_t count = c.count;
            const int32_t samples = SamplesFor(count);
            Add(reg, o,
                {dsp + "/" + c.label,
                 static_cast<double>(samples),
                 c.hostFlushes,
                 {{"module",
                   [noise, count, samples, pk] { RunKernel(pk, noise->work, count, samples); }},
                  {"kernel",
                   [noise, count, samples, k] { RunKernel(k, noise->work, count, samples); }}}});
        }
        kernelRow.bits = CompareBits(pack, m, Against::kPackKernel);
        reg.results.modules.push_back(kernelRow);
    }
}

// The float scaler streams nothing: its work is one multiply-add per input
// change, done in InputStateChanged, after which the host makes one process
// call that puts it to sleep again. What a change costs is timed.
constexpr int32_t kChanges = 256;

void RegisterScaler(const hostkit::Pack& pack, const Options& o, Registered& reg) {
    const std::string id = IdOf("scaler");
    bench::ModuleRow row{"scaler", id, id.empty() ? "scaler" : id, "multiply-add", "", 0.0, "n/a",
                         "",       ""};
    const int32_t index = IndexOf(pack, id);
    ModuleProperties p{};
    if (index >= 0 && pack.GetModuleProperties(index, &p) && p.name != nullptr) row.name = p.name;
    auto setup = std::make_unique<Setup>();
    if (id.empty()) {
        setup->problem = kNoBenchLine;
    } else {
        setup->rig = Rig::Make(pack, id, &setup->problem);
    }
    Rig* rig = setup->rig.get();
    std::vector<int32_t>& pins = setup->casePins;
    if (!rig) {
        row.problem = setup->problem;
    } else if (CasePins(*rig, "scaler", kScalerPins, &pins, &row.problem)) {
        const std::vector<std::string>& names = BenchNotes().benchCases.at("scaler").pins;
        for (size_t k = 0; k < pins.size(); ++k)
            if (rig->IsAudio(pins[k])) row.problem = "no control pin \"" + names[k] + "\"";
    }
    reg.results.modules.push_back(row);
    if (!row.problem.empty()) return;
    const int32_t input = pins[kScalerInput];
    rig->SetControl(pins[kScalerMultiply], 1.5f);
    rig->SetControl(pins[kScalerAdd], 0.25f);
    reg.setups.push_back(std::move(setup));
    static std::vector<float> values = [] {
        Noise noise;
        std::vector<float> v(kChanges);
        for (float& x : v) x = noise.Uniform(-1.0f, 1.0f);
        return v;
    }();
    static std::vector<float> results(kChanges);
    Add(reg, o,
        {"scaler/change",
         static_cast<double>(kChanges),
         false,
         {{"module",
           [rig, input] {
               for (int32_t k = 0; k < kChanges; ++k) {
                   rig->SetControl(input, values[static_cast<size_t>(k)]);
                   rig->HostCall(0, kHostBlock);  // the one call, which sleeps
               }
           }},
          {"kernel",
           [] { bench::ScalerKernel(values.data(), 1.5f, 0.25f, results.data(), kChanges); }},
          {"dsp",
           [] { bench::PackScaler(values.data(), 1.5f, 0.25f, results.data(), kChanges); }}}});
}

// ---- sleep: the host makes no process call once a module has asked to sleep ---

// The host loop over blocks, through the kit: a process call per block
// unless the module sleeps. The calls made.
int64_t HostBlocks(Rig& rig, int64_t blocks) {
    int64_t calls = 0;
    for (int64_t b = 0; b < blocks; ++b)
        if (rig.HostCall(0, kHostBlock)) ++calls;
    return calls;
}

bench::SleepRow SleepOf(const hostkit::Pack& pack, const AudioModule& m) {
    bench::SleepRow row;
    Setup s = Prepare(pack, m, Input::Noise);
    if (!s.rig) {
        row.problem = s.problem;
        return row;
    }
    Rig& rig = *s.rig;
    HostBlocks(rig, 4);
    rig.SetAudioInputs(ST_STOP);  // wakes the module
    int64_t calls = 0;
    for (int b = 0; b < 100000 && !rig.Asleep(); ++b) calls += HostBlocks(rig, 1);
    if (!rig.Asleep()) return row;
    row.callsToSleep = calls;
    row.callsAfter = HostBlocks(rig, 100);
    return row;
}

bench::SleepRow ScalerSleep(const hostkit::Pack& pack) {
    bench::SleepRow row;
    const std::string id = IdOf("scaler");
    if (id.empty()) {
        row.problem = kNoBenchLine;
        return row;
    }
    std::unique_ptr<Rig> rig = Rig::Make(pack, id, &row.problem);
    std::vector<int32_t> pins;
    if (!rig || !CasePins(*rig, "scaler", kScalerPins, &pins, &row.problem)) return row;
    HostBlocks(*rig, 1);
    rig->SetControl(pins[kScalerInput], 2.5f);  // wakes the module
    int64_t calls = 0;
    for (int b = 0; b < 1000 && !rig->Asleep(); ++b) calls += HostBlocks(*rig, 1);
    if (!rig->Asleep()) return row;
    row.callsToSleep = calls;
    row.callsAfter = HostBlocks(*rig, 100);
    return row;
}

// ---- the machine ---------------------------------------------------------------------

// The clock of the first CPU and whether its frequency may change, where
// the system tells (Linux; the Windows builds run on the same machine).
void ReadMachine(bench::BuildResults& r) {
    r.cpus = static_cast<int>(std::thread::hardware_concurrency());
#if defined(_WIN32)
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    r.cpus = static_cast<int>(info.dwNumberOfProcessors);
#elif defined(__linux__)
    std::ifstream info("/proc/cpuinfo");
    std::string line;
    while (std::getline(info, line)) {
        if (line.rfind("cpu MHz", 0) != 0) continue;
        const size_t colon = line.find(':');
        if (colon != std::string::npos) r.mhz = std::atof(line.c_str() + colon + 1);
        break;
    }
    std::ifstream governor("/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor");
    std::string g;
    if (governor >> g) r.scaling = g != "performance";
#endif
}

// ---- the command line ----------------------------------------------------------------

const char kUsage[] =
    "usage: vexlow_bench [--reps=N] [--min-time=SECONDS] [--smoke] [--pack=PATH]\n"
    "                    [--notes=FILE] [--plugins=DIR] [--filter=REGEX] [--seed=N]\n"
    "                    [--build=NAME] [--tsv[=PATH]]\n"
    "       vexlow_bench --table FILE.tsv...\n"
    "  --notes=FILE         the pack's notes file, whose bench lines name the module\n"
    "                       each case times and the pins it sets; default the one\n"
    "                       beside the pack\n"
    "  --plugins=DIR        the CLAP plugins (vexlow-SLUG.clap) to time against their\n"
    "                       modules; default plugins/clap beside the pack, and where\n"
    "                       there is no such folder, no plugin cases\n"
    "  --filter=REGEX       only the cases whose name (limiter/1024, shaper/denormals,\n"
    "                       dsp/limiter/64, scaler/change, clap/limiter/64, ...) REGEX\n"
    "                       is found in;\n"
    "                       -REGEX: all others. ^clap/ takes the plugins alone.\n"
    "                       --benchmark_filter=REGEX is the same.\n"
    "  --tsv[=PATH]         every figure as tab-separated lines, to PATH (and the table\n"
    "                       to standard output) or, without PATH, to standard output\n"
    "  --table FILE...      no run: one table over the builds of these files (several\n"
    "                       files of one build are merged), the first build the reference\n";

bool ParseOptions(int argc, char** argv, Options* o, std::string* error) {
    auto value = [](const std::string& a, const char* name, std::string* v) {
        const std::string prefix = std::string(name) + "=";
        if (a.rfind(prefix, 0) != 0) return false;
        *v = a.substr(prefix.size());
        return true;
    };
    bool tableFiles = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        std::string v;
        if (tableFiles && a.rfind("--", 0) != 0) {
            o->tables.push_back(a);
        } else if (a == "--table") {
            tableFiles = true;
        } else if (value(a, "--pack", &v)) {
            o->packPath = v;
        } else if (value(a, "--plugins", &v)) {
            o->pluginsPath = v;
        } else if (value(a, "--notes", &v)) {
            o->notesPath = v;
        } else if (value(a, "--build", &v)) {
            o->build = v;
        } else if (value(a, "--reps", &v)) {
            o->settings.repetitions = std::max(1, std::atoi(v.c_str()));
        } else if (value(a, "--min-time", &v)) {
            o->settings.minTime = std::atof(v.c_str());
        } else if (value(a, "--seed", &v)) {
            o->settings.seed = static_cast<uint32_t>(std::strtoul(v.c_str(), nullptr, 0));
        } else if (value(a, "--filter", &v) || value(a, "--benchmark_filter", &v)) {
            if (!o->filter.Set(v, error)) return false;
        } else if (a == "--smoke") {
            o->smoke = true;
            o->settings.repetitions = 1;
            o->settings.minTime = 0.0005;
        } else if (a == "--tsv") {
            o->tsv = true;
        } else if (value(a, "--tsv", &v)) {
            o->tsv = true;
            o->tsvPath = v;
        } else {
            *error = "unknown argument '" + a + "'";
            return false;
        }
    }
    if (tableFiles && o->tables.empty()) {
        *error = "--table needs files";
        return false;
    }
    return true;
}

// One table over the builds in the files, in the order they first appear.
int PrintTables(const std::vector<std::string>& files) {
    std::vector<bench::BuildResults> builds;
    for (const std::string& file : files) {
        bench::BuildResults r;
        std::string error;
        if (!bench::ReadTsv(file, &r, &error)) {
            std::fprintf(stderr, "vexlow_bench: %s\n", error.c_str());
            return 2;
        }
        auto same = std::find_if(builds.begin(), builds.end(),
                                 [&](const bench::BuildResults& b) { return b.build == r.build; });
        if (same == builds.end()) {
            builds.push_back(std::move(r));
        } else {
            bench::Merge(*same, r);
        }
    }
    bench::PrintTable(stdout, builds);
    return 0;
}

int BenchMain(int argc, char** argv) {
    Options o;
    std::string error;
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (!ParseOptions(argc, argv, &o, &error)) {
        std::fprintf(stderr, "vexlow_bench: %s\n%s", error.c_str(), kUsage);
        return 2;
    }
    if (!o.tables.empty()) return PrintTables(o.tables);

    hostkit::Pack pack;
    if (!pack.Load(o.packPath, &error)) {
        std::fprintf(stderr, "vexlow_bench: %s\n", error.c_str());
        return 2;
    }

    const std::string notes =
        o.notesPath.empty() ? vexhost::NotesFileBeside(o.packPath) : o.notesPath;
    if (!ReadBenchNotes(notes, &error)) {
        std::fprintf(stderr, "vexlow_bench: %s\n", error.c_str());
        return 2;
    }

    Registered reg;
    bench::BuildResults& results = reg.results;
    results.build = o.build;
    results.repetitions = o.settings.repetitions;
    results.minTime = o.settings.minTime;
    results.smoke = o.smoke;
    results.seed = o.settings.seed;
    ReadMachine(results);
    RegisterAudio(pack, o, reg);
    RegisterScaler(pack, o, reg);
#ifdef VEXLOW_BENCH_PLUGINS
    const std::string plugins =
        o.pluginsPath.empty() ? bench::PluginFolderOf(o.packPath) : o.pluginsPath;
    if (!reg.plugins.Register(pack, plugins, !o.pluginsPath.empty(), o.filter, &reg.cases,
                              &results)) {
        std::fprintf(stderr, "vexlow_bench: no folder '%s'\n", plugins.c_str());
        return 2;
    }
#endif
    for (const AudioModule& m : Modules()) {
        bench::SleepRow row = SleepOf(pack, m);
        row.key = m.key;
        for (const bench::ModuleRow& r : results.modules)
            if (r.key == m.key) row.name = r.name;
        results.sleeps.push_back(row);
    }
    bench::SleepRow scaler = ScalerSleep(pack);
    scaler.key = "scaler";
    scaler.name = results.modules.back().name + " (after a change)";
    results.sleeps.push_back(scaler);

    // A dot on standard error for every sixtieth of the run.
    size_t shown = 0;
    const std::vector<bench::Timing> timings =
        bench::Run(reg.cases, o.settings, [&shown](size_t done, size_t total) {
            for (; shown < done * 60 / total; ++shown) std::fputc('.', stderr);
            if (done == total) std::fputc('\n', stderr);
        });
    results.Add(timings);

    if (o.tsv && (o.tsvPath.empty() || o.tsvPath == "-")) {
        bench::WriteTsv(stdout, results);
        return 0;
    }
    if (o.tsv) {
        std::FILE* file = hostkit::OpenFile(o.tsvPath, "wb");
        if (!file) {
            std::fprintf(stderr, "vexlow_bench: cannot write '%s'\n", o.tsvPath.c_str());
            return 2;
        }
        bench::WriteTsv(file, results);
        if (std::fclose(file) != 0) {
            std::fprintf(stderr, "vexlow_bench: cannot write '%s'\n", o.tsvPath.c_str());
            return 2;
        }
    }
    bench::PrintTable(stdout, {results});
    return 0;
}

}  // namespace

#ifdef _WIN32
// The arguments as the system holds them (UTF-16), as UTF-8 inside, as
// vexhost takes them: a path of any script reaches the files and the loader
// whole.
extern "C" int wmain(int argc, wchar_t** wide) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(hostkit::Utf8FromWide(wide[i]));
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return BenchMain(argc, argv.data());
}
#else
int main(int argc, char** argv) {
    return BenchMain(argc, argv);
}
#endif
