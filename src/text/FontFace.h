#pragma once

#include "core/SharedPtr.h"
#include "text/GlyphTables.h"
#include "text/KerningTable.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace hvn {

class OutlineFace;

// One font: the metrics of its 256 Windows-1252 glyphs, where each lies in the font image, the
// line metrics and an optional kerning table. Decoded from the font's metric file: versions 0
// and 1 describe a bitmap font drawn from one sprite, version 2 names an outline font file and a
// pixel size, whose tables BuildOutlineMetrics computes through FreeType.
//
// Filled on the main thread by the font loader; immutable afterwards and shared by reference
// (the registry's font list, fonts, the loader). Faces come from a pool of 64, then the heap.
class FontFace {
public:
    // Faces live in a slab of this many before the heap serves.
    static constexpr int32_t kPoolCapacity = 64;
    // Metric files of version 2 name an outline font.
    static constexpr int32_t kOutlineVersion = 2;

    // How a metric file decoded. Anything but Decoded has been reported.
    enum class DecodeResult : uint8_t {
        Decoded,
        // The file ended early: the face keeps what was decoded before the cut.
        Truncated,
        // The scale byte was 0: nothing was divided.
        ZeroScale,
        // A version other than 0, 1 or 2: the face has its version and no glyphs.
        UnknownVersion,
    };

    FontFace();
    ~FontFace();
    FontFace(const FontFace&) = delete;
    FontFace& operator=(const FontFace&) = delete;

    // A fresh face from the face pool (the heap when all 64 are live).
    [[nodiscard]] static SharedPtr<FontFace> MakeShared();
    // Faces live in the pool's slab (tests and the memory overlay).
    [[nodiscard]] static int32_t PooledCount();

    // Fills this fresh face from a metric file. Main thread (loading).
    DecodeResult Decode(const uint8_t* bytes, size_t length, int32_t id);

    // Installs the opened outline face (closing any earlier one). Main thread (loading).
    void InstallOutline(std::unique_ptr<OutlineFace> outline);
    // For an outline font with its outline face: metrics, kerning, line metrics, placements and
    // image size through FreeType at the file's pixel size. Does nothing otherwise. Main thread.
    void BuildOutlineMetrics();

    [[nodiscard]] bool IsOutline() const { return version == kOutlineVersion; }
    [[nodiscard]] const KerningTable* Kerning() const { return kerning.get(); }

    int32_t version = 3;
    int32_t fontId = -1;
    int32_t imageId = -1;
    uint8_t pixelSize = 0;
    std::array<GlyphPlacement, kGlyphCount> placements {};
    uint16_t imageWidth = 0;
    uint16_t imageHeight = 0;
    int32_t lineHeight = 0;
    uint8_t auxMetric1 = 0;
    uint8_t auxMetric2 = 0;
    uint8_t topExtent = 0;
    uint8_t bottomExtent = 0;
    std::array<GlyphMetrics, kGlyphCount> metrics {};
    std::unique_ptr<KerningTable> kerning;
    std::unique_ptr<OutlineFace> outline;
};

// The shelf packing of an outline font image: glyphs in code order, 2 pixels of margin and gap,
// rows of at most 400 pixels. sizes[b] is glyph b's {width, height}; fills the placements and the
// image size.
void LayoutGlyphShelves(const std::array<std::array<uint16_t, 2>, kGlyphCount>& sizes,
                        std::array<GlyphPlacement, kGlyphCount>& placements, uint16_t& imageWidth,
                        uint16_t& imageHeight);

} // namespace hvn
