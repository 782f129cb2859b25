#include "render/plot/svg_plot.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#elif defined(__ARM_NEON) && defined(__aarch64__)
#include <arm_neon.h>
#endif

#include "base/markup_text.h"

namespace vexhost {

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

MinMax Join(const MinMax& a, const MinMax& b) {
    MinMax m{a.start, b.end, a.min, a.max};
    if (std::isnan(a.min)) {
        m.min = b.min;
        m.max = b.max;
    } else if (!std::isnan(b.min)) {
        m.min = std::min(a.min, b.min);
        m.max = std::max(a.max, b.max);
    }
    return m;
}

// The extremes of a stretch of finite samples: the least and largest value
// and the largest magnitude; false, with nothing set, where a sample is NaN
// or infinite (the caller then takes the samples one by one). Which of two
// equal values is kept does not matter but for zeros of two signs, which the
// caller settles. Where the processor has four-lane vectors, eight samples
// at a time in two sets of lanes (their recurrences overlap), the last eight
// overlapping the ones before where the count is not a multiple of eight (a
// sample seen twice changes no extreme).
bool FiniteExtremesOneByOne(const float* x, int32_t n, float* lo, float* hi, float* peak) {
    float l = x[0], h = x[0], p = 0.0f;
    for (int32_t k = 0; k < n; ++k) {
        const float v = x[k];
        if (!std::isfinite(v)) return false;
        l = std::min(l, v);
        h = std::max(h, v);
        p = std::max(p, std::fabs(v));
    }
    *lo = l;
    *hi = h;
    *peak = p;
    return true;
}

#if defined(__SSE2__) || defined(_M_X64)

bool FiniteExtremes(const float* x, int32_t n, float* lo, float* hi, float* peak) {
    if (n < 8) return FiniteExtremesOneByOne(x, n, lo, hi, peak);
    const __m128i exponent = _mm_set1_epi32(0x7F800000);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m128 a = _mm_loadu_ps(x);
    __m128 b = _mm_loadu_ps(x + 4);
    __m128 lo0 = a, lo1 = b, hi0 = a, hi1 = b;
    __m128 pk0 = _mm_and_ps(a, magnitude), pk1 = _mm_and_ps(b, magnitude);
    // An exponent of all ones: NaN or infinity.
    auto special = [exponent](__m128 v) {
        return _mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(v), exponent), exponent);
    };
    __m128i bad = _mm_or_si128(special(a), special(b));
    auto take = [&](const float* at) {
        a = _mm_loadu_ps(at);
        b = _mm_loadu_ps(at + 4);
        bad = _mm_or_si128(bad, _mm_or_si128(special(a), special(b)));
        lo0 = _mm_min_ps(a, lo0);
        lo1 = _mm_min_ps(b, lo1);
        hi0 = _mm_max_ps(a, hi0);
        hi1 = _mm_max_ps(b, hi1);
        pk0 = _mm_max_ps(_mm_and_ps(a, magnitude), pk0);
        pk1 = _mm_max_ps(_mm_and_ps(b, magnitude), pk1);
    };
    int32_t k = 8;
    for (; k + 8 <= n; k += 8) take(x + k);
    if (k < n) take(x + n - 8);
    if (_mm_movemask_epi8(bad) != 0) return false;
    auto across = [](__m128 v, __m128 (*op)(__m128, __m128)) {
        v = op(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 0, 3, 2)));
        v = op(v, _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 3, 0, 1)));
        return _mm_cvtss_f32(v);
    };
    *lo = across(_mm_min_ps(lo0, lo1), [](__m128 p, __m128 q) { return _mm_min_ps(p, q); });
    *hi = across(_mm_max_ps(hi0, hi1), [](__m128 p, __m128 q) { return _mm_max_ps(p, q); });
    *peak = across(_mm_max_ps(pk0, pk1), [](__m128 p, __m128 q) { return _mm_max_ps(p, q); });
    return true;
}

#elif defined(__ARM_NEON) && defined(__aarch64__)

