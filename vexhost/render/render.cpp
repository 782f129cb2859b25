#include "render/render.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <memory>
#include <system_error>

#include "base/values.h"
#include "cli/command_line.h"
#include "host/instance.h"
#include "hostkit/pack.h"
#include "hostkit/utf8_path.h"
#include "notes/notes_file.h"
#include "render/plan/arguments.h"
#include "render/plan/name_match.h"
#include "render/plan/pin_plan.h"
#include "render/plan/plugin_plan.h"
#include "render/report/loudness.h"
#include "render/report/progress.h"
#include "render/report/summary.h"
#include "render/sound/inputs.h"
#include "render/sound/outputs.h"
#include "render/sound/sound_writer.h"
#include "render/stop_signals.h"
#include "render/stream.h"
#include "render/targets.h"

namespace fs = std::filesystem;

namespace vexhost {

const char* const kRenderSynopsis =
    "vexhost render [PACK] PLUGIN IN... OUT [PARAM=VALUE]... [OPTIONS]\n"
    "vexhost render [PACK] PLUGIN|MODULE [--in [PIN=]FILE[#CH]]... [--set PIN=VALUE]...\n"
    "               --out [PIN=]FILE... [--bits 16|24|32|float] [--tail [SECONDS]]\n"
    "               [--let-sleep] [--plot FILE.svg [--plot-width PIXELS]]\n"
    "               [--rate HZ] [--block N] [--notes FILE] [--force] [--loudness]";

namespace {

// --loudness: the meters, fed by the loop.
class Metering final : public Stream::BlockWatch {
public:
    explicit Metering(LoudnessMeters& meters) : m_meters(meters) {}
    void Read(const SoundInputs& inputs) override { m_meters.AddInputs(inputs); }
    void Written(const SoundOutputs& outputs, int32_t frames) override {
        m_meters.AddOutputs(outputs, frames);
    }

private:
    LoudnessMeters& m_meters;
};

// Renders: the plan of the command line, the files, the loop, the report.
class Render {
public:
    Render(std::ostream& out, std::ostream& err) : m_out(out), m_err(err), m_summary(&out) {}

    int Main(const std::vector<std::string>& args) {
        if (const int code = ParseRenderArgs(args, kRenderSynopsis, &m_args, m_out, m_err);
            code != CommandLine::kGoOn)
            return code;
        // From here on a stop signal (Ctrl-C, SIGTERM ...) ends the render,
        // and the unfinished files go with it (render/stop_signals.h).
        StopSignals watch;
        m_watch = &watch;
        if (!Prepare()) return m_code;
        const bool ran = Run();
        watch.Defer();
        WarnCutShort(m_inputs, m_err);
        if (!ran || Interrupted() || !Finish()) return m_code;
        return kRenderOk;
    }

private:
    // The plan's questions, answered by the input files.
    class Files final : public PlanFiles {
    public:
        explicit Files(Render& render) : m_render(render) {}
        bool Exists(const std::string& path) override {
            std::error_code ec;
            return fs::exists(path, ec);
        }
        int32_t Channels(const std::string& file, RenderError* error) override {
            const RenderArgs& a = m_render.m_args;
            const int s = m_render.m_inputs.Open(file, a.rate, a.block, error);
            return s < 0 ? -1 : m_render.m_inputs.At(static_cast<size_t>(s)).info.channels;
        }

    private:
        Render& m_render;
    };

    // True, with the message and the exit code (128 + the signal's number),
    // once a stop signal came while it was held.
    bool Interrupted() {
        const int caught = StopSignals::Caught();
        if (caught == 0) return false;
        Fail(128 + caught, std::string("interrupted by ") + StopSignals::Name(caught) +
                               "; the unfinished output files are removed");
        return true;
    }

    bool Fail(int code, const std::string& message) {
        m_err << "vexhost render: " << message << "\n";
        m_code = code;
        return false;
    }

    bool Fail(const RenderError& error) { return Fail(error.code, error.message); }

