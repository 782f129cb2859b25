// The peak follower gives, bit for bit, what its rule gives sample by sample:
// whatever the sizes of the process calls, with infinite, NaN, subnormal and
// huge inputs, and with times that are zero, negative or not numbers (so
// that envelopes run off and restart from their input).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "../pack/platform/subnormal_mode.h"
#include "host/instance.h"
#include "pack_fixture.h"

using namespace vexhost;

namespace {

constexpr const char* kFollower = "wz_PeakFollowerMAX";
constexpr int32_t kIn1 = 0;
constexpr int32_t kIn2 = 1;
constexpr int32_t kOut = 2;
constexpr int32_t kAttack = 3;
constexpr int32_t kDecay = 4;
constexpr int32_t kMode = 5;
constexpr float kRate = 44100.0f;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

// Process calls flush subnormals; the rule is worked out under the same
// mode, the processor's own (MXCSR's FTZ and DAZ on x86, FPCR's FZ on ARM).
class FlushedMode {
public:
    FlushedMode() : m_mode(SubnormalMode::kAsZero) {}

private:
    SubnormalMode m_mode;
};

float Coefficient(float time, float scale) {
    const long double d = static_cast<long double>(time) * static_cast<long double>(kRate) *
                          static_cast<long double>(scale);
    return static_cast<float>(std::exp(static_cast<double>(-1.0L / d)));
}

// The rule, one sample at a time: the output for every input sample.
std::vector<float> Rule(const std::vector<float>& in1, const std::vector<float>& in2, float attack,
                        float decay) {
    FlushedMode flushed;
    std::vector<float> out(in1.size());
    float env[2] = {0.0f, 0.0f};
    for (size_t i = 0; i < in1.size(); ++i) {
        const float inputs[2] = {in1[i], in2[i]};
        for (int k = 0; k < 2; ++k) {
            const float x = std::fabs(inputs[k]);
            const double coef = x >= env[k] ? attack : decay;
            float next = static_cast<float>(x + (static_cast<double>(env[k]) - x) * coef);
            if (!std::isfinite(next)) next = x;
            env[k] = next;
        }
        out[i] = env[1] > env[0] ? env[1] : env[0];
    }
    return out;
}

// Noise in [-1, 1] with the odd values scattered through it, denser in
// stretches so that some groups of samples hold several of them.
std::vector<float> Signal(uint32_t seed, size_t n) {
    const float odd[] = {kInf,
                         -kInf,
                         kNan,
                         FromBits(0xFFC12345u),
                         FromBits(0x00000001u),
                         FromBits(0x807FFFFFu),
                         0.0f,
                         -0.0f,
                         3e38f,
                         -3e38f};
    std::vector<float> v(n);
    uint32_t s = seed;
    for (size_t i = 0; i < n; ++i) {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        const bool dense = (i / 200) % 3 == 1;
        if (s % (dense ? 5 : 97) == 0) {
            v[i] = odd[(s >> 8) % std::size(odd)];
        } else {
            v[i] = static_cast<float>(s >> 8) / 8388608.0f - 1.0f;
        }
    }
    return v;
}

TEST(PeakFollowerBits, EveryCallSizeGivesTheRulesEnvelopes) {
    struct Case {
        float attack;
        float decay;
        int32_t mode;
        const char* what;
    };
    const Case cases[] = {
        {0.1f, 5.0f, 0, "sane times, SE"},
        {1.0f, 0.5f, 1, "sane times, MS"},
        {0.0f, 0.0f, 0, "zero times: the envelopes are the inputs"},
        {-0.3f, 2.0f, 0, "negative attack: rising envelopes run off"},
        {0.2f, -1.0f, 1, "negative decay: falling envelopes run off"},
        {kNan, 1.0f, 0, "NaN attack"},
        {kInf, -kInf, 0, "infinite times"},
        {1e-30f, 1e30f, 1, "tiny and huge times"},
    };
    // One call; every size from 0 to 23 in turn; sizes around the groups of four.
    std::vector<int32_t> cycled;
    for (int32_t n = 0; n < 24; ++n) cycled.push_back(n);
    const std::vector<std::vector<int32_t>> callSizes = {
        {1024}, cycled, {3, 5, 4, 1, 8, 2, 9, 7, 6, 64, 13, 0, 11, 47}};

    const std::vector<float> in1 = Signal(0x1234567u, 1024);
    const std::vector<float> in2 = Signal(0x89ABCDEu, 1024);
    hostkit::Pack pack;
    std::string error;
    ASSERT_TRUE(pack.Load(VEXLOW_PACK_PATH, &error)) << error;
    for (const Case& c : cases) {
        const float scale = c.mode == 1 ? 0.001f : 0.01f;
        const std::vector<float> want =
            Rule(in1, in2, Coefficient(c.attack, scale), Coefficient(c.decay, scale));
        for (const auto& sizes : callSizes) {
            SCOPED_TRACE(std::string(c.what) + ", first call of " + std::to_string(sizes[0]) +
                         " samples");
            std::unique_ptr<Instance> in =
                Instance::Create(pack, ModuleIndex(pack, kFollower), &error);
            ASSERT_TRUE(in) << error;
            in->SetSampleRate(kRate);
            in->SetBlockSize(1024);
            in->Open();
            in->SetControlValue(kMode, PinValue::Int(c.mode));
            in->SetControlValue(kAttack, PinValue::Float(c.attack));
            in->SetControlValue(kDecay, PinValue::Float(c.decay));
            in->SetSignal(kIn1, in1);
            in->SetSignal(kIn2, in2);
            in->SetState(kIn1, ST_RUN);
            in->SetState(kIn2, ST_RUN);
            in->BeginCommand();
            int32_t done = 0;
            for (size_t k = 0; done < 1024; ++k) {
                const int32_t n = std::min(sizes[k % sizes.size()], 1024 - done);
                in->Process(n);
                done += n;
            }
            ASSERT_TRUE(in->Faults().empty()) << in->Faults().front();
            const std::vector<float>& got = in->Recorded(kOut);
            ASSERT_EQ(got.size(), want.size());
            int reported = 0;
            for (size_t i = 0; i < want.size() && reported < 5; ++i) {
                if (Bits(got[i]) != Bits(want[i])) {
                    ++reported;
                    ADD_FAILURE() << "sample " << i << ": got " << got[i] << " (0x" << std::hex
                                  << Bits(got[i]) << "), want " << want[i] << " (0x"
                                  << Bits(want[i]) << std::dec << "), inputs " << in1[i] << ", "
                                  << in2[i];
                }
            }
        }
    }
}

}  // namespace
