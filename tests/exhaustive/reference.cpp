#include "reference.h"

#include <mpfr.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace exhaustive {

namespace {

uint32_t Bits(float f) {
    return std::bit_cast<uint32_t>(f);
}
float FromBits(uint32_t b) {
    return std::bit_cast<float>(b);
}

constexpr uint32_t kPositiveZero = 0x00000000u;
constexpr uint32_t kQuietNan = 0x7FC00000u;

// The precisions MPFR tries in turn; the exact results of these formulas
// (powers of ten, powers of two, integers) come out exact at the first one,
// every other result is irrational and settles as the bounds narrow.
constexpr long kPrecisions[] = {96, 192, 384, 768, 1536};

// The follower's view of a float coefficient c: its decay step is computed
// from c read under denormals-are-zero, and a step that is not finite (c
// infinite or NaN) restarts the envelope from its input, which is 0.
uint32_t FollowerSees(float c) {
    if (!std::isfinite(c) || std::fabs(c) < FLT_MIN) return kPositiveZero;
    return Bits(c);
}

}  // namespace

float DenormalsAreZero(float x) {
    return std::fpclassify(x) == FP_SUBNORMAL ? std::copysign(0.0f, x) : x;
}

float FlushedToFloat(double d) {
    if (std::fabs(d) < kFlushBelow) return std::copysign(0.0f, static_cast<float>(d));
    return static_cast<float>(d);
}

std::string DescribeFloat(uint32_t bits) {
    char text[64];
    std::snprintf(text, sizeof text, "0x%08x (%.9g)", bits, static_cast<double>(FromBits(bits)));
    return text;
}

struct Reference::MpfrWork {
    mpfr_t x, lo, hi, a, b, single;
    MpfrWork() {
        mpfr_inits2(kPrecisions[0], x, lo, hi, a, b, static_cast<mpfr_ptr>(nullptr));
        mpfr_init2(single, 24);
        mpfr_set_prec(x, 24);
    }
    ~MpfrWork() {
        mpfr_clears(x, lo, hi, a, b, single, static_cast<mpfr_ptr>(nullptr));
        mpfr_free_cache();
    }
};

Reference::Reference(const Formula& formula) : m_formula(formula), m_work(new MpfrWork) {
    const std::string name = formula.name;
    m_relMargin = 0x1p-40;
    m_absMargin = 0.0;
    m_model = Model::Ieee;
    if (name == "converter") {
        m_kind = Kind::Converter;
        m_model = Model::Flushed;
    } else if (name == "hz_to_volts") {
        m_kind = Kind::HzToVolts;
        m_absMargin = 0x1p-40;
    } else if (name == "volts_to_hz") {
        m_kind = Kind::VoltsToHz;
    } else if (name == "db_to_volts") {
        m_kind = Kind::DbToVolts;
    } else if (name == "volts_to_db") {
        m_kind = Kind::VoltsToDb;
        m_absMargin = 0x1p-40;
    } else {
        m_kind = Kind::Coefficient;
        m_model = Model::Follower;
    }
}

Reference::~Reference() {
    delete m_work;
}

bool Reference::Limit(float x, double* value) const {
    const double inf = INFINITY;
    if (std::isnan(x)) {
        *value = NAN;
        return true;
    }
    switch (m_kind) {
        case Kind::Converter:  // 10^(x/2)
            if (std::isinf(x))
                *value = x > 0 ? inf : 0.0;
            else if (x == 0.0f)
                *value = 1.0;
            else
                return false;
            return true;
        case Kind::VoltsToHz:  // 440 x 2^(x-5)
        case Kind::DbToVolts:  // 10 x 10^(x/20)
            if (!std::isinf(x)) return false;
            *value = x > 0 ? inf : 0.0;
            return true;
        case Kind::HzToVolts:  // log2(x/440) + 5
        case Kind::VoltsToDb:  // 20 log10(x/10)
            if (x < 0.0f)
                *value = NAN;
            else if (x == 0.0f)
                *value = -inf;  // log of either zero
            else if (std::isinf(x))
                *value = inf;
            else
                return false;
            return true;
        case Kind::Coefficient:  // exp(-1/(x R S))
            // -1/(+0) = -inf, -1/(-0) = +inf, -1/(+-inf) = -+0.
            if (x == 0.0f)
                *value = std::signbit(x) ? inf : 0.0;
            else if (std::isinf(x))
                *value = 1.0;
            else
                return false;
            return true;
    }
    return false;
}

