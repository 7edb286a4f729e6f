/*
 * Drives scene creation, replacement, reset and release through SceneManager, and checks the
 * staging buffers it prepares on a real device. Counting entities and a logging render state
 * record what a scene asks of them and in which order. Many tests hold their own reference to a
 * scene, because the manager drops its reference on a reset and the emptied scene could not be
 * inspected otherwise. The device tests set the capabilities before they build a manager, since
 * its constructor already fills the buffer pool.
 */
#include "scene/SceneManager.h"

#include "core/Allocator.h"
#include "core/HeapShared.h"
#include "gl/GpuTexture.h"
#include "gl/RecyclePools.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "scene/SceneEntity.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace hvn {
namespace {

// The entity's node is taken before the entity and given back after it.
struct NodeHolder {
    // CountingEntity must list this base first. Bases are built in declaration order and destroyed
    // in reverse, so after a swap SceneEntity would be handed a pointer that is not yet set.
    SceneNode* held { AllocateSceneNode() };
    ~NodeHolder() { SceneNode::Release(held); }
};

// A map square or any other entity: counts what the scene asks of it.
class CountingEntity : private NodeHolder, public SceneEntity {
public:
    explicit CountingEntity(int32_t kind = int32_t(EntityKind::MapSquare))
        : SceneEntity(NodeHolder::held, SceneRef {}, kind, 0)
    {
        // The release walk goes from node to node and finds the entity through this pointer;
        // without it the entity's counters would stay at 0.
        Node()->owner = this;
    }

    // Only counts, so a second call shows as 2 instead of doing harm.
    void Dispose() override { ++disposed; }
    void ReleaseRebuilt() override { ++released; }

    int32_t disposed { 0 };
    int32_t released { 0 };
};

// A scene's render state that writes what the scene asks of it into a log, with what it saw of
// the scene's squares and hierarchy at that moment.
class LoggingSceneRenderState final : public SceneRenderStateBase {
public:
    // Takes references to the test's own pointers, not copies, so a test can choose the square and
    // scene after the state has been made. The pointers must therefore outlive the state.
    LoggingSceneRenderState(std::vector<std::string>& log, const CountingEntity* const& square,
                            Scene* const& scene)
        : m_log(log)
        , m_square(square)
        , m_scene(scene)
    {
        m_log.push_back("made");
    }
    ~LoggingSceneRenderState() override
    {
        // How many nodes still hang under the root when the state goes.
        const uint32_t children = m_scene != nullptr && m_scene->Root() != nullptr ? m_scene->Root()->ChildCount() : 0;
        m_log.push_back("gone under " + std::to_string(children));
    }
    void Empty() override
    {
        // Logs -1 while no square is watched, so a forgotten watch cannot pass for a square that
        // is not yet disposed.
        m_log.push_back("empty, square disposed " + std::to_string(m_square != nullptr ? m_square->disposed : -1));
    }

private:
    std::vector<std::string>& m_log;
    const CountingEntity* const& m_square;
    Scene* const& m_scene;
};

class SceneManagerTest : public ::testing::Test {
protected:
    // This hold covers the nodes that entities take in the test body. The fixture's manager is
    // destroyed after TearDown, so a scene still in it then depends on the scene's own hold on the
    // pools.
    void SetUp() override { ASSERT_TRUE(SceneNodePools::Acquire()); }
    void TearDown() override { SceneNodePools::Release(); }

    // A built square in the cell, its node under the scene's root.
    static SharedPtr<CountingEntity> PlaceSquare(Scene& scene, int32_t x, int32_t z)
    {
        SharedPtr<CountingEntity> square = MakeHeapShared<CountingEntity>();
        MapSquareCell* cell = scene.FindMapSquareCell(x, z);
        // EXPECT and not ASSERT, because a function that returns a value cannot use the fatal
        // form. On a missing cell the caller gets a square that is in no grid and no hierarchy.
        EXPECT_NE(cell, nullptr);
        if (cell == nullptr)
            return square;
        // The cell takes a second reference beside the returned one, which the use counts in the
        // tests rely on.
        cell->square = square;
        cell->status = ArchiveStatus::Ready;
        scene.Root()->AddChild(*square->Node());
        return square;
    }

