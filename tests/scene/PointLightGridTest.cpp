// The point-light grid of a map square: the image the shaders read, checked byte for byte against
// the independent model in tools/world/light_grid.py, the layout cases it is read by, the upload
// that follows only a change of content, and the registry of draw records by square.
#include "scene/PointLightGrid.h"

#include "core/HeapShared.h"
#include "core/SortedIdTable.h"
#include "gl/GpuTexture.h"
#include "scene/PointLight.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"
#include "LightGridReference.h"
#include "support/CountingReportHook.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace hvn {
namespace {

// A texture that counts its uploads instead of making GL calls.
class CountingTexture final : public GpuTexture {
public:
    void UploadRegion(int32_t, int32_t, int32_t, uint32_t width, uint32_t height, uint32_t, const void*) override
    {
        ++uploads;
        lastWidth = width;
        lastHeight = height;
    }
    int uploads = 0;
    uint32_t lastWidth = 0;
    uint32_t lastHeight = 0;
};

class PointLightGridTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(SceneNodePools::Acquire()); }
    void TearDown() override
    {
        lights.clear();
        for (SceneNode* node : nodes)
            SceneNode::Release(node);
        SceneNodePools::Release();
    }

    SharedPtr<PointLightEntity> MakeLight(float x, float z, int32_t size, Vector3f world = {})
    {
        nodes.push_back(AllocateSceneNode(0));
        SceneNode* node = nodes.back();
        auto light = MakeHeapShared<PointLightEntity>(node, SceneRef());
        node->owner = light.Get();
        node->SetLocalPosition(world);
        light->record.x = x;
        light->record.z = z;
        light->record.footprintSize = size;
        for (int32_t row = 0; row < size; ++row)
            light->record.footprintRows[size_t(row)] = uint32_t(size);
        light->radius = 1024;
        lights.push_back(light);
        return light;
    }

    uint64_t Fill(size_t ownCount = ~size_t(0), const std::vector<GridTileOffset>& offsets = {})
    {
        return FillPointLightGridImage(*image, lights.data(), lights.size(), std::min(ownCount, lights.size()),
                                       offsets.data());
    }

    const uint8_t* Texel(uint32_t column, uint32_t row) const { return image->data() + row * 1024 + column * 4; }

    std::vector<SceneNode*> nodes;
    std::vector<SharedPtr<PointLightEntity>> lights;
    std::unique_ptr<PointLightGridImage> image = std::make_unique<PointLightGridImage>();
};

TEST_F(PointLightGridTest, ImageAndHashEqualTheReferenceModel)
{
    test::LightGridReference reference;
    ASSERT_TRUE(reference.Load(KILN_LIGHT_GRID));
    ASSERT_GT(reference.lights.size(), 255u);

    kiln_test::CountingReportHook reports;
    auto fill = [&] {
        return FillPointLightGridImage(*image, reference.lights.data(), reference.lights.size(), reference.own,
                                       reference.offsets.data());
    };
    const uint64_t hash = fill();
    size_t differing = 0;
    for (size_t i = 0; i < reference.image.size(); ++i)
        differing += (*image)[i] != reference.image[i] ? 1 : 0;
    EXPECT_EQ(differing, 0u);
    EXPECT_EQ(std::to_string(hash), reference.hash);
    // The two refused footprints are reported once each, however often the grid is built.
    EXPECT_EQ(fill(), hash);
    EXPECT_EQ(reports.reports, 2);
    reference.Release();
}

