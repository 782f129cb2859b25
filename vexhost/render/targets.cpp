/*
 * Inspects the file system before a render to settle which pack to use and whether an output name
 * may be replaced. The pack search lists the executable's folder for .sem files and succeeds when
 * exactly one turns up. The two replacement tests read file metadata through POSIX calls and
 * change nothing, while on Windows both answer true at once. A refusal returns whatever
 * RenderError::Set returns.
 */
#include "render/targets.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include "hostkit/windows_headers.h"
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "hostkit/utf8_path.h"
#include "render/plan/name_match.h"

namespace fs = std::filesystem;

namespace vexhost {

namespace {

// The folder of the running vexhost; empty where it cannot be known.
fs::path ExecutableFolder() {
#ifdef _WIN32
    std::wstring name(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, name.data(), static_cast<DWORD>(name.size()));
    // A return equal to the buffer size means the path was cut off, so it counts as unknown, just
    // like a return of 0.
    if (length == 0 || length >= name.size()) return {};
    name.resize(length);
    return fs::path(name).parent_path();
#else
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : self.parent_path();
#endif
}

}  // namespace

bool FindPackBesideVexhost(const std::string& target, std::string* pack, RenderError* error) {
    const fs::path folder = ExecutableFolder();
    std::vector<std::string> packs;
    std::error_code ec;
    if (!folder.empty())
        for (const auto& entry : fs::directory_iterator(folder, ec))
            if (entry.path().extension() == ".sem" && entry.is_regular_file(ec))
                packs.push_back(hostkit::Utf8FromPath(entry.path()));
    // Directory order is unspecified; sorting keeps the list in the error message stable.
    std::sort(packs.begin(), packs.end());
    if (packs.size() == 1) {
        *pack = packs[0];
        return true;
    }
    if (packs.empty())
        return error->Set(
            kRenderPackError,
            "no pack named, and none beside vexhost (" + hostkit::Utf8FromPath(folder) +
                "): name it first, as in vexhost render \"Vexlow II.sem\" " + target + " ...");
    return error->Set(kRenderPackError, "no pack named, and several beside vexhost: " +
                                            QuotedList(packs, "and") + "; name one first");
}

bool MayReplace(const std::string& target, RenderError* error) {
#ifdef _WIN32
    (void)target;
    (void)error;
    return true;
#else
    struct stat link {};
    // lstat looks at the name itself, so a dangling link still counts as existing. A failed lookup
    // is taken as nothing to replace.
    if (lstat(target.c_str(), &link) != 0) return true;
    auto refuse = [&](const std::string& why, const std::string& todo) {
        return error->Set(kRenderWriteError, "'" + target + "' " + why + ": " + todo +
                                                 ", or give --force to replace it all the same");
    };
    // Tested first, since the mode, owner and link count read below would describe the link and
    // not its target.
    if (S_ISLNK(link.st_mode)) {
        std::error_code ec;
        const std::string to = fs::read_symlink(target, ec).string();
        return refuse("is a symbolic link (to '" + to +
                          "'), which render would replace by the file, not write through",
                      "name the file itself");
    }
    // Mode 0444 & 0222 is 0 and is refused; 0644 & 0222 leaves 0200 and passes.
    if ((link.st_mode & 0222) == 0)
        return refuse("is read-only", "make it writable (chmod u+w) if you mean to replace it");
    if (link.st_uid != geteuid())
        return refuse("belongs to another user (uid " + std::to_string(link.st_uid) + ")",
                      "write to a name of your own");
    if (link.st_nlink > 1)
        return refuse("has " + std::to_string(link.st_nlink - 1) +
                          " other name(s) (hard links), which would keep the old content",
                      "remove the other names, or write to a new name");
    return true;
#endif
}

bool CanReplace(const std::string& target, RenderError* error) {
#ifdef _WIN32
    (void)target;
    (void)error;
    return true;
#else
    struct stat file {};
    if (lstat(target.c_str(), &file) != 0) return true;
    std::error_code ec;
    // Made absolute first, because a bare name such as out.bin has an empty parent path.
    fs::path folder = fs::absolute(hostkit::PathFromUtf8(target), ec).parent_path();
    struct stat dir {};
    if (ec || stat(folder.c_str(), &dir) != 0) return true;
    const uid_t user = geteuid();
    // In a folder of mode 1777 owned by uid 0, user 1001 is refused a file of uid 1000 but may
    // replace one of uid 1001.
    if ((dir.st_mode & S_ISVTX) == 0 || user == 0 || file.st_uid == user || dir.st_uid == user)
        return true;
    return error->Set(kRenderWriteError,
                      "cannot write '" + target + "': it belongs to another user (uid " +
                          std::to_string(file.st_uid) + "), in a folder whose sticky bit lets " +
                          "only its owner replace it; write to a name of your own");
#endif
}

}  // namespace vexhost
