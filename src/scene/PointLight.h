#pragma once

#include "scene/SceneEntity.h"

#include <array>
#include <cstdint>
#include <vector>

namespace hvn {

// Where a point light shines: its level, its position relative to its square's corner, the
// levels it also reaches and the mask of tiles it covers around its own tile. Map data.
struct PointLightRecord {
    static constexpr int32_t kMaxFootprint = 21;

    int32_t level { 0 };
    float x { 0.0f };
    float z { 0.0f };
    uint8_t extendsBelow { 0 };
    uint8_t extendsAbove { 0 };
    // The mask is footprintSize x footprintSize tiles centred on the light's tile.
    int32_t footprintSize { 0 };
    // One span per mask row: (first column << 8) | column count.
    std::array<uint32_t, kMaxFootprint> footprintRows {};
    float falloff { 1.0f };
    float wrap { 0.0f };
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
