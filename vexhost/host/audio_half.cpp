/*
 * Drives a module's audio side one process call at a time and checks what the module does to its
 * buffers. Open gives the audio pins a guarded buffer and a shadow copy and hands the stream
 * pointers over; Process then fills the inputs, marks the outputs, calls through the kit and
 * compares buffers with shadows. Requests from the module arrive in Answer, which works on the
 * same pin values, trace and record in m_shared. TakePins has to size m_sides before a pin is
 * looked up here, and SetBlockSize has to come before Open, which sizes the buffers from it.
 */
#include "host/audio_half.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace vexhost {

void AudioHalf::Bookkeeping::AroundCall(bool entering) {
    // The flag goes up before the callback hears of the entry and down after it hears of the exit,
    // so InCall() is true in both callbacks.
    if (entering) m_half.m_inCall = true;
    if (m_half.m_onCall) m_half.m_onCall(entering);
    if (!entering) m_half.m_inCall = false;
}

void AudioHalf::SetSampleRate(float rate) {
    m_sampleRate = rate;
    if (m_shared.trace) *m_shared.trace << "  -> set_sample_rate(" << FormatFloat(rate) << ")\n";
    m_kit.Module()->set_sample_rate(m_kit.Module(), rate);
}

void AudioHalf::SetBlockSize(int32_t size) {
    m_blockSize = size;
    if (m_shared.trace) *m_shared.trace << "  -> set_block_size(" << size << ")\n";
    m_kit.Module()->set_block_size(m_kit.Module(), size);
}

float AudioHalf::SignalAt(int32_t pin, int64_t clock) const {
    const PinSide& side = Side(pin);
    // A fed pin's samples lie in its buffer, not in a signal. Process sets m_blockPos to the
    // call's offset before calling the module, so during a call this reads the call's first
    // sample; NextOffset(1) wraps to 0 when the block is full.
    if (m_kit.At(pin).fed && clock == m_kit.Clock() && !side.guarded.empty())
        return side.guarded[static_cast<size_t>(kGuardSamples + NextOffset(1))];
    const PinValue& value = m_shared.Value(pin);
    if (!side.hasSignal) return value.AsFloat();
    const Signal& s = side.signal;
    if (s.samples.empty()) return value.AsFloat();
    int64_t k = clock - s.start;
    if (k < 0) k = 0;
    if (k >= static_cast<int64_t>(s.samples.size())) return s.samples.back();
    return s.samples[static_cast<size_t>(k)];
}

// Fills a call's input range by the same rule as SignalAt: the first sample holds before the
// signal starts, the last after it ends, and a pin with no samples gets its stored value
// throughout.
void AudioHalf::FillSignal(int32_t pin, int64_t clock, float* out, int32_t count) const {
    const PinSide& side = Side(pin);
    const Signal& s = side.signal;
    if (!side.hasSignal || s.samples.empty()) {
        std::fill(out, out + count, m_shared.Value(pin).AsFloat());
        return;
    }
    const int64_t size = static_cast<int64_t>(s.samples.size());
    for (int32_t k = 0; k < count; ++k) {
        int64_t at = clock + k - s.start;
        // With start 100 and 4 samples, clock 98 gives -2 and is clamped to 0, while clock 110
        // gives 10 and is clamped to 3.
        at = at < 0 ? 0 : at >= size ? size - 1 : at;
        out[k] = s.samples[static_cast<size_t>(at)];
    }
}

void AudioHalf::Open() {
    VxAudioPlug* audio = m_kit.Module();
    for (const hostkit::PinInfo& pin : m_shared.pins) {
        PinSide& side = Side(pin.index);
        if (pin.isAudio()) {
            // The module keeps a pointer into this vector, so it must not be resized or reassigned
            // while the module may still use it. The block itself also starts out as guard
            // pattern.
            side.guarded.assign(static_cast<size_t>(m_blockSize + 2 * kGuardSamples),
                                FromBits(kGuardBits));
            side.shadow = side.guarded;
            m_kit.At(pin.index).buffer = side.guarded.data() + kGuardSamples;
        } else if (pin.isControlRate() && pin.direction == DR_IN) {
            // Control inputs get their values, and streams their buffers, before OpenModule, so
            // the module can already rely on them while it opens.
            audio->set_pin_value(audio, pin.index, &m_shared.Value(pin.index).bits);
        }
        m_kit.At(pin.index).state = ST_STOP;
    }
    for (const int32_t pin : m_kit.Streams()) {
        hostkit::HostPin& p = m_kit.At(pin);
        audio->set_pin_buffer(audio, pin, p.buffer);
        p.given = p.buffer;
    }
    if (m_shared.trace) *m_shared.trace << "  -> open\n";
    m_opened = true;
    m_kit.OpenModule();
}

