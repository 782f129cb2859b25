// The exact value of each formula of formulas.h for a float input, as the
// pack must show it, and the same formula through glibc's double functions.
#pragma once

#include <cstdint>
#include <string>

#include "formulas.h"

namespace exhaustive {

// How the pack's output is seen, applied to the exact real result.
enum class Model {
    Ieee,      // rounded to the nearest float, subnormals kept (GUI formulas)
    Flushed,   // a process call: subnormal inputs count as zero, subnormal results become zero
    Follower,  // the follower's coefficient: rounded as Ieee, then read under
               // denormals-are-zero, and an infinite one sends the envelope back to the input 0
};

// The threshold of flush-to-zero on this processor's double-to-float
// conversion: tininess is detected after rounding to 24 bits with an unbounded
// exponent, so a magnitude below 2^-126 - 2^-151 becomes zero and one at or
// above it rounds as usual (to 2^-126 or more).
constexpr double kFlushBelow = 0x1.ffffffp-127;

// The conversions of a process call, as this processor makes them with
// flush-to-zero and denormals-are-zero set.
float DenormalsAreZero(float x);
float FlushedToFloat(double d);
// A long double rounded as `model` has it, through MPFR: the rounding the
// reference applies to its bounds, for the self-test to hold against the hardware.
uint32_t RoundByMpfr(long double value, Model model);

struct ReferenceStats {
    uint64_t mpfrCalls = 0;  // inputs the long double filter could not decide
    uint64_t undecided = 0;  // inputs whose rounding MPFR did not settle by its last precision
};

class Reference {
public:
    explicit Reference(const Formula& formula);
    ~Reference();
    Reference(const Reference&) = delete;
    Reference& operator=(const Reference&) = delete;

    const Formula& formula() const { return m_formula; }
    Model model() const { return m_model; }

    // The float the pack must show for input bits `x`: the long double value
    // where it lies safely away from every rounding boundary, MPFR elsewhere.
    uint32_t Value(uint32_t x);
    // The same, always through MPFR.
    uint32_t ValueByMpfr(uint32_t x);
    // The formula as the pack writes it today, with glibc's double functions,
    // rounded once to float and seen through the same model.
    uint32_t Glibc(uint32_t x) const;
    // The formula in long double for a finite input of its domain (NaN elsewhere),
    // before any model: what the sample's bisections search on.
    long double Approx(float x) const;
    // Signed distance of `candidate` from the exact value, in units of the last
    // place of a float at the exact value; NaN where that is not defined.
    double UlpError(uint32_t x, uint32_t candidate);

    const ReferenceStats& stats() const { return m_stats; }

private:
    enum class Kind { Converter, HzToVolts, VoltsToHz, DbToVolts, VoltsToDb, Coefficient };
    // The IEEE limit of the formula at a NaN, infinite or zero input or one
    // outside the domain; false for the finite inputs computed in full.
    bool Limit(float x, double* value) const;
    bool Saturated(float x, double* value) const;
    // The model applied to a double (limits) and to a long double (the filter).
    uint32_t ApplyModel(double value) const;
    bool Decided(long double y, uint32_t* bits) const;
    uint32_t Mpfr(float x);
    // Directed bounds of the exact value at precision `bits` into m_lo, m_hi.
    void Bounds(float x, long precision);
    uint32_t ModelOfBound(int which);

    const Formula& m_formula;
    Kind m_kind;
    Model m_model;
    double m_relMargin, m_absMargin;
    ReferenceStats m_stats;
    struct MpfrWork;
    MpfrWork* m_work;
};

// True when `candidate` matches the reference bits: the same bits, or both NaN.
inline bool Matches(uint32_t candidate, uint32_t reference) {
    const bool refNan = (reference & 0x7FFFFFFFu) > 0x7F800000u;
    const bool candNan = (candidate & 0x7FFFFFFFu) > 0x7F800000u;
    return refNan ? candNan : candidate == reference;
}

// Float bits in the order of their values: -NaN .. -inf .. -0, +0 .. +inf .. +NaN.
inline uint32_t Ordinal(uint32_t bits) {
    return (bits & 0x80000000u) ? 0x7FFFFFFFu - (bits & 0x7FFFFFFFu) : bits + 0x80000000u;
}
inline uint32_t FromOrdinal(uint32_t ordinal) {
    return ordinal >= 0x80000000u ? ordinal - 0x80000000u : 0x80000000u | (0x7FFFFFFFu - ordinal);
}

std::string DescribeFloat(uint32_t bits);

}  // namespace exhaustive
