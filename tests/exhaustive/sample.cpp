#include "sample.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <string>

namespace exhaustive {

namespace {

// splitmix64: a small, well-mixed generator, so the sample is the same
// wherever it is built.
struct Random {
    uint64_t state;
    uint64_t Next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
};

uint64_t HashName(const char* name) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (; *name; ++name) h = (h ^ static_cast<unsigned char>(*name)) * 0x100000001B3ull;
    return h;
}

// Inputs within `window` places of `bits` in the order of values.
void AddAround(std::vector<uint32_t>& out, uint32_t bits, uint32_t window) {
    const int64_t centre = Ordinal(bits);
    const int64_t lo = std::max<int64_t>(0, centre - window);
    const int64_t hi = std::min<int64_t>(0xFFFFFFFFll, centre + window);
    for (int64_t o = lo; o <= hi; ++o) out.push_back(FromOrdinal(static_cast<uint32_t>(o)));
}

// A stretch of inputs, in ordinals, on which the formula is finite where
// defined and increasing.
struct Domain {
    uint32_t first, last;
};

constexpr uint32_t kMaxBits = 0x7F7FFFFFu;  // FLT_MAX
constexpr uint32_t kMinBits = 0x00000001u;  // the smallest subnormal

}  // namespace

std::vector<uint32_t> BuildSample(const Reference& reference, uint64_t seed,
                                  const SampleSizes& sizes) {
    const std::string name = reference.formula().name;
    std::vector<Domain> domains;
    const bool logarithm = name == "hz_to_volts" || name == "volts_to_db";
    const bool coefficient = reference.model() == Model::Follower;
    if (logarithm || coefficient) domains.push_back({Ordinal(kMinBits), Ordinal(kMaxBits)});
    if (coefficient) domains.push_back({Ordinal(0x80000000u | kMaxBits), Ordinal(0x80000001u)});
    if (!logarithm && !coefficient)
        domains.push_back({Ordinal(0x80000000u | kMaxBits), Ordinal(kMaxBits)});

    auto value = [&](uint32_t ordinal) {
        return reference.Approx(std::bit_cast<float>(FromOrdinal(ordinal)));
    };
    // The first input of the domain whose result is at least t, when the
    // result crosses t there.
    auto crossing = [&](const Domain& d, long double t, uint32_t* found) {
        if (!(value(d.first) < t && value(d.last) >= t)) return false;
        uint32_t lo = d.first, hi = d.last;  // value(lo) < t <= value(hi)
        while (hi - lo > 1) {
            const uint32_t mid = lo + (hi - lo) / 2;
            (value(mid) < t ? lo : hi) = mid;
        }
        *found = FromOrdinal(hi);
        return true;
    };

    std::vector<uint32_t> out;
    // Where the result reaches 0, becomes subnormal, leaves the normal range
    // (and, for a flushed result, the flush threshold) and goes to inf.
    const long double borders[] = {0x1p-150L,   0x1p-149L,           0x1p-126L,
                                   kFlushBelow, 0x1p128L - 0x1p103L, FLT_MAX};
    for (const Domain& d : domains) {
        uint32_t at = 0;
        for (long double b : borders)
            for (long double s : {1.0L, -1.0L})
                if (crossing(d, s * b, &at)) AddAround(out, at, sizes.borderWindow);
        for (int k = -149; k <= 127; ++k)
            for (long double s : {1.0L, -1.0L})
                if (crossing(d, s * std::ldexp(1.0L, k), &at))
                    AddAround(out, at, sizes.powerWindow);
    }
    // Every power of two of the input, both signs.
    for (int k = -149; k <= 127; ++k) {
        const uint32_t p = std::bit_cast<uint32_t>(std::ldexp(1.0f, k));
        AddAround(out, p, sizes.powerWindow);
        AddAround(out, p | 0x80000000u, sizes.powerWindow);
    }
    // Zeros, infinities, the largest floats, NaNs quiet and signalling, both signs.
    for (uint32_t bits : {0x00000000u, 0x7F800000u, kMaxBits, 0x7F800001u, 0x7FC00000u, 0x7FC00001u,
                          0x7FFFFFFFu, 0x7FA00000u})
        for (uint32_t sign : {0u, 0x80000000u}) out.push_back(bits | sign);

    Random random{seed ^ HashName(name.c_str())};
    for (uint32_t i = 0; i < sizes.uniform; ++i)
        out.push_back(static_cast<uint32_t>(random.Next()));
    // Random inputs between the zero and the inf border of each domain.
    for (const Domain& d : domains) {
        // (A logarithm's result is negative below its zero: no narrowing there.)
        uint32_t first = d.first, last = d.last, at = 0;
        if (!logarithm && crossing(d, 0x1p-150L, &at)) first = Ordinal(at);
        if (!logarithm && crossing(d, 0x1p128L - 0x1p103L, &at)) last = Ordinal(at);
        const uint64_t span = static_cast<uint64_t>(last - first) + 1;
        for (uint32_t i = 0; i < sizes.finiteRange / domains.size(); ++i)
            out.push_back(FromOrdinal(first + static_cast<uint32_t>(random.Next() % span)));
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace exhaustive
