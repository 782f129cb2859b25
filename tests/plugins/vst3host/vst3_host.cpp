// vexlow_vst3_host: the project's own VST3 host, with which the tests load the
// VST3 builds of the plugins and play files through them.
//
//   vexlow_vst3_host info BUNDLE_OR_LIBRARY
//   vexlow_vst3_host render BUNDLE_OR_LIBRARY IN.wav OUT.wav [OPTIONS]
//   vexlow_vst3_host editor BUNDLE_OR_LIBRARY [OPTIONS]
//
// It is stricter than a DAW, where a plugin may go wrong unnoticed: every
// channel buffer lies between guard zones that must stay as they are, every
// output sample is poisoned before each call and must be written, the inputs
// must come back unchanged, and an output flagged silent must be zeros. The
// VST3 interfaces are DPF's C declarations of the ABI (travesty); the host's
// own objects (parameter changes, value queues, a memory stream, the host
// application, a component handler, and for the editor messages, attribute
// lists, a plug frame and a run loop) have the same layout: a struct whose
// first member points to a table of functions. WAV files are read and
// written here, so the Windows build needs no library.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "../editor_window.h"
#include "../host_args.h"
#include "../host_kit.h"
#include "rt_monitor.h"
#include "travesty/audio_processor.h"
#include "travesty/bstream.h"
#include "travesty/component.h"
#include "travesty/edit_controller.h"
#include "travesty/factory.h"
#include "travesty/host.h"
#include "travesty/message.h"
#include "travesty/view.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#include <pthread.h>
#include <sys/stat.h>

#include <climits>
#endif

