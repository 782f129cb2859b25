// The pack's kernels (pack/dsp/): every vector form gives the bits of its
// portable scalar form, for every call size from 0 to 67, with the buffers
// 0 to 3 floats past a 64-byte boundary, on samples of every kind (signed
// zeros, subnormals, the smallest normals, large values, infinities, NaNs),
// in the floating-point mode the module runs each form in, and in both
// modes where the rule says its results do not depend on it. The buffers
// are compared whole, so a write outside a call's samples shows too.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "../pack/dsp/db_to_level.h"
#include "../pack/dsp/follower.h"
#include "../pack/dsp/limiter.h"
#include "../pack/dsp/shaper.h"
#include "../pack/platform/simd.h"
#include "../pack/platform/subnormal_mode.h"

namespace {

constexpr int32_t kMostSamples = 67;
constexpr int32_t kOffsets = 4;  // 0, 1, 2, 3 floats past the boundary
// Room for the largest offset and call, and a few floats past them.
constexpr size_t kRoom = 3 + kMostSamples + 9;
constexpr uint32_t kUntouched = 0x7FBADBADu;  // a NaN no kernel makes

float FromBits(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
uint32_t BitsOf(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

// One buffer of samples, 64-byte aligned: a call's samples start at
// Data() + offset.
struct alignas(64) Buffer {
    float samples[kRoom];
    float* Data() { return samples; }
    void Fill(uint32_t bits) {
        for (float& s : samples) s = FromBits(bits);
    }
    std::vector<uint32_t> Bits() const {
        std::vector<uint32_t> bits(kRoom);
        std::memcpy(bits.data(), samples, sizeof samples);
        return bits;
    }
};

// The samples every rule meets: each kind in every lane over the call
// sizes, the rest ordinary values around full scale.
const uint32_t kEdgeSamples[] = {
    0x00000000u, 0x80000000u,               // +0, -0
    0x00000001u, 0x807FFFFFu, 0x00400000u,  // subnormals
    0x00800000u, 0x80800000u, 0x00800001u,  // the smallest normals
    0x7F7FFFFFu, 0xFF7FFFFFu, 0x7149F2CAu,  // +-FLT_MAX, 1e30
    0x7F800000u, 0xFF800000u,               // +-inf
    0x7FC00000u, 0xFFC00001u, 0x7FA00002u,  // NaNs, one signalling
    0x3F800000u, 0xBF800000u, 0x3F000000u,  // 1, -1, 0.5
};

uint32_t Next(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

// count samples: one in three from kEdgeSamples, the others uniform in [lo, hi].
void FillSamples(float* out, size_t count, uint32_t seed, float lo, float hi,
                 const std::vector<float>& extra = {}) {
    uint32_t state = seed | 1u;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t r = Next(state);
        if (r % 3 == 0) {
            out[i] = FromBits(kEdgeSamples[r / 3 % std::size(kEdgeSamples)]);
        } else if (r % 3 == 1 && !extra.empty()) {
            out[i] = extra[r / 3 % extra.size()];
        } else {
            out[i] = lo + (hi - lo) * static_cast<float>(r >> 8) * (1.0f / 16777216.0f);
        }
    }
}

enum class Mode { kHonoured, kFlushing };
const char* NameOf(Mode m) {
    return m == Mode::kFlushing ? "flushing" : "honouring subnormals";
}

// Runs call in the mode asked for.
void InMode(Mode mode, const std::function<void()>& call) {
    const SubnormalMode scope(mode == Mode::kFlushing ? SubnormalMode::kAsZero
                                                      : SubnormalMode::kHonoured);
    call();
}

// Every call size and offset: run(offset, count) fills what it compares.
template <class Run>
void EverySizeAndOffset(Run run) {
    for (int32_t offset = 0; offset < kOffsets; ++offset) {
        for (int32_t count = 0; count <= kMostSamples; ++count) {
            SCOPED_TRACE(::testing::Message() << "offset " << offset << ", count " << count);
            run(offset, count);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

// ---- limiter ----------------------------------------------------------------------

struct LimiterCall {
    Buffer in1, in2, peak, maxOut, out1, out2;
    vx_dsp::LimiterState state;

    std::vector<uint32_t> Results() const {
        std::vector<uint32_t> bits = maxOut.Bits();
        for (const Buffer* b : {&out1, &out2}) {
            const std::vector<uint32_t> more = b->Bits();
            bits.insert(bits.end(), more.begin(), more.end());
        }
        bits.push_back(BitsOf(state.envelope));
        return bits;
    }
};

// The release coefficients a Release time gives (e^(-2/3) is the default),
// and the ones only a negative time gives, which run the envelope off.
struct LimiterSetting {
    const char* what;
    float envelope;
    float release;
};
const LimiterSetting kLimiterSettings[] = {
    {"from rest, the default release", 0.0f, 0.513417125f},
    {"reduced, a slow release", 3.5f, 0.999773264f},
    {"reduced, no release", 2.0f, 0.0f},
    {"a subnormal release", 1.0f, 1e-40f},
    {"a negative time, running off", 1.5f, -1.75f},
    {"a negative time, running off at once", 1e30f, -3e10f},
};

LimiterCall LimiterInputs(uint32_t seed, const LimiterSetting& s) {
    LimiterCall c;
    FillSamples(c.in1.Data(), kRoom, seed, -2.0f, 2.0f);
    FillSamples(c.in2.Data(), kRoom, seed * 7 + 3, -2.0f, 2.0f);
    // Peak: mostly a sane level, and every kind that asks for no reduction.
    FillSamples(c.peak.Data(), kRoom, seed * 13 + 5, 0.25f, 1.0f, {0.8f, 0.8f, -0.5f, 0.0f});
    c.state = {s.envelope, 0.0f, s.release};
    return c;
}

using LimitFn = void (*)(const float*, const float*, const float*, float*, float*, float*, int32_t,
                         vx_dsp::LimiterState&) noexcept;

std::vector<uint32_t> Limit(LimitFn form, Mode mode, const LimiterCall& from, int32_t offset,
                            int32_t count) {
    LimiterCall c = from;
    for (Buffer* b : {&c.maxOut, &c.out1, &c.out2}) b->Fill(kUntouched);
    InMode(mode, [&] {
        form(c.in1.Data() + offset, c.in2.Data() + offset, c.peak.Data() + offset,
             c.maxOut.Data() + offset, c.out1.Data() + offset, c.out2.Data() + offset, count,
             c.state);
    });
    return c.Results();
}

// Which form the module runs in which mode: the flush in code where the
// caller does not flush, the flushing mode's form where it does.
struct LimiterForm {
    const char* name;
    LimitFn form;
    Mode mode;
};
const LimiterForm kLimiterForms[] = {
    {"LimitFour<flush in code>", &vx_dsp::LimitFour<true>, Mode::kHonoured},
    {"LimitFour<flushing mode>", &vx_dsp::LimitFour<false>, Mode::kFlushing},
};

TEST(DspKernels, LimiterFormsGiveTheScalarFormsBits) {
    uint32_t seed = 1;
    for (const LimiterSetting& s : kLimiterSettings) {
        SCOPED_TRACE(s.what);
        const LimiterCall inputs = LimiterInputs(seed++, s);
        EverySizeAndOffset([&](int32_t offset, int32_t count) {
            for (const LimiterForm& f : kLimiterForms) {
                ASSERT_EQ(Limit(f.form, f.mode, inputs, offset, count),
                          Limit(&vx_dsp::LimitScalar, f.mode, inputs, offset, count))
                    << f.name << ", " << NameOf(f.mode);
            }
            // The scalar form flushes in code: the same bits in either mode,
            // as long as the envelope stays at 1 or above (a negative time
            // can take it below, and its quotients into the subnormals).
            if (s.release >= 0.0f) {
                ASSERT_EQ(Limit(&vx_dsp::LimitScalar, Mode::kHonoured, inputs, offset, count),
                          Limit(&vx_dsp::LimitScalar, Mode::kFlushing, inputs, offset, count));
            }
        });
    }
}

// ---- shaper -----------------------------------------------------------------------

struct Curve {
    const char* what;
    float breakpoints[10];  // x1..x5, y1..y5
};
const Curve kCurves[] = {
    {"the defaults, an identity", {-60, -45, -30, -15, 0, -60, -45, -30, -15, 0}},
    {"bent", {-60, -45, -30, -15, 0, -60, -45, -30, -22.5f, -15}},
    {"crossed breakpoints", {-10, -50, -30, 20, 5, 3, -7, 40, -1, 2}},
    {"a NaN breakpoint, X5 infinite", {-60, NAN, -30, -15, INFINITY, -6, -4, -3, -2, -1}},
    {"subnormal breakpoints and spans",
     {-1e-39f, 1e-39f, 2e-39f, 1e-38f, 1, 1e-39f, -1e-39f, 0, 5, 7}},
    {"steep, to large values", {-1, -0.5f, 0, 0.5f, 1, -3e38f, 3e38f, -3e38f, 3e38f, 1e-30f}},
};

// The thresholds of a curve and the floats either side: where a sample's
// segment changes.
std::vector<float> Edges(const vx_dsp::ShapingCurve& curve) {
    std::vector<float> edges;
    for (float t : curve.thresholds) {
        if (std::isnan(t)) continue;
        edges.push_back(t);
        edges.push_back(std::nextafter(t, -INFINITY));
        edges.push_back(std::nextafter(t, INFINITY));
    }
    return edges;
}

using ShapeFn = void (*)(const float*, float*, int32_t, const vx_dsp::ShapingCurve&) noexcept;

std::vector<uint32_t> Shape(ShapeFn form, Mode mode, const Buffer& in, int32_t offset,
                            int32_t count, const vx_dsp::ShapingCurve& curve) {
    Buffer out;
    out.Fill(kUntouched);
    InMode(mode, [&] { form(in.samples + offset, out.Data() + offset, count, curve); });
    return out.Bits();
}

// The same with the output written over the input (a host may hand the
// same buffer): only the call's samples are compared.
std::vector<uint32_t> ShapeInPlace(ShapeFn form, Mode mode, const Buffer& in, int32_t offset,
                                   int32_t count, const vx_dsp::ShapingCurve& curve) {
    Buffer both = in;
    InMode(mode, [&] { form(both.Data() + offset, both.Data() + offset, count, curve); });
    const std::vector<uint32_t> bits = both.Bits();
    return {bits.begin() + offset, bits.begin() + offset + count};
}

struct ShaperForm {
    const char* name;
    ShapeFn form;
    Mode mode;
    int32_t fewest;  // the fewest samples the form takes
};
const ShaperForm kShaperForms[] = {
    {"ShapeShort<flush in code>", &vx_dsp::ShapeShort<true>, Mode::kHonoured, 0},
    {"ShapeShort<flushing mode>", &vx_dsp::ShapeShort<false>, Mode::kFlushing, 0},
    {"ShapeLong", &vx_dsp::ShapeLong, Mode::kFlushing, 4},
};

TEST(DspKernels, ShaperFormsGiveTheScalarFormsBits) {
    uint32_t seed = 11;
    for (const Curve& c : kCurves) {
        SCOPED_TRACE(c.what);
        vx_dsp::ShapingCurve curve;
        vx_dsp::BuildShapingCurve(c.breakpoints, curve);
        Buffer in;
        FillSamples(in.Data(), kRoom, seed++, -7.0f, 1.0f, Edges(curve));
        EverySizeAndOffset([&](int32_t offset, int32_t count) {
            const std::vector<uint32_t> want =
                Shape(&vx_dsp::ShapeScalar<false>, Mode::kFlushing, in, offset, count, curve);
            // The flush in code gives what the flushing mode gives.
            ASSERT_EQ(Shape(&vx_dsp::ShapeScalar<true>, Mode::kHonoured, in, offset, count, curve),
                      want);
            const std::vector<uint32_t> wantHere(want.begin() + offset,
                                                 want.begin() + offset + count);
            for (const ShaperForm& f : kShaperForms) {
                if (count < f.fewest) continue;
                ASSERT_EQ(Shape(f.form, f.mode, in, offset, count, curve), want)
                    << f.name << ", " << NameOf(f.mode);
                ASSERT_EQ(ShapeInPlace(f.form, f.mode, in, offset, count, curve), wantHere)
                    << f.name << " in place, " << NameOf(f.mode);
            }
        });
    }
}

// The curve is the same whatever the mode it is built in.
TEST(DspKernels, ShapingCurveIsBuiltAlikeInEitherMode) {
    for (const Curve& c : kCurves) {
        SCOPED_TRACE(c.what);
        vx_dsp::ShapingCurve honoured, flushing;
        std::memset(&honoured, 0, sizeof honoured);
        std::memset(&flushing, 0, sizeof flushing);
        InMode(Mode::kHonoured, [&] { vx_dsp::BuildShapingCurve(c.breakpoints, honoured); });
        InMode(Mode::kFlushing, [&] { vx_dsp::BuildShapingCurve(c.breakpoints, flushing); });
        EXPECT_EQ(std::memcmp(&honoured, &flushing, sizeof honoured), 0);
    }
}

// ---- follower ---------------------------------------------------------------------

struct FollowerSetting {
    const char* what;
    vx_dsp::FollowerState state;
};
const FollowerSetting kFollowerSettings[] = {
    {"from rest", {0.0f, 0.0f, 0.0327141732f, 0.999773264f}},
    {"held envelopes, instant attack", {0.75f, 1.5f, 0.0f, 0.5f}},
    {"a subnormal decay", {0.25f, 0.0f, 0.5f, 1e-40f}},
    {"a negative decay, running off", {0.5f, 2.0f, 0.1f, -1.75f}},
    {"a negative attack, running off", {0.0f, 0.5f, -2.5f, 0.9f}},
};

using FollowFn = void (*)(const float*, const float*, float*, int32_t,
                          vx_dsp::FollowerState&) noexcept;

std::vector<uint32_t> Follow(FollowFn form, Mode mode, const Buffer& in1, const Buffer& in2,
                             vx_dsp::FollowerState state, int32_t offset, int32_t count) {
    Buffer out;
    out.Fill(kUntouched);
    InMode(mode, [&] {
        form(in1.samples + offset, in2.samples + offset, out.Data() + offset, count, state);
    });
    std::vector<uint32_t> bits = out.Bits();
    bits.push_back(BitsOf(state.env1));
    bits.push_back(BitsOf(state.env2));
    return bits;
}

// The module runs the follower in the flushing mode; the rule gives the
// same bits in the other as well.
TEST(DspKernels, FollowerFormGivesTheScalarFormsBits) {
    uint32_t seed = 21;
    for (const FollowerSetting& s : kFollowerSettings) {
        SCOPED_TRACE(s.what);
        Buffer in1, in2;
        FillSamples(in1.Data(), kRoom, seed++, -1.0f, 1.0f);
        FillSamples(in2.Data(), kRoom, seed++, -1.0f, 1.0f);
        EverySizeAndOffset([&](int32_t offset, int32_t count) {
            for (Mode mode : {Mode::kFlushing, Mode::kHonoured}) {
                ASSERT_EQ(Follow(&vx_dsp::FollowFour, mode, in1, in2, s.state, offset, count),
                          Follow(&vx_dsp::FollowScalar, mode, in1, in2, s.state, offset, count))
                    << NameOf(mode);
            }
        });
    }
}

// The output may be the first input's buffer: the samples it writes never
// feed a later step, nor a group or a tail taken again because an envelope
// ran off.
TEST(DspKernels, FollowerInPlaceGivesTheBitsOfSeparateBuffers) {
    uint32_t seed = 57;
    for (const FollowerSetting& s : kFollowerSettings) {
        SCOPED_TRACE(s.what);
        Buffer in1, in2;
        FillSamples(in1.Data(), kRoom, seed++, -1.0f, 1.0f);
        FillSamples(in2.Data(), kRoom, seed++, -1.0f, 1.0f);
        EverySizeAndOffset([&](int32_t offset, int32_t count) {
            for (Mode mode : {Mode::kFlushing, Mode::kHonoured}) {
                std::vector<uint32_t> want =
                    Follow(&vx_dsp::FollowFour, mode, in1, in2, s.state, offset, count);
                Buffer here = in1;
                vx_dsp::FollowerState state = s.state;
                InMode(mode, [&] {
                    vx_dsp::FollowFour(here.Data() + offset, in2.samples + offset,
                                       here.Data() + offset, count, state);
                });
                // Outside the call the buffer keeps the input's samples.
                std::vector<uint32_t> got = in1.Bits();
                for (int32_t k = 0; k < count; ++k)
                    got[offset + k] = BitsOf(here.samples[offset + k]);
                for (size_t k = 0; k < want.size() - 2; ++k)
                    if (k < static_cast<size_t>(offset) || k >= static_cast<size_t>(offset + count))
                        want[k] = BitsOf(in1.samples[k]);
                got.push_back(BitsOf(state.env1));
                got.push_back(BitsOf(state.env2));
                ASSERT_EQ(got, want) << NameOf(mode);
            }
        });
    }
}

// ---- decibel converter ------------------------------------------------------------

using LevelsFn = void (*)(const float* __restrict, float* __restrict, int32_t) noexcept;

std::vector<uint32_t> Levels(LevelsFn form, Mode mode, const Buffer& in, int32_t offset,
                             int32_t count) {
    Buffer out;
    out.Fill(kUntouched);
    InMode(mode, [&] { form(in.samples + offset, out.Data() + offset, count); });
    return out.Bits();
}

// The converter runs as it is called: the same bits in both modes, from
// both forms. Around -75.7 lies the last input whose level is normal.
TEST(DspKernels, ConverterFormGivesTheScalarFormsBitsInEitherMode) {
    const float edge = -0x1.2f703p+6f;
    const std::vector<float> extra = {
        edge,  std::nextafter(edge, -INFINITY), std::nextafter(edge, INFINITY), -80.0f, 80.0f,
        77.06f};
    for (uint32_t seed : {31u, 32u, 33u}) {
        Buffer in;
        FillSamples(in.Data(), kRoom, seed, -4.0f, 4.0f, extra);
        EverySizeAndOffset([&](int32_t offset, int32_t count) {
            const std::vector<uint32_t> want =
                Levels(&vx_dsp::LevelsScalar, Mode::kHonoured, in, offset, count);
            ASSERT_EQ(Levels(&vx_dsp::LevelsScalar, Mode::kFlushing, in, offset, count), want);
            for (Mode mode : {Mode::kHonoured, Mode::kFlushing})
                ASSERT_EQ(Levels(&vx_dsp::LevelsFour, mode, in, offset, count), want)
                    << NameOf(mode);
        });
    }
}

}  // namespace
