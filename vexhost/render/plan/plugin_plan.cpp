/*
 * Turns the render arguments aimed at a plugin into a plan of pins, files and channels on the
 * module beneath it. The plugin's notes are first made into a Table, and one vector of values,
 * indexed like its parameters, takes the defaults and then the given settings. These are read in
 * full before a pin gets its value, because one parameter's pin value can depend on another's
 * setting. Inputs are placed before outputs, since an output may refer to a feed by its index. The
 * first error ends the work, and the plan may then be partly filled.
 */
#include "render/plan/plugin_plan.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>

#include "hostkit/quantity.h"
#include "plugins/facts.h"
#include "plugins/mapping.h"
#include "plugins/value_text.h"
#include "render/plan/name_match.h"

namespace vexhost {

// Two passes, so that an exact slug later in the list wins over a looser match earlier in it. The
// result points into facts.plugins and holds only as long as that vector is left unchanged.
const PluginNotes* FindPlugin(const RenderFacts& facts, const std::string& key) {
    for (const PluginNotes& p : facts.plugins)
        if (p.slug == key) return &p;
    for (const PluginNotes& p : facts.plugins)
        if (hostkit::SameLetters(p.name, key) || hostkit::SameLetters(p.slug, key)) return &p;
    return nullptr;
}

std::vector<std::string> PluginNames(const RenderFacts& facts) {
    std::vector<std::string> names;
    for (const PluginNotes& p : facts.plugins) {
        names.push_back(p.slug);
        names.push_back(p.name);
    }
    return names;
}

namespace {

// The plugin's parameters as the plugins' own table holds them (the texts
// owned here), for their text entry and their mapping.
class Table {
public:
    // The symbols, names, units, pins and choice texts stay in the notes and are only pointed to,
    // so the plugin must outlive the table and not change meanwhile. The table also points into
    // its own vectors, so it is to be used in place: a copy would still point at the first one's
    // storage.
    bool Make(const PluginNotes& plugin, RenderError* error) {
        const auto& params = plugin.params;
        // Searches the notes rather than m_facts, which is only partly filled during the loop, so
        // a parameter may refer to one that comes after it. The symbol must match exactly here,
        // unlike in Find.
        auto index = [&](const std::string& symbol) {
            for (size_t k = 0; k < params.size(); ++k)
                if (params[k].symbol == symbol) return static_cast<int32_t>(k);
            return -1;
        };
        auto bad = [&](const std::string& what) {
            return error->Set(kRenderNotes,
                              "the notes of the plugin '" + plugin.slug + "' " + what);
        };
        // All three run parallel to the notes' parameters: index k means the same parameter in
        // each, and later in the vector of values.
        m_facts.resize(params.size());
        m_divisors.resize(params.size());
        m_choices.resize(params.size());
        for (size_t k = 0; k < params.size(); ++k) {
            const PluginNotes::Param& n = params[k];
            vxplug::ParamFacts& p = m_facts[k];
            p = vxplug::ParamFacts{};
            p.symbol = n.symbol.c_str();
            p.name = n.name.c_str();
            p.unit = n.unit.c_str();
            p.about = "";
            // A kind that is neither of the two texts becomes a number without an error, whereas
            // an unknown mapping further down fails.
            p.kind = n.kind == "toggle"   ? vxplug::Kind::Toggle
                     : n.kind == "choice" ? vxplug::Kind::Choice
                                          : vxplug::Kind::Number;
            p.min = n.min;
            p.max = n.max;
            p.def = n.def;
            p.taper = n.taper;
            // A null pin, not an empty text, marks a parameter without a pin; the checks below and
            // in MakePluginPlan test the pointer.
            p.pin = n.pin.empty() ? nullptr : n.pin.c_str();
            p.divisor = n.divisor;
            // Index 0 is a real parameter, so -1 stands for none.
            p.by = -1;
            p.offBy = -1;
            p.offValue = n.offValue;
            p.voice = 0;
            p.meter = n.output.empty() ? vxplug::Meter::None : vxplug::Meter::Pin;
            // A parameter with an output is a meter: whatever mapping its notes give is dropped,
            // so it never presets a pin.
            if (n.map.empty() || !n.output.empty())
                p.map = vxplug::Map::None;
            else if (n.map == "value")
                p.map = vxplug::Map::Value;
            else if (n.map == "db_to_amplitude")
                p.map = vxplug::Map::DbToAmplitude;
            else if (n.map == "divide")
                p.map = vxplug::Map::Divide;
            else if (n.map == "divide_by_choice")
                p.map = vxplug::Map::DivideByChoice;
            else if (n.map == "choice")
                p.map = vxplug::Map::Choice;
            else
                return bad("give '" + n.symbol + "' the mapping '" + n.map + "'");
            if (p.map != vxplug::Map::None && !p.pin)
                return bad("map '" + n.symbol + "' to no pin");
            // The index is tested before it is used, since a symbol not found gives -1. A
            // parameter of another kind than toggle is refused too.
            if (!n.offBy.empty()) {
                p.offBy = index(n.offBy);
                if (p.offBy < 0 || params[static_cast<size_t>(p.offBy)].kind != "toggle")
                    return bad("switch '" + n.symbol + "' by '" + n.offBy + "', no switch");
            }
            if (p.map == vxplug::Map::DivideByChoice) {
                p.by = index(n.by);
                // Each choice of the other parameter needs a divisor of its own: one with three
                // choices needs exactly three divisors here, or the notes are refused.
                if (p.by < 0 ||
                    params[static_cast<size_t>(p.by)].choices.size() != n.divisors.size())
                    return bad("divide '" + n.symbol + "' by '" + n.by + "', whose choices and " +
                               "divisors do not match");
                // Copied first and pointed to afterwards, because the assignment may give the
                // vector a new buffer.
                m_divisors[k] = n.divisors;
                p.divisors = m_divisors[k].data();
            }
            for (const std::string& c : n.choices) m_choices[k].push_back(c.c_str());
            // Taken only after the last choice is added, since a growing vector moves its array. A
            // parameter without choices gets null and a count of 0.
            p.choices = m_choices[k].empty() ? nullptr : m_choices[k].data();
            p.choiceCount = static_cast<int32_t>(m_choices[k].size());
        }
        // The facts are complete by now, so the pointer to them stays good for the life of the
        // table.
        m_plugin = vxplug::PluginFacts{};
        m_plugin.params = m_facts.data();
        m_plugin.paramCount = static_cast<int32_t>(m_facts.size());
        return true;
    }

