// The render's sound side on its fast paths: the integer samples four at a
// time (IntegerWords) against the
// rule one sample at a time (IntegerSample, shifted to the top bits), for
// 16, 24 and 32 bits: the edges of the rule (NaN, infinities, the clip at
// both ends, the halfway points that round to even, zeros, subnormals) and
// a spread of float bit patterns over the whole range, at every offset of
// the four-sample groups; and the channels taken out of interleaved frames
// and put back in, against the plain loops.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "render/sound/channels.h"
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

// Every channel of files of one to three channels, at every count around
// the groups of four and at every alignment: the samples taken are the
// channel's, and putting them back changes that channel alone.
TEST(SoundChannels, TakeAndPutOneChannelAlone) {
    std::vector<float> frames(3 * 1100 + 3);
    for (size_t k = 0; k < frames.size(); ++k) frames[k] = static_cast<float>(k) + 0.5f;
    for (int32_t channels = 1; channels <= 3; ++channels) {
        for (int32_t channel = 0; channel < channels; ++channel) {
            for (int32_t count : {0, 1, 3, 4, 5, 7, 8, 9, 1024, 1027}) {
                for (int32_t skew = 0; skew < 3; ++skew) {
                    const float* from = frames.data() + skew;
                    std::vector<float> out(static_cast<size_t>(count) + 1, -1.0f);
                    vexhost::TakeChannel(from, channels, channel, count, out.data());
                    for (int32_t k = 0; k < count; ++k)
                        ASSERT_EQ(out[k], from[k * channels + channel])
                            << channels << " channels, channel " << channel << ", count " << count
                            << ", frame " << k;
                    EXPECT_EQ(out[count], -1.0f) << "nothing past the count";

                    std::vector<float> to(frames.begin(), frames.end());
                    std::vector<float> in(static_cast<size_t>(count));
                    for (int32_t k = 0; k < count; ++k) in[k] = -static_cast<float>(k) - 0.25f;
                    vexhost::PutChannel(in.data(), count, channels, channel, to.data() + skew);
                    for (size_t i = 0; i < to.size(); ++i) {
                        const int64_t at = static_cast<int64_t>(i) - skew;
                        const bool mine =
                            at >= 0 && at < int64_t{count} * channels && at % channels == channel;
                        ASSERT_EQ(to[i], mine ? in[static_cast<size_t>(at / channels)] : frames[i])
                            << channels << " channels, channel " << channel << ", count " << count
                            << ", sample " << i;
                    }
                }
            }
        }
    }
}

}  // namespace
