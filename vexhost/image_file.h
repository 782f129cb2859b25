// vexhost reads a library file's headers in place through the host kit.
#pragma once

#include "../hostkit/image_file.h"

namespace vexhost {
using hostkit::CutShort;
using hostkit::ImageKind;
using hostkit::ImageReader;
using hostkit::KindOf;
using hostkit::kMaxHeaderBytes;
}  // namespace vexhost