TEST_F(PointLightGridTest, TilesAndRecordsLieWhereTheShadersLook)
{
    MakeLight(16640.0f, 16640.0f, 1, Vector3f {70000.5f, -12.7f, 99000.0f});
    lights[0]->colour = 0x80FF4020;
    lights[0]->shadowSlot = 3;
    auto upper = MakeLight(16640.0f, 16640.0f, 1);
    upper->record.level = 3;
    (void)Fill();
    EXPECT_EQ(Texel(32, 32)[0], 1);
    EXPECT_EQ(Texel(32, 32)[1], 0);
    EXPECT_EQ(Texel(96, 96)[0], 2);
    EXPECT_EQ(Texel(96, 32)[0], 0);
    // Light 1's record: row 1 from column 128, big-endian words.
    const uint8_t* record = Texel(128, 1);
    EXPECT_EQ((uint32_t(record[0]) << 24 | uint32_t(record[1]) << 16 | uint32_t(record[2]) << 8 | record[3]), 70000u);
    EXPECT_EQ((uint32_t(record[4]) << 24 | uint32_t(record[7])), 0xFF000000u | uint8_t(-12));
    const uint8_t colour[4] = {0xFF, 0x40, 0x20, 0x80};
    EXPECT_EQ(std::vector<uint8_t>(Texel(132, 1), Texel(132, 1) + 4), std::vector<uint8_t>(colour, colour + 4));
    EXPECT_EQ(Texel(131, 1)[2], 0);
    EXPECT_EQ(Texel(131, 1)[3], 3);

    // Indices 128 and 255 keep their records at column 192, rows 0 and 127.
    while (lights.size() < 256)
        MakeLight(100.0f, 100.0f, 0);
    lights[127]->radius = 512;
    lights[254]->radius = 512;
    lights[255]->radius = 512;
    (void)Fill();
    EXPECT_NE(Texel(195, 0)[0] | Texel(195, 0)[1], 0);
    EXPECT_NE(Texel(195, 127)[0] | Texel(195, 127)[1], 0);
    // The 256th light has no place: nothing at index 0's record, nothing beyond column 197.
    for (uint32_t row = 0; row < 128; ++row)
        for (uint32_t column : {134u, 191u, 198u, 255u})
            EXPECT_EQ(Texel(column, row)[0] | Texel(column, row)[3], 0) << column << "," << row;
    EXPECT_EQ(Texel(128, 0)[3] | Texel(131, 0)[0], 0);
}

TEST_F(PointLightGridTest, CodesKeepTheirRanges)
{
    struct Case {
        float falloff;
        float wrap;
        uint32_t radius;
        uint32_t falloffCode;
        uint32_t wrapCode;
        uint32_t radiusCode;
    };
    const Case cases[] = {
        {20.0f, 0.5f, 5632, 65535, 127, 65535},
        {0.0f, 0.0f, 0, 655, 0, 0},
        {1.0f, 1.0f, 1024, 6553, 255, 11915},
        {10.0f, -3.0f, 6000, 65535, 0, 65535}, // would wrap to a tiny radius unclamped
        {5.0f, 2.0f, 100000, 32767, 255, 65535},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PointLightFalloffCode(c.falloff), c.falloffCode) << c.falloff;
        EXPECT_EQ(PointLightWrapCode(c.wrap), c.wrapCode) << c.wrap;
        EXPECT_EQ(PointLightRadiusCode(c.radius), c.radiusCode) << c.radius;
    }
}

TEST_F(PointLightGridTest, AShadowSlotIsStoredAsItsLow16BitsAndNoneAs65535)
{
    struct Case {
        int32_t slot;
        uint32_t stored;
    };
    const Case cases[] = {{-1, 0xFFFF}, {0, 0}, {1, 1}, {0x12345, 0x2345}};
    auto light = MakeLight(16640.0f, 16640.0f, 1);
    std::vector<uint64_t> hashes;
    for (const Case& c : cases) {
        light->shadowSlot = c.slot;
        hashes.push_back(Fill());
        const uint8_t* word = Texel(131, 1);
        EXPECT_EQ(uint32_t(word[2]) << 8 | word[3], c.stored) << c.slot;
        // The radius code above the slot is untouched by it.
        EXPECT_EQ(uint32_t(word[0]) << 8 | word[1], PointLightRadiusCode(1024)) << c.slot;
    }
    // Slot 0 is a shadow, not the absence of one: the grid must be uploaded again when it appears.
    EXPECT_NE(hashes[0], hashes[1]);
    EXPECT_NE(hashes[1], hashes[2]);
}

TEST_F(PointLightGridTest, ARebuildKeepsNothingOfTheImageBefore)
{
    MakeLight(16640.0f, 16640.0f, 3, Vector3f {100.0f, 5.0f, 100.0f});
    auto moving = MakeLight(20000.0f, 9000.0f, 5, Vector3f {300.0f, 5.0f, 700.0f});
    moving->record.level = 2;
    moving->shadowSlot = 4;
    (void)Fill();
    // The second light leaves the list: its tiles and its record must be gone from the rebuilt
    // image, which must equal one built from nothing.
    lights.pop_back();
    const uint64_t rebuilt = Fill();
    auto fresh = std::make_unique<PointLightGridImage>();
    fresh->fill(0xAB);
    EXPECT_EQ(FillPointLightGridImage(*fresh, lights.data(), lights.size(), lights.size(), nullptr), rebuilt);
    EXPECT_TRUE(*fresh == *image);
    EXPECT_EQ(Texel(39, 81)[0], 0);
    EXPECT_EQ(Texel(131, 2)[3], 0);
}

