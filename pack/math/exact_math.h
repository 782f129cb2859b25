// The pack's own transcendental functions: every formula that decides a pin
// value through a power, an exponential or a logarithm is worked here, so
// that its float result is the same on every build and under every C
// runtime. Nothing here calls a math library; only IEEE double additions,
// multiplications and divisions are used (round to nearest, no contraction
// into fused operations).
//
// Each function returns the float nearest to the exact value of its formula
// at the exact float input (correctly rounded, ties to even). It evaluates
// the formula in double precision with a known bound on the error first.
// Only when that double lies so close to a point halfway between two floats
// that the error could decide the rounding (about one input in ten million)
// is the formula evaluated again in double-double arithmetic, about 100 bits,
// and that rounded. A float result below the normal range follows the
// caller's flush mode, as every float result does.
#pragma once

#include <bit>
#include <cstdint>

#include "../platform/simd.h"

// A number held as the unevaluated sum hi + lo of two doubles, |lo| at most
// half an ulp of hi: about 106 bits.
struct Wide {
    double hi;
    double lo;
};

#include "constants.inc"

namespace exact_math {

constexpr double kInfinity = std::bit_cast<double>(0x7FF0000000000000ull);

// |v| for comparisons (-0 stays -0), in floating-point registers throughout.
constexpr double Abs(double v) {
    return v < 0.0 ? -v : v;
}

constexpr bool SameBits(float a, float b) {
    return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

// v with its significand cut to the upper 29 bits: its product with a
// float (24 bits) is exact in a double.
constexpr double UpperBits(double v) {
    return std::bit_cast<double>(std::bit_cast<uint64_t>(v) & 0xFFFFFFFFFF000000ull);
}

// a + b as hi + lo exactly (Knuth's two-sum).
constexpr Wide Sum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// 2^(th + tl) for |th| <= 1000, with tl at most a few ulps of th, to 0.51 ulp:
// th = k / 128 + r with |r| <= 1/256, 2^(k/128) from the table of steps, and
// 2^r - 1 as a polynomial of degree 5 (truncated at 2^-60).
inline double Exp2(double th, double tl) {
    // Adding 1.5 x 2^45 rounds th to a multiple of 1/128 and leaves k in the
    // low bits of the sum. The bits go through SSE2 registers: on 32-bit x86
    // a 64-bit integer would make a round trip through memory.
    constexpr double kShift = 0x1.8p45;
    const double shifted = th + kShift;
    const double kd = shifted - kShift;
    const int32_t k = _mm_cvtsi128_si32(_mm_castpd_si128(_mm_set_sd(shifted))) -
                      static_cast<int32_t>(std::bit_cast<uint64_t>(kShift));
    const double r = (th - kd) + tl;
    const double* c = kExp2Poly;
    const double q = r * (c[0] + r * (c[1] + r * (c[2] + r * (c[3] + r * c[4]))));
    const Wide& step = kExp2Steps[k & 127];
    const double y = step.hi + (step.lo + step.hi * q);
    // 2^(k >> 7) from its exponent field; the product is exact.
    const __m128i field = _mm_slli_epi64(_mm_cvtsi32_si128((k >> 7) + 1023), 52);
    return y * _mm_cvtsd_f64(_mm_castsi128_pd(field));
}

// ln(m) for m in [sqrt(1/2), sqrt(2)], within 2^-51 |ln(m)|: 2 atanh(s) with
// s = (m - 1) / (m + 1), |s| <= 0.172, by its series up to s^23.
inline double LnNearOne(double m) {
    const double s = (m - 1.0) / (m + 1.0);
    const double z = s * s;
    const double* c = kAtanhPoly;
    double p = c[10];
    for (int k = 9; k >= 0; --k) p = c[k] + z * p;
    const double twice = 2.0 * s;
    return twice + twice * (z * p);
}

// When every value within err of y rounds to the same float, that float.
inline bool RoundsClear(double y, double err, float* out) {
    *out = static_cast<float>(y - err);
    return SameBits(*out, static_cast<float>(y + err));
}

// A positive finite float as 2^e x m with m in [sqrt(1/2), sqrt(2)), worked
// on the bits so that no flush mode can touch a subnormal input.
struct Split {
    int32_t e;
    double m;
};
inline Split SplitPositive(float x) {
    uint32_t bits = std::bit_cast<uint32_t>(x);
    int32_t field = static_cast<int32_t>(bits >> 23);
    uint32_t significand = bits & 0x7FFFFFu;
    if (field == 0) {  // subnormal: bring its leading one up to bit 23
        const int shift = std::countl_zero(significand) - 8;
        significand = (significand << shift) & 0x7FFFFFu;
        field = 1 - shift;
    }
    int32_t e = field - 127;
    // 1.significand, then halved when above sqrt(2) (significand 0x3504F3).
    uint64_t m = (1023ull << 52) | (static_cast<uint64_t>(significand) << 29);
    if (significand > 0x3504F3u) {
        m -= 1ull << 52;
        ++e;
    }
    return {e, std::bit_cast<double>(m)};
}

// The slow, double-double evaluations, each rounded correctly to float.
float RoundedScaledExp2(float x, const Wide& slope, const Wide& offset, double scale);
float RoundedExp2(const Wide& t);
float RoundedScaledLog2(Split split, const Wide& slope, const Wide& offset);
Wide Product(double a, double b);

}  // namespace exact_math

// scale x 2^(x x slope + offset), for 1 <= scale <= 2^100.
inline float ScaledExp2(float x, const Wide& slope, const Wide& offset, double scale) {
    using namespace exact_math;
    const double xd = x;
    // x times the upper bits of the slope is exact; the rest of the product
    // is some 2^-28 of it and adds its rounding far below the last bit.
    const double upper = UpperBits(slope.hi);
    const double a = xd * upper;
    const double b = xd * ((slope.hi - upper) + slope.lo);
    // (With no offset, as for constant arguments, the sum folds away.)
    const Wide head = offset.hi == 0.0 ? Wide{a, 0.0} : Sum(a, offset.hi);
    const double th = head.hi;
    const double tl = (head.lo + b) + offset.lo;
    // Past 2^300 every float result is 0 or infinite.
    if (!(th <= 300.0 && th >= -300.0)) {
        if (th != th) return x + x;  // NaN: quieted, its payload kept
        return th > 0.0 ? static_cast<float>(kInfinity) : 0.0f;
    }
    const double y = scale * Exp2(th, tl);
    // Two roundings of at most 0.51 ulp: 2^-50 of y is a margin of four.
    float result;
    if (RoundsClear(y, y * 0x1p-50, &result)) return result;
    return RoundedScaledExp2(x, slope, offset, scale);
}

// slope x log2(x) + offset, for slope > 0: -inf at 0, NaN below 0.
inline float ScaledLog2(float x, const Wide& slope, const Wide& offset) {
    using namespace exact_math;
    const uint32_t bits = std::bit_cast<uint32_t>(x);
    if (bits == 0 || bits >= 0x7F800000u) {  // zeros, +inf, NaN and everything negative
        if (x != x) return x + x;
        if (x == 0.0f) return static_cast<float>(-kInfinity);
        if (x > 0.0f) return x;
        return std::bit_cast<float>(0xFFC00000u);  // the NaN of an invalid operation
    }
    const Split split = SplitPositive(x);
    const double u = split.e + LnNearOne(split.m) * kLog2OfE.hi;
    const double v = slope.hi * u;
    const double y = v + offset.hi;
    // Each term's rounding, the logarithm's error and the constants' tails
    // are below 2^-52 of the largest term: 2^-50 of their sum is a margin.
    const double err = (Abs(v) + Abs(offset.hi) + Abs(y) + slope.hi) * 0x1p-50;
    float result;
    if (RoundsClear(y, err, &result)) return result;
    return RoundedScaledLog2(split, slope, offset);
}

// exp(-1 / (time x sampleRate x scale)), the one-pole coefficient of a time
// input: a time of 0 gives 0, a negative time a value above 1.
inline float OnePoleCoefficient(float time, float sampleRate, float scale) {
    using namespace exact_math;
    const double rateScale = static_cast<double>(sampleRate) * scale;  // exact: 48 bits
    const Wide p = Product(time, rateScale);
    if (!(Abs(p.hi) > 0.0 && Abs(p.hi) < kInfinity)) {
        // 0, infinite or NaN: the exponential of -1/p's limit (0, 1 or NaN).
        const double z = -1.0 / p.hi;
        if (z != z) return static_cast<float>(z);
        return z == 0.0 ? 1.0f : (z > 0.0 ? static_cast<float>(kInfinity) : 0.0f);
    }
    const double zh = -1.0 / p.hi;
    if (!(Abs(zh) <= 200.0)) return zh > 0.0 ? static_cast<float>(kInfinity) : 0.0f;
    // -1 / p to about 106 bits: the residual -1 - zh x p, divided by p.
    const Wide zp = Product(zh, p.hi);
    const double zl = (((-1.0 - zp.hi) - zp.lo) - zh * p.lo) / p.hi;
    // t = z x log2(e), in double-double.
    const Wide th = Product(zh, kLog2OfE.hi);
    const double tail = th.lo + (zh * kLog2OfE.lo + zl * kLog2OfE.hi);
    const double t = th.hi + tail;
    const double tl = tail - (t - th.hi);
    const double y = Exp2(t, tl);
    float result;
    if (RoundsClear(y, y * 0x1p-50, &result)) return result;
    return RoundedExp2({t, tl});
}