namespace {

using namespace plugin_test;

// While the plugin's process call runs, what it calls of the heap, locks and
// sleeps is counted (by vexhost's interposer, on Linux); the host's own work
// in a call the plugin makes (adding an output change) is not the plugin's,
// and pauses the count.
thread_local bool g_counting = false;

// Scope guard for host code that the plugin reaches from inside its own process call. It remembers
// whether this thread was being counted when it was made, stops the count, and starts it again
// when it goes, so that a vector growing in ValueQueue::add is not charged to the plugin. Outside
// a counted call g_counting is false and the guard does nothing.
class HostWork {
public:
    HostWork() : counting_(g_counting) {
        if (counting_) vexhost::rt::Leave();
    }
    ~HostWork() {
        if (counting_) vexhost::rt::Enter();
    }
    // A copy would call Enter a second time for a single Leave, so the guard cannot be copied.
    HostWork(const HostWork&) = delete;
    HostWork& operator=(const HostWork&) = delete;

private:
    bool counting_;
};

// A process call, counted.
v3_result counted_process(const v3_audio_processor& proc, v3_audio_processor** processor,
                          v3_process_data* data, vexhost::rt::Counts* counts) {
    // The count starts from zero and spans the process call alone. g_counting is raised inside
    // that span so that a HostWork made during the call knows there is a count to pause. The flag
    // is thread_local, so the whole of this function has to run on the thread that makes the call,
    // as Rig::play arranges for its new threads.
    vexhost::rt::Reset();
    vexhost::rt::Enter();
    g_counting = true;
    const v3_result result = proc.process(processor, data);
    g_counting = false;
    vexhost::rt::Leave();
    *counts = vexhost::rt::Read();
    return result;
}

// The C and C++ ways are added together: malloc with new, free with delete. Callers ask for this
// text once rt.Total() is not zero.
std::string rt_text(const vexhost::rt::Counts& rt) {
    return "on the audio thread the plugin made " + std::to_string(rt.mallocs + rt.news) +
           " allocations, " + std::to_string(rt.frees + rt.deletes) + " frees, " +
           std::to_string(rt.locks) + " lock waits and " + std::to_string(rt.sleeps) + " sleeps";
}

// ---- numbers and text -------------------------------------------------------

// The shortest text that reads back as the same value: as a float when the
// value is one (the plugins' values are), else as a double.
std::string number(double value) {
    // The special values are named by hand, so a NaN reads the same whatever its sign bit and
    // whichever library formats it.
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // 64 characters are ample: the longest shortest-form double, such as -1.7976931348623157e+308,
    // takes 24. That is why the error code of to_chars is not looked at.
    char text[64];
    // A value that survives the trip to float and back is printed with a float's few digits. 0.3f
    // held in a double is 0.30000001192092896; it narrows to the same float, so it prints as 0.3
    // and not with 17 digits. A double with more precision than that fails the comparison and is
    // printed in full.
    const float single = static_cast<float>(value);
    auto result = static_cast<double>(single) == value
                      ? std::to_chars(text, text + sizeof text, single)
                      : std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// A plugin's UTF-16 text (a v3_str_128 or a class name), bounded by its
// field's size, as UTF-8; a lone surrogate becomes U+FFFD.
std::string utf8(const int16_t* text, size_t size) {
    std::string out;
    // Appends one code point as one to four bytes. Shifts bind tighter than |, so 0xC0 | c >> 6 is
    // 0xC0 | (c >> 6). For U+00E9: 0xE9 >> 6 is 3, giving 0xC3, and 0xE9 & 0x3F is 0x29, giving
    // 0xA9.
    auto put = [&](uint32_t c) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    };
    // Stops at the first zero or at the end of the field, whichever comes first, so a name that
    // fills all 128 units without a terminator is still read within bounds.
    for (size_t i = 0; i < size && text[i] != 0; ++i) {
        // The unit goes through uint16_t first: text[i] is signed, and 0xD83C widened directly
        // would become 0xFFFFD83C and miss the surrogate tests.
        const uint32_t unit = static_cast<uint16_t>(text[i]);
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < size) {
            const uint32_t low = static_cast<uint16_t>(text[i + 1]);
            if (low >= 0xDC00 && low < 0xE000) {
                // Joins a high and a low surrogate. For 0xD83C 0xDFB5: 0x3C << 10 is 0xF000, the
                // low half adds 0x3B5, and with 0x10000 the result is U+1F3B5. The extra ++i steps
                // over the low half, which would otherwise be read again as a lone surrogate.
                put(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        // Reached by ordinary units and by surrogates without a partner: a low one on its own, a
        // high one followed by something else, or a high one in the last place of the field.
        put(unit >= 0xD800 && unit < 0xE000 ? 0xFFFD : unit);
    }
    return out;
}

// UTF-8 as UTF-16 (for v3_str_128 and the texts a host types), beyond the
// BMP as surrogate pairs; cut to fit `size` units with the terminating zero.
std::vector<int16_t> utf16(const std::string& text, size_t size = 128) {
    // Reads one code point a turn by the lead byte's top bits. A byte that can lead nothing, or a
    // lead whose sequence would run past the end of the text, becomes U+FFFD and uses up one byte,
    // so the loop moves on whatever it is fed.
    std::vector<int16_t> out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        uint32_t point = 0xFFFD;
        size_t length = 1;
        if (c < 0x80) {
            point = c;
        } else if ((c >> 5) == 0x6 && i + 1 < text.size()) {
            point = (c & 0x1Fu) << 6 | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
            length = 2;
        } else if ((c >> 4) == 0xE && i + 2 < text.size()) {
            point = (c & 0x0Fu) << 12 | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6 |
                    (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
            length = 3;
        } else if ((c >> 3) == 0x1E && i + 3 < text.size()) {
            point = (c & 0x07u) << 18 | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 12 |
                    (static_cast<unsigned char>(text[i + 2]) & 0x3Fu) << 6 |
                    (static_cast<unsigned char>(text[i + 3]) & 0x3Fu);
            length = 4;
        }
        i += length;
        if (point >= 0x10000) {
            // Keeps room for the terminator. With size 128 the result holds at most 127 units and
            // the zero: a pair is refused once 126 units are in, since both halves and the zero
            // would need 129, and it is dropped whole so that no half of it is left behind. A
            // single unit is refused at 127.
            if (out.size() + 2 >= size) break;
            out.push_back(static_cast<int16_t>(0xD800 + ((point - 0x10000) >> 10)));
            out.push_back(static_cast<int16_t>(0xDC00 + ((point - 0x10000) & 0x3FF)));
        } else {
            if (out.size() + 1 >= size) break;
            out.push_back(static_cast<int16_t>(point));
        }
    }
    out.push_back(0);
    return out;
}

// Puts text that comes from the plugin in quotes for the listing. A control character is written
// as an escape, a line feed as \x0a, so a name cannot break its line in two; quotes and
// backslashes get a backslash. Bytes from 0x80 up pass through, which keeps UTF-8 readable.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// A result code by its name (on Windows the codes are COM's HRESULTs).
std::string result_text(v3_result result) {
    // Each code is cast to int32_t because the comparison is with a signed v3_result, while some
    // of the codes may be written as unsigned constants. A code outside the table is printed as
    // its decimal number.
    static constexpr std::pair<int32_t, const char*> kNames[] = {
        {static_cast<int32_t>(V3_NO_INTERFACE), "V3_NO_INTERFACE"},
        {static_cast<int32_t>(V3_OK), "V3_OK"},
        {static_cast<int32_t>(V3_FALSE), "V3_FALSE"},
        {static_cast<int32_t>(V3_INVALID_ARG), "V3_INVALID_ARG"},
        {static_cast<int32_t>(V3_NOT_IMPLEMENTED), "V3_NOT_IMPLEMENTED"},
        {static_cast<int32_t>(V3_INTERNAL_ERR), "V3_INTERNAL_ERR"},
        {static_cast<int32_t>(V3_NOT_INITIALIZED), "V3_NOT_INITIALIZED"},
        {static_cast<int32_t>(V3_NOMEM), "V3_NOMEM"},
    };
    for (auto [code, name] : kNames)
        if (code == result) return name;
    return std::to_string(result);
}

// A class id as hosts and preset files keep it, the text of its 16 bytes as
// the VST3 SDK writes it: on Windows the bytes are a GUID, whose first three
// fields (4, 2 and 2 bytes) are little-endian; elsewhere they are written in
// order.
std::string hex_id(const v3_tuid id) {
    // The text is 32 characters on either platform. save_preset and load_preset depend on that, as
    // the preset header reserves exactly 32. For an id that starts 01 02 03 04 05 06 07 08,
    // Windows gives 0403020106050807 for these bytes and other systems 0102030405060708; the last
    // eight bytes are written in order on both.
    std::string out;
    // The longest piece is eight hex digits and a terminator, nine characters.
    char digits[12];
#ifdef _WIN32
    const uint32_t data1 = static_cast<uint32_t>(id[0]) | static_cast<uint32_t>(id[1]) << 8 |
                           static_cast<uint32_t>(id[2]) << 16 | static_cast<uint32_t>(id[3]) << 24;
    const unsigned data2 = static_cast<unsigned>(id[4]) | static_cast<unsigned>(id[5]) << 8;
    const unsigned data3 = static_cast<unsigned>(id[6]) | static_cast<unsigned>(id[7]) << 8;
    std::snprintf(digits, sizeof digits, "%08X", static_cast<unsigned>(data1));
    out += digits;
    std::snprintf(digits, sizeof digits, "%04X%04X", data2, data3);
    out += digits;
    const int first = 8;
#else
    const int first = 0;
#endif
    for (int i = first; i < 16; ++i) {
        std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned>(id[i]));
        out += digits;
    }
    return out;
}

std::string param_flags(int32_t flags) {
    return flag_names(static_cast<uint32_t>(flags), {{V3_PARAM_CAN_AUTOMATE, "automatable"},
                                                     {V3_PARAM_READ_ONLY, "readonly"},
                                                     {V3_PARAM_WRAP_AROUND, "wrap-around"},
                                                     {V3_PARAM_IS_LIST, "list"},
                                                     {V3_PARAM_IS_HIDDEN, "hidden"},
                                                     {V3_PARAM_PROGRAM_CHANGE, "program-change"},
                                                     {V3_PARAM_IS_BYPASS, "bypass"}});
}

std::string bus_flags(uint32_t flags) {
    return flag_names(
        flags, {{V3_DEFAULT_ACTIVE, "default-active"}, {V3_IS_CONTROL_VOLTAGE, "control-voltage"}});
}

std::string speakers(v3_speaker_arrangement arrangement) {
    return flag_names(arrangement, {{V3_SPEAKER_L, "L"},
                                    {V3_SPEAKER_R, "R"},
                                    {V3_SPEAKER_C, "C"},
                                    {V3_SPEAKER_LFE, "LFE"},
                                    {V3_SPEAKER_LS, "Ls"},
                                    {V3_SPEAKER_RS, "Rs"},
                                    {V3_SPEAKER_LC, "Lc"},
                                    {V3_SPEAKER_RC, "Rc"},
                                    {V3_SPEAKER_S, "S"},
                                    {V3_SPEAKER_SL, "Sl"},
                                    {V3_SPEAKER_SR, "Sr"},
                                    {V3_SPEAKER_M, "M"}});
}

// A path that does not exist counts as no directory. library_path then hands it on unchanged, and
// the load fails with a message about that path.
bool is_directory(const std::string& path) {
#ifdef _WIN32
    DWORD attributes = GetFileAttributesW(widen(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
#else
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
#endif
}

// ---- the host's objects -----------------------------------------------------

// The tables of the interfaces whose *_cpp form the headers leave out.
struct BStreamTable : v3_funknown {
    v3_bstream stream;
};
struct ComponentHandlerTable : v3_funknown {
    v3_component_handler handler;
};

// The funknown part of a host object T, whose first member is its table and
// which counts the references the plugin holds (the host holds none).
template <class T>
struct Unknown {
    // Answers for the base interface and for the one interface T names in kIid. The object handed
    // out carries a new reference, as COM-style interfaces demand; for any other id the output is
    // set to null and no reference is counted.
    static v3_result V3_API query(void* self, const v3_tuid iid, void** out) {
        if (out == nullptr) return V3_INVALID_ARG;
        if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, T::kIid)) {
            ++static_cast<T*>(self)->refs;
            *out = self;
            return V3_OK;
        }
        *out = nullptr;
        return V3_NO_INTERFACE;
    }
    static uint32_t V3_API ref(void* self) {
        return static_cast<uint32_t>(++static_cast<T*>(self)->refs);
    }
    // Counts down and deletes nothing, since these objects are locals of the host or are owned by
    // it. The count starts at 0, so what is left after the plugin has gone is the number of
    // references it kept; load_state, save_state and note_kept_references read it that way.
    static uint32_t V3_API unref(void* self) {
        return static_cast<uint32_t>(--static_cast<T*>(self)->refs);
    }
};

// A host object the plugin may keep: counted, and deleted with the last
// reference.
template <class T>
struct Counted {
    static v3_result V3_API query(void* self, const v3_tuid iid, void** out) {
        if (out == nullptr) return V3_INVALID_ARG;
        if (v3_tuid_match(iid, v3_funknown_iid) || v3_tuid_match(iid, T::kIid)) {
            ++static_cast<T*>(self)->refs;
            *out = self;
            return V3_OK;
        }
        *out = nullptr;
        return V3_NO_INTERFACE;
    }
    static uint32_t V3_API ref(void* self) {
        return static_cast<uint32_t>(++static_cast<T*>(self)->refs);
    }
    static uint32_t V3_API unref(void* self) {
        // The new count is taken from the decrement itself and not read again afterwards: once it
        // has reached zero the object is deleted, and another thread might have changed or deleted
        // it in between.
        const int32_t left = --static_cast<T*>(self)->refs;
        if (left == 0) delete static_cast<T*>(self);
        return static_cast<uint32_t>(left);
    }
};

// An attribute list, as a message carries it (the editor's messages to its
// controller).
struct AttributeList {
    // Names the interface for Counted and Unknown, which compare the id a plugin asks for with
    // T::kIid.
    static constexpr const v3_tuid& kIid = v3_attribute_list_iid;
    // The table pointer has to stay the first member of every host object in this program. A
    // plugin is given the object's address and reads the table from its first bytes.
    const v3_attribute_list_cpp* table;
    std::atomic<int32_t> refs{1};
    // Values are kept by type in separate maps. An id set as an integer is not found by get_float,
    // which then answers V3_FALSE, and the same id may hold a value of each type at once.
    std::map<std::string, int64_t> ints;
    std::map<std::string, double> floats;
    std::map<std::string, std::vector<int16_t>> strings;  // ending in a 0
    std::map<std::string, std::vector<unsigned char>> binaries;

    AttributeList() : table(&kTable) {}

    static AttributeList* self(void* p) { return static_cast<AttributeList*>(p); }
    static v3_result V3_API set_int(void* p, const char* id, int64_t value) {
        if (id == nullptr) return V3_INVALID_ARG;
        self(p)->ints[id] = value;
        return V3_OK;
    }
    static v3_result V3_API get_int(void* p, const char* id, int64_t* value) {
        if (id == nullptr || value == nullptr) return V3_INVALID_ARG;
        auto at = self(p)->ints.find(id);
        if (at == self(p)->ints.end()) return V3_FALSE;
        *value = at->second;
        return V3_OK;
    }
    static v3_result V3_API set_float(void* p, const char* id, double value) {
        if (id == nullptr) return V3_INVALID_ARG;
        self(p)->floats[id] = value;
        return V3_OK;
    }
    static v3_result V3_API get_float(void* p, const char* id, double* value) {
        if (id == nullptr || value == nullptr) return V3_INVALID_ARG;
        auto at = self(p)->floats.find(id);
        if (at == self(p)->floats.end()) return V3_FALSE;
        *value = at->second;
        return V3_OK;
    }
    static v3_result V3_API set_string(void* p, const char* id, const int16_t* text) {
        if (id == nullptr || text == nullptr) return V3_INVALID_ARG;
        std::vector<int16_t> copy;
        // Copies up to the terminator, but at most 1048576 units, so that a text without one does
        // not run on without bound. The zero is added after the loop either way, and get_string
        // counts on finding it.
        for (size_t i = 0; text[i] != 0 && i < (1u << 20); ++i) copy.push_back(text[i]);
        copy.push_back(0);
        self(p)->strings[id] = std::move(copy);
        return V3_OK;
    }
    // `size` in bytes, as the SDK counts it; the text is cut to fit, ending
    // in a 0.
    static v3_result V3_API get_string(void* p, const char* id, int16_t* text, uint32_t size) {
        if (id == nullptr || text == nullptr || size < sizeof(int16_t)) return V3_INVALID_ARG;
        auto at = self(p)->strings.find(id);
        if (at == self(p)->strings.end()) return V3_FALSE;
        // Bytes become units here. With "abc" stored as four units and a size of 6 bytes, room is
        // 3 and n is min(2, 3), so the caller gets "ab" and a zero. Neither subtraction can wrap:
        // size is at least 2, and a stored text holds at least its terminator.
        const size_t room = size / sizeof(int16_t);
        const size_t n = std::min(room - 1, at->second.size() - 1);
        std::copy_n(at->second.begin(), n, text);
        text[n] = 0;
        return V3_OK;
    }
    static v3_result V3_API set_binary(void* p, const char* id, const void* data, uint32_t size) {
        if (id == nullptr || (data == nullptr && size != 0)) return V3_INVALID_ARG;
        const auto* bytes = static_cast<const unsigned char*>(data);
        // Replaces what the id held before. A null pointer is let through with a size of 0 and
        // stores an empty block, which get_binary then finds.
        self(p)->binaries[id].assign(bytes, bytes + size);
        return V3_OK;
    }
    // Hands out a pointer into the stored vector and not a copy. It stays valid until the same id
    // is set again or the list is deleted.
    static v3_result V3_API get_binary(void* p, const char* id, const void** data, uint32_t* size) {
        if (id == nullptr || data == nullptr || size == nullptr) return V3_INVALID_ARG;
        auto at = self(p)->binaries.find(id);
        if (at == self(p)->binaries.end()) return V3_FALSE;
        *data = at->second.data();
        *size = static_cast<uint32_t>(at->second.size());
        return V3_OK;
    }
    static const v3_attribute_list_cpp kTable;
};
const v3_attribute_list_cpp AttributeList::kTable = {
    {Counted<AttributeList>::query, Counted<AttributeList>::ref, Counted<AttributeList>::unref},
    {AttributeList::set_int, AttributeList::get_int, AttributeList::set_float,
     AttributeList::get_float, AttributeList::set_string, AttributeList::get_string,
     AttributeList::set_binary, AttributeList::get_binary}};

// A message owns one reference to its attribute list from the start, the 1 the list is born with.
// The destructor gives it back through the list's own unref, so a plugin that took a reference of
// its own to the list can use it after the message has gone.
struct Message {
    static constexpr const v3_tuid& kIid = v3_message_iid;
    const v3_message_cpp* table;
    std::atomic<int32_t> refs{1};
    std::string id;
    AttributeList* attributes = new AttributeList;

    Message() : table(&kTable) {}
    ~Message() { AttributeList::kTable.unref(attributes); }

    // The pointer leads into the message's own string, so it holds until the id is set again or
    // the message is deleted.
    static const char* V3_API get_message_id(void* p) {
        return static_cast<Message*>(p)->id.c_str();
    }
    static void V3_API set_message_id(void* p, const char* id) {
        // A null id is stored as an empty text, as std::string cannot be built from a null
        // pointer.
        static_cast<Message*>(p)->id = id != nullptr ? id : "";
    }
    // The list stays the message's: the caller takes no reference.
    static v3_attribute_list** V3_API get_attributes(void* p) {
        return reinterpret_cast<v3_attribute_list**>(static_cast<Message*>(p)->attributes);
    }
    static const v3_message_cpp kTable;
};
const v3_message_cpp Message::kTable = {
    {Counted<Message>::query, Counted<Message>::ref, Counted<Message>::unref},
    {Message::get_message_id, Message::set_message_id, Message::get_attributes}};

// The host application given to the factory and to initialize.
struct HostApplication {
    static constexpr const v3_tuid& kIid = v3_host_application_iid;
    const v3_host_application_cpp* table;
    std::atomic<int32_t> refs{0};
    // Messages and attribute lists made for the plugin, which the editor
    // command asks for: DPF's editors talk to their controller with them.
    bool makes_messages = false;

    HostApplication() : table(&kTable) {}

    static v3_result V3_API get_name(void*, v3_str_128 name) {
        static constexpr char kName[] = "vexlow_vst3_host";
        // The size is taken from the type, because an array parameter is really a pointer and
        // sizeof name would be that of a pointer. Clearing the whole field also supplies the
        // terminator, which is why the loop may leave out the zero at the end of kName.
        std::memset(name, 0, sizeof(v3_str_128));
        for (size_t i = 0; i + 1 < sizeof kName; ++i) name[i] = kName[i];
        return V3_OK;
    }
    // Without the editor, the host makes no objects for the plugin (the
    // plugins' processors and controllers need none).
    static v3_result V3_API create_instance(void* self, v3_tuid cid, v3_tuid iid, void** out) {
        // The output is cleared before anything is decided, so each way of refusing leaves a null
        // pointer behind and not an old value.
        if (out == nullptr) return V3_INVALID_ARG;
        *out = nullptr;
        if (!static_cast<HostApplication*>(self)->makes_messages) return V3_NO_INTERFACE;
        // An interface is recognised by either id the plugin passes, the class's or the
        // interface's, and a null id matches nothing.
        auto asks = [&](const v3_tuid& what) {
            return (cid != nullptr && v3_tuid_match(cid, what)) ||
                   (iid != nullptr && v3_tuid_match(iid, what));
        };
        if (asks(v3_message_iid)) {
            *out = new Message;
            return V3_OK;
        }
        if (asks(v3_attribute_list_iid)) {
            *out = new AttributeList;
            return V3_OK;
        }
        return V3_NO_INTERFACE;
    }
    static const v3_host_application_cpp kTable;
};
const v3_host_application_cpp HostApplication::kTable = {
    {Unknown<HostApplication>::query, Unknown<HostApplication>::ref,
     Unknown<HostApplication>::unref},
    {get_name, create_instance}};

// What the controller tells the host: edits and restarts, noted.
struct ComponentHandler {
    static constexpr const v3_tuid& kIid = v3_component_handler_iid;
    const ComponentHandlerTable* table;
    // Handlers live longer than the plugin that gets them. The editor command and the hostile
    // cases read or change the fields below while the plugin is running, and the controller may
    // call from a thread of its own choosing, hence the atomic counters.
    std::atomic<int32_t> refs{0};
    std::atomic<uint32_t> edits{0};
    std::atomic<int32_t> restart_flags{0};

    ComponentHandler() : table(&kTable) {}

    static v3_result V3_API begin_edit(void*, v3_param_id) { return V3_OK; }
    static v3_result V3_API perform_edit(void* self, v3_param_id id, double normalized) {
        auto* handler = static_cast<ComponentHandler*>(self);
        ++handler->edits;
        // The callback runs inside the controller's call, before perform_edit returns. It is empty
        // except while the editor command is running, and that command clears it again before the
        // objects it refers to go out of scope.
        if (handler->on_edit) handler->on_edit(id, normalized);
        return V3_OK;
    }
    // The editor command's: each edit, as the controller performs it.
    std::function<void(v3_param_id, double)> on_edit;
    static v3_result V3_API end_edit(void*, v3_param_id) { return V3_OK; }
    static v3_result V3_API restart_component(void* self, int32_t flags) {
        // Flags add up until somebody sets them to 0, so several requests between two looks are
        // seen together. case_program_restart_later resets them before each step it wants to
        // judge.
        static_cast<ComponentHandler*>(self)->restart_flags |= flags;
        return V3_OK;
    }
    static const ComponentHandlerTable kTable;
};
const ComponentHandlerTable ComponentHandler::kTable = {
    {Unknown<ComponentHandler>::query, Unknown<ComponentHandler>::ref,
     Unknown<ComponentHandler>::unref},
    {begin_edit, perform_edit, end_edit, restart_component}};

// One parameter's points in a call, in offset order; a point at the offset
// of another replaces it.
struct ValueQueue {
    static constexpr const v3_tuid& kIid = v3_param_value_queue_iid;
    const v3_param_value_queue_cpp* table;
    std::atomic<int32_t> refs{0};
    v3_param_id id = 0;
    std::vector<std::pair<int32_t, double>> points;

    ValueQueue() : table(&kTable) {}

    // Finds the first point at or after the offset, which keeps the points sorted without sorting
    // them again. With points at 0 and 64, adding 32 inserts at index 1; adding 64 once more
    // overwrites the value at index 1 and the count stays 2. `at` is assigned again from insert
    // because the vector may have moved.
    void add(int32_t offset, double value, int32_t* index) {
        auto at = std::lower_bound(points.begin(), points.end(), offset,
                                   [](const auto& p, int32_t o) { return p.first < o; });
        if (at != points.end() && at->first == offset)
            at->second = value;
        else
            at = points.insert(at, {offset, value});
        if (index != nullptr) *index = static_cast<int32_t>(at - points.begin());
    }

    static v3_param_id V3_API get_param_id(void* self) {
        return static_cast<ValueQueue*>(self)->id;
    }
    static int32_t V3_API get_point_count(void* self) {
        return static_cast<int32_t>(static_cast<ValueQueue*>(self)->points.size());
    }
    static v3_result V3_API get_point(void* self, int32_t index, int32_t* offset, double* value) {
        const auto& points = static_cast<ValueQueue*>(self)->points;
        if (index < 0 || static_cast<size_t>(index) >= points.size() || offset == nullptr ||
            value == nullptr)
            return V3_INVALID_ARG;
        *offset = points[static_cast<size_t>(index)].first;
        *value = points[static_cast<size_t>(index)].second;
        return V3_OK;
    }
    static v3_result V3_API add_point(void* self, int32_t offset, double value, int32_t* index) {
        // Called by the plugin in the middle of process to report an output change. Growing the
        // list of points may allocate, and that is the host's doing.
        HostWork host;
        if (offset < 0) return V3_INVALID_ARG;
        static_cast<ValueQueue*>(self)->add(offset, value, index);
        return V3_OK;
    }
    static const v3_param_value_queue_cpp kTable;
};
const v3_param_value_queue_cpp ValueQueue::kTable = {
    {Unknown<ValueQueue>::query, Unknown<ValueQueue>::ref, Unknown<ValueQueue>::unref},
    {get_param_id, get_point_count, get_point, add_point}};

// The parameter changes of one call: a queue for each parameter. Queues are
// kept from call to call, so their addresses stay valid while a call runs.
struct ParamChanges {
    static constexpr const v3_tuid& kIid = v3_param_changes_iid;
    const v3_param_changes_cpp* table;
    std::atomic<int32_t> refs{0};
    // The queues are held by pointer, so the vector may grow in the middle of a call without
    // moving a queue whose address the plugin already has. The first `used` entries belong to the
    // current call; those after them are spares from earlier calls.
    std::vector<std::unique_ptr<ValueQueue>> queues;
    size_t used = 0;

    ParamChanges() : table(&kTable) {}

    v3_param_changes** object() { return reinterpret_cast<v3_param_changes**>(this); }
    // Empties the queues but deletes none. Their memory serves the next call again, so a long
    // render soon stops allocating here.
    void clear() {
        for (size_t i = 0; i < used; ++i) queues[i]->points.clear();
        used = 0;
    }
    // One queue for each id: a second request for the same id within a call returns the queue
    // already in use, with its index. Otherwise the next spare is taken, or a new one is made when
    // there are none. `index` may be null when the caller has no use for it.
    ValueQueue* queue_of(v3_param_id id, int32_t* index) {
        for (size_t i = 0; i < used; ++i) {
            if (queues[i]->id == id) {
                if (index != nullptr) *index = static_cast<int32_t>(i);
                return queues[i].get();
            }
        }
        if (used == queues.size()) queues.push_back(std::make_unique<ValueQueue>());
        ValueQueue* queue = queues[used].get();
        queue->id = id;
        queue->points.clear();
        if (index != nullptr) *index = static_cast<int32_t>(used);
        ++used;
        return queue;
    }

    static int32_t V3_API get_param_count(void* self) {
        return static_cast<int32_t>(static_cast<ParamChanges*>(self)->used);
    }
    static v3_param_value_queue** V3_API get_param_data(void* self, int32_t index) {
        auto* changes = static_cast<ParamChanges*>(self);
        // The limit is `used` and not the size of the vector, as the spares behind it still carry
        // the ids of earlier calls and are not part of this one.
        if (index < 0 || static_cast<size_t>(index) >= changes->used) return nullptr;
        return reinterpret_cast<v3_param_value_queue**>(
            changes->queues[static_cast<size_t>(index)].get());
    }
    static v3_param_value_queue** V3_API add_param_data(void* self, v3_param_id* id,
                                                        int32_t* index) {
        // The search may end in a new ValueQueue, an allocation made by the host while the
        // plugin's process call is being counted.
        HostWork host;
        if (id == nullptr) return nullptr;
        return reinterpret_cast<v3_param_value_queue**>(
            static_cast<ParamChanges*>(self)->queue_of(*id, index));
    }
    static const v3_param_changes_cpp kTable;
};
const v3_param_changes_cpp ParamChanges::kTable = {
    {Unknown<ParamChanges>::query, Unknown<ParamChanges>::ref, Unknown<ParamChanges>::unref},
    {get_param_count, get_param_data, add_param_data}};

// A stream in memory, for the plugin's state.
constexpr int64_t kMaxStateBytes = int64_t{64} << 20;

struct MemoryStream {
    static constexpr const v3_tuid& kIid = v3_bstream_iid;
    const BStreamTable* table;
    std::atomic<int32_t> refs{0};
    std::vector<unsigned char> data;
    // One position serves reading and writing alike. After a plugin has read or written the
    // stream, pos has to be set back to 0 before the same stream goes to someone else, as
    // load_state does between component and controller.
    int64_t pos = 0;

    MemoryStream() : table(&kTable) {}

    v3_bstream** object() { return reinterpret_cast<v3_bstream**>(this); }

    static v3_result V3_API read(void* self, void* buffer, int32_t size, int32_t* done) {
        auto* s = static_cast<MemoryStream*>(self);
        if (done != nullptr) *done = 0;
        if (size < 0 || (size > 0 && buffer == nullptr)) return V3_INVALID_ARG;
        // The position may lie past the end after a seek, so what is left is held at 0 or more.
        // With 10 bytes of data and pos at 8, a read of 4 copies 2 and moves to 10; the next read
        // copies none and still returns V3_OK, and `done` tells the plugin that the end is
        // reached.
        const int64_t left = std::max<int64_t>(0, static_cast<int64_t>(s->data.size()) - s->pos);
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(size, left));
        if (n > 0) std::memcpy(buffer, s->data.data() + s->pos, static_cast<size_t>(n));
        s->pos += n;
        if (done != nullptr) *done = n;
        return V3_OK;
    }
    static v3_result V3_API write(void* self, void* buffer, int32_t size, int32_t* done) {
        auto* s = static_cast<MemoryStream*>(self);
        if (done != nullptr) *done = 0;
        if (size < 0 || (size > 0 && buffer == nullptr)) return V3_INVALID_ARG;
        // Stops a plugin that writes without end at 64 MiB, before any memory is taken for the
        // block that would go over. Nothing of that block is written.
        if (s->pos + size > kMaxStateBytes) return V3_NOMEM;
        const size_t end = static_cast<size_t>(s->pos + size);
        // The data grows only when the write reaches past its end. Writing in the middle
        // overwrites and keeps the rest, and after a seek beyond the end the gap is filled with
        // zeros by resize.
        if (end > s->data.size()) s->data.resize(end);
        if (size > 0) std::memcpy(s->data.data() + s->pos, buffer, static_cast<size_t>(size));
        s->pos += size;
        if (done != nullptr) *done = size;
        return V3_OK;
    }
    static v3_result V3_API seek(void* self, int64_t offset, int32_t mode, int64_t* result) {
        auto* s = static_cast<MemoryStream*>(self);
        int64_t base;
        switch (mode) {
            case V3_SEEK_SET: base = 0; break;
            case V3_SEEK_CUR: base = s->pos; break;
            case V3_SEEK_END: base = static_cast<int64_t>(s->data.size()); break;
            default: return V3_INVALID_ARG;
        }
        // Both limits are tested before the sum is formed. With 100 bytes and V3_SEEK_END, -20
        // leads to 80, while -101 would lie before the start and is refused. A place past the end
        // is allowed up to the limit for states. A refused seek leaves the position and `result`
        // as they were.
        if ((offset < 0 && -offset > base) || offset > kMaxStateBytes - base) return V3_INVALID_ARG;
        s->pos = base + offset;
        if (result != nullptr) *result = s->pos;
        return V3_OK;
    }
    static v3_result V3_API tell(void* self, int64_t* pos) {
        if (pos == nullptr) return V3_INVALID_ARG;
        *pos = static_cast<MemoryStream*>(self)->pos;
        return V3_OK;
    }
    static const BStreamTable kTable;
};
const BStreamTable MemoryStream::kTable = {
    {Unknown<MemoryStream>::query, Unknown<MemoryStream>::ref, Unknown<MemoryStream>::unref},
    {read, write, seek, tell}};

// A host object can be passed as a pointer to a table pointer because its first member is exactly
// that. The cast changes the type alone and counts no reference.
template <class T>
v3_funknown** as_unknown(T* object) {
    return reinterpret_cast<v3_funknown**>(object);
}

// The methods of an interface the plugin gave (its table past funknown).
template <class Table, class T>
const Table& methods(T** object) {
    // The plugin's object begins with a pointer to its table: the first step reaches that pointer,
    // the second the table. Table has to be the *_cpp form of the interface the object was queried
    // for, as nothing here can check it. The reference stays usable as long as the library is
    // loaded.
    return **reinterpret_cast<Table* const*>(object);
}

template <class T>
void release(T**& object) {
    if (object != nullptr) v3_cpp_obj_unref(object);
    object = nullptr;
}

// ---- the library ------------------------------------------------------------

#if defined(__x86_64__) || defined(_M_X64)
constexpr const char kArch[] = "x86_64";
#elif defined(__i386__) || defined(_M_IX86)
#ifdef _WIN32
// The bundle layout names the same processor differently on the two systems: x86 and arm64 on
// Windows, i386 and aarch64 on Linux. The name follows the build of this host, since a library can
// be loaded only into a process of its own architecture.
constexpr const char kArch[] = "x86";
#else
constexpr const char kArch[] = "i386";
#endif
#elif defined(__aarch64__) || defined(_M_ARM64)
#ifdef _WIN32
constexpr const char kArch[] = "arm64";
#else
constexpr const char kArch[] = "aarch64";
#endif
#else
constexpr const char kArch[] = "unknown";
#endif

// The library of a bundle (NAME.vst3/Contents/ARCH-OS/NAME.so or .vst3), or
// the path itself when it is a file.
std::string library_path(std::string path) {
    // A bundle is a directory. build/Foo.vst3/ loses its trailing slash, gives the name Foo.vst3
    // and then Foo, and on 64-bit x86 Linux leads to build/Foo.vst3/Contents/x86_64-linux/Foo.so.
    // If the slash stayed, the name after the last one would be empty.
    if (!is_directory(path)) return path;
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // The length has to be above 5, so a directory called just .vst3 keeps its name and does not
    // end up with an empty one.
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".vst3") == 0)
        name.resize(name.size() - 5);
