// The graphic's count texts, flips, trims, rotation paths and item-icon requests, and the text
// component's choice of text.

#include "ui/BasicComponents.h"

#include "textures/sprites/SpriteRef.h"
#include "ui/DrawServices.h"
#include "ui/GraphicProperties.h"
#include "ui/ItemIcon.h"
#include "ui/ObjectSprites.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hvn {
namespace {

// Answers the drawing code from plain fields that a test sets. They are read at each call, so
// changing language between two refreshes takes effect at the next one.
class Services : public DrawServices {
public:
    int32_t Language() const override { return language; }
    bool ItemStackable(int32_t, int32_t) const override { return stackable; }
    // Multiplying 0x11111100 by index + 1 gives each index its own colour: 0 becomes 111111FF, 1
    // becomes 222222FF and 2 becomes 333333FF. The expected texts therefore show which colour
    // index was picked as well as the number.
    uint32_t CountColour(int32_t index) const override { return 0x11111100u * uint32_t(index + 1) | 0xFF; }
    String ItemText(int32_t itemId, int32_t count) override
    {
        return String(("item " + std::to_string(itemId) + " x" + std::to_string(count)).c_str());
    }
    bool IsLoadingMessageComponent(const Component& c) const override { return &c == loading; }

    int32_t language = 0;
    bool stackable = false;
    const Component* loading = nullptr;
};

struct Graphic : GraphicComponent {
    Graphic(int32_t width, int32_t height) : GraphicComponent(nullptr, 0)
    {
        computedWidth = width;
        computedHeight = height;
    }
};

// Mode 0 writes no text, and mode 2 skips a count of 1 unless the item is stackable, and skips -1
// even then. In mode 1, 1500000 is divided by 1000 and takes the second colour, 15000000 by
// 1000000 and takes the third. The suffix for thousands depends on the language: K for 0, T for 1,
// none for 4. A count of -1 takes the third colour and prints 0, which is -1 / 1000000 in whole
// numbers.
TEST(GraphicComponentTest, CountTextByModeSizeAndLanguage)
{
    struct Case {
        int32_t mode;
        int32_t count;
        bool stackable;
        int32_t language;
        const char* text;
    };
    const Case cases[] = {
        { 1, 99999,    false, 0, "<col=111111FF>99999</col>" },
        { 1, 1500000,  false, 0, "<col=222222FF>1500K</col>" },
        { 1, 1500000,  false, 1, "<col=222222FF>1500T</col>" },
        { 1, 1500000,  false, 4, "<col=222222FF>1500</col>" },
        { 1, 15000000, false, 0, "<col=333333FF>15M</col>" },
        { 1, -1,       false, 0, "<col=333333FF>0M</col>" },
        { 0, 5,        true,  0, "" },
        { 2, 1,        false, 0, "" },
        { 2, 1,        true,  0, "<col=111111FF>1</col>" },
        { 2, 7,        false, 0, "<col=111111FF>7</col>" },
        { 2, -1,       true,  0, "" },
    };
    for (const Case& c : cases) {
        Services services;
        services.stackable = c.stackable;
        services.language = c.language;
        Graphic g(32, 32);
        g.countMode = c.mode;
        g.SetItemCount(c.count);
        g.RefreshCountText(services);
        EXPECT_STREQ(g.countText.CStr(), c.text) << c.mode << " " << c.count;
        EXPECT_EQ(g.countDirty, 0);
    }
}

TEST(GraphicComponentTest, SameCountStillMarksTheTextDirty)
{
    Services services;
    Graphic g(32, 32);
    g.countMode = 1;
    g.SetItemCount(3);
    g.RefreshCountText(services);
    services.language = 1;
    // The count is the same, but the text also depends on the language, so setting it again has to
    // ask for a rebuild.
    g.SetItemCount(3);
    EXPECT_EQ(g.countDirty, 1);
    g.SetItemCount(300000);
    g.RefreshCountText(services);
    EXPECT_STREQ(g.countText.CStr(), "<col=222222FF>300T</col>");
}

// A full turn is 0x10000. A square turned by a quarter, or a box turned by half, covers its own
// place again, so it is drawn directly even when the clip ends at its edge. Otherwise the circle
// around the box must lie inside the clip. The 64 x 32 box at (10, 10) has its centre at (42, 26)
// and radius 35.8, so its circle reaches up to y -9.8 and stays scissored even with the clip at
// 200.
TEST(GraphicComponentTest, RotationPathByAngleShapeAndClip)
{
    struct Case {
        const char* name;
        uint16_t angle;
        int32_t width;
        int32_t height;
        int32_t clipRight;
        GraphicComponent::Rotation rotation;
    };
    using R = GraphicComponent::Rotation;
    // The component sits at (10, 10); the clip runs from (0, 0) to clipRight x clipRight.
    const Case cases[] = {
        { "no angle",                   0,      32, 32, 42,  R::None },
        { "quarter of a square",        0x4000, 32, 32, 42,  R::Direct },
        { "three quarters of a square", 0xC000, 32, 32, 42,  R::Direct },
        { "half turn, wide",            0x8000, 64, 32, 74,  R::Direct },
        { "quarter, wide, tight clip",  0x4000, 64, 32, 74,  R::Scissored },
        { "quarter, wide, circle above the clip", 0x4000, 64, 32, 200, R::Scissored },
        { "other angle, tight clip",    0x1000, 32, 32, 42,  R::Scissored },
        { "other angle, circle fits",   0x1000, 32, 32, 200, R::Direct },
    };
    for (const Case& c : cases) {
        Graphic g(c.width, c.height);
        g.graphic.rotation = c.angle;
        EXPECT_EQ(g.RotationFor(10, 10, 0, 0, c.clipRight, c.clipRight), c.rotation) << c.name;
    }
    // The circle around a 64 x 32 box at (50, 50) has radius ~35.8: a clip from 0 to 100 holds it.
    Graphic wide(64, 32);
    // The centre is (82, 66), so the circle covers x 46.2 to 117.8 and y 30.2 to 101.8, inside the
    // clip of 200 used here.
    wide.graphic.rotation = 0x4000;
    EXPECT_EQ(wide.RotationFor(50, 50, 0, 0, 200, 200), R::Direct);
    Graphic other(32, 32);
    other.graphic.rotation = 0x1000;
    EXPECT_EQ(other.RotationFor(50, 50, 0, 0, 200, 200), R::Direct);
}

// Trims run left, top, right, bottom. Each flip exchanges the texture edges of one axis and also
// the two trims of that axis, or the picture would shift: horizontally the left gap becomes 3
// instead of 1, so x runs from 3 to 13. An icon starts out flipped vertically, so the vertical
// flag turns it upright.
TEST(GraphicComponentTest, FlipsExchangeTextureEdgesAndTrims)
{
    const int32_t trims[4] = { 1, 2, 3, 4 };
    struct Case {
        const char* name;
        uint8_t flags;
        bool icon;
        float s1, t1, s2, t2;
        int32_t x1, y1, x2, y2;
    };
    const Case cases[] = {
        // A 10 x 10 frame at (0.25, 0.5) of a 40 x 20 texture: full size 14 x 16 = the component.
        { "plain",      0, false, 0.25f, 0.5f, 0.5f, 1.0f, 1, 2, 11, 12 },
        { "horizontal", GraphicProperties::kFlagOrientation2, false, 0.5f, 0.5f, 0.25f, 1.0f, 3, 2, 13, 12 },
        { "vertical",   GraphicProperties::kFlagOrientation1, false, 0.25f, 1.0f, 0.5f, 0.5f, 1, 4, 11, 14 },
        { "icon is upside down", 0, true, 0.25f, 1.0f, 0.5f, 0.5f, 1, 4, 11, 14 },
        { "icon flipped back", GraphicProperties::kFlagOrientation1, true, 0.25f, 0.5f, 0.5f, 1.0f, 1, 2, 11, 12 },
    };
    for (const Case& c : cases) {
        Graphic g(14, 16);
        g.graphic.flags = c.flags;
        const GraphicComponent::Quad q = g.PlaceImage(0, 0, 0.25f, 0.5f, 0.25f, 0.5f, trims, 40, 20, c.icon);
        EXPECT_FLOAT_EQ(q.s1, c.s1) << c.name;
        EXPECT_FLOAT_EQ(q.t1, c.t1) << c.name;
        EXPECT_FLOAT_EQ(q.s2, c.s2) << c.name;
        EXPECT_FLOAT_EQ(q.t2, c.t2) << c.name;
        EXPECT_EQ(q.x1, c.x1) << c.name;
        EXPECT_EQ(q.y1, c.y1) << c.name;
        EXPECT_EQ(q.x2, c.x2) << c.name;
        EXPECT_EQ(q.y2, c.y2) << c.name;
    }
}

TEST(GraphicComponentTest, TrimsScaleWithAStretchedComponent)
{
    // Frame 10 x 10 with trims 2 left, 2 right (full width 14) drawn 28 wide: the image takes
    // 28 * 10 / 14 = 20 pixels starting 2 * 20 / 10 = 4 in.
    const int32_t trims[4] = { 2, 0, 2, 0 };
    Graphic g(28, 10);
    // The right trim scales likewise: 2 * 20 / 10 = 4, and 124 + 4 reaches the component's right
    // edge at 128. The height equals the frame's 10 and has no trims, so y is not scaled.
    const GraphicComponent::Quad q = g.PlaceImage(100, 0, 0.0f, 0.0f, 0.5f, 0.5f, trims, 20, 20, false);
    EXPECT_EQ(q.x1, 104);
    EXPECT_EQ(q.x2, 124);
    EXPECT_EQ(q.y1, 0);
    EXPECT_EQ(q.y2, 10);
}

class RecordingIcons : public ObjectSprites {
public:
    IconResult Request(const IconRequest& request) override
    {
        requests.push_back(request);
        return answer;
    }
    void RegisterIcon(int64_t key) override { registered.push_back(key); }

