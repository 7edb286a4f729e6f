// Object height offsets of footprints across square borders, and the marked-light proximity
// test of objects.
#include "core/HeapShared.h"
#include "scene/EnvironmentEntity.h"

#include "GroundSceneFixture.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace hvn {
namespace {

// Common ground of the footprint and light tests: it places squares in a scene and reads the
// offset tables back as a sparse map that can be compared in one go.
class SceneSquaresTest : public GroundSceneFixture {
protected:
    // The order matters. Nodes point back to their entities through plain owner pointers, so the
    // scenes are reset while the entities still exist, and the base class finishes last.
    void TearDown() override
    {
        manager.ResetScenes();
        entities.clear();
        GroundSceneFixture::TearDown();
    }

    // Terrain carries the offset tables. A square placed without it has nowhere to keep offsets,
    // and Sums reports it as empty.
    MapSquare& Square(const SceneRef& scene, int32_t x, int32_t z, bool terrain)
    {
        MapSquare& square = PlaceSquare(scene, x, z);
        square.Node()->owner = &square;
        if (terrain)
            square.terrain = MakeTerrainEntity(Node(), SceneRef(), {});
        return square;
    }

    // Every non-zero offset pair of the square: (level, x, z) -> (first, second).
    static std::map<std::tuple<int, int, int>, std::pair<int, int>> Sums(MapSquare& square)
    {
        std::map<std::tuple<int, int, int>, std::pair<int, int>> out;
        if (!square.terrain)
            return out;
        for (int level = 0; level < 4; ++level) {
            TerrainEntity::OffsetLevel* grid = square.terrain->GetTileOffsets(level);
            // A level may have no table at all, which counts as all zero here.
            if (grid == nullptr)
                continue;
            for (int x = 0; x < 64; ++x) {
                for (int z = 0; z < 64; ++z) {
                    const TerrainEntity::TileOffset& pair = (*grid)[size_t(x)][size_t(z)];
                    // Tiles that are back at zero are left out, so after a matching removal the
                    // map is empty whether or not the table still exists.
                    if (pair.first != 0 || pair.second != 0)
                        out[{level, x, z}] = {pair.first, pair.second};
                }
            }
        }
        return out;
    }

