/*
 * Unpacks a light's footprint spans into cells, refusing records that do not fit, and keeps the
 * list of squares registered with a light, without duplicates.
 */
#include "scene/PointLight.h"

#include "core/ReportHook.h"

#include <algorithm>

namespace hvn {

bool FootprintMask::Fill(const PointLightRecord& record)
{
    m_cells = {};
    // Stays 0 until every row has passed, so a refused record leaves an empty mask.
    m_size = 0;
    const int32_t size = record.footprintSize;
    if (size < 0 || size > kSide)
        return false;
    for (int32_t row = 0; row < size; ++row) {
        // With size 5, span 0x0103 marks columns 1 to 3; 0x0303 would end at 6, past the row, and
        // refuses the whole record.
        const uint32_t span = record.footprintRows[size_t(row)];
        const uint32_t first = (span >> 8) & 0xFFFFFFu;
        const uint32_t count = span & 0xFFu;
        if (uint64_t(first) + count > uint64_t(size)) {
            m_cells = {};
            return false;
        }
        for (uint32_t column = first; column < first + count; ++column)
            m_cells[size_t(row)][column] = 1;
    }
    m_size = size;
    return true;
}

PointLightEntity::PointLightEntity(SceneNode* node, SceneRef scene)
    : SceneEntity(node, std::move(scene), int32_t(EntityKind::PointLight), -1)
{
}

bool PointLightEntity::FootprintUsable(FootprintMask& mask)
{
    if (mask.Fill(record))
        return true;
    if (!m_footprintReported) {
        m_footprintReported = true;
        Report(nullptr, __FILE__, __LINE__, "point light refused: footprint size %d or a row span does not fit",
               record.footprintSize);
    }
    return false;
}

void PointLightEntity::RegisterSquare(int32_t squareId)
{
    // A repeated id must not be stored, because UnregisterSquare takes out a single entry.
    if (std::find(registeredSquares.begin(), registeredSquares.end(), squareId) == registeredSquares.end())
        registeredSquares.push_back(squareId);
}

void PointLightEntity::UnregisterSquare(int32_t squareId)
{
    auto found = std::find(registeredSquares.begin(), registeredSquares.end(), squareId);
    if (found != registeredSquares.end())
        registeredSquares.erase(found);
}

} // namespace hvn
