// vexlow_clap_host: the project's own CLAP host, with which the tests load the
// CLAP builds of the plugins and play files through them.
//
//   vexlow_clap_host info FILE.clap
//   vexlow_clap_host render FILE.clap PLUGIN_ID IN.wav OUT.wav [OPTIONS]
//
// It is stricter than a DAW where a plugin may go wrong unnoticed: every
// channel buffer lies between guard zones that must stay as they are, every
// output sample is poisoned before each call and must be written, the inputs
// must come back unchanged, and the plugin's calls into the host must come
// from the threads CLAP names for them. The audio thread is a thread of its
// own, so the thread checks answer for what they are asked. WAV files are read
// and written here, so the Windows builds need no library.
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

#include "../host_kit.h"
#include "clap/entry.h"
#include "clap/ext/audio-ports.h"
#include "clap/ext/latency.h"
#include "clap/ext/note-ports.h"
#include "clap/ext/params.h"
#include "clap/ext/state.h"
#include "clap/ext/thread-check.h"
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

// The copy of the CLAP headers that DPF ships leaves out the log and tail
// extensions. Their interfaces are part of CLAP 1.x and small, so they are
// declared here as CLAP defines them.
extern "C" {
// The values index kSeverities in Host::get_extension, and the last one is the bound of its range
// check; a new severity needs a name there at the same position.
enum {
    kLogDebug = 0,
    kLogInfo = 1,
    kLogWarning = 2,
    kLogError = 3,
    kLogFatal = 4,
    kLogHostMisbehaving = 5,
    kLogPluginMisbehaving = 6,
};
// The plugin calls through this table, so its layout and calling convention are fixed by CLAP and
// not free to change.
struct HostLog {
    void(CLAP_ABI* log)(const clap_host_t* host, int32_t severity, const char* message);
};
// Implemented by the plugin and fetched with get_extension. The answer is a count of frames, where
// INT32_MAX and above mean a tail without end.
struct PluginTail {
    uint32_t(CLAP_ABI* get)(const clap_plugin_t* plugin);
};
struct HostTail {
    void(CLAP_ABI* changed)(const clap_host_t* host);
};
}
constexpr const char kExtLog[] = "clap.log";
constexpr const char kExtTail[] = "clap.tail";

namespace {

using namespace plugin_test;

// While the plugin's process call runs, what it calls of the heap, locks and
// sleeps is counted; the host's own work in a callback it makes (storing an
// output event) is not the plugin's, and pauses the count.
thread_local bool g_counting = false;

// Pauses the count for the life of a scope. It looks at g_counting of its own thread, so outside a
// process call, or on another thread, it does nothing. Nested guards, as in on_main_thread and
// add_misuse, each make one Leave and one matching Enter.
class HostWork {
public:
    HostWork() : counting_(g_counting) {
        if (counting_) vexhost::rt::Leave();
    }
    ~HostWork() {
        if (counting_) vexhost::rt::Enter();
    }
    // A copy would call Enter a second time for a single Leave.
    HostWork(const HostWork&) = delete;
    HostWork& operator=(const HostWork&) = delete;

private:
    bool counting_;
};

}  // namespace

