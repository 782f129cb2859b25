// A file that vexhost reads whole (a notes file, a settings file, a
// picture): a regular file of a bounded size, refused before it is opened
// when it is another kind of file or larger, and cut off at the bound when
// it grows while it is read. Each command words the refusal its own way.
#pragma once

#include <cstdint>
#include <string>

namespace vexhost {

struct WholeFileError {
    enum class Kind { None, NotAFile, TooLarge, CannotOpen, ReadFailed };
    Kind kind = Kind::None;
    std::string notAFile;  // NotAFile: why, in NotARegularFile's words
    uintmax_t size = 0;    // TooLarge: the size the file system gave
    int error = 0;         // CannotOpen: the system's error number
};

// The bytes of `path`, at most `limit` of them. False with the error; after
// a read that failed, `bytes` holds what was read before it.
bool ReadWholeFile(const std::string& path, uintmax_t limit, std::string* bytes,
                   WholeFileError* error);

}  // namespace vexhost
