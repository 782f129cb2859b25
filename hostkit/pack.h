// A pack as every host knows it: through abi.h and its two exports, either
// found in a library file loaded by path (vexhost, the fuzzers) or linked
// into the program (a plugin carries the pack's objects). It answers the
// modules' properties by index, finds a module, and makes its halves.
//
// Threads: everything here runs where a host sets itself up, never on the
// audio thread (it allocates).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "../abi/abi.h"

namespace hostkit {

struct ModuleInfo {
    int32_t index = 0;
    std::string name;
    std::string id;
    std::string about;
    int32_t flags = 0;
    int32_t guiFlags = 0;
    int32_t sdkVersion = 0;
};

// A pin as a module's table gives it.
struct PinInfo {
    int32_t index = 0;
    std::string name;
    int32_t direction = 0;
    int32_t datatype = 0;
    bool hasDefault = false;
    std::string defaultValue;
    bool hasExtra = false;
    std::string extra;
    int32_t flags = 0;
    bool guiSide() const { return (flags & IO_UI_COMMUNICATION) != 0; }
    bool isAudio() const { return !guiSide() && datatype == DT_FSAMPLE; }
    bool isControlRate() const { return !guiSide() && datatype != DT_FSAMPLE; }
};

// The most modules a host lists: a pack's listing ends (index N answers
// false) at or before this index.
constexpr int32_t kMaxModules = 4096;

// Whether Load refuses a pack whose listing is empty or does not end.
enum class Listing { Checked, Unchecked };

class Pack {
public:
    // No pack until Load.
    Pack() = default;
    // The exports linked into the program; Loaded() from the start.
    Pack(VxGetModulePropertiesFn getProperties, VxMakeModuleFn makeModule)
        : m_getProperties(getProperties), m_makeModule(makeModule) {}
    ~Pack();
    Pack(const Pack&) = delete;
    Pack& operator=(const Pack&) = delete;

    // Loads the library; false with a message when it is no regular file, is
    // not a whole ELF or PE file (cut short: the system loader would fault
    // on the pages past its end), cannot be loaded or lacks one of the two
    // exports; and, with Listing::Checked, when it lists no module or its
    // listing does not end within kMaxModules (ListingProblem() says which,
    // in either mode).
    bool Load(const std::string& path, std::string* error, Listing listing = Listing::Checked);
    const std::string& ListingProblem() const { return m_listingProblem; }
    bool Loaded() const { return m_getProperties != nullptr; }

    // The raw exports.
    int32_t GetModuleProperties(int32_t index, ModuleProperties* properties) const;
    VxHandle* MakeModule(int32_t index, int32_t kind, seaudioMaster host, int32_t hostValue) const;

    // Lists the modules as a host does: index 0, 1, 2 ... until false.
    // Stops after `limit` rows to survive a pack that never answers false.
    std::vector<ModuleInfo> List(int32_t limit = kMaxModules) const;
    // A module by its name or its decimal index; -1 when there is none.
    int32_t Find(const std::string& nameOrIndex) const;
    // The first module of that name, or of that id; -1 when there is none.
    int32_t FindName(const std::string& name) const;
    int32_t FindId(const std::string& id) const;

    // A half of module `index`, its handle checked (CheckHandle); null with
    // a message naming the module and the half otherwise.
    VxAudioPlug* MakeAudio(int32_t index, seaudioMaster host, int32_t hostValue,
                           std::string* error) const;
    VxGuiPlug* MakeGui(int32_t index, seaudioMaster host, int32_t hostValue,
                       std::string* error) const;
    // The pin table of module `index`, read from an audio half made for the
    // purpose (its host answers every request with 0) and closed again.
    // False with a message when the half cannot be made.
    bool PinTable(int32_t index, std::vector<PinInfo>* pins, std::string* error) const;

private:
    void Unload();

    void* m_library = nullptr;
    VxGetModulePropertiesFn m_getProperties = nullptr;
    VxMakeModuleFn m_makeModule = nullptr;
    std::string m_listingProblem;
};

// Reads a pin table through an audio half's get_pin_properties.
std::vector<PinInfo> ReadPins(VxAudioPlug* plug, int32_t limit = 1024);

// Checks a handle's header; a message names what is wrong, or is empty.
std::string CheckHandle(const VxHandle* handle, int32_t kind);

const char* DatatypeName(int32_t datatype);
const char* DirectionName(int32_t direction);
const char* StateName(int32_t state);

}  // namespace hostkit