TEST_F(PointLightGridTest, FiveLightsOnATileKeepTheFirstFour)
{
    for (int k = 0; k < 5; ++k)
        MakeLight(8448.0f, 8448.0f, 3);
    (void)Fill();
    for (uint32_t x = 15; x <= 17; ++x) {
        const uint8_t* texel = Texel(x, 16);
        EXPECT_EQ(std::vector<uint8_t>(texel, texel + 4), (std::vector<uint8_t> {1, 2, 3, 4}));
    }
    EXPECT_EQ(Texel(18, 16)[0], 0);
}

TEST_F(PointLightGridTest, FootprintsPastTheSquareAreClippedOnBothSides)
{
    // A light at tile (1, 62) with a 7 x 7 footprint: columns -2..4 and rows 59..65 clip to the
    // square. Its rows cover their first three cells, tiles -2..0: only column 0 is lit.
    auto light = MakeLight(700.0f, 31900.0f, 7);
    light->record.footprintRows.fill(3);
    (void)Fill();
    for (int32_t z = 55; z < 64; ++z)
        for (int32_t x = 0; x < 8; ++x)
            EXPECT_EQ(Texel(uint32_t(x), uint32_t(z))[0], (x == 0 && z >= 59) ? 1 : 0) << x << "," << z;
    // Nothing of it wraps into level 1's or level 2's texels.
    EXPECT_EQ(Texel(64, 62)[0] | Texel(127, 62)[0] | Texel(0, 64)[0] | Texel(1, 126)[0], 0);
}

TEST_F(PointLightGridTest, TheTextureIsUploadedOnlyWhenTheContentChanges)
{
    MakeLight(16640.0f, 16640.0f, 3, Vector3f {100.0f, 5.0f, 100.0f});
    MakeLight(20000.0f, 9000.0f, 5, Vector3f {300.0f, 5.0f, 700.0f});
    PointLightGrid grid;
    auto texture = MakeHeapShared<CountingTexture>();
    grid.texture = texture;
    EXPECT_EQ(grid.UploadImage(*image, Fill()), PointLightGrid::Upload::Updated);
    EXPECT_EQ(grid.UploadImage(*image, Fill()), PointLightGrid::Upload::None);
    EXPECT_EQ(texture->uploads, 1);
    EXPECT_EQ(texture->lastWidth, 256u);
    EXPECT_EQ(texture->lastHeight, 128u);
    lights[1]->Node()->SetLocalPosition(Vector3f {301.0f, 5.0f, 700.0f});
    EXPECT_EQ(grid.UploadImage(*image, Fill()), PointLightGrid::Upload::Updated);
    EXPECT_EQ(texture->uploads, 2);
    lights[0]->colour = 0x00FFFFFF;
    EXPECT_EQ(grid.UploadImage(*image, Fill()), PointLightGrid::Upload::Updated);
    EXPECT_EQ(texture->uploads, 3);
}

TEST_F(PointLightGridTest, RecordsAreRegisteredBySquareUntilReleased)
{
    EXPECT_EQ(PointLightGridRegistry::Key(3, 5), 1283);
    SortedIdTable ids;
    ids.Reset(16);
    PointLightGrid grid;
    grid.UpdateRecord(&ids, 3, 5);
    ASSERT_TRUE(grid.record);
    EXPECT_EQ(PointLightGridRegistry::Find(1283).Get(), grid.record.Get());
    EXPECT_EQ(grid.record->typeIndex, int32_t(ids.Find(7)));
    EXPECT_EQ(grid.record->clampBounds, (std::array<float, 4> {98560.0f, 164096.0f, 130816.0f, 196352.0f}));
    const float strengths[3] = {0.5f, 1.0f, 0.25f};
    grid.record->SetStrengths(strengths, 3);
    EXPECT_EQ(grid.record->lightData, (std::vector<float> {0.0f, 0.5f, 1.0f, 0.25f}));
    grid.record->SetStrengths(strengths, 1);
    EXPECT_EQ(grid.record->lightData.size(), 4u);
    grid.Release(3, 5);
    EXPECT_FALSE(grid.record);
    EXPECT_FALSE(PointLightGridRegistry::Find(1283));
    EXPECT_EQ(PointLightGridRegistry::Count(), 0u);
}

} // namespace
} // namespace hvn
