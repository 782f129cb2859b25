// The plugin's own process call, made by a format's entry around the
// framework's when a call brings audio alone: no parameter change, no event,
// no editor's message. The framework's process call does the same and more
// (its parameter and event loops); an entry that sees anything but audio in a
// call goes through the framework's, as before.
//
// Threads: TakeMade runs where the entry has the framework make the plugin,
// right after; process and value run on the audio thread, allocate nothing,
// lock nothing and log nothing.
#pragma once

#include <cstdint>

namespace vxplug {

struct Direct {
    void* plugin = nullptr;
    // One process call with the host's channels (null: silence in, scratch
    // out). False, having done nothing, while the plugin is not active: the
    // framework's call then starts it.
    bool (*process)(void* plugin, const float* const* inputs, float* const* outputs,
                    uint32_t frames) = nullptr;
    // Parameter index as the host reads it (a meter's value after a call).
    float (*value)(void* plugin, uint32_t index) = nullptr;
};

// The plugin the framework made last on this thread, and none from then on:
// an entry takes it right after the framework's call that makes one. Empty
// (plugin null) where none was made.
Direct TakeMade();

}  // namespace vxplug
