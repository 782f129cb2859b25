// What a DAW plugin knows of the module it hosts: its ports, its parameters
// and how each parameter maps to a pin. tools/plugin_facts.py writes one
// table of these per plugin from pack/manifest.json; nothing here is typed by
// hand for a particular module.
#pragma once

#include <cstdint>

namespace vxplug {

enum class Map : uint8_t {
    None,            // a switch or an output: no pin of its own
    Value,           // the pin gets the value
    DbToAmplitude,   // the float nearest 10^(value/20)
    Divide,          // the float nearest value / divisor
    DivideByChoice,  // the same, the divisor picked by a choice parameter
    Choice,          // an integer pin gets the choice's number
};

enum class Kind : uint8_t { Number, Toggle, Choice };

enum class Meter : uint8_t {
    None,           // an input parameter
    Pin,            // the module's output: a control pin's value, a stream's last sample
    GainReduction,  // 20*log10(in/out) at the last sample that carried a signal
    InputPeak,      // 20*log10 of the call's largest magnitude of the main inputs
    OutputPeak,     // ... of the main outputs
};

struct ParamFacts {
    const char* symbol;
    const char* name;
    const char* unit;
    const char* about;
    Kind kind;
    float min, max, def;
    const char* pin;  // the module's pin, or null
    Map map;
    float divisor;
    int32_t by;             // DivideByChoice: the choice parameter's index
    const float* divisors;  // ... and the divisor of each of its choices
    int32_t offBy;          // a switch that, while off, gives the pin offValue; or -1
    float offValue;
    bool notify;  // raise a stream-state change when the pin's value changes
    const char* const* choices;
    int32_t choiceCount;
    Meter meter;
    int32_t voice;  // a meter: the instance whose pin it shows
    // The control's taper: 0 for a straight one; above 0 a logarithmic one,
    // min + taper * ((1 + (max - min) / taper)^position - 1), which is
    // min * (max / min)^position where taper is min.
    float taper = 0.0f;
};

struct PortFacts {
    const char* pin;  // the module's pin, or null for a port the plugin copies
    int32_t voice;
    const char* name;
    const char* symbol;
    bool stereo;       // one of the main pair
    bool aux;          // an auxiliary output (not the main signal)
    int32_t through;   // outputs: the input port copied (while `when` is off), else -1
    const char* plus;  // outputs: the input pin added to the module's output, or null
    int32_t unless;    // ... unless this switch is on; or -1
    int32_t when;      // outputs: the switch that, while on, gives the pin in place of
                       // input `through`; or -1
};

struct PresetFacts {
    const char* name;
    const float* values;  // one per parameter
};

struct PluginFacts {
    const char* module;
    const char* slug;
    const char* name;
    const char* brief;
    int32_t voices;
    // The ports of the format being built: a port of other formats only is
    // left out of its table (the limiter's "Max Out" of the LV2 build's).
    const PortFacts* inputs;
    int32_t inputCount;
    const PortFacts* outputs;
    int32_t outputCount;
    const ParamFacts* params;
    int32_t paramCount;
    const PresetFacts* presets;
    int32_t presetCount;
    // How long the module goes on once its inputs stop (its countdown): the
    // pin of this parameter times the sample rate, in samples; kTailBlock
    // for one block; kTailNone for none.
    int32_t tailParam;
};

inline constexpr int32_t kTailBlock = -1;
inline constexpr int32_t kTailNone = -2;

}  // namespace vxplug