    // The module, with close names where it is not in the pack.
    bool FindModule() {
        int32_t index = m_pack.Find(m_args.module);
        std::string error;
        if (index < 0 && (m_plugin = FindPlugin(m_notes.render, m_args.module)) != nullptr) {
            index = m_pack.Find(m_plugin->module);
            if (index < 0)
                return Fail(kRenderNoModule, "the plugin '" + m_plugin->slug + "' plays \"" +
                                                 m_plugin->module + "\", which the pack lacks");
        }
        if (index < 0) {
            std::vector<std::string> names, playable;
            for (const hostkit::ModuleInfo& m : m_pack.List()) {
                names.push_back(m.name);
                VxHandle* h = m_pack.MakeModule(m.index, VX_KIND_AUDIO, nullptr, 0);
                if (!h) continue;
                auto* plug = reinterpret_cast<VxAudioPlug*>(h);
                const std::vector<hostkit::PinInfo> pins = hostkit::ReadPins(plug);
                plug->close(plug);
                if (std::any_of(pins.begin(), pins.end(), [](const hostkit::PinInfo& p) {
                        return p.isAudio() && p.direction == DR_OUT;
                    }))
                    playable.push_back(m.name);
            }
            for (const std::string& name : PluginNames(m_notes.render)) names.push_back(name);
            const std::vector<std::string> close = CloseNames(m_args.module, names);
            std::string message = "no plugin or module \"" + m_args.module + "\" in the pack";
            std::vector<std::string> slugs;
            for (const PluginNotes& p : m_notes.render.plugins) slugs.push_back(p.slug);
            if (!close.empty())
                message += "; did you mean " + QuotedList(close) + "?";
            else if (!slugs.empty())
                message += "; its plugins: " + QuotedList(slugs, "and");
            else if (!playable.empty())
                message += "; the modules render can play: " + QuotedList(playable, "and");
            return Fail(kRenderNoModule,
                        message + " (`vexhost list PACK` lists them all, with their indexes)");
        }
        m_moduleName = m_pack.List()[static_cast<size_t>(index)].name;
        m_instance = Instance::Create(m_pack, index, &error);
        for (int32_t v = 1; m_instance && m_plugin && v < m_plugin->voices; ++v) {
            m_more.push_back(Instance::Create(m_pack, index, &error));
            if (!m_more.back()) return Fail(kRenderNoModule, error);
        }
        if (!m_instance) {
            if (!m_pack.MakeModule(index, VX_KIND_AUDIO, nullptr, 0))
                error = "module " + std::to_string(index) + " \"" + m_moduleName +
                        "\" is not built in this pack";
            return Fail(kRenderNoModule, error);
        }
        const std::vector<hostkit::PinInfo>& pins = m_instance->Pins();
        if (std::none_of(pins.begin(), pins.end(), [](const hostkit::PinInfo& p) {
                return p.isAudio() && p.direction == DR_OUT;
            }))
            return Fail(kRenderNoModule, "module \"" + m_moduleName +
                                             "\" has no audio outputs; render works on "
                                             "modules that make audio-rate samples");
        return true;
    }

    // The notes file: given, or beside the pack (where it may be missing).
    bool ReadNotes() {
        const bool given = !m_args.notesPath.empty();
        const std::string path = given ? m_args.notesPath : NotesFileBeside(m_args.packPath);
        std::error_code ec;
        if (!given && !fs::exists(hostkit::PathFromUtf8(path), ec)) return true;
        // A notes file is a regular file of a bounded size: a folder reads
        // as nothing, a FIFO or a device may never end.
        WholeFileError failed;
        // A read that fails part way goes on with the lines read before it.
        if (!ReadNotesFile(path, &m_notes, &failed) &&
            failed.kind != WholeFileError::Kind::ReadFailed) {
            if (failed.kind == WholeFileError::Kind::NotAFile)
                return Fail(kRenderNotes,
                            "cannot read the notes file '" + path + "' (" + failed.notAFile + ")");
            if (failed.kind == WholeFileError::Kind::TooLarge)
                return Fail(kRenderNotes, "the notes file '" + path + "' holds " +
                                              std::to_string(failed.size) +
                                              " bytes, more than the 4 MiB a notes file may");
            return Fail(kRenderNotes, "cannot read the notes file '" + path +
                                          "': " + SystemErrorText(failed.error, path));
        }
        if (m_notes.renderError)
            return Fail(kRenderNotes,
                        "the notes file '" + path + "', " + m_notes.renderError.Text());
        m_notesUsed = path;
        return true;
    }

    // What the notes say of the module fits its pins.
    bool FitNotes() {
        if (m_notesUsed.empty()) return true;
        const std::string& path = m_notesUsed;
        m_facts = m_notes.render.Of(m_moduleName);
        // What the notes say of this module must fit its pins.
        const std::vector<hostkit::PinInfo>& pins = m_instance->Pins();
        auto audioPin = [&](const std::string& name, int direction) {
            return std::any_of(pins.begin(), pins.end(), [&](const hostkit::PinInfo& p) {
                return p.name == name && p.isAudio() && (direction < 0 || p.direction == direction);
            });
        };
        auto unfit = [&](const std::string& what) {
            return Fail(kRenderNotes, "the notes file '" + path + "' " + what + " of \"" +
                                          m_moduleName + "\", which has no such audio pin");
        };
        for (const std::string& name : m_facts.inputs)
            if (!audioPin(name, DR_IN)) return unfit("gives \"" + name + "\" as a main input");
        for (const auto& [name, unit] : m_facts.units)
            if (!audioPin(name, -1)) return unfit("gives a unit to \"" + name + "\"");
        for (const auto& [input, output] : m_facts.gains)
            if (!audioPin(input, DR_IN) || !audioPin(output, DR_OUT))
                return unfit("gives \"" + input + "\" -> \"" + output + "\" as a gain stage");
        return true;
    }

