// Graphics, buttons and check boxes drawn on llvmpipe against the image builder's pictures of the
// same scenes, the GPU cut of turned images that leave the clip, the icons of culled components
// and the option line kept over an open menu.

#include "renderer/canvas/CanvasFixture.h"

#include "support/ReferenceImage.h"
#include "textures/ImageFixtures.h"

#include "ui/MiniMenuTestSupport.h"
#include "textures/images/DecodedImage.h"
#include "textures/sprites/SpriteAtlas.h"
#include "textures/sprites/SpriteAtlasPage.h"
#include "textures/sprites/SpriteRef.h"
#include "ui/BasicComponents.h"
#include "ui/ButtonComponent.h"
#include "ui/CheckboxComponent.h"
#include "ui/ComponentDraw.h"
#include "ui/DrawServices.h"
#include "ui/MiniMenuLineComponent.h"
#include "ui/ObjectSprites.h"
#include "ui/SpriteTestSupport.h"
#include "text/Font.h"
#include "text/TextImageSupport.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace hvn {
namespace {

class ImageComponentDrawNoChildren : public ChildDrawer {
public:
    void DrawChildren(const Vector<ChildEntry>&, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, float) override {}
    void DrawOpenInterface(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, float) override {}
};

class AtlasServices : public DrawServices {
public:
    explicit AtlasServices(SpriteAtlas& atlas) : m_atlas(atlas) {}
    SpriteAtlas* Atlas() override { return &m_atlas; }

private:
    SpriteAtlas& m_atlas;
};

// Compares the pixels that lie away from colour edges of the reference: those whose eight
// neighbours in the reference share their colour. Along an edge, sampling and rasterising may
// pick either side (linear filtering of a stretched picture, corners that land a hair off the
// pixel grid); everywhere else the drawn colour must be the reference's exactly. A mismatch leaves
// the drawn image in the build tree.
::testing::AssertionResult MatchesAwayFromEdges(const std::string& name, const test::RgbaImage& expected,
                                                const test::RgbaImage& actual)
{
    if (expected.width != actual.width || expected.height != actual.height)
        return ::testing::AssertionFailure() << "size differs";
    auto at = [](const test::RgbaImage& image, int32_t x, int32_t y) {
        const uint8_t* p = &image.pixels[(size_t(y) * size_t(image.width) + size_t(x)) * 4];
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    };
    int32_t compared = 0;
    int32_t differing = 0;
    std::string first;
    for (int32_t y = 0; y < expected.height; ++y) {
        for (int32_t x = 0; x < expected.width; ++x) {
            const uint32_t colour = at(expected, x, y);
            bool uniform = true;
            for (int32_t dy = -1; dy <= 1 && uniform; ++dy) {
                for (int32_t dx = -1; dx <= 1 && uniform; ++dx) {
                    const int32_t nx = x + dx;
                    const int32_t ny = y + dy;
                    if (nx >= 0 && ny >= 0 && nx < expected.width && ny < expected.height)
                        uniform = at(expected, nx, ny) == colour;
                }
            }
            if (!uniform)
                continue;
            ++compared;
            if (at(actual, x, y) != colour && differing++ == 0) {
                char text[96];
                std::snprintf(text, sizeof text, "first at (%d, %d): %08x, expected %08x", x, y, at(actual, x, y),
                              colour);
                first = text;
            }
        }
    }
    if (differing == 0 && compared > 0)
        return ::testing::AssertionSuccess();
    const auto failed = std::filesystem::path(hvn::test::BinaryDir()) / "reference-image-failures" / (name + ".png");
    (void)test::WritePng(failed, actual);
    return ::testing::AssertionFailure() << differing << " of " << compared << " pixels away from edges differ; "
                                         << first << " (drawn image: " << failed.string() << ")";
}

// Pixels drawn (not the cleared transparent black) outside a rectangle.
int32_t DrawnOutside(const test::RgbaImage& image, int32_t left, int32_t top, int32_t width, int32_t height)
{
    int32_t drawn = 0;
    for (int32_t y = 0; y < image.height; ++y) {
        for (int32_t x = 0; x < image.width; ++x) {
            if (x >= left && x < left + width && y >= top && y < top + height)
                continue;
            const uint8_t* p = &image.pixels[(size_t(y) * size_t(image.width) + size_t(x)) * 4];
            drawn += (p[0] | p[1] | p[2] | p[3]) != 0 ? 1 : 0;
        }
    }
    return drawn;
}

class ImageComponentDrawTest : public test::CanvasFixture {
protected:
    void SetUp() override
    {
        test::CanvasFixture::SetUp();
        if (HasFatalFailure())
            return;
        files.Add(1, test::ReadFixture("component_pattern.sprite"));
        files.Add(2, test::ReadFixture("component_trimmed.sprite"));
        files.Add(3, test::ReadFixture("component_rows.sprite"));
        atlas.AttachSprites(files);
    }
    void TearDown() override
    {
        atlas.Reset();
        test::CanvasFixture::TearDown();
    }

