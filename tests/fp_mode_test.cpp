// Process calls give the results of a call with subnormals flushed to zero,
// whatever floating-point mode the host calls them in, and hand the caller's
// mode back as they found it: a module that switches the mode (the peak
// follower, the shaper in long calls) runs flushed inside the call; the
// others deal with subnormals in code and run in the caller's mode. Driven
// through the built pack's ABI, with host callbacks that look at the mode
// from inside the call.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "hostkit/pack.h"

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#define HAVE_MXCSR 1
#endif

namespace {

#if HAVE_MXCSR

constexpr unsigned kFlushToZero = 0x8000u;
constexpr unsigned kDenormalsAreZero = 0x0040u;
constexpr unsigned kStatusFlags = 0x003Fu;

// The mode the module's RequestSleep found, from within its process call.
unsigned g_modeInside = 0;
int g_sleepRequests = 0;

int32_t VX_CALL ModeHost(VxHandle*, int32_t opcode, int32_t, int32_t, int32_t, void* ptr) {
    switch (opcode) {
        case VX_AM_GET_STATE: return ST_STOP;
        case VX_AM_CURRENT_VALUE:
            if (ptr) *static_cast<float*>(ptr) = 15.0f;
            return 0;
        case VX_AM_REQUEST_SLEEP:
            g_modeInside = _mm_getcsr();
            ++g_sleepRequests;
            return 0;
        default: return 0;
    }
}

class ProcessMode : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(m_pack.Load(VEXLOW_PACK_PATH, &error)) << error;
        // The peak follower, which switches the mode for its calls.
        int32_t index = -1;
        for (const hostkit::ModuleInfo& m : m_pack.List())
            if (m.id == "wz_PeakFollowerMAX") index = m.index;
        ASSERT_GE(index, 0);
        VxHandle* handle = m_pack.MakeModule(index, VX_KIND_AUDIO, &ModeHost, 0);
        ASSERT_EQ(hostkit::CheckHandle(handle, VX_KIND_AUDIO), "");
        m_plug = reinterpret_cast<VxAudioPlug*>(handle);
        // At 1 Hz its countdown starts at the Decay value, 15 samples.
        m_plug->set_sample_rate(m_plug, 1.0f);
        m_plug->open(m_plug);
        for (int32_t pin = 0; pin < 7; ++pin) {
            m_buffers[pin].assign(1024, 0.25f);
            m_plug->set_pin_buffer(m_plug, pin, m_buffers[pin].data());
        }
        // Inputs stopped: the countdown process function, which asks to
        // sleep from within every call once its countdown has run out.
        m_plug->input_state_changed(m_plug, 0);
    }
    void TearDown() override {
        if (m_plug) m_plug->close(m_plug);
    }

    // One process call under the caller's mode; the mode afterwards.
    unsigned ProcessUnder(unsigned callerMode) {
        const unsigned saved = _mm_getcsr();
        g_sleepRequests = 0;
        _mm_setcsr(callerMode);
        m_plug->process(m_plug, 0, 1024);
        const unsigned after = _mm_getcsr();
        _mm_setcsr(saved);
        return after;
    }

    hostkit::Pack m_pack;
    VxAudioPlug* m_plug = nullptr;
    std::vector<float> m_buffers[7];
};

