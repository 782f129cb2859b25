// Levels as a mastering engineer reads them, for `vexhost render --loudness`:
// each input's and output's true peak (dBTP, by the oversampling of ITU-R
// BS.1770) and each file's integrated loudness (LUFS), measured with
// libebur128. A vexhost built without it has no --loudness.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "render/sound/inputs.h"
#include "render/sound/outputs.h"

namespace vexhost {

// Whether this vexhost measures loudness (it was built with libebur128).
bool LoudnessAvailable();

// The meters of every input and output file, fed block by block.
class LoudnessMeters {
public:
    LoudnessMeters();
    ~LoudnessMeters();
    LoudnessMeters(const LoudnessMeters&) = delete;
    LoudnessMeters& operator=(const LoudnessMeters&) = delete;

    // One meter per file; false with the error where memory runs out.
    bool Start(const SoundInputs& inputs, const SoundOutputs& outputs, int32_t rate,
               std::string* error);
    // The frames each input holds for the block just read.
    void AddInputs(const SoundInputs& inputs);
    // The first `frames` frames of each output's block, before they are written.
    void AddOutputs(const SoundOutputs& outputs, int32_t frames);

    // ", true peak -0.8 dBTP" for a channel (from 0) of an input or output file.
    std::string PeakText(bool input, size_t file, int32_t channel) const;
    // "-14.2 LUFS" (or "below -70 LUFS": too quiet to gate) for a file.
    std::string LoudnessText(bool input, size_t file) const;

private:
    struct Meter;
    std::vector<std::unique_ptr<Meter>> m_inputs, m_outputs;
};

}  // namespace vexhost