    DrawPass Pass() { return DrawPass { *canvas, children, &services }; }

    // Clears the target, lets `draw` draw one frame with the clip set to (clipX, clipY, clipW,
    // clipH) and reads the frame back. Atlas pages are placed by the first lookups, so a scene is
    // drawn until its lookups are ready before the frame that is kept.
    test::RgbaImage DrawScene(const std::function<void()>& draw, int32_t clipX = 0, int32_t clipY = 0,
                              int32_t clipW = kTargetSize, int32_t clipH = kTargetSize)
    {
        context->ClearColour(target.Get(), 0.0f, 0.0f, 0.0f, 0.0f);
        canvas->SetTargetSize(kTargetSize, kTargetSize);
        canvas->PushState(targetState);
        canvas->SetClipRect(clipX, clipY, clipW, clipH);
        draw();
        canvas->FlushIfPending();
        canvas->PopState();
        canvas->EndFrame();
        context->BindFrameBuffer(target.Get());
        return test::ReadFramebufferImage(kTargetSize, kTargetSize);
    }
    static test::RgbaImage Expected(const std::string& scene)
    {
        std::vector<test::ExpectedImage> expected = test::ReadExpected("component_" + scene + ".pam");
        if (expected.size() != 1)
            return {};
        return test::RgbaImage { expected[0].width, expected[0].height, expected[0].pixels };
    }
    // Looks the sprite up until its atlas page is placed.
    void Warm(GraphicProperties& block, const Component* owner)
    {
        for (int32_t i = 0; i < 8 && block.GetSprite(atlas, owner) != ArchiveStatus::Ready; ++i) {
        }
        ASSERT_EQ(block.GetSprite(atlas, owner), ArchiveStatus::Ready);
    }

