/*
 * Carries calls both ways between the host and a GUI half. The constructor fills a record of
 * function pointers; the host calls one with the record's address, From leads back to the object,
 * and Close or a virtual operation runs. In the other direction, pin handles send their reads and
 * writes through the owner's CallHost, so no pin value is kept here and each read asks the host
 * again.
 */
#include <vector>

#include "../platform/platform.h"
#include "se_sdk.h"

// ---- GuiPinRef ---------------------------------------------------------------

int32_t GuiPinRef::GetValueInt() const {
    return m_owner->CallHost(VX_GM_GET_INT, m_index);
}

float GuiPinRef::GetValueFloat() const {
    // The host's return value is an integer, so the float comes back through the pointer; 0 stands
    // if nothing is written.
    float value = 0.0f;
    m_owner->CallHost(VX_GM_GET_FLOAT, m_index, 0, &value);
    return value;
}

int32_t GuiPinRef::GetValueText(char* buffer, int32_t capacity) const {
    if (buffer == nullptr || capacity <= 0) return m_owner->CallHost(VX_GM_GET_TEXT, m_index);
    const int32_t length = m_owner->CallHost(VX_GM_GET_TEXT, m_index, capacity, buffer);
    // Ends the text whatever the host wrote: with capacity 8, at most 7 characters remain.
    buffer[capacity - 1] = '\0';
    return length;
}

std::string GuiPinRef::GetValueText() const {
    // Ask for the length first, then for the text itself; a text that grows
    // in between is cut at the first answer's length.
    char probe[256];
    int32_t length = m_owner->CallHost(VX_GM_GET_TEXT, m_index, sizeof probe, probe);
    if (length <= 0) return std::string();
    // A length of 255 still fits the probe with its terminator, so one call is enough; from 256
    // on, a second call fills a heap buffer.
    if (length < static_cast<int32_t>(sizeof probe)) return std::string(probe);
    std::vector<char> buffer(static_cast<size_t>(length) + 1);
    m_owner->CallHost(VX_GM_GET_TEXT, m_index, length + 1, buffer.data());
    buffer.back() = '\0';
    return std::string(buffer.data());
}

void GuiPinRef::SetValueInt(int32_t value) const {
    m_owner->CallHost(VX_GM_SET_INT, m_index, value);
}

void GuiPinRef::SetValueFloat(float value) const {
    m_owner->CallHost(VX_GM_SET_FLOAT, m_index, 0, &value);
}

void GuiPinRef::SetValueText(const char* text) const {
    m_owner->CallHost(VX_GM_SET_TEXT, m_index, 0, const_cast<char*>(text ? text : ""));
}

// ---- SEGUI_base ----------------------------------------------------------------

SEGUI_base::SEGUI_base(seaudioMaster host, int32_t hostValue) : m_host(host) {
    VxGuiPlug& p = m_link.plug;
    p.header = {VX_ABI_MAGIC, VX_ABI_VERSION, VX_KIND_GUI, hostValue};
    p.close = &Close;
    p.initialise = &InitialiseThunk;
    p.idle = &IdleThunk;
    p.module_message = &MessageThunk;
    p.pin_value_changed = &PinValueChangedThunk;
    m_link.self = this;
}

SEGUI_base::~SEGUI_base() = default;

void SEGUI_base::Initialise(bool) {}

bool SEGUI_base::Idle() {
    return false;
}

int32_t SEGUI_base::OnModuleMessage(int32_t, int32_t, const void*) {
    return 0;
}

void SEGUI_base::PinValueChanged(GuiPinRef*) {}

void SEGUI_base::SetIdle(bool on) {
    CallHost(VX_GM_SET_IDLE, 0, on ? 1 : 0);
}

GuiPinRef* SEGUI_base::GetPin(int32_t index) {
    m_sharedPin = GuiPinRef(this, index);
    return &m_sharedPin;
}

int32_t SEGUI_base::ClockMs() {
    return vx_platform::ClockMs(Handle(), m_host);
}

int32_t SEGUI_base::ControlKeyState() {
    return vx_platform::ControlKeyState(Handle(), m_host);
}

int32_t SEGUI_base::CallHost(int32_t opcode, int32_t index, int32_t value, void* ptr) {
    // Without a host every request answers 0 and leaves the caller's ptr target as it was.
    if (m_host == nullptr) return 0;
    return m_host(Handle(), opcode, index, value, 0, ptr);
}

SEGUI_base* SEGUI_base::From(VxGuiPlug* plug) {
    return reinterpret_cast<Link*>(plug)->self;
}

void VX_CALL SEGUI_base::Close(VxGuiPlug* plug) {
    // The record lies inside the object, so plug dangles once this returns.
    delete From(plug);
}

void VX_CALL SEGUI_base::InitialiseThunk(VxGuiPlug* plug, int32_t flag) {
    From(plug)->Initialise(flag == 1);
}

int32_t VX_CALL SEGUI_base::IdleThunk(VxGuiPlug* plug) {
    return From(plug)->Idle() ? 1 : 0;
}

int32_t VX_CALL SEGUI_base::MessageThunk(VxGuiPlug* plug, int32_t id, int32_t size,
                                         const void* data) {
    return From(plug)->OnModuleMessage(id, size, data);
}

void VX_CALL SEGUI_base::PinValueChangedThunk(VxGuiPlug* plug, int32_t pin) {
    SEGUI_base* self = From(plug);
    // A local handle, so GetPin calls inside the handler cannot redirect it. It ends with this
    // call and must not be kept.
    GuiPinRef changed(self, pin);
    self->PinValueChanged(&changed);
}
