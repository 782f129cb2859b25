/*
 * Works out how many frames a sound file's header claims, without going through libsndfile. The
 * opening bytes are read once into a buffer, the tags at its start tell the format, and one of two
 * walkers steps from chunk to chunk inside that buffer. A length that cannot be found there comes
 * back as -1.
 */
#include "render/sound/sound_header.h"

#include <cstring>
#include <vector>

#include "hostkit/utf8_path.h"

namespace vexhost {

namespace {

constexpr size_t kMostHeaderBytes = 64 * 1024;

// Takes at most 8 bytes, least significant first: 10 02 gives 0x0210, which is 528.
uint64_t Little(const unsigned char* p, int bytes) {
    uint64_t v = 0;
    for (int k = bytes; k-- > 0;) v = (v << 8) | p[k];
    return v;
}

uint64_t Big(const unsigned char* p, int bytes) {
    uint64_t v = 0;
    for (int k = 0; k < bytes; ++k) v = (v << 8) | p[k];
    return v;
}

int64_t FromRiff(const std::vector<unsigned char>& h, bool rf64) {
    uint64_t frameBytes = 0;
    uint64_t ds64Data = 0;
    bool hasDs64 = false;
    size_t at = 12;
    while (at + 8 <= h.size()) {
        const unsigned char* id = h.data() + at;
        const uint64_t size = Little(id + 4, 4);
        const unsigned char* body = id + 8;
        const size_t room = h.size() - at - 8;
        if (std::memcmp(id, "fmt ", 4) == 0 && size >= 14 && room >= 14) {
            // This is the size of one frame over all channels, 4 for 16-bit stereo, so 400 data
            // bytes make 100 frames.
            frameBytes = Little(body + 12, 2);  // the block align
        } else if (std::memcmp(id, "ds64", 4) == 0 && size >= 16 && room >= 16) {
            ds64Data = Little(body + 8, 8);
            hasDs64 = true;
        } else if (std::memcmp(id, "data", 4) == 0) {
            uint64_t data = size;
            // RF64 puts 0xFFFFFFFF in the 32-bit field and the real size in ds64, which must have
            // come earlier.
            if (rf64 && data == 0xFFFFFFFFu) {
                if (!hasDs64) return -1;
                data = ds64Data;
            }
            if (frameBytes == 0 || data == 0 || data == 0xFFFFFFFFu) return -1;
            const uint64_t frames = data / frameBytes;
            return frames > uint64_t{1} << 62 ? -1 : static_cast<int64_t>(frames);
        }
        // Chunks are padded to an even length.
        const uint64_t next = static_cast<uint64_t>(at) + 8 + size + (size & 1);
        // The sum is 64-bit, so a huge size cannot wrap and send the walk backwards.
        if (next > h.size()) return -1;
        at = static_cast<size_t>(next);
    }
    return -1;
}

int64_t FromAiff(const std::vector<unsigned char>& h) {
    size_t at = 12;
    while (at + 8 <= h.size()) {
        const unsigned char* id = h.data() + at;
        const uint64_t size = Big(id + 4, 4);
        if (std::memcmp(id, "COMM", 4) == 0 && size >= 6 && h.size() - at - 8 >= 6) {
            // The count follows the 2-byte channel count: 8 bytes of chunk head and 2 of body give
            // offset 10.
            const uint64_t frames = Big(id + 10, 4);
            return frames == 0 || frames == 0xFFFFFFFFu ? -1 : static_cast<int64_t>(frames);
        }
        const uint64_t next = static_cast<uint64_t>(at) + 8 + size + (size & 1);
        if (next > h.size()) return -1;
        at = static_cast<size_t>(next);
    }
    return -1;
}

}  // namespace

int64_t FramesTheHeaderPromises(const std::string& path) {
    if (!hostkit::NotARegularFile(path).empty()) return -1;
    std::ifstream in = hostkit::OpenIn(path);
    if (!in) return -1;
    std::vector<unsigned char> h(kMostHeaderBytes);
    in.read(reinterpret_cast<char*>(h.data()), static_cast<std::streamsize>(h.size()));
    // A short file sets the stream's fail bit, but gcount still tells how many bytes are real.
    h.resize(static_cast<size_t>(in.gcount()));
    if (h.size() < 12) return -1;
    const bool riff =
        std::memcmp(h.data(), "RIFF", 4) == 0 && std::memcmp(h.data() + 8, "WAVE", 4) == 0;
    const bool rf64 =
        std::memcmp(h.data(), "RF64", 4) == 0 && std::memcmp(h.data() + 8, "WAVE", 4) == 0;
    if (riff || rf64) return FromRiff(h, rf64);
    if (std::memcmp(h.data(), "FORM", 4) == 0 &&
        (std::memcmp(h.data() + 8, "AIFF", 4) == 0 || std::memcmp(h.data() + 8, "AIFC", 4) == 0))
        return FromAiff(h);
    return -1;
}

}  // namespace vexhost
