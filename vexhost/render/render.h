// render/: `vexhost render`. plan/ says what is asked (pure data), sound/
// reads and writes the sound files, plot/ draws, stream.h runs the module
// over the host's instances block by block, report/ words what happened,
// stop_signals.h ends a render on a signal, targets.h checks the pack beside
// vexhost and the outputs that exist, and render.cpp puts them together. Nothing below render/
// includes this folder's own files, and nothing outside it but main.cpp and the tests includes any
// of render/.
//
// vexhost render: sound files streamed through a DAW plugin of the pack (as
// the plugin forms its ports) or an audio-side module, block by block, into sound files of the
// longest input's length (WAV, FLAC, Ogg Vorbis, AIFF), in memory that does not grow with the
// length of the files.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "render/render_error.h"

namespace vexhost {

// Runs `vexhost render` with the arguments after the word "render". The
// summary goes to `out`, messages to `err`; a progress bar is drawn on the
// process's standard error when `err` is std::cerr and that is a terminal.
int RenderCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The usage lines of the command.
extern const char* const kRenderSynopsis;

}  // namespace vexhost
