// vexhost opens every file by its UTF-8 path through the host kit's helpers.
#pragma once

#include "../hostkit/utf8_path.h"

namespace vexhost {
using hostkit::NotARegularFile;
using hostkit::OpenFile;
using hostkit::OpenIn;
using hostkit::OpenOut;
using hostkit::PathFromUtf8;
using hostkit::Utf8FromPath;
#ifdef _WIN32
using hostkit::Utf8FromWide;
using hostkit::WideFromUtf8;
#endif
}  // namespace vexhost
