// A framed option list of 30 rows (title bar and frame sprites, background, hover highlight and row texts, through
// the framed style the menu's look operation sets) drawn into a canvas, against drawing the same fills and the same
// row texts straight through the canvas and the text painter; then the heap allocations of a warmed-up frame and of
// the renderer's own draw. The frame's nine sprite quads are drawn on our side only.
#include "BenchRatio.h"

#include "archive/DataBlock.h"
#include "core/Allocator.h"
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
#include "text/TextPainter.h"
#include "textures/TextureGroupSource.h"
#include "textures/sprites/SpriteAtlas.h"
#include "textures/sprites/SpriteAtlasPage.h"
#include "textures/sprites/SpriteCache.h"
#include "ui/DrawServices.h"
#include "ui/MenuEntry.h"
#include "ui/MenuRenderer.h"
#include "ui/MiniMenu.h"
#include "ui/MiniMenuTestSupport.h"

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

constexpr int32_t kRows = 30;
constexpr int32_t kSize = 320;
constexpr int32_t kFontId = 1;
// The font image and the frame sprites share one group map, so this id must differ from those in
// kFrameSprites.
constexpr int32_t kFontImage = 2;
// The frame sprites: title edge, title corner, bottom edge, side edge, bottom corner.
constexpr int32_t kFrameSprites[] = { 10, 11, 12, 13, 14 };

// The effect registry of each setup is built on this host, so it lives at file scope and outlasts
// them all.
test::RecordingEffectHost g_framedMenuEffects;

// One opaque true-colour frame: version 0, no alpha plane, width, height, the triples, 0x8001.
std::vector<uint8_t> SolidSprite(uint16_t width, uint16_t height, uint8_t grey)
{
    // Sized once and filled in place: GCC 12's optimiser misreads growing a short vector by insert as reaching past it
    // (-Warray-bounds).
    std::vector<uint8_t> bytes(6 + size_t(width) * height * 3 + 2, grey);
    // Width and height are stored high byte first: a width of 16 becomes 0, 16. An 8 x 8 sprite
    // takes 6 + 192 + 2 = 200 bytes in all.
    const uint8_t head[6] = { 0, 0, uint8_t(width >> 8), uint8_t(width), uint8_t(height >> 8), uint8_t(height) };
    std::copy(std::begin(head), std::end(head), bytes.begin());
    // The vector was filled with grey to its end, so the two closing bytes are written over the
    // fill.
    bytes[bytes.size() - 2] = 0x80;
    bytes[bytes.size() - 1] = 0x01;
    return bytes;
}

