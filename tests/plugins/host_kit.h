// What the project's own plugin test hosts (vexlow_clap_host,
// vexlow_vst3_host) share: how a command fails, numbers read from the
// command line, the platform's files and texts, and 32-bit float WAV files,
// read and written here so that the same code builds for Windows.
#pragma once

#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace plugin_test {

// Any failure ends the command: main() prints it with the file it concerns.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws, so locals such as an open File are released on the way out, and [[noreturn]] tells the
// compiler that a caller does not go on with a value it failed to parse.
[[noreturn]] inline void fail(const std::string& message) {
    throw Failure(message);
}

// ---- numbers and text -------------------------------------------------------

inline bool parse_double(std::string_view text, double& value) {
    if (text.empty()) return false;
    // from_chars takes no leading plus sign.
    if (text.front() == '+') text.remove_prefix(1);
    // Also accepts "inf" and "nan", so a caller that needs a range has to test it.
    auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    // Text left over counts as a failure: for "12x" value already holds 12, yet the result is
    // false, so value may be used only after true.
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

inline bool parse_uint(std::string_view text, uint64_t& value) {
    if (text.empty()) return false;
    auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// For text in a fixed field that may lack its terminator: strnlen stops after size characters.
inline std::string bounded(const char* text, size_t size) {
    if (text == nullptr) return {};
    return std::string(text, strnlen(text, size));
}

// ---- the platform -----------------------------------------------------------

#ifdef _WIN32
inline std::wstring widen(const std::string& text) {
    if (text.empty()) return {};
    int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                                   static_cast<int>(text.size()), nullptr, 0);
    if (size <= 0) fail("not UTF-8: " + text);
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                        wide.data(), size);
    return wide;
}

inline std::string narrow(const wchar_t* wide) {
    int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    // The length -1 makes the size count the terminator: "ab" gives 3, empty text 1, and a failure
    // 0. The resize below drops the terminator again.
    if (size <= 1) return {};
    std::string text(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), size, nullptr, nullptr);
    text.resize(static_cast<size_t>(size) - 1);
    return text;
}

inline std::string system_error_text(DWORD code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the function allocates the text and stores its address through the cast
    // pointer, so LocalFree has to release it, after narrow has copied it.
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = length ? narrow(buffer) : "error " + std::to_string(code);
    LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}
#endif

inline std::FILE* open_file(const std::string& path, const char* mode) {
#ifdef _WIN32
    return _wfopen(widen(path).c_str(), widen(mode).c_str());
#else
    return std::fopen(path.c_str(), mode);
#endif
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Reads a whole file of at most `limit` bytes.
inline std::vector<unsigned char> read_file(const std::string& path, uint64_t limit) {
    File file(open_file(path, "rb"));
    if (!file) fail("cannot open " + path + ": " + std::strerror(errno));
    std::vector<unsigned char> data;
    unsigned char chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
        // Tested before the chunk is added, so data never grows past limit; a file of exactly
        // limit bytes passes.
        if (data.size() + got > limit)
            fail(path + ": larger than " + std::to_string(limit) + " bytes");
        data.insert(data.end(), chunk, chunk + got);
    }
    // fread returns 0 at the end of the file and on an error alike; only ferror tells them apart.
    if (std::ferror(file.get())) fail("cannot read " + path);
    return data;
}

inline void write_file(const std::string& path, const std::vector<unsigned char>& data) {
    File file(open_file(path, "wb"));
    if (!file) fail("cannot create " + path + ": " + std::strerror(errno));
    if (!data.empty() && std::fwrite(data.data(), 1, data.size(), file.get()) != data.size())
        fail("cannot write " + path);
    // Closes by hand because fclose flushes the last buffered bytes and can fail, on a full disk
    // for example, which FileCloser would ignore. release() keeps the file from being closed
    // twice.
    if (std::fclose(file.release()) != 0) fail("cannot write " + path);
}

// ---- WAV files --------------------------------------------------------------

inline constexpr uint16_t kWaveFormatIeeeFloat = 3;
inline constexpr uint16_t kWaveFormatExtensible = 0xFFFE;
inline constexpr uint64_t kMaxWavBytes = uint64_t{1} << 30;
inline constexpr uint32_t kMaxChannels = 256;

// Samples are held by channel, as channels[c][frame]; write_wav reads frames samples from each
// channel, so none may be shorter.
struct Audio {
    uint32_t rate = 0;
    size_t frames = 0;
    std::vector<std::vector<float>> channels;
};