    bool FindPackBeside() {
        RenderError failed;
        return FindPackBesideVexhost(m_args.module, &m_args.packPath, &failed) || Fail(failed);
    }

    // The plugin of the module, where the notes give one: for the
    // musician's form in messages.
    const PluginNotes* ModulePlugin() const {
        for (const PluginNotes& p : m_notes.render.plugins)
            if (p.module == m_moduleName) return &p;
        return nullptr;
    }

    bool Prepare() {
        std::string error;
        if (!m_args.packGiven && !FindPackBeside()) return false;
        if (!m_pack.Load(m_args.packPath, &error)) return Fail(kRenderPackError, error);
        if (!ReadNotes() || !FindModule() || !FitNotes()) return false;
        PlanModule module{m_moduleName, m_instance->Pins(), m_facts, m_notesUsed};
        module.plugin = ModulePlugin();
        module.pinUnits = PinUnitsOf(m_notes.manual, m_moduleName);
        Files files(*this);
        PinPlan plan;
        RenderError failed;
        if (m_plugin) {
            // The plugin's module runs as in a DAW: a module that sleeps
            // holds its outputs, as the plugin does.
            m_args.letSleep = true;
            if (!MakePluginPlan(m_args, *m_plugin, m_instance->Pins(), files, &plan, &failed))
                return Fail(failed);
        } else if (!MakePinPlan(m_args, module, files, &plan, &failed)) {
            return Fail(failed);
        }
        // --set: audio-side inputs, their values preset before the module opens.
        std::vector<Instance*> voices{m_instance.get()};
        for (const auto& more : m_more) voices.push_back(more.get());
        for (Instance* voice : voices)
            for (const auto& [pin, value] : plan.presets) voice->Preset(pin, value);
        m_stream = std::make_unique<Stream>(voices, m_inputs, m_outputs, m_args);
        if (!OpenFeeds(plan) || !PlanSinks(plan)) return false;
        m_outputs.SetPlot(m_args.plot);
        if (!m_outputs.CheckPaths(m_inputs, m_args.packPath, m_notesUsed, &failed))
            return Fail(failed);
        std::vector<std::string> targets = plan.outFiles;
        if (!m_args.plot.empty()) targets.push_back(m_args.plot);
        for (const std::string& target : targets)
            if (target != kStdName &&
                (!CanReplace(target, &failed) || (!m_args.force && !MayReplace(target, &failed))))
                return Fail(failed);
        m_outputs.WarnLeftovers(m_err);
        FindGainPairs();
        // The temporary files are made with a signal held, then named to the
        // handler, which removes them at once from then on.
        m_watch->Defer();
        const bool opened = OpenOutputs();
        m_watch->Temps(m_outputs.TempPaths());
        return opened;
    }

    // Input files: each fed input reads one channel of one source; the first
    // source's rate is the render's.
    bool OpenFeeds(const PinPlan& plan) {
        for (const PinPlan::Feed& w : plan.feeds) {
            RenderError failed;
            const int s = m_inputs.Open(w.file, m_args.rate, m_args.block, &failed);
            if (s < 0) return Fail(failed);
            const Source& src = m_inputs.At(static_cast<size_t>(s));
            if (w.channel > src.info.channels)
                return Fail(kRenderBadInput,
                            (src.stdIn() ? std::string("standard input") : "'" + w.file + "'") +
                                " has " + std::to_string(src.info.channels) +
                                " channel(s), not a channel " + std::to_string(w.channel));
            auto feed = std::make_unique<Feed>();
            feed->pin = w.pin;
            feed->source = static_cast<size_t>(s);
            feed->channel = w.channel - 1;
            feed->voice = static_cast<size_t>(w.voice);
            feed->label = w.label;
            m_stream->Feeds().push_back(std::move(feed));
        }
        m_rate = m_inputs.At(0).info.samplerate;
        return true;
    }

