// The minimap's frame on llvmpipe: a 180 x 180 minimap over a window of 4 x 4 squares, each
// with terrain and 40 walls, drawn once everything is in the map buffer (the turned buffer, the
// elements and the show into the screen) beside the same frame with a rebuild of the window
// (every square drawn into the map buffer again), both finished on the GPU; and the map view's
// update with nothing changed (the composition included) beside one rotated quad of the map
// buffer's size drawn into "mc" through the same canvas.
#include "BenchContext.h"
#include "BenchRatio.h"

#include "gl/FrameBuffer.h"
#include "gl/GpuTexture.h"
#include "gl/GlEnums.h"
#include "gl/PredefinedStates.h"
#include "gl/RecyclePools.h"
#include "gl/RenderTargetSet.h"
#include "gl/TextureDesc.h"
#include "gl/TextureFormat.h"
#include "renderer/Renderer.h"
#include "renderer/canvas/Canvas2D.h"
#include "renderer/map/MapCanvas2D.h"
#include "renderer/map/MapViewTestSupport.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "shaders/SourceProgramCache.h"
#include "ui/ComponentFactory.h"
#include "ui/InterfaceRecordTable.h"
#include "ui/InterfaceStore.h"
#include "ui/MinimapComponent.h"
#include "ui/MinimapTestSupport.h"
#include "ui/OverlayPainter.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

namespace {

using namespace hvn;

// Width and height of the square target that stands for the screen.
constexpr int32_t kScreenSize = 256;

// The record source given to the store: it never yields a component, since the only one needed is
// made through ComponentFactory.
ComponentPtr NoMinimapBenchRecords(InterfaceStore*, uint8_t, uint16_t) { return {}; }

// Builds the renderer, the scene and a minimap component, and draws them until they have settled.
// A step that fails returns early from the constructor and leaves ready false, so callers check
// ready before they touch anything else.
class MinimapBenchSetup {
public:
    MinimapBenchSetup()
    {
        // Mesa reads these variables when it loads its driver, so they have to be set before the
        // context is made. The last argument replaces values already in the environment, for the
        // whole process.
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("GALLIUM_DRIVER", "llvmpipe", 1);
        m_context = std::make_unique<bench::DirectMainContext>();
        if (!m_context->Ok())
            return;
        SourceProgramCache::Create();
        PredefinedStates::CreateInstance();
        renderer = Renderer::Create();
        if (!renderer)
            return;
        renderer->Effects().Enable(kEffectVertexTransforms2d);
        context = RenderDevice::Get()->MainContext();
        // The window around square (50, 50): 49..52 in both directions.
        definitions.objects[7] = MapObjectTraits {};
        for (int32_t x = 49; x < 53; ++x) {
            for (int32_t z = 49; z < 53; ++z) {
                test::SquareContent& square = scene.Square(x, z);
                // Both factors are odd, so the 40 placements of a square fall on different
                // positions: i = 10 lands on (6, 2). The closing 7 is the key under which the
                // object's traits were registered above.
                for (int32_t i = 0; i < 40; ++i)
                    square.placements.push_back(MapPlacement {(i * 7) % 64, (i * 13) % 64, 0, 0, i & 3, 7});
            }
        }
        // Two canvases over the same renderer canvas: this one goes to the minimap services, the
        // other directs Frame's output to the screen target.
        mapCanvas = std::make_unique<MapCanvas2D>(renderer->Canvas(), *context);
        screenCanvas = std::make_unique<MapCanvas2D>(renderer->Canvas(), *context);
        // From here each object is handed a raw pointer to an earlier one (the services, then the
        // component services, then the store), so all of them have to outlive the component.
        services = std::make_unique<kiln_test::FakeMinimapServices>(definitions, *mapCanvas, scene, areas);
        services->targets = &renderer->SharedTargets();
        services->world = kiln_test::StandingWorld();
        componentServices = std::make_unique<kiln_test::MinimapComponentServices>(services.get());
        store = std::make_unique<InterfaceStore>(&records, NoMinimapBenchRecords);
        store->SetServices(componentServices.get());
        component = ComponentFactory::Create(store.get(), 0, MinimapComponent::kContentKind);
        if (!component)
            return;
        // No layout pass is run here, so the computed size is set by hand along with the plain
        // one.
        component->computedWidth = component->width = 180;
        component->computedHeight = component->height = 180;
        TextureDesc colour;
        colour.width = uint32_t(kScreenSize);
        colour.height = uint32_t(kScreenSize);
        colour.format = TextureFormatId::kRgba8;
        colour.samples = 1;
        // Taken from the shared targets; the destructor gives it back with Release.
        screen = renderer->SharedTargets().Acquire("minimap-bench-screen", GlEnum::Texture2D, colour, 1, TextureDesc {});
        painter = std::make_unique<Canvas2DOverlayPainter>(renderer->Canvas());
        // Until every square is in the map buffer.
        for (int frame = 0; frame < 20; ++frame)
            Frame();
        // Read after the frames above, when the component has had the chance to make its view.
        ready = screen && static_cast<MinimapComponent&>(*component).View() != nullptr;
    }
    // Also runs after a partial setup, when some of the pointers are still empty.
    ~MinimapBenchSetup()
    {
        // The component goes first, while the services, the store and the renderer it draws with
        // still exist.
        component.Reset();
        // The target has to go back while the renderer that owns the shared targets is alive.
        if (screen && renderer)
            renderer->SharedTargets().Release(screen);
        screen.Reset();
        painter.reset();
        renderer.reset();
        VertexBufferPool::DestroyInstance();
        IndexBufferPool::DestroyInstance();
        PredefinedStates::DestroyInstance();
        SourceProgramCache::Destroy();
        // The context goes after the renderer, the pools and the states, because GL objects can
        // only be deleted while their context exists.
        m_context.reset();
    }

