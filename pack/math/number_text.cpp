/*
 * Turns doubles into padded fixed-point text and reads leading integers back, without the C
 * runtime's formatter. The formatter builds the bare number in a scratch buffer first, because the
 * padding to its left depends on the finished length.
 */
#include "number_text.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace vx_text {

size_t FormatFixed(char (&out)[kNumberSize], double value, int width, int64_t precision) {
    if (precision < 0) precision = kDefaultPrecision;
    // Held while still 64 bits wide, so the later cast to int cannot change the value.
    if (precision > kMaxPrecision) precision = kMaxPrecision;
    char digits[kNumberSize];
    size_t length = 0;
    if (std::isnan(value)) {
        std::memcpy(digits, "nan", length = 3);
    } else if (std::isinf(value)) {
        if (value < 0) {
            std::memcpy(digits, "-inf", length = 4);
        } else {
            std::memcpy(digits, "inf", length = 3);
        }
    } else {
        const auto result = std::to_chars(digits, digits + sizeof digits - 1, value,
                                          std::chars_format::fixed, static_cast<int>(precision));
        // A number too long for the buffer, such as 1e200, counts as empty: only the padding is
        // written.
        length = result.ec == std::errc() ? static_cast<size_t>(result.ptr - digits) : 0;
    }
    size_t pad =
        width > 0 && static_cast<size_t>(width) > length ? static_cast<size_t>(width) - length : 0;
    // Keeps one byte for the terminator: width 200 with 8 characters cuts the padding from 192 to
    // 119.
    if (pad + length >= kNumberSize) pad = kNumberSize - 1 - length;
    std::memset(out, ' ', pad);
    std::memcpy(out + pad, digits, length);
    out[pad + length] = '\0';
    return pad + length;
}

int32_t ReadLeadingInt(const char* text) {
    size_t i = 0;
    while (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')) ++i;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
    // Counted up to just past the 32-bit range, then held there.
    constexpr int64_t kCap = int64_t{INT32_MAX} + 1;
    int64_t magnitude = 0;
    for (; text[i] >= '0' && text[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + (text[i] - '0');
        // Holding it at 2^31 on each digit keeps the next multiplication by ten far inside 64
        // bits.
        if (magnitude > kCap) magnitude = kCap;
    }
    if (negative) return static_cast<int32_t>(-magnitude);  // -2^31 at most
    return static_cast<int32_t>(magnitude < kCap ? magnitude : INT32_MAX);
}

}  // namespace vx_text
