// Interface graphics: the update and draw of 2,000 sprite graphics a frame (the sprite's frame
// kept from the last draw, flips, the quad queued on the canvas) beside queuing the same 2,000
// textured quads straight on the canvas. Both sides only queue: no target state is pushed, so
// every batch is dropped at its flush. The graphics side also counts the allocator's allocations
// in its steady frames, which must be none.
#include "BenchRatio.h"

#include "archive/DataBlock.h"
#include "core/Allocator.h"
#include "renderer/canvas/Canvas2D.h"
#include "gl/DrawState.h"
#include "gl/GpuTexture.h"
#include "gl/PredefinedStates.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "shaders/ShaderProgramCache.h"
#include "textures/TextureGroupSource.h"
#include "textures/sprites/SpriteAtlas.h"
#include "textures/sprites/SpriteAtlasPage.h"
#include "textures/sprites/SpriteRef.h"
#include "ui/BasicComponents.h"
#include "ui/ComponentDraw.h"
#include "ui/ComponentFactory.h"
#include "ui/DrawServices.h"
#include "core/DisplayScale.h"

#include "shaders/RecordingEffectHost.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace hvn;

constexpr int kGraphics = 2000;
constexpr int kSprites = 8;
constexpr int32_t kSize = 512;

test::RecordingEffectHost g_effectHost;

// Sprite groups 1..8: one opaque true-colour frame of 24 x 24 each.
class SolidSprites final : public TextureGroupSource {
public:
    ArchiveStatus RequestGroup(TextureArchive, int32_t) override { return ArchiveStatus::Pending; }
    ArchiveStatus FetchGroup(DataBlockRef& out, TextureArchive, int32_t group) override
    {
        if (group < 1 || group > kSprites)
            return ArchiveStatus::NotFound;
        std::vector<uint8_t> bytes {0, 0, 0, 24, 0, 24};
        for (int i = 0; i < 24 * 24; ++i) {
            bytes.push_back(uint8_t(group * 30));
            bytes.push_back(uint8_t(i));
            bytes.push_back(200);
        }
        bytes.push_back(0x80);
        bytes.push_back(0x01);
        out = MakeSharedBlock(bytes);
        return ArchiveStatus::Ready;
    }
};

class AtlasServices final : public DrawServices {
public:
    explicit AtlasServices(SpriteAtlas& atlas) : m_atlas(atlas) {}
    SpriteAtlas* Atlas() override { return &m_atlas; }

private:
    SpriteAtlas& m_atlas;
};

class NoChildren final : public ChildDrawer {
public:
    void DrawChildren(const Vector<ChildEntry>&, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, float) override {}
    void DrawOpenInterface(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, float) override {}
};

struct Setup {
    ClipRect clip;
    DisplayScale scale;
    std::unique_ptr<ShaderProgramCache> programs;
    std::unique_ptr<ShaderEffectRegistry> effects;
    std::unique_ptr<Canvas2D> canvas;
    SolidSprites sprites;
    std::unique_ptr<SpriteAtlas> atlas;
    std::unique_ptr<AtlasServices> services;
    NoChildren children;
    // Made by the factory, from the type's pool, as the interfaces make them.
    std::vector<ComponentPtr> owned;
    std::vector<GraphicComponent*> graphics;