#ifdef _WIN32
    return path + "\\Contents\\" + kArch + "-win\\" + name + ".vst3";
#else
    return path + "/Contents/" + kArch + "-linux/" + name + ".so";
#endif
}

// The loaded library: its entry called once, its exit when it is let go.
class Library {
public:
    Library(const std::string& path, HostApplication& host) {
        std::string file = library_path(path);
        // A bundle's library is named, as the bundle is in every message.
        const std::string what = file == path ? "it" : file;
#ifdef _WIN32
        std::wstring wide = widen(file);
        // LoadLibraryW gets a full path where one can be had, so the file is taken from there and
        // not looked for along the DLL search path. GetFullPathNameW returns the size it would
        // need when the buffer is too short; then length is not below the size and the path stays
        // as given.
        std::wstring absolute(MAX_PATH * 4, L'\0');
        DWORD length = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(absolute.size()),
                                        absolute.data(), nullptr);
        if (length > 0 && length < absolute.size()) {
            absolute.resize(length);
            wide = absolute;
        }
        HMODULE module = LoadLibraryW(wide.c_str());
        if (module == nullptr)
            fail("cannot load " + what + ": " + system_error_text(GetLastError()));
        handle_ = module;
        auto symbol = [&](const char* name) {
            return reinterpret_cast<void*>(GetProcAddress(module, name));
        };
        // Both functions are optional on Windows: a library without InitDll is used as it is, and
        // one without ExitDll is simply unloaded. On Linux the pair is required.
        auto* entry = reinterpret_cast<bool (*)()>(symbol("InitDll"));
        exit_ = reinterpret_cast<bool (*)()>(symbol("ExitDll"));
        if (entry != nullptr && !entry()) fail("its InitDll failed");
#else
        // dlopen looks for a name without a slash, such as Foo.so, in the system's library
        // directories and not in the current one; the absolute path avoids that. When realpath
        // finds no such file the path stays as it was and dlopen reports the error. The buffer
        // comes from malloc, hence free.
        if (char* absolute = realpath(file.c_str(), nullptr)) {
            file = absolute;
            std::free(absolute);
        }
        // RTLD_NOW resolves all functions at once, so a missing symbol shows here as a load error
        // and not later in the middle of a call. RTLD_LOCAL keeps the plugin's symbols from being
        // used by libraries loaded after it.
        handle_ = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) fail("cannot load " + what + ": " + dlerror());
        auto symbol = [&](const char* name) { return dlsym(handle_, name); };
        auto* entry = reinterpret_cast<bool (*)(void*)>(symbol("ModuleEntry"));
        exit_ = reinterpret_cast<bool (*)()>(symbol("ModuleExit"));
        if (entry == nullptr || exit_ == nullptr)
            fail("it exports no ModuleEntry and ModuleExit, which a Linux VST3 must");
        // ModuleEntry takes the handle that dlopen returned, and it has to succeed before anything
        // else in the library is called.
        if (!entry(handle_)) fail("its ModuleEntry failed");
#endif
        entered_ = true;
        auto* get_factory = reinterpret_cast<const void* (*)()>(symbol("GetPluginFactory"));
        if (get_factory == nullptr) fail("it exports no GetPluginFactory");
        // The factory pointer carries a reference, which the destructor gives back before the
        // library is left.
        factory_ = static_cast<v3_plugin_factory**>(const_cast<void*>(get_factory()));
        if (factory_ == nullptr) fail("GetPluginFactory gave no factory");
        // A factory of version 3 gets the host's context, as hosts give it.
        v3_plugin_factory_3** third = nullptr;
        if (v3_cpp_obj_query_interface(factory_, v3_plugin_factory_3_iid, &third) == V3_OK &&
            third != nullptr) {
            methods<v3_plugin_factory_cpp>(third).v3.set_host_context(third, as_unknown(&host));
            // The query added a reference for `third`. It was needed just for this one call, and
            // without the release the factory would outlive its last user.
            release(third);
        }
        // Kept for class_info_2. A factory that knows version 1 alone leaves second_ null, which
        // is no error: the listing merely has no line of subcategories.
        if (v3_cpp_obj_query_interface(factory_, v3_plugin_factory_2_iid, &second_) != V3_OK)
            second_ = nullptr;
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    // The order matters: releasing the factory runs code of the library, so the references go
    // first, then the library's exit is called, and the unload comes last. Plugins made from this
    // library have to be gone by then, which the callers see to by declaring them after it.
    ~Library() {
        release(second_);
        release(factory_);
        if (entered_ && exit_ != nullptr && !skip_exit_) exit_();
#ifdef _WIN32
        FreeLibrary(static_cast<HMODULE>(handle_));
#else
        dlclose(handle_);
#endif
    }

    v3_plugin_factory** factory() const {
        return factory_;
    }
    const v3_plugin_factory& v1() const {
        return methods<v3_plugin_factory_cpp>(factory_).v1;
    }
    // A host that unloads the library without calling its exit (ModuleExit,
    // ExitDll) first.
    void skip_exit() {
        skip_exit_ = true;
    }

    // Version 2's class facts (subcategories, vendor, version), if it has them.
    bool class_info_2(int32_t index, v3_class_info_2& info) const {
        if (second_ == nullptr) return false;
        return methods<v3_plugin_factory_cpp>(second_).v2.get_class_info_2(second_, index, &info) ==
               V3_OK;
    }

private:
    void* handle_ = nullptr;
    bool (*exit_)() = nullptr;
    bool entered_ = false;
    bool skip_exit_ = false;
    v3_plugin_factory** factory_ = nullptr;
    v3_plugin_factory_2** second_ = nullptr;
};

// The index goes along with the facts because class_info_2 asks the factory by index, and the list
// of audio classes skips others, so a place in that list is not the factory's index.
struct ClassInfo {
    int32_t index;
    v3_class_info info;
};

// Picks the classes a host can play; `all`, when it is given, receives the other classes too, such
// as separate edit controllers. The list returned has at least one entry, and callers use
// classes[0] without asking.
std::vector<ClassInfo> audio_classes(const Library& library, std::vector<ClassInfo>* all) {
    std::vector<ClassInfo> audio;
    const int32_t count = library.v1().num_classes(library.factory());
    // A count that is negative or absurdly large is taken as a broken factory and not as a number
    // of turns for the loop.
    if (count < 0 || count > 1000) fail("its factory has " + std::to_string(count) + " classes");
    for (int32_t i = 0; i < count; ++i) {
        ClassInfo c{i, {}};
        if (library.v1().get_class_info(library.factory(), i, &c.info) != V3_OK)
            fail("get_class_info of class " + std::to_string(i) + " failed");
        if (all != nullptr) all->push_back(c);
        if (bounded(c.info.category, sizeof c.info.category) == "Audio Module Class")
            audio.push_back(c);
    }
    if (audio.empty()) fail("its factory has no class of category \"Audio Module Class\"");
    return audio;
}

// ---- one plugin instance ----------------------------------------------------

struct BusInfo {
    std::string name;
    int32_t channels = 0;
    bool main = false;
    uint32_t flags = 0;
    v3_speaker_arrangement arrangement = 0;
};

// The default appears twice: info.default_normalised_value lies between 0 and 1 as VST3 stores it,
// while def is that value on the parameter's own scale. min and max are what the controller gives
// for 0 and 1, so for a parameter that runs backwards min may be the larger one.
struct ParamInfo {
    v3_param_info info{};
    std::string title, units;
    double min = 0, max = 1, def = 0;  // plain values, by the controller
    bool readonly() const { return info.flags & V3_PARAM_READ_ONLY; }
    bool hidden() const { return info.flags & V3_PARAM_IS_HIDDEN; }
};

// A component, its audio processor and its edit controller, initialised;
// the destructor takes them down in VST3's order from wherever they are.
class Plugin {
public:
    Plugin(const Library& library, HostApplication& host, ComponentHandler& handler,
           const v3_tuid class_id) {
        // Objects arrive as void pointers with a reference of their own. The component has to be
        // initialised before it is asked for anything else, because its buses and interfaces may
        // be set up in there.
        void* made = nullptr;
        if (library.v1().create_instance(library.factory(), class_id, v3_component_iid, &made) !=
                V3_OK ||
            made == nullptr)
            fail("the factory made no component of class " + hex_id(class_id));
        component_ = static_cast<v3_component**>(made);
        if (v3_cpp_obj_initialize(component_, as_unknown(&host)) != V3_OK)
            fail("the component's initialize failed");
        initialized_ = true;
        if (v3_cpp_obj_query_interface(component_, v3_audio_processor_iid, &processor_) != V3_OK ||
            processor_ == nullptr)
            fail("the component has no audio processor");
        // The controller: the component itself (a single component effect),
        // else an object of the class the component names, initialised alike.
        if (v3_cpp_obj_query_interface(component_, v3_edit_controller_iid, &controller_) != V3_OK)
            controller_ = nullptr;
        if (controller_ == nullptr) {
            v3_tuid controller_id{};
            if (comp().get_controller_class_id(component_, controller_id) != V3_OK)
                fail("the component has no edit controller and names no class of one");
            made = nullptr;
            if (library.v1().create_instance(library.factory(), controller_id,
                                             v3_edit_controller_iid, &made) != V3_OK ||
                made == nullptr)
                fail("the factory made no edit controller of class " + hex_id(controller_id));
            controller_ = static_cast<v3_edit_controller**>(made);
            if (v3_cpp_obj_initialize(controller_, as_unknown(&host)) != V3_OK)
                fail("the edit controller's initialize failed");
            // Set once the controller is known to be an object of its own, initialised by this
            // class. The destructor then terminates it separately; for a single component that
            // would be a second terminate of the same object.
            separate_ = true;
        }
        // A refusal is noted as a problem and does not stop the host, as the plugin can still be
        // listed and played without a handler.
        if (ctrl().set_component_handler(
                controller_, reinterpret_cast<v3_component_handler**>(&handler)) != V3_OK)
            problem("set_component_handler failed");
        handler_set_ = true;
        read_buses();
        read_params();
    }
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;
    // Undoes the steps in reverse, each only if it was done: processing off, then inactive, then
    // the handler taken back so that the controller no longer points at it, then the controller,
    // the processor and finally the component. The processor and, in a single component, the
    // controller are further references to the component, so they are released before its last
    // one.
    ~Plugin() {
        if (processing_) proc().set_processing(processor_, 0);
        if (active_) comp().set_active(component_, 0);
        if (handler_set_) ctrl().set_component_handler(controller_, nullptr);
        if (separate_ && controller_ != nullptr) v3_cpp_obj_terminate(controller_);
        release(controller_);
        release(processor_);
        if (initialized_) v3_cpp_obj_terminate(component_);
        release(component_);
    }

    const v3_component& comp() const { return methods<v3_component_cpp>(component_).comp; }
    const v3_audio_processor& proc() const {
        return methods<v3_audio_processor_cpp>(processor_).proc;
    }
    const v3_edit_controller& ctrl() const {
        return methods<v3_edit_controller_cpp>(controller_).ctrl;
    }
    v3_component** component() const { return component_; }
    v3_audio_processor** processor() const { return processor_; }
    v3_edit_controller** controller() const { return controller_; }
    bool separate() const { return separate_; }
    const std::vector<BusInfo>& inputs() const { return inputs_; }
    const std::vector<BusInfo>& outputs() const { return outputs_; }
    const std::vector<ParamInfo>& params() const { return params_; }
    const std::vector<std::string>& problems() const { return problems_; }
    int32_t event_buses(int32_t direction) const {
        return comp().get_bus_count(component_, V3_EVENT, direction);
    }

    double to_plain(v3_param_id id, double normalized) const {
        return ctrl().normalised_parameter_to_plain(controller_, id, normalized);
    }
    double to_normalized(v3_param_id id, double plain) const {
        return ctrl().plain_parameter_to_normalised(controller_, id, plain);
    }

    // VST3 allows this only while the component is inactive; the callers here set the plugin up
    // before set_active(true) or after set_active(false). max_block is the largest number of
    // frames the host promises for a call.
    void setup(int32_t max_block, double rate) {
        v3_process_setup setup{V3_REALTIME, V3_SAMPLE_32, max_block, rate};
        if (proc().setup_processing(processor_, &setup) != V3_OK)
            fail("setup_processing(realtime, 32-bit, " + std::to_string(max_block) + ", " +
                 number(rate) + ") failed");
    }
    void set_active(bool on) {
        if (comp().set_active(component_, on) != V3_OK)
            fail(std::string("set_active(") + (on ? "1" : "0") + ") failed");
        // The flag follows the plugin's answer, so after a refused activation the destructor does
        // not try to undo what did not take place. set_processing keeps its flag in the same way.
        active_ = on;
    }
    void set_processing(bool on) {
        if (proc().set_processing(processor_, on) != V3_OK)
            fail(std::string("set_processing(") + (on ? "1" : "0") + ") failed");
        processing_ = on;
    }

private:
    // Collects a broken rule that does not keep the host from going on. info fails with the whole
    // list after printing, and render shows the entries as notes.
    void problem(const std::string& what) { problems_.push_back(what); }

    // Facts the host cannot work without, such as a count or the description of a bus, fail at
    // once. Descriptions that merely contradict the rules are noted, and the bus goes into the
    // list all the same. The arrangements gathered here are the ones later handed back to the
    // plugin when its buses are activated.
    void read_buses() {
        for (int32_t direction : {V3_INPUT, V3_OUTPUT}) {
            auto& list = direction == V3_INPUT ? inputs_ : outputs_;
            const char* side = direction == V3_INPUT ? "input" : "output";
            const int32_t count = comp().get_bus_count(component_, V3_AUDIO, direction);
            if (count < 0 || count > 64)
                fail(std::string("get_bus_count gives ") + std::to_string(count) + " audio " +
                     side + " buses");
            for (int32_t i = 0; i < count; ++i) {
                v3_bus_info info{};
                if (comp().get_bus_info(component_, V3_AUDIO, direction, i, &info) != V3_OK)
                    fail(std::string("get_bus_info of audio ") + side + " bus " +
                         std::to_string(i) + " failed");
                BusInfo bus;
                bus.name = utf8(info.bus_name, 128);
                bus.channels = info.channel_count;
                bus.main = info.bus_type == V3_MAIN;
                bus.flags = info.flags;
                const std::string which = std::string(side) + " bus " + std::to_string(i);
                if (info.media_type != V3_AUDIO || info.direction != direction)
                    problem(which + " is described as another kind of bus");
                if (bus.channels <= 0 || bus.channels > 64)
                    problem(which + " has " + std::to_string(bus.channels) + " channels");
                if (info.bus_type != V3_MAIN && info.bus_type != V3_AUX)
                    problem(which + " has the bus type " + std::to_string(info.bus_type));
                // Looks at the bus before this one, which is still the last in the list. Main
                // buses have to come first; case_aux_inactive takes the leading channels as the
                // main ones on the strength of it.
                if (bus.main && i > 0 && !list.back().main)
                    problem(which + " is a main bus after an aux bus");
                v3_speaker_arrangement arrangement = 0;
                if (proc().get_bus_arrangement(processor_, direction, i, &arrangement) == V3_OK) {
                    bus.arrangement = arrangement;
                    // Each speaker is one bit, so the number of bits set must equal the channels:
                    // left and right are two bits for two channels. A stereo bus with the mono
                    // arrangement would be noted here.
                    if (std::popcount(arrangement) != bus.channels)
                        problem(which + " has " + std::to_string(bus.channels) +
                                " channels but the arrangement " + speakers(arrangement));
                } else {
                    // Unknown: stereo or mono by the channel count.
                    problem("get_bus_arrangement of " + which + " failed");
                    bus.arrangement = bus.channels == 1   ? V3_SPEAKER_M
                                      : bus.channels == 2 ? (V3_SPEAKER_L | V3_SPEAKER_R)
                                                          : 0;
                }
                list.push_back(bus);
            }
        }
    }

    void read_params() {
        const int32_t count = ctrl().get_parameter_count(controller_);
        // The upper limit keeps a garbage count from turning into an endless listing.
        if (count < 0 || count > 100000) fail("get_parameter_count gives " + std::to_string(count));
        int32_t bypasses = 0;
        for (int32_t i = 0; i < count; ++i) {
            ParamInfo p;
            if (ctrl().get_parameter_info(controller_, i, &p.info) != V3_OK)
                fail("get_parameter_info of " + std::to_string(i) + " failed");
            p.title = utf8(p.info.title, 128);
            p.units = utf8(p.info.units, 128);
            const v3_param_id id = p.info.param_id;
            // The range is found by asking the controller for the plain values of 0 and 1, as
            // VST3's parameter facts hold no minimum or maximum.
            p.min = to_plain(id, 0.0);
            p.max = to_plain(id, 1.0);
            p.def = to_plain(id, p.info.default_normalised_value);
            const std::string which = "parameter " + std::to_string(id) + " (" + p.title + ")";
            const double d = p.info.default_normalised_value;
            // Written as a negated range so that a NaN is caught as well: every comparison with
            // NaN is false, and d < 0 || d > 1 would let it pass.
            if (!(d >= 0.0 && d <= 1.0)) problem(which + " has the default " + number(d));
            if (p.info.step_count < 0)
                problem(which + " has " + std::to_string(p.info.step_count) + " steps");
            if (!std::isfinite(p.min) || !std::isfinite(p.max) || !std::isfinite(p.def))
                problem(which + " has a range or default that is not finite");
            if (p.info.flags & V3_PARAM_IS_BYPASS) {
                ++bypasses;
                // A step count of 1 means two positions, off and on.
                if (p.info.step_count != 1) problem(which + " is the bypass but not a switch");
            }
            // The parameter is compared with those before it and added to the list afterwards, so
            // it does not meet itself. Ids have to differ, because the queues of a process call
            // are told apart by them alone.
            for (const ParamInfo& other : params_)
                if (other.info.param_id == id) problem(which + " has the id of another");
            params_.push_back(p);
        }
        if (bypasses > 1) problem(std::to_string(bypasses) + " parameters are flagged bypass");
    }

