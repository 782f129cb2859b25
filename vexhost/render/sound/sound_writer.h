// The sound files `vexhost render` writes: the format from the file name's
// extension and --bits, samples converted the same way whatever the
// container, and every failure said in words of the file system.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vexhost {

// The name of standard input and output.
inline constexpr const char* kStdName = "-";

enum class Container { Wav, Flac, Ogg, Aiff };

struct OutputFormat {
    Container container = Container::Wav;
    int bits = 32;             // 16, 24 or 32; 0 for Ogg Vorbis
    bool isFloat = true;       // 32-bit float samples
    std::string Name() const;  // "32-bit float WAV", "24-bit FLAC", "Ogg Vorbis" ...
};

// The extensions render writes, for messages.
extern const char* const kKnownExtensions;

// The format of an output named `name` ("-" is standard output: WAV) with
// `bits` as --bits gave it ("" when not given: 32-bit float, 24-bit for
// FLAC). False with a message for an unknown or missing extension or a
// width the format does not hold.
bool FormatForName(const std::string& name, const std::string& bits, OutputFormat* format,
                   std::string* error);

// A failed system call's answer in words ("the disk is full", "permission
// denied", "the folder 'x' does not exist" ...), for the file `path`.
std::string SystemErrorText(int error, const std::string& path);

// One output file (or standard output), written block by block.
class SoundWriter {
public:
    virtual ~SoundWriter() = default;
    // `count` frames of interleaved samples. Integer formats clip at full
    // scale and write NaN as 0; Ogg Vorbis gets NaN as 0 and infinities as
    // full scale; float formats keep every bit. False with a message.
    virtual bool Write(const float* frames, int32_t count, std::string* error) = 0;
    // Completes the file (its header, its last pages). False with a message.
    virtual bool Close(std::string* error) = 0;
};

// Writes the format into the new, empty file `path`, open as `fd` (which
// stays the caller's: it flushes and closes it after Close); `rf64` asks for
// WAV's 64-bit form (for files that may outgrow 4 GB). Messages name the
// file `name` (the output as the user gave it).
std::unique_ptr<SoundWriter> OpenSoundFile(int fd, const std::string& path, const std::string& name,
                                           const OutputFormat& format, int32_t rate,
                                           int32_t channels, bool rf64, std::string* error);
// WAV on standard output: a stream, whose header gives `frames` as its
// length where the render knows it in advance (-1 where it cannot: an input
// from a stream, a tail until the module sleeps), else the lengths as
// unknown; standard output that is a file gets the true lengths at the end.
std::unique_ptr<SoundWriter> OpenSoundStdout(const OutputFormat& format, int32_t rate,
                                             int32_t channels, int64_t frames, std::string* error);

// The integer sample of `bits` for a float sample: full scale is 1.0,
// rounded to nearest, clipped at the format's ends; NaN gives 0.
int32_t IntegerSample(float sample, int bits);
// IntegerSample of each of `n` samples, placed in the top `bits` bits of an
// int32 (as libsndfile's int calls read them), four at a time where the
// processor has SSE2.
void IntegerWords(const float* samples, size_t n, int bits, int32_t* words);

}  // namespace vexhost
