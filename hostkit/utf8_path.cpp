/*
 * Turns UTF-8 paths into the form the system opens: UTF-16 on Windows, the same bytes elsewhere.
 * PathFromUtf8 hides that difference, so the stream openers and the file check are written once
 * for both. The Windows conversions return an empty string when they cannot convert, and callers
 * get no separate error.
 */
#include "utf8_path.h"

#include <system_error>

#include "windows_headers.h"

namespace hostkit {

#ifdef _WIN32
std::wstring WideFromUtf8(const std::string& text) {
    if (text.empty()) return std::wstring();
    // A text longer than an int can count is no path Windows holds.
    if (text.size() > 0x7FFFFFFF) return std::wstring();
    const int length = static_cast<int>(text.size());
    // The first call only measures, the second fills the buffer. As the length is passed
    // explicitly, no terminating null is counted: the two bytes of "é" give 1.
    const int wide = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    if (wide <= 0) return std::wstring();
    std::wstring result(static_cast<size_t>(wide), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), length, result.data(), wide);
    return result;
}

std::string Utf8FromWide(const std::wstring& text) {
    if (text.empty() || text.size() > 0x7FFFFFFF) return std::string();
    const int length = static_cast<int>(text.size());
    const int bytes =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0) return std::string();
    std::string result(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, result.data(), bytes, nullptr, nullptr);
    return result;
}

std::filesystem::path PathFromUtf8(const std::string& text) {
    return std::filesystem::path(WideFromUtf8(text));
}

std::string Utf8FromPath(const std::filesystem::path& path) {
    // The native form is already UTF-16 here, so no character is lost to the ANSI code page.
    return Utf8FromWide(path.native());
}

std::FILE* OpenFile(const std::string& path, const char* mode) {
    return _wfopen(WideFromUtf8(path).c_str(), WideFromUtf8(mode).c_str());
}
#else
std::filesystem::path PathFromUtf8(const std::string& text) {
    return std::filesystem::path(text);
}

std::string Utf8FromPath(const std::filesystem::path& path) {
    return path.native();
}

std::FILE* OpenFile(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}
#endif

std::ifstream OpenIn(const std::string& path, std::ios::openmode mode) {
    // The stream's constructor adds the input flag itself, so the mode may be binary alone.
    return std::ifstream(PathFromUtf8(path), mode);
}

std::ofstream OpenOut(const std::string& path, std::ios::openmode mode) {
    return std::ofstream(PathFromUtf8(path), mode);
}

std::string NotARegularFile(const std::string& path) {
    if (path.empty()) return "no such file";
    std::error_code ec;
    // Follows symbolic links, so a link to a regular file passes; with `ec` a failure is returned,
    // not thrown.
    const std::filesystem::file_status status = std::filesystem::status(PathFromUtf8(path), ec);
    switch (status.type()) {
        case std::filesystem::file_type::regular: return "";
        case std::filesystem::file_type::not_found: return "no such file";
        case std::filesystem::file_type::directory: return "a directory";
        case std::filesystem::file_type::none:
        case std::filesystem::file_type::unknown:
            // A failed query lands here, and the system's reason says more than the type.
            if (ec) return ec.message();
            return "not a regular file";
        default: return "not a regular file";
    }
}

}  // namespace hostkit