bool FiniteExtremes(const float* x, int32_t n, float* lo, float* hi, float* peak) {
    if (n < 8) return FiniteExtremesOneByOne(x, n, lo, hi, peak);
    const uint32x4_t exponent = vdupq_n_u32(0x7F800000u);
    float32x4_t a = vld1q_f32(x);
    float32x4_t b = vld1q_f32(x + 4);
    float32x4_t lo0 = a, lo1 = b, hi0 = a, hi1 = b, pk0 = vabsq_f32(a), pk1 = vabsq_f32(b);
    auto special = [exponent](float32x4_t v) {
        return vceqq_u32(vandq_u32(vreinterpretq_u32_f32(v), exponent), exponent);
    };
    uint32x4_t bad = vorrq_u32(special(a), special(b));
    auto take = [&](const float* at) {
        a = vld1q_f32(at);
        b = vld1q_f32(at + 4);
        bad = vorrq_u32(bad, vorrq_u32(special(a), special(b)));
        lo0 = vminq_f32(a, lo0);
        lo1 = vminq_f32(b, lo1);
        hi0 = vmaxq_f32(a, hi0);
        hi1 = vmaxq_f32(b, hi1);
        pk0 = vmaxq_f32(vabsq_f32(a), pk0);
        pk1 = vmaxq_f32(vabsq_f32(b), pk1);
    };
    int32_t k = 8;
    for (; k + 8 <= n; k += 8) take(x + k);
    if (k < n) take(x + n - 8);
    if (vmaxvq_u32(bad) != 0) return false;
    *lo = vminvq_f32(vminq_f32(lo0, lo1));
    *hi = vmaxvq_f32(vmaxq_f32(hi0, hi1));
    *peak = vmaxvq_f32(vmaxq_f32(pk0, pk1));
    return true;
}

#else

bool FiniteExtremes(const float* x, int32_t n, float* lo, float* hi, float* peak) {
    return FiniteExtremesOneByOne(x, n, lo, hi, peak);
}

#endif

}  // namespace

// ---- the track ---------------------------------------------------------------------

MinMaxTrack::MinMaxTrack(int32_t columns) : m_limit(std::max(columns, 1)) {
    m_stretches.reserve(static_cast<size_t>(2 * m_limit));
    m_open = MinMax{0, 0, kNaN, kNaN};
}

void MinMaxTrack::Add(const float* samples, int32_t count) {
    int32_t i = 0;
    while (i < count) {
        const int64_t room = m_stretchLength - m_openCount;
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(count - i, room));
        const float* x = samples + i;
        float lo = 0, hi = 0, peak = 0;
        if (FiniteExtremes(x, n, &lo, &hi, &peak))
            AddFinite(x, n, lo, hi, peak);
        else
            AddOneByOne(x, n);
        m_openCount += n;
        m_length += n;
        i += n;
        if (m_openCount == m_stretchLength) Close();
    }
}

namespace {

// The value a run of `x < m ? x : m` (or `x > m ? x : m`) over `prev` (where
// `hasPrev`) and then x[0..n) ends on, given the extreme `m` of them all: `m`
// itself, but for a zero, where it is the first zero of the run (the later
// zeros, of either sign, compare equal and do not replace it).
float InOrder(float m, bool hasPrev, float prev, const float* x, int32_t n) {
    if (m != 0.0f) return m;
    if (hasPrev && prev == 0.0f) return prev;
    for (int32_t k = 0; k < n; ++k)
        if (x[k] == 0.0f) return x[k];
    return m;
}

}  // namespace

// A stretch whose samples are all finite, with their extremes: the same
// track as one sample at a time.
void MinMaxTrack::AddFinite(const float* x, int32_t n, float lo, float hi, float peak) {
    const bool first = !m_anyFinite;
    m_peak = std::max(m_peak, peak);
    m_lowest = InOrder(first ? lo : std::min(m_lowest, lo), !first, m_lowest, x, n);
    m_highest = InOrder(first ? hi : std::max(m_highest, hi), !first, m_highest, x, n);
    m_anyFinite = true;
    const bool has = m_openHasValue;
    m_open.min = InOrder(has ? std::min(m_open.min, lo) : lo, has, m_open.min, x, n);
    m_open.max = InOrder(has ? std::max(m_open.max, hi) : hi, has, m_open.max, x, n);
    m_openHasValue = true;
}