    bool Create(std::string& failure)
    {
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        RenderDevice& device = RenderDevice::CreateSingleton();
        RenderContextDesc desc;
        desc.width = 16;
        desc.height = 16;
        auto made = RenderContext::Create(desc, failure);
        if (!made)
            return false;
        RenderContext& context = *made;
        device.SetMainContext(std::move(made));
        PredefinedStates::CreateInstance();
        programs = std::make_unique<ShaderProgramCache>();
        effects = std::make_unique<ShaderEffectRegistry>(g_effectHost);
        effects->Enable(kEffectVertexTransforms2d);
        canvas = std::make_unique<Canvas2D>(context, clip, scale, *programs, *effects);
        if (!canvas->Init()) {
            failure = "canvas";
            return false;
        }
        canvas->SetTargetSize(kSize, kSize);
        canvas->SetClipRect(0, 0, kSize, kSize);
        atlas = std::make_unique<SpriteAtlas>(SpriteAtlasLimits {4, 1024});
        atlas->AttachSprites(sprites);
        services = std::make_unique<AtlasServices>(*atlas);
        // Sprites, flips and sizes vary so that neither side sees one quad repeated.
        for (int i = 0; i < kGraphics; ++i) {
            ComponentPtr component = ComponentFactory::Create(nullptr, 5, 0);
            auto* g = static_cast<GraphicComponent*>(component.Get());
            g->computedWidth = 16 + i % 3 * 8;
            g->computedHeight = 24;
            g->graphic.spriteId = 1 + i % kSprites;
            g->graphic.flags = uint8_t((i % 4) << 1);
            owned.push_back(component);
            graphics.push_back(g);
        }
        // Page placement happens on the first lookups; the measured frames find everything placed.
        for (int frame = 0; frame < 8; ++frame)
            Frame();
        for (GraphicComponent* g : graphics) {
            if (g->graphic.GetSprite(*atlas, g) != ArchiveStatus::Ready) {
                failure = "sprites not placed";
                return false;
            }
        }
        return true;
    }

    ~Setup()
    {
        graphics.clear();
        owned.clear();
        services.reset();
        atlas.reset();
        canvas.reset();
        effects.reset();
        programs.reset();
        PredefinedStates::DestroyInstance();
        RenderDevice::DestroySingleton();
    }

    static int32_t X(int i) { return (i * 37) % (kSize - 32); }
    static int32_t Y(int i) { return (i * 53) % (kSize - 32); }

    // As the interface walks do it: one pass for the list, and the graphics' own Update and Draw
    // called without the virtual call.
    void Frame()
    {
        const DrawPass pass {*canvas, children, services.get()};
        for (int i = 0; i < kGraphics; ++i) {
            GraphicComponent& g = *graphics[size_t(i)];
            g.Update(X(i), Y(i), false, false, false, 1);
            g.Draw(pass, X(i), Y(i), 0.016f);
        }
        canvas->EndFrame();
    }

    // The quads the graphics queue, straight on the canvas: each sprite's texture and slot, with
    // the graphic's flips.
    void DirectFrame()
    {
        for (int i = 0; i < kGraphics; ++i) {
            const GraphicComponent& g = *graphics[size_t(i)];
            const SpriteRef& sprite = *g.graphic.atlasEntry;
            const SpriteAtlasSlot& slot = sprite.page->slots[size_t(sprite.slot)];
            float s1 = slot.uvLeft;
            float t1 = slot.uvTop;
            float s2 = slot.uvLeft + slot.uvWidth;
            float t2 = slot.uvTop + slot.uvHeight;
            if ((g.graphic.flags & GraphicProperties::kFlagOrientation2) != 0)
                std::swap(s1, s2);
            if ((g.graphic.flags & GraphicProperties::kFlagOrientation1) != 0)
                std::swap(t1, t2);
            canvas->DrawTexturedRect(X(i), Y(i), X(i) + g.computedWidth, Y(i) + g.computedHeight, 0xFFFFFFFFu, s1, t1,
                                     s2, t2, sprite.page->texture.Get(), false);
        }
        canvas->EndFrame();
    }
};

void GraphicsFrame(benchmark::State& state)
{
    Setup setup;
    std::string failure;
    if (!setup.Create(failure)) {
        state.SkipWithError(failure.c_str());
        return;
    }
    const uint64_t before = SystemAllocator::AllocationCount();
    for (auto _ : state) {
        setup.Frame();
        benchmark::ClobberMemory();
    }
    const uint64_t after = SystemAllocator::AllocationCount();
    state.counters["allocations per frame"] =
        double(after - before) / double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.SetItemsProcessed(state.iterations() * kGraphics);
}

void DirectQuadsFrame(benchmark::State& state)
{
    Setup setup;
    std::string failure;
    if (!setup.Create(failure)) {
        state.SkipWithError(failure.c_str());
        return;
    }
    for (auto _ : state) {
        setup.DirectFrame();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kGraphics);
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("Graphics2000Frame", GraphicsFrame, DirectQuadsFrame);
    return hvn::bench::RunPairs(argc, argv);
}
