// vexlow_clap_host editor FILE.clap PLUGIN_ID [OPTIONS]: opens the plugin's
// editor in a window of the host's (the gui extension: x11 on Linux, win32
// on Windows), with the host's gui, timer-support and (Linux)
// posix-fd-support extensions, while a test signal plays through the plugin
// on an audio thread of the host's, in real time. Each change of a
// parameter the host sees (an event the plugin outputs, as its editor edits
// it) is printed as a line "param ID VALUE"; the window as "window ID
// WIDTHxHEIGHT" once the editor shows. The command exits 77 where the plugin
// has no editor for the window system.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "../editor_window.h"
#include "../host_args.h"
#include "clap_host.h"

namespace clap_test {
#if VEXLOW_EDITOR_WINDOW
namespace {

const std::string kEditorUsage =
    std::string("usage: vexlow_clap_host editor FILE.clap PLUGIN_ID [OPTIONS]\n") +
    plugin_test::kEditorOptionsUsage + "  --floating         the editor in a window of its own\n";

// The events the plugin outputs while the editor is open: the values of the
// parameters a host sets go to the ring; the meters' are left out (the
// editor has them from the plugin itself).
struct EditorEvents {
    // The list's ctx points back at this object, so it must stay where it was constructed: a copy
    // or a move would leave try_push writing through the old address.
    clap_output_events_t list{};
    plugin_test::ValueRing* ring = nullptr;
    std::map<clap_id, bool>* settable = nullptr;
    EditorEvents() {
        list.ctx = this;
        list.try_push = [](const clap_output_events_t* l, const clap_event_header_t* event) {
            HostWork host;
            auto* self = static_cast<EditorEvents*>(l->ctx);
            // The cast below reads a whole clap_event_param_value_t, so space, type and size are
            // all checked first. An event of another space may use the same type number for
            // something else.
            if (event != nullptr && event->space_id == CLAP_CORE_EVENT_SPACE_ID &&
                event->type == CLAP_EVENT_PARAM_VALUE &&
                event->size >= sizeof(clap_event_param_value_t)) {
                auto* value = reinterpret_cast<const clap_event_param_value_t*>(event);
                // Looked up with find, not operator[]: the map is filled before the audio thread
                // starts and is only read here, so an unknown id is dropped without inserting
                // anything.
                auto at = self->settable->find(value->param_id);
                if (at != self->settable->end() && at->second)
                    self->ring->push(value->param_id, value->value);
            }
            // Events that were left out are still accepted, so the plugin does not see the filter
            // as a full queue.
            return true;
        };
    }
};

// The host's end of the plugin's gui, timer and fd requests. It holds a reference to the caller's
// window pointer, which is null until the window exists and again once the editor is gone, so the
// callbacks that need a window test it on each call.
class Editor : public EditorHost {
public:
    explicit Editor(plugin_test::EditorWindow*& window) : window_(window) {}
    // Called once the plugin exists. The Editor is handed to the host before that, so until attach
    // runs timer_ and fd_ are null and registrations are refused.
    void attach(const clap_plugin_t* plugin) {
        plugin_ = plugin;
        timer_ = static_cast<const clap_plugin_timer_support_t*>(
            plugin->get_extension(plugin, CLAP_EXT_TIMER_SUPPORT));
        fd_ = static_cast<const PluginPosixFdSupport*>(
            plugin->get_extension(plugin, kExtPosixFdSupport));
    }