void MinMaxTrack::AddOneByOne(const float* x, int32_t n) {
    float lo = m_open.min;
    float hi = m_open.max;
    bool has = m_openHasValue;
    for (int32_t k = 0; k < n; ++k) {
        const float v = x[k];
        if (v != v) {
            ++m_nan;
            continue;
        }
        if (std::isinf(v)) {
            ++m_inf;
        } else {
            const bool first = !m_anyFinite;
            m_anyFinite = true;
            m_peak = std::max(m_peak, std::fabs(v));
            m_lowest = first || v < m_lowest ? v : m_lowest;
            m_highest = first || v > m_highest ? v : m_highest;
        }
        if (!has) {
            lo = hi = v;
            has = true;
        } else {
            lo = v < lo ? v : lo;
            hi = v > hi ? v : hi;
        }
    }
    m_open.min = lo;
    m_open.max = hi;
    m_openHasValue = has;
}

void MinMaxTrack::Close() {
    m_open.end = m_open.start + m_openCount;
    m_stretches.push_back(m_open);
    if (m_stretches.size() >= static_cast<size_t>(2 * m_limit)) Merge();
    m_open = MinMax{m_open.end, m_open.end, kNaN, kNaN};
    m_openCount = 0;
    m_openHasValue = false;
}

void MinMaxTrack::Merge() {
    const size_t half = m_stretches.size() / 2;
    for (size_t k = 0; k < half; ++k)
        m_stretches[k] = Join(m_stretches[2 * k], m_stretches[2 * k + 1]);
    m_stretches.resize(half);
    m_stretchLength *= 2;
}

std::vector<MinMax> MinMaxTrack::Columns(int32_t columns) const {
    std::vector<MinMax> all = m_stretches;
    if (m_openCount > 0) {
        MinMax open = m_open;
        open.end = open.start + m_openCount;
        all.push_back(open);
    }
    const size_t n = all.size();
    const size_t c = std::min(n, static_cast<size_t>(std::max(columns, 1)));
    std::vector<MinMax> out;
    out.reserve(c);
    for (size_t j = 0; j < c; ++j) {
        const size_t first = j * n / c;
        const size_t last = std::max(first + 1, (j + 1) * n / c);
        MinMax m = all[first];
        for (size_t k = first + 1; k < last; ++k) m = Join(m, all[k]);
        out.push_back(m);
    }
    return out;
}

// ---- the picture -------------------------------------------------------------------

double TextWidth(const std::string& text, double size, bool bold) {
    double em = 0;
    for (size_t k = 0; k < text.size(); ++k) {
        const unsigned char c = static_cast<unsigned char>(text[k]);
        if ((c & 0xC0) == 0x80) continue;  // inside a UTF-8 sequence
        if (c == ' ')
            em += 0.34;
        else if (c == 'm' || c == 'w' || c == 'M' || c == 'W' || c >= 0x80)
            em += 1.0;
        else if (std::isupper(c) || std::isdigit(c) || c == '#' || c == '_')
            em += 0.74;
        else if (c == 'i' || c == 'l' || c == 'j' || c == '.' || c == ',' || c == ':' ||
                 c == '\'' || c == '(' || c == ')' || c == '|')
            em += 0.42;
        else
            em += 0.64;
    }
    return em * size * (bold ? 1.1 : 1.0);
}

