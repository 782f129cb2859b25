// notes/: the pack's notes file, read in one place. It may include base/ and
// the host kit; doc/, render/, validate/ and the bench take what they use of
// it from here.
//
// The notes file is what vexhost learns of a pack beyond what the pack
// itself answers (vexhost knows no pack: every word about a module comes
// from here): tab-separated lines KEY<TAB>FIELD..., a '#' starting a comment
// line, beside the pack as PACK.notes.tsv. Lines (MODULE is a name the pack
// lists, MODULE-ID a module's id):
//
// the manual (vexhost doc --html):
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
// vexhost render:
//   inputs MODULE PIN...                      the main audio inputs, in channel order
//   feed MODULE TEXT                          how to keep the module running
//   unit MODULE PIN UNIT                      what an audio pin carries
//   gain MODULE INPUT OUTPUT                  a gain stage, for the plot
//   plugin-facts SLUG NAME MODULE VOICES      a DAW plugin of the module, for the
//   plugin-param SLUG SYMBOL ...              plugin form (PluginNotes below): its
//   plugin-port SLUG in|out SYMBOL ...        parameters and ports, '-' for none
// vexhost validate:
//   validate MODULE-ID PIN VALUE              a sample-stream setting held in place
//                                             of the pin's default
// the bench:
//   bench MODULE-ID CASE PIN...               the bench's case that times the module,
//                                             and the pins the case sets, in the
//                                             case's order
//
// Each reader's keys are checked apart: a malformed line of one reader's
// keys is that reader's error alone, and every other reader skips it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/whole_file.h"

namespace vexhost {

// The largest notes file read.
constexpr uintmax_t kMaxNotesBytes = uintmax_t{4} << 20;

// The first malformed line of one reader's keys; line 0 when there is none.
struct NoteError {
    int line = 0;
    std::string what;
    explicit operator bool() const { return line != 0; }
    // "line N: WHAT".
    std::string Text() const { return "line " + std::to_string(line) + ": " + what; }
};

// What the manual adds to the pack's own report.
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

// The unit that marks an audio-level signal: sample values, 1.0 full scale.
inline constexpr const char* kUnitDbfs = "dBFS";

// What render knows of a module beyond its pin table.
struct ModuleFacts {
    std::vector<std::string> inputs;           // `inputs`: main audio inputs, in channel order
    std::string feed;                          // `feed`: how to keep the module running
    std::map<std::string, std::string> units;  // `unit`: pin name -> unit
    std::vector<std::pair<std::string, std::string>> gains;  // `gain`: input pin, output pin
};

// A DAW plugin of a module as its table (plugins/facts.h) gives it, for the
// plugin form of render: the same parameters, mapped by the same rule, and
// the same ports.
struct PluginNotes {
    struct Param {
        std::string symbol, name, unit;  // unit "" for none
        std::string kind;                // number, toggle, choice
        float min = 0, max = 0, def = 0, taper = 0;
        std::string pin, map;  // "" for none
        float divisor = 1;
        std::string by;  // divide_by_choice: the choice parameter's symbol
        std::vector<float> divisors;
        std::string offBy;  // the switch that, while off, gives the pin offValue
        float offValue = 0;
        std::string output;  // a meter ("" for an input parameter)
        std::vector<std::string> choices;
    };
    struct Port {
        std::string symbol, name, pin;  // pin "" for a port the plugin copies
        int32_t voice = 0;
        int32_t through = -1;  // outputs: the input port copied (while `when` is off)
        std::string plus;      // outputs: the input pin added to the module's output
        std::string unless;    // ... unless this switch is on
        std::string when;      // outputs: the switch that gives the pin in place of `through`
        bool aux = false;
    };
    std::string slug, name, module;
    int32_t voices = 1;
    std::vector<Param> params;
    std::vector<Port> inputs, outputs;
};

struct RenderFacts {
    std::map<std::string, ModuleFacts> modules;  // by module name
    std::vector<PluginNotes> plugins;            // in the order of the file
    // The facts of one module; an empty record when the notes say nothing of it.
    const ModuleFacts& Of(const std::string& module) const;
};

// One `validate` line, in the order of the file. One that is not MODULE-ID,
// PIN and a finite VALUE is not `wellFormed`.
struct SettingNote {
    int line = 0;
    bool wellFormed = false;
    std::string id, pin;
    float value = 0.0f;
};

// A case of the bench: the registry id of the module it times, and the pins
// it sets (names in the module's table), in the order the case takes them.
struct BenchCase {
    std::string moduleId;
    std::vector<std::string> pins;
};

struct Notes {
    // The manual's keys; the first malformed one ends their reading.
    ManualNotes manual;
    NoteError manualError;
    // render's keys; the first malformed one, or one that says a thing
    // twice, ends their reading.
    RenderFacts render;
    NoteError renderError;
    // validate's lines, each as it is.
    std::vector<SettingNote> settings;
    // The bench's cases by their keys. The first malformed line, or a
    // second line for a case, ends their reading.
    std::map<std::string, BenchCase> benchCases;
    NoteError benchError;
};

// The notes in `text`.
Notes ParseNotes(const std::string& text);

// Reads the notes file `path` (at most kMaxNotesBytes). False with the error
// when it cannot be read; its lines' own errors are the readers' (above).
bool ReadNotesFile(const std::string& path, Notes* notes, WholeFileError* error);

// Where the notes file of a pack is looked for: the pack's file name with its
// extension replaced by ".notes.tsv".
std::string NotesFileBeside(const std::string& packPath);

}  // namespace vexhost
