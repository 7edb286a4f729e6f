/*
 * Checks 64-bit render sort keys from the bit layout up to the builders that use it.
 * PackRenderSortKey is compared with keys written out by hand, then by the order its keys give.
 * The three builders for mesh, stipple and quad items are replayed from a text file of inputs and
 * expected results; they return a key and also rewrite the effect sets of the slot they are given,
 * so both are compared. The last test runs the mesh effect rules alone, without a key.
 */
#include "renderer/items/RenderSortKeys.h"

#include "shaders/PassStateTable.h"
#include "shaders/ShaderEffectId.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>

namespace hvn {
namespace {

constexpr float kRenderSortKeysNaN = std::numeric_limits<float>::quiet_NaN();

TEST(RenderSortKeyTest, LayoutsOfTheSixModes)
{
    struct Case {
        uint32_t mode;
        uint8_t category;
        uint16_t program;
        uint8_t layer;
        float depth;
        uint64_t key;
    };
    // The digit groups of each literal are the key's fields, highest first. Modes 0 and 1 go
    // category, depth, layer, program; 2 and 3 category, program, depth, layer; 4 and 5 depth,
    // category, layer, program. Even modes complement the layer (0x0F gives F0), odd modes the
    // depth (0x4D2 gives FFFFFB2D). A half rounds up: 1234.5 gives 1235, where rounding to even
    // would give 1234.
    const Case cases[] = {
        // Depth 1234.4 rounds to 1234 (0x4D2), 1234.5 to 1235.
        {0, 2, 0x1234, 0x0F, 1234.4f, 0x02'000004D2'F0'1234ull},
        {1, 2, 0x1234, 0x0F, 1234.5f, 0x02'FFFFFB2C'0F'1234ull},
        {2, 2, 0x1234, 0x0F, 1234.4f, 0x02'1234'000004D2'F0ull},
        {3, 2, 0x1234, 0x0F, 1234.4f, 0x02'1234'FFFFFB2D'0Full},
        {4, 2, 0x1234, 0x0F, 1234.4f, 0x000004D2'02'F0'1234ull},
        {5, 2, 0x1234, 0x0F, 1234.4f, 0xFFFFFB2D'02'0F'1234ull},
        // D = 0x12345, F = 0, E = 7, class 2.
        {0, 2, 7, 0, 74565.0f, 0x02'00012345'FF'0007ull},
        // No depth (0, below 0, NaN): 0 ascending, all ones descending.
        {0, 4, 7, 0, 0.0f, 0x04'00000000'FF'0007ull},
        {1, 4, 7, 0, -3.0f, 0x04'FFFFFFFF'00'0007ull},
        {2, 4, 7, 0, kRenderSortKeysNaN, 0x04'0007'00000000'FFull},
        {3, 4, 7, 0, 0.0f, 0x04'0007'FFFFFFFF'00ull},
        {4, 4, 7, 0, -0.0f, 0x00000000'04'FF'0007ull},
        {5, 4, 7, 0, kRenderSortKeysNaN, 0xFFFFFFFF'04'00'0007ull},
        // An empty layer list (255) sorts with ~L = 0 in the ascending modes.
        {0, 2, 1, 255, 2.0f, 0x02'00000002'00'0001ull},
        {2, 2, 1, 255, 2.0f, 0x02'0001'00000002'00ull},
        {4, 2, 1, 255, 2.0f, 0x00000002'02'00'0001ull},
        // A slot without a program has P = 0.
        {2, 2, 0, 3, 1.0f, 0x02'0000'00000001'FCull},
        // Depth wraps to its low 32 bits; past 2^64 nothing but zero bits remain.
        {0, 1, 0, 0, 4294967296.0f, 0x01'00000000'FF'0000ull},
        {0, 1, 0, 0, 3.0e38f, 0x01'00000000'FF'0000ull},
        // Modes past 5 give 0.
        {6, 2, 9, 1, 5.0f, 0},
        {255, 2, 9, 1, 5.0f, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PackRenderSortKey(c.mode, c.category, c.program, c.layer, c.depth), c.key)
            << "mode " << c.mode << " depth " << c.depth;
    }
}

TEST(RenderSortKeyTest, EqualCategoryAndDepthOrderByComplementedLayerThenProgram)
{
    // Mode 0: the higher layer byte draws first, then the smaller program id.
    const uint64_t layer9 = PackRenderSortKey(0, 2, 700, 9, 50.0f);
    // Layer 9 is stored as 0xF6 and layer 3 as 0xFC, so layer 9 comes first even though its
    // program id, 700, is far above 5: the layer byte outranks the program.
    const uint64_t layer3Low = PackRenderSortKey(0, 2, 5, 3, 50.0f);
    const uint64_t layer3High = PackRenderSortKey(0, 2, 6, 3, 50.0f);
    EXPECT_LT(layer9, layer3Low);
    EXPECT_LT(layer3Low, layer3High);
    // The nearer item first in mode 0, the farther in mode 1.
    EXPECT_LT(PackRenderSortKey(0, 2, 0, 0, 10.0f), PackRenderSortKey(0, 2, 0, 0, 11.0f));
    // Complemented, 10 becomes 0xFFFFFFF5 and 11 becomes 0xFFFFFFF4, so the nearer item has the
    // larger key.
    EXPECT_GT(PackRenderSortKey(1, 2, 0, 0, 10.0f), PackRenderSortKey(1, 2, 0, 0, 11.0f));
}

// One line of the reference file: the inputs, then the expected words and key.
struct ReferenceCase {
    // The depth is kept as the bit pattern of a float, so the text carries it exactly, NaN
    // included.
    uint32_t kind, mode, category, program, layer, depthBits;
    uint64_t allowedLo, allowedHi, viewLo, viewHi, flagWord;
    // Flags and bytes are read as uint32_t because >> into a uint8_t would take a single
    // character; the test narrows them afterwards.
    uint32_t material, hasTask, status0, status1, hasAtlas, animationByte, alpha, lowPrecision, hdr;
    uint64_t activeLo, activeHi, allowedOutLo, allowedOutHi, key;
};

bool ReadCase(const std::string& line, ReferenceCase& c)
{
    std::istringstream in(line);
    std::string arrow;
    in >> c.kind >> c.mode >> c.category >> c.program >> c.layer >> c.depthBits >> c.allowedLo >> c.allowedHi
        >> c.viewLo >> c.viewHi >> c.flagWord >> c.material >> c.hasTask >> c.status0 >> c.status1 >> c.hasAtlas
        >> c.animationByte >> c.alpha >> c.lowPrecision >> c.hdr >> arrow >> c.activeLo >> c.activeHi
        >> c.allowedOutLo >> c.allowedOutHi >> c.key;
    // A failed read leaves the stream failed, so one check covers all columns. The arrow catches a
    // shifted line: with one input too many, a number lands in its place. A blank line fails too,
    // so the file can hold nothing but cases.
    return bool(in) && arrow == "->";
}

TEST(RenderSortKeyTest, BuildersAgreeWithTheIndependentModel)
{
    std::ifstream file(std::string(KILN_SORT_KEY_REFERENCE) + "/cases.txt");
    ASSERT_TRUE(file.is_open());
    CachedProgram held;
    int count = 0;
    std::string line;
    while (std::getline(file, line)) {
        ReferenceCase c {};
        ASSERT_TRUE(ReadCase(line, c)) << line;
        held.serial = c.program;
        // The builders change active and allowed in place, so each line needs a fresh slot; a
        // reused one would carry effects over from the line before.
        PassProgramSlot slot;
        slot.allowed.words[0] = c.allowedLo;
        slot.allowed.words[1] = c.allowedHi;
        // A slot that already holds its program: the key reads its id without a cache.
        slot.entry = c.program != 0 ? &held : nullptr;
        const ShaderEffectSet view {{c.viewLo, c.viewHi}};
        MeshPartKeyFacts facts;
        facts.flagWord = c.flagWord;
        facts.material = PartMaterialUse(c.material);
        facts.hasTask = c.hasTask != 0;
        facts.taskStatus[0] = uint8_t(c.status0);
        facts.taskStatus[1] = uint8_t(c.status1);
        facts.hasAtlas = c.hasAtlas != 0;
        facts.animationByte = uint8_t(c.animationByte);
        facts.layer = uint8_t(c.layer);
        SortKeyServices services;
        services.hdrScaleView = c.hdr != 0;
        const float depth = std::bit_cast<float>(c.depthBits);
        RenderSortKey key = 0;
        // Kind 0 is a mesh part, 1 its stipple form, anything else a quad batch. Only the stipple
        // builder is handed the category from the file.
        if (c.kind == 0)
            key = MakeMeshPartSortKey(c.mode, slot, facts, services, view, depth, 3, c.alpha != 0);
        else if (c.kind == 1)
            key = MakeMeshPartStippleSortKey(c.mode, slot, facts, services, view, depth, uint8_t(c.category),
                                             c.alpha != 0);
        else
            key = MakeQuadBatchSortKey(c.mode, slot, c.lowPrecision != 0, uint8_t(c.layer), services, view, depth);
        ASSERT_EQ(key, c.key) << line;
        ASSERT_EQ(slot.active.words[0], c.activeLo) << line;
        ASSERT_EQ(slot.active.words[1], c.activeHi) << line;
        ASSERT_EQ(slot.allowed.words[0], c.allowedOutLo) << line;
        ASSERT_EQ(slot.allowed.words[1], c.allowedOutHi) << line;
        ++count;
    }
    // An empty or cut-off file would pass the loop without a failed check; this minimum catches
    // it.
    EXPECT_GE(count, 1000);
}

TEST(RenderSortKeyTest, MeshPartRulesByCase)
{
    struct Case {
        const char* what;
        MeshPartKeyFacts facts;
        bool alpha;
        bool stipple;
        bool alphaEnabled;
        bool animationVertex;
        bool atlas;
    };
    MeshPartKeyFacts plain;
    MeshPartKeyFacts defaultMaterial;
    defaultMaterial.material = PartMaterialUse::Default;
    MeshPartKeyFacts defaultWithAtlasAndNormals = defaultMaterial;
    defaultWithAtlasAndNormals.hasAtlas = true;
    defaultWithAtlasAndNormals.flagWord = 0x20;
    MeshPartKeyFacts runningTask;
    runningTask.hasTask = true;
    // One nonzero status of the two is enough for the task to count as running; finishedTask
    // leaves both at their defaults.
    runningTask.taskStatus[1] = 1;
    MeshPartKeyFacts finishedTask;
    finishedTask.hasTask = true;
    // Shows that alpha gates animation: the task still runs, but a default material not asked for
    // alpha leaves both effects off.
    MeshPartKeyFacts defaultRunningTask = runningTask;
    defaultRunningTask.material = PartMaterialUse::Default;
    defaultRunningTask.animationByte = 1;
    MeshPartKeyFacts animated;
    animated.animationByte = 2;
    const Case cases[] = {
        {"own material", plain, false, false, true, false, false},
        {"default material", defaultMaterial, false, false, false, false, false},
        {"default material asked for alpha", defaultMaterial, true, false, true, false, false},
        {"atlas through the normal map rule", defaultWithAtlasAndNormals, false, false, false, false, true},
        {"stipple ignores the normal map rule", defaultWithAtlasAndNormals, false, true, false, false, false},
        {"running task", runningTask, false, false, true, true, false},
        {"finished task", finishedTask, false, false, true, false, false},
        {"running task off the alpha path", defaultRunningTask, false, false, false, false, false},
        {"animated geometry", animated, false, false, true, true, false},
    };
    for (const Case& c : cases) {
        PassProgramSlot slot;
        // Everything allowed and nothing in the view: the rules alone decide these three.
        slot.allowed.words[0] = slot.allowed.words[1] = ~uint64_t(0);
        // The own material turns alpha on by itself, the default one only when c.alpha asks for
        // it. With c.stipple set, the same facts that gave the atlas effect no longer do.
        ApplyMeshPartEffectRules(slot, c.facts, ShaderEffectSet {}, c.alpha, c.stipple);
        EXPECT_EQ(slot.active.Has(kEffectAlphaEnabled), c.alphaEnabled) << c.what;
        EXPECT_EQ(slot.active.Has(kEffectAnimationVertex), c.animationVertex) << c.what;
        EXPECT_EQ(slot.active.Has(kEffectTextureAtlas), c.atlas) << c.what;
    }
}

} // namespace
} // namespace hvn
