/*
 * Converts numbers, choice lists and pin values between text and their stored form, and finds pins
 * by name or index. The parsers report success as a bool and hand results back through pointers,
 * and they want the whole text to match, not just its start. ParseValue picks the number or choice
 * parser by the pin's datatype and builds its messages from PinText and ValueKindText; FormatValue
 * goes the other way. The functions keep no state between calls.
 */
#include "base/values.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace vexhost {

// ---- numbers ----------------------------------------------------------------------

bool ParseFloat(const std::string& text, float* value) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    // from_chars takes a leading '-' but not a '+', so the plus is skipped here.
    if (begin != end && *begin == '+') ++begin;
    if (begin == end) return false;
    auto [ptr, ec] = std::from_chars(begin, end, *value);
    // Checked before the range error, so "1e400x" is refused as bad syntax and not stored as
    // infinity.
    if (ptr != end) return false;
    if (ec == std::errc::result_out_of_range) {
        // Beyond the float range, however far (1e40, 1e400, a 5000-digit
        // integer): the nearest infinity, or a zero of the number's sign, as a
        // host would store it. from_chars has checked the syntax and leaves
        // the value alone here, so strtod (whose answer to a number past the
        // double range is itself infinite) tells which way it overflowed.
        const std::string number(begin, end);
        const double d = std::strtod(number.c_str(), nullptr);
        const float infinity = std::numeric_limits<float>::infinity();
        // Numbers that get here are either far above 1 or far below it, so 1.0 separates them:
        // 1e40 becomes infinity, 1e-60 becomes zero, and -1e400 becomes -infinity through the sign
        // test below.
        const float magnitude = std::fabs(d) >= 1.0 ? infinity : 0.0f;
        *value = std::signbit(d) ? -magnitude : magnitude;
        return true;
    }
    return ec == std::errc();
}

bool ParseInt(const std::string& text, int32_t* value) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (begin != end && *begin == '+') ++begin;
    if (begin == end) return false;
    auto [ptr, ec] = std::from_chars(begin, end, *value);
    // "12x" stores 12 before the end check refuses it, so callers may use the value only when the
    // result is true.
    return ec == std::errc() && ptr == end;
}

bool ParseIndex(const std::string& text, int32_t* value) {
    // The digit test shuts out the '-' that from_chars would accept, so an accepted index is never
    // negative; FindPin relies on that when it casts to size_t.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return ec == std::errc() && ptr == text.data() + text.size();
}

bool ParseBits(const std::string& text, uint32_t* bits) {
    // Three to ten characters means one to eight digits after the prefix, which can't overflow 32
    // bits. The prefix is then skipped because from_chars doesn't read it in base 16.
    if (text.size() < 3 || text.size() > 10 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X'))
        return false;
    const char* begin = text.data() + 2;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(begin, end, *bits, 16);
    return ec == std::errc() && ptr == end;
}

std::string FormatFloat(float value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char text[64];
    // Nine significant digits tell any two floats apart: 0.1f is written as 0.100000001.
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return text;
}

std::string FormatBits(uint32_t bits) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(bits));
    return text;
}

// ---- lists ------------------------------------------------------------------------

bool SplitRepeat(const std::string& item, std::string* value, int32_t* times) {
    // The last star splits, so "a*b*3" is "a*b" three times. An item ending in a star fails, since
    // ParseInt refuses the empty count.
    const size_t star = item.rfind('*');
    *times = 1;
    if (star == std::string::npos) {
        *value = item;
        return true;
    }
    *value = item.substr(0, star);
    return ParseInt(item.substr(star + 1), times) && *times >= 0 && *times <= kMaxRepeat;
}

