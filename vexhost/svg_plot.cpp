/*
 * Reduces signals of unlimited length to bounded tables of minima and maxima, and draws such
 * tables as an SVG picture. Add fills one open stretch; once full, the stretch goes through Close
 * into the table, and a full table is halved by Merge, which doubles the stretch length. Columns
 * and Peak read the table together with the open stretch, so they give current results between
 * calls of Add. WriteSvgPlot first derives one amplitude range from the peaks of the lanes, then
 * writes grid, axis, lanes and markers in that order, later shapes lying over earlier ones.
 */
#include "svg_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "values.h"

namespace vexhost {

namespace {

// Marks a stretch without a value. It has to be tested with isnan, since NaN compares unequal to
// everything, itself included.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The stretch a must end where b starts, as the result spans a.start to b.end. NaN extremes yield
// to the other side: [0, 4) with -1 to 2 joined with an all-NaN [4, 8) gives [0, 8) with -1 to 2.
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

}  // namespace

// ---- the track ---------------------------------------------------------------------

MinMaxTrack::MinMaxTrack(int32_t columns) : m_limit(std::max(columns, 1)) {
    // Close merges as soon as the table reaches this size, so the vector never has to grow while
    // samples arrive.
    m_stretches.reserve(static_cast<size_t>(2 * m_limit));
    m_open = MinMax{0, 0, kNaN, kNaN};
}

// Works in pieces that end where the open stretch ends, so the table does not depend on how the
// caller cuts the signal into calls.
void MinMaxTrack::Add(const float* samples, int32_t count) {
    int32_t i = 0;
    while (i < count) {
        // At least 1 here: a full stretch is closed at once and Merge only lengthens stretches, so
        // the loop always moves on.
        const int64_t room = m_stretchLength - m_openCount;
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(count - i, room));
        float lo = m_open.min;
        float hi = m_open.max;
        bool has = m_openHasValue;
        for (int32_t k = 0; k < n; ++k) {
            const float x = samples[i + k];
            // True for NaN only. Such a sample still counts towards m_length and the stretch,
            // which keeps stretch positions equal to sample clocks.
            if (x != x) {
                ++m_nan;
                continue;
            }
            // The first value has to replace the NaN extremes outright: comparisons with NaN are
            // false, so lo and hi would otherwise stay NaN.
            if (!has) {
                lo = hi = x;
                has = true;
            } else {
                lo = x < lo ? x : lo;
                hi = x > hi ? x : hi;
            }
        }
        m_open.min = lo;
        m_open.max = hi;
        m_openHasValue = has;
        m_openCount += n;
        m_length += n;
        i += n;
        if (m_openCount == m_stretchLength) Close();
    }
}

void MinMaxTrack::Close() {
    m_open.end = m_open.start + m_openCount;
    // The larger of |min| and max is the largest magnitude: -3 to 2 gives 3, and -3 to -1 gives 3
    // as well.
    if (m_openHasValue) m_peak = std::max(m_peak, std::max(std::fabs(m_open.min), m_open.max));
    m_stretches.push_back(m_open);
    // Merging comes before the next stretch opens, which then already has the doubled length. With
    // m_limit 2, the fourth one-sample stretch turns the table into two stretches of 2, and the
    // next one covers [4, 6).
    if (m_stretches.size() >= static_cast<size_t>(2 * m_limit)) Merge();
    m_open = MinMax{m_open.end, m_open.end, kNaN, kNaN};
    m_openCount = 0;
    m_openHasValue = false;
}

// Called with exactly 2 * m_limit entries, an even number, so each one has a partner. Writing in
// place works because slot k is never ahead of the slots 2k and 2k + 1 still to be read.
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
        // Spreads n stretches over c columns by integer division: 5 stretches in 2 columns give
        // [0, 2) and [2, 5). An empty track has c = 0 and never gets to the division.
        const size_t first = j * n / c;
        const size_t last = std::max(first + 1, (j + 1) * n / c);
        MinMax m = all[first];
        for (size_t k = first + 1; k < last; ++k) m = Join(m, all[k]);
        out.push_back(m);
    }
    return out;
}

float MinMaxTrack::Peak() const {
    if (!m_openHasValue) return m_peak;
    return std::max(m_peak, std::max(std::fabs(m_open.min), m_open.max));
}

// ---- the picture -------------------------------------------------------------------

