// exhaustive_sweep: runs one of the pack's one-input formulas (formulas.h) in
// the built pack over a list of float inputs and writes the 32-bit results,
// in binary, to standard output.
//
//   exhaustive_sweep PACK FORMULA FIRST LAST   inputs are the bit patterns FIRST .. LAST-1
//   exhaustive_sweep PACK FORMULA -            inputs are read from standard input, 32 bits each
//
// The pack is loaded through vexhost's loader and driven through the ABI by a
// host callback of its own that checks nothing and stores only what the
// formula needs, so that all 2^32 inputs of a formula run in minutes:
//  - the converter: the input stream in blocks of 1024 samples, one process call each;
//  - a GUI formula: the input pin set and pin_value_changed, then the output pin read;
//  - the peak follower: Attack 1e-10, Decay the input, InputStateChanged, then
//    two samples with Input 1 at 1 and 0 and Input 2 at 0. The attack
//    coefficient exp(-1/(1e-10 x rate x scale)), about exp(-2e7), is exactly 0
//    as exp(-inf) is, so the first sample takes the envelope to 1 and the second
//    to 0 + (1 - 0) x c: the second output sample is the decay coefficient c.
//    (An Attack of 0 gives the same 0, but its -1/0 takes a slow assist of the
//    x87 unit that triples the cost of each input.)
//
// Exit codes: 0 done; 1 the pack, module or a pin cannot be found; 2 a bad
// command line; 3 the module did not behave as the drive above relies on.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../../hostkit/utf8_path.h"
#include "formulas.h"
#include "host/instance.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace {

using exhaustive::Drive;
using exhaustive::Formula;

constexpr int32_t kMaxPins = 16;
constexpr int32_t kBlock = 1024;
constexpr size_t kChunk = 1 << 16;  // inputs read and results written at a time

// What the module sees of its host: the pins' values and buffers, every
// stream input running, the clock at 0.
struct HostState {
    float values[kMaxPins] = {};
    bool written[kMaxPins] = {};
    float* buffers[kMaxPins] = {};
};
HostState g_host;

int32_t VX_CALL Callback(VxHandle*, int32_t opcode, int32_t index, int32_t value, int32_t,
                         void* ptr) {
    const bool pinOk = index >= 0 && index < kMaxPins;
    switch (opcode) {
        case VX_AM_SAMPLE_CLOCK: return 0;
        case VX_AM_GET_STATE: return ST_RUN;
        case VX_AM_CURRENT_VALUE:
            if (ptr && pinOk)
                *static_cast<float*>(ptr) = g_host.buffers[index] ? g_host.buffers[index][0] : 0.0f;
            return 0;
        case VX_GM_GET_FLOAT:
            if (ptr && pinOk) *static_cast<float*>(ptr) = g_host.values[index];
            return 0;
        case VX_GM_SET_FLOAT:
            if (ptr && pinOk) {
                std::memcpy(&g_host.values[index], ptr, sizeof(float));
                g_host.written[index] = true;
            }
            return 0;
        case VX_GM_GET_INT:
            return pinOk ? static_cast<int32_t>(vexhost::Bits(g_host.values[index])) : 0;
        case VX_GM_SET_INT:
            if (pinOk) {
                g_host.values[index] = vexhost::FromBits(static_cast<uint32_t>(value));
                g_host.written[index] = true;
            }
            return 0;
        case VX_GM_GET_TEXT:
            if (ptr && value > 0) *static_cast<char*>(ptr) = '\0';
            return 0;
        default: return 0;  // transmissions, sleep, idle, platform queries
    }
}

// Where the inputs come from: a range of bit patterns or standard input.
class Inputs {
public:
    Inputs(uint64_t first, uint64_t last) : m_next(first), m_last(last), m_stdin(false) {}
    Inputs() : m_next(0), m_last(0), m_stdin(true) {}
    // Fills up to `capacity` inputs; 0 at the end.
    size_t Next(uint32_t* out, size_t capacity) {
        if (m_stdin) return std::fread(out, sizeof(uint32_t), capacity, stdin);
        size_t n = 0;
        while (n < capacity && m_next < m_last) out[n++] = static_cast<uint32_t>(m_next++);
        return n;
    }

private:
    uint64_t m_next, m_last;
    bool m_stdin;
};

int32_t FindPin(const std::vector<hostkit::PinInfo>& pins, const char* name, int32_t direction) {
    for (const hostkit::PinInfo& p : pins)
        if (p.name == name && p.direction == direction) return p.index;
    return -1;
}

