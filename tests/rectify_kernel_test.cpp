// The dual rectifier's loops (pack/dsp/rectify.h): the AVX2 form the
// module takes where the processor has it gives the SSE2 form's bits, for
// every call size and alignment, and both give |x| bit for bit: the sign
// bit cleared, whatever the sample (signed zeros, infinities, NaNs with
// their payloads, subnormals).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "../pack/dsp/rectify.h"

namespace {

uint32_t BitsOf(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

// Samples of every kind, in an order that puts each kind in every lane.
std::vector<float> Samples(size_t n, uint32_t seed) {
    const uint32_t special[] = {0x00000000u, 0x80000000u, 0x7F800000u, 0xFF800000u,
                                0x7FC00001u, 0xFFA00002u, 0x00000001u, 0x807FFFFFu,
                                0x00800000u, 0x80800000u, 0x3F800000u, 0xBF800000u};
    std::vector<float> v(n);
    uint32_t state = seed;
    for (size_t i = 0; i < n; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        const uint32_t bits = (state % 3 == 0) ? special[state / 3 % 12] : state;
        std::memcpy(&v[i], &bits, 4);
    }
    return v;
}

using Loop = void (*)(const float*, const float*, float*, float*, int32_t);

// The wide form, where this build and processor have it.
Loop WideForm() {
#if VX_SIMD_X86
    if (vx_dsp::HasAvx2()) return &vx_dsp::RectifyAvx2;
#endif
    return nullptr;
}

// One call of count samples from position offset; the outputs' bits, with a
// guard of samples around them that must stay untouched.
std::vector<uint32_t> CallOnce(Loop loop, const std::vector<float>& in1,
                               const std::vector<float>& in2, int32_t offset, int32_t count) {
    constexpr float kGuard = 12345.0f;
    std::vector<float> out1(in1.size(), kGuard), out2(in2.size(), kGuard);
    loop(in1.data() + offset, in2.data() + offset, out1.data() + offset, out2.data() + offset,
         count);
    std::vector<uint32_t> bits;
    for (size_t i = 0; i < out1.size(); ++i) bits.push_back(BitsOf(out1[i]));
    for (size_t i = 0; i < out2.size(); ++i) bits.push_back(BitsOf(out2[i]));
    return bits;
}

TEST(RectifyKernel, BothFormsGiveTheMagnitudeOfExactlyTheirSamples) {
    const Loop wideForm = WideForm();
    const bool wide = wideForm != nullptr;
    const std::vector<float> in1 = Samples(1100, 0x1234567u);
    const std::vector<float> in2 = Samples(1100, 0x89ABCDEu);
    std::vector<int32_t> counts;
    for (int32_t c = 0; c <= 40; ++c) counts.push_back(c);
    for (int32_t c : {63, 64, 65, 127, 1023, 1024}) counts.push_back(c);
    for (int32_t offset : {0, 1, 2, 3, 5, 8, 13}) {
        for (int32_t count : counts) {
            SCOPED_TRACE(::testing::Message() << "offset " << offset << ", count " << count);
            const std::vector<uint32_t> narrow =
                CallOnce(&vx_dsp::RectifySse2, in1, in2, offset, count);
            const size_t n = in1.size();
            for (size_t i = 0; i < 2 * n; ++i) {
                const size_t at = i % n;
                const bool inCall =
                    at >= static_cast<size_t>(offset) && at < static_cast<size_t>(offset + count);
                const float in = i < n ? in1[at] : in2[at];
                const uint32_t want = inCall ? BitsOf(in) & 0x7FFFFFFFu : BitsOf(12345.0f);
                ASSERT_EQ(narrow[i], want)
                    << "sample " << at << (i < n ? ", channel 1" : ", channel 2");
            }
            if (wide) {
                ASSERT_EQ(CallOnce(wideForm, in1, in2, offset, count), narrow);
            }
        }
    }
    if (!wide) GTEST_SKIP() << "no AVX2 on this processor: the SSE2 form alone was checked";
}

// A host may hand the same buffer as input and output.
TEST(RectifyKernel, InPlaceGivesTheSameBits) {
    const std::vector<float> in1 = Samples(64, 0x5EEDu);
    const std::vector<float> in2 = Samples(64, 0xFEEDu);
    for (Loop loop : {Loop{&vx_dsp::RectifySse2}, WideForm()}) {
        if (!loop) continue;
        for (int32_t count : {3, 7, 11, 15, 21, 37}) {
            std::vector<float> a = in1, b = in2;
            loop(a.data(), b.data(), a.data(), b.data(), count);
            for (int32_t i = 0; i < count; ++i) {
                EXPECT_EQ(BitsOf(a[i]), BitsOf(in1[i]) & 0x7FFFFFFFu) << count << " " << i;
                EXPECT_EQ(BitsOf(b[i]), BitsOf(in2[i]) & 0x7FFFFFFFu) << count << " " << i;
            }
        }
    }
}

// Every form the module may run against the portable one, for every call
// size from 0 to 67 with the inputs 0 to 3 floats past a 64-byte boundary.
TEST(RectifyKernel, EveryFormGivesTheScalarFormsBits) {
    std::vector<Loop> forms = {&vx_dsp::RectifySse2};
#if VX_SIMD_NEON
    forms.push_back(&vx_dsp::RectifyNeon);
#endif
    if (Loop wide = WideForm()) forms.push_back(wide);
    // 64 + 3 + 67 samples and a few to spare; the vectors' data are at least
    // 16-byte aligned, so the first 64-byte boundary lies within 48 floats.
    const std::vector<float> in1 = Samples(256, 0xC0FFEEu);
    const std::vector<float> in2 = Samples(256, 0xBEEFu);
    const size_t boundary =
        (64 - reinterpret_cast<uintptr_t>(in1.data()) % 64) % 64 / sizeof(float);
    for (int32_t offset = 0; offset < 4; ++offset) {
        for (int32_t count = 0; count <= 67; ++count) {
            SCOPED_TRACE(::testing::Message() << "offset " << offset << ", count " << count);
            const int32_t at = static_cast<int32_t>(boundary) + offset;
            const std::vector<uint32_t> want =
                CallOnce(&vx_dsp::RectifyScalar, in1, in2, at, count);
            for (Loop form : forms) ASSERT_EQ(CallOnce(form, in1, in2, at, count), want);
        }
    }
}

}  // namespace
