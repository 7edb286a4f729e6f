// The square-content builders' tile flags and ground heights answered by a live scene, and their
// object definitions answered by the definition registry.
#include "definitions/FakeRecordSource.h"

#include "archive/ArchiveHandle.h"
#include "core/HeapShared.h"
#include "definitions/ConfigDefinitions.h"
#include "definitions/SceneryDefinition.h"
#include "scene/square/SceneLookups.h"
#include "scene/GroundSceneFixture.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

// Checks the two lookups the square-content builders depend on. The first test hand-builds a scene
// with one loaded square and one still loading, then reads tile flags and ground heights back
// through the scene. The other two put an in-memory registry behind the object definition lookup,
// once with the scenery type and once without. In both, the registry must be built until it is
// ready before a lookup can give a final answer.
class SceneLookupsTest : public GroundSceneFixture {
protected:
    void TearDown() override
    {
        // The member would otherwise hold the scene until the fixture object is destroyed, which
        // happens after the base TearDown has run.
        scene = SceneRef();
        GroundSceneFixture::TearDown();
    }
    SceneRef scene;
};

TEST_F(SceneLookupsTest, FlagsAndHeightsComeFromTheSquaresTerrain)
{
    scene = NewScene();
    ASSERT_TRUE(scene);
    MapSquare& square = PlaceSquare(scene, 0, 0);
    square.terrain = MakeTerrainEntity(Node(), SceneRef(), {});
    TerrainEntity& terrain = *square.terrain;
    terrain.detailBand = 0;
    terrain.targetDetailBand = 0;
    for (int32_t level = 0; level < 4; ++level) {
        // The heights are 0, -100, -200 and -300 for levels 0 to 3. Each grid is flat, so the
        // expected values do not depend on where within the square a height is sampled.
        terrain.heightGrids.push_back(MakeHeapShared<TerrainHeightGrid>(66, std::vector<int32_t>(66, -100 * level)));
        terrain.tileFlagGrids.push_back(MakeHeapShared<TerrainByteGrid>(66, std::vector<uint8_t>(66, 0)));
    }
    terrain.alternateGroundGrid = MakeHeapShared<TerrainHeightGrid>(66, std::vector<int32_t>(66, -40));
    (*terrain.tileFlagGrids[1])[3][4] = TileFlagGrid::kRaised | TileFlagGrid::kCovered;
    scene->window.push_back({ 0, 0, 1, 0 });
    MapSquareCell* loading = scene->FindMapSquareCell(1, 0);
    loading->status = ArchiveStatus::Pending;
    scene->window.push_back({ 1, 0, 5, 0 });

    const SceneTileFlags flags(*scene);
    // Tile (2, 3) reads grid entry [3][4], because the grid index is the tile coordinate plus one
    // on both axes.
    EXPECT_EQ(flags.Flags(1, 2, 3), TileFlagGrid::kRaised | TileFlagGrid::kCovered);
    // IsRaised takes no level. Only the level 1 grid holds a flag here, so the answer has to come
    // from that level.
    EXPECT_TRUE(flags.IsRaised(2, 3));
    EXPECT_EQ(flags.Flags(0, 2, 3), 0);
    EXPECT_EQ(flags.Flags(1, -1, 3), -1) << "outside the grid";

    const SceneGroundHeights ground(*scene);
    // The ordinary level 0 grid holds 0, so -40 can only come from the alternate grid.
    EXPECT_EQ(ground.Height(0, 1024, 1024), -40) << "level 0 reads the alternate surface";
    EXPECT_EQ(ground.Height(2, 1024, 1024), -200);
    // At 512 units a tile, 33000 is in tile 64, the first column of square (1, 0), whose cell was
    // set to Pending above.
    EXPECT_EQ(ground.Height(0, 33000, 1024), -1) << "a loading square writes -1";
}

