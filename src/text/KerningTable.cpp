/*
 * Derives pair kerning from glyph edge profiles. ReadProfiles unpacks the left and then the right
 * block, and BuildFromProfiles finds for each pair the smallest gap over the rows both glyphs
 * cover, storing it negated. The face changes only after both blocks were read.
 */
#include "text/KerningTable.h"

#include "core/PacketBuffer.h"
#include "text/FontFace.h"

#include <algorithm>
#include <vector>

namespace hvn {

// The trailing parentheses zero the array; pairs with a space are never set and rely on it.
KerningTable::KerningTable()
    : m_values(new int32_t[size_t(kGlyphCount) * kGlyphCount]())
{
}

namespace {

constexpr uint8_t kSpace = 32;

// Reads one block of profiles: per glyph, height delta-coded signed bytes. offsets[c] is where
// glyph c's rows start in values.
bool ReadProfiles(const FontFace& face, PacketBuffer& data, std::vector<int32_t>& values,
                  std::array<uint32_t, kGlyphCount>& offsets)
{
    values.clear();
    for (int32_t c = 0; c < kGlyphCount; ++c) {
        offsets[size_t(c)] = uint32_t(values.size());
        // The sum restarts for each glyph: deltas 3, 1, -2 give the rows 3, 4, 2.
        int32_t sum = 0;
        for (uint8_t row = 0; row < face.metrics[size_t(c)].height; ++row) {
            sum += data.ReadS8();
            values.push_back(sum);
        }
    }
    return !data.HasError();
}

} // namespace

bool KerningTable::BuildFromProfiles(FontFace& face, PacketBuffer& data)
{
    std::vector<int32_t> left;
    std::vector<int32_t> right;
    std::array<uint32_t, kGlyphCount> leftAt {};
    std::array<uint32_t, kGlyphCount> rightAt {};
    if (!ReadProfiles(face, data, left, leftAt) || !ReadProfiles(face, data, right, rightAt))
        return false;

    auto table = std::make_unique<KerningTable>();
    for (int32_t i = 0; i < kGlyphCount; ++i) {
        if (i == kSpace)
            continue;
        const GlyphMetrics& a = face.metrics[size_t(i)];
        const int32_t* rightOfI = right.data() + rightAt[size_t(i)];
        for (int32_t j = 0; j < kGlyphCount; ++j) {
            if (j == kSpace)
                continue;
            const GlyphMetrics& b = face.metrics[size_t(j)];
            const int32_t* leftOfJ = left.data() + leftAt[size_t(j)];
            // Only shared rows count: glyphs covering rows 2 to 11 and 5 to 14 are compared on 5
            // to 11. With widths 6 and 8 the gap starts at 6; a smallest row sum of 3 stores -3,
            // and without shared rows -6 remains.
            const int32_t top = std::max<int32_t>(a.yOffset, b.yOffset);
            const int32_t bottom = std::min<int32_t>(a.yOffset + a.height, b.yOffset + b.height);
            int32_t gap = std::min<int32_t>(a.width, b.width);
            for (int32_t y = top; y < bottom; ++y)
                gap = std::min(gap, rightOfI[y - a.yOffset] + leftOfJ[y - b.yOffset]);
            table->Set(uint8_t(i), uint8_t(j), -gap);
        }
    }
    face.kerning = std::move(table);
    // Still in file pixels; FontFace::Decode divides it, and the table, by the scale afterwards.
    face.lineHeight = face.metrics[kSpace].yOffset + face.metrics[kSpace].height;
    return true;
}

} // namespace hvn
