// vexhost validate: a module's audio half at work (every rate, block size
// and input, in whole and in random calls: faults, sleep, real-time safety)
// and what subnormal input costs it.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>

#include "hostkit/windows_headers.h"
#include "rt_monitor.h"
#include "validate/checks.h"

namespace vexhost::validation {

namespace {

// ReportAudio prints "6 rates, 8 block sizes" and "5 input kinds" as fixed text, so a change to
// this list or the two below must be made there too. The lists multiply: 6 x 8 x 5 = 240 settings,
// each run twice, or 48 settings for a module with no inputs to feed.
constexpr float kRates[] = {8000.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f, 768000.0f};
constexpr int32_t kBlockSizes[] = {1, 7, 17, 64, 256, 1024, 2027, 4096};

// The numeric value goes into the seed in RunAudio, so reordering the kinds changes the random
// streams of a given seed. Values must stay below 8 to keep the seeds of neighbouring block sizes
// apart.
enum class Kind { Silence, Dc, Noise, Nyquist, Subnormal };
constexpr Kind kKinds[] = {Kind::Silence, Kind::Dc, Kind::Noise, Kind::Nyquist, Kind::Subnormal};

const char* KindName(Kind kind) {
    switch (kind) {
        case Kind::Silence: return "silence";
        case Kind::Dc: return "DC";
        case Kind::Noise: return "white noise";
        case Kind::Nyquist: return "Nyquist sine";
        case Kind::Subnormal: return "subnormals";
    }
    return "?";
}

// Sample streams fed to the denormal measurement.
constexpr float kMeasureRate = 44100.0f;
// One timed stretch is 48 x 1024 = 49152 samples, about 1.1 s of audio at 44100 Hz.
constexpr int32_t kMeasureBlock = 1024;
constexpr int32_t kMeasureBlocks = 48;
constexpr int32_t kMeasureRepeats = 7;
constexpr double kDecaySeconds = 10.0;

bool RunningUnderWine() {
#ifdef _WIN32
    // Wine's own ntdll exports wine_get_version and the one in Windows does not, so finding the
    // symbol tells them apart.
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

// The __has_feature tests sit in a nested #if because a preprocessor without that macro cannot
// parse __has_feature(x), even behind a defined() check on the same line.
bool SanitizerBuild() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

// ---- audio processing -------------------------------------------------------------

float SignalSample(Kind kind, Rng& rng, int64_t clock) {
    switch (kind) {
        case Kind::Silence: return 0.0f;
        case Kind::Dc: return 0.5f;
        case Kind::Noise: return rng.Uniform(-1.0f, 1.0f);
        // The sign follows the parity of the clock, not a counter, so the alternation carries on
        // without a phase jump when a later signal starts at an odd clock.
        case Kind::Nyquist: return (clock & 1) ? -0.9f : 0.9f;
        case Kind::Subnormal: {
            // Starting from 1 keeps zero out, and the value stays within the 23 mantissa bits. The
            // exponent bits therefore remain zero and the float is subnormal; only the sign bit is
            // added below.
            const uint32_t mantissa = 1 + rng.Below(0x7FFFFE);
            return FromBits(mantissa | (rng.Chance(50) ? 0x80000000u : 0u));
        }
    }
    return 0.0f;
}

// Random kinds draw from rng once or more per sample, so two runs get the same signal only if they
// ask for the same lengths in the same order.
std::vector<float> Signal(Kind kind, Rng& rng, int64_t clock, int32_t n) {
    std::vector<float> s(static_cast<size_t>(n));
    for (int32_t k = 0; k < n; ++k) s[static_cast<size_t>(k)] = SignalSample(kind, rng, clock + k);
    return s;
}

// Cuts a block into calls: several random counts adding up to it, zeros
// among them.
std::vector<int32_t> Split(int32_t block, Rng& rng) {
    // The fixed ends 0 and block make the differences between sorted neighbours add up to block,
    // whatever lies between them. With no random cut the block stays whole.
    std::vector<int32_t> cuts = {0, block};
    const uint32_t pieces = rng.Below(6);
    for (uint32_t k = 0; k < pieces; ++k)
        cuts.push_back(static_cast<int32_t>(rng.Below(static_cast<uint32_t>(block) + 1)));
    std::sort(cuts.begin(), cuts.end());
    std::vector<int32_t> counts;
    // For block 64 and random cuts 50 and 20, the sorted list 0, 20, 50, 64 gives the counts 20,
    // 30, 14. Two equal cuts give a zero count, and the extra zeros pushed here leave the sum as
    // it is.
    for (size_t k = 1; k < cuts.size(); ++k) {
        if (rng.Chance(15)) counts.push_back(0);
        counts.push_back(cuts[k] - cuts[k - 1]);
    }
    return counts;
}

// The real-time watch and the clock around a module's audio calls.
struct Watch {
    // Off for the audio check, where only the calls are counted; MeasureDenormals turns it on
    // around the stretches it times.
    bool timing = false;
    int64_t audioCalls = 0;
    std::chrono::steady_clock::time_point start;
    std::chrono::nanoseconds spent{0};

    // The handlers capture this, so the Watch must stay where it is and outlive the audio calls of
    // the instance. One Watch may serve many instances in turn, and audioCalls then adds up over
    // them.
    void Attach(Instance& in) {
        in.onAudioCall = [this](bool entering) {
            if (entering) {
                ++audioCalls;
                // The clock is read before Enter here and after Leave below, which keeps the clock
                // reads themselves out of the monitored stretch.
                if (timing) start = std::chrono::steady_clock::now();
                rt::Enter();
            } else {
                rt::Leave();
                if (timing) spent += std::chrono::steady_clock::now() - start;
            }
        };
        // The module has called back into the host, so the watch and the clock pause until the
        // request returns. If a call lasts 100 ns and the host works from 40 to 70, spent grows by
        // 40 and then by 30, and what the host allocates is not held against the module.
        in.onHostRequest = [this](bool entering) {
            if (entering) {
                rt::Leave();
                if (timing) spent += std::chrono::steady_clock::now() - start;
            } else {
                if (timing) start = std::chrono::steady_clock::now();
                rt::Enter();
            }
        };
    }
};

struct RunRecord {
    // CompareSplit reads an index here and in awake as a clock, so Call must append equally many
    // entries to both, even for calls in which the module did not run. Bit patterns are kept
    // because a float comparison would treat NaN as unequal to itself and -0 as equal to 0.
    std::vector<std::vector<uint32_t>> out;  // per sample-stream output, every sample
    std::vector<uint8_t> awake;              // per sample: a process call covered it
    // -1 stands for never. It is noted after a call returns, so it is the clock at the end of that
    // call, not the exact sample.
    int64_t firstSleep = -1;                 // clock at which the module first slept
    std::vector<std::string> changes;        // what the module transmitted at state changes
    int64_t calls = 0;
    int64_t samples = 0;
    Problems faults, nonFinite, sleep;
    int64_t awakeTooLong = 0;  // of the sleep problems, those of a module still awake
    // Stays -1 until the module sleeps in a quiet phase; ReportSleep tests for the negative value.
    double worstToSleep = -1;  // samples from going quiet to sleep, in block sizes
};

// One pass of a module through a fixed script of streaming, quiet and changed inputs, under one
// rate, block size and input kind. Run hands out m_rec by moving it, so an object is good for a
// single Run. Pack, model and watch are held by reference and must outlive it.
class AudioRun {
public:
    AudioRun(const hostkit::Pack& pack, const Model& m, Watch& watch, float rate, int32_t block,
             Kind kind, bool split, uint64_t seed)
        : m_pack(pack),
          m_m(m),
          m_watch(watch),
          m_block(block),
          m_kind(kind),
          m_split(split),
          m_signal(Mix(seed, 1)),
          m_cuts(Mix(seed, split ? 2 : 3)) {
        // Opens the text of the problems this run reports, so that a finding names the setting
        // that produced it.
        m_context = Fmt("%g Hz, block %d, %s, %s", static_cast<double>(rate), block, KindName(kind),
                        split ? "random calls" : "one call per block");
        m_rate = rate;
    }

    // The order of feeds and state changes must not depend on m_split; CompareSplit can only match
    // the two runs of a pair if both go through the same script.
    RunRecord Run() {
        std::string error;
        m_in = Instance::Create(m_pack, m_m.index, &error);
        // The record goes back with one fault and no samples. CompareSplit then finds a length of
        // 0 and never touches out, which is still unsized at this point.
        if (!m_in) {
            m_rec.faults.Add(m_context + ": " + error);
            return std::move(m_rec);
        }
        Instance& in = *m_in;
        m_rec.out.resize(m_m.audioOut.size());
        // Attached before Open, so that the handlers are in place before the first audio call.
        m_watch.Attach(in);
        in.SetSampleRate(m_rate);
        in.SetBlockSize(m_block);
        // A setting is a signal of one sample, which the input goes on holding. Its stream state
        // is left alone, unlike that of the signal inputs.
        for (const auto& [pin, value] : m_m.settings) in.SetSignal(pin, {value});
        in.BeginCommand();
        in.Open();
        // Collect takes the faults only. Transmissions made while opening do not enter changes and
        // so are not compared between the two runs.
        Collect("Open");

        // Enough blocks for at least 256 samples, and never fewer than two: block 1 gives 256
        // blocks, 7 gives 37 (259 samples), 64 gives 4, and from 256 up it is 2.
        const int32_t stream = std::max<int32_t>(2, (256 + m_block - 1) / m_block);
        if (!m_m.signalIn.empty()) {
            // The samples must be in place before the inputs are set to ST_RUN. Feed provides
            // exactly as many as the stream blocks below consume.
            Feed(stream);
            for (int32_t pin : m_m.signalIn) Change(pin, ST_RUN);
            for (int32_t b = 0; b < stream; ++b) Block(Phase::Streaming);
            // A stopped input holds its last sample.
            for (size_t k = 0; k < m_m.signalIn.size(); ++k) {
                in.SetSignal(m_m.signalIn[k], {m_last[k]});
                Change(m_m.signalIn[k], ST_STOP);
            }
            // Quiet time counts from here, after the last input has stopped. Three blocks follow,
            // so a module that sleeps late is both reported at the end of the first block and
            // still measured if it sleeps in the next two.
            Quiet();
            for (int32_t b = 0; b < 3; ++b) Block(Phase::Quiet);
            Feed(stream);
            for (int32_t pin : m_m.signalIn) Change(pin, ST_RUN);
            // The state change alone has to wake the module, so this is tested before a block is
            // processed.
            if (in.Asleep())
                m_rec.sleep.Add(m_context + ": still asleep after its inputs stream again");
            // Remembered because m_rec.calls runs on through the whole run; only growth during the
            // blocks below shows that the module is being processed again.
            const int64_t calls = m_rec.calls;
            for (int32_t b = 0; b < stream; ++b) Block(Phase::Streaming);
            if (m_rec.calls == calls)
                m_rec.sleep.Add(m_context + ": no process call after its inputs stream again");
        } else {
            // With no signal input to stop, the module counts as quiet from the moment it is
            // opened.
            Quiet();
            for (int32_t b = 0; b < 3; ++b) Block(Phase::Quiet);
            if (!m_m.valueIn.empty()) {
                // Between 2 and 8 rounds: block 1 would ask for 256 and is capped at 8, block 64
                // gives 4, large blocks give 2.
                const int32_t changes = std::min<int32_t>(stream, 8);
                for (int32_t c = 0; c < changes; ++c) {
                    for (int32_t pin : m_m.valueIn)
                        Value(pin, SignalSample(m_kind, m_signal, in.Clock()));
                    if (in.Asleep())
                        m_rec.sleep.Add(m_context + ": still asleep after an input changed");
                    // Restarts the sleep measurement, so the module gets a full block to fall
                    // asleep again after this change, and the earlier rounds do not count against
                    // it.
                    Quiet();
                    const int64_t calls = m_rec.calls;
                    Block(Phase::Quiet);
                    if (m_rec.calls == calls)
                        m_rec.sleep.Add(m_context + ": no process call after an input changed");
                }
                for (int32_t b = 0; b < 3; ++b) Block(Phase::Quiet);
            }
        }
        in.Close();
        return std::move(m_rec);
    }

private:
    enum class Phase { Streaming, Quiet };

    void Feed(int32_t blocks) {
        // Filled in the order of signalIn; Run relies on that when it pairs m_last[k] with
        // signalIn[k] to hold a stopped input.
        m_last.clear();
        for (int32_t pin : m_m.signalIn) {
            std::vector<float> s = Signal(m_kind, m_signal, m_in->Clock(), blocks * m_block);
            // Must be read before s is moved into the instance. It needs at least one sample,
            // which holds because blocks and m_block are both positive.
            m_last.push_back(s.back());
            m_in->SetSignal(pin, std::move(s));
        }
    }

    // Opens a new quiet stretch. Until the next call of this, at most one streaming or late-sleep
    // problem is reported, since both use m_lateReported.
    void Quiet() {
        m_quietSince = m_in->Clock();
        m_sleptSinceQuiet = false;
        m_lateReported = false;
    }

    // Run after each command. A fatal error is added again on each call for as long as the
    // instance reports one, so the count may exceed the number of distinct errors.
    void Collect(const std::string& what) {
        for (const std::string& f : m_in->Faults())
            m_rec.faults.Add(Fmt("%s: %s at clock %lld: %s", m_context.c_str(), what.c_str(),
                                 static_cast<long long>(m_in->Clock()), f.c_str()));
        if (!m_in->FatalError().empty()) m_rec.faults.Add(m_context + ": " + m_in->FatalError());
    }

    // What a state or value change brought: faults, and the transmissions,
    // which a split of the calls must not change.
    void Changed(const std::string& what) {
        Collect(what);
        for (const Transmission& t : m_in->Transmitted()) {
            // An entry joins pin, state and clock, plus the value's bits for a control-rate pin: a
            // transmitted 0.5 ends in "=3f000000". With the bits in hex, comparing two strings
            // compares the values exactly, down to the sign of zero.
            std::string entry = Fmt("%d:%s@%d", t.pin, hostkit::StateName(t.state), t.clock);
            const hostkit::PinInfo& pin = m_m.pins[static_cast<size_t>(t.pin)];
            PinValue v;
            if (pin.isControlRate() && m_in->TransmittedValue(t.pin, &v)) {
                entry += Fmt("=%08x", v.bits);
                // Only float pins are tested, because the bits of another datatype do not stand
                // for a float.
                if (pin.datatype == DT_FLOAT && !std::isfinite(v.AsFloat()))
                    m_rec.nonFinite.Add(Fmt("%s: %s: pin %d transmitted %s", m_context.c_str(),
                                            what.c_str(), t.pin, FormatFloat(v.AsFloat()).c_str()));
            }
            m_rec.changes.push_back(std::move(entry));
        }
    }

    void Change(int32_t pin, int32_t state) {
        m_in->BeginCommand();
        m_in->SetState(pin, state);
        Changed(Fmt("InputStateChanged(%d, %s)", pin, hostkit::StateName(state)));
    }

    void Value(int32_t pin, float value) {
        m_in->BeginCommand();
        m_in->SetControlValue(pin, PinValue::Float(value));
        Changed(Fmt("InputStateChanged after value %s on pin %d", FormatFloat(value).c_str(), pin));
    }

    void Block(Phase phase) {
        // Both forms advance the clock by m_block in total, so the two runs of a pair meet at the
        // block boundaries. Only the split run draws from m_cuts.
        if (m_split)
            for (int32_t count : Split(m_block, m_cuts)) Call(count, phase);
        else
            Call(m_block, phase);
    }

    void Call(int32_t count, Phase phase) {
        Instance& in = *m_in;
        // Taken before Process moves the clock, so that sample k of this call lies at clock + k.
        const int64_t clock = in.Clock();
        in.BeginCommand();
        in.Process(count);
        // Zero calls means the module was passed over, for instance while asleep. What is recorded
        // then is not its work, so it is neither tested for finite values nor compared.
        const bool made = in.Calls() > 0;
        if (made) {
            ++m_rec.calls;
            m_rec.samples += count;
        }
        Collect(Fmt("process(%d)", count));
        for (size_t j = 0; j < m_m.audioOut.size(); ++j) {
            const std::vector<float>& samples = in.Recorded(m_m.audioOut[j]);
            for (size_t k = 0; k < samples.size(); ++k) {
                // Stored whether or not the module ran, to keep the index equal to the clock.
                // Samples with the bits of kUnwrittenBits are left out of the non-finite test
                // below.
                m_rec.out[j].push_back(Bits(samples[k]));
                if (made && !std::isfinite(samples[k]) && Bits(samples[k]) != kUnwrittenBits)
                    m_rec.nonFinite.Add(Fmt(
                        "%s: output pin %d is %s at clock %lld", m_context.c_str(), m_m.audioOut[j],
                        FormatFloat(samples[k]).c_str(), static_cast<long long>(clock + k)));
            }
        }
        m_rec.awake.insert(m_rec.awake.end(), static_cast<size_t>(count), made ? 1 : 0);
        if (in.Asleep() && m_rec.firstSleep < 0) m_rec.firstSleep = in.Clock();

        if (phase == Phase::Streaming && in.Asleep() && !m_lateReported) {
            m_rec.sleep.Add(Fmt("%s: requested sleep at clock %lld while its inputs stream",
                                m_context.c_str(), static_cast<long long>(in.Clock())));
            m_lateReported = true;
        }
        if (phase == Phase::Quiet) {
            // Sleep is looked at after each call, so a split run can show a fraction: with block
            // 64 and counts 20, 30, 14, sleep seen after the second call is 50 / 64 = 0.78 block
            // sizes. A module still awake is reported only once since reaches 64, not after the
            // shorter calls before it.
            const int64_t since = in.Clock() - m_quietSince;
            if (in.Asleep() && !m_sleptSinceQuiet) {
                m_sleptSinceQuiet = true;
                m_rec.worstToSleep =
                    std::max(m_rec.worstToSleep, static_cast<double>(since) / m_block);
            } else if (!in.Asleep() && !m_sleptSinceQuiet && since >= m_block && !m_lateReported) {
                ++m_rec.awakeTooLong;
                m_rec.sleep.Add(Fmt("%s: still awake %lld samples after its inputs went quiet",
                                    m_context.c_str(), static_cast<long long>(since)));
                m_lateReported = true;
            }
        }
    }

    const hostkit::Pack& m_pack;
    const Model& m_m;
    Watch& m_watch;
    float m_rate = 44100.0f;
    int32_t m_block;
    Kind m_kind;
    bool m_split;
    // Kept apart from m_cuts so that drawing the cuts cannot shift the test signal.
    Rng m_signal;  // the same in both runs of a pair
    Rng m_cuts;
    std::string m_context;
    std::unique_ptr<Instance> m_in;
    RunRecord m_rec;
    std::vector<float> m_last;  // each signal input's last streamed sample
    int64_t m_quietSince = 0;
    bool m_sleptSinceQuiet = false;
    bool m_lateReported = false;
};

// The samples both runs computed, up to the first sleep of either, and what
// both transmitted at state changes, must agree bit for bit.
void CompareSplit(const Model& m, const RunRecord& whole, const RunRecord& split,
                  const std::string& context, Problems* problems, int64_t* compared) {
    // Beyond the first sleep the runs may differ rightly, since sleep is noticed at call ends and
    // those differ. If one run slept at clock 2048 and the other at 1500, only clocks 0 to 1499
    // are compared.
    int64_t end = static_cast<int64_t>(std::min(whole.awake.size(), split.awake.size()));
    if (whole.firstSleep >= 0) end = std::min(end, whole.firstSleep);
    if (split.firstSleep >= 0) end = std::min(end, split.firstSleep);
    for (size_t j = 0; j < m.audioOut.size(); ++j) {
        for (int64_t k = 0; k < end; ++k) {
            const size_t i = static_cast<size_t>(k);
            if (!whole.awake[i] || !split.awake[i]) continue;
            // Counted for the first output only, so compared is a number of clock positions and
            // does not grow with the number of outputs.
            if (j == 0) ++*compared;
            if (whole.out[j][i] != split.out[j][i]) {
                problems->Add(
                    Fmt("%s: output pin %d at clock %lld is %s in one call per block, "
                        "%s in random calls",
                        context.c_str(), m.audioOut[j], static_cast<long long>(k),
                        FormatFloat(FromBits(whole.out[j][i])).c_str(),
                        FormatFloat(FromBits(split.out[j][i])).c_str()));
                // One wrong sample usually spoils those after it, so an output reports just its
                // first difference.
                break;
            }
        }
    }
    if (whole.changes != split.changes) {
        // Finds the first entry that differs. If one list is merely the start of the other, k
        // stops at the shorter length and that side is printed as "none".
        size_t k = 0;
        while (k < whole.changes.size() && k < split.changes.size() &&
               whole.changes[k] == split.changes[k])
            ++k;
        problems->Add(Fmt("%s: transmission %zu at a state change differs: %s against %s",
                          context.c_str(), k,
                          k < whole.changes.size() ? whole.changes[k].c_str() : "none",
                          k < split.changes.size() ? split.changes[k].c_str() : "none"));
    }
}

// What the runs of a module's audio check add up to.
struct AudioTotals {
    Problems faults, nonFinite, split, sleep;
    int64_t runs = 0, calls = 0, samples = 0, compared = 0, transmissions = 0, awakeTooLong = 0;
    double worstToSleep = -1;

    // Takes in what a single run can tell. The fields runs, split, compared and transmissions
    // concern pairs of runs and are filled by RunAudio.
    void Add(const RunRecord& r) {
        faults.Merge(r.faults);
        nonFinite.Merge(r.nonFinite);
        sleep.Merge(r.sleep);
        awakeTooLong += r.awakeTooLong;
        calls += r.calls;
        samples += r.samples;
        worstToSleep = std::max(worstToSleep, r.worstToSleep);
    }
};

// Every rate, block size and input kind, each run twice: in one call per
// block and in random calls.
AudioTotals RunAudio(const hostkit::Pack& pack, const Model& m, const ValidateOptions& options,
                     Watch& watch) {
    AudioTotals t;
    const bool fed = !m.signalIn.empty() || !m.valueIn.empty();
    for (float rate : kRates)
        for (int32_t block : kBlockSizes)
            for (Kind kind : kKinds) {
                // Without an input the kind changes nothing the module could receive, so one kind
                // is enough.
                if (!fed && kind != Kind::Silence) continue;
                // Depends only on the user's seed and the setting itself, not on the order of the
                // loops, so a setting gets the same streams each time. Block and kind share one
                // number without clashing: block 64 with noise gives 64 * 8 + 2 = 514.
                const uint64_t seed =
                    Mix(Mix(options.seed, static_cast<uint64_t>(m.index)),
                        Mix(static_cast<uint64_t>(rate),
                            static_cast<uint64_t>(block) * 8 + static_cast<uint64_t>(kind)));
                RunRecord whole = AudioRun(pack, m, watch, rate, block, kind, false, seed).Run();
                RunRecord cut = AudioRun(pack, m, watch, rate, block, kind, true, seed).Run();
                t.runs += 2;
                for (const RunRecord* r : {&whole, &cut}) t.Add(*r);
                // Counted from the whole run alone; adding those of the split run would count each
                // compared transmission twice.
                t.transmissions += static_cast<int64_t>(whole.changes.size());
                CompareSplit(
                    m, whole, cut,
                    Fmt("%g Hz, block %d, %s", static_cast<double>(rate), block, KindName(kind)),
                    &t.split, &t.compared);
            }
    return t;
}

void ReportAudio(const Model& m, const AudioTotals& t, Reporter& report) {
    const bool fed = !m.signalIn.empty() || !m.valueIn.empty();
    std::string fedWith = !m.signalIn.empty()  ? Fmt("%zu signal input(s)", m.signalIn.size())
                          : !m.valueIn.empty() ? Fmt("%zu control value input(s)", m.valueIn.size())
                                               : std::string("no inputs");
    // A copy, so the totals stay as they are. Faults come first and, since at most five texts are
    // kept, can crowd out those on non-finite values; the count still covers both.
    Problems audio = t.faults;
    audio.Merge(t.nonFinite);
    report.Verdict(
        m.who, "audio",
        Fmt("%lld runs over 6 rates, 8 block sizes and %s with %s: %lld calls, %lld "
            "samples; %lld faults, %lld non-finite values",
            static_cast<long long>(t.runs), fed ? "5 input kinds" : "no input", fedWith.c_str(),
            static_cast<long long>(t.calls), static_cast<long long>(t.samples),
            static_cast<long long>(t.faults.count), static_cast<long long>(t.nonFinite.count)),
        audio);
}

void ReportSplit(const Model& m, const AudioTotals& t, Reporter& report) {
    // Without this, a module with nothing to compare would pass on zero samples.
    if (m.audioOut.empty() && m.controlOut.empty()) {
        report.Line(Status::Skip, m.who, "split", "no outputs to compare");
        return;
    }
    report.Verdict(
        m.who, "split",
        Fmt("random calls (zero counts among them) and one call per block agree "
            "bit for bit on %lld output samples and %lld transmissions at state "
            "changes",
            static_cast<long long>(t.compared), static_cast<long long>(t.transmissions)),
        t.split,
        Fmt("random calls and one call per block differ in %lld of %lld settings "
            "(%lld output samples and %lld transmissions at state changes compared)",
            static_cast<long long>(t.split.count), static_cast<long long>(t.runs / 2),
            static_cast<long long>(t.compared), static_cast<long long>(t.transmissions)));
}

void ReportSleep(const Model& m, const AudioTotals& t, Reporter& report) {
    // A module that stays awake through a quiet stretch already has sleep problems, and those are
    // reported as they are. This covers the case in which no sleep was seen and no problem noted
    // either; the one-entry list made below is what turns the verdict into a FAIL.
    const bool never = t.worstToSleep < 0 && t.sleep.empty();
    report.Verdict(
        m.who, "sleep",
        t.worstToSleep < 0
            ? std::string("never slept")
            : Fmt("asleep by the end of the call that took it to one block size of quiet, "
                  "every time (at most %.2f block sizes after it went quiet)%s",
                  t.worstToSleep,
                  m.signalIn.empty() && m.valueIn.empty() ? ""
                                                          : ", awake again when an input changed"),
        never ? Problems{{"the module never requested sleep"}, 1} : t.sleep,
        never ? Fmt("never requested sleep in %lld runs", static_cast<long long>(t.runs))
              : Fmt("in %lld runs: still awake one block size after its inputs went quiet %lld "
                    "time(s), asleep or idle while it had to process %lld time(s)",
                    static_cast<long long>(t.runs), static_cast<long long>(t.awakeTooLong),
                    static_cast<long long>(t.sleep.count - t.awakeTooLong)));
}

void ReportRealTime(const Model& m, const rt::Counts& counts, const Watch& watch,
                    Reporter& report) {
    // Without the monitor the counts would say nothing, so the check is skipped instead of passing
    // on zeros.
    if (!rt::Available()) {
        report.Line(Status::Skip, m.who, "real-time",
                    std::string("not counted: ") + rt::WhyUnavailable());
        return;
    }
    Problems rtProblems;
    // One problem stands for the whole total; the figures for each kind of call are in the line
    // itself.
    if (counts.Total() != 0)
        rtProblems.Add("the module allocated, freed, locked or slept inside an audio call");
    report.Verdict(m.who, "real-time",
                   Fmt("%llu malloc, %llu free, %llu new, %llu delete, %llu locks, %llu "
                       "sleeping calls in %lld process and InputStateChanged calls",
                       static_cast<unsigned long long>(counts.mallocs),
                       static_cast<unsigned long long>(counts.frees),
                       static_cast<unsigned long long>(counts.news),
                       static_cast<unsigned long long>(counts.deletes),
                       static_cast<unsigned long long>(counts.locks),
                       static_cast<unsigned long long>(counts.sleeps),
                       static_cast<long long>(watch.audioCalls)),
                   rtProblems);
}

}  // namespace

void CheckAudio(const hostkit::Pack& pack, const Model& m, const ValidateOptions& options,
                Reporter& report) {
    Watch watch;
    // Reset before the first run and read after the last, so the counts belong to this module
    // alone.
    rt::Reset();
    const AudioTotals totals = RunAudio(pack, m, options, watch);
    const rt::Counts counts = rt::Read();
    ReportAudio(m, totals, report);
    ReportSplit(m, totals, report);
    ReportSleep(m, totals, report);
    ReportRealTime(m, counts, watch, report);
}

namespace {

// ---- denormal cost ----------------------------------------------------------------

// Why the denormal cost is not measured, or null when it is.
const char* DenormalsSkipped(const Model& m, const ValidateOptions& options) {
    // The returned texts are literals, so the caller may keep the pointer. Timings under Wine or a
    // sanitizer would include their overhead.
    if (m.signalIn.empty() || m.audioOut.empty()) return "no sample-stream signal to measure";
    if (!options.timing) return "timing switched off (--no-timing)";
    if (RunningUnderWine()) return "not measured under Wine";
    if (SanitizerBuild()) return "not measured in a sanitizer build";
    return nullptr;
}

// The best times, in ns, of a module's calls on each kind of input.
struct DenormalCost {
    // Starts far above a real timing, so the first measurement always replaces it through
    // std::min.
    double noise = 1e300, subnormal = 1e300, decayed = 1e300;
    bool asleep = false;  // the module slept while its inputs streamed
};

// Expects an instance not yet opened and leaves it closed. The handlers point at the local Watch,
// which is gone after the return, so the caller must make no more audio calls on it.
DenormalCost MeasureDenormals(Instance& in, const Model& m, const ValidateOptions& options) {
    Watch watch;
    watch.Attach(in);
    in.SetSampleRate(kMeasureRate);
    in.SetBlockSize(kMeasureBlock);
    for (const auto& [pin, value] : m.settings) in.SetSignal(pin, {value});
    in.Open();
    for (int32_t pin : m.signalIn) in.SetState(pin, ST_RUN);

    Rng rng(Mix(options.seed, 0xDE40 + static_cast<uint64_t>(m.index)));
    auto feed = [&](Kind kind, int32_t n) {
        // Starts at the current clock, so n has to cover the calls that follow before the next
        // feed.
        for (int32_t pin : m.signalIn) in.SetSignal(pin, Signal(kind, rng, in.Clock(), n));
    };
    // Returns the nanoseconds spent inside the module's audio calls, with host requests taken out
    // by Watch. Clearing spent first keeps the stretches apart.
    auto timed = [&](int32_t blocks) {
        watch.spent = std::chrono::nanoseconds(0);
        watch.timing = true;
        for (int32_t b = 0; b < blocks; ++b) {
            in.BeginCommand();
            in.Process(kMeasureBlock);
        }
        watch.timing = false;
        return static_cast<double>(watch.spent.count());
    };
    // 10 x 44100 / 1024 is 430.66, cut to 430 and raised to 431 blocks, or 441344 samples. The
    // first of these blocks is the noise that excites the module.
    const int32_t decayBlocks =
        static_cast<int32_t>(kDecaySeconds * kMeasureRate / kMeasureBlock) + 1;
    DenormalCost cost;
    // The three inputs take turns within a repeat, so a slow spell of the machine hits them alike,
    // and keeping the smallest time drops the disturbed repeats.
    for (int32_t r = 0; r < kMeasureRepeats; ++r) {
        feed(Kind::Noise, kMeasureBlocks * kMeasureBlock);
        cost.noise = std::min(cost.noise, timed(kMeasureBlocks));
        feed(Kind::Subnormal, kMeasureBlocks * kMeasureBlock);
        cost.subnormal = std::min(cost.subnormal, timed(kMeasureBlocks));
        // White noise, then a long stretch of silence before silence is measured.
        feed(Kind::Noise, kMeasureBlock);
        for (int32_t pin : m.signalIn) {
            std::vector<float> s = Signal(Kind::Noise, rng, in.Clock(), kMeasureBlock);
            // The signal ends on this one zero and is not fed again, so the input holds 0 through
            // the decay and the timed blocks after it, while its state remains ST_RUN.
            s.push_back(0.0f);
            in.SetSignal(pin, std::move(s));
        }
        // Processed with timing off: only the cost once the module's tail has decayed is of
        // interest, not that of the decay.
        for (int32_t b = 0; b < decayBlocks; ++b) {
            in.BeginCommand();
            in.Process(kMeasureBlock);
        }
        cost.decayed = std::min(cost.decayed, timed(kMeasureBlocks));
    }
    // Read before Close, after the last timed stretch.
    cost.asleep = in.Asleep();
    in.Close();
    return cost;
}

}  // namespace

void CheckDenormals(const hostkit::Pack& pack, const Model& m, const ValidateOptions& options,
                    Reporter& report) {
    if (const char* why = DenormalsSkipped(m, options)) {
        report.Line(Status::Skip, m.who, "denormals", why);
        return;
    }
    std::string error;
    auto in = Instance::Create(pack, m.index, &error);
    if (!in) {
        report.Line(Status::Fail, m.who, "denormals", error);
        return;
    }
    const DenormalCost cost = MeasureDenormals(*in, m, options);
    // A floor of 1 ns keeps the divisions below from dividing by zero when the clock measured
    // nothing.
    const double noise = std::max(cost.noise, 1.0);
    const double rs = cost.subnormal / noise;
    const double rd = cost.decayed / noise;
    const double worst = std::max(rs, rd);
    // Sleep comes first because a sleeping module does no work and its times would look cheap.
    // Otherwise the worse ratio decides: 2 ms on noise and 2.6 ms on subnormals is 1.3 and warns,
    // 5 ms is 2.5 and fails, or warns under denormalsWarnOnly. The limits are exclusive, so
    // exactly 1.2 passes.
    const Status status = cost.asleep   ? Status::Fail
                          : worst > 2.0 ? (options.denormalsWarnOnly ? Status::Warn : Status::Fail)
                          : worst > 1.2 ? Status::Warn
                                        : Status::Pass;
    Problems problems;
    if (cost.asleep) problems.Add("the module slept while its inputs streamed");
    // Line is used directly because Verdict knows only PASS and FAIL, while this check can also
    // warn. For a high ratio the problem list stays empty and the figure alone explains the
    // status.
    report.Line(status, m.who, "denormals",
                Fmt("cost against white noise: subnormal input %.2fx, silence after %.0f s of "
                    "decay %.2fx (best of %d runs of %d blocks of %d at %g Hz; above 1.2 warns, "
                    "above 2 fails)",
                    rs, kDecaySeconds, rd, kMeasureRepeats, kMeasureBlocks, kMeasureBlock,
                    static_cast<double>(kMeasureRate)),
                problems);
}

}  // namespace vexhost::validation
