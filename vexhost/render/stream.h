// The render's loop over the host's instance: the input files' samples into
// the module's fed inputs block by block, one process call per stretch, its
// outputs into the sinks' blocks, every signal's levels tracked for the
// summary and the plot, the moments of note marked; then the tail.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/instance.h"
#include "render/plan/arguments.h"
#include "render/plot/svg_plot.h"
#include "render/render_error.h"
#include "render/sound/inputs.h"
#include "render/sound/outputs.h"

namespace vexhost {

// An audio input fed from one channel of a source.
struct Feed {
    int32_t pin = 0;
    size_t source = 0;
    int32_t channel = 0;  // from 0
    MinMaxTrack track;
    size_t voice = 0;   // the instance it feeds (a plugin's voice)
    std::string label;  // the name in the summary and the plot; "" for the pin's
};

// An audio output written to one channel of a sink: the pin's samples, or
// as a plugin forms a port, a feed's samples copied or added.
struct Tap {
    int32_t pin = 0;
    size_t sink = 0;
    int32_t channel = 0;
    MinMaxTrack track;
    size_t voice = 0;
    int32_t through = -1;  // the feed copied in place of the pin, or -1
    int32_t plus = -1;     // the feed added to the pin's samples, or -1
    std::string label;
};

class Stream {
public:
    // `voices`: the module's instances, the first one's sleep and gain stages
    // those of the summary and the plot (one, or a plugin's voices).
    Stream(std::vector<Instance*> voices, SoundInputs& inputs, SoundOutputs& outputs,
           const RenderArgs& args)
        : m_in(*voices.at(0)),
          m_voices(std::move(voices)),
          m_inputs(inputs),
          m_outputs(outputs),
          m_args(args) {}

    std::vector<std::unique_ptr<Feed>>& Feeds() { return m_feeds; }
    const std::vector<std::unique_ptr<Feed>>& Feeds() const { return m_feeds; }
    std::vector<std::unique_ptr<Tap>>& Taps() { return m_taps; }
    const std::vector<std::unique_ptr<Tap>>& Taps() const { return m_taps; }
    // Called with each block's input frames once read, and with the output
    // frames of each block before they are written (--loudness).
    struct BlockWatch {
        virtual ~BlockWatch() = default;
        virtual void Read(const SoundInputs& inputs) = 0;
        virtual void Written(const SoundOutputs& outputs, int32_t frames) = 0;
    };
    void Watch(BlockWatch* watch) { m_watch = watch; }
    // The gain stages (input pin, output pin) to track, for the plot.
    void TrackGains(std::vector<std::pair<int32_t, int32_t>> pairs) {
        m_gainPairs = std::move(pairs);
    }

    // Streams at `rate` until the inputs end, then the tail. After each block
    // written, `afterBlock(clock)`; it answers false to stop the render
    // there. False with the error, or with none (code 0) once afterBlock
    // stopped it; a module that sleeps while its inputs stream without
    // --let-sleep ends it with kRenderAsleep and no message yet.
    bool Run(int32_t rate, const std::function<bool(int64_t)>& afterBlock, RenderError* error);

    // ---- what happened
    int64_t Clock() const { return m_clock; }
    int64_t InputEnd() const { return m_inputEnd; }  // the longest input's length
    bool Cut() const { return m_cut; }               // the tail until sleep stopped at its limit
    int64_t FirstEarlySleep() const { return m_firstEarlySleep; }  // -1: none
    bool HasGain() const { return !m_gainPairs.empty(); }
    const MinMaxTrack& GainTrack() const { return m_gainTrack; }
    const std::vector<PlotMarker>& Markers() const { return m_markers; }

private:
    bool NoteSleep(RenderError* error);
    void AddMarker(int64_t clock, std::string label);
    bool Stretch(int32_t pos, int32_t count, RenderError* error);
    void TrackGain(int32_t pos, int32_t count);
    bool ReadBlock(RenderError* error);
    bool Asleep() const;
    const float* TapSamples(const Tap& tap, int32_t pos, int32_t count);

    Instance& m_in;
    std::vector<Instance*> m_voices;
    std::vector<float> m_sum;  // a tap's samples where the plugin adds a feed
    BlockWatch* m_watch = nullptr;
    SoundInputs& m_inputs;
    SoundOutputs& m_outputs;
    const RenderArgs& m_args;
    std::vector<std::unique_ptr<Feed>> m_feeds;
    std::vector<std::unique_ptr<Tap>> m_taps;
    std::vector<std::pair<int32_t, int32_t>> m_gainPairs;
    MinMaxTrack m_gainTrack;
    std::vector<float> m_gain;
    std::vector<std::pair<const float*, const float*>> m_gainBuffers;  // a call's, per stage
    float m_lastGain = 0.0f;

    int64_t m_clock = 0;
    int64_t m_inputEnd = -1;  // once every file has ended
    bool m_inputsEnded = false;
    bool m_wasAsleep = false;
    bool m_cut = false;
    int64_t m_firstEarlySleep = -1;
    std::vector<PlotMarker> m_markers;
};

}  // namespace vexhost