// A registry over an in-memory source that builds the scenery type only when asked to.
struct SceneryRegistry {
    explicit SceneryRegistry(bool withScenery)
    {
        // The registry is given pointers to these handles, so they live in the same struct as the
        // registry.
        for (uint32_t a = 0; a < kRegistryArchiveSlots; ++a) {
            handles[a].archiveId = a;
            pointers[a] = &handles[a];
        }
        if (withScenery)
            creators[ConfigSceneryDefinitions::kSceneryType] =
                ConfigDefinitions::DefaultCreators()[ConfigSceneryDefinitions::kSceneryType];
        variants[ConfigSceneryDefinitions::kSceneryType] = int32_t(DefinitionCacheKind::Lru);
        registry = std::make_unique<ConfigDefinitions>(
            &source, pointers, variants, creators,
            [](ConfigDefinitions&, bool, std::vector<std::unique_ptr<LoadTask>>&) {}, &language);
    }
    // The cap of 20 passes makes a registry that never becomes ready fail rather than hang. The
    // assertion returns from this helper only, so the calling test carries on after a failure.
    void BuildUntilReady()
    {
        for (int i = 0; i < 20 && !registry->IsReady(); ++i)
            registry->BuildTypes();
        ASSERT_TRUE(registry->IsReady());
    }

    test::FakeRecordSource source;
    std::array<ArchiveHandle, kRegistryArchiveSlots> handles;
    std::array<ArchiveHandle*, kRegistryArchiveSlots> pointers {};
    ConfigDefinitions::CreatorTable creators {};
    std::array<int32_t, kDefinitionTypeSlots> variants = ConfigDefinitions::DefaultVariants();
    const uint32_t language = 0;
    // Declared last so that it is destroyed first, while the source, handles and language it was
    // given pointers to still exist.
    std::unique_ptr<ConfigDefinitions> registry;
};

TEST(ConfigSceneryDefinitionsTest, DefinitionsComeFromTheRegistryOnceItIsReady)
{
    SceneryRegistry f(true);
    // Object 3 (group 0): 2 x 3 tiles, decoration offset 5 * 4; it arrives after one Pending answer.
    f.source.Put(0, 3, { 14, 2, 15, 3, 28, 5, 0 }, 1);
    // The same lookup object is used before and after the registry is built, so it has to notice
    // the change by itself.
    ConfigSceneryDefinitions lookup(*f.registry);
    SharedPtr<SceneryDefinition> found;
    EXPECT_EQ(lookup.Find(3, found), ArchiveStatus::Pending) << "the registry is not ready";
    EXPECT_FALSE(found);
    f.BuildUntilReady();

    ArchiveStatus status = ArchiveStatus::Pending;
    for (int i = 0; i < 5 && status == ArchiveStatus::Pending; ++i)
        status = lookup.Find(3, found);
    ASSERT_EQ(status, ArchiveStatus::Ready);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->sizeX, 2);
    EXPECT_EQ(found->sizeY, 3);
    EXPECT_EQ(found->decorationOffset, 20);

    // Id 77 was never put in the source. NotFound is expected on the first call, and the output
    // pointer must stay empty.
    SharedPtr<SceneryDefinition> missing;
    EXPECT_EQ(lookup.Find(77, missing), ArchiveStatus::NotFound);
    EXPECT_FALSE(missing);
}

TEST(ConfigSceneryDefinitionsTest, ARegistryWithoutObjectDefinitionsAnswersNotFound)
{
    // The source does hold a record for object 3, so NotFound must come from the missing scenery
    // type and not from a missing record.
    SceneryRegistry f(false);
    f.source.Put(0, 3, { 14, 2, 0 });
    f.BuildUntilReady();
    ConfigSceneryDefinitions lookup(*f.registry);
    SharedPtr<SceneryDefinition> found;
    EXPECT_EQ(lookup.Find(3, found), ArchiveStatus::NotFound);
    EXPECT_FALSE(found);
}

} // namespace
} // namespace hvn
