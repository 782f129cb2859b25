// The window and main loop of the plugin test hosts' editor commands
// (editor_window.h).
#include "editor_window.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include "host_kit.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace plugin_test {

double steady_seconds() {
    using namespace std::chrono;
    // Seconds since the clock's own epoch, so only differences between two results mean anything.
    // The clock is steady: setting the system time does not move timer deadlines or the run's time
    // limit.
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

namespace {

// True for a directory as well as a plain file. Failure to query the path, for whatever reason,
// counts as not there.
bool file_exists(const std::string& path) {
#ifdef _WIN32
    return GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES;
#else
    struct stat info;
    return stat(path.c_str(), &info) == 0;
#endif
}

// A binary PPM of `width` x `height` pixels, `rgb` three bytes each.
bool write_ppm(const std::string& path, uint32_t width, uint32_t height,
               const std::vector<unsigned char>& rgb, std::string& why) {
    // Binary mode matters on Windows, where text mode would turn each pixel byte of value 10 into
    // two bytes.
    File file(open_file(path, "wb"));
    if (!file) {
        why = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    std::fprintf(file.get(), "P6\n%u %u\n255\n", width, height);
    // fclose writes out what is still buffered, so its result decides success too. release() gives
    // up ownership first, which keeps the file from being closed twice; after a short fwrite the
    // handle still belongs to `file`, which closes it on return.
    if (std::fwrite(rgb.data(), 1, rgb.size(), file.get()) != rgb.size() ||
        std::fclose(file.release()) != 0) {
        why = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace

#ifdef _WIN32

// Kept on the heap so that the address of `closed`, which the window procedure holds, stays the
// same for the window's whole life.
struct EditorWindow::Native {
    HWND window = nullptr;
    bool closed = false;
};

namespace {

constexpr wchar_t kClassName[] = L"VexlowEditorHost";

// Closing only sets the flag whose address the constructor stored in the window; pump_events()
// turns it into quit_. WM_CLOSE is not passed on, because DefWindowProcW would destroy the window
// while an editor is still open in it. The pointer is null for messages that arrive during
// CreateWindowExW, before it is stored.
LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_CLOSE) {
        auto* native = reinterpret_cast<bool*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (native != nullptr) *native = true;
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

// The sizes given to this class are those of the client area, while Win32 creates and sizes
// windows by their outer frame. The left and top of the result can be negative, so callers take
// right - left and bottom - top. The styles here must match those given to CreateWindowExW.
RECT outer_rect(uint32_t width, uint32_t height) {
    RECT rect{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
    AdjustWindowRectEx(&rect, WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, FALSE, 0);
    return rect;
}

}  // namespace

EditorWindow::EditorWindow(const std::string& title, uint32_t width, uint32_t height)
    : native_(new Native), width_(width), height_(height) {
    WNDCLASSEXW type{};
    type.cbSize = sizeof type;
    type.lpfnWndProc = window_procedure;
    type.hInstance = GetModuleHandleW(nullptr);
    type.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
    type.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    type.lpszClassName = kClassName;
    RegisterClassExW(&type);  // fails harmlessly when the class is there
    const RECT rect = outer_rect(width, height);
    native_->window = CreateWindowExW(
        0, kClassName, widen(title).c_str(), WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 40, 40,
        rect.right - rect.left, rect.bottom - rect.top, nullptr, nullptr, type.hInstance, nullptr);
    if (native_->window == nullptr) {
        // The destructor does not run for an object whose constructor throws, so the state is
        // freed here. What follows uses native_, and so relies on fail() not returning.
        delete native_;
        fail("cannot create a window: " + system_error_text(GetLastError()));
    }
    SetWindowLongPtrW(native_->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&native_->closed));
}

EditorWindow::~EditorWindow() {
    // Destroyed before native_ is freed: DestroyWindow sends messages to the window procedure, and
    // the window still holds a pointer into native_.
    DestroyWindow(native_->window);
    delete native_;
}

uintptr_t EditorWindow::handle() const {
    return reinterpret_cast<uintptr_t>(native_->window);
}
void* EditorWindow::display() const {
    return nullptr;
}

void EditorWindow::resize(uint32_t width, uint32_t height) {
    width_ = width;
    height_ = height;
    const RECT rect = outer_rect(width, height);
    // SWP_NOMOVE makes the two zeros for the position count for nothing; the window stays where
    // the user put it.
    SetWindowPos(native_->window, nullptr, 0, 0, rect.right - rect.left, rect.bottom - rect.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void EditorWindow::show() {
    ShowWindow(native_->window, SW_SHOWNORMAL);
    UpdateWindow(native_->window);
}

void EditorWindow::pump_events() {
    MSG message;
    // The null window handle takes messages for every window of this thread, so the child windows
    // an editor makes on it are served here too.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    if (native_->closed) quit_ = true;
}

bool EditorWindow::shoot(const std::string& path, std::string& why) const {
    // What the screen shows where the window's client area is: an editor
    // that draws with OpenGL in a child window is in it.
    RECT client;
    GetClientRect(native_->window, &client);
    POINT origin{0, 0};
    ClientToScreen(native_->window, &origin);
    // A client rectangle starts at 0, 0, so right and bottom are its width and height. Both are
    // zero for a minimised window.
    const int width = client.right, height = client.bottom;
    if (width <= 0 || height <= 0) {
        why = "the window has no area";
        return false;
    }
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool ok = bitmap != nullptr;
    if (ok) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        // Copied from the screen's DC, so a window that covers this one is in the picture as well.
        // CAPTUREBLT includes layered windows.
        ok = BitBlt(memory, 0, 0, width, height, screen, origin.x, origin.y, SRCCOPY | CAPTUREBLT);
        // A bitmap cannot be deleted while it is selected into a DC, so the old one goes back
        // before DeleteObject.
        SelectObject(memory, old);
    }
    std::vector<unsigned char> rgb;
    if (ok) {
        // GDI may batch its calls; the copy must be finished before the bitmap's memory is read
        // directly.
        GdiFlush();
        const auto* pixels = static_cast<const unsigned char*>(bits);
        rgb.resize(static_cast<size_t>(width) * height * 3);
        // The 32-bit pixels lie in memory as blue, green, red and an unused byte, and PPM wants
        // red first. At four bytes a pixel the rows have no padding, so one index runs through the
        // whole picture.
        for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
            rgb[3 * i] = pixels[4 * i + 2];
            rgb[3 * i + 1] = pixels[4 * i + 1];
            rgb[3 * i + 2] = pixels[4 * i];
        }
    }
    if (bitmap != nullptr) DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    if (!ok) {
        why = "cannot copy the screen: " + system_error_text(GetLastError());
        return false;
    }
    return write_ppm(path, static_cast<uint32_t>(width), static_cast<uint32_t>(height), rgb, why);
}

#else

struct EditorWindow::Native {
    Display* display = nullptr;
    Window window = 0;
    Atom delete_window = 0;
};

namespace {

// An X error (a window gone while a screenshot is taken) is noted, not the
// end of the process, which is Xlib's default.
int g_x_errors = 0;
int on_x_error(Display*, XErrorEvent*) {
    ++g_x_errors;
    return 0;
}

// Scales one colour channel of a pixel to 0..255, whatever the visual's layout. With the 16-bit
// red mask 0xF800, shift is 11 and max is 31, so a field of 31 gives 255 and one of 16 gives 16 *
// 255 / 31 = 131. A zero mask is answered first, since the search for its lowest set bit would not
// end.
unsigned channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    const unsigned long max = mask >> shift;
    return static_cast<unsigned>(((pixel & mask) >> shift) * 255 / max);
}

}  // namespace

EditorWindow::EditorWindow(const std::string& title, uint32_t width, uint32_t height)
    : native_(new Native), width_(width), height_(height) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        delete native_;
        const char* name = std::getenv("DISPLAY");
        fail(std::string("cannot open the X display ") + (name ? name : "(DISPLAY is not set)"));
    }
    // The handler is one for the whole process, so errors on other Xlib connections, such as one a
    // plugin opens, are counted in g_x_errors too.
    XSetErrorHandler(on_x_error);
    native_->display = display;
    const int screen = DefaultScreen(display);
    native_->window =
        XCreateSimpleWindow(display, RootWindow(display, screen), 40, 40, width, height, 0,
                            BlackPixel(display, screen), BlackPixel(display, screen));
    XStoreName(display, native_->window, title.c_str());
    native_->delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
    // With this protocol set, the window manager sends a ClientMessage when the user closes the
    // window, which pump_events() reads as quit. Without it, closing could cut the whole X
    // connection.
    XSetWMProtocols(display, native_->window, &native_->delete_window, 1);
    // StructureNotifyMask brings the MapNotify that show() waits for and the ConfigureNotify from
    // which pump_events() takes the size.
    XSelectInput(display, native_->window, StructureNotifyMask | ExposureMask);
    XSync(display, False);
}

EditorWindow::~EditorWindow() {
    XDestroyWindow(native_->display, native_->window);
    XCloseDisplay(native_->display);
    delete native_;
}

uintptr_t EditorWindow::handle() const {
    return native_->window;
}
void* EditorWindow::display() const {
    return native_->display;
}

void EditorWindow::resize(uint32_t width, uint32_t height) {
    width_ = width;
    height_ = height;
    XResizeWindow(native_->display, native_->window, width, height);
    XSync(native_->display, False);
}

void EditorWindow::show() {
    XMapRaised(native_->display, native_->window);
    XSync(native_->display, False);
    // Mapped before the editor is: a screenshot of an unmapped window fails.
    const double end = steady_seconds() + 2;
    XEvent event;
    while (steady_seconds() < end) {
        // Takes only this window's MapNotify out of the queue; other events stay for
        // pump_events(). After two seconds show() returns even if none came.
        if (XCheckTypedWindowEvent(native_->display, native_->window, MapNotify, &event)) break;
        usleep(5000);
    }
}

void EditorWindow::pump_events() {
    while (XPending(native_->display) > 0) {
        XEvent event;
        XNextEvent(native_->display, &event);
        if (event.type == ClientMessage &&
            static_cast<Atom>(event.xclient.data.l[0]) == native_->delete_window)
            quit_ = true;
        // The user or the window manager may change the size, so width_ and height_ follow what
        // the server reports and may differ from what resize() asked for.
        if (event.type == ConfigureNotify) {
            width_ = static_cast<uint32_t>(event.xconfigure.width);
            height_ = static_cast<uint32_t>(event.xconfigure.height);
        }
    }
}

bool EditorWindow::shoot(const std::string& path, std::string& why) const {
    Display* display = native_->display;
    // X errors arrive late. This round trip brings in those of earlier requests before the count
    // is noted, and the one after XGetImage brings in its own, so a changed count points to the
    // screenshot.
    XSync(display, False);
    const int errors = g_x_errors;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, native_->window, &attributes)) {
        why = "the window is gone";
        return false;
    }
    const auto width = static_cast<uint32_t>(attributes.width);
    const auto height = static_cast<uint32_t>(attributes.height);
    XImage* image = XGetImage(display, native_->window, 0, 0, width, height, AllPlanes, ZPixmap);
    XSync(display, False);
    if (image == nullptr || g_x_errors != errors) {
        if (image != nullptr) XDestroyImage(image);
        why = "XGetImage of the window failed (is it mapped?)";
        return false;
    }
    std::vector<unsigned char> rgb(static_cast<size_t>(width) * height * 3);
    size_t at = 0;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            const unsigned long pixel = XGetPixel(image, static_cast<int>(x), static_cast<int>(y));
            rgb[at++] = static_cast<unsigned char>(channel(pixel, image->red_mask));
            rgb[at++] = static_cast<unsigned char>(channel(pixel, image->green_mask));
            rgb[at++] = static_cast<unsigned char>(channel(pixel, image->blue_mask));
        }
    }
    XDestroyImage(image);
    return write_ppm(path, width, height, rgb, why);
}

