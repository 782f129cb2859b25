/*
 * Turns blocks of interleaved floats into encoded sound, either through libsndfile into a file or
 * as hand-made WAV bytes on standard output. FormatForName settles the container and sample width
 * first; the two open functions take that choice and return a writer behind one interface. A
 * writer takes its blocks in order and then one Close, which finishes the output, and a false from
 * either comes with the reason in the error string. Both writers round and clip integer samples to
 * the same values.
 */
#include "render/sound/sound_writer.h"

#include "hostkit/windows_headers.h"
#ifdef _WIN32
// libsndfile declares sf_wchar_open only after <windows.h> and with this asked for.
#define ENABLE_SNDFILE_WINDOWS_PROTOTYPES 1
#endif

#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "hostkit/utf8_path.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace vexhost {

// Quoted in a refusal below, so it has to change together with the extensions that FormatForName
// accepts.
const char* const kKnownExtensions = ".wav, .flac, .ogg, .aif and .aiff";

// SoundOutputs::Plan compares these texts to decide whether two names of one file agree on the
// format. By default .aif and .aiff both give "32-bit float AIFF", so they do.
std::string OutputFormat::Name() const {
    const char* name = container == Container::Wav    ? "WAV"
                       : container == Container::Flac ? "FLAC"
                       : container == Container::Aiff ? "AIFF"
                                                      : "Ogg Vorbis";
    if (container == Container::Ogg) return name;
    return std::to_string(bits) + "-bit " + (isFloat ? "float " : "") + name;
}