    v3_component** component_ = nullptr;
    v3_audio_processor** processor_ = nullptr;
    v3_edit_controller** controller_ = nullptr;
    bool initialized_ = false, separate_ = false, handler_set_ = false;
    bool active_ = false, processing_ = false;
    std::vector<BusInfo> inputs_, outputs_;
    std::vector<ParamInfo> params_;
    std::vector<std::string> problems_;
};

// Notes references that the plugin kept to the host's objects once it is
// gone: harmless here, as they live as long as the host.
void note_kept_references(const HostApplication& host, const ComponentHandler& handler) {
    if (int32_t kept = host.refs.load())
        std::fprintf(stderr, "note: the plugin kept %d reference(s) to the host application\n",
                     kept);
    if (int32_t kept = handler.refs.load())
        std::fprintf(stderr, "note: the plugin kept %d reference(s) to the component handler\n",
                     kept);
}

// ---- info -------------------------------------------------------------------

void print_buses(const char* side, const std::vector<BusInfo>& buses) {
    for (size_t i = 0; i < buses.size(); ++i) {
        const BusInfo& bus = buses[i];
        std::printf("  %s %zu %s channels=%d %s flags=%s arrangement=%s\n", side, i,
                    quoted(bus.name).c_str(), bus.channels, bus.main ? "main" : "aux",
                    bus_flags(bus.flags).c_str(), speakers(bus.arrangement).c_str());
    }
}

// Lists every audio class of the file: a line of counts, then a line for each
// bus and parameter. Facts that break VST3's rules fail the command after
// the listing.
int info(const std::string& path) {
    HostApplication host;
    ComponentHandler handler;
    // Gathered over all classes and reported at the end, so one faulty class does not hide the
    // facts of the others. The block below ends before the report, which takes the plugin and the
    // library down first.
    std::vector<std::string> problems;
    {
        Library library(path, host);
        std::vector<ClassInfo> all;
        std::vector<ClassInfo> audio = audio_classes(library, &all);
        for (const ClassInfo& c : all)
            std::printf("class %d %s category %s cid %s\n", c.index,
                        quoted(bounded(c.info.name, sizeof c.info.name)).c_str(),
                        quoted(bounded(c.info.category, sizeof c.info.category)).c_str(),
                        hex_id(c.info.class_id).c_str());
        for (const ClassInfo& c : audio) {
            // Each class gets an instance of its own, made and taken down within one turn of the
            // loop.
            Plugin plugin(library, host, handler, c.info.class_id);
            // Latency and tail as they are once processing is set up.
            plugin.setup(1024, 44100.0);
            const uint32_t latency = plugin.proc().get_latency_samples(plugin.processor());
            const uint32_t tail = plugin.proc().get_tail_samples(plugin.processor());
            // The largest 32-bit number is VST3's way of saying that the tail does not end.
            std::string tail_text = tail == UINT32_MAX ? "infinite" : std::to_string(tail);
            std::printf(
                "plugin %s audio-in=%zu audio-out=%zu event-in=%d event-out=%d params=%zu "
                "latency=%u tail=%s controller=%s\n",
                quoted(bounded(c.info.name, sizeof c.info.name)).c_str(), plugin.inputs().size(),
                plugin.outputs().size(), plugin.event_buses(V3_INPUT),
                plugin.event_buses(V3_OUTPUT), plugin.params().size(), latency, tail_text.c_str(),
                plugin.separate() ? "separate" : "component");
            v3_class_info_2 more{};
            if (library.class_info_2(c.index, more))
                std::printf(
                    "  subcategories %s vendor %s version %s sdk %s\n",
                    quoted(bounded(more.sub_categories, sizeof more.sub_categories)).c_str(),
                    quoted(bounded(more.vendor, sizeof more.vendor)).c_str(),
                    quoted(bounded(more.version, sizeof more.version)).c_str(),
                    quoted(bounded(more.sdk_version, sizeof more.sdk_version)).c_str());
            print_buses("audio-in", plugin.inputs());
            print_buses("audio-out", plugin.outputs());
            for (const ParamInfo& p : plugin.params())
                std::printf("  param %u %s units=%s steps=%d default=%s min=%s max=%s flags=%s\n",
                            p.info.param_id, quoted(p.title).c_str(), quoted(p.units).c_str(),
                            p.info.step_count, number(p.def).c_str(), number(p.min).c_str(),
                            number(p.max).c_str(), param_flags(p.info.flags).c_str());
            for (const std::string& what : plugin.problems())
                problems.push_back(bounded(c.info.name, sizeof c.info.name) + ": " + what);
        }
    }
    // The listing is flushed before anything goes to stderr, so both appear in order when they
    // share a terminal or a log.
    std::fflush(stdout);
    note_kept_references(host, handler);
    if (!problems.empty()) {
        std::string all;
        for (const std::string& what : problems) all += "\n  " + what;
        fail("the plugin breaks VST3's rules:" + all);
    }
    return 0;
}

// ---- render -----------------------------------------------------------------

struct RenderOptions {
    std::string in_path, out_path;
    PlayOptions play;
    std::string save_preset, load_preset;
    bool silent_input = false;
    // The normalized values sent kept in single precision first, as Ardour
    // keeps them.
    bool single_precision = false;
};

const ParamInfo& find_param(const Plugin& plugin, const std::string& key) {
    return plugin_test::find_param(
        plugin.params(), key, "titled", [](const ParamInfo& p) { return p.title; },
        [](const ParamInfo& p) { return p.info.param_id; });
}

// The buffers of one side's buses: each channel lies between guard zones of
// a fixed NaN, which the plugin must leave alone.
constexpr size_t kGuard = 16;
// Two different NaN patterns, so a sample that was not written can be told from one of a guard
// zone. They are compared as bits throughout, because a NaN is not equal even to itself.
constexpr uint32_t kGuardBits = 0x7FC0BEEF;
constexpr uint32_t kUnwrittenBits = 0x7FC0DEAD;

// Holds the samples of all buses of one side and the VST3 structures that point at them. A call
// goes in three steps: prepare lays out the samples, the plugin works on what vst3() gives, and
// check looks for broken rules; copy_out may then take the result. prepare has to run before each
// call, since it restores the guards and the poison that check relies on.
class BusBuffers {
public:
    BusBuffers(const std::vector<BusInfo>& buses, uint32_t max_frames) {
        for (size_t b = 0; b < buses.size(); ++b) {
            std::vector<float*> pointers;
            for (int32_t c = 0; c < buses[b].channels; ++c) {
                // The channels of all buses form one flat list in bus order: with a stereo bus and
                // then a mono one, index 2 is channel 0 of bus 1. channel_bus_ keeps the way back.
                // When storage_ grows, its inner vectors are moved and keep their memory, so the
                // pointers taken here stay right.
                storage_.emplace_back(kGuard + max_frames + kGuard);
                pointers.push_back(storage_.back().data() + kGuard);
                channel_bus_.push_back({b, c});
            }
            pointers_.push_back(std::move(pointers));
            v3_audio_bus_buffers buffers{};
            buffers.num_channels = buses[b].channels;
            buffers_.push_back(buffers);
        }
        for (size_t b = 0; b < buffers_.size(); ++b)
            buffers_[b].channel_buffers_32 = pointers_[b].data();
    }

    size_t channels() const { return storage_.size(); }
    // A bus the host leaves inactive while it gives its buffers: the plugin
    // must leave its samples (the poison of an unwritten output) and its
    // silence flags (kUntouchedFlags) as they are.
    void set_inactive(size_t bus) {
        inactive_.resize(buffers_.size(), false), inactive_[bus] = true;
    }
    static constexpr uint64_t kUntouchedFlags = 0xA5;
    // Without buses the plugin gets a null pointer, to go with a bus count of 0.
    v3_audio_bus_buffers* vst3() { return buffers_.empty() ? nullptr : buffers_.data(); }
    int32_t buses() const { return static_cast<int32_t>(buffers_.size()); }
    uint64_t silence(size_t bus) const { return buffers_[bus].channel_silence_bitset; }

    // Lays out a call of `frames`: the samples of the source channels (or the
    // poison of an unwritten output), guard zones around them. With
    // `flag_silence`, a channel that is all zeros is flagged silent.
    void prepare(uint32_t frames, const std::vector<std::vector<float>>* source, size_t offset,
                 bool flag_silence) {
        // bit_cast yields exactly these 32 bits as a float; a numeric conversion would give an
        // ordinary large number.
        const float guard = std::bit_cast<float>(kGuardBits);
        const float unwritten = std::bit_cast<float>(kUnwrittenBits);
        for (size_t b = 0; b < buffers_.size(); ++b)
            buffers_[b].channel_silence_bitset = is_inactive(b) ? kUntouchedFlags : 0;
        for (size_t c = 0; c < storage_.size(); ++c) {
            float* data = storage_[c].data() + kGuard;
            std::fill(storage_[c].begin(), storage_[c].begin() + kGuard, guard);
            if (source != nullptr) {
                // `source` is indexed by the same flat channel number as storage_, so it needs at
                // least as many channels, and offset + frames must not exceed its length. A null
                // source marks an output.
                const float* from = (*source)[c].data() + offset;
                std::copy_n(from, frames, data);
                auto [bus, channel] = channel_bus_[c];
                // The silence bits fit in 64 channels; one beyond that is never flagged, as the
                // shift would leave the 64-bit word. A negative zero counts as silent too, since
                // it equals 0.0f.
                if (flag_silence && channel < 64 &&
                    std::all_of(from, from + frames, [](float x) { return x == 0.0f; }))
                    buffers_[bus].channel_silence_bitset |= uint64_t{1} << channel;
            } else {
                std::fill(data, data + frames, unwritten);
            }
            // The rear guard begins right behind this call's frames and fills the rest of the
            // storage. In a call of 100 frames in a buffer for 1024, a write to frame 100 is
            // therefore noticed, although it would still lie inside the buffer.
            std::fill(data + frames, storage_[c].data() + storage_[c].size(), guard);
        }
        frames_ = frames;
    }

    // The first break of the rules in the last call, or an empty text.
    std::string check(const char* side, const std::vector<std::vector<float>>* source,
                      size_t offset) const {
        // Goes through the channels in order and returns the first break it finds. The pointers
        // are compared before the samples are judged. `offset` is the place of the call in the
        // signal: messages name the frame in the whole file, and inputs are compared with the
        // source from there on.
        for (size_t c = 0; c < storage_.size(); ++c) {
            auto [bus, channel] = channel_bus_[c];
            std::string where = std::string(side) + " bus " + std::to_string(bus) + " channel " +
                                std::to_string(channel);
            const float* all = storage_[c].data();
            const float* data = all + kGuard;
            if (buffers_[bus].channel_buffers_32 != pointers_[bus].data() ||
                pointers_[bus][static_cast<size_t>(channel)] != data)
                return "the plugin changed the buffer pointers of " + where;
            for (size_t i = 0; i < kGuard; ++i) {
                if (std::bit_cast<uint32_t>(all[i]) != kGuardBits)
                    return "the plugin wrote into the guard zone before " + where;
                if (std::bit_cast<uint32_t>(data[frames_ + i]) != kGuardBits)
                    return "the plugin wrote into the guard zone after " + where;
            }
            if (source != nullptr) {
                // Inputs are compared bit by bit with the source, so a NaN in the file matches
                // itself and a zero whose sign was turned is noticed.
                for (uint32_t i = 0; i < frames_; ++i)
                    if (std::bit_cast<uint32_t>(data[i]) !=
                        std::bit_cast<uint32_t>((*source)[c][offset + i]))
                        return "the plugin changed " + where + " at frame " +
                               std::to_string(offset + i);
                continue;
            }
            if (is_inactive(bus)) {
                for (uint32_t i = 0; i < frames_; ++i)
                    if (std::bit_cast<uint32_t>(data[i]) != kUnwrittenBits)
                        return "the plugin wrote into " + where + ", which the host left " +
                               "inactive, at frame " + std::to_string(offset + i);
                if (buffers_[bus].channel_silence_bitset != kUntouchedFlags)
                    return "the plugin changed the silence flags of the inactive " + where;
                continue;
            }
            // One frame that still holds the poison is enough to fail: the plugin has to fill its
            // outputs completely, with zeros if it has nothing to play.
            for (uint32_t i = 0; i < frames_; ++i)
                if (std::bit_cast<uint32_t>(data[i]) == kUnwrittenBits)
                    return "the plugin left " + where + " unwritten at frame " +
                           std::to_string(offset + i);
            // A channel flagged silent must hold zeros.
            if (channel < 64 && (buffers_[bus].channel_silence_bitset >> channel & 1)) {
                for (uint32_t i = 0; i < frames_; ++i)
                    if (data[i] != 0.0f)
                        return "the plugin flagged " + where + " silent, but frame " +
                               std::to_string(offset + i) + " is " + number(data[i]);
            }
        }
        return {};
    }

    // Whether every channel of a bus came back flagged silent.
    bool all_silent(size_t bus) const {
        const int32_t n = std::min(buffers_[bus].num_channels, 64);
        // One bit for each channel: two channels give a mask of 3, and a bitset of 1 then means
        // that just the left one is silent. A shift by 64 is undefined in C++, so a full set of 64
        // channels is written out. A bus without channels would match an empty mask, hence the
        // test of n.
        const uint64_t all = n >= 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1;
        return n > 0 && (buffers_[bus].channel_silence_bitset & all) == all;
    }

    // Takes the frames of the last prepare and puts them at `offset` in the sink, one flat channel
    // after another. The sink has to be long enough already.
    void copy_out(std::vector<std::vector<float>>& sink, size_t offset) const {
        for (size_t c = 0; c < storage_.size(); ++c)
            std::copy_n(storage_[c].data() + kGuard, frames_,
                        sink[c].begin() + static_cast<std::ptrdiff_t>(offset));
    }

private:
    // inactive_ stays empty until set_inactive is called, so a bus beyond its size is an active
    // one.
    bool is_inactive(size_t bus) const { return bus < inactive_.size() && inactive_[bus]; }

    uint32_t frames_ = 0;
    std::vector<bool> inactive_;
    std::vector<std::vector<float>> storage_;
    std::vector<std::pair<size_t, int32_t>> channel_bus_;
    std::vector<std::vector<float*>> pointers_;
    std::vector<v3_audio_bus_buffers> buffers_;
};

// The component's state from a file, given to the component and then to
// the controller, as a host restores a saved project.
void load_state(const Plugin& plugin, const std::string& path) {
    MemoryStream stream;
    // The file is read with the same size limit that writes to a MemoryStream have.
    stream.data = read_file(path, static_cast<uint64_t>(kMaxStateBytes));
    if (plugin.comp().set_state(plugin.component(), stream.object()) != V3_OK)
        fail("--load-state " + path + ": the component's set_state failed");
    // The component has read the stream to some point, so it is rewound; the controller would
    // otherwise start where the component stopped.
    stream.pos = 0;
    const v3_result result =
        plugin.ctrl().set_component_state(plugin.controller(), stream.object());
    // A controller may answer that it does not implement this, which is accepted: a single
    // component already has its state from the first call.
    if (result != V3_OK && result != static_cast<v3_result>(V3_NOT_IMPLEMENTED))
        fail("--load-state " + path + ": the controller's set_component_state failed");
    // The stream is a local object and is gone when this function returns. A reference kept by the
    // plugin would then point at memory in use for something else, so it is an error here and not
    // a mere note.
    if (stream.refs != 0) fail("the plugin kept a reference to the state stream");
}

void save_state(const Plugin& plugin, const std::string& path) {
    MemoryStream stream;
    if (plugin.comp().get_state(plugin.component(), stream.object()) != V3_OK)
        fail("--save-state: the component's get_state failed");
    if (stream.refs != 0) fail("the plugin kept a reference to the state stream");
    write_file(path, stream.data);
}

// ---- presets: .vstpreset files, as the VST3 SDK reads and writes them ----
// "VST3", the format's version (1), the class id's 32 characters of text,
// the offset of the chunk list; the chunks (the component's state "Comp",
// the controller's "Cont"); the list: "List", a count, and each chunk's id,
// offset and size. Numbers are little-endian.
constexpr size_t kPresetHeader = 4 + 4 + 32 + 8;

// The lowest byte goes first: put_le(out, 1, 4) appends 01 00 00 00. It works on the value and not
// on its bytes in memory, so the byte order of the machine does not matter.
void put_le(std::vector<unsigned char>& out, uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// The reverse of put_le. It does not look at the size of the data, so the caller has to have made
// sure that at + bytes lies within it, as load_preset does before each use.
uint64_t get_le(const std::vector<unsigned char>& data, size_t at, int bytes) {
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i)
        value |= static_cast<uint64_t>(data[at + static_cast<size_t>(i)]) << (8 * i);
    return value;
}

// Writes the parts in file order and notes where each chunk begins. With 100 bytes of component
// state and none from the controller, the chunk starts at 48, right behind the header, the list
// begins at 148, and its single entry is Comp, 48, 100.
void save_preset(const Plugin& plugin, const v3_tuid class_id, const std::string& path) {
    std::vector<unsigned char> file = {'V', 'S', 'T', '3'};
    put_le(file, 1, 4);
    const std::string text = hex_id(class_id);
    file.insert(file.end(), text.begin(), text.end());
    put_le(file, 0, 8);  // the list's offset, filled in below
    struct Chunk {
        const char* id;
        size_t offset, size;
    };
    std::vector<Chunk> chunks;
    MemoryStream component;
    if (plugin.comp().get_state(plugin.component(), component.object()) != V3_OK)
        fail("--save-preset: the component's get_state failed");
    chunks.push_back({"Comp", file.size(), component.data.size()});
    file.insert(file.end(), component.data.begin(), component.data.end());
    MemoryStream controller;
    // The controller's state is optional: if it gives none, or an empty one, the file simply has
    // no Cont chunk.
    if (plugin.ctrl().get_state(plugin.controller(), controller.object()) == V3_OK &&
        !controller.data.empty()) {
        chunks.push_back({"Cont", file.size(), controller.data.size()});
        file.insert(file.end(), controller.data.begin(), controller.data.end());
    }
    // The list's offset, in the header's 8 bytes (a 64-bit number on every build).
    const uint64_t list = file.size();
    // The offset's place is at 40, behind the 4 bytes of the mark, 4 of the version and 32 of the
    // class id. The zeros put there earlier kept it free, and they are filled in now that the
    // length of the chunks is known.
    for (size_t i = 0; i < 8; ++i) file[40 + i] = static_cast<unsigned char>(list >> (8 * i));
    file.insert(file.end(), {'L', 'i', 's', 't'});
    put_le(file, chunks.size(), 4);
    for (const Chunk& chunk : chunks) {
        file.insert(file.end(), chunk.id, chunk.id + 4);
        put_le(file, chunk.offset, 8);
        put_le(file, chunk.size, 8);
    }
    write_file(path, file);
}

