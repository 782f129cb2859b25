/*
 * Turns typed text into a double and a double back into text, holding no state between calls.
 * Parsing trims blanks, takes the sign off, reads the digits with from_chars, then matches what is
 * left against the expected unit. Formatting builds the whole text in a local buffer and copies
 * out only as much as the caller's buffer holds.
 */
#include "quantity.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

namespace hostkit {
namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
    return text;
}

// The sign at the start of text, taken off it: +1 or -1.
int TakeSign(std::string_view* text) {
    static constexpr char kMinusSign[] = "\xE2\x88\x92";  // U+2212
    if (!text->empty() && (text->front() == '-' || text->front() == '+')) {
        const int sign = text->front() == '-' ? -1 : 1;
        text->remove_prefix(1);
        return sign;
    }
    // substr clamps to shorter text, so one or two remaining bytes simply compare unequal.
    if (text->substr(0, 3) == kMinusSign) {
        text->remove_prefix(3);
        return -1;
    }
    return 1;
}

// The shortest start of text that is not cut inside a UTF-8 sequence and
// fits in n bytes.
size_t CutLength(const char* text, size_t length, size_t n) {
    if (length <= n) return length;
    // text[cut] is the first byte dropped; while it is a continuation byte, the cut would split a
    // character. With "5 µs" and n = 3, the cut moves back to 2 and keeps "5 ".
    size_t cut = n;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

}  // namespace

bool SameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        // Only ASCII capitals are folded, so bytes of UTF-8 sequences must match exactly.
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool ParseQuantity(std::string_view text, std::string_view unit, double* value) {
    text = Trim(text);
    const int sign = TakeSign(&text);
    // from_chars would itself accept a minus, "inf" or "nan"; demanding a digit or point here
    // refuses those, and a second sign as in "--6".
    if (text.empty() || !((text.front() >= '0' && text.front() <= '9') || text.front() == '.'))
        return false;
    double number = 0.0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), number, std::chars_format::general);
    if (error != std::errc()) return false;
    std::string_view rest = Trim(text.substr(static_cast<size_t>(end - text.data())));
    double scale = 1.0;
    if (!rest.empty()) {
        if (SameLetters(rest, unit) && !unit.empty()) {
        } else if (SameLetters(unit, "dB") && SameLetters(rest, "dBFS")) {
        } else if (SameLetters(unit, "ms") && SameLetters(rest, "s")) {
            // "0.15 s" read for "ms" gives 150.
            scale = 1000.0;
        } else {
            return false;
        }
    }
    const double result = sign * number * scale;
    // Scaling can overflow a number that parsed well: "1e306 s" in ms is infinite and is refused.
    if (!std::isfinite(result)) return false;
    *value = result;
    return true;
}

size_t FormatQuantity(double value, int decimals, std::string_view unit, char* out, size_t size) {
    if (decimals < 0) decimals = 0;
    if (decimals > 9) decimals = 9;
    // Room for the largest double in fixed notation, its decimals and a unit.
    char text[400];
    size_t length = 0;
    if (std::isnan(value)) {
        std::memcpy(text, "nan", 3);
        length = 3;
    } else if (std::isinf(value)) {
        const char* word = value < 0 ? "-inf" : "inf";
        length = std::strlen(word);
        std::memcpy(text, word, length);
    } else {
        const auto [end, error] =
            std::to_chars(text, text + 340, value, std::chars_format::fixed, decimals);
        if (error != std::errc()) {
            std::memcpy(text, "nan", 3);
            length = 3;
        } else {
            length = static_cast<size_t>(end - text);
        }
        // "-0.0": a value that rounds to zero has no sign.
        bool zero = length > 1 && text[0] == '-';
        // Any digit other than 0 keeps the sign: -0.04 with one decimal becomes "0.0", while
        // "-0.5" stays.
        for (size_t i = 1; zero && i < length; ++i) zero = text[i] == '0' || text[i] == '.';
        if (zero) {
            std::memmove(text, text + 1, length - 1);
            --length;
        }
    }
    // A unit too long for the buffer is left out whole, together with its blank.
    if (!unit.empty() && length + 1 + unit.size() < sizeof text) {
        text[length++] = ' ';
        std::memcpy(text + length, unit.data(), unit.size());
        length += unit.size();
    }
    // Must precede the cut, since size - 1 would wrap around at 0.
    if (size == 0) return 0;
    const size_t kept = CutLength(text, length, size - 1);
    std::memcpy(out, text, kept);
    out[kept] = '\0';
    return kept;
}

}  // namespace hostkit
