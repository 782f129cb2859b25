// vexlow_lv2_bench: an LV2 timing host. It loads the pack's LV2 plugins from
// the build and the peer plugins of the same jobs that Debian ships
// (lv2_peers.cpp, the line-up and its settings) through lilv, as a host
// does, feeds all of them one signal and times their run calls at 1024, 64
// and 7 frames, side by side in every repetition (bench/harness.cpp), best
// of the repetitions and their median. Linux only: the peers are Linux
// plugins. docs/bench.md, "Beside the peer plugins", says how to read it.
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "lv2_peers.h"

namespace bench {
namespace {

constexpr double kRate = 48000.0;
constexpr int32_t kCalls[] = {1024, 64, 7};
// The host's block of each channel: the calls walk through it, so white
// noise does not repeat within it (2044 = 292 calls of 7).
constexpr int32_t kBlock = 2048;
int32_t BlockFor(int32_t calls) {
    return kBlock / calls * calls;
}
constexpr uint32_t kAtomCapacity = 8192;

// ---- the host's features: URIDs, options, a log ------------------------------------

struct UridTable {
    std::vector<std::string> uris;  // URID k + 1
    LV2_URID Map(const char* uri) {
        for (size_t k = 0; k < uris.size(); ++k)
            if (uris[k] == uri) return static_cast<LV2_URID>(k + 1);
        uris.emplace_back(uri);
        return static_cast<LV2_URID>(uris.size());
    }
    const char* Unmap(LV2_URID id) const {
        return id >= 1 && id <= uris.size() ? uris[id - 1].c_str() : nullptr;
    }
};

LV2_URID MapUri(LV2_URID_Map_Handle h, const char* uri) {
    return static_cast<UridTable*>(h)->Map(uri);
}
const char* UnmapUri(LV2_URID_Unmap_Handle h, LV2_URID id) {
    return static_cast<UridTable*>(h)->Unmap(id);
}
int LogPrintf(LV2_Log_Handle, LV2_URID, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const int n = std::vfprintf(stderr, fmt, args);
    va_end(args);
    return n;
}
int LogVprintf(LV2_Log_Handle, LV2_URID, const char* fmt, va_list args) {
    return std::vfprintf(stderr, fmt, args);
}

struct Host {
    UridTable urids;
    LV2_URID_Map map{&urids, MapUri};
    LV2_URID_Unmap unmap{&urids, UnmapUri};
    LV2_Log_Log log{nullptr, LogPrintf, LogVprintf};
    int32_t minBlock = 1;
    int32_t maxBlock = kBlock;
    float rate = static_cast<float>(kRate);
    std::vector<LV2_Options_Option> options;
    LV2_Feature mapFeature{LV2_URID__map, &map};
    LV2_Feature unmapFeature{LV2_URID__unmap, &unmap};
    LV2_Feature logFeature{LV2_LOG__log, &log};
    LV2_Feature optionsFeature{LV2_OPTIONS__options, nullptr};
    LV2_Feature boundedFeature{LV2_BUF_SIZE__boundedBlockLength, nullptr};
    std::vector<const LV2_Feature*> features;

