// The yardsticks the bench times the audio modules against: the bare
// arithmetic of each module's rule, or a copy of its bytes, as plain loops.
//
// They are written apart from the pack on purpose, and stay so: each is an
// independent limit, what the rule costs when nothing but the work is done,
// written here from the rule's description and not from the pack's kernels
// (pack/dsp/), which the bench times beside them (pack_kernels.cpp). Where
// a yardstick computes the module's very results, the bench checks it gives
// the module's bits; the converter's calls the pack's own power function,
// linked from the library the pack is made of (vexlow_dsp). They are built
// with the bench's flags, not the pack's.
#include "yardsticks.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "../pack/math/exact_math.h"
#include "../pack/platform/simd.h"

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

namespace bench {

// Rectifier: the same bytes copied, both channels.
BENCH_NOINLINE void CopyKernel(Work& w, int32_t offset, int32_t count) {
    const size_t bytes = static_cast<size_t>(count) * sizeof(float);
    std::memcpy(w.out1 + offset, w.in1 + offset, bytes);
    std::memcpy(w.out2 + offset, w.in2 + offset, bytes);
}

// Rectifier, the second kernel: the same bytes copied with SSE2 loads and
// stores of 16 bytes, two a channel per pass as the rectifier's own loop
// goes (one a pass is bound by the loop's branch, at half the speed), the
// floats left one at a time.
#if defined(__GNUC__) && !defined(__clang__)
__attribute__((optimize("no-tree-loop-distribute-patterns")))  // no memcpy call made of it
#endif
BENCH_NOINLINE void
Copy16Kernel(Work& w, int32_t offset, int32_t count) {
    const float* in1 = w.in1 + offset;
    const float* in2 = w.in2 + offset;
    float* out1 = w.out1 + offset;
    float* out2 = w.out2 + offset;
    auto load = [](const float* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    auto store = [](float* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); };
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128i a0 = load(in1 + i);
        const __m128i a1 = load(in1 + i + 4);
        const __m128i b0 = load(in2 + i);
        const __m128i b1 = load(in2 + i + 4);
        store(out1 + i, a0);
        store(out1 + i + 4, a1);
        store(out2 + i, b0);
        store(out2 + i + 4, b1);
    }
    for (; i < count; ++i) {
        out1[i] = in1[i];
        out2[i] = in2[i];
    }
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

// Decibel converter: the pack's own power function, one call per sample.
BENCH_NOINLINE void PowKernel(Work& w, int32_t offset, int32_t count) {
    const float* in = w.in1 + offset;
    float* out = w.out1 + offset;
    for (int32_t i = 0; i < count; ++i) out[i] = ScaledExp2(in[i], kHalfLog2Of10, {}, 1.0);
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

BENCH_NOINLINE void ScalerKernel(const float* in, float multiply, float add, float* out,
                                 int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        out[i] = static_cast<float>(static_cast<double>(multiply) * in[i] + add);
}

}  // namespace bench
