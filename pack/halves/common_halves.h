// The module halves that recur across the pack.
#pragma once

#include <cstdint>

#include "../sdk/se_sdk.h"
#include "audio_half.h"
#include "countdown.h"

// The audio half of a module whose work is all in its GUI half: it declares
// the module's pins from kTable and sleeps at its first process call.
template <const auto& kTable>
class SleepingAudioHalf : public AudioHalf {
public:
    using AudioHalf::AudioHalf;
    bool GetPinProperties(int32_t index, SEPinProperties* properties) override {
        return DescribePin(kTable, index, properties);
    }
    void Open() override {
        SetFlushedProcess<&SleepingAudioHalf::SleepProcess>();
        SEModule_base::Open();
    }

private:
    void SleepProcess(int32_t, int32_t) { RequestSleep(); }
};

// The base of every GUI half of the pack: idle calls stay off until the
// module asks for them; Initialise switches them off before the base
// Initialise, and the destructor switches them off before the base is gone.
class GuiHalf : public SEGUI_base {
public:
    using SEGUI_base::SEGUI_base;
    ~GuiHalf() override { SetIdle(false); }
    void Initialise(bool loadedFromFile) override {
        SetIdle(false);
        SEGUI_base::Initialise(loadedFromFile);
    }
};

// The GUI half of a module whose work is all in its audio half.
class PassiveGuiHalf : public GuiHalf {
public:
    using GuiHalf::GuiHalf;
    bool Idle() override { return true; }
};