namespace {

// ---- numbers and text -------------------------------------------------------

// The shortest text that reads back as the same double: stable across builds.
std::string number(double value) {
    // Infinities and NaN are spelled out here so that a NaN's sign or payload cannot change the
    // text between platforms.
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    char text[64];
    auto result = std::to_chars(text, text + sizeof text, value);
    // to_chars writes no terminator; result.ptr is the end of the text.
    return std::string(text, result.ptr);
}

// A plugin's text, bounded by its field's size, quoted so that blanks and
// quotes in it keep the listing's lines apart.
std::string quoted(const char* text, size_t size = CLAP_NAME_SIZE) {
    // Null gives a pair of quotes with nothing between. A name such as a"b comes out as "a\"b",
    // and a line feed as \x0a.
    std::string out = "\"";
    if (text != nullptr) {
        // The size is tested before the character is read, so a field without a terminator is not
        // overrun.
        for (size_t i = 0; i < size && text[i] != '\0'; ++i) {
            // Unsigned, so the bytes of UTF-8 characters, 0x80 and up, are not taken for control
            // characters where char is signed.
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

// Names the bits it knows in table order and takes each out of `flags`; what is left is printed in
// hexadecimal. A stepped parameter with the unknown bit 31 gives "stepped|0x80000000", so no bit
// is dropped silently.
std::string param_flags(uint32_t flags) {
    static constexpr std::pair<uint32_t, const char*> kNames[] = {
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
    };
    std::string out;
    for (auto [bit, name] : kNames) {
        if (flags & bit) {
            if (!out.empty()) out += '|';
            out += name;
            flags &= ~bit;
        }
    }
    if (flags != 0) {
        char rest[16];
        std::snprintf(rest, sizeof rest, "0x%x", flags);
        if (!out.empty()) out += '|';
        out += rest;
    }
    return out.empty() ? "none" : out;
}

// Which of the host's threads the current one is: the main thread, the one
// audio thread the host makes for processing, or one the plugin made.
enum class Role { kOther, kMain, kAudio };
// One value per thread, starting as kOther: a thread the plugin makes needs no registration to be
// recognised as neither main nor audio. guarded_main() and AudioJob::run() set the other two.
thread_local Role t_role = Role::kOther;

// The work of the audio thread, and what it threw.
struct AudioJob {
    // Borrowed from the caller of run_on_audio_thread(), which waits until the thread has ended.
    const std::function<void()>* body;
    std::exception_ptr error;
    void run() {
        // Set before the body, so that the plugin's very first call into the host already finds
        // the right role.
        t_role = Role::kAudio;
        try {
            (*body)();
        } catch (...) {
            // An exception that left the thread's entry function would end the process; it is
            // carried back to the waiting thread instead.
            error = std::current_exception();
        }
    }
};

#ifdef _WIN32
DWORD WINAPI audio_thread_main(void* job) {
    static_cast<AudioJob*>(job)->run();
    return 0;
}
#else
void* audio_thread_main(void* job) {
    static_cast<AudioJob*>(job)->run();
    return nullptr;
}
#endif

// Runs `body` on a new thread that plays the audio thread, and waits for it.
// An exception thrown there is thrown again here.
void run_on_audio_thread(const std::function<void()>& body) {
    // On this function's stack, which is sound because each path past a successful start waits for
    // the thread before returning.
    AudioJob job{&body, nullptr};
#ifdef _WIN32
    HANDLE thread = CreateThread(nullptr, 0, audio_thread_main, &job, 0, nullptr);
    if (thread == nullptr)
        fail("cannot start the audio thread: " + system_error_text(GetLastError()));
    // The wait also orders the two threads' work: what the body wrote to the host's lists and to
    // the caller's locals can be read afterwards without a lock.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
#else
    pthread_t thread;
    // pthread functions return their error code and do not set errno, so `rc` is what strerror
    // gets.
    int rc = pthread_create(&thread, nullptr, audio_thread_main, &job);
    if (rc != 0) fail(std::string("cannot start the audio thread: ") + std::strerror(rc));
    pthread_join(thread, nullptr);
#endif
    if (job.error) std::rethrow_exception(job.error);
}

// ---- the host ---------------------------------------------------------------

// What the host side remembers of one plugin instance, and the interfaces it
// gives the plugin. The plugin's calls into the host are checked against the
// threads CLAP allows them on; a call from the wrong one fails the run.
class Host {
public:
    // Fills the table the plugin calls through. The callbacks capture nothing, since they must be
    // plain C function pointers; they get back to the object through host_data.
    Host() {
        host_.clap_version = CLAP_VERSION;
        host_.host_data = this;
        host_.name = "vexlow_clap_host";
        host_.vendor = "Vexlow Audio";
        host_.url = "";
        host_.version = "1";
        host_.get_extension = get_extension;
        // A restart is noted and not carried out: the run goes on with the same activation. The
        // guard is there because printing may allocate or take a lock.
        host_.request_restart = [](const clap_host_t* h) {
            HostWork host;
            self(h)->restart_requested_ = true;
            std::fprintf(stderr, "note: the plugin asked for a restart\n");
        };
        // Nothing to do: render() calls process until the file ends, whether or not the plugin
        // asks.
        host_.request_process = [](const clap_host_t*) {};
        // May come from any thread, so it just sets an atomic flag; the main thread acts on it at
        // the next pump().
        host_.request_callback = [](const clap_host_t* h) { self(h)->callback_requested_ = true; };
    }
    // host_data holds this object's address and the plugin keeps a pointer to host_, so a copy
    // would answer for the wrong host.
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    const clap_host_t* clap() const { return &host_; }

    // Calls the plugin's on_main_thread if it asked for it.
    void pump(const clap_plugin_t* plugin) {
        // The flag is cleared before the call, so a request the plugin makes from inside
        // on_main_thread is kept for the next pump(). Each pump() makes at most one call. It must
        // run on the main thread.
        if (callback_requested_.exchange(false)) plugin->on_main_thread(plugin);
    }

    // The misuses seen so far, one line each.
    const std::vector<std::string>& misuses() const { return misuses_; }

private:
    static Host* self(const clap_host_t* host) { return static_cast<Host*>(host->host_data); }

    // The check behind the callbacks CLAP reserves for the main thread. A call from the audio
    // thread or from a thread of the plugin's is recorded under the name given in `call`; the
    // plugin itself gets no sign of it.
    void on_main_thread(const char* call) {
        HostWork host;
        if (t_role != Role::kMain)
            add_misuse(std::string("the plugin called ") + call + " off the main thread");
    }
    // Keeps one line for each kind of misuse, so a plugin that errs in every block does not flood
    // the report.
    void add_misuse(const std::string& what) {
        HostWork host;
        // The audio thread may add one while the main thread waits for it.
        if (std::find(misuses_.begin(), misuses_.end(), what) == misuses_.end())
            misuses_.push_back(what);
    }

    // The tables are static, so the pointers handed out stay valid for as long as the plugin may
    // keep them. An id that is not in the list gets null, CLAP's way of saying that the host lacks
    // the extension.
    static const void* CLAP_ABI get_extension(const clap_host_t*, const char* id) {
        static const HostLog log = {[](const clap_host_t*, int32_t severity, const char* message) {
            static const char* const kSeverities[] = {"debug",
                                                      "info",
                                                      "warning",
                                                      "error",
                                                      "fatal",
                                                      "host-misbehaving",
                                                      "plugin-misbehaving"};
            // The severity comes from the plugin, so it is range-checked before it is used as an
            // index.
            const char* name = severity >= 0 && severity <= kLogPluginMisbehaving
                                   ? kSeverities[severity]
                                   : "unknown";
            std::fprintf(stderr, "plugin log [%s]: %s\n", name, message ? message : "");
        }};
        static const clap_host_params_t params = {
            [](const clap_host_t* h, clap_param_rescan_flags) {
                // Only the thread is checked. The parameter list stays as Plugin read it at
                // creation.
                self(h)->on_main_thread("params.rescan");
            },
            [](const clap_host_t* h, clap_id, clap_param_clear_flags) {
                self(h)->on_main_thread("params.clear");
            },
            [](const clap_host_t* h) {
                HostWork host;
                // CLAP allows this call from any thread but the audio thread, so kOther passes
                // here, unlike in on_main_thread().
                if (t_role == Role::kAudio)
                    self(h)->add_misuse(
                        "the plugin called params.request_flush on the audio thread");
            },
        };
        static const clap_host_state_t state = {
            [](const clap_host_t* h) { self(h)->on_main_thread("state.mark_dirty"); }};
        // Both answers are false on a thread the plugin made itself.
        static const clap_host_thread_check_t thread_check = {
            [](const clap_host_t*) { return t_role == Role::kMain; },
            [](const clap_host_t*) { return t_role == Role::kAudio; },
        };
        static const clap_host_latency_t latency = {
            [](const clap_host_t* h) { self(h)->on_main_thread("latency.changed"); }};
        static const HostTail tail = {[](const clap_host_t*) {}};
        // Before the comparisons, since strcmp on null is undefined.
        if (id == nullptr) return nullptr;
        if (std::strcmp(id, kExtLog) == 0) return &log;
        if (std::strcmp(id, CLAP_EXT_PARAMS) == 0) return &params;
        if (std::strcmp(id, CLAP_EXT_STATE) == 0) return &state;
        if (std::strcmp(id, CLAP_EXT_THREAD_CHECK) == 0) return &thread_check;
        if (std::strcmp(id, CLAP_EXT_LATENCY) == 0) return &latency;
        if (std::strcmp(id, kExtTail) == 0) return &tail;
        return nullptr;
    }

    clap_host_t host_{};
    std::atomic<bool> callback_requested_{false};
    std::atomic<bool> restart_requested_{false};
    std::vector<std::string> misuses_;
};

// A shared library, loaded by its absolute path and unloaded with the
// object, as a DAW unloads a plugin file after a scan: the plugin's static
// destructors run then, while the host still stands.
class Module {
public:
    explicit Module(const std::string& path) : path_(path) {
#ifdef _WIN32
        // Windows only: the path is made absolute first. On success the length leaves out the
        // terminator; a buffer that is too small gives the size needed, and a failure gives 0. In
        // both of those cases the path is used as it was given.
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
        // realpath() gives null for a missing file; the path then stays as given and the load
        // reports the error. Its result comes from malloc, hence the free. An absolute path holds
        // a slash, so dlopen takes it as a file and does not search the library path.
        if (char* absolute = realpath(path.c_str(), nullptr)) {
            path_ = absolute;
            std::free(absolute);
        }
        // RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a process
        // call. RTLD_LOCAL keeps the plugin's symbols from serving libraries loaded later.
        handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) fail(std::string("cannot load it: ") + dlerror());
#endif
    }
    // A second owner of the handle would unload the library twice.
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    ~Module() {
#ifdef _WIN32
        FreeLibrary(handle_);
#else
        dlclose(handle_);
#endif
    }

    // The absolute path where it could be worked out; Library passes it to the plugin's init.
    const std::string& path() const {
        return path_;
    }

    // Null when the library has no such symbol. The pointer is good only while the Module lives.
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
    // module_ is a fully built member by now, so a throw anywhere below still unloads the file.
    // The destructor of Library does not run then, though, so whatever fails after init has
    // succeeded must call deinit itself.
    explicit Library(const std::string& path) : module_(path) {
        // clap_entry is a variable, not a function: the symbol's address is the entry structure.
        entry_ = static_cast<const clap_plugin_entry_t*>(module_.symbol("clap_entry"));
        if (entry_ == nullptr) fail("it exports no clap_entry");
        const clap_version_t& v = entry_->clap_version;
        // The version is judged before the function pointers are looked at, since an incompatible
        // entry may be laid out differently.
        if (!clap_version_is_compatible(v))
            fail("its entry is of CLAP " + std::to_string(v.major) + "." + std::to_string(v.minor) +
                 ", which this host cannot load");
        if (entry_->init == nullptr || entry_->get_factory == nullptr || entry_->deinit == nullptr)
            fail("its entry lacks a function");
        if (!entry_->init(module_.path().c_str())) fail("its entry's init failed");
        factory_ =
            static_cast<const clap_plugin_factory_t*>(entry_->get_factory(CLAP_PLUGIN_FACTORY_ID));
        if (factory_ == nullptr) {
            // Undoes the init above by hand, while the library is still loaded.
            entry_->deinit();
            fail("it has no plugin factory");
        }
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    // Runs before module_ is destroyed, so the code of deinit is still in memory. Every Plugin
    // made from this library must be gone by then, which callers ensure by declaring the Library
    // first.
    ~Library() { entry_->deinit(); }

    const clap_plugin_factory_t* factory() const { return factory_; }

    // The descriptors belong to the plugin file and die with this Library. Ids and names are
    // checked here and used without a test later; vendor, version and features may still be null.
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
    const clap_plugin_factory_t* factory_ = nullptr;
};

// The host's own copy of what the plugin reported. The defaults mean "not given", so a port that
// names no partner never counts as paired.
struct PortInfo {
    std::string name;
    uint32_t channels = 0;
    uint32_t flags = 0;
    std::string type;  // empty: the plugin gave none
    clap_id id = CLAP_INVALID_ID;
    clap_id in_place_pair = CLAP_INVALID_ID;
};

// Keeps the raw structure beside the bounded texts because render() needs its range and must hand
// its cookie back with each event.
struct ParamInfo {
    clap_param_info_t info{};
    std::string name, module;
    bool readonly() const { return info.flags & CLAP_PARAM_IS_READONLY; }
};

// One plugin instance, created and initialised; the destructor takes it
// down in CLAP's order from wherever it is.
class Plugin {
public:
    // The plugin keeps the pointer to `host`, and this object a reference, so the Host must be
    // declared before the Plugin and outlive it.
    Plugin(const Library& library, Host& host, const std::string& id) : host_(host) {
        const clap_plugin_factory_t* factory = library.factory();
        plugin_ = factory->create_plugin(factory, host.clap(), id.c_str());
        if (plugin_ == nullptr) fail("the factory made no plugin " + id);
        // A plugin whose init failed is still destroyed, but nothing else may be called on it.
        if (!plugin_->init(plugin_)) {
            plugin_->destroy(plugin_);
            plugin_ = nullptr;
            fail("plugin " + id + ": init failed");
        }
        // The destructor does not run for a constructor that throws, so a failure while reading
        // ports or parameters destroys the plugin here and goes on.
        try {
            host_.pump(plugin_);
            // Extensions may be asked for only once init has succeeded. Each pointer is null where
            // the plugin lacks the extension, and the readers below take that as an empty list.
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
    // CLAP wants an active plugin deactivated before it is destroyed; active_ tells whether that
    // is still to be done, for instance when a failure cut the run short.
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

    // Promises the plugin calls of 1 to `max_frames` frames, which render() must then keep to.
    // active_ is set only on success, so a refused activation is not followed by a deactivate.
    void activate(double rate, uint32_t max_frames) {
        if (!plugin_->activate(plugin_, rate, 1, max_frames))
            fail("activate(" + number(rate) + ", 1, " + std::to_string(max_frames) + ") failed");
        active_ = true;
        host_.pump(plugin_);
    }
    // Does nothing when the plugin is not active, so a call here and the destructor never
    // deactivate twice.
    void deactivate() {
        if (!active_) return;
        plugin_->deactivate(plugin_);
        active_ = false;
        host_.pump(plugin_);
    }

    // False when the plugin has no parameter extension or refuses the id; `value` means something
    // only on true.
    bool get_value(clap_id id, double& value) const {
        return params_ != nullptr && params_->get_value(plugin_, id, &value);
    }

private:
    template <typename T>
    const T* extension(const char* id) const {
        // The cast is unchecked: T must be the structure that CLAP defines for `id`.
        return static_cast<const T*>(plugin_->get_extension(plugin_, id));
    }

    // For broken rules that do not stop the reading: info() lists them all together at the end.
    // render() does not look at them.
    void problem(const std::string& what) { problems_.push_back(what); }

    void read_ports() {
        if (audio_ports_ == nullptr) return;
        for (bool is_input : {true, false}) {
            auto& list = is_input ? inputs_ : outputs_;
            const char* side = is_input ? "input" : "output";
            uint32_t count = audio_ports_->count(plugin_, is_input);
            for (uint32_t i = 0; i < count; ++i) {
                clap_audio_port_info_t info{};
                // Fatal, unlike the problems below: without this answer there is no port to
                // describe or to lay out buffers for.
                if (!audio_ports_->get(plugin_, i, is_input, &info))
                    fail(std::string("audio ports: get of ") + side + " " + std::to_string(i) +
                         " failed");
                PortInfo port;
                port.name = bounded(info.name, CLAP_NAME_SIZE);
                port.channels = info.channel_count;
                port.flags = info.flags;
                port.id = info.id;
                port.in_place_pair = info.in_place_pair;
                // Checked for null because a std::string cannot be assigned from it; the empty
                // type then matches neither stereo nor mono.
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
                // `list` holds one side only, so an input and an output may share an id; two ports
                // of the same side may not.
                for (const PortInfo& other : list)
                    if (other.id == port.id) problem(which + " has the id of another");
                list.push_back(port);
            }
        }
    }

    // Reads the list once, in the plugin's own order, which is the order of the listing and of the
    // output values render() prints.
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
            // Finiteness comes first: comparisons with NaN are false, so the range tests after it
            // would let a NaN through.
            if (!std::isfinite(p.min_value) || !std::isfinite(p.max_value) ||
                !std::isfinite(p.default_value))
                problem(which + " has a range or default that is not finite");
            else if (p.min_value > p.max_value)
                problem(which + " has its minimum above its maximum");
            else if (p.default_value < p.min_value || p.default_value > p.max_value)
                problem(which + " has its default outside its range");
            // Not part of the chain above, so one parameter can be reported both for its range and
            // for its id.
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

// ---- info -------------------------------------------------------------------

void print_ports(const char* side, const std::vector<PortInfo>& ports) {
    for (size_t i = 0; i < ports.size(); ++i) {
        const PortInfo& port = ports[i];
        // Printed as a word, since the invalid id would otherwise look like a real, very large
        // number.
        std::string pair =
            port.in_place_pair == CLAP_INVALID_ID ? "none" : std::to_string(port.in_place_pair);
        std::printf("  %s %zu %s channels=%u %s type=%s id=%u pair=%s\n", side, i,
                    quoted(port.name.c_str()).c_str(), port.channels,
                    (port.flags & CLAP_AUDIO_PORT_IS_MAIN) ? "main" : "aux",
                    port.type.empty() ? "none" : port.type.c_str(), port.id, pair.c_str());
    }
}

// Lists every plugin of the file: a line of counts, then a line for each
// port and parameter. Facts that break CLAP's rules fail the command after
// the listing.
int info(const std::string& path) {
    // The declaration order sets the teardown: the Library here outlives the Host and the Plugin
    // made for each descriptor in the loop.
    Library library(path);
    std::vector<std::string> problems;
    for (const clap_plugin_descriptor_t* d : library.descriptors()) {
        // A fresh host for each plugin, so that the misuses it collects can be put down to that
        // plugin's id.
        Host host;
        Plugin plugin(library, host, d->id);
        uint32_t note_in = 0, note_out = 0;
        if (const clap_plugin_note_ports_t* n = plugin.note_ports()) {
            note_in = n->count(plugin.clap(), true);
            note_out = n->count(plugin.clap(), false);
        }
        // Latency and tail are asked of an active plugin, as CLAP wants.
        std::string latency = "none", tail = "none";
        // A plugin with neither extension is listed without being activated at all.
        if (plugin.latency() != nullptr || plugin.tail() != nullptr) {
            plugin.activate(44100, 1024);
            if (plugin.latency() != nullptr)
                latency = std::to_string(plugin.latency()->get(plugin.clap()));
            if (plugin.tail() != nullptr) {
                uint32_t frames = plugin.tail()->get(plugin.clap());
                // CLAP has every value from INT32_MAX up mean an infinite tail.
                tail = frames >= uint32_t{INT32_MAX} ? "infinite" : std::to_string(frames);
            }
            plugin.deactivate();
        }
        std::printf(
            "plugin %s %s audio-in=%zu audio-out=%zu note-in=%u note-out=%u params=%zu latency=%s "
            "tail=%s state=%s\n",
            d->id, quoted(d->name, 4096).c_str(), plugin.inputs().size(), plugin.outputs().size(),
            note_in, note_out, plugin.params().size(), latency.c_str(), tail.c_str(),
            plugin.state() ? "yes" : "no");
        std::string features;
        // The features are an array of texts ended by a null pointer, and the array itself may be
        // null.
        for (const char* const* f = d->features; f != nullptr && *f != nullptr; ++f)
            features += std::string(" ") + *f;
        std::printf("  features%s\n", features.empty() ? " none" : features.c_str());
        std::printf("  vendor %s version %s\n", quoted(d->vendor, 4096).c_str(),
                    quoted(d->version, 4096).c_str());
        print_ports("audio-in", plugin.inputs());
        print_ports("audio-out", plugin.outputs());
        for (const ParamInfo& p : plugin.params()) {
            std::printf("  param %u %s module=%s min=%s max=%s default=%s flags=%s\n", p.info.id,
                        quoted(p.name.c_str()).c_str(),
                        quoted(p.module.c_str(), CLAP_PATH_SIZE).c_str(),
                        number(p.info.min_value).c_str(), number(p.info.max_value).c_str(),
                        number(p.info.default_value).c_str(), param_flags(p.info.flags).c_str());
        }
        // Gathered from every plugin before anything fails, so one faulty plugin does not hide the
        // listing of the next.
        for (const std::string& what : plugin.problems())
            problems.push_back(std::string(d->id) + ": " + what);
        for (const std::string& what : host.misuses())
            problems.push_back(std::string(d->id) + ": " + what);
    }
    // stdout may be buffered and stderr is not; without the flush the error could appear above the
    // listing it refers to.
    std::fflush(stdout);
    if (!problems.empty()) {
        std::string all;
        for (const std::string& what : problems) all += "\n  " + what;
        fail("the plugins break CLAP's rules:" + all);
    }
    return 0;
}

// ---- render -----------------------------------------------------------------

struct ParamChange {
    uint64_t frame = 0;
    std::string param;  // a name or a numeric id
    double value = 0;
};

// Where `split` is given it sets the size of the calls and `block` does not; the buffers and the
// activation take the larger of the two.
struct RenderOptions {
    std::string plugin_id, in_path, out_path;
    uint32_t block = 1024;
    uint32_t split = 0;  // 0: calls of `block` frames
    double rate = 0;     // 0: the file's
    // Activates at this rate instead of the file's, whatever it is, to see a
    // plugin refuse a rate it cannot run at.
    std::optional<double> activate_rate;
    std::vector<ParamChange> changes;
    std::string save_state, load_state;
    bool in_place = false;
};

// "PARAM=VALUE", split at the last '=' so that a name may hold one.
ParamChange parse_assignment(const std::string& text, const std::string& option) {
    size_t eq = text.rfind('=');
    ParamChange change;
    // The order matters: with no '=' at all, eq + 1 would wrap to 0 and the whole text would be
    // parsed. An '=' in first place means an empty name and is refused.
    if (eq == std::string::npos || eq == 0 ||
        !parse_double(std::string_view(text).substr(eq + 1), change.value))
        fail(option + " " + text + ": not PARAM=VALUE with a number");
    change.param = text.substr(0, eq);
    return change;
}

// Looks for the name first and for the id only if no name matches, so a parameter named "3" wins
// over the one with id 3. The reference points into the plugin's list, which does not change after
// construction.
const ParamInfo& find_param(const Plugin& plugin, const std::string& key) {
    const ParamInfo* found = nullptr;
    for (const ParamInfo& p : plugin.params()) {
        if (p.name == key) {
            // A name shared by two parameters is an error only when it is asked for; choosing one
            // of them silently could set the wrong one.
            if (found != nullptr) fail("two parameters are named " + key + ": give the id");
            found = &p;
        }
    }
    uint64_t id;
    if (found == nullptr && parse_uint(key, id)) {
        // Compared in 64 bits: 4294967296 matches nothing, where a cut to 32 bits would make it id
        // 0.
        for (const ParamInfo& p : plugin.params())
            if (p.info.id == id) found = &p;
    }
    if (found == nullptr) {
        std::string names;
        for (const ParamInfo& p : plugin.params())
            names += "\n  " + std::to_string(p.info.id) + " " + p.name;
        fail("the plugin has no parameter " + key +
             "; it has:" + (names.empty() ? " none" : names));
    }
    return *found;
}

// An event list the host hands the plugin.
class InputEvents {
public:
    // ctx holds this object's address, so the object must stay where it is while the plugin may
    // call the list.
    InputEvents() {
        list_.ctx = this;
        list_.size = [](const clap_input_events_t* l) {
            return static_cast<uint32_t>(static_cast<InputEvents*>(l->ctx)->events_.size());
        };
        list_.get = [](const clap_input_events_t* l, uint32_t i) -> const clap_event_header_t* {
            // The header is the event's first member, so the plugin can read its size and type and
            // then cast to the full event. The pointer holds until the next clear() or add(), both
            // made between process calls. An index past the end gives null.
            auto& events = static_cast<InputEvents*>(l->ctx)->events_;
            return i < events.size() ? &events[i].header : nullptr;
        };
    }
    void clear() { events_.clear(); }
    void add(const clap_event_param_value_t& event) { events_.push_back(event); }
    const clap_input_events_t* clap() const { return &list_; }

private:
    clap_input_events_t list_{};
    std::vector<clap_event_param_value_t> events_;
};

// The events the plugin sends: the last value of each parameter, and any
// event that breaks the rules.
class OutputEvents {
public:
    // Every push is accepted, even a broken one: the finding is kept for the host to report after
    // the call. As with the input list, ctx ties the object to its address.
    OutputEvents() {
        list_.ctx = this;
        list_.try_push = [](const clap_output_events_t* l, const clap_event_header_t* event) {
            static_cast<OutputEvents*>(l->ctx)->push(event);
            return true;
        };
    }
    // Event times count from the start of each call, so the order check starts again at 0. The
    // values and the first problem carry over from call to call.
    void start_call(uint32_t frames) {
        frames_ = frames;
        last_time_ = 0;
    }
    const clap_output_events_t* clap() const { return &list_; }
    const std::map<clap_id, double>& values() const { return values_; }
    const std::string& problem() const { return problem_; }

private:
    void push(const clap_event_header_t* event) {
        // Storing a value may allocate a map node, which is the host's doing and not the plugin's.
        HostWork host;
        // The size is checked before the other fields are trusted to be there.
        if (event == nullptr || event->size < sizeof(clap_event_header_t)) {
            note("the plugin pushed an event without a header");
            return;
        }
        // Valid times run from 0 to frames - 1: in a call of 64 frames, 64 is already too late.
        // The event is still taken, so its value counts.
        if (event->time >= frames_ && frames_ > 0)
            note("the plugin pushed an event at time " + std::to_string(event->time) +
                 " of a call of " + std::to_string(frames_) + " frames");
        // Equal times are in order; only a step back is reported.
        if (event->time < last_time_)
            note("the plugin pushed its events out of time order: one at time " +
                 std::to_string(event->time) + " after one at " + std::to_string(last_time_));
        last_time_ = event->time;
        // Other kinds of event pass without being stored; the header checks above apply to them
        // too.
        if (event->space_id == CLAP_CORE_EVENT_SPACE_ID && event->type == CLAP_EVENT_PARAM_VALUE) {
            if (event->size < sizeof(clap_event_param_value_t)) {
                note("the plugin pushed a parameter event that is too short");
                return;
            }
            auto* value = reinterpret_cast<const clap_event_param_value_t*>(event);
            // Overwrites the earlier value, which is how the last one sent remains.
            values_[value->param_id] = value->value;
        }
    }
    void note(const std::string& what) {
        // Called under push()'s own guard; this one covers the copy of the text.
        HostWork host;
        // The first finding stays, since later ones are often its consequences.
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
// This pattern and the one below are compared as bits, because a NaN is not equal even to itself.
// They differ, so a guard value is never mistaken for an unwritten sample.
constexpr uint32_t kGuardBits = 0x7FC0BEEF;
constexpr uint32_t kUnwrittenBits = 0x7FC0DEAD;

class PortBuffers {
public:
    // Each channel gets one block of 16 + max_frames + 16 floats; for 1024 frames that is 1056,
    // with the samples from index 16. Channels are numbered straight through the ports: ports of 2
    // and 1 channels give 0, 1 and 2, and the audio file's channels follow the same numbering.
    PortBuffers(const std::vector<PortInfo>& ports, uint32_t max_frames) {
        for (const PortInfo& port : ports) {
            std::vector<float*> pointers;
            for (uint32_t c = 0; c < port.channels; ++c) {
                // Held through pointers so that growing own_ does not move the vectors that the
                // channels point to.
                own_.push_back(std::make_unique<std::vector<float>>(kGuard + max_frames + kGuard));
                // buffers_.size() is the index of the port being built, because its own entry is
                // added only after this loop.
                channels_.push_back({own_.back().get(), buffers_.size(), c});
                pointers.push_back(own_.back()->data() + kGuard);
            }
            pointers_.push_back(std::move(pointers));
            clap_audio_buffer_t buffer{};
            buffer.channel_count = port.channels;
            buffers_.push_back(buffer);
        }
        // Done once all lists are complete. data32 points at an array of channel pointers inside
        // pointers_, which must not be resized from here on.
        for (size_t i = 0; i < buffers_.size(); ++i) buffers_[i].data32 = pointers_[i].data();
    }

    clap_audio_buffer_t* clap() { return buffers_.empty() ? nullptr : buffers_.data(); }
    uint32_t ports() const { return static_cast<uint32_t>(buffers_.size()); }

    // Output port `port` processes in place: its channels are those of input
    // port `in_port`, which the plugin then overwrites.
    void share(size_t port, PortBuffers& inputs, size_t in_port) {
        // Channels of a port lie together, so from the first one found, `in` can simply advance.
        // This relies on in_place_pairs() having matched the two ports' channel counts.
        size_t in = 0;
        while (inputs.channels_[in].port != in_port) ++in;
        for (Channel& channel : channels_) {
            if (channel.port != port) continue;
            Channel& from = inputs.channels_[in++];
            from.in_place = channel.in_place = true;
            channel.buffer = from.buffer;
            // Changes the entry within the array that data32 already points to, so the CLAP buffer
            // needs no update.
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
            // The input side was laid out just before and this buffer is its own; poison here
            // would destroy the plugin's input.
            if (source == nullptr && channels_[c].in_place) continue;
            std::vector<float>& all = *channels_[c].buffer;
            float* data = all.data() + kGuard;
            std::fill(all.begin(), all.begin() + kGuard, guard);
            if (source != nullptr)
                std::copy_n((*source)[c].begin() + static_cast<std::ptrdiff_t>(offset), frames,
                            data);
            else
                std::fill(data, data + frames, unwritten);
            // The guard starts right after this call's frames, not at the buffer's full size: with
            // room for 1024 and a call of 100, everything from sample 100 on is guard, so writing
            // a full block in a short call is noticed.
            std::fill(data + frames, all.data() + all.size(), guard);
        }
        // The plugin may have set these in the previous call; a stale constant mark would have the
        // check spread the first sample over good output.
        for (auto& buffer : buffers_) {
            buffer.constant_mask = 0;
            buffer.latency = 0;
        }
        // check() and copy_out() work on this many frames.
        frames_ = frames;
    }

    // The first break of the rules in the last call, or an empty text: a
    // guard zone overwritten, an input changed (`source` given) or an output
    // left unwritten (`outputs`), where the channel is not processed in
    // place. An output channel the plugin marked constant is spread from its
    // first sample, as a host that honours the mark would read it.
    std::string check(const char* side, const std::vector<std::vector<float>>* source,
                      size_t offset, bool outputs) {
        // Stops at the first finding, in channel order, and looks at a channel's guard zones
        // before its samples.
        for (size_t c = 0; c < channels_.size(); ++c) {
            const Channel& channel = channels_[c];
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
                    // Compared as bits, so an input that holds a NaN counts as unchanged while a 0
                    // turned into -0 does not.
                    if (std::bit_cast<uint32_t>(data[i]) !=
                        std::bit_cast<uint32_t>((*source)[c][offset + i]))
                        return "the plugin changed " + where + " at frame " +
                               std::to_string(offset + i);
                }
            }
            if (outputs) {
                // The mask has 64 bits, so channels from 63 up share the last one. If the first
                // sample was never written, the fill spreads the poison and the loop below reports
                // it at the first frame.
                if (buffers_[channel.port].constant_mask &
                    (uint64_t{1} << std::min(channel.index, 63u)))
                    std::fill(data + 1, data + frames_, data[0]);
                // A channel in place held the input and not the poison, so an untouched sample
                // cannot be told from a written one.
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
        // Must follow check(), which spreads the constant channels. The sink uses the same
        // straight numbering of channels, and a channel in place is read from the input buffer it
        // shares.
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
std::vector<std::pair<size_t, size_t>> in_place_pairs(const Plugin& plugin) {
    std::vector<std::pair<size_t, size_t>> pairs;
    const auto& ins = plugin.inputs();
    const auto& outs = plugin.outputs();
    for (size_t q = 0; q < outs.size(); ++q) {
        if (outs[q].in_place_pair == CLAP_INVALID_ID) continue;
        for (size_t p = 0; p < ins.size(); ++p) {
            // Both ports have to name each other; a one-sided claim makes no pair. Equal channel
            // counts are what share() relies on.
            if (ins[p].id == outs[q].in_place_pair && ins[p].in_place_pair == outs[q].id &&
                ins[p].channels == outs[q].channels)
                pairs.push_back({q, p});
        }
    }
    return pairs;
}

void load_state(const Plugin& plugin, const std::string& path) {
    if (plugin.state() == nullptr) fail("--load-state: the plugin has no state extension");
    // The whole file is read first, so a missing or oversized file fails before the plugin is
    // asked for anything.
    struct Reader {
        std::vector<unsigned char> data;
        size_t pos = 0;
    } reader{read_file(path, kMaxWavBytes)};
    clap_istream_t stream{};
    stream.ctx = &reader;
    stream.read = [](const clap_istream_t* s, void* buffer, uint64_t size) -> int64_t {
        auto* r = static_cast<Reader*>(s->ctx);
        // The last read may be shorter than asked for, and after it every read gives 0, which CLAP
        // defines as the end of the stream. The minimum is taken in 64 bits, before the cast.
        size_t n = static_cast<size_t>(std::min<uint64_t>(size, r->data.size() - r->pos));
        std::memcpy(buffer, r->data.data() + r->pos, n);
        r->pos += n;
        return static_cast<int64_t>(n);
    };
    if (!plugin.state()->load(plugin.clap(), &stream))
        fail("--load-state " + path + ": load failed");
}

void save_state(const Plugin& plugin, const std::string& path) {
    if (plugin.state() == nullptr) fail("--save-state: the plugin has no state extension");
    std::vector<unsigned char> data;
    clap_ostream_t stream{};
    stream.ctx = &data;
    stream.write = [](const clap_ostream_t* s, const void* buffer, uint64_t size) -> int64_t {
        auto* d = static_cast<std::vector<unsigned char>*>(s->ctx);
        // The size held never passes the limit, so the subtraction cannot wrap. -1 is CLAP's sign
        // of a write error, and the plugin is expected to give up on it.
        if (size > kMaxWavBytes - d->size()) return -1;
        auto* bytes = static_cast<const unsigned char*>(buffer);
        d->insert(d->end(), bytes, bytes + size);
        return static_cast<int64_t>(size);
    };
    if (!plugin.state()->save(plugin.clap(), &stream)) fail("--save-state: save failed");
    // Reached only after a successful save, so a failed one leaves an existing file untouched.
    write_file(path, data);
}

// Indexed by CLAP's own status values, from CLAP_PROCESS_ERROR at 0 to CLAP_PROCESS_SLEEP at 4;
// the counts in render() use the same indices.
constexpr const char* kStatusNames[] = {"ERROR", "CONTINUE", "CONTINUE_IF_NOT_QUIET", "TAIL",
                                        "SLEEP"};

// Plays IN.wav through the plugin into OUT.wav.
int render(const std::string& path, const RenderOptions& options) {
    Audio input = read_wav(options.in_path);
    // The option asserts a rate and does not convert: nothing here resamples, so a mismatch ends
    // the command.
    if (options.rate != 0 && options.rate != input.rate)
        fail("--rate " + number(options.rate) + " is not the rate of " + options.in_path + " (" +
             std::to_string(input.rate) + ")");
    const uint32_t max_frames = std::max(options.block, options.split);

    Library library(path);
    // The id is looked up before an instance is made, so that a wrong one can be answered with the
    // ids there are.
    bool listed = false;
    std::string ids;
    for (const clap_plugin_descriptor_t* d : library.descriptors()) {
        listed = listed || options.plugin_id == d->id;
        ids += std::string(" ") + d->id;
    }
    if (!listed) fail("it has no plugin " + options.plugin_id + "; it has:" + ids);
    Host host;
    Plugin plugin(library, host, options.plugin_id);

    size_t in_channels = 0, out_channels = 0;
    for (const PortInfo& port : plugin.inputs()) in_channels += port.channels;
    for (const PortInfo& port : plugin.outputs()) out_channels += port.channels;
    if (out_channels == 0) fail("the plugin has no audio output");
    // A plugin without inputs takes the file for its length alone.
    if (in_channels != 0 && input.channels.size() != in_channels)
        fail(options.in_path + " has " + std::to_string(input.channels.size()) +
             " channel(s); the plugin's inputs have " + std::to_string(in_channels));

    // The changes, by frame; those of a frame in the order given.
    struct Timed {
        uint64_t frame;
        clap_event_param_value_t event;
    };
    std::vector<Timed> timed;
    for (const ParamChange& change : options.changes) {
        const ParamInfo& p = find_param(plugin, change.param);
        if (p.readonly()) fail("parameter " + p.name + " is an output: the host cannot set it");
        // With an empty file, frame 0 is still allowed, so a --set does not fail there, although
        // no call will carry it.
        if (change.frame >= std::max<size_t>(input.frames, 1))
            fail("a change at frame " + std::to_string(change.frame) + ", past the end of " +
                 options.in_path);
        // Written as a negation so that NaN is noted as well. The value is sent unclamped: what
        // the plugin does with it is for the test to see.
        if (!(change.value >= p.info.min_value && change.value <= p.info.max_value))
            std::fprintf(stderr, "note: %s = %s is outside [%s, %s]; sent as it is\n",
                         p.name.c_str(), number(change.value).c_str(),
                         number(p.info.min_value).c_str(), number(p.info.max_value).c_str());
        clap_event_param_value_t e{};
        e.header.size = sizeof e;
        e.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
        e.header.type = CLAP_EVENT_PARAM_VALUE;
        e.param_id = p.info.id;
        // The plugin's own pointer for this parameter, handed back so that it can find the
        // parameter without a search.
        e.cookie = p.info.cookie;
        // -1 in these four fields is CLAP's wildcard: the change applies to the whole plugin and
        // not to one note. The event's time is filled in later, once the call it falls in is
        // known.
        e.note_id = -1;
        e.port_index = -1;
        e.channel = -1;
        e.key = -1;
        e.value = change.value;
        timed.push_back({change.frame, e});
    }
    // Stable, because for two changes of one parameter at the same frame the later on the command
    // line must arrive last and win.
    std::stable_sort(timed.begin(), timed.end(),
                     [](const Timed& a, const Timed& b) { return a.frame < b.frame; });

    // The state goes in before activation, and therefore before the first --set or --at change,
    // which override what it holds.
    if (!options.load_state.empty()) load_state(plugin, options.load_state);
    host.pump(plugin.clap());

    plugin.activate(options.activate_rate.value_or(input.rate), max_frames);
    // Made for the same maximum the plugin was activated with; no call below asks for more.
    PortBuffers ins(plugin.inputs(), max_frames), outs(plugin.outputs(), max_frames);
    if (options.in_place) {
        auto pairs = in_place_pairs(plugin);
        if (pairs.empty()) fail("--in-place: the plugin pairs no output port with an input port");
        for (auto [out_port, in_port] : pairs) outs.share(out_port, ins, in_port);
    }
    Audio output;
    output.rate = input.rate;
    output.frames = input.frames;
    output.channels.assign(out_channels, std::vector<float>(input.frames));
    InputEvents in_events;
    OutputEvents out_events;
    std::array<uint64_t, 5> statuses{};
    // Null for a plugin without inputs, for which there are no channels to fill or to compare.
    const std::vector<std::vector<float>>* source = in_channels ? &input.channels : nullptr;

    std::string problem;     // the first break of the rules; it ends the run
    std::string rt_problem;  // the first call that took the heap, a lock or a sleep
    // The body works on this function's locals by reference; the main thread touches none of them
    // until it returns. Exceptions from it, such as the one for start_processing, come out of this
    // call.
    run_on_audio_thread([&] {
        const clap_plugin_t* p = plugin.clap();
        if (!p->start_processing(p)) fail("start_processing failed");
        size_t next_event = 0;
        int64_t steady_time = 0;
        const uint32_t step = options.split ? options.split : options.block;
        // An empty file makes no process call at all, but processing is still started and stopped.
        for (size_t start = 0, call = 0; start < input.frames; ++call) {
            // The last call takes what is left: 2500 frames in steps of 1024 run as 1024, 1024 and
            // 452.
            uint32_t frames = static_cast<uint32_t>(std::min<size_t>(step, input.frames - start));
            in_events.clear();
            // The list is sorted, so taking events from its front until one lies past this call
            // leaves none behind.
            while (next_event < timed.size() && timed[next_event].frame < start + frames) {
                clap_event_param_value_t e = timed[next_event++].event;
                // Counted from the start of the call: a change at frame 1500 in the call starting
                // at 1024 gets time 476. next_event has already moved on, hence the - 1.
                e.header.time = static_cast<uint32_t>(timed[next_event - 1].frame - start);
                in_events.add(e);
            }
            // Inputs before outputs: a shared channel must hold its input samples when the output
            // side skips it.
            ins.prepare(frames, source, start);
            outs.prepare(frames, nullptr, 0);
            out_events.start_call(frames);
            clap_process_t process{};
            process.steady_time = steady_time;
            process.frames_count = frames;
            process.transport = nullptr;  // free running: no transport to follow
            process.audio_inputs = ins.clap();
            process.audio_inputs_count = ins.ports();
            process.audio_outputs = outs.clap();
            process.audio_outputs_count = outs.ports();
            process.in_events = in_events.clap();
            process.out_events = out_events.clap();
            // What the plugin calls of the heap, locks and sleeps inside its
            // process call (counted where vexhost's interposer is built in).
            vexhost::rt::Reset();
            // As little as possible stands between Enter and Leave, so that only the plugin's work
            // is counted. g_counting is true for the same stretch and lets the host's callbacks
            // pause the count.
            vexhost::rt::Enter();
            g_counting = true;
            clap_process_status status = p->process(p, &process);
            g_counting = false;
            vexhost::rt::Leave();
            // Read before any of the texts below are built.
            const vexhost::rt::Counts rt = vexhost::rt::Read();
            std::string range = "call " + std::to_string(call) + " (frames " +
                                std::to_string(start) + "-" + std::to_string(start + frames - 1) +
                                ")";
            // Reported last: a misuse of the host, seen after the run, is the
            // finding to name where both happen.
            if (rt.Total() != 0 && rt_problem.empty())
                rt_problem = range + ": on the audio thread the plugin made " +
                             std::to_string(rt.mallocs + rt.news) + " allocations, " +
                             std::to_string(rt.frees + rt.deletes) + " frees, " +
                             std::to_string(rt.locks) + " lock waits and " +
                             std::to_string(rt.sleeps) + " sleeps";
            // A status outside the known range must not reach the array of counts.
            if (status < 0 || status > CLAP_PROCESS_SLEEP)
                problem = range + ": process returned the unknown status " + std::to_string(status);
            else
                ++statuses[static_cast<size_t>(status)];
            if (status == CLAP_PROCESS_ERROR)
                problem = range + ": process returned CLAP_PROCESS_ERROR";
            // From here on each check runs only if nothing was found before it, so the message
            // names the earliest finding of this call.
            if (problem.empty()) problem = ins.check("input", source, start, false);
            if (problem.empty()) problem = outs.check("output", nullptr, start, true);
            if (problem.empty() && !out_events.problem().empty()) problem = out_events.problem();
            if (!problem.empty()) {
                // Problems found from the status already begin with the range; the others get it
                // here.
                if (problem.rfind("call ", 0) != 0) problem = range + ": " + problem;
                // Leaves the loop but not the function, so stop_processing still runs on the audio
                // thread. The failure itself is raised later on the main thread.
                break;
            }
            // Reached only by a call that passed every check.
            outs.copy_out(output.channels, start);
            start += frames;
            steady_time += frames;
        }
        p->stop_processing(p);
    });
    host.pump(plugin.clap());

    // The output parameters: the last value the plugin sent, else the one it
    // reports now.
    for (const ParamInfo& p : plugin.params()) {
        if (!p.readonly()) continue;
        double value;
        auto sent = out_events.values().find(p.info.id);
        bool have = plugin.get_value(p.info.id, value);
        if (sent != out_events.values().end()) {
            // A disagreement is just noted, and the value sent is the one printed. The comparison
            // is by bits, so two equal NaN patterns agree.
            if (have && std::bit_cast<uint64_t>(value) != std::bit_cast<uint64_t>(sent->second))
                std::fprintf(stderr, "note: %s: the plugin sent %s last but get_value gives %s\n",
                             p.name.c_str(), number(sent->second).c_str(), number(value).c_str());
            value = sent->second;
        } else if (!have) {
            fail("params.get_value of " + p.name + " failed");
        }
        std::printf("param %s = %s\n", p.name.c_str(), number(value).c_str());
    }
    // Printed even when a problem was found, before the failure, so the listing shows how far the
    // run got.
    std::printf("status");
    for (int s : {CLAP_PROCESS_CONTINUE, CLAP_PROCESS_CONTINUE_IF_NOT_QUIET, CLAP_PROCESS_TAIL,
                  CLAP_PROCESS_SLEEP, CLAP_PROCESS_ERROR})
        std::printf(" %s=%llu", kStatusNames[s],
                    static_cast<unsigned long long>(statuses[static_cast<size_t>(s)]));
    std::printf("\n");
    std::fflush(stdout);
    if (!problem.empty()) fail(problem);

    // Processing has stopped but the plugin is still active, so the state is the one the whole
    // file led to.
    if (!options.save_state.empty()) save_state(plugin, options.save_state);
    plugin.deactivate();
    // Looked at after deactivate(), so that calls the plugin made from there count as well.
    if (!host.misuses().empty()) {
        std::string all;
        for (const std::string& what : host.misuses()) all += "\n  " + what;
        fail("the plugin misused the host:" + all);
    }
    if (!rt_problem.empty()) fail(rt_problem);
    // Comes last, so a run that broke a rule on the way leaves no new OUT.wav to be taken for a
    // good result.
    write_wav(options.out_path, output);
    return 0;
}

constexpr const char kUsage[] =
    "usage: vexlow_clap_host info FILE.clap\n"
    "       vexlow_clap_host render FILE.clap PLUGIN_ID IN.wav OUT.wav [OPTIONS]\n"
    "options of render:\n"
    "  --block N              at most N frames a call (1024)\n"
    "  --split N              calls of exactly N frames (the last one what is left)\n"
    "  --rate R               the sample rate, which must be IN.wav's\n"
    "  --activate-rate R      activates at R all the same (a plugin should refuse a bad one)\n"
    "  --set PARAM=VALUE      a parameter (name or id, plain value) at frame 0\n"
    "  --at FRAME:PARAM=VALUE a parameter change at that frame\n"
    "  --in-place             gives each output port the buffers of the input port the\n"
    "                         plugin pairs it with\n"
    "  --load-state FILE      the plugin's state, loaded before processing\n"
    "  --save-state FILE      the plugin's state, saved after processing\n";

// The upper bound of 2^24 frames limits how large the channel buffers can get; 0 is refused
// because a step of 0 would never reach the end of the file.
uint32_t frames_option(const std::string& option, const std::string& text) {
    uint64_t n;
    if (!parse_uint(text, n) || n == 0 || n > (1u << 24))
        fail(option + " " + text + ": not a count of frames from 1 to 16777216");
    return static_cast<uint32_t>(n);
}

// Returns 2 for a command it does not recognise, after printing the usage; mistakes inside
// render's options are failures and end with 1.
int run(const std::vector<std::string>& args) {
    if (args.size() == 2 && args[0] == "info") return info(args[1]);
    if (args.size() >= 5 && args[0] == "render") {
        RenderOptions options;
        options.plugin_id = args[2];
        options.in_path = args[3];
        options.out_path = args[4];
        for (size_t i = 5; i < args.size(); ++i) {
            const std::string& option = args[i];
            if (option == "--in-place") {
                options.in_place = true;
                continue;
            }
            // Every option but --in-place takes a value, so this test serves them all.
            if (i + 1 >= args.size()) fail(option + " needs a value\n" + kUsage);
            const std::string& value = args[++i];
            if (option == "--block") {
                options.block = frames_option(option, value);
            } else if (option == "--split") {
                options.split = frames_option(option, value);
            } else if (option == "--rate") {
                // The negated test refuses NaN along with 0 and negatives. A 0 must not pass, as
                // it stands for "not given".
                if (!parse_double(value, options.rate) || !(options.rate > 0))
                    fail("--rate " + value + ": not a sample rate");
            } else if (option == "--activate-rate") {
                // Any number is taken, also 0, negatives and NaN, since the point is to offer the
                // plugin a rate it should refuse.
                double rate;
                if (!parse_double(value, rate)) fail("--activate-rate " + value + ": not a number");
                options.activate_rate = rate;
            } else if (option == "--set") {
                // The frame stays at its default of 0.
                options.changes.push_back(parse_assignment(value, option));
            } else if (option == "--at") {
                // Split at the first colon, so a parameter's name may hold one: "100:A:B=1" is A:B
                // set to 1 at frame 100.
                size_t colon = value.find(':');
                uint64_t frame;
                if (colon == std::string::npos ||
                    !parse_uint(std::string_view(value).substr(0, colon), frame))
                    fail("--at " + value + ": not FRAME:PARAM=VALUE");
                ParamChange change = parse_assignment(value.substr(colon + 1), option);
                change.frame = frame;
                options.changes.push_back(change);
            } else if (option == "--save-state") {
                options.save_state = value;
            } else if (option == "--load-state") {
                options.load_state = value;
            } else {
                fail("unknown option " + option + "\n" + kUsage);
            }
        }
        return render(args[1], options);
    }
    std::fputs(kUsage, stderr);
    return 2;
}

// The role is set before anything is loaded, because the plugin may ask or be checked from its
// first call on.
int guarded_main(const std::vector<std::string>& args) {
    t_role = Role::kMain;
    try {
        return run(args);
    } catch (const std::exception& e) {
        // What was printed before the failure goes out ahead of the message.
        std::fflush(stdout);
        // args[1] is the plugin file in both commands; messages that concern another file name it
        // themselves.
        std::string file = args.size() >= 2 ? args[1] + ": " : "";
        std::fprintf(stderr, "vexlow_clap_host: %s%s\n", file.c_str(), e.what());
        return 1;
    }
}

}  // namespace

#ifdef _WIN32
// The wide arguments are turned into UTF-8, the form every path has in this program until
// open_file() or Module widens it again. A narrow main would get them in the system's code page.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(narrow(argv[i]));
    return guarded_main(args);
}
#else
int main(int argc, char** argv) {
    return guarded_main(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