// Serves sprites from memory, so no archive or disk access enters the measurement.
class FramedMenuSprites final : public TextureGroupSource {
public:
    FramedMenuSprites()
    {
        // The font image is plain white.
        m_groups[kFontImage] = SolidSprite(16, 16, 255);
        // Each frame sprite gets its own grey, from 100 for id 10 to 140 for id 14; ids above 25
        // would overflow the byte.
        for (int32_t id : kFrameSprites)
            m_groups[id] = SolidSprite(8, 8, uint8_t(id * 10));
    }
    // A request is always answered with Pending, while FetchGroup delivers at once. The bytes can
    // therefore be had only by fetching.
    ArchiveStatus RequestGroup(TextureArchive, int32_t) override { return ArchiveStatus::Pending; }
    // The archive is ignored and groups are told apart by id alone. For an unknown id, out is left
    // untouched.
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

// Offers a single hand-made font, so the text costs do not depend on a font file.
class FramedMenuFonts final : public DrawServices {
public:
    explicit FramedMenuFonts(SpriteAtlas& atlas)
        : m_atlas(atlas)
    {
        SharedPtr<FontFace> face = FontFace::MakeShared();
        face->version = 0;
        face->imageId = kFontImage;
        face->imageWidth = 16;
        face->imageHeight = 16;
        face->lineHeight = 12;
        face->topExtent = 9;
        face->bottomExtent = 3;
        // All byte values share the same metrics and placement, so what a text costs depends on
        // its length and not on its letters.
        for (int32_t b = 0; b < kGlyphCount; ++b) {
            face->metrics[size_t(b)] = GlyphMetrics { 6, 8, 7, 0, 2 };
            face->placements[size_t(b)] = GlyphPlacement { 0, 0, 6, 8 };
        }
        m_font = MakeHeapShared<Font>(atlas, face, SharedPtr<SpriteAtlasPage>());
    }
    SpriteAtlas* Atlas() override { return &m_atlas; }
    [[nodiscard]] Font& TheFont() { return *m_font; }
    // Any other id yields null. The returned pointer is not owned by the caller and is valid only
    // as long as this object.
    Font* GetFont(int32_t fontId) override { return fontId == kFontId ? m_font.Get() : nullptr; }

private:
    // Held by reference, so the atlas must outlive this object; FramedMenuSetup resets its
    // services before the atlas.
    SpriteAtlas& m_atlas;
    SharedPtr<Font> m_font;
};

// A direct context, a target, a canvas drawing into it, the atlas and a font.
struct FramedMenuSetup {
    SharedPtr<FrameBuffer> target;
    DrawState state;
    ClipRect clip;
    DisplayScale scale;
    std::unique_ptr<ShaderProgramCache> programs;
    std::unique_ptr<ShaderEffectRegistry> effects;
    std::unique_ptr<Canvas2D> canvas;
    // Not owned: the device holds the context once Create has moved it there.
    RenderContext* context = nullptr;
    FramedMenuSprites sprites;
    std::unique_ptr<SpriteAtlas> atlas;
    std::unique_ptr<SpriteCache> frameSprites;
    std::unique_ptr<FramedMenuFonts> services;

    // Builds the parts in order of dependence: device and context first, then the target, the
    // canvas and at last the atlas with its users. On false the object is only partly built, and
    // the destructor copes with that.
    bool Create(std::string& failure)
    {
        // Mesa reads this variable when it sets up its driver, so it has to be set before the
        // context is created. It selects the software renderer, so the figures do not depend on
        // the graphics card.
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        RenderDevice& device = RenderDevice::CreateSingleton();
        RenderContextDesc desc;
        // The context's own surface can be tiny because the drawing goes to the 320 x 320 frame
        // buffer made below.
        desc.width = 16;
        desc.height = 16;
        auto made = RenderContext::Create(desc, failure);
        if (!made)
            return false;
        // Taken before the move, which hands over ownership but leaves the object at the same
        // address.
        context = made.get();
        device.SetMainContext(std::move(made));
        PredefinedStates::CreateInstance();
        target = FrameBuffer::CreateShared();
        FrameBuffer::Options options;
        options.flags = FrameBuffer::kPersistent;
        if (!target || !target->Create2D(kSize, kSize, TextureFormatId::kRgba8, 0, 0, options))
            return false;
        state.MutableTargetState().SetFrameBuffer(*context, target.Get());
        programs = std::make_unique<ShaderProgramCache>();
        effects = std::make_unique<ShaderEffectRegistry>(g_framedMenuEffects);
        effects->Enable(kEffectVertexTransforms2d);
        canvas = std::make_unique<Canvas2D>(*context, clip, scale, *programs, *effects);
        if (!canvas->Init())
            return false;
        // Has to agree with the size the frame buffer was created with.
        canvas->SetTargetSize(kSize, kSize);
        atlas = std::make_unique<SpriteAtlas>(SpriteAtlasLimits { 4, 256 });
        atlas->AttachSprites(sprites);
        services = std::make_unique<FramedMenuFonts>(*atlas);
        frameSprites = std::make_unique<SpriteCache>(sprites, *atlas);
        return true;
    }