bool ParseChoices(const std::string& list, std::vector<Choice>* choices, std::string* why) {
    choices->clear();
    if (list.empty()) {
        *why = "empty choice list";
        return false;
    }
    size_t start = 0;
    // A plain name takes its position in the list, not the previous value plus one: "A,B=5,C"
    // gives 0, 5 and 2. A trailing comma leaves an empty last item, which fails as nameless. On
    // failure the choices read so far stay in the vector.
    for (int32_t position = 0;; ++position) {
        const size_t comma = list.find(',', start);
        const std::string item =
            list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t eq = item.find('=');
        Choice choice{item.substr(0, eq), position};
        if (choice.name.empty()) {
            *why = "choice " + std::to_string(position) + " has no name";
            return false;
        }
        if (eq != std::string::npos && !ParseInt(item.substr(eq + 1), &choice.value)) {
            *why = "choice \"" + item + "\" has no integer value";
            return false;
        }
        choices->push_back(std::move(choice));
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

// ---- pin values -------------------------------------------------------------------

std::string PinText(const hostkit::PinInfo& pin) {
    return "pin " + std::to_string(pin.index) + " \"" + pin.name + "\"";
}

std::string ValueKindText(const hostkit::PinInfo& pin) {
    switch (pin.datatype) {
        case DT_FLOAT:
        case DT_FSAMPLE: return "a number, such as 0.5";
        case DT_INT: return "a whole number, such as 3";
        case DT_BOOL: return "0 or 1 (or false or true)";
        case DT_TEXT: return "any text";
        case DT_ENUM: {
            std::vector<Choice> choices;
            std::string why;
            if (!ParseChoices(pin.extra, &choices, &why) || choices.empty())
                return "a whole number (its choice list cannot be read)";
            std::string out = "one of its choices, by name or number: ";
            for (size_t k = 0; k < choices.size(); ++k) {
                // "or" goes before the last choice and commas between the others: "A (0), B (1) or
                // C (2)".
                if (k > 0) out += k + 1 == choices.size() ? " or " : ", ";
                out += choices[k].name + " (" + std::to_string(choices[k].value) + ")";
            }
            return out;
        }
        default: return std::string("a ") + hostkit::DatatypeName(pin.datatype) + " value";
    }
}

bool ParseValue(const hostkit::PinInfo& pin, const std::string& text, bool quoted, PinValue* value,
                std::string* error) {
    switch (pin.datatype) {
        case DT_TEXT: *value = PinValue::Text(text); return true;
        case DT_FLOAT:
        case DT_FSAMPLE: {
            float f = 0;
            // A break leads to the shared message after the switch; cases that succeed return
            // directly.
            if (!ParseFloat(text, &f)) break;
            *value = PinValue::Float(f);
            return true;
        }
        case DT_BOOL:
            if (text == "true" || text == "false") {
                *value = PinValue::Int(text == "true" ? 1 : 0);
                return true;
            }
            [[fallthrough]];
        case DT_INT:
        case DT_ENUM: {
            int32_t i = 0;
            // A quoted text skips the number test, so "1" in quotes is looked up as a name. An
            // unquoted integer is stored as it is, without reading the list. With names that
            // repeat, the first match wins.
            if (pin.datatype == DT_ENUM && (quoted || !ParseInt(text, &i))) {
                std::vector<Choice> choices;
                std::string why;
                if (!ParseChoices(pin.extra, &choices, &why)) {
                    *error = PinText(pin) + " has no readable choice list (" + why + ")";
                    return false;
                }
                for (const Choice& c : choices)
                    if (c.name == text) {
                        *value = PinValue::Int(c.value);
                        return true;
                    }
                *error = "'" + text + "' is not a choice of " + PinText(pin) + "; it takes " +
                         ValueKindText(pin);
                return false;
            }
            if (!ParseInt(text, &i)) break;
            *value = PinValue::Int(i);
            return true;
        }
        default: break;
    }
    *error =
        "'" + text + "' is not a value for " + PinText(pin) + "; it takes " + ValueKindText(pin);
    return false;
}

std::string QuoteText(const std::string& text) {
    std::string out = "\"";
    // The unsigned type keeps bytes from 0x80 up positive, so they reach the hex branch and print
    // as two digits: a UTF-8 é becomes \xC3\xA9.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string FormatValue(const hostkit::PinInfo& pin, const PinValue& value) {
    switch (pin.datatype) {
        case DT_TEXT: {
            std::string out = QuoteText(value.text);
            // The limit applies to the escaped text with its opening quote, while the count gives
            // the bytes of the original: 400 plain letters show as the quote, 299 letters and
            // "...(400 chars)".
            if (out.size() > 301)
                out = out.substr(0, 300) + "...(" + std::to_string(value.text.size()) + " chars)\"";
            return out;
        }
        case DT_FLOAT:
        case DT_FSAMPLE: return FormatFloat(value.AsFloat());
        // Bool and enum values are shown by number, not by name.
        default: return std::to_string(value.AsInt());
    }
}

// ---- pins -------------------------------------------------------------------------

PinLookup FindPin(const std::vector<hostkit::PinInfo>& pins, const std::string& key,
                  int32_t* index) {
    // The names are all scanned before the key is tried as an index, so a pin named "3" wins over
    // the pin at index 3, and a shared name is noticed wherever its pins stand. `index` is written
    // only when a pin is found.
    int32_t found = -1;
    int32_t matches = 0;
    for (const hostkit::PinInfo& p : pins)
        if (p.name == key) {
            found = p.index;
            ++matches;
        }
    if (matches > 1) return PinLookup::Ambiguous;
    if (matches == 0 && !(ParseIndex(key, &found) && static_cast<size_t>(found) < pins.size()))
        return PinLookup::NoSuch;
    *index = found;
    return PinLookup::Found;
}

std::string PinLookupMessage(const std::vector<hostkit::PinInfo>& pins, const std::string& key,
                             PinLookup result) {
    if (result == PinLookup::Ambiguous)
        return "pin name \"" + key + "\" is not unique: give its index";
    int32_t index = 0;
    // Separates an index past the table from an unknown name: "12" on a module of four pins gives
    // "no pin 12 (the module has 4)". Digits too large for int32 are reported as a name.
    if (ParseIndex(key, &index))
        return "no pin " + key + " (the module has " + std::to_string(pins.size()) + ")";
    return "no pin named \"" + key + "\"";
}

}  // namespace vexhost
