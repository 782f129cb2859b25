// What `vexhost render` answers: an exit code per kind of problem, and the
// message. Every part of render/ reports its failures so, and says a time
// the same way.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace vexhost {

// Exit codes of `vexhost render`, one per kind of problem. Nothing is
// written before every check has passed, and the outputs replace what was
// there all together, once every one is complete (docs/render.md).
enum RenderExit : int {
    kRenderOk = 0,
    kRenderPackError = 1,   // the pack cannot be loaded
    kRenderUsage = 2,       // the command line is malformed
    kRenderNoModule = 3,    // unknown module, not built, or without audio outputs
    kRenderBadPin = 4,      // unknown pin, not an audio pin, wrong direction, bad value, a
                            // file without PIN= where the module's main inputs are not known
    kRenderBadInput = 5,    // an input file is missing, unreadable, empty or lacks the channel,
                            // or its channels do not match the module's main inputs
    kRenderRate = 6,        // input files at different sample rates, or not at --rate
    kRenderPathClash = 7,   // a name written (an output, the plot) is a file read (an
                            // input, the pack, the notes file) or another name written
    kRenderWriteError = 8,  // an output cannot be written or cannot replace what is there
                            // (none is replaced then), or exists and is not a regular file
    // 9: memory ran out (vexhost's answer for every command).
    kRenderAsleep = 10,  // the module went to sleep while its inputs streamed (no --let-sleep)
    kRenderNotes = 11,   // the notes file cannot be read or parsed, or does not fit the module
    kRenderInterrupted = 130,  // SIGINT (Ctrl-C) came: the unfinished outputs are removed
    kRenderTerminated = 143,   // SIGTERM came: the same; 128 + N for another stop signal N
};

// Why a render stops: its exit code and the message after "vexhost render: ".
struct RenderError {
    int code = kRenderOk;
    std::string message;
    // Sets both; false, for `return error->Set(...)`.
    bool Set(int c, std::string m) {
        code = c;
        message = std::move(m);
        return false;
    }
};

// A length in samples as seconds, for messages: "1.500 s".
inline std::string Seconds(int64_t samples, double rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(samples) / rate);
    return text;
}

}  // namespace vexhost