    kiln_test::FakeSpriteGroups files;
    SpriteAtlas atlas { SpriteAtlasLimits { 4, 128 } };
    AtlasServices services { atlas };
    ImageComponentDrawNoChildren children;
};

TEST_F(ImageComponentDrawTest, GraphicsMatchTheBuildersImages)
{
    struct Scene {
        const char* name;
        int32_t sprite;
        int32_t x, y, width, height;
        uint8_t flags;
        uint16_t angle;
        int32_t clip[4];
        // Drawn texel for pixel: compared exactly. Otherwise stretched or turned: compared away from
        // colour edges.
        bool exact;
    };
    const Scene scenes[] = {
        { "plain",                1, 16, 16, 32, 32, 0, 0, { 0, 0, 64, 64 }, true },
        { "flip_h",               1, 16, 16, 32, 32, GraphicProperties::kFlagOrientation2, 0, { 0, 0, 64, 64 }, true },
        { "flip_v",               1, 16, 16, 32, 32, GraphicProperties::kFlagOrientation1, 0, { 0, 0, 64, 64 }, true },
        { "quarter_square",       1, 16, 16, 32, 32, 0, 0x4000, { 0, 0, 64, 64 }, false },
        { "half_wide",            1, 0,  16, 64, 32, 0, 0x8000, { 0, 0, 64, 64 }, false },
        { "quarter_wide_clipped", 1, 0,  16, 64, 32, 0, 0x4000, { 0, 16, 64, 32 }, false },
        { "eighth_clipped",       1, 16, 16, 32, 32, 0, 0x2000, { 16, 16, 32, 32 }, false },
        { "tiled",                1, 8,  8,  48, 40, GraphicProperties::kFlagTiling, 0, { 0, 0, 64, 64 }, true },
        { "trimmed",              2, 16, 16, 32, 32, 0, 0, { 0, 0, 64, 64 }, true },
        { "trimmed_scaled",       2, 0,  0,  64, 64, 0, 0, { 0, 0, 64, 64 }, false },
    };
    for (const Scene& s : scenes) {
        SCOPED_TRACE(s.name);
        GraphicComponent g(nullptr, 0);
        g.computedWidth = s.width;
        g.computedHeight = s.height;
        g.graphic.spriteId = s.sprite;
        g.graphic.flags = s.flags;
        g.graphic.rotation = s.angle;
        Warm(g.graphic, &g);
        ArchiveStatus status = ArchiveStatus::NotFound;
        const test::RgbaImage actual = DrawScene([&] { status = g.DrawImage(Pass(), s.x, s.y); }, s.clip[0],
                                                 s.clip[1], s.clip[2], s.clip[3]);
        EXPECT_EQ(status, ArchiveStatus::Ready);
        const test::RgbaImage expected = Expected(s.name);
        ASSERT_EQ(expected.width, kTargetSize);
        if (s.exact) {
            EXPECT_TRUE(test::ImagesMatch(expected, actual, 0));
        }
        EXPECT_TRUE(MatchesAwayFromEdges(s.name, expected, actual));
        // Whatever the turn, nothing lands outside the clip.
        EXPECT_EQ(DrawnOutside(actual, s.clip[0], s.clip[1], s.clip[2], s.clip[3]), 0);
    }
}

// A steady graphic keeps where its sprite's frame was found. When the page's slot tables grow
// (the record moves in memory) or a reset places the sprite again elsewhere, on a new page
// texture, the next draw must take the new place, not the freed one.
TEST_F(ImageComponentDrawTest, KeptSpriteFramesFollowTheirEntryWhenPlacementsMove)
{
    GraphicComponent g(nullptr, 0);
    g.computedWidth = 32;
    g.computedHeight = 32;
    g.graphic.spriteId = 1;
    Warm(g.graphic, &g);
    auto draw = [&] { EXPECT_EQ(g.DrawImage(Pass(), 16, 16), ArchiveStatus::Ready); };
    const test::RgbaImage expected = Expected("plain");
    ASSERT_EQ(expected.width, kTargetSize);
    EXPECT_TRUE(test::ImagesMatch(expected, DrawScene(draw), 0));

    // Enough further placements on the page to use up its first 256 slots.
    SpriteAtlasPage* page = g.graphic.atlasEntry->page.Get();
    const SpriteAtlasSlot* record = &page->slots[size_t(g.graphic.atlasEntry->slot)];
    DecodedImage dot;
    ASSERT_TRUE(dot.Allocate(1, 1));
    std::vector<SpriteRefPtr> dots;
    for (int32_t i = 0; i < SpriteAtlasPage::kSlotStep; ++i)
        dots.push_back(atlas.AddImage(dot, 0, page));
    ASSERT_TRUE(dots.back() && dots.back()->page.Get() == page);
    ASSERT_NE(&page->slots[size_t(g.graphic.atlasEntry->slot)], record) << "the slot table was not moved";
    EXPECT_TRUE(test::ImagesMatch(expected, DrawScene(draw), 0)) << "after the slot tables grew";
    dots.clear();

    const AtlasRect before = page->slots[size_t(g.graphic.atlasEntry->slot)].rect;
    atlas.Reset();
    atlas.AttachSprites(files);
    canvas->PushState(targetState);
    EXPECT_EQ(g.DrawImage(Pass(), 16, 16), ArchiveStatus::Pending) << "unplaced by the reset";
    EXPECT_EQ(canvas->PendingCount(), 0u);
    canvas->PopState();
    // Another sprite takes the new page's corner first; the frame step places ours beside it.
    GraphicProperties blocker;
    blocker.spriteId = 3;
    Warm(blocker, nullptr);
    atlas.StepPending();
    ASSERT_TRUE(g.graphic.atlasEntry->IsPlaced());
    ASSERT_FALSE(g.graphic.atlasEntry->page->slots[size_t(g.graphic.atlasEntry->slot)].rect == before)
        << "the sprite was placed where it was";
    EXPECT_TRUE(test::ImagesMatch(expected, DrawScene(draw), 0)) << "after the reset";
}

// The walk names at most one dragged component; that one alone is drawn at half its alpha, by
// the steady sprite path and the general one alike.
class DraggingChildren : public ImageComponentDrawNoChildren {
public:
    [[nodiscard]] const Component* DraggedComponent() const override { return dragged; }
    const Component* dragged = nullptr;
};

TEST_F(ImageComponentDrawTest, OnlyTheDraggedComponentIsDrawnAtHalfAlpha)
{
    GraphicComponent plain(nullptr, 0);
    plain.graphic.spriteId = 1;
    GraphicComponent trimmed(nullptr, 0);
    trimmed.graphic.spriteId = 2;
    GraphicComponent tiled(nullptr, 0);
    tiled.graphic.spriteId = 1;
    tiled.graphic.flags = GraphicProperties::kFlagTiling;
    DraggingChildren dragging;
    canvas->SetTargetSize(kTargetSize, kTargetSize);
    canvas->PushState(targetState);
    canvas->SetClipRect(0, 0, kTargetSize, kTargetSize);
    for (GraphicComponent* g : {&plain, &trimmed, &tiled}) {
        SCOPED_TRACE(g->graphic.spriteId * 10 + g->graphic.flags);
        g->computedWidth = 32;
        g->computedHeight = 32;
        g->alpha = 0xC9;
        Warm(g->graphic, g);
        for (const Component* dragged : {static_cast<const Component*>(nullptr), static_cast<const Component*>(&plain),
                                         static_cast<const Component*>(&trimmed),
                                         static_cast<const Component*>(&tiled)}) {
            dragging.dragged = dragged;
            canvas->FlushIfPending();
            ASSERT_EQ(g->DrawImage(DrawPass {*canvas, dragging, &services}, 0, 0), ArchiveStatus::Ready);
            ASSERT_GE(canvas->PendingCount(), 1u);
            EXPECT_EQ(canvas->QuadVertices()[0].colour[0], dragged == g ? 0x64 : 0xC9);
        }
    }
    canvas->FlushIfPending();
    canvas->PopState();
}

TEST_F(ImageComponentDrawTest, TurnedImagesAreCutByTheGpuOnlyWhenTheyLeaveTheClip)
{
    GraphicComponent wide(nullptr, 0);
    wide.computedWidth = 64;
    wide.computedHeight = 32;
    wide.graphic.rotation = 0x4000;
    GraphicComponent square(nullptr, 0);
    square.computedWidth = 32;
    square.computedHeight = 32;
    square.graphic.rotation = 0x4000;
    struct Case {
        const char* name;
        const GraphicComponent* g;
        int32_t x, y;
        int32_t clip[4];
        GraphicComponent::Rotation expected;
    };
    const Case cases[] = {
        { "square quarter turn, any clip", &square, 0, 0, { 8, 8, 4, 4 }, GraphicComponent::Rotation::Direct },
        { "wide quarter turn leaving the clip", &wide, 0, 16, { 0, 16, 64, 32 }, GraphicComponent::Rotation::Scissored },
        // The circle of radius sqrt(32^2 + 16^2) around (100, 100) lies inside.
        { "wide quarter turn, circle inside", &wide, 68, 84, { 60, 60, 80, 80 }, GraphicComponent::Rotation::Direct },
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.g->RotationFor(c.x, c.y, c.clip[0], c.clip[1], c.clip[0] + c.clip[2], c.clip[1] + c.clip[3]),
                  c.expected)
            << c.name;
    }
    // The cut is the clip in pixels of the pushed target, GL's bottom-up rows.
    canvas->SetTargetSize(kTargetSize, kTargetSize);
    canvas->PushState(targetState);
    canvas->SetClipRect(4, 10, 20, 30);
    int32_t x = 0;
    int32_t y = 0;
    int32_t w = 0;
    int32_t h = 0;
    ASSERT_TRUE(canvas->ClipInPixels(x, y, w, h));
    EXPECT_EQ(x, 4);
    EXPECT_EQ(y, kTargetSize - 40);
    EXPECT_EQ(w, 20);
    EXPECT_EQ(h, 30);
    const size_t depth = canvas->StateDepth();
    canvas->PushClipScissor();
    EXPECT_EQ(canvas->StateDepth(), depth + 1);
    canvas->PopState();
    canvas->SetClipRect(-1, -1, 0, 0);
    EXPECT_FALSE(canvas->ClipInPixels(x, y, w, h)) << "no clip, no cut";
    canvas->PopState();
}

