// The Faust versions of the audio modules (faust/*.dsp), made into C++ by
// faust at build time. Like the yardsticks (yardsticks.cpp), they are
// written apart from the pack on purpose, from each module's rule and not
// from its code: an independent version to time the module beside and to
// check its bits against, never a copy of the pack's kernels (pack/dsp/).
#include "faust_versions.h"

#include <vector>

#if VEXLOW_BENCH_FAUST
#include "converter_faust.h"
#include "follower_faust.h"
#include "limiter_faust.h"
#include "rectifier_faust.h"
#include "shaper_faust.h"
#endif

namespace bench {

namespace {

// Keeps the address of each number entry by its label.
class Entries : public UI {
public:
    void addNumEntry(const char* label, FAUSTFLOAT* zone, FAUSTFLOAT, FAUSTFLOAT, FAUSTFLOAT,
                     FAUSTFLOAT) override {
        entries.push_back({label, zone});
    }
    std::vector<std::pair<std::string, FAUSTFLOAT*>> entries;
};

}  // namespace

std::unique_ptr<dsp> MakeFaustVersion(const std::string& key, int sampleRate) {
    std::unique_ptr<dsp> version;
#if VEXLOW_BENCH_FAUST
    if (key == "limiter") version = std::make_unique<FaustLimiter>();
    if (key == "shaper") version = std::make_unique<FaustShaper>();
    if (key == "follower") version = std::make_unique<FaustFollower>();
    if (key == "converter") version = std::make_unique<FaustConverter>();
    if (key == "rectifier") version = std::make_unique<FaustRectifier>();
#else
    static_cast<void>(key);
#endif
    if (version) version->init(sampleRate);
    return version;
}

bool SetFaustEntry(dsp& version, const std::string& label, float value) {
    Entries ui;
    version.buildUserInterface(&ui);
    for (const auto& [name, zone] : ui.entries) {
        if (name != label) continue;
        *zone = value;
        return true;
    }
    return false;
}

}  // namespace bench
