// Drives every plugin of the bundle through lilv, as an LV2 host does, and
// checks what vexhost validate checks of the pack:
//  - no write outside a port's buffer (guard zones around every buffer);
//  - every sample of every stream output written by each run;
//  - stream inputs left as the host wrote them;
//  - the same outputs, bit for bit, whatever the host's runs and bound on
//    the block length (runs split into process calls of another size);
//  - optional CV ports left unconnected read their defaults and crash nothing;
//  - the float scaler's control output after control changes.
//   vexlow_lv2_check URI_PREFIX   (with LV2_PATH naming the bundle's folder)
// and, as a file host that also feeds CV ports (lv2apply leaves them out):
//   vexlow_lv2_check render URI OUT.wav SYMBOL=FILE#CH... SYMBOL=VALUE...
// plays the files through the plugin in runs of 1024 and writes every stream
// output, in port order, as a channel of OUT.wav (32-bit float).
#include <lilv/lilv.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Loads the installed LV2 plugins through lilv and either checks those under a URI prefix or
// renders files through one of them. In checking, PortsOf describes the ports, Host owns an
// instance with its buffers, and Play cuts a length into runs. Host::Run marks the buffers, runs
// the plugin, inspects the marks and records the stream outputs, which CheckPlugin then compares
// between hosts. Failures go through Fail into one global count that decides the exit code.
// Rendering has its own simpler loop without guards. The port index ties everything together:
// ports, buffers, controls and recordings all use it.
constexpr uint32_t kGuardBits = 0x7FC0BEEFu;
// Both marks are quiet NaNs with payloads of their own, so an ordinary NaN from a plugin does not
// look like them. A NaN never equals itself, so they must be compared through Bits, not as floats.
constexpr uint32_t kUnwrittenBits = 0x7FC0DEADu;
constexpr int kGuard = 16;
constexpr double kRate = 44100.0;

