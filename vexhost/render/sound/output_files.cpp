#include "render/sound/output_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <random>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "hostkit/utf8_path.h"

namespace fs = std::filesystem;

namespace vexhost {

const char* const kTempMark = ".vexhost-";

namespace {

constexpr size_t kRandomLetters = 6;
// A file name holds at most 255 bytes almost everywhere: the target's name
// in a temporary name is cut to leave room for the dot, the mark and the
// letters.
constexpr size_t kMostNameBytes = 200;

// ".NAME.vexhost-", NAME the target's file name (cut at a character's start
// where it is long).
std::string TempPrefix(const fs::path& target) {
    std::string name = hostkit::Utf8FromPath(target.filename());
    if (name.size() > kMostNameBytes) {
        size_t cut = kMostNameBytes;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return "." + name + kTempMark;
}

std::string RandomLetters() {
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::mt19937_64 generator = [] {
        std::random_device device;
        const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
        std::seed_seq seed{static_cast<uint64_t>(device()), static_cast<uint64_t>(now),
#ifdef _WIN32
                           static_cast<uint64_t>(_getpid())
#else
                           static_cast<uint64_t>(getpid())
#endif
        };
        return std::mt19937_64(seed);
    }();
    std::string letters;
    for (size_t k = 0; k < kRandomLetters; ++k)
        letters += kLetters[generator() % (sizeof kLetters - 1)];
    return letters;
}

// Creates a file of a new temporary name beside `target`, exclusively; its
// descriptor, or -1 with the error number.
int CreateExclusive(const fs::path& target, fs::path* path, int* error) {
    const std::string prefix = TempPrefix(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        *path = target.parent_path() / hostkit::PathFromUtf8(prefix + RandomLetters());
#ifdef _WIN32
        const int fd =
            ::_wopen(path->c_str(), _O_RDWR | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
        const int fd = ::open(path->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
#endif
        if (fd >= 0) return fd;
        if (errno != EEXIST) {
            *error = errno;
            return -1;
        }
    }
    *error = EEXIST;
    return -1;
}

int CloseFd(int fd) {
#ifdef _WIN32
    return ::_close(fd);
#else
    return ::close(fd);
#endif
}

// A folder's entries on the disk, after renames in it (where the system has
// a way to ask; a failure changes nothing that was done).
void SyncFolder(const fs::path& folder) {
#ifndef _WIN32
    const int fd =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
#else
    (void)folder;
#endif
}

}  // namespace

OutputFiles::~OutputFiles() {
    for (File& f : m_files) {
        if (f.fd >= 0) CloseFd(f.fd);
        std::error_code ec;
        if (!f.placed) fs::remove(f.temp, ec);
    }
}

int OutputFiles::Create(const fs::path& target, int* error) {
    File f;
    f.target = target;
    f.fd = CreateExclusive(target, &f.temp, error);
    if (f.fd < 0) return -1;
    m_files.push_back(std::move(f));
    return static_cast<int>(m_files.size() - 1);
}

bool OutputFiles::Write(size_t k, const std::string& bytes, int* error) {
    size_t done = 0;
    while (done < bytes.size()) {
        const size_t chunk = std::min<size_t>(bytes.size() - done, size_t{1} << 20);
#ifdef _WIN32
        const int n = ::_write(m_files[k].fd, bytes.data() + done, static_cast<unsigned>(chunk));
#else
        const ssize_t n = ::write(m_files[k].fd, bytes.data() + done, chunk);
#endif
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            *error = n < 0 ? errno : EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool OutputFiles::Finish(size_t k, int* error) {
    File& f = m_files[k];
#ifdef _WIN32
    const int synced = ::_commit(f.fd);
#else
    const int synced = ::fsync(f.fd);
#endif
    // A file system that keeps nothing to flush (EINVAL) has the file as it is.
    const int why = synced != 0 && errno != EINVAL ? errno : 0;
    const int closed = CloseFd(f.fd);
    f.fd = -1;
    if (why != 0 || closed != 0) {
        *error = why != 0 ? why : errno;
        return false;
    }
    return true;
}

bool OutputFiles::Commit(Failure* failure) {
    *failure = Failure{};
    // Every target is checked, and each that exists kept aside, before the
    // first move.
    for (size_t k = 0; k < m_files.size(); ++k) {
        File& f = m_files[k];
        std::error_code ec;
        const fs::file_status status = fs::status(f.target, ec);
        auto refuse = [&](int error, const std::string& what) {
            failure->file = k;
            failure->error = error;
            failure->what = what;
            PutBack(0, failure);
            return false;
        };
        if (f.fd >= 0) return refuse(EINVAL, "it was not finished");
        if (fs::is_directory(status)) return refuse(EISDIR, "it is a directory now");
        if (status.type() != fs::file_type::not_found && !fs::is_regular_file(status))
            return refuse(EEXIST, "it exists now and is not a regular file");
        f.existed = status.type() != fs::file_type::not_found;
        if (!f.existed) continue;
        // A second link to the old file where the file system has links:
        // the target stays in place all along.
        const std::string prefix = TempPrefix(f.target);
        for (int attempt = 0; attempt < 100 && f.aside == Aside::None; ++attempt) {
            f.kept = f.target.parent_path() / hostkit::PathFromUtf8(prefix + RandomLetters());
            fs::create_hard_link(f.target, f.kept, ec);
            if (!ec) {
                f.aside = Aside::Linked;
            } else if (ec != std::errc::file_exists) {
                break;
            }
        }
        if (f.aside != Aside::None) continue;
        // Else a name of its own, which the old file moves to just before
        // the new one takes its place.
        int error = 0;
        const int fd = CreateExclusive(f.target, &f.kept, &error);
        if (fd < 0) return refuse(error, "");
        CloseFd(fd);
        f.aside = Aside::Moved;
    }
    for (size_t k = 0; k < m_files.size(); ++k) {
        File& f = m_files[k];
        std::error_code ec;
        if (f.aside == Aside::Moved) {
            fs::rename(f.target, f.kept, ec);
            if (ec) {
                failure->file = k;
                failure->error = ec.value();
                PutBack(k, failure);
                return false;
            }
        }
        fs::rename(f.temp, f.target, ec);
        if (ec) {
            failure->file = k;
            failure->error = ec.value();
            if (f.aside == Aside::Moved) {
                std::error_code back;
                fs::rename(f.kept, f.target, back);
                if (back) failure->keptAside.push_back(f.kept);
                f.aside = Aside::None;
            }
            PutBack(k, failure);
            return false;
        }
        f.placed = true;
    }
    // Every file is in place: what was kept aside goes.
    for (File& f : m_files) {
        std::error_code ec;
        if (f.aside != Aside::None) fs::remove(f.kept, ec);
        f.aside = Aside::None;
    }
    std::vector<fs::path> folders;
    for (const File& f : m_files) folders.push_back(f.target.parent_path());
    std::sort(folders.begin(), folders.end());
    folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
    for (const fs::path& folder : folders) SyncFolder(folder);
    return true;
}

// Undoes the moves of the first `count` files, the last first: a target
// that existed gets its old file back, one that did not is removed again
// (the file there is the one just moved in). Later files' asides go.
void OutputFiles::PutBack(size_t count, Failure* failure) {
    for (size_t k = m_files.size(); k-- > 0;) {
        File& f = m_files[k];
        std::error_code ec;
        if (k < count && f.placed) {
            if (f.existed) {
                fs::rename(f.kept, f.target, ec);
                if (ec) failure->keptAside.push_back(f.kept);
            } else {
                fs::remove(f.target, ec);
            }
            f.placed = false;
            // The temporary name is gone (it is the target, or was): nothing to remove.
            f.temp.clear();
        } else if (f.aside != Aside::None) {
            // A link beside a target that is still in place, or an empty
            // name of its own.
            fs::remove(f.kept, ec);
        }
        f.aside = Aside::None;
    }
    std::sort(failure->keptAside.begin(), failure->keptAside.end());
}

std::vector<fs::path> LeftoversBeside(const fs::path& target) {
    std::vector<fs::path> found;
    const std::string prefix = TempPrefix(target);
    std::error_code ec;
    const fs::path folder = target.parent_path();
    fs::directory_iterator it(folder.empty() ? fs::path(".") : folder,
                              fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const std::string name = hostkit::Utf8FromPath(it->path().filename());
        if (name.size() != prefix.size() + kRandomLetters || name.compare(0, prefix.size(), prefix))
            continue;
        if (std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                        [](char c) {
                            return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                   (c >= '0' && c <= '9');
                        }))
            found.push_back(it->path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace vexhost