    SceneManager manager { SceneManager::Services {} };
};

// The steps lie at 512 in x and z and at 256 in y. Dividing and cutting toward zero puts -511 and
// 511 both in tile 0, so the tile around the origin is twice as wide as the others; rounding down
// would split it at 0.
TEST(SceneManagerTileTest, TileAndHeightChangesTruncateTowardZero)
{
    struct Case {
        Vector3f a;
        Vector3f b;
        bool changed;
    };
    // In the seventh row z goes from 600 to 400, tile 1 to tile 0, at equal heights. In the last
    // row 1000 and 1020 are both in tile 1 and the heights 300 and 500 both in step 1, so nothing
    // has changed.
    const std::array<Case, 8> cases {{
        {{511.9f, 0, 0}, {512.0f, 0, 0}, true},
        {{0, 255.9f, 0}, {0, 256.0f, 0}, true},
        {{-0.5f, 0, 0}, {0.5f, 0, 0}, false},
        {{0, 0, -511.0f}, {0, 0, 511.0f}, false},
        {{0, 0, 1023.0f}, {0, 0, 1024.0f}, true},
        {{0, -255.0f, 0}, {0, 255.0f, 0}, false},
        // A tile change answers true whatever the heights say.
        {{100, 10, 600}, {100, 10, 400}, true},
        {{1000, 300, 1000}, {1020, 500, 1020}, false},
    }};
    const SceneManager manager { SceneManager::Services {} };
    const TileQuery& query = manager;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a.x << "," << c.a.y << "," << c.a.z << " / " << c.b.x << "," << c.b.y
                                        << "," << c.b.z);
        EXPECT_EQ(query.HasChangedTile(c.a, c.b), c.changed);
        // The answer must not depend on which position is the older one.
        EXPECT_EQ(query.HasChangedTile(c.b, c.a), c.changed);
    }
}

TEST_F(SceneManagerTest, WithoutASceneTheCurrentSceneIsAnEmptyReference)
{
    EXPECT_FALSE(manager.GetCurrentScene());
    EXPECT_EQ(manager.CurrentIndex(), -1);
    // A reset with nothing to empty must leave the manager as it was.
    manager.ResetScenes();
    EXPECT_FALSE(manager.GetCurrentScene());
    EXPECT_EQ(manager.SceneCount(), 0u);

    // CreateScene returns a reference, so nothing after the reset below reads this name again.
    // Tests that look at a scene later copy it into a SceneRef.
    const SceneRef& made = manager.CreateScene({}, 0, 0, 2, 2);
    ASSERT_TRUE(made);
    EXPECT_EQ(manager.GetCurrentScene().Get(), made.Get());
    manager.ResetScenes();
    EXPECT_FALSE(manager.GetCurrentScene());
    EXPECT_EQ(manager.CurrentIndex(), -1);
}

// Both bounds are inclusive: x from 10 to 12 and z from 20 to 25 make 3 rows of 6 cells.
TEST_F(SceneManagerTest, TheGridHasARowPerSquareXAndACellPerSquareZ)
{
    struct Case {
        std::array<int32_t, 4> bounds;
        size_t rows;
        size_t cells;
    };
    const std::array<Case, 4> cases {{
        {{0, 0, SceneManager::kDefaultMaxSquareX, SceneManager::kDefaultMaxSquareZ}, 99, 199},
        {{40, 50, 40, 50}, 1, 1},
        {{10, 20, 12, 25}, 3, 6},
        // Inverted bounds make no rows.
        {{5, 5, 4, 9}, 0, 0},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bounds[0] << " " << c.bounds[1] << " " << c.bounds[2] << " "
                                        << c.bounds[3]);
        const SceneRef& scene = manager.CreateScene({}, c.bounds[0], c.bounds[1], c.bounds[2], c.bounds[3]);
        ASSERT_TRUE(scene);
        EXPECT_EQ(scene->Kind(), SceneManager::kDefaultSceneKind);
        // Fatal, since the loop below would check nothing if rows were missing. With inverted
        // bounds it rightly has nothing to check.
        ASSERT_EQ(scene->Rows().size(), c.rows);
        for (const std::vector<MapSquareCell>& row : scene->Rows()) {
            ASSERT_EQ(row.size(), c.cells);
            for (const MapSquareCell& cell : row)
                EXPECT_TRUE(!cell.square && cell.status == ArchiveStatus::NotFound);
        }
        // A span is the plain difference of the bounds, one less than the number of rows. It is
        // not clamped: x from 5 to 4 gives -1, and SpanMax is then the 4 of z.
        EXPECT_EQ(scene->SpanX(), c.bounds[2] - c.bounds[0]);
        EXPECT_EQ(scene->SpanZ(), c.bounds[3] - c.bounds[1]);
        EXPECT_EQ(scene->SpanMax(), std::max(scene->SpanX(), scene->SpanZ()));
        // Each creation replaces the scene before it, so the count does not grow over the loop.
        EXPECT_EQ(manager.SceneCount(), 1u);
    }
}

