// The pack's SDK layer: the C++ bases every module half derives from.
//
// SEModule_base is the audio half's base, SEPin its view of one audio-side
// pin, SEGUI_base the GUI half's base and GuiPinRef its view of one pin.
// Each base keeps the host-facing record of abi.h inside the object; the
// record's function pointers land in the base, which calls the virtual
// operations below. Every request to the host goes through seaudioMaster.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include "../../abi/abi.h"

class SEModule_base;
class SEGUI_base;

// An audio-side pin of an opened audio half. Made by the base Open for every
// pin without IO_UI_COMMUNICATION; all calls are on the audio thread and
// allocate nothing.
class SEPin {
public:
    // Stream state of an input (ST_*), as the host keeps it.
    int32_t GetState();
    // Announce that this output carries state from sample position clock on.
    void TransmitState(int32_t clock, int32_t state);
    // DT_FSAMPLE pins only: the pin's sample at the current SampleClock.
    float CurrentValue();
    int32_t getPinID() const { return m_index; }
    int32_t Direction() const { return m_direction; }
    int32_t Datatype() const { return m_datatype; }

private:
    friend class SEModule_base;
    SEModule_base* m_module = nullptr;
    void* m_address = nullptr;
    int32_t m_index = -1;
    int32_t m_direction = 0;
    int32_t m_datatype = 0;
};

class SEModule_base {
public:
    static constexpr int32_t kMaxPins = 64;
    using ProcessFunction = void (SEModule_base::*)(int32_t offset, int32_t count);

    SEModule_base(seaudioMaster host, int32_t hostValue);
    SEModule_base(const SEModule_base&) = delete;
    SEModule_base& operator=(const SEModule_base&) = delete;

    // Virtual operations, in slot order.
    // Destroyed by the host's close, on the audio thread.
    virtual ~SEModule_base();
    // [audio thread] an input changed stream state; SampleClock() is the time
    // of the change and a control-rate input's member already holds its value.
    virtual void InputStateChanged(SEPin* pin);
    // [audio thread] builds the pin objects from GetPinProperties. Overrides
    // call SetProcessFunction first, then this, then announce their outputs.
    virtual void Open();
    // [any] block size in samples, 1024 until the host sets it.
    virtual int32_t BlockSize();
    // [any, no allocation] describe pin index; false past the last pin.
    virtual bool GetPinProperties(int32_t index, SEPinProperties* properties);

    // The host-facing record that makeModule hands out.
    VxHandle* Handle() { return &m_link.plug.header; }

    // [audio thread] install the function the host's process calls run.
    template <class Module>
    void SetProcessFunction(void (Module::*function)(int32_t offset, int32_t count)) {
        static_assert(std::is_base_of_v<SEModule_base, Module>);
        m_process = static_cast<ProcessFunction>(function);
    }
    // [audio thread] no further process calls until an input changes state.
    void RequestSleep();
    // [audio thread] the current sample position.
    int32_t SampleClock();
    // [any] sample rate in hertz, 44100 until the host sets it.
    float SampleRate() const { return m_sampleRate; }
    // [audio thread] the audio-side pin with this index, after the base Open;
    // null for GUI-side pins and indexes outside the table.
    SEPin* GetPin(int32_t index);

private:
    friend class SEPin;
    struct Link {
        VxAudioPlug plug;  // first member: a VxAudioPlug* is a Link*
        SEModule_base* self;
    };
    static SEModule_base* From(VxAudioPlug* plug);
    static void VX_CALL Close(VxAudioPlug* plug);
    static int32_t VX_CALL PinProperties(VxAudioPlug* plug, int32_t index, SEPinProperties* props);
    static void VX_CALL SetSampleRate(VxAudioPlug* plug, float rate);
    static void VX_CALL SetBlockSize(VxAudioPlug* plug, int32_t size);
    static void VX_CALL OpenThunk(VxAudioPlug* plug);
    static void VX_CALL SetPinBuffer(VxAudioPlug* plug, int32_t pin, float* buffer);
    static void VX_CALL SetPinValue(VxAudioPlug* plug, int32_t pin, const void* value);
    static void VX_CALL GetPinValue(VxAudioPlug* plug, int32_t pin, void* value);
    static void VX_CALL InputStateChangedThunk(VxAudioPlug* plug, int32_t pin);
    static void VX_CALL Process(VxAudioPlug* plug, int32_t offset, int32_t count);
    int32_t CallHost(int32_t opcode, int32_t index = 0, int32_t value = 0, int32_t value2 = 0,
                     void* ptr = nullptr);
    bool BoundMember(int32_t pin, void** address, int32_t* datatype);
    void DoNothing(int32_t, int32_t) {}

