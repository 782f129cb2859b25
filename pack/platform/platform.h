// The few calls that differ per platform. On Windows they are the runtime's
// clock (1000 ticks per second there) and GetAsyncKeyState(VK_CONTROL);
// elsewhere the pack asks its host for both through seaudioMaster. The
// runtime's rand is Windows' own generator on every build.
#pragma once

#include <cstdint>

#include "../../abi/abi.h"

namespace vx_platform {
// Milliseconds, 32-bit wrap-around.
int32_t ClockMs(VxHandle* handle, seaudioMaster host);
// Non-zero while the Control key is held (or was pressed since the last query).
int32_t ControlKeyState(VxHandle* handle, seaudioMaster host);
// The runtime's pseudo-random numbers, 0 to 32767, never seeded: rand itself
// on Windows, elsewhere the same generator, so that every build draws the
// same numbers. [GUI thread]
int32_t Rand();
}  // namespace vx_platform