uint32_t Reference::ApplyModel(double value) const {
    if (std::isnan(value)) return m_model == Model::Follower ? kPositiveZero : kQuietNan;
    switch (m_model) {
        case Model::Ieee: return Bits(static_cast<float>(value));
        case Model::Flushed: return Bits(FlushedToFloat(value));
        case Model::Follower: return FollowerSees(static_cast<float>(value));
    }
    return kQuietNan;
}

long double Reference::Approx(float x) const {
    const long double v = x;
    const long double rate = m_formula.sampleRate;
    const long double scale = m_formula.mode == 1 ? 0.001f : 0.01f;
    switch (m_kind) {
        case Kind::Converter: return exp10l(v / 2);
        case Kind::HzToVolts: return v > 0 ? log2l(v / 440) + 5 : NAN;
        case Kind::VoltsToHz: return 440 * exp2l(v - 5);
        case Kind::DbToVolts: return 10 * exp10l(v / 20);
        case Kind::VoltsToDb: return v > 0 ? 20 * log10l(v / 10) : NAN;
        case Kind::Coefficient:
            // The product is exact: 24 + 16 + 24 bits fit the 64 of a long double.
            return v != 0 ? expl(-1 / (v * rate * scale)) : NAN;
    }
    return NAN;
}

// Whether the long double value y, whose error is at most m_relMargin |y| +
// m_absMargin, rounds to the same float wherever in that interval the exact
// value lies: no midpoint between two floats (nor, for a flushed result, the
// flush threshold) within it.
bool Reference::Decided(long double y, uint32_t* bits) const {
    if (std::isnan(y)) return false;
    const long double ay = std::fabs(y);
    const float f = static_cast<float>(ay);
    const uint32_t fBits = Bits(f);
    if (std::isinf(f)) {
        // An infinite y lies beyond 2^16383: certainly past the largest float.
        if (!std::isinf(ay) && ay - (0x1p128L - 0x1p103L) <= ay * m_relMargin + m_absMargin)
            return false;
    } else {
        const long double err = ay * m_relMargin + m_absMargin;
        if (m_model == Model::Flushed && std::fabs(ay - kFlushBelow) <= err) return false;
        // The distance to the midpoint on the side of y: half the gap to the
        // neighbouring float there, less |y - f| (exact in long double). The
        // gap is one unit in the last place of f, half of it below a power of
        // two in the normal range.
        const uint32_t exponent = fBits >> 23;
        const float ulp = FromBits(exponent >= 24  ? (exponent - 23) << 23
                                   : exponent == 0 ? 1u
                                                   : 1u << (exponent - 1));
        const long double r = ay - f;
        long double gap = ulp;
        if (r < 0 && (fBits & 0x7FFFFFu) == 0 && exponent > 1) gap /= 2;
        // A zero from a formula with cancellation may be exact or not: MPFR
        // says. Elsewhere it is an underflow of the long double itself.
        if (f == 0.0f && r == 0 && m_absMargin > 0) gap = 0;
        if (gap / 2 - std::fabs(r) <= err) return false;
    }
    const float signedF = std::copysign(f, static_cast<float>(y));
    switch (m_model) {
        case Model::Ieee: *bits = Bits(signedF); break;
        case Model::Flushed:
            *bits = Bits(ay < kFlushBelow ? std::copysign(0.0f, signedF) : signedF);
            break;
        case Model::Follower: *bits = FollowerSees(signedF); break;
    }
    return true;
}

// Inputs so far out that the result is 0 or inf by a wide margin, which
// saves the long double function there.
bool Reference::Saturated(float x, double* value) const {
    float zeroBelow = -INFINITY, infAbove = INFINITY;
    switch (m_kind) {
        case Kind::Converter:  // 10^-46 < 2^-150, 10^39 > 2^128
            zeroBelow = -92.0f;
            infAbove = 78.0f;
            break;
        case Kind::VoltsToHz:  // 440 x 2^-170 < 2^-150, 440 x 2^135 > 2^128
            zeroBelow = -165.0f;
            infAbove = 140.0f;
            break;
        case Kind::DbToVolts:  // 10 x 10^-48 < 2^-150, 10 x 10^39 > 2^128
            zeroBelow = -960.0f;
            infAbove = 780.0f;
            break;
        case Kind::Coefficient: {
            // |x R S| < 1/120: exp(-120) < 2^-173 for x > 0, exp(120) > 2^173 below.
            const double u = static_cast<double>(x) * m_formula.sampleRate *
                             (m_formula.mode == 1 ? 0.001f : 0.01f);
            if (std::fabs(u) >= 1.0 / 120) return false;
            *value = x > 0 ? 0.0 : INFINITY;
            return true;
        }
        default: return false;
    }
    if (x <= zeroBelow)
        *value = 0.0;
    else if (x >= infAbove)
        *value = INFINITY;
    else
        return false;
    return true;
}

