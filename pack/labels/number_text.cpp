#include "number_text.h"

#include <cstring>

namespace vx_labels {
namespace {

constexpr uint32_t kLimbBase = 1000000000u;  // nine decimal digits per limb
constexpr uint64_t kMillion = 1000000u;

// Appends the decimal digits of value, at least minDigits of them.
size_t PutDigits(uint64_t value, size_t minDigits, char* out) {
    char reversed[20];
    size_t n = 0;
    do {
        reversed[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n < minDigits) reversed[n++] = '0';
    for (size_t i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
    return n;
}

size_t PutText(const char* text, char* out) {
    const size_t n = std::strlen(text);
    std::memcpy(out, text, n);
    return n;
}

}  // namespace

size_t FormatFixedSix(float value, char (&out)[kNumberChars + 1]) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const bool negative = (bits >> 31) != 0;
    const uint32_t exponentBits = (bits >> 23) & 0xFFu;
    const uint32_t fraction = bits & 0x7FFFFFu;

    size_t n = 0;
    if (exponentBits == 0xFFu) {
        n = PutText(fraction != 0 ? "nan" : negative ? "-inf" : "inf", out);
        out[n] = '\0';
        return n;
    }
    if (negative) out[n++] = '-';

    // value = mantissa * 2^exponent exactly.
    const uint64_t mantissa = exponentBits == 0 ? fraction : (fraction | 0x800000u);
    const int32_t exponent = exponentBits == 0 ? -149 : static_cast<int32_t>(exponentBits) - 150;

    if (exponent >= 0) {
        // A whole number of up to 39 digits: double it exponent times in
        // base-10^9 limbs, least significant first.
        uint32_t limbs[5] = {static_cast<uint32_t>(mantissa % kLimbBase),
                             static_cast<uint32_t>(mantissa / kLimbBase), 0, 0, 0};
        size_t used = limbs[1] != 0 ? 2 : 1;
        for (int32_t i = 0; i < exponent; ++i) {
            uint32_t carry = 0;
            for (size_t j = 0; j < used; ++j) {
                const uint32_t doubled = limbs[j] * 2 + carry;  // < 2 * 10^9 + 1
                carry = doubled >= kLimbBase ? 1 : 0;
                limbs[j] = doubled - carry * kLimbBase;
            }
            if (carry != 0) limbs[used++] = carry;
        }
        n += PutDigits(limbs[used - 1], 1, out + n);
        for (size_t j = used - 1; j-- > 0;) n += PutDigits(limbs[j], 9, out + n);
        n += PutText(".000000", out + n);
        out[n] = '\0';
        return n;
    }

    // value * 10^6 = mantissa * 10^6 / 2^shift, rounded to the nearest
    // integer, ties to even. mantissa * 10^6 is below 2^44, so shifts of 45
    // and more leave less than one half: 0.
    const int32_t shift = -exponent;
    uint64_t millionths = 0;
    if (shift < 45) {
        const uint64_t scaled = mantissa * kMillion;
        millionths = scaled >> shift;
        const uint64_t rest = scaled & ((uint64_t{1} << shift) - 1);
        const uint64_t half = uint64_t{1} << (shift - 1);
        if (rest > half || (rest == half && (millionths & 1) != 0)) ++millionths;
    }
    n += PutDigits(millionths / kMillion, 1, out + n);
    out[n++] = '.';
    n += PutDigits(millionths % kMillion, 6, out + n);
    out[n] = '\0';
    return n;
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
        if (magnitude > kCap) magnitude = kCap;
    }
    if (negative) return static_cast<int32_t>(-magnitude);  // -2^31 at most
    return static_cast<int32_t>(magnitude < kCap ? magnitude : INT32_MAX);
}

}  // namespace vx_labels
