/*
 * Drives a module's GUI side: the host stores values, announces changes and runs idle calls, and
 * the module's own requests come back through Answer. A write by the module goes to ModuleWrote,
 * which, depending on the echo mode, ignores it, announces it at once inside the current call, or
 * queues it until DrainDeferred runs after the outer call returns. Limits on nesting and on echoed
 * writes set m_storm, which stops further echoes, draining and idling until BeginCommand clears
 * it.
 */
#include "host/gui_half.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace vexhost {

// Clearing the pointer makes a second Close do nothing.
void GuiHalf::Close() {
    if (m_gui) m_gui->close(m_gui);
    m_gui = nullptr;
}

void GuiHalf::BeginCommand() {
    m_reported = 0;
    m_storm = false;
}

void GuiHalf::NotifyChanged(int32_t pin) {
    // Guards the stack against a module that answers each change with another write. Returning
    // before the increment keeps m_nesting balanced.
    if (m_nesting >= kMaxNesting) {
        m_storm = true;
        m_shared.record.fatal =
            "PinValueChanged calls nested deeper than " + std::to_string(kMaxNesting);
        return;
    }
    ++m_nesting;
    if (m_nesting > m_maxNesting) m_maxNesting = m_nesting;
    if (m_shared.trace)
        *m_shared.trace << "  -> pin_value_changed(" << pin << ")"
                        << (m_nesting > 1 ? " nested" : "") << "\n";
    m_gui->pin_value_changed(m_gui, pin);
    --m_nesting;
}

// A notification may lead to new writes that join the queue, and the loop delivers those too. It
// still ends, because ModuleWrote caps the echoed writes of a command; after a storm the rest is
// dropped.
void GuiHalf::DrainDeferred() {
    while (!m_deferred.empty() && !m_storm) {
        int32_t pin = m_deferred.front();
        m_deferred.pop_front();
        NotifyChanged(pin);
    }
    m_deferred.clear();
}

void GuiHalf::ModuleWrote(int32_t pin) {
    m_shared.record.writes.push_back(pin);
    if (m_echo == Echo::Off || m_storm) return;
    // Exactly kMaxReportedWrites echoes pass, and the next one ends the command's echoing. The
    // write itself has been recorded above in either case.
    if (++m_reported > kMaxReportedWrites) {
        m_storm = true;
        m_shared.record.fatal = "more than " + std::to_string(kMaxReportedWrites) +
                                " of the module's own writes were reported back in one command";
        return;
    }
    if (m_echo == Echo::Nested)
        NotifyChanged(pin);
    else
        m_deferred.push_back(pin);
}

void GuiHalf::Initialise(int32_t flag) {
    if (m_shared.trace) *m_shared.trace << "  -> initialise(" << flag << ")\n";
    m_gui->initialise(m_gui, flag);
    DrainDeferred();
}

// The value is stored first so that the module reads the new one when notified. Host changes like
// this one do not count towards the echo limit.
void GuiHalf::Set(int32_t pin, const PinValue& value) {
    m_shared.Value(pin) = value;
    NotifyChanged(pin);
    DrainDeferred();
}

void GuiHalf::Notify(int32_t pin) {
    NotifyChanged(pin);
    DrainDeferred();
}

void GuiHalf::Idle(int32_t count) {
    // The conditions are tested again before each call, so a module that switches idle off in the
    // second of five calls gets no third.
    for (int32_t k = 0; k < count && m_idleOn && !m_storm; ++k) {
        if (m_shared.trace) *m_shared.trace << "  -> idle\n";
        ++m_idleCalls;
        int32_t answer = m_gui->idle(m_gui);
        m_shared.record.idleAnswers.push_back(answer);
        if (m_shared.trace) *m_shared.trace << "  <- idle answered " << answer << "\n";
        DrainDeferred();
    }
}

