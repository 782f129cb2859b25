// The LV2 plugins' calls, each against the framework's: two instances of one
// plugin get the same input and the same control changes, call for call.
// The first gets its controls as a host does, so that a call whose controls
// did not change goes to the plugin's own process call (lv2_entry.cpp); the
// second has a control connected again before each call, which sends every
// call through the framework's run. Both must give the same bits on every
// output and the same value on every meter's port after every call, through
// a control change, the host's bypass on and off, buffers that move, that
// stay, that are shared by an input and an output, and calls longer than the
// plugin's block. While bypassed, each main output is its input.
//   vexlow_lv2_calls BUNDLE_LIBRARY
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "facts.h"
#include "plugin_facts.inc"
#include "src/lv2/lv2.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

using vxplug::kFacts;

constexpr uint32_t kIns = static_cast<uint32_t>(kFacts.inputCount);
constexpr uint32_t kOuts = static_cast<uint32_t>(kFacts.outputCount);
constexpr uint32_t kControls = static_cast<uint32_t>(kFacts.paramCount) + 1;  // bypass last
constexpr uint32_t kBypass = kControls - 1;
constexpr uint32_t kLongest = 5000;  // past the 4096 a call the entry tells the plugin
constexpr float kUnwritten = -12345.0f;

struct Instance {
    const LV2_Descriptor* d = nullptr;
    LV2_Handle h = nullptr;
    float controls[kControls] = {};
    std::vector<float> buffers[2][kIns + kOuts];  // two sets, for buffers that move
};

uint32_t Bits(float v) {
    uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// The input: a swelling sine and noise, different on each channel, so that
// the limiter limits and the follower follows.
float Input(uint32_t channel, uint64_t t) {
    uint32_t x = static_cast<uint32_t>(t * 2654435761u + channel * 40503u);
    x ^= x >> 13;
    x *= 0x5bd1e995u;
    x ^= x >> 15;
    const float noise = static_cast<float>(x >> 8) * (2.0f / 16777216.0f) - 1.0f;
    const double swell = 0.2 + 1.3 * std::fabs(std::sin(static_cast<double>(t) * 0.0007));
    return static_cast<float>(swell * std::sin(static_cast<double>(t) * (0.03 + 0.01 * channel))) +
           0.1f * noise;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vexlow_lv2_calls LIBRARY\n");
        return 2;
    }
#ifdef _WIN32
    // The library by its path as given, in full: the narrow argv holds it
    // in the ANSI code page, which loses the letters outside it.
    int wide_count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &wide_count);
    HMODULE library = wide && wide_count == 2 ? LoadLibraryW(wide[1]) : nullptr;
    if (wide) LocalFree(wide);
    auto entry = library ? reinterpret_cast<LV2_Descriptor_Function>(
                               reinterpret_cast<void*>(GetProcAddress(library, "lv2_descriptor")))
                         : nullptr;
#else
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    auto entry = library
                     ? reinterpret_cast<LV2_Descriptor_Function>(dlsym(library, "lv2_descriptor"))
                     : nullptr;
