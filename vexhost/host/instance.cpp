#include "host/instance.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace vexhost {

namespace {

// Instances by the host value their halves were made with. A closed
// instance's number is taken again, so that a long run of instances (a
// fuzzer's) does not need more of them.
hostkit::SlotTable& Slots() {
    static hostkit::SlotTable slots(1 << 16);
    return slots;
}

}  // namespace

// ---- creation --------------------------------------------------------------------

std::unique_ptr<Instance> Instance::Create(const hostkit::Pack& pack, int32_t index,
                                           std::string* error) {
    std::unique_ptr<Instance> instance(new Instance());
    instance->m_slot = Slots().Take(instance.get());
    if (instance->m_slot < 0) {
        *error = "too many instances at once";
        return nullptr;
    }
    Instance& in = *instance;
    VxAudioPlug* audio = pack.MakeAudio(index, &Callback, in.m_slot, error);
    if (!audio) return nullptr;
    in.m_kit.Rebind(audio);
    in.m_gui = pack.MakeGui(index, &Callback, in.m_slot, error);
    if (!in.m_gui) return nullptr;

    in.m_kit.Attach(audio);
    for (const hostkit::HostPin& pin : in.m_kit.Pins()) in.m_pins.push_back(pin.info);
    in.m_sides.resize(in.m_pins.size());
    for (const hostkit::PinInfo& pin : in.m_pins) {
        PinValue value = pin.datatype == DT_TEXT ? PinValue::Text("") : PinValue::Int(0);
        std::string ignored;
        if (pin.hasDefault) ParseValue(pin, pin.defaultValue, false, &value, &ignored);
        in.Side(pin.index).value = value;
    }
    return instance;
}

void Instance::Close() {
    if (m_trace && (m_gui || m_kit.Module())) *m_trace << "  -> close\n";
    if (m_gui) m_gui->close(m_gui);
    m_gui = nullptr;
    m_kit.Detach();
}

Instance::~Instance() {
    Close();
    Slots().Release(m_slot);
}

void Instance::BeginCommand() {
    m_writes.clear();
    m_transmitted.clear();
    m_stateReads.clear();
    m_reads.clear();
    m_idleAnswers.clear();
    m_calls = 0;
    for (PinSide& side : m_sides) side.recorded.clear();
    m_faults.clear();
    m_reported = 0;
    m_storm = false;
}

void Instance::Fault(std::string message) {
    if (m_faults.size() < 20) m_faults.push_back(std::move(message));
}

// ---- audio side ------------------------------------------------------------------

void Instance::Audio::AroundCall(bool entering) {
    if (entering) m_in.m_inCall = true;
    if (m_in.onAudioCall) m_in.onAudioCall(entering);
    if (!entering) m_in.m_inCall = false;
}

void Instance::SetSampleRate(float rate) {
    m_sampleRate = rate;
    if (m_trace) *m_trace << "  -> set_sample_rate(" << FormatFloat(rate) << ")\n";
    m_kit.Module()->set_sample_rate(m_kit.Module(), rate);
}

void Instance::SetBlockSize(int32_t size) {
    m_blockSize = size;
    if (m_trace) *m_trace << "  -> set_block_size(" << size << ")\n";
    m_kit.Module()->set_block_size(m_kit.Module(), size);
}

float Instance::SignalAt(int32_t pin, int64_t clock) const {
    const PinSide& side = Side(pin);
    if (m_kit.At(pin).fed && clock == m_kit.Clock() && !side.guarded.empty())
        return side.guarded[static_cast<size_t>(kGuardSamples + NextOffset(1))];
    if (!side.hasSignal) return side.value.AsFloat();
    const Signal& s = side.signal;
    if (s.samples.empty()) return side.value.AsFloat();
    int64_t k = clock - s.start;
    if (k < 0) k = 0;
    if (k >= static_cast<int64_t>(s.samples.size())) return s.samples.back();
    return s.samples[static_cast<size_t>(k)];
}

