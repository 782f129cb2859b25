#include "clap_state.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <string_view>

namespace vxclap {
namespace {

// The framework's words.
constexpr std::string_view kProgram = "__dpf_program__";
constexpr std::string_view kParamsBegin = "__dpf_parameters_begin__";
constexpr std::string_view kParamsEnd = "__dpf_parameters_end__";
constexpr std::string_view kEnd = "\xfe";
// The framework's name for the host's bypass, a parameter of its own.
constexpr std::string_view kBypassSymbol = "dpf_bypass";
// The entry's words.
constexpr std::string_view kPluginWord = "__vexlow_plugin__";
constexpr std::string_view kVersionWord = "__vexlow_state__";

// Reads the NUL-separated words of a state one at a time.
class Words {
public:
    explicit Words(std::string_view bytes) : m_rest(bytes) {}

    // The next word; false at the end of the bytes. A last word without its
    // NUL counts as a word only where it is the end mark.
    bool Next(std::string_view* word) {
        if (m_rest.empty()) return false;
        const size_t nul = m_rest.find('\0');
        if (nul == std::string_view::npos) {
            *word = m_rest;
            m_rest = {};
            return *word == kEnd;
        }
        *word = m_rest.substr(0, nul);
        m_rest.remove_prefix(nul + 1);
        return true;
    }
    bool AtEnd() const { return m_rest.empty(); }

private:
    std::string_view m_rest;
};

// A value as the framework takes it: a number within a float's range.
bool Number(std::string_view text, double* value) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, *value);
    return result.ec == std::errc() && result.ptr == end && std::fabs(*value) <= FLT_MAX;
}

// A parameter the framework reads as a whole number (atoi): the switches,
// the choices and the host's bypass.
bool WholeParameter(const vxplug::PluginFacts& facts, std::string_view symbol) {
    if (symbol == kBypassSymbol) return true;
    for (int32_t i = 0; i < facts.paramCount; ++i)
        if (symbol == facts.params[i].symbol) return facts.params[i].kind != vxplug::Kind::Number;
    return false;
}

// The float the framework makes of value, written without a decimal point
// ("-402000008e-7" for -40.2000008): the framework reads values with the C
// library, which takes the point for the end of the number in a locale that
// writes "0,5" (a German host), and that locale may be the process's alone
// (Windows' C library has no locale of a thread's own).
std::string PointFree(double value) {
    const auto single = static_cast<float>(value);
    char text[40];
    // Nine digits give the float back, through the double the C library
    // reads first.
    const auto written = std::to_chars(text, text + sizeof text, static_cast<double>(single),
                                       std::chars_format::scientific, 8);
    const std::string_view all(text, static_cast<size_t>(written.ptr - text));
    const size_t e = all.find('e');
    std::string out;
    for (const char c : all.substr(0, e))
        if (c != '.') out += c;
    int exponent = 0;
    const std::string_view power = all.substr(e + 1);
    const char* from = power.data() + (power.front() == '+' ? 1 : 0);
    std::from_chars(from, power.data() + power.size(), exponent);
    return out + "e" + std::to_string(exponent - 8);
}

bool Whole(std::string_view text, int64_t* value) {
    if (text.empty()) return false;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, *value);
    return result.ec == std::errc() && result.ptr == end;
}

bool KnownSymbol(const vxplug::PluginFacts& facts, std::string_view symbol) {
    if (symbol == kBypassSymbol) return true;
    for (int32_t i = 0; i < facts.paramCount; ++i)
        if (facts.params[i].meter == vxplug::Meter::None && symbol == facts.params[i].symbol)
            return true;
    return false;
}

// A word as a musician may read it in a message: printable, not too long.
std::string Shown(std::string_view word) {
    std::string out;
    for (const char c : word.substr(0, 60)) out += (c >= 0x20 && c < 0x7F) ? c : '?';
    return out;
}

}  // namespace

bool ReadStream(const clap_istream_t* stream, size_t limit, std::string* bytes) {
    bytes->clear();
    if (!stream || !stream->read) return false;
    char chunk[4096];
    for (;;) {
        const int64_t got = stream->read(stream, chunk, sizeof chunk);
        if (got == 0) return true;
        if (got < 0 || static_cast<uint64_t>(got) > sizeof chunk) return false;
        if (static_cast<uint64_t>(got) > limit - bytes->size()) return false;
        bytes->append(chunk, static_cast<size_t>(got));
    }
}