    // The exact symbol is tried over the whole table before the looser match, so a parameter whose
    // name resembles another's symbol cannot take its place. In the second pass the first match in
    // table order wins, by symbol or by name.
    int32_t Find(const std::string& key) const {
        for (size_t k = 0; k < m_facts.size(); ++k)
            if (key == m_facts[k].symbol) return static_cast<int32_t>(k);
        for (size_t k = 0; k < m_facts.size(); ++k)
            if (hostkit::SameLetters(key, m_facts[k].symbol) ||
                hostkit::SameLetters(key, m_facts[k].name))
                return static_cast<int32_t>(k);
        return -1;
    }

    const vxplug::ParamFacts& At(int32_t k) const { return m_facts[static_cast<size_t>(k)]; }
    int32_t Count() const { return static_cast<int32_t>(m_facts.size()); }

    std::string Text(int32_t k, double value) const {
        char text[128];
        vxplug::FormatValue(At(k), value, text, sizeof text);
        return text;
    }

    // What parameter k takes, in the musician's words, with an example.
    std::string Takes(int32_t k) const {
        const vxplug::ParamFacts& p = At(k);
        const std::string symbol = p.symbol;
        if (p.kind == vxplug::Kind::Toggle)
            return "on or off (default " + Text(k, p.def) + "), such as " + symbol + "=on";
        if (p.kind == vxplug::Kind::Choice) {
            // With three choices A, B and C this gives: one of "A" (0), "B" (1) or "C" (2). The
            // separator is empty for the first, " or " for the last and a comma between. The
            // number in brackets is the index that Read stores as the setting.
            std::string out = "one of ";
            for (int32_t c = 0; c < p.choiceCount; ++c)
                out += std::string(c ? c + 1 == p.choiceCount ? " or " : ", " : "") + "\"" +
                       p.choices[c] + "\" (" + std::to_string(c) + ")";
            return out + ", by name or number (default " + Text(k, p.def) + ")";
        }
        const std::string unit = p.unit;
        char lo[32], hi[32], example[32];
        // A whole number asks for 0 decimals and another for 2, so bounds of 0.5 and 20 are
        // treated differently. The unit is left out of both bounds, as the sentence names it once,
        // and is joined to the example so that it can be typed as shown.
        hostkit::FormatQuantity(p.min, std::floor(p.min) == p.min ? 0 : 2, "", lo, sizeof lo);
        hostkit::FormatQuantity(p.max, std::floor(p.max) == p.max ? 0 : 2, "", hi, sizeof hi);
        hostkit::FormatQuantity(p.def, std::floor(p.def) == p.def ? 0 : 2, "", example,
                                sizeof example);
        return std::string("a number") + (unit.empty() ? "" : " of " + unit) + " from " + lo +
               " to " + hi + " (default " + Text(k, p.def) + "), such as " + symbol + "=" +
               example + unit;
    }

