// host/: vexhost's host of a module instance and the pack file's version;
// includes base/ and the host kit (README.md).
//
// The host's part for one module instance: both halves, the pin values, the
// audio buffers and stream states, idle calls, and a record of what the
// module did during the current command.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "base/values.h"
#include "hostkit/audio_host.h"
#include "hostkit/pack.h"

namespace vexhost {

// The sample a host writes over every output range before a process call;
// a sample that still holds it afterwards was not written by the module.
constexpr uint32_t kUnwrittenBits = 0x7FC0DEADu;
// Guard zones around every buffer, compared bit for bit after each call.
constexpr uint32_t kGuardBits = 0x7FC0BEEFu;
constexpr int32_t kGuardSamples = 16;
// More module writes reported back within one command than this is a storm.
constexpr int32_t kMaxReportedWrites = 10000;
// PinValueChanged calls nested deeper than this stop the command as a storm.
constexpr int32_t kMaxNesting = 64;

enum class Echo { Nested, Deferred, Off };

struct Transmission {
    int32_t pin;
    int32_t state;
    int32_t clock;
};

class Instance {
public:
    // Makes both halves of module `index`. Null with a message on failure.
    static std::unique_ptr<Instance> Create(const hostkit::Pack& pack, int32_t index,
                                            std::string* error);
    ~Instance();
    // Destroys both halves now (GUI half first); the record stays readable,
    // so that IdleOn() tells whether the destructor switched idle calls off.
    void Close();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    const std::vector<hostkit::PinInfo>& Pins() const { return m_pins; }
    void SetTrace(std::ostream* trace) { m_trace = trace; }

    // Each command starts a new record.
    void BeginCommand();

    // ---- audio side
    void SetSampleRate(float rate);
    void SetBlockSize(int32_t size);
    int32_t BlockSize() const { return m_blockSize; }
    void Open();
    bool Opened() const { return m_opened; }
    void SetSignal(int32_t pin, std::vector<float> samples);
    void SetState(int32_t pin, int32_t state);
    void SetControlValue(int32_t pin, const PinValue& value);
    // One process call of count samples (or none while asleep).
    void Process(int32_t count);
    bool Asleep() const { return m_kit.Asleep(); }
    int64_t Clock() const { return m_kit.Clock(); }

    // ---- streaming long signals (rendering)
    // Checked, the default: before each process call the host tags every
    // output range and copies every buffer, checks them after the call, and
    // records the outputs. Unchecked: none of that, so a call costs what the
    // module costs and memory does not grow with the length processed.
    void SetChecked(bool checked) { m_checked = checked; }
    // A fed input's samples are written by the caller into BlockBuffer(pin)
    // over the range of the next call; Process leaves them as they are, and
    // CurrentValue reads the sample at the position the next call starts at.
    void SetFed(int32_t pin, bool fed) { m_kit.At(pin).fed = fed; }
    // An audio pin's buffer for the current block, BlockSize() samples; valid after Open.
    float* BlockBuffer(int32_t pin) { return Side(pin).guarded.data() + kGuardSamples; }
    // The offset into the block at which Process(count) will run.
    int32_t NextOffset(int32_t count) const {
        return m_blockPos + count > m_blockSize ? 0 : m_blockPos;
    }

    // ---- GUI side
    void Initialise(int32_t flag);
    void Set(int32_t pin, const PinValue& value);
    void Preset(int32_t pin, const PinValue& value);
    void Idle(int32_t count);
    // PinValueChanged for any index, inside the table or not (a host may
    // send one for a pin it knows and the module does not).
    void Notify(int32_t pin);
    void SetEcho(Echo echo) { m_echo = echo; }
    bool IdleOn() const { return m_idleOn; }
    // The host switches idle calls on or off by itself, as a host may do
    // before the module has asked for them.
    void SetIdleOn(bool on) { m_idleOn = on; }
    void SetClockMs(int32_t ms) { m_clockMs = ms; }
    int32_t ClockMs() const { return m_clockMs; }
    void SetControlKey(bool down) {
        m_ctrlDown = down;
        m_ctrlQueue.clear();
    }
    void QueueControlKey(bool down) { m_ctrlQueue.push_back(down); }

    // ---- what the host sees
    const PinValue& Value(int32_t pin) const { return Side(pin).value; }
    // The value of a control-rate output as read at its last TransmitState.
    bool TransmittedValue(int32_t pin, PinValue* value) const;