#endif
    if (!entry || !entry(0)) {
        std::fprintf(stderr, "%s: no lv2_descriptor\n", argv[1]);
        return 1;
    }
    const LV2_Feature* none[] = {nullptr};
    Instance two[2];
    for (Instance& in : two) {
        in.d = entry(0);
        in.h = in.d->instantiate(in.d, 48000.0, "", none);
        if (!in.h) {
            std::fprintf(stderr, "instantiate failed\n");
            return 1;
        }
        for (uint32_t i = 0; i < kControls; ++i) {
            in.controls[i] = i == kBypass ? 1.0f : kFacts.params[i].def;  // lv2:enabled
            in.d->connect_port(in.h, kIns + kOuts + i, &in.controls[i]);
        }
        for (auto& set : in.buffers)
            for (auto& buffer : set) buffer.assign(kLongest, 0.0f);
        in.d->activate(in.h);
    }

    // The first control that moves a pin, and a value of it within its range.
    int32_t moved = -1;
    for (int32_t i = 0; i < kFacts.paramCount && moved < 0; ++i)
        if (kFacts.params[i].meter == vxplug::Meter::None && kFacts.params[i].pin) moved = i;
    const float movedTo = moved >= 0
                              ? kFacts.params[moved].min +
                                    0.25f * (kFacts.params[moved].max - kFacts.params[moved].min)
                              : 0.0f;

    const uint32_t sizes[] = {64, 64, 7, 64, 1, 64, 64, 7, 7, 64};
    uint64_t t = 0;
    int failures = 0;
    bool reduced = false;
    for (int call = 0; call < 60; ++call) {
        uint32_t frames = sizes[call % 10];
        if (call == 25 || call == 52) frames = kLongest;
        const bool bypassed = call >= 40 && call < 46;
        const bool inPlace = call >= 15 && call < 18;
        const int set = call % 4 < 2 ? 0 : 1;  // the buffers move every other call
        for (int which = 0; which < 2; ++which) {
            Instance& in = two[which];
            if (moved >= 0 && call == 20) in.controls[moved] = movedTo;
            in.controls[kBypass] = bypassed ? 0.0f : 1.0f;
            for (uint32_t i = 0; i < kBypass; ++i)
                if (kFacts.params[i].meter != vxplug::Meter::None)
                    in.controls[i] = kUnwritten;  // each meter's port written by the call
            if (which == 1) in.d->connect_port(in.h, kIns + kOuts + kBypass, &in.controls[kBypass]);
            for (uint32_t p = 0; p < kIns; ++p) {
                float* buffer = in.buffers[set][p].data();
                for (uint32_t k = 0; k < frames; ++k) buffer[k] = Input(p, t + k);
                in.d->connect_port(in.h, p, buffer);
            }
            for (uint32_t q = 0; q < kOuts; ++q) {
                float* buffer = inPlace && q < kIns ? in.buffers[set][q].data()
                                                    : in.buffers[set][kIns + q].data();
                in.d->connect_port(in.h, kIns + q, buffer);
            }
            in.d->run(in.h, frames);
        }
        for (uint32_t q = 0; q < kOuts; ++q) {
            const uint32_t slot = inPlace && q < kIns ? q : kIns + q;
            const float* a = two[0].buffers[set][slot].data();
            const float* b = two[1].buffers[set][slot].data();
            for (uint32_t k = 0; k < frames; ++k) {
                if (Bits(a[k]) == Bits(b[k])) continue;
                std::printf("call %d: output %u, frame %u: %.9g, through the framework %.9g\n",
                            call, q, k, a[k], b[k]);
                ++failures;
                break;
            }
            if (!bypassed || inPlace) continue;
            const bool main = q < kIns && !kFacts.outputs[q].aux;
            for (uint32_t k = 0; k < frames; ++k) {
                const float want = main ? Input(q, t + k) : 0.0f;
                if (Bits(a[k]) == Bits(want)) continue;
                std::printf("call %d, bypassed: output %u, frame %u: %.9g, not %.9g\n", call, q, k,
                            a[k], want);
                ++failures;
                break;
            }
        }
        for (uint32_t i = 0; i < kBypass; ++i) {
            if (kFacts.params[i].meter == vxplug::Meter::None) continue;
            const float a = two[0].controls[i], b = two[1].controls[i];
            if (kFacts.params[i].meter == vxplug::Meter::GainReduction && a > 0.0f) reduced = true;
            if (Bits(a) == Bits(b) && a != kUnwritten) continue;
            std::printf("call %d: meter %s reads %.9g, through the framework %.9g\n", call,
                        kFacts.params[i].symbol, a, b);
            ++failures;
        }
        t += frames;
    }
    // A reduction meter moved: the calls did limit.
    for (int32_t i = 0; i < kFacts.paramCount; ++i)
        if (kFacts.params[i].meter == vxplug::Meter::GainReduction && !reduced) {
            std::printf("the reduction meter never moved\n");
            ++failures;
        }
    for (Instance& in : two) {
        in.d->deactivate(in.h);
        in.d->cleanup(in.h);
    }
    if (failures) {
        std::printf("%d difference(s)\n", failures);
        return 1;
    }
    std::printf("%s: 60 calls, the same bits as through the framework\n", kFacts.slug);
    return 0;
}
