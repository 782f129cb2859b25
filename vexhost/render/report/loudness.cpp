/*
 * Measures each file's true peak and integrated loudness with libebur128; without VEXHOST_LOUDNESS
 * the same methods compile to stubs that refuse or return empty text. Start makes one meter per
 * file in the order of the input and output lists, and every later call finds a meter by that
 * index, so the lists must keep their order. Blocks go in through AddInputs and AddOutputs, and
 * the text methods read what the meters have gathered so far.
 */
#include "render/report/loudness.h"

#include <cmath>
#include <cstdio>

#ifdef VEXHOST_LOUDNESS
#include <ebur128.h>
#endif

namespace vexhost {

#ifdef VEXHOST_LOUDNESS

bool LoudnessAvailable() {
    return true;
}

struct LoudnessMeters::Meter {
    ebur128_state* state = nullptr;
    int32_t channels = 0;
    // The state stays null where ebur128_init failed, so there is nothing to release then.
    ~Meter() {
        if (state) ebur128_destroy(&state);
    }
};

#else

bool LoudnessAvailable() {
    return false;
}

// Empty but complete, so that the unique_ptr members can be destroyed in this build too.
struct LoudnessMeters::Meter {};

#endif

LoudnessMeters::LoudnessMeters() = default;
// Defined here because destroying the meters needs the complete Meter type, which the header only
// declares.
LoudnessMeters::~LoudnessMeters() = default;

bool LoudnessMeters::Start(const SoundInputs& inputs, const SoundOutputs& outputs, int32_t rate,
                           std::string* error) {
#ifdef VEXHOST_LOUDNESS
    auto make = [&](int32_t channels, std::vector<std::unique_ptr<Meter>>* meters) {
        auto meter = std::make_unique<Meter>();
        meter->channels = channels;
        // Both modes are needed: ebur128_loudness_global relies on the first, and
        // ebur128_true_peak returns an error without the second.
        meter->state =
            ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(rate),
                         EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
        // Pushed before the check, so a failed meter stays in the list with a null state; after a
        // false Start, no block may be added.
        meters->push_back(std::move(meter));
        return meters->back()->state != nullptr;
    };
    for (const Source& src : inputs.Sources())
        if (!make(src.info.channels, &m_inputs)) return *error = "out of memory", false;
    for (size_t k = 0; k < outputs.Count(); ++k)
        if (!make(outputs.At(k).channels, &m_outputs)) return *error = "out of memory", false;
    return true;
#else
    (void)inputs;
    (void)outputs;
    (void)rate;
    *error = "this vexhost is built without libebur128: --loudness is not available here";
    return false;
#endif
}

void LoudnessMeters::AddInputs(const SoundInputs& inputs) {
#ifdef VEXHOST_LOUDNESS
    for (size_t k = 0; k < m_inputs.size(); ++k) {
        const Source& src = inputs.At(k);
        // An input that has run out adds nothing, so its figures cover its own frames only.
        if (src.got > 0)
            ebur128_add_frames_float(m_inputs[k]->state, src.Block(), static_cast<size_t>(src.got));
    }
#else
    (void)inputs;
#endif
}

void LoudnessMeters::AddOutputs(const SoundOutputs& outputs, int32_t frames) {
#ifdef VEXHOST_LOUDNESS
    if (frames <= 0) return;
    for (size_t k = 0; k < m_outputs.size(); ++k)
        ebur128_add_frames_float(m_outputs[k]->state, outputs.At(k).frames.data(),
                                 static_cast<size_t>(frames));
#else
    (void)outputs;
    (void)frames;
#endif
}

std::string LoudnessMeters::PeakText(bool input, size_t file, int32_t channel) const {
#ifdef VEXHOST_LOUDNESS
    const auto& meters = input ? m_inputs : m_outputs;
    if (file >= meters.size()) return "";
    double peak = 0;
    if (ebur128_true_peak(meters[file]->state, static_cast<unsigned>(channel), &peak) !=
        EBUR128_SUCCESS)
        return "";
    char text[64];
    // The peak is linear: 0.5 prints as -6.0 dBTP. Silence needs its own text, as log10(0) is
    // minus infinity.
    if (peak > 0 && std::isfinite(peak))
        std::snprintf(text, sizeof text, ", true peak %.1f dBTP", 20.0 * std::log10(peak));
    else
        std::snprintf(text, sizeof text, ", true peak -inf dBTP");
    return text;
#else
    (void)input;
    (void)file;
    (void)channel;
    return "";
#endif
}

std::string LoudnessMeters::LoudnessText(bool input, size_t file) const {
#ifdef VEXHOST_LOUDNESS
    const auto& meters = input ? m_inputs : m_outputs;
    if (file >= meters.size()) return "";
    double lufs = 0;
    if (ebur128_loudness_global(meters[file]->state, &lufs) != EBUR128_SUCCESS) return "";
    // libebur128 answers minus infinity when no block passes its gate at -70 LUFS.
    if (!std::isfinite(lufs)) return "below -70 LUFS (too quiet to measure)";
    char text[48];
    std::snprintf(text, sizeof text, "%.1f LUFS", lufs);
    return text;
#else
    (void)input;
    (void)file;
    return "";
#endif
}

}  // namespace vexhost
