// Pack::Load: a pack's library file, checked, loaded by the system and its
// two exports found.
#include <memory>

#include "image_file.h"
#include "pack.h"
#include "utf8_path.h"
#include "windows_headers.h"
#ifndef _WIN32
#include <dlfcn.h>
#endif

namespace hostkit {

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

}  // namespace hostkit
