// What a sound file's header says of its length, read by vexhost itself:
// libsndfile gives the frames a file holds, and so cannot tell a file cut
// short (a download that stopped, a copy to a full disk) from a short one.
#pragma once

#include <cstdint>
#include <string>

namespace vexhost {

// The frames the header of the WAV, RF64 or AIFF(-C) file `path` promises
// (its data chunk's size over its frame size, RF64's ds64 size, AIFF's
// COMM frame count); -1 for another format, a header that gives the length
// as unknown (0 or 0xFFFFFFFF, as a stream writes it) or one that cannot be
// read. Reads at most the first 64 KiB.
int64_t FramesTheHeaderPromises(const std::string& path);

}  // namespace vexhost