// A preset file into the plugin, refused as the SDK refuses it when its
// class id is not the plugin's.
void load_preset(const Plugin& plugin, const v3_tuid class_id, const std::string& path) {
    const std::vector<unsigned char> file = read_file(path, static_cast<uint64_t>(kMaxStateBytes));
    // With at least 48 bytes present, the class id at 8 to 40 and the list's offset at 40 to 48
    // can be read without further tests.
    if (file.size() < kPresetHeader || std::memcmp(file.data(), "VST3", 4) != 0)
        fail("--load-preset " + path + ": not a .vstpreset file");
    const std::string text(file.begin() + 8, file.begin() + 40);
    if (text != hex_id(class_id))
        fail("--load-preset " + path + ": its class id " + text + " is not the plugin's, " +
             hex_id(class_id));
    const uint64_t list = get_le(file, 40, 8);
    // The order of the tests keeps the subtraction from wrapping: the offset has to lie inside the
    // file first, and then at least 8 bytes, the mark and the count, have to follow it.
    if (list > file.size() || file.size() - list < 8 ||
        std::memcmp(file.data() + list, "List", 4) != 0)
        fail("--load-preset " + path + ": no chunk list");
    const uint64_t count = get_le(file, static_cast<size_t>(list) + 4, 4);
    // An entry takes 20 bytes: 4 of id, 8 of offset and 8 of size. Dividing what is left of the
    // file by 20 bounds the count before the loop; multiplying the count from the file by 20 is
    // avoided.
    if (count > (file.size() - list - 8) / 20)
        fail("--load-preset " + path + ": a broken chunk list");
    bool component = false;
    for (uint64_t i = 0; i < count; ++i) {
        const size_t entry = static_cast<size_t>(list + 8 + 20 * i);
        const uint64_t offset = get_le(file, entry + 4, 8), size = get_le(file, entry + 12, 8);
        // Compared by subtraction, since offset + size taken from a damaged file could overflow
        // and pass for a small number.
        if (offset > file.size() || size > file.size() - offset)
            fail("--load-preset " + path + ": a chunk runs past the end");
        MemoryStream stream;
        stream.data.assign(file.begin() + static_cast<std::ptrdiff_t>(offset),
                           file.begin() + static_cast<std::ptrdiff_t>(offset + size));
        if (std::memcmp(file.data() + entry, "Comp", 4) == 0) {
            if (plugin.comp().set_state(plugin.component(), stream.object()) != V3_OK)
                fail("--load-preset " + path + ": the component's set_state failed");
            // As in load_state, the controller gets the same bytes from their beginning.
            stream.pos = 0;
            const v3_result result =
                plugin.ctrl().set_component_state(plugin.controller(), stream.object());
            if (result != V3_OK && result != static_cast<v3_result>(V3_NOT_IMPLEMENTED))
                fail("--load-preset " + path + ": the controller's set_component_state failed");
            component = true;
        } else if (std::memcmp(file.data() + entry, "Cont", 4) == 0) {
            const v3_result result = plugin.ctrl().set_state(plugin.controller(), stream.object());
            if (result != V3_OK && result != static_cast<v3_result>(V3_NOT_IMPLEMENTED))
                fail("--load-preset " + path + ": the controller's set_state failed");
        }
    }
    if (!component) fail("--load-preset " + path + ": no component state in it");
}

// Plays IN.wav through the plugin into OUT.wav.
// Each bus as the plugin reports it, all of them active, for 32-bit samples.
void activate_all_buses(const Plugin& plugin) {
    // Both callers run this before they set the plugin up and activate it, as VST3 lets
    // arrangements change only while the component is inactive. The arrangements are the plugin's
    // own, so a refusal contradicts what it reported and is a failure.
    std::vector<v3_speaker_arrangement> in_arrangements, out_arrangements;
    for (const BusInfo& bus : plugin.inputs()) in_arrangements.push_back(bus.arrangement);
    for (const BusInfo& bus : plugin.outputs()) out_arrangements.push_back(bus.arrangement);
    if (plugin.proc().set_bus_arrangements(plugin.processor(), in_arrangements.data(),
                                           static_cast<int32_t>(in_arrangements.size()),
                                           out_arrangements.data(),
                                           static_cast<int32_t>(out_arrangements.size())) != V3_OK)
        fail("set_bus_arrangements with the arrangements the plugin reports failed");
    for (int32_t direction : {V3_INPUT, V3_OUTPUT}) {
        const auto& buses = direction == V3_INPUT ? plugin.inputs() : plugin.outputs();
        for (size_t b = 0; b < buses.size(); ++b)
            if (plugin.comp().activate_bus(plugin.component(), V3_AUDIO, direction,
                                           static_cast<int32_t>(b), 1) != V3_OK)
                fail(std::string("activate_bus of ") +
                     (direction == V3_INPUT ? "input" : "output") + " bus " + std::to_string(b) +
                     " failed");
    }
    if (plugin.proc().can_process_sample_size(plugin.processor(), V3_SAMPLE_32) != V3_OK)
        fail("the plugin cannot process 32-bit samples");
}

int render(const std::string& path, const RenderOptions& options) {
    Audio input = read_wav(options.in_path);
    // max_frames is what the plugin is told to expect, step what it gets. --split 100 with the
    // default block of 1024 announces 1024 and sends calls of 100; --split 4096 raises the
    // announced size to 4096 as well. Without --split, both are the block.
    const uint32_t max_frames = std::max(options.play.block, options.play.split);
    const uint32_t step = options.play.split ? options.play.split : options.play.block;

    HostApplication host;
    ComponentHandler handler;
    // Declared outside the block below, so the samples can be written after the plugin and its
    // library have been taken down.
    Audio output;
    {
        Library library(path, host);
        std::vector<ClassInfo> classes = audio_classes(library, nullptr);
        // render has no way to name a class, so a file with several is refused rather than played
        // with whichever comes first.
        if (classes.size() != 1)
            fail("it has " + std::to_string(classes.size()) + " audio classes, not one");
        Plugin plugin(library, host, handler, classes[0].info.class_id);
        for (const std::string& what : plugin.problems())
            std::fprintf(stderr, "note: %s\n", what.c_str());

        size_t in_channels = 0, out_channels = 0;
        for (const BusInfo& bus : plugin.inputs()) in_channels += static_cast<size_t>(bus.channels);
        for (const BusInfo& bus : plugin.outputs())
            out_channels += static_cast<size_t>(bus.channels);
        if (out_channels == 0) fail("the plugin has no audio output");
        // A plugin without inputs takes the file for its length alone.
        if (in_channels != 0 && input.channels.size() != in_channels)
            fail(options.in_path + " has " + std::to_string(input.channels.size()) +
                 " channel(s); the plugin's inputs have " + std::to_string(in_channels));

        // The changes, by frame, in normalized values; those of a frame in
        // the order given (a later one at the same frame replaces an earlier).
        struct Timed {
            uint64_t frame;
            v3_param_id id;
            double normalized;
        };
        std::vector<Timed> timed;
        for (const ParamChange& change : options.play.changes) {
            const ParamInfo& p = find_param(plugin, change.param);
            if (p.readonly())
                fail("parameter " + p.title + " is an output: the host cannot set it");
            // The changes have to fall inside the file, as a later one would not be sent in any
            // call. The maximum with 1 lets a change at frame 0 through even when the file is
            // empty.
            if (change.frame >= std::max<size_t>(input.frames, 1))
                fail("a change at frame " + std::to_string(change.frame) + ", past the end of " +
                     options.in_path);
            // Sorted first, because a parameter may run backwards. A value outside the range gets
            // a note here; what decides is the normalized value the controller makes of it, which
            // is tested below.
            const double lo = std::min(p.min, p.max), hi = std::max(p.min, p.max);
            if (!(change.value >= lo && change.value <= hi))
                std::fprintf(stderr, "note: %s = %s is outside [%s, %s]\n", p.title.c_str(),
                             number(change.value).c_str(), number(lo).c_str(), number(hi).c_str());
            double normalized = plugin.to_normalized(p.info.param_id, change.value);
            // Rounds to a float and widens again: 0.1 becomes 0.10000000149011612, so the plugin
            // sees the small error a host with single precision would bring in.
            if (options.single_precision) normalized = static_cast<float>(normalized);
            if (!(normalized >= 0.0 && normalized <= 1.0))
                fail("the controller gives " + p.title + " = " + number(change.value) +
                     " the normalized value " + number(normalized));
            timed.push_back({change.frame, p.info.param_id, normalized});
        }
        // The sort has to be stable: of two changes to one parameter at the same frame the later
        // one given is added last, and ValueQueue::add lets it replace the first.
        std::stable_sort(timed.begin(), timed.end(),
                         [](const Timed& a, const Timed& b) { return a.frame < b.frame; });

        activate_all_buses(plugin);

        // State and preset are loaded while the plugin is inactive and before it knows the sample
        // rate. With both options given, the preset comes second.
        if (!options.play.load_state.empty()) load_state(plugin, options.play.load_state);
        if (!options.load_preset.empty())
            load_preset(plugin, classes[0].info.class_id, options.load_preset);
        plugin.setup(static_cast<int32_t>(max_frames), input.rate);
        plugin.set_active(true);
        plugin.set_processing(true);

        BusBuffers ins(plugin.inputs(), max_frames), outs(plugin.outputs(), max_frames);
        output.rate = input.rate;
        output.frames = input.frames;
        output.channels.assign(out_channels, std::vector<float>(input.frames));
        // A plugin without inputs has no channels to fill, so no source is needed.
        const std::vector<std::vector<float>>* source = in_channels ? &input.channels : nullptr;
        ParamChanges in_params, out_params;
        std::map<v3_param_id, double> sent;  // the last normalized value of each output
        // Counts for each output bus the calls that came back flagged silent; printed with
        // --silent-input.
        std::vector<uint64_t> silent_calls(plugin.outputs().size(), 0);
        uint64_t calls = 0;
        v3_process_context context{};
        // These flags tell the plugin which fields of the context are filled in; the two time
        // fields are set anew for each call.
        context.state = V3_PROCESS_CTX_CONT_TIME_VALID | V3_PROCESS_CTX_PROJECT_TIME_VALID;
        context.sample_rate = input.rate;

        std::string problem;  // the first break of the rules; it ends the run
        size_t next = 0;
        for (size_t start = 0; start < input.frames; ++calls) {
            const uint32_t frames =
                static_cast<uint32_t>(std::min<size_t>(step, input.frames - start));
            in_params.clear();
            out_params.clear();
            // `next` moves on through the sorted changes and does not go back. With calls of 1024
            // frames, a change at frame 1500 is passed over by the first call and sent in the
            // second, which starts at 1024, at offset 476.
            for (; next < timed.size() && timed[next].frame < start + frames; ++next)
                in_params.queue_of(timed[next].id, nullptr)
                    ->add(static_cast<int32_t>(timed[next].frame - start), timed[next].normalized,
                          nullptr);
            ins.prepare(frames, source, start, options.silent_input);
            outs.prepare(frames, nullptr, 0, false);
            context.project_time_in_samples = static_cast<int64_t>(start);
            context.continuous_time_in_samples = static_cast<int64_t>(start);

            v3_process_data data{};
            data.process_mode = V3_REALTIME;
            data.symbolic_sample_size = V3_SAMPLE_32;
            data.nframes = static_cast<int32_t>(frames);
            data.num_input_buses = ins.buses();
            data.num_output_buses = outs.buses();
            data.inputs = ins.vst3();
            data.outputs = outs.vst3();
            data.input_params = in_params.object();
            data.output_params = out_params.object();
            data.ctx = &context;
            vexhost::rt::Counts rt;
            const v3_result result = counted_process(plugin.proc(), plugin.processor(), &data, &rt);

            const std::string range = "call " + std::to_string(calls) + " (frames " +
                                      std::to_string(start) + "-" +
                                      std::to_string(start + frames - 1) + ")";
            // The first finding is kept and the later tests are skipped. After a failed call the
            // buffers say little, so the result code comes before the look at the heap counts and
            // the samples.
            if (result != V3_OK) problem = "process returned " + result_text(result);
            if (problem.empty() && rt.Total() != 0) problem = rt_text(rt);
            if (problem.empty()) problem = ins.check("input", source, start);
            if (problem.empty()) problem = outs.check("output", nullptr, start);
            if (!problem.empty()) {
                problem = range + ": " + problem;
                break;
            }
            // The last point of a queue is the value that holds at the end of the call, as the
            // points are in offset order. Later calls overwrite it, so `sent` ends up with the
            // final values.
            for (size_t q = 0; q < out_params.used; ++q) {
                const ValueQueue& queue = *out_params.queues[q];
                if (!queue.points.empty()) sent[queue.id] = queue.points.back().second;
            }
            for (size_t b = 0; b < plugin.outputs().size(); ++b)
                if (outs.all_silent(b)) ++silent_calls[b];
            outs.copy_out(output.channels, start);
            start += frames;
        }
        // After a broken rule the plugin is not asked politely any more here; its destructor turns
        // processing off on the way out. The parameter values and the latency are still printed
        // before the failure is raised.
        if (problem.empty()) plugin.set_processing(false);

        // The output parameters: the last value the plugin sent, else the
        // one its controller gives now.
        for (const ParamInfo& p : plugin.params()) {
            if (!p.readonly() || p.hidden()) continue;
            auto got = sent.find(p.info.param_id);
            const double normalized = got != sent.end() ? got->second
                                                        : plugin.ctrl().get_parameter_normalised(
                                                              plugin.controller(), p.info.param_id);
            std::printf("param %s = %s\n", p.title.c_str(),
                        number(plugin.to_plain(p.info.param_id, normalized)).c_str());
        }
        if (options.silent_input)
            for (size_t b = 0; b < silent_calls.size(); ++b)
                std::printf("silent output bus %zu: %llu of %llu calls\n", b,
                            static_cast<unsigned long long>(silent_calls[b]),
                            static_cast<unsigned long long>(calls));
        std::printf("latency %u\n", plugin.proc().get_latency_samples(plugin.processor()));
        std::printf("tail %u\n", plugin.proc().get_tail_samples(plugin.processor()));
        std::fflush(stdout);
        if (!problem.empty()) fail(problem);

        if (!options.play.save_state.empty()) save_state(plugin, options.play.save_state);
        if (!options.save_preset.empty())
            save_preset(plugin, classes[0].info.class_id, options.save_preset);
        // Done by hand although the destructor would do it too, because this call looks at the
        // plugin's answer and the destructor does not.
        plugin.set_active(false);
    }
    note_kept_references(host, handler);
    // Reached only when the whole run kept the rules, so a failed render leaves no output file
    // from this run.
    write_wav(options.out_path, output);
    return 0;
}

// ---- hostile hosts -------------------------------------------------------------
// vexlow_vst3_host hostile BUNDLE [CASE...]: what hosts do that VST3 allows,
// or that hosts get wrong, each case in a table (kHostileCases) and checked
// against the same plugin played plainly: a flush, queues of unknown ids, no
// list for output changes, an auxiliary bus given but inactive, values set on
// the controller, broken and foreign states, odd block sizes and sample
// rates, activation and processing cycles, a new thread for every call, 500
// instances, programs changed by the processor and by the controller, a call
// before activation, an unload without the library's exit. Every buffer lies
// between guard zones as in render. Each case prints "ok CASE: ..." or fails.

constexpr double kRate = 44100.0;
// Eight calls of the default 1024 frames.
constexpr uint32_t kFrames = 8192;

// The input of every case: a swelling sine on even channels, noise on odd
// ones, the same on every build.
std::vector<std::vector<float>> test_signal(size_t channels, uint32_t frames) {
    std::vector<std::vector<float>> out(channels, std::vector<float>(frames));
    uint32_t seed = 12345;
    for (uint32_t i = 0; i < frames; ++i) {
        // Rises from 0 to 1.5 in the middle and falls back, so the sine goes past full scale and
        // also passes through quiet stretches. The product with i is formed first, in double, so
        // the division by frames is not an integer one.
        const double swell = 1.5 * std::sin(3.14159265358979 * i / frames);
        for (size_t c = 0; c < channels; ++c) {
            if (c % 2 == 0) {
                out[c][i] = static_cast<float>(swell * std::sin(0.0627 * i));
            } else {
                // A small generator that wraps at 32 bits, which unsigned arithmetic defines, so
                // the noise is equal on all platforms. Its top 24 bits are scaled by 2 / 16777216
                // and shifted to run from -1 up to just below 1. The seed moves on for each odd
                // channel, so two of them do not carry the same noise.
                seed = seed * 1664525u + 1013904223u;
                out[c][i] = static_cast<float>((seed >> 8) * (2.0 / 16777216.0) - 1.0);
            }
        }
    }
    return out;
}

// Lists of these have to be in order of frame, as Rig::play walks them once from front to back.
struct Change {
    uint32_t frame;
    v3_param_id id;
    double normalized;
};

// How a case plays the signal.
struct Play {
    // An entry of 0 asks for a call without frames between the others. At least one entry has to
    // be above 0, as otherwise the play would not get any further.
    std::vector<uint32_t> calls = {1024};  // the calls' sizes, cycled
    std::vector<Change> changes;           // each in the call holding its frame
    std::vector<Change> flushed;           // sent in a call without frames before the first
    std::vector<v3_param_id> unknown_ids;  // queues of these ids around the changes
    bool output_list = true;
    bool new_thread_each_call = false;
    uint32_t frames = kFrames;
};

// Runs f on a thread of its own and waits for it.
void on_new_thread(void (*f)(void*), void* arg) {
#ifdef _WIN32
    struct Call {
        void (*f)(void*);
        void* arg;
        static DWORD WINAPI run(void* self) {
            auto* call = static_cast<Call*>(self);
            call->f(call->arg);
            return 0;
        }
    } call{f, arg};
    HANDLE thread = CreateThread(nullptr, 0, &Call::run, &call, 0, nullptr);
    if (thread == nullptr) fail("cannot start a thread");
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
#else
    struct Call {
        void (*f)(void*);
        void* arg;
        static void* run(void* self) {
            auto* call = static_cast<Call*>(self);
            call->f(call->arg);
            return nullptr;
        }
    } call{f, arg};
    pthread_t thread;
    if (pthread_create(&thread, nullptr, &Call::run, &call) != 0) fail("cannot start a thread");
    pthread_join(thread, nullptr);
#endif
}