    Host() {
        const LV2_URID atomInt = urids.Map(LV2_ATOM__Int);
        const LV2_URID atomFloat = urids.Map(LV2_ATOM__Float);
        options = {
            {LV2_OPTIONS_INSTANCE, 0, urids.Map(LV2_BUF_SIZE__minBlockLength), sizeof(int32_t),
             atomInt, &minBlock},
            {LV2_OPTIONS_INSTANCE, 0, urids.Map(LV2_BUF_SIZE__maxBlockLength), sizeof(int32_t),
             atomInt, &maxBlock},
            {LV2_OPTIONS_INSTANCE, 0, urids.Map(LV2_BUF_SIZE__nominalBlockLength), sizeof(int32_t),
             atomInt, &maxBlock},
            {LV2_OPTIONS_INSTANCE, 0, urids.Map("http://lv2plug.in/ns/ext/parameters#sampleRate"),
             sizeof(float), atomFloat, &rate},
            {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr},
        };
        optionsFeature.data = options.data();
        features = {&mapFeature,     &unmapFeature,   &logFeature,
                    &optionsFeature, &boundedFeature, nullptr};
    }
    bool Provides(const std::string& uri) const {
        for (const LV2_Feature* f : features)
            if (f && uri == f->URI) return true;
        return uri == LV2_CORE__hardRTCapable || uri == LV2_CORE__isLive;
    }
};

// ---- one plugin, instantiated and wired -------------------------------------------

struct Node {
    LilvNode* node;
    explicit Node(LilvNode* n) : node(n) {}
    ~Node() { lilv_node_free(node); }
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
};

// Where the signal comes from: white noise in [-1, 1], a channel a row, the
// same on every call size and for every plugin.
struct Signal {
    std::vector<float> channel[2];
    Signal() {
        uint32_t s = 0x1234567u;
        for (auto& c : channel) {
            c.resize(kBlock);
            for (float& x : c) {
                s ^= s << 13;
                s ^= s >> 17;
                s ^= s << 5;
                x = static_cast<float>(static_cast<double>(s) / 2147483648.0 - 1.0);
            }
        }
    }
};

class Plugin {
public:
    // Instantiates `instances` copies of `plugin` with `settings`; false with
    // the reason.
    bool Make(const LilvPlugin* plugin, LilvWorld* world, Host& host, const Signal& signal,
              const Lv2Entry& entry, std::string* why) {
        Node audio(lilv_new_uri(world, LV2_CORE__AudioPort));
        Node control(lilv_new_uri(world, LV2_CORE__ControlPort));
        Node cv(lilv_new_uri(world, LV2_CORE__CVPort));
        Node atom(lilv_new_uri(world, LV2_ATOM__AtomPort));
        Node input(lilv_new_uri(world, LV2_CORE__InputPort));
        Node optional(lilv_new_uri(world, LV2_CORE__connectionOptional));
        LilvNodes* required = lilv_plugin_get_required_features(plugin);
        LILV_FOREACH(nodes, i, required) {
            const std::string uri = lilv_node_as_uri(lilv_nodes_get(required, i));
            if (!host.Provides(uri)) {
                *why = "needs " + uri;
                lilv_nodes_free(required);
                return false;
            }
        }
        lilv_nodes_free(required);

        const uint32_t ports = lilv_plugin_get_num_ports(plugin);
        std::vector<float> mins(ports), maxs(ports), defaults(ports);
        lilv_plugin_get_port_ranges_float(plugin, mins.data(), maxs.data(), defaults.data());
        for (const Lv2Setting& s : entry.settings) {
            Node sym(lilv_new_string(world, s.symbol));
            if (!lilv_plugin_get_port_by_symbol(plugin, sym.node)) {
                *why = std::string("has no control '") + s.symbol + "'";
                return false;
            }
        }
        m_instances.resize(static_cast<size_t>(entry.instances));
        for (int k = 0; k < entry.instances; ++k) {
            Instance& in = m_instances[static_cast<size_t>(k)];
            in.instance = lilv_plugin_instantiate(plugin, kRate, host.features.data());
            if (!in.instance) {
                *why = "does not instantiate";
                return false;
            }
            in.controls.assign(ports, 0.0f);
            int audioIn = 0;
            for (uint32_t p = 0; p < ports; ++p) {
                const LilvPort* port = lilv_plugin_get_port_by_index(plugin, p);
                const bool isInput = lilv_port_is_a(plugin, port, input.node);
                const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, port));
                if (lilv_port_is_a(plugin, port, audio.node)) {
                    Audio a;
                    a.port = p;
                    if (isInput) {
                        // A mono instance takes the channel of its number.
                        const int ch = entry.instances > 1 ? k % 2 : audioIn % 2;
                        a.data = const_cast<float*>(signal.channel[ch].data());
                        ++audioIn;
                    } else {
                        in.outputs.emplace_back(kBlock, 0.0f);
                        a.data = in.outputs.back().data();
                        a.output = true;
                    }
                    in.audio.push_back(a);
                } else if (lilv_port_is_a(plugin, port, control.node)) {
                    float v = std::isnan(defaults[p]) ? 0.0f : defaults[p];
                    for (const Lv2Setting& s : entry.settings)
                        if (symbol == s.symbol) v = s.value;
                    in.controls[p] = v;
                    lilv_instance_connect_port(in.instance, p, &in.controls[p]);
                } else if (lilv_port_is_a(plugin, port, cv.node)) {
                    in.cv.emplace_back(kBlock, 0.0f);
                    lilv_instance_connect_port(in.instance, p, in.cv.back().data());
                } else if (lilv_port_is_a(plugin, port, atom.node)) {
                    auto buffer = std::make_unique<uint64_t[]>(kAtomCapacity / 8);
                    auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(buffer.get());
                    seq->atom.type = host.urids.Map(LV2_ATOM__Sequence);
                    seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
                    seq->body.unit = 0;
                    seq->body.pad = 0;
                    if (!isInput) in.atomOutputs.push_back(seq);
                    lilv_instance_connect_port(in.instance, p, buffer.get());
                    in.atoms.push_back(std::move(buffer));
                } else if (!lilv_port_has_property(plugin, port, optional.node)) {
                    *why = "has a port of a kind this host does not feed ('" + symbol + "')";
                    return false;
                } else {
                    lilv_instance_connect_port(in.instance, p, nullptr);
                }
            }
            in.chunk = host.urids.Map(LV2_ATOM__Chunk);
            lilv_instance_activate(in.instance);
            in.active = true;
        }
        return true;
    }

