// What every host does for a module's audio half: one record per pin (its
// table row, buffer, stream state, held sample, transmitted value), the
// sample clock, the module's sleep and wake-up, the state changes it is
// sent, and the answers to its requests (GetState, TransmitState,
// CurrentValue, sleep). vexhost's Instance and the plugins' Voice are built
// on it; each keeps beside it what only it needs.
//
// Threads: Attach, Rebind, Detach, Reset and OpenModule run where the host
// sets itself up (Attach allocates); everything else is made from the
// host's audio calls and allocates nothing, locks nothing and logs nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "../abi/abi.h"
#include "pack.h"

namespace hostkit {

// The host's record of one pin of the module's table.
struct HostPin {
    PinInfo info;
    float* buffer = nullptr;   // stream pins: what the module's member points at next call
    float* given = nullptr;    // ... and what the module was last given
    int32_t state = ST_STOP;   // what GetState answers
    bool fed = false;          // stream inputs: the host's caller writes the samples
    float held = 0.0f;         // stream outputs: the last sample written, held in sleep
    uint32_t transmitted = 0;  // the value (a float's or an int's bits) at the last TransmitState
    bool hasTransmitted = false;
};

// Where a pin's state goes after a one-off change (InputStateChanged with
// ST_ONE_OFF): to ST_STOP always (vexhost), or back to ST_RUN when the pin
// was streaming before (the plugins).
enum class OneOffEnds { Stopped, AsBefore };
// When the module is given its stream buffers: before every call it is
// awake for (vexhost), or whenever one moved, asleep or not (the plugins,
// whose host may give new buffers each call or the same ones).
enum class GiveBuffers { EveryCall, WhenMoved };
// Which pins a TransmitState reads the value of: the control-rate pins,
// inputs too (vexhost), or every output but the audio streams, GUI-side ones
// too (the plugins).
enum class TransmitReads { ControlRatePins, Outputs };

struct HostOptions {
    OneOffEnds oneOff = OneOffEnds::Stopped;
    GiveBuffers buffers = GiveBuffers::EveryCall;
    TransmitReads transmit = TransmitReads::ControlRatePins;
};

class AudioHost {
public:
    explicit AudioHost(HostOptions options = {}) : m_options(options) {}
    virtual ~AudioHost() = default;
    AudioHost(const AudioHost&) = delete;
    AudioHost& operator=(const AudioHost&) = delete;

    // ---- setup
    // Takes a new audio half and reads its pin table into Pins(), every pin
    // reset; the stream pins are listed in pin order.
    void Attach(VxAudioPlug* module);
    // Takes another half of the same module, keeping the pin table.
    void Rebind(VxAudioPlug* module) { m_module = module; }
    // Closes the half (the pin table stays readable).
    void Detach();
    VxAudioPlug* Module() const { return m_module; }
    // The clock at 0, awake, no sleep asked for; every pin stopped, not fed,
    // nothing held or transmitted.
    void Reset();
    // open() on the module, then its sleep request taken.
    void OpenModule();

    std::vector<HostPin>& Pins() { return m_pins; }
    const std::vector<HostPin>& Pins() const { return m_pins; }
    HostPin& At(int32_t pin) { return m_pins[static_cast<size_t>(pin)]; }
    const HostPin& At(int32_t pin) const { return m_pins[static_cast<size_t>(pin)]; }
    bool InTable(int32_t pin) const { return pin >= 0 && static_cast<size_t>(pin) < m_pins.size(); }
    // The audio pins (fsample, not GUI-side), in pin order; and their outputs.
    const std::vector<int32_t>& Streams() const { return m_streams; }
    const std::vector<int32_t>& StreamOutputs() const { return m_streamOutputs; }

