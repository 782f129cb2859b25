// The fixed sample of inputs that `scripts/exhaustive --sample` checks.
#pragma once

#include <cstdint>
#include <vector>

#include "reference.h"

namespace exhaustive {

struct SampleSizes {
    uint32_t borderWindow = 16384;   // inputs on each side of a result border
    uint32_t powerWindow = 16;       // on each side of a power of two
    uint32_t uniform = 1000000;      // random bit patterns
    uint32_t finiteRange = 3000000;  // random inputs whose result is finite and nonzero
};

// The sample of one formula, sorted and without repeats: every input around
// the borders of its result (where it reaches 0, leaves the normal range and
// goes to inf), around every power of two of the input (both signs, every
// exponent) and of the result, zeros, infinities, a few NaNs and a seeded
// random part. The same seed gives the same list.
std::vector<uint32_t> BuildSample(const Reference& reference, uint64_t seed,
                                  const SampleSizes& sizes = {});

}  // namespace exhaustive