uint32_t Reference::Value(uint32_t x) {
    float in = FromBits(x);
    if (m_model == Model::Flushed) in = DenormalsAreZero(in);
    double limit = 0.0;
    if (Limit(in, &limit) || Saturated(in, &limit)) return ApplyModel(limit);
    uint32_t bits = 0;
    if (Decided(Approx(in), &bits)) return bits;
    ++m_stats.mpfrCalls;
    return Mpfr(in);
}

uint32_t Reference::ValueByMpfr(uint32_t x) {
    float in = FromBits(x);
    if (m_model == Model::Flushed) in = DenormalsAreZero(in);
    double limit = 0.0;
    if (Limit(in, &limit)) return ApplyModel(limit);
    return Mpfr(in);
}

void Reference::Bounds(float x, long precision) {
    MpfrWork& w = *m_work;
    mpfr_set_prec(w.lo, precision);
    mpfr_set_prec(w.hi, precision);
    mpfr_set_prec(w.a, precision);
    mpfr_set_prec(w.b, precision + 96);
    mpfr_set_flt(w.x, x, MPFR_RNDN);  // exact: 24 bits
    for (int which = 0; which < 2; ++which) {
        // Every step but the reciprocal is increasing: rounding each one down
        // (up) gives a lower (upper) bound of the exact value.
        const mpfr_rnd_t r = which == 0 ? MPFR_RNDD : MPFR_RNDU;
        const mpfr_rnd_t opposite = which == 0 ? MPFR_RNDU : MPFR_RNDD;
        mpfr_ptr y = which == 0 ? w.lo : w.hi;
        switch (m_kind) {
            case Kind::Converter:
                mpfr_div_2ui(w.a, w.x, 1, r);
                mpfr_exp10(y, w.a, r);
                break;
            case Kind::HzToVolts:
                mpfr_div_ui(w.a, w.x, 440, r);
                mpfr_log2(w.a, w.a, r);
                mpfr_add_ui(y, w.a, 5, r);
                break;
            case Kind::VoltsToHz:
                mpfr_sub_ui(w.a, w.x, 5, r);
                mpfr_exp2(w.a, w.a, r);
                mpfr_mul_ui(y, w.a, 440, r);
                break;
            case Kind::DbToVolts:
                mpfr_div_ui(w.a, w.x, 20, r);
                mpfr_exp10(w.a, w.a, r);
                mpfr_mul_ui(y, w.a, 10, r);
                break;
            case Kind::VoltsToDb:
                mpfr_div_ui(w.a, w.x, 10, r);
                mpfr_log10(w.a, w.a, r);
                mpfr_mul_ui(y, w.a, 20, r);
                break;
            case Kind::Coefficient: {
                // x R S exactly (at least 96 bits hold the 64 it needs), then
                // -1/u with 1/u rounded the other way, then exp.
                const float scale = m_formula.mode == 1 ? 0.001f : 0.01f;
                mpfr_mul_ui(w.b, w.x, static_cast<unsigned long>(m_formula.sampleRate), r);
                mpfr_mul_d(w.b, w.b, static_cast<double>(scale), r);
                mpfr_ui_div(w.a, 1, w.b, opposite);
                mpfr_neg(w.a, w.a, r);
                mpfr_exp(y, w.a, r);
                break;
            }
        }
    }
}

namespace {

// y rounded to a float as `model` has it: IEEE single's exponent range with
// subnormals, then the model's view. `single` has 24 bits.
uint32_t ModelOf(mpfr_srcptr y, Model model, mpfr_ptr single) {
    const mpfr_exp_t emin = mpfr_get_emin(), emax = mpfr_get_emax();
    mpfr_set_emin(-148);
    mpfr_set_emax(128);
    int inexact = mpfr_set(single, y, MPFR_RNDN);
    inexact = mpfr_check_range(single, inexact, MPFR_RNDN);
    mpfr_subnormalize(single, inexact, MPFR_RNDN);
    mpfr_set_emin(emin);
    mpfr_set_emax(emax);
    const float f = mpfr_get_flt(single, MPFR_RNDN);  // exact now
    switch (model) {
        case Model::Ieee: return Bits(f);
        case Model::Follower: return FollowerSees(f);
        case Model::Flushed:
            // Tiny after rounding to 24 bits with an unbounded exponent: zero.
            mpfr_set(single, y, MPFR_RNDN);
            mpfr_abs(single, single, MPFR_RNDN);
            if (mpfr_cmp_ui_2exp(single, 1, -126) < 0) return Bits(std::copysign(0.0f, f));
            return Bits(f);
    }
    return kQuietNan;
}

}  // namespace

