/*
 * Lays out a square grid of atlas cells and searches it row by row for a free square block. Init
 * must run first, as it sets the counts, the texture size and the cells the search relies on. The
 * search only reads the cells: a block stays free until the caller writes a used size into them.
 * It remembers the last block found, so repeated requests of one size need not scan from the
 * start.
 */
#include "shaders/AtlasGrid.h"

#include "gl/RenderDevice.h"

#include <algorithm>

namespace hvn {

void AtlasGrid::Init(const AtlasDescriptor& descriptor, bool border)
{
    RenderDevice* device = RenderDevice::Get();
    // Without a device no cells are reserved.
    Init(descriptor, border, device && device->Caps().atlasReserve);
}

void AtlasGrid::Init(const AtlasDescriptor& descriptor, bool border, bool reserveLastCells)
{
    m_descriptor = descriptor;
    m_border = border;
    m_reserveLastCells = reserveLastCells;
    m_lastRequest = Block {};
    // A cell size of 0 could never hold an image: the grid is empty.
    m_cellsPerSide = descriptor.cellSize == 0 ? 0 : descriptor.cellsPerSide;
    m_cellCount = m_cellsPerSide * m_cellsPerSide;
    const uint64_t pixels = uint64_t(descriptor.cellSize) * m_cellsPerSide;
    // 2^30 is the largest power of two an int32_t can hold. Below that, 10 cells of 100 pixels
    // make 1000 and round up to 1024, while an exact 1024 stays as it is.
    if (pixels == 0 || pixels > (uint64_t(1) << 30)) {
        m_textureSize = -1;
    } else {
        uint64_t size = 1;
        while (size < pixels)
            size <<= 1;
        m_textureSize = int32_t(size);
    }
    m_cells.assign(m_cellCount, AtlasCell {});
}

// Only the storage changes; the counts from Init stay, so FindFreeBlock must not run while the
// storage is dropped.
bool AtlasGrid::ResizeCells(uint32_t count)
{
    if (count == m_cells.size()) {
        std::fill(m_cells.begin(), m_cells.end(), AtlasCell {});
        return true;
    }
    if (count == 0) {
        m_cells.clear();
        m_cells.shrink_to_fit();
        return true;
    }
    if (m_cells.empty()) {
        m_cells.assign(count, AtlasCell {});
        return true;
    }
    return false;
}

AtlasGrid::Block AtlasGrid::FindFreeBlock(uint32_t size)
{
    if (m_cellCount == 0)
        return Block {};
    const uint32_t cellSize = m_descriptor.cellSize;
    const uint32_t borders = 2 * BorderCells();
    // With cells of 32 pixels and a border of 1, an image of 128 needs 4 + 2 = 6 cells a side.
    const uint64_t span = uint64_t(size / cellSize) + borders;
    // With 16 cells a side and the last ones reserved the limit is 15, so a block of 6 can start
    // at column 9 at the latest.
    const uint32_t limit = m_cellsPerSide - (m_reserveLastCells ? 1 : 0);
    uint32_t x = 0;
    uint32_t y = 0;
    // Cells freed before the remembered position are not seen by a search of the same size until
    // the last fit is cleared or replaced.
    if (m_lastRequest.column >= 0 && m_lastRequest.size != 0 && size == m_lastRequest.size) {
        x = uint32_t(m_lastRequest.column);
        y = uint32_t(m_lastRequest.row);
    }
    // Skipping past a used cell always moves on at least one column: a cell used by less than a
    // cell's size with no border would otherwise be looked at for ever.
    const auto skip = [&](uint32_t from, uint32_t column, uint32_t used) {
        return std::max<uint64_t>(uint64_t(from) + 1, uint64_t(column) + borders + used / cellSize);
    };
    for (; y < m_cellsPerSide; ++y, x = 0) {
        uint64_t column = x;
        while (column < m_cellsPerSide) {
            const uint32_t cx = uint32_t(column);
            const AtlasCell& cell = m_cells[y * m_cellsPerSide + cx];
            if (cell.usedSize != 0) {
                column = skip(cx, cx, cell.usedSize);
                continue;
            }
            // Also keeps the scan below within the grid, as it indexes the cells without a check
            // of its own.
            if (column + span > limit || y + span > limit) {
                ++column;
                continue;
            }
            bool free = true;
            for (uint32_t row = y; free && row < y + span; ++row) {
                for (uint32_t c = cx; c < cx + span; ++c) {
                    const AtlasCell& test = m_cells[row * m_cellsPerSide + c];
                    if (test.usedSize != 0) {
                        // Jumps past the image that blocks the way: used size 64 at column 5, with
                        // cells of 32 and a border of 1, goes on at 5 + 2 + 2 = 9.
                        column = skip(cx, c, test.usedSize);
                        free = false;
                        break;
                    }
                }
            }
            if (free) {
                // The position is the corner of the whole block, border cells included.
                m_lastRequest = Block {int32_t(cx), int32_t(y), size};
                return m_lastRequest;
            }
        }
    }
    return Block {};
}

}
