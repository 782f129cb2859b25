// base/: what every part of vexhost shares; includes only the host kit
// (README.md).
//
// What every part of vexhost reads and writes the same way: pin values and
// numbers as text, choice lists, pins by name or index, the `V*N` repeat of
// lists, and the one seeded generator of random sequences.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "hostkit/pack.h"

namespace vexhost {

// A float's bit pattern, and back.
inline uint32_t Bits(float f) {
    return std::bit_cast<uint32_t>(f);
}
inline float FromBits(uint32_t bits) {
    return std::bit_cast<float>(bits);
}

// A pin value stored by type: numeric pins keep four raw bytes, text pins a text.
struct PinValue {
    uint32_t bits = 0;
    std::string text;
    float AsFloat() const { return FromBits(bits); }
    int32_t AsInt() const { return static_cast<int32_t>(bits); }
    static PinValue Float(float f) { return PinValue{Bits(f), {}}; }
    static PinValue Int(int32_t i) { return PinValue{static_cast<uint32_t>(i), {}}; }
    static PinValue Text(std::string t) { return PinValue{0, std::move(t)}; }
};

// ---- numbers
// A 32-bit float: decimal or hex-float syntax, an optional '+', `nan`, `inf`
// and `-inf`; past the float range, however far, the nearest infinity, and
// too small for a float a zero of its sign.
bool ParseFloat(const std::string& text, float* value);
// A 32-bit integer, with an optional sign.
bool ParseInt(const std::string& text, int32_t* value);
// An index: plain decimal digits, no sign, no blanks, within int32.
bool ParseIndex(const std::string& text, int32_t* value);
// A 32-bit pattern: 0x and one to eight hex digits.
bool ParseBits(const std::string& text, uint32_t* bits);
// Enough digits to read back the same float (`nan`, `inf`, `-inf` by name).
std::string FormatFloat(float value);
// 0x and eight hex digits.
std::string FormatBits(uint32_t bits);

// ---- lists
// `V*N` stands for N times V in lists of samples and counts. Splits one list
// item into V and N (1 without a star). False when N is not a count from 0
// to kMaxRepeat.
constexpr int32_t kMaxRepeat = 100000000;
bool SplitRepeat(const std::string& item, std::string* value, int32_t* times);

// ---- choice lists of enum pins: "A=0,B=1", or plain names counted by position
struct Choice {
    std::string name;
    int32_t value = 0;
};
// False with a reason when the list does not parse.
bool ParseChoices(const std::string& list, std::vector<Choice>* choices, std::string* why);

// ---- pin values as text
// Parses a value as a pin of this type reads it: floats with ParseFloat,
// int, enum and bool pins as a 32-bit integer (`true`/`false` for bools; an
// enum also by the name of one of its choices, and only by name when
// quoted), text pins as they are. False with a message.
bool ParseValue(const hostkit::PinInfo& pin, const std::string& text, bool quoted, PinValue* value,
                std::string* error);
// "pin 3 \"Peak (V)\"": a pin in messages.
std::string PinText(const hostkit::PinInfo& pin);
// What a pin takes, in words, for messages: "a number, such as 0.5", "0 or 1
// (or false or true)", an enum's choices by name and number, "any text".
std::string ValueKindText(const hostkit::PinInfo& pin);
// A text in double quotes with the escapes a scenario reads back
// (\" \\ \n \t \xHH), whole.
std::string QuoteText(const std::string& text);

// A value for messages: numbers as FormatFloat or decimal, texts quoted and
// cut after 300 characters.
std::string FormatValue(const hostkit::PinInfo& pin, const PinValue& value);

// ---- pins by name or index
// The one rule: a pin whose name is exactly `key`, where one pin has it;
// else, where `key` is an index (plain decimal digits) of the table, that
// pin. A name that several pins share is an error, even when the key also
// reads as an index.
enum class PinLookup { Found, NoSuch, Ambiguous };
PinLookup FindPin(const std::vector<hostkit::PinInfo>& pins, const std::string& key,
                  int32_t* index);
// The message for a failed lookup (`NoSuch` or `Ambiguous`).
std::string PinLookupMessage(const std::vector<hostkit::PinInfo>& pins, const std::string& key,
                             PinLookup result);

// ---- the seeded generator (splitmix64): every random sequence of vexhost,
// its validator, its fuzz driver and its tests comes from one of these, so a
// run is repeated by its seed.
class Rng {
public:
    explicit Rng(uint64_t seed) : m_state(seed) {}
    uint64_t Next() {
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t Below(uint32_t n) { return n ? static_cast<uint32_t>(Next() % n) : 0; }
    bool Chance(uint32_t percent) { return Below(100) < percent; }
    float Uniform(float lo, float hi) {
        const double u = static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0);
        return static_cast<float>(lo + (hi - lo) * u);
    }
    // A seed derived from two numbers.
    static uint64_t Mix(uint64_t a, uint64_t b) {
        Rng r(a * 0x100000001B3ull ^ b);
        return r.Next();
    }

private:
    uint64_t m_state;
};

}  // namespace vexhost
