// The overhead icon pass: head projection with inclusive edges, head icons stacked upward, the
// visitors' order and stop rule, NPC marker icons four to a column with their hit box, and the
// icon test through the NPC type's transform list.

#include "OverlayTestSupport.h"

#include <gtest/gtest.h>

using namespace hvn;
using kiln_test::FakeIconHost;
using kiln_test::FakeOverlayHost;
using kiln_test::LoadedSprite;
using kiln_test::OverlayStatusDefinitions;
using kiln_test::PaintCall;
using kiln_test::RecordingPainter;

namespace overhead_icon_pass_test {

// A pass over an 800 x 600 viewport at (0, 0) with the identity camera: a head at (nx, ny) lands
// on ((nx + 1) * 400, (ny + 1) * 300).
struct IconFixture {
    IconFixture()
        : overlay(overlayHost)
        , pass(host, overlay)
    {
        pass.SetViewport({ 0, 0, 800, 600 });
        overlay.BeginFrame(painter, { 0, 0, 800, 600 });
        overlay.textHeight = 12;
        overlay.active = true;
    }

    // Negates ny because a larger position y lies higher on screen. At(0, 0) lands on (400, 300),
    // and the depth of 0.5 keeps the head in view.
    OverlayCharacter At(float nx, float ny)
    {
        OverlayCharacter c;
        c.position = { nx, -ny, 0.5f };
        c.camera = &kiln_test::IdentityCamera();
        return c;
    }

    // Members are built in declaration order: the hosts come before overlay and pass, which take
    // them in the constructor.
    FakeOverlayHost overlayHost;
    FakeIconHost host;
    RecordingPainter painter;
    EntityOverlay overlay;
    OverheadIconPass pass;
};

TEST(OverheadIconPassTest, ProjectHeadEdgesAreInclusive)
{
    struct Case {
        float x;
        float y;
        float z;
        bool shown;
        int32_t headX;
        int32_t headY;
    };
    // A coordinate of exactly 1 or -1 still counts as on screen, giving 800 or 0, while 1.0001 is
    // refused. The last row fails on depth alone.
    const Case cases[] = {
        { 0.0f, 0.0f, 0.5f, true, 400, 300 },   { 1.0f, 0.0f, 0.5f, true, 800, 300 },
        { -1.0f, 1.0f, 0.5f, true, 0, 0 },      { 1.0001f, 0.0f, 0.5f, false, 0, 0 },
        { 0.0f, -1.0001f, 0.5f, false, 0, 0 },  { 0.0f, 0.0f, -0.5f, false, 0, 0 },
    };
    for (const Case& row : cases) {
        IconFixture f;
        OverlayCharacter c;
        c.position = { row.x, row.y, row.z };
        c.camera = &kiln_test::IdentityCamera();
        EXPECT_EQ(f.pass.ProjectHead(c), row.shown) << row.x << " " << row.y << " " << row.z;
        EXPECT_EQ(f.pass.projected, row.shown);
        // The head position is only compared after a successful projection.
        if (row.shown) {
            EXPECT_EQ(f.pass.headX, row.headX) << row.x;
            EXPECT_EQ(f.pass.headY, row.headY) << row.y;
        }
    }
}

TEST(OverheadIconPassTest, HeadBehindTheCameraFails)
{
    IconFixture f;
    ViewCamera flipped;
    // w = -z: everything in front of the eye has a negative clip w.
    flipped.viewProjection.m[15] = 0.0f;
    // At places the head at depth 0.5, so w comes out as -0.5 and the projection must refuse it.
    flipped.viewProjection.m[11] = -1.0f;
    OverlayCharacter c = f.At(0.0f, 0.0f);
    c.camera = &flipped;
    EXPECT_FALSE(f.pass.ProjectHead(c));
    // Without a camera the head lands on the top-left corner.
    c.camera = nullptr;
    // A missing camera counts as success, not failure, so callers go on to draw at (0, 0).
    EXPECT_TRUE(f.pass.ProjectHead(c));
    EXPECT_EQ(f.pass.headX, 0);
    EXPECT_EQ(f.pass.headY, 0);
}

TEST(OverheadIconPassTest, HeadIconsStackUpwardWithTwoPixelGaps)
{
    IconFixture f;
    f.host.headIcons = { LoadedSprite(16, 16), OverlaySprite {}, LoadedSprite(16, 16), LoadedSprite(20, 20) };
    // The second slot has no texture: it only moves the stack 2 pixels.
    f.host.headIcons.erase(f.host.headIcons.begin() + 1);
    OverlayCharacter c = f.At(0.0f, 0.0f);
    f.pass.DrawHeadIcons(c, f.painter);
    const std::vector<PaintCall> icons = f.painter.Of(PaintCall::TexturedRect);
    ASSERT_EQ(icons.size(), 3u);
    const int32_t y = 300;
    // Each icon moves the stack up by its height plus 2: 300, then 300 - 18 = 282, then 264. The
    // last icon is 20 high, which leaves the head at 264 - 22 = 242.
    const int32_t bottoms[] = { y, y - 18, y - 36 };
    // The sprites are square, so these heights serve as widths in the checks below, which also
    // expect each icon centred on x 400.
    const int32_t heights[] = { 16, 16, 20 };
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(icons[i].d, bottoms[i]) << i;
        EXPECT_EQ(icons[i].b, bottoms[i] - heights[i]) << i;
        EXPECT_EQ(icons[i].a, 400 - heights[i] / 2) << i;
        EXPECT_EQ(icons[i].c - icons[i].a, heights[i]) << i;
    }
    EXPECT_EQ(f.pass.headY, y - 58);
}

