// vexhost loads a pack and reads its tables through the host kit.
#pragma once

#include "../hostkit/pack.h"

namespace vexhost {
using hostkit::CheckHandle;
using hostkit::DatatypeName;
using hostkit::DirectionName;
using hostkit::kMaxModules;
using hostkit::Listing;
using hostkit::ModuleInfo;
using hostkit::Pack;
using hostkit::PinInfo;
using hostkit::ReadPins;
using hostkit::StateName;
}  // namespace vexhost
