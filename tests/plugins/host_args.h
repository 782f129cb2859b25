// The command lines of the project's plugin test hosts (vexlow_clap_host,
// vexlow_vst3_host): the options their commands share (call sizes,
// parameter settings and changes at a frame, states), a parameter looked up
// by name or id, and a set of flags as text.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace plugin_test {

// A parameter set at a frame: by its name (title) or numeric id, to a plain
// value.
struct ParamChange {
    uint64_t frame = 0;
    std::string param;
    double value = 0;
};

// "PARAM=VALUE", split at the last '=' so that a name may hold one.
ParamChange parse_assignment(const std::string& text, const std::string& option);
// "FRAME:PARAM=VALUE".
ParamChange parse_timed_assignment(const std::string& text, const std::string& option);
// A count of frames from 1 to `max`.
uint32_t frames_option(const std::string& option, const std::string& text, uint32_t max);
// A number of seconds, at least 0 and at most a day.
double seconds_option(const std::string& option, const std::string& text);

// The options of the commands that play the plugin (render, editor).
struct PlayOptions {
    uint32_t block = 1024;
    uint32_t split = 0;  // 0: calls of `block` frames
    std::vector<ParamChange> changes;
    std::string save_state, load_state;
};

// The host's own options beside PlayOptions: `flag` takes an option without
// a value, `valued` one with its value; each says whether it knew it.
struct OptionHandlers {
    std::function<bool(const std::string& option)> flag;
    std::function<bool(const std::string& option, const std::string& value)> valued;
};

// Reads args[from...] into `play` and through `own`; an unknown option, or
// one without its value, fails with the usage text. `max_frames` bounds
// --block and --split.
void read_options(const std::vector<std::string>& args, size_t from, const char* usage,
                  uint32_t max_frames, PlayOptions& play, const OptionHandlers& own);

// The options of the editor commands (vexlow_clap_host editor,
// vexlow_vst3_host editor) beside --block and --set; EditorOptions is
// editor_window.h's. Reads args[from...], with --floating where the format
// has floating editors; fails on --split, --at and the states.
struct EditorOptions;
void read_editor_options(const std::vector<std::string>& args, size_t from, const char* usage,
                         bool floating, EditorOptions& editor, PlayOptions& play, double& rate);
// Their lines of the usage text, --floating apart.
extern const char kEditorOptionsUsage[];

// The index of the parameter `key` names: the one of that name (two of it
// fail: "give the id"), else the one whose id the number is; none fails and
// lists them. `naming` is the word for a name ("named", "titled").
struct ParamKey {
    std::string name;
    uint64_t id;
};
size_t find_param_index(const std::vector<ParamKey>& params, const std::string& key,
                        const char* naming);

template <class Param, class NameOf, class IdOf>
const Param& find_param(const std::vector<Param>& params, const std::string& key,
                        const char* naming, NameOf name_of, IdOf id_of) {
    std::vector<ParamKey> keys;
    keys.reserve(params.size());
    for (const Param& p : params) keys.push_back({name_of(p), static_cast<uint64_t>(id_of(p))});
    return params[find_param_index(keys, key, naming)];
}

// The names of the bits set in `flags`, apart by '|', the bits without a
// name in hex after them; "none" for no bit.
std::string flag_names(uint64_t flags,
                       std::initializer_list<std::pair<uint64_t, const char*>> names);

}  // namespace plugin_test

namespace plugin_test {

// The host's main: the arguments as UTF-8 (from UTF-16 on Windows) to
// run_host, which each host defines; an exception it throws is printed as
// "HOST: FILE: what" with the file the command names, and exits 1.
extern const char* const kHostName;
int run_host(const std::vector<std::string>& args);

}  // namespace plugin_test
