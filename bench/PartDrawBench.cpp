// Recording the draw of a mesh part's render item (program rule, the part's uniforms, the level's
// layout, one indexed draw) beside recording the same indexed draw with the same draw state: 1,000
// draws per frame on a recording main context, replayed by its render thread.
#include "BenchContext.h"
#include "BenchRatio.h"
#include "gl/DrawState.h"
#include "gl/GpuBuffer.h"
#include "gl/PredefinedStates.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/ShaderProgram.h"
#include "gl/VertexArrayCache.h"
#include "gl/VertexAttributeSet.h"
#include "models/MeshPart.h"
#include "renderer/Renderer.h"
#include "renderer/items/PartDrawers.h"
#include "renderer/items/PartRenderItems.h"
#include "renderer/sceneview/RenderView.h"
#include "shaders/CachedProgram.h"

#include <GL/glew.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace hvn;

// Compares two ways of recording a draw within the same frame loop. Both benchmarks build a
// PartScene, stop with its failure text if Create returns false, and pass RecordFrames a callable
// that records one draw. ItemDraws goes through the renderer's mesh drawer, while the reference
// copies the scene's draw state, applies it and issues the indexed draw itself. The scene's
// destructor undoes the setup in both cases.
constexpr int kDrawsPerFrame = 1000;
constexpr uint32_t kPass = 3;

RenderContextDesc Desc(bool deferred, bool offscreen)
{
    RenderContextDesc desc;
    desc.width = 64;
    desc.height = 64;
    desc.deferred = deferred;
    desc.offscreen = offscreen;
    return desc;
}

// A recording main context, the recording thread's own context, the renderer, and one mesh part
// of two triangles whose pass slot holds a ready program.
struct PartScene {
    std::unique_ptr<RenderContext> own;
    // Not owned here: the device takes the context over in Create, and this pointer is valid until
    // the device singleton is destroyed.
    RenderContext* main = nullptr;
    std::unique_ptr<Renderer> renderer;
    VertexAttributeSet format;
    GpuBuffer vertices;
    std::unique_ptr<MeshPart> meshPart;
    CachedProgram program;
    DrawState passState;
    RenderView view;
    ShaderEffectSet effects;
    std::string failure;

    // Stops at the first step that fails and returns false with the reason in failure. The scene
    // may then be half built, which the destructor allows for.
    bool Create()
    {
        RenderDevice& device = RenderDevice::CreateSingleton();
        auto made = RenderContext::Create(Desc(true, false), failure);
        if (!made)
            return false;
        // Taken before the move below, which leaves made empty.
        main = made.get();
        device.SetMainContext(std::move(made));
        own = RenderContext::Create(Desc(false, true), failure);
        if (!own)
            return false;
        PredefinedStates::CreateInstance();
        VertexArrayCache::Create();
        renderer = Renderer::Create();
        if (!renderer) {
            failure = "no renderer";
            return false;
        }
        // Static storage keeps the address handed to format and program valid after Create
        // returns.
        static VertexAttributeDesc attributes[1];
        attributes[0].Init("aPos", 2, 0, 0, 0);
        format.Assign(attributes, 1);
        const std::array<float, 12> quad {-0.5f, -0.5f, 0.0f, 0.5f, -0.5f, 0.0f, -0.5f, 0.5f, 0.0f, 0.5f, 0.5f, 0.0f};
        // Two triangles over the four corners, sharing the edge between vertices 1 and 2.
        const std::array<uint16_t, 6> indices {0, 1, 2, 2, 1, 3};
        meshPart = std::make_unique<MeshPart>(nullptr, 1);
        MeshGeometry& geometry = *meshPart->geometry;
        if (!vertices.CreateVertexBuffer(sizeof quad, quad.data())
            || !geometry.indexBuffers[0].Create(sizeof indices, indices.data(), GL_UNSIGNED_SHORT)) {
            failure = "no buffers";
            return false;
        }
        geometry.indexListCount = 1;
        geometry.layouts[0].Init();
        geometry.layouts[0].Assign(&format, &vertices);
        geometry.layouts[0].indexBuffer = &geometry.indexBuffers[0];
        if (!program.program.Init(bench::kColourVertexText, bench::kColourFragmentText, attributes, 1)) {
            failure = "no program";
            return false;
        }
        program.ready = 1;
        // Points the slot at a member of this scene, so the destructor clears it before the mesh
        // part is destroyed.
        meshPart->renderData.passes[kPass].entry = &program;
        // The same layout the part uses, so the reference draw reads the same buffers as the item
        // draw.
        passState.SetVertexLayout(&geometry.layouts[0]);
        PipelineState& pipeline = passState.MutablePipelineState();
        pipeline.program = &program.program;
        pipeline.raster = &PredefinedStates::Instance()->rasterStates[3].state;
        // Waits for the uploads made so far to complete, before this thread switches to recording
        // on main.
        own->Gl().Finish();
        RenderDevice::SetCurrentThreadContext(main);
        return true;
    }

