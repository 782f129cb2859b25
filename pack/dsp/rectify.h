// The dual rectifier's rule, |x| per sample on two channels: the portable
// form one sample at a time (RectifyScalar); on x86 the SSE2 form that every
// build runs, and an AVX2 form that the module takes where the processor has
// AVX2; on 64-bit ARM the SSE2 form's steps in NEON (RectifyNeon). All clear
// sign bits, so they give the same bits in every floating-point mode.
#pragma once

#include <cmath>
#include <cstdint>

#include "../platform/simd.h"

namespace vx_dsp {

// One sample at a time.
inline void RectifyScalar(const float* __restrict in1, const float* __restrict in2,
                          float* __restrict out1, float* __restrict out2, int32_t count) {
    for (int32_t i = 0; i < count; ++i) {
        out1[i] = std::fabs(in1[i]);
        out2[i] = std::fabs(in2[i]);
    }
}

// |x| of four samples. Clearing the sign bit is |x| for every input: the
// arithmetic form x + (-2) * min(x, 0) overflows to +inf below -FLT_MAX / 2,
// gives NaN for -inf and keeps the sign of -0 or a NaN, so it is not used.
// The bit is cleared with an AND of the magnitude mask, with the samples as
// the operand the instruction overwrites: the mask's register stays as it
// is, and no copy of it is made for every group (as clearing with ANDNOT of
// the sign bit needs, in the two-operand SSE form).
inline __m128 Abs4(__m128 x, __m128 magnitude) {
    return _mm_and_ps(x, magnitude);
}

// Eight samples a pass: two groups of four on each channel; the one to
// three past the groups as the last four samples, overlapping the group
// before (clearing a sign bit twice changes nothing); fewer than four one
// at a time.
inline void RectifySse2(const float* __restrict in1, const float* __restrict in2,
                        float* __restrict out1, float* __restrict out2, int32_t count) {
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m128 a0 = _mm_loadu_ps(in1 + i);
        const __m128 a1 = _mm_loadu_ps(in1 + i + 4);
        const __m128 b0 = _mm_loadu_ps(in2 + i);
        const __m128 b1 = _mm_loadu_ps(in2 + i + 4);
        _mm_storeu_ps(out1 + i, Abs4(a0, magnitude));
        _mm_storeu_ps(out1 + i + 4, Abs4(a1, magnitude));
        _mm_storeu_ps(out2 + i, Abs4(b0, magnitude));
        _mm_storeu_ps(out2 + i + 4, Abs4(b1, magnitude));
    }
    if (i + 4 <= count) {
        _mm_storeu_ps(out1 + i, Abs4(_mm_loadu_ps(in1 + i), magnitude));
        _mm_storeu_ps(out2 + i, Abs4(_mm_loadu_ps(in2 + i), magnitude));
        i += 4;
    }
    if (i < count && count >= 4) {
        _mm_storeu_ps(out1 + count - 4, Abs4(_mm_loadu_ps(in1 + count - 4), magnitude));
        _mm_storeu_ps(out2 + count - 4, Abs4(_mm_loadu_ps(in2 + count - 4), magnitude));
        return;
    }
    for (; i < count; ++i) {
        out1[i] = std::fabs(in1[i]);
        out2[i] = std::fabs(in2[i]);
    }
}

