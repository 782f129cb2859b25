#include "loader.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "image_file.h"
#include "utf8_path.h"
#include "windows_headers.h"
#ifndef _WIN32
#include <dlfcn.h>
#endif

namespace vexhost {

#ifdef _WIN32
// The system's own text for an error number, on one line.
static std::string SystemMessage(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message =
        length > 0 && text ? Utf8FromWide(std::wstring(text, length)) : std::string();
    if (text) LocalFree(text);
    for (char& c : message)
        if (c == '\r' || c == '\n') c = ' ';
    // Texts written for an insert name the file there.
    for (size_t at; (at = message.find("%1")) != std::string::npos;)
        message.replace(at, 2, "the file");
    while (!message.empty() && (message.back() == ' ' || message.back() == '.')) message.pop_back();
    return message.empty() ? "no message text for this error" : message;
}
#endif

Pack::~Pack() {
    Unload();
}

void Pack::Unload() {
#ifdef _WIN32
    if (m_library) FreeLibrary(static_cast<HMODULE>(m_library));
#else
    if (m_library) dlclose(m_library);
#endif
    m_library = nullptr;
    m_getProperties = nullptr;
    m_makeModule = nullptr;
}

bool Pack::Load(const std::string& path, std::string* error, Listing listing) {
    Unload();
    m_listingProblem.clear();
    // Only a whole library file of its kind goes to the system loader: it
    // would block on a FIFO, and fault on the pages of a file cut short.
    std::string why;
    if (const std::unique_ptr<ImageReader> image = ImageReader::Open(path, &why))
        why = CutShort(*image);
    if (!why.empty()) {
        *error = "cannot load '" + path + "': " + why;
        return false;
    }
#ifdef _WIN32
    // Load the file named, never one found along the DLL search path: by its
    // full path, with a trailing dot where the name has no extension (else
    // ".dll" would be appended). The pack's own imports are looked for beside
    // it first, and a missing one fails the call instead of opening a dialog.
    // The path goes to the system as UTF-16, so any name Windows holds works.
    const std::wstring wide = WideFromUtf8(path);
    std::wstring where = wide;
    const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size > 0) {
        std::wstring full(size, L'\0');
        const DWORD length = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
        if (length > 0 && length < size) where = full.substr(0, length);
    }
    const size_t name = where.find_last_of(L"\\/");
    if (where.find(L'.', name == std::wstring::npos ? 0 : name + 1) == std::wstring::npos)
        where += L'.';
    const UINT errorMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE library = LoadLibraryExW(where.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    const DWORD code = GetLastError();
    SetErrorMode(errorMode);
    if (!library) {
        *error = "cannot load '" + path + "': " + SystemMessage(code) + " (error " +
                 std::to_string(code) + ")";
        return false;
    }
    auto getProperties = reinterpret_cast<VxGetModulePropertiesFn>(
        reinterpret_cast<void*>(GetProcAddress(library, "getModuleProperties")));
    auto makeModule = reinterpret_cast<VxMakeModuleFn>(
        reinterpret_cast<void*>(GetProcAddress(library, "makeModule")));
#else
    // A path without a slash would be searched for; load the file named.
    std::string where = path.find('/') == std::string::npos ? "./" + path : path;
    void* library = dlopen(where.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* text = dlerror();
        *error = "cannot load '" + path + "': " + (text ? text : "unknown error");
        return false;
    }
    auto getProperties =
        reinterpret_cast<VxGetModulePropertiesFn>(dlsym(library, "getModuleProperties"));
    auto makeModule = reinterpret_cast<VxMakeModuleFn>(dlsym(library, "makeModule"));
#endif
    if (!getProperties || !makeModule) {
        *error = "'" + path + "' does not export " +
                 (getProperties ? "makeModule" : "getModuleProperties");
#ifdef _WIN32
        FreeLibrary(library);
#else
        dlclose(library);
#endif
        return false;
    }
    m_library = library;
    m_getProperties = getProperties;
    m_makeModule = makeModule;
    // A host lists the modules up to the first index that answers false.
    int32_t listed = 0;
    while (listed <= kMaxModules) {
        ModuleProperties p{};
        if (!GetModuleProperties(listed, &p)) break;
        ++listed;
    }
    if (listed == 0)
        m_listingProblem = "the pack lists no module (getModuleProperties answers 0 for index 0)";
    else if (listed > kMaxModules)
        m_listingProblem =
            "the pack's listing does not end: getModuleProperties answers 1 for "
            "every index up to " +
            std::to_string(kMaxModules) + ", past the most a host lists (" +
            std::to_string(kMaxModules) + " modules)";
    if (listing == Listing::Checked && !m_listingProblem.empty()) {
        *error = "'" + path + "': " + m_listingProblem;
        Unload();
        return false;
    }
    return true;
}

int32_t Pack::GetModuleProperties(int32_t index, ModuleProperties* properties) const {
    return m_getProperties ? m_getProperties(index, properties) : 0;
}

VxHandle* Pack::MakeModule(int32_t index, int32_t kind, seaudioMaster host,
                           int32_t hostValue) const {
    return m_makeModule ? m_makeModule(index, kind, host, hostValue) : nullptr;
}

static std::string Text(const char* text) {
    return text ? text : "";
}

std::vector<ModuleInfo> Pack::List(int32_t limit) const {
    std::vector<ModuleInfo> modules;
    for (int32_t i = 0; i < limit; ++i) {
        ModuleProperties p{};
        if (!GetModuleProperties(i, &p)) break;
        modules.push_back(
            {i, Text(p.name), Text(p.id), Text(p.about), p.flags, p.gui_flags, p.sdk_version});
    }
    return modules;
}

int32_t Pack::Find(const std::string& nameOrIndex) const {
    const std::vector<ModuleInfo> modules = List();
    for (const ModuleInfo& m : modules)
        if (m.name == nameOrIndex) return m.index;
    // An index is plain decimal digits: no sign, no blanks, nothing after.
    if (nameOrIndex.empty() || nameOrIndex.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    const size_t first = std::min(nameOrIndex.find_first_not_of('0'), nameOrIndex.size() - 1);
    if (nameOrIndex.size() - first > 9) return -1;  // past any list a host reads
    const long index = std::strtol(nameOrIndex.c_str() + first, nullptr, 10);
    return index < static_cast<long>(modules.size()) ? static_cast<int32_t>(index) : -1;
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
        pin.hasDefault = p.default_value != nullptr;
        pin.defaultValue = Text(p.default_value);
        pin.hasExtra = p.datatype_extra != nullptr;
        pin.extra = Text(p.datatype_extra);
        pin.flags = p.flags;
        pins.push_back(std::move(pin));
    }
    return pins;
}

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

}  // namespace vexhost
