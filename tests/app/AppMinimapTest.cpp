// The minimap over the application: the interfaces hand a kind-1338 component the application's
// link, the display mode and the two zoom stages live there, and without a renderer no map view
// is made.
#include "app/AppInterfaces.h"
#include "app/AppMinimap.h"

#include "app/AppMiniMenu.h"
#include "app/AppSceneHooks.h"
#include "app/Subsystems.h"
#include "app/KilnApp.h"
#include "core/PacketBuffer.h"
#include "definitions/ConfigDefinitions.h"
#include "definitions/DefinitionFactory.h"
#include "definitions/FakeRecordSource.h"
#include "definitions/MapElementDefinition.h"
#include "textures/images/DecodedImage.h"
#include "handlers/HandlerContext.h"
#include "scene/PlacementRecord.h"
#include "scene/ZoneSourceMap.h"
#include "ui/ManagerTestSupport.h"
#include "ui/ComponentFactory.h"
#include "ui/MenuEntry.h"
#include "ui/MiniMenu.h"
#include "ui/MinimapComponent.h"
#include "ui/OverlayPainter.h"
#include "vars/WorldMapAreaList.h"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <vector>

using namespace hvn;

namespace {

// Counts the drawing calls and keeps nothing of their arguments. Flushing and discarding are left
// uncounted, so a count of 0 means that no rectangle, sprite or quad was asked for, even if the
// component flushed its batch.
class MinimapAppPainter final : public OverlayPainter {
public:
    void FillRectAlpha(int32_t, int32_t, int32_t, int32_t, uint32_t) override { ++calls; }
    void DrawSprite(int32_t, int32_t, int32_t, int32_t, uint32_t, const OverlaySprite&) override { ++calls; }
    void DrawTexturedRect(int32_t, int32_t, int32_t, int32_t, uint32_t, const OverlaySprite&) override { ++calls; }
    void DrawRotatedQuad(int32_t, int32_t, int32_t, int32_t, uint32_t, const OverlaySprite&, float) override { ++calls; }
    void FlushIfPending() override {}
    void DiscardPending() override {}
    int calls = 0;
};

// The application here is neither started nor ticked, and the registry has no archive to read.
// Tests pass the two to the objects they build, or leave them out to see what the minimap does on
// its own.
class AppMinimapTest : public ::testing::Test {
protected:
    // The braces value-initialise the array, so the registry's archive handles are all null. It
    // therefore stays in the state before loading, which the registry test below asserts before
    // relying on it.
    AppMinimapTest()
        : registry(nullptr, std::array<ArchiveHandle*, kRegistryArchiveSlots> {},
                   ConfigDefinitions::DefaultVariants(), ConfigDefinitions::CreatorTable {}, nullptr, &language)
    {
    }