TEST_F(ImageComponentDrawTest, ButtonsAndCheckBoxesShowTheirStateRows)
{
    struct Scene {
        const char* name;
        std::function<void(ButtonComponent&)> prepare;
        float seconds;
    };
    const Scene scenes[] = {
        { "normal", [](ButtonComponent&) {}, 0.0f },
        { "hover", [](ButtonComponent& b) { b.Input(false, false, true); }, 0.1f },
        { "pressed", [](ButtonComponent& b) { b.Input(true, false, false); }, 0.1f },
        { "disabled", [](ButtonComponent& b) { b.SetEnabled(false); }, 0.0f },
        { "selected", [](ButtonComponent& b) { b.SetSelected(true); }, 0.0f },
        { "selected_hover", [](ButtonComponent& b) { b.SetSelected(true); b.Input(false, false, true); }, 0.1f },
        { "toggled_pressed", [](ButtonComponent& b) { b.toggles = true; b.Input(true, false, false); }, 0.1f },
        { "selected_disabled", [](ButtonComponent& b) { b.SetSelected(true); b.SetEnabled(false); }, 0.0f },
    };
    for (const Scene& s : scenes) {
        SCOPED_TRACE(s.name);
        ButtonComponent b(nullptr, 0);
        b.computedWidth = 48;
        b.computedHeight = 16;
        b.skin.spriteId = 3;
        Warm(b.skin, &b);
        s.prepare(b);
        const test::RgbaImage actual = DrawScene([&] { b.Draw(Pass(), 8, 8, s.seconds); });
        const test::RgbaImage expected = Expected(std::string("button_") + s.name);
        ASSERT_EQ(expected.width, kTargetSize);
        // The rows are stretched twice their height: the outermost pixels mix the next row in.
        EXPECT_TRUE(MatchesAwayFromEdges(std::string("button_") + s.name, expected, actual));
    }
    struct Box {
        const char* name;
        int32_t alignment;
        bool ticked;
    };
    for (const Box& s : { Box { "check_ticked_right", 1, true }, Box { "check_clear_left", -1, false } }) {
        SCOPED_TRACE(s.name);
        CheckboxComponent box(nullptr, 0);
        box.computedWidth = 64;
        box.computedHeight = 20;
        box.alignment = s.alignment;
        box.skin.spriteId = 3;
        Warm(box.skin, &box);
        box.SetSelected(s.ticked);
        const test::RgbaImage actual = DrawScene([&] { box.Draw(Pass(), 0, 8, 0.0f); });
        const test::RgbaImage expected = Expected(s.name);
        ASSERT_EQ(expected.width, kTargetSize);
        EXPECT_TRUE(MatchesAwayFromEdges(s.name, expected, actual));
    }
}