TEST_F(SceneManagerTest, CellLookupsOutsideTheBoundsAnswerTheSharedEmptyCell)
{
    const SceneRef& made = manager.CreateScene({}, 10, 20, 12, 25);
    ASSERT_TRUE(made);
    Scene& scene = *made;
    SharedPtr<CountingEntity> square = PlaceSquare(scene, 12, 25);
    // Any position outside the bounds answers the same object, so its address serves to recognise
    // a miss below.
    const MapSquareCell& empty = scene.GetMapSquareCell(-1000, -1000);
    struct Case {
        int32_t x;
        int32_t z;
        bool inside;
    };
    // Covers two corners that still count as inside, one step past each side, and the limits of
    // the type. INT32_MIN less a lower bound of 10 does not fit an int32_t, so a lookup that
    // subtracts before it compares would overflow there.
    const std::array<Case, 9> cases {{
        {10, 20, true},
        {12, 25, true},
        {9, 20, false},
        {10, 19, false},
        {13, 25, false},
        {12, 26, false},
        {INT32_MIN, 20, false},
        {10, INT32_MAX, false},
        {INT32_MAX, INT32_MIN, false},
    }};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.z);
        const MapSquareCell& cell = scene.GetMapSquareCell(c.x, c.z);
        // The two lookups report a miss differently: GetMapSquareCell gives the shared empty cell,
        // which can be read without a check, and FindMapSquareCell gives null, so that nobody
        // writes into the shared one.
        EXPECT_EQ(&cell == &empty, !c.inside);
        EXPECT_EQ(scene.FindMapSquareCell(c.x, c.z) != nullptr, c.inside);
    }
    EXPECT_EQ(scene.GetMapSquareCell(12, 25).square.Get(), square.Get());
    EXPECT_EQ(scene.GetMapSquareCell(12, 25).status, ArchiveStatus::Ready);
    EXPECT_FALSE(empty.square);
}

TEST_F(SceneManagerTest, ASecondCreationEmptiesTheOldSceneThatAnotherHolderKeeps)
{
    // A copy, so the old scene survives its replacement and can be looked at afterwards.
    SceneRef kept = manager.CreateScene({}, 0, 0, 3, 3);
    ASSERT_TRUE(kept);
    SharedPtr<CountingEntity> a = PlaceSquare(*kept, 0, 0);
    SharedPtr<CountingEntity> b = PlaceSquare(*kept, 3, 2);
    // An entity straight under the root, one under a square, and the focus on the second square.
    CountingEntity loose { int32_t(EntityKind::PlacedObject) };
    kept->Root()->AddChild(*loose.Node());
    CountingEntity onSquare { int32_t(EntityKind::PlacedObject) };
    a->Node()->AddChild(*onSquare.Node());
    kept->focusedSquare = b;
    kept->pickCandidates.PushBack(a);
    // Key 7 is not in the registry yet, so the call makes the entry and the entity is then written
    // into it.
    kept->pointLights.FindOrInsert(7).iterator->value = a;
    // Includes the test's own reference and those of the cell, the candidate list and the light
    // registry.
    const int32_t aUses = a.UseCount();

    const SceneRef& fresh = manager.CreateScene({}, 0, 0, 3, 3);
    ASSERT_TRUE(fresh);
    // The old scene is still alive, so equal addresses could only mean that it was reused.
    EXPECT_NE(fresh.Get(), kept.Get());
    EXPECT_EQ(manager.SceneCount(), 1u);
    EXPECT_EQ(manager.GetCurrentScene().Get(), fresh.Get());

    // Each square is disposed once (the focused one too, not twice) and leaves the hierarchy,
    // as does everything else under the old root.
    EXPECT_EQ(a->disposed, 1);
    EXPECT_EQ(b->disposed, 1);
    // Only squares are disposed by the scene; another entity under the root is merely taken off
    // it.
    EXPECT_EQ(loose.disposed, 0);
    EXPECT_EQ(a->Node()->parent, nullptr);
    EXPECT_EQ(b->Node()->parent, nullptr);
    EXPECT_EQ(loose.Node()->parent, nullptr);
    // A square leaves the root with what hangs under it: disposing of that is the square's.
    EXPECT_EQ(onSquare.Node()->parent, a->Node());
    EXPECT_EQ(a->Node()->ChildCount(), 1u);
    // The kept scene holds no squares, rows, candidates, lights or focus, under a fresh root.
    EXPECT_TRUE(kept->Rows().empty());
    EXPECT_EQ(kept->Root()->ChildCount(), 0u);
    EXPECT_NE(kept->Root(), nullptr);
    EXPECT_FALSE(kept->focusedSquare);
    EXPECT_TRUE(kept->pickCandidates.IsEmpty());
    EXPECT_TRUE(kept->pointLights.IsEmpty());
    // The three that went are those of the cell, the candidate list and the light registry. For b
    // the cell and the focus let go, which leaves the test's reference alone.
    EXPECT_EQ(a.UseCount(), aUses - 3);
    EXPECT_EQ(b.UseCount(), 1);
}