inline uint16_t le16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t le32(const unsigned char* p) {
    // Each byte is widened before its shift, because p[3] << 24 as an int could reach the sign
    // bit.
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Reads a WAV file of 32-bit float samples (plain or extensible format).
inline Audio read_wav(const std::string& path) {
    std::vector<unsigned char> data = read_file(path, kMaxWavBytes);
    auto bad = [&](const std::string& why) { fail(path + ": " + why); };
    if (data.size() < 12 || std::memcmp(data.data(), "RIFF", 4) != 0 ||
        std::memcmp(data.data() + 8, "WAVE", 4) != 0)
        bad("not a RIFF WAVE file");
    // The RIFF size bounds the chunks when it is smaller than the file.
    size_t end = data.size();
    // The size field leaves out the first 8 bytes: a size of 52 ends the chunks at byte 60. The
    // sum is in 64 bits so that a size near 4 GiB does not wrap.
    if (uint64_t riff_end = uint64_t{le32(data.data() + 4)} + 8; riff_end < end)
        end = static_cast<size_t>(riff_end);
    bool have_format = false;
    uint16_t channels = 0;
    uint32_t rate = 0;
    const unsigned char* samples = nullptr;
    size_t sample_bytes = 0;
    size_t pos = 12;
    while (pos + 8 <= end) {
        const unsigned char* chunk = data.data() + pos;
        uint32_t size = le32(chunk + 4);
        // Compared by subtraction, which the loop condition keeps from going below 0; pos + 8 +
        // size could wrap where size_t has 32 bits.
        if (size > end - pos - 8) bad("a chunk runs past the end of the file");
        const unsigned char* body = chunk + 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16) bad("its fmt chunk is too short");
            uint16_t format = le16(body);
            channels = le16(body + 2);
            rate = le32(body + 4);
            uint16_t block_align = le16(body + 12);
            uint16_t bits = le16(body + 14);
            if (format == kWaveFormatExtensible) {
                if (size < 40) bad("its extensible fmt chunk is too short");
                format = le16(body + 24);  // the sub-format GUID starts with the format tag
            }
            if (format != kWaveFormatIeeeFloat || bits != 32)
                bad("not 32-bit float samples (format " + std::to_string(format) + ", " +
                    std::to_string(bits) + " bits)");
            if (channels == 0 || channels > kMaxChannels)
                bad(std::to_string(channels) + " channels");
            if (block_align != 4 * channels) bad("its block size is not 4 bytes a channel");
            if (rate == 0) bad("a sample rate of 0");
            have_format = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // Only remembered here, and decoded after the loop, so the data chunk may come before
            // the fmt chunk. The pointer stays valid because data is not changed.
            samples = body;
            sample_bytes = size;
        }
        // A chunk of odd size is followed by a pad byte that its size does not count: 5 bytes
        // advance pos by 8 + 5 + 1 = 14.
        pos += 8 + size + (size & 1);
    }
    if (!have_format) bad("no fmt chunk");
    if (samples == nullptr) bad("no data chunk");
    // Comes after the fmt check, which guarantees at least one channel; with 0 this would divide
    // by zero.
    if (sample_bytes % (4u * channels) != 0) bad("its data chunk ends inside a frame");
    Audio audio;
    audio.rate = rate;
    audio.frames = sample_bytes / (4u * channels);
    audio.channels.assign(channels, std::vector<float>(audio.frames));
    for (size_t frame = 0; frame < audio.frames; ++frame) {
        for (uint16_t c = 0; c < channels; ++c) {
            // Samples are interleaved: in stereo, channel 1 of frame 3 is sample 7, at byte 28.
            audio.channels[c][frame] =
                std::bit_cast<float>(le32(samples + 4 * (frame * channels + c)));
        }
    }
    return audio;
}

inline void put16(std::vector<unsigned char>& out, uint32_t v) {
    out.push_back(static_cast<unsigned char>(v));
    out.push_back(static_cast<unsigned char>(v >> 8));
}
inline void put32(std::vector<unsigned char>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
inline void put_tag(std::vector<unsigned char>& out, const char* tag) {
    out.insert(out.end(), tag, tag + 4);
}

// Writes 32-bit float samples, with the fact chunk a non-PCM format has.
inline void write_wav(const std::string& path, const Audio& audio) {
    const uint32_t channels = static_cast<uint32_t>(audio.channels.size());
    const uint64_t data_bytes = uint64_t{4} * channels * audio.frames;
    // The limit also keeps the 32-bit size fields below from overflowing.
    if (data_bytes > kMaxWavBytes) fail(path + ": too long for a WAV file");
    std::vector<unsigned char> out;
    out.reserve(static_cast<size_t>(data_bytes) + 64);
    put_tag(out, "RIFF");
    // Counts the bytes after this field: the WAVE tag, then the fmt, fact and data chunks with
    // their headers, so 100 stereo frames give 50 + 800 = 850. It must change with the chunks
    // written below.
    put32(out, static_cast<uint32_t>(4 + (8 + 18) + (8 + 4) + 8 + data_bytes));
    put_tag(out, "WAVE");
    put_tag(out, "fmt ");
    put32(out, 18);
    put16(out, kWaveFormatIeeeFloat);
    put16(out, channels);
    put32(out, audio.rate);
    put32(out, audio.rate * 4 * channels);
    put16(out, 4 * channels);
    put16(out, 32);
    put16(out, 0);
    put_tag(out, "fact");
    put32(out, 4);
    put32(out, static_cast<uint32_t>(audio.frames));
    put_tag(out, "data");
    put32(out, static_cast<uint32_t>(data_bytes));
    // Frames outside and channels inside give the interleaved order read_wav expects.
    for (size_t frame = 0; frame < audio.frames; ++frame)
        for (const auto& channel : audio.channels)
            put32(out, std::bit_cast<uint32_t>(channel[frame]));
    // The file is opened only now, so audio refused for its length leaves an existing file as it
    // was.
    write_file(path, out);
}

}  // namespace plugin_test