#endif

// Descriptors and timers draw their ids from the same counter, which starts at 1: 0 is not handed
// out, and a timer's id passed to remove_fd() finds nothing.
uint64_t EditorWindow::add_fd(int fd, Handler handler) {
    fds_.push_back({next_id_, fd, std::move(handler)});
    return next_id_++;
}

bool EditorWindow::remove_fd(uint64_t id) {
    auto at = std::find_if(fds_.begin(), fds_.end(), [&](const Fd& f) { return f.id == id; });
    if (at == fds_.end()) return false;
    fds_.erase(at);
    return true;
}

uint64_t EditorWindow::add_timer(uint32_t ms, Handler handler) {
    // The period is at least 1 ms, but the first deadline uses `ms` as given: a timer of 0 ms is
    // due at once and then every millisecond at most.
    timers_.push_back(
        {next_id_, std::max<uint32_t>(ms, 1), steady_seconds() + ms / 1000.0, std::move(handler)});
    return next_id_++;
}

bool EditorWindow::remove_timer(uint64_t id) {
    auto at =
        std::find_if(timers_.begin(), timers_.end(), [&](const Timer& t) { return t.id == id; });
    if (at == timers_.end()) return false;
    timers_.erase(at);
    return true;
}

void EditorWindow::run_timers(double now) {
    // A handler may add or remove timers: the due ones are found first, and
    // each is looked up again before it runs.
    std::vector<uint64_t> due;
    for (const Timer& t : timers_)
        if (t.due <= now) due.push_back(t.id);
    for (uint64_t id : due) {
        auto at = std::find_if(timers_.begin(), timers_.end(),
                               [&](const Timer& t) { return t.id == id; });
        if (at == timers_.end()) continue;
        // Counted from this pass and not from the old deadline, so missed ticks are not made up: a
        // 16 ms timer due at 16 that runs at 20 is next due at 36. Set before the call, because
        // the handler may change timers_ and leave `at` invalid.
        at->due = now + at->ms / 1000.0;
        // A copy, since a handler that removes its own timer would otherwise destroy the function
        // while it runs.
        Handler handler = at->handler;
        handler();
    }
}

