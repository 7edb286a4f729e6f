// The character overlay: overhead texts placed upward from the head and pushed down past the
// texts already placed, bars that expire, move and fade, and hit marks laid out side by side,
// moving and fading over their duration, all drawn through a recording painter.

#include "OverlayTestSupport.h"

#include <gtest/gtest.h>

#include <climits>

using namespace hvn;
using kiln_test::FakeOverlayHost;
using kiln_test::LoadedSprite;
using kiln_test::OverlayStatusDefinitions;
using kiln_test::PaintCall;
using kiln_test::RecordingPainter;

namespace entity_overlay_test {

// An overlay over an 800 x 600 view at the origin; a character at (nx, ny) with the identity camera
// has its head at x = (nx + 1) * 400, y = (ny + 1) * 300.
struct OverlayFixture {
    OverlayFixture()
        : overlay(host)
        , status(definitions)
    {
        overlay.BeginFrame(painter, { 0, 0, 800, 600 });
        overlay.textHeight = 12;
    }

    OverlayCharacter At(float nx, float ny, const char* text = "hello")
    {
        OverlayCharacter c;
        c.position = { nx, -ny, 0.5f };
        c.camera = &kiln_test::IdentityCamera();
        c.overheadText.AssignCString(text);
        return c;
    }
    // Visits one character's text and bars the way the visitor does.
    void Visit(OverlayCharacter& c, uint32_t now)
    {
        overlay.projected = false;
        (void)overlay.DrawOverheadText(c, now);
        (void)overlay.DrawBars(c, now);
    }