    // Draws one complete frame of the component into the screen target and waits for it.
    void Frame()
    {
        // Advances the clock that the services hold, so each call counts as a new frame.
        services->clock.frames += 1;
        screenCanvas->BeginTarget(screen.Get(), kScreenSize);
        // Placed at 40, the 180 wide minimap ends at 220, inside the 256 of the screen.
        static_cast<MinimapComponent&>(*component).DrawWith(*painter, 40, 40);
        // Flushed before the target ends, so that batched drawing still lands in the screen.
        screenCanvas->Flush();
        screenCanvas->EndTarget();
        // Waits until the GPU is done; without it the time would cover little more than queueing
        // the commands.
        context->Gl().Finish();
    }

    bool ready = false;
    std::unique_ptr<Renderer> renderer;
    RenderContext* context = nullptr;
    test::TableDefinitions definitions;
    test::TableScene scene;
    test::TableAreas areas;
    std::unique_ptr<MapCanvas2D> mapCanvas;
    std::unique_ptr<MapCanvas2D> screenCanvas;
    std::unique_ptr<kiln_test::FakeMinimapServices> services;
    std::unique_ptr<kiln_test::MinimapComponentServices> componentServices;
    InterfaceRecordTable records;
    std::unique_ptr<InterfaceStore> store;
    ComponentPtr component;
    SharedPtr<FrameBuffer> screen;
    std::unique_ptr<Canvas2DOverlayPainter> painter;

private:
    std::unique_ptr<bench::DirectMainContext> m_context;
};

void MinimapFrame(benchmark::State& state, bool rebuild)
{
    MinimapBenchSetup setup;
    if (!setup.ready) {
        state.SkipWithError("no llvmpipe context or minimap");
        return;
    }
    for (auto _ : state) {
        // Asked for again before each frame, since one request would not keep the later frames
        // rebuilding. The call is static and names no particular view.
        if (rebuild)
            MapView::RequestRebuild();
        setup.Frame();
    }
}

// Calls the view's Update directly, without the component, on a view that the setup's frames have
// already filled.
void UpdateUnchanged(benchmark::State& state)
{
    MinimapBenchSetup setup;
    if (!setup.ready) {
        state.SkipWithError("no llvmpipe context or minimap");
        return;
    }
    MapView& view = *static_cast<MinimapComponent&>(*setup.component).View();
    // The size and position repeat those of the setup, so the window stays where it is and no new
    // squares come into it. Only the frame number changes between iterations.
    MapView::FrameInputs in;
    in.componentWidth = 180;
    in.componentHeight = 180;
    in.level = 0;
    in.x = setup.services->world.playerX;
    in.z = setup.services->world.playerZ;
    in.zoomValue = 1.0f;
    in.mapReady = true;
    // The same angle that OneRotatedQuad passes, so both sides turn the buffer equally.
    in.yaw = 0.5f;
    for (auto _ : state) {
        in.frames += 1;
        benchmark::DoNotOptimize(view.Update(in, setup.scene, setup.areas));
        setup.context->Gl().Finish();
    }
}

void OneRotatedQuad(benchmark::State& state)
{
    MinimapBenchSetup setup;
    if (!setup.ready) {
        state.SkipWithError("no llvmpipe context or minimap");
        return;
    }
    MapView& view = *static_cast<MinimapComponent&>(*setup.component).View();
    // Borrowed from the view's map buffer. The loop never calls Update, so the view has no
    // occasion to replace it.
    GpuTexture* buffer = view.MapBuffer()->GetColourTextures()[0];
    const int32_t size = view.ComposeSize();
    // Worked out once before the loop, from the view's own sizes and its zoom after the setup, so
    // only drawing is timed.
    const MapView::ComposeQuad quad = MapView::BufferQuad(size, view.BufferSize(), 0.0f, 0.0f, view.zoomCurrent);
    for (auto _ : state) {
        setup.mapCanvas->BeginTarget(view.ComposeTarget().Get(), size);
        // The texture is drawn whole (0 to 1 both ways) and untinted, turned by 0.5 around the
        // middle of the target: for a size of 200 the pivot is (100, 100).
        setup.mapCanvas->DrawRotatedQuad(buffer, quad.left, quad.top, quad.right, quad.bottom, 0.0f, 0.0f, 1.0f,
                                         1.0f, 0xffffffffu, 0.5f, float(size) / 2.0f, float(size) / 2.0f);
        setup.mapCanvas->Flush();
        setup.mapCanvas->EndTarget();
        setup.context->Gl().Finish();
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Here the reference is the heavier side, the frame that rebuilds the window. The lambdas only
    // fix the flag that tells the two apart.
    hvn::bench::RegisterPair(
        "MinimapFrameWithoutRebuild", [](benchmark::State& state) { MinimapFrame(state, false); },
        [](benchmark::State& state) { MinimapFrame(state, true); });
    hvn::bench::RegisterPair("MapViewUpdateUnchangedVsOneRotatedQuad", UpdateUnchanged, OneRotatedQuad);
    return hvn::bench::RunPairs(argc, argv);
}