// Answers Pending a given number of times, then Ready with a placed sprite; counts requests.
class RecordingIcons : public ObjectSprites {
public:
    IconResult Request(const IconRequest& request) override
    {
        requests.push_back(request);
        IconResult result;
        if (pendingAnswers > 0) {
            --pendingAnswers;
            result.status = ArchiveStatus::Pending;
            return result;
        }
        result.status = ArchiveStatus::Ready;
        result.sprite = sprite;
        return result;
    }
    void RegisterIcon(int64_t) override {}

    std::vector<IconRequest> requests;
    int32_t pendingAnswers = 1;
    SharedPtr<SpriteRef> sprite;
};

class IconServices : public AtlasServices {
public:
    IconServices(SpriteAtlas& atlas, ObjectSprites& icons) : AtlasServices(atlas), m_icons(icons) {}
    ObjectSprites* Icons() override { return &m_icons; }

private:
    ObjectSprites& m_icons;
};

TEST_F(ImageComponentDrawTest, CulledComponentsKeepAskingForTheirIconUntilCached)
{
    GraphicProperties placed;
    placed.spriteId = 1;
    Warm(placed, nullptr);
    RecordingIcons icons;
    icons.sprite = placed.atlasEntry;
    IconServices withIcons(atlas, icons);

    GraphicComponent g(nullptr, 0);
    g.NotDrawn(&withIcons);
    EXPECT_TRUE(icons.requests.empty()) << "no item, no icon";
    g.SetItemId(995);
    g.SetItemCount(7);
    g.graphic.outlineMode = 2;
    g.NotDrawn(&withIcons);
    g.NotDrawn(&withIcons);
    ASSERT_EQ(icons.requests.size(), 2u) << "pending, then ready";
    EXPECT_EQ(icons.requests[1].itemId, 995);
    EXPECT_EQ(icons.requests[1].count, 7);
    EXPECT_EQ(icons.requests[1].outline, 2);
    g.NotDrawn(&withIcons);
    EXPECT_EQ(icons.requests.size(), 2u) << "a cached icon is not asked for again while hidden";
    g.SetItemId(996);
    g.NotDrawn(&withIcons);
    EXPECT_EQ(icons.requests.size(), 3u) << "a new item drops the cached icon";

    icons.requests.clear();
    ButtonComponent b(nullptr, 0);
    b.itemId = 42;
    b.NotDrawn(&withIcons);
    EXPECT_TRUE(icons.requests.empty()) << "a button that does not show its item";
    b.showsItem = true;
    b.skin.playerAppearance = true;
    b.NotDrawn(&withIcons);
    ASSERT_EQ(icons.requests.size(), 1u);
    EXPECT_EQ(icons.requests[0].itemId, 42);
    EXPECT_TRUE(icons.requests[0].playerAppearance) << "the icon block takes the skin's appearance flag";
    b.NotDrawn(nullptr);
    EXPECT_EQ(icons.requests.size(), 1u);
}

