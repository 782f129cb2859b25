// A CLAP plugin's state as the entry keeps it: the framework's record of the
// settings (NUL-separated words: the program, then each parameter's symbol
// and plain value, then a 0xFE end mark), after two words of the entry's own
// that name the plugin and the state's version. The framework reads any word
// pair it does not know as nothing, so a state of this form also loads into
// a build that has no such words, and a state without them (saved before they
// came) loads here.
//
// A host's stream may take or give a few bytes a call: the entry reads a
// whole state before the framework sees it, and writes a saved one until it is
// all written. What it reads is checked word by word first; anything that is
// not a state of this plugin is refused and changes nothing.
//
// Threads: all of it runs where the host saves and loads states (the main
// thread) and may allocate.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "clap/stream.h"
#include "facts.h"

namespace vxclap {

// The state's version: 1, the parameters in their plain values (dB, ms, ...),
// whatever form a host moves them in.
inline constexpr int32_t kStateVersion = 1;
// No state of a plugin here comes near this; a longer stream is not one.
inline constexpr size_t kMaxStateBytes = 64 * 1024;

// Reads the stream to its end into *bytes. False on a read error, or when it
// holds more than `limit` bytes.
bool ReadStream(const clap_istream_t* stream, size_t limit, std::string* bytes);
// Writes all of bytes, however little the stream takes a call. False on a
// write error or a stream that takes nothing.
bool WriteStream(const clap_ostream_t* stream, const std::string& bytes);

// The bytes of a stream in memory, as the framework reads them.
class MemoryReader {
public:
    explicit MemoryReader(const std::string& bytes);
    const clap_istream_t* Stream() const { return &m_stream; }

private:
    clap_istream_t m_stream{};
    const std::string& m_bytes;
    size_t m_at = 0;
};

// A stream into memory, as the framework writes a state.
class MemoryWriter {
public:
    MemoryWriter();
    const clap_ostream_t* Stream() const { return &m_stream; }
    const std::string& Bytes() const { return m_bytes; }
    bool Failed() const { return m_failed; }

private:
    clap_ostream_t m_stream{};
    std::string m_bytes;
    bool m_failed = false;
};

// The state the host keeps: the framework's with the entry's words before it.
std::string Stamped(const std::string& framework, const char* clapId);

// Reads a host's state of this plugin: true, with the state the framework
// is to load (its own words alone, each value written so that the C library
// reads it the same in any locale), or false with a musician's reason.
bool ReadState(const std::string& bytes, const vxplug::PluginFacts& facts, const char* clapId,
               std::string* framework, std::string* why);

// The framework's state that loads factory preset `index` (and no other
// setting).
std::string PresetState(int32_t index);

}  // namespace vxclap
