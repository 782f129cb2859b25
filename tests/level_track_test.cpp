// The render's level tracks (MinMaxTrack): whatever path a stretch of
// samples takes (four lanes at a time where every sample is finite, one by
// one where one is not), the track holds what taking the samples one by one,
// in order, gives: the same extremes to the bit, zeros of either sign
// included, and the same counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "render/plot/svg_plot.h"

namespace {

using vexhost::MinMax;
using vexhost::MinMaxTrack;

uint32_t Bits(float x) {
    uint32_t b;
    std::memcpy(&b, &x, 4);
    return b;
}

// The samples one by one, in order: `x < m ? x : m` and `x > m ? x : m` over
// the stretch, NaN left out, infinities kept in the stretches and left out of
// the peak, lowest and highest; stretches of one sample that pair up when
// there are 2 x `columns` of them.
struct InOrderTrack {
    explicit InOrderTrack(int32_t columns) : limit(columns) {}
    int32_t limit;
    std::vector<MinMax> stretches;
    int64_t stretchLength = 1;
    MinMax open{0, 0, NAN, NAN};
    int64_t openCount = 0;
    bool openHas = false;
    int64_t length = 0, nan = 0, inf = 0;
    bool anyFinite = false;
    float peak = 0, lowest = 0, highest = 0;

    static MinMax Join(const MinMax& a, const MinMax& b) {
        MinMax m{a.start, b.end, a.min, a.max};
        if (std::isnan(a.min)) {
            m.min = b.min;
            m.max = b.max;
        } else if (!std::isnan(b.min)) {
            m.min = b.min < a.min ? b.min : a.min;
            m.max = a.max < b.max ? b.max : a.max;
        }
        return m;
    }
    void Add(float x) {
        ++length;
        if (x != x) {
            ++nan;
        } else {
            if (std::isinf(x)) {
                ++inf;
            } else {
                peak = std::max(peak, std::fabs(x));
                lowest = !anyFinite || x < lowest ? x : lowest;
                highest = !anyFinite || x > highest ? x : highest;
                anyFinite = true;
            }
            open.min = !openHas || x < open.min ? x : open.min;
            open.max = !openHas || x > open.max ? x : open.max;
            openHas = true;
        }
        if (++openCount == stretchLength) {
            open.end = open.start + openCount;
            stretches.push_back(open);
            if (stretches.size() >= static_cast<size_t>(2 * limit)) {
                for (size_t k = 0; k < stretches.size() / 2; ++k)
                    stretches[k] = Join(stretches[2 * k], stretches[2 * k + 1]);
                stretches.resize(stretches.size() / 2);
                stretchLength *= 2;
            }
            open = MinMax{open.end, open.end, NAN, NAN};
            openCount = 0;
            openHas = false;
        }
    }
    std::vector<MinMax> All() const {
        std::vector<MinMax> all = stretches;
        if (openCount > 0) {
            MinMax m = open;
            m.end = m.start + openCount;
            all.push_back(m);
        }
        return all;
    }
};

// A signal drawn from a pool of values, so that ties, zeros of both signs
// and the values that are no number come up often.
struct Pool {
    const char* name;
    std::vector<float> values;
};

std::vector<Pool> Pools() {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float tiny = std::numeric_limits<float>::denorm_min();
    return {
        {"zeros of both signs", {0.0f, -0.0f}},
        {"zeros and positives", {0.0f, -0.0f, 0.25f, 1.0f, tiny}},
        {"zeros and negatives", {0.0f, -0.0f, -0.25f, -1.0f, -tiny}},
        {"ties of both signs", {0.5f, -0.5f, 0.0f, -0.0f, 0.5f, -0.5f, 3.0f, -3.0f}},
        {"subnormals and large", {tiny, -tiny, 1e-40f, -1e-40f, 3e38f, -3e38f, 0.0f}},
        {"with NaN", {0.1f, -0.2f, 0.0f, -0.0f, nan, 0.7f}},
        {"with infinities", {0.1f, -0.2f, -0.0f, inf, -inf, 0.3f, 0.0f}},
        {"infinities and NaN only", {inf, -inf, nan}},
    };
}

struct Rng {
    uint32_t s;
    uint32_t Next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
};

void ExpectSameBits(float a, float b, const std::string& what) {
    if (std::isnan(a) && std::isnan(b)) return;
    EXPECT_EQ(Bits(a), Bits(b)) << what << ": " << a << " against " << b;
}

TEST(LevelTrack, HoldsWhatTheSamplesInOrderGive) {
    // Calls of every length around the four-lane groups and the eight-sample
    // passes, and the render's block; a few columns, so that stretches end
    // inside calls and merge many times.
    const int32_t callLengths[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 1024};
    for (const Pool& pool : Pools()) {
        for (const int32_t columns : {1, 3, 50}) {
            // Sparse: one sample in 64 from the pool's rare end, the rest
            // plain finite noise, so that most calls take the vector path.
            for (const bool sparse : {false, true}) {
                Rng rng{0x9E3779B9u};
                MinMaxTrack track(columns);
                InOrderTrack model(columns);
                std::vector<float> call;
                for (int n = 0; n < 400; ++n) {
                    const int32_t len = callLengths[rng.Next() % std::size(callLengths)];
                    call.resize(static_cast<size_t>(len));
                    for (float& x : call) {
                        const uint32_t r = rng.Next();
                        if (sparse && r % 64 != 0)
                            x = static_cast<float>(static_cast<int32_t>(r >> 8) % 2001 - 1000) /
                                1000.0f;
                        else
                            x = pool.values[(r >> 8) % pool.values.size()];
                        model.Add(x);
                    }
                    track.Add(call.data(), len);
                }
                const std::string what = std::string(pool.name) + ", " + std::to_string(columns) +
                                         " columns" + (sparse ? ", sparse" : "");
                EXPECT_EQ(track.Length(), model.length) << what;
                EXPECT_EQ(track.NotANumber(), model.nan) << what;
                EXPECT_EQ(track.Infinite(), model.inf) << what;
                EXPECT_EQ(track.HasFinite(), model.anyFinite) << what;
                ExpectSameBits(track.Peak(), model.peak, what + ", peak");
                ExpectSameBits(track.Lowest(), model.anyFinite ? model.lowest : 0.0f,
                               what + ", lowest");
                ExpectSameBits(track.Highest(), model.anyFinite ? model.highest : 0.0f,
                               what + ", highest");
                // Every stretch: Columns with as many columns as there are
                // stretches hands them over one to one.
                const std::vector<MinMax> want = model.All();
                const std::vector<MinMax> got = track.Columns(static_cast<int32_t>(want.size()));
                ASSERT_EQ(got.size(), want.size()) << what;
                for (size_t k = 0; k < want.size(); ++k) {
                    EXPECT_EQ(got[k].start, want[k].start) << what << ", stretch " << k;
                    EXPECT_EQ(got[k].end, want[k].end) << what << ", stretch " << k;
                    ExpectSameBits(got[k].min, want[k].min,
                                   what + ", min of stretch " + std::to_string(k));
                    ExpectSameBits(got[k].max, want[k].max,
                                   what + ", max of stretch " + std::to_string(k));
                }
            }
        }
    }
}

}  // namespace