    // Takes things down in the reverse of their dependence, explicitly, because the members' own
    // destructors would run only after the device is gone. Users of the atlas go before the atlas,
    // and everything holding GL objects goes before the context.
    ~FramedMenuSetup()
    {
        frameSprites.reset();
        services.reset();
        // The atlas is still null when Create stopped early.
        if (atlas)
            atlas->Reset();
        atlas.reset();
        canvas.reset();
        effects.reset();
        programs.reset();
        state.Release();
        // Drops the reference here, while the context still exists, instead of leaving it to the
        // member's destructor.
        target = SharedPtr<FrameBuffer>();
        PredefinedStates::DestroyInstance();
        RenderDevice::DestroySingleton();
    }
};

// The menu, its 30 entries and the framed style, drawn with the setup's font.
struct FramedMenuScene {
    kiln_test::MenuHost host;
    std::unique_ptr<MiniMenu> menu;
    std::vector<MenuEntryPtr> entries;
    // The height stays 0 until the constructor knows the header and row heights.
    MenuBox box { 10, 10, 180, 0 };

    explicit FramedMenuScene(FramedMenuSetup& setup)
    {
        const SharedPtr<FontFace> face = setup.services->TheFont().FaceRef();
        // The lambda captures its own reference to the face, so the menu's font lookup does not
        // depend on the local variable.
        menu = std::make_unique<MiniMenu>(
            host, [face](int32_t id) { return id == kFontId ? face : SharedPtr<FontFace>(); }, kFontId);
        SkinnedMenuStyle::Values values;
        // Every value not set below stays at -1.
        values.fill(-1);
        values[SkinnedMenuStyle::BackgroundRgb] = 0x202830;
        // DirectFramedMenu repeats this by hand as alpha: 255 - 40 = 215, which is the D7 in its
        // fill colour. Change both together.
        values[SkinnedMenuStyle::BackgroundTransparency] = 40;
        values[SkinnedMenuStyle::HighlightRgb] = 0x506070;
        values[SkinnedMenuStyle::HighlightTransparency] = 0;
        values[SkinnedMenuStyle::TextColour] = 0xFFFFFF;
        values[SkinnedMenuStyle::HoverTextColour] = 0xFFFF00;
        values[SkinnedMenuStyle::FontIdValue] = kFontId;
        values[SkinnedMenuStyle::TitleEdgeSprite] = kFrameSprites[0];
        values[SkinnedMenuStyle::TitleSprite] = kFrameSprites[1];
        values[SkinnedMenuStyle::BottomEdgeSprite] = kFrameSprites[2];
        values[SkinnedMenuStyle::SideEdgeSprite] = kFrameSprites[3];
        values[SkinnedMenuStyle::BottomCornerSprite] = kFrameSprites[4];
        // The cache belongs to the setup, so the setup has to outlive the drawing of this scene.
        menu->SetSpriteCache(setup.frameSprites.get());
        menu->SetFramedRenderer(values);
        char text[32];
        for (int32_t i = 0; i < kRows; ++i) {
            MenuEntryPtr entry = MenuEntry::Create();
            std::snprintf(text, sizeof text, "Option %d", i);
            entry->opText = String(text);
            std::snprintf(text, sizeof text, "Target %d", i);
            entry->targetText = String(text);
            entry->flagA = 1;
            entries.push_back(entry);
        }
        MenuRenderer& renderer = menu->ActiveRenderer();
        // The 37 passed to Header must be the same here, in MouseY and in DirectFramedMenu, or the
        // box, the pointer and the direct layout would disagree.
        box.height = renderer.Header(37) + kRows * renderer.RowHeight();
    }

