// render/sound/: the sound-file side of `vexhost render`: the input files
// read block by block (inputs.h), the output files written and put in place
// all together (outputs.h, sound_writer.h, output_files.h), and what a
// header promises (sound_header.h). It may include base/, the host kit,
// libsndfile and render/render_error.h; nothing of the plan, the host's
// instance or the loop.
#pragma once

#include "hostkit/windows_headers.h"
#ifdef _WIN32
// libsndfile declares sf_wchar_open only after <windows.h> and with this asked for.
#define ENABLE_SNDFILE_WINDOWS_PROTOTYPES 1
#endif

#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "render/render_error.h"

namespace vexhost {

struct SndFileCloser {
    void operator()(SNDFILE* f) const {
        if (f) sf_close(f);
    }
};
using SndFile = std::unique_ptr<SNDFILE, SndFileCloser>;

// One input file (or standard input), read once per block for every pin it feeds.
struct Source {
    std::string path;                 // as given
    std::filesystem::path canonical;  // empty for standard input
    SndFile file;
    SF_INFO info{};
    // The frames read ahead, interleaved: several blocks at a time, so that
    // a long file takes few reads; the current block starts at frame `at`.
    std::vector<float> frames;
    int32_t at = 0;
    int32_t got = 0;  // frames of the current block
    bool ended = false;
    // The current block's first frame.
    const float* Block() const { return frames.data() + static_cast<size_t>(at) * info.channels; }
    int64_t length = 0;     // frames, known once ended
    int64_t promised = -1;  // frames the file's own header gives, where vexhost reads it
    std::string readError;  // why the file could not be read on, where it could not
    // The read ahead: frames in `frames`, and whether the read that filled
    // them came short (the end, or a failure: `aheadFailure`, the library's
    // words); the blocks handed out then end there.
    int32_t ahead = 0;
    bool aheadShort = false;
    std::string aheadFailure;
    bool stdIn() const;
    // Frames the header promises, or 0 where a stream cannot know.
    int64_t Promised() const { return stdIn() ? 0 : static_cast<int64_t>(info.frames); }
    // "standard input", or the file's name in quotes.
    std::string Name() const;
};

class SoundInputs {
public:
    // Opens an input file once, whatever the number of its channels used, for
    // reads of `block` frames; `rate` is the rate every file must have (0:
    // the first file's). Its index, or -1 with the error.
    int Open(const std::string& file, int32_t rate, int32_t block, RenderError* error);
    const std::vector<Source>& Sources() const { return m_sources; }
    const Source& At(size_t s) const { return m_sources[s]; }
    // Reads the next block of every file still playing, the `clock` samples
    // before it done; false with the error when a stream fails. True once
    // every file has ended, in `allEnded`.
    bool ReadBlock(int64_t clock, int32_t block, bool* allEnded, RenderError* error);
    // The longest length a header promises (0 for a stream), and whether
    // every input is a file (not a stream).
    int64_t LongestPromised() const;
    bool AllFiles() const;

private:
    std::vector<Source> m_sources;
};

}  // namespace vexhost
