#include "voice.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

// The pack is linked into every plugin; its two exports are hidden in the
// plugin's library, which exports only its format's entry points.
extern "C" {
int32_t VX_CALL getModuleProperties(int32_t index, ModuleProperties* properties);
VxHandle* VX_CALL makeModule(int32_t index, int32_t kind, seaudioMaster host, int32_t hostValue);
}

namespace vxplug {
namespace {

// Every living voice has a slot; its number is the host value the module's
// half carries, so the callback finds its voice without a lock or an
// allocation.
constexpr int32_t kMaxVoices = 4096;
std::atomic<Voice*> g_slots[kMaxVoices];

int32_t TakeSlot(Voice* voice) {
    for (int32_t i = 0; i < kMaxVoices; ++i) {
        Voice* empty = nullptr;
        if (g_slots[i].compare_exchange_strong(empty, voice)) return i;
    }
    return -1;
}

int32_t VX_CALL HostCallback(VxHandle* handle, int32_t opcode, int32_t index, int32_t, int32_t,
                             void* ptr) {
    if (!handle || handle->host_value < 0 || handle->host_value >= kMaxVoices) return 0;
    Voice* voice = g_slots[handle->host_value].load(std::memory_order_acquire);
    return voice ? voice->Callback(opcode, index, ptr) : 0;
}

// A choice's or an integer's number: the nearest whole number, halves up,
// within the int32 range (the plugin clamps its parameters first).
int32_t Whole(float value) {
    if (!(value == value)) return 0;
    const double rounded = static_cast<double>(value) + 0.5;
    if (rounded >= 2147483647.0) return INT32_MAX;
    if (rounded <= -2147483648.0) return INT32_MIN;
    int32_t whole = static_cast<int32_t>(rounded);
    if (static_cast<double>(whole) > rounded) --whole;  // floor for negatives
    return whole;
}

}  // namespace

Voice::~Voice() {
    Close();
    if (m_slot >= 0) g_slots[m_slot].store(nullptr, std::memory_order_release);
}

void Voice::Close() {
    if (m_module) m_module->close(m_module);
    m_module = nullptr;
}

bool Voice::Create(const char* module, std::string* error) {
    ModuleProperties props{};
    m_index = -1;
    for (int32_t i = 0; getModuleProperties(i, &props); ++i)
        if (props.name && std::strcmp(props.name, module) == 0) m_index = i;
    if (m_index < 0) {
        *error = std::string("the pack has no module \"") + module + "\"";
        return false;
    }
    if (m_slot < 0) m_slot = TakeSlot(this);
    if (m_slot < 0) {
        *error = "too many instances at once";
        return false;
    }
    VxHandle* handle = makeModule(m_index, VX_KIND_AUDIO, HostCallback, m_slot);
    if (!handle || handle->magic != VX_ABI_MAGIC || handle->abi_version != VX_ABI_VERSION ||
        handle->kind != VX_KIND_AUDIO) {
        *error = std::string("the pack cannot make the module \"") + module + "\"";
        return false;
    }
    m_module = reinterpret_cast<VxAudioPlug*>(handle);
    m_pins.clear();
    for (int32_t i = 0;; ++i) {
        PinState pin;
        if (!m_module->get_pin_properties(m_module, i, &pin.props)) break;
        if (pin.props.default_value) pin.value = std::strtof(pin.props.default_value, nullptr);
        m_pins.push_back(std::move(pin));
    }
    return true;
}

int32_t Voice::Pin(const char* name) const {
    for (size_t i = 0; i < m_pins.size(); ++i)
        if (m_pins[i].props.name && std::strcmp(m_pins[i].props.name, name) == 0)
            return static_cast<int32_t>(i);
    return -1;
}

bool Voice::IsStream(int32_t pin) const {
    const SEPinProperties& p = m_pins[static_cast<size_t>(pin)].props;
    return p.datatype == DT_FSAMPLE && !(p.flags & IO_UI_COMMUNICATION);
}

bool Voice::IsInput(int32_t pin) const {
    return m_pins[static_cast<size_t>(pin)].props.direction == DR_IN;
}

bool Voice::IsFloat(int32_t pin) const {
    return m_pins[static_cast<size_t>(pin)].props.datatype == DT_FLOAT;
}

bool Voice::Open(float rate, int32_t block, std::string* error) {
    Close();
    VxHandle* handle = makeModule(m_index, VX_KIND_AUDIO, HostCallback, m_slot);
    if (!handle || handle->magic != VX_ABI_MAGIC || handle->kind != VX_KIND_AUDIO) {
        *error = "the pack cannot make the module again";
        return false;
    }
    m_module = reinterpret_cast<VxAudioPlug*>(handle);
    m_block = block;
    m_clock = 0;
    m_asleep = m_sleepRequested = m_started = false;
    m_module->set_sample_rate(m_module, rate);
    m_module->set_block_size(m_module, block);
    m_streams.clear();
    m_streamOuts.clear();
    for (size_t i = 0; i < m_pins.size(); ++i) {
        PinState& pin = m_pins[i];
        const int32_t index = static_cast<int32_t>(i);
        pin.state = ST_STOP;
        pin.fed = false;
        pin.held = pin.transmitted = 0.0f;
        if (pin.props.flags & IO_UI_COMMUNICATION) continue;
        if (IsStream(index)) {
            pin.own.assign(static_cast<size_t>(block), IsInput(index) ? pin.value : 0.0f);
            pin.buffer = pin.given = pin.own.data();
            m_module->set_pin_buffer(m_module, index, pin.buffer);
            m_streams.push_back(index);
            if (!IsInput(index)) m_streamOuts.push_back(index);
        } else if (IsInput(index)) {
            WriteControl(index, pin.value);
        }
    }
    m_module->open(m_module);
    TakeSleep();
    return true;
}

void Voice::Feed(int32_t pin) {
    m_pins[static_cast<size_t>(pin)].fed = true;
}

void Voice::WriteControl(int32_t pin, float value) {
    if (IsFloat(pin)) {
        m_module->set_pin_value(m_module, pin, &value);
    } else {
        const int32_t whole = Whole(value);
        m_module->set_pin_value(m_module, pin, &whole);
    }
}

void Voice::SetValue(int32_t pin, float value) {
    PinState& p = m_pins[static_cast<size_t>(pin)];
    p.value = value;
    if (!m_module || (p.props.flags & IO_UI_COMMUNICATION)) return;
    if (IsStream(pin)) {
        if (!p.fed) std::fill(p.own.begin(), p.own.end(), value);
    } else {
        WriteControl(pin, value);
    }
}

void Voice::Changed(int32_t pin) {
    if (!m_module || !m_started) return;
    PinState& p = m_pins[static_cast<size_t>(pin)];
    const int32_t was = p.state;
    p.state = ST_ONE_OFF;
    m_asleep = false;
    m_module->input_state_changed(m_module, pin);
    p.state = was == ST_RUN ? ST_RUN : ST_STOP;
    TakeSleep();
}

void Voice::Start() {
    if (!m_module || m_started) return;
    m_started = true;
    bool fed = false;
    for (size_t i = 0; i < m_pins.size(); ++i) {
        PinState& pin = m_pins[i];
        if (!pin.fed) continue;
        fed = true;
        pin.state = ST_RUN;
        m_asleep = false;
        m_module->input_state_changed(m_module, static_cast<int32_t>(i));
        TakeSleep();
    }
    // A module that no stream feeds (the float scaler) hears of the values it
    // started with through one change of its first control input.
    if (fed) return;
    for (size_t i = 0; i < m_pins.size(); ++i) {
        const int32_t pin = static_cast<int32_t>(i);
        if (!IsInput(pin) || IsStream(pin) || (m_pins[i].props.flags & IO_UI_COMMUNICATION))
            continue;
        Changed(pin);
        break;
    }
}

void Voice::TakeSleep() {
    if (m_sleepRequested) m_asleep = true;
    m_sleepRequested = false;
}

void Voice::Process(int32_t count) {
    if (!m_module || count <= 0) return;
    // A buffer goes to the module only when it moved: a static input keeps
    // its own, and many hosts give the same buffers call after call.
    for (const int32_t i : m_streams) {
        PinState& pin = m_pins[static_cast<size_t>(i)];
        if (!pin.buffer || (!pin.fed && pin.props.direction == DR_IN)) pin.buffer = pin.own.data();
        if (pin.buffer == pin.given) continue;
        m_module->set_pin_buffer(m_module, i, pin.buffer);
        pin.given = pin.buffer;
    }
    if (!m_asleep) {
        m_module->process(m_module, 0, count);
        TakeSleep();
        for (const int32_t i : m_streamOuts) {
            PinState& pin = m_pins[static_cast<size_t>(i)];
            pin.held = pin.buffer[count - 1];
        }
    } else {
        for (const int32_t i : m_streamOuts) {
            PinState& pin = m_pins[static_cast<size_t>(i)];
            std::fill(pin.buffer, pin.buffer + count, pin.held);
        }
    }
    m_clock += static_cast<uint32_t>(count);
}

int32_t Voice::Callback(int32_t opcode, int32_t index, void* ptr) {
    const bool valid = index >= 0 && static_cast<size_t>(index) < m_pins.size();
    switch (opcode) {
        case VX_AM_SAMPLE_CLOCK: return static_cast<int32_t>(m_clock);
        case VX_AM_GET_STATE:
            return valid && IsInput(index) ? m_pins[static_cast<size_t>(index)].state : ST_STOP;
        case VX_AM_TRANSMIT_STATE:
            if (valid && !IsInput(index) && !IsStream(index) && m_module) {
                PinState& pin = m_pins[static_cast<size_t>(index)];
                if (IsFloat(index)) {
                    m_module->get_pin_value(m_module, index, &pin.transmitted);
                } else {
                    int32_t whole = 0;
                    m_module->get_pin_value(m_module, index, &whole);
                    pin.transmitted = static_cast<float>(whole);
                }
            }
            return 0;
        case VX_AM_CURRENT_VALUE: {
            // The sample at the clock: the call's first, as the module asks
            // from its state changes, which come before the call's samples.
            float value = 0.0f;
            if (valid && IsStream(index)) {
                const PinState& pin = m_pins[static_cast<size_t>(index)];
                value = pin.buffer ? pin.buffer[0] : pin.value;
                if (!pin.fed && IsInput(index)) value = pin.value;
            }
            if (ptr) *static_cast<float*>(ptr) = value;
            return 0;
        }
        case VX_AM_REQUEST_SLEEP: m_sleepRequested = true; return 0;
        default: return 0;
    }
}

}  // namespace vxplug