    FakeOverlayHost host;
    RecordingPainter painter;
    EntityOverlay overlay;
    OverlayStatusDefinitions definitions;
    OverheadStatus status;
};

TEST(EntityOverlayTest, TextsAtOneSpotStackTwoPixelsApart)
{
    OverlayFixture f;
    OverlayCharacter a = f.At(0.0f, 0.0f);
    OverlayCharacter b = f.At(0.0f, 0.0f);
    f.Visit(a, 0);
    f.Visit(b, 0);
    ASSERT_EQ(f.host.overheadTexts.size(), 2u);
    // Head y 300, up by text height + 2, then top = pen + 4 - bottom extent.
    EXPECT_EQ(f.host.overheadTexts[0].x, 400);
    EXPECT_EQ(f.host.overheadTexts[0].y, 288);
    EXPECT_EQ(f.host.overheadTexts[0].width, 30);
    // The second starts 2 pixels below the first's box (top 288, height 10).
    EXPECT_EQ(f.host.overheadTexts[1].y, 300);
}

TEST(EntityOverlayTest, TextPushedBelowTheViewIsNeitherPlacedNorDrawn)
{
    OverlayFixture f;
    std::vector<OverlayCharacter> crowd(30, f.At(0.0f, 0.0f));
    for (OverlayCharacter& c : crowd)
        f.Visit(c, 0);
    // Tops 288 + 12k; the text whose top + 2 passes 600 (k = 26, top 600) and all after it drop.
    ASSERT_EQ(f.host.overheadTexts.size(), 26u);
    EXPECT_EQ(f.host.overheadTexts.back().y, 288 + 12 * 25);
    EXPECT_EQ(f.overlay.PlacedTexts().size(), 26u);
    f.overlay.EndFrame();
    EXPECT_TRUE(f.overlay.PlacedTexts().empty());
}

TEST(EntityOverlayTest, OverlapBoxSpansFromXMinusWidthToX)
{
    struct Case {
        float nx;
        int32_t x;
        int32_t top;
    };
    // The first text's box is [370, 400) x [288, 298).
    const Case cases[] = {
        { 0.25f, 500, 288 },   // box [470, 500): clear of it although its text is centred on 500
        { 0.0625f, 425, 300 }, // box [395, 425) overlaps: pushed down
        { -0.075f, 370, 288 }, // box [340, 370) ends where the first starts
    };
    for (const Case& row : cases) {
        OverlayFixture f;
        OverlayCharacter first = f.At(0.0f, 0.0f);
        OverlayCharacter second = f.At(row.nx, 0.0f);
        f.Visit(first, 0);
        f.Visit(second, 0);
        ASSERT_EQ(f.host.overheadTexts.size(), 2u) << row.nx;
        EXPECT_EQ(f.host.overheadTexts[1].x, row.x) << row.nx;
        EXPECT_EQ(f.host.overheadTexts[1].y, row.top) << row.nx;
    }
}

TEST(EntityOverlayTest, SuppressedEmptyOrOffScreenTextDrawsNothing)
{
    OverlayFixture f;
    OverlayCharacter suppressed = f.At(0.0f, 0.0f);
    suppressed.textSuppressed = true;
    OverlayCharacter silent = f.At(0.0f, 0.0f, "");
    OverlayCharacter away = f.At(1.5f, 0.0f);
    OverlayCharacter behind = f.At(0.0f, 0.0f);
    behind.position.z = -1.0f;
    for (OverlayCharacter* c : { &suppressed, &silent, &away, &behind })
        f.Visit(*c, 0);
    EXPECT_TRUE(f.host.overheadTexts.empty());
    f.host.overheadFont = -1;
    OverlayCharacter noFont = f.At(0.0f, 0.0f);
    f.Visit(noFont, 0);
    EXPECT_TRUE(f.host.overheadTexts.empty());
}

// A bar type whose fill sprite (id 10) is 30 x 4 and background (id 11) 32 x 6 in size class 0.
OverheadBarType& AddBarType(OverlayFixture& f, int32_t id, uint32_t step = 0, int32_t stay = 100,
                            int32_t fadeStart = -1)
{
    OverheadBarType& bar = f.definitions.AddBar(id);
    bar.step = step;
    bar.stay = stay;
    bar.fadeStart = fadeStart;
    bar.spriteIds = { 10, 11, 20, 21, 30, 31 };
    f.host.sprites[10] = LoadedSprite(30, 4);
    f.host.sprites[11] = LoadedSprite(32, 6);
    return bar;
}

// The fill sprite's drawn width of the one bar drawn, -1 when none was.
int32_t FillWidth(const RecordingPainter& painter)
{
    for (const PaintCall& call : painter.Of(PaintCall::Sprite))
        if (call.spriteWidth == 30)
            return call.c;
    return -1;
}

TEST(EntityOverlayTest, FillWidthWithMinimumOfTwoPixels)
{
    struct Case {
        int32_t fill;
        int32_t width;
    };
    const Case cases[] = { { 1, 2 }, { 0, 0 }, { 10, 2 }, { 255, 30 }, { 128, 15 }, { 17, 2 }, { 18, 2 }, { 26, 3 } };
    for (const Case& row : cases) {
        OverlayFixture f;
        AddBarType(f, 1);
        f.status.AddBarUpdate(f.definitions, 1, 100, 0, row.fill, 0);
        OverlayCharacter c = f.At(0.0f, 0.0f);
        c.status = &f.status;
        f.Visit(c, 100);
        EXPECT_EQ(FillWidth(f.painter), row.width) << row.fill;
    }
}

TEST(EntityOverlayTest, TransitionWithStepMovesInJumps)
{
    // From empty to full over 10 ticks in steps of 5: 0 until 5 ticks, half until 10, then full.
    const int32_t expected[] = { 0, 0, 0, 0, 0, 15, 15, 15, 15, 15, 30, 30 };
    for (int32_t elapsed = 0; elapsed < 12; ++elapsed) {
        OverlayFixture f;
        AddBarType(f, 1, 5);
        f.status.AddBarUpdate(f.definitions, 1, 100, 0, 255, 10);
        OverlayCharacter c = f.At(0.0f, 0.0f);
        c.status = &f.status;
        f.Visit(c, uint32_t(100 + elapsed));
        // Width 0 is raised to 2 because the target fill is not 0.
        EXPECT_EQ(FillWidth(f.painter), std::max(expected[elapsed], 2)) << elapsed;
    }
}

TEST(EntityOverlayTest, FadeAfterTheStay)
{
    struct Case {
        int32_t elapsed;
        uint32_t colour;
    };
    // Stay 20, fade start 10, no transition: a = (20 - elapsed) * 256 / 10, clamped.
    const Case cases[] = {
        { 5, 0xffffffff },  // 384: opaque
        { 10, 0xffffffff }, // 256: opaque
        { 15, 0xffffff80 }, // 128
        { 19, 0xffffff19 }, // 25
        { 20, 0xffffff00 }, // 0
    };
    for (const Case& row : cases) {
        OverlayFixture f;
        AddBarType(f, 1, 0, 20, 10);
        f.status.AddBarUpdate(f.definitions, 1, 100, 0, 255, 0);
        OverlayCharacter c = f.At(0.0f, 0.0f);
        c.status = &f.status;
        f.Visit(c, uint32_t(100 + row.elapsed));
        const std::vector<PaintCall> sprites = f.painter.Of(PaintCall::Sprite);
        ASSERT_EQ(sprites.size(), 2u) << row.elapsed;
        EXPECT_EQ(sprites[0].colour, row.colour) << row.elapsed;
        EXPECT_EQ(sprites[1].colour, row.colour) << row.elapsed;
    }
}

TEST(EntityOverlayTest, StayEqualToFadeStartStaysOpaqueInsteadOfDividingByZero)
{
    OverlayFixture f;
    AddBarType(f, 1, 0, 20, 20);
    f.status.AddBarUpdate(f.definitions, 1, 100, 0, 255, 0);
    OverlayCharacter c = f.At(0.0f, 0.0f);
    c.status = &f.status;
    f.Visit(c, 115);
    const std::vector<PaintCall> sprites = f.painter.Of(PaintCall::Sprite);
    ASSERT_EQ(sprites.size(), 2u);
    EXPECT_EQ(sprites[1].colour, 0xffffffffu);
}

TEST(EntityOverlayTest, LaterSlotNotYetStartedShowsItsStartInsteadOfDividingByZero)
{
    struct Case {
        int32_t transition;
        int32_t width;
    };
    // The second slot's update starts at 110, from fill 51 (6 pixels) to full.
    const Case cases[] = { { 0, 30 }, { 10, 6 } };
    for (const Case& row : cases) {
        OverlayFixture f;
        AddBarType(f, 1);
        // A higher priority puts the second bar after the first.
        AddBarType(f, 2).priority = 1;
        f.status.AddBarUpdate(f.definitions, 1, 100, 0, 255, 0);
        f.status.AddBarUpdate(f.definitions, 2, 110, 51, 255, row.transition);
        ASSERT_EQ(f.status.Bars()[1].Bar()->id, 2);
        OverlayCharacter c = f.At(0.0f, 0.0f);
        c.status = &f.status;
        f.Visit(c, 105);
        const std::vector<PaintCall> sprites = f.painter.Of(PaintCall::Sprite);
        ASSERT_EQ(sprites.size(), 4u) << row.transition;
        EXPECT_EQ(sprites[1].c, 30) << row.transition;
        EXPECT_EQ(sprites[3].c, row.width) << row.transition;
    }
}

TEST(EntityOverlayTest, BarsExpireOneUpdatePerSlotPerFrame)
{
    OverlayFixture f;
    AddBarType(f, 1, 0, 20);
    // Three updates of one bar: the oldest goes each frame once the newest has started.
    f.status.AddBarUpdate(f.definitions, 1, 100, 0, 50, 0);
    f.status.AddBarUpdate(f.definitions, 1, 101, 50, 100, 0);
    f.status.AddBarUpdate(f.definitions, 1, 102, 100, 150, 0);
    ASSERT_EQ(f.status.Bars()[0].Size(), 3u);
    OverlayCharacter c = f.At(0.0f, 0.0f);
    c.status = &f.status;
    f.Visit(c, 101);
    EXPECT_EQ(f.status.Bars()[0].Size(), 3u) << "the newest has not started";
    f.Visit(c, 102);
    EXPECT_EQ(f.status.Bars()[0].Size(), 2u);
    f.Visit(c, 102);
    EXPECT_EQ(f.status.Bars()[0].Size(), 1u);
    // The last stays until start + transition + stay (122) has passed.
    f.Visit(c, 122);
    EXPECT_EQ(f.status.Bars()[0].Size(), 1u);
    f.painter.calls.clear();
    f.Visit(c, 123);
    EXPECT_TRUE(f.status.Bars()[0].IsEmpty());
    EXPECT_TRUE(f.painter.Of(PaintCall::Sprite).empty());
}

TEST(EntityOverlayTest, HiddenCharacterShowsTextButNoBars)
{
    OverlayFixture f;
    AddBarType(f, 1);
    f.status.AddBarUpdate(f.definitions, 1, 100, 0, 255, 0);
    OverlayCharacter c = f.At(0.0f, 0.0f);
    c.status = &f.status;
    c.hidden = true;
    f.Visit(c, 100);
    EXPECT_EQ(f.host.overheadTexts.size(), 1u);
    EXPECT_TRUE(f.painter.Of(PaintCall::Sprite).empty());
}

TEST(EntityOverlayTest, UnloadedBarSpritesAreAskedForAndTheBarSkipped)
{
    OverlayFixture f;
    AddBarType(f, 1);
    f.host.sprites.erase(11);
    f.status.AddBarUpdate(f.definitions, 1, 100, 0, 255, 0);
    OverlayCharacter c = f.At(0.0f, 0.0f);
    c.status = &f.status;
    f.Visit(c, 100);
    EXPECT_EQ(f.host.spriteRequests, 1);
    EXPECT_TRUE(f.painter.Of(PaintCall::Sprite).empty());
}

TEST(EntityOverlayTest, TwoBarsStackAboveTheText)
{
    OverlayFixture f;
    AddBarType(f, 1);
    AddBarType(f, 2);
    f.status.AddBarUpdate(f.definitions, 1, 100, 0, 255, 0);
    f.status.AddBarUpdate(f.definitions, 2, 100, 0, 255, 0);
    OverlayCharacter c = f.At(0.0f, 0.0f);
    c.status = &f.status;
    f.Visit(c, 100);
    const std::vector<PaintCall> sprites = f.painter.Of(PaintCall::Sprite);
    ASSERT_EQ(sprites.size(), 4u);
    // Pen 286 after the text; each bar goes up by the background's 6, then 2 more.
    EXPECT_EQ(sprites[0].b, 280);
    EXPECT_EQ(sprites[0].a, 400 - 16);
    EXPECT_EQ(sprites[2].b, 272);
    EXPECT_EQ(f.overlay.penY, 270);
}

TEST(EntityOverlayTest, ValueText)
{
    struct Case {
        const char* pattern;
        int32_t value;
        int32_t multiplier;
        int32_t divisor;
        const char* text;
    };
    const Case cases[] = {
        { "%1", 45, 1, 1, "45" },
        { "%1", 45, 10, 3, "150" },
        { "-%1 hp", 7, 1, 1, "-7 hp" },
        { "%1/%1", 5, 1, 1, "5/5" },
        { "%1", -7, 1, 2, "-3" },            // truncates toward zero
        { "%1", INT_MAX, 2, 1, "-2" },       // the 32-bit product wraps
        { "%1", 45, 1, 0, "" },              // no quotient for a divisor of 0
        { "%1", INT_MIN, 1, -1, "" },        // nor for one that overflows
        { "%2 %", 1, 1, 1, "%2 %" },
    };
    for (const Case& row : cases) {
        String pattern;
        pattern.AssignCString(row.pattern);
        EXPECT_STREQ(EntityOverlay::ValueText(pattern, row.value, row.multiplier, row.divisor).CStr(), row.text)
            << row.pattern << " " << row.value << " " << row.multiplier << " " << row.divisor;
    }
}

// Hit-mark type 1: icon id 40 (10 x 12), left cap 41 (4 wide), middle 42 (8 wide), right cap 43
// (4 wide), lasting `duration` ticks.
HitMarkDefinition& AddHitMark(OverlayFixture& f, int32_t type, int32_t duration, int32_t multiplier = 1,
                              int32_t divisor = 1)
{
    HitMarkDefinition& d = f.host.hitMarks[type];
    d.textTemplate.AssignCString("%1");
    d.multiplier = multiplier;
    d.divisor = divisor;
    d.textColour = 0xff0000;
    f.definitions.markTypes[type] = { duration, -1 };
    return d;
}

TEST(EntityOverlayTest, HitMarkValuesAndTheirTime)
{
    struct Case {
        int32_t multiplier;
        int32_t divisor;
        uint32_t now;
        const char* text; // null: not drawn
    };
    // Marks placed at tick 100 lasting 20 ticks: drawn from 100 until before 120.
    const Case cases[] = {
        { 1, 1, 100, "45" },  { 10, 3, 110, "150" }, { 1, 1, 119, "45" },
        { 1, 1, 120, nullptr }, { 1, 1, 99, nullptr }, { 1, 0, 110, "" },
    };
    for (const Case& row : cases) {
        OverlayFixture f;
        AddHitMark(f, 1, 20, row.multiplier, row.divisor);
        f.status.AddMark(f.definitions, 1, 45, -1, -1, 100, 0);
        OverlayCharacter c = f.At(0.0f, 0.0f);
        c.status = &f.status;
        f.overlay.DrawHitMarks(c, row.now);
        if (row.text == nullptr || *row.text == '\0') {
            EXPECT_TRUE(f.host.texts.empty()) << row.now;
        } else {
            ASSERT_EQ(f.host.texts.size(), 1u) << row.now;
            EXPECT_EQ(f.host.texts[0].text, row.text);
            EXPECT_EQ(f.host.texts[0].colour, 0xff0000ffu);
        }
    }
}

TEST(EntityOverlayTest, HitMarkLayoutMotionAndFade)
{
    OverlayFixture f;
    HitMarkDefinition& d = AddHitMark(f, 1, 10);
    d.iconSprite = 40;
    d.leftSprite = 41;
    d.middleSprite = 42;
    d.rightSprite = 43;
    d.travelX = 20;
    d.travelY = 30;
    d.fadeStart = 0;
    d.textYOffset = 3;
    d.backgroundYOffset = 1;
    f.host.sprites[40] = LoadedSprite(10, 12);
    f.host.sprites[41] = LoadedSprite(4, 12);
    f.host.sprites[42] = LoadedSprite(8, 12);
    f.host.sprites[43] = LoadedSprite(5, 12);
    f.host.offsets = { { 3, -4 } };
    // Value 12345: 30 pixels of text over 30 / 8 + 1 = 4 tiles of 8.
    f.status.AddMark(f.definitions, 1, 12345, -1, -1, 100, 0);
    OverlayCharacter c = f.At(0.0f, 0.0f);
    c.height = 0;
    c.status = &f.status;
    f.overlay.DrawHitMarks(c, 105);

    // Pen: icon 0..10, gap 2, left cap 12..16, tiles 16..48, right cap 48..53.
    // Anchor (400, 300) + offset (3, -4); remaining 5 of 10: dx = 20 - 10 = 10, dy = 15 - 30 = -15.
    const int32_t markX = 403 + 10 - (53 >> 1);
    const int32_t markY = 296 - 15 - 12;
    const std::vector<PaintCall> sprites = f.painter.Of(PaintCall::Sprite);
    ASSERT_EQ(sprites.size(), 7u);
    struct Expected {
        int32_t x;
        int32_t y;
        int32_t width;
    };
    const Expected expected[] = {
        { markX, markY, 10 },          { markX + 12, markY + 1, 4 },  { markX + 16, markY + 1, 8 },
        { markX + 24, markY + 1, 8 },  { markX + 32, markY + 1, 8 },  { markX + 40, markY + 1, 8 },
        { markX + 48, markY + 1, 5 },
    };
    for (size_t i = 0; i < sprites.size(); ++i) {
        EXPECT_EQ(sprites[i].a, expected[i].x) << i;
        EXPECT_EQ(sprites[i].b, expected[i].y) << i;
        EXPECT_EQ(sprites[i].spriteWidth, expected[i].width) << i;
        // a = 5 * 255 / 10 = 127.
        EXPECT_EQ(sprites[i].colour, 0xffffff00u + 127) << i;
    }
    ASSERT_EQ(f.host.texts.size(), 1u);
    EXPECT_EQ(f.host.texts[0].text, "12345");
    // Text centred over the tiles: 16 + (32 - 30) / 2; text y = y + 15 + 3, less the line height.
    EXPECT_EQ(f.host.texts[0].x, markX + 17);
    EXPECT_EQ(f.host.texts[0].y, markY + 18 - 12);
    EXPECT_EQ(f.host.texts[0].colour, 0xff000000u | 127);
}

TEST(EntityOverlayTest, SecondMarkSitsBesideTheFirst)
{
    OverlayFixture f;
    AddHitMark(f, 1, 10);
    AddHitMark(f, 2, 10);
    f.status.AddMark(f.definitions, 1, 45, 2, 7, 100, 0);
    OverlayCharacter c = f.At(0.0f, 0.0f);
    c.status = &f.status;
    f.overlay.DrawHitMarks(c, 100);
    ASSERT_EQ(f.host.texts.size(), 2u);
    // Without sprites each mark is a 2-pixel gap and its text: 2 + 12, then 2 + 6; pen 22.
    const int32_t markX = 400 + 0 - 11;
    EXPECT_EQ(f.host.texts[0].x, markX + 2);
    EXPECT_EQ(f.host.texts[1].x, markX + 16);
    EXPECT_EQ(f.host.texts[1].text, "7");
}

TEST(EntityOverlayTest, ZeroDurationOrDurationAtFadeStartNeitherMovesNorFades)
{
    struct Case {
        int32_t duration;
        int32_t fadeStart;
    };
    const Case cases[] = { { 0, -1 }, { 0, 5 }, { 10, 10 } };
    for (const Case& row : cases) {
        OverlayFixture f;
        HitMarkDefinition& d = AddHitMark(f, 1, row.duration);
        d.travelX = 40;
        d.travelY = 40;
        d.fadeStart = row.fadeStart;
        d.iconSprite = 40;
        f.host.sprites[40] = LoadedSprite(10, 12);
        // A zero-length mark is given a tick of life so that it can be seen at all.
        f.status.AddMark(f.definitions, 1, 3, -1, -1, 100, row.duration == 0 ? 1 : 0);
        OverlayCharacter c = f.At(0.0f, 0.0f);
        c.status = &f.status;
        f.overlay.DrawHitMarks(c, 100);
        const std::vector<PaintCall> sprites = f.painter.Of(PaintCall::Sprite);
        if (row.duration == 0) {
            // Remaining 1 > duration 0: not started, so not drawn, and nothing divided by 0.
            EXPECT_TRUE(sprites.empty()) << row.duration;
            continue;
        }
        ASSERT_EQ(sprites.size(), 1u) << row.duration;
        EXPECT_EQ(sprites[0].colour, 0xffffffffu) << row.duration;
    }
}

} // namespace entity_overlay_test
