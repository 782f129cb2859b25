// How the processor treats subnormal floats, for the span of a scope.
//
// Process calls give the results of a call with subnormals as zero, as
// inputs (denormals-are-zero) and as results (flush-to-zero): subnormal
// arithmetic costs many times the normal on x86, and an envelope that
// decays into that range stays there for as long as the silence lasts.
// Normal numbers give the same results either way. Where a module cannot
// get those results in code for less, its calls run in this mode. The
// caller's mode, status flags included, is back when the scope ends; where
// it already is the mode asked for, nothing is touched but the one read of
// the control register. (Writing it costs a call much more: the vector unit
// waits on the write, and a call that switches writes twice.)
//
// On x86 the mode is MXCSR's flush-to-zero and denormals-are-zero bits; on
// 64-bit ARM it is FPCR's FZ bit, which flushes inputs and results alike.
#pragma once

#if defined(__SSE__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 1)
#include <xmmintrin.h>
#define VX_HAVE_MXCSR 1
#elif defined(__aarch64__)
#include <cstdint>
#define VX_HAVE_FPCR 1
#endif

namespace vx_fp_control {
#if VX_HAVE_MXCSR
using Word = unsigned;
constexpr Word kFlushBits = 0x8040u;  // flush-to-zero | denormals-are-zero
inline Word Read() noexcept {
    return _mm_getcsr();
}
inline void Write(Word w) noexcept {
    _mm_setcsr(w);
}
#elif VX_HAVE_FPCR
using Word = uint64_t;
constexpr Word kFlushBits = Word{1} << 24;  // FZ
inline Word Read() noexcept {
    Word w;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(w));
    return w;
}
inline void Write(Word w) noexcept {
    __asm__ __volatile__("msr fpcr, %0" : : "r"(w) : "memory");
}
#endif
}  // namespace vx_fp_control

class SubnormalMode {
public:
    enum Kind { kAsZero, kHonoured };

    // Whether the caller's mode already takes subnormals as zero, as inputs
    // and as results: one read of the control register.
    static bool AlreadyFlushing() noexcept {
#if VX_HAVE_MXCSR || VX_HAVE_FPCR
        using namespace vx_fp_control;
        return (Read() & kFlushBits) == kFlushBits;
#else
        return false;
#endif
    }

#if VX_HAVE_MXCSR || VX_HAVE_FPCR
    explicit SubnormalMode(Kind kind) noexcept : m_saved(vx_fp_control::Read()) {
        using namespace vx_fp_control;
        const Word wanted = kind == kAsZero ? m_saved | kFlushBits : m_saved & ~kFlushBits;
        m_changed = wanted != m_saved;
        if (m_changed) Write(wanted);
    }
    ~SubnormalMode() {
        if (m_changed) vx_fp_control::Write(m_saved);
    }

private:
    vx_fp_control::Word m_saved;
    bool m_changed;
#else
    explicit SubnormalMode(Kind) noexcept {}
#endif
    SubnormalMode(const SubnormalMode&) = delete;
    SubnormalMode& operator=(const SubnormalMode&) = delete;
};