// Counts the font lookups the text drawing makes: the line asks for its font only when drawn.
class FontCounter : public DrawServices {
public:
    Font* GetFont(int32_t) override
    {
        ++lookups;
        return nullptr;
    }
    int32_t lookups = 0;
};

TEST_F(ImageComponentDrawTest, OptionLineStaysOverAnOpenMenuOnlyWhenItKeepsTheLine)
{
    kiln_test::MenuFixture f;
    f.host.menuOnClick = true;
    f.Add(23, "Walk");
    f.Add(18, "Take");
    f.Click(0, 100, 100);
    ASSERT_TRUE(f.menu.IsOpen());
    MiniMenuLineComponent line(nullptr, 1406);
    line.menu = &f.menu;
    line.text.fontId = 3;
    FontCounter fonts;
    canvas->PushState(targetState);
    line.Draw(DrawPass { *canvas, children, &fonts }, 0, 0, 0.0f);
    EXPECT_EQ(fonts.lookups, 0) << "hidden behind the open menu";
    f.menu.SetKeepsLine(true);
    line.Draw(DrawPass { *canvas, children, &fonts }, 0, 0, 0.0f);
    EXPECT_EQ(fonts.lookups, 1);
    canvas->PopState();
}


// Item counts in the registry's three colours, drawn with whatever font the application names as
// its default interface font.
class CountServices : public IconServices {
public:
    CountServices(SpriteAtlas& atlas, ObjectSprites& icons) : IconServices(atlas, icons) {}
    Font* DefaultInterfaceFont() override { return font; }
    [[nodiscard]] uint32_t CountColour(int32_t index) const override
    {
        const uint32_t colours[] = {0x10A0F0u, 0xC08040u, 0x30E050u};
        return colours[index];
    }
    Font* font = nullptr;
};

