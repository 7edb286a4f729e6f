#include "core/HeapShared.h"
#include "core/ReportHook.h"
#include "ui/GraphicProperties.h"
#include "ui/Skin.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace hvn {
namespace {

// Counts the reports made while it is pushed.
struct CountingHook final : ReportHook {
    CountingHook() : previous(PushReportHook(this)) {}
    ~CountingHook() override { PopReportHook(previous); }
    void Report(const char*, const char*, int, const char*, va_list) override { ++reports; }
    ReportHook* previous;
    int32_t reports = 0;
};

Skin::Entry At(int32_t index, int32_t value)
{
    return {uint32_t(SkinKey::Hash(index)), value};
}

SharedPtr<Skin> MakeSkin(int32_t id, int32_t parentId, std::vector<Skin::Entry> entries)
{
    return MakeHeapShared<Skin>(id, parentId, std::move(entries));
}

// The table a script computes from the key names: every index names the same key and hash.
TEST(SkinKeyTest, TableMatchesTheIndependentlyComputedHashes)
{
    std::ifstream table(std::string(KILN_SKIN_KEYS) + "/keys.txt");
    int32_t index = 0;
    std::string name;
    int64_t hash = 0;
    int32_t rows = 0;
    while (table >> index >> name >> hash) {
        EXPECT_EQ(index, rows);
        EXPECT_EQ(SkinKey::Name(index), name);
        EXPECT_EQ(SkinKey::Hash(index), int32_t(hash)) << name;
        EXPECT_EQ(SkinKeyHash(name), int32_t(hash)) << name;
        ++rows;
    }
    EXPECT_EQ(rows, SkinKey::kCount);
    EXPECT_EQ(SkinKeyHash("abc"), 96354);
    // Bytes of 0x80 and above count as negative.
    EXPECT_EQ(SkinKeyHash("\xe9"), -23);
    EXPECT_EQ(SkinKeyHash("a\xe9"), 97 * 31 - 23);
    EXPECT_EQ(SkinKey::Hash(SkinKey::kCount), 0);
    EXPECT_TRUE(SkinKey::Name(-1).empty());
}

TEST(SkinTest, FindFollowsParentsAndStopsAtAGoneParentOrALoop)
{
    SkinRegistry registry;
    SharedPtr<Skin> grandparent = MakeSkin(1, -1, {At(3, 0x112233)});
    SharedPtr<Skin> parent = MakeSkin(2, 1, {At(4, 7)});
    SharedPtr<Skin> child = MakeSkin(3, 2, {At(0, 9), At(4, 8)});
    registry.Add(child);
    registry.Add(grandparent);
    registry.Add(parent);
    registry.Link();
    EXPECT_EQ(registry.Get(2).Get(), parent.Get());

    Skin::Found found = child->FindIndex(3, true);
    ASSERT_TRUE(found.value);
    EXPECT_EQ(found.skin, grandparent.Get());
    EXPECT_EQ(*found.value, 0x112233);
    EXPECT_EQ(child->Value(4, true), 8);
    EXPECT_FALSE(child->FindIndex(3, false).value);
    // By name, as a script asks, and by index find the same entry.
    EXPECT_EQ(child->Find(uint32_t(SkinKeyHash("button.tint.rgb")), true).value, child->FindIndex(0, true).value);
    EXPECT_FALSE(child->FindIndex(SkinKey::kCount, true).value);

    // A parent released ends the chain.
    SharedPtr<Skin> orphan = MakeSkin(4, 9, {});
    {
        SharedPtr<Skin> gone = MakeSkin(9, -1, {At(5, 1)});
        orphan->SetParent(gone);
        EXPECT_TRUE(orphan->FindIndex(5, true).value);
    }
    EXPECT_FALSE(orphan->FindIndex(5, true).value);

    // A chain that loops answers not found instead of recursing for ever.
    SharedPtr<Skin> a = MakeSkin(20, 21, {});
    SharedPtr<Skin> b = MakeSkin(21, 20, {});
    a->SetParent(b);
    b->SetParent(a);
    {
        CountingHook hook;
        EXPECT_FALSE(a->FindIndex(7, true).value);
        EXPECT_FALSE(a->Byte(7, true));
        EXPECT_EQ(hook.reports, 2);
    }
    a->SetParent(SharedPtr<Skin>());
    b->SetParent(SharedPtr<Skin>());
}

// A group of ten keys: the edges come from the skin that held the sprite, single edges only when
// neither paired edge is there and never from a parent; tiling, rgb and alpha from the component's
// skin with fallback.
TEST(SkinTest, ApplySkinReadsASpriteGroup)
{
    constexpr int32_t g = SkinKey::kButtonSprite;
    struct Case {
        const char* what;
        std::vector<Skin::Entry> parentEntries;
        std::vector<Skin::Entry> childEntries;
        int32_t spriteId;
        uint8_t flagsBefore;
        std::array<uint8_t, 4> edges; // left, top, right, bottom
        uint8_t flags;
        uint32_t colour;
        uint8_t alpha;
    } cases[] = {
        {"horizontal only", {}, {At(g, 40), At(g + 1, 3), At(g + 3, 9)}, 40, 0, {3, 1, 3, 1}, 0, 0xABCDEF, 0x80},
        {"single edges", {}, {At(g, 41), At(g + 3, 4), At(g + 6, 6)}, 41, 1, {4, 1, 1, 6}, 1, 0xABCDEF, 0x80},
        {"single edges not inherited", {At(g + 3, 7)}, {At(g, 42)}, 42, 0, {1, 1, 1, 1}, 0, 0xABCDEF, 0x80},
        {"sprite in parent, edges from there", {At(g, 43), At(g + 2, 5)}, {At(g + 1, 9)}, 43, 0, {1, 5, 1, 5}, 0,
         0xABCDEF, 0x80},
        {"tiling and colours", {At(g + 8, 0x123456)}, {At(g, 44), At(g + 7, 1), At(g + 9, 0x33)}, 44, 0x10, {1, 1, 1, 1},
         GraphicProperties::kFlagTiling | 0x10, 0x123456, 0x33},
        {"no sprite keeps all but colours", {}, {At(g + 1, 2), At(g + 7, 0), At(g + 8, 0x010203)}, 5, 0x11, {1, 1, 1, 1},
         0x11, 0x010203, 0x80},
    };
    for (const Case& c : cases) {
        SharedPtr<Skin> parent = MakeSkin(1, -1, c.parentEntries);
        SharedPtr<Skin> child = MakeSkin(2, 1, c.childEntries);
        child->SetParent(parent);
        GraphicProperties block;
        block.spriteId = 5;
        block.edgeLeft = block.edgeTop = block.edgeRight = block.edgeBottom = 1;
        block.colour = 0xABCDEF;
        block.alpha = 0x80;
        block.flags = c.flagsBefore;
        block.cachedAtlasKey = 77;
        block.ApplySkin(g, *child);
        EXPECT_EQ(block.spriteId, c.spriteId) << c.what;
        EXPECT_EQ(block.edgeLeft, c.edges[0]) << c.what;
        EXPECT_EQ(block.edgeTop, c.edges[1]) << c.what;
        EXPECT_EQ(block.edgeRight, c.edges[2]) << c.what;
        EXPECT_EQ(block.edgeBottom, c.edges[3]) << c.what;
        EXPECT_EQ(block.flags, c.flags) << c.what;
        EXPECT_EQ(block.colour, c.colour) << c.what;
        EXPECT_EQ(block.alpha, c.alpha) << c.what;
        EXPECT_EQ(block.cachedAtlasKey, c.spriteId == 5 ? 77 : -1) << c.what;
    }
}

} // namespace
} // namespace hvn