// The container comes from the extension, then the width from bits, and last the pair is checked.
// The result is built in a local and copied out only on success, so on false *format keeps its old
// value. With empty bits, "a.flac" gives 24-bit integers and "a.wav" 32-bit floats.
bool FormatForName(const std::string& name, const std::string& bits, OutputFormat* format,
                   std::string* error) {
    std::string ext;
    if (name != "-") {
        ext = hostkit::Utf8FromPath(hostkit::PathFromUtf8(name).extension());
        // The cast matters for UTF-8 bytes above 127: where char is signed they are negative, and
        // tolower is undefined for those.
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    OutputFormat f;
    if (name == "-" || ext == ".wav") {
        f.container = Container::Wav;
    } else if (ext == ".flac") {
        f.container = Container::Flac;
    } else if (ext == ".ogg") {
        f.container = Container::Ogg;
    } else if (ext == ".aif" || ext == ".aiff") {
        f.container = Container::Aiff;
    } else {
        *error = "'" + name + "': " +
                 (ext.empty() ? std::string("the name has no extension")
                              : "render does not write " + ext + " files") +
                 "; it writes " + kKnownExtensions + " (the format follows the extension)";
        return false;
    }
    if (f.container == Container::Ogg) {
        if (!bits.empty()) {
            *error =
                "--bits does not apply to Ogg Vorbis ('" + name + "'): it stores no sample width";
            return false;
        }
        // Zero marks a format without a width; it must not reach the integer conversion, which
        // shifts by bits - 1.
        f.bits = 0;
        f.isFloat = false;
    } else if (bits.empty()) {
        f.bits = f.container == Container::Flac ? 24 : 32;
        f.isFloat = f.container != Container::Flac;
    } else if (bits == "16" || bits == "24" || bits == "32") {
        f.bits = std::stoi(bits);
        f.isFloat = false;
    } else if (bits == "float") {
        f.bits = 32;
        f.isFloat = true;
    } else {
        *error = "--bits: '" + bits + "' is not 16, 24, 32 or float";
        return false;
    }
    if (f.container == Container::Flac && (f.isFloat || f.bits == 32)) {
        *error = "FLAC holds 16 or 24 bits, not --bits " + bits + " ('" + name + "')";
        return false;
    }
    *format = f;
    return true;
}

// Only ENOENT uses the path, to name the missing folder: "mix/a.wav" gives 'mix', and a bare
// "a.wav" gives '.'.
std::string SystemErrorText(int error, const std::string& path) {
    switch (error) {
        case ENOSPC: return "the disk is full";
#ifdef EDQUOT
        case EDQUOT: return "the disk quota is used up";
#endif
        case EACCES:
        case EPERM: return "permission denied";
        case EROFS: return "the file system is read-only";
        case ENOENT: {
            const std::filesystem::path parent = hostkit::PathFromUtf8(path).parent_path();
            return "the folder '" +
                   (parent.empty() ? std::string(".") : hostkit::Utf8FromPath(parent)) +
                   "' does not exist";
        }
        case ENOTDIR: return "a part of the path is not a folder";
        case EISDIR: return "it is a folder";
        case EFBIG: return "the file has grown past the largest size allowed here";
        case ENAMETOOLONG: return "the name is too long";
        case EIO: return "the device reported an input/output error";
        case EMFILE:
        case ENFILE: return "too many files are open";
        case EPIPE: return "the program reading standard output has gone";
        case EBUSY: return "it is in use (a mount point, or locked)";
        case EXDEV: return "it is on another file system";
        case 0: return "the sound file library gave up without saying why";
        default: return std::strerror(error);
    }
}

// Full scale is 2^(bits - 1): at 16 bits 0.5 gives 16384 and -1.0 gives -32768, while 1.0 would
// give 32768 and is clipped to 32767. The work is in double because a float cannot hold 2^31 - 1
// exactly.
int32_t IntegerSample(float sample, int bits) {
    // Only NaN differs from itself. It has to go first, since clamp would let it through and
    // converting it to an integer is undefined.
    if (sample != sample) return 0;
    const double full = std::ldexp(1.0, bits - 1);
    const double scaled = std::nearbyint(static_cast<double>(sample) * full);
    return static_cast<int32_t>(std::clamp(scaled, -full, full - 1));
}

namespace {

// The clipped product's nearest integer, ties to even: the rounding of
// nearbyint in the default mode, which the conversion instruction uses.
inline int32_t NearestInt(double v) {
#if defined(__SSE2__) || defined(_M_X64)
    return _mm_cvtsd_si32(_mm_set_sd(v));
#else
    return static_cast<int32_t>(std::nearbyint(v));
#endif
}

}  // namespace

// As IntegerSample, with the clip before the rounding: the clip's ends are
// integers, so the order gives the same integer.
void IntegerWords(const float* samples, size_t n, int bits, int32_t* words) {
    const double full = static_cast<double>(int64_t{1} << (bits - 1));
    const double low = -full, high = full - 1;
    // Moves the sample to the top of the word: at 16 bits 0.5 becomes 16384, and shifted by 16 it
    // is 0x40000000. At 32 bits nothing moves.
    const int shift = 32 - bits;
    size_t k = 0;
#if defined(__SSE2__) || defined(_M_X64)
    const __m128d scale = _mm_set1_pd(full), lo = _mm_set1_pd(low), hi = _mm_set1_pd(high);
    const __m128i count = _mm_cvtsi32_si128(shift);
    // Two samples in double: NaN to 0, scaled (exactly: a power of two),
    // clipped, rounded.
    auto two = [&](__m128 x) {
        const __m128d d = _mm_mul_pd(_mm_cvtps_pd(x), scale);
        // The mask is all zeros for NaN, which turns it into 0.0. It has to be applied before the
        // clip, because _mm_max_pd returns its second operand for a NaN and would make it full
        // negative.
        const __m128d number = _mm_cmpord_pd(d, d);
        return _mm_cvtpd_epi32(_mm_min_pd(_mm_max_pd(_mm_and_pd(d, number), lo), hi));
    };
    for (; k + 4 <= n; k += 4) {
        const __m128 x = _mm_loadu_ps(samples + k);
        const __m128i first = two(x);
        const __m128i second = two(_mm_movehl_ps(x, x));
        const __m128i both = _mm_unpacklo_epi64(first, second);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(words + k), _mm_sll_epi32(both, count));
    }
#endif
    // Takes what the groups of four leave over, 2 samples of 10 for example, or all of them
    // without SSE2.
    for (; k < n; ++k) {
        const float x = samples[k];
        const int32_t v =
            x != x ? 0 : NearestInt(std::clamp(static_cast<double>(x) * full, low, high));
        words[k] = static_cast<int32_t>(static_cast<uint32_t>(v) << shift);
    }
}

