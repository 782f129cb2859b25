/*
 * Carries calls between a host and an audio module half. The constructor fills a record with
 * static entry points, which find their object again and run a member function on it. Open turns
 * the module's pin table into SEPin objects, and m_pinCount tells later calls whether that has
 * happened: while it is 0, buffers and values are bound through the table itself. Requests the
 * other way, from pins and module alike, pass through CallHost.
 */
#include <cstring>

#include "se_sdk.h"

// ---- SEPin -----------------------------------------------------------------

int32_t SEPin::GetState() {
    return m_module->CallHost(VX_AM_GET_STATE, m_index);
}

void SEPin::TransmitState(int32_t clock, int32_t state) {
    m_module->CallHost(VX_AM_TRANSMIT_STATE, m_index, clock, state);
}

float SEPin::CurrentValue() {
    // The host writes the sample through ptr; with no host the zero stands.
    float value = 0.0f;
    m_module->CallHost(VX_AM_CURRENT_VALUE, m_index, 0, 0, &value);
    return value;
}

// ---- SEModule_base ---------------------------------------------------------

SEModule_base::SEModule_base(seaudioMaster host, int32_t hostValue) : m_host(host) {
    VxAudioPlug& p = m_link.plug;
    p.header = {VX_ABI_MAGIC, VX_ABI_VERSION, VX_KIND_AUDIO, hostValue};
    p.close = &Close;
    p.get_pin_properties = &PinProperties;
    p.set_sample_rate = &SetSampleRate;
    p.set_block_size = &SetBlockSize;
    p.open = &OpenThunk;
    p.set_pin_buffer = &SetPinBuffer;
    p.set_pin_value = &SetPinValue;
    p.get_pin_value = &GetPinValue;
    p.input_state_changed = &InputStateChangedThunk;
    p.process = &Process;
    // The entry points reach the object through this pointer, so it must be set before Handle
    // gives the record away.
    m_link.self = this;
}

SEModule_base::~SEModule_base() = default;

void SEModule_base::InputStateChanged(SEPin*) {}

void SEModule_base::Open() {
    m_pinCount = 0;
    for (int32_t i = 0; i < kMaxPins; ++i) {
        SEPinProperties props{};
        // The first refused index ends the table, so a gap in an override's numbering would hide
        // the pins after it.
        if (!GetPinProperties(i, &props)) break;
        // GUI-side pins get no audio-side object: GetPin answers null for them.
        const bool audioSide = (props.flags & IO_UI_COMMUNICATION) == 0;
        // GUI-side pins still take a slot, which keeps host index and array index equal: for
        // audio, GUI, audio, m_pinCount is 3 and the last pin is m_pins[2].
        SEPin& pin = m_pins[i];
        pin.m_module = audioSide ? this : nullptr;
        pin.m_address = audioSide ? props.variable_address : nullptr;
        pin.m_index = i;
        pin.m_direction = props.direction;
        pin.m_datatype = props.datatype;
        m_pinCount = i + 1;
    }
}

int32_t SEModule_base::BlockSize() {
    return m_blockSize;
}

bool SEModule_base::GetPinProperties(int32_t, SEPinProperties*) {
    return false;
}

void SEModule_base::RequestSleep() {
    CallHost(VX_AM_REQUEST_SLEEP);
}

int32_t SEModule_base::SampleClock() {
    return CallHost(VX_AM_SAMPLE_CLOCK);
}

SEPin* SEModule_base::GetPin(int32_t index) {
    if (index < 0 || index >= m_pinCount || m_pins[index].m_module == nullptr) return nullptr;
    return &m_pins[index];
}

int32_t SEModule_base::CallHost(int32_t opcode, int32_t index, int32_t value, int32_t value2,
                                void* ptr) {
    // Without a host every request answers 0.
    if (m_host == nullptr) return 0;
    return m_host(Handle(), opcode, index, value, value2, ptr);
}

// ---- the record's entry points ----------------------------------------------

SEModule_base* SEModule_base::From(VxAudioPlug* plug) {
    // The object starts with its virtual table pointer, not with m_link, so plug cannot be cast to
    // the module directly; the Link around it holds the address.
    return reinterpret_cast<Link*>(plug)->self;
}

void VX_CALL SEModule_base::Close(VxAudioPlug* plug) {
    // The record lies inside the object, so plug is dangling once this returns.
    delete From(plug);
}

