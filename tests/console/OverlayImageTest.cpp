// Built where the text tests' font fixtures and the composed pictures exist (not in the
// thread-sanitizer tree).
#if defined(KILN_TEXT_IMAGES)

// The developer overlay column drawn with DejaVuSans through the real font, atlas and canvas on
// llvmpipe: a collapsed overlay and one kept expanded (its extra lines faded fully in), each with
// its bar graph left of its right-aligned lines below the stack's anchor, against the picture
// tools/text_images.py composes with its own reading of the column, the lines and the graph.
#include "text/TextImageSupport.h"

#include "renderer/canvas/CanvasFixture.h"

#include "console/ConsoleCanvas.h"
#include "console/Overlay.h"
#include "console/OverlayGraph.h"
#include "console/OverlayManager.h"
#include "console/TextConsoleFont.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace hvn {
namespace {

// Whole-pixel glyphs and fills; the driver's 8-bit blend rounding is all that differs, one step
// per blend, with shadows and translucent graph backgrounds putting two blends on a pixel.
constexpr int kOverlayTolerance = 2;

// Three fixed lines in one colour; the samples come from the test.
class PictureOverlay final : public Overlay {
public:
    PictureOverlay(OverlayManager& manager, bool higherIsBetter, uint32_t colour, std::array<std::string, 3> lines)
        : Overlay(manager, OverlayGroup::FrameRate, true, higherIsBetter)
        , m_colour(colour)
        , m_lines(std::move(lines))
    {
    }
    void Draw(int32_t x, int32_t y) override
    {
        DrawLine(m_lines[0].c_str(), x, y, m_colour, 255);
        for (int32_t line = 1; line < 3; ++line) {
            const int32_t alpha = LineAlpha(line);
            if (alpha > 0)
                DrawLine(m_lines[size_t(line)].c_str(), x, y - line * CollapsedHeight(),
                         (m_colour & 0xFFFFFF00u) | uint32_t(alpha), alpha);
        }
    }
    bool Sample(uint64_t) override { return true; }

private:
    uint32_t m_colour;
    std::array<std::string, 3> m_lines;
};

// Takes a frame's drawing without showing it.
struct UnseenCanvas final : ConsoleCanvas {
    void DrawTexturedRect(int32_t, int32_t, int32_t, int32_t, uint32_t, float, float, float, float, GpuTexture*,
                          bool) override
    {
    }
    void FillRectWithBlend(int32_t, int32_t, int32_t, int32_t, uint32_t, bool) override {}
    void DrawImage(int32_t, int32_t, int32_t, int32_t, GpuTexture*, float, float, float, float) override {}
    bool Opaque() const override { return false; }
    void UpdateViewportSize() override {}
    ClipRect SavedClip() const override { return {}; }
    void SetClip(int32_t, int32_t, int32_t, int32_t) override {}
    void RestoreClip(const ClipRect&) override {}
    void Fill(int32_t, int32_t, int32_t, int32_t, uint32_t) override {}
};

class OverlayImageTest : public test::CanvasFixture {
protected:
    void TearDown() override
    {
        fonts.reset();
        OverlayManager::SetGraphsShown(true);
        test::CanvasFixture::TearDown();
    }
    std::unique_ptr<test::SceneFonts> fonts = std::make_unique<test::SceneFonts>();
};

TEST_F(OverlayImageTest, TheOverlayColumnWithGraphsMatchesTheComposedPicture)
{
    const std::vector<test::TextScene> scenes = test::ReadTextScenes(std::string(KILN_TEXT_IMAGES) + "/overlays.txt");
    ASSERT_FALSE(scenes.empty());
    for (const test::TextScene& scene : scenes) {
        SCOPED_TRACE(scene.name);
        FontRef font = fonts->Get(scene.fontId);
        ASSERT_TRUE(font);
        OverlayManager::SetGraphsShown(true);
        OverlayManager manager(1);
        manager.ApplyFont(std::make_shared<TextConsoleFont>(font));
        std::vector<std::shared_ptr<PictureOverlay>> overlays;
        struct PendingSample {
            size_t overlay;
            uint64_t ago;
            int32_t value;
        };
        std::vector<PendingSample> samples;
        std::vector<int32_t> scales;
        int32_t drawn = 0;
        for (const std::string& line : scene.operations) {
            std::istringstream in(line);
            std::string kind;
            in >> kind;
            if (kind == "overlay") {
                int32_t higher = 0, keep = 0, scale = 0;
                std::string colour;
                std::array<std::string, 3> texts;
                in >> higher >> keep >> scale >> colour >> texts[0] >> texts[1] >> texts[2];
                for (std::string& text : texts)
                    text = test::FromHex(text);
                auto overlay = std::make_shared<PictureOverlay>(manager, higher != 0, test::ColourWord(colour), texts);
                *overlay->KeepExpandedFlag() = uint8_t(keep);
                manager.AddOverlay(overlay);
                overlays.push_back(overlay);
                scales.push_back(scale);
            } else if (kind == "sample") {
                PendingSample sample {};
                in >> sample.overlay >> sample.ago >> sample.value;
                ASSERT_LT(sample.overlay, overlays.size()) << line;
                samples.push_back(sample);
            } else {
                ASSERT_EQ(kind, "frames") << line;
                int32_t anchor = 0, top = 0;
                uint64_t first = 0, second = 0;
                in >> anchor >> top >> first >> second;
                manager.SetAnchor(anchor, top);
                // The first frame sets the graphs' window and starts the kept overlays' expansion.
                UnseenCanvas unseen;
                manager.DrawFrame(unseen, first, -1000.0f, -1000.0f);
                for (const PendingSample& sample : samples)
                    overlays[sample.overlay]->Graph().AddSample(second - sample.ago, sample.value);
                for (size_t i = 0; i < overlays.size(); ++i)
                    overlays[i]->Graph().SetScaleMaximum(scales[i]);

                test::SceneTarget target(*context, scene.width, scene.height);
                ASSERT_TRUE(target.Valid());
                target.Clear(*context, scene.background);
                canvas->SetClipRect(-1, -1, 0, 0);
                canvas->SetTargetSize(scene.width, scene.height);
                canvas->PushState(target.state);
                Canvas2DConsoleCanvas column(*canvas);
                manager.DrawFrame(column, second, -1000.0f, -1000.0f);
                canvas->PopState();
                canvas->EndFrame();
                EXPECT_TRUE(test::MatchesComposedPicture(KILN_TEXT_IMAGES, scene.name, target.Read(*context), kOverlayTolerance));
                ++drawn;
            }
        }
        EXPECT_EQ(drawn, 1);
    }
}

} // namespace
} // namespace hvn

#endif // KILN_TEXT_IMAGES