namespace {

// What every writer does to a block before it leaves: integers placed in
// the top bits of an int32 (as libsndfile's int calls read them), or Ogg's
// floats with NaN as 0 and infinities at full scale.
class Converter {
public:
    explicit Converter(const OutputFormat& format) : m_format(format) {}
    // The returned pointer is into a buffer that the next call reuses, so it must be consumed
    // before then. The samples argument counts every channel, not frames.
    const int32_t* Integers(const float* frames, size_t samples) {
        m_ints.resize(samples);
        IntegerWords(frames, samples, m_format.bits, m_ints.data());
        return m_ints.data();
    }
    // Finite values pass unchanged, even beyond full scale: 1.5 stays 1.5. The result lasts until
    // the next call.
    const float* Tamed(const float* frames, size_t samples) {
        m_floats.resize(samples);
        for (size_t k = 0; k < samples; ++k) {
            const float x = frames[k];
            m_floats[k] = x != x ? 0.0f : std::isinf(x) ? (x > 0 ? 1.0f : -1.0f) : x;
        }
        return m_floats.data();
    }

private:
    OutputFormat m_format;
    std::vector<int32_t> m_ints;
    std::vector<float> m_floats;
};

// WAV and AIFF blocks gathered into writes of some 256 KB of samples, so
// that a long file takes few system calls; the last ones go out on Close.
// A failure shows on the Write or the Close whose samples the library could
// not write.
class LibSndFileWriter : public SoundWriter {
public:
    LibSndFileWriter(SNDFILE* file, const OutputFormat& format, int32_t channels, std::string path)
        : m_file(file),
          m_format(format),
          m_channels(channels),
          m_convert(format),
          m_path(std::move(path)) {}
    // The handle is still open here when Close was not called or its flush failed. Samples still
    // gathered are then dropped, not written.
    ~LibSndFileWriter() override {
        if (m_file) sf_close(m_file);
    }

    bool Write(const float* frames, int32_t count, std::string* error) override {
        const size_t samples = static_cast<size_t>(count) * static_cast<size_t>(m_channels);
        if (!Gathers()) return Put(frames, count, error);
        // The flush comes before the new block is added or written directly, to keep the samples
        // in order. With stereo blocks of 1024 frames, 2048 samples each, 32 blocks fill the 65536
        // exactly and the 33rd triggers the write.
        if (m_pending.size() + samples > kGatherSamples && !Flush(error)) return false;
        // Nothing is gathered at this point, since any earlier samples would have put the sum
        // above over the limit, so a direct write keeps the order.
        if (samples >= kGatherSamples) return Put(frames, count, error);
        m_pending.insert(m_pending.end(), frames, frames + samples);
        return true;
    }

    bool Close(std::string* error) override {
        if (!Flush(error)) return false;
        errno = 0;
        const int rc = sf_close(m_file);
        // Cleared whatever the result, so the destructor does not close the same handle twice.
        m_file = nullptr;
        if (rc == 0) return true;
        *error = errno ? SystemErrorText(errno, m_path) : std::string(sf_error_number(rc));
        return false;
    }

private:
    static constexpr size_t kGatherSamples = size_t{1} << 16;

    // WAV and AIFF, whose samples libsndfile writes straight to the file;
    // the encoders of FLAC and Ogg Vorbis keep buffers of their own.
    bool Gathers() const {
        return m_format.container == Container::Wav || m_format.container == Container::Aiff;
    }

    bool Flush(std::string* error) {
        if (m_pending.empty()) return true;
        const int32_t count =
            static_cast<int32_t>(m_pending.size() / static_cast<size_t>(m_channels));
        const bool ok = Put(m_pending.data(), count, error);
        // Emptied even after a failure, so Close does not offer the same samples again; the false
        // returned here is the one report of them.
        m_pending.clear();
        return ok;
    }

    bool Put(const float* frames, int32_t count, std::string* error) {
        const size_t samples = static_cast<size_t>(count) * static_cast<size_t>(m_channels);
        errno = 0;
        sf_count_t wrote;
        // Ogg comes first because it has isFloat false and bits 0, and would otherwise fall
        // through to the integer path. Float WAV and AIFF samples are passed on unconverted, with
        // no clipping here.
        if (m_format.container == Container::Ogg)
            wrote = sf_writef_float(m_file, m_convert.Tamed(frames, samples), count);
        else if (m_format.isFloat)
            wrote = sf_writef_float(m_file, frames, count);
        else
            wrote = sf_writef_int(m_file, m_convert.Integers(frames, samples), count);
        if (wrote == count) return true;
        *error = errno ? SystemErrorText(errno, m_path) : std::string(sf_strerror(m_file));
        return false;
    }

    SNDFILE* m_file;
    OutputFormat m_format;
    int32_t m_channels;
    Converter m_convert;
    std::string m_path;
    std::vector<float> m_pending;  // samples not written yet, interleaved
};

// WAV written by hand, for standard output: libsndfile writes WAV only where
// it can go back to fill in the header.
class StreamWavWriter : public SoundWriter {
public:
    StreamWavWriter(int fd, const OutputFormat& format, int32_t rate, int32_t channels)
        : m_fd(fd), m_format(format), m_rate(rate), m_channels(channels), m_convert(format) {}

