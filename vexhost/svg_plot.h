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
    // Largest magnitude seen (NaN left out).
    float Peak() const;
    // The signal over at most `columns` columns of about equal length in time.
    std::vector<MinMax> Columns(int32_t columns) const;

private:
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
    float m_peak = 0.0f;
};

struct PlotLane {
    std::string title;
    bool output = false;  // drawn in the output colour
    const MinMaxTrack* track = nullptr;
};

struct PlotMarker {
    int64_t clock = 0;
    std::string label;
};

// Writes the picture. All lanes share one amplitude scale, so levels compare
// at a glance; `length` is the number of samples the time axis spans.
void WriteSvgPlot(std::ostream& out, const std::string& title, double sampleRate, int64_t length,
                  const std::vector<PlotLane>& lanes, const std::vector<PlotMarker>& markers);

}  // namespace vexhost