// One instance, with its buses as the plugin reports them and active (those
// in `inactive_outputs` left inactive), set up for max_block and rate.
class Rig {
public:
    Rig(const Library& library, HostApplication& host, ComponentHandler& handler, const v3_tuid cid,
        int32_t max_block = 1024, double rate = kRate, std::vector<size_t> inactive_outputs = {},
        bool activate = true)
        : plugin_(library, host, handler, cid), inactive_(std::move(inactive_outputs)) {
        std::vector<v3_speaker_arrangement> ins, outs;
        for (const BusInfo& bus : plugin_.inputs()) ins.push_back(bus.arrangement);
        for (const BusInfo& bus : plugin_.outputs()) outs.push_back(bus.arrangement);
        if (plugin_.proc().set_bus_arrangements(plugin_.processor(), ins.data(),
                                                static_cast<int32_t>(ins.size()), outs.data(),
                                                static_cast<int32_t>(outs.size())) != V3_OK)
            fail("set_bus_arrangements failed");
        for (int32_t direction : {V3_INPUT, V3_OUTPUT}) {
            const auto& buses = direction == V3_INPUT ? plugin_.inputs() : plugin_.outputs();
            for (size_t b = 0; b < buses.size(); ++b) {
                const bool on = direction == V3_INPUT ||
                                std::find(inactive_.begin(), inactive_.end(), b) == inactive_.end();
                plugin_.comp().activate_bus(plugin_.component(), V3_AUDIO, direction,
                                            static_cast<int32_t>(b), on);
            }
        }
        plugin_.setup(max_block, rate);
        // Without `activate` the plugin is set up but neither active nor processing;
        // case_inactive_process calls it in that condition.
        if (activate) {
            plugin_.set_active(true);
            plugin_.set_processing(true);
        }
    }

    Plugin& plugin() { return plugin_; }
    size_t in_channels() const { return count(plugin_.inputs()); }
    size_t out_channels() const { return count(plugin_.outputs()); }

    // The output channels of every bus for the signal played as `play` says;
    // with `reported`, the output parameter changes of each call.
    std::vector<std::vector<float>> play(
        const Play& play, std::vector<std::map<v3_param_id, double>>* reported = nullptr) {
        const auto input = test_signal(in_channels(), play.frames);
        // The buffers follow the largest call and not max_block, because case_block_sizes makes
        // calls that are larger than the size announced.
        uint32_t largest = 1;
        for (uint32_t n : play.calls) largest = std::max(largest, n);
        BusBuffers ins(plugin_.inputs(), largest), outs(plugin_.outputs(), largest);
        for (size_t b : inactive_) outs.set_inactive(b);
        std::vector<std::vector<float>> output(out_channels(), std::vector<float>(play.frames));
        ParamChanges in_params, out_params;
        v3_process_context context{};
        context.sample_rate = kRate;

        // Carries one process call to the thread that makes it and its outcome back. run only
        // stores the result and the counts; judging them is left to the thread that called play,
        // where a failure can be raised and caught.
        struct Call {
            Rig* rig;
            v3_process_data* data;
            v3_result result;
            vexhost::rt::Counts rt;
            static void run(void* self) {
                auto* call = static_cast<Call*>(self);
                call->result =
                    counted_process(call->rig->plugin_.proc(), call->rig->plugin_.processor(),
                                    call->data, &call->rt);
            }
        };
        auto queue = [&](const Change& change, int32_t offset) {
            in_params.queue_of(change.id, nullptr)->add(offset, change.normalized, nullptr);
        };
        auto unknown = [&]() {
            for (v3_param_id id : play.unknown_ids)
                in_params.queue_of(id, nullptr)->add(0, 0.5, nullptr);
        };
        // Makes one call and judges it. Without buffers the bus counts stay 0 and the bus pointers
        // null, which is how a host sends parameter changes alone; the guard tests are then left
        // out, as nothing was prepared.
        auto call = [&](uint32_t frames, size_t start, bool with_buffers) {
            v3_process_data data{};
            data.process_mode = V3_REALTIME;
            data.symbolic_sample_size = V3_SAMPLE_32;
            data.nframes = static_cast<int32_t>(frames);
            if (with_buffers) {
                ins.prepare(frames, &input, start, false);
                outs.prepare(frames, nullptr, 0, false);
                data.num_input_buses = ins.buses();
                data.num_output_buses = outs.buses();
                data.inputs = ins.vst3();
                data.outputs = outs.vst3();
            }
            data.input_params = in_params.object();
            data.output_params = play.output_list ? out_params.object() : nullptr;
            data.ctx = &context;
            // The result begins as V3_OK, but counted_process overwrites it in either branch below
            // before it is looked at.
            Call run{this, &data, V3_OK, {}};
            if (play.new_thread_each_call)
                on_new_thread(&Call::run, &run);
            else
                Call::run(&run);
            if (run.result != V3_OK) fail("process returned " + result_text(run.result));
            if (run.rt.Total() != 0)
                fail("a call of " + std::to_string(frames) + " frames at " + std::to_string(start) +
                     ": " + rt_text(run.rt));
            if (with_buffers) {
                std::string problem = ins.check("input", &input, start);
                if (problem.empty()) problem = outs.check("output", nullptr, start);
                if (!problem.empty()) fail("frames " + std::to_string(start) + "+: " + problem);
                outs.copy_out(output, start);
            }
            // One map is added for each call, those without frames included, so the index in
            // `reported` is the number of the call. A map holds the last value of each parameter
            // the plugin reported in it.
            if (reported) {
                reported->emplace_back();
                for (size_t q = 0; q < out_params.used; ++q)
                    if (!out_params.queues[q]->points.empty())
                        (*reported).back()[out_params.queues[q]->id] =
                            out_params.queues[q]->points.back().second;
            }
            // Emptied at the end, so the changes queued from here on belong to the next call.
            in_params.clear();
            out_params.clear();
        };

        // The changes go out ahead of the signal in a call of 0 frames, all at offset 0.
        if (!play.flushed.empty()) {
            unknown();
            for (const Change& change : play.flushed) queue(change, 0);
            call(0, 0, false);
        }
        size_t next = 0;
        // k counts the calls, frameless ones too, and picks the sizes in turn. With sizes 512,
        // 511, 1 and 300, a round takes 1324 frames; after six rounds 7944 of 8192 are played, and
        // the next call of 512 is cut to the 248 that are left.
        for (size_t start = 0, k = 0; start < play.frames; ++k) {
            const uint32_t frames = static_cast<uint32_t>(
                std::min<size_t>(play.calls[k % play.calls.size()], play.frames - start));
            if (frames == 0) {  // a call without frames, amid the others
                call(0, start, false);
                continue;
            }
            bool any = false;
            for (; next < play.changes.size() && play.changes[next].frame < start + frames;
                 ++next) {
                if (!any) unknown();
                any = true;
                queue(play.changes[next], static_cast<int32_t>(play.changes[next].frame - start));
            }
            if (any) unknown();
            call(frames, start, true);
            start += frames;
        }
        return output;
    }

    std::vector<unsigned char> state() const {
        MemoryStream stream;
        if (plugin_.comp().get_state(plugin_.component(), stream.object()) != V3_OK)
            fail("the component's get_state failed");
        return stream.data;
    }
    // A fresh stream for each attempt, so it starts at position 0. With `controller` the
    // component's state goes to the controller, the second half of what load_state does. The
    // result is returned and not judged, as case_garbage_state expects refusals.
    v3_result set_state(const std::vector<unsigned char>& bytes, bool controller = false) const {
        MemoryStream stream;
        stream.data = bytes;
        return controller
                   ? plugin_.ctrl().set_component_state(plugin_.controller(), stream.object())
                   : plugin_.comp().set_state(plugin_.component(), stream.object());
    }
    // In the order of params(), so an index into that list finds the matching value here.
    std::vector<double> controller_values() const {
        std::vector<double> values;
        for (const ParamInfo& p : plugin_.params())
            values.push_back(
                plugin_.ctrl().get_parameter_normalised(plugin_.controller(), p.info.param_id));
        return values;
    }

private:
    static size_t count(const std::vector<BusInfo>& buses) {
        size_t n = 0;
        for (const BusInfo& bus : buses) n += static_cast<size_t>(bus.channels);
        return n;
    }

    Plugin plugin_;
    std::vector<size_t> inactive_;
};

// What a hostile case works with. rig makes a new instance from the library already loaded; it
// comes as a unique_ptr because a Rig holds a Plugin, which cannot be copied. Instances have to go
// before the library does, and they do when the case returns.
struct HostileContext {
    const Library& library;
    HostApplication& host;
    ComponentHandler& handler;
    v3_tuid cid;

    std::unique_ptr<Rig> rig(int32_t max_block = 1024, double rate = kRate,
                             std::vector<size_t> inactive = {}, bool activate = true) {
        return std::make_unique<Rig>(library, host, handler, cid, max_block, rate,
                                     std::move(inactive), activate);
    }
};

// Compares bits and not numbers, so equal NaNs match while 0.0 and -0.0 do not. Empty channels are
// skipped, as memcmp should not be given the null pointer an empty vector may return.
bool same(const std::vector<std::vector<float>>& a, const std::vector<std::vector<float>>& b) {
    if (a.size() != b.size()) return false;
    for (size_t c = 0; c < a.size(); ++c)
        if (a[c].size() != b[c].size() ||
            (!a[c].empty() &&
             std::memcmp(a[c].data(), b[c].data(), a[c].size() * sizeof(float)) != 0))
            return false;
    return true;
}

void expect_same(const std::vector<std::vector<float>>& got,
                 const std::vector<std::vector<float>>& want, const std::string& what) {
    if (!same(got, want)) fail(what + ": the output is not the plain play's");
}

// The pointer leads into the plugin's own list and is good for as long as that plugin lives.
const ParamInfo* param_with(const Plugin& plugin, int32_t flag) {
    for (const ParamInfo& p : plugin.params())
        if (p.info.flags & flag) return &p;
    return nullptr;
}

// The first parameter of the plugin's own that the host sets (not the
// bypass, the program or an output), or null.
const ParamInfo* own_param(const Plugin& plugin) {
    for (const ParamInfo& p : plugin.params())
        if (!(p.info.flags & (V3_PARAM_READ_ONLY | V3_PARAM_IS_BYPASS | V3_PARAM_PROGRAM_CHANGE)))
            return &p;
    return nullptr;
}

// The changes each case makes: the bypass on, and the plugin's first own
// parameter at a quarter of its range.
std::vector<Change> some_changes(const Plugin& plugin, uint32_t frame = 0) {
    std::vector<Change> changes;
    if (const ParamInfo* p = own_param(plugin)) changes.push_back({frame, p->info.param_id, 0.25});
    if (const ParamInfo* p = param_with(plugin, V3_PARAM_IS_BYPASS))
        changes.push_back({frame, p->info.param_id, 1.0});
    return changes;
}

void case_flush(HostileContext& c, std::string& note) {
    // Three instances: one gets the changes in a flush, one the same changes at frame 0 of its
    // first call, and one is left alone. The first two must agree in output and state. The third
    // proves that the changes do something, since two plugins that both ignored them would agree
    // as well.
    auto untouched = c.rig();
    auto flushed = c.rig();
    auto plain = c.rig();
    Play with_flush, at_start;
    with_flush.flushed = some_changes(plain->plugin());
    at_start.changes = some_changes(plain->plugin());
    const auto out = flushed->play(with_flush);
    expect_same(out, plain->play(at_start), "the changes sent in a flush");
    if (flushed->state() != plain->state()) fail("the state after a flush is not the plain one's");
    if (flushed->state() == untouched->state()) fail("the changes of the flush did not apply");
    note = std::to_string(with_flush.flushed.size()) + " changes in a call of 0 frames apply";
}

void case_unknown_ids(HostileContext& c, std::string& note) {
    auto odd = c.rig();
    auto plain = c.rig();
    Play with_unknown, known;
    // At frame 100, so the changes fall inside the first call and not at its start.
    with_unknown.changes = known.changes = some_changes(plain->plugin(), 100);
    with_unknown.unknown_ids = {0x7FFFFFFF, 12345, UINT32_MAX};
    expect_same(odd->play(with_unknown), plain->play(known), "queues of unknown ids");
    // The bypass is among the changes and may hide the other parameter in the sound, so the states
    // are compared as well.
    if (odd->state() != plain->state()) fail("with unknown queues around them, changes were lost");
    note = "queues of 3 unknown ids before and after the known ones";
}

void case_no_output_list(HostileContext& c, std::string& note) {
    auto odd = c.rig();
    auto plain = c.rig();
    Play without, with;
    // The plugin gets a null pointer where it would report its output changes. Both instances get
    // the same input changes, so the missing list is the one difference between them.
    without.output_list = false;
    without.changes = with.changes = some_changes(plain->plugin(), 1000);
    expect_same(odd->play(without), plain->play(with), "calls without an output list");
    note = "8 calls without a list for output changes";
}

void case_aux_inactive(HostileContext& c, std::string& note) {
    // The probe serves twice: first to find out which outputs are auxiliary, then to play plainly
    // with all its buses active for the comparison.
    auto probe = c.rig();
    std::vector<size_t> aux;
    for (size_t b = 0; b < probe->plugin().outputs().size(); ++b)
        if (!probe->plugin().outputs()[b].main) aux.push_back(b);
    if (aux.empty()) {
        note = "no auxiliary output bus";
        return;
    }
    auto odd = c.rig(1024, kRate, aux);
    const auto got = odd->play(Play{});  // BusBuffers checks the inactive bus is untouched
    const auto want = probe->play(Play{});
    // The main buses' channels, which come first.
    size_t main = 0;
    for (const BusInfo& bus : probe->plugin().outputs())
        if (bus.main) main += static_cast<size_t>(bus.channels);
    // Only the main channels are compared. The auxiliary ones of `got` still hold the poison, as
    // the plugin was not to write them.
    expect_same(std::vector<std::vector<float>>(got.begin(),
                                                got.begin() + static_cast<std::ptrdiff_t>(main)),
                std::vector<std::vector<float>>(want.begin(),
                                                want.begin() + static_cast<std::ptrdiff_t>(main)),
                "the main bus, with the auxiliary one inactive");
    note = "auxiliary bus " + std::to_string(aux[0]) + " given but inactive is left untouched";
}

void case_controller_values(HostileContext& c, std::string& note) {
    auto rig = c.rig();
    // Kept from before anything is touched, to compare with at the end.
    const auto state = rig->state();
    const Plugin& plugin = rig->plugin();
    int count = 0;
    // The program parameter is program_in_process's: a single component's
    // controller loads a program at once, for hosts that tell it alone.
    for (const ParamInfo& p : plugin.params()) {
        if (p.readonly() || (p.info.flags & V3_PARAM_PROGRAM_CHANGE)) continue;
        // A stepped parameter gets its first step: with 4 steps that is 0.25, with a switch 1.0.
        // Others get 0.375, which is exact in binary even as a float, so the value read back can
        // be compared for equality.
        const double value = p.info.step_count > 0 ? 1.0 / p.info.step_count : 0.375;
        const v3_param_id id = p.info.param_id;
        if (plugin.ctrl().set_parameter_normalised(plugin.controller(), id, value) != V3_OK)
            fail("set_parameter_normalised of " + p.title + " failed");
        const double got = plugin.ctrl().get_parameter_normalised(plugin.controller(), id);
        if (got != value)
            fail(p.title + ": the controller gives " + number(got) + " after " + number(value) +
                 " was set on it");
        // Two values outside the range and a NaN. Each has to be refused, and the test after the
        // loop makes sure that the value set before is still there.
        for (double bad : {1.5, -0.25, std::nan("")})
            if (plugin.ctrl().set_parameter_normalised(plugin.controller(), id, bad) == V3_OK)
                fail(p.title + ": the controller took the value " + number(bad));
        if (plugin.ctrl().get_parameter_normalised(plugin.controller(), id) != value)
            fail(p.title + ": a value refused changed the controller's");
        ++count;
    }
    if (plugin.ctrl().set_parameter_normalised(plugin.controller(), 987654, 0.5) == V3_OK)
        fail("the controller took a value of an id it does not have");
    // The processor hears of values from the host's process calls alone.
    if (rig->state() != state) fail("values set on the controller changed the component's state");
    note = std::to_string(count) + " parameters set on the controller read back exactly";
}

void case_garbage_state(HostileContext& c, std::string& note) {
    auto rig = c.rig();
    Play set;
    // The settings are moved away from their defaults first. Otherwise a plugin that answered a
    // broken state by resetting itself would look as if it had changed nothing.
    set.flushed = some_changes(rig->plugin());
    rig->play(set);
    const auto good = rig->state();
    const auto values = rig->controller_values();
    std::vector<std::pair<std::string, std::vector<unsigned char>>> bad;
    bad.push_back({"an empty stream", {}});
    bad.push_back({"one zero byte", {0}});
    std::vector<unsigned char> noise(4096);
    // A fixed seed, so a failure can be repeated with the same bytes.
    uint32_t seed = 99;
    for (auto& byte : noise)
        byte = static_cast<unsigned char>((seed = seed * 1664525u + 1013904223u) >> 24);
    bad.push_back({"4096 random bytes", noise});
    // The length is passed because the text holds zero bytes, at which a plain C string would end.
    // The literal is split after some of the zeros, since \0 followed directly by digits would be
    // read as one longer octal escape.
    const std::string foreign(
        "__dpf_parameters_begin__\0cutoff\0"
        "1000\0resonance\0"
        "0.5\0"
        "__dpf_parameters_end__\0\xfe",
        72);
    bad.push_back(
        {"another plugin's state", std::vector<unsigned char>(foreign.begin(), foreign.end())});
    bad.push_back({"its own state cut in half",
                   std::vector<unsigned char>(
                       good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2))});
    // Works on a copy and spoils a single digit, so the state keeps its length and its shape: a
    // value written 1000 after a zero becomes x000.
    std::vector<unsigned char> word = good;
    for (size_t i = 0; i + 1 < word.size(); ++i)
        if (word[i] == 0 && word[i + 1] >= '0' && word[i + 1] <= '9') {
            word[i + 1] = 'x';  // the first number that follows a zero: no number any more
            break;
        }
    bad.push_back({"its own state with a value that is no number", word});
    bad.push_back(
        {"16 MB and more of one letter", std::vector<unsigned char>((16u << 20) + 10, 'A')});
    // Each broken state is offered to the component and to the controller. Both have to refuse it,
    // and afterwards the settings of both have to be what they were, so a plugin that applies a
    // state halfway before finding it broken fails here.
    for (const auto& [what, bytes] : bad) {
        if (rig->set_state(bytes) == V3_OK) fail("the component took " + what);
        if (rig->set_state(bytes, true) == V3_OK) fail("the controller took " + what);
        if (rig->state() != good) fail(what + " changed the component's settings");
        if (rig->controller_values() != values) fail(what + " changed the controller's values");
    }
    // The plugin's own state still has to be taken after all that, so refusing everything does not
    // pass.
    if (rig->set_state(good) != V3_OK || rig->set_state(good, true) != V3_OK)
        fail("the plugin refused its own state");
    note = std::to_string(bad.size()) + " broken or foreign states refused, the settings kept";
}