#if VX_SIMD_X86
// The same with eight samples per register, sixteen per pass. With VEX
// encoding the AND takes its samples straight from memory, one instruction
// for a load and the AND, which the SSE2 form cannot (its memory operand
// must be aligned): half the instructions of a plain 16-byte copy.
[[gnu::target("avx2")]] inline void RectifyAvx2(const float* __restrict in1,
                                                const float* __restrict in2, float* __restrict out1,
                                                float* __restrict out2, int32_t count) {
    if (count < 8) {
        // As the SSE2 form, in VEX encoding.
        const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
        if (count >= 4) {
            const __m128 a0 = _mm_loadu_ps(in1);
            const __m128 a1 = _mm_loadu_ps(in1 + count - 4);
            const __m128 b0 = _mm_loadu_ps(in2);
            const __m128 b1 = _mm_loadu_ps(in2 + count - 4);
            _mm_storeu_ps(out1, _mm_and_ps(a0, magnitude));
            _mm_storeu_ps(out1 + count - 4, _mm_and_ps(a1, magnitude));
            _mm_storeu_ps(out2, _mm_and_ps(b0, magnitude));
            _mm_storeu_ps(out2 + count - 4, _mm_and_ps(b1, magnitude));
            return;
        }
        for (int32_t i = 0; i < count; ++i) {
            out1[i] = std::fabs(in1[i]);
            out2[i] = std::fabs(in2[i]);
        }
        return;
    }
    const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    int32_t i = 0;
    for (; i + 16 <= count; i += 16) {
        _mm256_storeu_ps(out1 + i, _mm256_and_ps(magnitude, _mm256_loadu_ps(in1 + i)));
        _mm256_storeu_ps(out1 + i + 8, _mm256_and_ps(magnitude, _mm256_loadu_ps(in1 + i + 8)));
        _mm256_storeu_ps(out2 + i, _mm256_and_ps(magnitude, _mm256_loadu_ps(in2 + i)));
        _mm256_storeu_ps(out2 + i + 8, _mm256_and_ps(magnitude, _mm256_loadu_ps(in2 + i + 8)));
    }
    if (i + 8 <= count) {
        _mm256_storeu_ps(out1 + i, _mm256_and_ps(magnitude, _mm256_loadu_ps(in1 + i)));
        _mm256_storeu_ps(out2 + i, _mm256_and_ps(magnitude, _mm256_loadu_ps(in2 + i)));
        i += 8;
    }
    if (i < count) {
        // The one to seven left as the last eight, overlapping.
        _mm256_storeu_ps(out1 + count - 8,
                         _mm256_and_ps(magnitude, _mm256_loadu_ps(in1 + count - 8)));
        _mm256_storeu_ps(out2 + count - 8,
                         _mm256_and_ps(magnitude, _mm256_loadu_ps(in2 + count - 8)));
    }
}

// Whether this processor (and its operating system) runs AVX2 code.
inline bool HasAvx2() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2");
}
#endif

#if VX_SIMD_NEON
// The SSE2 form's passes in NEON: eight samples a pass, the one to three
// past the groups as the last four, overlapping, fewer than four one at a
// time. FABS clears the sign bit alone, in every mode.
inline void RectifyNeon(const float* __restrict in1, const float* __restrict in2,
                        float* __restrict out1, float* __restrict out2, int32_t count) {
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const float32x4_t a0 = vld1q_f32(in1 + i);
        const float32x4_t a1 = vld1q_f32(in1 + i + 4);
        const float32x4_t b0 = vld1q_f32(in2 + i);
        const float32x4_t b1 = vld1q_f32(in2 + i + 4);
        vst1q_f32(out1 + i, vabsq_f32(a0));
        vst1q_f32(out1 + i + 4, vabsq_f32(a1));
        vst1q_f32(out2 + i, vabsq_f32(b0));
        vst1q_f32(out2 + i + 4, vabsq_f32(b1));
    }
    if (i + 4 <= count) {
        vst1q_f32(out1 + i, vabsq_f32(vld1q_f32(in1 + i)));
        vst1q_f32(out2 + i, vabsq_f32(vld1q_f32(in2 + i)));
        i += 4;
    }
    if (i < count && count >= 4) {
        vst1q_f32(out1 + count - 4, vabsq_f32(vld1q_f32(in1 + count - 4)));
        vst1q_f32(out2 + count - 4, vabsq_f32(vld1q_f32(in2 + count - 4)));
        return;
    }
    for (; i < count; ++i) {
        out1[i] = std::fabs(in1[i]);
        out2[i] = std::fabs(in2[i]);
    }
}
#endif

}  // namespace vx_dsp
