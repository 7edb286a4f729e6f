// The map view's drawing step on a frame with nothing left to draw: the 16 squares of the window
// are all complete, so the step only walks its lists and gathers the squares' icons. The
// reference is the same step over an empty window, the least a frame of the minimap can cost.
// The target is a ratio of at most 1.1.
//
// The second pair is the whole minimap frame (MapView::Update: window, zoom, re-check, drawing
// step when something is left, composition) once the window's 16 squares are drawn, against the
// same frame over a scene whose grid holds no square at all.
#include "BenchRatio.h"

#include "renderer/map/MapView.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace hvn;

class NoDefinitions final : public MapDefinitionSource {
public:
    bool FindObject(int32_t, int32_t, MapObjectTraits&) override { return false; }
    bool FindMapScene(int32_t, MapSceneTraits&) override { return false; }
    bool GetSprite(int32_t, MapSceneSprite&) override { return false; }
    SharedRef<MapElementDefinition> FindElement(int32_t) override { return {}; }
    VariableReader* Variables() override { return nullptr; }
    SharedRef<MapElementDefinition> ResolveTransform(const MapElementDefinition&) override { return {}; }
    bool GetElementSprite(const MapElementDefinition&, MapSceneSprite&) override { return false; }
};

// Every square is present, drawn and empty.
class SettledScene final : public MapSceneSource {
public:
    Cell GetCell(int32_t, int32_t) override { return Cell::Square; }
    MapDrawableStatus Terrain(int32_t, int32_t) override { return {true, true, false, true, 0, 0, 0}; }
    void RenderTerrain(int32_t, int32_t, int32_t, const RenderView&) override {}
    bool CollectEntityIcons(int32_t, int32_t, std::vector<MapEntityIcon>&) override { return true; }
    std::span<const MapPlacement> Placements(int32_t, int32_t) override { return {}; }
    MapDrawableStatus Bucket(int32_t, int32_t, int32_t, int32_t) override { return {}; }
    void RenderBucket(int32_t, int32_t, int32_t, int32_t, int32_t, const RenderView&) override {}
    int32_t TileFlags(int32_t, int32_t, int32_t) override { return -1; }
    bool IsVisibleOnLevel(int32_t, int32_t, int32_t, int32_t) override { return true; }
    int32_t SceneryThreshold() override { return 4; }
    void BeginSquareLighting(const SunlightState&) override {}
    void EndSquareLighting() override {}
};

// A scene whose grid holds no square: every record of the window is complete at once.
class NoSquares final : public MapSceneSource {
public:
    Cell GetCell(int32_t, int32_t) override { return Cell::Empty; }
    MapDrawableStatus Terrain(int32_t, int32_t) override { return {}; }
    void RenderTerrain(int32_t, int32_t, int32_t, const RenderView&) override {}
    bool CollectEntityIcons(int32_t, int32_t, std::vector<MapEntityIcon>&) override { return true; }
    std::span<const MapPlacement> Placements(int32_t, int32_t) override { return {}; }
    MapDrawableStatus Bucket(int32_t, int32_t, int32_t, int32_t) override { return {}; }
    void RenderBucket(int32_t, int32_t, int32_t, int32_t, int32_t, const RenderView&) override {}
    int32_t TileFlags(int32_t, int32_t, int32_t) override { return -1; }
    bool IsVisibleOnLevel(int32_t, int32_t, int32_t, int32_t) override { return true; }
    int32_t SceneryThreshold() override { return 4; }
    void BeginSquareLighting(const SunlightState&) override {}
    void EndSquareLighting() override {}
};

// No map elements anywhere.
class NoAreas final : public MapElementAreas {
public:
    SquareKind Square(int32_t, int32_t, int32_t, ZoneTable&) override { return SquareKind::None; }
    bool AreaElements(int32_t, int32_t, std::span<const MapAreaElement>& out) override
    {
        out = {};
        return true;
    }
};

class NullCanvas final : public MapCanvas {
public:
    void BeginTarget(FrameBuffer*, int32_t) override {}
    void EndTarget() override {}
    void DrawLine(uint32_t, float, float, float, float, float) override {}
    void DrawSprite(const MapSceneSprite&, int32_t, int32_t, int32_t, int32_t, uint32_t) override {}
    void DrawRotatedQuad(GpuTexture*, int32_t, int32_t, int32_t, int32_t, float, float, float, float, uint32_t, float,
                         float, float) override
    {
    }
    void FillPolygon(std::span<const Point>, std::span<const int32_t>, uint32_t) override {}
    void Flush() override {}
};

void RunIdleFrames(benchmark::State& state, bool withSquares)
{
    NoDefinitions definitions;
    SettledScene scene;
    NullCanvas canvas;
    MapView view(nullptr, definitions, canvas, 200, 200, 4);
    const float x = 10 * 32768 + 100;
    const float z = 20 * 32768 + 100;
    view.ApplyWindow(0, x, 0.0f, z);
    view.position = MapViewState {0, x, 0.0f, z};
    if (withSquares) {
        view.ResetSquares(view.Centre(), 10, 20);
        // Two frames complete the 16 squares.
        view.DrawSquares(1, scene, view.Centre());
        view.DrawSquares(2, scene, view.Centre());
        if (!view.Pending().IsEmpty() || view.Finished().Size() != 16) {
            state.SkipWithError("the window did not complete");
            return;
        }
    }
    int32_t stamp = 3;
    for (auto _ : state) {
        view.DrawSquares(stamp++, scene, view.Centre());
        benchmark::DoNotOptimize(view.EntityIcons().data());
    }
}

void RunIdleUpdates(benchmark::State& state, MapSceneSource& scene)
{
    NoDefinitions definitions;
    NoAreas areas;
    NullCanvas canvas;
    MapView view(nullptr, definitions, canvas, 200, 200, 4);
    MapView::FrameInputs in;
    in.componentWidth = 200;
    in.componentHeight = 200;
    in.level = 0;
    in.x = 10 * 32768 + 100;
    in.z = 20 * 32768 + 100;
    in.mapReady = true;
    // A few frames make the window and draw its squares; then there is nothing left to draw.
    for (int32_t frame = 1; frame <= 4; ++frame) {
        in.frames = frame;
        (void)view.Update(in, scene, areas);
    }
    if (view.contentChanged || !view.Pending().IsEmpty() || view.Finished().Size() != 16) {
        state.SkipWithError("the window did not complete");
        return;
    }
    for (auto _ : state) {
        ++in.frames;
        benchmark::DoNotOptimize(view.Update(in, scene, areas));
    }
}

void IdleUpdateKiln(benchmark::State& state)
{
    SettledScene scene;
    RunIdleUpdates(state, scene);
}

void IdleUpdateReference(benchmark::State& state)
{
    NoSquares scene;
    RunIdleUpdates(state, scene);
}

void IdleFrameKiln(benchmark::State& state)
{
    RunIdleFrames(state, true);
}

void IdleFrameReference(benchmark::State& state)
{
    RunIdleFrames(state, false);
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("IdleFrame", IdleFrameKiln, IdleFrameReference);
    hvn::bench::RegisterPair("IdleUpdate", IdleUpdateKiln, IdleUpdateReference);
    return hvn::bench::RunPairs(argc, argv);
}