TEST_F(SceneManagerTest, AResetReplacesTheRootWithACleanNodeOfEightSlots)
{
    SceneRef kept = manager.CreateScene({}, 0, 0, 0, 0);
    ASSERT_TRUE(kept);
    // Nine children are one more than the root's inline slots hold, which moves its child array
    // out of the node.
    std::array<SharedPtr<CountingEntity>, 9> loose;
    for (SharedPtr<CountingEntity>& entity : loose) {
        entity = MakeHeapShared<CountingEntity>(int32_t(EntityKind::PlacedObject));
        kept->Root()->AddChild(*entity->Node());
    }
    // Without this the checks after the reset would also pass for a root that was never replaced.
    ASSERT_FALSE(kept->Root()->ChildrenAreInline());
    manager.ResetScenes();
    // Fetched after the reset, because the root from before it is no longer the scene's.
    SceneNode* root = kept->Root();
    ASSERT_NE(root, nullptr);
    EXPECT_TRUE(root->ChildrenAreInline());
    EXPECT_EQ(root->ChildCapacity(), SceneNode::kInlineChildren);
    EXPECT_EQ(root->ChildCount(), 0u);
    EXPECT_EQ(root->parent, nullptr);
    // A root without this flag would hide the whole hierarchy from the release walk.
    EXPECT_TRUE(root->HasFlag(SceneNode::kWalkChildren));
    for (const SharedPtr<CountingEntity>& entity : loose)
        EXPECT_EQ(entity->Node()->parent, nullptr);
}

TEST_F(SceneManagerTest, ReleasingGLObjectsReachesTheOwnersTheWalkDescendsTo)
{
    const SceneRef& made = manager.CreateScene({}, 0, 0, 1, 1);
    ASSERT_TRUE(made);
    Scene& scene = *made;
    // Hung on the root by hand to show that the walk starts at the root itself and not at its
    // children.
    CountingEntity rootOwner;
    scene.Root()->owner = &rootOwner;
    SharedPtr<CountingEntity> square = PlaceSquare(scene, 1, 1);
    CountingEntity under { int32_t(EntityKind::PlacedObject) };
    CountingEntity hidden { int32_t(EntityKind::PlacedObject) };
    square->Node()->AddChild(*under.Node());
    under.Node()->AddChild(*hidden.Node());
    // The middle node does not walk its children: the one under it is not reached.
    under.Node()->ClearFlags(SceneNode::kWalkChildren);
    scene.environmentGpu[0] = GpuTexture::MakeShared2D("a");
    scene.environmentGpu[1] = GpuTexture::MakeShared2D("b");

    manager.ReleaseGLObjects();
    EXPECT_EQ(rootOwner.released, 1);
    EXPECT_EQ(square->released, 1);
    // Clearing the flag stops the walk below a node, but the node's own owner is still reached.
    EXPECT_EQ(under.released, 1);
    EXPECT_EQ(hidden.released, 0);
    EXPECT_FALSE(scene.environmentGpu[0]);
    EXPECT_FALSE(scene.environmentGpu[1]);
    // The world stays.
    EXPECT_EQ(scene.GetMapSquareCell(1, 1).square.Get(), square.Get());
    EXPECT_EQ(square->Node()->parent, scene.Root());

    // With 0 the call releases just as ReleaseGLObjects does, so the count goes from 1 to 2. With
    // 2 it releases nothing.
    manager.OnDeviceReset(0);
    EXPECT_EQ(square->released, 2);
    manager.OnDeviceReset(2);
    EXPECT_EQ(square->released, 2);
    // The fixture's manager outlives rootOwner and releases its scenes when it goes, so a pointer
    // left here would lead to a destroyed entity.
    scene.Root()->owner = nullptr;
}

