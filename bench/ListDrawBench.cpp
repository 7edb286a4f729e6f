// A plain list of 10,000 items scrolled to its middle, drawn into the interface canvas, beside the
// same list holding only the rows it shows: drawing walks only the rows inside the row area, so
// the long list costs about what the short one does.
#include "BenchRatio.h"

#include "archive/DataBlock.h"
#include "core/DisplayScale.h"
#include "core/HeapShared.h"
#include "gl/DrawState.h"
#include "gl/FrameBuffer.h"
#include "gl/PredefinedStates.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "gl/TextureFormat.h"
#include "renderer/canvas/Canvas2D.h"
#include "renderer/canvas/ClipRect.h"
#include "shaders/RecordingEffectHost.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "shaders/ShaderProgramCache.h"
#include "text/Font.h"
#include "text/FontFace.h"
#include "textures/TextureGroupSource.h"
#include "textures/sprites/SpriteAtlas.h"
#include "textures/sprites/SpriteAtlasPage.h"
#include "ui/ComponentDraw.h"
#include "ui/DrawServices.h"
#include "ui/ListComponent.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace hvn;

// The sizes depend on each other: 240 / 12 gives 20 rows in the row area, which is also the item
// count of the short list. Drawn at (8, 8) and 200 wide, the list ends at x 208 and y 248, inside
// the 256 x 256 target.
constexpr int32_t kItems = 10000;
constexpr int32_t kRowHeight = 12;
constexpr int32_t kListHeight = 240;
constexpr int32_t kSize = 256;
constexpr int32_t kFontId = 1;
constexpr int32_t kBodySprite = 1;
constexpr int32_t kFontImage = 2;

// Each effect registry is built on this host, so it sits at namespace scope and outlives every
// ListSetup.
test::RecordingEffectHost g_effectHost;

// One opaque true-colour frame: version 0, no alpha plane, width, height, the triples, 0x8001.
std::vector<uint8_t> SolidSprite(uint16_t width, uint16_t height, uint8_t grey)
{
    // Sized once and filled in place: GCC 12's optimiser misreads growing a short vector by
    // insert as reaching past it (-Warray-bounds).
    std::vector<uint8_t> bytes(6 + size_t(width) * height * 3 + 2, grey);
    // Width and height go in high byte first, so 16 becomes 0, 16. A 16 x 16 sprite takes 6 + 768
    // + 2 = 776 bytes; the header and the two end bytes overwrite the grey that filled the whole
    // buffer.
    const uint8_t head[6] = { 0, 0, uint8_t(width >> 8), uint8_t(width), uint8_t(height >> 8), uint8_t(height) };
    std::copy(std::begin(head), std::end(head), bytes.begin());
    bytes[bytes.size() - 2] = 0x80;
    bytes[bytes.size() - 1] = 0x01;
    return bytes;
}

class MemorySprites final : public TextureGroupSource {
public:
    MemorySprites()
    {
        m_groups[kBodySprite] = SolidSprite(4, 4, 60);
        m_groups[kFontImage] = SolidSprite(16, 16, 255);
    }
    // Nothing is loaded in the background: a request just answers Pending, and the data comes from
    // FetchGroup, which has it from the first call.
    ArchiveStatus RequestGroup(TextureArchive, int32_t) override { return ArchiveStatus::Pending; }
    ArchiveStatus FetchGroup(DataBlockRef& out, TextureArchive, int32_t group) override
    {
        auto found = m_groups.find(group);
        if (found == m_groups.end())
            return ArchiveStatus::NotFound;
        out = MakeSharedBlock(found->second);
        return ArchiveStatus::Ready;
    }

private:
    std::map<int32_t, std::vector<uint8_t>> m_groups;
};

class NoChildren final : public ChildDrawer {
public:
    // Both overrides are empty, so child components and open interfaces add no work to the timed
    // draw.
    void DrawChildren(const Vector<ChildEntry>&, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, float) override {}
    void DrawOpenInterface(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, float) override {}
};

class FontServices final : public DrawServices {
public:
    // Keeps a reference to the atlas and builds the font on it, so the atlas must outlive this
    // object; ListSetup resets its services first for that reason.
    explicit FontServices(SpriteAtlas& atlas) : m_atlas(atlas)
    {
        SharedPtr<FontFace> face = FontFace::MakeShared();
        face->version = 0;
        face->imageId = kFontImage;
        face->imageWidth = 16;
        face->imageHeight = 16;
        face->lineHeight = 12;
        face->topExtent = 9;
        face->bottomExtent = 3;
        // Every glyph gets the same metrics and placement, so labels differ in cost by their
        // length and not by their letters.
        for (int32_t b = 0; b < kGlyphCount; ++b) {
            face->metrics[size_t(b)] = GlyphMetrics { 6, 8, 7, 0, 2 };
            face->placements[size_t(b)] = GlyphPlacement { 0, 0, 6, 8 };
        }
        m_font = MakeHeapShared<Font>(atlas, face, SharedPtr<SpriteAtlasPage>());
    }
    SpriteAtlas* Atlas() override { return &m_atlas; }
    // Answers null for any id but kFontId, so the list's text properties must carry that same id.
    Font* GetFont(int32_t fontId) override { return fontId == kFontId ? m_font.Get() : nullptr; }

private:
    SpriteAtlas& m_atlas;
    SharedPtr<Font> m_font;
};

