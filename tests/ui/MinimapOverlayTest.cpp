// The minimap overlay over a map view that draws into a logging canvas: the player categories and
// their drawing order with the local player's white square, the non-player pass that ends at a
// missing character, item stack dots, blinking target markers on the map and at its edge, and the
// destination flag that goes when the player reaches it.

#include "ui/MinimapOverlay.h"

#include "renderer/map/MapViewTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

using namespace hvn;

namespace minimap_overlay_test {

// Frames whose size tells their group and index apart: width 10 + index, height the group.
class MinimapOverlayFakeSource final : public MinimapOverlaySource {
public:
    bool SpriteFrame(int32_t group, int32_t index, MapSceneSprite& out) override
    {
        // Stands for a sprite group that has not arrived yet; out is then left as the caller had
        // it.
        if (!groupsLoaded)
            return false;
        out = MapSceneSprite {};
        // Lets a test read the frame back from what was drawn: a sprite of 14 x 5 is index 4 of
        // group 5.
        out.width = 10 + index;
        out.height = group;
        return true;
    }
    void TileEntities(int32_t level, std::vector<MinimapPoint>& out) override
    {
        levelAsked = level;
        // Adds to the list and leaves what is there, while the three getters below replace the
        // whole list.
        out.insert(out.end(), stacks.begin(), stacks.end());
    }
    void Npcs(std::vector<MinimapNpcDot>& out) override { out = npcs; }
    void Players(std::vector<MinimapPlayerDot>& out) override { out = players; }
    void TargetMarkers(std::vector<MinimapTargetMarker>& out) override { out = targets; }
    // Uses the same table that the view was built with, so an element added by a test is known to
    // both.
    SharedRef<MapElementDefinition> FindElement(int32_t id) override { return definitions.FindElement(id); }
    uint32_t Ticks() override { return ticks; }
    bool LocalPlayer(float& x, float& z) override
    {
        x = playerX;
        z = playerZ;
        return hasPlayer;
    }
    bool Destination(int32_t& x, int32_t& z, int32_t& variant) override
    {
        x = flagX;
        z = flagZ;
        variant = flagVariant;
        // An x of -1 means that no destination is set. The outputs are written even then, so the
        // caller must go by the result.
        return flagX != -1;
    }
    // Really clears the flag as well as counting, so a later call to Destination in the same test
    // reports none.
    void ClearDestination() override
    {
        ++clears;
        flagX = -1;
        flagZ = -1;
        flagVariant = 0;
    }
    void FlagAnchor(int32_t& x, int32_t& y) override
    {
        x = 3;
        y = 7;
    }

    hvn::test::TableDefinitions definitions;
    bool groupsLoaded = true;
    // Starts at a value that no test expects, so a pass that never asked for the tile entities
    // can't look like one that asked for level 0.
    int32_t levelAsked = -2;
    std::vector<MinimapPoint> stacks;
    std::vector<MinimapNpcDot> npcs;
    std::vector<MinimapPlayerDot> players;
    std::vector<MinimapTargetMarker> targets;
    uint32_t ticks = 0;
    bool hasPlayer = false;
    float playerX = 0.0f;
    float playerZ = 0.0f;
    int32_t flagX = -1;
    int32_t flagZ = -1;
    int32_t flagVariant = 0;
    int clears = 0;
};

// The player stands at the middle of square (50, 50); the map is composed there at zoom 1.
constexpr float kMinimapOverlayCentre = 50.0f * 32768.0f;
constexpr int32_t kMinimapOverlaySize = 256;

class MinimapOverlayTest : public ::testing::Test {
protected:
    // The view takes the source's definitions and the canvas, and the overlay takes the source, so
    // those two members are declared first. The overlay is hung on the view only once both exist.
    MinimapOverlayTest()
        : view(nullptr, source.definitions, canvas, kMinimapOverlaySize, kMinimapOverlaySize, 4)
        , overlay(source)
    {
        view.overlay = &overlay;
        // Target and current zoom are set alike, so no zoom change is under way while a test
        // composes.
        view.zoomTarget = 1.0f;
        view.zoomCurrent = 1.0f;
    }

