#include "renderer/passes/OcclusionDepth.h"

#include "gl/DeviceCapabilities.h"

#if defined(__SSE2__)
#    include <emmintrin.h>
#endif

namespace hvn::OcclusionDepth {

namespace {

bool g_readbackSwitch = true;

}

void DecodeRow(const uint8_t* texels, size_t texelCount, bool bgra, float* out)
{
    size_t i = 0;
#if defined(__SSE2__)
    // Two texels at a time: the multiplications and additions of DecodePair four lanes wide, so
    // every value is the very float the one-pair decode makes.
    const __m128i zero = _mm_setzero_si128();
    const __m128 scales = _mm_setr_ps(kHighStep, kLowStep, kHighStep, kLowStep);
    const __m128 one = _mm_set1_ps(1.0f);
    for (; i + 2 <= texelCount; i += 2) {
        const __m128i words = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(texels + 4 * i)), zero);
        const __m128 first = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(words, zero)), scales);
        const __m128 second = _mm_mul_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(words, zero)), scales);
        // Bytes 0 and 2 carry the high parts (swapped in format 30), bytes 1 and 3 the low ones.
        const __m128 high = bgra ? _mm_shuffle_ps(first, second, _MM_SHUFFLE(0, 2, 0, 2))
                                 : _mm_shuffle_ps(first, second, _MM_SHUFFLE(2, 0, 2, 0));
        const __m128 low = _mm_shuffle_ps(first, second, _MM_SHUFFLE(3, 1, 3, 1));
        _mm_storeu_ps(out + 2 * i, _mm_sub_ps(one, _mm_add_ps(high, low)));
    }
#endif
    for (; i < texelCount; ++i) {
        const uint8_t* texel = texels + 4 * i;
        const uint8_t first = bgra ? texel[2] : texel[0];
        const uint8_t third = bgra ? texel[0] : texel[2];
        out[2 * i] = DecodePair(first, texel[1]);
        out[2 * i + 1] = DecodePair(third, texel[3]);
    }
}

bool DeviceSupportsReadback(const DeviceCapabilities& caps)
{
    return caps.shaderLevel > 2 && caps.depthStencilFormats && caps.pixelBufferObjects
        && (caps.mapBufferRange || caps.intelMapTexture);
}

bool ReadbackSwitch()
{
    return g_readbackSwitch;
}

void SetReadbackSwitch(bool on)
{
    g_readbackSwitch = on;
}

}
