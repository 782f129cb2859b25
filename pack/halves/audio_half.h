// The pack's conveniences over the audio-side SDK: pin tables as constexpr
// data, the rows they are made of, and the base of every audio half. All of
// it uses only the public operations of SEModule_base and SEPin, so another
// implementation of that surface serves as well.
#pragma once

#include <cstdint>
#include <span>
#include <type_traits>

#include "../platform/subnormal_mode.h"
#include "../sdk/se_sdk.h"
#include "countdown.h"

// One row of a module's pin table. address binds the pin to a member of the
// audio half (BindPin<&Class::m_member>); GUI-side pins leave it null.
struct PinSpec {
    const char* name;
    int32_t direction;
    int32_t datatype;
    void* (*address)(SEModule_base*) = nullptr;
    const char* default_value = nullptr;
    const char* datatype_extra = nullptr;
    int32_t flags = 0;
};

namespace vx_detail {
template <class C, class T>
C* OwnerOf(T C::*);
template <auto Member>
using Owner = std::remove_pointer_t<decltype(OwnerOf(Member))>;
}  // namespace vx_detail

// Resolves a member pointer of a module class to the member's address in a
// given object, so that pin tables can be constexpr data.
template <auto Member>
void* BindPin(SEModule_base* module) {
    return &(static_cast<vx_detail::Owner<Member>*>(module)->*Member);
}

// ---- rows -------------------------------------------------------------------------

// An audio-side pin bound to Member: a sample stream (DT_FSAMPLE) or a
// control value, with its default text where it has one.
template <auto Member>
constexpr PinSpec BoundPin(const char* name, int32_t direction, int32_t datatype,
                           const char* defaultValue = nullptr) {
    return {name, direction, datatype, BindPin<Member>, defaultValue};
}

// An audio-side choice pin (DT_ENUM) bound to Member, with its choice list.
template <auto Member>
constexpr PinSpec BoundChoice(const char* name, int32_t direction, const char* choices) {
    return {name, direction, DT_ENUM, BindPin<Member>, nullptr, choices};
}

// A GUI-side pin: no audio-side object, no member; extraFlags adds to
// IO_UI_COMMUNICATION.
constexpr PinSpec GuiPin(const char* name, int32_t direction, int32_t datatype,
                         int32_t extraFlags = 0) {
    return {name, direction, datatype, nullptr, nullptr, nullptr, IO_UI_COMMUNICATION | extraFlags};
}

// A GUI-side choice pin (DT_ENUM) with its choice list.
constexpr PinSpec GuiChoice(const char* name, int32_t direction, const char* choices) {
    return {name, direction, DT_ENUM, nullptr, nullptr, choices, IO_UI_COMMUNICATION};
}

// ---- the base of every audio half ---------------------------------------------

class AudioHalf : public SEModule_base {
public:
    using SEModule_base::SEModule_base;

protected:
    // Fills properties from row index of a pin table; false past its end.
    bool DescribePin(std::span<const PinSpec> table, int32_t index, SEPinProperties* properties) {
        if (index < 0 || static_cast<size_t>(index) >= table.size()) return false;
        const PinSpec& row = table[static_cast<size_t>(index)];
        properties->variable_address = row.address ? row.address(this) : nullptr;
        properties->direction = row.direction;
        properties->datatype = row.datatype;
        properties->name = row.name;
        properties->default_value = row.default_value;
        properties->datatype_extra = row.datatype_extra;
        properties->flags = row.flags;
        return true;
    }

    // Transmits state on each of pins at the current SampleClock, in order.
    void TransmitOn(std::span<const int32_t> pins, int32_t state) {
        for (int32_t index : pins) {
            if (SEPin* pin = GetPin(index)) pin->TransmitState(SampleClock(), state);
        }
    }

    // Counts a process call's samples off countdown; once it has run out,
    // asks for sleep and, where its rule says so, then sends ST_ONE_OFF on
    // outputs.
    template <CountdownRule kRule>
    void CountDown(SleepCountdown<kRule>& countdown, int32_t count,
                   std::span<const int32_t> outputs = {}) {
        if (!countdown.CountOff(count)) return;
        RequestSleep();
        if constexpr (kRule.atSleep == AtSleep::kSendOneOff) TransmitOn(outputs, ST_ONE_OFF);
    }

    // Installs Function as the process function, run with subnormals as zero
    // (see subnormal_mode.h): what a module installs whose results a flush
    // mode can change and that does not deal with subnormals in code.
    // SetProcessFunction installs one as it is.
    template <auto Function>
    void SetFlushedProcess() {
        SetProcessFunction(&AudioHalf::Flushed<Function>);
    }

private:
    template <auto Function>
    void Flushed(int32_t offset, int32_t count) noexcept {
        const SubnormalMode mode(SubnormalMode::kAsZero);
        (static_cast<vx_detail::Owner<Function>*>(this)->*Function)(offset, count);
    }
};

// The audio half of a module whose pins are the table Module::kPins, a
// static constexpr member declared after the members it binds:
// GetPinProperties answers from it.
template <class Module>
class TabledAudioHalf : public AudioHalf {
public:
    using AudioHalf::AudioHalf;
    bool GetPinProperties(int32_t index, SEPinProperties* properties) override {
        return DescribePin(Module::kPins, index, properties);
    }
};
