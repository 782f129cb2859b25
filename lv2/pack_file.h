// Loads "Vexlow II.sem" from a path and finds its two exports. The bundle
// carries the pack beside its plugin library, so the plugins run the very
// file that vexhost and the test suites check.
#pragma once

#include <cstring>
#include <string>

#include "../pack/host/abi.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace vxlv2 {

inline constexpr const char* kPackFileName = "Vexlow II.sem";

class PackFile {
public:
    PackFile() = default;
    PackFile(const PackFile&) = delete;
    PackFile& operator=(const PackFile&) = delete;
    ~PackFile() { Close(); }

    // path is UTF-8. False when the file cannot be loaded or lacks an export.
    bool Open(const std::string& path) {
        Close();
#if defined(_WIN32)
        const int wide = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
        if (wide <= 0) return false;
        std::wstring name(static_cast<size_t>(wide), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, name.data(), wide);
        HMODULE module = LoadLibraryW(name.c_str());
        m_library = module;
        if (!module) return false;
        FARPROC properties = GetProcAddress(module, "getModuleProperties");
        FARPROC make = GetProcAddress(module, "makeModule");
        std::memcpy(&getModuleProperties, &properties, sizeof properties);
        std::memcpy(&makeModule, &make, sizeof make);
#else
        m_library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!m_library) return false;
        void* properties = dlsym(m_library, "getModuleProperties");
        void* make = dlsym(m_library, "makeModule");
        std::memcpy(&getModuleProperties, &properties, sizeof properties);
        std::memcpy(&makeModule, &make, sizeof make);
#endif
        if (getModuleProperties && makeModule) return true;
        Close();
        return false;
    }

    void Close() {
        if (m_library) {
#if defined(_WIN32)
            FreeLibrary(static_cast<HMODULE>(m_library));
#else
            dlclose(m_library);
#endif
        }
        m_library = nullptr;
        getModuleProperties = nullptr;
        makeModule = nullptr;
    }

    // The index of the module named name, or -1.
    int32_t Find(const char* name) const {
        ModuleProperties properties{};
        for (int32_t i = 0; getModuleProperties && getModuleProperties(i, &properties); ++i)
            if (properties.name && std::strcmp(properties.name, name) == 0) return i;
        return -1;
    }

    VxGetModulePropertiesFn getModuleProperties = nullptr;
    VxMakeModuleFn makeModule = nullptr;

private:
    void* m_library = nullptr;
};

}  // namespace vxlv2