uint32_t RoundByMpfr(long double value, Model model) {
    mpfr_t y, single;
    mpfr_init2(y, 64);
    mpfr_init2(single, 24);
    mpfr_set_ld(y, value, MPFR_RNDN);  // exact
    const uint32_t bits = ModelOf(y, model, single);
    mpfr_clears(y, single, static_cast<mpfr_ptr>(nullptr));
    return bits;
}

uint32_t Reference::ModelOfBound(int which) {
    return ModelOf(which == 0 ? m_work->lo : m_work->hi, m_model, m_work->single);
}

uint32_t Reference::Mpfr(float x) {
    for (long precision : kPrecisions) {
        Bounds(x, precision);
        MpfrWork& w = *m_work;
        // An exact zero (log of 1, log2 of 1/32 plus 5) is +0: x + (-x) in
        // rounding to nearest, whatever the sign the downward bound carries.
        if (mpfr_zero_p(w.lo) && mpfr_zero_p(w.hi)) return ApplyModel(0.0);
        const uint32_t lo = ModelOfBound(0);
        const uint32_t hi = ModelOfBound(1);
        if (lo == hi) return lo;
    }
    ++m_stats.undecided;
    return ModelOfBound(0);
}

uint32_t Reference::Glibc(uint32_t bits) const {
    float x = FromBits(bits);
    switch (m_kind) {
        case Kind::Converter: {
            x = DenormalsAreZero(x);
            return Bits(FlushedToFloat(std::pow(10.0, 0.5 * static_cast<double>(x))));
        }
        case Kind::HzToVolts:
            return Bits(static_cast<float>(
                (std::log(static_cast<double>(x)) - std::log(440.0)) / std::log(2.0) + 5.0));
        case Kind::VoltsToHz:
            return Bits(static_cast<float>(std::pow(2.0, static_cast<double>(x) - 5.0) * 440.0));
        case Kind::DbToVolts:
            return Bits(static_cast<float>(std::pow(10.0, static_cast<double>(x) / 20.0) * 10.0));
        case Kind::VoltsToDb:
            return Bits(static_cast<float>(std::log10(static_cast<double>(x) / 10.0) * 20.0));
        case Kind::Coefficient: {
            const float scale = m_formula.mode == 1 ? 0.001f : 0.01f;
            const long double denominator = static_cast<long double>(x) *
                                            static_cast<long double>(m_formula.sampleRate) *
                                            static_cast<long double>(scale);
            const float c = static_cast<float>(std::exp(static_cast<double>(-1.0L / denominator)));
            return FollowerSees(c);
        }
    }
    return kQuietNan;
}

double Reference::UlpError(uint32_t x, uint32_t candidate) {
    const float c = FromBits(candidate);
    if (std::isnan(c)) return NAN;
    float in = FromBits(x);
    if (m_model == Model::Flushed) in = DenormalsAreZero(in);
    double limit = 0.0;
    if (Limit(in, &limit)) {
        if (std::isnan(limit)) return NAN;
        if (std::isinf(limit)) return c == limit ? 0.0 : -std::copysign(INFINITY, limit);
        if (std::isinf(c)) return c;
        return (static_cast<double>(c) - limit) / (limit == 0.0 ? 0x1p-149 : 0x1p-23);  // 0 or 1
    }
    MpfrWork& w = *m_work;
    Bounds(in, 256);
    if (std::isinf(c)) return c;
    mpfr_exp_t e = mpfr_zero_p(w.lo) ? -200 : mpfr_get_exp(w.lo) - 1;  // |exact| in [2^e, 2^(e+1))
    if (e > 127) e = 127;
    const long ulpExponent = e - 23 < -149 ? -149 : static_cast<long>(e - 23);
    mpfr_set_prec(w.a, 512);
    mpfr_set_flt(w.a, c, MPFR_RNDN);
    mpfr_sub(w.a, w.a, w.lo, MPFR_RNDN);
    mpfr_div_2si(w.a, w.a, ulpExponent, MPFR_RNDN);
    return mpfr_get_d(w.a, MPFR_RNDN);
}

}  // namespace exhaustive