    // The setting a typed text names, within the range; false with the
    // message.
    bool Read(int32_t k, const std::string& text, float* value, std::string* error) const {
        // The value is written only on success; after a failure it keeps what it held, and the
        // message tells what the parameter takes.
        const vxplug::ParamFacts& p = At(k);
        const std::string what = std::string(p.name) + " (" + p.symbol + ")";
        double plain = 0;
        // The plugins' own parser has the first say; the loop over the choices runs only where it
        // refuses the text.
        bool read = vxplug::ParseValue(p, text.c_str(), &plain);
        // A choice also by its name before the brackets ("MS" for "MS (1 V = 1 ms)").
        for (int32_t c = 0; !read && p.kind == vxplug::Kind::Choice && c < p.choiceCount; ++c) {
            // For "MS (1 V = 1 ms)" the bracket is found at 2, which leaves "MS". A name without
            // one gives npos, and substr then keeps it whole.
            const std::string name = p.choices[c];
            if (hostkit::SameLetters(text, name.substr(0, name.find(" (")))) {
                plain = c;
                read = true;
            }
        }
        // The finite test has to come before the range test: NaN compares false with both bounds
        // and would pass as within them.
        if (!read || !std::isfinite(plain)) {
            *error = "'" + text + "' is not a value of " + what + "; it takes " + Takes(k);
            return false;
        }
        // A value outside is an error rather than being pulled to the nearest bound. The test uses
        // the double as parsed, before it is narrowed to float.
        if (plain < p.min || plain > p.max) {
            *error = "'" + text + "' is outside the range of " + what + "; it takes " + Takes(k);
            return false;
        }
        *value = vxplug::Clamp(p, static_cast<float>(plain));
        return true;
    }

