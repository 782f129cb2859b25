// The version a pack file carries, read from the file's headers without
// loading it (a few pages, whatever the file's size):
// from the version resource of a Windows DLL (VS_FIXEDFILEINFO's product
// version), or from the "Vexlow" ELF note (type 1) of a Linux shared object.
#pragma once

#include <string>
#include <vector>

namespace vexhost {

// The version text ("2.0.0"), or empty with `error` set when the file is no
// regular file ("cannot be read (a directory)"), cannot be read or carries
// no version.
std::string ReadPackVersion(const std::string& path, std::string* error);

// The same from the file's bytes.
std::string PackVersionOf(const std::vector<unsigned char>& file, std::string* error);

}  // namespace vexhost
