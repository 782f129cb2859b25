// The one-input formulas of the pack that the exhaustive check sweeps, and
// how each one is reached through a module. Shared by the sweep driver, which
// runs them in the built pack, and the checker, which computes them exactly.
#pragma once

#include <cstdint>
#include <cstring>

namespace exhaustive {

enum class Drive {
    AudioStream,  // the converter's audio half: one sample stream in, one out
    GuiPins,      // a twin-pin converter's GUI half: one pin changed, two written
    Follower,     // the peak follower's decay coefficient, seen in its envelope
};

struct Formula {
    const char* name;
    const char* module;  // the registry id
    Drive drive;
    // The pins by name and direction (0 in, 1 out): the input, the output,
    // and for a GUI formula the second output pin that must carry the same value.
    const char* inPin;
    int32_t inDirection;
    const char* outPin;
    int32_t outDirection;
    // The follower: the sample rate and the mode pin's value (0 SE, 1 MS).
    float sampleRate;
    int32_t mode;
};

// For the GUI formulas the output is written to the input and output pin of
// the other quantity: outPin/outDirection names one, the other direction the
// second.
constexpr Formula kFormulas[] = {
    {"converter", "wz_DSPdB2Volts", Drive::AudioStream, "dB", 0, "Volts", 1, 44100.0f, 0},
    {"hz_to_volts", "wz_GUIHz2Volts", Drive::GuiPins, "Hz", 0, "Volts", 0, 0.0f, 0},
    {"volts_to_hz", "wz_GUIHz2Volts", Drive::GuiPins, "Volts", 0, "Hz", 0, 0.0f, 0},
    {"db_to_volts", "wz_GUIdB2Volts", Drive::GuiPins, "dB", 0, "Volts", 0, 0.0f, 0},
    {"volts_to_db", "wz_GUIdB2Volts", Drive::GuiPins, "Volts", 0, "dB", 0, 0.0f, 0},
    {"coef_44100_se", "wz_PeakFollowerMAX", Drive::Follower, "Decay (V / MS)", 0, "Envelope Out >",
     1, 44100.0f, 0},
    {"coef_44100_ms", "wz_PeakFollowerMAX", Drive::Follower, "Decay (V / MS)", 0, "Envelope Out >",
     1, 44100.0f, 1},
    {"coef_48000_se", "wz_PeakFollowerMAX", Drive::Follower, "Decay (V / MS)", 0, "Envelope Out >",
     1, 48000.0f, 0},
    {"coef_48000_ms", "wz_PeakFollowerMAX", Drive::Follower, "Decay (V / MS)", 0, "Envelope Out >",
     1, 48000.0f, 1},
};

inline const Formula* FindFormula(const char* name) {
    for (const Formula& f : kFormulas)
        if (std::strcmp(f.name, name) == 0) return &f;
    return nullptr;
}

}  // namespace exhaustive
