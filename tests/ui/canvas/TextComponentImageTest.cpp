// Text components and button labels drawn through the component, the font cache, the sprite atlas
// and the canvas on llvmpipe, against the pictures tools/text_images.py composes from the font
// fixtures with its own reading of how a component places, colours and shades its text
// (components.txt lists what both sides draw).
#include "text/TextImageSupport.h"

#include "renderer/canvas/CanvasFixture.h"

#include "text/Font.h"
#include "text/TextPainter.h"
#include "ui/BasicComponents.h"
#include "ui/ButtonComponent.h"
#include "ui/ComponentDraw.h"
#include "ui/DrawServices.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace hvn {
namespace {

// Glyphs are copied texel for texel (whole-pixel quads over whole texels); what is left is the
// driver's 8-bit blend rounding, one step per blend, and a glyph over its own shadow is blended
// twice.
constexpr int kTextComponentImageTolerance = 2;

class TextComponentImageNoChildren : public ChildDrawer {
public:
    void DrawChildren(const Vector<ChildEntry>&, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, float) override {}
    void DrawOpenInterface(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, float) override {}
};

// The scene's font under its id, the language, and one component registered for the loading
// message. No atlas: a skinned button's background is not part of these pictures.
class SceneServices : public DrawServices {
public:
    Font* GetFont(int32_t id) override { return id == fontId ? font : nullptr; }
    [[nodiscard]] int32_t Language() const override { return language; }
    [[nodiscard]] bool IsLoadingMessageComponent(const Component& c) const override { return &c == loading; }

    int32_t fontId = -1;
    Font* font = nullptr;
    int32_t language = 0;
    const Component* loading = nullptr;
};

class TextComponentImageTest : public test::CanvasFixture {
protected:
    void TearDown() override
    {
        fonts.reset();
        test::CanvasFixture::TearDown();
    }

    // Draws one "text" or "button" line of the scene list; false for a line it cannot read.
    bool DrawComponent(const std::string& line, const DrawPass& pass, SceneServices& services)
    {
        std::istringstream in(line);
        std::string kind, rgb, hex;
        in >> kind;
        if (kind == "text") {
            int32_t x = 0, y = 0, w = 0, h = 0, horizontal = 0, vertical = 0, lineHeight = 0, most = 0, shadow = 0;
            int32_t alpha = 0, language = 0;
            in >> x >> y >> w >> h >> horizontal >> vertical >> lineHeight >> most >> shadow >> rgb >> alpha >>
                language >> hex;
            if (!in)
                return false;
            const std::string text = test::FromHex(hex);
            TextComponent c(nullptr, 0);
            c.computedWidth = w;
            c.computedHeight = h;
            c.text.fontId = services.fontId;
            c.text.text = String(text.data(), text.data() + text.size());
            c.text.horizontalAlignment = uint8_t(horizontal);
            c.text.verticalAlignment = uint8_t(vertical);
            c.text.lineHeight = uint8_t(lineHeight);
            c.text.maximumLines = uint8_t(most);
            c.text.shadow = shadow != 0;
            c.colour = test::ColourWord(rgb);
            c.alpha = uint8_t(alpha);
            services.loading = language == -1 ? nullptr : &c;
            services.language = language == -1 ? 0 : language;
            c.Draw(pass, x, y, 0.0f);
            services.loading = nullptr;
            return true;
        }
        if (kind == "button") {
            int32_t x = 0, y = 0, w = 0, h = 0, horizontal = 0, vertical = 0, shadow = 0, textAlpha = 0, alpha = 0;
            int32_t skin = 0;
            int32_t edges[4] = {};
            int32_t offsets[4] = {};
            std::string textRgb;
            in >> x >> y >> w >> h >> horizontal >> vertical >> shadow >> textRgb >> textAlpha >> rgb >> alpha >> skin;
            for (int32_t& e : edges)
                in >> e;
            for (int32_t& o : offsets)
                in >> o;
            in >> hex;
            if (!in)
                return false;
            const std::string text = test::FromHex(hex);
            ButtonComponent b(nullptr, 0);
            b.computedWidth = w;
            b.computedHeight = h;
            b.text.fontId = services.fontId;
            b.text.text = String(text.data(), text.data() + text.size());
            b.text.horizontalAlignment = uint8_t(horizontal);
            b.text.verticalAlignment = uint8_t(vertical);
            b.text.shadow = shadow != 0;
            b.text.colour = test::ColourWord(textRgb);
            b.text.opacity = uint8_t(textAlpha);
            b.colour = test::ColourWord(rgb);
            b.alpha = uint8_t(alpha);
            b.skin.spriteId = skin != 0 ? 3 : -1;
            b.skin.edgeLeft = uint8_t(edges[0]);
            b.skin.edgeTop = uint8_t(edges[1]);
            b.skin.edgeRight = uint8_t(edges[2]);
            b.skin.edgeBottom = uint8_t(edges[3]);
            for (size_t i = 0; i < 4; ++i)
                b.textOffsets[i] = uint8_t(offsets[i]);
            b.Draw(pass, x, y, 0.0f);
            return true;
        }
        return false;
    }

    std::unique_ptr<test::SceneFonts> fonts = std::make_unique<test::SceneFonts>();
    TextComponentImageNoChildren children;
};

TEST_F(TextComponentImageTest, TextComponentsAndButtonLabelsMatchTheComposedPictures)
{
    const std::vector<test::TextScene> scenes =
        test::ReadTextScenes(std::string(KILN_TEXT_IMAGES) + "/components.txt");
    ASSERT_EQ(scenes.size(), 3u);
    for (const test::TextScene& scene : scenes) {
        SCOPED_TRACE(scene.name);
        FontRef font = fonts->Get(scene.fontId);
        ASSERT_TRUE(font);
        SceneServices services;
        services.fontId = scene.fontId;
        services.font = font.Get();
        test::SceneTarget target(*context, scene.width, scene.height);
        ASSERT_TRUE(target.Valid());
        target.Clear(*context, scene.background);
        canvas->SetClipRect(-1, -1, 0, 0);
        canvas->SetTargetSize(scene.width, scene.height);
        canvas->PushState(target.state);
        CanvasTextTarget text(*canvas);
        TextPainter painter(&text);
        const DrawPass pass { *canvas, children, &services };
        int32_t components = 0;
        for (const std::string& line : scene.operations) {
            if (line.rfind("fill", 0) == 0) {
                ASSERT_TRUE(test::RunTextOperation(line, painter, *font, text)) << line;
            } else {
                ASSERT_TRUE(DrawComponent(line, pass, services)) << line;
                ++components;
            }
        }
        EXPECT_GT(components, 0);
        canvas->PopState();
        canvas->EndFrame();
        EXPECT_TRUE(test::MatchesComposedPicture(KILN_TEXT_IMAGES, scene.name, target.Read(*context), kTextComponentImageTolerance));
    }
}

} // namespace
} // namespace hvn
