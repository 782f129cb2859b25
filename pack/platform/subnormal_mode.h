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
#pragma once

#if defined(__SSE__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 1)
#include <xmmintrin.h>
#define VX_HAVE_MXCSR 1
#endif

class SubnormalMode {
public:
    enum Kind { kAsZero, kHonoured };

    // Whether the caller's mode already takes subnormals as zero, as inputs
    // and as results: one read of the control register.
    static bool AlreadyFlushing() noexcept {
#if VX_HAVE_MXCSR
        return (_mm_getcsr() & 0x8040u) == 0x8040u;
#else
        return false;
#endif
    }

#if VX_HAVE_MXCSR
    explicit SubnormalMode(Kind kind) noexcept : m_saved(_mm_getcsr()) {
        constexpr unsigned kFlushToZero = 0x8000u;
        constexpr unsigned kDenormalsAreZero = 0x0040u;
        constexpr unsigned kBoth = kFlushToZero | kDenormalsAreZero;
        const unsigned wanted = kind == kAsZero ? m_saved | kBoth : m_saved & ~kBoth;
        m_changed = wanted != m_saved;
        if (m_changed) _mm_setcsr(wanted);
    }
    ~SubnormalMode() {
        if (m_changed) _mm_setcsr(m_saved);
    }

private:
    unsigned m_saved;
    bool m_changed;
#else
    explicit SubnormalMode(Kind) noexcept {}
#endif
    SubnormalMode(const SubnormalMode&) = delete;
    SubnormalMode& operator=(const SubnormalMode&) = delete;
};
