#include "voice.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>

// The pack is linked into every plugin; its two exports are hidden in the
// plugin's library, which exports only its format's entry points.
extern "C" {
int32_t VX_CALL getModuleProperties(int32_t index, ModuleProperties* properties);
VxHandle* VX_CALL makeModule(int32_t index, int32_t kind, seaudioMaster host, int32_t hostValue);
}

namespace vxplug {
namespace {

const hostkit::Pack& LinkedPack() {
    static const hostkit::Pack pack(&getModuleProperties, &makeModule);
    return pack;
}

// Every living voice has a slot; its number is the host value the module's
// half carries. The table has nothing to destroy (FixedSlotTable): a host may
// unload a plugin without its format's deinit or ModuleExit, and the
// framework's own plugin object, holding voices, is then destroyed among the
// library's statics, after any static of this file with a destructor.
using Slots4096 = hostkit::FixedSlotTable<4096>;
static_assert(std::is_trivially_destructible_v<Slots4096>);
constinit Slots4096 g_slots;

Slots4096& Slots() {
    return g_slots;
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

int32_t VX_CALL Voice::HostCallback(VxHandle* handle, int32_t opcode, int32_t index, int32_t,
                                    int32_t, void* ptr) {
    if (!handle) return 0;
    auto* voice = static_cast<Voice*>(Slots().Owner(handle->host_value));
    return voice ? voice->m_host.Answer(opcode, index, ptr) : 0;
}

Voice::~Voice() {
    Close();
    Slots().Release(m_slot);
}

void Voice::Close() {
    m_host.Detach();
}

bool Voice::Create(const char* module, std::string* error) {
    const hostkit::Pack& pack = LinkedPack();
    m_index = pack.FindName(module);
    if (m_index < 0) {
        *error = std::string("the pack has no module \"") + module + "\"";
        return false;
    }
    if (m_slot < 0) m_slot = Slots().Take(this);
    if (m_slot < 0) {
        *error = "too many instances at once";
        return false;
    }
    std::string why;
    VxAudioPlug* half = pack.MakeAudio(m_index, &HostCallback, m_slot, &why);
    if (!half) {
        *error = std::string("the pack cannot make the module \"") + module + "\"";
        return false;
    }
    m_host.Attach(half);
    m_sides.assign(m_host.Pins().size(), PinSide{});
    for (const hostkit::HostPin& pin : m_host.Pins())
        if (pin.info.hasDefault)
            Side(pin.info.index).value = std::strtof(pin.info.defaultValue.c_str(), nullptr);
    return true;
}

int32_t Voice::Pin(const char* name) const {
    for (const hostkit::HostPin& pin : m_host.Pins())
        if (pin.info.name == name) return pin.info.index;
    return -1;
}

bool Voice::IsStream(int32_t pin) const {
    return Info(pin).isAudio();
}

bool Voice::IsInput(int32_t pin) const {
    return Info(pin).direction == DR_IN;
}

bool Voice::IsFloat(int32_t pin) const {
    return Info(pin).datatype == DT_FLOAT;
}

bool Voice::Open(float rate, int32_t block, std::string* error) {
    Close();
    std::string why;
    VxAudioPlug* half = LinkedPack().MakeAudio(m_index, &HostCallback, m_slot, &why);
    if (!half) {
        *error = "the pack cannot make the module again";
        return false;
    }
    m_host.Rebind(half);
    m_host.Reset();
    m_block = block;
    m_started = false;
    half->set_sample_rate(half, rate);
    half->set_block_size(half, block);
    for (hostkit::HostPin& pin : m_host.Pins()) {
        const int32_t index = pin.info.index;
        if (pin.info.guiSide()) continue;
        PinSide& side = Side(index);
        if (IsStream(index)) {
            side.own.assign(static_cast<size_t>(block), IsInput(index) ? side.value : 0.0f);
            pin.buffer = pin.given = side.own.data();
            half->set_pin_buffer(half, index, pin.buffer);
        } else if (IsInput(index)) {
            WriteControl(index, side.value);
        }
    }
    m_host.OpenModule();
    return true;
}

void Voice::Feed(int32_t pin) {
    m_host.At(pin).fed = true;
}

void Voice::WriteControl(int32_t pin, float value) {
    VxAudioPlug* half = m_host.Module();
    if (IsFloat(pin)) {
        half->set_pin_value(half, pin, &value);
    } else {
        const int32_t whole = Whole(value);
        half->set_pin_value(half, pin, &whole);
    }
}

void Voice::SetValue(int32_t pin, float value) {
    PinSide& side = Side(pin);
    side.value = value;
    if (!m_host.Module() || Info(pin).guiSide()) return;
    if (IsStream(pin)) {
        if (!m_host.At(pin).fed) std::fill(side.own.begin(), side.own.end(), value);
    } else {
        WriteControl(pin, value);
    }
}

void Voice::Changed(int32_t pin) {
    if (!m_host.Module() || !m_started) return;
    m_host.ChangeState(pin, ST_ONE_OFF);
}

void Voice::Apply(const Change* changes, int32_t count) {
    for (int32_t k = 0; k < count; ++k) SetValue(changes[k].pin, changes[k].value);
    if (!m_host.Module() || !m_started) return;
    for (int32_t k = 0; k < count; ++k)
        if (changes[k].notify || !IsStream(changes[k].pin)) Changed(changes[k].pin);
}

void Voice::Start() {
    if (!m_host.Module() || m_started) return;
    m_started = true;
    if (m_host.StartFed()) return;
    // A module that no stream feeds (the float scaler) hears of the values it
    // started with through one change of its first control input.
    for (const hostkit::HostPin& pin : m_host.Pins()) {
        const int32_t index = pin.info.index;
        if (!IsInput(index) || IsStream(index) || pin.info.guiSide()) continue;
        Changed(index);
        break;
    }
}

float Voice::Output(int32_t pin) const {
    const uint32_t bits = m_host.At(pin).transmitted;
    if (IsFloat(pin)) {
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    return static_cast<float>(static_cast<int32_t>(bits));
}

float Voice::Host::CurrentValue(int32_t index) {
    // The sample at the clock: the call's first, as the module asks from its
    // state changes, which come before the call's samples.
    const hostkit::HostPin& pin = At(index);
    const float value = m_voice.Side(index).value;
    if (!pin.fed && pin.info.direction == DR_IN) return value;
    return pin.buffer ? pin.buffer[0] : value;
}

}  // namespace vxplug