void case_block_sizes(HostileContext& c, std::string& note) {
    // The output of calls of 1024 frames is the measure: how the signal is cut into calls must not
    // change a single bit.
    const auto want = c.rig()->play(Play{});
    struct Setup {
        int32_t max_block;
        std::vector<uint32_t> calls;
        const char* what;
    };
    // With a maximum of 7 the sizes 7, 1 and 3 repeat every 11 frames; 744 rounds make 8184, and
    // the last 8 frames go out as 7 and 1. The last two setups announce less than they send, so
    // the plugin cannot count on max_block being kept.
    const Setup setups[] = {
        {1, {1}, "max 1"},
        {7, {7, 1, 3}, "max 7, calls of 7, 1, 3"},
        {64, {64, 0, 13, 0}, "max 64 with calls of 0 frames between"},
        {512, {512, 511, 1, 300}, "max 512, varying"},
        {4096, {4096}, "max 4096"},
        {8192, {8192}, "max 8192"},
        {0, {4096, 1000, 8192}, "no bound named (0)"},
        {64, {1000, 3000}, "calls past the bound of 64"},
    };
    for (const Setup& s : setups) {
        // The rig is made anew for each setup, so nothing of an earlier play carries over.
        Play play;
        play.calls = s.calls;
        expect_same(c.rig(s.max_block)->play(play), want, s.what);
    }
    note =
        std::to_string(std::size(setups)) + " setups from max 0 to 8192, calls of 0 to 8192 frames";
}

