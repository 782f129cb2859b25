// Texts for the documents vexhost writes (the SVG plot, the HTML manual):
// whatever bytes a name holds (a Linux file name need not be UTF-8, a pack
// may name its modules in any bytes), the document stays well-formed.
#pragma once

#include <string>

namespace vexhost {

// `text` as well-formed UTF-8: each maximal run of bytes that starts no
// whole sequence (a stray byte, a sequence cut short, an overlong form, a
// surrogate, a code point past U+10FFFF) becomes U+FFFD; the rest is kept.
std::string ValidUtf8(const std::string& text);

// `text` for the character data or an attribute value of XML or HTML: well-
// formed UTF-8 as above, the markup characters as entities (& < > " '),
// control characters as blanks and the non-characters U+FFFE and U+FFFF
// (neither of which XML allows) as U+FFFD.
std::string XmlText(const std::string& text);

}  // namespace vexhost
