/*
 * Checks three renderer helpers in isolation, with no graphics context. Recording control blocks
 * put into the pass table log their pass number on disposal, which exposes the table's teardown
 * order. The program key's hash is compared with a hash recomputed here, and the zeroed block is
 * dirtied between assignments to show that old bytes do not survive.
 */
#include "renderer/items/FinalColourProgramKey.h"
#include "shaders/PassStateTable.h"
#include "renderer/items/ZeroedBlock.h"

#include <gtest/gtest.h>

#include <vector>

namespace hvn {
namespace {

// A control block that records when its object is released, standing in for a program.
class RecordingBlock final : public SharedControlBlock {
public:
    RecordingBlock(std::vector<int>& order, int pass) : m_order(order), m_pass(pass) {}
    void Dispose() override { m_order.push_back(m_pass); }
    // Deletes itself, so a block has to come from new.
    void Destroy() override { delete this; }

private:
    std::vector<int>& m_order;
    int m_pass;
};

TEST(PassStateTableTest, ReleasesProgramsFromTheLastPassDown)
{
    // Declared outside the inner scope because the blocks still write to it while the table is
    // being destroyed.
    std::vector<int> order;
    {
        PassStateTable table;
        for (int pass = 0; pass < 10; ++pass) {
            if (pass == 4)
                continue;  // a pass without a program
            table[size_t(pass)].program = SharedPtr<CachedProgram>::Adopt(new RecordingBlock(order, pass), nullptr);
        }
        EXPECT_TRUE(order.empty());
    }
    EXPECT_EQ(order, (std::vector<int> { 9, 8, 7, 6, 5, 3, 2, 1, 0 }));
}

uint64_t ReferenceHash(std::initializer_list<int64_t> values)
{
    // The result depends on order, and zeros count: a first value of 0 already turns the seed into
    // 0x9E3779B9. Negative values wrap to 64 bits, so -1 adds 2^64 - 1.
    uint64_t seed = 0;
    for (int64_t v : values)
        seed ^= uint64_t(v) + 0x9E3779B9ull + (seed << 6) + (seed >> 2);
    return seed;
}

TEST(FinalColourProgramKeyTest, HashCombinesTheSevenValuesAndTheRemapClass)
{
    struct Case {
        FinalColourProgramKey key;
        int32_t remapClass;
    };
    // The two values before the last are the remaps, -1 meaning none. Neither gives class 1, the
    // first alone 2, and the second gives 3 with or without the first.
    const Case cases[] = {
        { { 0, 0, 0, 0, 0, -1, -1, 0 }, 1 },
        { { 1, 1, 1, 3, 1, 7, -1, 1 }, 2 },
        { { 1, 0, 1, -2, 0, -1, 9, 0 }, 3 },
        { { 0, 1, 0, 2, 1, 4, 5, 1 }, 3 },
    };
    for (const Case& c : cases) {
        const FinalColourProgramKey& k = c.key;
        EXPECT_EQ(k.RemapClass(), c.remapClass);
        const uint64_t expected = ReferenceHash({ k.bloomEnabled, k.toneMappingEnabled, k.srgbOutput,
                                                  int64_t(k.toneMappingOperator), k.colourCorrectionEnabled,
                                                  c.remapClass, k.volumeTextures });
        EXPECT_EQ(FinalColourProgramKey::Hash(k), expected);
        EXPECT_EQ(FinalColourProgramKey::Bucket(k, 13), int32_t(expected % 13));
    }
}

TEST(FinalColourProgramKeyTest, KeysDifferingOnlyInWhichRemapShareAProgram)
{
    FinalColourProgramKey a { 1, 1, 0, 2, 1, 3, -1, 0 };
    FinalColourProgramKey b = a;
    b.colourRemapA = 11;
    EXPECT_EQ(a, b);
    EXPECT_EQ(FinalColourProgramKey::Hash(a), FinalColourProgramKey::Hash(b));
    // Index 0 counts as a remap, so b leaves class 2 and needs another program.
    b.colourRemapB = 0;
    EXPECT_FALSE(a == b);
    EXPECT_NE(FinalColourProgramKey::Hash(a), FinalColourProgramKey::Hash(b));
    FinalColourProgramKey c = a;
    c.toneMappingOperator = -1;
    EXPECT_FALSE(a == c);
}

TEST(ZeroedBlockTest, AssignZeroesResizesAndFrees)
{
    ZeroedBlock block;
    ZeroedBlock::Assign(block, 16);
    ASSERT_EQ(block.Length(), 16u);
    for (size_t i = 0; i < 16; ++i)
        EXPECT_EQ(block.Data()[i], 0);
    block.Data()[3] = 7;
    uint8_t* before = block.Data();
    ZeroedBlock::Assign(block, 16);
    EXPECT_EQ(block.Data(), before);  // the same length is zeroed in place
    EXPECT_EQ(block.Data()[3], 0);
    // Dirties the last old byte, so growth that carried over old contents would fail at index 15.
    block.Data()[15] = 9;
    ZeroedBlock::Assign(block, 40);
    ASSERT_EQ(block.Length(), 40u);
    for (size_t i = 0; i < 40; ++i)
        EXPECT_EQ(block.Data()[i], 0);
    ZeroedBlock::Assign(block, 0);
    EXPECT_EQ(block.Length(), 0u);
    EXPECT_EQ(block.Data(), nullptr);
}

} // namespace
} // namespace hvn
