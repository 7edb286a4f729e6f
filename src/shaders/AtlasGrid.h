#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace hvn {

// The geometry of a texture atlas: one large texture cut into square cells of equal size.
struct AtlasDescriptor {
    uint32_t cellSize = 0;
    uint32_t cellsPerSide = 0;
    // Free cells kept around a block on each side: the first without the border flag, the second
    // with it.
    std::array<uint32_t, 2> borderCells {0, 0};
    // The count the shaders are told in the last component of "uAtlasMeta" (minus one), chosen by
    // the border flag like the border width.
    std::array<uint32_t, 2> shaderCounts {0, 0};
};

// One cell of the grid: free while its used size is 0.
struct AtlasCell {
    int32_t imageId = -1;
    uint32_t usedSize = 0;
    // 1 while an admission in progress holds the cell tentatively, 0 once committed.
    uint32_t state = 0;

    bool operator==(const AtlasCell&) const = default;
};

// The cell grid of one atlas with a first-fit search for a free square block. Owned by the
// atlas; one thread at a time (the texture manager's).
class AtlasGrid {
public:
    struct Block {
        int32_t column = -1;
        int32_t row = -1;
        uint32_t size = 0;

        bool operator==(const Block&) const = default;
    };

    // Copies the descriptor and frees every cell. `reserveLastCells` keeps blocks out of the
    // last row and column (a device quirk); by default the device's flag decides.
    void Init(const AtlasDescriptor& descriptor, bool border);
    void Init(const AtlasDescriptor& descriptor, bool border, bool reserveLastCells);

    // The first free block, in row-major order, of cells for an image of `size` pixels with its
    // border of free cells; a request of the size last found resumes where that one was found.
    // (-1, -1, 0) when none is left.
    [[nodiscard]] Block FindFreeBlock(uint32_t size);

    [[nodiscard]] const AtlasDescriptor& Descriptor() const { return m_descriptor; }
    [[nodiscard]] uint32_t CellsPerSide() const { return m_cellsPerSide; }
    [[nodiscard]] uint32_t CellCount() const { return m_cellCount; }
    // Cell size times cells per side, rounded up to a power of two; -1 for an empty grid.
    [[nodiscard]] int32_t TextureSize() const { return m_textureSize; }
    [[nodiscard]] bool Border() const { return m_border; }
    [[nodiscard]] uint32_t BorderCells() const { return m_descriptor.borderCells[m_border ? 1 : 0]; }
    // Marking and freeing cells is the texture manager's: it writes the cells of a block it takes.
    [[nodiscard]] AtlasCell& Cell(uint32_t column, uint32_t row) { return m_cells[row * m_cellsPerSide + column]; }
    [[nodiscard]] const AtlasCell& Cell(uint32_t column, uint32_t row) const
    {
        return m_cells[row * m_cellsPerSide + column];
    }
    [[nodiscard]] const std::vector<AtlasCell>& Cells() const { return m_cells; }
    [[nodiscard]] std::vector<AtlasCell>& Cells() { return m_cells; }

    // The cell storage's resize rule: the same count frees every cell; 0 drops the storage; with
    // no storage yet, `count` free cells are made; any other change is refused (false), so a
    // caller drops the storage before giving a new size.
    bool ResizeCells(uint32_t count);

    // Where the last successful search ended; a search for the same size resumes there. A block
    // of size 0 (or column -1) resumes nothing.
    [[nodiscard]] const Block& LastFit() const { return m_lastRequest; }
    void SetLastFit(const Block& block) { m_lastRequest = block; }
    void ClearLastFit() { m_lastRequest = Block {0, 0, 0}; }

private:
    AtlasDescriptor m_descriptor;
    Block m_lastRequest;
    uint32_t m_cellsPerSide = 0;
    uint32_t m_cellCount = 0;
    int32_t m_textureSize = -1;
    bool m_border = false;
    bool m_reserveLastCells = false;
    std::vector<AtlasCell> m_cells;
};

}
