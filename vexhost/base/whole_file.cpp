#include "base/whole_file.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <vector>

#include "hostkit/utf8_path.h"

namespace vexhost {

bool ReadWholeFile(const std::string& path, uintmax_t limit, std::string* bytes,
                   WholeFileError* error) {
    using Kind = WholeFileError::Kind;
    *error = {};
    bytes->clear();
    // A folder reads as nothing, a FIFO or a device may never end: they are
    // refused before they are opened.
    if (std::string why = hostkit::NotARegularFile(path); !why.empty()) {
        error->kind = Kind::NotAFile;
        error->notAFile = std::move(why);
        return false;
    }
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(hostkit::PathFromUtf8(path), ec);
    if (!ec && size > limit) {
        error->kind = Kind::TooLarge;
        error->size = size;
        return false;
    }
    errno = 0;
    std::ifstream in = hostkit::OpenIn(path);
    if (!in) {
        error->kind = Kind::CannotOpen;
        error->error = errno;
        return false;
    }
    std::vector<char> buffer(64 * 1024);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        bytes->append(buffer.data(), static_cast<size_t>(in.gcount()));
        // A file that grows while it is read stops at the limit all the same.
        if (bytes->size() > limit) {
            error->kind = Kind::TooLarge;
            error->size = bytes->size();
            return false;
        }
    }
    if (in.bad()) {
        error->kind = Kind::ReadFailed;
        return false;
    }
    return true;
}

}  // namespace vexhost
