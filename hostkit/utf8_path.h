// A host keeps every text as UTF-8 in std::string, paths included; these
// turn such a path into what the system opens, at the edge. On Windows the
// system's interfaces for any path are the wide ones (UTF-16): every file
// and library is opened through them, so a path of any script works, not
// only those of the ANSI code page. Elsewhere a path is bytes, taken as they
// are given (a Linux file name need not be UTF-8).
//
// Use them wherever a path from outside reaches the system:
//   std::ifstream in(path)            ->  std::ifstream in = OpenIn(path);
//   std::ofstream out(path, mode)     ->  std::ofstream out = OpenOut(path, mode);
//   std::fopen(path.c_str(), mode)    ->  OpenFile(path, mode)
//   std::filesystem::path(path)       ->  PathFromUtf8(path)
//   path.string(), for a message      ->  Utf8FromPath(path)
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace hostkit {

// The path a UTF-8 text names.
std::filesystem::path PathFromUtf8(const std::string& text);
// A path as UTF-8 text, for messages and for handing on.
std::string Utf8FromPath(const std::filesystem::path& path);

// A file opened by its UTF-8 path (test the stream, as after a constructor).
std::ifstream OpenIn(const std::string& path, std::ios::openmode mode = std::ios::binary);
std::ofstream OpenOut(const std::string& path, std::ios::openmode mode = std::ios::binary);
std::FILE* OpenFile(const std::string& path, const char* mode);

// Why `path` is no regular file to read, asked before it is opened (a FIFO
// or a device may block or never end, a directory reads as nothing): "" for
// a regular file, else "no such file", "a directory", "not a regular file"
// or the system's reason.
std::string NotARegularFile(const std::string& path);

#ifdef _WIN32
// UTF-8 and the system's UTF-16, both ways.
std::wstring WideFromUtf8(const std::string& text);
std::string Utf8FromWide(const std::wstring& text);
#endif

}  // namespace hostkit