    // Has to succeed before the first Write, as it puts the header in front of the samples. A
    // negative frames gives the unknown size, which Close can still replace where going back is
    // possible.
    bool Start(int64_t frames, std::string* error) {
#ifndef _WIN32
        struct stat st;
        // Close seeks to 0 to rewrite the header, so this asks for a regular file, not a pipe,
        // whose position is 0 before anything is written. On Windows it stays false and the first
        // header stands.
        m_seekable = fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode) && lseek(m_fd, 0, SEEK_CUR) == 0;
#endif
        return Put(Header(DataBytes(frames)), error);
    }

    bool Write(const float* frames, int32_t count, std::string* error) override {
        const size_t samples = static_cast<size_t>(count) * static_cast<size_t>(m_channels);
        const size_t width = static_cast<size_t>(m_format.bits / 8);
        m_bytes.resize(samples * width);
        // Each integer goes out low byte first whatever the machine's byte order: at 24 bits 0.5
        // is 4194304, or 0x400000, and becomes 00 00 40.
        for (size_t k = 0; k < samples; ++k) {
            uint32_t word;
            if (m_format.isFloat)
                std::memcpy(&word, &frames[k], 4);
            else
                word = static_cast<uint32_t>(IntegerSample(frames[k], m_format.bits));
            for (size_t b = 0; b < width; ++b)
                m_bytes[k * width + b] = static_cast<unsigned char>(word >> (8 * b));
        }
        m_frames += count;
        return Put(m_bytes, error);
    }

    bool Close(std::string* error) override {
        // Where the header cannot be rewritten, or the size does not fit it, the one from Start
        // stays and this still counts as success.
        if (!m_seekable) return true;
        const uint32_t data = DataBytes(m_frames);
        if (data == 0xFFFFFFFFu) return true;
        if (lseek(m_fd, 0, SEEK_SET) != 0) return true;
        return Put(Header(data), error);
    }

private:
    // The data chunk's size for `frames`, or 0xFFFFFFFF (unknown) for a
    // length not known or past what the header can hold.
    uint32_t DataBytes(int64_t frames) const {
        if (frames < 0) return 0xFFFFFFFFu;
        const uint64_t data = static_cast<uint64_t>(frames) * static_cast<uint64_t>(m_channels) *
                              static_cast<uint64_t>(m_format.bits / 8);
        // Stopping 100 short leaves room for what the RIFF size adds to the data, at most 72
        // bytes, so that sum cannot wrap.
        return data > 0xFFFFFFFFu - 100 ? 0xFFFFFFFFu : static_cast<uint32_t>(data);
    }

    // The length depends on format and channels but not on dataBytes, so Close can write a new
    // header exactly over the first one. It is 44 bytes for 16-bit stereo and 80 for 24-bit.
    std::vector<unsigned char> Header(uint32_t dataBytes) const {
        std::vector<unsigned char> h;
        auto u16 = [&](uint32_t v) {
            h.push_back(static_cast<unsigned char>(v));
            h.push_back(static_cast<unsigned char>(v >> 8));
        };
        auto u32 = [&](uint32_t v) {
            u16(v & 0xFFFF);
            u16(v >> 16);
        };
        auto tag = [&](const char* t) { h.insert(h.end(), t, t + 4); };
        const bool extensible = m_channels > 2 || m_format.bits > 16;
        const uint32_t width = static_cast<uint32_t>(m_format.bits / 8);
        const uint32_t channels = static_cast<uint32_t>(m_channels);
        const uint32_t fmtSize = extensible ? 40 : m_format.isFloat ? 18 : 16;
        const bool fact = m_format.isFloat || extensible;
        // Counts the bytes between the RIFF size field and the samples. For 16-bit stereo that is
        // the WAVE tag, the fmt chunk with its head, and the head of data: 4 + 8 + 16 + 8 = 36.
        const uint32_t headerRest = 4 + 8 + fmtSize + (fact ? 12 : 0) + 8;
        tag("RIFF");
        u32(dataBytes == 0xFFFFFFFFu ? 0xFFFFFFFFu : headerRest + dataBytes);
        tag("WAVE");
        tag("fmt ");
        u32(fmtSize);
        // 0xFFFE marks the extensible form, which moves the real code, 1 for integers or 3 for
        // floats, to the start of the subformat below.
        u16(extensible ? 0xFFFE : m_format.isFloat ? 3 : 1);
        u16(channels);
        u32(static_cast<uint32_t>(m_rate));
        u32(static_cast<uint32_t>(m_rate) * channels * width);
        u16(channels * width);
        u16(width * 8);
        if (extensible) {
            u16(22);
            u16(width * 8);
            u32(m_channels == 1 ? 0x4 : m_channels == 2 ? 0x3 : 0);
            static const unsigned char kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
            u16(m_format.isFloat ? 3 : 1);
            h.insert(h.end(), kGuidTail, kGuidTail + 14);
        } else if (m_format.isFloat) {
            u16(0);
        }
        if (fact) {
            tag("fact");
            u32(4);
            // The fact chunk counts frames, so the data size is divided by the bytes of one frame;
            // unknown stays unknown.
            u32(dataBytes == 0xFFFFFFFFu ? 0xFFFFFFFFu : dataBytes / (channels * width));
        }
        tag("data");
        u32(dataBytes);
        return h;
    }