// Runs one line, without its line end. The window's own commands come first, so the host cannot
// redefine them; an empty line is ignored, and an empty host_command knows nothing.
void EditorWindow::command(const std::string& line,
                           const std::function<bool(const std::string&)>& host_command) {
    if (line == "quit") {
        quit_ = true;
    } else if (line.rfind("shot ", 0) == 0) {
        std::string why;
        if (shoot(line.substr(5), why))
            std::printf("%s\n", line.c_str());
        else
            std::printf("no shot: %s\n", why.c_str());
        // Output to a pipe is buffered in full, so without the flush a program waiting for the
        // answer would not see it yet.
        std::fflush(stdout);
    } else if (!line.empty() && !(host_command && host_command(line))) {
        std::printf("unknown command: %s\n", line.c_str());
        std::fflush(stdout);
    }
}

// Input comes in pieces that need not end at a line end; the rest waits in input_. After "sho", a
// piece "t a.ppm\nqu" runs "shot a.ppm" and leaves "qu". A carriage return before the line feed is
// dropped.
void EditorWindow::take_input(const char* data, size_t size,
                              const std::function<bool(const std::string&)>& host_command) {
    input_.append(data, size);
    for (size_t end; (end = input_.find('\n')) != std::string::npos;) {
        std::string line = input_.substr(0, end);
        input_.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        command(line, host_command);
    }
}

