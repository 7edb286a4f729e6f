// The open option list drawn by the plain and framed renderers through the font cache, the
// sprite atlas and the canvas on llvmpipe, against the pictures tools/text_images.py composes
// from the font fixtures with its own reading of the list's layout, colours and hover band
// (menus.txt lists the scenes both sides draw; framed_menus.txt those of the framed style with its
// sprites, served as packed sprite files through the sprite cache).
#include "text/TextImageSupport.h"

#include "renderer/canvas/CanvasFixture.h"
#include "ui/MiniMenuTestSupport.h"
#include "ui/SpriteTestSupport.h"

#include "text/Font.h"
#include "ui/DrawServices.h"
#include "ui/MenuGroup.h"
#include "ui/MenuRenderer.h"
#include "ui/MiniMenu.h"
#include "textures/sprites/SpriteAtlas.h"
#include "textures/sprites/SpriteCache.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace hvn {
namespace {

// Glyphs are copied texel for texel; what is left is the driver's 8-bit blend rounding.
constexpr int kTolerance = 2;

class MenuServices : public DrawServices {
public:
    Font* GetFont(int32_t id) override { return id == fontId ? font : nullptr; }

    int32_t fontId = -1;
    Font* font = nullptr;
};

// One scene of menus.txt read into what the renderer is given.
struct MenuScene {
    bool framed = false;
    SkinnedMenuStyle::Values values {};
    MenuBox box;
    float mouseX = 0.0f;
    float mouseY = 0.0f;
    std::vector<MenuEntryPtr> entries;
    std::vector<MenuGroupPtr> groups;
    MenuGroupPtr openGroup;
    MenuBox groupBox;
    // Sprite id and the file (in the composer's folder) that serves it.
    std::vector<std::pair<int32_t, std::string>> spriteFiles;
    int32_t markerSprite = -1;
};

MenuEntryPtr ReadEntry(std::istringstream& in)
{
    int32_t selectable = 0;
    std::string op;
    std::string target;
    in >> selectable >> op >> target;
    MenuEntryPtr entry = MenuEntry::Create();
    const std::string opText = test::FromHex(op);
    const std::string targetText = test::FromHex(target);
    entry->opText = String(opText.data(), opText.data() + opText.size());
    entry->targetText = String(targetText.data(), targetText.data() + targetText.size());
    entry->flagA = uint8_t(selectable);
    return entry;
}

bool ReadMenuScene(const test::TextScene& scene, MenuScene& out)
{
    size_t groupLeft = 0;
    for (const std::string& line : scene.operations) {
        std::istringstream in(line);
        std::string kind;
        in >> kind;
        if (kind == "style") {
            std::string style;
            in >> style;
            out.framed = style == "framed";
            if (out.framed) {
                out.values.fill(-1);
                for (auto index : { SkinnedMenuStyle::BackgroundRgb, SkinnedMenuStyle::BackgroundTransparency,
                                    SkinnedMenuStyle::HighlightRgb, SkinnedMenuStyle::HighlightTransparency,
                                    SkinnedMenuStyle::TextColour, SkinnedMenuStyle::HoverTextColour })
                    in >> out.values[index];
                out.values[SkinnedMenuStyle::FontIdValue] = scene.fontId;
            }
        } else if (kind == "box") {
            in >> out.box.x >> out.box.y >> out.box.width >> out.box.height;
        } else if (kind == "mouse") {
            in >> out.mouseX >> out.mouseY;
        } else if (kind == "entry") {
            MenuEntryPtr entry = ReadEntry(in);
            if (groupLeft > 0) {
                out.groups.back()->options.PushBack(entry);
                --groupLeft;
            } else {
                out.entries.push_back(entry);
            }
        } else if (kind == "group") {
            std::string name;
            in >> name >> groupLeft;
            const std::string text = test::FromHex(name);
            MenuGroupPtr group = MakeHeapShared<MenuGroup>();
            group->targetText = String(text.data(), text.data() + text.size());
            out.groups.push_back(group);
        } else if (kind == "open") {
            size_t index = 0;
            in >> index >> out.groupBox.x >> out.groupBox.y >> out.groupBox.width >> out.groupBox.height;
            if (index >= out.groups.size())
                return false;
            out.openGroup = out.groups[index];
        } else if (kind == "sprites") {
            for (auto index : { SkinnedMenuStyle::TitleEdgeSprite, SkinnedMenuStyle::TitleSprite,
                                SkinnedMenuStyle::BottomEdgeSprite, SkinnedMenuStyle::SideEdgeSprite,
                                SkinnedMenuStyle::BottomCornerSprite })
                in >> out.values[index];
        } else if (kind == "icons") {
            if (out.entries.empty())
                return false;
            for (int32_t id = 0; in >> id;)
                out.entries.back()->icons.PushBack(id);
            in.clear();
        } else if (kind == "marked") {
            if (out.entries.empty())
                return false;
            out.entries.back()->markerFlag = 1;
        } else if (kind == "markersprite") {
            in >> out.markerSprite;
        } else if (kind == "spritefile") {
            out.spriteFiles.emplace_back();
            in >> out.spriteFiles.back().first >> out.spriteFiles.back().second;
        } else {
            return false;
        }
        if (!in)
            return false;
    }
    return true;
}

class MenuRendererImageTest : public test::CanvasFixture {
protected:
    void TearDown() override
    {
        fonts.reset();
        test::CanvasFixture::TearDown();
    }

