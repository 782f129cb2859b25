// The host of a module's audio half: the kit's bookkeeping (pin records,
// stream states, sleep), the audio buffers with their guard zones, the
// signals on the inputs, each process call and its checks (outputs left
// unwritten, writes outside the call's range), and the answers to the audio
// half's requests.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "host/shared.h"
#include "hostkit/audio_host.h"

namespace vexhost {

// The sample a host writes over every output range before a process call;
// a sample that still holds it afterwards was not written by the module.
constexpr uint32_t kUnwrittenBits = 0x7FC0DEADu;
// Guard zones around every buffer, compared bit for bit after each call.
constexpr uint32_t kGuardBits = 0x7FC0BEEFu;
constexpr int32_t kGuardSamples = 16;

class AudioHalf {
public:
    // onCall is called around every process call and InputStateChanged.
    AudioHalf(Shared& shared, const std::function<void(bool entering)>& onCall)
        : m_shared(shared), m_kit(*this), m_onCall(onCall) {}
    AudioHalf(const AudioHalf&) = delete;
    AudioHalf& operator=(const AudioHalf&) = delete;

    hostkit::AudioHost& Kit() { return m_kit; }
    const hostkit::AudioHost& Kit() const { return m_kit; }
    // Once the kit has the module's table: a buffer record for every pin.
    void TakePins() { m_sides.resize(m_kit.Pins().size()); }

    void SetSampleRate(float rate);
    void SetBlockSize(int32_t size);
    int32_t BlockSize() const { return m_blockSize; }
    void Open();
    bool Opened() const { return m_opened; }
    void SetSignal(int32_t pin, std::vector<float> samples);
    void SetState(int32_t pin, int32_t state) { CallInputStateChanged(pin, state); }
    void SetControlValue(int32_t pin, const PinValue& value);
    void Process(int32_t count);
    bool InCall() const { return m_inCall; }

    void SetChecked(bool checked) { m_checked = checked; }
    void SetFed(int32_t pin, bool fed) { m_kit.At(pin).fed = fed; }
    float* BlockBuffer(int32_t pin) { return Side(pin).guarded.data() + kGuardSamples; }
    int32_t NextOffset(int32_t count) const {
        return m_blockPos + count > m_blockSize ? 0 : m_blockPos;
    }

    bool TransmittedValue(int32_t pin, PinValue* value) const;
    const std::vector<float>& Recorded(int32_t pin) const { return Side(pin).recorded; }
    // A new command: no output recorded yet.
    void BeginCommand();

    // The audio half's requests through the host callback.
    int32_t Answer(int32_t opcode, int32_t index, int32_t value, int32_t value2, void* ptr);

private:
    // The audio half's bookkeeping, shared with every host; vexhost adds
    // its checks and its record around the calls.
    class Bookkeeping final : public hostkit::AudioHost {
    public:
        explicit Bookkeeping(AudioHalf& half) : m_half(half) {}

    protected:
        void AroundCall(bool entering) override;

    private:
        AudioHalf& m_half;
    };

    struct Signal {
        int64_t start = 0;
        std::vector<float> samples;
    };
    // What vexhost keeps of a pin beside the kit's record.
    struct PinSide {
        std::vector<float> guarded;  // guard + block + guard, fsample pins only
        // What the host itself last left in the buffer, kept in step with
        // its own writes: anything else that differs after a call, the
        // module wrote.
        std::vector<float> shadow;
        Signal signal;
        bool hasSignal = false;
        std::vector<float> recorded;
    };

    float SignalAt(int32_t pin, int64_t clock) const;
    void FillSignal(int32_t pin, int64_t clock, float* out, int32_t count) const;
    void CallInputStateChanged(int32_t pin, int32_t state);
    void CheckBuffers(int32_t offset, int32_t count);
    PinSide& Side(int32_t pin) { return m_sides[static_cast<size_t>(pin)]; }
    const PinSide& Side(int32_t pin) const { return m_sides[static_cast<size_t>(pin)]; }

    Shared& m_shared;
    Bookkeeping m_kit;
    const std::function<void(bool entering)>& m_onCall;
    std::vector<PinSide> m_sides;
    float m_sampleRate = 44100.0f;
    int32_t m_blockSize = 1024;
    bool m_opened = false;
    int32_t m_blockPos = 0;
    bool m_inCall = false;
    bool m_checked = true;
};

}  // namespace vexhost
