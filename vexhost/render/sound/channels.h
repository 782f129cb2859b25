// One channel of interleaved frames taken out, or put in: the copies between
// the sound files' frames and the module's buffers. Stereo, the common case,
// four frames at a time where the processor has SSE2; the same floats either
// way (nothing is computed, only moved).
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace vexhost {

// out[k] = frames[k * channels + channel] for k in [0, count).
inline void TakeChannel(const float* frames, int32_t channels, int32_t channel, int32_t count,
                        float* out) {
    int32_t k = 0;
#if defined(__SSE2__) || defined(_M_X64)
    if (channels == 2) {
        if (channel == 0) {
            for (; k + 4 <= count; k += 4) {
                const __m128 a = _mm_loadu_ps(frames + 2 * k);
                const __m128 b = _mm_loadu_ps(frames + 2 * k + 4);
                _mm_storeu_ps(out + k, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
            }
        } else {
            for (; k + 4 <= count; k += 4) {
                const __m128 a = _mm_loadu_ps(frames + 2 * k);
                const __m128 b = _mm_loadu_ps(frames + 2 * k + 4);
                _mm_storeu_ps(out + k, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
            }
        }
    }
#endif
    for (; k < count; ++k)
        out[k] = frames[static_cast<size_t>(k) * static_cast<size_t>(channels) +
                        static_cast<size_t>(channel)];
}

// frames[k * channels + channel] = in[k] for k in [0, count); the other
// channels' samples are left as they are.
inline void PutChannel(const float* in, int32_t count, int32_t channels, int32_t channel,
                       float* frames) {
    int32_t k = 0;
#if defined(__SSE2__) || defined(_M_X64)
    if (channels == 2) {
        if (channel == 0) {
            for (; k + 4 <= count; k += 4) {
                const __m128 x = _mm_loadu_ps(in + k);
                const __m128 a = _mm_loadu_ps(frames + 2 * k);
                const __m128 b = _mm_loadu_ps(frames + 2 * k + 4);
                const __m128 other = _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
                _mm_storeu_ps(frames + 2 * k, _mm_unpacklo_ps(x, other));
                _mm_storeu_ps(frames + 2 * k + 4, _mm_unpackhi_ps(x, other));
            }
        } else {
            for (; k + 4 <= count; k += 4) {
                const __m128 x = _mm_loadu_ps(in + k);
                const __m128 a = _mm_loadu_ps(frames + 2 * k);
                const __m128 b = _mm_loadu_ps(frames + 2 * k + 4);
                const __m128 other = _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
                _mm_storeu_ps(frames + 2 * k, _mm_unpacklo_ps(other, x));
                _mm_storeu_ps(frames + 2 * k + 4, _mm_unpackhi_ps(other, x));
            }
        }
    }
#endif
    for (; k < count; ++k)
        frames[static_cast<size_t>(k) * static_cast<size_t>(channels) +
               static_cast<size_t>(channel)] = in[k];
}

}  // namespace vexhost
