// The project's own CLAP host (vexlow_clap_host) as parts its commands share:
// the host's side of one plugin instance, with its checks of the threads the
// plugin calls it from; a loaded CLAP file and its entry; one plugin instance
// with its ports and parameters; the event lists and the guarded buffers of a
// process call. clap_host.cpp has the commands info and render,
// clap_hostile.cpp the table of a hostile host's calls.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "../host_args.h"
#include "../host_kit.h"
#include "clap/entry.h"
#include "clap/ext/audio-ports.h"
#include "clap/ext/gui.h"
#include "clap/ext/latency.h"
#include "clap/ext/note-ports.h"
#include "clap/ext/params.h"
#include "clap/ext/state.h"
#include "clap/ext/thread-check.h"
#include "clap/ext/timer-support.h"
#include "clap/plugin-factory.h"
#include "rt_monitor.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#include <pthread.h>

#include <climits>
#endif

#include "../../../plugins/clap_extensions.h"

namespace clap_test {

using namespace plugin_test;
using namespace vxclap_abi;

// While the plugin's process call runs, what it calls of the heap, locks and
// sleeps is counted; the host's own work in a callback it makes (storing an
// output event) is not the plugin's, and pauses the count.
inline thread_local bool g_counting = false;

class HostWork {
public:
    HostWork() : counting_(g_counting) {
        if (counting_) vexhost::rt::Leave();
    }
    ~HostWork() {
        if (counting_) vexhost::rt::Enter();
    }
    HostWork(const HostWork&) = delete;
    HostWork& operator=(const HostWork&) = delete;

private:
    bool counting_;
};

// ---- numbers and text -------------------------------------------------------

// The shortest text that reads back as the same double: stable across builds.
inline std::string number(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char text[64];
    auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// A plugin's text, bounded by its field's size, quoted so that blanks and
// quotes in it keep the listing's lines apart.
inline std::string quoted(const char* text, size_t size = CLAP_NAME_SIZE) {
    std::string out = "\"";
    if (text != nullptr) {
        for (size_t i = 0; i < size && text[i] != '\0'; ++i) {
            unsigned char c = static_cast<unsigned char>(text[i]);
            if (c == '"' || c == '\\') {
                out += '\\';
                out += static_cast<char>(c);
            } else if (c < 0x20 || c == 0x7F) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

inline std::string param_flags(uint32_t flags) {
    return flag_names(flags, {
                                 {CLAP_PARAM_IS_STEPPED, "stepped"},
                                 {CLAP_PARAM_IS_PERIODIC, "periodic"},
                                 {CLAP_PARAM_IS_HIDDEN, "hidden"},
                                 {CLAP_PARAM_IS_READONLY, "readonly"},
                                 {CLAP_PARAM_IS_BYPASS, "bypass"},
                                 {CLAP_PARAM_IS_AUTOMATABLE, "automatable"},
                                 {CLAP_PARAM_IS_AUTOMATABLE_PER_NOTE_ID, "automatable-per-note-id"},
                                 {CLAP_PARAM_IS_AUTOMATABLE_PER_KEY, "automatable-per-key"},
                                 {CLAP_PARAM_IS_AUTOMATABLE_PER_CHANNEL, "automatable-per-channel"},
                                 {CLAP_PARAM_IS_AUTOMATABLE_PER_PORT, "automatable-per-port"},
                                 {CLAP_PARAM_IS_MODULATABLE, "modulatable"},
                                 {CLAP_PARAM_IS_MODULATABLE_PER_NOTE_ID, "modulatable-per-note-id"},
                                 {CLAP_PARAM_IS_MODULATABLE_PER_KEY, "modulatable-per-key"},
                                 {CLAP_PARAM_IS_MODULATABLE_PER_CHANNEL, "modulatable-per-channel"},
                                 {CLAP_PARAM_IS_MODULATABLE_PER_PORT, "modulatable-per-port"},
                                 {CLAP_PARAM_REQUIRES_PROCESS, "requires-process"},
                             });
}

// Which of the host's threads the current one is: the main thread, the one
// audio thread the host makes for processing, or one the plugin made.
enum class Role { kOther, kMain, kAudio };
inline thread_local Role t_role = Role::kOther;

// The work of the audio thread, and what it threw.
struct AudioJob {
    const std::function<void()>* body;
    std::exception_ptr error;
    void run() {
        t_role = Role::kAudio;
        try {
            (*body)();
        } catch (...) {
            error = std::current_exception();
        }
    }
};

#ifdef _WIN32
inline DWORD WINAPI audio_thread_main(void* job) {
    static_cast<AudioJob*>(job)->run();
    return 0;
}
#else
inline void* audio_thread_main(void* job) {
    static_cast<AudioJob*>(job)->run();
    return nullptr;
}
#endif

// Runs `body` on a new thread that plays the audio thread, and waits for it.
// An exception thrown there is thrown again here.
inline void run_on_audio_thread(const std::function<void()>& body) {
    AudioJob job{&body, nullptr};
#ifdef _WIN32
    HANDLE thread = CreateThread(nullptr, 0, audio_thread_main, &job, 0, nullptr);
    if (thread == nullptr)
        fail("cannot start the audio thread: " + system_error_text(GetLastError()));
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
#else
    pthread_t thread;
    int rc = pthread_create(&thread, nullptr, audio_thread_main, &job);
    if (rc != 0) fail(std::string("cannot start the audio thread: ") + std::strerror(rc));
    pthread_join(thread, nullptr);
#endif
    if (job.error) std::rethrow_exception(job.error);
}

// ---- the host ---------------------------------------------------------------

// clap.posix-fd-support, which the CLAP headers DPF ships lack: the host
// watches a plugin's file descriptors in its main loop.
inline constexpr char kExtPosixFdSupport[] = "clap.posix-fd-support";
using PosixFdFlags = uint32_t;
inline constexpr PosixFdFlags kPosixFdRead = 1 << 0, kPosixFdWrite = 1 << 1, kPosixFdError = 1 << 2;
struct PluginPosixFdSupport {
    void(CLAP_ABI* on_fd)(const clap_plugin_t* plugin, int fd, PosixFdFlags flags);
};
struct HostPosixFdSupport {
    bool(CLAP_ABI* register_fd)(const clap_host_t* host, int fd, PosixFdFlags flags);
    bool(CLAP_ABI* modify_fd)(const clap_host_t* host, int fd, PosixFdFlags flags);
    bool(CLAP_ABI* unregister_fd)(const clap_host_t* host, int fd);
};

// What a host with an open editor gives the plugin beside the rest
// (clap_editor.cpp): the gui extension's host side, timers, file
// descriptors, and flushes the plugin asks for.
class EditorHost {
public:
    virtual ~EditorHost() = default;
    virtual void resize_hints_changed() = 0;
    virtual bool request_resize(uint32_t width, uint32_t height) = 0;
    virtual bool request_show() = 0;
    virtual bool request_hide() = 0;
    virtual void closed(bool was_destroyed) = 0;
    virtual bool register_timer(uint32_t period_ms, clap_id* id) = 0;
    virtual bool unregister_timer(clap_id id) = 0;
    virtual bool register_fd(int fd, PosixFdFlags flags) = 0;
    virtual bool modify_fd(int fd, PosixFdFlags flags) = 0;
    virtual bool unregister_fd(int fd) = 0;
    virtual void request_flush() = 0;
};

// What the host side remembers of one plugin instance, and the interfaces it
// gives the plugin. The plugin's calls into the host are checked against the
// threads CLAP allows them on; a call from the wrong one fails the run.
class Host {
public:
    Host() {
        host_.clap_version = CLAP_VERSION;
        host_.host_data = this;
        host_.name = "vexlow_clap_host";
        host_.vendor = "Vexlow Audio";
        host_.url = "";
        host_.version = "1";
        host_.get_extension = get_extension;
        host_.request_restart = [](const clap_host_t* h) {
            HostWork host;
            self(h)->restart_requested_ = true;
            std::fprintf(stderr, "note: the plugin asked for a restart\n");
        };
        host_.request_process = [](const clap_host_t*) {};
        host_.request_callback = [](const clap_host_t* h) { self(h)->callback_requested_ = true; };
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    const clap_host_t* clap() const { return &host_; }

    // With an editor host, the plugin finds the gui, timer and file
    // descriptor extensions; set before the plugin is made.
    void set_editor(EditorHost* editor) { editor_ = editor; }

    // Calls the plugin's on_main_thread if it asked for it.
    void pump(const clap_plugin_t* plugin) {
        if (callback_requested_.exchange(false)) plugin->on_main_thread(plugin);
    }

    // The misuses seen so far, one line each.
    const std::vector<std::string>& misuses() const { return misuses_; }

    // The plugin's log lines are kept (instead of printed) while keep_log is
    // on; log() takes them.
    void keep_log(bool keep) { keep_log_ = keep; }
    std::vector<std::string> log() {
        while (log_lock_.test_and_set(std::memory_order_acquire)) {
        }
        std::vector<std::string> lines = std::move(log_lines_);
        log_lines_.clear();
        log_lock_.clear(std::memory_order_release);
        return lines;
    }

    // What the plugin said of the presets it loaded (preset-load): the keys
    // of those it loaded, and the keys it could not load.
    const std::vector<std::string>& presets_loaded() const { return presets_loaded_; }
    const std::vector<std::string>& preset_errors() const { return preset_errors_; }

private:
    static Host* self(const clap_host_t* host) { return static_cast<Host*>(host->host_data); }

    void on_main_thread(const char* call) {
        HostWork host;
        if (t_role != Role::kMain)
            add_misuse(std::string("the plugin called ") + call + " off the main thread");
    }
    void add_misuse(const std::string& what) {
        HostWork host;
        // The audio thread may add one while the main thread waits for it.
        if (std::find(misuses_.begin(), misuses_.end(), what) == misuses_.end())
            misuses_.push_back(what);
    }

    static const void* CLAP_ABI get_extension(const clap_host_t* host, const char* id) {
        static const HostLog log = {
            [](const clap_host_t* h, int32_t severity, const char* message) {
                static const char* const kSeverities[] = {"debug",
                                                          "info",
                                                          "warning",
                                                          "error",
                                                          "fatal",
                                                          "host-misbehaving",
                                                          "plugin-misbehaving"};
                const char* name = severity >= 0 && severity <= kLogPluginMisbehaving
                                       ? kSeverities[severity]
                                       : "unknown";
                HostWork host;
                Host* self_ = self(h);
                std::string line =
                    std::string("plugin log [") + name + "]: " + (message ? message : "");
                if (self_->keep_log_) {
                    // Where a plugin logs from the audio thread while the main
                    // thread reads the lines.
                    while (self_->log_lock_.test_and_set(std::memory_order_acquire)) {
                    }
                    self_->log_lines_.push_back(line);
                    self_->log_lock_.clear(std::memory_order_release);
                } else {
                    std::fprintf(stderr, "%s\n", line.c_str());
                }
            }};
        static const clap_host_params_t params = {
            [](const clap_host_t* h, clap_param_rescan_flags) {
                self(h)->on_main_thread("params.rescan");
            },
            [](const clap_host_t* h, clap_id, clap_param_clear_flags) {
                self(h)->on_main_thread("params.clear");
            },
            [](const clap_host_t* h) {
                HostWork host;
                if (t_role == Role::kAudio)
                    self(h)->add_misuse(
                        "the plugin called params.request_flush on the audio thread");
                else if (self(h)->editor_ != nullptr)
                    self(h)->editor_->request_flush();
            },
        };
        static const clap_host_state_t state = {
            [](const clap_host_t* h) { self(h)->on_main_thread("state.mark_dirty"); }};
        static const clap_host_thread_check_t thread_check = {
            [](const clap_host_t*) { return t_role == Role::kMain; },
            [](const clap_host_t*) { return t_role == Role::kAudio; },
        };
        static const clap_host_latency_t latency = {
            [](const clap_host_t* h) { self(h)->on_main_thread("latency.changed"); }};
        static const HostTail tail = {[](const clap_host_t*) {}};
        static const HostPresetLoad preset_load = {
            [](const clap_host_t* h, uint32_t, const char*, const char* key, int32_t, const char*) {
                self(h)->on_main_thread("preset_load.on_error");
                self(h)->preset_errors_.push_back(key ? key : "");
            },
            [](const clap_host_t* h, uint32_t, const char*, const char* key) {
                self(h)->on_main_thread("preset_load.loaded");
                self(h)->presets_loaded_.push_back(key ? key : "");
            },
        };
        // The editor's extensions: each call on the main thread, where CLAP
        // asks for it (the gui's requests may come from any thread).
        static const clap_host_gui_t gui = {
            [](const clap_host_t* h) {
                self(h)->on_main_thread("gui.resize_hints_changed");
                self(h)->editor_->resize_hints_changed();
            },
            [](const clap_host_t* h, uint32_t width, uint32_t height) {
                return self(h)->editor_->request_resize(width, height);
            },
            [](const clap_host_t* h) { return self(h)->editor_->request_show(); },
            [](const clap_host_t* h) { return self(h)->editor_->request_hide(); },
            [](const clap_host_t* h, bool was_destroyed) {
                self(h)->on_main_thread("gui.closed");
                self(h)->editor_->closed(was_destroyed);
            },
        };
        static const clap_host_timer_support_t timer = {
            [](const clap_host_t* h, uint32_t period_ms, clap_id* timer_id) {
                self(h)->on_main_thread("timer_support.register_timer");
                return timer_id != nullptr && self(h)->editor_->register_timer(period_ms, timer_id);
            },
            [](const clap_host_t* h, clap_id timer_id) {
                self(h)->on_main_thread("timer_support.unregister_timer");
                return self(h)->editor_->unregister_timer(timer_id);
            },
        };
#ifndef _WIN32
        static const HostPosixFdSupport fd = {
            [](const clap_host_t* h, int fd, PosixFdFlags flags) {
                self(h)->on_main_thread("posix_fd_support.register_fd");
                return self(h)->editor_->register_fd(fd, flags);
            },
            [](const clap_host_t* h, int fd, PosixFdFlags flags) {
                self(h)->on_main_thread("posix_fd_support.modify_fd");
                return self(h)->editor_->modify_fd(fd, flags);
            },
            [](const clap_host_t* h, int fd) {
                self(h)->on_main_thread("posix_fd_support.unregister_fd");
                return self(h)->editor_->unregister_fd(fd);
            },
        };
#endif
        if (id == nullptr) return nullptr;
        if (self(host)->editor_ != nullptr) {
            if (std::strcmp(id, CLAP_EXT_GUI) == 0) return &gui;
            if (std::strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &timer;
#ifndef _WIN32
            if (std::strcmp(id, kExtPosixFdSupport) == 0) return &fd;
#endif
        }
        if (std::strcmp(id, kExtLog) == 0) return &log;
        if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &params;
        if (std::strcmp(id, CLAP_EXT_STATE) == 0) return &state;
        if (std::strcmp(id, CLAP_EXT_THREAD_CHECK) == 0) return &thread_check;
        if (std::strcmp(id, CLAP_EXT_LATENCY) == 0) return &latency;
        if (std::strcmp(id, kExtTail) == 0) return &tail;
        if (std::strcmp(id, kExtPresetLoad) == 0) return &preset_load;
        return nullptr;
    }

    clap_host_t host_{};
    EditorHost* editor_ = nullptr;
    std::atomic<bool> callback_requested_{false};
    std::atomic<bool> restart_requested_{false};
    std::vector<std::string> misuses_;
    bool keep_log_ = false;
    std::atomic_flag log_lock_ = ATOMIC_FLAG_INIT;
    std::vector<std::string> log_lines_;
    std::vector<std::string> presets_loaded_, preset_errors_;
};

// A shared library, loaded by its absolute path and unloaded with the
// object, as a DAW unloads a plugin file after a scan: the plugin's static
// destructors run then, while the host still stands.
class Module {
public:
    explicit Module(const std::string& path) : path_(path) {
#ifdef _WIN32
        std::wstring wide = widen(path);
        std::wstring absolute(MAX_PATH * 4, L'\0');
        DWORD length = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(absolute.size()),
                                        absolute.data(), nullptr);
        if (length > 0 && length < absolute.size()) {
            absolute.resize(length);
            path_ = narrow(absolute.c_str());
            wide = absolute;
        }
        handle_ = LoadLibraryW(wide.c_str());
        if (handle_ == nullptr) fail("cannot load it: " + system_error_text(GetLastError()));
#else
        if (char* absolute = realpath(path.c_str(), nullptr)) {
            path_ = absolute;
            std::free(absolute);
        }
        handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) fail(std::string("cannot load it: ") + dlerror());
#endif
    }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    ~Module() {
#ifdef _WIN32
        FreeLibrary(handle_);
#else
        dlclose(handle_);
#endif
    }

    const std::string& path() const {
        return path_;
    }

    const void* symbol(const char* name) const {
#ifdef _WIN32
        return reinterpret_cast<const void*>(GetProcAddress(handle_, name));
#else
        return dlsym(handle_, name);
#endif
    }

private:
    std::string path_;
#ifdef _WIN32
    HMODULE handle_ = nullptr;
#else
    void* handle_ = nullptr;
#endif
};

// The loaded file: its entry initialised once, deinitialised when the last
// plugin of it is gone.
class Library {
public:
    explicit Library(const std::string& path) : module_(path) {
        entry_ = static_cast<const clap_plugin_entry_t*>(module_.symbol("clap_entry"));
        if (entry_ == nullptr) fail("it exports no clap_entry");
        const clap_version_t& v = entry_->clap_version;
        if (!clap_version_is_compatible(v))
            fail("its entry is of CLAP " + std::to_string(v.major) + "." + std::to_string(v.minor) +
                 ", which this host cannot load");
        if (entry_->init == nullptr || entry_->get_factory == nullptr || entry_->deinit == nullptr)
            fail("its entry lacks a function");
        if (!entry_->init(module_.path().c_str())) fail("its entry's init failed");
        factory_ =
            static_cast<const clap_plugin_factory_t*>(entry_->get_factory(CLAP_PLUGIN_FACTORY_ID));
        if (factory_ == nullptr) {
            entry_->deinit();
            fail("it has no plugin factory");
        }
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    ~Library() {
        if (!skip_deinit_) entry_->deinit();
    }

    // Unloads the file without calling the entry's deinit, as some hosts do.
    void skip_deinit() { skip_deinit_ = true; }
    const clap_plugin_entry_t* entry() const { return entry_; }

    const clap_plugin_factory_t* factory() const { return factory_; }

    std::vector<const clap_plugin_descriptor_t*> descriptors() const {
        std::vector<const clap_plugin_descriptor_t*> list;
        uint32_t count = factory_->get_plugin_count(factory_);
        for (uint32_t i = 0; i < count; ++i) {
            const clap_plugin_descriptor_t* d = factory_->get_plugin_descriptor(factory_, i);
            if (d == nullptr || d->id == nullptr || d->name == nullptr)
                fail("plugin " + std::to_string(i) +
                     " of the factory has no descriptor, id or name");
            list.push_back(d);
        }
        return list;
    }

private:
    Module module_;
    const clap_plugin_entry_t* entry_ = nullptr;
    bool skip_deinit_ = false;
    const clap_plugin_factory_t* factory_ = nullptr;
};

struct PortInfo {
    std::string name;
    uint32_t channels = 0;
    uint32_t flags = 0;
    std::string type;  // empty: the plugin gave none
    clap_id id = CLAP_INVALID_ID;
    clap_id in_place_pair = CLAP_INVALID_ID;
};

struct ParamInfo {
    clap_param_info_t info{};
    std::string name, module;
    bool readonly() const { return info.flags & CLAP_PARAM_IS_READONLY; }
};

// A parameter value event for the plugin: `value` for the parameter, at
// time 0, for every note, port, channel and key.
inline clap_event_param_value_t param_value_event(const ParamInfo& param, double value) {
    clap_event_param_value_t e{};
    e.header.size = sizeof e;
    e.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
    e.header.type = CLAP_EVENT_PARAM_VALUE;
    e.param_id = param.info.id;
    e.cookie = param.info.cookie;
    e.note_id = -1;
    e.port_index = -1;
    e.channel = -1;
    e.key = -1;
    e.value = value;
    return e;
}

// One plugin instance, created and initialised; the destructor takes it
// down in CLAP's order from wherever it is.
class Plugin {
public:
    Plugin(const Library& library, Host& host, const std::string& id) : host_(host) {
        const clap_plugin_factory_t* factory = library.factory();
        plugin_ = factory->create_plugin(factory, host.clap(), id.c_str());
        if (plugin_ == nullptr) fail("the factory made no plugin " + id);
        if (!plugin_->init(plugin_)) {
            plugin_->destroy(plugin_);
            plugin_ = nullptr;
            fail("plugin " + id + ": init failed");
        }
        try {
            host_.pump(plugin_);
            audio_ports_ = extension<clap_plugin_audio_ports_t>(CLAP_EXT_AUDIO_PORTS);
            note_ports_ = extension<clap_plugin_note_ports_t>(CLAP_EXT_NOTE_PORTS);
            params_ = extension<clap_plugin_params_t>(CLAP_EXT_PARAMS);
            state_ = extension<clap_plugin_state_t>(CLAP_EXT_STATE);
            latency_ = extension<clap_plugin_latency_t>(CLAP_EXT_LATENCY);
            tail_ = extension<PluginTail>(kExtTail);
            read_ports();
            read_params();
        } catch (...) {
            plugin_->destroy(plugin_);
            throw;
        }
    }
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;
    ~Plugin() {
        if (plugin_ == nullptr) return;
        if (active_) plugin_->deactivate(plugin_);
        plugin_->destroy(plugin_);
    }

    const clap_plugin_t* clap() const { return plugin_; }
    const std::vector<PortInfo>& inputs() const { return inputs_; }
    const std::vector<PortInfo>& outputs() const { return outputs_; }
    const std::vector<ParamInfo>& params() const { return param_infos_; }
    const clap_plugin_params_t* params_extension() const { return params_; }
    const clap_plugin_state_t* state() const { return state_; }
    const clap_plugin_latency_t* latency() const { return latency_; }
    const PluginTail* tail() const { return tail_; }
    const clap_plugin_note_ports_t* note_ports() const { return note_ports_; }
    const std::vector<std::string>& problems() const { return problems_; }

    void activate(double rate, uint32_t max_frames) {
        if (!plugin_->activate(plugin_, rate, 1, max_frames))
            fail("activate(" + number(rate) + ", 1, " + std::to_string(max_frames) + ") failed");
        active_ = true;
        host_.pump(plugin_);
    }
    // An activation the plugin may refuse: true where it took it.
    bool try_activate(double rate, uint32_t min_frames, uint32_t max_frames) {
        if (!plugin_->activate(plugin_, rate, min_frames, max_frames)) return false;
        active_ = true;
        host_.pump(plugin_);
        return true;
    }
    bool active() const { return active_; }
    Host& host() const { return host_; }
    void deactivate() {
        if (!active_) return;
        plugin_->deactivate(plugin_);
        active_ = false;
        host_.pump(plugin_);
    }

    bool get_value(clap_id id, double& value) const {
        return params_ != nullptr && params_->get_value(plugin_, id, &value);
    }

private:
    template <typename T>
    const T* extension(const char* id) const {
        return static_cast<const T*>(plugin_->get_extension(plugin_, id));
    }

    void problem(const std::string& what) { problems_.push_back(what); }

    void read_ports() {
        if (audio_ports_ == nullptr) return;
        for (bool is_input : {true, false}) {
            auto& list = is_input ? inputs_ : outputs_;
            const char* side = is_input ? "input" : "output";
            uint32_t count = audio_ports_->count(plugin_, is_input);
            for (uint32_t i = 0; i < count; ++i) {
                clap_audio_port_info_t info{};
                if (!audio_ports_->get(plugin_, i, is_input, &info))
                    fail(std::string("audio ports: get of ") + side + " " + std::to_string(i) +
                         " failed");
                PortInfo port;
                port.name = bounded(info.name, CLAP_NAME_SIZE);
                port.channels = info.channel_count;
                port.flags = info.flags;
                port.id = info.id;
                port.in_place_pair = info.in_place_pair;
                if (info.port_type != nullptr) port.type = info.port_type;
                std::string which = std::string(side) + " port " + std::to_string(i);
                if (port.channels == 0) problem(which + " has no channel");
                if (port.type == CLAP_PORT_STEREO && port.channels != 2)
                    problem(which + " is stereo with " + std::to_string(port.channels) +
                            " channels");
                if (port.type == CLAP_PORT_MONO && port.channels != 1)
                    problem(which + " is mono with " + std::to_string(port.channels) + " channels");
                if ((port.flags & CLAP_AUDIO_PORT_IS_MAIN) && i != 0)
                    problem(which + " is main but not the first");
                for (const PortInfo& other : list)
                    if (other.id == port.id) problem(which + " has the id of another");
                list.push_back(port);
            }
        }
    }

    void read_params() {
        if (params_ == nullptr) return;
        uint32_t count = params_->count(plugin_);
        for (uint32_t i = 0; i < count; ++i) {
            ParamInfo param;
            if (!params_->get_info(plugin_, i, &param.info))
                fail("params: get_info of " + std::to_string(i) + " failed");
            param.name = bounded(param.info.name, CLAP_NAME_SIZE);
            param.module = bounded(param.info.module, CLAP_PATH_SIZE);
            const clap_param_info_t& p = param.info;
            std::string which = "parameter " + std::to_string(p.id) + " (" + param.name + ")";
            if (!std::isfinite(p.min_value) || !std::isfinite(p.max_value) ||
                !std::isfinite(p.default_value))
                problem(which + " has a range or default that is not finite");
            else if (p.min_value > p.max_value)
                problem(which + " has its minimum above its maximum");
            else if (p.default_value < p.min_value || p.default_value > p.max_value)
                problem(which + " has its default outside its range");
            if (p.id == CLAP_INVALID_ID) problem(which + " has the invalid id");
            for (const ParamInfo& other : param_infos_)
                if (other.info.id == p.id) problem(which + " has the id of another");
            param_infos_.push_back(param);
        }
    }

    Host& host_;
    const clap_plugin_t* plugin_ = nullptr;
    bool active_ = false;
    const clap_plugin_audio_ports_t* audio_ports_ = nullptr;
    const clap_plugin_note_ports_t* note_ports_ = nullptr;
    const clap_plugin_params_t* params_ = nullptr;
    const clap_plugin_state_t* state_ = nullptr;
    const clap_plugin_latency_t* latency_ = nullptr;
    const PluginTail* tail_ = nullptr;
    std::vector<PortInfo> inputs_, outputs_;
    std::vector<ParamInfo> param_infos_;
    std::vector<std::string> problems_;
};

// An event list the host hands the plugin.
class InputEvents {
public:
    InputEvents() {
        list_.ctx = this;
        list_.size = [](const clap_input_events_t* l) {
            return static_cast<uint32_t>(static_cast<InputEvents*>(l->ctx)->events_.size());
        };
        list_.get = [](const clap_input_events_t* l, uint32_t i) -> const clap_event_header_t* {
            auto& events = static_cast<InputEvents*>(l->ctx)->events_;
            return i < events.size()
                       ? reinterpret_cast<const clap_event_header_t*>(events[i].data())
                       : nullptr;
        };
    }
    void clear() { events_.clear(); }
    void add(const clap_event_param_value_t& event) { add_raw(&event, sizeof event); }
    // An event of any kind, `bytes` long (its header may say another size):
    // the plugin gets a copy of exactly that many bytes, so that a read past
    // them is a read past the host's memory.
    void add_raw(const void* event, size_t bytes) {
        events_.emplace_back((bytes + 7) / 8);
        std::memcpy(events_.back().data(), event, bytes);
    }
    size_t size() const { return events_.size(); }
    const clap_input_events_t* clap() const { return &list_; }

private:
    clap_input_events_t list_{};
    std::vector<std::vector<uint64_t>> events_;
};

// The events the plugin sends: the last value of each parameter, and any
// event that breaks the rules.
class OutputEvents {
public:
    OutputEvents() {
        list_.ctx = this;
        list_.try_push = [](const clap_output_events_t* l, const clap_event_header_t* event) {
            static_cast<OutputEvents*>(l->ctx)->push(event);
            return true;
        };
    }
    void start_call(uint32_t frames) {
        frames_ = frames;
        last_time_ = 0;
    }
    const clap_output_events_t* clap() const { return &list_; }
    const std::map<clap_id, double>& values() const { return values_; }
    const std::string& problem() const { return problem_; }

private:
    void push(const clap_event_header_t* event) {
        HostWork host;
        if (event == nullptr || event->size < sizeof(clap_event_header_t)) {
            note("the plugin pushed an event without a header");
            return;
        }
        if (event->time >= frames_ && frames_ > 0)
            note("the plugin pushed an event at time " + std::to_string(event->time) +
                 " of a call of " + std::to_string(frames_) + " frames");
        if (event->time < last_time_)
            note("the plugin pushed its events out of time order: one at time " +
                 std::to_string(event->time) + " after one at " + std::to_string(last_time_));
        last_time_ = event->time;
        if (event->space_id == CLAP_CORE_EVENT_SPACE_ID && event->type == CLAP_EVENT_PARAM_VALUE) {
            if (event->size < sizeof(clap_event_param_value_t)) {
                note("the plugin pushed a parameter event that is too short");
                return;
            }
            auto* value = reinterpret_cast<const clap_event_param_value_t*>(event);
            values_[value->param_id] = value->value;
        }
    }
    void note(const std::string& what) {
        HostWork host;
        if (problem_.empty()) problem_ = what;
    }

    clap_output_events_t list_{};
    uint32_t frames_ = 0, last_time_ = 0;
    std::map<clap_id, double> values_;
    std::string problem_;
};

// The buffers of one side's ports: each channel lies between guard zones of
// a fixed NaN, which the plugin must leave alone.
constexpr size_t kGuard = 16;
constexpr uint32_t kGuardBits = 0x7FC0BEEF;
constexpr uint32_t kUnwrittenBits = 0x7FC0DEAD;

class PortBuffers {
public:
    PortBuffers(const std::vector<PortInfo>& ports, uint32_t max_frames) {
        for (const PortInfo& port : ports) {
            std::vector<float*> pointers;
            for (uint32_t c = 0; c < port.channels; ++c) {
                own_.push_back(std::make_unique<std::vector<float>>(kGuard + max_frames + kGuard));
                channels_.push_back({own_.back().get(), buffers_.size(), c});
                pointers.push_back(own_.back()->data() + kGuard);
            }
            pointers_.push_back(std::move(pointers));
            clap_audio_buffer_t buffer{};
            buffer.channel_count = port.channels;
            buffers_.push_back(buffer);
        }
        for (size_t i = 0; i < buffers_.size(); ++i) buffers_[i].data32 = pointers_[i].data();
    }

    clap_audio_buffer_t* clap() { return buffers_.empty() ? nullptr : buffers_.data(); }
    uint32_t ports() const { return static_cast<uint32_t>(buffers_.size()); }

    // Output port `port` processes in place: its channels are those of input
    // port `in_port`, which the plugin then overwrites.
    void share(size_t port, PortBuffers& inputs, size_t in_port) {
        size_t in = 0;
        while (inputs.channels_[in].port != in_port) ++in;
        for (Channel& channel : channels_) {
            if (channel.port != port) continue;
            Channel& from = inputs.channels_[in++];
            from.in_place = channel.in_place = true;
            channel.buffer = from.buffer;
            pointers_[port][channel.index] = channel.buffer->data() + kGuard;
        }
    }

    // Lays out a call of `frames`: the samples of the source channels (or the
    // poison of an unwritten output), guard zones around them. A channel
    // processed in place is laid out as the input it is.
    void prepare(uint32_t frames, const std::vector<std::vector<float>>* source, size_t offset) {
        const float guard = std::bit_cast<float>(kGuardBits);
        const float unwritten = std::bit_cast<float>(kUnwrittenBits);
        for (size_t c = 0; c < channels_.size(); ++c) {
            if (source == nullptr && channels_[c].in_place) continue;
            std::vector<float>& all = *channels_[c].buffer;
            float* data = all.data() + kGuard;
            std::fill(all.begin(), all.begin() + kGuard, guard);
            if (source != nullptr)
                std::copy_n((*source)[c].begin() + static_cast<std::ptrdiff_t>(offset), frames,
                            data);
            else
                std::fill(data, data + frames, unwritten);
            std::fill(data + frames, all.data() + all.size(), guard);
        }
        for (auto& buffer : buffers_) {
            buffer.constant_mask = 0;
            buffer.latency = 0;
        }
        frames_ = frames;
    }

    // The first break of the rules in the last call, or an empty text: a
    // guard zone overwritten, an input changed (`source` given) or an output
    // left unwritten (`outputs`), where the channel is not processed in
    // place. An output channel the plugin marked constant is spread from its
    // first sample, as a host that honours the mark would read it.
    std::string check(const char* side, const std::vector<std::vector<float>>* source,
                      size_t offset, bool outputs, size_t ports = SIZE_MAX) {
        for (size_t c = 0; c < channels_.size(); ++c) {
            const Channel& channel = channels_[c];
            if (channel.port >= ports) continue;  // a port the host handed the plugin otherwise
            std::string where = std::string(side) + " port " + std::to_string(channel.port) +
                                " channel " + std::to_string(channel.index);
            float* all = channel.buffer->data();
            float* data = all + kGuard;
            for (size_t i = 0; i < kGuard; ++i) {
                if (std::bit_cast<uint32_t>(all[i]) != kGuardBits)
                    return "the plugin wrote into the guard zone before " + where;
                if (std::bit_cast<uint32_t>(data[frames_ + i]) != kGuardBits)
                    return "the plugin wrote into the guard zone after " + where;
            }
            if (source != nullptr && !channel.in_place) {
                for (uint32_t i = 0; i < frames_; ++i) {
                    if (std::bit_cast<uint32_t>(data[i]) !=
                        std::bit_cast<uint32_t>((*source)[c][offset + i]))
                        return "the plugin changed " + where + " at frame " +
                               std::to_string(offset + i);
                }
            }
            if (outputs) {
                if (buffers_[channel.port].constant_mask &
                    (uint64_t{1} << std::min(channel.index, 63u)))
                    std::fill(data + 1, data + frames_, data[0]);
                for (uint32_t i = 0; i < frames_ && !channel.in_place; ++i) {
                    if (std::bit_cast<uint32_t>(data[i]) == kUnwrittenBits)
                        return "the plugin left " + where + " unwritten at frame " +
                               std::to_string(offset + i);
                }
            }
        }
        return {};
    }

    void copy_out(std::vector<std::vector<float>>& sink, size_t offset) const {
        for (size_t c = 0; c < channels_.size(); ++c)
            std::copy_n(channels_[c].buffer->data() + kGuard, frames_,
                        sink[c].begin() + static_cast<std::ptrdiff_t>(offset));
    }

private:
    struct Channel {
        std::vector<float>* buffer;  // guard, samples, guard
        size_t port;
        uint32_t index;
        bool in_place = false;
    };
    uint32_t frames_ = 0;
    std::vector<std::unique_ptr<std::vector<float>>> own_;
    std::vector<Channel> channels_;
    std::vector<std::vector<float*>> pointers_;
    std::vector<clap_audio_buffer_t> buffers_;
};

// Output ports paired with an input port for processing in place, as the
// plugin declares them: the pairs (output, input) whose ids and channel
// counts match.
inline std::vector<std::pair<size_t, size_t>> in_place_pairs(const Plugin& plugin) {
    std::vector<std::pair<size_t, size_t>> pairs;
    const auto& ins = plugin.inputs();
    const auto& outs = plugin.outputs();
    for (size_t q = 0; q < outs.size(); ++q) {
        if (outs[q].in_place_pair == CLAP_INVALID_ID) continue;
        for (size_t p = 0; p < ins.size(); ++p) {
            if (ins[p].id == outs[q].in_place_pair && ins[p].in_place_pair == outs[q].id &&
                ins[p].channels == outs[q].channels)
                pairs.push_back({q, p});
        }
    }
    return pairs;
}

// The presets a file's preset discovery factory lists, as a host indexes
// them (clap_hostile.cpp): none where it has no such factory.
struct FoundPresets {
    std::vector<std::pair<std::string, std::string>> presets;  // name, load key
    std::vector<std::string> plugins;                          // "clap:ID" of each
    std::vector<PresetLocation> locations;
    std::string error;  // what the provider said went wrong
};
FoundPresets discover_presets(const Library& library);

// The hostile host's commands (clap_hostile.cpp).
int hostile_command(const std::vector<std::string>& args);
int text_command(const std::vector<std::string>& args);
// The editor command (clap_editor.cpp).
int editor_command(const std::vector<std::string>& args);

}  // namespace clap_test
