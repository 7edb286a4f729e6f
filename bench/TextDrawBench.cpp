// Drawing marked-up text: DrawMarkup over lines with colour tags queues one canvas quad per glyph;
// the reference queues the same number of quads with the same texture through AppendQuad alone,
// so the ratio is what the markup walk, kerning and glyph lookup add per glyph.
#include "BenchRatio.h"

#include "archive/DataBlock.h"
#include "core/DisplayScale.h"
#include "gl/GpuTexture.h"
#include "gl/PredefinedStates.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "renderer/canvas/Canvas2D.h"
#include "renderer/canvas/ClipRect.h"
#include "shaders/RecordingEffectHost.h"
#include "shaders/ShaderEffectId.h"
#include "shaders/ShaderEffectRegistry.h"
#include "shaders/ShaderProgramCache.h"
#include "text/Font.h"
#include "text/FontFace.h"
#include "text/OutlineFace.h"
#include "text/TextPainter.h"
#include "textures/sprites/SpriteAtlas.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace hvn;

constexpr int kLines = 200;
// The tags cover both a plain colour change and one colour opened inside another, so the walk also
// meets two closing tags in a row.
constexpr const char* kLine =
    "Chop down <col=00ff00>Oak tree</col> / Attack <col=ffff00>Goblin<col=ff0000> (level 5)</col></col> x 1,234";

test::RecordingEffectHost g_effectHost;

// A direct context, a canvas on it and DejaVuSans at 13 px placed in an atlas page.
struct TextSetup {
    ClipRect clip;
    DisplayScale scale;
    std::unique_ptr<ShaderProgramCache> programs;
    std::unique_ptr<ShaderEffectRegistry> effects;
    std::unique_ptr<Canvas2D> canvas;
    std::unique_ptr<SpriteAtlas> atlas;
    std::unique_ptr<Font> font;
    // Borrowed: the device owns the context from SetMainContext until DestroySingleton.
    RenderContext* context = nullptr;
    // Measured rather than derived from the length of kLine, because tags take up characters but
    // draw no quad. Both benchmarks scale their item count by it.
    int32_t glyphsPerLine = 0;

    // Builds from the bottom up, since later steps use earlier ones: the context, the objects the
    // canvas is constructed from, the canvas, then face, atlas and font. Returns false at the
    // first step that fails.
    bool Create(std::string& failure)
    {
        // Mesa reads this when the context is created, so it has to be set first; the last
        // argument overwrites a value already in the environment.
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        RenderDevice& device = RenderDevice::CreateSingleton();
        RenderContextDesc desc;
        desc.width = 16;
        desc.height = 16;
        auto made = RenderContext::Create(desc, failure);
        if (!made)
            return false;
        context = made.get();
        device.SetMainContext(std::move(made));
        PredefinedStates::CreateInstance();
        programs = std::make_unique<ShaderProgramCache>();
        effects = std::make_unique<ShaderEffectRegistry>(g_effectHost);
        effects->Enable(kEffectVertexTransforms2d);
        canvas = std::make_unique<Canvas2D>(*context, clip, scale, *programs, *effects);
        if (!canvas->Init()) {
            failure = "the canvas cannot be made";
            return false;
        }
        // Tall enough for the lowest line drawn: DrawMarkupLines ends at y = 16 + 199 * 4 = 812.
        canvas->SetTargetSize(1024, 1024);

        std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
        // Stream-buffer iterators keep the whitespace bytes that formatted reads would skip. A
        // file that cannot be opened just gives an empty vector at this point.
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        const std::vector<DataBlockRef> files { MakeSharedBlock(bytes) };
        SharedPtr<FontFace> face = FontFace::MakeShared();
        const uint8_t metric[] = { 2, 0, 0, 0, 0, 13 };
        if (face->Decode(metric, sizeof metric, 1) != FontFace::DecodeResult::Decoded
            || !OpenOutlineFace(*face, files)) {
            failure = "DejaVuSans.ttf cannot be opened";
            return false;
        }
        atlas = std::make_unique<SpriteAtlas>(SpriteAtlasLimits { 4, 1024 });
        atlas->Attach(nullptr);
        font = std::make_unique<Font>(*atlas, face, SharedPtr<SpriteAtlasPage>());
        // AppendQuadsAlone later takes this texture's raw pointer without a check of its own, so a
        // font without a page has to fail here.
        if (!font->GetGlyphTexture()) {
            failure = "the glyph page cannot be placed";
            return false;
        }
        // Glyph quads of one line: count them once through the painter.
        canvas->EndFrame();
        const size_t before = canvas->PendingCount();
        CanvasTextTarget target(*canvas);
        TextPainter painter(&target);
        painter.Reset(0xFFFFFFFFu, nullptr);
        (void)painter.DrawMarkup(kLine, std::strlen(kLine), 0, 20, *font, nullptr, 0, false);
        glyphsPerLine = int32_t(canvas->PendingCount() - before);
        canvas->EndFrame();
        // With no glyphs the reference would queue nothing and the item count would be zero,
        // leaving no cost per glyph to compare.
        return glyphsPerLine > 0;
    }

    // The resets run in reverse order of creation and before the singletons go. Left to the
    // implicit member destructors, they would run after this body, when the device and its context
    // are already destroyed.
    ~TextSetup()
    {
        font.reset();
        atlas.reset();
        canvas.reset();
        effects.reset();
        programs.reset();
        PredefinedStates::DestroyInstance();
        RenderDevice::DestroySingleton();
    }
};

void DrawMarkupLines(benchmark::State& state)
{
    TextSetup setup;
    std::string failure;
    if (!setup.Create(failure)) {
        state.SkipWithError(failure.c_str());
        return;
    }
    CanvasTextTarget target(*setup.canvas);
    TextPainter painter(&target);
    const size_t length = std::strlen(kLine);
    for (auto _ : state) {
        for (int i = 0; i < kLines; ++i) {
            painter.Reset(0xFFFFFFFFu, nullptr);
            benchmark::DoNotOptimize(painter.DrawMarkup(kLine, length, 4, 16 + i * 4, *setup.font, nullptr, 0, false));
        }
        setup.canvas->EndFrame();
    }
    state.SetItemsProcessed(state.iterations() * kLines * setup.glyphsPerLine);
}

void AppendQuadsAlone(benchmark::State& state)
{
    TextSetup setup;
    std::string failure;
    if (!setup.Create(failure)) {
        state.SkipWithError(failure.c_str());
        return;
    }
    // Fetched once, outside the loop, so the reference pays for no lookup per quad.
    GpuTexture* page = setup.font->GetGlyphTexture().Get();
    for (auto _ : state) {
        for (int i = 0; i < kLines; ++i) {
            for (int32_t g = 0; g < setup.glyphsPerLine; ++g) {
                // Quads 7 wide and 10 high stand side by side: g = 0 covers x 4 to 11, g = 1
                // covers 11 to 18. Their bottom edge, y + 10 = 16 + i * 4, equals the y that
                // DrawMarkupLines passes for the same line.
                const int32_t x = 4 + g * 7;
                const int32_t y = 6 + i * 4;
                setup.canvas->AppendQuad(x, y, x + 7, y + 10, 0xFFFFFFFFu, 0.1f, 0.1f, 0.2f, 0.2f, page, false, 0, 0);
            }
        }
        setup.canvas->EndFrame();
    }
    state.SetItemsProcessed(state.iterations() * kLines * setup.glyphsPerLine);
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("DrawMarkupPerGlyph", DrawMarkupLines, AppendQuadsAlone);
    return hvn::bench::RunPairs(argc, argv);
}
