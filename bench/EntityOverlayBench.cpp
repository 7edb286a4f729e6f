// The character overlay's overhead texts.
//
// OverheadTexts2000: one frame of overhead texts for 2,000 characters standing on one spot, where
// every text is pushed down past each text already placed until the column leaves the view (the
// texts that drop out are not placed), against the same characters spread over the view on a
// grid whose texts never meet, where every text is placed and each scan walks all the boxes
// placed before it without moving. Both scans are quadratic in what is placed; the painter and
// the text drawing only count, so that the placement is measured.

#include "BenchRatio.h"

#include "ui/EntityOverlay.h"

#include <vector>

namespace {

constexpr int32_t kCharacters = 2000;

class CountingPainter final : public hvn::OverlayPainter {
public:
    void FillRectAlpha(int32_t, int32_t, int32_t, int32_t, uint32_t) override { ++calls; }
    void DrawSprite(int32_t, int32_t, int32_t, int32_t, uint32_t, const hvn::OverlaySprite&) override { ++calls; }
    void DrawTexturedRect(int32_t, int32_t, int32_t, int32_t, uint32_t, const hvn::OverlaySprite&) override { ++calls; }
    void DrawRotatedQuad(int32_t, int32_t, int32_t, int32_t, uint32_t, const hvn::OverlaySprite&, float) override
    {
        ++calls;
    }
    void FlushIfPending() override {}
    void DiscardPending() override {}
    int64_t calls = 0;
};

// Glyphs 6 pixels wide, a font 10 above and 2 below the baseline.
class FixedFontHost final : public hvn::EntityOverlayHost {
public:
    int32_t OverheadFontId() override { return 1; }
    int32_t DefaultHitMarkFontId() override { return 1; }
    bool GetFont(int32_t, hvn::OverlayFont& out) override
    {
        out.id = 1;
        out.top = 10;
        out.bottom = 2;
        out.lineHeight = 12;
        return true;
    }
    int32_t MeasureMarkupText(const hvn::OverlayFont&, const hvn::String& text) override
    {
        return int32_t(text.Length()) * 6;
    }
    void DrawOverheadText(const hvn::OverlayCharacter&, const hvn::String&, int32_t, int32_t, int32_t,
                          const hvn::OverlayFont&, uint32_t) override
    {
        ++drawn;
    }
    void DrawText(const hvn::OverlayFont&, const hvn::String&, int32_t, int32_t, uint32_t) override {}
    hvn::OverlaySprite Sprite(int32_t) override { return {}; }
    void RequestSprites(const std::array<int32_t, 6>&) override {}
    const hvn::HitMarkDefinition* GetHitMarkDefinition(int32_t) override { return nullptr; }
    const std::vector<std::array<int32_t, 2>>& HitMarkOffsets() override { return offsets; }

    std::vector<std::array<int32_t, 2>> offsets;
    int64_t drawn = 0;
};

// Characters in a view 1,920 x 1,080 of the identity camera: all at its centre, or on a grid of
// 25 columns 72 pixels apart and 80 rows 12 apart, wider and taller than a text box (66 x 10).
std::vector<hvn::OverlayCharacter> Characters(bool crowded)
{
    static const hvn::ViewCamera camera;
    std::vector<hvn::OverlayCharacter> out(kCharacters);
    for (int32_t i = 0; i < kCharacters; ++i) {
        hvn::OverlayCharacter& c = out[size_t(i)];
        c.camera = &camera;
        c.overheadText.AssignCString("Hello there");
        if (crowded) {
            c.position = { 0.0f, 0.0f, 0.5f };
        } else {
            const float column = float(i % 25) / 25.0f;
            const float row = float(i / 25) / 80.0f;
            c.position = { -0.95f + 1.9f * column, 0.95f - 1.9f * row, 0.5f };
        }
    }
    return out;
}

void OverlayFrame(benchmark::State& state, bool crowded)
{
    FixedFontHost host;
    CountingPainter painter;
    hvn::EntityOverlay overlay(host);
    overlay.textHeight = 12;
    std::vector<hvn::OverlayCharacter> characters = Characters(crowded);
    for (auto _ : state) {
        overlay.BeginFrame(painter, { 0, 0, 1920, 1080 });
        for (hvn::OverlayCharacter& c : characters) {
            overlay.projected = false;
            (void)overlay.DrawOverheadText(c, 0);
        }
        benchmark::DoNotOptimize(overlay.PlacedTexts().size());
        overlay.EndFrame();
    }
    state.counters["drawn"] = double(host.drawn) / double(state.iterations());
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair(
        "OverheadTexts2000", [](benchmark::State& state) { OverlayFrame(state, true); },
        [](benchmark::State& state) { OverlayFrame(state, false); });
    return hvn::bench::RunPairs(argc, argv);
}