TEST_F(ImageComponentDrawTest, CountTextDrawsWithTheDefaultInterfaceFontOnlyOnceThereIsOne)
{
    GraphicProperties placed;
    placed.spriteId = 1;
    Warm(placed, nullptr);
    RecordingIcons icons;
    icons.pendingAnswers = 0;
    icons.sprite = placed.atlasEntry;
    CountServices counts(atlas, icons);
    GraphicComponent g(nullptr, 0);
    g.computedWidth = 32;
    g.computedHeight = 32;
    g.SetItemId(995);
    g.countMode = 1;
    g.SetItemCount(1500000);
    g.alpha = 0xC0;
    canvas->SetTargetSize(kTargetSize, kTargetSize);
    canvas->PushState(targetState);
    canvas->SetClipRect(0, 0, kTargetSize, kTargetSize);
    const DrawPass pass {*canvas, children, &counts};

    ASSERT_EQ(g.DrawImage(pass, 4, 4), ArchiveStatus::Ready);
    EXPECT_EQ(canvas->PendingCount(), 1u) << "the icon alone while there is no default font";
    canvas->FlushIfPending();

    test::SceneFonts fonts;
    FontRef font = fonts.Get(10);
    ASSERT_TRUE(font);
    counts.font = font.Get();
    ASSERT_EQ(g.DrawImage(pass, 4, 4), ArchiveStatus::Ready);
    // After the icon, each of the five glyphs of "1500K" as a shadow one pixel down and right in
    // the shadow colour (black at alpha 1), then the glyph in the second count colour at the
    // graphic's alpha.
    // The icon went out with its own texture's batch; the font's page holds, for each of the
    // five glyphs of "1500K", the shadow one pixel down and right in the count shadow colour, then
    // the glyph in the second count colour at the graphic's alpha.
    auto rgba = [&](uint32_t quad) {
        const CanvasVertex& v = canvas->QuadVertices()[quad * 4];
        return uint32_t(v.colour[3]) << 24 | uint32_t(v.colour[2]) << 16 | uint32_t(v.colour[1]) << 8 | v.colour[0];
    };
    ASSERT_EQ(canvas->PendingCount(), 10u);
    for (uint32_t q = 0; q < 10; q += 2) {
        EXPECT_EQ(rgba(q), 0x000001FFu) << q;
        EXPECT_EQ(rgba(q + 1), 0xC08040C0u) << q;
        EXPECT_EQ(canvas->QuadVertices()[q * 4].x, canvas->QuadVertices()[(q + 1) * 4].x + 1) << q;
    }
    canvas->FlushIfPending();

    // A count of 15,000,000 is "15M" in the third colour.
    g.SetItemCount(15000000);
    ASSERT_EQ(g.DrawImage(pass, 4, 4), ArchiveStatus::Ready);
    ASSERT_EQ(canvas->PendingCount(), 6u);
    EXPECT_EQ(rgba(5), 0x30E050C0u);
    canvas->FlushIfPending();
    canvas->PopState();
}


// The loading message's usual component has no font of its own: it draws with the default
// interface font, while a text naming a font that is not loaded does not fall back to it.
class LoadingServices : public DrawServices {
public:
    Font* DefaultInterfaceFont() override { return font; }
    [[nodiscard]] bool IsLoadingMessageComponent(const Component& c) const override { return &c == loading; }
    Font* font = nullptr;
    const Component* loading = nullptr;
};

TEST_F(ImageComponentDrawTest, TextsWithoutAFontOfTheirOwnDrawWithTheDefaultInterfaceFont)
{
    TextComponent message(nullptr, 0);
    message.computedWidth = kTargetSize;
    message.computedHeight = 40;
    message.colour = 0x20C0E0;
    LoadingServices services;
    services.loading = &message;
    canvas->SetTargetSize(kTargetSize, kTargetSize);
    canvas->PushState(targetState);
    canvas->SetClipRect(0, 0, kTargetSize, kTargetSize);
    const DrawPass pass {*canvas, children, &services};

    message.Draw(pass, 0, 0, 0.0f);
    EXPECT_EQ(canvas->PendingCount(), 0u) << "no default font yet: nothing, and no crash";

    test::SceneFonts fonts;
    FontRef font = fonts.Get(10);
    ASSERT_TRUE(font);
    services.font = font.Get();
    message.Draw(pass, 0, 0, 0.0f);
    // "Loading - please wait." has 19 glyphs that are not spaces; the message has no shadow.
    ASSERT_EQ(canvas->PendingCount(), 19u);
    for (uint32_t q = 0; q < 19; ++q) {
        const CanvasVertex& v = canvas->QuadVertices()[q * 4];
        EXPECT_EQ(uint32_t(v.colour[3]) << 16 | uint32_t(v.colour[2]) << 8 | v.colour[1], 0x20C0E0u) << q;
    }
    canvas->FlushIfPending();

    message.text.fontId = 7;
    message.Draw(pass, 0, 0, 0.0f);
    EXPECT_EQ(canvas->PendingCount(), 0u) << "its own font is not loaded";
    canvas->PopState();
}

} // namespace
} // namespace hvn
