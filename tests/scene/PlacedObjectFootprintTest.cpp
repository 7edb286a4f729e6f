// How placed objects raise their tiles: which shapes contribute what, the application on the
// first update, and a withdrawal that happens once however the object goes.
#include "models/Model.h"
#include "scene/TerrainEntity.h"

#include "PlacedObjectFixture.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

class PlacedObjectFootprintTest : public PlacedObjectFixture {
protected:
    void SetUp() override
    {
        PlacedObjectFixture::SetUp();
        MapSquare& square = PlaceSquare(scene, 0, 0);
        square.terrain = MakeTerrainEntity(Node(), SceneRef(), {});
        offsets = square.terrain->GetTileOffsets(0);
        ASSERT_NE(offsets, nullptr);
    }

    std::pair<int, int> At(int32_t x, int32_t z) const
    {
        const TerrainEntity::TileOffset& pair = (*offsets)[size_t(x)][size_t(z)];
        return {pair.first, pair.second};
    }

    SharedPtr<PlacedObject> Object(uint8_t shape, int32_t standMode, int32_t standHeight, bool withModel,
                                   float modelTop = 0.0f)
    {
        SharedPtr<SceneryDefinition> definition = Definition(6, 2, 1);
        definition->standMode = standMode;
        definition->standHeight = standHeight;
        SharedPtr<PlacedObject> object = Place(definition, 0, shape, 0, 5, 5);
        object->mainModel.Reset();
        if (withModel) {
            SharedPtr<Model> model = FinalisedModel();
            model->bounds.min = Vector4f {0.0f, 0.0f, 0.0f, 0.0f};
            model->bounds.max = Vector4f {10.0f, modelTop, 10.0f, BoundingBox::NoRadius};
            object->mainModel.Assign(model);
        }
        object->Update(nullptr, 20, Matrix44 {});
        return object;
    }

    TerrainEntity::OffsetLevel* offsets { nullptr };
};

TEST_F(PlacedObjectFootprintTest, ContributionsByShape)
{
    struct Row {
        const char* what;
        uint8_t shape;
        int32_t standMode;
        int32_t standHeight;
        bool withModel;
        std::pair<int, int> expected;
    } const rows[] = {
        {"shape 22 without a model: the stand height and 0", 22, 0, 7, false, {7, 0}},
        {"shape 22 with a model: the stand height only (positive first value)", 22, 0, 7, true, {7, 0}},
        {"shape 22 with a negative stand height keeps the model height", 22, 0, -3, true, {-3, 123}},
        {"shape 10 standing by its model", 10, 1, 0, true, {0, 123}},
        {"shape 10 without a model adds nothing", 10, 1, 0, false, {0, 0}},
        {"shape 11 of stand mode 0 adds nothing", 11, 0, 9, true, {0, 0}},
        {"other shapes add nothing", 4, 1, 9, true, {0, 0}},
    };
    for (const Row& row : rows) {
        SharedPtr<PlacedObject> object = Object(row.shape, row.standMode, row.standHeight, row.withModel, 123.9f);
        EXPECT_EQ(At(5, 5), row.expected) << row.what;
        EXPECT_EQ(At(6, 5), row.expected) << row.what << ": two tiles wide";
        EXPECT_EQ(At(5, 6), (std::pair<int, int> {0, 0})) << row.what << ": one deep";
        object->Update(nullptr, 21, Matrix44 {});
        EXPECT_EQ(At(5, 5), row.expected) << row.what << ": added once";
        object = {};
        objects.clear();
        EXPECT_EQ(At(5, 5), (std::pair<int, int> {0, 0})) << row.what << ": withdrawn when it ends";
    }
}

TEST_F(PlacedObjectFootprintTest, HiddenDisposedAndDestroyedWithdrawsOnce)
{
    for (bool hide : {true, false}) {
        SharedPtr<PlacedObject> object = Object(22, 0, 7, false);
        ASSERT_EQ(At(5, 5), (std::pair<int, int> {7, 0}));
        if (hide) {
            object->Hide();
            EXPECT_EQ(At(5, 5), (std::pair<int, int> {0, 0}));
            object->Update(nullptr, 31, Matrix44 {});
            EXPECT_EQ(At(5, 5), (std::pair<int, int> {0, 0})) << "a hidden object adds nothing";
        }
        object->Dispose();
        EXPECT_EQ(At(5, 5), (std::pair<int, int> {0, 0}));
        object = {};
        objects.clear();
        EXPECT_EQ(At(5, 5), (std::pair<int, int> {0, 0})) << (hide ? "hidden" : "disposed") << " then destroyed";
    }
}

} // namespace
} // namespace hvn
