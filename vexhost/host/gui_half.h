// The host of a module's GUI half: the module's reads and writes of the pin
// values, PinValueChanged (nested, deferred or not at all) with its storm
// guards, idle calls, the host's clock and control key, and the answers to
// the GUI half's requests and to the platform requests of both halves.
#pragma once

#include <cstdint>
#include <deque>

#include "host/shared.h"

namespace vexhost {

// More module writes reported back within one command than this is a storm.
constexpr int32_t kMaxReportedWrites = 10000;
// PinValueChanged calls nested deeper than this stop the command as a storm.
constexpr int32_t kMaxNesting = 64;

enum class Echo { Nested, Deferred, Off };

class GuiHalf {
public:
    explicit GuiHalf(Shared& shared) : m_shared(shared) {}
    GuiHalf(const GuiHalf&) = delete;
    GuiHalf& operator=(const GuiHalf&) = delete;

    void Attach(VxGuiPlug* gui) { m_gui = gui; }
    VxGuiPlug* Module() const { return m_gui; }
    // Destroys the GUI half now.
    void Close();
    // A new command: no write reported back yet, no storm.
    void BeginCommand();

    void Initialise(int32_t flag);
    void Set(int32_t pin, const PinValue& value);
    void Preset(int32_t pin, const PinValue& value) { m_shared.Value(pin) = value; }
    void Idle(int32_t count);
    void Notify(int32_t pin);
    void SetEcho(Echo echo) { m_echo = echo; }
    bool IdleOn() const { return m_idleOn; }
    void SetIdleOn(bool on) { m_idleOn = on; }
    void SetClockMs(int32_t ms) { m_clockMs = ms; }
    int32_t ClockMs() const { return m_clockMs; }
    void SetControlKey(bool down) {
        m_ctrlDown = down;
        m_ctrlQueue.clear();
    }
    void QueueControlKey(bool down) { m_ctrlQueue.push_back(down); }
    int32_t MaxNesting() const { return m_maxNesting; }
    int64_t IdleCalls() const { return m_idleCalls; }

    // The GUI half's requests through the host callback.
    int32_t Answer(int32_t opcode, int32_t index, int32_t value, void* ptr);
    // The platform's requests (clock, control key), from either half.
    int32_t AnswerPlatform(int32_t opcode);

private:
    bool PinOk(int32_t pin, const char* what);
    void ModuleWrote(int32_t pin);
    void NotifyChanged(int32_t pin);
    void DrainDeferred();

    Shared& m_shared;
    VxGuiPlug* m_gui = nullptr;
    Echo m_echo = Echo::Nested;
    bool m_idleOn = false;
    int32_t m_clockMs = 0;
    bool m_ctrlDown = false;
    std::deque<bool> m_ctrlQueue;
    std::deque<int32_t> m_deferred;
    int32_t m_nesting = 0;
    int32_t m_maxNesting = 0;
    int64_t m_idleCalls = 0;
    int32_t m_reported = 0;
    bool m_storm = false;
};

}  // namespace vexhost