int32_t GuiHalf::AnswerPlatform(int32_t opcode) {
    if (opcode == VX_PM_CLOCK_MS) {
        if (m_shared.trace) *m_shared.trace << "  <- clock ms: " << m_clockMs << "\n";
        return m_clockMs;
    }
    if (opcode == VX_PM_CONTROL_KEY) {
        bool down = m_ctrlDown;
        // Each query uses up one queued answer; once the queue is empty, the lasting state in
        // m_ctrlDown applies.
        if (!m_ctrlQueue.empty()) {
            down = m_ctrlQueue.front();
            m_ctrlQueue.pop_front();
        }
        if (m_shared.trace)
            *m_shared.trace << "  <- control key: " << (down ? "down" : "up") << "\n";
        return down ? 0x8001 : 0;
    }
    return 0;
}

bool GuiHalf::PinOk(int32_t pin, const char* what) {
    if (m_shared.InTable(pin)) return true;
    m_shared.record.Fault(std::string(what) + " of pin " + std::to_string(pin) +
                          ", outside the table");
    return false;
}

int32_t GuiHalf::Answer(int32_t opcode, int32_t index, int32_t value, void* ptr) {
    Record& record = m_shared.record;
    // Reads are logged before the pin is checked, so an index outside the table shows up in the
    // record as well.
    if (opcode == VX_GM_GET_INT || opcode == VX_GM_GET_FLOAT || opcode == VX_GM_GET_TEXT)
        record.reads.push_back(index);
    switch (opcode) {
        case VX_GM_SET_IDLE:
            if (m_shared.trace) *m_shared.trace << "  <- set_idle(" << value << ")\n";
            m_idleOn = value != 0;
            return 0;
        case VX_GM_GET_INT:
            if (!PinOk(index, "GetValueInt")) return 0;
            return m_shared.Value(index).AsInt();
        case VX_GM_GET_FLOAT:
            if (!PinOk(index, "GetValueFloat")) {
                if (ptr) *static_cast<float*>(ptr) = 0.0f;
                return 0;
            }
            if (ptr) *static_cast<float*>(ptr) = m_shared.Value(index).AsFloat();
            return 0;
        case VX_GM_GET_TEXT: {
            if (!PinOk(index, "GetValueText")) {
                if (ptr && value > 0) *static_cast<char*>(ptr) = '\0';
                return 0;
            }
            const std::string& text = m_shared.Value(index).text;
            if (ptr && value > 0) {
                // One byte is kept for the terminator: ten characters into a buffer of 4 copy
                // three and a null. The answer is still the full length, 10, which tells the
                // caller that the text was cut.
                const size_t n = std::min(text.size(), static_cast<size_t>(value - 1));
                std::memcpy(ptr, text.data(), n);
                static_cast<char*>(ptr)[n] = '\0';
            }
            return static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
        }
        case VX_GM_SET_INT:
        case VX_GM_SET_FLOAT:
        case VX_GM_SET_TEXT: {
            if (!PinOk(index, "a write")) return 0;
            const hostkit::PinInfo& pin = m_shared.Pin(index);
            PinValue& stored = m_shared.Value(index);
            if (opcode == VX_GM_SET_TEXT) {
                // A write of the wrong type is recorded as a fault but still stored and echoed. A
                // null pointer stores empty text, or zero bits for a float.
                if (pin.datatype != DT_TEXT)
                    record.Fault("SetValueText on pin " + std::to_string(index) +
                                 ", not a text pin");
                stored.text = ptr ? static_cast<const char*>(ptr) : "";
            } else if (opcode == VX_GM_SET_FLOAT) {
                if (pin.datatype == DT_TEXT)
                    record.Fault("SetValueFloat on text pin " + std::to_string(index));
                stored.bits = ptr ? Bits(*static_cast<const float*>(ptr)) : 0;
            } else {
                if (pin.datatype == DT_TEXT)
                    record.Fault("SetValueInt on text pin " + std::to_string(index));
                stored.bits = static_cast<uint32_t>(value);
            }
            if (m_shared.trace)
                *m_shared.trace << "  <- set pin " << index << " = " << FormatValue(pin, stored)
                                << "\n";
            // This comes after the store because a nested echo can make the module read the pin
            // back before ModuleWrote returns.
            ModuleWrote(index);
            return 0;
        }
        default: record.Fault("unknown GUI-side request " + std::to_string(opcode)); return 0;
    }
}

}  // namespace vexhost