TEST_F(SceneManagerTest, AFocusedSquareOutsideTheGridIsDisposedOnceByTheReset)
{
    SceneRef kept = manager.CreateScene({}, 0, 0, 1, 1);
    ASSERT_TRUE(kept);
    SharedPtr<CountingEntity> inGrid = PlaceSquare(*kept, 0, 0);
    // Held by no cell and under no node, so the focus is the scene's only way to this square. A
    // reset that went over the grid alone would never dispose it.
    SharedPtr<CountingEntity> focused = MakeHeapShared<CountingEntity>();
    kept->focusedSquare = focused;
    manager.ResetScenes();
    EXPECT_EQ(inGrid->disposed, 1);
    EXPECT_EQ(focused->disposed, 1);
    EXPECT_FALSE(kept->focusedSquare);
    EXPECT_EQ(focused.UseCount(), 1);
}

TEST_F(SceneManagerTest, AManagerThatGoesReleasesAndEmptiesTheScenesOthersKeep)
{
    // A baseline, since the fixture already has a hold of its own.
    const int32_t holders = SceneNodePools::Holders();
    SceneRef kept;
    SharedPtr<CountingEntity> square;
    {
        SceneManager own { SceneManager::Services {} };
        // The copy outlives the manager at the end of this block, so what the manager's destructor
        // did to the scene can be checked.
        kept = own.CreateScene({}, 0, 0, 1, 1);
        ASSERT_TRUE(kept);
        square = PlaceSquare(*kept, 1, 0);
    }
    // The destructor both releases the GL objects and empties the scene, each exactly once.
    EXPECT_EQ(square->released, 1);
    EXPECT_EQ(square->disposed, 1);
    EXPECT_TRUE(kept->Rows().empty());
    EXPECT_EQ(square->Node()->parent, nullptr);
    // The scene holds the node pools while it has a root, and lets go with it.
    EXPECT_EQ(SceneNodePools::Holders(), holders + 1);
    kept.Reset();
    EXPECT_EQ(SceneNodePools::Holders(), holders);
}

TEST_F(SceneManagerTest, TheSceneKeepsItsUsualContentsInsideItsBlock)
{
    const SceneRef& made = manager.CreateScene({}, 0, 0, 0, 0);
    ASSERT_TRUE(made);
    Scene& scene = *made;
    const auto* begin = reinterpret_cast<const unsigned char*>(&scene);
    const auto* end = begin + sizeof(Scene);
    // Tells whether an address lies in the Scene object itself; the end is exclusive.
    auto inside = [&](const void* p) {
        const auto* at = static_cast<const unsigned char*>(p);
        return at >= begin && at < end;
    };
    // The registry's bucket array ends at its end slot.
    const auto bucketEnd = scene.pointLights.end().Slot();
    EXPECT_EQ(scene.pointLights.BucketCount(), Scene::kPointLightBuckets);
    EXPECT_TRUE(inside(bucketEnd - scene.pointLights.BucketCount()));
    EXPECT_TRUE(scene.pickCandidates.IsInline());
    EXPECT_TRUE(scene.changedAreas.IsInline());
    EXPECT_TRUE(scene.levelRecords.IsInline());
    EXPECT_EQ(scene.levelRecords.Size(), 4u);

    // Filling them to their inline room takes no heap block.
    SharedPtr<CountingEntity> entity = MakeHeapShared<CountingEntity>();
    // Read after the entity is made, so that its own heap block is not counted.
    const uint64_t before = SystemAllocator::ThreadAllocationCount();
    for (size_t i = 0; i < Scene::kPickCandidates; ++i)
        scene.pickCandidates.PushBack(entity);
    for (size_t i = 0; i < Scene::kChangedAreas; ++i)
        scene.changedAreas.PushBack(Scene::ChangedArea {0, int32_t(i), 0, 1, 1});
    for (uint32_t key = 0; key < Scene::kPointLightNodes; ++key)
        scene.pointLights.FindOrInsert(key).iterator->value = entity;
    EXPECT_EQ(SystemAllocator::ThreadAllocationCount(), before);
    EXPECT_TRUE(scene.pickCandidates.IsInline());
    EXPECT_TRUE(scene.changedAreas.IsInline());
    // The bucket array has not moved either, so filling the nodes caused no rehash onto the heap.
    EXPECT_TRUE(inside(scene.pointLights.end().Slot() - scene.pointLights.BucketCount()));
    // One more of each goes to the heap.
    scene.pickCandidates.PushBack(entity);
    // Keys 0 to kPointLightNodes - 1 are taken, so this key is new and needs one node more than
    // the scene has room for.
    scene.pointLights.FindOrInsert(Scene::kPointLightNodes).iterator->value = entity;
    EXPECT_FALSE(scene.pickCandidates.IsInline());
    EXPECT_GT(SystemAllocator::ThreadAllocationCount(), before);
    manager.ResetScenes();
    // The reset also drops the references that had moved to the heap.
    EXPECT_EQ(entity.UseCount(), 1);
}