// The signal is anchored at the current clock: set at clock 480, its sample 3 sounds at clock 483.
// The buffer itself changes only when Process next fills it.
void AudioHalf::SetSignal(int32_t pin, std::vector<float> samples) {
    Side(pin).signal = Signal{m_kit.Clock(), std::move(samples)};
    Side(pin).hasSignal = true;
}

void AudioHalf::CallInputStateChanged(int32_t pin, int32_t state) {
    if (m_shared.trace)
        *m_shared.trace << "  -> input_state_changed(" << pin << ") at clock " << m_kit.Clock()
                        << ", state " << hostkit::StateName(state) << "\n";
    m_kit.ChangeState(pin, state);
}

// The value is stored and handed over before the state change is announced, so a module that
// reacts to the announcement finds the new value.
void AudioHalf::SetControlValue(int32_t pin, const PinValue& value) {
    m_shared.Value(pin) = value;
    if (m_shared.trace)
        *m_shared.trace << "  -> set_pin_value(" << pin << ", "
                        << FormatValue(m_shared.Pin(pin), value) << ")\n";
    m_kit.Module()->set_pin_value(m_kit.Module(), pin, &value.bits);
    CallInputStateChanged(pin, ST_ONE_OFF);
}

void AudioHalf::Process(int32_t count) {
    // A call is never split over the block's end: with a block of 1024 and position 1000, a count
    // of 100 starts again at 0.
    m_blockPos = NextOffset(count);
    const int32_t offset = m_blockPos;
    const float unwritten = FromBits(kUnwrittenBits);

    for (const int32_t pin : m_kit.Streams()) {
        PinSide& side = Side(pin);
        float* data = side.guarded.data() + kGuardSamples;
        if (m_shared.Pin(pin).direction == DR_IN) {
            if (!m_kit.At(pin).fed) FillSignal(pin, m_kit.Clock(), data + offset, count);
        } else if (m_checked) {
            // Outputs are marked before the call so that CheckBuffers can tell a sample the module
            // skipped from one it wrote.
            std::fill(data + offset, data + offset + count, unwritten);
        }
        // The shadow takes the host's own writes before the module runs; otherwise the filled
        // inputs would look like writes by the module.
        if (m_checked)
            std::copy(data + offset, data + offset + count,
                      side.shadow.data() + kGuardSamples + offset);
    }

    // Read before the call, because the module may ask for sleep during it and that call still has
    // to be checked.
    const bool awake = !m_kit.Asleep();
    if (awake) {
        if (m_shared.trace)
            *m_shared.trace << "  -> process(" << offset << ", " << count << ") at clock "
                            << m_kit.Clock() << "\n";
        ++m_shared.record.calls;
    }
    m_kit.Process(offset, count);
    if (awake) {
        if (m_checked) CheckBuffers(offset, count);
    } else {
        // A sleeping module's outputs hold their last value.
        for (const int32_t pin : m_kit.StreamOutputs()) {
            // The shadow follows the held value, so the next check does not blame the module for
            // it.
            float* shadow = Side(pin).shadow.data() + kGuardSamples;
            std::fill(shadow + offset, shadow + offset + count, m_kit.At(pin).held);
        }
    }
    for (const int32_t pin : m_kit.StreamOutputs()) {
        if (!m_checked) break;
        const float* data = m_kit.At(pin).buffer;
        std::vector<float>& rec = Side(pin).recorded;
        rec.insert(rec.end(), data + offset, data + offset + count);
    }
    // Advanced only after the call, since SignalAt needs the call's own offset while the module
    // runs.
    m_blockPos += count;
}