float FromBits(uint32_t bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}
uint32_t Bits(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

int g_failures = 0;
// Prints only the first 20 messages, since one broken port can fail in every run, but counts them
// all.
void Fail(const std::string& what) {
    if (g_failures < 20) std::printf("FAIL %s\n", what.c_str());
    ++g_failures;
}

// Hands out the index in uris plus one, so the first URI gets 1 and 0 is never given: LV2 keeps 0
// for "no URID". The map member holds this object's address, so a copied or moved UridMap would
// still call into the old one.
struct UridMap {
    std::vector<std::string> uris;
    LV2_URID_Map map{this, &UridMap::Map};
    static LV2_URID Map(LV2_URID_Map_Handle handle, const char* uri) {
        auto* self = static_cast<UridMap*>(handle);
        for (size_t i = 0; i < self->uris.size(); ++i)
            if (self->uris[i] == uri) return static_cast<LV2_URID>(i + 1);
        self->uris.push_back(uri);
        return static_cast<LV2_URID>(self->uris.size());
    }
};

struct Nodes {
    LilvNode* audio;
    LilvNode* cv;
    LilvNode* control;
    LilvNode* input;
    explicit Nodes(LilvWorld* world)
        : audio(lilv_new_uri(world, LILV_URI_AUDIO_PORT)),
          cv(lilv_new_uri(world, LILV_URI_CV_PORT)),
          control(lilv_new_uri(world, LILV_URI_CONTROL_PORT)),
          input(lilv_new_uri(world, LILV_URI_INPUT_PORT)) {}
    // The nodes belong to the world, so they must be freed before it. Both users in main keep
    // Nodes in an inner block for that reason.
    ~Nodes() {
        for (LilvNode* n : {audio, cv, control, input}) lilv_node_free(n);
    }
};

// Stream covers audio and CV ports, in fact whatever is not a control port; Port::cv tells the two
// apart.
enum class Kind { Stream, Control };

struct Port {
    Kind kind;
    bool input;
    bool cv;
    std::string symbol;
    float defaultValue;
};

// A stream input's test signal: a sine that rises over the first half second
// past 1 (so a limiter limits and a follower follows) with noise on channel 2;
// CV inputs get a slow positive level, as a peak or a time in volts would be.
float Signal(const Port& port, int portIndex, int64_t t) {
    // Stays between 0.1 and 0.5. It depends on the time alone, so all CV inputs get the same
    // level.
    if (port.cv) return 0.3f + 0.2f * static_cast<float>(std::sin(0.001 * static_cast<double>(t)));
    // The ramp reaches its full 1.5 at sample 20000, about 0.45 seconds at 44100 Hz.
    const double level = 1.5 * std::min(1.0, static_cast<double>(t) / 20000.0);
    // The noise is a hash of time and port rather than a running generator, so sample t is the
    // same however the runs are cut. Without that, outputs of two hosts could not be compared. The
    // unsigned products wrap by design; h % 20001 maps 0 to -1 and 20000 to 1, scaled to a tenth
    // below.
    uint32_t h = static_cast<uint32_t>(t) * 2654435761u + static_cast<uint32_t>(portIndex) * 40503u;
    h ^= h >> 15;
    const double noise = static_cast<double>(h % 20001u) / 10000.0 - 1.0;
    return static_cast<float>(level * std::sin(0.0627 * static_cast<double>(t)) + 0.1 * noise);
}

// One instance with its buffers, driven in runs of given lengths.
class Host {
public:
    // The options point at m_maxBlock and the features at m_map and m_options, all members of this
    // object, so a Host must stay where it was built. The options have to be complete before the
    // instantiation that reads them.
    Host(const LilvPlugin* plugin, const std::vector<Port>& ports, int32_t maxBlock, bool connectCv)
        : m_ports(ports), m_maxBlock(maxBlock), m_connectCv(connectCv) {
        const LV2_URID maxKey = m_map.map.map(&m_map, LV2_BUF_SIZE__maxBlockLength);
        const LV2_URID intType = m_map.map.map(&m_map, "http://lv2plug.in/ns/ext/atom#Int");
        m_options[0] = {LV2_OPTIONS_INSTANCE, 0, maxKey, sizeof(int32_t), intType, &m_maxBlock};
        // An entry with key 0 ends the option list, as the null pointer below ends the features.
        m_options[1] = {LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr};
        m_mapFeature = {LV2_URID__map, &m_map.map};
        m_optionsFeature = {LV2_OPTIONS__options, m_options};
        const LV2_Feature* features[] = {&m_mapFeature, &m_optionsFeature, nullptr};
        // Gives null when the plugin cannot be made; callers test Ok before they activate or run.
        m_instance = lilv_plugin_instantiate(plugin, kRate, features);
        m_buffers.resize(ports.size());
        m_controls.resize(ports.size());
        for (size_t i = 0; i < ports.size(); ++i) m_controls[i] = ports[i].defaultValue;
    }
    ~Host() {
        if (m_instance) {
            lilv_instance_deactivate(m_instance);
            lilv_instance_free(m_instance);
        }
    }
    bool Ok() const { return m_instance != nullptr; }
    void Activate() { lilv_instance_activate(m_instance); }
    void SetControl(size_t port, float value) { m_controls[port] = value; }
    float Control(size_t port) const { return m_controls[port]; }
    // Valid only after the first Run, which sizes m_recorded. Control ports and inputs keep an
    // empty recording.
    const std::vector<float>& Recorded(size_t port) const { return m_recorded[port]; }

    // One run of n samples; checks its buffers afterwards.
    void Run(uint32_t n, const std::string& label) {
        // Done once; later runs append, so a recording covers all runs in order.
        if (m_recorded.empty()) m_recorded.resize(m_ports.size());
        for (size_t i = 0; i < m_ports.size(); ++i) {
            const Port& port = m_ports[i];
            if (port.kind == Kind::Control) {
                // Marked afresh before every run, so a value left from the run before cannot pass
                // as written. Input controls keep their value.
                if (!port.input) m_controls[i] = FromBits(kUnwrittenBits);
                lilv_instance_connect_port(m_instance, static_cast<uint32_t>(i), &m_controls[i]);
                continue;
            }
            std::vector<float>& b = m_buffers[i];
            // The n samples lie between two guard zones: for n = 1024 the buffer has 1056 floats,
            // with the samples at 16 to 1039. Refilling may move the storage, which is why ports
            // are connected again in each run.
            b.assign(n + 2 * kGuard, FromBits(kGuardBits));
            for (uint32_t k = 0; k < n; ++k)
                b[kGuard + k] = port.input ? Signal(port, static_cast<int>(i), m_clock + k)
                                           : FromBits(kUnwrittenBits);
            // Audio ports are always connected; CV ports get a null pointer when the host was
            // built without CV.
            const bool connect = !port.cv || m_connectCv;
            lilv_instance_connect_port(m_instance, static_cast<uint32_t>(i),
                                       connect ? b.data() + kGuard : nullptr);
        }
        // A full copy, so an input can be compared after the run, guards included.
        const std::vector<std::vector<float>> before = m_buffers;
        lilv_instance_run(m_instance, n);
        for (size_t i = 0; i < m_ports.size(); ++i) {
            const Port& port = m_ports[i];
            const std::string where = label + " port " + port.symbol + ", run of " +
                                      std::to_string(n) + " at " + std::to_string(m_clock);
            if (port.kind == Kind::Control) {
                if (!port.input && Bits(m_controls[i]) == kUnwrittenBits)
                    Fail(where + ": control output not written");
                continue;
            }
            const std::vector<float>& b = m_buffers[i];
            // One report per port and run is enough, hence the break. The upper zone starts right
            // after sample n, so a write of a single sample too many is seen.
            for (int k = 0; k < kGuard; ++k)
                if (Bits(b[k]) != kGuardBits || Bits(b[kGuard + n + k]) != kGuardBits) {
                    Fail(where + ": written outside the buffer");
                    break;
                }
            if (port.input) {
                // Compared as bytes, because the guards are NaNs and would differ from themselves
                // as floats.
                if (std::memcmp(b.data(), before[i].data(), b.size() * sizeof(float)) != 0)
                    Fail(where + ": input changed");
                continue;
            }
            for (uint32_t k = 0; k < n; ++k)
                if (Bits(b[kGuard + k]) == kUnwrittenBits) {
                    Fail(where + ": sample " + std::to_string(k) + " left unwritten");
                    break;
                }
            // Only the n samples are kept, without guards, so recordings from different run
            // lengths line up.
            m_recorded[i].insert(m_recorded[i].end(), b.begin() + kGuard, b.begin() + kGuard + n);
        }
        // Moved last: the signal and the messages above use the time at which this run started.
        m_clock += n;
    }

private:
    std::vector<Port> m_ports;
    int32_t m_maxBlock;
    bool m_connectCv;
    UridMap m_map;
    LV2_Options_Option m_options[2];
    LV2_Feature m_mapFeature;
    LV2_Feature m_optionsFeature;
    LilvInstance* m_instance = nullptr;
    std::vector<std::vector<float>> m_buffers;
    std::vector<float> m_controls;
    std::vector<std::vector<float>> m_recorded;
    int64_t m_clock = 0;
};

// The vector's index is the LV2 port index, and the connect calls rely on that.
std::vector<Port> PortsOf(const LilvPlugin* plugin, const Nodes& nodes) {
    const uint32_t count = lilv_plugin_get_num_ports(plugin);
    // lilv gives NaN for a port without a default, which becomes 0 below; the two null pointers
    // skip minimum and maximum.
    std::vector<float> defaults(count, 0.0f);
    lilv_plugin_get_port_ranges_float(plugin, nullptr, nullptr, defaults.data());
    std::vector<Port> ports;
    for (uint32_t i = 0; i < count; ++i) {
        const LilvPort* p = lilv_plugin_get_port_by_index(plugin, i);
        Port port;
        port.cv = lilv_port_is_a(plugin, p, nodes.cv);
        port.kind = lilv_port_is_a(plugin, p, nodes.control) ? Kind::Control : Kind::Stream;
        port.input = lilv_port_is_a(plugin, p, nodes.input);
        port.symbol = lilv_node_as_string(lilv_port_get_symbol(plugin, p));
        port.defaultValue = std::isnan(defaults[i]) ? 0.0f : defaults[i];
        ports.push_back(port);
    }
    return ports;
}

// Runs of these lengths, in turn, until total samples have run.
void Play(Host& host, const std::vector<uint32_t>& runs, uint32_t total, const std::string& label) {
    uint32_t done = 0;
    for (size_t k = 0; done < total; ++k) {
        // The last run is shortened to end exactly at total: 30000 in runs of 1024 is 29 full runs
        // and one of 304.
        const uint32_t n = std::min(runs[k % runs.size()], total - done);
        host.Run(n, label);
        done += n;
    }
}

// Uses three hosts: two that must agree bit for bit, and one with bare CV ports whose results are
// judged only by the checks inside Run.
void CheckPlugin(const LilvPlugin* plugin, const Nodes& nodes) {
    const std::string uri = lilv_node_as_uri(lilv_plugin_get_uri(plugin));
    const std::vector<Port> ports = PortsOf(plugin, nodes);
    const uint32_t total = 30000;
    // The count is shared by all plugins, so the status line at the end compares against its value
    // on entry.
    const int failuresBefore = g_failures;

    // The same signal in runs of 1024 with no bound, and in odd runs with a
    // bound of 64, which the plugin splits further: the same outputs.
    Host plain(plugin, ports, 4096, true);
    // Runs of 63, 64 and 65 sit around the bound, and 333 is five blocks of 64 and a rest of 13.
    Host split(plugin, ports, 64, true);
    if (!plain.Ok() || !split.Ok()) {
        Fail(uri + ": lilv cannot instantiate it");
        return;
    }
    plain.Activate();
    split.Activate();
    Play(plain, {1024}, total, uri + " (runs of 1024)");
    Play(split, {1, 7, 100, 63, 64, 65, 333}, total, uri + " (bound 64)");
    for (size_t i = 0; i < ports.size(); ++i) {
        if (ports[i].kind != Kind::Stream || ports[i].input) continue;
        const std::vector<float>& a = plain.Recorded(i);
        const std::vector<float>& b = split.Recorded(i);
        // The sizes are compared first, so memcmp never reads past the shorter recording.
        // Comparing bits makes 0.0 and -0.0 differ, while equal NaNs match.
        if (a.size() != b.size() || std::memcmp(a.data(), b.data(), a.size() * 4) != 0)
            Fail(uri + " port " + ports[i].symbol + ": outputs depend on the run lengths");
    }

    // CV ports left unconnected, and every control input changed once.
    Host bare(plugin, ports, 256, false);
    if (!bare.Ok()) return Fail(uri + ": lilv cannot instantiate it");
    bare.Activate();
    Play(bare, {512}, 2048, uri + " (CV unconnected)");
    // The instance is kept between the two calls of Play, so the changes reach a plugin that is
    // already running, at sample 2048.
    for (size_t i = 0; i < ports.size(); ++i)
        if (ports[i].kind == Kind::Control && ports[i].input)
            bare.SetControl(i, ports[i].defaultValue + 1.0f);
    Play(bare, {300}, 2048, uri + " (controls changed)");
    std::printf("%s %s: %zu ports\n", g_failures == failuresBefore ? "ok  " : "FAIL", uri.c_str(),
                ports.size());
}

// The float scaler: OUTPUT = INPUT x MULTIPLY + ADD after each change, and the
// value held while the module sleeps.
void CheckScaler(const LilvPlugin* plugin, const Nodes& nodes) {
    const std::vector<Port> ports = PortsOf(plugin, nodes);
    // A missing symbol is counted as a failure and index 0 returned, so the check goes on instead
    // of stopping.
    auto find = [&](const char* symbol) {
        for (size_t i = 0; i < ports.size(); ++i)
            if (ports[i].symbol == symbol) return i;
        Fail(std::string("float scaler: no port ") + symbol);
        return size_t{0};
    };
    const size_t input = find("input"), multiply = find("multiply"), add = find("add"),
                 output = find("output");
    Host host(plugin, ports, 4096, true);
    if (!host.Ok()) return Fail("float scaler: lilv cannot instantiate it");
    host.Activate();
    struct Case {
        float input, multiply, add, expected;
    };
    // The third case needs more than float precision. With 1 + 2^-12 in both factors the product
    // is 1 + 2^-11 + 2^-24; rounded to float it loses the last term, and the result would be
    // 0.00048828125 instead of the expected value.
    const Case cases[] = {
        {2.5f, 1.0f, 0.0f, 2.5f},
        {3.0f, -2.0f, 1.0f, -5.0f},
        {1.000244140625f, 1.000244140625f, -1.0f, 0.000488340854644775390625f},
    };
    for (const Case& c : cases) {
        host.SetControl(input, c.input);
        host.SetControl(multiply, c.multiply);
        host.SetControl(add, c.add);
        host.Run(64, "float scaler");
        // Nothing changed since the run before, yet Run has marked the output as unwritten again,
        // so the plugin has to write its value in this run too.
        host.Run(64, "float scaler, asleep");
        if (Bits(host.Control(output)) != Bits(c.expected))
            Fail("float scaler: " + std::to_string(c.input) + " x " + std::to_string(c.multiply) +
                 " + " + std::to_string(c.add) + " gave " + std::to_string(host.Control(output)));
    }
    std::printf("done float scaler: output checked after %zu changes\n", std::size(cases));
}

struct Source {
    size_t port;
    std::vector<float> samples;  // one channel of a file
};

// Takes FILE#CH with channels counted from 1, or FILE alone for channel 1. On failure it prints a
// message and leaves out and rate untouched.
bool ReadChannel(const std::string& source, std::vector<float>* out, int* rate) {
    std::string path = source;
    int channel = 1;
    // The last # is the separator, so "a#b.wav#2" is channel 2 of "a#b.wav". Text after it that is
    // no number reads as channel 0 and is refused below.
    const size_t hash = source.rfind('#');
    if (hash != std::string::npos) {
        path = source.substr(0, hash);
        channel = std::atoi(source.c_str() + hash + 1);
    }
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file || channel < 1 || channel > info.channels) {
        if (file) sf_close(file);
        std::fprintf(stderr, "cannot read channel %d of %s\n", channel, path.c_str());
        return false;
    }
    std::vector<float> frames(static_cast<size_t>(info.frames) *
                              static_cast<size_t>(info.channels));
    // May deliver fewer frames than the header announced; only those delivered are copied.
    const sf_count_t got = sf_readf_float(file, frames.data(), info.frames);
    sf_close(file);
    out->clear();
    // Frames are interleaved: channel 2 of frame 3 in a stereo file is at 3 * 2 + 1 = 7.
    for (sf_count_t k = 0; k < got; ++k)
        out->push_back(frames[static_cast<size_t>(k) * static_cast<size_t>(info.channels) +
                              static_cast<size_t>(channel - 1)]);
    *rate = info.samplerate;
    return true;
}