namespace {

constexpr double kLeft = 74;  // the unit, then the tick labels
constexpr double kRight = 18;
constexpr double kTop = 12;
constexpr double kTitleSize = 16;
constexpr double kTitleLine = 21;
constexpr double kTextSize = 13;  // every other text: legible at 360 px of a 400 px picture
constexpr double kTextLine = 17;
constexpr double kMarkerRow = 18;
constexpr double kLaneHeight = 110;
constexpr double kLaneSpace = 10;  // above a lane's title
constexpr double kAxisHeight = 56;
constexpr const char* kInColour = "#2f6db5";
constexpr const char* kOutColour = "#c8552b";
constexpr const char* kGainColour = "#2e8b57";

std::string Num(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

std::string Short(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", std::fabs(v) < 1e-12 ? 0.0 : v);
    return text;
}

// The smallest of 1, 2, 2.5, 5, 10 ... times a power of ten that is at least v.
double NiceCeil(double v) {
    if (!(v > 0) || !std::isfinite(v)) return 1.0;
    const double p = std::pow(10.0, std::floor(std::log10(v)));
    for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (m * p >= v * (1 - 1e-9)) return m * p;
    return 10 * p;
}

std::string TimeLabel(double t, double step) {
    char text[32];
    if (step < 0.01)
        std::snprintf(text, sizeof text, "%g ms", std::round(t * 1e6) / 1e3);
    else
        std::snprintf(text, sizeof text, "%g s", std::round(t * 1e3) / 1e3);
    return text;
}

// A step of 1, 2 or 5 times a power of ten whose labels fit side by side in
// `pixels`, with room between them.
double TimeStep(double seconds, double pixels) {
    if (!(seconds > 0)) return 1.0;
    double raw = seconds / 10;
    for (;;) {
        const double p = std::pow(10.0, std::floor(std::log10(raw)));
        double step = 10 * p;
        for (double m : {1.0, 2.0, 5.0, 10.0})
            if (m * p >= raw * (1 - 1e-9)) {
                step = m * p;
                break;
            }
        const double widest = TextWidth(TimeLabel(seconds, step), kTextSize, false) + 14;
        if (seconds / step * widest <= pixels || step >= seconds) return step;
        raw = step * 1.01;
    }
}

// Lines of at most `room` px: the text split after the separators it has
// (" · " in titles, ", " in details), and a piece still too wide cut with
// an ellipsis.
std::vector<std::string> Wrap(const std::string& text, const char* separator, double room,
                              double size, bool bold) {
    std::vector<std::string> pieces;
    const std::string sep = separator;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(sep, start);
        if (at == std::string::npos) {
            pieces.push_back(text.substr(start));
            break;
        }
        pieces.push_back(text.substr(start, at + sep.size() - start));
        start = at + sep.size();
    }
    std::vector<std::string> lines;
    std::string line;
    for (const std::string& piece : pieces) {
        if (!line.empty() && TextWidth(line + piece, size, bold) > room) {
            lines.push_back(line);
            line.clear();
        }
        line += piece;
    }
    if (!line.empty()) lines.push_back(line);
    for (std::string& l : lines) {
        // A separator at the end of a line is left out.
        while (!l.empty() && (l.back() == ' ' || l.back() == ',')) l.pop_back();
        if (l.size() >= 2 && l.compare(l.size() - 2, 2, "\xC2\xB7") == 0) l.resize(l.size() - 2);
        while (!l.empty() && l.back() == ' ') l.pop_back();
        if (TextWidth(l, size, bold) <= room) continue;
        // Cut at a character boundary until it fits with the ellipsis.
        while (!l.empty() && TextWidth(l + "\xE2\x80\xA6", size, bold) > room) {
            l.pop_back();
            while (!l.empty() && (static_cast<unsigned char>(l.back()) & 0xC0) == 0x80)
                l.pop_back();
            if (!l.empty() && static_cast<unsigned char>(l.back()) >= 0xC0) l.pop_back();
        }
        l += "\xE2\x80\xA6";
    }
    return lines;
}

struct Scale {
    double lo = -1, hi = 1;
};

// One scale per group of lanes: from 0 for signals of one sign, else
// symmetric around 0, with a round end.
Scale ScaleOf(const std::vector<const MinMaxTrack*>& tracks) {
    bool any = false;
    double lo = 0, hi = 0;
    for (const MinMaxTrack* t : tracks) {
        if (!t->HasFinite()) continue;
        lo = any ? std::min(lo, static_cast<double>(t->Lowest())) : t->Lowest();
        hi = any ? std::max(hi, static_cast<double>(t->Highest())) : t->Highest();
        any = true;
    }
    if (!any) return {};
    if (lo >= 0) return {0, NiceCeil(hi)};
    if (hi <= 0) return {-NiceCeil(-lo), 0};
    const double r = NiceCeil(std::max(-lo, hi));
    return {-r, r};
}

struct PlacedMarker {
    double x = 0;
    bool before = false;      // the label ends at the line
    double from = 0, to = 0;  // the label's extent
    int row = 0;
};

struct HeadLine {
    std::string text;
    bool bold;
};

}  // namespace