bool WriteStream(const clap_ostream_t* stream, const std::string& bytes) {
    if (!stream || !stream->write) return false;
    size_t done = 0;
    while (done < bytes.size()) {
        const uint64_t left = bytes.size() - done;
        const int64_t wrote = stream->write(stream, bytes.data() + done, left);
        if (wrote <= 0 || static_cast<uint64_t>(wrote) > left) return false;
        done += static_cast<size_t>(wrote);
    }
    return true;
}

MemoryReader::MemoryReader(const std::string& bytes) : m_bytes(bytes) {
    m_stream.ctx = this;
    m_stream.read = [](const clap_istream_t* stream, void* buffer, uint64_t size) -> int64_t {
        auto* self = static_cast<MemoryReader*>(stream->ctx);
        const uint64_t left = self->m_bytes.size() - self->m_at;
        const size_t count = static_cast<size_t>(size < left ? size : left);
        if (count > 0) std::memcpy(buffer, self->m_bytes.data() + self->m_at, count);
        self->m_at += count;
        return static_cast<int64_t>(count);
    };
}

MemoryWriter::MemoryWriter() {
    m_stream.ctx = this;
    m_stream.write = [](const clap_ostream_t* stream, const void* buffer,
                        uint64_t size) -> int64_t {
        auto* self = static_cast<MemoryWriter*>(stream->ctx);
        if (size > kMaxStateBytes - self->m_bytes.size()) {
            self->m_failed = true;
            return -1;
        }
        try {
            self->m_bytes.append(static_cast<const char*>(buffer), static_cast<size_t>(size));
        } catch (const std::bad_alloc&) {
            self->m_failed = true;
            return -1;
        }
        return static_cast<int64_t>(size);
    };
}

std::string Stamped(const std::string& framework, const char* clapId) {
    std::string out;
    out.append(kPluginWord).push_back('\0');
    out.append(clapId).push_back('\0');
    out.append(kVersionWord).push_back('\0');
    out.append(std::to_string(kStateVersion)).push_back('\0');
    out += framework;
    return out;
}

bool ReadState(const std::string& bytes, const vxplug::PluginFacts& facts, const char* clapId,
               std::string* framework, std::string* why) {
    Words words(bytes);
    std::string_view word;
    auto fail = [&](const std::string& reason) {
        *why = reason;
        return false;
    };
    auto put = [&](std::string_view text) { framework->append(text).push_back('\0'); };
    framework->clear();
    if (!words.Next(&word)) return fail("the state is empty");
    if (word == kPluginWord) {
        std::string_view id;
        if (!words.Next(&id)) return fail("the state is cut short");
        if (id != clapId) return fail("the state is one of another plugin, " + Shown(id));
        if (!words.Next(&word) || word != kVersionWord) return fail("the state has no version");
        std::string_view text;
        int64_t version = 0;
        if (!words.Next(&text) || !Whole(text, &version) || version < 1)
            return fail("the state's version is not a number");
        if (version > kStateVersion)
            return fail("the state is of a later version of the plugin (" + Shown(text) + ")");
        if (!words.Next(&word)) return fail("the state is cut short");
    }
    if (word == kProgram) {
        std::string_view text;
        int64_t program = 0;
        if (!words.Next(&text) || !Whole(text, &program) || program < 0 ||
            program >= facts.presetCount)
            return fail("the state names a preset the plugin does not have");
        put(kProgram);
        put(text);
        if (!words.Next(&word)) return fail("the state is cut short");
    }
    if (word != kParamsBegin) return fail("the state is not one of this plugin");
    put(kParamsBegin);
    for (;;) {
        if (!words.Next(&word)) return fail("the state is cut short");
        if (word == kParamsEnd) break;
        if (!KnownSymbol(facts, word))
            return fail("the state sets \"" + Shown(word) + "\", which this plugin does not have");
        std::string_view text;
        double value = 0.0;
        if (!words.Next(&text)) return fail("the state is cut short");
        if (!Number(text, &value))
            return fail("the state's value of " + Shown(word) + " is not a number");
        put(word);
        if (text.find('.') != std::string_view::npos && !WholeParameter(facts, word)) {
            put(PointFree(value));
        } else {
            put(text);
        }
    }
    put(kParamsEnd);
    if (!words.Next(&word) || word != kEnd) return fail("the state has no end mark");
    if (!words.AtEnd()) return fail("the state goes on past its end mark");
    put(kEnd);
    return true;
}

std::string PresetState(int32_t index) {
    std::string out;
    out.append(kProgram).push_back('\0');
    out.append(std::to_string(index)).push_back('\0');
    out.append(kEnd).push_back('\0');
    return out;
}

}  // namespace vxclap
