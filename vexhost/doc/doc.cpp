#include "doc/doc.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/markup_text.h"
#include "base/values.h"
#include "cli/command_line.h"
#include "host/pack_version.h"
#include "notes/notes_file.h"

namespace vexhost {

namespace {

// The largest picture the manual reads, and the largest front part (which
// holds the plugins' pictures).
constexpr uintmax_t kMaxPictureBytes = uintmax_t{16} << 20;
constexpr uintmax_t kMaxFrontBytes = uintmax_t{64} << 20;

// Why a file the manual reads (`what` names its kind for the message) could
// not be read, in parentheses.
std::string WhyNotRead(const WholeFileError& error, uintmax_t limit, const char* what) {
    switch (error.kind) {
        case WholeFileError::Kind::NotAFile: return "(" + error.notAFile + ")";
        case WholeFileError::Kind::TooLarge:
            return "(larger than " + std::to_string(limit >> 20) + " MiB, the most " + what +
                   " may hold)";
        case WholeFileError::Kind::CannotOpen: return "(it cannot be opened)";
        default: return "(a read error)";
    }
}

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
    for (unsigned char c : ValidUtf8(text)) {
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
    for (char c : ValidUtf8(text)) {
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
bool ReadModulePins(const hostkit::Pack& pack, int32_t index, std::vector<hostkit::PinInfo>* pins) {
    VxHandle* handle = pack.MakeModule(index, VX_KIND_AUDIO, nullptr, 0);
    if (!hostkit::CheckHandle(handle, VX_KIND_AUDIO).empty()) return false;
    auto* plug = reinterpret_cast<VxAudioPlug*>(handle);
    *pins = hostkit::ReadPins(plug);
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
std::string Anchor(const hostkit::ModuleInfo& info) {
    return "module-" + std::to_string(info.index);
}

// The page's look: plain, readable on a desktop, a phone and paper. Below
// 40rem the tables turn into stacked cards, each cell under its label.
const char kStyle[] = R"(
body { font: 16px/1.55 system-ui, "Segoe UI", Helvetica, Arial, sans-serif; color: #1d2430;
       max-width: 72rem; margin: 0 auto; padding: 1.5rem 1.5rem 4rem; background: #fbfbfa; }
h1 { font-size: 2rem; margin: 0 0 .25rem; }
h1 small { font-size: 1rem; color: #667; font-weight: normal; }
h2 { font-size: 1.35rem; margin: 2.5rem 0 .5rem; padding-top: .75rem; border-top: 1px solid #dde; }
h2 .index { color: #889; font-weight: normal; margin-right: .4rem; }
h3 { font-size: 1.1rem; margin: 1.5rem 0 .4rem; }
code { font: .9em ui-monospace, Consolas, monospace; background: #eef0f3; padding: 0 .25em;
       border-radius: 3px; overflow-wrap: anywhere; }
p.lead { font-size: 1.05rem; }
.exact, .use { margin: .6rem 0; padding: .4rem .8rem; border-left: 3px solid #c3cad6;
               background: #f3f5f8; }
.use { border-left-color: #8fb59a; background: #f2f7f3; }
.exact b, .use b { display: block; font-size: .8rem; text-transform: uppercase;
                   letter-spacing: .04em; color: #556; }
table { border-collapse: collapse; margin: .75rem 0; font-size: .92rem; }
th, td { border: 1px solid #d5d9e0; padding: .3rem .6rem; text-align: left; vertical-align: top; }
th { background: #eef0f3; }
td.num { text-align: right; }
table.pins { width: 100%; }
table.pins td:first-child { min-width: 8rem; }
table.pins code.pin { font-weight: 600; }
.host { display: block; color: #6a7180; font-size: .8rem; margin-top: .15rem; }
.param { margin: 0 0 .35rem; }
.param:last-child { margin-bottom: 0; }
.param .how { display: block; color: #6a7180; font-size: .8rem; }
.meta { color: #667; font-size: .9rem; }
details.meta summary { cursor: pointer; }
figure { margin: 1rem 0; }
figure img { display: block; max-width: 100%; height: auto; border: 1px solid #d5d9e0;
             background: #fff; }
figcaption { font-size: .9rem; color: #445; margin-top: .3rem; }
nav table td:first-child { text-align: right; }
nav code { white-space: nowrap; }
h1.part { font-size: 1.6rem; margin: 3.5rem 0 .5rem; padding-top: 1rem;
          border-top: 3px solid #c3cad6; }
nav.toc p { margin: .35rem 0; }
nav.toc a { white-space: nowrap; }
nav.toc p + p { font-size: .9rem; }
table.controls { width: 100%; }
table.controls td:first-child { min-width: 12rem; }
table.controls .range { display: block; color: #3a4150; font-size: .88rem; }
p.glance { margin: .3rem 0 .6rem; padding: .35rem .7rem; background: #eef3fb;
           border-left: 3px solid #7e9cc8; }
section.plugin ul { padding-left: 1.2rem; }
section.plugin li { margin: .3rem 0; }
@media (max-width: 40rem) {
  body { padding: 1rem .8rem 3rem; }
  h1 { font-size: 1.7rem; }
  td, th { overflow-wrap: anywhere; }
  table.cards, table.cards tbody, table.cards tr, table.cards td { display: block; }
  table.cards thead { display: none; }
  table.cards tr { border: 1px solid #d5d9e0; border-radius: 6px; margin: .7rem 0;
                   padding: .35rem .65rem; background: #fff; }
  table.cards td { border: none; padding: .2rem 0; text-align: left; }
  table.cards td[data-label]::before { content: attr(data-label) ": "; font-weight: 600;
                                       color: #445; }
  table.cards td.none { display: none; }
  table.pins td:first-child { font-size: 1rem; border-bottom: 1px solid #e4e7ec;
                              padding-bottom: .3rem; margin-bottom: .15rem; }
  nav table, nav tbody, nav tr { display: block; }
  nav thead { display: none; }
  nav tr { padding: .4rem 0; border-bottom: 1px solid #e4e7ec; }
  nav table td { display: inline; border: none; padding: 0; }
  nav table td:first-child { color: #889; margin-right: .4rem; }
  nav table td:last-child { display: block; font-size: .92rem; }
  table.controls td:first-child { min-width: 0; }
  nav.toc p + p { font-size: .8rem; }
}
)";

// Marks the page once it has loaded, so that a browser run can check it:
// data-images says every image loaded or names those that did not;
// data-width says the page fits the window's width or names what sticks out;
// data-first-screen holds the text a reader sees before scrolling.
const char kPageCheck[] = R"js(
window.addEventListener("load", function () {
  var seen = [], walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT), node;
  while ((node = walk.nextNode())) {
    var range = document.createRange();
    range.selectNodeContents(node);
    var rect = range.getBoundingClientRect();
    if (rect.height > 0 && rect.bottom <= window.innerHeight && node.nodeValue.trim())
      seen.push(node.nodeValue.trim());
    if (rect.top > window.innerHeight) break;
  }
  document.body.setAttribute("data-first-screen", seen.join(" ").replace(/\s+/g, " "));
  var broken = [];
  for (var i = 0; i < document.images.length; i++) {
    var image = document.images[i];
    if (!image.complete || image.naturalWidth === 0) broken.push(image.alt);
  }
  document.body.setAttribute("data-images",
      broken.length ? "broken: " + broken.join("; ") : "loaded " + document.images.length);
  var width = window.innerWidth, wide = document.documentElement.scrollWidth, out = [];
  if (wide > width) {
    var all = document.body.getElementsByTagName("*");
    for (var k = 0; k < all.length && out.length < 5; k++) {
      var box = all[k].getBoundingClientRect();
      if (box.right > width + 0.5 && all[k].parentElement.getBoundingClientRect().right <= width)
        out.push(all[k].tagName.toLowerCase() + " " + Math.round(box.right) + "px");
    }
  }
  document.body.setAttribute("data-width", wide <= width ? "fits " + width
      : "scrolls: " + wide + "px in " + width + "px (" + out.join("; ") + ")");
});
)js";

// SIGXFSZ ignored while it lives, the handler before it back afterwards.
class IgnoreFileSizeSignal {
public:
#ifdef SIGXFSZ
    IgnoreFileSizeSignal() : m_before(std::signal(SIGXFSZ, SIG_IGN)) {}
    ~IgnoreFileSizeSignal() {
        std::signal(SIGXFSZ, m_before == SIG_ERR ? SIG_DFL : m_before);
    }

private:
    void (*m_before)(int);
#else
    IgnoreFileSizeSignal() {}
#endif
};

}  // namespace

namespace {

// Headings, paragraphs and tables, in the order the notes give them; a header
// line starts a table, the row lines after it fill it. Each cell carries its
// column's header as a label, for the stacked cards of narrow screens.
void WriteBlocks(const std::vector<ManualNotes::Block>& blocks, const char* heading,
                 std::ostream& out) {
    bool inTable = false;
    const std::vector<std::string>* header = nullptr;
    for (const ManualNotes::Block& block : blocks) {
        const bool tableLine = block.kind == "header" || block.kind == "row";
        if (inTable && (!tableLine || block.kind == "header")) out << "</tbody>\n</table>\n";
        if (!tableLine) {
            inTable = false;
            header = nullptr;
            if (block.kind == "heading")
                out << "<" << heading << ">" << XmlText(block.cells[0]) << "</" << heading << ">\n";
            else
                out << "<p>" << XmlText(block.cells[0]) << "</p>\n";
            continue;
        }
        if (!inTable || block.kind == "header") {
            out << "<table class=\"cards\">\n";
            if (block.kind == "header") {
                header = &block.cells;
                out << "<thead><tr>";
                for (const std::string& text : block.cells)
                    out << "<th>" << XmlText(text) << "</th>";
                out << "</tr></thead>\n<tbody>\n";
                inTable = true;
                continue;
            }
            out << "<tbody>\n";
        }
        inTable = true;
        out << "<tr>";
        for (size_t i = 0; i < block.cells.size(); ++i) {
            out << "<td";
            if (header && i < header->size() && !(*header)[i].empty())
                out << " data-label=\"" << XmlText((*header)[i]) << "\"";
            out << ">" << XmlText(block.cells[i]) << "</td>";
        }
        out << "</tr>\n";
    }
    if (inTable) out << "</tbody>\n</table>\n";
}

// What a pin is in the host's terms, for the pin table's secondary line:
// "pin 3 · in · fsample · default "-2"", one value per kind where the pins of
// a row differ.
std::string HostTerms(const std::vector<const hostkit::PinInfo*>& pins,
                      const std::string& pinsText) {
    std::string out = (pins.size() == 1 ? "pin " : "pins ") + pinsText;
    auto add = [&](auto value) {
        std::vector<std::string> seen;
        for (const hostkit::PinInfo* p : pins) {
            const std::string v = value(*p);
            if (std::find(seen.begin(), seen.end(), v) == seen.end()) seen.push_back(v);
        }
        std::string joined;
        for (const std::string& v : seen) {
            if (v.empty()) continue;
            joined += (joined.empty() ? "" : ", ") + v;
        }
        if (!joined.empty()) out += " · " + joined;
    };
    add([](const hostkit::PinInfo& p) { return std::string(hostkit::DirectionName(p.direction)); });
    add([](const hostkit::PinInfo& p) { return std::string(hostkit::DatatypeName(p.datatype)); });
    add([](const hostkit::PinInfo& p) {
        return p.hasDefault ? "default \"" + p.defaultValue + "\"" : "";
    });
    add([](const hostkit::PinInfo& p) { return p.hasExtra ? "choices " + p.extra : ""; });
    add([](const hostkit::PinInfo& p) { return p.flags == 0 ? std::string() : PinFlags(p.flags); });
    return out;
}

// The pack's own pin table, for a module the notes say nothing of its pins.
void WriteHostPinTable(const std::vector<hostkit::PinInfo>& pins, std::ostream& out) {
    static const char* const kColumns[] = {"Pin",     "Name",    "Direction", "Type",
                                           "Default", "Choices", "Side"};
    out << "<table class=\"cards\">\n<thead><tr>";
    for (const char* column : kColumns) out << "<th>" << column << "</th>";
    out << "</tr></thead>\n<tbody>\n";
    for (const hostkit::PinInfo& p : pins) {
        const std::string cells[] = {
            std::to_string(p.index),
            "<code>" + XmlText(p.name) + "</code>",
            hostkit::DirectionName(p.direction),
            hostkit::DatatypeName(p.datatype),
            p.hasDefault ? "<code>" + XmlText(p.defaultValue) + "</code>" : "—",
            p.hasExtra ? XmlText(p.extra) : "—",
            p.flags == 0 ? "audio" : XmlText(PinFlags(p.flags)),
        };
        out << "<tr>";
        for (size_t i = 0; i < std::size(cells); ++i)
            out << "<td" << (i == 0 ? " class=\"num\"" : "") << " data-label=\"" << kColumns[i]
                << "\">" << cells[i] << "</td>";
        out << "</tr>\n";
    }
    out << "</tbody>\n</table>\n";
}

// The module's one pin table from the notes: per row what the pins do, their
// unit, range and default, and the DAW plugin's parameters that set them;
// the host's terms go under the name. Pins the notes leave out follow, marked.
void WritePinTable(const std::vector<hostkit::PinInfo>& pins,
                   const std::vector<ManualNotes::Pin>& rows,
                   const std::vector<ManualNotes::Param>& params, std::ostream& out) {
    std::string plugin;
    for (const ManualNotes::Param& p : params)
        if (plugin.empty()) plugin = p.plugin;
    const std::string pluginColumn = plugin.empty() ? "" : "In the plugin " + plugin;
    const std::vector<std::string> columns = {"Pin", "What it does", "Unit", "Range", "Default"};
    out << "<table class=\"pins cards\">\n<thead><tr>";
    for (const std::string& column : columns) out << "<th>" << column << "</th>";
    if (!plugin.empty()) out << "<th>" << XmlText(pluginColumn) << "</th>";
    out << "</tr></thead>\n<tbody>\n";
    // A cell that says nothing ("—") is left out of the narrow screens' cards.
    auto cell = [&](const std::string& label, const std::string& html) {
        out << "<td" << (html == "—" ? " class=\"none\"" : "") << " data-label=\"" << XmlText(label)
            << "\">" << html << "</td>";
    };
    std::vector<bool> described(pins.size());
    for (const ManualNotes::Pin& row : rows) {
        std::vector<const hostkit::PinInfo*> of;
        for (int32_t i : row.indexes) {
            of.push_back(&pins[static_cast<size_t>(i)]);
            described[static_cast<size_t>(i)] = true;
        }
        out << "<tr>";
        out << "<td><code class=\"pin\">" << XmlText(row.name) << "</code><span class=\"host\">"
            << XmlText(HostTerms(of, row.pins)) << "</span></td>";
        cell(columns[1], XmlText(row.does));
        cell(columns[2], XmlText(row.unit));
        cell(columns[3], XmlText(row.range));
        cell(columns[4], XmlText(row.defaultText));
        if (!plugin.empty()) {
            std::string html;
            for (const ManualNotes::Param& p : params) {
                if (std::find(row.indexes.begin(), row.indexes.end(), p.first) == row.indexes.end())
                    continue;
                html += "<div class=\"param\"><b>" + XmlText(p.name) + "</b> " + XmlText(p.range) +
                        ", default " + XmlText(p.defaultText) + "<span class=\"how\">" +
                        XmlText(p.how) + "</span></div>";
            }
            cell(pluginColumn, html.empty() ? "—" : html);
        }
        out << "</tr>\n";
    }
    for (size_t i = 0; i < pins.size(); ++i) {
        if (described[i]) continue;
        const hostkit::PinInfo& p = pins[i];
        out << "<tr class=\"undescribed\"><td><code class=\"pin\">" << XmlText(p.name)
            << "</code><span class=\"host\">" << XmlText(HostTerms({&p}, std::to_string(p.index)))
            << "</span></td>";
        for (size_t c = 1; c < columns.size(); ++c) cell(columns[c], "—");
        if (!plugin.empty()) cell(pluginColumn, "—");
        out << "</tr>\n";
    }
    out << "</tbody>\n</table>\n";
}

// Checks the notes' pin rows and parameters of one module against its pins:
// every index is a pin of the name the row gives, described once, and every
// parameter sets a described pin. An empty message when they fit.
std::string CheckPinNotes(const std::string& module, const std::vector<hostkit::PinInfo>& pins,
                          const std::vector<ManualNotes::Pin>& rows,
                          const std::vector<ManualNotes::Param>& params) {
    std::vector<bool> seen(pins.size());
    const std::string of = " of \"" + module + "\"";
    for (const ManualNotes::Pin& row : rows) {
        for (int32_t i : row.indexes) {
            if (i >= static_cast<int32_t>(pins.size()))
                return "the notes describe pin " + std::to_string(i) + of + ", which has " +
                       std::to_string(pins.size()) + " pins";
            const hostkit::PinInfo& p = pins[static_cast<size_t>(i)];
            if (p.name != row.name)
                return "the notes describe pin " + std::to_string(i) + of + " as \"" + row.name +
                       "\", which the pack calls \"" + p.name + "\"";
            if (seen[static_cast<size_t>(i)])
                return "the notes describe pin " + std::to_string(i) + of + " twice";
            seen[static_cast<size_t>(i)] = true;
        }
    }
    for (const ManualNotes::Param& p : params) {
        if (p.first >= static_cast<int32_t>(pins.size()) || !seen[static_cast<size_t>(p.first)])
            return "the notes give the parameter \"" + p.name + "\" to pin " +
                   std::to_string(p.first) + of + ", which no pin line describes";
    }
    return "";
}

std::string ReadPicture(const std::string& picturesDir, const std::string& file,
                        std::string* error) {
    const std::string path = picturesDir.empty() ? file : picturesDir + "/" + file;
    std::string bytes;
    WholeFileError failed;
    if (!ReadWholeFile(path, kMaxPictureBytes, &bytes, &failed)) {
        *error = "cannot read the picture " + path + " " +
                 WhyNotRead(failed, kMaxPictureBytes, "a picture");
        return "";
    }
    return "data:image/svg+xml;base64," + Base64(bytes);
}

}  // namespace

bool WriteHtmlManual(const hostkit::Pack& pack, const std::string& version,
                     const ManualNotes& notes, const std::string& picturesDir, std::ostream& out,
                     std::string* error, const std::string& front) {
    const std::vector<hostkit::ModuleInfo> modules = pack.List();
    std::set<std::string> names;
    for (const hostkit::ModuleInfo& m : modules) names.insert(m.name);
    auto listed = [&](const auto& byModule, const char* what, bool page) {
        for (const auto& entry : byModule) {
            if ((page && entry.first == "*") || names.count(entry.first)) continue;
            *error = std::string("the notes ") + what + " \"" + entry.first +
                     "\", which the pack does not list";
            return false;
        }
        return true;
    };
    if (!listed(notes.blocks, "add text to", true) || !listed(notes.about, "describe", false) ||
        !listed(notes.exact, "describe", false) || !listed(notes.use, "describe", false) ||
        !listed(notes.pins, "describe the pins of", false) ||
        !listed(notes.params, "give parameters to", false) ||
        !listed(notes.pictures, "give a picture of", false))
        return false;
    // Each picture as a data: URI, and its narrow form where it has one.
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> images;
    for (const auto& [name, pictures] : notes.pictures) {
        for (const ManualNotes::Picture& picture : pictures) {
            const std::string wide = ReadPicture(picturesDir, picture.file, error);
            if (wide.empty()) return false;
            std::string narrow;
            if (!picture.narrow.empty()) {
                narrow = ReadPicture(picturesDir, picture.narrow, error);
                if (narrow.empty()) return false;
            }
            images[name].emplace_back(wide, narrow);
        }
    }
    std::vector<std::vector<hostkit::PinInfo>> pins(modules.size());
    std::vector<bool> built(modules.size());
    static const std::vector<ManualNotes::Pin> kNoPins;
    static const std::vector<ManualNotes::Param> kNoParams;
    auto find = [](const auto& byModule, const std::string& name, const auto& none) -> const auto& {
        const auto it = byModule.find(name);
        return it == byModule.end() ? none : it->second;
    };
    for (size_t i = 0; i < modules.size(); ++i) {
        built[i] = ReadModulePins(pack, modules[i].index, &pins[i]);
        if (!built[i]) continue;
        const std::string problem =
            CheckPinNotes(modules[i].name, pins[i], find(notes.pins, modules[i].name, kNoPins),
                          find(notes.params, modules[i].name, kNoParams));
        if (!problem.empty()) {
            *error = problem;
            return false;
        }
    }

    const std::string title = notes.title.empty() ? std::string("Module manual") : notes.title;
    out << "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        << "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        << "<title>" << XmlText(title) << (version.empty() ? "" : " " + XmlText(version))
        << (front.empty() ? " — modules" : " — manual") << "</title>\n<style>" << kStyle
        << "</style>\n<script>" << kPageCheck << "</script>\n</head>\n<body>\n";
    out << "<h1>" << XmlText(title);
    if (!version.empty()) out << " <small>version " << XmlText(version) << "</small>";
    out << "</h1>\n";
    if (!front.empty()) out << front << "\n<h1 class=\"part\" id=\"modules\">The modules</h1>\n";
    for (const std::string& paragraph : notes.intro) out << "<p>" << XmlText(paragraph) << "</p>\n";

    out << "<nav>\n<table>\n<thead><tr><th>#</th><th>Module</th><th>What it "
           "does</th></tr></thead>\n"
           "<tbody>\n";
    for (const hostkit::ModuleInfo& m : modules) {
        const auto about = notes.about.find(m.name);
        std::string first = about == notes.about.end() ? std::string() : about->second;
        const size_t stop = first.find(". ");
        if (stop != std::string::npos) first = first.substr(0, stop + 1);
        const size_t colon = first.find(": ");
        if (colon != std::string::npos) first = first.substr(0, colon) + ".";
        out << "<tr><td>" << m.index << "</td><td><a href=\"#" << Anchor(m) << "\"><code>"
            << XmlText(m.name) << "</code></a></td><td>" << XmlText(first) << "</td></tr>\n";
    }
    out << "</tbody>\n</table>\n</nav>\n";
    if (const auto page = notes.blocks.find("*"); page != notes.blocks.end())
        WriteBlocks(page->second, "h2", out);

    for (size_t i = 0; i < modules.size(); ++i) {
        const hostkit::ModuleInfo& m = modules[i];
        out << "\n<section id=\"" << Anchor(m) << "\">\n<h2><span class=\"index\">" << m.index
            << "</span><code>" << XmlText(m.name) << "</code></h2>\n";
        if (const auto it = notes.about.find(m.name); it != notes.about.end())
            out << "<p class=\"lead\">" << XmlText(it->second) << "</p>\n";
        if (const auto it = notes.exact.find(m.name); it != notes.exact.end())
            out << "<p class=\"exact\"><b>In exact terms</b>" << XmlText(it->second) << "</p>\n";
        if (const auto it = notes.use.find(m.name); it != notes.use.end())
            out << "<p class=\"use\"><b>Typical use</b>" << XmlText(it->second) << "</p>\n";
        if (const auto it = notes.pictures.find(m.name); it != notes.pictures.end()) {
            for (size_t k = 0; k < it->second.size(); ++k) {
                const ManualNotes::Picture& picture = it->second[k];
                const auto& [wide, narrow] = images[m.name][k];
                out << "<figure>";
                if (!narrow.empty())
                    out << "<picture><source media=\"(max-width: 40rem)\" srcset=\"" << narrow
                        << "\">";
                out << "<img src=\"" << wide << "\" alt=\"" << XmlText(m.name + ": " + picture.file)
                    << "\">";
                if (!narrow.empty()) out << "</picture>";
                out << "<figcaption>" << XmlText(picture.caption) << "</figcaption></figure>\n";
            }
        }
        const auto& rows = find(notes.pins, m.name, kNoPins);
        if (!built[i])
            out << "<p>Not built in this pack: its pins cannot be listed.</p>\n";
        else if (pins[i].empty())
            out << "<p>No pins.</p>\n";
        else if (rows.empty())
            WriteHostPinTable(pins[i], out);
        else
            WritePinTable(pins[i], rows, find(notes.params, m.name, kNoParams), out);
        out << "<details class=\"meta\"><summary>In the host's terms</summary>Id <code>"
            << XmlText(m.id) << "</code>";
        if (!m.about.empty()) out << " · about text: " << XmlText(m.about);
        out << " · flags " << Hex(m.flags) << ", GUI flags " << Hex(m.guiFlags) << "</details>\n";
        if (const auto blocks = notes.blocks.find(m.name); blocks != notes.blocks.end())
            WriteBlocks(blocks->second, "h3", out);
        out << "</section>\n";
    }
    out << "</body>\n</html>\n";
    return true;
}

void WriteModuleReference(const hostkit::Pack& pack, std::ostream& out) {
    const std::vector<hostkit::ModuleInfo> modules = pack.List();
    std::vector<std::vector<hostkit::PinInfo>> pins(modules.size());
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
        const hostkit::ModuleInfo& info = modules[m];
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
        for (const hostkit::PinInfo& p : pins[m])
            out << "| " << p.index << " | " << Code(p.name, true) << " | "
                << hostkit::DirectionName(p.direction) << " | " << hostkit::DatatypeName(p.datatype)
                << " | " << (p.hasDefault ? Code(p.defaultValue, true) : "—") << " | "
                << (p.hasExtra ? Code(p.extra, true) : "—") << " | " << PinFlags(p.flags) << " |\n";
    }
}

const char* const kDocSynopsis =
    "vexhost doc PACK\n"
    "vexhost doc --html [--notes FILE] [--pictures DIR] [--front FILE] PACK";

// The module reference in Markdown, or with --html the manual page.
int DocCommand(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    CommandLine cl("doc",
                   "Prints the reference of every module of a pack in Markdown, made from what "
                   "the pack reports; or with --html the manual as one self-contained HTML page.",
                   kDocSynopsis);
    bool html = false;
    std::string notesPath, picturesDir, frontPath, path;
    CLI::Option* htmlFlag = cl.Flag("--html", &html, "write the HTML manual");
    cl.Text("--notes", &notesPath, "FILE",
            "what the manual adds to the pack's report: its texts, pin rows and pictures")
        ->needs(htmlFlag);
    cl.Text("--pictures", &picturesDir, "DIR", "the folder of the pictures the notes name")
        ->needs(htmlFlag);
    cl.Text("--front", &frontPath, "FILE",
            "an HTML part to put first, before the modules (the DAW plugins' part)")
        ->needs(htmlFlag);
    cl.Argument("PACK", &path, "the pack file");
    cl.Footer(
        "Exit codes:\n"
        "  0    done\n"
        "  1    the pack, the notes, the front part or a picture cannot be read\n"
        "  2    a usage error\n"
        "  9    memory ran out");
    if (const int code = cl.Parse(args, out, err); code != CommandLine::kGoOn) return code;
    // Past the size limit of a file (`ulimit -f`) a write to standard output
    // fails, and says so, instead of the signal ending vexhost.
    const IgnoreFileSizeSignal ignore;
    hostkit::Pack pack;
    std::string error;
    if (!pack.Load(path, &error)) {
        cl.Error(err, error);
        return 1;
    }
    if (!html) {
        WriteModuleReference(pack, out);
        out.flush();
        if (!out) {
            cl.Error(err, "cannot write the reference to standard output");
            return 1;
        }
        return 0;
    }
    Notes notes;
    if (!notesPath.empty()) {
        WholeFileError failed;
        if (!ReadNotesFile(notesPath, &notes, &failed)) {
            cl.Error(err, "cannot read the notes file " + notesPath + " " +
                              WhyNotRead(failed, kMaxNotesBytes, "a notes file"));
            return 1;
        }
        if (notes.manualError) {
            cl.Error(err, notesPath + ": " + notes.manualError.Text());
            return 1;
        }
    }
    std::string front;
    if (!frontPath.empty()) {
        WholeFileError failed;
        if (!ReadWholeFile(frontPath, kMaxFrontBytes, &front, &failed)) {
            cl.Error(err, "cannot read the front part " + frontPath + " " +
                              WhyNotRead(failed, kMaxFrontBytes, "a front part"));
            return 1;
        }
    }
    std::string versionError;
    const std::string version = ReadPackVersion(path, &versionError);
    std::ostringstream page;
    if (!WriteHtmlManual(pack, version, notes.manual, picturesDir, page, &error, front)) {
        cl.Error(err, error);
        return 1;
    }
    out << page.str();
    out.flush();
    if (!out) {
        cl.Error(err, "cannot write the manual to standard output");
        return 1;
    }
    return 0;
}

}  // namespace vexhost
