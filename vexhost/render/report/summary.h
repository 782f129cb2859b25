// What `vexhost render` says once it has run, and why it stops when the
// module sleeps: the summary on standard output (or standard error, where an
// output goes to standard output), the warnings and notes after it, and the
// plot's picture.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "hostkit/pack.h"
#include "notes/notes_file.h"
#include "render/plan/arguments.h"
#include "render/plot/svg_plot.h"
#include "render/report/loudness.h"
#include "render/sound/inputs.h"
#include "render/sound/outputs.h"
#include "render/stream.h"

namespace vexhost {

// A signal's level for the summary and the plot, in the words of its unit.
std::string LevelText(const MinMaxTrack& track, const std::string& unit);

// The inputs that held less than their headers promised, or could not be
// read to their end, as warnings on `err`.
void WarnCutShort(const SoundInputs& inputs, std::ostream& err);

// The words of one render.
class Report {
public:
    Report(const std::string& module, const std::vector<hostkit::PinInfo>& pins,
           const ModuleFacts& facts, const RenderArgs& args, int32_t rate,
           const SoundInputs& inputs, const SoundOutputs& outputs, const Stream& stream)
        : m_module(module),
          m_pins(pins),
          m_facts(facts),
          m_args(args),
          m_rate(rate),
          m_inputs(inputs),
          m_outputs(outputs),
          m_stream(stream) {}

    // The true peaks and loudness to give beside the levels (--loudness).
    void SetLoudness(const LoudnessMeters* meters) { m_loudness = meters; }
    // Why the module sleeping now is a failure, in words.
    std::string SleepMessage() const;
    // The summary on `out`, its warnings and notes on `err`.
    void WriteSummary(std::ostream& out, std::ostream& err) const;
    // The plot's picture.
    std::string PlotText() const;

private:
    std::string LengthText() const;
    std::string PinName(int32_t pin) const;
    std::string UnitOf(int32_t pin) const;
    std::string FeedText(size_t k) const;
    std::string TapText(const Tap& tap) const;
    // A lane of a pin, named `label` ("" for the pin's name).
    PlotLane Lane(PlotLane::Kind kind, int32_t pin, const std::string& label,
                  const std::string& file, const MinMaxTrack& track) const;

    const std::string& m_module;
    const std::vector<hostkit::PinInfo>& m_pins;
    const ModuleFacts& m_facts;
    const RenderArgs& m_args;
    int32_t m_rate;
    const SoundInputs& m_inputs;
    const SoundOutputs& m_outputs;
    const Stream& m_stream;
    const LoudnessMeters* m_loudness = nullptr;
};

}  // namespace vexhost
