// The bench's yardsticks: the limit each audio module is timed against
// (yardsticks.cpp says why they are written apart from the pack).
#pragma once

#include <cstdint>

namespace bench {

struct PackKernelState;  // the pack's kernels' own state (pack_kernels.h)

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
    PackKernelState* pack = nullptr;  // for the pack's kernels, which keep their own
};
using KernelFn = void (*)(Work&, int32_t offset, int32_t count);

// Rectifier: the same bytes copied, both channels.
void CopyKernel(Work& w, int32_t offset, int32_t count);
// Rectifier, the second yardstick: the same bytes copied with SSE2 loads and
// stores of 16 bytes.
void Copy16Kernel(Work& w, int32_t offset, int32_t count);
// Limiter: rectify, maximum, target ratio, envelope step, two divisions.
void LimiterKernel(Work& w, int32_t offset, int32_t count);
// Peak follower: two envelope recursions and their maximum.
void FollowerKernel(Work& w, int32_t offset, int32_t count);
// Decibel converter: the pack's own power function, one call per sample.
void PowKernel(Work& w, int32_t offset, int32_t count);
// Shaper: its rule, one sample at a time, tests in order.
void ShaperKernel(Work& w, int32_t offset, int32_t count);
// Float scaler: the multiply-add of n input changes.
void ScalerKernel(const float* in, float multiply, float add, float* out, int32_t n);

}  // namespace bench
