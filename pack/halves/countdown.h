// The static countdown: the samples a module still computes after its inputs
// have stopped, counted off by its process calls, before it asks to sleep.
// The modules differ in two ways, and each says which it takes where it
// declares its countdown: whether a countdown that reaches 0 exactly has run
// out or must go below 0, and whether the module sends ST_ONE_OFF on its
// outputs as it goes to sleep (after asking for sleep) or has sent it at the
// stop already.
#pragma once

#include <climits>
#include <cstdint>

// One step of the countdown: the countdown less the call's sample count. The
// difference saturates at the 32-bit range, so a countdown that starts at
// the most negative integer stays below zero.
constexpr int32_t CountdownAfter(int32_t countdown, int32_t count) {
    const int64_t left = static_cast<int64_t>(countdown) - count;
    return left < INT32_MIN ? INT32_MIN : left > INT32_MAX ? INT32_MAX : static_cast<int32_t>(left);
}

// When a countdown has run out: at 0 or below, or only below 0.
enum class RunsOut { kAtZero, kBelowZero };
// What the module sends as it goes to sleep: nothing, or ST_ONE_OFF on its
// outputs, after asking for sleep.
enum class AtSleep { kSendNothing, kSendOneOff };

struct CountdownRule {
    RunsOut runsOut;
    AtSleep atSleep;
};

// A module's countdown, under its rule. The module loads it where its inputs
// stop and counts each call off through AudioHalf::CountDown.
template <CountdownRule kRule>
class SleepCountdown {
public:
    void Load(int32_t samples) { m_left = samples; }

    // count samples less; whether the countdown has run out.
    bool CountOff(int32_t count) {
        m_left = CountdownAfter(m_left, count);
        return kRule.runsOut == RunsOut::kAtZero ? m_left <= 0 : m_left < 0;
    }

private:
    int32_t m_left = 0;
};
