// The files a command writes, all or nothing. Each is written under a name
// of vexhost's own beside its target, ".NAME.vexhost-XXXXXX", created
// exclusively (never a name that exists, so never a file of the user's), and
// all of them move into place together, once every one is complete and on
// the disk. Before the first move every target is checked and each that
// exists is kept aside under another such name (a second link to it where the
// file system has links), so that a move that fails puts back the files the
// moves before it replaced; once all have moved, the files kept aside go.
//
// A process killed in the middle (SIGKILL, a power cut) leaves such names
// behind: LeftoversBeside finds them, for a warning that names them. Nothing
// here deletes a name it did not create.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vexhost {

// The mark in every temporary name: ".NAME" + kTempMark + six letters or digits.
extern const char* const kTempMark;

class OutputFiles {
public:
    OutputFiles() = default;
    // Removes every temporary file of its own that has not moved into place.
    ~OutputFiles();
    OutputFiles(const OutputFiles&) = delete;
    OutputFiles& operator=(const OutputFiles&) = delete;

    // Creates the temporary file of `target` (an absolute path) beside it,
    // open for reading and writing. Its index, or -1 with the system's error
    // number in `error`.
    int Create(const std::filesystem::path& target, int* error);
    size_t Count() const { return m_files.size(); }
    // The temporary file's path and its descriptor (-1 once closed).
    const std::filesystem::path& Temp(size_t k) const { return m_files[k].temp; }
    int Descriptor(size_t k) const { return m_files[k].fd; }
    // Writes all of `bytes` to the file. False with the error number.
    bool Write(size_t k, const std::string& bytes, int* error);
    // Flushes the file to the disk and closes it. False with the error number.
    bool Finish(size_t k, int* error);

    // What went wrong when Commit fails: the target it could not put in
    // place, the system's error number, and the files that could not be put
    // back (a target's old content kept under a temporary name), by name.
    struct Failure {
        size_t file = 0;
        int error = 0;
        std::string what;  // "it is a directory now", "" for the system's error
        std::vector<std::filesystem::path> keptAside;
    };
    // Moves every finished file into place, all or none (see above). True
    // when every target holds its new file.
    bool Commit(Failure* failure);

private:
    enum class Aside { None, Linked, Moved };
    struct File {
        std::filesystem::path target;
        std::filesystem::path temp;
        int fd = -1;
        bool existed = false;  // the target was there at the check
        Aside aside = Aside::None;
        std::filesystem::path kept;  // the target's old content, while Commit runs
        bool placed = false;         // the temporary file is the target now
    };
    void PutBack(size_t count, Failure* failure);

    std::vector<File> m_files;
};

// The names of vexhost's temporary files for `target` in its folder (of an
// earlier run that did not finish, or of one running now), sorted.
std::vector<std::filesystem::path> LeftoversBeside(const std::filesystem::path& target);

}  // namespace vexhost