void EditorWindow::read_command_file(const std::string& path,
                                     const std::function<bool(const std::string&)>& host_command) {
    File file(open_file(path, "rb"));
    if (!file) return;  // not there yet
    if (std::fseek(file.get(), 0, SEEK_END) != 0) return;
    const long size = std::ftell(file.get());
    // command_file_read_ is the offset up to which the file has been read, so each pass takes only
    // what was added. A file that has become shorter gives nothing until it grows past that
    // offset.
    if (size < 0 || static_cast<uint64_t>(size) <= command_file_read_) return;
    if (std::fseek(file.get(), static_cast<long>(command_file_read_), SEEK_SET) != 0) return;
    char chunk[512];
    // At most 512 bytes a pass, which keeps a long file from holding up timers and events: 1200
    // new bytes take three passes.
    const size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
    command_file_read_ += got;
    take_input(chunk, got, host_command);
}

void EditorWindow::run(const EditorOptions& options, const Handler& idle,
                       const std::function<bool(const std::string&)>& host_command) {
    const double start = steady_seconds();
    bool shot_taken = options.shot.empty();
    // Lets run() be called again after an earlier run ended; a quit() made before the call does
    // not count.
    quit_ = false;
    while (!quit_) {
        double now = steady_seconds();
        if (now - start >= options.seconds) break;
        if (!options.until.empty() && file_exists(options.until)) break;
        if (!shot_taken && now - start >= options.shot_after) {
            // Set before the attempt, so a screenshot that fails is reported once and not tried
            // again on every pass.
            shot_taken = true;
            command("shot " + options.shot, host_command);
        }
        if (!options.command_file.empty()) read_command_file(options.command_file, host_command);
        run_timers(now);
        idle();
        pump_events();
        // Waits for the next timer, an event or a descriptor, 10 ms at most.
        double wait = 0.010;
        for (const Timer& t : timers_) wait = std::min(wait, t.due - steady_seconds());
        // An overdue timer makes `wait` negative, which becomes 0, as poll would take a negative
        // time as no limit. Fractions are cut off: a timer due in 4.6 ms gives a wait of 4.
        const int ms = std::max(0, static_cast<int>(wait * 1000));
#ifdef _WIN32
        // With no handles to wait for, this returns on input for the thread's message queue or
        // when the time is up.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(ms), QS_ALLINPUT);
#else
        std::vector<pollfd> polled;
        // The order is fixed: the X connection at 0, standard input at 1 if commands are read,
        // then fds_ from first_fd on. The test of polled[1] and the index i - first_fd rest on it.
        polled.push_back({ConnectionNumber(native_->display), POLLIN, 0});
        if (options.commands) polled.push_back({STDIN_FILENO, POLLIN, 0});
        const size_t first_fd = polled.size();
        for (const Fd& f : fds_) polled.push_back({f.fd, POLLIN, 0});
        if (poll(polled.data(), polled.size(), ms) <= 0) continue;
        // Handlers may add or remove descriptors, after which the indices of `polled` no longer
        // match fds_. So the ids are gathered first, and each is looked up again before its
        // handler, copied for the same reason as a timer's, is called.
        std::vector<uint64_t> ready;
        for (size_t i = first_fd; i < polled.size(); ++i)
            if (polled[i].revents & (POLLIN | POLLHUP | POLLERR))
                ready.push_back(fds_[i - first_fd].id);
        for (uint64_t id : ready) {
            auto at =
                std::find_if(fds_.begin(), fds_.end(), [&](const Fd& f) { return f.id == id; });
            if (at == fds_.end()) continue;
            Handler handler = at->handler;
            handler();
        }
        if (options.commands && (polled[1].revents & (POLLIN | POLLHUP | POLLERR))) {
            char chunk[512];
            // One read for each time poll reports input: it returns what is there, where a second
            // could block the loop.
            const ssize_t got = read(STDIN_FILENO, chunk, sizeof chunk);
            if (got <= 0) {
                quit_ = true;  // standard input closed
            } else {
                take_input(chunk, static_cast<size_t>(got), host_command);
            }
        }
#endif
    }
}