TEST_F(ProcessMode, FlushesInsideTheCallAndGivesTheCallersModeBack) {
    struct Case {
        unsigned mode;
        const char* what;
    };
    const Case cases[] = {
        {0x1F80u, "the default mode"},
        {0x1F80u | 0x6000u | 0x0001u, "rounding toward zero, invalid flag already raised"},
        {0x1F80u | 0x2000u | 0x0020u, "rounding down, precision flag already raised"},
        {0x1F80u | kFlushToZero | 0x4000u, "rounding up, flush-to-zero only"},
        {0x1F80u | kDenormalsAreZero, "denormals-are-zero only"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const unsigned after = ProcessUnder(c.mode);
        EXPECT_EQ(after, c.mode) << std::hex << "after 0x" << after << ", caller's 0x" << c.mode;
        ASSERT_EQ(g_sleepRequests, 1);
        EXPECT_EQ(g_modeInside & (kFlushToZero | kDenormalsAreZero),
                  kFlushToZero | kDenormalsAreZero);
        // Rounding and exception masks stay the caller's inside the call.
        EXPECT_EQ(g_modeInside & 0x7F80u, c.mode & 0x7F80u);
    }
}

TEST_F(ProcessMode, LeavesAFlushingCallersModeAlone) {
    const unsigned mode = 0x1F80u | kFlushToZero | kDenormalsAreZero | 0x6000u;
    const unsigned after = ProcessUnder(mode);
    // Nothing is switched, so the call's own status flags may stay raised.
    EXPECT_EQ(after & ~kStatusFlags, mode & ~kStatusFlags);
    ASSERT_EQ(g_sleepRequests, 1);
    EXPECT_EQ(g_modeInside & ~kStatusFlags, mode & ~kStatusFlags);
}

// The decibel converter runs in the caller's mode, and gives the outputs a
// flushed call gives in every subnormal mode: levels under the smallest
// normal float are 0, a subnormal input gives 1.
TEST(ConverterMode, GivesFlushedResultsInEveryMode) {
    hostkit::Pack pack;
    std::string error;
    ASSERT_TRUE(pack.Load(VEXLOW_PACK_PATH, &error)) << error;
    int32_t index = -1;
    for (const hostkit::ModuleInfo& m : pack.List())
        if (m.id == "wz_DSPdB2Volts") index = m.index;
    ASSERT_GE(index, 0);
    VxHandle* handle = pack.MakeModule(index, VX_KIND_AUDIO, &ModeHost, 0);
    ASSERT_EQ(hostkit::CheckHandle(handle, VX_KIND_AUDIO), "");
    auto* plug = reinterpret_cast<VxAudioPlug*>(handle);
    plug->open(plug);
    struct Case {
        uint32_t in;
        uint32_t out;
    };
    // In a group of four first, then one by one in the tail (calls of 3).
    const Case cases[] = {
        {0x00000000u, 0x3F800000u},  // 0 -> 1
        {0x00000001u, 0x3F800000u},  // the smallest subnormal -> 1
        {0x807FFFFFu, 0x3F800000u},  // the largest negative subnormal -> 1
        {0xC297B818u, 0x00800008u},  // -0x1.2f703p+6, the smallest normal level
        {0xC297B819u, 0x00000000u},  // the float below it: a subnormal level, 0
        {0xC2980000u, 0x00000000u},  // -76
        {0xFF800000u, 0x00000000u},  // -inf -> 0
        {0x00800000u, 0x3F800000u},  // the smallest normal float -> 1
        {0xC0000000u, 0x3DCCCCCDu},  // -2 -> 0.1
        {0x42A00000u, 0x7F800000u},  // 80 -> +inf
        {0x40000000u, 0x41200000u},  // 2 -> 10
        {0x80000000u, 0x3F800000u},  // -0 -> 1
    };
    constexpr size_t kCount = sizeof cases / sizeof cases[0];
    std::vector<float> in(kCount), out(kCount);
    for (size_t k = 0; k < kCount; ++k) std::memcpy(&in[k], &cases[k].in, 4);
    plug->set_pin_buffer(plug, 0, in.data());
    plug->set_pin_buffer(plug, 1, out.data());
    const unsigned modes[] = {0x1F80u, 0x1F80u | kFlushToZero, 0x1F80u | kDenormalsAreZero,
                              0x1F80u | kFlushToZero | kDenormalsAreZero};
    for (int32_t size : {static_cast<int32_t>(kCount), 3}) {
        for (unsigned mode : modes) {
            SCOPED_TRACE(::testing::Message()
                         << std::hex << "mode 0x" << mode << std::dec << ", calls of " << size);
            std::fill(out.begin(), out.end(), -1.0f);
            const unsigned saved = _mm_getcsr();
            _mm_setcsr(mode);
            for (int32_t offset = 0; offset < static_cast<int32_t>(kCount); offset += size)
                plug->process(plug, offset, size);
            const unsigned after = _mm_getcsr();
            _mm_setcsr(saved);
            EXPECT_EQ(after & ~kStatusFlags, mode);
            for (size_t k = 0; k < kCount; ++k) {
                uint32_t bits;
                std::memcpy(&bits, &out[k], 4);
                EXPECT_EQ(bits, cases[k].out) << std::hex << "input 0x" << cases[k].in;
            }
        }
    }
    plug->close(plug);
}

// ---- the modules that deal with subnormals in code ---------------------------

constexpr uint32_t kFlushedMode = 0x1F80u | kFlushToZero | kDenormalsAreZero;
constexpr uint32_t kModes[] = {0x1F80u, 0x1F80u | kFlushToZero, 0x1F80u | kDenormalsAreZero,
                               kFlushedMode};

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

// The host of these tests: every input streams, and a pin's current value
// is the one the test sets.
float g_currentValue = 0.0f;

int32_t StreamingHost(VxHandle*, int32_t opcode, int32_t, int32_t, int32_t, void* ptr) {
    switch (opcode) {
        case VX_AM_GET_STATE: return ST_RUN;
        case VX_AM_CURRENT_VALUE:
            if (ptr) *static_cast<float*>(ptr) = g_currentValue;
            return 0;
        default: return 0;
    }
}

// One audio half with a buffer per pin, all inputs streaming.
class Driven {
public:
    explicit Driven(const std::string& id, size_t samples) {
        std::string error;
        EXPECT_TRUE(m_pack.Load(VEXLOW_PACK_PATH, &error)) << error;
        int32_t index = -1;
        for (const hostkit::ModuleInfo& m : m_pack.List())
            if (m.id == id) index = m.index;
        EXPECT_GE(index, 0) << id;
        if (index < 0) return;
        m_plug = reinterpret_cast<VxAudioPlug*>(
            m_pack.MakeModule(index, VX_KIND_AUDIO, &StreamingHost, 0));
        m_plug->open(m_plug);
        for (int32_t pin = 0; pin < 16; ++pin) {
            m_buffers[pin].assign(samples, 0.0f);
            m_plug->set_pin_buffer(m_plug, pin, m_buffers[pin].data());
        }
    }
    ~Driven() {
        if (m_plug) m_plug->close(m_plug);
    }
    bool Ready() const { return m_plug != nullptr; }
    std::vector<float>& Buffer(int32_t pin) { return m_buffers[pin]; }
    void SetValue(int32_t pin, float value) { m_plug->set_pin_value(m_plug, pin, &value); }
    void Changed(int32_t pin) { m_plug->input_state_changed(m_plug, pin); }
    void Reopen() { m_plug->open(m_plug); }
    // Calls of count samples (the last one shorter) over the buffers, under
    // mode; expects the mode to be handed back as it was.
    void Run(uint32_t mode, int32_t count) {
        const unsigned saved = _mm_getcsr();
        _mm_setcsr(mode);
        const auto total = static_cast<int32_t>(m_buffers[0].size());
        for (int32_t offset = 0; offset < total; offset += count)
            m_plug->process(m_plug, offset, count < total - offset ? count : total - offset);
        const unsigned after = _mm_getcsr();
        _mm_setcsr(saved);
        EXPECT_EQ(after & ~kStatusFlags, mode) << std::hex << "mode 0x" << mode;
    }

private:
    hostkit::Pack m_pack;
    VxAudioPlug* m_plug = nullptr;
    std::vector<float> m_buffers[16];
};

// The outputs of pins, in calls of count, under each mode, against those of
// a flushed call; the flushed call's outputs.
std::vector<std::vector<uint32_t>> SameInEveryMode(Driven& module,
                                                   std::initializer_list<int32_t> outs,
                                                   int32_t count,
                                                   const std::function<void()>& reset) {
    std::vector<std::vector<uint32_t>> flushed;
    for (uint32_t mode : {kFlushedMode, kModes[0], kModes[1], kModes[2]}) {
        SCOPED_TRACE(::testing::Message()
                     << std::hex << "mode 0x" << mode << std::dec << ", calls of " << count);
        reset();
        module.Run(mode, count);
        std::vector<std::vector<uint32_t>> got;
        for (int32_t pin : outs) {
            std::vector<uint32_t> bits;
            for (float f : module.Buffer(pin)) bits.push_back(BitsOf(f));
            got.push_back(std::move(bits));
        }
        if (mode == kFlushedMode) {
            flushed = got;
            continue;
        }
        for (size_t k = 0; k < got.size(); ++k)
            for (size_t i = 0; i < got[k].size(); ++i)
                EXPECT_EQ(got[k][i], flushed[k][i])
                    << std::hex << "output " << k << ", sample " << std::dec << i;
    }
    return flushed;
}

constexpr float kSubnormal = 0x1p-140f;

// The limiter: subnormal inputs and Peaks, quotients below FLT_MIN, a
// subnormal release coefficient under a huge envelope, NaN.
TEST(InCodeFlush, LimiterGivesFlushedResultsInEveryMode) {
    struct Sample {
        float in1, in2, peak;
    };
    const Sample samples[] = {
        {kSubnormal, 0.0f, 0.5f},         // Max Out and Output 1 are +0
        {-kSubnormal, kSubnormal, 0.5f},  // Output 1 is -0
        {0.25f, -0.1f, 0.5f},
        {0.3f, 0.2f, kSubnormal},   // a subnormal Peak asks for no reduction
        {0.3f, 0.2f, -kSubnormal},  // so does a negative one
        {1e-38f, 1.0f, 0.5f},       // envelope 2: 5e-39, a subnormal quotient, is +0
        {-FLT_MIN, 1.0f, 0.5f},     // -FLT_MIN / 2 is -0
        {2 * FLT_MIN, 1.0f, 0.5f},  // FLT_MIN, kept
        {0.5f, 10.0f, 1e-37f},      // an envelope of 1e38 ...
        {0.5f, 0.5f, 1.0f},         // ... released by the coefficient, 0 when subnormal
        {0.5f, 0.5f, 1.0f},
        {NAN, 0.1f, 0.5f},
        {0.1f, 0.1f, 0.5f},
    };
    constexpr size_t kCount = sizeof samples / sizeof samples[0];
    for (float release : {15.0f, 2.387e-5f}) {  // the second gives a subnormal coefficient
        SCOPED_TRACE(::testing::Message() << "Release " << release);
        Driven limiter("wz_Limiter(SSE)", kCount);
        ASSERT_TRUE(limiter.Ready());
        for (size_t i = 0; i < kCount; ++i) {
            limiter.Buffer(0)[i] = samples[i].in1;
            limiter.Buffer(1)[i] = samples[i].in2;
            limiter.Buffer(3)[i] = samples[i].peak;
        }
        g_currentValue = release;
        for (int32_t count : {1, 3, 4, 7, static_cast<int32_t>(kCount)}) {
            // Each run from an envelope of 0, with the release coefficient.
            const auto flushed = SameInEveryMode(limiter, {2, 5, 6}, count, [&limiter] {
                limiter.Reopen();
                limiter.Changed(0);
            });
            EXPECT_EQ(flushed[0][0], 0u);           // Max Out of a subnormal
            EXPECT_EQ(flushed[1][1], 0x80000000u);  // -subnormal / 1
            EXPECT_EQ(flushed[1][5], 0u);           // 1e-38 / 2
            EXPECT_EQ(flushed[1][6], 0x80000000u);  // -FLT_MIN / 2
            EXPECT_EQ(flushed[1][7], BitsOf(FLT_MIN));
        }
    }
}

// The shaper, in short calls (flushed in code), in calls of fewer than four
// (one at a time) and in long calls (flushed by the mode). The curve ends in
// a segment from (-15, 0) to (0, Y5) with Y5 about -1.25 FLT_MIN, which puts
// the outputs of tiny negative samples just below FLT_MIN: subnormal ones
// give 0, and in the band that rounds to FLT_MIN with an unbounded exponent,
// FLT_MIN.
TEST(InCodeFlush, ShaperGivesFlushedResultsInEveryMode) {
    // w = FLT_MIN + 2^-129; the segment's output at -w is Y5 / 10 + w.
    const float w = FromBits(0x00800000u + (1u << 20));
    const float ys[] = {-60.0f, -45.0f, -30.0f, 0.0f};
    struct Case {
        uint32_t y5Below;  // Y5 = -(10 x 2^20 + this) x 2^-149
        uint32_t expected;
    };
    // Outputs of FLT_MIN - 0.2 x 2^-149 (rounds up: FLT_MIN), FLT_MIN -
    // 0.4 x 2^-149 (rounds down: a flushed call gives 0, a subnormal one
    // FLT_MIN) and FLT_MIN - 5.2 x 2^-149 (subnormal: 0).
    const Case cases[] = {{2, 0x00800000u}, {4, 0x00000000u}, {52, 0x00000000u}};
    const float samples[] = {-w,    kSubnormal, -kSubnormal, 0.0f,     -0.0f, -1.0f, 0.1f,
                             -7.0f, NAN,        FLT_MIN,     -FLT_MIN, -1.5f, -w,    -3.0f};
    constexpr size_t kPerPass = sizeof samples / sizeof samples[0];
    constexpr size_t kCount = 5 * kPerPass;  // 70: long calls too
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "Y5 below by " << c.y5Below);
        Driven shaper("wz_4Shaping", kCount);
        ASSERT_TRUE(shaper.Ready());
        const float xs[] = {-60.0f, -45.0f, -30.0f, -15.0f, 0.0f};
        for (int k = 0; k < 5; ++k) shaper.SetValue(2 + k, xs[k]);
        for (int k = 0; k < 4; ++k) shaper.SetValue(7 + k, ys[k]);
        shaper.SetValue(11, -FromBits(10u * (1u << 20) + c.y5Below));
        for (size_t i = 0; i < kCount; ++i) shaper.Buffer(0)[i] = samples[i % kPerPass];
        for (int32_t count : {1, 3, 5, 7, 15, 16, 64, static_cast<int32_t>(kCount)}) {
            const auto flushed = SameInEveryMode(shaper, {1}, count, [] {});
            EXPECT_EQ(flushed[0][0], c.expected);
            EXPECT_EQ(flushed[0][kPerPass], c.expected);
            // Subnormal samples are zeros: r = 0 is on the last segment,
            // whose output there, Y5 / 10, is below FLT_MIN.
            EXPECT_EQ(flushed[0][1], 0x80000000u);
        }
    }
}

#else

TEST(ProcessMode, NoMxcsrOnThisProcessor) {
    GTEST_SKIP() << "flush-to-zero is switched on x86 only";
}

#endif

}  // namespace
