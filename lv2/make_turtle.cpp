// Writes the bundle's Turtle from the pack's own pin tables:
//   vexlow_lv2_turtle PACK BINARY DIR
// loads PACK, makes the audio half of each plugin's module to read its pins,
// and writes DIR/manifest.ttl (naming BINARY as the plugins' library) and
// DIR/vexlow-ii.ttl (every plugin with its ports).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bundle.h"
#include "pack_file.h"

namespace {

using namespace vxlv2;

// Reading pins needs a host callback to make the half with; this one answers every request with 0.
int32_t VX_CALL QuietHost(VxHandle*, int32_t, int32_t, int32_t, int32_t, void*) {
    return 0;
}

// A Turtle string literal.
std::string Quoted(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        // A quote or backslash gets a backslash before it, else it would end the literal or start
        // an escape.
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// A float as Turtle reads it back to the same value.
std::string Number(float value) {
    char text[32];
    // Nine significant digits are enough to tell any two floats apart: 0.1f is written as
    // 0.100000001.
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    std::string s = text;
    // A whole number prints without a point, which Turtle would read as an integer; 1 becomes 1.0,
    // while 1e-05 stays as it is.
    if (s.find_first_of(".eE") == std::string::npos) s += ".0";
    return s;
}

// Appends one plugin's description to `out`. Both failures return before anything is written
// there, with the reason on the error stream.
bool Describe(const PackFile& pack, const PluginRow& row, std::ostream& out) {
    const int32_t index = pack.Find(row.module);
    if (index < 0) {
        std::cerr << "the pack has no module " << row.module << "\n";
        return false;
    }
    VxHandle* handle = pack.makeModule(index, VX_KIND_AUDIO, QuietHost, 0);
    // The header is checked before the cast below, because the kind decides which structure the
    // handle stands for.
    if (!handle || handle->magic != VX_ABI_MAGIC || handle->kind != VX_KIND_AUDIO) {
        std::cerr << "cannot make the audio half of " << row.module << "\n";
        return false;
    }
    auto* module = reinterpret_cast<VxAudioPlug*>(handle);
    std::vector<SEPinProperties> pins;
    for (int32_t i = 0;; ++i) {
        SEPinProperties props{};
        if (!module->get_pin_properties(module, i, &props)) break;
        pins.push_back(props);
    }
    module->close(module);

    // The statement stays open after lv2:port: the loop adds one bracketed block per pin, joined
    // by commas, and the full stop comes after the last.
    out << "\n<" << PluginUri(row) << ">\n"
        << "    a lv2:" << row.lv2Class << " ;\n"
        << "    doap:name " << Quoted(row.module) << " ;\n"
        << "    doap:license <http://opensource.org/licenses/mit> ;\n"
        << "    lv2:project <" << VEXLOW_LV2_URI << "> ;\n"
        << "    lv2:optionalFeature lv2:hardRTCapable , urid:map , opts:options ;\n"
        << "    opts:supportedOption bufsz:maxBlockLength ;\n"
        << "    lv2:port";
    std::map<std::string, int> used;
    for (size_t i = 0; i < pins.size(); ++i) {
        const SEPinProperties& pin = pins[i];
        const PortKind kind = KindOf(pin);
        std::string symbol = SymbolOf(pin.name);
        // Symbols must be unique within a plugin. The count is 0 the first time, so the first pin
        // keeps the plain symbol and a later one gets its index: two pins named "Out" at 1 and 4
        // become out and out_4.
        if (used[symbol]++) symbol += "_" + std::to_string(i);
        const bool input = pin.direction == DR_IN;
        out << (i ? " , [\n" : " [\n");
        out << "        a lv2:" << (input ? "InputPort" : "OutputPort") << " , ";
        switch (kind) {
            case PortKind::Audio: out << "lv2:AudioPort ;\n"; break;
            case PortKind::Cv: out << "lv2:CVPort ;\n"; break;
            case PortKind::Control:
            case PortKind::Choice: out << "lv2:ControlPort ;\n"; break;
            // An unused pin still gets a port, as leaving it out would shift the ports after it
            // away from their pin indices.
            case PortKind::Unused:
                out << "lv2:ControlPort ;\n        lv2:portProperty lv2:connectionOptional , "
                       "pprops:notOnGUI ;\n";
                break;
        }
        out << "        lv2:index " << i << " ;\n"
            << "        lv2:symbol " << Quoted(symbol) << " ;\n"
            << "        lv2:name " << Quoted(pin.name);
        if (kind == PortKind::Cv) out << " ;\n        lv2:portProperty lv2:connectionOptional";
        // Choice ports are left out because they write an integer default of their own below, once
        // their range is known.
        if (input && kind != PortKind::Choice && kind != PortKind::Audio)
            out << " ;\n        lv2:default " << Number(DefaultOf(pin));
        if (kind == PortKind::Choice) {
            // Starting with low above high marks an empty range: if no choice is visited, the
            // limits are not written and the default is not checked against them.
            int32_t low = INT32_MAX, high = INT32_MIN;
            std::ostringstream points;
            bool any = false;
            // The list "Off,On,Auto=5,Max" gives the values 0, 1, 5 and 6, so low ends at 0 and
            // high at 6. The points are kept aside because the default and limits, which need the
            // whole list, are written before them.
            ForEachChoice(pin.datatype_extra, [&](const std::string& name, int32_t value) {
                low = value < low ? value : low;
                high = value > high ? value : high;
                points << (any ? " , " : "") << "[ rdfs:label " << Quoted(name) << " ; rdf:value "
                       << value << " ]";
                any = true;
            });
            // A bool without a choice list gets the range 0 to 1; one with a list keeps the list's
            // values.
            if (pin.datatype == DT_BOOL && !any) {
                low = 0;
                high = 1;
                out << " ;\n        lv2:portProperty lv2:toggled";
            }
            out << " ;\n        lv2:portProperty lv2:integer";
            if (any) out << " , lv2:enumeration";
            if (input) {
                int32_t start = static_cast<int32_t>(DefaultOf(pin));
                // A default outside the range falls back to the lowest value, not the nearest: 9
                // in a range of 0 to 3 becomes 0.
                if (low <= high && (start < low || start > high)) start = low;
                out << " ;\n        lv2:default " << start;
            }
            if (low <= high)
                out << " ;\n        lv2:minimum " << low << " ;\n        lv2:maximum " << high;
            if (any) out << " ;\n        lv2:scalePoint " << points.str();
        }
        out << "\n    ]";
    }
    out << " .\n";
    return true;
}

}  // namespace

// Returns 2 for wrong usage, 1 for a failure and 0 when both files are written. Both texts are
// built in memory first, so a module that cannot be described leaves the files in DIR untouched.
int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: vexlow_lv2_turtle PACK BINARY DIR\n";
        return 2;
    }
    PackFile pack;
    if (!pack.Open(argv[1])) {
        std::cerr << "cannot load the pack " << argv[1] << "\n";
        return 1;
    }
    const std::string dir = argv[3];
    const std::string prefixes =
        "@prefix bufsz: <http://lv2plug.in/ns/ext/buf-size#> .\n"
        "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
        "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
        "@prefix opts: <http://lv2plug.in/ns/ext/options#> .\n"
        "@prefix pprops: <http://lv2plug.in/ns/ext/port-props#> .\n"
        "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
        "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
        "@prefix urid: <http://lv2plug.in/ns/ext/urid#> .\n";

    // Prefixes do not carry over from one Turtle file to another, so the manifest declares the two
    // it uses.
    std::ostringstream manifest;
    manifest << "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
             << "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n";
    std::ostringstream plugins;
    plugins << prefixes << "\n<" << VEXLOW_LV2_URI << ">\n"
            << "    a doap:Project ;\n    doap:name \"Vexlow II\" .\n";
    for (const PluginRow& row : kPlugins) {
        manifest << "\n<" << PluginUri(row) << ">\n    a lv2:Plugin ;\n    lv2:binary <" << argv[2]
                 << "> ;\n    rdfs:seeAlso <vexlow-ii.ttl> .\n";
        if (!Describe(pack, row, plugins)) return 1;
    }
    for (const auto& [name, text] :
         {std::pair{"manifest.ttl", manifest.str()}, std::pair{"vexlow-ii.ttl", plugins.str()}}) {
        // Binary mode keeps line ends the same on every system. The stream does not create DIR,
        // which must exist.
        std::ofstream file(dir + "/" + name, std::ios::binary);
        file << text;
        // Flushing pushes the buffered text out while an error can still be reported; a file that
        // failed to open is caught here too.
        if (!file.flush()) {
            std::cerr << "cannot write " << dir << "/" << name << "\n";
            return 1;
        }
    }
    return 0;
}
