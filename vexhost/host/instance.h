// host/: vexhost's host of a module instance and the pack file's version;
// includes base/ and the host kit (README.md).
//
// The host's part for one module instance: both halves, the pin values, the
// audio buffers and stream states, idle calls, and a record of what the
// module did during the current command. An instance puts together the
// hosts of its two halves (audio_half.h, gui_half.h) over what they share
// (shared.h), and routes the module's requests to them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "host/audio_half.h"
#include "host/gui_half.h"
#include "host/shared.h"
#include "hostkit/pack.h"

namespace vexhost {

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

    const std::vector<hostkit::PinInfo>& Pins() const { return m_shared.pins; }
    void SetTrace(std::ostream* trace) { m_shared.trace = trace; }

    // Each command starts a new record.
    void BeginCommand();

    // ---- audio side
    void SetSampleRate(float rate) { m_audio.SetSampleRate(rate); }
    void SetBlockSize(int32_t size) { m_audio.SetBlockSize(size); }
    int32_t BlockSize() const { return m_audio.BlockSize(); }
    void Open() { m_audio.Open(); }
    bool Opened() const { return m_audio.Opened(); }
    void SetSignal(int32_t pin, std::vector<float> samples) {
        m_audio.SetSignal(pin, std::move(samples));
    }
    void SetState(int32_t pin, int32_t state) { m_audio.SetState(pin, state); }
    void SetControlValue(int32_t pin, const PinValue& value) {
        m_audio.SetControlValue(pin, value);
    }
    // One process call of count samples (or none while asleep).
    void Process(int32_t count) { m_audio.Process(count); }
    bool Asleep() const { return m_audio.Kit().Asleep(); }
    int64_t Clock() const { return m_audio.Kit().Clock(); }

    // ---- streaming long signals (rendering)
    // Checked, the default: before each process call the host tags every
    // output range and copies every buffer, checks them after the call, and
    // records the outputs. Unchecked: none of that, so a call costs what the
    // module costs and memory does not grow with the length processed.
    void SetChecked(bool checked) { m_audio.SetChecked(checked); }
    // A fed input's samples are written by the caller into BlockBuffer(pin)
    // over the range of the next call; Process leaves them as they are, and
    // CurrentValue reads the sample at the position the next call starts at.
    void SetFed(int32_t pin, bool fed) { m_audio.SetFed(pin, fed); }
    // An audio pin's buffer for the current block, BlockSize() samples; valid after Open.
    float* BlockBuffer(int32_t pin) { return m_audio.BlockBuffer(pin); }
    // The offset into the block at which Process(count) will run.
    int32_t NextOffset(int32_t count) const { return m_audio.NextOffset(count); }

    // ---- GUI side
    void Initialise(int32_t flag) { m_gui.Initialise(flag); }
    void Set(int32_t pin, const PinValue& value) { m_gui.Set(pin, value); }
    void Preset(int32_t pin, const PinValue& value) { m_gui.Preset(pin, value); }
    void Idle(int32_t count) { m_gui.Idle(count); }
    // PinValueChanged for any index, inside the table or not (a host may
    // send one for a pin it knows and the module does not).
    void Notify(int32_t pin) { m_gui.Notify(pin); }
    void SetEcho(Echo echo) { m_gui.SetEcho(echo); }
    bool IdleOn() const { return m_gui.IdleOn(); }
    // The host switches idle calls on or off by itself, as a host may do
    // before the module has asked for them.
    void SetIdleOn(bool on) { m_gui.SetIdleOn(on); }
    void SetClockMs(int32_t ms) { m_gui.SetClockMs(ms); }
    int32_t ClockMs() const { return m_gui.ClockMs(); }
    void SetControlKey(bool down) { m_gui.SetControlKey(down); }
    void QueueControlKey(bool down) { m_gui.QueueControlKey(down); }

    // ---- what the host sees
    const PinValue& Value(int32_t pin) const { return m_shared.Value(pin); }
    // The value of a control-rate output as read at its last TransmitState.
    bool TransmittedValue(int32_t pin, PinValue* value) const {
        return m_audio.TransmittedValue(pin, value);
    }

    // ---- the record of the current command
    const std::vector<int32_t>& Writes() const { return m_shared.record.writes; }
    const std::vector<Transmission>& Transmitted() const { return m_shared.record.transmitted; }
    // The pins whose stream state the module asked for (GetState), in order.
    const std::vector<int32_t>& StateReads() const { return m_shared.record.stateReads; }
    // The pins the module read (GetValue… of the GUI half, GetState of the
    // audio half), in order, outside the table too.
    const std::vector<int32_t>& Reads() const { return m_shared.record.reads; }
    // What each Idle call answered, in order.
    const std::vector<int32_t>& IdleAnswers() const { return m_shared.record.idleAnswers; }
    bool Closed() const { return m_gui.Module() == nullptr && m_audio.Kit().Module() == nullptr; }
    int32_t Calls() const { return m_shared.record.calls; }
    // Output samples of the current command's process calls, per pin.
    const std::vector<float>& Recorded(int32_t pin) const { return m_audio.Recorded(pin); }
    // Faults the host saw (unwritten outputs, writes outside the range,
    // reads of pins outside the table ...), in order.
    const std::vector<std::string>& Faults() const { return m_shared.record.faults; }
    // An error that ends the script (a storm of reported writes).
    const std::string& FatalError() const { return m_shared.record.fatal; }
    // Deepest nesting of PinValueChanged calls seen so far.
    int32_t MaxNesting() const { return m_gui.MaxNesting(); }
    // Idle calls made so far.
    int64_t IdleCalls() const { return m_gui.IdleCalls(); }

    // Called around every process call and InputStateChanged, for the
    // real-time checks of a validator.
    std::function<void(bool entering)> onAudioCall;
    // Called around the host's handling of a request that the module makes
    // from within such a call, so that the time and the heap calls of the
    // host's own work can be told apart from the module's.
    std::function<void(bool entering)> onHostRequest;

private:
    Instance() = default;
    static int32_t VX_CALL Callback(VxHandle* handle, int32_t opcode, int32_t index, int32_t value,
                                    int32_t value2, void* ptr);
    void TraceRead(int32_t opcode, int32_t index, int32_t result, void* ptr);

    int32_t m_slot = -1;
    Shared m_shared;
    AudioHalf m_audio{m_shared, onAudioCall};
    GuiHalf m_gui{m_shared};
};

}  // namespace vexhost