    // Holds a reference to each test object until TearDown, which keeps both the node owners and
    // the references returned by Object valid.
    std::vector<SharedPtr<SceneEntity>> entities;
};

using FootprintOffsetTest = SceneSquaresTest;

TEST_F(FootprintOffsetTest, CornerFootprintReachesTheThreeNeighbours)
{
    const SceneRef& scene = NewScene();
    MapSquare& home = Square(scene, 0, 0, true);
    MapSquare& east = Square(scene, 1, 0, true);
    MapSquare& north = Square(scene, 0, 1, true);
    MapSquare& diagonal = Square(scene, 1, 1, true);
    // The arguments are level, first tile x and z, size on x and z, then the two values. Three
    // tiles from 63 cover 63 to 65, so the nine tiles split into 1 at home, 2 east, 2 north and 4
    // on the diagonal.
    scene->AddFootprintOffset(1, 63, 63, 3, 3, 0, 40);
    using Tiles = std::map<std::tuple<int, int, int>, std::pair<int, int>>;
    EXPECT_EQ(Sums(home), (Tiles {{{1, 63, 63}, {0, 40}}}));
    EXPECT_EQ(Sums(east), (Tiles {{{1, 0, 63}, {0, 40}}, {{1, 1, 63}, {0, 40}}}));
    EXPECT_EQ(Sums(north), (Tiles {{{1, 63, 0}, {0, 40}}, {{1, 63, 1}, {0, 40}}}));
    EXPECT_EQ(Sums(diagonal).size(), 4u);
    EXPECT_EQ(Sums(diagonal)[(std::tuple<int, int, int> {1, 1, 1})], (std::pair<int, int> {0, 40}));
    // Removal takes exactly the arguments of the addition, since it has to find the same tiles and
    // take back the same values.
    scene->RemoveFootprintOffset(1, 63, 63, 3, 3, 0, 40);
    for (MapSquare* square : {&home, &east, &north, &diagonal})
        EXPECT_TRUE(Sums(*square).empty());
}

TEST_F(FootprintOffsetTest, DiagonalNeedsTheSquareAboveAndAPositiveFirstValueKeepsTheSecond)
{
    const SceneRef& scene = NewScene();
    MapSquare& home = Square(scene, 0, 0, true);
    MapSquare& east = Square(scene, 1, 0, true);
    MapSquare& diagonal = Square(scene, 1, 1, true);
    // Four tiles from 62 put two on each side of the border, hence 2 * 2 = 4 tiles in each square
    // that is reached.
    scene->AddFootprintOffset(0, 62, 62, 4, 4, 5, 40);
    EXPECT_TRUE(Sums(diagonal).empty()) << "no square at (0, 1): the diagonal is skipped";
    EXPECT_EQ(Sums(east).size(), 4u);
    EXPECT_EQ(Sums(home).size(), 4u);
    // With a first value of 5, above zero, the 40 is not added; the other tests pass 0 or -7 and
    // do see their second value.
    EXPECT_EQ(Sums(home)[(std::tuple<int, int, int> {0, 62, 62})], (std::pair<int, int> {5, 0}));
}

// Tiles -63..-1 divide into square 0 with a negative first tile: the part before the square is
// clipped away rather than written before the square's table.
TEST_F(FootprintOffsetTest, NegativeFirstTilesAreClippedAtTheSquaresFirstTile)
{
    const SceneRef& scene = NewScene();
    MapSquare& home = Square(scene, 0, 0, true);
    for (int32_t tile : {-63, -3, -1}) {
        scene->AddFootprintOffset(2, tile, 5, 4, 2, -7, 9);
        const auto sums = Sums(home);
        // The footprint is 4 tiles long on x: from -3 it covers tile 0 alone, from -1 tiles 0 to
        // 2, and from -63 none. Two tiles on z double the count.
        const int32_t covered = std::max(tile + 4, 0);
        EXPECT_EQ(int32_t(sums.size()), covered * 2) << tile;
        for (const auto& [at, pair] : sums) {
            EXPECT_LT(std::get<1>(at), covered) << tile;
            EXPECT_EQ(pair, (std::pair<int, int> {-7, 9})) << tile;
        }
        // Removal must clip in the same way as the addition, or a remainder would stay behind and
        // spoil the next round.
        scene->RemoveFootprintOffset(2, tile, 5, 4, 2, -7, 9);
        EXPECT_TRUE(Sums(home).empty()) << tile;
    }
}

TEST_F(FootprintOffsetTest, MatchesTheReferenceModel)
{
    // The file is a script of rows that place squares, add or remove footprints, and state the
    // sums expected at that point. The rows are replayed in order against one scene, so each check
    // depends on all the changes before it.
    std::ifstream in(std::string(KILN_FOOTPRINTS) + "/footprints.txt");
    ASSERT_TRUE(in.good());
    const SceneRef& scene = NewScene();
    std::map<std::pair<int, int>, MapSquare*> present;
    std::string line;
    int checks = 0;
    int nonEmpty = 0;
    int changes = 0;
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string tag;
        row >> tag;
        if (tag == "square") {
            int x = 0, z = 0, terrain = 0;
            row >> x >> z >> terrain;
            present[{x, z}] = &Square(*&scene, x, z, terrain != 0);
        } else if (tag == "add" || tag == "remove") {
            int32_t v[7] {};
            for (int32_t& value : v)
                row >> value;
            // A short or malformed row would leave zeros in the array and be replayed as a
            // different footprint, so it stops the test.
            ASSERT_FALSE(row.fail()) << line;
            if (tag == "add")
                scene->AddFootprintOffset(v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
            else
                scene->RemoveFootprintOffset(v[0], v[1], v[2], v[3], v[4], v[5], v[6]);
            ++changes;
        } else if (tag == "sums") {
            int count = 0;
            row >> count;
            std::map<std::pair<int, int>, std::map<std::tuple<int, int, int>, std::pair<int, int>>> expected;
            // The count tells how many of the following lines belong to this check. They are read
            // here, so the outer loop goes on with the row after them.
            for (int i = 0; i < count; ++i) {
                ASSERT_TRUE(std::getline(in, line));
                std::istringstream tile(line);
                int sx = 0, sz = 0, level = 0, x = 0, z = 0, first = 0, second = 0;
                tile >> tag >> sx >> sz >> level >> x >> z >> first >> second;
                expected[{sx, sz}][{level, x, z}] = {first, second};
            }
            // Looking up a square that has no expected tiles creates an empty map, so such a
            // square is required to have no offsets at all.
            for (const auto& [at, square] : present)
                ASSERT_EQ(Sums(*square), expected[at]) << "square " << at.first << "," << at.second << " after "
                                                       << changes << " changes";
            ++checks;
            nonEmpty += count != 0 ? 1 : 0;
        }
    }
    // These bounds keep an empty or cut-off file from passing: at least 30 checks must have run,
    // and more than half of them must have had offsets to compare.
    EXPECT_GE(checks, 30);
    EXPECT_GT(nonEmpty, checks / 2);
    // The script has to end with each addition removed again; the tables must then cancel out to
    // zero with nothing left over.
    for (const auto& [at, square] : present)
        EXPECT_TRUE(Sums(*square).empty()) << "everything withdrawn";
}

class LightProximityTest : public SceneSquaresTest {
protected:
    // An entity whose node covers [x0, x1] x [z0, z1].
    SceneEntity& Object(const SceneRef& scene, float x0, float x1, float z0, float z1)
    {
        // Only the box on x and z matters to these tests, so the height is the same 0 to 10
        // throughout, and NoRadius marks the box as having no radius.
        SceneNode* node = Node();
        auto entity = MakeHeapShared<SceneEntity>(node, scene, 0, 0);
        node->owner = entity.Get();
        BoundingBox box;
        box.min = Vector4f {x0, 0.0f, z0, 0.0f};
        box.max = Vector4f {x1, 10.0f, z1, BoundingBox::NoRadius};
        node->SetLocalBounds(box);
        entities.push_back(entity);
        return *entity;
    }

