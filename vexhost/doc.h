// vexhost doc: a Markdown reference of every module of a pack, made from
// what the pack itself reports (registry rows and pin tables).
#pragma once

#include <istream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "loader.h"

namespace vexhost {

// Writes the reference of every module the pack lists. A module whose audio
// half cannot be made is documented by its registry row alone.
void WriteModuleReference(const Pack& pack, std::ostream& out);

// What a manual adds to the pack's own report, read from a notes file of
// tab-separated lines (a '#' starts a comment line):
//   title TEXT | intro TEXT | about MODULE TEXT | picture MODULE FILE CAPTION
// FILE is an SVG in the pictures folder. vexhost knows no pack: every word
// about a module comes from here.
struct ManualNotes {
    struct Picture {
        std::string file;
        std::string caption;
    };
    // A piece of text placed after the intro ("*") or at the end of a
    // module's section: a heading, a paragraph, or a table's header or row.
    struct Block {
        std::string kind;  // heading, text, header, row
        std::vector<std::string> cells;
    };
    std::string title;
    std::vector<std::string> intro;
    std::map<std::string, std::string> about;
    std::map<std::string, std::vector<Picture>> pictures;
    std::map<std::string, std::vector<Block>> blocks;  // by module name, "*" for the page
};

// Reads a notes file; false with a message naming the line when it is malformed.
// Lines: title TEXT, intro TEXT, about MODULE TEXT, picture MODULE FILE CAPTION,
// and block TARGET KIND FIELD... (TARGET a module or "*"; KIND heading or text
// with one field, header or row with one field per column).
bool ReadManualNotes(std::istream& in, ManualNotes* notes, std::string* error);

// Writes the manual as one self-contained HTML page: a contents table, then
// every module with its description, its pins as a table and its pictures,
// embedded as data: URIs. `version` is the pack's (may be empty). False with
// a message when a note names a module the pack does not list, or a picture
// cannot be read.
bool WriteHtmlManual(const Pack& pack, const std::string& version, const ManualNotes& notes,
                     const std::string& picturesDir, std::ostream& out, std::string* error);

// `vexhost doc [--html [--notes FILE] [--pictures DIR]] PACK`: the Markdown
// reference, or the HTML manual. Answers the exit code: 0, 1 when the pack or
// a file cannot be read, 2 for a malformed command line.
int DocCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

// The usage lines of the command.
extern const char* const kDocSynopsis;

}  // namespace vexhost