    // Declared ahead of the registry, whose constructor is handed its address: members are
    // initialised in declaration order, so the value is already set by then.
    uint32_t language = 0;
    KilnApp app;
    ConfigDefinitions registry;
};

TEST_F(AppMinimapTest, TheInterfacesLinkTheMinimapAndNoMapViewIsMadeWithoutARenderer)
{
    AppInterfaces interfaces(app, registry);
    EXPECT_EQ(interfaces.Manager().MinimapLink(), &interfaces.Minimap());
    ComponentPtr component = ComponentFactory::Create(&interfaces.Store(), 0, MinimapComponent::kContentKind);
    ASSERT_TRUE(component);
    // No layout pass runs in this test, so the requested and the computed size are both set by
    // hand. That rules out an empty component as the reason why nothing is drawn.
    component->computedWidth = component->width = 180;
    component->computedHeight = component->height = 180;
    // The downcast is valid only because the factory was asked for the minimap's own content kind.
    auto& minimap = static_cast<MinimapComponent&>(*component);
    MinimapAppPainter painter;
    minimap.DrawWith(painter, 0, 0);
    EXPECT_EQ(minimap.View(), nullptr);
    EXPECT_EQ(painter.calls, 0);
    // Drawing without a map view does not make the component the current minimap either.
    EXPECT_FALSE(interfaces.Minimap().CurrentMinimap());
    // Mode 2 needs no renderer: the black box.
    interfaces.Minimap().SetMode(2);
    minimap.DrawWith(painter, 0, 0);
    // The painter's count runs on from the first draw. It was 0 there, so 1 means this draw made
    // exactly one call.
    EXPECT_EQ(painter.calls, 1);
}

TEST_F(AppMinimapTest, ObjectsTheServerAddsOrRemovesAreHandedToTheMapView)
{
    struct Case {
        const char* what;
        int32_t mode, objectId, level, tileX, tileZ;
        uint8_t rotation;
    };
    // In the removal row the object id is -1. The change passes that id on unaltered, and it is
    // the only field compared here that tells a removal from an addition, since the record's mode
    // is not looked at.
    const Case cases[] = {
        // what        mode  object level tile x  tile z  rotation
        {"an addition", 2,   77,    1,    3210,   4321,   3},
        {"a removal",   3,   -1,    0,    64,     127,    1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ObjectPlacement placement;
        placement.shape = 10;
        placement.rotation = c.rotation;
        const PlacementRecord record(c.mode, c.objectId, -1, PlacementPosition {c.level, c.tileX, c.tileZ}, placement,
                                     false);
        // The conversion is static and needs no minimap, so the fields can be compared before any
        // hook is installed.
        const MapPlacementChange change = AppMinimap::PlacementChangeOf(record);
        EXPECT_EQ(change.level, c.level);
        EXPECT_EQ(change.tileX, c.tileX);
        EXPECT_EQ(change.tileZ, c.tileZ);
        EXPECT_EQ(change.rotation, int32_t(c.rotation));
        EXPECT_EQ(change.objectId, c.objectId);
    }

    // The placement messages reach the minimap through the handler context's hook.
    Subsystems subsystems(app);
    // The handler context has to exist before the hooks are installed, because the call
    // dereferences it to reach its scene hooks. The interfaces are in place by then as well.
    subsystems.handlerContext = std::make_unique<HandlerContext>();
    subsystems.interfaces = std::make_unique<AppInterfaces>(app, registry);
    InstallSceneHooks(subsystems, subsystems.handlerContext->sceneHooks);
    ASSERT_TRUE(subsystems.handlerContext->mapViewPlacementChange);
    // Without a minimap showing a map the change goes nowhere.
    subsystems.handlerContext->mapViewPlacementChange(PlacementRecord {});
    // The hook was called with a default record and no current minimap. Returning normally is the
    // point of the call, and it must not have brought a minimap into being.
    EXPECT_FALSE(subsystems.interfaces->Minimap().CurrentMinimap());
    // Destroys the interfaces here, while the subsystems object and its handler context still
    // exist, instead of leaving the moment to the order of its members.
    subsystems.interfaces.reset();
}

TEST_F(AppMinimapTest, TheModeIsTheServersByteModuloThreeAndAResetPutsItBack)
{
    struct Case {
        int32_t sent;
        int32_t mode;
    };
    // Values from 0 up take the plain remainder: 5 gives 2, and 255 = 3 * 85 gives 0. The last row
    // fixes the negative side: C++'s -1 % 3 is -1 and a wrap to 255 would give 0, while the
    // expected 2 is the remainder brought into 0 to 2.
    const Case cases[] = { { 0, 0 }, { 1, 1 }, { 2, 2 }, { 3, 0 }, { 5, 2 }, { 255, 0 }, { -1, 2 } };
    // With no sources there is no shared state to write to, yet the mode set must still be
    // readable from the minimap itself.
    AppMinimap minimap({});
    for (const Case& row : cases) {
        minimap.SetMode(row.sent);
        EXPECT_EQ(minimap.Mode(), row.mode) << row.sent;
    }
    // A mode other than 0 goes in first, so that the 0 read afterwards can only come from the
    // reset.
    minimap.SetMode(1);
    minimap.Reset();
    EXPECT_EQ(minimap.Mode(), 0);
}

TEST_F(AppMinimapTest, TheServersStateCarriesTheModeAndAResetClearsModeAndFlag)
{
    MinimapState state;
    AppMinimap::Sources sources;
    // The source hands out a pointer to the local state. The state is declared before the minimap
    // and so outlives it.
    sources.state = [&state] { return &state; };
    AppMinimap minimap(std::move(sources));
    // What the mode message's handler stores is what the component reads.
    state.mode = 2;
    EXPECT_EQ(minimap.Mode(), 2);
    // A value no message can leave there counts as the normal map.
    state.mode = 7;
    // Reading does not apply the modulo that setting does: 7 % 3 would be 1, but an out-of-range
    // stored mode reads as 0.
    EXPECT_EQ(minimap.Mode(), 0);
    // Setting goes through the modulo and lands in the shared state: 4 % 3 = 1, seen both in the
    // state and through the minimap.
    minimap.SetMode(4);
    EXPECT_EQ(state.mode, 1);
    EXPECT_EQ(minimap.Mode(), 1);

    // Positions in the state are in world units, 512 to a tile, so tile 3200 is stored as 1638400.
    // After the reset -1 in both coordinates stands for no flag.
    state.MarkDestination(3200 * 512, 3300 * 512);
    state.destinationVariant = 1;
    minimap.Reset();
    EXPECT_EQ(state.mode, 0);
    EXPECT_EQ(state.destinationX, -1);
    EXPECT_EQ(state.destinationZ, -1);
    EXPECT_EQ(state.destinationVariant, 0);
}

TEST_F(AppMinimapTest, EnteringTheWorldResetsTheMinimapButComingBackFromALostConnectionDoesNot)
{
    AppInterfaces interfaces(app, registry);
    // The test calls the listener itself with each pair of modes. The application's own mode is
    // not changed, so only the pair passed in can decide the result.
    AppModeListener& listener = interfaces;
    struct Case {
        AppMode from;
        AppMode to;
        int32_t modeAfter;
    };
    // Three rows end in the game mode and only the one coming from the login resets. The target
    // mode alone is therefore not enough to decide; the mode being left counts too.
    const Case cases[] = {
        {AppMode::GameLogin, AppMode::Game, 0},
        {AppMode::Reconnected, AppMode::Game, 1},
        {AppMode::ConnectionLost, AppMode::Game, 1},
        {AppMode::Game, AppMode::ConnectionLost, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.from) << " -> " << int(c.to));
        // Each row starts from mode 1 again, because an earlier reset would otherwise make a later
        // row's result meaningless.
        interfaces.Minimap().SetMode(1);
        listener.OnModeChanged(c.from, c.to);
        EXPECT_EQ(interfaces.Minimap().Mode(), c.modeAfter);
    }
}

TEST_F(AppMinimapTest, AGroundTargetModeOffersTheTargetForTheTileAndEndsWhenItsSourceIsGone)
{
    AppMiniMenu* menu = app.CreateMiniMenu();
    ASSERT_NE(menu, nullptr);
    kiln_test::ManagerFixture m;
    // The source of the target mode is component 1 of interface 5. It is built once for the whole
    // table, so the row that unloads the interface has to stay last.
    kiln_test::BuildInterface(m.store, 5, {{0, -1, 0, 0, 100, 100}, {3, 0}});
    const ComponentPtr source = m.At(5, 1);
    source->targetVerb = String("Cast");
    source->targetModeCursor = 12;
    AppMinimap::Sources sources;
    sources.menu = [menu] { return &menu->Menu(); };
    sources.interfaces = [&m] { return &m.manager; };
    AppMinimap minimap(std::move(sources));
    MiniMenu& menuList = menu->Menu();

    // An action of -1 means that no menu entry is expected at all, which also makes the loop skip
    // the checks on the entry.
    struct Case {
        const char* what;
        uint32_t mask;
        bool unloadSource;
        int32_t action;
        bool targetModeAfter;
    };
    const Case cases[] = {
        {"ground targets", 0x40, false, 59, true},
        {"targets without the ground", 0x02, false, 23, true},
        {"the source's interface is gone", 0x40, true, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The target mask sits in the settings from bit 11 up: 0x40 becomes 0x20000, which allows
        // the ground, and 0x02 becomes 0x1000, which does not.
        source->settings = c.mask << 11;
        m.manager.EnterTargetMode(source, nullptr);
        ASSERT_TRUE(m.manager.TargetModeActive());
        // The interface goes away only after the target mode was entered, so the mode is left
        // active with a source that can no longer be found. Unloading earlier would test entering
        // the mode instead.
        if (c.unloadSource)
            m.store.UnloadInterface(5);
        menuList.Reset(true);
        // The size before the call is also the index of the entry about to be added, so the checks
        // do not depend on what a reset menu already holds.
        const size_t before = menuList.Entries().Size();
        // This one call both offers the option and ends a target mode whose source is gone;
        // nothing else runs between the two checks of the mode.
        minimap.AddTileOption(3242, 3210);
        EXPECT_EQ(m.manager.TargetModeActive(), c.targetModeAfter);
        // With the source gone the tile gets no entry, not even the ordinary walk. The mode has
        // already ended, so skipping the cancel at the end of the loop leaves nothing behind.
        if (c.action == -1) {
            EXPECT_EQ(menuList.Entries().Size(), before);
            continue;
        }
        ASSERT_EQ(menuList.Entries().Size(), before + 1);
        const MenuEntry& entry = *menuList.Entries()[before];
        // Code 59 uses the target on the tile. When the mask leaves out the ground the tile falls
        // back to the walk's code 23, while the target mode stays active.
        EXPECT_EQ(entry.action->code, c.action);
        EXPECT_EQ(entry.param2, 3242);
        EXPECT_EQ(entry.param3, 3210);
        if (c.action == 59) {
            EXPECT_EQ(std::string(entry.opText.CStr()), "Cast");
            EXPECT_EQ(std::string(entry.targetText.CStr()), " -> ");
            EXPECT_EQ(entry.cursor, 12);
            // The shift binds tighter than the or, so the key holds tile z in the low 16 bits and
            // tile x above them: 3242 * 65536 + 3210 = 212470922.
            EXPECT_EQ(entry.groupKey, 3210 | 3242 << 16);
        }
        // Leaves the mode before the next row changes the settings and enters it afresh.
        m.manager.CancelTargetMode();
    }
}

TEST_F(AppMinimapTest, TheWheelsZoomIsDrawnOnlyOnceTheTickCommitsIt)
{
    AppMinimap minimap({});
    // The wheel works on the pending zoom only. A step of -5 brings it to 2.0, while the applied
    // zoom stays at 1.0 until the commit copies the pending value over.
    minimap.SetPendingZoom(MapView::WheelZoom(minimap.PendingZoom(), -5));
    EXPECT_FLOAT_EQ(minimap.PendingZoom(), 2.0f);
    EXPECT_FLOAT_EQ(minimap.AppliedZoom(), 1.0f);
    minimap.CommitZoom();
    EXPECT_FLOAT_EQ(minimap.AppliedZoom(), 2.0f);
}

TEST_F(AppMinimapTest, WithoutWorldSceneOrPlayerTheMinimapFollowsNothing)
{
    AppMinimap minimap({});
    float yaw = 0.0f;
    EXPECT_FALSE(minimap.CameraYaw(yaw));
    // Each part of the world has its own flag, so a caller must check the flag before using the
    // values that belong to it.
    const MinimapWorld world = minimap.World();
    EXPECT_FALSE(world.hasScene);
    EXPECT_FALSE(world.controllerActive);
    EXPECT_FALSE(world.hasPlayer);
    EXPECT_FALSE(minimap.MenuAcceptsOptions());
    EXPECT_EQ(minimap.MakeMapView(100, 100), nullptr);
    EXPECT_EQ(minimap.SceneSource().GetCell(50, 50), MapSceneSource::Cell::Empty);
    MapElementAreas::ZoneTable zones {};
    // The square lookup has to cope without a scene: it answers that there is no square here,
    // which is different from a plain one.
    EXPECT_EQ(minimap.ElementAreas().Square(50, 50, 0, zones), MapElementAreas::SquareKind::None);
    // Ticks count up from the application's clock; frames from the first.
    EXPECT_EQ(minimap.Clock().frames, 1);
    // Asking for the clock is not a plain read, since the call itself moves the frame count on. A
    // second call within one frame would count that frame twice.
    EXPECT_EQ(minimap.Clock().frames, 2);
}

TEST_F(AppMinimapTest, ObjectsAndElementsAreNotYetFoundWhileTheRegistryLoadsOrIsMissing)
{
    ASSERT_FALSE(registry.IsReady());
    AppMinimapSpriteSource noSprites({}, {});
    // Here the registry is there but not ready; further down the same questions go to definitions
    // with no registry at all. Both must answer "not found", and only the variables tell the two
    // apart.
    AppMinimapDefinitions loading([this]() -> const ConfigDefinitions* { return &registry; }, {}, {}, noSprites);
    MapObjectTraits traits;
    EXPECT_FALSE(loading.FindObject(5, 0, traits));
    EXPECT_FALSE(loading.FindElement(3));
    MapSceneTraits scene;
    EXPECT_FALSE(loading.FindMapScene(2, scene));
    MapSceneSprite sprite;
    EXPECT_FALSE(loading.GetSprite(2, sprite));
    // The variables are there with the registry; without a domain they read 0.
    ASSERT_NE(loading.Variables(), nullptr);
    // An unknown value reads as 0 and not as an error, so conditions on variables can be evaluated
    // before any domain exists.
    EXPECT_EQ(loading.Variables()->VariableValue(4), 0);
    AppMinimapDefinitions missing({}, {}, {}, noSprites);
    EXPECT_FALSE(missing.FindObject(5, 0, traits));
    EXPECT_FALSE(missing.FindElement(3));
    EXPECT_FALSE(missing.FindMapScene(2, scene));
    // Null only when the registry itself is missing, so users of the variables have to check for
    // it.
    EXPECT_EQ(missing.Variables(), nullptr);
    // Without a sprite cache no element sprite is there.
    SharedRef<MapElementDefinition> element = MakeDefinition<MapElementDefinition>(nullptr, 9);
    // The element names a sprite, so the lookup below fails for want of a sprite cache and not for
    // want of an id.
    element->firstSpriteId = 12;
    EXPECT_FALSE(missing.GetElementSprite(*element, sprite));
    // The sprite archive not there yet: the map-scene sprite's file is still coming.
    PacketBuffer file;
    // Pending, not a failure, so that the sprite may still be asked for once the archive is there.
    EXPECT_EQ(noSprites.FetchGroup(12, file), MapSpriteSource::Status::Pending);
    EXPECT_FALSE(noSprites.AddToAtlas(DecodedImage {}));
}

TEST_F(AppMinimapTest, TheTileUnderThePointerIsOfferedAsTheMinimapsWalkOption)
{
    AppMiniMenu* menu = app.CreateMiniMenu();
    ASSERT_NE(menu, nullptr);
    AppMinimap::Sources sources;
    sources.menu = [menu] { return &menu->Menu(); };
    AppMinimap minimap(std::move(sources));
    MiniMenu& m = menu->Menu();
    m.Reset(true);
    // The new entry is found by its position after those already in the menu, not by assuming an
    // empty list.
    const size_t before = m.Entries().Size();
    EXPECT_TRUE(minimap.MenuAcceptsOptions());
    minimap.AddTileOption(3242, 3210);
    ASSERT_EQ(m.Entries().Size(), before + 1);
    const MenuEntry& walk = *m.Entries()[before];
    // Compared with the menu's own walk text and not with a literal, so the test holds whatever
    // that text is.
    EXPECT_EQ(std::string(walk.opText.CStr()), std::string(m.walkText.CStr()));
    EXPECT_EQ(walk.action->code, 23);
    // Kind 1 marks the minimap's walk; the tile follows.
    EXPECT_EQ(walk.objectId, 1);
    EXPECT_EQ(walk.param2, 3242);
    EXPECT_EQ(walk.param3, 3210);
}

// A square the server built from zones of other places names, per zone of its own, the source
// level, zone and turn; the element collection reads them on the centre's level only, and the
// map's border cells (its neighbours' zones) are not the square's.
TEST(AppMinimapAreasTest, CopiedZonesAreTheSquaresOwnZonesOfTheLevel)
{
    SharedPtr<ZoneSourceMap> map = ZoneSourceMap::Create();
    ASSERT_TRUE(map);
    // Row and cell are the map's raw indexes, which include a border cell on each side: 0 and 9
    // are the neighbours' and 1 to 8 the square's own. The square's column and row are therefore
    // one less than the index.
    auto put = [&](int32_t level, int32_t row, int32_t cell, int32_t sourceLevel, int32_t zoneX, int32_t zoneZ,
                   uint8_t rotation) {
        ZoneSourceMap::ZoneSource& source = map->levels[size_t(level)][size_t(row)][size_t(cell)];
        source.level = sourceLevel;
        source.zoneX = zoneX;
        source.zoneZ = zoneZ;
        source.rotation = rotation;
    };
    // Zone column 6, row 1 of level 1 shows level 2's zone (403, 402) turned three times; the
    // last own zone (7, 7) level 0's zone (5, 6); the border cells have sources too.
    put(1, 7, 2, 2, 403, 402, 3);
    put(1, 8, 8, 0, 5, 6, 0);
    // These two sit at index 0 and index 9, on the border. If they were copied, the count below
    // would exceed 2.
    put(1, 0, 4, 0, 9, 9, 1);
    put(1, 9, 9, 0, 9, 9, 1);
    // The same cell as the first one but on level 0, with another source level and turn, so
    // reading the wrong level shows up at once.
    put(0, 7, 2, 3, 11, 12, 2);

    MapElementAreas::ZoneTable zones {};
    AppMinimapAreas::CopiedZones(*map, 1, zones);
    int32_t copied = 0;
    // An uncopied zone is marked by source level -1, because 0 is a real level, as the corner zone
    // shows.
    for (size_t i = 0; i < zones.size(); ++i)
        copied += zones[i].sourceLevel != -1 ? 1 : 0;
    EXPECT_EQ(copied, 2) << "only the square's own zones of level 1";
    // The table runs column by column, eight rows to a column. Map index (7, 2) is own zone (6,
    // 1), so its entry is 6 * 8 + 1 = 49; the corner (8, 8) is zone (7, 7), entry 63.
    const MapCopiedZone& turned = zones[6 * 8 + 1];
    EXPECT_EQ(turned.sourceLevel, 2);
    EXPECT_EQ(turned.sourceZoneX, 403);
    EXPECT_EQ(turned.sourceZoneZ, 402);
    EXPECT_EQ(turned.rotation, 3);
    const MapCopiedZone& corner = zones[7 * 8 + 7];
    EXPECT_EQ(corner.sourceLevel, 0);
    EXPECT_EQ(corner.sourceZoneX, 5);
    EXPECT_EQ(corner.sourceZoneZ, 6);
    EXPECT_EQ(corner.rotation, 0);

    // Another level reads its own zones; a level the map does not have leaves every zone uncopied,
    // whatever the table held before.
    AppMinimapAreas::CopiedZones(*map, 0, zones);
    EXPECT_EQ(zones[6 * 8 + 1].sourceLevel, 3);
    EXPECT_EQ(zones[6 * 8 + 1].rotation, 2);
    // Entry 63 still held level 1's source from the call before. Level 0 has none there, so the
    // call must overwrite it with -1 and not just fill in the zones it finds.
    EXPECT_EQ(zones[7 * 8 + 7].sourceLevel, -1);
    // One below and one above the levels the map has. The first pass starts with level 0's zones
    // still in the table, so the -1 entries must come from this call.
    for (int32_t level : {-1, 4}) {
        AppMinimapAreas::CopiedZones(*map, level, zones);
        for (const MapCopiedZone& zone : zones)
            EXPECT_EQ(zone.sourceLevel, -1) << "level " << level;
    }
}


// Big-endian bytes of the world map area files.
struct MinimapAreaBytes {
    std::vector<uint8_t> out;
    // Keeps the low 8 bits only and returns the object, so that a record can be written as one
    // chain of calls.
    MinimapAreaBytes& U8(uint32_t v)
    {
        out.push_back(uint8_t(v));
        return *this;
    }
    // The high byte goes first: 3210 is 0x0C8A and is written as 0C, 8A. The 32-bit form builds on
    // this one, high half first.
    MinimapAreaBytes& U16(uint32_t v) { return U8(v >> 8).U8(v); }
    MinimapAreaBytes& U32(uint32_t v) { return U16(v >> 16).U16(v); }
    // Ends the text with a zero byte, so an empty text still takes one byte.
    MinimapAreaBytes& Text(const char* text)
    {
        for (const char* c = text; *c != 0; ++c)
            U8(uint8_t(*c));
        return U8(0);
    }
};

// An area named `name`, shown or not, whose one mapping shows the world tiles (x1, z1)-(x2, z2).
std::vector<uint8_t> MinimapAreaFile(const char* name, bool shown, int32_t x1, int32_t z1, int32_t x2, int32_t z2)
{
    MinimapAreaBytes b;
    b.Text(name).Text(name).U32(0).U32(0xffffffffu).U8(shown ? 1 : 0).U8(0).U8(0).U8(1);
    // The rectangle that decides which tiles belong to the area. Its corners are written in 16
    // bits, so they must lie between 0 and 65535.
    b.U8(0).U16(uint32_t(x1)).U16(uint32_t(z1)).U16(uint32_t(x2)).U16(uint32_t(z2));
    b.U16(0).U16(0).U16(100).U16(100);
    return b.out;
}

// Three areas: "hidden" over everything but not shown, "west" over x 3200-3327, z 3136-3263,
// and "east" over x 3300-3400, z 3100-3300, overlapping the west one.
class AppMinimapAreaListTest : public ::testing::Test {
protected:
    // The list member is already constructed when this body runs. The archive id and the files are
    // put in place between that and the load, which each test calls first.
    AppMinimapAreaListTest()
    {
        handle.archiveId = WorldMapAreaList::kArchive;
        MinimapAreaBytes noEntries;
        noEntries.U16(0).U16(0).U8(1).U8(1);
        // The file number becomes the area's slot, and the slots are searched in that order.
        // Putting the hidden area first means a search that ignored the shown flag would find it
        // before the others.
        source.Put(0, 0, MinimapAreaFile("hidden", false, 3000, 3000, 3500, 3500));
        source.Put(0, 1, MinimapAreaFile("west", true, 3200, 3136, 3327, 3263));
        source.Put(0, 2, MinimapAreaFile("east", true, 3300, 3100, 3400, 3300));
        // Every area file in group 0 gets a partner with the same file number in group 1.
        for (uint32_t file = 0; file < 3; ++file)
            source.Put(1, file, noEntries.out);
    }

    test::FakeRecordSource source;
    ArchiveHandle handle;
    // Declared last because it is built from the two members above it.
    WorldMapAreaList list {source, handle};
};

TEST_F(AppMinimapAreaListTest, ATileBelongsToTheFirstShownAreaHoldingItEdgesIncluded)
{
    ASSERT_EQ(list.Load(), ArchiveStatus::Ready);
    ASSERT_EQ(list.SlotCount(), 3u);
    // All these tiles lie inside the hidden area, so each -1 shows it being passed over. Tile
    // (3327, 3263) is the west area's last corner and also lies in the east one, yet the lower
    // slot wins; at x 3328 the west area has ended and the east one takes over.
    const struct {
        int32_t x, z, slot;
    } cases[] = {
        {3200, 3136, 1}, {3327, 3263, 1}, {3310, 3200, 1}, {3328, 3200, 2},
        {3400, 3300, 2}, {3401, 3200, -1}, {3199, 3136, -1}, {3100, 3100, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppMinimapAreas::AreaAt(list, c.x, c.z), c.slot) << c.x << ", " << c.z;
}

// The west area's list comes after one pending answer and is read once; the east area's list
// is damaged and gives nothing, without being asked for again; outside every area there is
// nothing to wait for.
TEST_F(AppMinimapAreaListTest, AnAreasListIsReadOnceAndADamagedOneGivesNoElements)
{
    ASSERT_EQ(list.Load(), ArchiveStatus::Ready);
    MinimapAreaBytes west;
    west.U16(2);
    // A record packs the level from bit 28 up, tile x from bit 14 and tile z in the low 14 bits:
    // 268435456 + 52592640 + 3150 = 321031246. The element id and one more byte follow, 7 bytes in
    // all.
    west.U32((1u << 28) | (3210u << 14) | 3150u).U16(7).U8(0);
    west.U32((0u << 28) | (3327u << 14) | 3263u).U16(8).U8(1);
    std::vector<uint8_t> east = west.out;
    // The 16 bytes become 14, which cuts into the second record's id. The first record is still
    // whole, but the test expects the complete list to be dropped and not its readable part to be
    // kept.
    east.resize(east.size() - 2);
    // Both maps are captured by reference in the reader below, so they are declared before the
    // areas object that holds it.
    std::map<std::string, int> calls;
    std::map<std::string, int> pendingLeft {{"west", 1}};
    AppMinimapAreas areas(
        [] { return static_cast<Scene*>(nullptr); }, [this] { return &list; },
        [&](const WorldMapArea& area, std::vector<uint8_t>& out) {
            const std::string name = area.name.CStr();
            ++calls[name];
            // The west area starts at 1, so its first call is pending and its second goes on. For
            // the east area the lookup creates a 0, so it is answered at once.
            if (pendingLeft[name]-- > 0)
                return ArchiveStatus::Pending;
            out = name == "west" ? west.out : east;
            return ArchiveStatus::Ready;
        });

    std::span<const MapAreaElement> elements;
    // False means ask again later. A true result with no elements, as further down, is a final
    // answer, so callers must not treat the two alike.
    EXPECT_FALSE(areas.AreaElements(3200, 3200, elements)) << "the list is on its way";
    ASSERT_TRUE(areas.AreaElements(3200, 3200, elements));
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_EQ(elements[0].level, 1);
    EXPECT_EQ(elements[0].tileX, 3210);
    EXPECT_EQ(elements[0].tileZ, 3150);
    EXPECT_EQ(elements[0].elementId, 7);
    EXPECT_EQ(elements[1].level, 0);
    EXPECT_EQ(elements[1].tileX, 3327);
    EXPECT_EQ(elements[1].tileZ, 3263);
    EXPECT_EQ(elements[1].elementId, 8);
    ASSERT_TRUE(areas.AreaElements(3310, 3200, elements)) << "the overlap is the west area's";
    EXPECT_EQ(elements.size(), 2u);
    // One pending call and one that delivered. The later query in the overlap was answered from
    // the list already read.
    EXPECT_EQ(calls["west"], 2);

    for (int i = 0; i < 3; ++i) {
        // This tile lies in the east area alone: x 3350 and z 3290 are both past the west area's
        // edges.
        ASSERT_TRUE(areas.AreaElements(3350, 3290, elements));
        EXPECT_TRUE(elements.empty()) << "a damaged list places nothing";
    }
    // The damaged list is remembered as empty, so it costs one read however often a tile of that
    // area is asked for.
    EXPECT_EQ(calls["east"], 1);

    ASSERT_TRUE(areas.AreaElements(100, 100, elements));
    EXPECT_TRUE(elements.empty());
    // Every tile asked for in the two shown areas also lies in the hidden one, yet its list was
    // never requested. Looking the name up with the index operator would insert it, hence the
    // membership test.
    EXPECT_FALSE(calls.contains("hidden"));

    // Without an area list every tile is the fallback area's, which places nothing.
    AppMinimapAreas noList([] { return static_cast<Scene*>(nullptr); },
                           [] { return static_cast<const WorldMapAreaList*>(nullptr); }, nullptr);
    ASSERT_TRUE(noList.AreaElements(3200, 3200, elements));
    EXPECT_TRUE(elements.empty());
}

} // namespace