    // Takes the settings of all parameters, not just the one of k, because a mapping may look at a
    // divisor choice or a switch. The vector needs an entry for each parameter, in table order.
    float PinValueOf(int32_t k, const std::vector<float>& values) const {
        return vxplug::PinValueOf(m_plugin, k, values.data());
    }

private:
    // One entry per parameter; m_plugin points at this array, so it must not be resized after
    // Make.
    std::vector<vxplug::ParamFacts> m_facts;
    std::vector<std::vector<float>> m_divisors;
    // The pointer arrays that the facts' choices refer to; the characters themselves belong to the
    // notes.
    std::vector<std::vector<const char*>> m_choices;
    vxplug::PluginFacts m_plugin{};
};

// A port by symbol or name (symbol first, then letters without case); -1.
int32_t FindPort(const std::vector<PluginNotes::Port>& ports, const std::string& key) {
    for (size_t k = 0; k < ports.size(); ++k)
        if (ports[k].symbol == key) return static_cast<int32_t>(k);
    for (size_t k = 0; k < ports.size(); ++k)
        if (hostkit::SameLetters(ports[k].symbol, key) || hostkit::SameLetters(ports[k].name, key))
            return static_cast<int32_t>(k);
    return -1;
}

std::string PortNames(const std::vector<PluginNotes::Port>& ports) {
    std::vector<std::string> names;
    for (const PluginNotes::Port& p : ports) names.push_back(p.symbol + " (" + p.name + ")");
    return QuotedList(names, "and");
}

// A pin of the module by its exact name; -1.
int32_t PinNamed(const std::vector<hostkit::PinInfo>& pins, const std::string& name) {
    int32_t index = -1;
    // Only a lookup that ends in Found counts; after another outcome the index is ignored,
    // whatever it holds.
    return FindPin(pins, name, &index) == PinLookup::Found ? index : -1;
}

// The nearest whole number of a value within a parameter's range.
int32_t WholeOf(float value) {
    // Halves go up: 2.5 becomes 3 and -2.5 becomes -2. The sum is taken in double because in float
    // a value just under 0.5 could round up to 1.
    const double r = std::floor(static_cast<double>(value) + 0.5);
    // Values beyond the range of int32_t stop at its ends, since converting them directly would be
    // undefined.
    return r >= 2147483647.0 ? INT32_MAX : r <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(r);
}

// The plugin's input ports: each fed from a channel of a file.
bool PlaceInputs(const RenderArgs& args, const PluginNotes& plugin,
                 const std::vector<hostkit::PinInfo>& pins, PlanFiles& files, PinPlan* plan,
                 std::vector<int32_t>* feedOfPort, RenderError* error) {
    const auto& ports = plugin.inputs;
    // Maps a port's index to the index of its feed in the plan; -1 until that feed is added. The
    // outputs use it later.
    feedOfPort->assign(ports.size(), -1);
    std::vector<std::pair<int32_t, InArg>> placed;  // port, where from
    std::vector<InArg> bare;
    for (const InArg& in : args.ins) {
        if (in.pin.empty()) {
            if (in.hasChannel)
                return error->Set(kRenderBadPin,
                                  "--in '" + in.text +
                                      "': a file given without a port feeds the plugin's inputs "
                                      "from all its channels; to pick one channel, name the "
                                      "port: --in \"" +
                                      ports[0].symbol + "=" + in.text + "\"");
            // Held back until every argument is seen, because a port named later on the command
            // line must not be filled by a file given alone.
            bare.push_back(in);
            continue;
        }
        const int32_t port = FindPort(ports, in.pin);
        if (port < 0) {
            std::vector<std::string> names;
            for (const auto& p : ports) names.push_back(p.symbol);
            const std::vector<std::string> close = CloseNames(in.pin, names);
            return error->Set(
                kRenderBadPin,
                "the plugin '" + plugin.slug + "' has no input \"" + in.pin + "\"" +
                    (close.empty() ? "" : "; did you mean " + QuotedList(close) + "?") +
                    " (its inputs: " + PortNames(ports) + ")");
        }
        placed.emplace_back(port, in);
    }
    // Files given alone: the ports not named, in order, channel by channel.
    std::vector<int32_t> open;
    for (size_t k = 0; k < ports.size(); ++k)
        if (std::none_of(placed.begin(), placed.end(),
                         [&](const auto& p) { return p.first == static_cast<int32_t>(k); }))
            open.push_back(static_cast<int32_t>(k));
    // Counts the channels of all bare files, including those beyond the open ports, so the message
    // can tell the true number. With two open ports and files of 1 and 2 channels it ends on 3,
    // the third channel is not placed, and the mismatch is refused below.
    size_t next = 0;
    for (const InArg& in : bare) {
        const int32_t channels = files.Channels(in.file, error);
        if (channels < 0) return false;
        // Channels are numbered from 1, as in the "#1" of the messages.
        for (int32_t c = 1; c <= channels; ++c, ++next) {
            InArg one = in;
            one.channel = c;
            if (next < open.size()) placed.emplace_back(open[next], one);
        }
    }
    // Too few channels fail as well as too many: a mono file given alone for two open ports is not
    // doubled but refused, with an example that names a channel for each.
    if (!bare.empty() && next != open.size()) {
        std::string example;
        for (size_t k = 0; k < ports.size(); ++k)
            example += std::string(k ? " " : "") + "--in \"" + ports[k].symbol + "=" +
                       bare[0].file + "#1\"";
        return error->Set(kRenderBadInput,
                          "the plugin '" + plugin.slug + "' has " + std::to_string(ports.size()) +
                              " inputs (" + PortNames(ports) + "); the files given without a " +
                              "port have " + std::to_string(next) +
                              (next == 1 ? " channel" : " channels") + " for " +
                              std::to_string(open.size()) + " of them: name a channel for each, " +
                              "e.g. " + example);
    }
    // Two sources for one port can only come from named arguments, as bare files fill just the
    // ports left open. The comparison is by index, so a port given once by symbol and once by name
    // is caught.
    for (size_t k = 0; k < ports.size(); ++k) {
        int32_t count = 0;
        for (const auto& [port, in] : placed) count += port == static_cast<int32_t>(k);
        if (count > 1)
            return error->Set(kRenderBadPin,
                              "the input \"" + ports[k].symbol + "\" is given twice");
        if (count == 0)
            return error->Set(kRenderBadInput,
                              "the input \"" + ports[k].symbol + "\" (" + ports[k].name +
                                  ") is given no file; the plugin takes " +
                                  std::to_string(ports.size()) + " inputs: " + PortNames(ports) +
                                  " (a mono file into both: --in \"" + ports[0].symbol +
                                  "=FILE#1\" --in \"" + ports.back().symbol + "=FILE#1\")");
    }
    // The feeds in port order, as the plugin starts its inputs.
    for (size_t k = 0; k < ports.size(); ++k) {
        // The loop above has made sure that each port has exactly one entry, so the search
        // succeeds and its result can be used without a test.
        const auto found = std::find_if(placed.begin(), placed.end(), [&](const auto& p) {
            return p.first == static_cast<int32_t>(k);
        });
        const PluginNotes::Port& port = ports[k];
        const int32_t pin = port.pin.empty() ? -1 : PinNamed(pins, port.pin);
        if (pin < 0 || !pins[static_cast<size_t>(pin)].isAudio())
            return error->Set(kRenderNoModule, "the plugin '" + plugin.slug +
                                                   "' copies its input \"" + port.symbol +
                                                   "\" past the module, whose audio pins render "
                                                   "plays; render has nothing of it to play");
        (*feedOfPort)[k] = static_cast<int32_t>(plan->feeds.size());
        // The index stored for the port is the number of feeds before this push, which is the
        // place of the feed added here.
        plan->feeds.push_back(
            {pin, found->second.file, found->second.channel, port.voice, port.name});
    }
    return true;
}

}  // namespace

bool MakePluginPlan(const RenderArgs& args, const PluginNotes& plugin,
                    const std::vector<hostkit::PinInfo>& pins, PlanFiles& files, PinPlan* plan,
                    RenderError* error) {
    Table table;
    if (!table.Make(plugin, error)) return false;
    plan->voices = plugin.voices;
    // The settings: the defaults, then each one given, as the plugin holds it.
    std::vector<float> values;
    // The defaults come straight from the notes, without the range test that Read gives to typed
    // values.
    for (int32_t k = 0; k < table.Count(); ++k) values.push_back(table.At(k).def);
    // Kept so that a second setting of the same parameter is reported instead of silently
    // replacing the first.
    std::vector<bool> given(values.size(), false);
    for (const SetArg& s : args.sets) {
        const int32_t k = table.Find(s.pin);
        if (k < 0) {
            std::vector<std::string> names;
            std::string all;
            for (int32_t j = 0; j < table.Count(); ++j) {
                // Meters are left out of the names offered, as they cannot be set; one that is
                // named anyway gets its own message further down.
                if (table.At(j).meter != vxplug::Meter::None) continue;
                names.push_back(table.At(j).symbol);
                all += std::string(all.empty() ? "" : ", ") + table.At(j).symbol + " (" +
                       table.At(j).name + ")";
            }
            const std::vector<std::string> close = CloseNames(s.pin, names);
            return error->Set(
                kRenderBadPin,
                "the plugin '" + plugin.slug + "' has no parameter \"" + s.pin + "\"" +
                    (close.empty() ? "" : "; did you mean " + QuotedList(close) + "?") +
                    (all.empty() ? " (it has no parameters)" : " (its parameters: " + all + ")"));
        }
        const vxplug::ParamFacts& p = table.At(k);
        if (p.meter != vxplug::Meter::None)
            return error->Set(kRenderBadPin, std::string(p.name) + " (" + p.symbol +
                                                 ") is a meter the plugin shows; it cannot be set");
        // Goes by the index found, so the symbol and the full name of one parameter count as the
        // same.
        if (given[static_cast<size_t>(k)])
            return error->Set(kRenderBadPin,
                              std::string(p.name) + " (" + p.symbol + ") is given twice");
        given[static_cast<size_t>(k)] = true;
        std::string message;
        if (!table.Read(k, s.value, &values[static_cast<size_t>(k)], &message))
            return error->Set(kRenderBadPin, message);
    }
    // Each parameter's pin, in parameter order, with the value the plugin
    // gives it.
    for (int32_t k = 0; k < table.Count(); ++k) {
        const vxplug::ParamFacts& p = table.At(k);
        // Such a parameter presets no pin of its own, but its setting still counts: it may switch
        // another parameter or an output port.
        if (p.map == vxplug::Map::None || !p.pin) continue;
        const int32_t pin = PinNamed(pins, p.pin);
        if (pin < 0)
            return error->Set(kRenderNotes, "the notes map the parameter '" +
                                                std::string(p.symbol) + "' of '" + plugin.slug +
                                                "' to \"" + p.pin + "\", no pin of the module");
        // Needs the finished settings of all parameters, which is why this is a second loop and
        // not part of reading the arguments.
        const float value = table.PinValueOf(k, values);
        const hostkit::PinInfo& info = pins[static_cast<size_t>(pin)];
        // A pin of either float type gets the value as it is, another type the nearest whole
        // number: 2.6 becomes 3.
        plan->presets.emplace_back(pin, info.datatype == DT_FLOAT || info.datatype == DT_FSAMPLE
                                            ? vexhost::PinValue::Float(value)
                                            : vexhost::PinValue::Int(WholeOf(value)));
    }
    std::vector<int32_t> feedOfPort;
    if (!PlaceInputs(args, plugin, pins, files, plan, &feedOfPort, error)) return false;

    // The outputs: the main ports into a file given alone, or ports by name.
    const auto& ports = plugin.outputs;
    std::vector<std::pair<int32_t, std::string>> outs;  // port, file
    for (const OutArg& o : args.outs) {
        if (o.pin.empty()) {
            // A file given alone takes every main port, so it appears once for each of them.
            // Auxiliary ports are written only when named.
            for (size_t k = 0; k < ports.size(); ++k)
                if (!ports[k].aux) outs.emplace_back(static_cast<int32_t>(k), o.file);
            continue;
        }
        const int32_t port = FindPort(ports, o.pin);
        if (port < 0) {
            std::vector<std::string> names;
            for (const auto& p : ports) names.push_back(p.symbol);
            const std::vector<std::string> close = CloseNames(o.pin, names);
            return error->Set(
                kRenderBadPin,
                "the plugin '" + plugin.slug + "' has no output \"" + o.pin + "\"" +
                    (close.empty() ? "" : "; did you mean " + QuotedList(close) + "?") +
                    " (its outputs: " + PortNames(ports) + ")");
        }
        outs.emplace_back(port, o.file);
    }
    // Also catches a port named beside a file given alone that already covers it, and two files
    // given alone where the plugin has a main port.
    for (size_t a = 0; a < outs.size(); ++a)
        for (size_t b = a + 1; b < outs.size(); ++b)
            if (outs[a].first == outs[b].first)
                return error->Set(kRenderBadPin,
                                  "the output \"" +
                                      ports[static_cast<size_t>(outs[a].first)].symbol +
                                      "\" is given twice");
    for (const auto& [k, file] : outs) {
        const PluginNotes::Port& port = ports[static_cast<size_t>(k)];
        PinPlan::Port form;
        form.voice = port.voice;
        form.label = port.name;
        // A switch is on from 0.5 upwards, judged by the plugin's setting and not by the value its
        // pin gets. A symbol that is not in the table counts as off.
        auto on = [&](const std::string& symbol) {
            const int32_t s = table.Find(symbol);
            return s >= 0 && values[static_cast<size_t>(s)] >= 0.5f;
        };
        int32_t pin = port.pin.empty() ? -1 : PinNamed(pins, port.pin);
        if (!port.pin.empty() && pin < 0)
            return error->Set(kRenderNotes, "the notes give the output '" + port.symbol + "' of '" +
                                                plugin.slug + "' the pin \"" + port.pin +
                                                "\", no pin of the module");
        // As the plugin forms the port: a switch that picks the module's pin
        // or an input; an input copied; the module's output added to an
        // input (unless a switch says the difference alone); the pin.
        if (port.through >= 0 && (port.when.empty() || !on(port.when))) {
            // port.through counts the plugin's inputs and form.through the plan's feeds;
            // feedOfPort translates. The copy holds while the port names no switch or its switch
            // is off, and the module's pin is then dropped even if one was found.
            form.through = feedOfPort[static_cast<size_t>(port.through)];
            pin = -1;
        } else if (!port.plus.empty() && (port.unless.empty() || !on(port.unless))) {
            // The voice must match as well as the pin, since inputs of different voices can name
            // the same pin of the module.
            for (size_t i = 0; i < plugin.inputs.size(); ++i)
                if (plugin.inputs[i].voice == port.voice && plugin.inputs[i].pin == port.plus)
                    form.plus = feedOfPort[i];
            if (form.plus < 0)
                return error->Set(kRenderNotes, "no input of '" + plugin.slug + "' carries \"" +
                                                    port.plus + "\"");
        }
        // A copied port has pin -1 here and skips the test. An audio input is refused too, because
        // only an audio output yields a signal to write.
        if (pin >= 0 && (!pins[static_cast<size_t>(pin)].isAudio() ||
                         pins[static_cast<size_t>(pin)].direction != DR_OUT))
            return error->Set(kRenderNoModule, "the plugin's output \"" + port.symbol +
                                                   "\" is the module's \"" + port.pin +
                                                   "\", not an audio output render can play");
        // A copied input needs a pin of the module for its place in the
        // stream; its feed's.
        plan->outPins.push_back(pin >= 0 ? pin
                                         : plan->feeds[static_cast<size_t>(form.through)].pin);
        // The output pins, files and ports are extended together, once per output, so the same
        // index describes one output in all three.
        plan->outFiles.push_back(file);
        plan->ports.push_back(form);
    }
    return true;
}

}  // namespace vexhost
