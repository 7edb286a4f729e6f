// One world-tick update of 500 placed item stacks (ground read at the tile centre, square
// lighting, overlay list) against 500 bare ground-height reads at the same tile centres, with the
// share of the 20 ms tick it takes and a check that placed stacks allocate nothing; and the icon
// passes of 8 hint icons and 50 markers against projecting the same 58 points in a plain loop,
// and against a minimal GL frame (clear and finish on a small pbuffer context) of the same run.

#include "BenchContext.h"
#include "BenchRatio.h"

#include "core/Allocator.h"
#include "core/HeapShared.h"
#include "gl/GlFunctions.h"
#include "models/Model.h"
#include "models/ModelInstance.h"
#include "scene/HintManager.h"
#include "scene/ItemStackEntity.h"
#include "scene/MapSquare.h"
#include "scene/MarkerEntity.h"
#include "scene/Scene.h"
#include "scene/SceneManager.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"
#include "scene/TerrainEntity.h"
#include "scene/WorldEntityTestSupport.h"

#include <GL/glew.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>


namespace {

using namespace hvn;

// Builds small worlds by hand and times two kinds of entity work on them. A World owns the scene,
// its map squares and the scene nodes; PlaceStacks and IconScene add entities to it and hand their
// nodes to its list, so the World has to outlive them. Entities are brought to their settled,
// placed state before timing starts, and the timed loops then repeat their update or submission.
// The reference functions walk the same coordinates without the entities. Before the registered
// pairs run, main prints a separate report on the cost of one tick.
constexpr int32_t kStacks = 500;
constexpr int32_t kHints = 8;
constexpr int32_t kMarkers = 50;

// Answers the stacks' questions with fixed values, so an update's cost does not depend on stored
// item data or a screen. No model can be had through it, which is why PlaceStacks sets the models
// itself.
class StackServices final : public FakeWorldServices<ItemStackServices> {
public:
    bool GetItemTraits(int32_t itemId, ItemStackTraits& out) override
    {
        // The third trait follows the id's lowest bit. A stack holds three consecutive ids, so it
        // mixes both cases: stack 0 has items 1, 2 and 3, of which 1 and 3 set it.
        out = {itemId, false, (itemId & 1) != 0, false};
        return true;
    }
    uint32_t HighlightStyleMode(int32_t) const override { return 2; }
    bool ModeOneHighlighting() const override { return false; }
    bool ResolveScreen(SceneView*, StackScreenView&) override { return false; }
    // The stacks here are timed without models.
    ArchiveStatus RequestItemModel(int32_t, int32_t, AssetHandle&) override { return ArchiveStatus::NotFound; }
};

// Markers and hints through the tests' stand-ins.
using MarkerServicesImpl = StillMarkerServices<>;
using HintServicesImpl = FixedIconHintServices;
using NoTargets = NoHintTargets;

// A 4 x 4-square scene with settled flat terrain everywhere.
struct World {
    World()
    {
        (void)SceneNodePools::Acquire();
        // The last two arguments are the highest square indices, not counts: 0 to 3 on both axes
        // gives the 16 squares that the loops below fill.
        scene = manager.CreateScene({}, 0, 0, 3, 3);
        for (int32_t x = 0; x < 4; ++x) {
            for (int32_t z = 0; z < 4; ++z) {
                SceneNode* node = AllocateSceneNode(0);
                nodes.push_back(node);
                SharedPtr<MapSquare> square = MakeMapSquare(node, scene, x, z, {});
                SceneNode* terrainNode = AllocateSceneNode(0);
                nodes.push_back(terrainNode);
                square->terrain = MakeTerrainEntity(terrainNode, SceneRef(), {});
                // The current and the target band are equal, so the terrain has no change of
                // detail pending.
                square->terrain->detailBand = 0;
                square->terrain->targetDetailBand = 0;
                // The four levels get equal grids: height 120 throughout and no tile flags set.
                // Ground reads therefore meet the same height wherever a stack stands.
                for (int32_t level = 0; level < 4; ++level) {
                    square->terrain->heightGrids.push_back(
                        MakeHeapShared<TerrainHeightGrid>(66, std::vector<int32_t>(66, 120)));
                    square->terrain->tileFlagGrids.push_back(
                        MakeHeapShared<TerrainByteGrid>(66, std::vector<uint8_t>(66, 0)));
                }
                square->terrain->alternateGroundGrid =
                    MakeHeapShared<TerrainHeightGrid>(66, std::vector<int32_t>(66, 120));
                // The cell is used without a null check, so x and z must stay inside the bounds
                // given to CreateScene. Setting the square and the Ready status by hand takes the
                // place of loading it from an archive.
                MapSquareCell* cell = scene->FindMapSquareCell(x, z);
                cell->square = square;
                cell->status = ArchiveStatus::Ready;
                scene->window.push_back({x, z, 1, 0});
                squares.push_back(square);
            }
        }
    }
    // The order matters. Stacks go first, as they were made with the scene and with raw node
    // pointers; then this scene reference, the manager's scenes and the squares. The nodes are
    // released after the entities that use them, and the pools they were allocated from come last,
    // matching the Acquire in the constructor.
    ~World()
    {
        stacks.clear();
        scene = SceneRef();
        manager.ResetScenes();
        squares.clear();
        for (SceneNode* node : nodes)
            SceneNode::Release(node);
        SceneNodePools::Release();
    }
    // Declared ahead of the scene reference, so it exists before the constructor body creates the
    // scene and is destroyed after the members below it.
    SceneManager manager {SceneManager::Services {}};
    SceneRef scene;
    std::vector<SharedPtr<MapSquare>> squares;
    // Raw pointers that the destructor releases. Code that allocates a node for this world must
    // add it here, or nothing gives it back.
    std::vector<SceneNode*> nodes;
    std::vector<SharedPtr<ItemStackEntity>> stacks;
};

// 500 stacks of three different items each, placed.
void PlaceStacks(World& world, StackServices& services)
{
    // Item ids start at i + 1, so neighbouring stacks share two of their three items: stack 0
    // holds 1, 2, 3 and stack 1 holds 2, 3, 4.
    for (int32_t i = 0; i < kStacks; ++i) {
        SceneNode* node = AllocateSceneNode(0);
        world.nodes.push_back(node);
        world.scene->Root()->AddChild(*node);
        // Two rows of 250 tiles, 512 units to a tile and 50 tiles apart. Stack 249 stands at x
        // 127488, z 0; stack 250 at x 0, z 25600. The largest x is tile 249, inside the 256 tiles
        // that four squares of 64 span, so no stack falls off the terrain.
        const Vector3f at {float((i % 250) * 512), 0.0f, float((i / 250) * 512 * 50)};
        SharedPtr<ItemStackEntity> stack = ItemStackEntity::Make(node, world.scene, &services, 0, at);
        for (int32_t item = 1; item <= 3; ++item)
            stack->AddEntry(item + i, 1);
        // Done once all three entries are in and before the visible ones are asked for, since the
        // loop below gives models to just those entries.
        stack->OrderLayers();
        // The models are empty apart from their bounds, 40 units wide and deep and 30 high, which
        // give the stack an extent without any mesh data.
        for (ItemStackEntry& entry : stack->VisibleEntries()) {
            entry.model = MakeHeapShared<Model>();
            entry.model->bounds.min = {-20, 0, -20, 0};
            entry.model->bounds.max = {20, 30, 20, 0};
        }
        // The first update runs here, outside any timing, so that placing the stack and whatever
        // it sets up once are not charged to the measured updates. It uses tick 0; the timed loops
        // start from 1.
        stack->Update(nullptr, 0, Matrix44());
        world.stacks.push_back(stack);
    }
}

// Guards the result: a stack that is not placed might take a different path through Update, and
// its time would say nothing about placed stacks.
bool AllPlaced(const World& world)
{
    for (const auto& stack : world.stacks)
        if (!stack->IsPlaced())
            return false;
    return true;
}

void KilnStackUpdate(benchmark::State& state)
{
    World world;
    StackServices services;
    PlaceStacks(world, services);
    if (!AllPlaced(world)) {
        state.SkipWithError("stacks were not placed");
        return;
    }
    const Matrix44 parent;
    int32_t tick = 0;
    // Read after placement, so allocations made while building the world do not count against the
    // updates.
    const uint64_t before = SystemAllocator::AllocationCount();
    for (auto _ : state) {
        // Emptied every round, as the world tick would start with a fresh list; otherwise it would
        // grow with each round and its growth could show up as allocations.
        services.overlays.Clear();
        for (auto& stack : world.stacks)
            stack->Update(nullptr, ++tick, parent);
    }
    // A single allocation in the whole run marks the benchmark as failed, so the rule that placed
    // stacks allocate nothing is checked here and not just reported.
    if (SystemAllocator::AllocationCount() != before)
        state.SkipWithError("placed stacks allocated during their updates");
}

// Uses a world of its own with no stacks in it. The coordinates are those of PlaceStacks plus 256,
// half a tile, which moves the read from the tile's corner to its centre.
void ReferenceGroundReads(benchmark::State& state)
{
    World world;
    for (auto _ : state) {
        int64_t sum = 0;
        for (int32_t i = 0; i < kStacks; ++i) {
            int32_t height = 0;
            (void)world.scene->GetGroundHeight(height, 0, (i % 250) * 512 + 256, (i / 250) * 512 * 50 + 256, 1, 2);
            sum += height;
        }
        benchmark::DoNotOptimize(sum);
    }
}

WorldViewInfo MakeView()
{
    // The scale keeps the icons on screen. Marker x runs from -1500 to 1440, which becomes -0.3 to
    // 0.288, and the largest z, 1960, becomes 0.392; all lie well inside the range from -1 to 1.
    // Coordinates beyond 5000 would leave it.
    WorldViewInfo view;
    view.flags = WorldViewInfo::kFlagOverlay;
    view.viewportWidth = 1920;
    view.viewportHeight = 1080;
    view.viewProjection.m[0] = 0.0002f;
    view.viewProjection.m[5] = 0.0002f;
    view.viewProjection.m[10] = 0.0002f;
    return view;
}

// Markers and hints ready to be submitted. They keep pointers to the service members here, so an
// IconScene must stay where it was built, and it must be destroyed before the World that releases
// its nodes.
struct IconScene {
    explicit IconScene(World& world)
    {
        for (int32_t i = 0; i < kMarkers; ++i) {
            SceneNode* node = AllocateSceneNode(0);
            world.nodes.push_back(node);
            world.scene->Root()->AddChild(*node);
            markers.push_back(std::make_unique<MarkerEntity>(node, world.scene, &markerServices, 0, 0));
            markers.back()->SetIcon({SpriteRef::MakeShared(2, SharedPtr<SpriteAtlasPage>(), 0), 32, 32});
            markers.back()->SetPosition({float(i * 60 - 1500), 0.0f, float(i * 40)});
        }
        for (int32_t i = 0; i < kHints; ++i) {
            SceneNode* owner = AllocateSceneNode(1);
            world.nodes.push_back(owner);
            world.scene->Root()->AddChild(*owner);
            characters.push_back(std::make_unique<SceneEntity>(owner, world.scene, 1, 0));
            // A raw link from the node to its character; the characters list keeps the object
            // alive for as long as the hints need it.
            owner->owner = characters.back().get();
            owner->SetLocalPosition({float(i * 300 - 1200), 0.0f, float(i * 100)});
            SceneNode* node = AllocateSceneNode(0);
            world.nodes.push_back(node);
            // The hint's node hangs below the character's node, so it takes its position from
            // there and needs none of its own.
            owner->AddChild(*node);
            HintTarget target;
            target.type = int32_t(HintTargetType::Npc);
            hints.push_back(std::make_unique<HintIconEntity>(node, world.scene, &hintServices, &targets, target, 0, 1000));
        }
        // Icon and target height are set after the hints are built but before the first submission
        // below, which is the first time they are needed for drawing.
        hintServices.icon = {SpriteRef::MakeShared(1, SharedPtr<SpriteAtlasPage>(), 0), 24, 24};
        targets.height = 200.0f;
        submission.view = MakeView();
        for (auto& hint : hints)
            hint->SubmitForRender(submission); // placed
    }
    ~IconScene()
    {
        // Hints go before the characters they point at. The nodes themselves stay in the world's
        // list and are released there.
        hints.clear();
        characters.clear();
        markers.clear();
    }
    MarkerServicesImpl markerServices;
    HintServicesImpl hintServices;
    NoTargets targets;
    std::vector<std::unique_ptr<MarkerEntity>> markers;
    std::vector<std::unique_ptr<SceneEntity>> characters;
    std::vector<std::unique_ptr<HintIconEntity>> hints;
    ViewedSubmission submission;
};

void KilnIconPasses(benchmark::State& state)
{
    World world;
    IconScene icons(world);
    uint64_t now = 0;
    size_t drawn = 0;
    for (auto _ : state) {
        // Frames of 16 ms run against ticks of 20 ms, so the tick sometimes stands still between
        // two passes: times 16, 32, 48, 64, 80 and 96 give ticks 0, 1, 2, 3, 4 and 4.
        now += 16;
        icons.markerServices.now = now;
        icons.hintServices.tick = int32_t(now / 20);
        for (auto& marker : icons.markers)
            marker->SubmitForRender(icons.submission);
        for (auto& hint : icons.hints)
            hint->SubmitForRender(icons.submission);
        // The recorded draws are counted and then cleared, so the lists do not grow over the run
        // and the cost of a pass stays level.
        drawn += icons.markerServices.canvas.draws.size() + icons.hintServices.canvas.draws.size();
        icons.markerServices.canvas.draws.clear();
        icons.hintServices.canvas.draws.clear();
    }
    benchmark::DoNotOptimize(drawn);
    // Catches a setup in which the icons are all culled or hidden, which would make the passes
    // look cheap. One draw in the whole run satisfies it.
    if (drawn == 0)
        state.SkipWithError("no icon was drawn");
}

void ReferenceProjectPoints(benchmark::State& state)
{
    const WorldViewInfo view = MakeView();
    std::vector<Vector3f> points;
    // The x and z values repeat the formulas in IconScene and have to change along with them; the
    // heights are constants.
    for (int32_t i = 0; i < kMarkers; ++i)
        points.push_back({float(i * 60 - 1500), 300.0f, float(i * 40)});
    for (int32_t i = 0; i < kHints; ++i)
        points.push_back({float(i * 300 - 1200), 200.0f, float(i * 100)});
    for (auto _ : state) {
        float sum = 0.0f;
        for (const Vector3f& p : points) {
            const Vector4f c = Matrix44::Transform({p.x, p.y, p.z, 1.0f}, view.viewProjection);
            // Maps clip space to 1920 by 1080 pixels with y pointing down. With w at 1, an x of
            // 0.288 gives 1.288 * 960, about 1236.
            sum += (c.x / c.w + 1.0f) * 960.0f + (1.0f - c.y / c.w) * 540.0f;
        }
        benchmark::DoNotOptimize(sum);
    }
}

void ReferenceClearFrame(benchmark::State& state)
{
    // The context must exist before the render device is asked for its main context below, and it
    // lives until the function returns.
    bench::DirectMainContext main;
    if (!main.Ok()) {
        state.SkipWithError(main.Failure());
        return;
    }
    const GlFunctions& gl = RenderDevice::Get()->MainContext()->Gl();
    for (auto _ : state) {
        gl.ClearColor(0, 0, 0, 1);
        gl.Clear(GL_COLOR_BUFFER_BIT);
        // Waits until the clear is complete; without it the loop would time little more than
        // queueing the commands.
        gl.Finish();
    }
}

void ReportTickShare()
{
    World world;
    StackServices services;
    PlaceStacks(world, services);
    const Matrix44 parent;
    constexpr int32_t kTicks = 2000;
    const uint64_t before = SystemAllocator::AllocationCount();
    const auto start = std::chrono::steady_clock::now();
    // All the stacks get the same tick here, as in a real world tick, whereas KilnStackUpdate
    // moves the tick on for every single stack.
    for (int32_t tick = 1; tick <= kTicks; ++tick) {
        services.overlays.Clear();
        for (auto& stack : world.stacks)
            stack->Update(nullptr, tick, parent);
    }
    const double micros =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / kTicks;
    // Dividing by 200 turns microseconds into a percentage of 20,000 microseconds: 100 us is 0.5
    // %. The overlay count is that of the last tick, since the list is cleared at the start of
    // each.
    std::printf("update of %d placed item stacks: %.1f us per tick, %.3f%% of the 20 ms tick; %llu allocations "
                "in %d ticks; %zu models in the overlay list; all placed: %s\n",
                kStacks, micros, micros / 200.0,
                static_cast<unsigned long long>(SystemAllocator::AllocationCount() - before), kTicks,
                services.overlays.Size(), AllPlaced(world) ? "yes" : "no");
}

} // namespace

int main(int argc, char** argv)
{
    // Runs ahead of the benchmark library, so the report is printed whatever the command line
    // selects.
    ReportTickShare();
    hvn::bench::RegisterPair("ItemStackUpdate500", KilnStackUpdate, ReferenceGroundReads);
    hvn::bench::RegisterPair("HintAndMarkerIcons58", KilnIconPasses, ReferenceProjectPoints);
    // The icon passes are registered a second time, to be set against a GL frame as well as
    // against the plain projection.
    hvn::bench::RegisterPair("IconsVsMinimalGlFrame", KilnIconPasses, ReferenceClearFrame);
    return hvn::bench::RunPairs(argc, argv);
}
