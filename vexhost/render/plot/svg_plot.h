// A picture of signals over time, as an SVG file: one lane per signal, the
// minimum and maximum of each pixel column, a time axis and event markers.
// The tracks keep a bounded table, so any length of signal plots in the
// same memory and the file stays small.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace vexhost {

// A stretch of samples [start, end) and its extremes; both are NaN when the
// stretch held nothing but NaN.
struct MinMax {
    int64_t start = 0;
    int64_t end = 0;
    float min = 0.0f;
    float max = 0.0f;
};

// Minimum and maximum of a signal per stretch of samples. Stretches start one
// sample long; when the table is full, neighbours merge and the stretch
// length doubles, so the table never holds more than 2 x `columns` entries.
class MinMaxTrack {
public:
    explicit MinMaxTrack(int32_t columns = 1000);
    void Add(const float* samples, int32_t count);
    int64_t Length() const { return m_length; }
    // Samples that were not a number; they are left out of the minima and maxima.
    int64_t NotANumber() const { return m_nan; }
    // Samples that were infinite; the columns keep them, Peak, Lowest and
    // Highest leave them out.
    int64_t Infinite() const { return m_inf; }
    // Whether any sample was a finite number.
    bool HasFinite() const { return m_anyFinite; }
    // Largest magnitude, least and largest value of the finite samples (0
    // when there is none).
    float Peak() const { return m_peak; }
    float Lowest() const { return HasFinite() ? m_lowest : 0.0f; }
    float Highest() const { return HasFinite() ? m_highest : 0.0f; }
    // The signal over at most `columns` columns of about equal length in time.
    std::vector<MinMax> Columns(int32_t columns) const;

private:
    void AddFinite(const float* x, int32_t n, float lo, float hi, float peak);
    void AddOneByOne(const float* x, int32_t n);
    void Close();
    void Merge();
    int32_t m_limit;
    std::vector<MinMax> m_stretches;
    int64_t m_stretchLength = 1;
    MinMax m_open;  // the stretch being filled
    int64_t m_openCount = 0;
    bool m_openHasValue = false;
    int64_t m_length = 0;
    int64_t m_nan = 0;
    int64_t m_inf = 0;
    bool m_anyFinite = false;
    float m_peak = 0.0f;
    float m_lowest = 0.0f;
    float m_highest = 0.0f;
};

// One lane of the picture. Lanes of the same `scale` share one vertical
// scale, so that levels of one kind compare at a glance; `axis` names the
// unit of the vertical axis ("" for none).
struct PlotLane {
    enum class Kind { Input, Output, Gain };
    std::string title;   // "in: Input 1"
    std::string detail;  // "mix.wav#1, peak 0.5 (-6.0 dBFS)"
    Kind kind = Kind::Input;
    const MinMaxTrack* track = nullptr;
    std::string axis;
    std::string scale;
};

struct PlotMarker {
    int64_t clock = 0;
    std::string label;
};

// The width of a picture when none is asked for, and the narrowest one.
constexpr int32_t kDefaultPlotWidth = 1110;
constexpr int32_t kMinPlotWidth = 320;
constexpr int32_t kMaxPlotWidth = 20000;

// Writes the picture, `width` pixels wide; `length` is the number of
// samples the time axis spans. No two texts overlap, whatever the width.
// Texts may hold any bytes (a file name need not be UTF-8): the picture is
// well-formed UTF-8 all the same (markup_text.h).
void WriteSvgPlot(std::ostream& out, const std::string& title, double sampleRate, int64_t length,
                  const std::vector<PlotLane>& lanes, const std::vector<PlotMarker>& markers,
                  int32_t width = kDefaultPlotWidth);

// The width a text of `size` px is drawn at, at most (DejaVu Sans, whose
// widest common glyphs are about 0.62 em, bold 0.7 em): the layout keeps
// texts apart by it.
double TextWidth(const std::string& text, double size, bool bold);

}  // namespace vexhost
