// The few calls that differ per platform. On Windows they are the runtime's
// clock (1000 ticks per second there) and GetAsyncKeyState(VK_CONTROL);
// elsewhere the pack asks its host for both through seaudioMaster.
#pragma once

#include <cstdint>

#include "../host/abi.h"

namespace vx_platform {
// Milliseconds, 32-bit wrap-around.
int32_t ClockMs(VxHandle* handle, seaudioMaster host);
// Non-zero while the Control key is held (or was pressed since the last query).
int32_t ControlKeyState(VxHandle* handle, seaudioMaster host);
}  // namespace vx_platform