    ~Plugin() {
        for (Instance& in : m_instances)
            if (in.instance) {
                if (in.active) lilv_instance_deactivate(in.instance);
                lilv_instance_free(in.instance);
            }
    }

    // One run of `frames` of every instance, at `pos` in the host's block, as
    // a host calls it: the audio ports connected where this call's frames
    // are, the output sequences' room given back.
    void Run(int32_t pos, int32_t frames) {
        for (Instance& in : m_instances) {
            for (const Audio& a : in.audio)
                lilv_instance_connect_port(in.instance, a.port, a.data + pos);
            for (LV2_Atom_Sequence* seq : in.atomOutputs) {
                seq->atom.type = in.chunk;
                seq->atom.size = kAtomCapacity - sizeof(LV2_Atom);
            }
            lilv_instance_run(in.instance, static_cast<uint32_t>(frames));
        }
    }

    // The largest output magnitude over a second of calls of 1024, past the
    // first half (the settings at work, after any lookahead).
    float SettledPeak() {
        float peak = 0;
        const int32_t calls = static_cast<int32_t>(kRate) / 1024;
        for (int32_t c = 0; c < calls; ++c) {
            const int32_t pos = (c % 2) * 1024;
            Run(pos, 1024);
            if (c < calls / 2) continue;
            for (Instance& in : m_instances)
                for (const auto& out : in.outputs)
                    for (int32_t k = pos; k < pos + 1024; ++k)
                        peak = std::max(peak, std::fabs(out[static_cast<size_t>(k)]));
        }
        return peak;
    }

private:
    struct Audio {
        uint32_t port = 0;
        float* data = nullptr;
        bool output = false;
    };
    struct Instance {
        LilvInstance* instance = nullptr;
        bool active = false;
        std::vector<float> controls;
        std::vector<Audio> audio;
        std::vector<std::vector<float>> outputs;
        std::vector<std::vector<float>> cv;
        std::vector<std::unique_ptr<uint64_t[]>> atoms;
        std::vector<LV2_Atom_Sequence*> atomOutputs;
        LV2_URID chunk = 0;
    };
    std::vector<Instance> m_instances;
};

// ---- the run -----------------------------------------------------------------------

struct Row {
    const Lv2Group* group;
    const Lv2Entry* entry;
    std::string library;  // the plugin's binary, as loaded
    std::string problem;  // why it is not timed; empty when it is
    std::unique_ptr<Plugin> plugin;
    float peak = 0;
    int32_t pos = 0;  // where its next call's frames are in the host's block
    std::map<int32_t, std::pair<double, double>> figures;  // calls: best, median ns a frame
};

std::string PathOfUri(const LilvNode* uri) {
    char* path = lilv_file_uri_parse(lilv_node_as_uri(uri), nullptr);
    std::string s = path ? path : lilv_node_as_uri(uri);
    lilv_free(path);
    return s;
}

const LilvPlugin* FindOurs(LilvWorld* world, const std::string& bundleDir) {
    const LilvPlugins* all = lilv_world_get_all_plugins(world);
    std::error_code ec;
    const auto want = std::filesystem::weakly_canonical(bundleDir, ec);
    LILV_FOREACH(plugins, i, all) {
        const LilvPlugin* p = lilv_plugins_get(all, i);
        const auto dir =
            std::filesystem::weakly_canonical(PathOfUri(lilv_plugin_get_bundle_uri(p)), ec);
        if (dir == want) return p;
    }
    return nullptr;
}

