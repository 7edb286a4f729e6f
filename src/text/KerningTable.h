#pragma once

#include <cstdint>
#include <memory>

namespace hvn {

class FontFace;
class PacketBuffer;

// Per-pair horizontal adjustment of a face: row = the previous glyph's byte, column = the current
// glyph's byte. The value is added to the pen position before the current glyph (negative moves
// it left). Built once at load time, read-only afterwards; any thread may read it.
class KerningTable {
public:
    KerningTable();

    [[nodiscard]] int32_t At(uint8_t previous, uint8_t current) const
    {
        return m_values[size_t(previous) << 8 | current];
    }
    void Set(uint8_t previous, uint8_t current, int32_t value) { m_values[size_t(previous) << 8 | current] = value; }
    [[nodiscard]] int32_t* Row(uint8_t previous) { return m_values.get() + (size_t(previous) << 8); }

    // Reads the left, then the right edge profiles of every glyph (metrics[c].height delta-coded
    // signed bytes each) at the buffer's position and gives the face a fresh table built from
    // them and the line height of the space glyph. False, with the face's table and line height
    // untouched, when the profiles run past the end of the buffer. Main thread (loading).
    [[nodiscard]] static bool BuildFromProfiles(FontFace& face, PacketBuffer& data);

private:
    std::unique_ptr<int32_t[]> m_values;
};

} // namespace hvn