    void resize_hints_changed() override {}
    bool request_resize(uint32_t width, uint32_t height) override {
        // The bounds are those editor_command sets for gui.get_size: 16384 passes, 16385 and 0 do
        // not. A refused request leaves an earlier pending one untouched.
        if (width == 0 || height == 0 || width > 16384 || height > 16384) return false;
        // Any thread may ask: the main loop resizes.
        pending_width_.store(width);
        pending_height_.store(height);
        // Set after both sizes, so whoever sees the flag reads sizes at least as new as the
        // request that raised it.
        resize_pending_.store(true);
        return true;
    }
    bool request_show() override { return true; }
    bool request_hide() override { return true; }
    // Ends the window's run loop, and so the command, when the plugin reports its editor closed.
    // That matters most for a floating editor, whose window is not the host's.
    void closed(bool) override {
        if (window_ != nullptr) window_->quit();
    }
    bool register_timer(uint32_t period_ms, clap_id* id) override {
        if (window_ == nullptr || timer_ == nullptr) return false;
        // The plugin gets ids of the Editor's own, counted from 1 and not reused after a removal;
        // timers_ translates them to the window's ids. The callback captures the plugin's id,
        // since that is the one on_timer has to name.
        const clap_id next = next_timer_++;
        const uint64_t own =
            window_->add_timer(period_ms, [this, next] { timer_->on_timer(plugin_, next); });
        timers_[next] = own;
        *id = next;
        return true;
    }
    bool unregister_timer(clap_id id) override {
        auto at = timers_.find(id);
        // An id that was never given out, or is already removed, is refused here, so removing a
        // timer twice does no harm.
        if (at == timers_.end() || window_ == nullptr) return false;
        window_->remove_timer(at->second);
        timers_.erase(at);
        return true;
    }
    bool register_fd(int fd, PosixFdFlags flags) override {
        // One registration for each descriptor: a second one for the same fd is refused, since
        // overwriting the entry would lose the window's id needed to remove the first.
        if (window_ == nullptr || fd_ == nullptr || fds_.count(fd)) return false;
        fds_[fd] = window_->add_fd(fd, [this, fd, flags] {
            // The window's callback carries no flags, so the plugin is told those it registered
            // with, cut down to read and error. Registered for read and write, it is told read.
            fd_->on_fd(plugin_, fd, flags & (kPosixFdRead | kPosixFdError));
        });
        return true;
    }
    bool modify_fd(int fd, PosixFdFlags flags) override {
        // The old watch has to go first, as register_fd refuses a descriptor it already knows. An
        // unknown fd fails in unregister_fd and is not added.
        return unregister_fd(fd) && register_fd(fd, flags);
    }
    bool unregister_fd(int fd) override {
        auto at = fds_.find(fd);
        if (at == fds_.end() || window_ == nullptr) return false;
        window_->remove_fd(at->second);
        fds_.erase(at);
        return true;
    }
    // Only raises a flag, so several requests between two idle rounds become one flush.
    void request_flush() override { flush_requested_.store(true); }

