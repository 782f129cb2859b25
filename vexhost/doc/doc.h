// doc/: `vexhost doc`; includes base/, cli/, host/, notes/ (README.md).
//
// vexhost doc: a Markdown reference of every module of a pack, made from
// what the pack itself reports (registry rows and pin tables).
#pragma once

#include <cstdint>
#include <istream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "hostkit/pack.h"
#include "notes/notes_file.h"

namespace vexhost {

// Writes the reference of every module the pack lists. A module whose audio
// half cannot be made is documented by its registry row alone.
void WriteModuleReference(const hostkit::Pack& pack, std::ostream& out);

// Writes the manual as one self-contained HTML page: a contents table, then
// every module with its texts, its pictures (embedded as data: URIs) and one
// table of its pins, with the notes' rows where they give them. `version` is
// the pack's (may be empty). A `front` part (HTML, written as it is) comes
// first, after the title, and the modules follow under a heading of their
// own, "The modules". False with a message when a note names a module the
// pack does not list, a pin it does not have or by another name, or a
// picture cannot be read.
bool WriteHtmlManual(const hostkit::Pack& pack, const std::string& version,
                     const ManualNotes& notes, const std::string& picturesDir, std::ostream& out,
                     std::string* error, const std::string& front = std::string());

// `vexhost doc [--html [--notes FILE] [--pictures DIR] [--front FILE]] PACK`: the Markdown
// reference, or the HTML manual. Answers the exit code: 0, 1 when the pack or
// a file cannot be read, 2 for a malformed command line.
int DocCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The usage lines of the command.
extern const char* const kDocSynopsis;

}  // namespace vexhost