// Returns 2 for an argument that names no input port, 1 when a file or the plugin cannot be opened
// or made, and otherwise the outcome of closing the output.
int Render(const LilvPlugin* plugin, const Nodes& nodes, const char* outPath, int argc,
           char** argv) {
    const std::vector<Port> ports = PortsOf(plugin, nodes);
    std::vector<float> controls(ports.size());
    std::vector<Source> sources;
    for (size_t i = 0; i < ports.size(); ++i) controls[i] = ports[i].defaultValue;
    // Holds when no file is given; each file read replaces it, so the last one sets the rate of
    // the plugin and of the output.
    int rate = static_cast<int>(kRate);
    for (int a = 0; a < argc; ++a) {
        const std::string arg = argv[a];
        const size_t eq = arg.find('=');
        // The port count stands for "not found". An argument without = never matches and ends
        // there as well.
        size_t port = ports.size();
        for (size_t i = 0; i < ports.size(); ++i)
            if (eq != std::string::npos && ports[i].symbol == arg.substr(0, eq)) port = i;
        if (port == ports.size() || !ports[port].input) {
            std::fprintf(stderr, "no input port for %s\n", arg.c_str());
            return 2;
        }
        // Split at the first =, so a file name may contain others.
        const std::string value = arg.substr(eq + 1);
        if (ports[port].kind == Kind::Control) {
            controls[port] = std::strtof(value.c_str(), nullptr);
        } else {
            Source source{port, {}};
            if (!ReadChannel(value, &source.samples, &rate)) return 1;
            sources.push_back(std::move(source));
        }
    }
    // The longest file sets the length; with controls alone no frame is rendered.
    size_t frames = 0;
    for (const Source& s : sources) frames = std::max(frames, s.samples.size());

    UridMap map;
    const LV2_Feature mapFeature{LV2_URID__map, &map.map};
    const LV2_Feature* features[] = {&mapFeature, nullptr};
    LilvInstance* instance = lilv_plugin_instantiate(plugin, rate, features);
    if (!instance) {
        std::fprintf(stderr, "cannot instantiate the plugin\n");
        return 1;
    }
    constexpr size_t kRun = 1024;
    // Sized once and never again, so the addresses connected below hold for the whole render,
    // unlike in Host, which connects anew for each run.
    std::vector<std::vector<float>> buffers(ports.size(), std::vector<float>(kRun, 0.0f));
    std::vector<size_t> outputs;
    for (size_t i = 0; i < ports.size(); ++i) {
        const Port& port = ports[i];
        void* where = &controls[i];
        if (port.kind == Kind::Stream) {
            // Outputs always get a buffer, inputs only when a file feeds them; the others are
            // connected to null.
            bool fed = !port.input;
            for (const Source& s : sources) fed |= s.port == i;
            where = fed ? buffers[i].data() : nullptr;
            // Gathered in port order, which becomes the order of the channels in the file.
            if (!port.input) outputs.push_back(i);
        }
        lilv_instance_connect_port(instance, static_cast<uint32_t>(i), where);
    }
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = static_cast<int>(outputs.size());
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* out = sf_open(outPath, SFM_WRITE, &info);
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", outPath);
        lilv_instance_free(instance);
        return 1;
    }
    lilv_instance_activate(instance);
    std::vector<float> interleaved(kRun * outputs.size());
    for (size_t done = 0; done < frames; done += kRun) {
        // 2500 frames give runs of 1024, 1024 and 452.
        const size_t n = std::min(kRun, frames - done);
        // A file that ends early holds its last sample: with 1000 samples, positions 1000 to 1023
        // of the first run repeat sample 999.
        for (const Source& s : sources)
            for (size_t k = 0; k < n; ++k)
                buffers[s.port][k] =
                    done + k < s.samples.size() ? s.samples[done + k] : s.samples.back();
        lilv_instance_run(instance, static_cast<uint32_t>(n));
        // With two outputs, frame 3 of the second one goes to 3 * 2 + 1 = 7.
        for (size_t k = 0; k < n; ++k)
            for (size_t c = 0; c < outputs.size(); ++c)
                interleaved[k * outputs.size() + c] = buffers[outputs[c]][k];
        sf_writef_float(out, interleaved.data(), static_cast<sf_count_t>(n));
    }
    lilv_instance_deactivate(instance);
    lilv_instance_free(instance);
    return sf_close(out) == 0 ? 0 : 1;
}

}  // namespace

