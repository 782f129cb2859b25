// One instance of a module's audio half, hosted the way vexhost hosts it, for
// a plugin: the pins' buffers and values, their stream states, the sample
// clock, and the module's sleep. A plugin has one voice per module instance
// (one, or one per channel).
//
// Threads: Create and Open run where the plugin is set up (never the audio
// thread); everything else is made from the plugin's process call and
// allocates nothing, locks nothing and logs nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../abi/abi.h"

namespace vxplug {

class Voice {
public:
    Voice() = default;
    Voice(const Voice&) = delete;
    Voice& operator=(const Voice&) = delete;
    ~Voice();

    // Makes the audio half of the pack's module `module` (its name) and
    // reads its pin table. False, with the reason, when the pack lacks it.
    bool Create(const char* module, std::string* error);

    // The pin named name, or -1.
    int32_t Pin(const char* name) const;
    bool IsStream(int32_t pin) const;
    bool IsInput(int32_t pin) const;
    bool IsFloat(int32_t pin) const;

    // A fresh half at this rate and block size (the most samples a process
    // call gets), with every pin at its default: stream inputs static, stream
    // outputs into scratch.
    bool Open(float rate, int32_t block, std::string* error);
    // Destroys the half; values set until the next Open are its start values.
    void Close();

    // Before Start: a stream input the plugin feeds (it streams from Start on).
    void Feed(int32_t pin);
    // Before Open's half starts, or at any time: a control pin's value, or a
    // static stream input's. After Start, Changed tells the module.
    void SetValue(int32_t pin, float value);
    // The module re-reads pin: a one-off state change on it.
    void Changed(int32_t pin);
    // The fed inputs start streaming: one state change each, in pin order.
    void Start();

    // The buffers of the next Process call: a fed input's samples, an
    // output's destination.
    void Point(int32_t pin, float* buffer) { m_pins[static_cast<size_t>(pin)].buffer = buffer; }
    // Runs the module over count samples (at most the block size). A module
    // that sleeps is not called: its stream outputs hold their last sample.
    void Process(int32_t count);

    // A control output's value, as the module last transmitted it.
    float Output(int32_t pin) const { return m_pins[static_cast<size_t>(pin)].transmitted; }

    // The host callback's way back to the voice.
    int32_t Callback(int32_t opcode, int32_t index, void* ptr);

private:
    struct PinState {
        SEPinProperties props{};
        float* buffer = nullptr;  // what the pin's member points at in this call
        float* given = nullptr;   // what the module was last given for it
        std::vector<float> own;   // static inputs: the value; outputs: scratch
        float value = 0.0f;       // static inputs and control inputs
        int32_t state = ST_STOP;  // inputs: what GetState answers
        bool fed = false;
        float held = 0.0f;         // stream outputs: the last sample written
        float transmitted = 0.0f;  // control outputs
    };

    void WriteControl(int32_t pin, float value);
    void TakeSleep();

    VxAudioPlug* m_module = nullptr;
    int32_t m_index = -1;
    int32_t m_slot = -1;
    std::vector<PinState> m_pins;
    std::vector<int32_t> m_streams;     // the stream pins, in pin order
    std::vector<int32_t> m_streamOuts;  // ... and those of them that are outputs
    int32_t m_block = 0;
    uint32_t m_clock = 0;
    bool m_asleep = false;
    bool m_sleepRequested = false;
    bool m_started = false;
};

}  // namespace vxplug