    EnvironmentEntity& Lights(const SceneRef& scene, MapSquare& square, bool ready)
    {
        SceneNode* node = Node();
        auto set = MakeHeapShared<EnvironmentEntity>(node, scene, square.squareX, square.squareZ);
        node->owner = set.Get();
        // The flags are set by hand in place of a real build. With ready false the list counts as
        // unfinished, which is what makes an answer undecided.
        set->built = 1;
        set->piecesReady = ready ? 1 : 0;
        square.environmentEntity = set;
        return *set;
    }

    void Light(const SceneRef& scene, EnvironmentEntity& set, float x0, float x1, float z0, float z1, bool marked)
    {
        // The light piece gives its node back itself.
        SceneNode* node = AllocateSceneNode();
        auto lightPiece = MakeHeapShared<EnvironmentPiece>(node, scene);
        node->owner = lightPiece.Get();
        // The mark that the search looks for is on the overlay, not on the piece, so each light
        // needs an overlay even when it is unmarked.
        lightPiece->overlay = MakeHeapShared<EnvironmentOverlay>();
        lightPiece->overlay->marked = marked ? 1 : 0;
        BoundingBox box;
        box.min = Vector4f {x0, 0.0f, z0, 0.0f};
        box.max = Vector4f {x1, 10.0f, z1, BoundingBox::NoRadius};
        node->SetLocalBounds(box);
        set.pieces.push_back(lightPiece);
    }
};

TEST_F(LightProximityTest, DistanceLimitAndMarkedLightsOnly)
{
    const SceneRef& scene = NewScene();
    MapSquare& square = Square(scene, 0, 0, false);
    EnvironmentEntity& set = Lights(scene, square, true);
    SceneEntity& object = Object(scene, 1000.0f, 1100.0f, 1000.0f, 1100.0f);
    // The object starts at 1,000 and the boxes are equally wide, so the distance is that between
    // their starts. The limit of 10,240 is itself still near.
    struct Row {
        const char* what;
        float lightX0;
        bool marked;
        uint8_t near;
    } const rows[] = {
        {"10,240 beyond on x and level on z is near", 1000.0f + 10240.0f, true, 1},
        {"10,241 beyond is not", 1000.0f + 10241.0f, true, 0},
        {"an unmarked light does not count", 1100.0f, false, 0},
    };
    for (const Row& row : rows) {
        // Leaves one light per row, so that the light of an earlier row cannot decide a later one.
        set.pieces.clear();
        Light(scene, set, row.lightX0, row.lightX0 + 100.0f, 1000.0f, 1100.0f, row.marked);
        // 7 is neither answer, so finding 0 or 1 afterwards proves that the call wrote the flag.
        object.nearLightFlag = 7;
        // The return value says whether the question could be decided; the answer itself is in
        // nearLightFlag.
        EXPECT_TRUE(scene->IsNearMarkedLight(object)) << row.what;
        EXPECT_EQ(object.nearLightFlag, row.near) << row.what;
    }
}

TEST_F(LightProximityTest, UndecidedUntilEveryListIsBuiltUnlessALightIsFound)
{
    const SceneRef& scene = NewScene();
    // A square is 64 * 512 = 32,768 units wide, so 33,000 puts the object in square (1, 1), close
    // to its lower corner.
    SceneEntity& object = Object(scene, 33000.0f, 33100.0f, 33000.0f, 33100.0f);
    object.nearLightFlag = 5;
    EXPECT_TRUE(scene->IsNearMarkedLight(object)) << "no placement sets at all";
    EXPECT_EQ(object.nearLightFlag, 0);

    // The diagonal neighbour has a list that is not ready. It could still turn out to hold a near
    // light, so the absence of one cannot be settled yet.
    MapSquare& far = Square(scene, 2, 2, false);
    EnvironmentEntity& pending = Lights(scene, far, false);
    object.nearLightFlag = 5;
    EXPECT_FALSE(scene->IsNearMarkedLight(object));
    EXPECT_EQ(object.nearLightFlag, 5) << "left alone while undecided";

    MapSquare& home = Square(scene, 1, 1, false);
    EnvironmentEntity& ready = Lights(scene, home, true);
    // This light starts 1,000 units from the object. One near light is enough, so the unfinished
    // list in square (2, 2) no longer matters.
    Light(scene, ready, 34000.0f, 34100.0f, 33000.0f, 33100.0f, true);
    EXPECT_TRUE(scene->IsNearMarkedLight(object)) << "a near light decides whatever else is pending";
    EXPECT_EQ(object.nearLightFlag, 1);
    (void)pending;
}

// A node without bounds has its box at the float limits: the squares looked at stay next to the
// grid and nothing is near.
TEST_F(LightProximityTest, NodeWithoutBoundsIsNotNear)
{
    const SceneRef& scene = NewScene();
    MapSquare& square = Square(scene, 0, 0, false);
    EnvironmentEntity& set = Lights(scene, square, true);
    Light(scene, set, 0.0f, 100.0f, 0.0f, 100.0f, true);
    // SetLocalBounds is deliberately not called on this node, which leaves its box at the initial
    // limits.
    SceneNode* node = Node();
    auto entity = MakeHeapShared<SceneEntity>(node, scene, 0, 0);
    node->owner = entity.Get();
    entities.push_back(entity);
    EXPECT_TRUE(scene->IsNearMarkedLight(*entity));
    EXPECT_EQ(entity->nearLightFlag, 0);
}

// An entity without a node is left undecided; empty entries and pieces without an overlay in a
// light list are passed over, and a near marked light after them still counts.
TEST_F(LightProximityTest, EntitiesWithoutANodeAndPiecesWithoutAnOverlay)
{
    const SceneRef& scene = NewScene();
    MapSquare& square = Square(scene, 0, 0, false);
    EnvironmentEntity& set = Lights(scene, square, true);
    auto bare = MakeHeapShared<SceneEntity>(nullptr, scene, 0, 0);
    bare->nearLightFlag = 5;
    // Without a node there is no box to measure from, so the call returns false and the 5 stays,
    // even though the light list is ready.
    EXPECT_FALSE(scene->IsNearMarkedLight(*bare));
    EXPECT_EQ(bare->nearLightFlag, 5);

    SceneEntity& object = Object(scene, 1000.0f, 1100.0f, 1000.0f, 1100.0f);
    set.pieces.push_back(nullptr);
    Light(scene, set, 1100.0f, 1200.0f, 1000.0f, 1100.0f, true);
    // The light was added as marked, but the mark goes with the overlay. The list now holds an
    // empty entry and a bare piece.
    set.pieces.back()->overlay = nullptr;
    object.nearLightFlag = 5;
    EXPECT_TRUE(scene->IsNearMarkedLight(object));
    EXPECT_EQ(object.nearLightFlag, 0) << "nothing in the list is a marked light";
    // Has the same box as the bare piece before it, so it is the overlay that makes the
    // difference, and the search must get past both earlier entries to reach it.
    Light(scene, set, 1100.0f, 1200.0f, 1000.0f, 1100.0f, true);
    EXPECT_TRUE(scene->IsNearMarkedLight(object));
    EXPECT_EQ(object.nearLightFlag, 1);
}

// The gap uses three of the four end differences: [0, 100] against [20,000, 20,100] measures
// 20,000, so a box that far on x is not near; level on x, the z gap alone decides.
TEST_F(LightProximityTest, GapMeasuresThreeEndDifferences)
{
    const SceneRef& scene = NewScene();
    MapSquare& square = Square(scene, 0, 0, false);
    EnvironmentEntity& set = Lights(scene, square, true);
    SceneEntity& object = Object(scene, 0.0f, 100.0f, 5000.0f, 5100.0f);
    // The nearest ends are 19,900 apart, but that difference is not among those measured. Both
    // boxes lie within square 0, so distance alone keeps the light out.
    Light(scene, set, 20000.0f, 20100.0f, 5000.0f, 5100.0f, true);
    EXPECT_TRUE(scene->IsNearMarkedLight(object));
    EXPECT_EQ(object.nearLightFlag, 0);
    set.pieces.clear();
    // On z the starts are 15,240 - 5,000 = 10,240 apart, exactly the limit, while the x ranges
    // coincide and add nothing.
    Light(scene, set, 0.0f, 100.0f, 15240.0f, 15340.0f, true);
    EXPECT_TRUE(scene->IsNearMarkedLight(object));
    EXPECT_EQ(object.nearLightFlag, 1) << "the z gap is 10,240";
}

} // namespace
} // namespace hvn