    // The pointer rests on the middle row, so one highlight and one hovered text are drawn.
    [[nodiscard]] float MouseX() const { return float(box.x + 20); }
    [[nodiscard]] float MouseY()
    {
        MenuRenderer& renderer = menu->ActiveRenderer();
        // Skips the header and 15 whole rows, then goes 2 pixels further, so the pointer lies
        // inside the row with index 15 and not on its border.
        return float(box.y + renderer.Header(37) + kRows / 2 * renderer.RowHeight() + 2);
    }
};

// One frame's draw of the list; `listAllocations` (when given) gains the heap allocations made while the renderer
// itself runs, without the canvas's frame end.
uint32_t DrawFramed(FramedMenuSetup& setup, FramedMenuScene& scene, uint64_t* listAllocations = nullptr)
{
    setup.canvas->PushState(setup.state);
    MenuDrawContext context { *setup.canvas, *setup.services, *scene.menu, scene.MouseX(), scene.MouseY() };
    // Read after PushState, and compared again before PopState, so the canvas's own state and
    // frame work is not charged to the renderer.
    const uint64_t before = SystemAllocator::AllocationCount();
    scene.menu->ActiveRenderer().DrawFlat(context, scene.box, scene.entries.data(), scene.entries.size(), false);
    if (listAllocations != nullptr)
        *listAllocations += SystemAllocator::AllocationCount() - before;
    // Counts what is queued at this point, so it is read ahead of PopState and EndFrame.
    const uint32_t quads = setup.canvas->PendingCount();
    setup.canvas->PopState();
    setup.canvas->EndFrame();
    return quads;
}

// The scene is declared after the setup and so destroyed before it, which matters because the
// scene uses the setup's font and sprite cache.
void KilnFramedMenu(benchmark::State& benchState)
{
    FramedMenuSetup setup;
    std::string failure;
    if (!setup.Create(failure)) {
        benchState.SkipWithError(failure.c_str());
        return;
    }
    FramedMenuScene scene(setup);
    uint32_t quads = 0;
    for (auto _ : benchState)
        quads = DrawFramed(setup, scene);
    // This is the count of the last frame, not a sum; each iteration overwrites it.
    benchState.counters["quads per frame"] = double(quads);
}

// The same fills and texts laid out by hand, the texts composed once beforehand; a filled title bar in place of the frame sprites.
struct DirectFramedMenu {
    std::vector<String> texts;
    String titleText;
    int32_t title = 0;
    int32_t rowHeight = 0;
    MenuBox box;

    // Copies the box, the header and row heights and the composed texts from the framed scene, so
    // both sides draw the same rows in the same places. The composing is thereby left out of the
    // timed loop.
    explicit DirectFramedMenu(FramedMenuScene& scene)
        : texts(kRows)
        , box(scene.box)
    {
        for (int32_t i = 0; i < kRows; ++i)
            scene.menu->EntryText(*scene.entries[size_t(i)], texts[size_t(i)]);
        titleText = scene.menu->TitleText();
        MenuRenderer& renderer = scene.menu->ActiveRenderer();
        title = renderer.Header(37);
        rowHeight = renderer.RowHeight();
    }

