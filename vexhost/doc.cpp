#include "doc.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli.h"
#include "values.h"
#include "version.h"

namespace vexhost {

namespace {

std::string Hex(int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
    return text;
}

// A text as a Markdown code span, readable whatever it holds: control
// characters become \xHH, and in a table the pipe is escaped.
std::string Code(const std::string& text, bool inTable) {
    std::string visible;
    size_t run = 0;
    size_t longest = 0;
    for (unsigned char c : text) {
        run = c == '`' ? run + 1 : 0;
        longest = std::max(longest, run);
        if (c < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            visible += hex;
        } else if (c == '|' && inTable) {
            visible += "\\|";
        } else {
            visible += static_cast<char>(c);
        }
    }
    if (visible.empty()) return "`\"\"`";
    const std::string fence(longest + 1, '`');
    const bool pad = visible.front() == '`' || visible.back() == '`' ||
                     (visible.front() == ' ' && visible.back() == ' ');
    return pad ? fence + " " + visible + " " + fence : fence + visible + fence;
}

// Plain text with the characters Markdown would read as markup escaped.
std::string Plain(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::string("\\`*_[]<>#|").find(c) != std::string::npos) out += '\\';
        out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
    }
    return out;
}

std::string PinFlags(int32_t flags) {
    if (flags == 0) return "—";
    std::string out;
    auto add = [&](const std::string& part) { out += (out.empty() ? "" : ", ") + part; };
    if (flags & IO_UI_COMMUNICATION) add("GUI side");
    if (flags & IO_HOST_FLAG_4) add(Hex(IO_HOST_FLAG_4));
    const int32_t rest = flags & ~(IO_UI_COMMUNICATION | IO_HOST_FLAG_4);
    if (rest != 0) add(Hex(rest));
    return out;
}

// The pin table of a module, or false when its audio half cannot be made.
bool ReadModulePins(const Pack& pack, int32_t index, std::vector<PinInfo>* pins) {
    VxHandle* handle = pack.MakeModule(index, VX_KIND_AUDIO, nullptr, 0);
    if (!CheckHandle(handle, VX_KIND_AUDIO).empty()) return false;
    auto* plug = reinterpret_cast<VxAudioPlug*>(handle);
    *pins = ReadPins(plug);
    plug->close(plug);
    return true;
}

std::string Base64(const std::string& bytes) {
    static const char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t n = std::min<size_t>(3, bytes.size() - i);
        uint32_t group = 0;
        for (size_t k = 0; k < 3; ++k)
            group = (group << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
        for (size_t k = 0; k < 4; ++k)
            out += k <= n ? kDigits[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
    return out;
}

// An anchor name for a module: its index, which is unique and plain.
std::string Anchor(const ModuleInfo& info) {
    return "module-" + std::to_string(info.index);
}

std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) return fields;
        start = tab + 1;
    }
}