    std::vector<IconRequest> requests;
    std::vector<int64_t> registered;
    IconResult answer;
};

// A newly rendered icon is registered under the answer's key even while its status is still
// Pending; the block gets no replacement sprite from such an answer.
TEST(GraphicComponentTest, ItemIconRequestCarriesTheBlockAndRegistersNewIcons)
{
    RecordingIcons icons;
    GraphicProperties block;
    block.outlineMode = 2;
    block.shadowColour = 0x123456;
    icons.answer.status = ArchiveStatus::Pending;
    icons.answer.renderedNew = true;
    icons.answer.key = 77;
    EXPECT_EQ(RequestItemIcon(&icons, block, 995, 12), ArchiveStatus::Pending);
    ASSERT_EQ(icons.requests.size(), 1u);
    EXPECT_EQ(icons.requests[0].itemId, 995);
    EXPECT_EQ(icons.requests[0].count, 12);
    EXPECT_EQ(icons.requests[0].outline, 2);
    EXPECT_EQ(icons.requests[0].shadowColour, 0x123456u);
    EXPECT_FALSE(icons.requests[0].playerAppearance);
    EXPECT_EQ(icons.registered, std::vector<int64_t>({ 77 }));
    EXPECT_FALSE(block.replacementSprite);

    // Drawn with the player's appearance: not registered.
    block.playerAppearance = true;
    // The answer still says renderedNew with key 77, so the block's playerAppearance alone keeps
    // the registered list at one entry.
    EXPECT_EQ(RequestItemIcon(&icons, block, 995, 12), ArchiveStatus::Pending);
    EXPECT_TRUE(icons.requests[1].playerAppearance);
    EXPECT_EQ(icons.registered.size(), 1u);

    EXPECT_EQ(RequestItemIcon(nullptr, block, 995, 12), ArchiveStatus::NotFound);
}

// The cached sprite belongs to the previous item. Both the sprite and its key must go, as a key
// left at 5 would still name the old picture.
TEST(GraphicComponentTest, SetItemIdDropsTheCachedIcon)
{
    Graphic g(32, 32);
    g.graphic.replacementSprite = SpriteRef::MakeShared(5, {}, -1);
    g.graphic.cachedAtlasKey = 5;
    g.SetItemId(10);
    EXPECT_FALSE(g.graphic.replacementSprite);
    EXPECT_EQ(g.graphic.cachedAtlasKey, -1);
    EXPECT_EQ(g.GetItemId(), 10);
}

// The order is item text, then loading message, then the component's own text.
TEST(TextComponentTest, TextChoiceByItemLoadingMessageAndLanguage)
{
    Services services;
    TextComponent t(nullptr, 0);
    t.text.text = "own";
    EXPECT_STREQ(t.ChooseText(services).CStr(), "own");
    services.loading = &t;
    // Indexed by language. Languages 4 and 5 expect an empty message, not the component's own
    // text.
    const char* messages[7] = { "Loading - please wait.", "Ladevorgang - bitte warte.",
                                "Chargement en cours. Veuillez patienter.", "Carregando. Aguarde.", "", "",
                                "Cargando. Por favor, espera." };
    for (int32_t language = 0; language < 7; ++language) {
        services.language = language;
        EXPECT_STREQ(t.ChooseText(services).CStr(), messages[language]) << language;
    }
    t.SetItemId(4);
    t.SetItemCount(-1);
    EXPECT_STREQ(t.ChooseText(services).CStr(), "item 4 x-1") << "an item wins over the loading message";
}

} // namespace
} // namespace hvn
