/*
 * Keeps a module's audio half in step with its host: Attach builds the pin records, then
 * ChangeState and Process call into the module while its requests come back through Answer. Those
 * requests can arrive in the middle of a call, so a sleep request only sets a flag, which
 * TakeSleep turns into sleep once the call has returned. ChangeState is what wakes a sleeping
 * module, while Process leaves it asleep and repeats held samples.
 */
#include "audio_host.h"

#include <algorithm>

namespace hostkit {

void AudioHost::Attach(VxAudioPlug* module) {
    m_module = module;
    m_pins.clear();
    m_streams.clear();
    m_streamOutputs.clear();
    for (PinInfo& info : ReadPins(module)) {
        HostPin pin;
        pin.info = std::move(info);
        if (pin.info.isAudio()) {
            m_streams.push_back(pin.info.index);
            if (pin.info.direction == DR_OUT) m_streamOutputs.push_back(pin.info.index);
        }
        m_pins.push_back(std::move(pin));
    }
    m_streamPins.clear();
    m_outputPins.clear();
    // Pointers into m_pins are taken only now that it has its final size, since a push_back that
    // reallocates would leave them dangling. At() also needs each info.index to equal the pin's
    // position in m_pins.
    for (const int32_t i : m_streams) m_streamPins.push_back(&At(i));
    for (const int32_t i : m_streamOutputs) m_outputPins.push_back(&At(i));
    Reset();
}

void AudioHost::Detach() {
    if (m_module) m_module->close(m_module);
    m_module = nullptr;
}

void AudioHost::Reset() {
    m_clock = 0;
    m_asleep = m_sleepRequested = false;
    for (HostPin& pin : m_pins) {
        pin.state = ST_STOP;
        pin.fed = false;
        pin.held = 0.0f;
        pin.transmitted = 0;
        pin.hasTransmitted = false;
    }
}

void AudioHost::OpenModule() {
    m_module->open(m_module);
    TakeSleep();
}

void AudioHost::TakeSleep() {
    if (m_sleepRequested) m_asleep = true;
    m_sleepRequested = false;
}

void AudioHost::ChangeState(int32_t pin, int32_t state) {
    HostPin& p = At(pin);
    const int32_t was = p.state;
    // Set before the call, so a module that asks for the pin's state from inside
    // input_state_changed gets the new one.
    p.state = state;
    m_asleep = false;
    AroundCall(true);
    m_module->input_state_changed(m_module, pin);
    AroundCall(false);
    // A one-off lasts just for the call above. For a pin that was in ST_RUN, AsBefore gives ST_RUN
    // again and Stopped gives ST_STOP; from ST_STOP both end in ST_STOP.
    if (p.state == ST_ONE_OFF)
        p.state = m_options.oneOff == OneOffEnds::AsBefore && was == ST_RUN ? ST_RUN : ST_STOP;
    TakeSleep();
}

bool AudioHost::StartFed() {
    bool fed = false;
    for (size_t i = 0; i < m_pins.size(); ++i) {
        if (!m_pins[i].fed) continue;
        fed = true;
        ChangeState(static_cast<int32_t>(i), ST_RUN);
    }
    return fed;
}

bool AudioHost::Process(int32_t offset, int32_t count, bool moved) {
    // Done before the sleep test, so a sleeping module already has the current buffers when it
    // wakes.
    if (m_options.buffers == GiveBuffers::WhenMoved && moved) {
        for (HostPin* pin : m_streamPins) {
            if (pin->buffer == pin->given) continue;
            m_module->set_pin_buffer(m_module, pin->info.index, pin->buffer);
            pin->given = pin->buffer;
        }
    }
    // Taken before the call, so a block in which the module asks to sleep still counts as
    // processed.
    const bool awake = !m_asleep;
    if (awake) {
        if (m_options.buffers == GiveBuffers::EveryCall) {
            for (const int32_t i : m_streams) {
                HostPin& pin = At(i);
                m_module->set_pin_buffer(m_module, i, pin.buffer);
                pin.given = pin.buffer;
            }
        }
        AroundCall(true);
        m_module->process(m_module, offset, count);
        AroundCall(false);
        TakeSleep();
        // Offset 32 and count 64 hold sample 95. With count 0 the index would fall before the
        // range, and at offset 0 before the buffer.
        if (count > 0)
            for (HostPin* pin : m_outputPins) pin->held = pin->buffer[offset + count - 1];
    } else {
        for (HostPin* pin : m_outputPins)
            std::fill(pin->buffer + offset, pin->buffer + offset + count, pin->held);
    }
    m_clock += count;
    return awake;
}

bool AudioHost::Transmit(int32_t pin) {
    if (!m_module || !InTable(pin)) return false;
    HostPin& p = At(pin);
    const bool reads = m_options.transmit == TransmitReads::ControlRatePins
                           ? p.info.isControlRate()
                           : p.info.direction == DR_OUT && !p.info.isAudio();
    if (!reads) return false;
    uint32_t bits = 0;
    m_module->get_pin_value(m_module, pin, &bits);
    p.transmitted = bits;
    p.hasTransmitted = true;
    return true;
}

int32_t AudioHost::Answer(int32_t opcode, int32_t index, void* ptr) {
    switch (opcode) {
        case VX_AM_SAMPLE_CLOCK: return SampleClock();
        case VX_AM_GET_STATE: return StateOf(index);
        case VX_AM_TRANSMIT_STATE: Transmit(index); return 0;
        case VX_AM_CURRENT_VALUE: {
            const float value =
                InTable(index) && At(index).info.isAudio() ? CurrentValue(index) : 0.0f;
            if (ptr) *static_cast<float*>(ptr) = value;
            return 0;
        }
        case VX_AM_REQUEST_SLEEP: RequestSleep(); return 0;
        default: return 0;
    }
}

int32_t SlotTable::Take(void* owner) {
    for (int32_t i = 0; i < m_capacity; ++i) {
        // Reset on each turn, because a failed exchange writes the slot's present owner into it,
        // and the next comparison would then look for that owner instead of a free slot.
        void* empty = nullptr;
        if (m_slots[static_cast<size_t>(i)].compare_exchange_strong(empty, owner)) return i;
    }
    return -1;
}

void SlotTable::Release(int32_t slot) {
    // The range test lets the -1 of a failed Take be passed in harmlessly.
    if (slot >= 0 && slot < m_capacity)
        m_slots[static_cast<size_t>(slot)].store(nullptr, std::memory_order_release);
}

}  // namespace hostkit