TEST(OverheadIconPassTest, UntexturedSlotMovesTheStackTwoPixels)
{
    IconFixture f;
    f.host.headIcons = { OverlaySprite {}, LoadedSprite(16, 16) };
    OverlayCharacter c = f.At(0.0f, 0.0f);
    f.pass.DrawHeadIcons(c, f.painter);
    const std::vector<PaintCall> icons = f.painter.Of(PaintCall::TexturedRect);
    ASSERT_EQ(icons.size(), 1u);
    // Only the 2 pixel gap of the untextured slot lies between the head at 300 and this icon.
    EXPECT_EQ(icons[0].d, 298);
}

// Covers the order in which one visit uses up the space above the head. Each part starts where the
// previous one left off, so swapping two of them would change the numbers below.
TEST(OverheadIconPassTest, TextBarsThenIconsStackUpwardFromTheHead)
{
    IconFixture f;
    OverlayStatusDefinitions definitions;
    OverheadStatus status(definitions);
    // Two bars, so that the step from one to the next can be checked as well as the first
    // position.
    for (int32_t id : { 1, 2 }) {
        OverheadBarType& bar = definitions.AddBar(id);
        bar.spriteIds = { 10, 11, 10, 11, 10, 11 };
        status.AddBarUpdate(definitions, id, 0, 0, 255, 0);
    }
    f.overlayHost.sprites[10] = LoadedSprite(30, 4);
    f.overlayHost.sprites[11] = LoadedSprite(32, 6);
    f.host.headIcons = { LoadedSprite(16, 16) };
    OverlayCharacter c = f.At(0.0f, 0.0f);
    c.overheadText.AssignCString("hi");
    c.status = &status;
    f.pass.PlayerVisit(c, 0);
    // Head 300; text pen 286 (top 288); bars at 280 and 272; icon bottom at 270.
    ASSERT_EQ(f.overlayHost.overheadTexts.size(), 1u);
    EXPECT_EQ(f.overlayHost.overheadTexts[0].y, 288);
    const std::vector<PaintCall> bars = f.painter.Of(PaintCall::Sprite);
    // Each bar paints two sprites, so entries 0 and 2 begin the two bars. The taller sprite is 6
    // high: 286 - 6 is 280, and another 2 + 6 up is 272.
    ASSERT_EQ(bars.size(), 4u);
    EXPECT_EQ(bars[0].b, 280);
    EXPECT_EQ(bars[2].b, 272);
    const std::vector<PaintCall> icons = f.painter.Of(PaintCall::TexturedRect);
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].d, 270);
}

