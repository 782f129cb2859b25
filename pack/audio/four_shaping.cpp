// wz_4Shaping: a waveshaper of five breakpoints joined by four straight
// segments. The output is what has to be added to the input to reach the
// shaped value.
#include <emmintrin.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>

#include "../frame/common_halves.h"
#include "../frame/registry.h"

class DSP_wz_4Shaping : public SEModule_base {
public:
    using SEModule_base::SEModule_base;
    bool GetPinProperties(int32_t index, SEPinProperties* properties) override;
    void Open() override;
    void InputStateChanged(SEPin* pin) override;

    float* m_input = nullptr;
    float* m_output = nullptr;
    float m_x1 = 0.0f;
    float m_x2 = 0.0f;
    float m_x3 = 0.0f;
    float m_x4 = 0.0f;
    float m_x5 = 0.0f;
    float m_y1 = 0.0f;
    float m_y2 = 0.0f;
    float m_y3 = 0.0f;
    float m_y4 = 0.0f;
    float m_y5 = 0.0f;
    float m_dx1 = 0.0f;
    float m_dx2 = 0.0f;
    float m_dx3 = 0.0f;
    float m_dx4 = 0.0f;
    float m_dy1 = 0.0f;
    float m_dy2 = 0.0f;
    float m_dy3 = 0.0f;
    float m_dy4 = 0.0f;
    int32_t m_countdown = 0;

private:
    void RecomputeSpans();
    void MainProcess(int32_t offset, int32_t count) noexcept;
    void CountdownProcess(int32_t offset, int32_t count) noexcept;
};

class GUI_wz_4Shaping : public PassiveGuiHalf {
public:
    using PassiveGuiHalf::PassiveGuiHalf;
};

namespace {

enum Pin : int32_t { kInput, kOutput, kX1, kX2, kX3, kX4, kX5, kY1, kY2, kY3, kY4, kY5, kPinCount };

constexpr PinSpec kPins[] = {
    {"INPUT", DR_IN, DT_FSAMPLE, BindPin<&DSP_wz_4Shaping::m_input>, "0"},
    {"OUTPUT", DR_OUT, DT_FSAMPLE, BindPin<&DSP_wz_4Shaping::m_output>},
    {"X1", DR_IN, DT_FLOAT, BindPin<&DSP_wz_4Shaping::m_x1>, "-60"},
    {"X2", DR_IN, DT_FLOAT, BindPin<&DSP_wz_4Shaping::m_x2>, "-45"},
    {"X3", DR_IN, DT_FLOAT, BindPin<&DSP_wz_4Shaping::m_x3>, "-30"},
    {"X4", DR_IN, DT_FLOAT, BindPin<&DSP_wz_4Shaping::m_x4>, "-15"},
    {"X5", DR_IN, DT_FLOAT, BindPin<&DSP_wz_4Shaping::m_x5>, "0"},
    {"Y1", DR_IN, DT_FLOAT, BindPin<&DSP_wz_4Shaping::m_y1>, "-60"},
    {"Y2", DR_IN, DT_FLOAT, BindPin<&DSP_wz_4Shaping::m_y2>, "-45"},
    {"Y3", DR_IN, DT_FLOAT, BindPin<&DSP_wz_4Shaping::m_y3>, "-30"},
    {"Y4", DR_IN, DT_FLOAT, BindPin<&DSP_wz_4Shaping::m_y4>, "-15"},
    {"Y5", DR_IN, DT_FLOAT, BindPin<&DSP_wz_4Shaping::m_y5>, "0"},
};
static_assert(std::size(kPins) == kPinCount);

constexpr int32_t kOutputs[] = {kOutput};

// How the shaping is made branch-free and still exact.
//
// Per sample, r = 10 v in double (exact: a float times 10 needs 28 bits),
// and each segment test compares r with breakpoints. For a float v and a
// float breakpoint X, "X <= r" holds exactly when v >= Lowest(X), the
// smallest float c with 10 c >= X; "r < X" is its negation; "r <= X5" is the
// negation of v >= Above(X5), the smallest float c with 10 c > X5. So every
// test is a single-precision comparison of v with one of five thresholds,
// and the outcome of all four tests depends only on how many thresholds v
// reaches: those it reaches are always the smallest ones. A threshold that
// is NaN marks a test that never changes (a NaN breakpoint, or X5 = +inf)
// and is never reached. A NaN sample reaches none, like a sample below all
// thresholds, and neither matches a segment.
//
// Each call therefore sorts the thresholds, runs the segment tests once on
// each threshold as a representative of the samples that reach exactly that
// many, and keeps the winning segment's operands per count. The samples then
// only count the thresholds they reach and run the segment formula, in
// double, with the operands of their count: the same operations on the same
// values as the tests run one by one.

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNan = std::numeric_limits<float>::quiet_NaN();

// Smallest float c with 10 c >= x (10 c is exact in double).
float Lowest(float x) {
    if (std::isnan(x) || std::isinf(x)) return x;
    const double target = x;
    float c = static_cast<float>(target / 10.0);
    while (10.0 * c < target) c = std::nextafter(c, kInf);
    for (float below = std::nextafter(c, -kInf); 10.0 * below >= target;
         below = std::nextafter(c, -kInf))
        c = below;
    return c;
}

// Smallest float c with 10 c > x; NaN when no float changes the test.
float Above(float x) {
    if (std::isnan(x) || x == kInf) return kNan;
    if (x == -kInf) return -std::numeric_limits<float>::max();
    const double target = x;
    float c = static_cast<float>(target / 10.0);
    while (10.0 * c <= target) c = std::nextafter(c, kInf);
    for (float below = std::nextafter(c, -kInf); 10.0 * below > target;
         below = std::nextafter(c, -kInf))
        c = below;
    return c;
}

// The operands of one segment's formula ((r - x) / dx) * dy + y, widened.
struct alignas(16) Segment {
    double x, dx, dy, y;
};

// (r - 0) / 1 * 1 + 0 is r, but for r = -0, which becomes +0; both give the
// output +0, so this stands for "no segment matches".
constexpr Segment kNoSegment = {0.0, 1.0, 1.0, 0.0};

static_assert(sizeof(Segment) == 32);

constexpr int kThresholds = 5;

}  // namespace