// Checks every plugin whose URI starts with the prefix, or passes the arguments after OUT.wav to
// Render. Exits with 0 on success, 1 on failure and 2 on wrong usage.
int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "render") == 0) {
        LilvWorld* world = lilv_world_new();
        lilv_world_load_all(world);
        int rc = 1;
        {
            Nodes nodes(world);
            LilvNode* uri = lilv_new_uri(world, argv[2]);
            const LilvPlugin* plugin =
                lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
            // Only the lookup key is freed here; the plugin found belongs to the world and lives
            // until that is freed.
            lilv_node_free(uri);
            if (plugin)
                rc = Render(plugin, nodes, argv[3], argc - 4, argv + 4);
            else
                std::fprintf(stderr, "no plugin %s\n", argv[2]);
        }
        lilv_world_free(world);
        return rc;
    }
    if (argc != 2) {
        std::fprintf(stderr,
                     "usage: vexlow_lv2_check URI_PREFIX\n"
                     "       vexlow_lv2_check render URI OUT.wav SYMBOL=FILE#CH... "
                     "SYMBOL=VALUE...\n");
        return 2;
    }
    const std::string prefix = argv[1];
    LilvWorld* world = lilv_world_new();
    lilv_world_load_all(world);
    {
        Nodes nodes(world);
        int seen = 0;
        const LilvPlugins* plugins = lilv_world_get_all_plugins(world);
        LILV_FOREACH(plugins, it, plugins) {
            const LilvPlugin* plugin = lilv_plugins_get(plugins, it);
            const std::string uri = lilv_node_as_uri(lilv_plugin_get_uri(plugin));
            // Other plugins that lilv finds on the path are passed over without being counted.
            if (uri.compare(0, prefix.size(), prefix) != 0) continue;
            ++seen;
            CheckPlugin(plugin, nodes);
            if (uri == prefix + "#float-scaler") CheckScaler(plugin, nodes);
        }
        // A wrong LV2_PATH or prefix would otherwise check nothing and report success.
        if (seen == 0) Fail("no plugin under " + prefix);
    }
    lilv_world_free(world);
    if (g_failures)
        std::printf("%d checks failed\n", g_failures);
    else
        std::printf("every check passed\n");
    return g_failures ? 1 : 0;
}