    // Sets by hand the position and angle that the view needs, then composes. The view's angle is
    // the yaw with its sign turned, so the two must change together. Call this before IconAt or a
    // projection, which work from the view's present state.
    void Compose(float yaw = 0.0f)
    {
        at = MapViewState {0, kMinimapOverlayCentre, 0.0f, kMinimapOverlayCentre};
        view.position = at;
        view.angle = -yaw;
        view.Compose(at, yaw);
    }
    // Where a centred icon of the given size lands for a world point.
    hvn::test::LoggingCanvas::Sprite IconAt(float x, float z, int32_t width, int32_t height) const
    {
        float px = 0.0f;
        float py = 0.0f;
        view.ProjectToMapF(x, z, px, py);
        // The projection comes from the view itself, so the tests check how an icon sits about its
        // point. Half the size is taken off and the result rounded, halves going away from zero:
        // for a 12 x 5 icon at (128, 128) the corner is 122 and 125.5, which becomes 126.
        return {int32_t(std::lround(px - float(width) / 2.0f)), int32_t(std::lround(py - float(height) / 2.0f)), width,
                height, 0xffffffffu};
    }

    MinimapOverlayFakeSource source;
    hvn::test::LoggingCanvas canvas;
    MapView view;
    MinimapOverlay overlay;
    MapViewState at;
};

void ExpectMinimapOverlaySprite(const hvn::test::LoggingCanvas::Sprite& got,
                                const hvn::test::LoggingCanvas::Sprite& want)
{
    EXPECT_EQ(got.x, want.x);
    EXPECT_EQ(got.y, want.y);
    EXPECT_EQ(got.width, want.width);
    EXPECT_EQ(got.height, want.height);
    // The colour is always held against full white and want's own colour is not read.
    EXPECT_EQ(got.colour, 0xffffffffu);
}

TEST(MinimapOverlayMarkers, EachPlayerTakesTheFirstCategoryThatApplies)
{
    struct Case {
        const char* what;
        MinimapPlayerDot player;
        int32_t localTeam;
        // The frame index comes first, then the drawing priority: {3, 7} is frame 3 at priority 7,
        // and higher priorities are drawn later.
        MinimapOverlay::PlayerMarker want;
    };
    // Every condition holds at once, so the first rows show the order of the tests: take away the
    // one that wins and the next in line must win.
    MinimapPlayerDot everything;
    everything.local = true;
    everything.highlighted = true;
    everything.category = 1;
    everything.team = 3;
    everything.firstFlag = true;
    everything.secondFlag = true;
    everything.listed = true;
    // The dot is taken by value, so changing the copy leaves everything, notLocal and plain as
    // they were for the other rows.
    const auto without = [](MinimapPlayerDot p, auto change) {
        change(p);
        return p;
    };
    const MinimapPlayerDot notLocal = without(everything, [](MinimapPlayerDot& p) { p.local = false; });
    const MinimapPlayerDot plain = MinimapPlayerDot {};
    // A team counts only when it equals the local player's and that is not 0. With team 5 against
    // 3 the choice moves on to the flags, hence {3, 7} from the first flag; with team 5 against 0
    // and no flag it falls through to {2, 0}.
    const Case cases[] = {
        {"local",                     everything, 3, {2, 8}},
        {"highlighted",               notLocal,   3, {1, 1}},
        {"category 1",                without(notLocal, [](MinimapPlayerDot& p) { p.highlighted = false; }), 3, {8, 4}},
        {"category 2",                without(plain, [](MinimapPlayerDot& p) { p.category = 2, p.team = 1, p.listed = true; }), 1, {6, 3}},
        {"category 3 counts as none", without(plain, [](MinimapPlayerDot& p) { p.category = 3; }), 0, {2, 0}},
        {"the local player's team",   without(plain, [](MinimapPlayerDot& p) { p.team = 5, p.firstFlag = true; }), 5, {4, 2}},
        {"another team",              without(plain, [](MinimapPlayerDot& p) { p.team = 5, p.firstFlag = true; }), 3, {3, 7}},
        {"a team while the local has none", without(plain, [](MinimapPlayerDot& p) { p.team = 5; }), 0, {2, 0}},
        {"first flag",                without(plain, [](MinimapPlayerDot& p) { p.firstFlag = true, p.secondFlag = true; }), 0, {3, 7}},
        {"second flag",               without(plain, [](MinimapPlayerDot& p) { p.secondFlag = true, p.listed = true; }), 0, {7, 5}},
        {"listed name",               without(plain, [](MinimapPlayerDot& p) { p.listed = true; }), 0, {5, 6}},
        {"nothing",                   plain, 0, {2, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MinimapOverlay::MarkerOf(c.player, c.localTeam), c.want) << c.what;
}

TEST(MinimapOverlayMarkers, TheLocalSquareGrowsWithTheZoomAboutTheMiddle)
{
    struct Case {
        int32_t composeSize;
        float zoom;
        MinimapOverlay::Square want;
    };
    // t = (zoom - 1) / 3 + 1: side 4t, corner size / 2 - 2t, both rounded.
    const Case cases[] = {
        {256, 1.0f, {126, 4}}, {256, 4.0f, {124, 8}}, {256, 7.0f, {122, 12}},
        {256, 2.0f, {125, 5}}, {512, 1.0f, {254, 4}}, {1, 1.0f, {-2, 4}},
    };
    // At zoom 2, t is 4/3: the side 5.33 rounds to 5 and the corner 128 - 2.67 = 125.33 to 125.
    // For a size of 1 the corner is -2, so it is not held at zero.
    for (const Case& c : cases)
        EXPECT_EQ(MinimapOverlay::LocalSquare(c.composeSize, c.zoom), c.want) << c.composeSize << " " << c.zoom;
}

TEST(MinimapOverlayMarkers, TargetsAreOnTheMapWithinTheTurnedHalfExtents)
{
    struct Case {
        float dx;
        float dz;
        float angle;
        float scale;
        bool want;
    };
    // A 200 x 100 component: 6,400 x 3,200 units either side at scale 1.
    const float quarter = std::numbers::pi_v<float> / 2.0f;
    // A pixel is 64 units at scale 1, so half of 200 gives 6400 and the edge itself still counts
    // as on the map. Scale 2 halves the reach to 3200. A quarter turn swaps the axes: 6000 along x
    // then meets the short side and is off, while 6000 along z is on.
    const Case cases[] = {
        {6400.0f, 0.0f, 0.0f, 1.0f, true},    {6401.0f, 0.0f, 0.0f, 1.0f, false},
        {0.0f, -3200.0f, 0.0f, 1.0f, true},   {0.0f, 3201.0f, 0.0f, 1.0f, false},
        {6000.0f, 3000.0f, 0.0f, 1.0f, true}, {3200.0f, 0.0f, 0.0f, 2.0f, true},
        {3300.0f, 0.0f, 0.0f, 2.0f, false},   {6000.0f, 0.0f, quarter, 1.0f, false},
        {0.0f, 6000.0f, quarter, 1.0f, true}, {0.0f, 3300.0f, 0.0f, 1.0f, false},
    };
    for (const Case& c : cases) {
        // The centre is away from zero, so a test that forgot to subtract it would give other
        // answers.
        EXPECT_EQ(MinimapOverlay::TargetOnMap(1000.0f + c.dx, 2000.0f + c.dz, 1000.0f, 2000.0f, c.angle, 200, 100,
                                              c.scale),
                  c.want)
            << c.dx << " " << c.dz << " " << c.angle << " " << c.scale;
    }
}

TEST_F(MinimapOverlayTest, PlayersAreDrawnByPriorityWithTheLocalPlayerAsAWhiteSquare)
{
    const float x = kMinimapOverlayCentre;
    MinimapPlayerDot local;
    local.local = true;
    local.team = 2;
    local.x = x;
    local.z = x;
    MinimapPlayerDot flagged;
    flagged.firstFlag = true;
    flagged.x = x + 640.0f;
    flagged.z = x;
    MinimapPlayerDot teammate;
    teammate.team = 2;
    teammate.x = x;
    teammate.z = x + 640.0f;
    MinimapPlayerDot hidden = teammate;
    // Stands exactly where the teammate does and differs only in being hidden, so if it were drawn
    // the sprite count would be 5.
    hidden.hidden = true;
    MinimapPlayerDot upstairs = flagged;
    // The map is composed at level 0, so a player on level 1 is left out even with a flag of high
    // priority.
    upstairs.level = 1;
    MinimapPlayerDot stranger;
    stranger.x = x - 640.0f;
    stranger.z = x - 640.0f;
    // Of another team than the local player's: a stranger too.
    MinimapPlayerDot rival = stranger;
    rival.team = 7;
    rival.z = x + 1280.0f;
    // The list is not in drawing order: flagged comes before teammate here but is drawn after it.
    // Stranger and rival share priority 0 and keep the order of the list.
    source.players = {local, flagged, hidden, teammate, upstairs, stranger, rival};
    Compose();

    // Priorities 0 (stranger, rival), 2 (team), 7 (flag), then the local square.
    ASSERT_EQ(canvas.sprites.size(), 4u);
    ExpectMinimapOverlaySprite(canvas.sprites[0], IconAt(stranger.x, stranger.z, 12, 5));
    ExpectMinimapOverlaySprite(canvas.sprites[1], IconAt(rival.x, rival.z, 12, 5));
    ExpectMinimapOverlaySprite(canvas.sprites[2], IconAt(teammate.x, teammate.z, 14, 5));
    ExpectMinimapOverlaySprite(canvas.sprites[3], IconAt(flagged.x, flagged.z, 13, 5));
    ASSERT_EQ(canvas.polygons.size(), 1u);
    const hvn::test::LoggingCanvas::Polygon& square = canvas.polygons[0];
    EXPECT_EQ(square.colour, 0xffffffffu);
    ASSERT_EQ(square.points.size(), 4u);
    // The same numbers as LocalSquare gives for size 256 at zoom 1: corner 126 and side 4. Points
    // 0 and 2 are opposite corners, so these two fix the whole square.
    EXPECT_EQ(square.points[0].x, 126);
    EXPECT_EQ(square.points[0].y, 126);
    EXPECT_EQ(square.points[2].x, 130);
    EXPECT_EQ(square.points[2].y, 130);
    // Two triangles that share the diagonal from point 0 to point 2.
    EXPECT_EQ(square.indices, (std::vector<int32_t> {0, 1, 2, 0, 2, 3}));
}

TEST_F(MinimapOverlayTest, TheNonPlayerPassEndsAtACharacterThatIsMissing)
{
    const float x = kMinimapOverlayCentre;
    // Meets every condition for a dot. The copies below each lose one of them, so each shows that
    // its condition alone keeps the dot away.
    MinimapNpcDot shown;
    shown.hasDefinition = true;
    shown.onMinimap = true;
    shown.visible = true;
    shown.x = x + 1280.0f;
    shown.z = x;
    MinimapNpcDot noFlag = shown;
    noFlag.onMinimap = false;
    MinimapNpcDot notVisible = shown;
    notVisible.visible = false;
    MinimapNpcDot noDefinition = shown;
    noDefinition.hasDefinition = false;
    MinimapNpcDot elsewhere = shown;
    elsewhere.level = 2;
    // An element with a sprite, drawn where the character stands (truncated to whole units).
    MapElementDefinition& element = source.definitions.AddElement(40);
    // With both anchors at 0 the sprite is expected with its corner on the projected point, not
    // centred on it like the dots.
    element.horizontalAnchor = 0;
    element.verticalAnchor = 0;
    MapSceneSprite elementSprite;
    elementSprite.width = 6;
    elementSprite.height = 4;
    source.definitions.elementSprites[40] = elementSprite;
    MinimapNpcDot withElement = shown;
    withElement.elementId = 40;
    withElement.x = x - 999.75f;
    withElement.z = x + 333.5f;
    MinimapNpcDot missing;
    // Ends the pass, unlike the unsuitable characters earlier in the list, which are only stepped
    // over. afterMissing would be drawn if the pass went on.
    missing.present = false;
    MinimapNpcDot afterMissing = shown;
    afterMissing.x = x - 1280.0f;
    source.npcs = {noFlag, shown, notVisible, noDefinition, elsewhere, withElement, missing, afterMissing};
    Compose();

    ASSERT_EQ(canvas.sprites.size(), 2u);
    ExpectMinimapOverlaySprite(canvas.sprites[0], IconAt(shown.x, shown.z, 11, 5));
    // The position is cut, not rounded: 1638400 - 999.75 = 1637400.25 becomes 1637400, which is x
    // - 1000, and z + 333.5 becomes z + 333.
    const MapView::ComposePixel corner = view.ProjectToMap(int32_t(x) - 1000, int32_t(x) + 333);
    // Scale (0.5 + 1) x 0.01 x 100: 1.5 times the sprite.
    EXPECT_EQ(canvas.sprites[1].x, corner.x);
    EXPECT_EQ(canvas.sprites[1].y, corner.y);
    EXPECT_EQ(canvas.sprites[1].width, 9);
    EXPECT_EQ(canvas.sprites[1].height, 6);
}

TEST_F(MinimapOverlayTest, ItemStacksOfTheCentreLevelAreDotsAndUnloadedGroupsDrawNothing)
{
    const float x = kMinimapOverlayCentre;
    source.stacks = {{x + 256.0f, x + 256.0f}, {x - 2048.0f, x + 768.0f}};
    Compose();
    EXPECT_EQ(source.levelAsked, 0);
    ASSERT_EQ(canvas.sprites.size(), 2u);
    ExpectMinimapOverlaySprite(canvas.sprites[0], IconAt(x + 256.0f, x + 256.0f, 10, 5));
    ExpectMinimapOverlaySprite(canvas.sprites[1], IconAt(x - 2048.0f, x + 768.0f, 10, 5));

    // Only the sprites are cleared. The first Compose had no players and so left no polygon, which
    // lets the count of 1 below speak for the second one.
    canvas.sprites.clear();
    source.groupsLoaded = false;
    MinimapPlayerDot local;
    // The local player's position is left unset: its square is placed from the compose size and
    // zoom alone.
    local.local = true;
    MinimapPlayerDot other;
    source.players = {local, other};
    Compose();
    EXPECT_TRUE(canvas.sprites.empty());
    // The local square needs no sprite.
    EXPECT_EQ(canvas.polygons.size(), 1u);
}

TEST_F(MinimapOverlayTest, TargetsBlinkAndPointFromTheEdgeWhenOffTheMap)
{
    const float x = kMinimapOverlayCentre;
    MinimapTargetMarker near;
    near.type = 2;
    near.x = x + 3200.0f;
    near.z = x;
    near.sprite = 1;
    // Lies at the very middle of the map, where it would surely be seen, so its absence is due to
    // the target not being present.
    MinimapTargetMarker gone;
    gone.type = 1;
    gone.targetIndex = 12;
    gone.targetPresent = false;
    gone.x = x;
    gone.z = x;
    MinimapTargetMarker far;
    far.type = 10;
    far.targetIndex = 3;
    far.x = x;
    // The map reaches 128 pixels of 64 units, 8192, from its middle. 20000 is therefore off the
    // map, while the near target at 3200 is on it.
    far.z = x + 20000.0f;
    far.sprite = 2;
    source.targets = {near, gone, far};

    struct Case {
        uint32_t ticks;
        bool shown;
    };
    // The blink repeats every 20 ticks, with remainders 0 to 10 shown and 11 to 19 hidden. 4030
    // leaves 10 and is shown; 4031 leaves 11 and is not.
    const Case cases[] = {{0, true}, {10, true}, {11, false}, {19, false}, {20, true}, {4030, true}, {4031, false}};
    for (const Case& c : cases) {
        // The canvas keeps adding to its logs, so both must be emptied for the counts to belong to
        // this row.
        canvas.sprites.clear();
        canvas.quads.clear();
        source.ticks = c.ticks;
        Compose();
        // The buffer's quad comes first.
        if (!c.shown) {
            EXPECT_TRUE(canvas.sprites.empty()) << c.ticks;
            EXPECT_EQ(canvas.quads.size(), 1u) << c.ticks;
            continue;
        }
        ASSERT_EQ(canvas.sprites.size(), 1u) << c.ticks;
        // A target on the map is a plain centred sprite, here frame 1 of group 9. The arrow at the
        // edge has to turn, so it is logged as a quad instead.
        ExpectMinimapOverlaySprite(canvas.sprites[0], IconAt(near.x, near.z, 11, 9));
        ASSERT_EQ(canvas.quads.size(), 2u) << c.ticks;
        // North of the player with yaw 0: the arrow's frame (12 x 10) sits at the top edge,
        // 128 pixels above the middle of "mc", unturned. The quarter turn is the float 1.5707964,
        // a hair over pi / 2, so the distance is a hair over 128 and the bottom truncates to 9.
        const hvn::test::LoggingCanvas::Quad& arrow = canvas.quads[1];
        EXPECT_EQ(arrow.x1, 128 - 6);
        EXPECT_EQ(arrow.x2, 128 + 6);
        EXPECT_EQ(arrow.y1, 0);
        EXPECT_EQ(arrow.y2, 9);
        EXPECT_NEAR(arrow.angle, 0.0f, 1e-6f);
    }
}

TEST_F(MinimapOverlayTest, TheFlagGoesWhenThePlayerIsWithinATileOnBothAxes)
{
    struct Case {
        bool hasPlayer;
        float dx;
        float dz;
        int32_t variant;
        bool removed;
    };
    // The flag goes only when both distances are under 512 units, one tile. 511 and -511 remove
    // it, while 512 on one axis keeps it though the other is 0. Without a local player it stays,
    // whatever the distance.
    const Case cases[] = {
        {true, 511.0f, -511.0f, 0, true}, {true, 512.0f, 0.0f, 0, false}, {true, 0.0f, -512.0f, 1, false},
        {true, 0.0f, 0.0f, 1, true},      {false, 0.0f, 0.0f, 0, false},
    };
    // Two tiles from the middle of the map on both axes, so the flag's point is not confused with
    // the map's centre.
    const int32_t flag = int32_t(kMinimapOverlayCentre) + 1024;
    for (const Case& c : cases) {
        canvas.sprites.clear();
        source.clears = 0;
        // Set again for each row, since a removal in the row before has put the source's flag back
        // to -1.
        source.flagX = flag;
        source.flagZ = flag;
        source.flagVariant = c.variant;
        source.hasPlayer = c.hasPlayer;
        source.playerX = float(flag) + c.dx;
        source.playerZ = float(flag) + c.dz;
        Compose();
        if (c.removed) {
            EXPECT_EQ(source.clears, 1) << c.dx << " " << c.dz;
            EXPECT_EQ(source.flagX, -1);
            EXPECT_TRUE(canvas.sprites.empty());
            continue;
        }
        EXPECT_EQ(source.clears, 0) << c.dx << " " << c.dz;
        ASSERT_EQ(canvas.sprites.size(), 1u);
        // Anchored: the point less the flag's anchor (3, 7), not centred.
        const MapView::ComposePixel point = view.ProjectToMap(flag, flag);
        // The anchor is taken off as whole pixels after the projection has been made whole, so no
        // halves arise as they do for centred icons.
        EXPECT_EQ(canvas.sprites[0].x, point.x - 3);
        EXPECT_EQ(canvas.sprites[0].y, point.y - 7);
        // The variant picks the frame: variant 1 is index 1, which the source makes 11 wide.
        EXPECT_EQ(canvas.sprites[0].width, 10 + c.variant);
        EXPECT_EQ(canvas.sprites[0].height, MinimapOverlaySource::kFlagGroup);
    }
    // After composing, the overlay still knows which view it last drew over and where that was
    // centred.
    EXPECT_EQ(overlay.LastView(), &view);
    EXPECT_EQ(overlay.LastCentre().x, kMinimapOverlayCentre);
}

} // namespace minimap_overlay_test
