/*
 * Reaches a pack's modules through its two exported functions and turns the raw answers into
 * copied text and checked handles. Each lookup takes a new listing from the pack and searches it,
 * so nothing is cached between calls. A half is made by MakeModule and cast to its audio or GUI
 * type only after CheckHandle passes it. Without a pack the wrappers answer 0 or null, which ends
 * up as an empty list or a failed half.
 */
#include "pack.h"

#include <algorithm>
#include <cstdlib>

#include "windows_headers.h"
#ifndef _WIN32
#include <dlfcn.h>
#endif

namespace hostkit {

Pack::~Pack() {
    Unload();
}

// Load calls this first, and again when it refuses a listing, so the object must be ready for
// another pack afterwards. A pack linked into the program has no m_library: only the pointers are
// dropped.
void Pack::Unload() {
#ifdef _WIN32
    if (m_library) FreeLibrary(static_cast<HMODULE>(m_library));
#else
    if (m_library) dlclose(m_library);
#endif
    // Null keeps a second call, such as the destructor's, from releasing the library twice.
    m_library = nullptr;
    m_getProperties = nullptr;
    m_makeModule = nullptr;
}

int32_t Pack::GetModuleProperties(int32_t index, ModuleProperties* properties) const {
    return m_getProperties ? m_getProperties(index, properties) : 0;
}

VxHandle* Pack::MakeModule(int32_t index, int32_t kind, seaudioMaster host,
                           int32_t hostValue) const {
    return m_makeModule ? m_makeModule(index, kind, host, hostValue) : nullptr;
}

// Copies the text, so the result does not depend on the pack's memory; null becomes empty, as
// std::string cannot be built from it.
static std::string Text(const char* text) {
    return text ? text : "";
}

std::vector<ModuleInfo> Pack::List(int32_t limit) const {
    std::vector<ModuleInfo> modules;
    for (int32_t i = 0; i < limit; ++i) {
        // Zeroed for each row: a field the pack leaves unset reads as 0 or null, not as the
        // previous row's value.
        ModuleProperties p{};
        if (!GetModuleProperties(i, &p)) break;
        modules.push_back(
            {i, Text(p.name), Text(p.id), Text(p.about), p.flags, p.gui_flags, p.sdk_version});
    }
    return modules;
}

// Names come first: a module named "3" is found before the one at index 3.
int32_t Pack::Find(const std::string& nameOrIndex) const {
    const std::vector<ModuleInfo> modules = List();
    for (const ModuleInfo& m : modules)
        if (m.name == nameOrIndex) return m.index;
    // An index is plain decimal digits: no sign, no blanks, nothing after.
    if (nameOrIndex.empty() || nameOrIndex.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    // Skips leading zeros but keeps the last digit: "007" gives 2, and so does "000", where the
    // search finds nothing, leaving "0".
    const size_t first = std::min(nameOrIndex.find_first_not_of('0'), nameOrIndex.size() - 1);
    if (nameOrIndex.size() - first > 9) return -1;  // past any list a host reads
    // At most nine digits are left, which fit even a 32-bit long, so strtol cannot overflow.
    const long index = std::strtol(nameOrIndex.c_str() + first, nullptr, 10);
    return index < static_cast<long>(modules.size()) ? static_cast<int32_t>(index) : -1;
}

int32_t Pack::FindName(const std::string& name) const {
    for (const ModuleInfo& m : List())
        if (m.name == name) return m.index;
    return -1;
}

int32_t Pack::FindId(const std::string& id) const {
    for (const ModuleInfo& m : List())
        if (m.id == id) return m.index;
    return -1;
}

VxAudioPlug* Pack::MakeAudio(int32_t index, seaudioMaster host, int32_t hostValue,
                             std::string* error) const {
    VxHandle* handle = MakeModule(index, VX_KIND_AUDIO, host, hostValue);
    const std::string problem = CheckHandle(handle, VX_KIND_AUDIO);
    if (problem.empty()) return reinterpret_cast<VxAudioPlug*>(handle);
    *error = "module " + std::to_string(index) + ", audio half: " + problem;
    return nullptr;
}

VxGuiPlug* Pack::MakeGui(int32_t index, seaudioMaster host, int32_t hostValue,
                         std::string* error) const {
    VxHandle* handle = MakeModule(index, VX_KIND_GUI, host, hostValue);
    const std::string problem = CheckHandle(handle, VX_KIND_GUI);
    if (problem.empty()) return reinterpret_cast<VxGuiPlug*>(handle);
    *error = "module " + std::to_string(index) + ", GUI half: " + problem;
    return nullptr;
}

namespace {
int32_t VX_CALL Silent(VxHandle*, int32_t, int32_t, int32_t, int32_t, void*) {
    return 0;
}
}  // namespace

bool Pack::PinTable(int32_t index, std::vector<PinInfo>* pins, std::string* error) const {
    VxAudioPlug* audio = MakeAudio(index, &Silent, -1, error);
    if (!audio) return false;
    *pins = ReadPins(audio);
    // ReadPins has copied the texts by now, so the pins stay valid once the half is closed.
    audio->close(audio);
    return true;
}

std::vector<PinInfo> ReadPins(VxAudioPlug* plug, int32_t limit) {
    std::vector<PinInfo> pins;
    for (int32_t i = 0; i < limit; ++i) {
        SEPinProperties p{};
        if (!plug->get_pin_properties(plug, i, &p)) break;
        PinInfo pin;
        pin.index = i;
        pin.name = Text(p.name);
        pin.direction = p.direction;
        pin.datatype = p.datatype;
        // An absent default and an empty one both give empty text; this flag keeps them apart.
        pin.hasDefault = p.default_value != nullptr;
        pin.defaultValue = Text(p.default_value);
        pin.hasExtra = p.datatype_extra != nullptr;
        pin.extra = Text(p.datatype_extra);
        pin.flags = p.flags;
        pins.push_back(std::move(pin));
    }
    return pins;
}

// Reports the first mismatch. Null is ruled out before a field is read, and the magic number is
// tested before the version and kind, which mean nothing without it.
std::string CheckHandle(const VxHandle* handle, int32_t kind) {
    if (handle == nullptr) return "makeModule returned null";
    if (handle->magic != VX_ABI_MAGIC) return "handle has a wrong magic number";
    if (handle->abi_version != VX_ABI_VERSION)
        return "handle speaks ABI version " + std::to_string(handle->abi_version) + ", not " +
               std::to_string(VX_ABI_VERSION);
    if (handle->kind != kind)
        return "handle is of kind " + std::to_string(handle->kind) + ", not " +
               std::to_string(kind);
    return "";
}

const char* DatatypeName(int32_t datatype) {
    switch (datatype) {
        case DT_ENUM: return "enum";
        case DT_TEXT: return "text";
        case DT_BOOL: return "bool";
        case DT_FSAMPLE: return "fsample";
        case DT_FLOAT: return "float";
        case DT_INT: return "int";
        default: return "unknown";
    }
}

const char* DirectionName(int32_t direction) {
    return direction == DR_OUT ? "out" : "in";
}

const char* StateName(int32_t state) {
    switch (state) {
        case ST_STOP: return "stop";
        case ST_ONE_OFF: return "oneoff";
        case ST_RUN: return "run";
        default: return "unknown";
    }
}

}  // namespace hostkit
