// The files `vexhost render` writes: one sound file per output name (the
// outputs naming one file become its channels), and the plot. Each is
// written under a temporary name of the render's own beside its target
// (output_files.h) until every one is complete; only then do they replace
// what was there, all together.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "render/render_error.h"
#include "render/sound/inputs.h"
#include "render/sound/output_files.h"
#include "render/sound/sound_writer.h"

namespace vexhost {

// One output file: every output naming it adds a channel, in the order given.
struct Sink {
    std::string path;  // as given
    OutputFormat format;
    std::filesystem::path target;
    int file = -1;  // its temporary file in the render's OutputFiles
    std::unique_ptr<SoundWriter> writer;
    int32_t channels = 0;
    std::vector<float> frames;  // one block, interleaved
    bool stdOut() const { return path == kStdName; }
};

// Where one output writes: a channel (from 0) of a sink.
struct SinkChannel {
    size_t sink = 0;
    int32_t channel = 0;
};

class SoundOutputs {
public:
    // One sink per output file (names of one file share it), in the format
    // `bits` asks for, and the channel each of `files` writes; false with
    // the error when one file has two names of two formats.
    bool Plan(const std::vector<std::string>& files, const std::string& bits,
              std::vector<SinkChannel>* channels, RenderError* error);
    // Where the plot goes ("" for none).
    void SetPlot(const std::string& plot) { m_plot = plot; }
    // Whether an output goes to standard output.
    bool ToStdout() const;

    // No file written is one the render reads (the inputs, the pack, the
    // notes file used, "" for none), nor anything but a regular file, and the
    // plot is no output.
    bool CheckPaths(const SoundInputs& inputs, const std::string& packPath,
                    const std::string& notesPath, RenderError* error);
    // Names the files of vexhost's temporary names beside the targets, on `err`.
    void WarnLeftovers(std::ostream& err) const;
    // Opens every output for blocks of `block` frames at `rate`, with
    // `frames` in all where the render knows it in advance (else -1).
    bool Open(int32_t rate, int32_t block, int64_t frames, int64_t longest, double tail,
              RenderError* error);

    const std::vector<std::unique_ptr<Sink>>& Sinks() const { return m_sinks; }
    size_t Count() const { return m_sinks.size(); }
    // The temporary files made so far (the outputs and the plot), by path.
    std::vector<std::string> TempPaths() const;
    Sink& At(size_t s) { return *m_sinks[s]; }
    const Sink& At(size_t s) const { return *m_sinks[s]; }
    // Writes the first `frames` frames of every sink's block.
    bool WriteBlock(int32_t frames, RenderError* error);
    // Completes every sound file, writes the plot's bytes (none without a
    // plot), and puts every file in place, all or none.
    bool Finish(const std::string& plot, RenderError* error);

private:
    // A file the render writes.
    struct Written {
        std::filesystem::path path;
        std::string given;  // as the user gave it
        std::string what;   // for messages
        bool plot;
    };
    std::vector<Written> WrittenFiles() const;

    std::string m_plot;
    std::filesystem::path m_plotTarget;
    int m_plotFile = -1;  // in m_files
    // The temporary files, and what each is for messages; the sinks' writers
    // go before them (members end in the reverse order).
    OutputFiles m_files;
    std::vector<std::string> m_fileNames;
    std::vector<std::unique_ptr<Sink>> m_sinks;
};

}  // namespace vexhost