void Instance::FillSignal(int32_t pin, int64_t clock, float* out, int32_t count) const {
    const PinSide& side = Side(pin);
    const Signal& s = side.signal;
    if (!side.hasSignal || s.samples.empty()) {
        std::fill(out, out + count, side.value.AsFloat());
        return;
    }
    const int64_t size = static_cast<int64_t>(s.samples.size());
    for (int32_t k = 0; k < count; ++k) {
        int64_t at = clock + k - s.start;
        at = at < 0 ? 0 : at >= size ? size - 1 : at;
        out[k] = s.samples[static_cast<size_t>(at)];
    }
}

void Instance::Open() {
    VxAudioPlug* audio = m_kit.Module();
    for (const hostkit::PinInfo& pin : m_pins) {
        PinSide& side = Side(pin.index);
        if (pin.isAudio()) {
            side.guarded.assign(static_cast<size_t>(m_blockSize + 2 * kGuardSamples),
                                FromBits(kGuardBits));
            side.shadow = side.guarded;
            m_kit.At(pin.index).buffer = side.guarded.data() + kGuardSamples;
        } else if (pin.isControlRate() && pin.direction == DR_IN) {
            audio->set_pin_value(audio, pin.index, &side.value.bits);
        }
        m_kit.At(pin.index).state = ST_STOP;
    }
    for (const int32_t pin : m_kit.Streams()) {
        hostkit::HostPin& p = m_kit.At(pin);
        audio->set_pin_buffer(audio, pin, p.buffer);
        p.given = p.buffer;
    }
    if (m_trace) *m_trace << "  -> open\n";
    m_opened = true;
    m_kit.OpenModule();
}

void Instance::SetSignal(int32_t pin, std::vector<float> samples) {
    Side(pin).signal = Signal{m_kit.Clock(), std::move(samples)};
    Side(pin).hasSignal = true;
}

void Instance::CallInputStateChanged(int32_t pin, int32_t state) {
    if (m_trace)
        *m_trace << "  -> input_state_changed(" << pin << ") at clock " << m_kit.Clock()
                 << ", state " << hostkit::StateName(state) << "\n";
    m_kit.ChangeState(pin, state);
}

void Instance::SetState(int32_t pin, int32_t state) {
    CallInputStateChanged(pin, state);
}

void Instance::SetControlValue(int32_t pin, const PinValue& value) {
    Side(pin).value = value;
    if (m_trace)
        *m_trace << "  -> set_pin_value(" << pin << ", "
                 << FormatValue(m_pins[static_cast<size_t>(pin)], value) << ")\n";
    m_kit.Module()->set_pin_value(m_kit.Module(), pin, &value.bits);
    CallInputStateChanged(pin, ST_ONE_OFF);
}

