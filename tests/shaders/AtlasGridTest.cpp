/*
 * Checks how the atlas grid sizes its texture and where it places square blocks of cells. A test
 * builds a descriptor, calls Init, then alternates FindFreeBlock with Take, so the used cells left
 * by one step decide the answer of the next. Blocks are compared as column, row and size in
 * pixels, and a default Block stands for no room.
 */
#include "shaders/AtlasGrid.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

AtlasDescriptor Descriptor(uint32_t cellSize, uint32_t cellsPerSide, uint32_t border = 0, uint32_t borderWhenSet = 0)
{
    AtlasDescriptor descriptor;
    descriptor.cellSize = cellSize;
    descriptor.cellsPerSide = cellsPerSide;
    // The second entry is the border used when Init's first flag is true.
    descriptor.borderCells = {border, borderWhenSet};
    return descriptor;
}

// Marks the cells of a found block as the texture manager does.
void Take(AtlasGrid& grid, const AtlasGrid::Block& block, uint32_t cellSize)
{
    // A 128-pixel block over 64-pixel cells spans 2 cells each way; a block smaller than a cell
    // divides to 0 and still takes one.
    const uint32_t span = std::max(1u, block.size / cellSize);
    for (uint32_t row = 0; row < span; ++row) {
        for (uint32_t column = 0; column < span; ++column) {
            AtlasCell& cell = grid.Cell(uint32_t(block.column) + column, uint32_t(block.row) + row);
            cell.imageId = 1;
            cell.usedSize = block.size;
        }
    }
}

TEST(AtlasGrid, InitSizesTheTextureToAPowerOfTwo)
{
    struct Case {
        uint32_t cellSize;
        uint32_t cellsPerSide;
        int32_t textureSize;
        uint32_t cellCount;
    };
    const Case cases[] = {
        {64, 16, 1024, 256},
        {48, 10, 512, 100},
        {0, 16, -1, 0},
        {64, 0, -1, 0},
    };
    for (const Case& test : cases) {
        AtlasGrid grid;
        grid.Init(Descriptor(test.cellSize, test.cellsPerSide), false, false);
        EXPECT_EQ(grid.TextureSize(), test.textureSize) << test.cellSize << " x " << test.cellsPerSide;
        EXPECT_EQ(grid.CellCount(), test.cellCount);
    }
}

TEST(AtlasGrid, BlocksAreFoundFirstFitAndARepeatedSizeResumes)
{
    AtlasGrid grid;
    grid.Init(Descriptor(64, 16), false, false);
    for (int32_t i = 0; i < 4; ++i) {
        AtlasGrid::Block block = grid.FindFreeBlock(64);
        EXPECT_EQ(block, (AtlasGrid::Block {i, 0, 64}));
        Take(grid, block, 64);
    }
    // A 128-pixel image needs 2 x 2 cells: the first free square, from the start again.
    AtlasGrid::Block big = grid.FindFreeBlock(128);
    EXPECT_EQ(big, (AtlasGrid::Block {4, 0, 128}));
    Take(grid, big, 64);
    // Row 0 now has columns 0 to 3 taken singly and 4 and 5 by the large block.
    EXPECT_EQ(grid.FindFreeBlock(64), (AtlasGrid::Block {6, 0, 64}));
    // 2048 pixels need 32 cells a side, more than the 16 there are.
    EXPECT_EQ(grid.FindFreeBlock(2048), AtlasGrid::Block {});
}

TEST(AtlasGrid, BordersAndTheReservedLastRowAndColumnStayFree)
{
    AtlasGrid grid;
    grid.Init(Descriptor(64, 4, 0, 1), true, false);
    // One cell plus a border cell on each side: 3 x 3 cells.
    AtlasGrid::Block first = grid.FindFreeBlock(64);
    EXPECT_EQ(first, (AtlasGrid::Block {0, 0, 64}));
    Take(grid, first, 64);
    // Take marked only cell (0, 0), as its span leaves out the border, so the 3 x 3 square over
    // rows 1 to 3 is still free.
    EXPECT_EQ(grid.FindFreeBlock(64), (AtlasGrid::Block {0, 1, 64}));

    AtlasGrid reserved;
    reserved.Init(Descriptor(64, 4), false, true);
    int found = 0;
    for (AtlasGrid::Block block = reserved.FindFreeBlock(64); block.column >= 0; block = reserved.FindFreeBlock(64)) {
        EXPECT_LT(block.column, 3);
        EXPECT_LT(block.row, 3);
        Take(reserved, block, 64);
        ++found;
    }
    // Without the last row and column, 4 x 4 cells leave 3 x 3.
    EXPECT_EQ(found, 9);
}

TEST(AtlasGrid, ACellUsedBelowTheCellSizeWithoutBorderIsSkippedInsteadOfLoopingForEver)
{
    AtlasGrid grid;
    grid.Init(Descriptor(64, 4), false, false);
    // A 32-pixel image in a 64-pixel cell: used size / cell size is 0.
    grid.Cell(0, 0) = AtlasCell {7, 32};
    grid.Cell(1, 1) = AtlasCell {8, 32};
    EXPECT_EQ(grid.FindFreeBlock(64), (AtlasGrid::Block {1, 0, 64}));
    // Columns 0 and 1 each give a 2 x 2 square holding a used cell, (0, 0) or (1, 1), so column 2
    // is the first that fits.
    EXPECT_EQ(grid.FindFreeBlock(128), (AtlasGrid::Block {2, 0, 128}));

    AtlasGrid empty;
    empty.Init(Descriptor(0, 4), false, false);
    EXPECT_EQ(empty.FindFreeBlock(64), AtlasGrid::Block {});
}

}
}
