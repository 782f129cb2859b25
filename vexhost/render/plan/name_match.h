// Close matches for a name the user mistyped: the same name in other case, the
// same LV2-style symbol ("input_1" for "Input 1"), a name that contains the
// typed one, or one a few edits away.
#pragma once

#include <string>
#include <vector>

namespace vexhost {

// "Input 1" -> "input_1", "Peak (V)" -> "peak_v": lower case, every run of
// other characters one underscore, none at either end.
std::string NameSymbol(const std::string& name);

// Edits (insert, delete, replace, swap of neighbours) from one text to the other.
size_t EditDistance(const std::string& a, const std::string& b);

// The names of `names` close to `typed`, best first, at most `most` of them.
std::vector<std::string> CloseNames(const std::string& typed, const std::vector<std::string>& names,
                                    size_t most = 4);

// "\"a\", \"b\" or \"c\"".
std::string QuotedList(const std::vector<std::string>& names, const char* last = "or");

}  // namespace vexhost