    // Keeps the same order of push, draw, count, pop and frame end as DrawFramed, so the canvas's
    // share is equal on both sides.
    uint32_t Draw(FramedMenuSetup& setup)
    {
        constexpr int32_t hovered = kRows / 2;
        Canvas2D& canvas = *setup.canvas;
        Font& font = setup.services->TheFont();
        canvas.PushState(setup.state);
        // The painter keeps a pointer to this target, so the target is declared first and outlives
        // it.
        CanvasTextTarget target(canvas);
        TextPainter painter(&target);
        // The colour is RGB followed by alpha: 202830 from the style's background and D7 for its
        // transparency of 40.
        canvas.FillRectWithBlend(box.x, box.y, box.width, title, 0x202830D7, false);
        painter.DrawAligned(titleText.CStr(), titleText.Length(), box.x + 3, box.y + 2, font, 0, 0, 0xFFFFFFFF, nullptr,
            false);
        // Starts below the title bar and is shorter by its height, so the two translucent fills do
        // not overlap and darken each other.
        canvas.FillRectWithBlend(box.x, box.y + title, box.width, box.height - title, 0x202830D7, false);
        // Drawn after the background and before the texts, so it covers the one and stays under
        // the others.
        canvas.FillRectWithBlend(box.x, box.y + title + hovered * rowHeight, box.width, rowHeight, 0x506070FF, true);
        for (int32_t row = 0; row < kRows; ++row) {
            // Rows run opposite to the entries: row 0 shows texts[29], and the hovered row 15
            // shows texts[14].
            const String& text = texts[size_t(kRows - 1 - row)];
            painter.DrawAligned(text.CStr(), text.Length(), box.x + 3, box.y + title + row * rowHeight + 1, font, 0, 0,
                row == hovered ? 0xFFFF00FF : 0xFFFFFFFF, nullptr, false);
        }
        const uint32_t quads = canvas.PendingCount();
        canvas.PopState();
        canvas.EndFrame();
        return quads;
    }
};

// Builds the full framed scene as well, but only to take the layout and the texts from it; the
// loop never calls its renderer.
void DirectFillsAndTexts(benchmark::State& benchState)
{
    FramedMenuSetup setup;
    std::string failure;
    if (!setup.Create(failure)) {
        benchState.SkipWithError(failure.c_str());
        return;
    }
    FramedMenuScene scene(setup);
    DirectFramedMenu direct(scene);
    uint32_t quads = 0;
    for (auto _ : benchState)
        quads = direct.Draw(setup);
    benchState.counters["quads per frame"] = double(quads);
}

template <typename DrawOnce>
double AllocationsPerDraw(DrawOnce&& draw)
{
    // Eight uncounted draws let buffers and caches reach their lasting size first.
    for (int32_t i = 0; i < 8; ++i)
        draw();
    const uint64_t before = SystemAllocator::AllocationCount();
    constexpr int32_t kDraws = 400;
    for (int32_t i = 0; i < kDraws; ++i)
        draw();
    // Averages over the 400 counted draws only: 800 allocations would give 2.00.
    return double(SystemAllocator::AllocationCount() - before) / double(kDraws);
}

void ReportFramedMenuAllocations()
{
    FramedMenuSetup setup;
    std::string failure;
    if (!setup.Create(failure)) {
        std::printf("no render context: %s\n", failure.c_str());
        return;
    }
    FramedMenuScene scene(setup);
    DirectFramedMenu direct(scene);
    uint64_t listAllocations = 0;
    int32_t draws = 0;
    // The 8 here must equal the warm-up count in AllocationsPerDraw. The lambda runs 408 times,
    // and the renderer's allocations are gathered from the ninth call on.
    const double ours = AllocationsPerDraw([&] {
        (void)DrawFramed(setup, scene, draws >= 8 ? &listAllocations : nullptr);
        ++draws;
    });
    // Runs on the same setup as the framed draws but goes through its own eight warm-up draws.
    const double reference = AllocationsPerDraw([&] { (void)direct.Draw(setup); });
    // The canvas's own frame work (its state push and its frame end) allocates on both sides alike.
    std::printf("heap allocations per warmed-up 30-row framed menu frame: %.2f (the same fills and texts drawn "
                "directly: %.2f)\n",
        ours, reference);
    // draws has reached 408 by now, so the sum is divided by the 400 draws that fed it.
    std::printf("heap allocations per warmed-up 30-row framed menu draw, the renderer alone: %.2f (target 0)\n",
        double(listAllocations) / double(draws - 8));
}

} // namespace

int main(int argc, char** argv)
{
    // Creates and destroys its own device before the benchmarks start, so each of them can create
    // the singleton anew.
    ReportFramedMenuAllocations();
    hvn::bench::RegisterPair("FramedMenuThirtyRows", KilnFramedMenu, DirectFillsAndTexts);
    return hvn::bench::RunPairs(argc, argv);
}
