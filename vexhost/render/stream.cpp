#include "render/stream.h"

#include <algorithm>
#include <cmath>

#include "render/sound/channels.h"

namespace vexhost {

// Whether every instance sleeps.
bool Stream::Asleep() const {
    return std::all_of(m_voices.begin(), m_voices.end(),
                       [](const Instance* v) { return v->Asleep(); });
}

// A tap's samples of [pos, pos + count): its pin's, or a feed's copied or
// added as the plugin forms its port.
const float* Stream::TapSamples(const Tap& tap, int32_t pos, int32_t count) {
    if (tap.through >= 0) {
        const Feed& feed = *m_feeds[static_cast<size_t>(tap.through)];
        return m_voices[feed.voice]->BlockBuffer(feed.pin) + pos;
    }
    const float* data = m_voices[tap.voice]->BlockBuffer(tap.pin) + pos;
    if (tap.plus < 0) return data;
    const Feed& feed = *m_feeds[static_cast<size_t>(tap.plus)];
    const float* dry = m_voices[feed.voice]->BlockBuffer(feed.pin) + pos;
    m_sum.resize(static_cast<size_t>(count));
    for (int32_t k = 0; k < count; ++k) m_sum[static_cast<size_t>(k)] = dry[k] + data[k];
    return m_sum.data();
}

// Notes a change of the module's sleep; false once it sleeps where it must not.
bool Stream::NoteSleep(RenderError* error) {
    const bool asleep = Asleep();
    if (asleep == m_wasAsleep) return true;
    m_wasAsleep = asleep;
    AddMarker(m_clock, asleep ? "asleep" : "awake");
    if (!asleep || m_inputsEnded) return true;
    if (!m_args.letSleep) return error->Set(kRenderAsleep, "");
    if (m_firstEarlySleep < 0) m_firstEarlySleep = m_clock;
    return true;
}

void Stream::AddMarker(int64_t clock, std::string label) {
    if (m_markers.size() < 64) m_markers.push_back({clock, std::move(label)});
}

// One process call over [pos, pos + count) of the current block.
bool Stream::Stretch(int32_t pos, int32_t count, RenderError* error) {
    for (Instance* voice : m_voices) voice->Process(count);
    for (const auto& feed : m_feeds)
        feed->track.Add(m_voices[feed->voice]->BlockBuffer(feed->pin) + pos, count);
    for (const auto& tap : m_taps) {
        const float* data = TapSamples(*tap, pos, count);
        tap->track.Add(data, count);
        Sink& sink = m_outputs.At(tap->sink);
        PutChannel(data, count, sink.channels, tap->channel,
                   sink.frames.data() + static_cast<size_t>(pos) * sink.channels);
    }
    if (!m_gainPairs.empty()) TrackGain(pos, count);
    m_clock += count;
    return NoteSleep(error);
}

// The gain reduction of the stage whose input is the largest in
// magnitude, 20 log10(|in| / |out|), held where every input is 0. Where
// |out| is |in| (no reduction) the quotient is 1 and the gain 0 exactly,
// without the logarithm.
void Stream::TrackGain(int32_t pos, int32_t count) {
    m_gain.resize(static_cast<size_t>(count));
    m_gainBuffers.clear();
    for (const auto& pair : m_gainPairs)
        m_gainBuffers.emplace_back(m_in.BlockBuffer(pair.first) + pos,
                                   m_in.BlockBuffer(pair.second) + pos);
    for (int32_t k = 0; k < count; ++k) {
        float largest = 0;
        const float* pick = nullptr;
        for (const auto& buffers : m_gainBuffers) {
            const float x = std::fabs(buffers.first[k]);
            if (x > largest) {
                largest = x;
                pick = buffers.second;
            }
        }
        if (pick) {
            const double out = std::fabs(pick[k]);
            m_lastGain = out == largest && std::isfinite(out)
                             ? 0.0f
                             : static_cast<float>(20.0 * std::log10(largest / out));
        }
        m_gain[static_cast<size_t>(k)] = m_lastGain;
    }
    m_gainTrack.Add(m_gain.data(), count);
}

// Reads the next block of every file still playing and puts each feed's
// channel into its buffer; the longest input's end, once every file has
// ended, in m_inputEnd.
bool Stream::ReadBlock(RenderError* error) {
    bool allEnded = false;
    if (!m_inputs.ReadBlock(m_clock, m_args.block, &allEnded, error)) return false;
    if (m_watch) m_watch->Read(m_inputs);
    const std::vector<Source>& sources = m_inputs.Sources();
    if (allEnded) {
        m_inputEnd = 0;
        for (const Source& src : sources) m_inputEnd = std::max(m_inputEnd, src.length);
        // The files that ended before the longest one: silence after.
        for (const Source& src : sources)
            AddMarker(src.length,
                      "end of " + src.path + (src.length < m_inputEnd ? " (silence after)" : ""));
    }
    // Each feed: its channel while the file lasts, then silence.
    for (const auto& feed : m_feeds) {
        const Source& src = sources[feed->source];
        float* buffer = m_voices[feed->voice]->BlockBuffer(feed->pin);
        TakeChannel(src.Block(), src.info.channels, feed->channel, src.got, buffer);
        std::fill(buffer + src.got, buffer + m_args.block, 0.0f);
    }
    return true;
}

bool Stream::Run(int32_t rate, const std::function<bool(int64_t)>& afterBlock, RenderError* error) {
    for (Instance* voice : m_voices) {
        voice->SetSampleRate(static_cast<float>(rate));
        voice->SetBlockSize(m_args.block);
        voice->SetChecked(false);
    }
    for (const auto& feed : m_feeds) m_voices[feed->voice]->SetFed(feed->pin, true);
    for (Instance* voice : m_voices) voice->Open();
    m_wasAsleep = Asleep();
    const int64_t maxTail = m_args.tail == TailMode::None ? 0
                            : m_args.tail == TailMode::Seconds
                                ? static_cast<int64_t>(std::llround(m_args.tailSeconds * rate))
                                : static_cast<int64_t>(kMaxTailSeconds * rate);

    m_inputEnd = -1;
    bool started = false;
    for (;;) {
        int32_t pos = 0;
        if (!m_inputsEnded) {
            if (!ReadBlock(error)) return false;
            if (!started) {
                for (const auto& feed : m_feeds) m_voices[feed->voice]->SetState(feed->pin, ST_RUN);
                started = true;
                if (!NoteSleep(error)) return false;
            }
            // While the files last, whole blocks; the block in which the
            // longest one ends, up to that end.
            const int32_t count =
                m_inputEnd < 0 ? m_args.block : static_cast<int32_t>(m_inputEnd - m_clock);
            if (count > 0 && !Stretch(0, count, error)) return false;
            pos = count;
            if (m_inputEnd >= 0) {
                m_inputsEnded = true;
                if (m_args.tail != TailMode::None) {
                    // The inputs stop, silent, and the module's tail begins.
                    for (const auto& feed : m_feeds)
                        m_voices[feed->voice]->SetState(feed->pin, ST_STOP);
                    AddMarker(m_clock, "inputs stop");
                    if (!NoteSleep(error)) return false;
                }
            }
        } else {
            for (const auto& feed : m_feeds) {
                float* buffer = m_voices[feed->voice]->BlockBuffer(feed->pin);
                std::fill(buffer, buffer + m_args.block, 0.0f);
            }
        }
        bool done = false;
        if (m_inputsEnded) {
            // The tail, in the rest of this block and the blocks after it.
            for (;;) {
                const int64_t left = m_inputEnd + maxTail - m_clock;
                if (m_args.tail == TailMode::UntilAsleep && Asleep()) {
                    done = true;
                    break;
                }
                if (left <= 0) {
                    m_cut = m_args.tail == TailMode::UntilAsleep;
                    done = true;
                    break;
                }
                if (pos == m_args.block) break;
                const int32_t count =
                    static_cast<int32_t>(std::min<int64_t>(m_args.block - pos, left));
                if (!Stretch(pos, count, error)) return false;
                pos += count;
            }
        }
        if (m_watch) m_watch->Written(m_outputs, pos);
        if (!m_outputs.WriteBlock(pos, error)) return false;
        if (!afterBlock(m_clock)) {
            *error = {};
            return false;
        }
        if (done) break;
    }
    return true;
}

}  // namespace vexhost