// Shared by the owner and the thread. `stop` goes to the thread; `calls` and `failed` come back
// and may be read while it runs, hence the atomics. `error` is plain, so it is read only after the
// join, and `joined` belongs to the owner alone.
struct PlayThread::State {
    std::function<void()> block;
    double period;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> calls{0};
    std::exception_ptr error;
    std::atomic<bool> failed{false};
    bool joined = false;
#ifdef _WIN32
    HANDLE thread = nullptr;
#else
    pthread_t thread{};
#endif
    // Deadlines advance by whole periods, so time spent in `block` or lost to rounded sleeps does
    // not add up: 480 frames at 48000 Hz are due every 10 ms, even if one call takes 7. Up to a
    // period behind, it calls again without sleeping until it has caught up.
    void run() {
        try {
            double next = steady_seconds();
            while (!stop.load()) {
                block();
                ++calls;
                next += period;
                // Late by more than a block: start again from now.
                const double now = steady_seconds();
                if (next < now - period) next = now;
                if (next > now) {
#ifdef _WIN32
                    Sleep(static_cast<DWORD>((next - now) * 1000));
#else
                    usleep(static_cast<useconds_t>((next - now) * 1e6));
#endif
                }
            }
        } catch (...) {
            // An exception that left the thread's main function would end the process, so it is
            // kept for stop(). `failed` is set after it, and the call that threw is not counted in
            // `calls`.
            error = std::current_exception();
            failed = true;
        }
    }
};

