// The Faust versions of the audio modules: each module's rule written in
// Faust (faust/*.dsp), compiled by faust into C++ classes and built into the
// bench when faust is installed.
#pragma once

#include <memory>
#include <string>

#include "faust/faust_shim.h"

namespace bench {

// The Faust version of the module the bench calls key ("limiter", ...),
// initialised at sampleRate; null when the bench was built without faust.
std::unique_ptr<dsp> MakeFaustVersion(const std::string& key, int sampleRate);

// Sets a version's number entry of that label; false when it has none.
bool SetFaustEntry(dsp& version, const std::string& label, float value);

}  // namespace bench