void Instance::Process(int32_t count) {
    m_blockPos = NextOffset(count);
    const int32_t offset = m_blockPos;
    const float unwritten = FromBits(kUnwrittenBits);

    for (const int32_t pin : m_kit.Streams()) {
        PinSide& side = Side(pin);
        float* data = side.guarded.data() + kGuardSamples;
        if (m_pins[static_cast<size_t>(pin)].direction == DR_IN) {
            if (!m_kit.At(pin).fed) FillSignal(pin, m_kit.Clock(), data + offset, count);
        } else if (m_checked) {
            std::fill(data + offset, data + offset + count, unwritten);
        }
        if (m_checked)
            std::copy(data + offset, data + offset + count,
                      side.shadow.data() + kGuardSamples + offset);
    }

    const bool awake = !m_kit.Asleep();
    if (awake) {
        if (m_trace)
            *m_trace << "  -> process(" << offset << ", " << count << ") at clock " << m_kit.Clock()
                     << "\n";
        ++m_calls;
    }
    m_kit.Process(offset, count);
    if (awake) {
        if (m_checked) CheckBuffers(offset, count);
    } else {
        // A sleeping module's outputs hold their last value.
        for (const int32_t pin : m_kit.StreamOutputs()) {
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
    m_blockPos += count;
}

// After a call: what the module wrote outside the call's range, and the
// output samples of the range it left unwritten.
void Instance::CheckBuffers(int32_t offset, int32_t count) {
    const size_t begin = static_cast<size_t>(kGuardSamples + offset);
    const size_t end = begin + static_cast<size_t>(count);
    for (const int32_t pin : m_kit.Streams()) {
        std::vector<float>& now = Side(pin).guarded;
        std::vector<float>& was = Side(pin).shadow;
        const bool output = m_pins[static_cast<size_t>(pin)].direction == DR_OUT;
        auto stray = [&](size_t from, size_t to) {
            if (from >= to || std::memcmp(&now[from], &was[from], (to - from) * 4) == 0)
                return false;
            size_t k = from;
            while (Bits(now[k]) == Bits(was[k])) ++k;
            const int64_t pos = static_cast<int64_t>(k) - kGuardSamples;
            Fault(std::string(output ? "output" : "input") + " pin " + std::to_string(pin) +
                  " written at buffer position " + std::to_string(pos) + ", outside the call " +
                  std::to_string(offset) + "+" + std::to_string(count));
            return true;
        };
        bool changed = false;
        if (output) {
            changed = stray(0, begin) || stray(end, now.size());
            for (size_t k = begin; k < end; ++k)
                if (Bits(now[k]) == kUnwrittenBits) {
                    Fault("pin " + std::to_string(pin) + " sample " + std::to_string(k - begin) +
                          " of the call was left unwritten");
                    break;
                }
            std::copy(now.begin() + static_cast<std::ptrdiff_t>(begin),
                      now.begin() + static_cast<std::ptrdiff_t>(end),
                      was.begin() + static_cast<std::ptrdiff_t>(begin));
        } else {
            changed = stray(0, now.size());
        }
        // A stray write is reported once; from then on it is what the buffer holds.
        if (changed) was = now;
    }
}

bool Instance::TransmittedValue(int32_t pin, PinValue* value) const {
    const hostkit::HostPin& p = m_kit.At(pin);
    if (!p.hasTransmitted) return false;
    *value = PinValue{p.transmitted, {}};
    return true;
}

// ---- GUI side --------------------------------------------------------------------

void Instance::NotifyChanged(int32_t pin) {
    if (m_nesting >= kMaxNesting) {
        m_storm = true;
        m_fatal = "PinValueChanged calls nested deeper than " + std::to_string(kMaxNesting);
        return;
    }
    ++m_nesting;
    if (m_nesting > m_maxNesting) m_maxNesting = m_nesting;
    if (m_trace)
        *m_trace << "  -> pin_value_changed(" << pin << ")" << (m_nesting > 1 ? " nested" : "")
                 << "\n";
    m_gui->pin_value_changed(m_gui, pin);
    --m_nesting;
}

void Instance::DrainDeferred() {
    while (!m_deferred.empty() && !m_storm) {
        int32_t pin = m_deferred.front();
        m_deferred.pop_front();
        NotifyChanged(pin);
    }
    m_deferred.clear();
}

void Instance::ModuleWrote(int32_t pin) {
    m_writes.push_back(pin);
    if (m_echo == Echo::Off || m_storm) return;
    if (++m_reported > kMaxReportedWrites) {
        m_storm = true;
        m_fatal = "more than " + std::to_string(kMaxReportedWrites) +
                  " of the module's own writes were reported back in one command";
        return;
    }
    if (m_echo == Echo::Nested)
        NotifyChanged(pin);
    else
        m_deferred.push_back(pin);
}

void Instance::Initialise(int32_t flag) {
    if (m_trace) *m_trace << "  -> initialise(" << flag << ")\n";
    m_gui->initialise(m_gui, flag);
    DrainDeferred();
}

void Instance::Set(int32_t pin, const PinValue& value) {
    Side(pin).value = value;
    NotifyChanged(pin);
    DrainDeferred();
}

void Instance::Notify(int32_t pin) {
    NotifyChanged(pin);
    DrainDeferred();
}

void Instance::Preset(int32_t pin, const PinValue& value) {
    Side(pin).value = value;
}

void Instance::Idle(int32_t count) {
    for (int32_t k = 0; k < count && m_idleOn && !m_storm; ++k) {
        if (m_trace) *m_trace << "  -> idle\n";
        ++m_idleCalls;
        int32_t answer = m_gui->idle(m_gui);
        m_idleAnswers.push_back(answer);
        if (m_trace) *m_trace << "  <- idle answered " << answer << "\n";
        DrainDeferred();
    }
}

// ---- the host callback -----------------------------------------------------------

int32_t VX_CALL Instance::Callback(VxHandle* handle, int32_t opcode, int32_t index, int32_t value,
                                   int32_t value2, void* ptr) {
    if (handle == nullptr) return 0;
    auto* owner = static_cast<Instance*>(Slots().Owner(handle->host_value));
    if (owner == nullptr) return 0;
    Instance& in = *owner;
    if (opcode >= VX_PM_CLOCK_MS) return in.HandlePlatform(opcode);
    if (handle->kind != VX_KIND_AUDIO) {
        const int32_t answer = in.HandleGui(opcode, index, value, ptr);
        if (in.m_trace) in.TraceRead(opcode, index, answer, ptr);
        return answer;
    }
    const bool timed = in.m_inCall && in.onHostRequest;
    if (timed) in.onHostRequest(true);
    const int32_t answer = in.HandleAudio(opcode, index, value, value2, ptr);
    if (timed) in.onHostRequest(false);
    if (in.m_trace) in.TraceRead(opcode, index, answer, ptr);
    return answer;
}
// The module's reads, as --trace shows them (its other requests trace themselves).
void Instance::TraceRead(int32_t opcode, int32_t index, int32_t result, void* ptr) {
    std::ostream& t = *m_trace;
    switch (opcode) {
        case VX_AM_SAMPLE_CLOCK: t << "  <- sample_clock = " << result << "\n"; break;
        case VX_AM_GET_STATE:
            t << "  <- get_state(pin " << index << ") = " << hostkit::StateName(result) << "\n";
            break;
        case VX_AM_CURRENT_VALUE:
            t << "  <- current_value(pin " << index
              << ") = " << (ptr ? FormatFloat(*static_cast<float*>(ptr)) : "?") << "\n";
            break;
        case VX_GM_GET_INT: t << "  <- get pin " << index << " (int) = " << result << "\n"; break;
        case VX_GM_GET_FLOAT:
            t << "  <- get pin " << index
              << " (float) = " << (ptr ? FormatFloat(*static_cast<float*>(ptr)) : "?") << "\n";
            break;
        case VX_GM_GET_TEXT:
            t << "  <- get pin " << index << " (text, " << result << " chars)\n";
            break;
        default: break;
    }
}

int32_t Instance::HandlePlatform(int32_t opcode) {
    if (opcode == VX_PM_CLOCK_MS) {
        if (m_trace) *m_trace << "  <- clock ms: " << m_clockMs << "\n";
        return m_clockMs;
    }
    if (opcode == VX_PM_CONTROL_KEY) {
        bool down = m_ctrlDown;
        if (!m_ctrlQueue.empty()) {
            down = m_ctrlQueue.front();
            m_ctrlQueue.pop_front();
        }
        if (m_trace) *m_trace << "  <- control key: " << (down ? "down" : "up") << "\n";
        return down ? 0x8001 : 0;
    }
    return 0;
}

int32_t Instance::HandleAudio(int32_t opcode, int32_t index, int32_t value, int32_t value2,
                              void* ptr) {
    const bool pinOk = index >= 0 && static_cast<size_t>(index) < m_pins.size();
    switch (opcode) {
        case VX_AM_SAMPLE_CLOCK: return m_kit.SampleClock();
        case VX_AM_GET_STATE:
            m_reads.push_back(index);
            if (!pinOk) {
                Fault("GetState of pin " + std::to_string(index) + ", outside the table");
                return ST_STOP;
            }
            m_stateReads.push_back(index);
            return m_kit.StateOf(index);
        case VX_AM_TRANSMIT_STATE: {
            if (!pinOk) {
                Fault("TransmitState on pin " + std::to_string(index) + ", outside the table");
                return 0;
            }
            if (m_trace)
                *m_trace << "  <- transmit_state(pin " << index << ", clock " << value << ", "
                         << hostkit::StateName(value2) << ")\n";
            m_transmitted.push_back({index, value2, value});
            if (m_kit.Transmit(index))
                Side(index).value = PinValue{m_kit.At(index).transmitted, {}};
            return 0;
        }
        case VX_AM_CURRENT_VALUE:
            if (!pinOk || !m_pins[static_cast<size_t>(index)].isAudio()) {
                Fault("CurrentValue of pin " + std::to_string(index) + ", not an audio pin");
                return 0;
            }
            if (ptr) *static_cast<float*>(ptr) = SignalAt(index, m_kit.Clock());
            return 0;
        case VX_AM_REQUEST_SLEEP:
            if (m_trace) *m_trace << "  <- request_sleep\n";
            m_kit.RequestSleep();
            return 0;
        default: Fault("unknown audio-side request " + std::to_string(opcode)); return 0;
    }
}

bool Instance::GuiPinOk(int32_t pin, const char* what) {
    if (pin >= 0 && static_cast<size_t>(pin) < m_pins.size()) return true;
    Fault(std::string(what) + " of pin " + std::to_string(pin) + ", outside the table");
    return false;
}

int32_t Instance::HandleGui(int32_t opcode, int32_t index, int32_t value, void* ptr) {
    if (opcode == VX_GM_GET_INT || opcode == VX_GM_GET_FLOAT || opcode == VX_GM_GET_TEXT)
        m_reads.push_back(index);
    switch (opcode) {
        case VX_GM_SET_IDLE:
            if (m_trace) *m_trace << "  <- set_idle(" << value << ")\n";
            m_idleOn = value != 0;
            return 0;
        case VX_GM_GET_INT:
            if (!GuiPinOk(index, "GetValueInt")) return 0;
            return Side(index).value.AsInt();
        case VX_GM_GET_FLOAT:
            if (!GuiPinOk(index, "GetValueFloat")) {
                if (ptr) *static_cast<float*>(ptr) = 0.0f;
                return 0;
            }
            if (ptr) *static_cast<float*>(ptr) = Side(index).value.AsFloat();
            return 0;
        case VX_GM_GET_TEXT: {
            if (!GuiPinOk(index, "GetValueText")) {
                if (ptr && value > 0) *static_cast<char*>(ptr) = '\0';
                return 0;
            }
            const std::string& text = Side(index).value.text;
            if (ptr && value > 0) {
                const size_t n = std::min(text.size(), static_cast<size_t>(value - 1));
                std::memcpy(ptr, text.data(), n);
                static_cast<char*>(ptr)[n] = '\0';
            }
            return static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
        }
        case VX_GM_SET_INT:
        case VX_GM_SET_FLOAT:
        case VX_GM_SET_TEXT: {
            if (!GuiPinOk(index, "a write")) return 0;
            const hostkit::PinInfo& pin = m_pins[static_cast<size_t>(index)];
            PinValue& stored = Side(index).value;
            if (opcode == VX_GM_SET_TEXT) {
                if (pin.datatype != DT_TEXT)
                    Fault("SetValueText on pin " + std::to_string(index) + ", not a text pin");
                stored.text = ptr ? static_cast<const char*>(ptr) : "";
            } else if (opcode == VX_GM_SET_FLOAT) {
                if (pin.datatype == DT_TEXT)
                    Fault("SetValueFloat on text pin " + std::to_string(index));
                stored.bits = ptr ? Bits(*static_cast<const float*>(ptr)) : 0;
            } else {
                if (pin.datatype == DT_TEXT)
                    Fault("SetValueInt on text pin " + std::to_string(index));
                stored.bits = static_cast<uint32_t>(value);
            }
            if (m_trace)
                *m_trace << "  <- set pin " << index << " = " << FormatValue(pin, stored) << "\n";
            ModuleWrote(index);
            return 0;
        }
        default: Fault("unknown GUI-side request " + std::to_string(opcode)); return 0;
    }
}

}  // namespace vexhost