    std::unique_ptr<test::SceneFonts> fonts = std::make_unique<test::SceneFonts>();
};

TEST_F(MenuRendererImageTest, PlainFramedAndGroupedListsMatchTheComposedPictures)
{
    const std::vector<test::TextScene> scenes = test::ReadTextScenes(std::string(KILN_TEXT_IMAGES) + "/menus.txt");
    ASSERT_EQ(scenes.size(), 4u);
    for (const test::TextScene& scene : scenes) {
        SCOPED_TRACE(scene.name);
        MenuScene menuScene;
        ASSERT_TRUE(ReadMenuScene(scene, menuScene));
        FontRef font = fonts->Get(scene.fontId);
        ASSERT_TRUE(font);
        MenuServices services;
        services.fontId = scene.fontId;
        services.font = font.Get();
        kiln_test::MenuHost host;
        const SharedPtr<FontFace> face = font->FaceRef();
        const int32_t fontId = scene.fontId;
        MiniMenu menu(host, [face, fontId](int32_t id) { return id == fontId ? face : SharedPtr<FontFace>(); }, fontId);
        if (menuScene.framed)
            menu.SetFramedRenderer(menuScene.values);
        MenuRenderer& renderer = menu.ActiveRenderer();
        ASSERT_TRUE(renderer.GetFont());

        test::SceneTarget target(*context, scene.width, scene.height);
        ASSERT_TRUE(target.Valid());
        target.Clear(*context, scene.background);
        canvas->SetClipRect(-1, -1, 0, 0);
        canvas->SetTargetSize(scene.width, scene.height);
        canvas->PushState(target.state);
        MenuDrawContext drawContext { *canvas, services, menu, menuScene.mouseX, menuScene.mouseY };
        if (menuScene.groups.empty())
            renderer.DrawFlat(drawContext, menuScene.box, menuScene.entries.data(), menuScene.entries.size(), false);
        else
            renderer.DrawGrouped(drawContext, menuScene.box, nullptr, 0, false, menuScene.groupBox,
                                 menuScene.openGroup, menuScene.groups);
        canvas->PopState();
        canvas->EndFrame();
        EXPECT_TRUE(test::MatchesComposedPicture(KILN_TEXT_IMAGES, scene.name, target.Read(*context), kTolerance));
    }
}

// A host whose icons and marker are sprites of the sprite archive, first frames, as the
// application's are.
class MenuIconHost final : public kiln_test::MenuHost {
public:
    SpriteFrame IconSprite(int32_t iconId) override { return First(iconId); }
    SpriteFrame MarkerSprite() override { return First(markerSprite); }

