// Platforms without a millisecond clock and a key-state query of their own
// that the pack may use: both come from the host. Their runtime's rand is not
// Windows' one, which the pack's draws follow: that generator is here too.
#ifndef _WIN32

#include "platform.h"

namespace vx_platform {

int32_t ClockMs(VxHandle* handle, seaudioMaster host) {
    return host ? host(handle, VX_PM_CLOCK_MS, 0, 0, 0, nullptr) : 0;
}

int32_t ControlKeyState(VxHandle* handle, seaudioMaster host) {
    return host ? host(handle, VX_PM_CONTROL_KEY, 0, 0, 0, nullptr) : 0;
}

int32_t Rand() {
    // The Windows C runtime's generator: one state per thread, starting at
    // the seed 1 it has until srand is called.
    thread_local uint32_t state = 1;
    state = state * 214013u + 2531011u;
    return static_cast<int32_t>((state >> 16) & 0x7fffu);
}

}  // namespace vx_platform

#endif