bool DSP_wz_4Shaping::GetPinProperties(int32_t index, SEPinProperties* properties) {
    return DescribePin(kPins, index, properties);
}

void DSP_wz_4Shaping::RecomputeSpans() {
    // A difference of two floats rounded in double, then to float, is the
    // float difference itself.
    m_dx1 = static_cast<float>(static_cast<double>(m_x2) - m_x1);
    m_dx2 = static_cast<float>(static_cast<double>(m_x3) - m_x2);
    m_dx3 = static_cast<float>(static_cast<double>(m_x4) - m_x3);
    m_dx4 = static_cast<float>(static_cast<double>(m_x5) - m_x4);
    m_dy1 = static_cast<float>(static_cast<double>(m_y2) - m_y1);
    m_dy2 = static_cast<float>(static_cast<double>(m_y3) - m_y2);
    m_dy3 = static_cast<float>(static_cast<double>(m_y4) - m_y3);
    m_dy4 = static_cast<float>(static_cast<double>(m_y5) - m_y4);
}

void DSP_wz_4Shaping::Open() {
    RecomputeSpans();
    SetProcessFunction(&DSP_wz_4Shaping::MainProcess);
    SEModule_base::Open();
    TransmitOn(kOutputs, ST_RUN);
}

void DSP_wz_4Shaping::InputStateChanged(SEPin*) {
    RecomputeSpans();
    const int32_t state = GetPin(kInput)->GetState();
    if (state == ST_STOP || state == ST_ONE_OFF) {
        m_countdown = BlockSize();
        TransmitOn(kOutputs, ST_ONE_OFF);
        SetProcessFunction(&DSP_wz_4Shaping::CountdownProcess);
    } else if (state == ST_RUN) {
        TransmitOn(kOutputs, ST_RUN);
        SetProcessFunction(&DSP_wz_4Shaping::MainProcess);
    }
}

