// The render's integer samples four at a time (IntegerWords) against the
// rule one sample at a time (IntegerSample, shifted to the top bits), for
// 16, 24 and 32 bits: the edges of the rule (NaN, infinities, the clip at
// both ends, the halfway points that round to even, zeros, subnormals) and
// a spread of float bit patterns over the whole range, at every offset of
// the four-sample groups.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "render/sound/sound_writer.h"

namespace {

float FromBits(uint32_t b) {
    float x;
    std::memcpy(&x, &b, 4);
    return x;
}

TEST(IntegerWords, GiveTheRuleOfOneSampleAtATime) {
    for (const int bits : {16, 24, 32}) {
        const double full = std::ldexp(1.0, bits - 1);
        std::vector<float> x = {0.0f,
                                -0.0f,
                                1.0f,
                                -1.0f,
                                std::nextafter(1.0f, 0.0f),
                                std::nextafter(-1.0f, 0.0f),
                                2.0f,
                                -2.0f,
                                1e30f,
                                -1e30f,
                                std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity(),
                                std::numeric_limits<float>::quiet_NaN(),
                                -std::numeric_limits<float>::quiet_NaN(),
                                std::numeric_limits<float>::denorm_min(),
                                -std::numeric_limits<float>::denorm_min(),
                                std::numeric_limits<float>::min()};
        // Halfway between two integers, and either side of halfway, near
        // zero and near both ends of the scale.
        for (const double k : {0.0, 1.0, 2.0, 3.0, 100.0, full - 2, full - 1, full}) {
            for (const double sign : {1.0, -1.0}) {
                const float half = static_cast<float>(sign * (k + 0.5) / full);
                x.push_back(half);
                x.push_back(std::nextafter(half, 0.0f));
                x.push_back(std::nextafter(half, 10.0f * half));
                x.push_back(static_cast<float>(sign * k / full));
            }
        }
        // A spread over every bit pattern.
        for (uint64_t b = 0; b <= 0xFFFFFFFFu; b += 65521)
            x.push_back(FromBits(static_cast<uint32_t>(b)));
        for (size_t offset = 0; offset < 4; ++offset) {
            const size_t n = x.size() - offset;
            std::vector<int32_t> words(n);
            vexhost::IntegerWords(x.data() + offset, n, bits, words.data());
            for (size_t k = 0; k < n; ++k) {
                const float v = x[offset + k];
                const int32_t want = static_cast<int32_t>(
                    static_cast<uint32_t>(vexhost::IntegerSample(v, bits)) << (32 - bits));
                ASSERT_EQ(words[k], want) << bits << " bits, sample " << v << " (bits 0x"
                                          << std::hex <<
                    [&] {
                        uint32_t u;
                        std::memcpy(&u, &v, 4);
                        return u;
                    }() << ")";
            }
        }
    }
}

}  // namespace
