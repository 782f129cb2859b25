/*
 * Turns the tab-separated notes beside a pack into per-module records for render, and works out
 * the name of that notes file. ReadRenderFacts splits each line, skips keys that are not render's,
 * and stops at the first bad line with its number in the message. Render code then asks
 * RenderFacts::Of for a module by name.
 */
#include "notes/render_facts.h"

#include <filesystem>
#include <set>

#include "hostkit/utf8_path.h"

namespace vexhost {

const ModuleFacts& RenderFacts::Of(const std::string& module) const {
    // Static because a reference is returned: a module without notes gets this one shared empty
    // record, and the lookup adds nothing to the map.
    static const ModuleFacts kNone;
    const auto found = modules.find(module);
    return found == modules.end() ? kNone : found->second;
}

namespace {

// Keeps empty fields, so "a<TAB><TAB>b" gives three. An empty line gives one empty field, so
// element 0 exists for every input.
std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        fields.push_back(
            line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

}  // namespace

bool ReadRenderFacts(std::istream& in, RenderFacts* facts, std::string* error) {
    std::string line;
    std::set<std::pair<std::string, std::string>> said;  // (key, module [+ pin]) given once
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> f = SplitTabs(line);
        const std::string& key = f[0];
        auto fail = [&](const std::string& why) {
            *error = "line " + std::to_string(number) + ": " + why;
            return false;
        };
        // For `unit` the text holds module and pin, so one module may have many `unit` lines but
        // one per pin.
        auto once = [&](const std::string& what) {
            if (said.insert({key, what}).second) return true;
            return fail("a second `" + key + "` line for " + what);
        };
        const bool ours = key == "inputs" || key == "feed" || key == "unit" || key == "gain";
        if (!ours) continue;
        for (size_t k = 1; k < f.size(); ++k)
            if (f[k].empty()) return fail("`" + key + "` has an empty field " + std::to_string(k));
        if (f.size() < 2) return fail("`" + key + "` names no module");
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
            // Not passed through `once`: a module's gain stages add up in file order.
            m.gains.emplace_back(f[2], f[3]);
        }
    }
    return true;
}

std::string NotesFileBeside(const std::string& packPath) {
    std::filesystem::path path = hostkit::PathFromUtf8(packPath);
    // Only the last extension goes: "a.b.so" becomes "a.b.notes.tsv", and a name without one has
    // it appended.
    path.replace_extension(".notes.tsv");
    return hostkit::Utf8FromPath(path);
}

}  // namespace vexhost
