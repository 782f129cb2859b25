/*
 * Turns the parsed arguments into a PinPlan, resolving pins against the module's pin table and
 * giving up at the first error. MakePinPlan runs four steps over one Planning record: named
 * inputs, files given alone, set values, outputs. The steps share `use`, through which Claim lets
 * a pin be taken once across all options, and `bare`, which the first step fills and the second
 * places. PinUnitsOf stands apart: it builds a map of the kind that ReadSetting and FloatTakes
 * look up in the module's pinUnits.
 */
#include "render/plan/pin_plan.h"

#include <algorithm>
#include <cmath>

#include "hostkit/quantity.h"
#include "render/plan/name_match.h"

namespace vexhost {

std::map<std::string, PlanModule::PinUnit> PinUnitsOf(const ManualNotes& manual,
                                                      const std::string& module) {
    std::map<std::string, PlanModule::PinUnit> units;
    const auto rows = manual.pins.find(module);
    if (rows == manual.pins.end()) return units;
    const std::string dot = " \xC2\xB7 ";
    for (const ManualNotes::Pin& row : rows->second) {
        // A cell "V · 1 V = 10 ms · 15 V = 150 ms" gives the unit "V" and the rule "1 V = 10 ms";
        // what follows the second separator is dropped. With no separator, find answers npos, so
        // substr takes the whole cell as the unit and the rule stays empty.
        const size_t first = row.unit.find(dot);
        const std::string unit = row.unit.substr(0, first);
        std::string rule;
        if (first != std::string::npos) {
            rule = row.unit.substr(first + dot.size());
            rule = rule.substr(0, rule.find(dot));
        }
        if (unit.empty() || unit == kUnitDbfs) continue;
        // A later row with the same pin name replaces the earlier one.
        units[row.name] = {unit, rule, row.defaultText};
    }
    return units;
}

// A pin by the one rule of vexhost (values.h): its exact name, else its
// index; else the message names the close ones.
int32_t FindRenderPin(const PlanModule& module, const std::string& key, RenderError* error) {
    const std::vector<hostkit::PinInfo>& pins = module.pins;
    int32_t index = -1;
    const PinLookup found = vexhost::FindPin(pins, key, &index);
    if (found == PinLookup::Found) return index;
    if (found == PinLookup::Ambiguous) {
        const auto matches = std::count_if(
            pins.begin(), pins.end(), [&](const hostkit::PinInfo& p) { return p.name == key; });
        error->Set(kRenderBadPin, "the module has " + std::to_string(matches) + " pins named \"" +
                                      key + "\"; give the pin by its index");
        return -1;
    }
    // GUI-side pins are left out of the suggestions, since ApplySets would refuse them. One that
    // is typed exactly is still found above, and the caller then refuses it with a message of its
    // own.
    std::vector<std::string> names;
    for (const hostkit::PinInfo& p : pins)
        if (!p.guiSide()) names.push_back(p.name);
    const std::vector<std::string> close = CloseNames(key, names);
    std::string message = "module \"" + module.name + "\" has no pin \"" + key + "\"";
    if (!close.empty()) message += "; did you mean " + QuotedList(close) + "?";
    message += " (its audio-side pins: " + QuotedList(names, "and") + ")";
    // A parameter or port of the module's plugin: the plugin form takes it.
    const std::string name = key.substr(0, key.find('='));
    // The word is compared with the plugin's symbols and names up to its first '=', so "cutoff=5"
    // is looked up as "cutoff". A match only adds a hint to the message; the lookup still fails.
    if (module.plugin) {
        bool known = false;
        for (const PluginNotes::Param& q : module.plugin->params)
            known =
                known || hostkit::SameLetters(q.symbol, name) || hostkit::SameLetters(q.name, name);
        for (const auto* ports : {&module.plugin->inputs, &module.plugin->outputs})
            for (const PluginNotes::Port& q : *ports)
                known = known || hostkit::SameLetters(q.symbol, name) ||
                        hostkit::SameLetters(q.name, name);
        if (known)
            message += "; \"" + key + "\" is the plugin's: vexhost render " + module.plugin->slug +
                       " IN OUT ... takes it";
    }
    error->Set(kRenderBadPin, message);
    return -1;
}

namespace {

// A plan being made.
struct Planning {
    const RenderArgs& args;
    const PlanModule& module;
    PlanFiles& files;
    PinPlan* plan;
    RenderError* error;
    // A copy, because PlaceNamedInputs rewrites entries in it while `args` is const.
    std::vector<InArg> ins;         // the --in options, a file whose name holds '=' made whole
    // Sized to the pin table by MakePinPlan before the first step runs. Claim tests only for zero,
    // so 1, 2 and 3 block a second claim alike.
    std::vector<int> use;           // per pin: 1 fed, 2 set, 3 written
    std::vector<std::string> bare;  // the files given without PIN=
};

std::string NotAudioText(const hostkit::PinInfo& p) {
    return PinText(p) + " is " +
           (p.guiSide() ? "a GUI-side pin"
                        : std::string("a ") + hostkit::DatatypeName(p.datatype) + " pin") +
           ", not an audio pin";
}

// Takes a pin for one option, or fails if an earlier option took it: --in and then --set on the
// same pin is refused just as two --in are. `pin` must already be a resolved index, as it
// subscripts both `use` and the pin table.
bool Claim(Planning& p, int32_t pin, int how, const std::string& how_text) {
    if (p.use[static_cast<size_t>(pin)] == 0) {
        p.use[static_cast<size_t>(pin)] = how;
        return true;
    }
    return p.error->Set(kRenderBadPin, PinText(p.module.pins[static_cast<size_t>(pin)]) +
                                           " is given twice (again " + how_text + ")");
}

// --in PIN=FILE: the pin must be an audio input; a file given alone waits
// in p.bare.
bool PlaceNamedInputs(Planning& p) {
    const std::vector<hostkit::PinInfo>& pins = p.module.pins;
    for (InArg& in : p.ins) {
        if (!in.pin.empty()) {
            // FindPin is asked here, not FindRenderPin, which would record an error for a word
            // that may turn out to be a file. For "take=2.wav", with no pin "take" and a file of
            // that whole name, the pin is cleared and the text is handled below as a file given
            // alone. A pin of that name wins over the file, and a '#' in the text keeps the
            // PIN=FILE reading.
            int32_t index = -1;
            // A file whose name holds '=' may still be meant whole.
            if (FindPin(pins, in.pin, &index) == PinLookup::NoSuch && p.files.Exists(in.text) &&
                in.text.find('#') == std::string::npos) {
                in.pin.clear();
                in.file = in.text;
            }
        }
        if (in.pin.empty()) {
            if (in.hasChannel)
                return p.error->Set(
                    kRenderBadPin,
                    "--in '" + in.text +
                        "': a file given without PIN= feeds the module's main inputs "
                        "from all its channels; to pick one channel, name the pin: "
                        "--in \"PIN=" +
                        in.text + "\"");
            p.bare.push_back(in.file);
            continue;
        }
        const int32_t pin = FindRenderPin(p.module, in.pin, p.error);
        if (pin < 0) return false;
        const hostkit::PinInfo& info = pins[static_cast<size_t>(pin)];
        // Kind and direction are checked before Claim, so a pin of the wrong sort is reported as
        // such and not as given twice. The --set hint is left out for GUI-side pins, which --set
        // refuses too.
        if (!info.isAudio())
            return p.error->Set(
                kRenderBadPin,
                NotAudioText(info) + "; --in feeds audio inputs" +
                    (info.guiSide() || info.direction ? "" : " (give it a value with --set)"));
        if (info.direction != DR_IN)
            return p.error->Set(kRenderBadPin, PinText(info) + " is an output; name it with --out");
        if (!Claim(p, pin, 1, "with --in")) return false;
        p.plan->feeds.push_back({pin, in.file, in.channel});
    }
    return true;
}

// Files given alone feed the main inputs, their channels in order.
bool PlaceBareInputs(Planning& p) {
    const std::vector<std::string>& bare = p.bare;
    if (bare.empty()) return true;
    if (p.module.facts.inputs.empty())
        return p.error->Set(
            kRenderBadPin,
            "module \"" + p.module.name +
                "\" does not say which of its inputs are its main ones (" +
                (p.module.notesUsed.empty() ? std::string("no notes file beside the pack")
                                            : "no `inputs` line in '" + p.module.notesUsed + "'") +
                "), so --in '" + bare[0] +
                "' cannot be placed: name the pins, as in --in \"PIN=" + bare[0] + "#1\"");
    int64_t channels = 0;
    // Kept so that the placing loop below need not ask for the files again.
    std::vector<int32_t> opened;  // the channels of each
    for (const std::string& file : bare) {
        const int32_t n = p.files.Channels(file, p.error);
        if (n < 0) return false;
        opened.push_back(n);
        channels += n;
    }
    // Every main input counts here, even one already named with --in PIN=FILE; that one then fails
    // in Claim below. Files given alone must therefore cover the whole set: for two main inputs,
    // one stereo file or two mono ones.
    const size_t need = p.module.facts.inputs.size();
    if (channels != static_cast<int64_t>(need)) {
        const std::string what = bare.size() == 1
                                     ? "'" + bare[0] + "' has " + std::to_string(channels) +
                                           (channels == 1 ? " channel" : " channels")
                                     : "the files given without PIN= have " +
                                           std::to_string(channels) + " channels together";
        std::string example;
        // The suggested channel is capped at the number there is: a single mono file x.wav for the
        // inputs L and R gives "L=x.wav#1" and "R=x.wav#1", both fed from the same channel.
        for (size_t k = 0; k < need; ++k)
            example += std::string(k ? " " : "") + "--in \"" + p.module.facts.inputs[k] + "=" +
                       bare[0] + "#" +
                       std::to_string(std::min<int64_t>(static_cast<int64_t>(k) + 1, channels)) +
                       "\"";
        return p.error->Set(kRenderBadInput, what + ", but \"" + p.module.name + "\" has " +
                                                 std::to_string(need) + " main " +
                                                 (need == 1 ? "input" : "inputs") + " (" +
                                                 QuotedList(p.module.facts.inputs, "and") +
                                                 "): name a channel for each, e.g. " + example);
    }
    // `next` runs on across the files while `c` restarts in each: a stereo file and then a mono
    // one fill main inputs 0 and 1 from channels 1 and 2, then input 2 from channel 1. The equal
    // totals checked above keep `next` inside facts.inputs.
    size_t next = 0;
    for (size_t b = 0; b < bare.size(); ++b) {
        for (int32_t c = 0; c < opened[b]; ++c, ++next) {
            int32_t pin = -1;
            FindPin(p.module.pins, p.module.facts.inputs[next], &pin);
            if (!Claim(p, pin, 1, "as a main input of --in '" + bare[b] + "'")) return false;
            p.plan->feeds.push_back({pin, bare[b], c + 1});
        }
    }
    return true;
}

// What a float pin takes, in its unit and, where the module has a DAW
// plugin whose parameter sets it, in the musician's form.
std::string FloatTakes(const PlanModule& module, const hostkit::PinInfo& info) {
    // The text continues a message begun by ReadSetting, hence the lower case and no full stop.
    std::string text = "it takes a number";
    const auto unit = module.pinUnits.find(info.name);
    if (unit != module.pinUnits.end()) {
        const PlanModule::PinUnit& u = unit->second;
        text += " of " + u.unit + ", with or without the unit";
        if (!u.defaultText.empty()) text += " (its default: " + u.defaultText + ")";
        if (!u.rule.empty()) text += "; " + u.rule;
    } else {
        text += ", such as 0.5";
    }
    if (module.plugin)
        for (const PluginNotes::Param& q : module.plugin->params) {
            // The first parameter that names this pin and has an empty `output` supplies the
            // example; the rest are not looked at. Its default is written with its unit directly
            // behind it, with no blank between.
            if (q.pin != info.name || !q.output.empty()) continue;
            char example[48];
            hostkit::FormatQuantity(q.def, std::floor(q.def) == q.def ? 0 : 1, "", example,
                                    sizeof example);
            text += "; in the plugin's words, its " + q.name + " in " +
                    (q.unit.empty() ? std::string("plain numbers") : q.unit) + ": vexhost render " +
                    module.plugin->slug + " IN OUT " + q.symbol + "=" + example + q.unit;
            break;
        }
    return text;
}

// A --set value as its pin takes it: a float pin also with its unit, and
// never past the float range (1e39 is refused, not taken as infinity: only
// `inf` says that).
bool ReadSetting(const PlanModule& module, const hostkit::PinInfo& info, const std::string& text,
                 PinValue* value, RenderError* error) {
    std::string message;
    const bool isFloat = info.datatype == DT_FLOAT || info.datatype == DT_FSAMPLE;
    // For these datatypes ParseValue's own message is the error. For floats that message is
    // dropped, and FloatTakes explains what the pin accepts.
    if (!isFloat) {
        if (!ParseValue(info, text, false, value, &message))
            return error->Set(kRenderBadPin, message);
        return true;
    }
    double number = 0;
    const auto unit = module.pinUnits.find(info.name);
    const std::string unitText = unit == module.pinUnits.end() ? std::string() : unit->second.unit;
    const bool plain = ParseValue(info, text, false, value, &message);
    // One leading sign is dropped so that "-inf" and "+inf" count as spelled out, like "inf". A
    // result that is not finite passes only when the text named it so.
    std::string word = text;
    if (!word.empty() && (word[0] == '+' || word[0] == '-')) word.erase(0, 1);
    const bool named = hostkit::SameLetters(word, "inf") ||
                       hostkit::SameLetters(word, "infinity") || hostkit::SameLetters(word, "nan");
    if (plain && !std::isfinite(value->AsFloat()) && !named)
        return error->Set(kRenderBadPin, "'" + text + "' is past the range of " + PinText(info) +
                                             " (a 32-bit float, at most 3.4e38 in size); " +
                                             FloatTakes(module, info));
    if (plain) return true;
    // Reached when the plain reading failed: on a pin whose unit is V, "15 V" is read here as 15.
    // A pin without a unit in the notes goes straight to the error below.
    if (!unitText.empty() && hostkit::ParseQuantity(text, unitText, &number)) {
        // The negated comparison also refuses NaN, which a plain `>` would let through. The bound
        // is the largest finite float, and it is tested before the cast because converting a
        // double beyond the float range is undefined.
        if (!(std::fabs(number) <= 3.4028234663852886e38))
            return error->Set(kRenderBadPin, "'" + text + "' is past the range of " +
                                                 PinText(info) + "; " + FloatTakes(module, info));
        *value = PinValue::Float(static_cast<float>(number));
        return true;
    }
    return error->Set(kRenderBadPin, "'" + text + "' is not a value for " + PinText(info) + "; " +
                                         FloatTakes(module, info));
}

// --set: audio-side inputs, their values preset before the module opens.
bool ApplySets(Planning& p) {
    const std::vector<hostkit::PinInfo>& pins = p.module.pins;
    std::string error;
    for (const SetArg& s : p.args.sets) {
        const int32_t pin = FindRenderPin(p.module, s.pin, p.error);
        if (pin < 0) return false;
        const hostkit::PinInfo& info = pins[static_cast<size_t>(pin)];
        if (info.guiSide())
            return p.error->Set(
                kRenderBadPin,
                PinText(info) + " is a GUI-side pin; render drives the audio half only");
        // There is no isAudio test here, unlike in the steps for --in and --out: an audio input
        // that no file feeds can be given a value too.
        if (info.direction != DR_IN)
            return p.error->Set(kRenderBadPin, PinText(info) + " is an output; it cannot be set");
        // Claimed before the value is read, so a second --set of a pin is reported as given twice
        // whatever its value; the last one does not win. The inputs fed from files are claimed by
        // now, so none of them can be set as well.
        if (!Claim(p, pin, 2, "with --set")) return false;
        PinValue value;
        if (!ReadSetting(p.module, info, s.value, &value, p.error)) return false;
        p.plan->presets.emplace_back(pin, value);
    }
    return true;
}

// --out: audio outputs.
bool PlaceOutputs(Planning& p) {
    const std::vector<hostkit::PinInfo>& pins = p.module.pins;
    for (const OutArg& o : p.args.outs) {
        if (o.pin.empty())
            return p.error->Set(kRenderBadPin,
                                "--out '" + o.file + "': the module form names the output pin, " +
                                    "as in --out \"PIN=" + o.file +
                                    "\" (a file alone takes a plugin's main outputs)");
        const int32_t pin = FindRenderPin(p.module, o.pin, p.error);
        if (pin < 0) return false;
        const hostkit::PinInfo& info = pins[static_cast<size_t>(pin)];
        if (!info.isAudio())
            return p.error->Set(kRenderBadPin, NotAudioText(info) + "; --out takes audio outputs");
        if (info.direction != DR_OUT)
            return p.error->Set(kRenderBadPin, PinText(info) + " is an input; feed it with --in");
        if (!Claim(p, pin, 3, "with --out")) return false;
        // outPins[k] and outFiles[k] describe one output, so both grow together, after all the
        // checks on the pin have passed.
        p.plan->outPins.push_back(pin);
        p.plan->outFiles.push_back(o.file);
    }
    return true;
}

}  // namespace

// The chain of && stops at the first step that fails, and that step's error is the one reported.
// PlaceNamedInputs must run before PlaceBareInputs because it fills `bare`. The steps append to
// `plan` without clearing it, so it should come in empty, and after false it may hold part of a
// plan.
bool MakePinPlan(const RenderArgs& args, const PlanModule& module, PlanFiles& files, PinPlan* plan,
                 RenderError* error) {
    // The values follow the member order of Planning; the two empty braces are `use`, sized on the
    // next line, and `bare`.
    Planning p{args, module, files, plan, error, args.ins, {}, {}};
    p.use.assign(module.pins.size(), 0);
    return PlaceNamedInputs(p) && PlaceBareInputs(p) && ApplySets(p) && PlaceOutputs(p);
}

}  // namespace vexhost