    // ---- the host's calls
    // Sends InputStateChanged for pin in `state`: the module wakes, hears
    // of it, and may go to sleep again; a one-off state ends as the options
    // say.
    void ChangeState(int32_t pin, int32_t state);
    // Every fed input starts streaming: one ChangeState(pin, ST_RUN) each,
    // in pin order. False when no pin is fed.
    bool StartFed();
    // One process call over [offset, offset + count) of the stream
    // buffers; a module that sleeps is not called and its stream outputs
    // hold their last sample. The clock moves on by count either way.
    // True when the module was called. A caller that moved no pin's buffer
    // since the last call may say so (moved false): the buffers are then not
    // looked at.
    bool Process(int32_t offset, int32_t count, bool moved = true);
    bool Asleep() const { return m_asleep; }
    int64_t Clock() const { return m_clock; }

    // ---- the answers to the audio half's requests
    // The sample clock as the module reads it: its low 32 bits.
    int32_t SampleClock() const { return static_cast<int32_t>(static_cast<uint32_t>(m_clock)); }
    // A pin's stream state; ST_STOP outside the table.
    int32_t StateOf(int32_t pin) const { return InTable(pin) ? At(pin).state : ST_STOP; }
    // TransmitState on pin: the value of a pin that it reads (the options
    // say which) is read from the module. True when it was read.
    bool Transmit(int32_t pin);
    // The module asks to sleep: it does once its current call returns.
    void RequestSleep() { m_sleepRequested = true; }
    // The whole answer to a request from the audio half, for a host that
    // adds nothing to it; CurrentValue's sample comes from the host.
    int32_t Answer(int32_t opcode, int32_t index, void* ptr);

protected:
    // Called around every process and InputStateChanged call.
    virtual void AroundCall(bool /*entering*/) {}
    // The sample a stream pin's CurrentValue answers.
    virtual float CurrentValue(int32_t /*pin*/) { return 0.0f; }

private:
    void TakeSleep();

    HostOptions m_options;
    VxAudioPlug* m_module = nullptr;
    std::vector<HostPin> m_pins;
    std::vector<int32_t> m_streams;
    std::vector<int32_t> m_streamOutputs;
    // The records of the same pins, for the process call's loops.
    std::vector<HostPin*> m_streamPins;
    std::vector<HostPin*> m_outputPins;
    int64_t m_clock = 0;
    bool m_asleep = false;
    bool m_sleepRequested = false;
};

// The hosts' instances by number: the number is the host value a module's
// halves carry, so the host callback finds its instance without a lock or
// an allocation. Each host keeps a table of its own.
class SlotTable {
public:
    explicit SlotTable(int32_t capacity)
        : m_slots(new std::atomic<void*>[static_cast<size_t>(capacity)]()), m_capacity(capacity) {}
    // The first free slot, now owner's; -1 when every slot is taken.
    int32_t Take(void* owner);
    void Release(int32_t slot);
    // The owner of slot, or null (also for a number outside the table).
    void* Owner(int32_t slot) const {
        return slot >= 0 && slot < m_capacity
                   ? m_slots[static_cast<size_t>(slot)].load(std::memory_order_acquire)
                   : nullptr;
    }

private:
    std::unique_ptr<std::atomic<void*>[]> m_slots;
    int32_t m_capacity;
};

// A slot table of a fixed size in static storage: no heap and nothing to
// destroy, so a library's table stays usable while the library is loaded,
// after its other statics are gone (a plugin whose host unloads it without
// its format's deinit has objects destroyed among those statics).
template <int32_t kCapacity>
class FixedSlotTable {
public:
    constexpr FixedSlotTable() = default;
    // The first free slot, now owner's; -1 when every slot is taken.
    int32_t Take(void* owner) {
        for (int32_t i = 0; i < kCapacity; ++i) {
            void* empty = nullptr;
            if (m_slots[i].compare_exchange_strong(empty, owner)) return i;
        }
        return -1;
    }
    void Release(int32_t slot) {
        if (slot >= 0 && slot < kCapacity) m_slots[slot].store(nullptr, std::memory_order_release);
    }
    // The owner of slot, or null (also for a number outside the table).
    void* Owner(int32_t slot) const {
        return slot >= 0 && slot < kCapacity ? m_slots[slot].load(std::memory_order_acquire)
                                             : nullptr;
    }

private:
    std::atomic<void*> m_slots[kCapacity]{};
};

}  // namespace hostkit