    // One sink per output file, one tap per --out, a channel of its sink.
    bool PlanSinks(const PinPlan& plan) {
        std::vector<SinkChannel> channels;
        RenderError failed;
        if (!m_outputs.Plan(plan.outFiles, m_args.bits, &channels, &failed)) return Fail(failed);
        for (size_t k = 0; k < channels.size(); ++k) {
            auto tap = std::make_unique<Tap>();
            tap->pin = plan.outPins[k];
            if (k < plan.ports.size()) {
                tap->voice = static_cast<size_t>(plan.ports[k].voice);
                tap->through = plan.ports[k].through;
                tap->plus = plan.ports[k].plus;
                tap->label = plan.ports[k].label;
            }
            tap->sink = channels[k].sink;
            tap->channel = channels[k].channel;
            m_stream->Taps().push_back(std::move(tap));
        }
        if (m_outputs.ToStdout()) m_summary = &m_err;
        return true;
    }

    // Gain stages, for the plot.
    void FindGainPairs() {
        if (m_args.plot.empty()) return;
        std::vector<std::pair<int32_t, int32_t>> pairs;
        for (const auto& [input, output] : m_facts.gains) {
            int32_t a = -1, b = -1;
            FindPin(m_instance->Pins(), input, &a);
            FindPin(m_instance->Pins(), output, &b);
            pairs.emplace_back(a, b);
        }
        m_stream->TrackGains(std::move(pairs));
    }

    // Output files, written under temporary names of the render's own
    // beside them until every one is complete.
    bool OpenOutputs() {
        const int64_t longest = m_inputs.LongestPromised();
        const double tail = m_args.tail == TailMode::Seconds       ? m_args.tailSeconds
                            : m_args.tail == TailMode::UntilAsleep ? kMaxTailSeconds
                                                                   : 0.0;
        // The length is known before the first block unless an input is a
        // stream or the tail lasts until the module sleeps.
        const bool known = m_args.tail != TailMode::UntilAsleep && m_inputs.AllFiles();
        const int64_t frames =
            known ? longest + static_cast<int64_t>(std::llround(tail * m_rate)) : -1;
        RenderError failed;
        if (!m_outputs.Open(m_rate, m_args.block, frames, longest, tail, &failed))
            return Fail(failed);
        if (m_args.loudness) {
            std::string error;
            if (!m_meters.Start(m_inputs, m_outputs, m_rate, &error))
                return Fail(kRenderUsage, error);
            m_stream->Watch(&m_metering);
        }
        return true;
    }

    Report MakeReport() const {
        Report report(m_moduleName, m_instance->Pins(), m_facts, m_args, m_rate, m_inputs,
                      m_outputs, *m_stream);
        if (m_args.loudness) report.SetLoudness(&m_meters);
        return report;
    }

    // The loop, with the progress bar on a terminal; a stop (a signal) says
    // so itself.
    bool Run() {
        Progress progress(&m_err == &std::cerr && IsTerminal(2), m_inputs.LongestPromised());
        RenderError failed;
        const bool ran = m_stream->Run(
            m_rate,
            [&](int64_t clock) {
                if (Interrupted()) return false;
                progress.Update(clock);
                return true;
            },
            &failed);
        if (ran) {
            progress.Finish();
            return true;
        }
        if (failed.code == kRenderAsleep) failed.message = MakeReport().SleepMessage();
        if (failed.code != kRenderOk) Fail(failed);
        return false;
    }

    // Every file complete and in place, then the summary.
    bool Finish() {
        const Report report = MakeReport();
        RenderError failed;
        if (!m_outputs.Finish(m_args.plot.empty() ? std::string() : report.PlotText(), &failed))
            return Fail(failed);
        report.WriteSummary(*m_summary, m_err);
        return true;
    }

    std::ostream& m_out;
    std::ostream& m_err;
    std::ostream* m_summary;  // m_out, or m_err where an output goes to standard output
    int m_code = kRenderOk;
    RenderArgs m_args;
    std::string m_moduleName, m_notesUsed;
    int32_t m_rate = 0;  // the first input's

    // Members end in the reverse order: the loop, the outputs (their writers,
    // then their temporary files), the inputs, the module, the pack.
    hostkit::Pack m_pack;
    ModuleFacts m_facts;
    std::unique_ptr<Instance> m_instance;
    std::vector<std::unique_ptr<Instance>> m_more;  // a plugin's other voices
    StopSignals* m_watch = nullptr;
    Notes m_notes;
    const PluginNotes* m_plugin = nullptr;  // the plugin form's plugin
    SoundInputs m_inputs;
    SoundOutputs m_outputs;
    LoudnessMeters m_meters;
    Metering m_metering{m_meters};
    std::unique_ptr<Stream> m_stream;
};

}  // namespace

int RenderCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    Render render(out, err);
    return render.Main(args);
}

}  // namespace vexhost
