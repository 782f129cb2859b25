// The LV2 timing host's line-up (lv2_bench.cpp): per group, the pack's LV2
// plugin and the peer plugins Debian ships that do the same job, each with
// the settings it runs at. The peers are yardsticks, written here apart from
// the pack: nothing of the pack refers to them.
#pragma once

#include <string>
#include <vector>

namespace bench {

// A control input and the value it is set to; a control not named keeps its
// default.
struct Lv2Setting {
    const char* symbol;
    float value;
};

struct Lv2Entry {
    std::string label;    // as shown: "x42-dpl", "Vexlow Limiter" ...
    std::string uri;      // a peer's plugin URI; for the pack's, empty (found by `slug`)
    std::string slug;     // the pack's plugin: its bundle vexlow-SLUG.lv2; empty for a peer
    std::string package;  // the Debian package a peer comes in
    int instances = 1;    // a mono peer runs twice, one instance a channel
    std::vector<Lv2Setting> settings;
    std::string note;  // what the settings mean, as printed beside the row
};

struct Lv2Group {
    std::string key;                // its cases are "lv2/KEY/CALLS"
    std::vector<Lv2Entry> entries;  // the pack's plugin first: the rows' ratios are over it
};

std::vector<Lv2Group> Lv2LineUp();

}  // namespace bench
