// The window in which the project's plugin test hosts open a plugin's editor
// (the editor commands of vexlow_clap_host and vexlow_vst3_host), and the
// main loop that runs it: a top-level X11 window on Linux (Xlib), a Win32
// window on Windows; on Linux the file descriptors and timers a plugin
// registers are served from the loop, as a DAW's run loop serves them.
//
// The loop ends after the seconds given, when a file appears, when the
// window is closed, or, with commands, when standard input closes. Commands
// (one a line on standard input, on Linux, or added to a file the loop reads
// as it grows, on both): "shot FILE" writes a screenshot of
// the window and answers "shot FILE"; "quit" ends the loop; the host adds
// its own ("signal on", "signal off").
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace plugin_test {

struct EditorOptions {
    double seconds = 10;  // the longest the editor stays open
    std::string until;    // ends once this file exists
    std::string shot;     // a screenshot (PPM) written after shot_after seconds
    double shot_after = 1;
    bool commands = false;     // reads commands from standard input
    std::string command_file;  // reads commands from the lines added to it
    bool floating = false;     // asks the plugin for a window of its own
    double scale = 1;          // the scale factor given to the plugin
};

class EditorWindow {
public:
    EditorWindow(const std::string& title, uint32_t width, uint32_t height);
    ~EditorWindow();
    EditorWindow(const EditorWindow&) = delete;
    EditorWindow& operator=(const EditorWindow&) = delete;

    // The window's handle: an X11 Window id, or an HWND.
    uintptr_t handle() const;
    // The X11 Display* (nullptr on Windows).
    void* display() const;
    uint32_t width() const { return width_; }
    uint32_t height() const { return height_; }
    void resize(uint32_t width, uint32_t height);
    void show();

    // File descriptors and timers, served by run(): ids of the host's own.
    using Handler = std::function<void()>;
    uint64_t add_fd(int fd, Handler handler);
    bool remove_fd(uint64_t id);
    uint64_t add_timer(uint32_t ms, Handler handler);
    bool remove_timer(uint64_t id);
    size_t fds() const { return fds_.size(); }
    size_t timers() const { return timers_.size(); }

    // Runs the loop until it ends (see above); `idle` runs on every pass,
    // at least every 10 ms. A command the window does not know goes to
    // `host_command`, which says whether it knew it.
    void run(const EditorOptions& options, const Handler& idle,
             const std::function<bool(const std::string&)>& host_command);

    // Writes what the window shows as a binary PPM; false with `why` set
    // where it cannot.
    bool shoot(const std::string& path, std::string& why) const;

    // The loop ends at its next pass.
    void quit() { quit_ = true; }

private:
    struct Fd {
        uint64_t id;
        int fd;
        Handler handler;
    };
    struct Timer {
        uint64_t id;
        uint32_t ms;
        double due;
        Handler handler;
    };
    void pump_events();
    void command(const std::string& line,
                 const std::function<bool(const std::string&)>& host_command);
    void run_timers(double now);

    struct Native;
    Native* native_ = nullptr;
    uint32_t width_, height_;
    uint64_t next_id_ = 1;
    std::vector<Fd> fds_;
    std::vector<Timer> timers_;
    bool quit_ = false;
    void take_input(const char* data, size_t size,
                    const std::function<bool(const std::string&)>& host_command);
    void read_command_file(const std::string& path,
                           const std::function<bool(const std::string&)>& host_command);
    std::string input_;  // a command line not yet ended
    uint64_t command_file_read_ = 0;
};

// Parameter values from one thread to another (the plugin's output events
// from the audio thread to the main thread, an editor's edits the other
// way): a ring of fixed size, one writer, one reader; what does not fit is
// dropped and noted.
class ValueRing {
public:
    void push(uint32_t id, double value) {
        const uint32_t head = head_.load(std::memory_order_relaxed);
        if (head - tail_.load(std::memory_order_acquire) == kSize) {
            lost_.store(true);
            return;
        }
        items_[head % kSize] = {id, value};
        head_.store(head + 1, std::memory_order_release);
    }
    template <class F>
    void drain(F&& f) {
        uint32_t tail = tail_.load(std::memory_order_relaxed);
        const uint32_t head = head_.load(std::memory_order_acquire);
        for (; tail != head; ++tail) f(items_[tail % kSize].first, items_[tail % kSize].second);
        tail_.store(tail, std::memory_order_release);
    }
    bool lost() const { return lost_.load(); }

private:
    static constexpr uint32_t kSize = 4096;
    std::array<std::pair<uint32_t, double>, kSize> items_{};
    std::atomic<uint32_t> head_{0}, tail_{0};
    std::atomic<bool> lost_{false};
};

// Seconds on a steady clock.
double steady_seconds();

// A thread that plays the audio thread while the editor is open: it calls
// `block` (which processes `frames` frames) as often as real time at `rate`
// asks, until stop(). An exception `block` throws stops it and is thrown
// again by stop().
class PlayThread {
public:
    PlayThread(std::function<void()> block, uint32_t frames, double rate);
    ~PlayThread();
    PlayThread(const PlayThread&) = delete;
    PlayThread& operator=(const PlayThread&) = delete;
    void stop();
    uint64_t calls() const;
    // Whether `block` threw, and the thread has stopped.
    bool failed() const;

    struct State;

private:
    State* state_;
};

// The test signal the editor commands play, frame by frame on each channel:
// a 440 Hz sine, loud (half of full scale) for 0.3 s, then quiet (a
// twentieth) for 0.3 s, over and over, so that meters move.
float test_signal(uint64_t frame, double rate);

}  // namespace plugin_test