namespace {

// The picture, of texts that are well-formed UTF-8 (so that cutting them
// and measuring them counts characters).
void Draw(std::ostream& out, const std::string& title, double sampleRate, int64_t length,
          const std::vector<PlotLane>& lanes, const std::vector<PlotMarker>& markers,
          int32_t widthPixels) {
    const double width = std::clamp<double>(widthPixels, kMinPlotWidth, kMaxPlotWidth);
    const double plotWidth = width - kLeft - kRight;
    const double span = static_cast<double>(std::max<int64_t>(length, 1));
    auto xAt = [&](double clock) { return kLeft + plotWidth * clock / span; };

    // ---- layout, top to bottom
    const std::vector<std::string> titleLines =
        Wrap(title, " \xC2\xB7 ", width - 2 * kRight, kTitleSize, true);
    double y = kTop + static_cast<double>(titleLines.size()) * kTitleLine;

    // Marker labels: rows in a band of their own, each in the first row where
    // it runs into no other label and crosses no other marker's line (a line
    // runs down from its label through the rows below).
    // Markers at one moment (as near as a pixel or two) share one label.
    std::vector<PlotMarker> merged;
    for (const PlotMarker& m : markers) {
        if (!merged.empty() &&
            xAt(static_cast<double>(m.clock)) - xAt(static_cast<double>(merged.back().clock)) < 3)
            merged.back().label += ", " + m.label;
        else
            merged.push_back(m);
    }
    std::vector<PlacedMarker> placed;
    int firstRow = 0, lastRow = -1;
    for (const PlotMarker& m : merged) {
        PlacedMarker p;
        p.x = xAt(static_cast<double>(m.clock));
        const double w = TextWidth(m.label, kTextSize, false) + 6;
        p.before = p.x + w > width - 2;
        p.from = p.before ? p.x - w : p.x;
        p.to = p.from + w;
        auto clearAt = [&](int row) {
            for (const PlacedMarker& q : placed) {
                const bool overlap = p.from < q.to + 8 && q.from < p.to + 8;
                if ((q.row == row && overlap) ||
                    (q.row < row && q.x >= p.from - 2 && q.x <= p.to + 2) ||
                    (q.row > row && p.x >= q.from - 2 && p.x <= q.to + 2))
                    return false;
            }
            return true;
        };
        // The rows there are, a new one below them, a new one above them.
        bool clear = false;
        for (p.row = firstRow; p.row <= lastRow + 1 && !(clear = clearAt(p.row));) ++p.row;
        if (!clear && clearAt(firstRow - 1)) {
            p.row = firstRow - 1;
            clear = true;
        }
        // Where none is clear, a row of its own below: its label may then be
        // crossed by the line of an earlier marker, never by another label.
        if (!clear) p.row = lastRow + 1;
        firstRow = std::min(firstRow, p.row);
        lastRow = std::max(lastRow, p.row);
        placed.push_back(p);
    }
    for (PlacedMarker& p : placed) p.row -= firstRow;
    const int rows = lastRow - firstRow + 1;
    const double bandTop = y + 6;
    const double bandBottom = bandTop + rows * kMarkerRow;
    y = bandBottom;

    struct LaneBox {
        std::vector<HeadLine> head;  // the title, then the detail, wrapped
        double headTop, top;
    };
    std::vector<LaneBox> boxes;
    const double headRoom = width - kLeft - kRight;
    for (const PlotLane& lane : lanes) {
        LaneBox box;
        const std::string joined =
            lane.detail.empty() ? lane.title : lane.title + " \xC2\xB7 " + lane.detail;
        if (TextWidth(joined, kTextSize, true) <= headRoom) {
            box.head.push_back({joined, true});
        } else {
            for (const std::string& l : Wrap(lane.title, " ", headRoom, kTextSize, true))
                box.head.push_back({l, true});
            for (const std::string& l : Wrap(lane.detail, ", ", headRoom, kTextSize, false))
                box.head.push_back({l, false});
        }
        box.headTop = y + kLaneSpace;
        box.top = box.headTop + static_cast<double>(box.head.size()) * kTextLine + 6;
        y = box.top + kLaneHeight;
        boxes.push_back(std::move(box));
    }
    const double lanesBottom = y;
    const double height = lanesBottom + kAxisHeight;

    // Scales, one per group.
    std::vector<Scale> scales(lanes.size());
    for (size_t l = 0; l < lanes.size(); ++l) {
        std::vector<const MinMaxTrack*> group;
        for (const PlotLane& other : lanes)
            if (other.scale == lanes[l].scale) group.push_back(other.track);
        scales[l] = ScaleOf(group);
    }

    // ---- drawing
    out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << Num(width) << "\" height=\""
        << Num(height) << "\" viewBox=\"0 0 " << Num(width) << ' ' << Num(height)
        << "\" font-family=\"DejaVu Sans, Arial, sans-serif\" font-size=\"" << Short(kTextSize)
        << "\">\n";
    out << "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    for (size_t k = 0; k < titleLines.size(); ++k)
        out << "<text x=\"" << Num(kRight) << "\" y=\""
            << Num(kTop + kTitleLine * static_cast<double>(k + 1) - 5) << "\" font-size=\""
            << Short(kTitleSize) << "\" font-weight=\"bold\">" << XmlText(titleLines[k])
            << "</text>\n";

    // Time grid and axis.
    const double seconds = span / sampleRate;
    const double step = TimeStep(seconds, plotWidth);
    const int ticks = static_cast<int>(std::floor(seconds / step * (1 + 1e-9)));
    out << "<g stroke=\"#e2e2e2\" stroke-width=\"1\">\n";
    for (const LaneBox& box : boxes)
        for (int i = 0; i <= ticks; ++i) {
            const double x = xAt(i * step * sampleRate);
            out << "<line x1=\"" << Num(x) << "\" y1=\"" << Num(box.top) << "\" x2=\"" << Num(x)
                << "\" y2=\"" << Num(box.top + kLaneHeight) << "\"/>\n";
        }
    out << "</g>\n<g fill=\"#333333\">\n";
    for (int i = 0; i <= ticks; ++i) {
        const double t = i * step;
        const double x = xAt(t * sampleRate);
        const std::string label = TimeLabel(t, step);
        // The last label keeps inside the picture.
        const double half = TextWidth(label, kTextSize, false) / 2;
        const double at = std::min(x, width - 2 - half);
        out << "<line x1=\"" << Num(x) << "\" y1=\"" << Num(lanesBottom) << "\" x2=\"" << Num(x)
            << "\" y2=\"" << Num(lanesBottom + 6) << "\" stroke=\"#333333\"/>\n";
        out << "<text x=\"" << Num(at) << "\" y=\"" << Num(lanesBottom + 22)
            << "\" text-anchor=\"middle\">" << label << "</text>\n";
    }
    std::string caption =
        "time (" + Short(sampleRate) + " Hz, " + std::to_string(length) + " samples)";
    if (TextWidth(caption, kTextSize, false) > plotWidth) caption = "time";
    out << "<text x=\"" << Num(kLeft + plotWidth / 2) << "\" y=\"" << Num(lanesBottom + 46)
        << "\" text-anchor=\"middle\">" << XmlText(caption) << "</text>\n</g>\n";

    // Lanes.
    for (size_t l = 0; l < lanes.size(); ++l) {
        const PlotLane& lane = lanes[l];
        const LaneBox& box = boxes[l];
        const double top = box.top;
        const Scale& sc = scales[l];
        auto yAt = [&](double v) {
            const double yy = top + kLaneHeight * (sc.hi - v) / (sc.hi - sc.lo);
            return std::clamp(yy, top, top + kLaneHeight);
        };
        const char* colour = lane.kind == PlotLane::Kind::Output ? kOutColour
                             : lane.kind == PlotLane::Kind::Gain ? kGainColour
                                                                 : kInColour;
        for (size_t k = 0; k < box.head.size(); ++k)
            out << "<text x=\"" << Num(kLeft) << "\" y=\""
                << Num(box.headTop + kTextLine * static_cast<double>(k + 1) - 4) << "\" fill=\""
                << colour << "\"" << (box.head[k].bold ? " font-weight=\"bold\"" : "") << ">"
                << XmlText(box.head[k].text) << "</text>\n";
        out << "<rect x=\"" << Num(kLeft) << "\" y=\"" << Num(top) << "\" width=\""
            << Num(plotWidth) << "\" height=\"" << Num(kLaneHeight)
            << "\" fill=\"none\" stroke=\"#999999\"/>\n";
        out << "<g stroke=\"#dddddd\" stroke-dasharray=\"3 3\">\n";
        for (int k = 1; k < 4; ++k) {
            const double v = sc.lo + (sc.hi - sc.lo) * k / 4;
            if (std::fabs(v) < 1e-12 * (sc.hi - sc.lo)) continue;
            out << "<line x1=\"" << Num(kLeft) << "\" y1=\"" << Num(yAt(v)) << "\" x2=\""
                << Num(kLeft + plotWidth) << "\" y2=\"" << Num(yAt(v)) << "\"/>\n";
        }
        out << "</g>\n";
        if (sc.lo < 0 && sc.hi > 0)
            out << "<line x1=\"" << Num(kLeft) << "\" y1=\"" << Num(yAt(0)) << "\" x2=\""
                << Num(kLeft + plotWidth) << "\" y2=\"" << Num(yAt(0))
                << "\" stroke=\"#aaaaaa\"/>\n";
        out << "<g fill=\"#555555\">\n";
        for (int k = 0; k <= 4; ++k) {
            const double v = sc.lo + (sc.hi - sc.lo) * k / 4;
            out << "<text x=\"" << Num(kLeft - 5) << "\" y=\"" << Num(yAt(v) + 4.5)
                << "\" text-anchor=\"end\">" << Short(v) << "</text>\n";
        }
        out << "</g>\n";
        if (!lane.axis.empty())
            out << "<text transform=\"translate(" << Num(kTextSize + 2) << ' '
                << Num(top + kLaneHeight / 2) << ") rotate(-90)\" text-anchor=\"middle\" "
                << "fill=\"#555555\">" << XmlText(lane.axis) << "</text>\n";

        // The envelope: maxima left to right, then minima back, one polygon
        // per run of columns that hold a value.
        const std::vector<MinMax> columns = lane.track->Columns(static_cast<int32_t>(plotWidth));
        out << "<g fill=\"" << colour << "\" stroke=\"" << colour
            << "\" stroke-width=\"1\" stroke-linejoin=\"round\">\n";
        size_t k = 0;
        while (k < columns.size()) {
            if (std::isnan(columns[k].min)) {
                ++k;
                continue;
            }
            size_t end = k;
            while (end < columns.size() && !std::isnan(columns[end].min)) ++end;
            out << "<polygon points=\"";
            for (size_t j = k; j < end; ++j) {
                const double x = xAt(0.5 * static_cast<double>(columns[j].start + columns[j].end));
                out << Num(x) << ',' << Num(yAt(columns[j].max)) << ' ';
            }
            for (size_t j = end; j-- > k;) {
                const double x = xAt(0.5 * static_cast<double>(columns[j].start + columns[j].end));
                out << Num(x) << ',' << Num(yAt(columns[j].min)) << ' ';
            }
            out << "\"/>\n";
            k = end;
        }
        out << "</g>\n";
    }

    // Markers: the label in its row of the band, a dashed line down to the
    // band's foot and through every lane, never across a lane's title.
    out << "<g fill=\"#444444\">\n";
    for (size_t k = 0; k < merged.size(); ++k) {
        const PlacedMarker& m = placed[k];
        const double rowY = bandTop + kMarkerRow * (m.row + 1) - 5;
        out << "<text x=\"" << Num(m.before ? m.x - 3 : m.x + 3) << "\" y=\"" << Num(rowY) << "\""
            << (m.before ? " text-anchor=\"end\"" : "") << ">" << XmlText(merged[k].label)
            << "</text>\n";
        auto dash = [&](double from, double to) {
            out << "<line x1=\"" << Num(m.x) << "\" y1=\"" << Num(from) << "\" x2=\"" << Num(m.x)
                << "\" y2=\"" << Num(to) << "\" stroke=\"#666666\" stroke-dasharray=\"5 4\"/>\n";
        };
        dash(rowY - kTextSize + 1, bandBottom);
        for (const LaneBox& box : boxes) dash(box.top, box.top + kLaneHeight);
    }
    out << "</g>\n</svg>\n";
}

}  // namespace

void WriteSvgPlot(std::ostream& out, const std::string& title, double sampleRate, int64_t length,
                  const std::vector<PlotLane>& lanes, const std::vector<PlotMarker>& markers,
                  int32_t widthPixels) {
    // A file name need not be UTF-8: its stray bytes are drawn as U+FFFD.
    std::vector<PlotLane> validLanes = lanes;
    for (PlotLane& lane : validLanes) {
        lane.title = ValidUtf8(lane.title);
        lane.detail = ValidUtf8(lane.detail);
        lane.axis = ValidUtf8(lane.axis);
    }
    std::vector<PlotMarker> validMarkers = markers;
    for (PlotMarker& marker : validMarkers) marker.label = ValidUtf8(marker.label);
    Draw(out, ValidUtf8(title), sampleRate, length, validLanes, validMarkers, widthPixels);
}

}  // namespace vexhost