// An inactive overlay, a state code of -1 or a missing definition stops both text and icons. Being
// hidden or flagged stops only the icons, so the text has to be handled before those two are
// tested.
TEST(OverheadIconPassTest, VisitorsSkipInactiveHiddenAndFlaggedCharacters)
{
    struct Case {
        bool active;
        int16_t stateCode;
        bool hidden;
        uint8_t flag;
        bool npcWithoutDefinition;
        size_t texts;
        size_t icons;
    };
    const Case cases[] = {
        { true, 0, false, 0, false, 1, 1 },  { false, 0, false, 0, false, 0, 0 },
        { true, -1, false, 0, false, 0, 0 }, { true, 0, true, 0, false, 1, 0 },
        { true, 0, false, 1, false, 1, 0 },  { true, 0, false, 0, true, 0, 0 },
    };
    for (const Case& row : cases) {
        IconFixture f;
        // Overrides the fixture, which switches the overlay on.
        f.overlay.active = row.active;
        f.host.headIcons = { LoadedSprite(16, 16) };
        OverlayCharacter c = f.At(0.0f, 0.0f);
        c.overheadText.AssignCString("hi");
        c.stateCode = row.stateCode;
        c.hidden = row.hidden;
        c.flag = row.flag;
        c.hasDefinition = !row.npcWithoutDefinition;
        f.pass.npcVisitor(c, 0);
        // The pointer difference is the row's index, printed to identify a failing case.
        EXPECT_EQ(f.overlayHost.overheadTexts.size(), row.texts) << &row - cases;
        EXPECT_EQ(f.painter.Of(PaintCall::TexturedRect).size(), row.icons) << &row - cases;
    }
}

// NPCs whose icon sprite (id 5, 18 x 18) is loaded, each with its own record slot.
struct Npcs {
    // Both vectors get their full size here and must not grow afterwards, because the characters
    // keep pointers to elements of records.
    explicit Npcs(size_t count) : records(count), npcs(count) {}
    std::vector<std::shared_ptr<NpcIconRecord>> records;
    std::vector<OverlayCharacter> npcs;
};

Npcs OnOneTile(IconFixture& f, size_t count)
{
    f.host.sprites[5] = LoadedSprite(18, 18);
    Npcs n(count);
    for (size_t i = 0; i < count; ++i) {
        n.npcs[i] = f.At(0.0f, 0.0f);
        n.npcs[i].iconSpriteId = 5;
        // The pass stores the NPC's icon record through this pointer. Returning Npcs by value
        // keeps it valid, as moving a vector hands over its storage.
        n.npcs[i].iconRecord = &n.records[i];
        n.npcs[i].tileX = 3200;
        n.npcs[i].tileZ = 3201;
        // The address of the record slot serves merely as a distinct identity for each NPC.
        n.npcs[i].entity = &n.records[i];
    }
    return n;
}