void case_sample_rates(HostileContext& c, std::string& note) {
    // No output is compared at these rates. What counts is that play finds no broken rule: outputs
    // written in full, guard zones whole, no allocation during the calls.
    for (double rate : {1.0, 8000.0, 22050.0, 48000.0, 96000.0, 192000.0, 384000.0, 768000.0}) {
        auto rig = c.rig(1024, rate);
        Play play;
        play.frames = 2048;
        rig->play(play);
    }
    auto rig = c.rig();
    Plugin& plugin = rig->plugin();
    for (double rate : {0.0, -44100.0, std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        // setup_processing is called directly, as Plugin::setup would take the refusal wanted here
        // for a failure. The plugin is switched off first and on again afterwards, the order VST3
        // asks for around a setup.
        v3_process_setup setup{V3_REALTIME, V3_SAMPLE_32, 1024, rate};
        plugin.set_processing(false);
        plugin.set_active(false);
        if (plugin.proc().setup_processing(plugin.processor(), &setup) == V3_OK)
            fail("setup_processing took the sample rate " + number(rate));
        plugin.set_active(true);
        plugin.set_processing(true);
    }
    // Still set up as before.
    expect_same(rig->play(Play{}), c.rig()->play(Play{}), "after the rates refused");
    note = "8 rates from 1 Hz to 768 kHz play; 0, negative, NaN and infinite ones are refused";
}

void case_activate_cycles(HostileContext& c, std::string& note) {
    auto rig = c.rig();
    Plugin& plugin = rig->plugin();
    Play short_play;
    short_play.frames = 512;
    // Each turn leaves sound in the plugin's filters and delays and then takes it through a full
    // restart. If anything survived deactivation, the comparison with a fresh instance after the
    // loop would show it.
    for (int i = 0; i < 30; ++i) {
        rig->play(short_play);
        plugin.set_processing(false);
        plugin.set_active(false);
        plugin.setup(1024, kRate);
        plugin.set_active(true);
        plugin.set_processing(true);
    }
    expect_same(rig->play(Play{}), c.rig()->play(Play{}), "after 30 activations");
    note = "30 cycles of deactivation, setup and activation; then a fresh instance's output";
}

void case_processing_cycles(HostileContext& c, std::string& note) {
    auto rig = c.rig();
    Plugin& plugin = rig->plugin();
    Play short_play;
    short_play.frames = 300;
    // Like the activation cycles, but the plugin stays active throughout: turning processing off
    // and on has to be enough to clear what the earlier play left behind.
    for (int i = 0; i < 30; ++i) {
        rig->play(short_play);
        plugin.set_processing(false);
        plugin.set_processing(true);
    }
    expect_same(rig->play(Play{}), c.rig()->play(Play{}), "after 30 processing cycles");
    note = "30 cycles of set_processing off and on";
}

void case_changing_thread(HostileContext& c, std::string& note) {
    Play threads;
    // Both plays use the same sizes, so the thread is the one difference. State kept in
    // thread-local variables would be lost from one call to the next and change the output.
    threads.new_thread_each_call = true;
    threads.calls = {256, 1024, 7};
    Play plain;
    plain.calls = threads.calls;
    expect_same(c.rig()->play(threads), c.rig()->play(plain), "every call on a new thread");
    note = "each call from a new thread";
}

void case_many_instances(HostileContext& c, std::string& note) {
    constexpr int kCount = 500;
    // All the instances exist before the first one plays, so data shared between them by mistake
    // would show as a difference in output.
    std::vector<std::unique_ptr<Rig>> rigs;
    for (int i = 0; i < kCount; ++i) rigs.push_back(c.rig());
    Play play;
    play.frames = 256;
    const auto first = rigs[0]->play(play);
    for (int i = 1; i < kCount; ++i)
        expect_same(rigs[static_cast<size_t>(i)]->play(play), first,
                    "instance " + std::to_string(i));
    // Taking them all down is part of the case; a crash there keeps the ok line from being
    // printed.
    rigs.clear();
    note = std::to_string(kCount) + " instances at once, each giving the same output";
}

void case_program_in_process(HostileContext& c, std::string& note) {
    auto rig = c.rig();
    const ParamInfo* program = param_with(rig->plugin(), V3_PARAM_PROGRAM_CHANGE);
    if (!program) {
        note = "no programs";
        return;
    }
    // A list of n programs has n - 1 steps, so the normalized 1.0 is the last one: with 8 programs
    // step_count is 7, and program 7 is picked.
    const int32_t last = program->info.step_count;
    const double value = 1.0;  // the last program
    Play play;
    // At frame 0, so the whole signal is played with the program, as it is in the instance that
    // had it loaded before its first call.
    play.changes = {{0, program->info.param_id, value}};
    std::vector<std::map<v3_param_id, double>> reported;
    const auto got = rig->play(play, &reported);
    // The same program picked through the controller (a single component's
    // controller loads it at once).
    auto other = c.rig();
    const Plugin& plugin = other->plugin();
    plugin.ctrl().set_parameter_normalised(plugin.controller(), program->info.param_id, value);
    if (rig->state() != other->state())
        fail("the program sent in a process call does not give the program's settings");
    expect_same(got, other->play(Play{}), "program " + std::to_string(last) + " sent at frame 0");
    // Every parameter the program changed is reported to the host.
    const auto values = other->controller_values();
    int changed = 0;
    for (size_t i = 0; i < plugin.params().size(); ++i) {
        const ParamInfo& p = plugin.params()[i];
        if (p.readonly() || (p.info.flags & (V3_PARAM_PROGRAM_CHANGE | V3_PARAM_IS_BYPASS)))
            continue;
        // A parameter that the program leaves at its default need not be reported. For the others
        // the first call's reports must hold exactly the value the controller of the second
        // instance gives.
        if (values[i] == p.info.default_normalised_value) continue;
        auto it = reported.front().find(p.info.param_id);
        if (it == reported.front().end())
            fail("the program changed " + p.title + ", which the processor did not report");
        if (it->second != values[i])
            fail(p.title + ": reported as " + number(it->second) + ", not " + number(values[i]));
        ++changed;
    }
    note = "program " + std::to_string(last) + " in a process call, its " +
           std::to_string(changed) + " changed values reported";
}

void case_program_restart_later(HostileContext& c, std::string& note) {
    auto rig = c.rig();
    const Plugin& plugin = rig->plugin();
    const ParamInfo* program = param_with(plugin, V3_PARAM_PROGRAM_CHANGE);
    if (!program) {
        note = "no programs";
        return;
    }
    // Cleared after the plugin has been made, since its construction may have asked for a restart
    // already.
    c.handler.restart_flags = 0;
    plugin.ctrl().set_parameter_normalised(plugin.controller(), program->info.param_id, 1.0);
    if (c.handler.restart_flags != 0)
        fail(
            "picking a program asked for a restart inside set_parameter_normalised (a host "
            "that holds a lock there, as Ardour 7 does, freezes)");
    // Any later call from the host will do as the occasion for the request. Here it is a harmless
    // read, and its result is not needed.
    plugin.ctrl().get_parameter_normalised(plugin.controller(), program->info.param_id);
    if (!(c.handler.restart_flags & V3_RESTART_PARAM_VALUES_CHANGED))
        fail(
            "picking a program asked for no restart (kParamValuesChanged) at the host's next call");
    c.handler.restart_flags = 0;
    plugin.ctrl().get_parameter_normalised(plugin.controller(), program->info.param_id);
    if (c.handler.restart_flags != 0) fail("the restart was asked for twice");
    note = "restart asked for at the next call, not inside the program change";
}

void case_inactive_process(HostileContext& c, std::string& note) {
    auto rig = c.rig(1024, kRate, {}, false);
    Play play;
    play.frames = 1024;
    const auto out = rig->play(play);
    // Silence means exact zeros here. The call itself has to succeed, as play treats another
    // result than V3_OK as a failure.
    for (const auto& channel : out)
        for (float x : channel)
            if (x != 0.0f) fail("a call before activation gave sound");
    // Now activated in the usual way. The output has to be a fresh instance's, so the early call
    // may not have left a trace.
    rig->plugin().set_active(true);
    rig->plugin().set_processing(true);
    expect_same(rig->play(Play{}), c.rig()->play(Play{}), "activated after a call before it");
    note = "a call before activation gives silence";
}

void case_no_module_exit(HostileContext& c, std::string& note) {
    // Plays once, so the library has done real work before it is unloaded; leaving out the exit is
    // arranged in hostile, through skip_exit.
    c.rig()->play(Play{});
    note = "the library unloaded without its exit (the run ends there)";
}

// A case returns normally when it passed and puts what it found into the second argument, which is
// printed behind its name.
struct HostileCase {
    const char* name;
    void (*run)(HostileContext&, std::string&);
};
constexpr HostileCase kHostileCases[] = {
    {"flush", case_flush},
    {"unknown_ids", case_unknown_ids},
    {"no_output_list", case_no_output_list},
    {"aux_inactive", case_aux_inactive},
    {"controller_values", case_controller_values},
    {"garbage_state", case_garbage_state},
    {"block_sizes", case_block_sizes},
    {"sample_rates", case_sample_rates},
    {"activate_cycles", case_activate_cycles},
    {"processing_cycles", case_processing_cycles},
    {"changing_thread", case_changing_thread},
    {"many_instances", case_many_instances},
    {"program_in_process", case_program_in_process},
    {"program_restart_later", case_program_restart_later},
    {"inactive_process", case_inactive_process},
    {"no_module_exit", case_no_module_exit},
};

// The cases named, or all but no_module_exit (which ends the run) and those
// named after --except.
int hostile(const std::string& path, std::vector<std::string> names) {
    std::vector<std::string> except;
    // Names in front of --except are the cases to run, those behind it the ones to leave out. The
    // exceptions matter when no case is named: --except many_instances runs the list without that
    // one, while named cases are run in any event.
    auto cut = std::find(names.begin(), names.end(), "--except");
    if (cut != names.end()) {
        except.assign(cut + 1, names.end());
        names.erase(cut, names.end());
    }
    if (names.empty())
        for (const HostileCase& h : kHostileCases)
            if (std::string(h.name) != "no_module_exit" &&
                std::find(except.begin(), except.end(), h.name) == except.end())
                names.push_back(h.name);
    for (const std::string& name : names) {
        const HostileCase* found = nullptr;
        for (const HostileCase& h : kHostileCases)
            if (name == h.name) found = &h;
        if (!found) fail("no hostile case " + name);
        // Host, handler and library are made anew for each case, so the library is loaded and
        // unloaded every time and nothing is handed from one case to the next. The library is
        // declared last and goes first, while the host's objects still exist.
        HostApplication host;
        ComponentHandler handler;
        std::string note;
        {
            Library library(path, host);
            std::vector<ClassInfo> classes = audio_classes(library, nullptr);
            HostileContext context{library, host, handler, {}};
            // A class id is an array, which cannot be assigned, so its bytes are copied.
            std::memcpy(context.cid, classes[0].info.class_id, sizeof(v3_tuid));
            if (name == "no_module_exit") library.skip_exit();
            try {
                found->run(context, note);
            } catch (const Failure& e) {
                // Raised again with the name of the case in front; the messages of the helpers do
                // not tell which case was running.
                fail(name + ": " + e.what());
            }
        }
        // Printed once the library has been unloaded, so a crash on the way out does not leave an
        // ok line.
        std::printf("ok %s: %s\n", name.c_str(), note.c_str());
        std::fflush(stdout);
    }
    return 0;
}

// ---- editor --------------------------------------------------------------------
// vexlow_vst3_host editor BUNDLE [OPTIONS]: opens the plugin's editor
// (IEditController::createView("editor")) in a window of the host's, embedded
// as an X11 window id on Linux or an HWND on Windows, with an IPlugFrame
// that resizes the window and, on Linux, the IRunLoop the frame gives
// (registerEventHandler, registerTimer), served from the host's main loop,
// while a test signal plays through the processor on an audio thread of the
// host's, in real time. Each edit the controller performs (the editor's
// performEdit) goes to the processor as a parameter change and is printed
// as a line "param ID VALUE" (the plain value); the processor's output
// changes (the meters) go to the controller; the window as "window ID
// WIDTHxHEIGHT" once attached. The command exits 77 where the plugin has no
// editor for the window system.
#if VEXLOW_EDITOR_WINDOW

#ifdef _WIN32
constexpr const char* kPlatformType = V3_VIEW_PLATFORM_TYPE_HWND;
#else
// Names the kind of window handle passed to attached; the view is asked first whether it takes
// this kind.
constexpr const char* kPlatformType = V3_VIEW_PLATFORM_TYPE_X11;
#endif

// The run loop the frame gives on Linux: the plugin's descriptors and
// timers, served by the editor window's loop. The handlers are held (a
// reference each) while registered.
struct RunLoop {
    static constexpr const v3_tuid& kIid = v3_run_loop_iid;
    const v3_run_loop_cpp* table;
    std::atomic<int32_t> refs{0};
    // Null before the window exists and again when it is about to go. Registering is refused
    // meanwhile, since there would be no loop to serve the handler.
    plugin_test::EditorWindow* window = nullptr;
    std::vector<std::pair<v3_event_handler**, uint64_t>> handlers;
    std::vector<std::pair<v3_timer_handler**, uint64_t>> timers;

    RunLoop() : table(&kTable) {}

    static v3_result V3_API register_event_handler(void* p, v3_event_handler** handler, int fd) {
        auto* self = static_cast<RunLoop*>(p);
        if (handler == nullptr || fd < 0 || self->window == nullptr) return V3_INVALID_ARG;
        // The reference is taken before the window learns of the handler, as the function stored
        // in the window calls it through the bare pointer. forget gives it back.
        v3_cpp_obj_ref(handler);
        const uint64_t id = self->window->add_fd(fd, [handler, fd] {
            methods<v3_event_handler_cpp>(handler).handler.on_fd_is_set(handler, fd);
        });
        self->handlers.push_back({handler, id});
        return V3_OK;
    }
    // Lets go of each registration of `handler` in `list`, by `remove`.
    template <class Handler>
    v3_result forget(std::vector<std::pair<Handler**, uint64_t>>& list, Handler** handler,
                     bool (plugin_test::EditorWindow::*remove)(uint64_t)) {
        bool found = false;
        // One handler may be registered for several descriptors or timers, so the search does not
        // stop at the first match. The window drops its entry before the reference is released;
        // the other way round it might still call a handler that has been deleted.
        for (auto at = list.begin(); at != list.end();) {
            if (at->first != handler) {
                ++at;
                continue;
            }
            if (window != nullptr) (window->*remove)(at->second);
            v3_cpp_obj_unref(handler);
            at = list.erase(at);
            found = true;
        }
        return found ? V3_OK : V3_INVALID_ARG;
    }
    static v3_result V3_API unregister_event_handler(void* p, v3_event_handler** handler) {
        auto* self = static_cast<RunLoop*>(p);
        return self->forget(self->handlers, handler, &plugin_test::EditorWindow::remove_fd);
    }
    static v3_result V3_API register_timer(void* p, v3_timer_handler** handler, uint64_t ms) {
        auto* self = static_cast<RunLoop*>(p);
        if (handler == nullptr || self->window == nullptr) return V3_INVALID_ARG;
        v3_cpp_obj_ref(handler);
        const uint64_t id = self->window->add_timer(
            static_cast<uint32_t>(std::min<uint64_t>(ms, 60000)),
            [handler] { methods<v3_timer_handler_cpp>(handler).timer.on_timer(handler); });
        self->timers.push_back({handler, id});
        return V3_OK;
    }
    static v3_result V3_API unregister_timer(void* p, v3_timer_handler** handler) {
        auto* self = static_cast<RunLoop*>(p);
        return self->forget(self->timers, handler, &plugin_test::EditorWindow::remove_timer);
    }
    static const v3_run_loop_cpp kTable;
};
const v3_run_loop_cpp RunLoop::kTable = {
    {Unknown<RunLoop>::query, Unknown<RunLoop>::ref, Unknown<RunLoop>::unref},
    {RunLoop::register_event_handler, RunLoop::unregister_event_handler, RunLoop::register_timer,
     RunLoop::unregister_timer}};

// The frame: resizes the window as the view asks; on Linux it gives the run
// loop through queryInterface, as the VST3 SDK's hosts do.
struct PlugFrame {
    static constexpr const v3_tuid& kIid = v3_plugin_frame_iid;
    const v3_plugin_frame_cpp* table;
    std::atomic<int32_t> refs{0};
    RunLoop* run_loop = nullptr;
    std::function<v3_result(v3_plugin_view**, v3_view_rect*)> resize;

    PlugFrame() : table(&kTable) {}

    static v3_result V3_API query(void* p, const v3_tuid iid, void** out) {
#ifndef _WIN32
        auto* self = static_cast<PlugFrame*>(p);
        if (out != nullptr && self->run_loop != nullptr && v3_tuid_match(iid, v3_run_loop_iid)) {
            // The reference is counted on the run loop and not on the frame, because the run loop
            // is the object handed out and its own unref will be called.
            ++self->run_loop->refs;
            *out = self->run_loop;
            return V3_OK;
        }
#endif
        return Unknown<PlugFrame>::query(p, iid, out);
    }
    static v3_result V3_API resize_view(void* p, v3_plugin_view** view, v3_view_rect* rect) {
        auto* self = static_cast<PlugFrame*>(p);
        if (view == nullptr || rect == nullptr || !self->resize) return V3_INVALID_ARG;
        return self->resize(view, rect);
    }
    static const v3_plugin_frame_cpp kTable;
};
const v3_plugin_frame_cpp PlugFrame::kTable = {
    {PlugFrame::query, Unknown<PlugFrame>::ref, Unknown<PlugFrame>::unref},
    {PlugFrame::resize_view}};

const std::string kEditorUsage =
    std::string("usage: vexlow_vst3_host editor BUNDLE_OR_LIBRARY [OPTIONS]\n") +
    kEditorOptionsUsage;

int editor(const std::vector<std::string>& args) {
    if (args.size() < 2) fail("not enough arguments\n" + kEditorUsage);
    const std::string path = args[1];
    plugin_test::EditorOptions options;
    PlayOptions play;
    double rate;
    read_editor_options(args, 2, kEditorUsage.c_str(), false, options, play, rate);

    HostApplication host;
    // Set before the library is loaded, as the host is handed to the factory already there.
    host.makes_messages = true;
    ComponentHandler handler;
    int result = 0;
    {
        Library library(path, host);
        std::vector<ClassInfo> classes = audio_classes(library, nullptr);
        Plugin plugin(library, host, handler, classes[0].info.class_id);
        activate_all_buses(plugin);

        // The edits: printed as the controller performs them, and handed to
        // the processor's next call.
        plugin_test::ValueRing edits;
        // The processor's output changes, which the main loop hands the
        // controller (setParamNormalized), as hosts do: the editor shows
        // the meters from there.
        plugin_test::ValueRing outputs;
        // The plain value last printed for each parameter. An edit that gives the same value again
        // is still sent to the processor, but not printed a second time.
        std::map<v3_param_id, double> shown;
        handler.on_edit = [&](v3_param_id id, double normalized) {
            edits.push(id, normalized);
            const double plain = plugin.to_plain(id, normalized);
            auto at = shown.find(id);
            if (at != shown.end() && at->second == plain) return;
            shown[id] = plain;
            std::printf("param %u %s\n", id, number(plain).c_str());
            std::fflush(stdout);
        };
        // Values from the command line go both ways: to the controller, so the editor opens
        // showing them, and into the ring, so the processor's first call receives them.
        for (const ParamChange& change : play.changes) {
            const ParamInfo& p = find_param(plugin, change.param);
            if (p.readonly())
                fail("parameter " + p.title + " is an output: the host cannot set it");
            const double normalized = plugin.to_normalized(p.info.param_id, change.value);
            plugin.ctrl().set_parameter_normalised(plugin.controller(), p.info.param_id,
                                                   normalized);
            edits.push(p.info.param_id, normalized);
        }

        v3_plugin_view** view = plugin.ctrl().create_view(plugin.controller(), "editor");
        if (view == nullptr) {
            std::printf("no editor: create_view(\"editor\") gives none\n");
            result = 77;
        } else {
            // Releases the view on each way out of this branch, the early return and a failure
            // included. It is declared ahead of the window and the frame, so it runs after them.
            struct Release {
                v3_plugin_view**& view;
                ~Release() { release(view); }
            } release_view{view};
            const v3_plugin_view& v = methods<v3_plugin_view_cpp>(view).view;
            if (v.is_platform_type_supported(view, kPlatformType) != V3_OK) {
                std::printf("no editor: the view takes no %s\n", kPlatformType);
                return 77;
            }
            // Stays null until the window below exists. resize looks at it, so a view that asks
            // for another size too early is refused and not served with a missing window.
            plugin_test::EditorWindow* window = nullptr;
            RunLoop run_loop;
            PlugFrame frame;
            frame.run_loop = &run_loop;
            // The window is resized first and the view is then told its new size through on_size,
            // the order VST3 describes for a request that comes from the view. Requests for
            // another view, or for sizes below 1 or above 16384, are refused before anything
            // changes.
            frame.resize = [&](v3_plugin_view** asking, v3_view_rect* rect) -> v3_result {
                const int32_t w = rect->right - rect->left, h = rect->bottom - rect->top;
                if (asking != view || window == nullptr || w <= 0 || h <= 0 || w > 16384 ||
                    h > 16384)
                    return V3_INVALID_ARG;
                window->resize(static_cast<uint32_t>(w), static_cast<uint32_t>(h));
                std::printf("resized %dx%d\n", w, h);
                return v.on_size(view, rect);
            };
            if (v.set_frame(view, reinterpret_cast<v3_plugin_frame**>(&frame)) != V3_OK)
                fail("the view's set_frame failed");
            // The scale is set before the size is asked for, so a view that follows it can answer
            // with its scaled size and the window is made to fit.
            v3_plugin_view_content_scale** scale = nullptr;
            if (v3_cpp_obj_query_interface(view, v3_plugin_view_content_scale_iid, &scale) ==
                    V3_OK &&
                scale != nullptr) {
                methods<v3_plugin_view_content_scale_cpp>(scale).scale.set_content_scale_factor(
                    scale, static_cast<float>(options.scale));
                release(scale);
            } else if (options.scale != 1) {
                std::fprintf(stderr, "note: the view takes no content scale factor\n");
            }
            v3_view_rect rect{};
            if (v.get_size(view, &rect) != V3_OK || rect.right - rect.left <= 0 ||
                rect.bottom - rect.top <= 0 || rect.right - rect.left > 16384 ||
                rect.bottom - rect.top > 16384)
                fail("the view's get_size gives no size");
            plugin_test::EditorWindow own_window(
                "vexlow_vst3_host: " + bounded(classes[0].info.name, sizeof classes[0].info.name),
                static_cast<uint32_t>(rect.right - rect.left),
                static_cast<uint32_t>(rect.bottom - rect.top));
            window = &own_window;
            run_loop.window = &own_window;
            // The view goes before the window, on the way out of a failure
            // too.
            bool attached = false;
            // Declared after own_window and so destroyed before it. It takes the view out of the
            // window, takes the frame back and clears the two window pointers, so a late call from
            // the plugin is refused instead of reaching a window that is gone.
            struct BeforeTheWindow {
                const v3_plugin_view& v;
                v3_plugin_view** view;
                bool& attached;
                plugin_test::EditorWindow*& window;
                RunLoop& run_loop;
                ~BeforeTheWindow() {
                    if (attached) v.removed(view);
                    attached = false;
                    v.set_frame(view, nullptr);
                    window = nullptr;
                    run_loop.window = nullptr;
                }
            } before_the_window{v, view, attached, window, run_loop};
            own_window.show();

            // The audio: set up, active and processing on the host's audio
            // thread while the editor is open.
            plugin.setup(static_cast<int32_t>(play.block), rate);
            plugin.set_active(true);
            size_t in_channels = 0;
            for (const BusInfo& bus : plugin.inputs())
                in_channels += static_cast<size_t>(bus.channels);
            BusBuffers ins(plugin.inputs(), play.block), outs(plugin.outputs(), play.block);
            std::vector<std::vector<float>> signal(in_channels, std::vector<float>(play.block));
            ParamChanges in_params, out_params;
            v3_process_context context{};
            context.state = V3_PROCESS_CTX_CONT_TIME_VALID | V3_PROCESS_CTX_PROJECT_TIME_VALID;
            context.sample_rate = rate;
            std::atomic<bool> silent{false};
            uint64_t at_frame = 0;
            // A plain bool will do: the audio thread sets it in its first block, and the main
            // thread reads it after that thread has been stopped.
            bool processing = false;
            // One block of audio, run on the audio thread over and over. Processing is switched on
            // here, in the first block, so it happens on the thread that makes the calls;
            // activating was done on the main thread before.
            auto block = [&] {
                if (!processing) {
                    plugin.set_processing(true);
                    processing = true;
                }
                in_params.clear();
                out_params.clear();
                // All edits that have come in since the last block go out at offset 0. If a knob
                // was moved several times in between, the last value replaces the earlier ones in
                // its queue.
                edits.drain([&](uint32_t id, double normalized) {
                    in_params.queue_of(id, nullptr)->add(0, normalized, nullptr);
                });
                for (auto& channel : signal)
                    for (uint32_t i = 0; i < play.block; ++i)
                        channel[i] = silent ? 0.0f : plugin_test::test_signal(at_frame + i, rate);
                ins.prepare(play.block, in_channels ? &signal : nullptr, 0, false);
                outs.prepare(play.block, nullptr, 0, false);
                context.project_time_in_samples = static_cast<int64_t>(at_frame);
                context.continuous_time_in_samples = static_cast<int64_t>(at_frame);
                v3_process_data data{};
                data.process_mode = V3_REALTIME;
                data.symbolic_sample_size = V3_SAMPLE_32;
                data.nframes = static_cast<int32_t>(play.block);
                data.num_input_buses = ins.buses();
                data.num_output_buses = outs.buses();
                data.inputs = ins.vst3();
                data.outputs = outs.vst3();
                data.input_params = in_params.object();
                data.output_params = out_params.object();
                data.ctx = &context;
                const v3_result done = plugin.proc().process(plugin.processor(), &data);
                // Handed on before the result is looked at, and just the last value of each
                // parameter: the controller shows meters and has no use for the points in between.
                for (size_t q = 0; q < out_params.used; ++q) {
                    const ValueQueue& queue = *out_params.queues[q];
                    if (!queue.points.empty()) outputs.push(queue.id, queue.points.back().second);
                }
                if (done != V3_OK) fail("process returned " + result_text(done));
                const std::string broken = outs.check("output", nullptr, 0);
                if (!broken.empty()) fail("at frame " + std::to_string(at_frame) + ": " + broken);
                at_frame += play.block;
            };
            {
                // The braces bound the life of the audio thread. It uses the buffers, the rings
                // and the plugin declared above, so it has to end before any of them goes.
                plugin_test::PlayThread audio(block, play.block, rate);
                if (v.attached(view, reinterpret_cast<void*>(own_window.handle()), kPlatformType) !=
                    V3_OK)
                    fail(std::string("the view's attached(") + kPlatformType + ") failed");
                attached = true;
                std::printf("window 0x%llx %ux%u\n",
                            static_cast<unsigned long long>(own_window.handle()),
                            own_window.width(), own_window.height());
                std::fflush(stdout);
                // Runs on the main thread from the window's loop. The controller is to be called
                // from the user interface's thread, so the meter values cross over through the
                // ring and not straight from the audio block.
                auto idle = [&] {
                    if (audio.failed()) own_window.quit();  // stop() says why
                    outputs.drain([&](uint32_t id, double normalized) {
                        plugin.ctrl().set_parameter_normalised(plugin.controller(), id, normalized);
                    });
                };
                // The last function gets the lines of input and returns whether a line was one of
                // its own; it knows two, which turn the test signal on and off.
                own_window.run(options, idle, [&](const std::string& line) {
                    if (line != "signal on" && line != "signal off") return false;
                    silent = line == "signal off";
                    std::printf("%s\n", line.c_str());
                    std::fflush(stdout);
                    return true;
                });
                attached = false;
                if (v.removed(view) != V3_OK) fail("the view's removed failed");
                // The sound goes on while the view is being removed, as it does in a host where a
                // window is closed during playback.
                audio.stop();
            }
            if (processing) plugin.set_processing(false);
            plugin.set_active(false);
            // The callback refers to `edits`, `shown` and `plugin`, which are local to this block,
            // while the handler lives on outside it.
            handler.on_edit = nullptr;
            // Judged after removed: by then the view has to have taken back all its descriptors
            // and timers, because a host's loop would go on calling them.
            if (!run_loop.handlers.empty() || !run_loop.timers.empty())
                fail("the view left " + std::to_string(run_loop.handlers.size()) +
                     " event handler(s) and " + std::to_string(run_loop.timers.size()) +
                     " timer(s) registered once removed");
            if (edits.lost()) std::fprintf(stderr, "note: edits came faster than processed\n");
        }
    }
    std::printf("closed\n");
    std::fflush(stdout);
    return result;
}
#else
int editor(const std::vector<std::string>&) {
    std::printf("no editor: this host is built without a window system (Xlib)\n");
    return 77;
}
#endif

// ---- texts -------------------------------------------------------------------
// vexlow_vst3_host texts BUNDLE TITLE TEXT...: each text typed into the
// parameter TITLE, as a host's generic editor hands it to the controller: the
// value it gives, how that value is shown and where it sits on the control
// (the normalized value), one line each:
//   'TEXT' -> PLAIN 'SHOWN' at POSITION     or     'TEXT' -> refused
int texts(const std::string& path, const std::string& title,
          const std::vector<std::string>& typed) {
    HostApplication host;
    ComponentHandler handler;
    {
        Library library(path, host);
        std::vector<ClassInfo> classes = audio_classes(library, nullptr);
        Plugin plugin(library, host, handler, classes[0].info.class_id);
        const ParamInfo& p = find_param(plugin, title);
        for (const std::string& text : typed) {
            // A vector that can be written to, since the interface takes the text as a pointer to
            // non-const. Text beyond 127 units is cut.
            std::vector<int16_t> wide = utf16(text);
            // Begins outside the valid range on purpose: a controller that answers V3_OK without
            // storing a value is caught by the range test below.
            double normalized = -1.0;
            if (plugin.ctrl().get_parameter_value_for_string(plugin.controller(), p.info.param_id,
                                                             wide.data(), &normalized) != V3_OK) {
                std::printf("'%s' -> refused\n", text.c_str());
                continue;
            }
            if (!(normalized >= 0.0 && normalized <= 1.0))
                fail("'" + text + "' gives the normalized value " + number(normalized));
            // Cleared first, so the text ends even if the controller writes no terminator after
            // it.
            v3_str_128 shown{};
            if (plugin.ctrl().get_parameter_string_for_value(plugin.controller(), p.info.param_id,
                                                             normalized, shown) != V3_OK)
                fail("get_parameter_string_for_value of " + number(normalized) + " failed");
            std::printf("'%s' -> %s '%s' at %.4f\n", text.c_str(),
                        number(plugin.to_plain(p.info.param_id, normalized)).c_str(),
                        utf8(shown, 128).c_str(), normalized);
        }
    }
    return 0;
}

constexpr const char kUsage[] =
    "usage: vexlow_vst3_host info BUNDLE_OR_LIBRARY\n"
    "       vexlow_vst3_host render BUNDLE_OR_LIBRARY IN.wav OUT.wav [OPTIONS]\n"
    "       vexlow_vst3_host hostile BUNDLE_OR_LIBRARY [CASE...] [--except CASE...]\n"
    "       vexlow_vst3_host texts BUNDLE_OR_LIBRARY PARAM TEXT...\n"
    "       vexlow_vst3_host editor BUNDLE_OR_LIBRARY [OPTIONS]   (options: editor alone)\n"
    "options of render:\n"
    "  --block N              at most N frames a call (1024)\n"
    "  --split N              calls of exactly N frames (the last one what is left)\n"
    "  --set PARAM=VALUE      a parameter (title or id, plain value) at frame 0\n"
    "  --at FRAME:PARAM=VALUE a parameter change at that frame\n"
    "  --load-state FILE      the component's state, loaded before processing\n"
    "  --save-state FILE      the component's state, saved after processing\n"
    "  --load-preset FILE     a .vstpreset file, loaded before processing (its class id\n"
    "                         must be the plugin's)\n"
    "  --save-preset FILE     a .vstpreset file, saved after processing\n"
    "  --single-precision     the changes' normalized values kept as floats first\n"
    "  --silent-input         flags the input channels of a call silent where they are\n"
    "                         all zeros, and counts the calls whose outputs come back\n"
    "                         flagged silent\n";

// Picks the command by its first word and the number of arguments. What matches none, such as
// render without an output file, gets the usage on stderr and the exit code 2.
int run(const std::vector<std::string>& args) {
    if (args.size() == 2 && args[0] == "info") return info(args[1]);
    if (args.size() >= 3 && args[0] == "texts")
        return texts(args[1], args[2], std::vector<std::string>(args.begin() + 3, args.end()));
    if (args.size() >= 1 && args[0] == "editor") return editor(args);
    if (args.size() >= 2 && args[0] == "hostile")
        return hostile(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
    if (args.size() >= 4 && args[0] == "render") {
        RenderOptions options;
        options.in_path = args[2];
        options.out_path = args[3];
        // The options that this host has beyond the common ones. Each function stores an option it
        // knows and returns true; with false it says that the option is not one of its own.
        OptionHandlers own;
        own.flag = [&](const std::string& option) {
            if (option == "--silent-input")
                options.silent_input = true;
            else if (option == "--single-precision")
                options.single_precision = true;
            else
                return false;
            return true;
        };
        own.valued = [&](const std::string& option, const std::string& value) {
            if (option == "--save-preset")
                options.save_preset = value;
            else if (option == "--load-preset")
                options.load_preset = value;
            else
                return false;
            return true;
        };
        read_options(args, 4, kUsage, 1u << 20, options.play, own);
        return render(args[1], options);
    }
    std::fputs(kUsage, stderr);
    return 2;
}

}  // namespace

const char* const plugin_test::kHostName = "vexlow_vst3_host";

// Defined outside the unnamed namespace, as code in other source files has to be able to link to
// it. The name above is likewise plugin_test's, and all the work is done by run.
int plugin_test::run_host(const std::vector<std::string>& args) {
    return run(args);
}
