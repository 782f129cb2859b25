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

#else

TEST(ProcessMode, NoMxcsrOnThisProcessor) {
    GTEST_SKIP() << "flush-to-zero is switched on x86 only";
}

#endif

}  // namespace