    // ---- the record of the current command
    const std::vector<int32_t>& Writes() const { return m_writes; }
    const std::vector<Transmission>& Transmitted() const { return m_transmitted; }
    // The pins whose stream state the module asked for (GetState), in order.
    const std::vector<int32_t>& StateReads() const { return m_stateReads; }
    // The pins the module read (GetValue… of the GUI half, GetState of the
    // audio half), in order, outside the table too.
    const std::vector<int32_t>& Reads() const { return m_reads; }
    // What each Idle call answered, in order.
    const std::vector<int32_t>& IdleAnswers() const { return m_idleAnswers; }
    bool Closed() const { return m_gui == nullptr && m_kit.Module() == nullptr; }
    int32_t Calls() const { return m_calls; }
    // Output samples of the current command's process calls, per pin.
    const std::vector<float>& Recorded(int32_t pin) const { return Side(pin).recorded; }
    // Faults the host saw (unwritten outputs, writes outside the range,
    // reads of pins outside the table ...), in order.
    const std::vector<std::string>& Faults() const { return m_faults; }
    // An error that ends the script (a storm of reported writes).
    const std::string& FatalError() const { return m_fatal; }
    // Deepest nesting of PinValueChanged calls seen so far.
    int32_t MaxNesting() const { return m_maxNesting; }
    // Idle calls made so far.
    int64_t IdleCalls() const { return m_idleCalls; }

    // Called around every process call and InputStateChanged, for the
    // real-time checks of a validator.
    std::function<void(bool entering)> onAudioCall;
    // Called around the host's handling of a request that the module makes
    // from within such a call, so that the time and the heap calls of the
    // host's own work can be told apart from the module's.
    std::function<void(bool entering)> onHostRequest;

private:
    // The audio half's bookkeeping, shared with every host; vexhost adds
    // its checks and its record around the calls.
    class Audio final : public hostkit::AudioHost {
    public:
        explicit Audio(Instance& in) : m_in(in) {}

    protected:
        void AroundCall(bool entering) override;

    private:
        Instance& m_in;
    };

    struct Signal {
        int64_t start = 0;
        std::vector<float> samples;
    };
    // What vexhost keeps of a pin beside the kit's record.
    struct PinSide {
        PinValue value;
        std::vector<float> guarded;  // guard + block + guard, fsample pins only
        // What the host itself last left in the buffer, kept in step with
        // its own writes: anything else that differs after a call, the
        // module wrote.
        std::vector<float> shadow;
        Signal signal;
        bool hasSignal = false;
        std::vector<float> recorded;
    };

    Instance() = default;
    static int32_t VX_CALL Callback(VxHandle* handle, int32_t opcode, int32_t index, int32_t value,
                                    int32_t value2, void* ptr);
    int32_t HandleAudio(int32_t opcode, int32_t index, int32_t value, int32_t value2, void* ptr);
    int32_t HandleGui(int32_t opcode, int32_t index, int32_t value, void* ptr);
    int32_t HandlePlatform(int32_t opcode);
    void TraceRead(int32_t opcode, int32_t index, int32_t result, void* ptr);
    bool GuiPinOk(int32_t pin, const char* what);
    void ModuleWrote(int32_t pin);
    void NotifyChanged(int32_t pin);
    void DrainDeferred();
    float SignalAt(int32_t pin, int64_t clock) const;
    void FillSignal(int32_t pin, int64_t clock, float* out, int32_t count) const;
    void CallInputStateChanged(int32_t pin, int32_t state);
    void CheckBuffers(int32_t offset, int32_t count);
    void Fault(std::string message);
    PinSide& Side(int32_t pin) { return m_sides[static_cast<size_t>(pin)]; }
    const PinSide& Side(int32_t pin) const { return m_sides[static_cast<size_t>(pin)]; }

    int32_t m_slot = -1;
    Audio m_kit{*this};
    VxGuiPlug* m_gui = nullptr;
    std::vector<hostkit::PinInfo> m_pins;  // the table, as Pins() gives it
    std::vector<PinSide> m_sides;
    std::ostream* m_trace = nullptr;

    // audio
    float m_sampleRate = 44100.0f;
    int32_t m_blockSize = 1024;
    bool m_opened = false;
    int32_t m_blockPos = 0;
    bool m_inCall = false;
    bool m_checked = true;

    // GUI
    Echo m_echo = Echo::Nested;
    bool m_idleOn = false;
    int32_t m_clockMs = 0;
    bool m_ctrlDown = false;
    std::deque<bool> m_ctrlQueue;
    std::deque<int32_t> m_deferred;
    int32_t m_nesting = 0;
    int32_t m_maxNesting = 0;
    int64_t m_idleCalls = 0;
    int32_t m_reported = 0;
    bool m_storm = false;

    // record
    std::vector<int32_t> m_writes;
    std::vector<Transmission> m_transmitted;
    std::vector<int32_t> m_stateReads;
    std::vector<int32_t> m_reads;
    std::vector<int32_t> m_idleAnswers;
    int32_t m_calls = 0;
    std::vector<std::string> m_faults;
    std::string m_fatal;
};

}  // namespace vexhost