    // The main loop's share: a resize asked for.
    bool take_resize(uint32_t& width, uint32_t& height) {
        // The flag is cleared before the sizes are read. A request that arrives in between leaves
        // it raised, so the next round picks up its size.
        if (!resize_pending_.exchange(false)) return false;
        width = pending_width_.load();
        height = pending_height_.load();
        return true;
    }
    bool take_flush() { return flush_requested_.exchange(false); }
    size_t timers() const { return timers_.size(); }

private:
    plugin_test::EditorWindow*& window_;
    const clap_plugin_t* plugin_ = nullptr;
    const clap_plugin_timer_support_t* timer_ = nullptr;
    const PluginPosixFdSupport* fd_ = nullptr;
    clap_id next_timer_ = 1;
    std::map<clap_id, uint64_t> timers_;
    std::map<int, uint64_t> fds_;
    std::atomic<uint32_t> pending_width_{0}, pending_height_{0};
    std::atomic<bool> resize_pending_{false}, flush_requested_{false};
};

}  // namespace

// Runs the editor from start to close. The declaration order below is also the teardown order in
// reverse: the plugin goes before the Editor and the Host it calls into, and the Library goes
// last, as it holds the plugin's code.
int editor_command(const std::vector<std::string>& args) {
    // args[0] is the command word itself, so the path and the plugin id make three; the options
    // start at index 3.
    if (args.size() < 3) fail("not enough arguments\n" + kEditorUsage);
    const std::string path = args[1], plugin_id = args[2];
    plugin_test::EditorOptions options;
    plugin_test::PlayOptions play;
    double rate;
    plugin_test::read_editor_options(args, 3, kEditorUsage.c_str(), true, options, play, rate);

    Library library(path);
    Host host;
    plugin_test::EditorWindow* window = nullptr;
    Editor editor(window);
    // Set before the plugin is created, so that calls it makes while being created already find an
    // Editor.
    host.set_editor(&editor);
    Plugin plugin(library, host, plugin_id);
    const clap_plugin_t* p = plugin.clap();
    editor.attach(p);
    const auto* gui = static_cast<const clap_plugin_gui_t*>(p->get_extension(p, CLAP_EXT_GUI));
#ifdef _WIN32
    const char* api = CLAP_WINDOW_API_WIN32;
#else
    const char* api = CLAP_WINDOW_API_X11;
#endif
    if (gui == nullptr) {
        std::printf("no editor: the plugin has no gui extension\n");
        return 77;
    }
    if (!gui->is_api_supported(p, api, options.floating)) {
        std::printf("no editor: the plugin has no %s%s editor\n",
                    options.floating ? "floating " : "", api);
        return 77;
    }

    // What the editor sets and what it shows: the parameters by id.
    std::map<clap_id, bool> settable;
    // The last value known for each parameter, seeded from the plugin so that only changes from
    // its starting state are printed.
    std::map<clap_id, double> shown;
    for (const ParamInfo& info : plugin.params()) {
        settable[info.info.id] = !info.readonly();
        double value;
        if (plugin.get_value(info.info.id, value)) shown[info.info.id] = value;
    }
    std::vector<clap_event_param_value_t> initial;
    for (const plugin_test::ParamChange& change : play.changes) {
        const ParamInfo& info = plugin_test::find_param(
            plugin.params(), change.param, "named", [](const ParamInfo& q) { return q.name; },
            [](const ParamInfo& q) { return q.info.id; });
        if (info.readonly())
            fail("parameter " + info.name + " is an output: the host cannot set it");
        initial.push_back(param_value_event(info, change.value));
    }

    if (!gui->create(p, api, options.floating)) fail("gui.create(" + std::string(api) + ") failed");
    // Destroys the gui exactly once, whichever comes first: the normal close, the guard that
    // precedes the window, or this destructor when something fails before the window is made.
    struct Destroy {
        const clap_plugin_gui_t* gui;
        const clap_plugin_t* p;
        bool done = false;
        void now() {
            if (!done) gui->destroy(p);
            done = true;
        }
        ~Destroy() { now(); }
    } destroy{gui, p};
    // The scale is set before the size is asked for, so that get_size can answer in scaled pixels.
    // A refusal is only noted, as an editor may leave scaling to the window system.
    if (!options.floating && !gui->set_scale(p, options.scale))
        std::fprintf(stderr, "note: the editor takes no scale factor (gui.set_scale)\n");
    uint32_t width = 0, height = 0;
    if (!gui->get_size(p, &width, &height) || width == 0 || height == 0 || width > 16384 ||
        height > 16384)
        fail("gui.get_size gives no size (" + std::to_string(width) + "x" + std::to_string(height) +
             ")");
    plugin_test::EditorWindow own_window("vexlow_clap_host: " + plugin_id, width, height);
    // From here on the Editor's callbacks have a window to work with; timers and descriptors asked
    // for earlier were refused.
    window = &own_window;
    // The editor goes before the window, on the way out of a failure too.
    struct BeforeTheWindow {
        Destroy& destroy;
        plugin_test::EditorWindow*& window;
        // Declared after own_window and so destroyed before it. The pointer is cleared only after
        // the gui is destroyed, because the plugin may unregister its timers and descriptors
        // during destroy and those calls need the window.
        ~BeforeTheWindow() {
            destroy.now();
            window = nullptr;
        }
    } before_the_window{destroy, window};
    if (!options.floating) {
        clap_window_t parent{};
        parent.api = api;
        parent.uptr = own_window.handle();
        if (!gui->set_parent(p, &parent)) fail("gui.set_parent failed");
        own_window.show();
    } else {
        gui->suggest_title(p, ("vexlow_clap_host: " + plugin_id).c_str());
    }

    // The audio: activated at the rate, processing on the host's audio
    // thread while the editor is open.
    plugin.activate(rate, play.block);
    // Counts channels over all input ports: a stereo main input and a mono side input give 3, and
    // signal has one vector for each.
    const uint32_t channels_in = [&] {
        uint32_t n = 0;
        for (const PortInfo& port : plugin.inputs()) n += port.channels;
        return n;
    }();
    PortBuffers ins(plugin.inputs(), play.block), outs(plugin.outputs(), play.block);
    std::vector<std::vector<float>> signal(channels_in, std::vector<float>(play.block));
    InputEvents in_events;
    plugin_test::ValueRing ring;
    EditorEvents out_events;
    out_events.ring = &ring;
    out_events.settable = &settable;
    uint64_t frame = 0;
    bool started = false;
    std::atomic<bool> processing{false};
    std::atomic<bool> silent{false};  // "signal off": silence in
    std::string problem;
    auto block = [&] {
        // The thread is PlayThread's, so the block itself marks it as the audio thread before the
        // plugin can call the host from it.
        t_role = Role::kAudio;
        // CLAP wants start_processing on the audio thread, so it waits for the first block instead
        // of following activate.
        if (!started) {
            if (!p->start_processing(p)) fail("start_processing failed");
            started = true;
            processing = true;
        }
        in_events.clear();
        // The values set on the command line go in with the first block only; after the clear,
        // later blocks carry no host events.
        for (const clap_event_param_value_t& e : initial) in_events.add(e);
        initial.clear();
        for (auto& channel : signal)
            for (uint32_t i = 0; i < play.block; ++i)
                channel[i] = silent ? 0.0f : plugin_test::test_signal(frame + i, rate);
        ins.prepare(play.block, channels_in ? &signal : nullptr, 0);
        outs.prepare(play.block, nullptr, 0);
        clap_process_t process{};
        process.steady_time = static_cast<int64_t>(frame);
        process.frames_count = play.block;
        process.audio_inputs = ins.clap();
        process.audio_inputs_count = ins.ports();
        process.audio_outputs = outs.clap();
        process.audio_outputs_count = outs.ports();
        process.in_events = in_events.clap();
        process.out_events = &out_events.list;
        const clap_process_status status = p->process(p, &process);
        if (status == CLAP_PROCESS_ERROR) fail("process returned CLAP_PROCESS_ERROR");
        std::string broken = outs.check("output", nullptr, 0, true);
        if (!broken.empty()) fail("at frame " + std::to_string(frame) + ": " + broken);
        frame += play.block;
    };
    {
        plugin_test::PlayThread audio(block, play.block, rate);
        if (!gui->show(p)) fail("gui.show failed");
        std::printf("window 0x%llx %ux%u\n", static_cast<unsigned long long>(own_window.handle()),
                    own_window.width(), own_window.height());
        // Flushed at once, so that a program reading through a pipe learns the window's id while
        // the command is still running.
        std::fflush(stdout);
        const clap_plugin_params_t* params = plugin.params_extension();
        // One round of the main loop's work, also called once by hand after the audio stops.
        auto idle = [&] {
            if (audio.failed()) own_window.quit();  // stop() says why
            host.pump(p);
            uint32_t w, h;
            // The request is taken before floating is tested, so it does not stay pending for a
            // floating editor, whose window the host does not resize.
            if (editor.take_resize(w, h) && !options.floating) {
                own_window.resize(w, h);
                std::printf("resized %ux%u\n", w, h);
            }
            // A flush the plugin asked for while no process call runs; while
            // they run, the next one takes its changes.
            if (editor.take_flush() && !processing && params != nullptr && params->flush) {
                InputEvents none;
                params->flush(p, none.clap(), &out_events.list);
            }
            ring.drain([&](clap_id id, double value) {
                auto at = shown.find(id);
                // A value equal to the last one known is not printed: after 0.5, the sequence 0.5,
                // 0.6, 0.6 prints one line, for 0.6.
                if (at != shown.end() && at->second == value) return;
                shown[id] = value;
                std::printf("param %u %s\n", id, number(value).c_str());
            });
            std::fflush(stdout);
        };
        own_window.run(options, idle, [&](const std::string& line) {
            // Returning false tells the run loop that the line is not one of this command's.
            if (line != "signal on" && line != "signal off") return false;
            silent = line == "signal off";
            std::printf("%s\n", line.c_str());
            return true;
        });
        gui->hide(p);
        destroy.now();
        audio.stop();
        // A last round after the audio has stopped, so that values from the final block are
        // printed before "closed".
        idle();
    }
    // Skipped when the window closed before the first block ran, since stop_processing must pair
    // with a start_processing that succeeded.
    if (started) run_on_audio_thread([&] { p->stop_processing(p); });
    if (ring.lost()) std::fprintf(stderr, "note: parameter changes came faster than printed\n");
    std::printf("closed\n");
    std::fflush(stdout);
    // Asked last, so misuses made while the editor was being closed count as well.
    if (!host.misuses().empty()) {
        std::string all;
        for (const std::string& what : host.misuses()) all += "\n  " + what;
        fail("the plugin misused the host:" + all);
    }
    return 0;
}

#else
// Keeps the command in builds without a window, with the same exit code 77 as for a plugin without
// an editor, so callers need to handle only one case.
int editor_command(const std::vector<std::string>&) {
    std::printf("no editor: this host is built without a window system (Xlib)\n");
    return 77;
}
#endif

}  // namespace clap_test
