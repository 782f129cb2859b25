// vexhost doc: a Markdown reference of every module of a pack, made from
// what the pack itself reports (registry rows and pin tables).
#pragma once

#include <ostream>

#include "loader.h"

namespace vexhost {

// Writes the reference of every module the pack lists. A module whose audio
// half cannot be made is documented by its registry row alone.
void WriteModuleReference(const Pack& pack, std::ostream& out);

}  // namespace vexhost