    bool Put(const std::vector<unsigned char>& bytes, std::string* error) {
        size_t done = 0;
        while (done < bytes.size()) {
            // One call may take only part of the bytes, so the loop goes on from where it stopped.
            const auto n = ::write(m_fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            // A zero return sets no errno and could repeat forever, so it is reported as an
            // input/output error.
            if (n <= 0) {
                *error = SystemErrorText(n < 0 ? errno : EIO, "-");
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return true;
    }

    int m_fd;
    OutputFormat m_format;
    int32_t m_rate;
    int32_t m_channels;
    Converter m_convert;
    bool m_seekable = false;
    int64_t m_frames = 0;
    std::vector<unsigned char> m_bytes;
};

int SndFileFormat(const OutputFormat& f, int32_t channels, bool rf64) {
    int sub = f.isFloat      ? SF_FORMAT_FLOAT
              : f.bits == 16 ? SF_FORMAT_PCM_16
              : f.bits == 24 ? SF_FORMAT_PCM_24
                             : SF_FORMAT_PCM_32;
    switch (f.container) {
        case Container::Wav:
            // WAVE_FORMAT_EXTENSIBLE where the format calls for it: more than
            // two channels, or integers wider than 16 bits.
            if (rf64) return SF_FORMAT_RF64 | sub;
            return ((channels > 2 || (!f.isFloat && f.bits > 16)) ? SF_FORMAT_WAVEX
                                                                  : SF_FORMAT_WAV) |
                   sub;
        case Container::Aiff: return SF_FORMAT_AIFF | sub;
        case Container::Flac: return SF_FORMAT_FLAC | sub;
        case Container::Ogg: return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    }
    return 0;
}

}  // namespace

// The name is what the user gave and what messages quote; path is the temporary file, used to open
// it on Windows, where fd is not.
std::unique_ptr<SoundWriter> OpenSoundFile(int fd, const std::string& path, const std::string& name,
                                           const OutputFormat& format, int32_t rate,
                                           int32_t channels, bool rf64, std::string* error) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SndFileFormat(format, channels, rf64);
    errno = 0;
#ifdef _WIN32
    // By its UTF-16 name: a descriptor of this program's C library means
    // nothing to libsndfile's.
    (void)fd;
    SNDFILE* file = sf_wchar_open(hostkit::WideFromUtf8(path).c_str(), SFM_WRITE, &info);
#else
    (void)path;
    // SF_FALSE keeps sf_close from closing the descriptor, which stays with the caller:
    // SoundOutputs still has to finish and commit the file after the writer is closed.
    SNDFILE* file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
#endif
    if (!file) {
        const int why = errno;
        *error = why ? SystemErrorText(why, name) : std::string(sf_strerror(nullptr));
        return nullptr;
    }
    // The same bytes for the same samples: no PEAK chunk (it carries a time stamp).
    sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    return std::make_unique<LibSndFileWriter>(file, format, channels, name);
}

// Writes WAV whatever container the format names; FormatForName picks WAV for "-". A null result
// means that the header could not be written.
std::unique_ptr<SoundWriter> OpenSoundStdout(const OutputFormat& format, int32_t rate,
                                             int32_t channels, int64_t frames, std::string* error) {
    auto writer = std::make_unique<StreamWavWriter>(1, format, rate, channels);
    if (!writer->Start(frames, error)) return nullptr;
    return writer;
}

}  // namespace vexhost