// Only the second creation is measured, so blocks that are taken once and then reused do not
// disturb the count.
TEST_F(SceneManagerTest, CreatingASceneAllocatesTheBlockAndTheRowsOnly)
{
    (void)manager.CreateScene({}, 0, 0, SceneManager::kDefaultMaxSquareX, SceneManager::kDefaultMaxSquareZ);
    const uint64_t before = SystemAllocator::ThreadAllocationCount();
    const SceneRef& scene =
        manager.CreateScene({}, 0, 0, SceneManager::kDefaultMaxSquareX, SceneManager::kDefaultMaxSquareZ);
    ASSERT_TRUE(scene);
    // The block, the row array and one cell array per row; the root comes from the node pool.
    // Besides them only the lighting request queue the scene owns and its three reserved arrays.
    EXPECT_EQ(SystemAllocator::ThreadAllocationCount() - before, 1u + 1u + 99u + 4u);
}

// A device on a pbuffer context of this thread, as the client's start makes it.
class SceneManagerDeviceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // SDL reads this when its video part starts, so it has to be set before the context is
        // created. The last argument replaces a value that is already set.
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        ASSERT_TRUE(SceneNodePools::Acquire());
        device = &RenderDevice::CreateSingleton();
        RenderContextDesc desc;
        desc.width = 16;
        desc.height = 16;
        std::string failure;
        auto made = RenderContext::Create(desc, failure);
        ASSERT_TRUE(made) << failure;
        device->SetMainContext(std::move(made));
        // A skip here leaves out the test body, but gtest still calls TearDown, so the device and
        // the pools are given back.
        if (!device->Caps().pixelBufferObjects || !device->Caps().bufferRecycling)
            GTEST_SKIP() << "the device recycles no pixel-buffer objects";
    }
    void TearDown() override
    {
        // The pool goes first, while the device and the context its buffers belong to still exist.
        // It also leaves the next test without a pool.
        PixelUnpackBufferPool::DestroyInstance();
        RenderDevice::DestroySingleton();
        SceneNodePools::Release();
    }

    // Pooled buffers by capacity.
    static std::map<uint32_t, size_t> PooledSizes()
    {
        std::map<uint32_t, size_t> sizes;
        // Asks for the pool without making one; if there is none the map stays empty. Only the six
        // listed capacities are seen, so a buffer of another size shows up in the entry count
        // alone.
        if (PixelUnpackBufferPool* pool = PixelUnpackBufferPool::Existing()) {
            for (uint32_t size : {262144u, 331776u, 1048576u, 1183744u, 1327104u, 4734976u})
                sizes[size] = pool->Ages(size).size();
        }
        return sizes;
    }

    // Changes what the device reports, not what it can do. Call it before a manager is built,
    // because the constructor decides by these values.
    void SetCompressedFamilies(bool s3tc, bool etc2, bool pixelBuffers = true)
    {
        DeviceCapabilities caps = device->Caps();
        caps.s3tc = s3tc;
        caps.etc2 = etc2;
        caps.pixelBufferObjects = pixelBuffers;
        device->SetCaps(caps);
    }

    RenderDevice* device = nullptr;
};