namespace {

constexpr double kLeft = 80;
constexpr double kPlotWidth = 1000;
constexpr double kRight = 30;
constexpr double kWidth = kLeft + kPlotWidth + kRight;
// Above it lie the title at y 26, three rows of marker labels at 48, 64 and 80, and the first
// lane's own title at 96.
constexpr double kFirstLane = 104;
constexpr double kLaneHeight = 110;
constexpr double kLaneGap = 42;  // the lane's title sits in it
constexpr double kAxisHeight = 56;
constexpr const char* kInColour = "#2f6db5";
constexpr const char* kOutColour = "#c8552b";

std::string Num(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

std::string Short(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// The smallest of 1, 2, 2.5, 5, 10 ... times a power of ten that is at least v.
double NiceCeil(double v) {
    // Written as !(v > 0) so that NaN is caught along with zero and negatives. Silent lanes thus
    // get the range 1, and yAt never divides by zero.
    if (!(v > 0) || !std::isfinite(v)) return 1.0;
    const double p = std::pow(10.0, std::floor(std::log10(v)));
    // For 0.23, p is 0.1 and the result 0.25. The small tolerance keeps a value that rounding put
    // just above a mark on that mark.
    for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (m * p >= v * (1 - 1e-9)) return m * p;
    return 10 * p;
}

// A step of 1, 2 or 5 times a power of ten giving at most about ten ticks.
double TimeStep(double seconds) {
    if (!(seconds > 0)) return 1.0;
    // For 3 seconds raw is 0.3 and p is 0.1, so the step becomes 0.5 and the axis has six steps.
    const double raw = seconds / 10;
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * p >= raw) return m * p;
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

}  // namespace

void WriteSvgPlot(std::ostream& out, const std::string& title, double sampleRate, int64_t length,
                  const std::vector<PlotLane>& lanes, const std::vector<PlotMarker>& markers) {
    const double lanesBottom =
        kFirstLane + static_cast<double>(lanes.size()) * (kLaneHeight + kLaneGap) - kLaneGap;
    const double height = lanesBottom + kAxisHeight;
    // At least 1, as xAt divides by it; sampleRate must be above zero for the same kind of reason.
    const double span = static_cast<double>(std::max<int64_t>(length, 1));
    auto xAt = [&](double clock) { return kLeft + kPlotWidth * clock / span; };

    float peak = 0.0f;
    // A lane with an infinite sample is left out of the common range, which it would make useless;
    // yAt clamps that sample to the lane's edge.
    for (const PlotLane& lane : lanes)
        if (std::isfinite(lane.track->Peak())) peak = std::max(peak, lane.track->Peak());
    const double range = NiceCeil(peak);

    out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << Num(kWidth) << "\" height=\""
        << Num(height) << "\" viewBox=\"0 0 " << Num(kWidth) << ' ' << Num(height)
        << "\" font-family=\"DejaVu Sans, Arial, sans-serif\" font-size=\"13\">\n";
    out << "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
    out << "<text x=\"" << Num(kLeft) << "\" y=\"26\" font-size=\"16\" font-weight=\"bold\">"
        << MarkupText(title) << "</text>\n";

    // Time grid and axis.
    const double seconds = span / sampleRate;
    const double step = TimeStep(seconds);
    out << "<g stroke=\"#e2e2e2\" stroke-width=\"1\">\n";
    // The tolerance saves the last tick when the quotient comes out a hair below a whole number.
    const int ticks = static_cast<int>(std::floor(seconds / step * (1 + 1e-9)));
    for (int i = 0; i <= ticks; ++i) {
        const double x = xAt(i * step * sampleRate);
        out << "<line x1=\"" << Num(x) << "\" y1=\"" << Num(kFirstLane) << "\" x2=\"" << Num(x)
            << "\" y2=\"" << Num(lanesBottom) << "\"/>\n";
    }
    out << "</g>\n<g fill=\"#333333\" text-anchor=\"middle\">\n";
    for (int i = 0; i <= ticks; ++i) {
        const double t = i * step;
        const double x = xAt(t * sampleRate);
        out << "<line x1=\"" << Num(x) << "\" y1=\"" << Num(lanesBottom) << "\" x2=\"" << Num(x)
            << "\" y2=\"" << Num(lanesBottom + 6) << "\" stroke=\"#333333\"/>\n";
        out << "<text x=\"" << Num(x) << "\" y=\"" << Num(lanesBottom + 22) << "\">"
            << TimeLabel(t, step) << "</text>\n";
    }
    out << "<text x=\"" << Num(kLeft + kPlotWidth / 2) << "\" y=\"" << Num(lanesBottom + 44)
        << "\">time (" << Short(sampleRate) << " Hz, " << length << " samples)</text>\n</g>\n";

    // Lanes.
    for (size_t l = 0; l < lanes.size(); ++l) {
        const PlotLane& lane = lanes[l];
        const double top = kFirstLane + static_cast<double>(l) * (kLaneHeight + kLaneGap);
        const double mid = top + kLaneHeight / 2;
        auto yAt = [&](float v) {
            double y = mid - static_cast<double>(v) / range * (kLaneHeight / 2);
            return std::clamp(y, top, top + kLaneHeight);
        };
        const char* colour = lane.output ? kOutColour : kInColour;
        out << "<text x=\"" << Num(kLeft) << "\" y=\"" << Num(top - 8) << "\" fill=\"" << colour
            << "\" font-weight=\"bold\">" << MarkupText(lane.title) << "</text>\n";
        out << "<rect x=\"" << Num(kLeft) << "\" y=\"" << Num(top) << "\" width=\""
            << Num(kPlotWidth) << "\" height=\"" << Num(kLaneHeight)
            << "\" fill=\"none\" stroke=\"#999999\"/>\n";
        out << "<g stroke=\"#dddddd\" stroke-dasharray=\"3 3\">\n";
        for (double f : {-0.5, 0.5})
            out << "<line x1=\"" << Num(kLeft) << "\" y1=\"" << Num(mid - f * kLaneHeight / 2)
                << "\" x2=\"" << Num(kLeft + kPlotWidth) << "\" y2=\""
                << Num(mid - f * kLaneHeight / 2) << "\"/>\n";
        out << "</g>\n<line x1=\"" << Num(kLeft) << "\" y1=\"" << Num(mid) << "\" x2=\""
            << Num(kLeft + kPlotWidth) << "\" y2=\"" << Num(mid) << "\" stroke=\"#aaaaaa\"/>\n";
        out << "<g fill=\"#555555\" text-anchor=\"end\" font-size=\"11\">\n";
        for (double f : {1.0, 0.5, 0.0, -0.5, -1.0})
            out << "<text x=\"" << Num(kLeft - 6) << "\" y=\"" << Num(mid - f * kLaneHeight / 2 + 4)
                << "\">" << Short(f * range) << "</text>\n";
        out << "</g>\n";

        // The envelope: maxima left to right, then minima back, one polygon
        // per run of columns that hold a value.
        const std::vector<MinMax> columns = lane.track->Columns(static_cast<int32_t>(kPlotWidth));
        out << "<g fill=\"" << colour << "\" stroke=\"" << colour
            << "\" stroke-width=\"1\" stroke-linejoin=\"round\">\n";
        size_t k = 0;
        // Columns without a value split the envelope, so a stretch of NaN shows as a gap and not
        // as a bridge between its neighbours.
        while (k < columns.size()) {
            if (std::isnan(columns[k].min)) {
                ++k;
                continue;
            }
            size_t end = k;
            while (end < columns.size() && !std::isnan(columns[end].min)) ++end;
            out << "<polygon points=\"";
            for (size_t j = k; j < end; ++j) {
                // Each column is drawn at its middle. A run of a single column has both points at
                // one x and is visible through the stroke alone.
                const double x = xAt(0.5 * static_cast<double>(columns[j].start + columns[j].end));
                out << Num(x) << ',' << Num(yAt(columns[j].max)) << ' ';
            }
            // The test comes before the decrement, so the body sees end - 1 down to k, also when k
            // is 0 and the index is unsigned.
            for (size_t j = end; j-- > k;) {
                const double x = xAt(0.5 * static_cast<double>(columns[j].start + columns[j].end));
                out << Num(x) << ',' << Num(yAt(columns[j].min)) << ' ';
            }
            out << "\"/>\n";
            k = end;
        }
        out << "</g>\n";
    }

    // Markers: a dashed line through every lane, the label above the first;
    // labels that would run into each other go to the next row.
    double rowEnd[3] = {-1e9, -1e9, -1e9};
    out << "<g font-size=\"12\" fill=\"#444444\">\n";
    for (const PlotMarker& m : markers) {
        const double x = xAt(static_cast<double>(m.clock));
        // An estimate of 7 units per byte of label plus some space: a label of 4 bytes takes 38.
        const double width = 7.0 * static_cast<double>(m.label.size()) + 10;
        // Near the right edge the label ends at the line instead of starting there.
        const bool before = x + width > kWidth;
        const double from = before ? x - width : x;
        // Takes the first row that is free at this x; when the first two are busy the label goes
        // to the third, free or not.
        int row = 0;
        while (row < 2 && from < rowEnd[row]) ++row;
        rowEnd[row] = from + width;
        const double y = 48 + 16 * row;
        out << "<line x1=\"" << Num(x) << "\" y1=\"" << Num(48 + 16 * 2 + 4) << "\" x2=\"" << Num(x)
            << "\" y2=\"" << Num(lanesBottom)
            << "\" stroke=\"#666666\" stroke-dasharray=\"5 4\"/>\n";
        out << "<text x=\"" << Num(before ? x - 3 : x + 3) << "\" y=\"" << Num(y) << "\""
            << (before ? " text-anchor=\"end\"" : "") << ">" << MarkupText(m.label) << "</text>\n";
    }
    out << "</g>\n</svg>\n";
}

}  // namespace vexhost
