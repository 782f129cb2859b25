/*
 * Ranks candidate names against a mistyped one and formats the result for an error message.
 * CloseNames compares both texts in lower case and as symbols, scores each candidate by the first
 * test it passes, and turns to EditDistance last; a lower score is a closer match. Nothing here
 * keeps state between calls, and a word with no close match yields an empty list, not an error.
 */
#include "render/plan/name_match.h"

#include <algorithm>
#include <cctype>

namespace vexhost {

namespace {

std::string Lower(const std::string& text) {
    std::string out = text;
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::string NameSymbol(const std::string& name) {
    std::string out;
    bool gap = false;
    for (unsigned char c : name) {
        if (std::isalnum(c)) {
            // The underscore waits for the next letter or digit, so in "Peak (V)" the closing
            // bracket sets `gap` but nothing follows to write it. The empty test does the same for
            // leading characters.
            if (gap && !out.empty()) out += '_';
            out += static_cast<char>(std::tolower(c));
            gap = false;
        } else {
            gap = true;
        }
    }
    return out;
}

size_t EditDistance(const std::string& a, const std::string& b) {
    // Optimal string alignment, three rows.
    const size_t n = b.size();
    std::vector<size_t> before(n + 1), last(n + 1), row(n + 1);
    for (size_t j = 0; j <= n; ++j) last[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        for (size_t j = 1; j <= n; ++j) {
            const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            row[j] = std::min({last[j] + 1, row[j - 1] + 1, last[j - 1] + cost});
            // A swap of neighbours is one edit on top of the row two back, which is why `before`
            // is kept: "gian" to "gain" is 1, not 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                row[j] = std::min(row[j], before[j - 2] + 1);
        }
        before.swap(last);
        last.swap(row);
    }
    // The swaps leave the newest row in `last`. With an empty `a` the loop never runs and this is
    // b.size().
    return last[n];
}

std::vector<std::string> CloseNames(const std::string& typed, const std::vector<std::string>& names,
                                    size_t most) {
    const std::string lower = Lower(typed);
    const std::string symbol = NameSymbol(typed);
    struct Scored {
        size_t score;
        size_t order;
        const std::string* name;
    };
    std::vector<Scored> found;
    for (size_t k = 0; k < names.size(); ++k) {
        const std::string& name = names[k];
        if (name == typed) continue;
        const std::string nameLower = Lower(name);
        const std::string nameSymbol = NameSymbol(name);
        size_t score;
        if (nameLower == lower) {
            score = 0;
        } else if (!symbol.empty() && nameSymbol == symbol) {
            score = 1;
        } else if (lower.size() >= 3 && nameLower.find(lower) != std::string::npos) {
            score = 2;
        } else {
            // A few edits, fewer for short names; compared as symbols, so
            // that blanks and brackets do not count.
            const std::string& x = symbol.empty() ? lower : symbol;
            const size_t distance = EditDistance(x, nameSymbol.empty() ? nameLower : nameSymbol);
            // A third of the shorter text, but at least 1: "resonence" against "resonance" may
            // differ by 3 and differs by 1, so it scores 3, behind the names that contain the
            // typed word.
            const size_t allowed = std::max<size_t>(1, std::min(x.size(), nameSymbol.size()) / 3);
            if (distance > allowed) continue;
            score = 2 + distance;
        }
        found.push_back({score, k, &name});
    }
    std::stable_sort(found.begin(), found.end(), [](const Scored& a, const Scored& b) {
        return a.score != b.score ? a.score < b.score : a.order < b.order;
    });
    std::vector<std::string> out;
    for (const Scored& s : found) {
        if (out.size() == most) break;
        out.push_back(*s.name);
    }
    return out;
}

std::string QuotedList(const std::vector<std::string>& names, const char* last) {
    std::string out;
    for (size_t k = 0; k < names.size(); ++k) {
        if (k > 0) out += k + 1 == names.size() ? std::string(" ") + last + " " : ", ";
        out += "\"" + names[k] + "\"";
    }
    return out;
}

}  // namespace vexhost