// A direct context, a target, a canvas drawing into it, the atlas and a font.
struct ListSetup {
    SharedPtr<FrameBuffer> target;
    DrawState state;
    ClipRect clip;
    DisplayScale scale;
    std::unique_ptr<ShaderProgramCache> programs;
    std::unique_ptr<ShaderEffectRegistry> effects;
    std::unique_ptr<Canvas2D> canvas;
    // Not owned: the device takes the context over in Create, and the pointer is good until the
    // device singleton is destroyed.
    RenderContext* context = nullptr;
    MemorySprites sprites;
    std::unique_ptr<SpriteAtlas> atlas;
    std::unique_ptr<FontServices> services;
    NoChildren children;

    // Builds in order of dependence: device and context, then the target, the canvas, and last the
    // atlas and its font. A false return leaves the later members null, a state the destructor
    // accepts.
    bool Create(std::string& failure)
    {
        // Mesa reads this variable when it sets up its driver, so it has to be set before the
        // context is created.
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        RenderDevice& device = RenderDevice::CreateSingleton();
        RenderContextDesc desc;
        desc.width = 16;
        desc.height = 16;
        auto made = RenderContext::Create(desc, failure);
        if (!made)
            return false;
        // Taken before the move below, which leaves the local pointer empty.
        context = made.get();
        device.SetMainContext(std::move(made));
        PredefinedStates::CreateInstance();
        target = FrameBuffer::CreateShared();
        FrameBuffer::Options options;
        options.flags = FrameBuffer::kPersistent;
        if (!target || !target->Create2D(kSize, kSize, TextureFormatId::kRgba8, 0, 0, options))
            return false;
        // DrawList pushes this state each frame, which sends the quads to the off-screen target
        // and not to the 16 x 16 context surface.
        state.MutableTargetState().SetFrameBuffer(*context, target.Get());
        programs = std::make_unique<ShaderProgramCache>();
        effects = std::make_unique<ShaderEffectRegistry>(g_effectHost);
        effects->Enable(kEffectVertexTransforms2d);
        canvas = std::make_unique<Canvas2D>(*context, clip, scale, *programs, *effects);
        if (!canvas->Init())
            return false;
        canvas->SetTargetSize(kSize, kSize);
        atlas = std::make_unique<SpriteAtlas>(SpriteAtlasLimits { 4, 256 });
        atlas->AttachSprites(sprites);
        services = std::make_unique<FontServices>(*atlas);
        return true;
    }

    // Tears down by hand, users before what they use: the font before its atlas, the canvas before
    // the effects and programs it refers to. The device goes last because it owns the context the
    // others were made with.
    ~ListSetup()
    {
        services.reset();
        // The atlas is still null when Create failed early.
        if (atlas)
            atlas->Reset();
        atlas.reset();
        canvas.reset();
        effects.reset();
        programs.reset();
        state.Release();
        target = SharedPtr<FrameBuffer>();
        PredefinedStates::DestroyInstance();
        RenderDevice::DestroySingleton();
    }
};

// Sets the computed size directly, as no layout pass runs here, and selects the middle entry: 5000
// of 10,000, or 10 of 20.
SharedPtr<ListComponent> MakeList(int32_t items)
{
    SharedPtr<ListComponent> list = MakeHeapShared<ListComponent>(nullptr, 0);
    list->computedWidth = 200;
    list->computedHeight = kListHeight;
    list->bodyGraphic.spriteId = kBodySprite;
    list->textProperties.fontId = kFontId;
    list->entryHeight = kRowHeight;
    char text[32];
    for (int32_t i = 0; i < items; ++i) {
        std::snprintf(text, sizeof text, "Item %d", i);
        (void)list->AddItem(String(text), i);
    }
    (void)list->SelectItem(uint32_t(items / 2), true, false);
    return list;
}

// Setup, filling and scrolling stay outside the timed loop. The list is declared after the setup,
// so it is destroyed while the context still exists.
void DrawList(benchmark::State& benchState, int32_t items)
{
    ListSetup setup;
    std::string failure;
    if (!setup.Create(failure)) {
        benchState.SkipWithError(failure.c_str());
        return;
    }
    SharedPtr<ListComponent> list = MakeList(items);
    // The long list is scrolled to its middle, where the short one's rows would be.
    if (items > kListHeight / kRowHeight)
        (void)list->ScrollBy(items / 2 * kRowHeight);
    const DrawPass pass { *setup.canvas, setup.children, setup.services.get() };
    uint32_t quads = 0;
    for (auto _ : benchState) {
        setup.canvas->PushState(setup.state);
        list->Draw(pass, 8, 8, 1.0f);
        // Read while the quads are still pending, before the state is popped and the frame ended.
        quads = setup.canvas->PendingCount();
        setup.canvas->PopState();
        setup.canvas->EndFrame();
    }
    // Holds the last frame's count, so a difference in the amount drawn by the two sides shows
    // beside their times.
    benchState.counters["quads per frame"] = double(quads);
}

void KilnLongList(benchmark::State& benchState)
{
    DrawList(benchState, kItems);
}

void VisibleRowsOnly(benchmark::State& benchState)
{
    // 240 / 12 = 20 items exactly fill the row area, so DrawList's test for more than 20 fails and
    // this list is not scrolled.
    DrawList(benchState, kListHeight / kRowHeight);
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("ListDrawTenThousandItems", KilnLongList, VisibleRowsOnly);
    return hvn::bench::RunPairs(argc, argv);
}
