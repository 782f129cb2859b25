// Platforms without a millisecond clock and a key-state query of their own
// that the pack may use: both come from the host.
#ifndef _WIN32

#include "platform.h"

namespace vx_platform {

int32_t ClockMs(VxHandle* handle, seaudioMaster host) {
    return host ? host(handle, VX_PM_CLOCK_MS, 0, 0, 0, nullptr) : 0;
}

int32_t ControlKeyState(VxHandle* handle, seaudioMaster host) {
    return host ? host(handle, VX_PM_CONTROL_KEY, 0, 0, 0, nullptr) : 0;
}

}  // namespace vx_platform

#endif
