// How placed objects raise their tiles: which shapes contribute what, the application on the
// first update, and a withdrawal that happens once however the object goes.
#include "models/Model.h"
#include "models/requests/ModelRequest.h"
#include "scene/TerrainEntity.h"

#include "PlacedObjectFixture.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>

namespace hvn {
namespace {

// Places one terrain in square (0, 0) and reads its offset sums for level 0, where an object's
// contribution shows. The tests create an object, update it and compare a tile's pair of sums: the
// stand height first, the model height second.
class PlacedObjectFootprintTest : public PlacedObjectFixture {
protected:
    void SetUp() override
    {
        PlacedObjectFixture::SetUp();
        MapSquare& square = PlaceSquare(scene, 0, 0);
        square.terrain = MakeTerrainEntity(Node(), SceneRef(), {});
        // This is a plain pointer into the terrain's own grid, good as long as the square keeps
        // this terrain.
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
        // `Place` has already given the object a model. It is taken out so that `withModel`
        // decides what the first update sees.
        object->mainModel.Reset();
        if (withModel) {
            SharedPtr<Model> model = FinalisedModel();
            model->bounds.min = Vector4f {0.0f, 0.0f, 0.0f, 0.0f};
            // The height comes from the y of the bounds and loses its fraction: 123.9 shows up as
            // 123 in the sums.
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
    // In these rows shape 22 brings its stand height, and the model height joins it when the stand
    // height is negative: 7 gives {7, 0}, -3 gives {-3, 123}. Shape 10 brings the model height
    // alone, under stand mode 1.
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
        {"shape 22 with a stand height of 0 adds nothing", 22, 0, 0, true, {0, 0}},
        {"shape 22 with a stand height of 1", 22, 0, 1, false, {1, 0}},
    };
    for (const Row& row : rows) {
        SharedPtr<PlacedObject> object = Object(row.shape, row.standMode, row.standHeight, row.withModel, 123.9f);
        EXPECT_EQ(At(5, 5), row.expected) << row.what;
        // The definition is 2 x 1 tiles, so an object at (5, 5) covers (5, 5) and (6, 5) and
        // leaves (5, 6) alone.
        EXPECT_EQ(At(6, 5), row.expected) << row.what << ": two tiles wide";
        EXPECT_EQ(At(5, 6), (std::pair<int, int> {0, 0})) << row.what << ": one deep";
        object->Update(nullptr, 21, Matrix44 {});
        EXPECT_EQ(At(5, 5), row.expected) << row.what << ": added once";
        // Asked again directly: done, whether it contributes or not, and nothing added twice.
        EXPECT_TRUE(object->ApplyFootprintOffset(1)) << row.what;
        EXPECT_EQ(At(5, 5), row.expected) << row.what << ": added once";
        // Withdrawn, withdrawn again (nothing left to take), other modes add nothing, and the
        // contribution goes back in once.
        EXPECT_TRUE(object->ApplyFootprintOffset(2)) << row.what;
        // The return value says that nothing is left to wait for, not that a sum changed: it is
        // true for a second withdrawal and for shapes that add nothing.
        EXPECT_TRUE(object->ApplyFootprintOffset(2)) << row.what;
        EXPECT_EQ(At(5, 5), (std::pair<int, int> {0, 0})) << row.what << ": withdrawn";
        EXPECT_TRUE(object->ApplyFootprintOffset(0)) << row.what;
        EXPECT_TRUE(object->ApplyFootprintOffset(3)) << row.what;
        EXPECT_EQ(At(5, 5), (std::pair<int, int> {0, 0})) << row.what << ": other modes add nothing";
        EXPECT_TRUE(object->ApplyFootprintOffset(1)) << row.what;
        EXPECT_EQ(At(5, 5), row.expected) << row.what << ": added again";
        // The object has two references, this one and the fixture's, and both must go before it is
        // destroyed. The tile has to be back at {0, 0} because the next row uses it again.
        object = {};
        objects.clear();
        EXPECT_EQ(At(5, 5), (std::pair<int, int> {0, 0})) << row.what << ": withdrawn when it ends";
    }
}

// While its model is still being built the object answers "not yet" and adds nothing; the update
// asks again each frame and the contribution, with the model's height, goes in once the model is
// there. A model request of its own that is still pending holds it back the same way.
TEST_F(PlacedObjectFootprintTest, AModelStillLoadingIsAppliedOnceItArrives)
{
    for (bool ownRequest : {false, true}) {
        SharedPtr<SceneryDefinition> definition = Definition(6, 2, 1);
        definition->standHeight = -3;
        SharedPtr<PlacedObject> object = Place(definition, 0, 22, 0, 5, 5);
        // Shape 22 without a model and without a pending request would add its stand height and 0
        // at once and be done; the wait is what lets the model height get in.
        object->mainModel.Reset();
        SharedPtr<Model> target = FinalisedModel();
        target->bounds.min = Vector4f {0.0f, 0.0f, 0.0f, 0.0f};
        target->bounds.max = Vector4f {10.0f, 40.5f, 10.0f, BoundingBox::NoRadius};
        ByteBufferList files;
        SharedPtr<ModelRequest> request = ModelRequestPool::MakeShared(0, 3, 0, nullptr, files, target);
        // The target is a finished model from the start, with its bounds filled in. The request
        // held beside it is what makes it count as pending, either in the object's own request or
        // in its main model.
        if (ownRequest)
            object->modelRequest.Hold(target, request);
        else
            object->mainModel.Hold(target, request);
        const char* what = ownRequest ? "a pending model request" : "a model being built";

        // False means that the object is not done and has to be asked again, so nothing may have
        // been added yet.
        EXPECT_FALSE(object->ApplyFootprintOffset(1)) << what;
        object->Update(nullptr, 20, Matrix44 {});
        object->Update(nullptr, 21, Matrix44 {});
        EXPECT_EQ(At(5, 5), (std::pair<int, int> {0, 0})) << what << ": nothing while it loads";

        object->modelRequest.Reset();
        object->mainModel.Assign(target);
        object->Update(nullptr, 22, Matrix44 {});
        // 40.5 loses its fraction and gives 40; the model height takes part because the stand
        // height is negative.
        EXPECT_EQ(At(5, 5), (std::pair<int, int> {-3, 40})) << what << ": applied with the model's height";
        EXPECT_EQ(At(6, 5), (std::pair<int, int> {-3, 40})) << what;
        object->Update(nullptr, 23, Matrix44 {});
        EXPECT_EQ(At(5, 5), (std::pair<int, int> {-3, 40})) << what << ": added once";
        object = {};
        objects.clear();
        EXPECT_EQ(At(5, 5), (std::pair<int, int> {0, 0})) << what << ": withdrawn when it ends";
    }
}

// A reset of the placement match lets a shape that keeps a footprint and has none applied add its
// share at the next update (here: a model that came after its first update); one applied already
// is not added twice, and an object no longer constructed adds nothing.
TEST_F(PlacedObjectFootprintTest, AResetPlacementMatchLetsAnObjectWithoutItsShareAddItAtTheNextUpdate)
{
    // `modelFirst` is false in all rows, so the first update meets an object without a model. For
    // shape 22 that already applies {7, 0}, and adding it again after the reset would show as {14,
    // 0}.
    struct Row {
        const char* what;
        uint8_t shape;
        int32_t standMode;
        int32_t standHeight;
        bool modelFirst;
        int32_t constructed;
        std::pair<int, int> expected;
    } const rows[] = {
        {"shape 10 whose model came late", 10, 1, 0, false, 1, {0, 123}},
        {"shape 11 whose model came late", 11, 1, 0, false, 1, {0, 123}},
        {"shape 22 applied already", 22, 0, 7, false, 1, {7, 0}},
        {"shape 10 no longer constructed", 10, 1, 0, false, 0, {0, 0}},
        {"shape 4 keeps no footprint", 4, 1, 0, false, 1, {0, 0}},
    };
    for (const Row& row : rows) {
        SharedPtr<PlacedObject> object = Object(row.shape, row.standMode, row.standHeight, row.modelFirst, 123.9f);
        SharedPtr<Model> model = FinalisedModel();
        model->bounds.min = Vector4f {0.0f, 0.0f, 0.0f, 0.0f};
        model->bounds.max = Vector4f {10.0f, 123.9f, 10.0f, BoundingBox::NoRadius};
        object->mainModel.Assign(model);
        object->Update(nullptr, 21, Matrix44 {});
        // The flag is set before the reset so that the next update sees both. With 0 the shape 10
        // row stays at {0, 0}, although its model is there by now.
        object->constructedFlag = row.constructed;
        object->ResetPlacementMatch();
        object->Update(nullptr, 22, Matrix44 {});
        EXPECT_EQ(At(5, 5), row.expected) << row.what;
        EXPECT_EQ(At(6, 5), row.expected) << row.what << ": two tiles wide";
        object = {};
        objects.clear();
        EXPECT_EQ(At(5, 5), (std::pair<int, int> {0, 0})) << row.what << ": withdrawn when it ends";
    }
}

TEST_F(PlacedObjectFootprintTest, HiddenDisposedAndDestroyedWithdrawsOnce)
{
    // One round hides, disposes and destroys the object, the other disposes and destroys it. The
    // share of 7 must be taken back once over all these steps; a second withdrawal would leave -7.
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


// Squares placed by the test and objects placed on them from the placements and definitions of
// tools/object_footprint_reference.py: after every twentieth object and as they go again, every
// square's offset sums equal the model's.
TEST_F(PlacedObjectFootprintTest, SquaresOfPlacedObjectsMatchTheReferenceModel)
{
    // The file is read as a script: its lines add squares and objects, take objects away or state
    // the sums expected at that point.
    std::ifstream in(std::string(KILN_OBJECT_FOOTPRINTS) + "/placements.txt");
    ASSERT_TRUE(in.good());
    using Tiles = std::map<std::tuple<int, int, int>, std::pair<int, int>>;
    std::map<std::pair<int, int>, MapSquare*> squares;
    std::map<int, SharedPtr<PlacedObject>> placed;
    // Collects the tiles whose sums are not both 0, so a tile that was raised and brought back
    // equals one never touched. A level whose grid is null is skipped by the loop condition.
    auto sums = [](MapSquare& square) {
        Tiles out;
        for (int level = 0; level < 4; ++level) {
            TerrainEntity::OffsetLevel* grid = square.terrain->GetTileOffsets(level);
            for (int x = 0; grid != nullptr && x < 64; ++x) {
                for (int z = 0; z < 64; ++z) {
                    const TerrainEntity::TileOffset& pair = (*grid)[size_t(x)][size_t(z)];
                    if (pair.first != 0 || pair.second != 0)
                        out[{level, x, z}] = {pair.first, pair.second};
                }
            }
        }
        return out;
    };
    std::string line;
    int checks = 0;
    int nonEmpty = 0;
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string tag;
        row >> tag;
        if (tag == "square") {
            int x = 0, z = 0;
            row >> x >> z;
            MapSquare& square = PlaceSquare(scene, x, z);
            square.terrain = MakeTerrainEntity(Node(), SceneRef(), {});
            squares[{x, z}] = &square;
        } else if (tag == "object") {
            int id = 0, shape = 0, rotation = 0, level = 0, x = 0, z = 0, sizeX = 0, sizeZ = 0;
            int standMode = 0, standHeight = 0, model = 0;
            float top = 0.0f;
            row >> id >> shape >> rotation >> level >> x >> z >> sizeX >> sizeZ >> standMode >> standHeight >> model >>
                top;
            ASSERT_FALSE(row.fail()) << line;
            // Ids are folded into 1 to 15, which the fixture's source has records for: id 14 gives
            // 15 and id 15 gives 1.
            SharedPtr<SceneryDefinition> definition = Definition(1 + id % 15, sizeX, sizeZ);
            definition->standMode = standMode;
            definition->standHeight = standHeight;
            SharedPtr<PlacedObject> object =
                Place(definition, level, uint8_t(shape), uint8_t(rotation), x, z);
            object->mainModel.Reset();
            if (model != 0) {
                SharedPtr<Model> built = FinalisedModel();
                // 0 means no model, 1 a model reaching from y = -40 up to `top`, and another
                // number a model with empty bounds.
                if (model == 1) {
                    built->bounds.min = Vector4f {0.0f, -40.0f, 0.0f, 0.0f};
                    built->bounds.max = Vector4f {100.0f, top, 100.0f, BoundingBox::NoRadius};
                } else {
                    built->bounds = BoundingBox::Empty();
                }
                object->mainModel.Assign(built);
            }
            object->Update(nullptr, 20, Matrix44 {});
            placed[id] = object;
        } else if (tag == "dispose") {
            int id = 0;
            row >> id;
            ASSERT_TRUE(placed.contains(id)) << line;
            placed.erase(id);
            // The fixture's list is cleared as a whole, yet just this one object ends, because
            // `placed` still holds the others.
            objects.clear();
        } else if (tag == "sums") {
            int count = 0;
            row >> count;
            std::map<std::pair<int, int>, Tiles> expected;
            for (int i = 0; i < count; ++i) {
                ASSERT_TRUE(std::getline(in, line));
                std::istringstream tile(line);
                int sx = 0, sz = 0, level = 0, x = 0, z = 0, first = 0, second = 0;
                // The row's first word goes into `tag` and is not used. Overwriting `line` and
                // `tag` does no harm, as the outer loop reads both afresh.
                tile >> tag >> sx >> sz >> level >> x >> z >> first >> second;
                expected[{sx, sz}][{level, x, z}] = {first, second};
            }
            // A square that the rows do not mention gets an empty map from `expected[at]` and must
            // therefore have no raised tile.
            for (const auto& [at, square] : squares)
                ASSERT_EQ(sums(*square), expected[at])
                    << "square " << at.first << "," << at.second << " with " << placed.size() << " objects";
            ++checks;
            nonEmpty += count != 0 ? 1 : 0;
        }
    }
    // Keeps the test from passing on an empty or cut-short file: at least 8 checks, half of them
    // with raised tiles, and each object taken away again by the end.
    EXPECT_GE(checks, 8);
    EXPECT_GE(nonEmpty, checks / 2);
    EXPECT_TRUE(placed.empty());
}

} // namespace
} // namespace hvn
