// wz_Dual_Rectifier (SSE): two independent full-wave rectifiers.
#include <emmintrin.h>

#include <cmath>
#include <iterator>

#include "../frame/common_halves.h"
#include "../frame/registry.h"

namespace {
enum Pin : int32_t { kIn1, kIn2, kOut1, kOut2, kPinCount };
}  // namespace

class DSP_wz_dual_Rectifier : public TabledAudioHalf<DSP_wz_dual_Rectifier> {
public:
    using TabledAudioHalf::TabledAudioHalf;
    void Open() override;
    void InputStateChanged(SEPin* pin) override;

    float* m_in1 = nullptr;
    float* m_in2 = nullptr;
    float* m_out1 = nullptr;
    float* m_out2 = nullptr;
    int32_t m_countdown = 0;

    static constexpr PinSpec kPins[] = {
        BoundPin<&DSP_wz_dual_Rectifier::m_in1>("Input 1", DR_IN, DT_FSAMPLE),
        BoundPin<&DSP_wz_dual_Rectifier::m_in2>("Input 2", DR_IN, DT_FSAMPLE),
        BoundPin<&DSP_wz_dual_Rectifier::m_out1>("Output 1", DR_OUT, DT_FSAMPLE),
        BoundPin<&DSP_wz_dual_Rectifier::m_out2>("Output 2", DR_OUT, DT_FSAMPLE),
    };

private:
    void MainProcess(int32_t offset, int32_t count) noexcept;
    void CountdownProcess(int32_t offset, int32_t count) noexcept;
};
static_assert(std::size(DSP_wz_dual_Rectifier::kPins) == kPinCount);

class GUI_wz_dual_Rectifier : public PassiveGuiHalf {
public:
    using PassiveGuiHalf::PassiveGuiHalf;
};

namespace {

constexpr int32_t kOutputs[] = {kOut1, kOut2};

// |x| of four samples. Clearing the sign bit is |x| for every input: the
// arithmetic form x + (-2) * min(x, 0) overflows to +inf below -FLT_MAX / 2,
// gives NaN for -inf and keeps the sign of -0 or a NaN, so it is not used.
// The bit is cleared with an AND of the magnitude mask, with the samples as
// the operand the instruction overwrites: the mask's register stays as it
// is, and no copy of it is made for every group (as clearing with ANDNOT of
// the sign bit needs, in the two-operand SSE form).
inline __m128 Abs4(__m128 x, __m128 magnitude) {
    return _mm_and_ps(x, magnitude);
}

}  // namespace

void DSP_wz_dual_Rectifier::Open() {
    // Clearing sign bits: no floating-point mode changes a result, so the
    // calls run as they come, without the flush.
    SetProcessFunction(&DSP_wz_dual_Rectifier::MainProcess);
    SEModule_base::Open();
    TransmitOn(kOutputs, ST_RUN);
}

// The outputs stay announced as streaming until the module goes to sleep.
void DSP_wz_dual_Rectifier::InputStateChanged(SEPin*) {
    if (GetPin(kIn1)->GetState() == ST_RUN || GetPin(kIn2)->GetState() == ST_RUN) {
        SetProcessFunction(&DSP_wz_dual_Rectifier::MainProcess);
        TransmitOn(kOutputs, ST_RUN);
    } else {
        m_countdown = BlockSize();
        SetProcessFunction(&DSP_wz_dual_Rectifier::CountdownProcess);
    }
}

void DSP_wz_dual_Rectifier::MainProcess(int32_t offset, int32_t count) noexcept {
    const float* __restrict in1 = m_in1 + offset;
    const float* __restrict in2 = m_in2 + offset;
    float* __restrict out1 = m_out1 + offset;
    float* __restrict out2 = m_out2 + offset;
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    int32_t i = 0;
    // Eight samples a pass: two groups of four on each channel.
    for (; i + 8 <= count; i += 8) {
        const __m128 a0 = _mm_loadu_ps(in1 + i);
        const __m128 a1 = _mm_loadu_ps(in1 + i + 4);
        const __m128 b0 = _mm_loadu_ps(in2 + i);
        const __m128 b1 = _mm_loadu_ps(in2 + i + 4);
        _mm_storeu_ps(out1 + i, Abs4(a0, magnitude));
        _mm_storeu_ps(out1 + i + 4, Abs4(a1, magnitude));
        _mm_storeu_ps(out2 + i, Abs4(b0, magnitude));
        _mm_storeu_ps(out2 + i + 4, Abs4(b1, magnitude));
    }
    if (i + 4 <= count) {
        _mm_storeu_ps(out1 + i, Abs4(_mm_loadu_ps(in1 + i), magnitude));
        _mm_storeu_ps(out2 + i, Abs4(_mm_loadu_ps(in2 + i), magnitude));
        i += 4;
    }
    if (i < count && count >= 4) {
        // The one to three left as the last four samples, overlapping the
        // group before: clearing a sign bit twice changes nothing.
        _mm_storeu_ps(out1 + count - 4, Abs4(_mm_loadu_ps(in1 + count - 4), magnitude));
        _mm_storeu_ps(out2 + count - 4, Abs4(_mm_loadu_ps(in2 + count - 4), magnitude));
        return;
    }
    for (; i < count; ++i) {
        out1[i] = std::fabs(in1[i]);
        out2[i] = std::fabs(in2[i]);
    }
}

void DSP_wz_dual_Rectifier::CountdownProcess(int32_t offset, int32_t count) noexcept {
    MainProcess(offset, count);
    m_countdown = CountdownAfter(m_countdown, count);
    if (m_countdown <= 0) {
        RequestSleep();
        TransmitOn(kOutputs, ST_ONE_OFF);
    }
}

VX_MODULE_HALVES(DSP_wz_dual_Rectifier, GUI_wz_dual_Rectifier)