    Link m_link;
    seaudioMaster m_host;
    ProcessFunction m_process = &SEModule_base::DoNothing;
    float m_sampleRate = 44100.0f;
    int32_t m_blockSize = 1024;
    int32_t m_pinCount = 0;
    SEPin m_pins[kMaxPins];
};

// A GUI half's handle on one pin: its index and the owning GUI object.
// Values go to and come from the host at each call.
class GuiPinRef {
public:
    GuiPinRef() = default;
    GuiPinRef(SEGUI_base* owner, int32_t index) : m_owner(owner), m_index(index) {}
    int32_t getIndex() const { return m_index; }
    int32_t GetValueInt() const;
    float GetValueFloat() const;
    // A copy of the pin's text, up to its first zero character.
    std::string GetValueText() const;
    // The pin's text into buffer, cut to capacity - 1 characters and
    // zero-terminated; answers the text's full length (and writes nothing
    // when capacity is 0 or less).
    int32_t GetValueText(char* buffer, int32_t capacity) const;
    void SetValueInt(int32_t value) const;
    void SetValueFloat(float value) const;
    // text is zero-terminated; the host copies it before the call returns.
    void SetValueText(const char* text) const;

private:
    SEGUI_base* m_owner = nullptr;
    int32_t m_index = -1;
};

class SEGUI_base {
public:
    SEGUI_base(seaudioMaster host, int32_t hostValue);
    SEGUI_base(const SEGUI_base&) = delete;
    SEGUI_base& operator=(const SEGUI_base&) = delete;

    // Virtual operations, in slot order; all on the GUI thread.
    // Destroyed by the host's close.
    virtual ~SEGUI_base();
    // After the host has set the object up; loadedFromFile is true when the
    // host passes 1 (saved values), false for a newly placed module.
    virtual void Initialise(bool loadedFromFile);
    // Periodic call while idle calls are on. The base answers false.
    virtual bool Idle();
    // A message from the host. No module acts on it.
    virtual int32_t OnModuleMessage(int32_t id, int32_t size, const void* data);
    // The value of pin changed. pin is a handle of its own, not GetPin's.
    virtual void PinValueChanged(GuiPinRef* pin);

    VxHandle* Handle() { return &m_link.plug.header; }

    // Ask the host to start (true) or stop (false) the periodic Idle calls.
    void SetIdle(bool on);
    // One shared handle that the next GetPin call overwrites: use it at once.
    GuiPinRef* GetPin(int32_t index);
    // Milliseconds from the platform's clock (32-bit wrap-around).
    int32_t ClockMs();
    // The platform's Control key query: non-zero when the key is held.
    int32_t ControlKeyState();

private:
    friend class GuiPinRef;
    struct Link {
        VxGuiPlug plug;  // first member: a VxGuiPlug* is a Link*
        SEGUI_base* self;
    };
    static SEGUI_base* From(VxGuiPlug* plug);
    static void VX_CALL Close(VxGuiPlug* plug);
    static void VX_CALL InitialiseThunk(VxGuiPlug* plug, int32_t flag);
    static int32_t VX_CALL IdleThunk(VxGuiPlug* plug);
    static int32_t VX_CALL MessageThunk(VxGuiPlug* plug, int32_t id, int32_t size,
                                        const void* data);
    static void VX_CALL PinValueChangedThunk(VxGuiPlug* plug, int32_t pin);
    // [GUI thread] a request to the host (the opcodes of abi.h).
    int32_t CallHost(int32_t opcode, int32_t index = 0, int32_t value = 0, void* ptr = nullptr);

    Link m_link;
    seaudioMaster m_host;
    GuiPinRef m_sharedPin;
};
