// wz_DSPdB2Volts: a stream of levels in units of 10 dB turned into linear
// levels, 10^(x / 2) per sample.
#include <cfloat>
#include <cmath>
#include <iterator>

#include "../halves/common_halves.h"
#include "../math/exact_math.h"
#include "../platform/simd.h"
#include "../registry/registry.h"

namespace {
enum Pin : int32_t { kDb, kVolts, kPinCount };
}  // namespace

class DSP_wz_DSPdB2Volts : public TabledAudioHalf<DSP_wz_DSPdB2Volts> {
public:
    using TabledAudioHalf::TabledAudioHalf;
    void Open() override;
    void InputStateChanged(SEPin* pin) override;

    float* m_dB = nullptr;
    float* m_volts = nullptr;
    int32_t m_countdown = 0;

    static constexpr PinSpec kPins[] = {
        BoundPin<&DSP_wz_DSPdB2Volts::m_dB>("dB", DR_IN, DT_FSAMPLE),
        BoundPin<&DSP_wz_DSPdB2Volts::m_volts>("Volts", DR_OUT, DT_FSAMPLE),
    };

private:
    void MainProcess(int32_t offset, int32_t count) noexcept;
    void CountdownProcess(int32_t offset, int32_t count) noexcept;
};
static_assert(std::size(DSP_wz_DSPdB2Volts::kPins) == kPinCount);

class GUI_wz_DSPdB2Volts : public PassiveGuiHalf {
public:
    using PassiveGuiHalf::PassiveGuiHalf;
};

namespace {

constexpr int32_t kOutputs[] = {kVolts};

// The smallest input whose level is a normal float (0x1.00001p-126); every
// input below it has a level under the smallest normal float.
constexpr float kSilentBelow = -0x1.2f703p+6f;

// One sample: 10^(x / 2) = 2^(x log2(10) / 2), correctly rounded to float,
// as with subnormals taken as zero whatever the caller's mode: a level under
// the smallest normal float is 0, and a subnormal input is the zero it
// stands for (its level is 1 either way, and no subnormal reaches the
// arithmetic). Checked for every float input in all four subnormal modes.
inline float PlainLevel(float x) {
    return ScaledExp2(x, kHalfLog2Of10, {}, 1.0);
}
inline float Level(float x) {
    if (x < kSilentBelow) return 0.0f;
    if (std::fabs(x) < FLT_MIN) x = 0.0f;
    return PlainLevel(x);
}

// Whether all four inputs are normal and at or above kSilentBelow, so that
// Level's checks change nothing for them (a NaN is not).
inline bool AllPlain(__m128 x) {
    const __m128 magnitude = _mm_and_ps(x, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)));
    const __m128 plain = _mm_and_ps(_mm_cmpge_ps(magnitude, _mm_set1_ps(FLT_MIN)),
                                    _mm_cmpge_ps(x, _mm_set1_ps(kSilentBelow)));
    return _mm_movemask_ps(plain) == 0xF;
}

}  // namespace

void DSP_wz_DSPdB2Volts::Open() {
    // Level's results are the same in every subnormal mode, so the calls run
    // as they come, without the flush.
    SetProcessFunction(&DSP_wz_DSPdB2Volts::MainProcess);
    SEModule_base::Open();
    TransmitOn(kOutputs, ST_RUN);
}

void DSP_wz_DSPdB2Volts::InputStateChanged(SEPin*) {
    if (GetPin(kDb)->GetState() == ST_RUN) {
        SetProcessFunction(&DSP_wz_DSPdB2Volts::MainProcess);
        TransmitOn(kOutputs, ST_RUN);
    } else {
        m_countdown = BlockSize();
        SetProcessFunction(&DSP_wz_DSPdB2Volts::CountdownProcess);
        TransmitOn(kOutputs, ST_ONE_OFF);
    }
}

void DSP_wz_DSPdB2Volts::MainProcess(int32_t offset, int32_t count) noexcept {
    const float* __restrict in = m_dB + offset;
    float* __restrict out = m_volts + offset;
    // Four samples a pass, then the one to three left, as the module's loop
    // is laid down. The evaluations are independent, so a plain loop overlaps
    // them as well: measured, the two cost the same. Level's checks are made
    // once for the four, in one vector test.
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        if (AllPlain(_mm_loadu_ps(in + i))) {
            out[i] = PlainLevel(in[i]);
            out[i + 1] = PlainLevel(in[i + 1]);
            out[i + 2] = PlainLevel(in[i + 2]);
            out[i + 3] = PlainLevel(in[i + 3]);
        } else {
            out[i] = Level(in[i]);
            out[i + 1] = Level(in[i + 1]);
            out[i + 2] = Level(in[i + 2]);
            out[i + 3] = Level(in[i + 3]);
        }
    }
    // The one to three left are among the last four, tested the same way.
    if (i < count && count >= 4 && AllPlain(_mm_loadu_ps(in + count - 4))) {
        for (; i < count; ++i) out[i] = PlainLevel(in[i]);
    }
    for (; i < count; ++i) out[i] = Level(in[i]);
}

void DSP_wz_DSPdB2Volts::CountdownProcess(int32_t offset, int32_t count) noexcept {
    MainProcess(offset, count);
    m_countdown = CountdownAfter(m_countdown, count);
    if (m_countdown <= 0) RequestSleep();
}

VX_MODULE_HALVES(DSP_wz_DSPdB2Volts, GUI_wz_DSPdB2Volts)
