/*
 * Turns arbitrary bytes into text that can stand in an XML or HTML document. ValidUtf8 repairs the
 * encoding in one pass, and XmlText runs it first, then escapes the result byte by byte. That
 * order matters: XmlText relies on whole sequences when it looks for the non-characters. Neither
 * function fails; bad input is replaced.
 */
#include "base/markup_text.h"

namespace vexhost {

namespace {

const char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

}  // namespace

std::string ValidUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        // The length of the sequence the lead byte starts, and the range its
        // second byte must fall in (which rules out overlong forms,
        // surrogates and code points past U+10FFFF).
        int follow = 0;
        // `follow` stays 0 for bytes that can't lead a sequence (0x80 to 0xC1 and 0xF5 to 0xFF),
        // and each of these becomes one U+FFFD.
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            follow = 1;
        } else if (c == 0xE0) {
            follow = 2;
            low = 0xA0;
        } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
            follow = 2;
        } else if (c == 0xED) {
            follow = 2;
            high = 0x9F;
        } else if (c == 0xF0) {
            follow = 3;
            low = 0x90;
        } else if (c >= 0xF1 && c <= 0xF3) {
            follow = 3;
        } else if (c == 0xF4) {
            follow = 3;
            high = 0x8F;
        }
        size_t j = i + 1;
        int got = 0;
        for (; got < follow && j < n; ++got, ++j) {
            const unsigned char b = static_cast<unsigned char>(text[j]);
            // Only the second byte has the narrowed range; later ones take 0x80 to 0xBF.
            if (b < (got == 0 ? low : 0x80) || b > (got == 0 ? high : 0xBF)) break;
        }
        if (follow > 0 && got == follow)
            out.append(text, i, j - i);
        else
            out += kReplacement;
        // The byte that broke a sequence is not consumed but read again as a lead: E2 82 41 gives
        // one U+FFFD, then 'A'. As j is at least i + 1, the loop always advances.
        i = j;
    }
    return out;
}

std::string XmlText(const std::string& text) {
    const std::string valid = ValidUtf8(text);
    std::string out;
    out.reserve(valid.size());
    // Going by bytes is enough, since in UTF-8 each byte of a multi-byte sequence is 0x80 or above
    // and can't match a markup character.
    for (size_t i = 0; i < valid.size(); ++i) {
        const char c = valid[i];
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default:
                // Tabs and line breaks become blanks too.
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += ' ';
                } else if (valid.compare(i, 2, "\xEF\xBF") == 0 && i + 2 < valid.size() &&
                           (valid[i + 2] == '\xBE' || valid[i + 2] == '\xBF')) {
                    out += kReplacement;
                    // Passes two of the three bytes; the loop's own step passes the third.
                    i += 2;
                } else {
                    out += c;
                }
        }
    }
    return out;
}

}  // namespace vexhost