// NPCs on one tile fill a grid in visiting order: NPC i goes to column i / 4 and row i % 4.
TEST(OverheadIconPassTest, FiveNpcsOnOneTileFillColumnsOfFour)
{
    IconFixture f;
    Npcs n = OnOneTile(f, 5);
    // Tick receives a function that walks the NPCs and hands each one to the visitor that Tick
    // supplies.
    f.pass.Tick(7, [&](const std::function<void(OverlayCharacter&)>& visit) {
        for (OverlayCharacter& npc : n.npcs)
            visit(npc);
    });
    const int32_t x = 400;
    const int32_t y = 300;
    // Cells are 20 apart, the 18 pixel icon plus 2. The fifth NPC starts a second column at (420,
    // 300).
    const int32_t expected[5][2] = { { x, y }, { x, y + 20 }, { x, y + 40 }, { x, y + 60 }, { x + 20, y } };
    for (size_t i = 0; i < 5; ++i) {
        ASSERT_TRUE(n.records[i]) << i;
        EXPECT_EQ(n.records[i]->x, expected[i][0]) << i;
        EXPECT_EQ(n.records[i]->y, expected[i][1]) << i;
    }
    EXPECT_EQ(f.pass.TileCount(OverheadIconPass::TileKey(0, 3200, 3201)), 5);
    EXPECT_EQ(f.pass.IconRecords().size(), 5u);
    // The next tick starts the counts and the records again.
    f.pass.Tick(8, [&](const std::function<void(OverlayCharacter&)>& visit) { visit(n.npcs[0]); });
    EXPECT_EQ(f.pass.IconRecords().size(), 1u);
    // Had the tile count carried over, this NPC would be the sixth and sit at y 320.
    EXPECT_EQ(n.records[0]->y, y);
}

// With only the second sprite id set, the visit falls back to it. With neither set, no record is
// made and nothing joins the list.
TEST(OverheadIconPassTest, IconSpriteFromTheSecondReferenceOrNone)
{
    IconFixture f;
    f.host.sprites[6] = LoadedSprite(18, 18);
    std::shared_ptr<NpcIconRecord> second;
    std::shared_ptr<NpcIconRecord> none;
    OverlayCharacter a = f.At(0.0f, 0.0f);
    a.secondIconSpriteId = 6;
    a.iconRecord = &second;
    OverlayCharacter b = f.At(0.0f, 0.0f);
    b.iconRecord = &none;
    f.pass.NpcIconVisit(a, 0);
    f.pass.NpcIconVisit(b, 0);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->spriteId, 6);
    EXPECT_FALSE(none);
    EXPECT_EQ(f.pass.IconRecords().size(), 1u);
}

// The box runs from 400 to 418 with both ends included, so an 18 pixel icon answers on 19
// positions.
TEST(OverheadIconPassTest, HitBoxIncludesItsEdgesAndAddsNpcOptions)
{
    struct Case {
        int32_t mouseX;
        int32_t mouseY;
        int32_t playerLevel;
        bool hasPlayer;
        bool alive;
        bool offered;
    };
    // The icon sits at (400, 300).
    const Case cases[] = {
        { 400, 300, 0, true, true, true },   { 418, 318, 0, true, true, true },
        { 419, 310, 0, true, true, false },  { 410, 299, 0, true, true, false },
        { 410, 310, 1, true, true, false },  { 410, 310, 0, false, true, false },
        { 410, 310, 0, true, false, false },
    };
    for (const Case& row : cases) {
        IconFixture f;
        Npcs n = OnOneTile(f, 1);
        f.host.mouseX = row.mouseX;
        f.host.mouseY = row.mouseY;
        f.host.playerLevel = row.playerLevel;
        f.host.hasPlayer = row.hasPlayer;
        f.host.npcAlive = row.alive;
        f.pass.NpcIconVisit(n.npcs[0], 42);
        // Fatal on a mismatch, so options[0] is not read from an empty list.
        ASSERT_EQ(f.host.options.size(), row.offered ? 1u : 0u) << &row - cases;
        if (row.offered) {
            EXPECT_EQ(f.host.options[0].entity, n.npcs[0].entity);
            EXPECT_EQ(f.host.options[0].flag, 1);
            EXPECT_EQ(f.host.options[0].tick, 42);
        }
    }
}

