/*
 * Turns the tab-separated text of a notes file into one Notes value that serves several readers.
 * ParseNotes splits each line once and offers the same fields to the manual, render, validate and
 * bench readers, which pick their lines by the first field and pass over the rest. The manual,
 * render and bench readers each stop at their own first error, kept with its line number, so one
 * reader's malformed line does not cost the others their data. Line order matters for plugins: a
 * param or port line extends the plugin declared last.
 */
#include "notes/notes_file.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <sstream>

#include "base/values.h"
#include "hostkit/utf8_path.h"

namespace vexhost {

// A module without an entry gets one shared empty record, static so that the reference outlives
// the call. A found record lives in the map, so its reference lasts only as long as that entry
// does.
const ModuleFacts& RenderFacts::Of(const std::string& module) const {
    static const ModuleFacts kNone;
    const auto found = modules.find(module);
    return found == modules.end() ? kNone : found->second;
}

namespace {

using Fields = std::vector<std::string>;

// Keeps empty fields, so a field's position is its column: a trailing tab gives a last, empty
// field. The result has at least one field even for an empty line, which is why the line readers
// take f[0] unchecked.
Fields SplitTabs(const std::string& line) {
    Fields fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

// The pin indexes of a pin line's PINS field: "3", "5-20" or "0,2". False for
// anything else, or for more pins than any module has.
bool ParsePinList(const std::string& text, std::vector<int32_t>* indexes) {
    // Limits how many indexes a list yields, not their values: "9999" alone is accepted, while
    // "0-4096" is refused at its 4097th index.
    constexpr int32_t kMost = 4096;
    auto number = [](const std::string& digits, int32_t* value) {
        // Four digits at most keep the value at 9999 or less, so the multiplication below cannot
        // overflow. Leading zeros count: "0007" is 7, "00007" is refused.
        if (digits.empty() || digits.size() > 4) return false;
        *value = 0;
        for (char c : digits) {
            if (c < '0' || c > '9') return false;
            *value = *value * 10 + (c - '0');
        }
        return true;
    };
    indexes->clear();
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        // On the last part comma is npos, and the huge length makes substr take the rest. After a
        // trailing comma start equals the text's size, which substr allows; the empty part is then
        // refused by number.
        const std::string part = text.substr(start, comma - start);
        // Splitting at the first dash leaves "2-3" as the upper end of "1-2-3", and its dash fails
        // the digit test. "5-5" is one index, "7-5" is refused.
        const size_t dash = part.find('-');
        int32_t first = 0;
        int32_t last = 0;
        if (dash == std::string::npos) {
            if (!number(part, &first)) return false;
            last = first;
        } else if (!number(part.substr(0, dash), &first) || !number(part.substr(dash + 1), &last) ||
                   last < first) {
            return false;
        }
        // Repeats are kept in the order written: "0-2,1" gives 0, 1, 2, 1. A false return can
        // leave the list partly filled, so it is to be used only after true.
        for (int32_t i = first; i <= last; ++i) {
            if (indexes->size() >= static_cast<size_t>(kMost)) return false;
            indexes->push_back(i);
        }
        if (comma == std::string::npos) return true;
        start = comma + 1;
    }
}

// A manual line; false with the error when a line of a key it reads is
// malformed. Any other key is some other reader's: skipped.
bool ManualLine(const Fields& f, ManualNotes* notes, std::string* error) {
    const std::string& kind = f[0];
    auto refuse = [&](const std::string& expected) {
        *error = "expected " + expected;
        return false;
    };
    if (kind == "title") {
        if (f.size() != 2) return refuse("title TEXT");
        notes->title = f[1];
    } else if (kind == "intro") {
        if (f.size() != 2) return refuse("intro TEXT");
        notes->intro.push_back(f[1]);
    } else if (kind == "about" || kind == "exact" || kind == "use") {
        if (f.size() != 3) return refuse(kind + " MODULE TEXT");
        // A later line for the same module replaces the earlier text, whereas pictures, pins,
        // params and blocks are appended in file order.
        auto& texts = kind == "about" ? notes->about : kind == "exact" ? notes->exact : notes->use;
        texts[f[1]] = f[2];
    } else if (kind == "picture") {
        if (f.size() != 4 && f.size() != 5)
            return refuse("picture MODULE FILE CAPTION [NARROW FILE]");
        notes->pictures[f[1]].push_back({f[2], f[3], f.size() == 5 ? f[4] : ""});
    } else if (kind == "pin") {
        ManualNotes::Pin pin;
        if (f.size() != 8 || !ParsePinList(f[2], &pin.indexes))
            return refuse(
                "pin MODULE PINS NAME DOES UNIT RANGE DEFAULT, PINS an index, A-B or A,B");
        pin.pins = f[2];
        pin.name = f[3];
        pin.does = f[4];
        pin.unit = f[5];
        pin.range = f[6];
        pin.defaultText = f[7];
        notes->pins[f[1]].push_back(std::move(pin));
    } else if (kind == "param") {
        std::vector<int32_t> indexes;
        if (f.size() != 8 || !ParsePinList(f[2], &indexes))
            return refuse("param MODULE PINS PLUGIN NAME RANGE DEFAULT HOW");
        // ParsePinList returns true only with at least one index in the list, so indexes[0]
        // exists. It is the first one written: "5-20" stores 5, "4,2" stores 4.
        notes->params[f[1]].push_back({f[2], indexes[0], f[3], f[4], f[5], f[6], f[7]});
    } else if (kind == "block") {
        // A heading or text has exactly one text, a header or row one cell or more. Both are
        // stored alike, as the fields from the fourth on.
        const bool one = f.size() == 4 && (f[2] == "heading" || f[2] == "text");
        const bool cells = f.size() >= 4 && (f[2] == "header" || f[2] == "row");
        if (!one && !cells)
            return refuse("block TARGET heading|text TEXT, or block TARGET header|row CELL...");
        notes->blocks[f[1]].push_back({f[2], Fields(f.begin() + 3, f.end())});
    }
    return true;
}

// A number of a plugin line: the float it was written as.
bool PluginNumber(const std::string& text, float* value) {
    // Infinity and NaN are refused whatever ParseFloat accepts, so the check of min, def and max
    // below compares finite numbers.
    return ParseFloat(text, value) && std::isfinite(*value);
}

// A plugin line (plugin-facts, plugin-param, plugin-port); false with the
// error when it is malformed.
bool PluginLine(const Fields& f, RenderFacts* facts, std::string* error) {
    const std::string& key = f[0];
    auto fail = [&](const std::string& why) {
        *error = "`" + key + "` " + why;
        return false;
    };
    // An absent value has to be written "-", because an empty field is refused just below; it is
    // stored as an empty string.
    auto none = [](const std::string& field) { return field == "-" ? std::string() : field; };
    // Runs before the key is examined, so an unknown plugin- key with an empty field is an error,
    // while one without is skipped further down.
    for (size_t k = 1; k < f.size(); ++k)
        if (f[k].empty()) return fail("has an empty field " + std::to_string(k));
    std::vector<PluginNotes>& plugins = facts->plugins;
    if (key == "plugin-facts") {
        if (f.size() != 5) return fail("takes SLUG, NAME, MODULE and VOICES");
        PluginNotes plugin;
        plugin.slug = f[1];
        plugin.name = f[2];
        plugin.module = f[3];
        if (!ParseIndex(f[4], &plugin.voices) || plugin.voices < 1 || plugin.voices > 16)
            return fail("gives " + f[4] + " voices, not 1 to 16");
        for (const PluginNotes& other : plugins)
            if (other.slug == plugin.slug) return fail("names the plugin '" + f[1] + "' twice");
        // Until the next `plugin-facts` line this entry is plugins.back(), the one that param and
        // port lines must name.
        plugins.push_back(std::move(plugin));
        return true;
    }
    if (key != "plugin-param" && key != "plugin-port") return true;
    // With plugins a and then b declared, a line for a is refused although a exists. The size test
    // comes first, since f[1] may be missing.
    if (f.size() < 2 || plugins.empty() || plugins.back().slug != f[1])
        return fail("does not follow the `plugin-facts` line of its plugin");
    PluginNotes& plugin = plugins.back();
    if (key == "plugin-param") {
        PluginNotes::Param p;
        // The key and its 17 fields make 18; whatever follows from f[18] on is the choices.
        if (f.size() < 18) return fail("takes 17 fields and the choices");
        p.symbol = f[2];
        p.name = f[3];
        p.unit = none(f[4]);
        p.kind = f[5];
        if (p.kind != "number" && p.kind != "toggle" && p.kind != "choice")
            return fail("gives the kind '" + p.kind + "'");
        if (!PluginNumber(f[6], &p.min) || !PluginNumber(f[7], &p.max) ||
            !PluginNumber(f[8], &p.def) || !PluginNumber(f[9], &p.taper) ||
            !PluginNumber(f[12], &p.divisor) || !PluginNumber(f[16], &p.offValue) ||
            !(p.min <= p.def && p.def <= p.max))
            return fail("of '" + p.symbol + "' has a malformed number");
        p.pin = none(f[10]);
        p.map = none(f[11]);
        p.by = none(f[13]);
        if (f[14] != "-") {
            std::istringstream list(f[14]);
            std::string item;
            while (std::getline(list, item, ',')) {
                float d = 0;
                if (!PluginNumber(item, &d)) return fail("of '" + p.symbol + "': bad divisors");
                p.divisors.push_back(d);
            }
        }
        p.offBy = none(f[15]);
        p.output = none(f[17]);
        p.choices.assign(f.begin() + 18, f.end());
        if (p.kind == "choice" && p.choices.empty())
            return fail("of '" + p.symbol + "': a choice without choices");
        plugin.params.push_back(std::move(p));
        return true;
    }
    if (f.size() != 12 || (f[2] != "in" && f[2] != "out"))
        return fail(
            "takes SLUG, in|out, SYMBOL, NAME, VOICE, PIN, THROUGH, PLUS, UNLESS, WHEN "
            "and AUX");
    PluginNotes::Port port;
    port.symbol = f[3];
    port.name = f[4];
    port.pin = none(f[6]);
    port.plus = none(f[8]);
    port.unless = none(f[9]);
    port.when = none(f[10]);
    port.aux = f[11] == "aux";
    if (!ParseIndex(f[5], &port.voice) || port.voice >= plugin.voices)
        return fail("of '" + port.symbol + "' names no voice of the plugin");
    // A port can copy only an input read before it: with two inputs so far, 0 and 1 are accepted.
    // The port itself is added after this check, so it cannot name itself. "-1" leaves through at
    // its initial value.
    if (f[7] != "-1" && (!ParseIndex(f[7], &port.through) ||
                         port.through >= static_cast<int32_t>(plugin.inputs.size())))
        return fail("of '" + port.symbol + "' copies no input port of the plugin");
    (f[2] == "in" ? plugin.inputs : plugin.outputs).push_back(std::move(port));
    return true;
}

// A render line (inputs, feed, unit, gain); false with the error when it is
// malformed or says a thing twice (`said` holds what was said, by key and
// module, and pin). Any other key is skipped.
bool RenderLine(const Fields& f, RenderFacts* facts,
                std::set<std::pair<std::string, std::string>>* said, std::string* error) {
    const std::string& key = f[0];
    auto fail = [&](const std::string& why) {
        *error = why;
        return false;
    };
    // The key is part of the entry, so an `inputs` and a `feed` line for one module do not clash.
    // `gain` lines are not passed through here, and a module may have several.
    auto once = [&](const std::string& what) {
        if (said->insert({key, what}).second) return true;
        return fail("a second `" + key + "` line for " + what);
    };
    // A search from position 0 backwards can match only at the start, so this is a prefix test.
    if (key.rfind("plugin-", 0) == 0) return PluginLine(f, facts, error);
    const bool ours = key == "inputs" || key == "feed" || key == "unit" || key == "gain";
    if (!ours) return true;
    for (size_t k = 1; k < f.size(); ++k)
        if (f[k].empty()) return fail("`" + key + "` has an empty field " + std::to_string(k));
    if (f.size() < 2) return fail("`" + key + "` names no module");
    // Creates the module's record on its first line, before the rest of that line is checked, so a
    // refused line can leave a record behind.
    ModuleFacts& m = facts->modules[f[1]];
    if (key == "inputs") {
        if (f.size() < 3) return fail("`inputs` names no pin");
        if (!once("\"" + f[1] + "\"")) return false;
        m.inputs.assign(f.begin() + 2, f.end());
        for (size_t a = 0; a < m.inputs.size(); ++a)
            for (size_t b = a + 1; b < m.inputs.size(); ++b)
                if (m.inputs[a] == m.inputs[b])
                    return fail("`inputs` names \"" + m.inputs[a] + "\" twice");
    } else if (key == "feed") {
        if (f.size() != 3) return fail("`feed` takes MODULE and TEXT");
        if (!once("\"" + f[1] + "\"")) return false;
        m.feed = f[2];
    } else if (key == "unit") {
        if (f.size() != 4) return fail("`unit` takes MODULE, PIN and UNIT");
        if (!once("\"" + f[1] + "\" pin \"" + f[2] + "\"")) return false;
        m.units[f[2]] = f[3];
    } else {
        if (f.size() != 4) return fail("`gain` takes MODULE, INPUT PIN and OUTPUT PIN");
        m.gains.emplace_back(f[2], f[3]);
    }
    return true;
}

// Reports no error, unlike the other readers: a malformed line still yields a note, with its line
// number and wellFormed false. Test wellFormed before using id, pin or value.
SettingNote SettingLine(const Fields& f, int line) {
    SettingNote s;
    s.line = line;
    s.wellFormed = f.size() == 4 && !f[1].empty() && !f[2].empty() && ParseFloat(f[3], &s.value) &&
                   std::isfinite(s.value);
    if (s.wellFormed) {
        s.id = f[1];
        s.pin = f[2];
    }
    return s;
}

// A bench line; false with the error when it is malformed or names a case
// a second time.
bool BenchLine(const Fields& f, std::map<std::string, BenchCase>* cases, std::string* error) {
    // The size test guards f[2] below. Three fields are enough: such a case has no pins.
    if (f.size() < 3 || std::any_of(f.begin() + 1, f.end(),
                                    [](const std::string& field) { return field.empty(); })) {
        *error = "a bench line is bench, MODULE-ID, CASE-KEY and the case's pins";
        return false;
    }
    // emplace leaves an existing entry alone, so the first line's case stays. The case key alone
    // decides, so the same key under another module id is also a second line.
    if (!cases->emplace(f[2], BenchCase{f[1], {f.begin() + 3, f.end()}}).second) {
        *error = "a second bench line for '" + f[2] + "'";
        return false;
    }
    return true;
}

}  // namespace

// What a reader stored before its first error stays in the result, so check manualError,
// renderError and benchError before relying on their parts.
Notes ParseNotes(const std::string& text) {
    Notes notes;
    std::set<std::pair<std::string, std::string>> said;  // render's (key, module [+ pin])
    std::istringstream in(text);
    std::string line;
    // Blank and comment lines are counted too, so the number in an error is the line's place in
    // the file.
    for (int number = 1; std::getline(in, line); ++number) {
        // getline strips only the newline; a carriage return left on would end up in the last
        // field, where "aux" would no longer match.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const Fields f = SplitTabs(line);
        std::string error;
        if (!notes.manualError && !ManualLine(f, &notes.manual, &error))
            notes.manualError = {number, error};
        if (!notes.renderError && !RenderLine(f, &notes.render, &said, &error))
            notes.renderError = {number, error};
        // validate's and the bench's lines are those of their key and a tab.
        if (f[0] == "validate" && f.size() > 1) notes.settings.push_back(SettingLine(f, number));
        if (f[0] == "bench" && f.size() > 1 && !notes.benchError &&
            !BenchLine(f, &notes.benchCases, &error))
            notes.benchError = {number, error};
    }
    return notes;
}

// After ReadFailed, whatever text was obtained is still parsed, though the result is false; after
// any other error *notes is left untouched. The error pointer must be valid, as its kind is read
// when the read fails.
bool ReadNotesFile(const std::string& path, Notes* notes, WholeFileError* error) {
    std::string text;
    const bool read = ReadWholeFile(path, kMaxNotesBytes, &text, error);
    if (read || error->kind == WholeFileError::Kind::ReadFailed) *notes = ParseNotes(text);
    return read;
}

// Only the last extension is replaced: "a.1.bin" gives "a.1.notes.tsv". A name without one has it
// appended.
std::string NotesFileBeside(const std::string& packPath) {
    std::filesystem::path path = hostkit::PathFromUtf8(packPath);
    path.replace_extension(".notes.tsv");
    return hostkit::Utf8FromPath(path);
}

}  // namespace vexhost