void DSP_wz_4Shaping::MainProcess(int32_t offset, int32_t count) noexcept {
    RecomputeSpans();
    const double x1 = m_x1, x2 = m_x2, x3 = m_x3, x4 = m_x4, x5 = m_x5;
    const Segment segments[4] = {
        {x1, m_dx1, m_dy1, m_y1},
        {x2, m_dx2, m_dy2, m_y2},
        {x3, m_dx3, m_dy3, m_y3},
        {x4, m_dx4, m_dy4, m_y4},
    };
    // The segment tests in their order; the last one that holds wins.
    auto segmentFor = [&](double r) -> const Segment& {
        const Segment* s = &kNoSegment;
        if (x1 <= r && r < x2) s = &segments[0];
        if (x2 <= r && r < x3) s = &segments[1];
        if (x3 <= r && r < x4) s = &segments[2];
        if (x4 <= r && r <= x5) s = &segments[3];
        return *s;
    };

    const float thresholds[kThresholds] = {Lowest(m_x1), Lowest(m_x2), Lowest(m_x3), Lowest(m_x4),
                                           Above(m_x5)};
    float sorted[kThresholds];
    int reachable = 0;
    for (float t : thresholds) {
        if (std::isnan(t)) continue;
        int k = reachable++;
        for (; k > 0 && sorted[k - 1] > t; --k) sorted[k] = sorted[k - 1];
        sorted[k] = t;
    }
    // byCount[c]: the operands of samples that reach exactly c thresholds.
    Segment byCount[kThresholds + 1];
    byCount[0] = kNoSegment;
    for (int c = 1; c <= kThresholds; ++c)
        byCount[c] = c <= reachable ? segmentFor(10.0 * sorted[c - 1]) : kNoSegment;

    const float* __restrict in = m_input + offset;
    float* __restrict out = m_output + offset;
    const char* table = reinterpret_cast<const char*>(byCount);
    __m128 t[kThresholds];
    for (int k = 0; k < kThresholds; ++k) t[k] = _mm_set1_ps(thresholds[k]);
    const __m128d ten = _mm_set1_pd(10.0);

    // The formula for two samples whose operands sit at byte offsets a, b.
    auto shapePair = [&](__m128d v, int32_t a, int32_t b) {
        const __m128d xdxA = _mm_load_pd(reinterpret_cast<const double*>(table + a));
        const __m128d xdxB = _mm_load_pd(reinterpret_cast<const double*>(table + b));
        const __m128d dyyA = _mm_load_pd(reinterpret_cast<const double*>(table + a + 16));
        const __m128d dyyB = _mm_load_pd(reinterpret_cast<const double*>(table + b + 16));
        const __m128d x = _mm_unpacklo_pd(xdxA, xdxB);
        const __m128d dx = _mm_unpackhi_pd(xdxA, xdxB);
        const __m128d dy = _mm_unpacklo_pd(dyyA, dyyB);
        const __m128d y = _mm_unpackhi_pd(dyyA, dyyB);
        const __m128d r = _mm_mul_pd(v, ten);
        const __m128d shaped = _mm_add_pd(_mm_mul_pd(_mm_div_pd(_mm_sub_pd(r, x), dx), dy), y);
        return _mm_cvtpd_ps(_mm_sub_pd(_mm_div_pd(shaped, ten), v));
    };

    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128 v = _mm_loadu_ps(in + i);
        __m128i reached = _mm_setzero_si128();
        for (int k = 0; k < kThresholds; ++k)
            reached = _mm_sub_epi32(reached, _mm_castps_si128(_mm_cmpge_ps(v, t[k])));
        const __m128i at = _mm_slli_epi32(reached, 5);  // sizeof(Segment) == 32
        const int32_t a0 = _mm_cvtsi128_si32(at);
        const int32_t a1 = _mm_cvtsi128_si32(_mm_shuffle_epi32(at, 1));
        const int32_t a2 = _mm_cvtsi128_si32(_mm_shuffle_epi32(at, 2));
        const int32_t a3 = _mm_cvtsi128_si32(_mm_shuffle_epi32(at, 3));
        const __m128 low = shapePair(_mm_cvtps_pd(v), a0, a1);
        const __m128 high = shapePair(_mm_cvtps_pd(_mm_movehl_ps(v, v)), a2, a3);
        _mm_storeu_ps(out + i, _mm_movelh_ps(low, high));
    }
    for (; i < count; ++i) {
        const float v = in[i];
        int reached = 0;
        for (float threshold : thresholds) reached += v >= threshold;
        const Segment& s = byCount[reached];
        const double r = 10.0 * v;
        const double shaped = (r - s.x) / s.dx * s.dy + s.y;
        out[i] = static_cast<float>(shaped / 10.0 - v);
    }
}

void DSP_wz_4Shaping::CountdownProcess(int32_t offset, int32_t count) noexcept {
    MainProcess(offset, count);
    m_countdown = CountdownAfter(m_countdown, count);
    if (m_countdown <= 0) RequestSleep();
}

VX_MODULE_HALVES(DSP_wz_4Shaping, GUI_wz_4Shaping)