// Icons are painted only where a tile holds more than one NPC, so the NPC moved to tile x 10 gets
// a record but no drawing.
TEST(OverheadIconPassTest, MarkersOnlyOnSharedTiles)
{
    IconFixture f;
    Npcs shared = OnOneTile(f, 2);
    // The flag takes away the coloured cell but not the icon itself.
    shared.npcs[1].flag = 1;
    Npcs alone = OnOneTile(f, 1);
    alone.npcs[0].tileX = 10;
    f.pass.Tick(0, [&](const std::function<void(OverlayCharacter&)>& visit) {
        for (OverlayCharacter& npc : shared.npcs)
            visit(npc);
        visit(alone.npcs[0]);
    });
    // A fresh painter, so that the counts cover the calls of DrawIconRecords alone.
    RecordingPainter painter;
    f.pass.DrawIconRecords(painter);
    // Both on the shared tile draw their icon; only the unflagged one gets the magenta cell.
    const std::vector<PaintCall> fills = painter.Of(PaintCall::Fill);
    ASSERT_EQ(fills.size(), 1u);
    // The cell starts one pixel before the icon's corner at (400, 300) and is 20 wide, leaving a
    // one pixel border around the 18 pixel icon.
    EXPECT_EQ(fills[0].a, 399);
    EXPECT_EQ(fills[0].b, 299);
    EXPECT_EQ(fills[0].c, 20);
    EXPECT_EQ(fills[0].colour, 0xffff00ffu);
    const std::vector<PaintCall> icons = painter.Of(PaintCall::Sprite);
    ASSERT_EQ(icons.size(), 2u);
    // The second NPC's icon sits one cell lower, at 300 + 20.
    EXPECT_EQ(icons[1].b, 320);
    EXPECT_EQ(icons[1].c, 18);
    // An NPC that let go of its icon is not drawn.
    shared.records[0].reset();
    RecordingPainter after;
    f.pass.DrawIconRecords(after);
    // Releasing the record does not lower the tile's count, so the other NPC still counts as
    // sharing its tile and is drawn.
    EXPECT_EQ(after.Of(PaintCall::Sprite).size(), 1u);
}

// A type with transforms is judged by the entry that its variable selects. Values from 0 to count
// - 2 pick an entry directly, and any other value picks the last one.
TEST(OverheadIconPassTest, IconShownThroughTheTransformList)
{
    struct Case {
        bool ready;
        int32_t varbitValue; // -2: the variable bit is not available
        bool known;
    };
    // In the first row entry 0 would be defined, so only the host not being ready makes the answer
    // false.
    const Case cases[] = {
        { false, 0, false },
        { true, 0, true },   // entry 0: type 100, defined
        { true, 1, false },  // entry 1: -1
        { true, 2, false },  // count - 1 or more: the last entry, type 300, undefined
        { true, 9, false },
        { true, -1, false }, // negative: the last entry
        { true, -2, false }, // no value: the last entry
    };
    for (const Case& row : cases) {
        IconFixture f;
        f.host.ready = row.ready;
        NpcTransforms transforms;
        transforms.present = true;
        transforms.varbitId = 4;
        transforms.types = { 100, -1, 300 };
        f.host.definitions[1] = transforms;
        // Type 100 is defined and has no transforms of its own. Type 300 is left undefined, so
        // landing on the last entry answers false.
        f.host.definitions[100] = {};
        if (row.varbitValue != -2)
            f.host.varbits[4] = row.varbitValue;
        EXPECT_EQ(f.pass.IsIconShown(1), row.known) << row.varbitValue;
    }
    // Without transforms, the answer is simply whether the type itself is defined.
    IconFixture plain;
    plain.host.definitions[7] = {};
    EXPECT_TRUE(plain.pass.IsIconShown(7));
    EXPECT_FALSE(plain.pass.IsIconShown(8));
    // The last entry defined: a selector past the list answers it.
    IconFixture last;
    // Selects by varId instead of varbitId. With two entries only value 0 picks directly and finds
    // -1, while 1 already reaches the last entry, type 100.
    NpcTransforms byVar;
    byVar.present = true;
    byVar.varId = 2;
    byVar.types = { -1, 100 };
    last.host.definitions[1] = byVar;
    last.host.definitions[100] = {};
    last.host.vars[2] = 0;
    EXPECT_FALSE(last.pass.IsIconShown(1));
    last.host.vars[2] = 1;
    EXPECT_TRUE(last.pass.IsIconShown(1));
}

} // namespace overhead_icon_pass_test
