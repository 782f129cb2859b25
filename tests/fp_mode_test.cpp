// A process call runs with subnormals flushed to zero and hands the caller's
// floating-point mode back as it found it. Driven through the built pack's ABI,
// with a host callback that looks at the mode from inside the call.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "loader.h"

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
        VxHandle* handle = m_pack.MakeModule(0, VX_KIND_AUDIO, &ModeHost, 0);
        ASSERT_EQ(vexhost::CheckHandle(handle, VX_KIND_AUDIO), "");
        m_plug = reinterpret_cast<VxAudioPlug*>(handle);
        m_plug->open(m_plug);
        for (int32_t pin = 0; pin < 7; ++pin) {
            m_buffers[pin].assign(1024, pin == 3 ? 0.5f : 0.25f);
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

    vexhost::Pack m_pack;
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
    vexhost::Pack pack;
    std::string error;
    ASSERT_TRUE(pack.Load(VEXLOW_PACK_PATH, &error)) << error;
    int32_t index = -1;
    for (const vexhost::ModuleInfo& m : pack.List())
        if (m.id == "wz_DSPdB2Volts") index = m.index;
    ASSERT_GE(index, 0);
    VxHandle* handle = pack.MakeModule(index, VX_KIND_AUDIO, &ModeHost, 0);
    ASSERT_EQ(vexhost::CheckHandle(handle, VX_KIND_AUDIO), "");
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

#else

TEST(ProcessMode, NoMxcsrOnThisProcessor) {
    GTEST_SKIP() << "flush-to-zero is switched on x86 only";
}

#endif

}  // namespace