int32_t VX_CALL SEModule_base::PinProperties(VxAudioPlug* plug, int32_t index,
                                             SEPinProperties* props) {
    if (props == nullptr) return 0;
    // Fields that an override leaves unset reach the host as zero.
    std::memset(props, 0, sizeof *props);
    return From(plug)->GetPinProperties(index, props) ? 1 : 0;
}

void VX_CALL SEModule_base::SetSampleRate(VxAudioPlug* plug, float rate) {
    From(plug)->m_sampleRate = rate;
}

void VX_CALL SEModule_base::SetBlockSize(VxAudioPlug* plug, int32_t size) {
    From(plug)->m_blockSize = size;
}

void VX_CALL SEModule_base::OpenThunk(VxAudioPlug* plug) {
    From(plug)->Open();
}

// The member bound to an audio-side pin, and its type. Before Open has built
// the pin objects, the pin table itself says it, so that a host may set
// buffers and starting values ahead of Open.
bool SEModule_base::BoundMember(int32_t pin, void** address, int32_t* datatype) {
    if (m_pinCount > 0) {
        SEPin* p = GetPin(pin);
        if (p == nullptr || p->m_address == nullptr) return false;
        *address = p->m_address;
        *datatype = p->m_datatype;
        return true;
    }
    // The same limit as in Open, so no pin can be bound early that Open would then leave out.
    if (pin < 0 || pin >= kMaxPins) return false;
    SEPinProperties props{};
    if (!GetPinProperties(pin, &props) || (props.flags & IO_UI_COMMUNICATION) ||
        props.variable_address == nullptr)
        return false;
    *address = props.variable_address;
    *datatype = props.datatype;
    return true;
}

void VX_CALL SEModule_base::SetPinBuffer(VxAudioPlug* plug, int32_t pin, float* buffer) {
    // A running module's buffers, which a host may move every call: straight
    // from the pin object, as BoundMember finds it.
    SEModule_base* self = From(plug);
    if (self->m_pinCount > 0) {
        if (pin < 0 || pin >= self->m_pinCount) return;
        const SEPin& p = self->m_pins[pin];
        // Only the pointer is stored, no samples are copied: the buffer has to stay valid for as
        // long as the module's process function uses it.
        if (p.m_module && p.m_address && p.m_datatype == DT_FSAMPLE)
            *static_cast<float**>(p.m_address) = buffer;
        return;
    }
    void* address = nullptr;
    int32_t datatype = 0;
    if (From(plug)->BoundMember(pin, &address, &datatype) && datatype == DT_FSAMPLE)
        *static_cast<float**>(address) = buffer;
}

void VX_CALL SEModule_base::SetPinValue(VxAudioPlug* plug, int32_t pin, const void* value) {
    void* address = nullptr;
    int32_t datatype = 0;
    // Four bytes are copied, which would damage a DT_FSAMPLE member, a pointer to a buffer. The
    // module is not notified here; that is InputStateChangedThunk's part.
    if (value && From(plug)->BoundMember(pin, &address, &datatype) && datatype != DT_FSAMPLE &&
        datatype != DT_TEXT)
        std::memcpy(address, value, 4);
}

void VX_CALL SEModule_base::GetPinValue(VxAudioPlug* plug, int32_t pin, void* value) {
    SEPin* p = From(plug)->GetPin(pin);
    // Unlike SetPinValue this needs the pin objects: before Open, GetPin answers null and value is
    // left untouched.
    if (p && p->m_address && value && p->m_datatype != DT_FSAMPLE && p->m_datatype != DT_TEXT)
        std::memcpy(value, p->m_address, 4);
}

void VX_CALL SEModule_base::InputStateChangedThunk(VxAudioPlug* plug, int32_t pin) {
    SEModule_base* self = From(plug);
    // The override receives null for a GUI-side pin, an index outside the table, or a call before
    // Open.
    self->InputStateChanged(self->GetPin(pin));
}

void VX_CALL SEModule_base::Process(VxAudioPlug* plug, int32_t offset, int32_t count) {
    // Until SetProcessFunction has run, m_process is DoNothing, so an early process call leaves
    // the buffers unchanged.
    SEModule_base* self = From(plug);
    (self->*(self->m_process))(offset, count);
}
