// Feeds arbitrary bytes to the font metric file decoder (every version: bitmap files with and
// without edge profiles, outline files). Any read outside the input is a finding, and so is a
// glyph box wider than its placement after decoding.
#include "text/FontFace.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace hvn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FontFace face;
    const FontFace::DecodeResult result = face.Decode(data, size, 5);
    if (result == FontFace::DecodeResult::Decoded && face.version < 2) {
        for (int32_t b = 0; b < kGlyphCount; ++b)
            if (face.metrics[size_t(b)].width > face.placements[size_t(b)].width)
                std::abort();
    }
    return 0;
}