TEST_F(SceneManagerDeviceTest, ConstructionFillsTheStagingPoolWith118Buffers)
{
    // One compressed family is enough: ETC2 alone here, S3TC alone in the restore test further
    // down.
    SetCompressedFamilies(false, true);
    SceneManager manager { SceneManager::Services {} };
    EXPECT_TRUE(static_cast<GpuResource&>(manager).IsRegistered());
    const std::map<uint32_t, size_t> expected {{262144u, 70}, {331776u, 40}, {1048576u, 3},
                                               {1183744u, 2}, {1327104u, 2}, {4734976u, 1}};
    EXPECT_EQ(PooledSizes(), expected);
    // 70 + 40 + 3 + 2 + 2 + 1 is 118, so no buffer of an unlisted size is in the pool.
    EXPECT_EQ(PixelUnpackBufferPool::Instance().EntryCount(), 118u);
}

TEST_F(SceneManagerDeviceTest, WithoutAnInitialisedDeviceNothingIsPrewarmed)
{
    SetCompressedFamilies(true, true);
    // A device whose capabilities were never probed.
    DeviceCapabilities caps = device->Caps();
    const DeviceCapabilities probed = caps;
    caps.rendererText = String();
    device->SetCaps(caps);
    SceneManager::PrewarmPixelUploadBuffers();
    // No pool at all counts as an empty one.
    EXPECT_EQ(PixelUnpackBufferPool::Existing() ? PixelUnpackBufferPool::Existing()->EntryCount() : 0u, 0u);
    // A device without its main context.
    device->SetCaps(probed);
    std::unique_ptr<RenderContext> main = device->TakeMainContext();
    SceneManager::PrewarmPixelUploadBuffers();
    EXPECT_EQ(PixelUnpackBufferPool::Existing() ? PixelUnpackBufferPool::Existing()->EntryCount() : 0u, 0u);
    device->SetMainContext(std::move(main));
    // The same call fills the pool once both conditions hold, which shows that the two empty
    // results above came from the conditions.
    SceneManager::PrewarmPixelUploadBuffers();
    EXPECT_EQ(PixelUnpackBufferPool::Instance().EntryCount(), 118u);
}

TEST_F(SceneManagerDeviceTest, WithoutPixelBuffersOrACompressedFamilyNothingIsPrewarmed)
{
    struct Case {
        bool s3tc;
        bool etc2;
        bool pixelBuffers;
    };
    // The first case has pixel buffers but no compressed family, the second both families but no
    // pixel buffers; either lack is enough to prevent the fill.
    for (const Case& c : {Case {false, false, true}, Case {true, true, false}}) {
        SCOPED_TRACE(testing::Message() << c.s3tc << c.etc2 << c.pixelBuffers);
        SetCompressedFamilies(c.s3tc, c.etc2, c.pixelBuffers);
        SceneManager manager { SceneManager::Services {} };
        // The restore checks the capabilities again, so it must not add what the constructor left
        // out.
        manager.OnDeviceReset(1);
        EXPECT_EQ(PixelUnpackBufferPool::Existing() ? PixelUnpackBufferPool::Existing()->EntryCount() : 0u, 0u);
    }
    // A device that takes them gets them again on a restore.
    SetCompressedFamilies(true, false, false);
    // Built while pixel buffers are reported as absent, so the constructor adds nothing and all
    // 118 come from the restore.
    SceneManager manager { SceneManager::Services {} };
    SetCompressedFamilies(true, false, true);
    manager.OnDeviceReset(1);
    EXPECT_EQ(PixelUnpackBufferPool::Instance().EntryCount(), 118u);
}

TEST_F(SceneManagerTest, TheLoaderIsBusyBelowStateThreeAndAnEmptiedSceneHoldsNone)
{
    SceneRef kept = manager.CreateScene({}, 0, 0, 1, 1);
    ASSERT_TRUE(kept);
    // IsLoaderBusy has to cope with a null loader, and answers false for it.
    EXPECT_FALSE(kept->IsLoaderBusy()) << "a new scene holds no loader";

    kept->loader = std::make_unique<SceneLoader>();
    struct Row {
        int32_t state;
        bool busy;
    };
    // The rule is a plain comparison with 3, so -1 is busy and INT32_MAX is not.
    const Row rows[] = {
        { 0, true }, { 1, true }, { 2, true }, { 3, false }, { 4, false }, { -1, true }, { INT32_MAX, false },
    };
    for (const Row& row : rows) {
        kept->loader->SetState(row.state);
        EXPECT_EQ(kept->IsLoaderBusy(), row.busy) << row.state;
    }

    // A new scene empties the old one, which lets its unfinished loader go.
    kept->loader->SetState(1);
    ASSERT_TRUE(manager.CreateScene({}, 0, 0, 1, 1));
    EXPECT_EQ(kept->loader, nullptr);
    EXPECT_FALSE(kept->IsLoaderBusy());
}

} // namespace
} // namespace hvn