bool Write(const uint32_t* results, size_t n) {
    return std::fwrite(results, sizeof(uint32_t), n, stdout) == n;
}

int Fail(int code, const std::string& message) {
    std::fprintf(stderr, "exhaustive_sweep: %s\n", message.c_str());
    return code;
}

int RunConverter(VxAudioPlug* plug, int32_t inPin, int32_t outPin, Inputs& inputs) {
    std::vector<float> in(kBlock), out(kBlock);
    g_host.buffers[inPin] = in.data();
    g_host.buffers[outPin] = out.data();
    plug->set_sample_rate(plug, 44100.0f);
    plug->set_block_size(plug, kBlock);
    plug->set_pin_buffer(plug, inPin, in.data());
    plug->set_pin_buffer(plug, outPin, out.data());
    plug->open(plug);
    plug->input_state_changed(plug, inPin);
    std::vector<uint32_t> bits(kBlock), results(kBlock);
    while (size_t n = inputs.Next(bits.data(), kBlock)) {
        std::memcpy(in.data(), bits.data(), n * sizeof(float));
        plug->process(plug, 0, static_cast<int32_t>(n));
        std::memcpy(results.data(), out.data(), n * sizeof(float));
        if (!Write(results.data(), n)) return Fail(1, "cannot write the results");
    }
    return 0;
}

int RunGui(VxGuiPlug* gui, int32_t inPin, int32_t outPin, int32_t twinPin, Inputs& inputs) {
    gui->initialise(gui, 1);
    std::vector<uint32_t> bits(kChunk), results(kChunk);
    while (size_t n = inputs.Next(bits.data(), kChunk)) {
        for (size_t i = 0; i < n; ++i) {
            g_host.values[inPin] = vexhost::FromBits(bits[i]);
            g_host.written[outPin] = g_host.written[twinPin] = false;
            gui->pin_value_changed(gui, inPin);
            const uint32_t result = vexhost::Bits(g_host.values[outPin]);
            if (!g_host.written[outPin] || !g_host.written[twinPin] ||
                result != vexhost::Bits(g_host.values[twinPin])) {
                char text[128];
                std::snprintf(text, sizeof text,
                              "input 0x%08x: the two output pins were not written alike", bits[i]);
                return Fail(3, text);
            }
            results[i] = result;
        }
        if (!Write(results.data(), n)) return Fail(1, "cannot write the results");
    }
    return 0;
}

int RunFollower(VxAudioPlug* plug, const std::vector<hostkit::PinInfo>& pins,
                const Formula& formula, Inputs& inputs) {
    const int32_t in1 = FindPin(pins, "Input 1", DR_IN);
    const int32_t in2 = FindPin(pins, "Input 2", DR_IN);
    const int32_t attack = FindPin(pins, "Attack (V / MS)", DR_IN);
    const int32_t decay = FindPin(pins, formula.inPin, DR_IN);
    const int32_t out = FindPin(pins, formula.outPin, DR_OUT);
    const int32_t mode = FindPin(pins, "Mode (SE / MS)", DR_IN);
    if (in1 < 0 || in2 < 0 || attack < 0 || decay < 0 || out < 0 || mode < 0)
        return Fail(1, "wz_PeakFollowerMAX lacks one of its six pins");
    // Input 1, Input 2, Attack, Decay, the output.
    float buffers[5][2] = {
        {1.0f, 0.0f}, {0.0f, 0.0f}, {1e-10f, 1e-10f}, {0.0f, 0.0f}, {0.0f, 0.0f}};
    const int32_t streams[5] = {in1, in2, attack, decay, out};
    for (int32_t k = 0; k < 5; ++k) {
        g_host.buffers[streams[k]] = buffers[k];
        plug->set_pin_buffer(plug, streams[k], buffers[k]);
    }
    float* decayBuffer = buffers[3];
    const float* outBuffer = buffers[4];
    plug->set_sample_rate(plug, formula.sampleRate);
    plug->set_block_size(plug, 2);
    plug->set_pin_value(plug, mode, &formula.mode);
    bool fresh = false;
    std::vector<uint32_t> bits(kChunk), results(kChunk);
    while (size_t n = inputs.Next(bits.data(), kChunk)) {
        for (size_t i = 0; i < n; ++i) {
            // After a coefficient above 1 the envelope is above the next first
            // sample; only Open takes it back to 0.
            if (!fresh) plug->open(plug);
            decayBuffer[0] = decayBuffer[1] = vexhost::FromBits(bits[i]);
            plug->input_state_changed(plug, decay);
            plug->process(plug, 0, 2);
            if (outBuffer[0] != 1.0f) {
                char text[128];
                std::snprintf(text, sizeof text,
                              "input 0x%08x: the first sample gave %g, not the envelope 1", bits[i],
                              static_cast<double>(outBuffer[0]));
                return Fail(3, text);
            }
            results[i] = vexhost::Bits(outBuffer[1]);
            fresh = outBuffer[1] <= 1.0f;
        }
        if (!Write(results.data(), n)) return Fail(1, "cannot write the results");
    }
    return 0;
}