// The page's look: plain, readable on screen and on paper.
const char kStyle[] = R"(
body { font: 16px/1.5 system-ui, "Segoe UI", Helvetica, Arial, sans-serif; color: #1d2430;
       max-width: 62rem; margin: 0 auto; padding: 1.5rem 1.5rem 4rem; background: #fbfbfa; }
h1 { font-size: 2rem; margin: 0 0 .25rem; }
h1 small { font-size: 1rem; color: #667; font-weight: normal; }
h2 { font-size: 1.35rem; margin: 2.5rem 0 .5rem; padding-top: .75rem; border-top: 1px solid #dde; }
h2 .index { color: #889; font-weight: normal; margin-right: .4rem; }
code { font: .9em ui-monospace, Consolas, monospace; background: #eef0f3; padding: 0 .25em;
       border-radius: 3px; }
table { border-collapse: collapse; margin: .75rem 0; font-size: .92rem; }
th, td { border: 1px solid #d5d9e0; padding: .25rem .6rem; text-align: left; vertical-align: top; }
th { background: #eef0f3; }
td.num { text-align: right; }
.meta { color: #667; font-size: .9rem; }
figure { margin: 1rem 0; }
figure img { max-width: 100%; border: 1px solid #d5d9e0; background: #fff; }
figcaption { font-size: .9rem; color: #445; }
nav table td:first-child { text-align: right; }
)";

// Marks the page once every image has loaded, or names those that did not,
// so that a browser run can check the page.
const char kImageCheck[] = R"(
window.addEventListener("load", function () {
  var broken = [];
  for (var i = 0; i < document.images.length; i++) {
    var image = document.images[i];
    if (!image.complete || image.naturalWidth === 0) broken.push(image.alt);
  }
  document.body.setAttribute("data-images",
      broken.length ? "broken: " + broken.join("; ") : "loaded " + document.images.length);
});
)";

}  // namespace

bool ReadManualNotes(std::istream& in, ManualNotes* notes, std::string* error) {
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> f = SplitTabs(line);
        const std::string& kind = f[0];
        if (kind == "title" && f.size() == 2) {
            notes->title = f[1];
        } else if (kind == "intro" && f.size() == 2) {
            notes->intro.push_back(f[1]);
        } else if (kind == "about" && f.size() == 3) {
            notes->about[f[1]] = f[2];
        } else if (kind == "picture" && f.size() == 4) {
            notes->pictures[f[1]].push_back({f[2], f[3]});
        } else if (kind == "block" && f.size() >= 4 &&
                   (((f[2] == "heading" || f[2] == "text") && f.size() == 4) || f[2] == "header" ||
                    f[2] == "row")) {
            notes->blocks[f[1]].push_back({f[2], std::vector<std::string>(f.begin() + 3, f.end())});
        } else {
            *error = "line " + std::to_string(number) +
                     ": expected title, intro, about, picture or block with its tab-separated "
                     "fields";
            return false;
        }
    }
    return true;
}

// Headings, paragraphs and tables, in the order the notes give them; a header
// line starts a table, the row lines after it fill it.
void WriteBlocks(const std::vector<ManualNotes::Block>& blocks, const char* heading,
                 std::ostream& out) {
    bool inTable = false;
    for (const ManualNotes::Block& block : blocks) {
        const bool tableLine = block.kind == "header" || block.kind == "row";
        if (inTable && (!tableLine || block.kind == "header")) out << "</table>\n";
        if (!tableLine) {
            inTable = false;
            if (block.kind == "heading")
                out << "<" << heading << ">" << MarkupText(block.cells[0]) << "</" << heading
                    << ">\n";
            else
                out << "<p>" << MarkupText(block.cells[0]) << "</p>\n";
            continue;
        }
        if (!inTable || block.kind == "header") out << "<table>\n";
        inTable = true;
        const char* cell = block.kind == "header" ? "th" : "td";
        out << "<tr>";
        for (const std::string& text : block.cells)
            out << "<" << cell << ">" << MarkupText(text) << "</" << cell << ">";
        out << "</tr>\n";
    }
    if (inTable) out << "</table>\n";
}

bool WriteHtmlManual(const Pack& pack, const std::string& version, const ManualNotes& notes,
                     const std::string& picturesDir, std::ostream& out, std::string* error) {
    const std::vector<ModuleInfo> modules = pack.List();
    std::set<std::string> names;
    for (const ModuleInfo& m : modules) names.insert(m.name);
    for (const auto& [name, blocks] : notes.blocks) {
        if (name != "*" && !names.count(name)) {
            *error = "the notes add text to \"" + name + "\", which the pack does not list";
            return false;
        }
    }
    for (const auto& [name, text] : notes.about) {
        if (!names.count(name)) {
            *error = "the notes describe \"" + name + "\", which the pack does not list";
            return false;
        }
    }
    std::map<std::string, std::vector<std::string>> images;
    for (const auto& [name, pictures] : notes.pictures) {
        if (!names.count(name)) {
            *error = "the notes give a picture of \"" + name + "\", which the pack does not list";
            return false;
        }
        for (const ManualNotes::Picture& picture : pictures) {
            const std::string path =
                picturesDir.empty() ? picture.file : picturesDir + "/" + picture.file;
            std::ifstream file(path, std::ios::binary);
            if (!file) {
                *error = "cannot read the picture " + path;
                return false;
            }
            const std::string bytes((std::istreambuf_iterator<char>(file)),
                                    std::istreambuf_iterator<char>());
            images[name].push_back("data:image/svg+xml;base64," + Base64(bytes));
        }
    }

    const std::string title = notes.title.empty() ? std::string("Module manual") : notes.title;
    out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        << "<title>" << MarkupText(title) << (version.empty() ? "" : " " + MarkupText(version))
        << " — modules</title>\n<style>" << kStyle << "</style>\n<script>" << kImageCheck
        << "</script>\n</head>\n<body>\n";
    out << "<h1>" << MarkupText(title);
    if (!version.empty()) out << " <small>version " << MarkupText(version) << "</small>";
    out << "</h1>\n";
    for (const std::string& paragraph : notes.intro)
        out << "<p>" << MarkupText(paragraph) << "</p>\n";
    if (const auto page = notes.blocks.find("*"); page != notes.blocks.end())
        WriteBlocks(page->second, "h2", out);

    out << "<nav>\n<table>\n<tr><th>#</th><th>Module</th><th>What it does</th></tr>\n";
    for (const ModuleInfo& m : modules) {
        const auto about = notes.about.find(m.name);
        std::string first = about == notes.about.end() ? std::string() : about->second;
        const size_t stop = first.find(". ");
        if (stop != std::string::npos) first = first.substr(0, stop + 1);
        out << "<tr><td>" << m.index << "</td><td><a href=\"#" << Anchor(m) << "\"><code>"
            << MarkupText(m.name) << "</code></a></td><td>" << MarkupText(first) << "</td></tr>\n";
    }
    out << "</table>\n</nav>\n";

    for (const ModuleInfo& m : modules) {
        out << "\n<section id=\"" << Anchor(m) << "\">\n<h2><span class=\"index\">" << m.index
            << "</span><code>" << MarkupText(m.name) << "</code></h2>\n";
        const auto about = notes.about.find(m.name);
        if (about != notes.about.end()) out << "<p>" << MarkupText(about->second) << "</p>\n";
        out << "<p class=\"meta\">Id <code>" << MarkupText(m.id) << "</code>";
        if (!m.about.empty()) out << " · about text: " << MarkupText(m.about);
        out << "</p>\n";
        std::vector<PinInfo> pins;
        if (!ReadModulePins(pack, m.index, &pins)) {
            out << "<p>Not built in this pack: its pins cannot be listed.</p>\n";
        } else if (pins.empty()) {
            out << "<p>No pins.</p>\n";
        } else {
            out << "<table>\n<tr><th>Pin</th><th>Name</th><th>Direction</th><th>Type</th>"
                   "<th>Default</th><th>Choices</th><th>Side</th></tr>\n";
            for (const PinInfo& p : pins) {
                out << "<tr><td class=\"num\">" << p.index << "</td><td><code>"
                    << MarkupText(p.name) << "</code></td><td>" << DirectionName(p.direction)
                    << "</td><td>" << DatatypeName(p.datatype) << "</td><td>"
                    << (p.hasDefault ? "<code>" + MarkupText(p.defaultValue) + "</code>" : "—")
                    << "</td><td>" << (p.hasExtra ? MarkupText(p.extra) : "—") << "</td><td>"
                    << (p.flags == 0 ? "audio" : MarkupText(PinFlags(p.flags))) << "</td></tr>\n";
            }
            out << "</table>\n";
        }
        const auto pictures = notes.pictures.find(m.name);
        if (pictures != notes.pictures.end()) {
            for (size_t i = 0; i < pictures->second.size(); ++i) {
                const ManualNotes::Picture& picture = pictures->second[i];
                out << "<figure><img src=\"" << images[m.name][i] << "\" alt=\""
                    << MarkupText(m.name + ": " + picture.file) << "\"><figcaption>"
                    << MarkupText(picture.caption) << "</figcaption></figure>\n";
            }
        }
        if (const auto blocks = notes.blocks.find(m.name); blocks != notes.blocks.end())
            WriteBlocks(blocks->second, "h3", out);
        out << "</section>\n";
    }
    out << "</body>\n</html>\n";
    return true;
}

void WriteModuleReference(const Pack& pack, std::ostream& out) {
    const std::vector<ModuleInfo> modules = pack.List();
    std::vector<std::vector<PinInfo>> pins(modules.size());
    std::vector<bool> built(modules.size());
    for (size_t m = 0; m < modules.size(); ++m)
        built[m] = ReadModulePins(pack, modules[m].index, &pins[m]);

    out << "# Module reference\n\n"
           "Generated by `vexhost doc` from what the pack reports: its registry rows and its "
           "modules' pin tables. Do not edit by hand.\n\n"
           "Pin types: `fsample`, a stream of 32-bit float samples at audio rate; `float`, "
           "`int` and `bool`, control values; `enum`, one of the listed choices; `text`. "
           "Pins flagged *GUI side* belong to the GUI half and have no audio-side pin object. "
           "A module's pin index is the key both halves and the host use.\n\n";
    out << "| Index | Name | Id | Pins |\n|---|---|---|---|\n";
    for (size_t m = 0; m < modules.size(); ++m)
        out << "| " << modules[m].index << " | " << Code(modules[m].name, true) << " | "
            << Code(modules[m].id, true) << " | "
            << (built[m] ? std::to_string(pins[m].size()) : std::string("not built")) << " |\n";

    for (size_t m = 0; m < modules.size(); ++m) {
        const ModuleInfo& info = modules[m];
        out << "\n## " << info.index << " " << Code(info.name, false) << "\n\n";
        out << "- Id: " << Code(info.id, false) << "\n";
        out << "- About: " << (info.about.empty() ? "—" : Plain(info.about)) << "\n";
        out << "- Flags: " << Hex(info.flags) << ", GUI flags: " << Hex(info.guiFlags)
            << ", SDK version: " << info.sdkVersion << "\n\n";
        if (!built[m]) {
            out << "Not built in this pack: `makeModule` answers null for its audio half, so "
                   "its pins cannot be listed.\n";
            continue;
        }
        if (pins[m].empty()) {
            out << "No pins.\n";
            continue;
        }
        out << "| Pin | Name | Direction | Type | Default | Choices | Flags |\n"
               "|---|---|---|---|---|---|---|\n";
        for (const PinInfo& p : pins[m])
            out << "| " << p.index << " | " << Code(p.name, true) << " | "
                << DirectionName(p.direction) << " | " << DatatypeName(p.datatype) << " | "
                << (p.hasDefault ? Code(p.defaultValue, true) : "—") << " | "
                << (p.hasExtra ? Code(p.extra, true) : "—") << " | " << PinFlags(p.flags) << " |\n";
    }
}

const char* const kDocSynopsis =
    "vexhost doc PACK\n"
    "vexhost doc --html [--notes FILE] [--pictures DIR] PACK";

// The module reference in Markdown, or with --html the manual page.
int DocCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    CommandLine cl("doc",
                   "Prints the reference of every module of a pack in Markdown, made from what "
                   "the pack reports; or with --html the manual as one self-contained HTML page.",
                   kDocSynopsis);
    bool html = false;
    std::string notesPath, picturesDir, path;
    CLI::Option* htmlFlag = cl.Flag("--html", &html, "write the HTML manual");
    cl.Text("--notes", &notesPath, "FILE",
            "what the manual adds to the pack's report: title, intro, about and picture lines")
        ->needs(htmlFlag);
    cl.Text("--pictures", &picturesDir, "DIR", "the folder of the pictures the notes name")
        ->needs(htmlFlag);
    cl.Argument("PACK", &path, "the pack file");
    cl.Footer(
        "Exit codes:\n"
        "  0    done\n"
        "  1    the pack, the notes or a picture cannot be read\n"
        "  2    a usage error\n"
        "  9    memory ran out");
    if (const int code = cl.Parse(args, out, err); code != CommandLine::kGoOn) return code;
    Pack pack;
    std::string error;
    if (!pack.Load(path, &error)) {
        cl.Error(err, error);
        return 1;
    }
    if (!html) {
        WriteModuleReference(pack, out);
        return 0;
    }
    ManualNotes notes;
    if (!notesPath.empty()) {
        std::ifstream in(notesPath, std::ios::binary);
        if (!in) {
            cl.Error(err, "cannot read " + notesPath);
            return 1;
        }
        if (!ReadManualNotes(in, &notes, &error)) {
            cl.Error(err, notesPath + ": " + error);
            return 1;
        }
    }
    std::string versionError;
    const std::string version = ReadPackVersion(path, &versionError);
    std::ostringstream page;
    if (!WriteHtmlManual(pack, version, notes, picturesDir, page, &error)) {
        cl.Error(err, error);
        return 1;
    }
    out << page.str();
    return 0;
}

}  // namespace vexhost
