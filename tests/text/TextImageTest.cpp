// Marked-up lines, boxed text and plain and masked edit buffers drawn with each outline font of
// the fixtures through the font cache, the sprite atlas and the canvas on llvmpipe, against the
// pictures tools/text_images.py composes from the same fixtures with its own reading of the
// drawing rules (scenes.txt lists what both sides draw).
#include "TextImageSupport.h"

#include "renderer/canvas/CanvasFixture.h"

#include "text/Font.h"
#include "text/TextPainter.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace hvn {
namespace {

// Glyphs are copied texel for texel (whole-pixel quads over whole texels); what is left is the
// driver's 8-bit blend rounding, one step per blend, and a glyph over its own shadow is blended
// twice.
constexpr int kTolerance = 2;

class TextImageTest : public test::CanvasFixture {
protected:
    void TearDown() override
    {
        fonts.reset();
        test::CanvasFixture::TearDown();
    }
    std::unique_ptr<test::SceneFonts> fonts = std::make_unique<test::SceneFonts>();
};

TEST_F(TextImageTest, LinesBoxesAndEditBuffersMatchTheComposedPictures)
{
    const std::vector<test::TextScene> scenes = test::ReadTextScenes(std::string(KILN_TEXT_IMAGES) + "/scenes.txt");
    ASSERT_EQ(scenes.size(), 6u);
    for (const test::TextScene& scene : scenes) {
        SCOPED_TRACE(scene.name);
        FontRef font = fonts->Get(scene.fontId);
        ASSERT_TRUE(font);
        test::SceneTarget target(*context, scene.width, scene.height);
        ASSERT_TRUE(target.Valid());
        target.Clear(*context, scene.background);
        canvas->SetClipRect(-1, -1, 0, 0);
        canvas->SetTargetSize(scene.width, scene.height);
        canvas->PushState(target.state);
        CanvasTextTarget text(*canvas);
        TextPainter painter(&text);
        for (const std::string& line : scene.operations)
            ASSERT_TRUE(test::RunTextOperation(line, painter, *font, text)) << line;
        canvas->PopState();
        canvas->EndFrame();
        EXPECT_TRUE(test::MatchesComposedPicture(KILN_TEXT_IMAGES, scene.name, target.Read(*context), kTolerance));
    }
}

} // namespace
} // namespace hvn
