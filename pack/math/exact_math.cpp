// The double-double side of the pack's math: taken only for the rare inputs
// whose double result lies too close to a rounding boundary of float. The
// error-free steps (two-sum, Veltkamp's split, Dekker's product) need every
// operation rounded once, as written: the pack is built without contraction
// into fused multiply-adds.
#include "exact_math.h"

namespace exact_math {

namespace {

// a + b exactly, for |a| >= |b| or a == 0.
Wide QuickSum(double a, double b) {
    const double s = a + b;
    return {s, b - (s - a)};
}

Wide Add(const Wide& a, const Wide& b) {
    const Wide s = Sum(a.hi, b.hi);
    const Wide t = Sum(a.lo, b.lo);
    Wide u = QuickSum(s.hi, s.lo + t.hi);
    return QuickSum(u.hi, u.lo + t.lo);
}

Wide Mul(const Wide& a, const Wide& b) {
    const Wide p = Product(a.hi, b.hi);
    return QuickSum(p.hi, p.lo + (a.hi * b.lo + a.lo * b.hi));
}

Wide Mul(const Wide& a, double b) {
    const Wide p = Product(a.hi, b);
    return QuickSum(p.hi, p.lo + a.lo * b);
}

// 2^n for |n| <= 1022.
double PowerOfTwo(int64_t n) {
    return std::bit_cast<double>(static_cast<uint64_t>(n + 1023) << 52);
}

// 2^t for |t.hi| <= 1000, to about 2^-100: t = k / 128 + r with |r| <= 1/256,
// 2^(k/128) from the table of steps, e^(r ln 2) - 1 by its Taylor series.
Wide Exp2Wide(const Wide& t) {
    constexpr double kShift = 0x1.8p45;
    const double shifted = t.hi + kShift;
    const double kd = shifted - kShift;
    const auto k =
        static_cast<int64_t>(std::bit_cast<uint64_t>(shifted) - std::bit_cast<uint64_t>(kShift));
    const Wide r = QuickSum(t.hi - kd, t.lo);
    const Wide s = Mul(r, kLn2);
    Wide p = kInverseFactorial[13];
    for (int i = 12; i >= 1; --i) p = Add(Mul(p, s), kInverseFactorial[i]);
    p = Mul(p, s);  // e^s - 1
    const Wide& step = kExp2Steps[k & 127];
    const Wide y = Add(step, Mul(step, p));
    const double power = PowerOfTwo(k >> 7);
    return {y.hi * power, y.lo * power};
}

// ln(m) for m in [sqrt(1/2), sqrt(2)], to about 2^-100: one Newton step on
// the double estimate y0, ln(m) = y0 + ln(1 + w) with w = m e^-y0 - 1.
Wide LnWide(double m) {
    const double y0 = LnNearOne(m);
    const Wide e = Exp2Wide(Mul(Wide{-y0, 0.0}, kLog2OfE));
    const Wide me = Mul(e, m);
    const Wide w = Add(me, Wide{-1.0, 0.0});
    // ln(1 + w) = w - w^2/2 + ..., |w| below 2^-50.
    return Add(Wide{y0, 0.0}, Wide{w.hi, w.lo - 0.5 * w.hi * w.hi});
}

// The float nearest to v.hi + v.lo. v.hi alone rounds the same way unless it
// lies exactly halfway between two floats; then v.lo says to which side the
// sum lies (and a zero v.lo leaves the tie to even).
float Round(const Wide& v) {
    const float f = static_cast<float>(v.hi);
    const uint32_t fb = std::bit_cast<uint32_t>(f);
    const uint32_t sign = fb & 0x80000000u;
    double back = f;
    if ((fb & 0x7FFFFFFFu) == 0x7F800000u) {
        if (Abs(v.hi) >= 0x1p128) return f;
        back = sign ? -0x1p128 : 0x1p128;  // rounded up past FLT_MAX: the tie is 2^128 - 2^103
    }
    const double d = v.hi - back;
    if (d == 0.0 || v.lo == 0.0) return f;
    // The neighbour of f on the side of v.hi (past FLT_MAX: infinity, at 2^128).
    const uint32_t gb = Abs(v.hi) > Abs(back) ? fb + 1 : fb - 1;
    const double gd =
        (gb & 0x7FFFFFFFu) == 0x7F800000u ? (sign ? -0x1p128 : 0x1p128) : std::bit_cast<float>(gb);
    if (v.hi != 0.5 * (back + gd)) return f;
    return (v.lo > 0.0) == (d > 0.0) ? std::bit_cast<float>(gb) : f;
}

}  // namespace

// a x b as hi + lo exactly (Dekker), for |a|, |b| below 2^995.
Wide Product(double a, double b) {
    constexpr double kSplit = 134217729.0;  // 2^27 + 1
    const double p = a * b;
    const double ca = kSplit * a;
    const double ah = ca - (ca - a);
    const double al = a - ah;
    const double cb = kSplit * b;
    const double bh = cb - (cb - b);
    const double bl = b - bh;
    return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}

float RoundedExp2(const Wide& t) {
    return Round(Exp2Wide(t));
}

float RoundedScaledExp2(float x, const Wide& slope, const Wide& offset, double scale) {
    const double xd = x;
    const double upper = UpperBits(slope.hi);
    Wide t = Add(Wide{xd * upper, 0.0}, Product(xd, slope.hi - upper));
    t = Add(t, Wide{xd * slope.lo, 0.0});
    t = Add(t, offset);
    return Round(Mul(Exp2Wide(t), scale));
}

float RoundedScaledLog2(Split split, const Wide& slope, const Wide& offset) {
    const Wide log2m = Mul(LnWide(split.m), kLog2OfE);
    const Wide u = Add(Wide{static_cast<double>(split.e), 0.0}, log2m);
    const Wide y = Add(Mul(u, slope), offset);
    // A result this far inside the error of its terms is an exact zero: the
    // nearest nonzero results of float inputs lie above 2^-30.
    if (Abs(y.hi) < (Abs(slope.hi * split.e) + Abs(offset.hi) + 1.0) * 0x1p-80) return 0.0f;
    return Round(y);
}

}  // namespace exact_math
