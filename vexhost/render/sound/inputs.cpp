/*
 * Opens the input sound files and hands out their interleaved frames one block at a time. Open
 * gives each distinct file one entry in a shared list and returns its index, so several pins can
 * read from a single decoder. ReadBlock then moves every entry forward together, refilling a
 * read-ahead buffer when the next block does not fit in what is left. Since nothing is resampled,
 * Open refuses a file whose rate differs from the first one's.
 */
#include "render/sound/inputs.h"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "hostkit/utf8_path.h"
#include "render/sound/sound_header.h"
#include "render/sound/sound_writer.h"

namespace vexhost {

bool Source::stdIn() const {
    return path == kStdName;
}

std::string Source::Name() const {
    return stdIn() ? std::string("standard input") : "'" + path + "'";
}

namespace {

// Frames read at a time from a file of `channels`: whole blocks, some 256 KB
// of samples (one block at the least).
int32_t ReadAheadFrames(int32_t block, int32_t channels) {
    // The budget is 65536 floats: with 2 channels and blocks of 512 that is 65536 / 2 / 512 = 64
    // blocks, or 32768 frames. A block too big for the budget divides to 0, which the next line
    // raises to 1.
    const int32_t blocks = (1 << 16) / std::max(1, channels) / std::max(1, block);
    return block * std::max(1, blocks);
}

}  // namespace

// Entries are only ever appended, so an index stays good, but a reference to a Source may dangle
// after another Open.
int SoundInputs::Open(const std::string& file, int32_t rate, int32_t block, RenderError* error) {
    std::filesystem::path canonical;
    if (file != kStdName) {
        std::error_code ec;
        canonical = std::filesystem::canonical(hostkit::PathFromUtf8(file), ec);
        if (ec) {
            error->Set(kRenderBadInput,
                       "cannot read '" + file + "': " +
                           (ec.value() == ENOENT ? std::string("no such file")
                                                 : SystemErrorText(ec.value(), file)));
            return -1;
        }
        // Named pipes and devices stop here too; standard input is the one stream accepted.
        if (!std::filesystem::is_regular_file(canonical, ec)) {
            error->Set(kRenderBadInput, "cannot read '" + file + "': not a file");
            return -1;
        }
    }
    // Comparing canonical paths lets two spellings or a symbolic link share one entry. Standard
    // input has no canonical path and matches by name alone; sharing matters there, as its bytes
    // can be read only once.
    for (size_t s = 0; s < m_sources.size(); ++s)
        if (m_sources[s].path == file ||
            (!canonical.empty() && m_sources[s].canonical == canonical))
            return static_cast<int>(s);
    Source src;
    src.path = file;
    src.canonical = canonical;
    // SF_FALSE leaves descriptor 0 open when the SNDFILE is closed.
    if (src.stdIn())
        src.file.reset(sf_open_fd(0, SFM_READ, &src.info, SF_FALSE));
    else
#ifdef _WIN32
        src.file.reset(sf_wchar_open(canonical.c_str(), SFM_READ, &src.info));
#else
        src.file.reset(sf_open(canonical.c_str(), SFM_READ, &src.info));
#endif
    if (!src.file) {
        error->Set(kRenderBadInput,
                   std::string("cannot read ") +
                       (src.stdIn() ? "standard input" : "'" + file + "'") +
                       " as a sound file: " + sf_strerror(nullptr) +
                       (src.stdIn() ? " (from a stream render reads WAV and AIFF)" : ""));
        return -1;
    }
    // A stream's header may not know its length, so an empty stream is caught by ReadBlock
    // instead.
    if (!src.stdIn() && src.info.frames == 0) {
        error->Set(kRenderBadInput, "'" + file + "' holds no samples");
        return -1;
    }
    if (rate != 0 && src.info.samplerate != rate) {
        error->Set(kRenderRate, "'" + file + "' is at " + std::to_string(src.info.samplerate) +
                                    " Hz, not the --rate " + std::to_string(rate) +
                                    " Hz (render does not resample)");
        return -1;
    }
    if (!m_sources.empty() && src.info.samplerate != m_sources[0].info.samplerate) {
        error->Set(kRenderRate, "'" + file + "' is at " + std::to_string(src.info.samplerate) +
                                    " Hz but '" + m_sources[0].path + "' at " +
                                    std::to_string(m_sources[0].info.samplerate) +
                                    " Hz (render does not resample)");
        return -1;
    }
    if (!src.stdIn()) src.promised = FramesTheHeaderPromises(hostkit::Utf8FromPath(canonical));
    src.frames.resize(static_cast<size_t>(ReadAheadFrames(block, src.info.channels)) *
                      static_cast<size_t>(src.info.channels));
    m_sources.push_back(std::move(src));
    return static_cast<int>(m_sources.size() - 1);
}

// `block` must not exceed the one given to Open, or a full buffer would pass for the end of the
// file. On failure `allEnded` is not set and later sources have not advanced; with no sources it
// becomes true at once.
bool SoundInputs::ReadBlock(int64_t clock, int32_t block, bool* allEnded, RenderError* error) {
    for (Source& src : m_sources) {
        if (src.ended) {
            src.got = 0;
            continue;
        }
        // The previous block is given up only now, so Block() stays valid between calls.
        src.at += src.got;
        // After a short read the file is not read again.
        if (src.at + block > src.ahead && !src.aheadShort) {
            // The next blocks, read in one go; the frames of a block read
            // before it and not handed out yet come to the front.
            const int32_t channels = src.info.channels;
            const int32_t left = src.ahead - src.at;
            std::copy(src.Block(), src.Block() + static_cast<size_t>(left) * channels,
                      src.frames.data());
            const int32_t room = static_cast<int32_t>(src.frames.size() / channels) - left;
            const sf_count_t got = sf_readf_float(
                src.file.get(), src.frames.data() + static_cast<size_t>(left) * channels, room);
            src.at = 0;
            src.ahead = left + static_cast<int32_t>(std::max<sf_count_t>(got, 0));
            src.aheadShort = got < room;
            if (src.aheadShort && sf_error(src.file.get()) != SF_ERR_NO_ERROR)
                src.aheadFailure = sf_strerror(src.file.get());
        }
        // Frames decoded before a failure are still handed out; the failure counts only once a
        // block comes up short.
        src.got = std::min(block, src.ahead - src.at);
        // A file that cannot be read on (a FLAC stream cut short loses its
        // sync) ends there, with a warning; a stream that fails, fails.
        if (src.got < block && !src.aheadFailure.empty()) {
            if (src.stdIn())
                return error->Set(kRenderBadInput,
                                  "cannot read standard input at " +
                                      Seconds(clock + src.got, src.info.samplerate) + ": " +
                                      src.aheadFailure);
            src.readError = src.aheadFailure;
        }
        // A length that is an exact multiple of the block ends one call later: 1024 frames in
        // blocks of 512 give 512, 512, then 0, with length 1024 + 0.
        if (src.got < block) {
            src.ended = true;
            src.length = clock + src.got;
            if (src.length == 0)
                return error->Set(kRenderBadInput, (src.stdIn() ? std::string("standard input")
                                                                : "'" + src.path + "'") +
                                                       " holds no samples");
        }
    }
    *allEnded =
        std::all_of(m_sources.begin(), m_sources.end(), [](const Source& s) { return s.ended; });
    return true;
}

int64_t SoundInputs::LongestPromised() const {
    int64_t longest = 0;
    for (const Source& src : m_sources) longest = std::max(longest, src.Promised());
    return longest;
}

// Also true when there are no inputs.
bool SoundInputs::AllFiles() const {
    return std::none_of(m_sources.begin(), m_sources.end(),
                        [](const Source& s) { return s.stdIn(); });
}

}  // namespace vexhost