    SpriteCache* sprites = nullptr;
    int32_t markerSprite = -1;

private:
    SpriteFrame First(int32_t id)
    {
        const SharedPtr<SharedSprite> sprite = sprites != nullptr && id >= 0 ? sprites->Load(id, true) : SharedPtr<SharedSprite>();
        return sprite && !sprite->frames.empty() ? sprite->frames.front() : SpriteFrame {};
    }
};

// Scenes whose sprites the composer wrote as packed sprite files: each is served from the sprite
// archive through a sprite cache of its own, and the list is drawn flat with the scene's style.
class MenuSpriteImageTest : public MenuRendererImageTest {
protected:
    // Draws every scene of the file and compares it; `fetches` is what the archive must have
    // been asked per scene (-1: not checked).
    void DrawScenesOf(const std::string& file, bool framed, int32_t fetches)
    {
        const std::vector<test::TextScene> scenes = test::ReadTextScenes(std::string(KILN_TEXT_IMAGES) + "/" + file);
        ASSERT_EQ(scenes.size(), 1u);
        for (const test::TextScene& scene : scenes) {
            SCOPED_TRACE(scene.name);
            MenuScene menuScene;
            ASSERT_TRUE(ReadMenuScene(scene, menuScene));
            ASSERT_EQ(menuScene.framed, framed);
            kiln_test::FakeSpriteGroups groups;
            for (const auto& [id, name] : menuScene.spriteFiles) {
                std::ifstream in(std::string(KILN_TEXT_IMAGES) + "/" + name, std::ios::binary);
                ASSERT_TRUE(in) << name;
                groups.Add(id, std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
            }
            SpriteAtlas atlas { SpriteAtlasLimits { 4, 256 } };
            atlas.Attach(nullptr);
            DrawScene(scene, menuScene, groups, atlas);
            if (fetches != -1) {
                EXPECT_EQ(groups.Fetches(), fetches) << "each sprite asked of the archive and decoded once";
            }
            atlas.Reset();
        }
    }

private:
    void DrawScene(const test::TextScene& scene, const MenuScene& menuScene, kiln_test::FakeSpriteGroups& groups,
                   SpriteAtlas& atlas)
    {
        SpriteCache sprites(groups, atlas);
        FontRef font = fonts->Get(scene.fontId);
        ASSERT_TRUE(font);
        MenuServices services;
        services.fontId = scene.fontId;
        services.font = font.Get();
        MenuIconHost host;
        host.sprites = &sprites;
        host.markerSprite = menuScene.markerSprite;
        const SharedPtr<FontFace> face = font->FaceRef();
        const int32_t fontId = scene.fontId;
        MiniMenu menu(host, [face, fontId](int32_t id) { return id == fontId ? face : SharedPtr<FontFace>(); }, fontId);
        menu.SetSpriteCache(&sprites);
        if (menuScene.framed)
            menu.SetFramedRenderer(menuScene.values);
        MenuRenderer& renderer = menu.ActiveRenderer();
        ASSERT_TRUE(renderer.GetFont());

        test::SceneTarget target(*context, scene.width, scene.height);
        ASSERT_TRUE(target.Valid());
        target.Clear(*context, scene.background);
        canvas->SetClipRect(-1, -1, 0, 0);
        canvas->SetTargetSize(scene.width, scene.height);
        canvas->PushState(target.state);
        MenuDrawContext drawContext { *canvas, services, menu, menuScene.mouseX, menuScene.mouseY };
        renderer.DrawFlat(drawContext, menuScene.box, menuScene.entries.data(), menuScene.entries.size(), false);
        canvas->PopState();
        canvas->EndFrame();
        EXPECT_TRUE(test::MatchesComposedPicture(KILN_TEXT_IMAGES, scene.name, target.Read(*context), kTolerance));
    }
};

// The framed style's five sprites come from the sprite archive through the sprite cache: the
// title edge and bottom edge stretched by their middle columns, the side edge by its middle row,
// the title and bottom corners whole, the right-hand pieces mirrored.
TEST_F(MenuSpriteImageTest, AFramedListDrawsItsSpritesFromTheSpriteArchiveAsComposed)
{
    DrawScenesOf("framed_menus.txt", true, 5);
}

// The plain list's rows with icons: each icon after the row's text and the byte 0x08, the next
// after its width, the 0x08's width and 3; the marker after the icons (or the text), a line up.
TEST_F(MenuSpriteImageTest, PlainRowsDrawTheirIconsAndTheMarkerAfterTheirTextAsComposed)
{
    DrawScenesOf("icon_menus.txt", false, -1);
}

// Reads the target back as RGBA rows and answers whether every pixel of the rectangle has the
// same value, which must differ from `outside`.
bool UniformAndNot(const std::vector<uint8_t>& pixels, int32_t width, const MenuBox& box, const uint8_t* outside)
{
    const uint8_t* first = &pixels[(size_t(box.y) * size_t(width) + size_t(box.x)) * 4];
    if (std::equal(first, first + 4, outside))
        return false;
    for (int32_t y = box.y; y < box.y + box.height; ++y) {
        for (int32_t x = box.x; x < box.x + box.width; ++x) {
            const uint8_t* p = &pixels[(size_t(y) * size_t(width) + size_t(x)) * 4];
            if (!std::equal(p, p + 4, first))
                return false;
        }
    }
    return true;
}

TEST_F(MenuRendererImageTest, FramedStylesWithoutFaceOrSpritesOrWithWildValuesDrawOnlyTheirBoxes)
{
    FontRef font = fonts->Get(10);
    ASSERT_TRUE(font);
    MenuServices services;
    services.fontId = 10;
    services.font = font.Get();
    kiln_test::MenuHost host;
    const SharedPtr<FontFace> face = font->FaceRef();
    MiniMenu menu(host, [face](int32_t id) { return id == 10 ? face : SharedPtr<FontFace>(); }, 10);
    std::vector<MenuEntryPtr> entries;
    for (const char* text : { "Cancel", "Walk here", "Take" }) {
        entries.push_back(MenuEntry::Create());
        entries.back()->opText = text;
    }
    // Sprite ids without a sprite cache, a font id without a face, then values out of every range.
    const SkinnedMenuStyle::Values fontless { 0x102030, 0, 0x405060, 0, 5, 6, 7, 8, 9, 0xFFFFFF, 0xFFFF00, 99 };
    const SkinnedMenuStyle::Values wild { -1, INT32_MIN, INT32_MIN, -7, INT32_MAX, -2, 1 << 30, 3, -9, -1, INT32_MIN,
                                          INT32_MAX };
    for (const SkinnedMenuStyle::Values* values : { &fontless, &wild }) {
        menu.SetFramedRenderer(*values);
        test::SceneTarget target(*context, 120, 100);
        ASSERT_TRUE(target.Valid());
        target.Clear(*context, 0x000000FF);
        canvas->SetClipRect(-1, -1, 0, 0);
        canvas->SetTargetSize(120, 100);
        canvas->PushState(target.state);
        const MenuBox box { 10, 10, 100, 80 };
        MenuDrawContext drawContext { *canvas, services, menu, 30.0f, 40.0f };
        menu.ActiveRenderer().DrawFlat(drawContext, box, entries.data(), entries.size(), false);
        canvas->PopState();
        canvas->EndFrame();
        const std::vector<uint8_t> pixels = target.Read(*context).pixels;
        ASSERT_EQ(pixels.size(), size_t(120 * 100 * 4));
        const uint8_t black[4] = { 0, 0, 0, 255 };
        if (values == &fontless) {
            // The background colour fills the box; no text, no frame.
            EXPECT_TRUE(UniformAndNot(pixels, 120, box, black));
            const uint8_t* inside = &pixels[(size_t(50) * 120 + 50) * 4];
            EXPECT_EQ(inside[0], 0x10);
            EXPECT_EQ(inside[1], 0x20);
            EXPECT_EQ(inside[2], 0x30);
        }
    }
}

TEST_F(MenuRendererImageTest, FiveHundredGroupedOptionsWithAnOpenSideListDrawInBothStyles)
{
    FontRef font = fonts->Get(10);
    ASSERT_TRUE(font);
    MenuServices services;
    services.fontId = 10;
    services.font = font.Get();
    kiln_test::MenuHost host;
    host.height = 300;
    const SharedPtr<FontFace> face = font->FaceRef();
    MiniMenu menu(host, [face](int32_t id) { return id == 10 ? face : SharedPtr<FontFace>(); }, 10);
    for (int32_t i = 0; i < MiniMenu::kMaxOptions + 20; ++i) {
        const std::string target = "Target " + std::to_string(i % 50);
        menu.AddValueOption("Use", target.c_str(), -1, 1006, {}, -1, 0, 0, 0, i % 50, 0, false, nullptr, false, 3);
    }
    // A right click opens the list; pointing at a group of several options opens its side list.
    host.mouse.OnMove(100, 20, 0);
    host.mouse.OnButtonDown(1, 100, 20, 0);
    menu.Update();
    host.mouse.ClearRings();
    ASSERT_TRUE(menu.IsOpen());
    ASSERT_TRUE(menu.Grouped());
    const MiniMenu::Rect box = menu.MenuRect();
    const float rowY = float(box.y + menu.MenuFont().Header(37) + menu.MenuFont().RowHeight() / 2);
    host.mouse.OnMove(float(box.x + 5), rowY, 0);
    host.mouse.ClearRings();
    menu.Update();
    ASSERT_TRUE(menu.OpenSubMenu());
    for (bool framed : { false, true }) {
        if (framed)
            menu.SetFramedRenderer({ 0x102030, 0, 0x405060, 0, -1, -1, -1, -1, -1, 0xFFFFFF, 0xFFFF00, 10 });
        test::SceneTarget target(*context, host.width, host.height);
        ASSERT_TRUE(target.Valid());
        target.Clear(*context, 0x000000FF);
        canvas->SetClipRect(-1, -1, 0, 0);
        canvas->SetTargetSize(host.width, host.height);
        canvas->PushState(target.state);
        menu.Draw(*canvas, services, float(box.x + 5), rowY);
        canvas->PopState();
        canvas->EndFrame();
        const std::vector<uint8_t> pixels = target.Read(*context).pixels;
        // Something of the list was drawn at its top-left corner.
        const uint8_t* corner = &pixels[(size_t(box.y) * size_t(host.width) + size_t(box.x)) * 4];
        EXPECT_NE(corner[0] | corner[1] | corner[2], 0) << framed;
    }
}

} // namespace
} // namespace hvn