bool ParseBits(const char* text, uint64_t* value) {
    char* end = nullptr;
    *value = std::strtoull(text, &end, 0);
    return end != text && *end == '\0' && *value <= (uint64_t{1} << 32);
}

int SweepMain(int argc, char** argv) {
#ifdef _WIN32
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    const char* usage =
        "usage: exhaustive_sweep PACK FORMULA FIRST LAST\n"
        "       exhaustive_sweep PACK FORMULA -   (inputs from standard input)";
    if (argc != 4 && argc != 5) return Fail(2, usage);
    const Formula* formula = exhaustive::FindFormula(argv[2]);
    if (!formula) return Fail(2, std::string("unknown formula '") + argv[2] + "'");
    Inputs inputs;
    if (argc == 5) {
        uint64_t first = 0, last = 0;
        if (!ParseBits(argv[3], &first) || !ParseBits(argv[4], &last) || first > last)
            return Fail(2, usage);
        inputs = Inputs(first, last);
    } else if (std::strcmp(argv[3], "-") != 0) {
        return Fail(2, usage);
    }

    hostkit::Pack pack;
    std::string error;
    if (!pack.Load(argv[1], &error)) return Fail(1, error);
    int32_t index = -1;
    for (const hostkit::ModuleInfo& m : pack.List())
        if (m.id == formula->module) index = m.index;
    if (index < 0) return Fail(1, std::string("the pack has no module ") + formula->module);

    VxHandle* audioHandle = pack.MakeModule(index, VX_KIND_AUDIO, &Callback, 0);
    error = hostkit::CheckHandle(audioHandle, VX_KIND_AUDIO);
    if (!error.empty()) return Fail(1, error);
    auto* plug = reinterpret_cast<VxAudioPlug*>(audioHandle);
    const std::vector<hostkit::PinInfo> pins = hostkit::ReadPins(plug, kMaxPins);
    if (pins.size() > static_cast<size_t>(kMaxPins)) return Fail(1, "too many pins");
    const int32_t inPin = FindPin(pins, formula->inPin, formula->inDirection);
    const int32_t outPin = FindPin(pins, formula->outPin, formula->outDirection);
    if (inPin < 0 || outPin < 0) return Fail(1, "the module lacks the formula's pins");

    int status = 0;
    switch (formula->drive) {
        case Drive::AudioStream: status = RunConverter(plug, inPin, outPin, inputs); break;
        case Drive::Follower: status = RunFollower(plug, pins, *formula, inputs); break;
        case Drive::GuiPins: {
            const int32_t twinPin = FindPin(pins, formula->outPin, 1 - formula->outDirection);
            VxHandle* guiHandle = pack.MakeModule(index, VX_KIND_GUI, &Callback, 0);
            error = hostkit::CheckHandle(guiHandle, VX_KIND_GUI);
            if (twinPin < 0) error = "the module lacks the formula's second output pin";
            if (!error.empty()) {
                status = Fail(1, error);
                break;
            }
            auto* gui = reinterpret_cast<VxGuiPlug*>(guiHandle);
            status = RunGui(gui, inPin, outPin, twinPin, inputs);
            gui->close(gui);
            break;
        }
    }
    plug->close(plug);
    if (status == 0 && std::fflush(stdout) != 0) status = Fail(1, "cannot write the results");
    return status;
}

}  // namespace

#ifdef _WIN32
// The arguments as the system holds them (UTF-16), as UTF-8 inside, as
// vexhost takes them: a pack's path of any script reaches the loader whole.
extern "C" int wmain(int argc, wchar_t** wide) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(hostkit::Utf8FromWide(wide[i]));
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return SweepMain(argc, argv.data());
}
#else
int main(int argc, char** argv) {
    return SweepMain(argc, argv);
}
#endif