    // Takes the scene down from users to providers. The thread lets go of the main context first,
    // passState is released while the layout it refers to still exists, and the device goes last.
    // The checks on meshPart and the predefined states cover a Create that stopped early.
    ~PartScene()
    {
        RenderDevice::SetCurrentThreadContext(nullptr);
        passState.Release();
        if (meshPart) {
            meshPart->renderData.passes[kPass].entry = nullptr;
            meshPart->geometry->ReleaseUploads();
        }
        meshPart.reset();
        vertices.Release();
        renderer.reset();
        if (PredefinedStates::Instance() != nullptr)
            PredefinedStates::DestroyInstance();
        VertexArrayCache::Destroy();
        own.reset();
        RenderDevice::DestroySingleton();
    }
};

// One iteration is a whole frame, so each item's time includes a thousandth of the cost of
// beginning, ending and flushing it. Taking the callable as a template parameter avoids an extra
// indirect call per draw.
template <typename DrawOne>
void RecordFrames(benchmark::State& state, PartScene& scene, DrawOne drawOne)
{
    for (auto _ : state) {
        (void)scene.main->BeginFrame();
        for (int i = 0; i < kDrawsPerFrame; ++i)
            drawOne();
        scene.main->EndFrame({});
        scene.main->FlushFrames();
    }
    state.SetItemsProcessed(state.iterations() * kDrawsPerFrame);
}

void ItemDraws(benchmark::State& state)
{
    PartScene scene;
    if (!scene.Create()) {
        state.SkipWithError(scene.failure.c_str());
        return;
    }
    // Declared after scene, so the item is destroyed before the mesh part it was created from.
    RenderItemPtr item = MeshPartRenderItem::Create(scene.meshPart.get(), 0, 1.0f);
    auto& meshItem = static_cast<MeshPartRenderItem&>(*item);
    auto drawOne = [&] {
        scene.renderer->MeshDrawer().Draw(*scene.renderer, meshItem, scene.passState, scene.view, kPass,
                                          scene.effects);
    };
    // One frame first: an item that records no draw would make the figure meaningless.
    (void)scene.main->BeginFrame();
    drawOne();
    scene.main->EndFrame({});
    scene.main->FlushFrames();
    const FrameStatistics& counts = scene.main->Statistics();
    // Zero means that none of these counters saw the trial draw, and the benchmark is skipped with
    // an error instead of timing empty calls.
    if (counts.drawCalls + counts.totalDrawCalls + counts.snapshot[0] == 0) {
        state.SkipWithError("the item drew nothing");
        return;
    }
    RecordFrames(state, scene, drawOne);
}

void IndexedDrawsReference(benchmark::State& state)
{
    PartScene scene;
    if (!scene.Create()) {
        state.SkipWithError(scene.failure.c_str());
        return;
    }
    RecordFrames(state, scene, [&] {
        DrawState copy;
        // Each draw starts from its own copy of the state, paired with the Release below.
        copy.CopyFrom(scene.passState);
        scene.main->ApplyDrawState(copy);
        // Six indices from offset 0 draw both triangles of the part.
        scene.main->DrawIndexed(GL_TRIANGLES, 6, 0, GL_UNSIGNED_SHORT);
        copy.Release();
    });
}

}

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("recording 1000 mesh part item draws vs 1000 indexed draws", ItemDraws,
                             IndexedDrawsReference);
    return hvn::bench::RunPairs(argc, argv);
}
