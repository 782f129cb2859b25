// The DAW plugins' CLAP builds, each called in-process as a CLAP host calls
// it, beside the module(s) it hosts called directly through the pack's ABI.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "hostkit/pack.h"
#include "report.h"

namespace bench {

// Where a build's CLAP plugins are: plugins/clap beside its pack.
std::string PluginFolderOf(const std::string& packPath);

// Holds every plugin and module instance the cases run on, until the run is
// over.
class PluginBench {
public:
    PluginBench();
    ~PluginBench();
    PluginBench(const PluginBench&) = delete;
    PluginBench& operator=(const PluginBench&) = delete;

    // A row in results for every plugin of this build, and its cases (those
    // the filter takes) in cases; nothing when the folder is not there (the
    // plugins were not built). False when it is not there but was named.
    bool Register(const hostkit::Pack& pack, const std::string& folder, bool named,
                  const Filter& filter, std::vector<Case>* cases, BuildResults* results);

private:
    struct Plugin;
    std::vector<std::unique_ptr<Plugin>> m_plugins;
};

}  // namespace bench