// After a call: what the module wrote outside the call's range, and the
// output samples of the range it left unwritten.
void AudioHalf::CheckBuffers(int32_t offset, int32_t count) {
    // Indices here count from the start of the leading guard: with 16 guard samples, offset 64 and
    // count 32 give the range 80 to 112, end excluded.
    const size_t begin = static_cast<size_t>(kGuardSamples + offset);
    const size_t end = begin + static_cast<size_t>(count);
    for (const int32_t pin : m_kit.Streams()) {
        std::vector<float>& now = Side(pin).guarded;
        std::vector<float>& was = Side(pin).shadow;
        const bool output = m_shared.Pin(pin).direction == DR_OUT;
        auto stray = [&](size_t from, size_t to) {
            // Compared as bytes because the guard and unwritten patterns are NaNs, which never
            // compare equal as floats. The difference found here also guarantees that the search
            // below stops.
            if (from >= to || std::memcmp(&now[from], &was[from], (to - from) * 4) == 0)
                return false;
            size_t k = from;
            while (Bits(now[k]) == Bits(was[k])) ++k;
            // Positions are relative to the block, so the last sample of the leading guard is
            // reported as -1.
            const int64_t pos = static_cast<int64_t>(k) - kGuardSamples;
            m_shared.record.Fault(std::string(output ? "output" : "input") + " pin " +
                                  std::to_string(pin) + " written at buffer position " +
                                  std::to_string(pos) + ", outside the call " +
                                  std::to_string(offset) + "+" + std::to_string(count));
            return true;
        };
        bool changed = false;
        if (output) {
            changed = stray(0, begin) || stray(end, now.size());
            // One fault per pin and call is enough, so the scan stops at the first unwritten
            // sample.
            for (size_t k = begin; k < end; ++k)
                if (Bits(now[k]) == kUnwrittenBits) {
                    m_shared.record.Fault("pin " + std::to_string(pin) + " sample " +
                                          std::to_string(k - begin) +
                                          " of the call was left unwritten");
                    break;
                }
            // What the module rightly wrote becomes the new baseline, or a later call at another
            // offset would report it as stray.
            std::copy(now.begin() + static_cast<std::ptrdiff_t>(begin),
                      now.begin() + static_cast<std::ptrdiff_t>(end),
                      was.begin() + static_cast<std::ptrdiff_t>(begin));
        } else {
            // An input belongs to the host, so a change anywhere in its buffer counts, the call's
            // range included.
            changed = stray(0, now.size());
        }
        // A stray write is reported once; from then on it is what the buffer holds.
        if (changed) was = now;
    }
}

// On false, *value is left untouched.
bool AudioHalf::TransmittedValue(int32_t pin, PinValue* value) const {
    const hostkit::HostPin& p = m_kit.At(pin);
    if (!p.hasTransmitted) return false;
    *value = PinValue{p.transmitted, {}};
    return true;
}

void AudioHalf::BeginCommand() {
    for (PinSide& side : m_sides) side.recorded.clear();
}

int32_t AudioHalf::Answer(int32_t opcode, int32_t index, int32_t value, int32_t value2, void* ptr) {
    Record& record = m_shared.record;
    const bool pinOk = m_shared.InTable(index);
    switch (opcode) {
        case VX_AM_SAMPLE_CLOCK: return m_kit.SampleClock();
        case VX_AM_GET_STATE:
            // Logged before the range check, so reads holds bad indices too, while stateReads gets
            // only pins in the table.
            record.reads.push_back(index);
            if (!pinOk) {
                record.Fault("GetState of pin " + std::to_string(index) + ", outside the table");
                return ST_STOP;
            }
            record.stateReads.push_back(index);
            return m_kit.StateOf(index);
        case VX_AM_TRANSMIT_STATE: {
            if (!pinOk) {
                record.Fault("TransmitState on pin " + std::to_string(index) +
                             ", outside the table");
                return 0;
            }
            if (m_shared.trace)
                *m_shared.trace << "  <- transmit_state(pin " << index << ", clock " << value
                                << ", " << hostkit::StateName(value2) << ")\n";
            // The request passes the clock in value and the state in value2; the record takes the
            // state first.
            record.transmitted.push_back({index, value2, value});
            // When the kit answers true, the transmitted value is copied to the shared table,
            // where later reads of the pin find it.
            if (m_kit.Transmit(index))
                m_shared.Value(index) = PinValue{m_kit.At(index).transmitted, {}};
            return 0;
        }
        case VX_AM_CURRENT_VALUE:
            if (!pinOk || !m_shared.Pin(index).isAudio()) {
                record.Fault("CurrentValue of pin " + std::to_string(index) + ", not an audio pin");
                return 0;
            }
            if (ptr) *static_cast<float*>(ptr) = SignalAt(index, m_kit.Clock());
            return 0;
        case VX_AM_REQUEST_SLEEP:
            if (m_shared.trace) *m_shared.trace << "  <- request_sleep\n";
            m_kit.RequestSleep();
            return 0;
        default: record.Fault("unknown audio-side request " + std::to_string(opcode)); return 0;
    }
}

}  // namespace vexhost
