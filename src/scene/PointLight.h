#pragma once

#include "scene/SceneEntity.h"

#include <array>
#include <cstdint>
#include <vector>

namespace hvn {

// One coloured light of a map square as its map data gives it: level, position relative to its
// square's corner (y the height), the levels it also reaches, the tiles it covers around its own
// tile, and the colour, radius and intensity waveform it shines with. Records come from a pool
// of 1,024 (the heap beyond); the entities that show a light share its record.
struct PointLightRecord {
    static constexpr int32_t kMaxFootprint = 21;
    static constexpr int32_t kMaxRadiusTiles = 10;
    static constexpr int32_t kCustomType = 31;

    // Waveform kind, period and phases from the light type.
    void ApplyPreset();
    // Fills this record from `source` at a new position and level (-1 keeps the source's).
    void CopyFrom(const PointLightRecord& source, float newX, float newY, float newZ, int32_t newLevel);
    // Whether two lights are the same in every field the map data gives.
    [[nodiscard]] bool SameLight(const PointLightRecord& other) const;

    int32_t level { 0 };
    float x { 0.0f };
    float y { 0.0f };
    float z { 0.0f };
    // Bit 3 of the map data's flag byte: the light also reaches the levels below its own.
    uint8_t extendsBelow { 0 };
    // Bit 4: the light also reaches the levels above.
    uint8_t extendsAbove { 0 };
    // The mask is footprintSize x footprintSize tiles centred on the light's tile.
    int32_t footprintSize { 0 };
    // One span per mask row: (first column << 8) | column count.
    std::array<uint32_t, kMaxFootprint> footprintRows {};
    float falloff { 1.0f };
    float wrap { 0.0f };

    int32_t type { -1 };
    int32_t waveformKind { -1 };
    // 0x00RRGGBB.
    uint32_t colour { 0 };
    // World units: tiles * 512 + 256.
    int32_t radius { 0 };
    int32_t range { 0 };
    int32_t customValue { -1 };
    int32_t signedValue { -1 };
    float value1 { 15.0f };
    float value2 { 3.5f };
    float value3 { 0.0f };
    uint8_t lightSwitch { 0 };
    float value4 { 1.0f };
    int32_t period { 0 };
    // Bits 5-7 of the type byte moved to bits 8-10: the waveform's start within its period.
    int32_t typeBits { 0 };
    int32_t phaseA { 0 };
    int32_t phaseB { 0 };
    uint8_t valid { 1 };
};

// A light's footprint as cells; rows and columns beyond the footprint read clear.
class FootprintMask {
public:
    static constexpr int32_t kSide = PointLightRecord::kMaxFootprint;

    // False, with every cell clear, when the record's size is outside 0..21 or a span reaches
    // past the end of its row: such a record would mark tiles it does not own.
    [[nodiscard]] bool Fill(const PointLightRecord& record);
    [[nodiscard]] bool Cell(int32_t row, int32_t column) const
    {
        return row >= 0 && row < kSide && column >= 0 && column < kSide && m_cells[size_t(row)][size_t(column)] != 0;
    }
    [[nodiscard]] int32_t Size() const { return m_size; }

private:
    int32_t m_size { 0 };
    std::array<std::array<uint8_t, kSide>, kSide> m_cells {};
};

// A point light standing in a map square (kind 11): its node carries the light's world
// position; the squares keep it in their lists and the grids of the squares it reaches number it.
// Main thread only.
class PointLightEntity : public SceneEntity {
public:
    PointLightEntity(SceneNode* node, SceneRef scene);

    // Whether the record's footprint can be used; a refused footprint is reported once per light.
    [[nodiscard]] bool FootprintUsable(FootprintMask& mask);
    // Adds a square id unless present; removes the first occurrence of one.
    void RegisterSquare(int32_t squareId);
    void UnregisterSquare(int32_t squareId);

    uint32_t radius { 0 };
    // 0xAARRGGBB.
    uint32_t colour { 0 };
    PointLightRecord record;
    // The light's shadow slot when it casts shadows, else -1.
    int32_t shadowSlot { -1 };
    // The ids (x << 16) | z of the squares whose grids use this light as a neighbour light.
    std::vector<int32_t> registeredSquares;
    // The current strength the grids hand the shaders.
    float strength { 1.0f };

private:
    bool m_footprintReported { false };
};

} // namespace hvn
