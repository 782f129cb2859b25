/*
 * Words the results of a render: a table of levels and lengths for the summary, and warnings and
 * notes for the error stream. Report only reads the stream, the files, the arguments and the
 * module's facts, so its texts describe the state at the moment of the call. Feeds and taps lead
 * to everything else: their pin gives the name and unit, their source or sink index the file.
 * LevelText, FeedText and TapText also serve the plot, which keeps its wording equal to the
 * table's.
 */
#include "render/report/summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/values.h"
#include "render/plan/name_match.h"

namespace vexhost {

// A signal's level for the summary and the plot, in the words of its unit:
// dBFS for audio-level signals, the unit after the number for others,
// the counts of NaN and infinite samples, and no peak where no sample was
// a number.
std::string LevelText(const MinMaxTrack& track, const std::string& unit) {
    char text[96];
    std::string out;
    if (!track.HasFinite()) {
        out = "no finite sample";
    } else if (unit == kUnitDbfs) {
        const double peak = track.Peak();
        // A peak of 0.5 reads "peak 0.500000 (-6.0 dBFS)"; zero is worded apart because its
        // logarithm is minus infinity.
        if (peak > 0)
            std::snprintf(text, sizeof text, "peak %.6f (%.1f dBFS)", peak,
                          20.0 * std::log10(peak));
        else
            std::snprintf(text, sizeof text, "peak %.6f (-inf dBFS)", peak);
        out = text;
    } else {
        std::snprintf(text, sizeof text, "peak %.6f", static_cast<double>(track.Peak()));
        out = text;
        if (!unit.empty()) out += " " + unit;
    }
    // These follow "no finite sample" as well, so a track of nothing but NaN still says how many
    // there were.
    if (track.NotANumber() > 0) out += ", " + std::to_string(track.NotANumber()) + " NaN";
    if (track.Infinite() > 0) out += ", " + std::to_string(track.Infinite()) + " infinite";
    return out;
}

// The inputs that held less than their headers promised (a file cut
// short, a header that lies) or could not be read to their end: the
// render went on with what they hold.
void WarnCutShort(const SoundInputs& inputs, std::ostream& err) {
    for (const Source& src : inputs.Sources()) {
        if (!src.ended || src.stdIn()) continue;
        // The larger of the two counts is taken, so a file falls short if it misses either one.
        const int64_t promised = std::max<int64_t>(src.promised, src.info.frames);
        // A file of full length is still reported if reading it failed.
        if (src.length >= promised && src.readError.empty()) continue;
        const double rate = src.info.samplerate;
        err << "vexhost render: warning: '" << src.path << "' is cut short";
        if (!src.readError.empty()) err << " (" << src.readError << ")";
        // With 96000 frames promised at 48000 Hz and 72000 held, this gives 2.000 s against 1.500
        // s. The other branch is reached only with a read error, since a full length without one
        // was skipped above.
        if (src.length < promised)
            err << ": its header promises " << promised << " frames (" << Seconds(promised, rate)
                << "), the file holds " << src.length;
        else
            err << ": it cannot be read past frame " << src.length;
        err << " (" << Seconds(src.length, rate) << "); the render goes on with what it holds\n";
    }
}

// The pin is used as an index into m_pins unchecked, so it must come from that list.
std::string Report::PinName(int32_t pin) const {
    return m_pins[static_cast<size_t>(pin)].name;
}

// Units are kept by pin name; a pin without one gives an empty string, which LevelText prints as a
// bare number.
std::string Report::UnitOf(int32_t pin) const {
    const auto found = m_facts.units.find(PinName(pin));
    return found == m_facts.units.end() ? std::string() : found->second;
}

// Why the module sleeping now is a failure, in words.
std::string Report::SleepMessage() const {
    std::vector<std::string> fed, missing;
    for (const auto& feed : m_stream.Feeds()) fed.push_back(PinName(feed->pin));
    // Where the facts name the module's inputs, only those can be missing; otherwise every audio
    // input pin without a feed counts.
    if (!m_facts.inputs.empty()) {
        for (const std::string& name : m_facts.inputs)
            if (std::find(fed.begin(), fed.end(), name) == fed.end()) missing.push_back(name);
    } else {
        for (const hostkit::PinInfo& p : m_pins)
            if (p.isAudio() && p.direction == DR_IN &&
                std::find(fed.begin(), fed.end(), p.name) == fed.end())
                missing.push_back(p.name);
    }
    // The clock is read now, so the message has to be made while it still stands where the module
    // fell asleep.
    std::string text = "the module went to sleep at " + Seconds(m_stream.Clock(), m_rate) +
                       " while its inputs still streamed (" + QuotedList(fed, "and") +
                       (fed.size() == 1 ? " streams" : " stream") + " from a file)";
    if (!missing.empty())
        text += "; " + QuotedList(missing, "and") + (missing.size() == 1 ? " was" : " were") +
                " given no file, and an input without a file is static";
    text += ". ";
    if (!m_facts.feed.empty()) text += m_facts.feed + " ";
    text +=
        "Nothing was written; with --let-sleep, render lets the module sleep as a host "
        "would, its outputs holding their last values.";
    return text;
}

// The tail is the clock less the end of the inputs: at 48000 Hz, a clock of 120000 and inputs
// ending at 96000 give 2.500 s written, 2.000 s of inputs and 0.500 s of tail.
std::string Report::LengthText() const {
    const std::string written = Seconds(m_stream.Clock(), m_rate) + " written (" +
                                std::to_string(m_stream.Clock()) + " samples): ";
    const std::string inputs = "the inputs (" + Seconds(m_stream.InputEnd(), m_rate) + ")";
    switch (m_args.tail) {
        case TailMode::None:
            return written + "the length of the longest input (--tail adds the module's tail)";
        case TailMode::Seconds:
            return written + inputs + " and the " +
                   Seconds(m_stream.Clock() - m_stream.InputEnd(), m_rate) +
                   " of tail asked for with --tail";
        case TailMode::UntilAsleep:
            // Tells a tail stopped while the module was awake from one that ended in sleep; only
            // the latter is given in samples.
            if (m_stream.Cut())
                return written + inputs + " and " +
                       Seconds(m_stream.Clock() - m_stream.InputEnd(), m_rate) +
                       " of tail: the module was still awake then";
            return written + inputs + " and the module's tail until it went to sleep (" +
                   std::to_string(m_stream.Clock() - m_stream.InputEnd()) + " samples)";
    }
    return written;
}

// Goes over feeds and taps twice, first for the column widths and then for the rows, so the
// columns line up across inputs and outputs. The table goes to `out`, warnings and notes to `err`.
void Report::WriteSummary(std::ostream& out, std::ostream& err) const {
    const std::vector<hostkit::PinInfo>& pins = m_pins;
    out << m_module << " at " << m_rate << " Hz, block " << m_args.block << ": " << LengthText()
        << "\n";
    size_t width = 0;
    size_t fileWidth = 0;
    auto nameOf = [&](int32_t pin, const std::string& label) {
        return label.empty() ? pins[static_cast<size_t>(pin)].name : label;
    };
    for (const auto& feed : m_stream.Feeds())
        width = std::max(width, nameOf(feed->pin, feed->label).size());
    for (const auto& tap : m_stream.Taps())
        width = std::max(width, nameOf(tap->pin, tap->label).size());
    for (size_t k = 0; k < m_stream.Feeds().size(); ++k)
        fileWidth = std::max(fileWidth, FeedText(k).size());
    for (const auto& tap : m_stream.Taps()) fileWidth = std::max(fileWidth, TapText(*tap).size());
    auto row = [&](const char* dir, int32_t pin, const std::string& label, std::string file,
                   const MinMaxTrack& track, const std::string& more) {
        std::string name = nameOf(pin, label);
        // Only ever pads: the width is the longest name of all rows, so no name is cut. The same
        // holds for the file column.
        name.resize(width, ' ');
        file.resize(fileWidth, ' ');
        out << "  " << dir << "  " << name << "  " << file << "  " << LevelText(track, UnitOf(pin))
            << more << "\n";
    };
    for (size_t k = 0; k < m_stream.Feeds().size(); ++k) {
        const Feed& feed = *m_stream.Feeds()[k];
        // m_loudness may be null, and the row then ends after its level. The peak belongs to one
        // channel of the file, counted from 0.
        row("in ", feed.pin, feed.label, FeedText(k), feed.track,
            m_loudness ? m_loudness->PeakText(true, feed.source, feed.channel) : "");
    }
    for (const auto& tap : m_stream.Taps())
        row("out", tap->pin, tap->label, TapText(*tap), tap->track,
            m_loudness ? m_loudness->PeakText(false, tap->sink, tap->channel) : "");
    // Each file's integrated loudness, its channels together.
    if (m_loudness) {
        // The position in this list is also the meter's index, as LoudnessMeters::Start went
        // through the same lists.
        for (size_t k = 0; k < m_inputs.Sources().size(); ++k)
            out << "  in   loudness of " << m_inputs.At(k).Name() << ": "
                << m_loudness->LoudnessText(true, k) << " integrated\n";
        for (size_t k = 0; k < m_outputs.Count(); ++k)
            out << "  out  loudness of "
                << (m_outputs.At(k).stdOut() ? std::string("standard output")
                                             : "'" + m_outputs.At(k).path + "'")
                << ": " << m_loudness->LoudnessText(false, k) << " integrated\n";
    }
    for (const auto& tap : m_stream.Taps()) {
        const int64_t nan = tap->track.NotANumber();
        const int64_t inf = tap->track.Infinite();
        // Only outputs are warned about here; odd samples in an input show in its row alone.
        if (nan == 0 && inf == 0) continue;
        const Sink& sink = m_outputs.At(tap->sink);
        std::string count;
        if (nan) count = std::to_string(nan) + " NaN";
        // Three NaN and one infinite sample read "3 NaN and 1 infinite samples"; the singular is
        // used only when both counts add up to one.
        if (inf) count += (count.empty() ? "" : " and ") + std::to_string(inf) + " infinite";
        err << "vexhost render: warning: \"" << nameOf(tap->pin, tap->label) << "\" ("
            << TapText(*tap) << ") has " << count << (nan + inf == 1 ? " sample" : " samples")
            << (sink.format.isFloat ? ", written as they are"
                : sink.format.container == Container::Ogg
                    ? ", written as 0 (NaN) and full scale (infinity)"
                    : ", written as 0 (NaN) and clipped to full scale (infinity)")
            << "\n";
    }
    // A negative value means that no such sleep occurred; 0 is a real position, the very start.
    if (m_stream.FirstEarlySleep() >= 0)
        err << "vexhost render: note: the module went to sleep at "
            << Seconds(m_stream.FirstEarlySleep(), m_rate)
            << " while its inputs streamed (--let-sleep); its outputs held their last "
               "values while it slept\n";
    if (m_stream.Cut())
        err << "vexhost render: note: the module did not go to sleep within " << kMaxTailSeconds
            << " s after its inputs ended; the output stops there\n";
}

// Here k counts feeds, not files, and several feeds can share one source. Channels are shown from
// 1, and only for files with more than one: channel 0 of a stereo "a.wav" reads "a.wav#1", a mono
// file just its path.
std::string Report::FeedText(size_t k) const {
    const Source& src = m_inputs.At(m_stream.Feeds()[k]->source);
    std::string text = src.path;
    if (src.info.channels > 1) text += "#" + std::to_string(m_stream.Feeds()[k]->channel + 1);
    return text;
}

// Takes the same form as FeedText, so inputs and outputs read alike in the table, the warnings and
// the plot.
std::string Report::TapText(const Tap& tap) const {
    const Sink& sink = m_outputs.At(tap.sink);
    std::string text = sink.path;
    if (sink.channels > 1) text += "#" + std::to_string(tap.channel + 1);
    return text;
}

}  // namespace vexhost