namespace hvn {
namespace {

TEST_F(SceneManagerTest, EachSceneOwnsARenderStateThatTheResetEmptiesFirstAndThatGoesBeforeItsHierarchy)
{
    // The render states keep references to these three, so they are declared before every scene
    // and manager that could outlive them.
    std::vector<std::string> log;
    const CountingEntity* watched = nullptr;
    Scene* watchedScene = nullptr;
    std::vector<Renderer*> builtFor;
    SceneManager::Services services;
    // The factory below only records this address and nothing in the test reads through it; what
    // matters is that the manager passes it on unchanged.
    services.renderer = reinterpret_cast<Renderer*>(uintptr_t(0x40));
    // Captures by reference, so each state made here sees the later values of watched and
    // watchedScene.
    services.renderStateFactory = [&](Renderer* renderer) -> std::unique_ptr<SceneRenderStateBase> {
        builtFor.push_back(renderer);
        return std::make_unique<LoggingSceneRenderState>(log, watched, watchedScene);
    };

    // The manager's reset: the state is emptied before any square is disposed, once per reset,
    // and the scene that another holder keeps keeps its state until it goes.
    SceneRef kept;
    SharedPtr<CountingEntity> square;
    {
        SceneManager own { services };
        kept = own.CreateScene({}, 0, 0, 1, 1);
        ASSERT_TRUE(kept);
        // One scene, one call of the factory.
        EXPECT_EQ(builtFor, (std::vector<Renderer*> {services.renderer}));
        ASSERT_NE(kept->RenderState(), nullptr);
        square = PlaceSquare(*kept, 1, 1);
        // Set after the scene was made and before the reset, so the log line carries the real
        // disposal count.
        watched = square.Get();
        own.ResetScenes();
        // The 0 was logged inside Empty, and the square stands at 1 afterwards, which fixes the
        // order: state first, squares second.
        EXPECT_EQ(log, (std::vector<std::string> {"made", "empty, square disposed 0"}));
        EXPECT_EQ(square->disposed, 1);
        EXPECT_NE(kept->RenderState(), nullptr);
    }
    // The manager had already let the scene go in its reset, so its destruction adds neither a
    // second emptying nor the end of the state.
    EXPECT_EQ(log.size(), 2u);
    kept.Reset();
    // No scene is watched yet, so the state's destructor logs 0 without looking at a hierarchy.
    EXPECT_EQ(log.back(), "gone under 0");

    // A scene destroyed while its hierarchy is full: the state, whose items hold the entities'
    // models, goes while the square still hangs under the root.
    log.clear();
    SceneSetup setup;
    setup.renderStateFactory = services.renderStateFactory;
    setup.maxSquareX = 1;
    setup.maxSquareZ = 1;
    // Made without a manager, so no reset runs first and the destructor alone has to take the full
    // scene apart.
    SceneRef alone = MakeHeapShared<Scene>(setup);
    ASSERT_TRUE(alone);
    // The state reads the root through this pointer while the scene is being destroyed, which
    // works only as long as the state goes before the root.
    watchedScene = alone.Get();
    SharedPtr<CountingEntity> held = PlaceSquare(*alone, 0, 1);
    alone.Reset();
    // There is no entry for Empty: destroying a scene drops its state without emptying it first.
    EXPECT_EQ(log, (std::vector<std::string> {"made", "gone under 1"}));
    // The square outlives the scene, so its node must not keep a parent that is gone.
    EXPECT_EQ(held->Node()->parent, nullptr);

    // Without a factory a scene has no render state, and its reset and destruction need none.
    SceneManager plain { SceneManager::Services {} };
    const SceneRef& bare = plain.CreateScene({}, 0, 0, 0, 0);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->RenderState(), nullptr);
}

} // namespace
} // namespace hvn