namespace {
#ifdef _WIN32
DWORD WINAPI play_main(void* state) {
    static_cast<PlayThread::State*>(state)->run();
    return 0;
}
#else
void* play_main(void* state) {
    static_cast<PlayThread::State*>(state)->run();
    return nullptr;
}
#endif
}  // namespace

PlayThread::PlayThread(std::function<void()> block, uint32_t frames, double rate)
    : state_(new State) {
    // Both fields are set before the thread starts, since it reads them at once and without a
    // lock.
    state_->block = std::move(block);
    state_->period = frames / rate;
#ifdef _WIN32
    state_->thread = CreateThread(nullptr, 0, play_main, state_, 0, nullptr);
    if (state_->thread == nullptr) {
        delete state_;
        fail("cannot start the audio thread: " + system_error_text(GetLastError()));
    }
#else
    if (int rc = pthread_create(&state_->thread, nullptr, play_main, state_); rc != 0) {
        delete state_;
        fail(std::string("cannot start the audio thread: ") + std::strerror(rc));
    }
#endif
}

// Waits for the call of `block` in progress, so it must not be called from `block` itself. An
// exception from `block` is thrown by the first stop() only; later calls return at once.
void PlayThread::stop() {
    if (state_->joined) return;
    state_->stop = true;
#ifdef _WIN32
    WaitForSingleObject(state_->thread, INFINITE);
    CloseHandle(state_->thread);
#else
    pthread_join(state_->thread, nullptr);
#endif
    // Set before the rethrow, so that the destructor's stop() does not join the same thread again.
    state_->joined = true;
    if (state_->error) std::rethrow_exception(state_->error);
}

PlayThread::~PlayThread() {
    // An exception leaving a destructor would end the process. Whoever wants to know of a failure
    // in `block` calls stop() before this.
    try {
        stop();
    } catch (...) {
    }
    delete state_;
}

uint64_t PlayThread::calls() const {
    return state_->calls.load();
}

bool PlayThread::failed() const {
    return state_->failed.load();
}

float test_signal(uint64_t frame, double rate) {
    const double t = static_cast<double>(frame) / rate;
    // Even stretches of 0.3 s are loud: at 48000 Hz, frame 24000 is at 0.5 s, in stretch 1, and
    // quiet; frame 33600 is at 0.7 s, in stretch 2, and loud.
    const bool loud = static_cast<uint64_t>(t / 0.3) % 2 == 0;
    // The part of the current cycle that has passed, from 0 up to 1, which keeps the sine's
    // argument within one turn however high the frame number grows.
    const double phase = std::fmod(static_cast<double>(frame) * 440.0 / rate, 1.0);
    return static_cast<float>((loud ? 0.5 : 0.05) * std::sin(2 * 3.14159265358979323846 * phase));
}

}  // namespace plugin_test
