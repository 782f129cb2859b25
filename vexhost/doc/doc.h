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

namespace vexhost {

// Writes the reference of every module the pack lists. A module whose audio
// half cannot be made is documented by its registry row alone.
void WriteModuleReference(const hostkit::Pack& pack, std::ostream& out);

// What a manual adds to the pack's own report, read from a notes file of
// tab-separated lines (a '#' starts a comment line). vexhost knows no pack:
// every word about a module comes from here. Lines (MODULE is a name the
// pack lists):
//   title TEXT | intro TEXT                   the page's title and paragraphs
//   about|exact|use MODULE TEXT               what the module does, in a
//                                             musician's words and in exact terms;
//                                             a typical use
//   pin MODULE PINS NAME DOES UNIT RANGE DEFAULT
//                                             one row of the module's pin table:
//                                             PINS is an index, a range A-B or a
//                                             list A,B of pins named NAME
//   param MODULE PINS PLUGIN NAME RANGE DEFAULT HOW
//                                             a DAW plugin's parameter that sets
//                                             those pins, in their row
//   picture MODULE FILE CAPTION [NARROW]      an SVG from the pictures folder, and
//                                             one drawn for narrow screens
//   block TARGET KIND FIELD...                a heading or paragraph (one field) or
//                                             a table's header or row after the
//                                             contents (TARGET *) or at the end of
//                                             a module's section
// Other keys (vexhost render's inputs, feed, unit, gain) are skipped.
struct ManualNotes {
    struct Picture {
        std::string file;
        std::string caption;
        std::string narrow;  // empty: the one picture serves every width
    };
    struct Block {
        std::string kind;  // heading, text, header, row
        std::vector<std::string> cells;
    };
    // One row of a module's pin table: pins of one name.
    struct Pin {
        std::string pins;  // as written: "3", "5-20", "0,2"
        std::vector<int32_t> indexes;
        std::string name, does, unit, range, defaultText;
    };
    // A DAW plugin's parameter, shown in the row of the pins it sets.
    struct Param {
        std::string pins;
        int32_t first = 0;
        std::string plugin, name, range, defaultText, how;
    };
    std::string title;
    std::vector<std::string> intro;
    std::map<std::string, std::string> about;
    std::map<std::string, std::string> exact;
    std::map<std::string, std::string> use;
    std::map<std::string, std::vector<Pin>> pins;
    std::map<std::string, std::vector<Param>> params;
    std::map<std::string, std::vector<Picture>> pictures;
    std::map<std::string, std::vector<Block>> blocks;  // by module name, "*" for the page
};

// Reads a notes file; false with a message naming the line when a line of a
// key it knows is malformed.
bool ReadManualNotes(std::istream& in, ManualNotes* notes, std::string* error);

// Writes the manual as one self-contained HTML page: a contents table, then
// every module with its texts, its pictures (embedded as data: URIs) and one
// table of its pins, with the notes' rows where they give them. `version` is
// the pack's (may be empty). False with a message when a note names a module
// the pack does not list, a pin it does not have or by another name, or a
// picture cannot be read.
bool WriteHtmlManual(const hostkit::Pack& pack, const std::string& version,
                     const ManualNotes& notes, const std::string& picturesDir, std::ostream& out,
                     std::string* error);

// `vexhost doc [--html [--notes FILE] [--pictures DIR]] PACK`: the Markdown
// reference, or the HTML manual. Answers the exit code: 0, 1 when the pack or
// a file cannot be read, 2 for a malformed command line.
int DocCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The usage lines of the command.
extern const char* const kDocSynopsis;

}  // namespace vexhost
