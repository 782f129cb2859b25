// Integer steps of the pack that C++ would leave undefined if written
// plainly on signed 32-bit values.
#pragma once

#include <climits>
#include <cstdint>

// Sum and difference of millisecond readings, wrapping around at 32 bits as
// the clock itself does.
constexpr int32_t WrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

constexpr int32_t WrapSub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

// One more, stopping at the largest value: a counter that has run that far
// stays above every threshold it is compared with.
constexpr int32_t CountUp(int32_t count) {
    return count < INT32_MAX ? count + 1 : count;
}

// Truncation toward zero; NaN and values outside the 32-bit range give the
// most negative integer, as the processor's own conversion does.
constexpr int32_t TruncateToInt32(float value) {
    const double v = value;
    if (!(v > -2147483649.0 && v < 2147483648.0)) return INT32_MIN;
    return static_cast<int32_t>(v);
}
