// One instance of a module's audio half for a plugin, on the host kit (the
// pins' records, their stream states, the sample clock and the module's
// sleep): what a plugin adds is its pins' own values and the scratch
// buffers of static inputs and unused outputs. A plugin has one voice per
// module instance (one, or one per channel).
//
// Threads: Create and Open run where the plugin is set up (never the audio
// thread); everything else is made from the plugin's process call and
// allocates nothing, locks nothing and logs nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../abi/abi.h"
#include "../hostkit/audio_host.h"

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
    // A call's new pin values, in the order given: every value set (as
    // SetValue), then, once started, one state change for each pin the module
    // reads only then (a control pin, or a stream marked notify).
    struct Change {
        int32_t pin;
        float value;
        bool notify;
    };
    void Apply(const Change* changes, int32_t count);
    // The fed inputs start streaming: one state change each, in pin order.
    void Start();

    // The buffers of the next Process call: a fed input's samples, an
    // output's destination.
    void Point(int32_t pin, float* buffer) {
        if (buffer) m_host.At(pin).buffer = buffer;
    }
    // Runs the module over count samples (at most the block size). A module
    // that sleeps is not called: its stream outputs hold their last sample.
    // The kit gives the module a buffer only when it moved (moved false: no
    // Point since the last call); a static input keeps its own buffer, and
    // so does a pin the plugin points at none.
    void Process(int32_t count, bool moved) {
        if (count > 0 && m_host.Module()) m_host.Process(0, count, moved);
    }

    // A control output's value, as the module last transmitted it.
    float Output(int32_t pin) const;
    // A stream pin's last sample after a Process call of count samples.
    float Last(int32_t pin, int32_t count) const { return m_host.At(pin).buffer[count - 1]; }

private:
    // The kit's bookkeeping, with the plugins' own answer to CurrentValue.
    class Host final : public hostkit::AudioHost {
    public:
        explicit Host(Voice& voice)
            : AudioHost({hostkit::OneOffEnds::AsBefore, hostkit::GiveBuffers::WhenMoved,
                         hostkit::TransmitReads::Outputs}),
              m_voice(voice) {}

    protected:
        float CurrentValue(int32_t pin) override;

    private:
        Voice& m_voice;
    };
    friend class Host;
    // What a voice keeps of a pin beside the kit's record.
    struct PinSide {
        std::vector<float> own;  // static inputs: the value; outputs: scratch
        float value = 0.0f;      // static inputs and control inputs
    };
    static int32_t VX_CALL HostCallback(VxHandle* handle, int32_t opcode, int32_t index, int32_t,
                                        int32_t, void* ptr);

    void WriteControl(int32_t pin, float value);
    const hostkit::PinInfo& Info(int32_t pin) const { return m_host.At(pin).info; }
    PinSide& Side(int32_t pin) { return m_sides[static_cast<size_t>(pin)]; }

    Host m_host{*this};
    std::vector<PinSide> m_sides;
    int32_t m_index = -1;
    int32_t m_slot = -1;
    int32_t m_block = 0;
    bool m_started = false;
};

}  // namespace vxplug
