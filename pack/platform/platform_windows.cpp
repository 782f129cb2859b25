// Windows has both services itself: the runtime's clock, which counts 1000
// ticks per second there, and the asynchronous key-state query.
#ifdef _WIN32

#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <cstdlib>
#include <ctime>

#include "platform.h"

static_assert(CLOCKS_PER_SEC == 1000, "the clock's ticks are read as milliseconds");

namespace vx_platform {

int32_t ClockMs(VxHandle*, seaudioMaster) {
    // A reading past the 32-bit range wraps around, as a millisecond counter does.
    return static_cast<int32_t>(static_cast<uint32_t>(std::clock()));
}

int32_t ControlKeyState(VxHandle*, seaudioMaster) {
    return GetAsyncKeyState(VK_CONTROL) != 0 ? 1 : 0;
}

int32_t Rand() {
    return std::rand();
}

}  // namespace vx_platform

#endif