void Usage(std::FILE* out) {
    std::fputs(
        "usage: vexlow_lv2_bench [--lv2=DIR] [--reps=N] [--min-time=SECONDS] [--seed=N]\n"
        "                        [--filter=REGEX] [--smoke]\n"
        "Times the pack's LV2 plugins (DIR: the build's plugins/lv2) beside the peer\n"
        "plugins Debian ships, in one lilv host, on one signal, in calls of 1024, 64\n"
        "and 7 frames; cases lv2/GROUP/CALLS.\n",
        out);
}

bool Number(const std::string& arg, const char* name, double* value) {
    const std::string prefix = std::string(name) + "=";
    if (arg.rfind(prefix, 0) != 0) return false;
    char* end = nullptr;
    const std::string text = arg.substr(prefix.size());
    *value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end || !(*value >= 0) || *value > 1e9) {
        std::fprintf(stderr, "vexlow_lv2_bench: %s needs a number\n", name);
        std::exit(2);
    }
    return true;
}

int Main(int argc, char** argv) {
    Settings settings;
    settings.repetitions = 9;
    settings.minTime = 0.02;
    std::string lv2Dir = VEXLOW_LV2_DIR;
    Filter filter;
    bool smoke = false;
    for (int k = 1; k < argc; ++k) {
        const std::string a = argv[k];
        double v = 0;
        std::string error;
        if (a == "--help" || a == "-h") {
            Usage(stdout);
            return 0;
        } else if (a == "--smoke") {
            smoke = true;
        } else if (a.rfind("--lv2=", 0) == 0) {
            lv2Dir = a.substr(6);
        } else if (a.rfind("--filter=", 0) == 0) {
            if (!filter.Set(a.substr(9), &error)) {
                std::fprintf(stderr, "vexlow_lv2_bench: %s\n", error.c_str());
                return 2;
            }
        } else if (Number(a, "--reps", &v)) {
            settings.repetitions = std::max(1, static_cast<int>(v));
        } else if (Number(a, "--min-time", &v)) {
            settings.minTime = v;
        } else if (Number(a, "--seed", &v)) {
            settings.seed = static_cast<uint32_t>(v);
        } else {
            std::fprintf(stderr, "vexlow_lv2_bench: unknown option '%s'\n", a.c_str());
            Usage(stderr);
            return 2;
        }
    }
    if (smoke) {
        settings.repetitions = 1;
        settings.minTime = 0.0;
    }

    Host host;
    Signal signal;
    LilvWorld* world = lilv_world_new();
    lilv_world_load_all(world);
    const std::vector<Lv2Group> lineUp = Lv2LineUp();
    std::vector<std::unique_ptr<Row>> rows;
    for (const Lv2Group& g : lineUp) {
        for (const Lv2Entry& e : g.entries) {
            auto row = std::make_unique<Row>();
            row->group = &g;
            row->entry = &e;
            const LilvPlugin* plugin = nullptr;
            if (!e.slug.empty()) {
                const std::string bundle = lv2Dir + "/vexlow-" + e.slug + ".lv2";
                if (std::filesystem::is_directory(bundle)) {
                    std::string uri = "file://" + std::filesystem::absolute(bundle).string() + "/";
                    LilvNode* node = lilv_new_uri(world, uri.c_str());
                    lilv_world_load_bundle(world, node);
                    lilv_node_free(node);
                    plugin = FindOurs(world, bundle);
                }
                if (!plugin) row->problem = "not built (" + bundle + ")";
            } else {
                Node uri(lilv_new_uri(world, e.uri.c_str()));
                plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri.node);
                if (!plugin) row->problem = "not installed (Debian package " + e.package + ")";
            }
            if (plugin) {
                row->library = PathOfUri(lilv_plugin_get_library_uri(plugin));
                row->plugin = std::make_unique<Plugin>();
                std::string why;
                if (!row->plugin->Make(plugin, world, host, signal, e, &why)) {
                    row->problem = why;
                    row->plugin.reset();
                } else {
                    row->peak = row->plugin->SettledPeak();
                }
            }
            rows.push_back(std::move(row));
        }
    }

    // A case per group and call size, its parts the group's plugins.
    std::vector<Case> cases;
    std::vector<std::vector<Row*>> caseRows;
    for (const Lv2Group& g : lineUp) {
        for (int32_t calls : kCalls) {
            Case c;
            c.name = "lv2/" + g.key + "/" + std::to_string(calls);
            if (!filter.Takes(c.name)) continue;
            c.perCall = calls;
            std::vector<Row*> in;
            for (const auto& row : rows) {
                if (row->group != &g || !row->plugin) continue;
                Row* r = row.get();
                const int32_t block = BlockFor(calls);
                Plugin* plugin = r->plugin.get();
                int32_t* pos = &r->pos;
                c.parts.emplace_back(r->entry->label, [plugin, pos, calls, block] {
                    if (*pos + calls > block) *pos = 0;
                    plugin->Run(*pos, calls);
                    *pos += calls;
                });
                in.push_back(r);
            }
            if (c.parts.empty()) continue;
            cases.push_back(std::move(c));
            caseRows.push_back(std::move(in));
        }
    }
    const bool tty = isatty(2);
    const std::vector<Timing> timings = Run(cases, settings, [tty](size_t done, size_t total) {
        if (!tty) return;
        std::fprintf(stderr, "\rlv2: %zu of %zu", done, total);
        if (done == total) std::fputc('\n', stderr);
    });
    for (size_t k = 0; k < timings.size(); ++k) {
        const int32_t calls = static_cast<int32_t>(cases[k].perCall);
        for (size_t p = 0; p < caseRows[k].size(); ++p) {
            std::vector<double> v;
            for (const auto& rep : timings[k].reps) v.push_back(rep[p]);
            caseRows[k][p]->figures[calls] = {*std::min_element(v.begin(), v.end()), Median(v)};
        }
    }

    // The rows: ns a frame (both channels), best of the repetitions and their
    // median; the peer over the pack's plugin of its group, best over best.
    std::printf(
        "LV2 plugins beside Debian's peers: one lilv host, white noise on both channels, "
        "%.0f Hz; ns a frame, best of %d (median)%s\n",
        kRate, settings.repetitions, smoke ? " [smoke: the figures mean nothing]" : "");
    std::printf("%-14s %-22s %-16s %-16s %-16s %-22s %s\n", "group", "plugin", "1024", "64", "7",
                "÷ ours 1024 / 64 / 7", "peak out");
    const Row* ours = nullptr;
    for (const auto& row : rows) {
        if (row->entry == &row->group->entries.front()) ours = row->plugin ? row.get() : nullptr;
        std::printf("%-14s %-22s ", row->group->key.c_str(), row->entry->label.c_str());
        if (!row->plugin) {
            std::printf("%s\n", row->problem.c_str());
            continue;
        }
        std::string ratios;
        for (int32_t calls : kCalls) {
            const auto f = row->figures.find(calls);
            char cell[64] = "-";
            if (f != row->figures.end())
                std::snprintf(cell, sizeof cell, "%.2f (%.2f)", f->second.first, f->second.second);
            std::printf("%-16s ", cell);
            char ratio[32] = "-";
            if (ours && ours != row.get() && f != row->figures.end()) {
                const auto o = ours->figures.find(calls);
                if (o != ours->figures.end() && o->second.first > 0)
                    std::snprintf(ratio, sizeof ratio, "%.2f%s", f->second.first / o->second.first,
                                  f->second.first >= o->second.first ? "+" : "!");
            }
            ratios += (ratios.empty() ? "" : " / ") + std::string(ratio);
        }
        std::printf("%-22s %.3f\n", ours == row.get() ? "" : ratios.c_str(), row->peak);
    }
    std::printf(
        "\nsettings (a peer's ratio: its time over the group's Vexlow plugin, best over "
        "best; + ours is ahead, ! it is not):\n");
    for (const auto& row : rows)
        std::printf("  %-22s %s%s%s\n", row->entry->label.c_str(), row->entry->note.c_str(),
                    row->library.empty() ? "" : "; ", row->library.c_str());
    rows.clear();
    lilv_world_free(world);
    return 0;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
    return bench::Main(argc, argv);
}
