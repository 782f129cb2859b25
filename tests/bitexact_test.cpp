// The rectifier, the dB-to-volts converter and the four-segment shaper give,
// bit for bit, what their rules give on random signals, whatever the sizes
// of the process calls. The expected outputs come from
// make_bitexact_tables.py, which works them out from the rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/instance.h"
#include "pack_fixture.h"

using namespace vexhost;

namespace {

#include "bitexact_tables.inc"

constexpr const char* kShaper = "wz_4Shaping";
constexpr const char* kConverter = "wz_DSPdB2Volts";
constexpr const char* kRectifier = "wz_Dual_Rectifier (SSE)";

// One call, and odd sizes that split the same samples across vector passes.
const std::vector<std::vector<int32_t>> kCallSizes = {
    {kBitexactSamples},
    {0, 1, 3, 7, 11, 64, 429},
    {2, 5, 9, 17, 33, 65, 127, 257},
};

// The caller's table must hold at least kBitexactSamples words, as nothing here checks its length.
// Samples travel as bit patterns, so a NaN or a signed zero can be written in the table exactly.
std::vector<float> Signal(const uint32_t* words) {
    std::vector<float> v(kBitexactSamples);
    for (int i = 0; i < kBitexactSamples; ++i) v[static_cast<size_t>(i)] = FromBits(words[i]);
    return v;
}

// Padded to eight digits, so 1 reads 0x00000001. That is ten characters and the terminator, which
// fit in the 16.
std::string Hex(uint32_t b) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", b);
    return text;
}

// Every sample equal in bits; where the rule gives NaN and its payload is not
// part of the rule, any NaN.
void ExpectBits(const std::vector<float>& got, const uint32_t* in, const uint32_t* want,
                bool nanPayload, const std::string& what) {
    // The size check guards the indexing below. It also ties the call lists together: both split
    // lists add up to 515, so they pass only if kBitexactSamples is that too. A failure here
    // leaves this function, not the test that called it.
    ASSERT_EQ(got.size(), static_cast<size_t>(kBitexactSamples)) << what;
    int reported = 0;
    // ADD_FAILURE lets the loop go on, so one broken rule shows up to five samples rather than one
    // or hundreds.
    for (int i = 0; i < kBitexactSamples && reported < 5; ++i) {
        const uint32_t g = Bits(got[static_cast<size_t>(i)]);
        // Comparing bits is stricter than comparing floats: +0 (0x00000000) and -0 (0x80000000)
        // differ here, while a NaN equals itself. Without nanPayload a wanted NaN accepts a NaN of
        // either sign and any payload, but still no number.
        const bool same = g == want[i] ||
                          (!nanPayload && std::isnan(FromBits(want[i])) && std::isnan(FromBits(g)));
        if (!same) {
            ++reported;
            ADD_FAILURE() << what << ": sample " << i << ", input " << Hex(in[i]) << ", got "
                          << Hex(g) << ", want " << Hex(want[i]);
        }
    }
}

class Bitexact : public PackFixture {
protected:
    // May return null, so the tests assert the result before using it. The block size is set
    // before Open.
    std::unique_ptr<Instance> Make(const std::string& id) {
        std::unique_ptr<Instance> in = MakeInstance(id);
        if (in) {
            in->SetBlockSize(1024);
            in->Open();
        }
        return in;
    }
    static void Run(Instance& in, const std::vector<int32_t>& sizes) {
        in.BeginCommand();
        for (int32_t n : sizes) in.Process(n);
        // The message is evaluated only when the expectation fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(in.Faults().empty()) << in.Faults().front();
    }
    static std::string Sizes(const std::vector<int32_t>& sizes) {
        std::string s;
        // The string is empty only before the first number, so {2, 5, 9} gives "calls of 2 5 9".
        for (int32_t n : sizes) s += (s.empty() ? "" : " ") + std::to_string(n);
        return "calls of " + s;
    }
};

TEST_F(Bitexact, RectifierIsTheMagnitudeOfEverySample) {
    for (const auto& sizes : kCallSizes) {
        // A new instance for every list of sizes, so nothing a module keeps from one split reaches
        // the next.
        auto in = Make(kRectifier);
        ASSERT_TRUE(in);
        in->SetSignal(0, Signal(kRectifierIn1));
        in->SetSignal(1, Signal(kRectifierIn2));
        in->SetState(0, ST_RUN);
        Run(*in, sizes);
        // Passing true compares NaN samples with their payload too. The recording has to hold the
        // samples of all the calls joined in order, since it is compared with the whole table.
        ExpectBits(in->Recorded(2), kRectifierIn1, kRectifierOut1, true,
                   "Output 1, " + Sizes(sizes));
        ExpectBits(in->Recorded(3), kRectifierIn2, kRectifierOut2, true,
                   "Output 2, " + Sizes(sizes));
    }
}

// By the rule in the name, an input of 2 gives 10, 0 gives 1 and -2 gives 0.1.
TEST_F(Bitexact, ConverterIsTenToHalfTheInput) {
    for (const auto& sizes : kCallSizes) {
        auto in = Make(kConverter);
        ASSERT_TRUE(in);
        in->SetSignal(0, Signal(kConverterIn));
        in->SetState(0, ST_RUN);
        Run(*in, sizes);
        ExpectBits(in->Recorded(1), kConverterIn, kConverterOut, false, "Volts, " + Sizes(sizes));
    }
}

TEST_F(Bitexact, ShaperFollowsItsSegmentsForEveryCurve) {
    for (const ShaperTable& table : kShaperTables) {
        for (const auto& sizes : kCallSizes) {
            auto in = Make(kShaper);
            ASSERT_TRUE(in);
            // Breakpoints 0 to 9 go to pins 2 to 11, after the signal input (0) and output (1).
            // They are set from bits, so no decimal rounding shifts a segment's edge.
            for (int32_t k = 0; k < 10; ++k)
                in->SetControlValue(2 + k, PinValue::Float(FromBits(table.breakpoints[k])));
            in->SetSignal(0, Signal(table.in));
            in->SetState(0, ST_RUN);
            Run(*in, sizes);
            ExpectBits(in->Recorded(1), table.in, table.out, false,
                       std::string(table.name) + ", " + Sizes(sizes));
        }
    }
}

}  // namespace
