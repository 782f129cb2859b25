// The pack's four-wide single-precision (and two-wide double) vector steps,
// per processor. The modules write them with the SSE2 intrinsics: on x86
// those are the processor's own; on 64-bit ARM this file gives the same
// operations in NEON, each with the bits SSE2 gives (lane order, the
// operand a maximum returns for NaNs and equal zeros, the zeroed upper
// lanes of scalar and narrowing steps), so every build runs the same steps
// on the same values.
//
// VX_SIMD_X86 or VX_SIMD_NEON says which one a build has.
#pragma once

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)

#include <immintrin.h>
#define VX_SIMD_X86 1

#elif defined(__aarch64__)

#include <arm_neon.h>

#include <cstdint>
#define VX_SIMD_NEON 1

// Identifiers of the SSE2 forms, in a namespace of their own: the names of
// their types are the x86 compilers' own, and no other header here has them.
namespace vx_sse2 {

using __m128 = float32x4_t;
using __m128d = float64x2_t;
using __m128i = int32x4_t;
struct __m64 {
    float lanes[2];
};

#define _MM_SHUFFLE(z, y, x, w) (((z) << 6) | ((y) << 4) | ((x) << 2) | (w))

// ---- casts, which change no bit ----
inline __m128i _mm_castps_si128(__m128 a) {
    return vreinterpretq_s32_f32(a);
}
inline __m128 _mm_castsi128_ps(__m128i a) {
    return vreinterpretq_f32_s32(a);
}
inline __m128d _mm_castps_pd(__m128 a) {
    return vreinterpretq_f64_f32(a);
}
inline __m128d _mm_castsi128_pd(__m128i a) {
    return vreinterpretq_f64_s32(a);
}
inline __m128i _mm_castpd_si128(__m128d a) {
    return vreinterpretq_s32_f64(a);
}

// ---- making, loading and storing ----
inline __m128 _mm_set1_ps(float v) {
    return vdupq_n_f32(v);
}
inline __m128d _mm_set1_pd(double v) {
    return vdupq_n_f64(v);
}
inline __m128i _mm_set1_epi32(int32_t v) {
    return vdupq_n_s32(v);
}
inline __m128i _mm_setzero_si128() {
    return vdupq_n_s32(0);
}
inline __m128 _mm_setr_ps(float a, float b, float c, float d) {
    return __m128{a, b, c, d};
}
inline __m128 _mm_set_ss(float v) {
    return __m128{v, 0.0f, 0.0f, 0.0f};
}
inline __m128d _mm_set_sd(double v) {
    return __m128d{v, 0.0};
}
inline __m128i _mm_cvtsi32_si128(int32_t v) {
    return __m128i{v, 0, 0, 0};
}
inline __m128 _mm_loadu_ps(const float* p) {
    return vld1q_f32(p);
}
inline __m128 _mm_load_ps(const float* p) {
    return vld1q_f32(p);
}
inline __m128 _mm_load_ss(const float* p) {
    return vsetq_lane_f32(*p, vdupq_n_f32(0.0f), 0);
}
inline __m128d _mm_load_pd(const double* p) {
    return vld1q_f64(p);
}
inline __m128i _mm_loadl_epi64(const __m128i* p) {
    return vreinterpretq_s32_s64(
        vcombine_s64(vld1_s64(reinterpret_cast<const int64_t*>(p)), vdup_n_s64(0)));
}
inline __m128i _mm_loadu_si128(const __m128i* p) {
    return vld1q_s32(reinterpret_cast<const int32_t*>(p));
}
inline void _mm_storeu_si128(__m128i* p, __m128i a) {
    vst1q_s32(reinterpret_cast<int32_t*>(p), a);
}
inline void _mm_storeu_ps(float* p, __m128 a) {
    vst1q_f32(p, a);
}
inline void _mm_store_ss(float* p, __m128 a) {
    *p = vgetq_lane_f32(a, 0);
}
inline void _mm_store_pd(double* p, __m128d a) {
    vst1q_f64(p, a);
}
inline void _mm_store_si128(__m128i* p, __m128i a) {
    vst1q_s32(reinterpret_cast<int32_t*>(p), a);
}
inline void _mm_storel_pi(__m64* p, __m128 a) {
    vst1_f32(reinterpret_cast<float*>(p), vget_low_f32(a));
}
inline float _mm_cvtss_f32(__m128 a) {
    return vgetq_lane_f32(a, 0);
}
inline double _mm_cvtsd_f64(__m128d a) {
    return vgetq_lane_f64(a, 0);
}
inline int32_t _mm_cvtsi128_si32(__m128i a) {
    return vgetq_lane_s32(a, 0);
}

// ---- moving lanes ----
inline __m128 _mm_shuffle_ps(__m128 a, __m128 b, int imm) {
    return __m128{a[imm & 3], a[(imm >> 2) & 3], b[(imm >> 4) & 3], b[(imm >> 6) & 3]};
}
inline __m128i _mm_shuffle_epi32(__m128i a, int imm) {
    return __m128i{a[imm & 3], a[(imm >> 2) & 3], a[(imm >> 4) & 3], a[(imm >> 6) & 3]};
}
inline __m128 _mm_unpacklo_ps(__m128 a, __m128 b) {
    return vzip1q_f32(a, b);
}
inline __m128 _mm_unpackhi_ps(__m128 a, __m128 b) {
    return vzip2q_f32(a, b);
}
inline __m128d _mm_unpacklo_pd(__m128d a, __m128d b) {
    return vzip1q_f64(a, b);
}
inline __m128d _mm_unpackhi_pd(__m128d a, __m128d b) {
    return vzip2q_f64(a, b);
}
inline __m128i _mm_unpackhi_epi64(__m128i a, __m128i b) {
    return vreinterpretq_s32_s64(vzip2q_s64(vreinterpretq_s64_s32(a), vreinterpretq_s64_s32(b)));
}
inline __m128 _mm_movehl_ps(__m128 a, __m128 b) {
    return vcombine_f32(vget_high_f32(b), vget_high_f32(a));
}
inline __m128 _mm_movelh_ps(__m128 a, __m128 b) {
    return vcombine_f32(vget_low_f32(a), vget_low_f32(b));
}
// The sign bits of the four lanes, lane 0 in bit 0.
inline int _mm_movemask_ps(__m128 a) {
    const uint32x4_t signs = vshrq_n_u32(vreinterpretq_u32_f32(a), 31);
    const uint32x4_t weights = {1, 2, 4, 8};
    return static_cast<int>(vaddvq_u32(vmulq_u32(signs, weights)));
}

// ---- bits ----
inline __m128 _mm_and_ps(__m128 a, __m128 b) {
    return vreinterpretq_f32_u32(vandq_u32(vreinterpretq_u32_f32(a), vreinterpretq_u32_f32(b)));
}
inline __m128 _mm_or_ps(__m128 a, __m128 b) {
    return vreinterpretq_f32_u32(vorrq_u32(vreinterpretq_u32_f32(a), vreinterpretq_u32_f32(b)));
}
// ~a & b.
inline __m128 _mm_andnot_ps(__m128 a, __m128 b) {
    return vreinterpretq_f32_u32(vbicq_u32(vreinterpretq_u32_f32(b), vreinterpretq_u32_f32(a)));
}
inline __m128d _mm_and_pd(__m128d a, __m128d b) {
    return vreinterpretq_f64_u64(vandq_u64(vreinterpretq_u64_f64(a), vreinterpretq_u64_f64(b)));
}
inline __m128d _mm_or_pd(__m128d a, __m128d b) {
    return vreinterpretq_f64_u64(vorrq_u64(vreinterpretq_u64_f64(a), vreinterpretq_u64_f64(b)));
}
inline __m128d _mm_andnot_pd(__m128d a, __m128d b) {
    return vreinterpretq_f64_u64(vbicq_u64(vreinterpretq_u64_f64(b), vreinterpretq_u64_f64(a)));
}
inline __m128i _mm_add_epi32(__m128i a, __m128i b) {
    return vaddq_s32(a, b);
}
inline __m128i _mm_sub_epi32(__m128i a, __m128i b) {
    return vsubq_s32(a, b);
}
inline __m128i _mm_slli_epi32(__m128i a, int n) {
    return vshlq_s32(a, vdupq_n_s32(n));
}
inline __m128i _mm_slli_epi64(__m128i a, int n) {
    return vreinterpretq_s32_s64(vshlq_s64(vreinterpretq_s64_s32(a), vdupq_n_s64(n)));
}

// ---- comparisons: all ones where true; false for a NaN but in cmpnlt ----
inline __m128 _mm_cmplt_ps(__m128 a, __m128 b) {
    return vreinterpretq_f32_u32(vcltq_f32(a, b));
}
inline __m128 _mm_cmpge_ps(__m128 a, __m128 b) {
    return vreinterpretq_f32_u32(vcgeq_f32(a, b));
}
inline __m128 _mm_cmpnlt_ps(__m128 a, __m128 b) {
    return vreinterpretq_f32_u32(vmvnq_u32(vcltq_f32(a, b)));
}
inline __m128d _mm_cmplt_pd(__m128d a, __m128d b) {
    return vreinterpretq_f64_u64(vcltq_f64(a, b));
}

// ---- arithmetic ----
inline __m128 _mm_mul_ps(__m128 a, __m128 b) {
    return vmulq_f32(a, b);
}
inline __m128 _mm_div_ps(__m128 a, __m128 b) {
    return vdivq_f32(a, b);
}
// The lane of a maximum as x86 gives it: a number goes through a maximum
// with itself, which keeps its bits but for a subnormal in the flushing
// mode (a zero of its sign there, as x86 gives it with denormals-are-zero;
// a bit select alone would keep it); a NaN keeps its bits, signalling ones
// too (NEON's maximum would make it quiet).
inline float32x4_t AsChosenByMax(float32x4_t chosen) {
    const uint32x4_t number = vceqq_f32(chosen, chosen);
    return vbslq_f32(number, vmaxq_f32(chosen, chosen), chosen);
}
// a > b ? a : b per lane, as SSE2's maximum: b where either is NaN, and
// where they are equal (+0 and -0 included). NEON's own maximum gives NaN.
inline __m128 _mm_max_ps(__m128 a, __m128 b) {
    return AsChosenByMax(vbslq_f32(vcgtq_f32(a, b), a, b));
}
inline __m128 _mm_max_ss(__m128 a, __m128 b) {
    const float32x4_t chosen = AsChosenByMax(vbslq_f32(vcgtq_f32(a, b), a, b));
    return vsetq_lane_f32(vgetq_lane_f32(chosen, 0), a, 0);
}
// Two doubles to floats in lanes 0 and 1, lanes 2 and 3 zero.
inline __m128 _mm_cvtpd_ps(__m128d a) {
    return vcombine_f32(vcvt_f32_f64(a), vdup_n_f32(0.0f));
}
// Lanes 0 and 1 widened.
inline __m128d _mm_cvtps_pd(__m128 a) {
    return vcvt_f64_f32(vget_low_f32(a));
}

}  // namespace vx_sse2

using namespace vx_sse2;

#else
#error "the pack's vector steps are written for x86 (SSE2) and 64-bit ARM (NEON)"
#endif
