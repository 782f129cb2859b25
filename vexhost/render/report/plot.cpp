// The plot's picture of one render: every input and output, and the gain
// reduction where the notes give gain stages.
#include <algorithm>
#include <cstdio>
#include <sstream>

#include "render/report/summary.h"

namespace vexhost {

// The lane of a pin: its unit on the axis; audio-level signals in sample
// values, sharing one scale; lanes of one unit share theirs.
PlotLane Report::Lane(PlotLane::Kind kind, int32_t pin, const std::string& label,
                      const std::string& file, const MinMaxTrack& track) const {
    const std::string unit = UnitOf(pin);
    PlotLane lane;
    lane.title = std::string(kind == PlotLane::Kind::Input ? "in: " : "out: ") +
                 (label.empty() ? PinName(pin) : label);
    lane.detail = file + ", " + LevelText(track, unit);
    lane.kind = kind;
    lane.track = &track;
    lane.axis = unit == kUnitDbfs ? "sample value" : unit;
    lane.scale = "unit " + unit;
    return lane;
}

std::string Report::PlotText() const {
    std::vector<PlotLane> lanes;
    for (size_t k = 0; k < m_stream.Feeds().size(); ++k)
        lanes.push_back(Lane(PlotLane::Kind::Input, m_stream.Feeds()[k]->pin,
                             m_stream.Feeds()[k]->label, FeedText(k), m_stream.Feeds()[k]->track));
    for (const auto& tap : m_stream.Taps())
        lanes.push_back(
            Lane(PlotLane::Kind::Output, tap->pin, tap->label, TapText(*tap), tap->track));
    if (m_stream.HasGain()) {
        PlotLane gain;
        gain.title = "Gain reduction (dB)";
        char text[64];
        std::snprintf(text, sizeof text, "at most %.1f dB",
                      static_cast<double>(m_stream.GainTrack().Highest()));
        gain.detail = m_stream.GainTrack().HasFinite() ? text : "no finite value";
        gain.kind = PlotLane::Kind::Gain;
        gain.track = &m_stream.GainTrack();
        gain.axis = "dB";
        gain.scale = "gain reduction";
        lanes.push_back(gain);
    }
    std::string title =
        m_module + " · " + std::to_string(m_rate) + " Hz · block " + std::to_string(m_args.block);
    for (const SetArg& s : m_args.sets) title += " · " + s.pin + " = " + s.value;
    std::vector<PlotMarker> markers = m_stream.Markers();
    std::sort(markers.begin(), markers.end(),
              [](const PlotMarker& a, const PlotMarker& b) { return a.clock < b.clock; });

    std::ostringstream svg;
    WriteSvgPlot(svg, title, static_cast<double>(m_rate), m_stream.Clock(), lanes, markers,
                 m_args.plotWidth);
    return svg.str();
}

}  // namespace vexhost
