// vexhost render: sound files streamed through an audio-side module, block by
// block, into sound files of the longest input's length (WAV, FLAC, Ogg
// Vorbis, AIFF), in memory that does not grow with the length of the files.
#pragma once

#include <ostream>
#include <string>
#include <vector>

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
    kRenderTerminated = 143,   // SIGTERM came: the same
};

// Runs `vexhost render` with the arguments after the word "render". The
// summary goes to `out`, messages to `err`; a progress bar is drawn on the
// process's standard error when `err` is std::cerr and that is a terminal.
int RenderCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The usage lines of the command.
extern const char* const kRenderSynopsis;

}  // namespace vexhost
