// The scene around the player and the server's camera messages, as the server sends them (bodies
// from tools/server_messages.py scene-cases): a zone grid or an area definition makes or refits
// the scene and places its origin, the first scene also carries the players' positions, and the
// camera messages steer the world camera.

#include "HandlerFixture.h"
#include "../scene/GroundSceneFixture.h"
#include "../scene/WorldEntityTestSupport.h"

#include "camera/CameraEffect.h"
#include "core/FrameClock.h"
#include "core/HeapShared.h"
#include "handlers/CharacterUpdateMessage.h"
#include "handlers/EntityTables.h"
#include "handlers/SceneMessages.h"
#include "net/ServerConnectionManager.h"
#include "scene/ItemStackEntity.h"
#include "scene/PlacementChangeQueue.h"
#include "scene/PlacementRecord.h"
#include "scene/SceneMapSource.h"
#include "scene/TileEntityRegistry.h"
#include "scene/ZoneSourceMap.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace hvn;
using kiln_test::HandlerFixture;

namespace {

// One scripted server message. The opcode of -1 is what SceneCase hands back for an unknown name,
// so a failed lookup sends no real message number.
struct SceneCaseMessage {
    int opcode = -1;
    std::vector<uint8_t> body;
};

// Runs the command through the shell and returns what it writes to standard output. If the pipe
// cannot be opened the text is empty, which leaves the case table empty and makes each SceneCase
// lookup report a missing case.
std::string SceneRunCommand(const std::string& command)
{
    std::string text;
    // pclose is the deleter, so the pipe is closed on each return path; unique_ptr does not call
    // it for a null pointer.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return text;
    char chunk[4096];
    // The chunk has no terminating zero, so the count from fread decides how much is appended. A
    // count of 0 ends the loop.
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe.get())) > 0;)
        text.append(chunk, n);
    return text;
}

// Parses the script's output into messages by case name. The table is a function-local static, so
// the script runs once per test process, at the first lookup, and references into the table stay
// valid for later tests.
const std::map<std::string, SceneCaseMessage>& SceneCases()
{
    static const std::map<std::string, SceneCaseMessage> cases = [] {
        std::map<std::string, SceneCaseMessage> out;
        std::istringstream lines(
            SceneRunCommand("/usr/bin/python3 " + hvn::test::SourceDir() + "/tools/server_messages.py scene-cases"));
        std::string caseName, hex;
        SceneCaseMessage m;
        // Each case is three fields split by white space. An empty body is written as "-" because
        // extraction skips blanks: a missing third field would take the next case's name and shift
        // everything after it.
        while (lines >> caseName >> m.opcode >> hex) {
            // The same message object serves every line, so without this the body would still hold
            // the bytes of the case before.
            m.body.clear();
            // Two digits make a byte: "0aff" gives 0x0A at i = 0 and 0xFF at i = 2. The bound i +
            // 1 keeps substr on whole pairs.
            for (size_t i = 0; hex != "-" && i + 1 < hex.size(); i += 2)
                m.body.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
            out[caseName] = m;
        }
        return out;
    }();
    return cases;
}

// Looks a case up by name. An unknown name records a test failure but still returns a message,
// since a fatal gtest assertion cannot be used in a function that returns a value.
const SceneCaseMessage& SceneCase(const std::string& name)
{
    const std::map<std::string, SceneCaseMessage>& cases = SceneCases();
    // Static, so that the reference returned for an unknown name outlives the call.
    static const SceneCaseMessage none;
    const auto it = cases.find(name);
    EXPECT_NE(it, cases.end()) << "no case " << name;
    return it != cases.end() ? it->second : none;
}

// The host a ServerConnectionManager asks for its mode and login state, with fixed answers for all
// but the mode. The tests announce the change from lobby to game to the manager themselves.
class GameMode final : public ConnectionHost {
public:
    int32_t CurrentMode() const override { return mode; }
    void ChangeMode(int32_t m) override { mode = m; }
    bool LoginIdle() const override { return true; }
    bool SessionLoginReading() const override { return false; }
    bool ScriptHooksPending() const override { return false; }
    int32_t mode = Game;
};

// Item services that know no item: each lookup answers false or NotFound, so the stack registry
// can be built without item definitions or models.
class NullItems final : public FakeWorldServices<ItemStackServices> {
public:
    bool GetItemTraits(int32_t, ItemStackTraits&) override { return false; }
    uint32_t HighlightStyleMode(int32_t) const override { return 0; }
    bool ModeOneHighlighting() const override { return false; }
    bool ResolveScreen(SceneView*, StackScreenView&) override { return false; }
    ArchiveStatus RequestItemModel(int32_t, int32_t, AssetHandle&) override { return ArchiveStatus::NotFound; }
};

// Counts the times the item stacks are dropped all at once.
class CountingStacks final : public TileEntityRegistry {
public:
    using TileEntityRegistry::TileEntityRegistry;
    void Clear() override
    {
        // Counted before the real clear, which still runs, so that the registry is emptied as it
        // would be without the counter.
        ++clears;
        TileEntityRegistry::Clear();
    }
    int clears = 0;
};

// Wires a handler context to real tables and to hooks that write into a log. Tests send scripted
// messages, then compare the tables through State and the order of the hook calls through the log.
class SceneMessagesTest : public GroundSceneFixture {
protected:
    void SetUp() override
    {
        GroundSceneFixture::SetUp();
        f = std::make_unique<HandlerFixture>();
        HandlerContext& c = f->context;
        c.scenes = &manager;
        c.characters = &characters;
        characters.npcs = &npcs;
        c.tileStacks = &stacks;
        c.placements = &placements;
        // Each hook adds its word and a space, so one string comparison checks both which hooks
        // ran and their order, as in "clear map deadline ".
        c.sceneHooks.clearWorldObjects = [this] { log += "clear "; };
        c.sceneHooks.rebuildMapView = [this] { log += "map "; };
        c.sceneHooks.extendResourceDeadline = [this] { log += "deadline "; };
        // A fixed time, which State shows as "at 777" once a scene message has stored it as the
        // origin's time.
        c.sceneHooks.clockMs = [] { return uint64_t(777); };
        c.sceneHooks.defaultAlternateCamera = [this] { return defaultAlternate; };
        c.sceneHooks.initialPositions = [this](const InitialPlayerPositions& p) { positions.push_back(p); };
        // Id 7 is the one definition that exists; another id gives a null source. The request is
        // logged in both cases.
        c.sceneHooks.areaDefinition = [this](int32_t id) {
            log += "definition " + std::to_string(id) + " ";
            return id == 7 ? area : SharedPtr<SceneMapSource>();
        };
        // The entity lookup given to the cameras finds nothing, so no camera here can follow a
        // real entity.
        c.world.CreateCameras([](int32_t, int32_t) { return SharedPtr<SceneEntity>(); }, &clock);
    }
    void TearDown() override
    {
        // f is declared ahead of the clock and the tables, so it would be destroyed after them.
        // Resetting it here drops the context that points at them, and at the scene manager, while
        // they still exist.
        f.reset();
        GroundSceneFixture::TearDown();
    }
    HandlerStatus Send(const std::string& name)
    {
        const SceneCaseMessage& m = SceneCase(name);
        return f->Send(m.opcode, m.body);
    }
    // The world state, the scene and the tables the scene messages write, as text.
    std::string State() const
    {
        // The scene part is added when there is a current scene, so a message that wrongly makes
        // one changes the text even if all the numbers stay equal. Comparing two of these strings
        // is how the tests show that nothing changed.
        const WorldState& w = f->context.world;
        std::ostringstream o;
        o << "base " << w.sceneBaseX << ',' << w.sceneBaseZ << " kind " << w.regionKind << " set "
          << int(w.originSet) << " at " << w.originTimeMs << " width " << npcs.coordinateWidth << " reset "
          << npcs.resetPending << " stacks " << stacks.regionKind << ' ' << stacks.minX << ',' << stacks.minZ
          << " placements " << placements.areaMode << ' ' << placements.area[0] << ',' << placements.area[2];
        if (const SceneRef& scene = manager.GetCurrentScene())
            o << " scene " << scene->Kind() << ' ' << scene->MinSquareX() << ',' << scene->MinSquareZ() << '-'
              << scene->MaxSquareX() << ',' << scene->MaxSquareZ();
        return o.str();
    }
    // Needs a current scene with a region grid, and indices inside it: nothing is checked here. A
    // grid with empty levels must be examined through its levels instead.
    int32_t GridEntry(int32_t level, size_t column, size_t row) const
    {
        const SharedPtr<RegionZoneGrid>& grid = manager.GetCurrentScene()->RegionGrid();
        return grid->levels[size_t(level)][column][row];
    }

    std::unique_ptr<HandlerFixture> f;
    FrameClock clock;
    EntityHashTable npcs { 64 };
    CharacterUpdateServices characters;
    // Declared ahead of the stacks, which are given its address, so it is built before them and
    // destroyed after them.
    NullItems items;
    CountingStacks stacks { &manager, &items };
    PlacementChangeQueue placements { nullptr };
    // The definition that id 7 resolves to. Tests compare its address with the scene's map source.
    SharedPtr<SceneMapSource> area = MakeHeapShared<SceneMapSource>(SharedPtr<CoordMapDefinition>());
    std::vector<InitialPlayerPositions> positions;
    std::string log;
    bool defaultAlternate = false;
};

// The centre zone is (100, 200): (100 - 16) x 8 = 672 and (200 - 16) x 8 = 1472. The grid is 16 by
// 24 zones, so the squares run from 12 to 12 + 2 and from 24 to 24 + 3.
TEST_F(SceneMessagesTest, ZoneGridMakesTheSceneAroundTheCentreZone)
{
    ASSERT_EQ(Send("zone-new"), HandlerStatus::Handled);
    // Origin: (zone - 256 / 16) x 8 tiles; squares from the grid origin / 8 over M / 8 and N / 8.
    EXPECT_EQ(State(), "base 672,1472 kind 4 set 1 at 777 width 5 reset 1 stacks 4 672,1472 placements 4 672,1472 "
                       "scene 4 12,24-14,27");
    EXPECT_EQ(log, "clear map deadline ");
    // A stored 0 has to stay distinct from -1, which an entry without a value reads as. 67108863
    // is 2^26 - 1, all 26 bits set, and must not turn into -1; 0x2AAAAAA alternates its bits, so a
    // read shifted by one bit would show.
    EXPECT_EQ(GridEntry(0, 0, 0), 0x123456);
    EXPECT_EQ(GridEntry(0, 1, 2), 0);
    EXPECT_EQ(GridEntry(0, 0, 1), -1);
    EXPECT_EQ(GridEntry(2, 0, 1), 67108863);
    EXPECT_EQ(GridEntry(3, 1, 0), 0x2AAAAAA);
    EXPECT_EQ(GridEntry(3, 15, 23), -1);
    EXPECT_EQ(f->context.world.CameraMode(), WorldState::kCameraFollowing);

    // Zones past 255 carry their high bytes: (300 - 16) x 8 and (400 - 16) x 8.
    ASSERT_EQ(Send("zone-high"), HandlerStatus::Handled);
    // Cut before " kind", so that this case checks the origin alone.
    const std::string state = State();
    EXPECT_EQ(state.substr(0, state.find(" kind")), "base 2272,3072");
}

TEST_F(SceneMessagesTest, RefitCodesKeepTheCurrentSceneAndMakeOneWithoutIt)
{
    // Without a scene, the refit codes make one of their kind.
    ASSERT_EQ(Send("zone-refit-none"), HandlerStatus::Handled);
    EXPECT_EQ(manager.GetCurrentScene()->Kind(), 7);
    EXPECT_EQ(log, "clear map deadline ");

    ASSERT_EQ(Send("zone-new"), HandlerStatus::Handled);
    // Held, so that a scene made after it cannot be given its address.
    const SceneRef made = manager.GetCurrentScene();
    log.clear();
    // The message before raised this flag. It is lowered here so that the check below shows the
    // refit leaves it alone.
    npcs.resetPending = false;
    ASSERT_EQ(Send("zone-refit"), HandlerStatus::Handled);
    // The scene object stays while its kind goes from 4 to 5 and its grid is replaced: entry (0,
    // 0, 0) held 0x123456 and now reads -1.
    EXPECT_EQ(manager.GetCurrentScene().Get(), made.Get());
    EXPECT_EQ(made->Kind(), 5);
    EXPECT_EQ(GridEntry(1, 15, 23), 9);
    EXPECT_EQ(GridEntry(0, 0, 0), -1);
    EXPECT_FALSE(npcs.resetPending);
    EXPECT_EQ(npcs.coordinateWidth, 7);
    EXPECT_EQ(log.find("clear"), std::string::npos);

    // This code makes a new scene even though one exists, unlike the refit above.
    ASSERT_EQ(Send("zone-always-new"), HandlerStatus::Handled);
    EXPECT_NE(manager.GetCurrentScene().Get(), made.Get());
    EXPECT_EQ(manager.GetCurrentScene()->Kind(), 6);
}

// A grid without zones still makes a scene. The centre zone (16, 16) puts the origin at tile 0,
// and the squares shrink to the single square (0, 0).
TEST_F(SceneMessagesTest, EmptyGridReadsNoGridBits)
{
    ASSERT_EQ(Send("zone-empty-grid"), HandlerStatus::Handled);
    const SharedPtr<RegionZoneGrid>& grid = manager.GetCurrentScene()->RegionGrid();
    for (const auto& level : grid->levels)
        EXPECT_TRUE(level.empty());
    EXPECT_EQ(State(), "base 0,0 kind 4 set 1 at 777 width 1 reset 1 stacks 4 0,0 placements 4 0,0 scene 4 0,0-0,0");
}

TEST_F(SceneMessagesTest, MalformedScenesChangeNothing)
{
    // No case here may leave a scene behind, so each one starts from the same state as the first.
    // The empty log shows that a message is checked in full before any hook runs, including the
    // one that clears the world objects.
    for (const char* name : { "zone-code-251", "zone-marker-124", "zone-width-0", "zone-width-33", "zone-grid-cut",
                              "zone-header-cut", "area-marker-124", "area-width-0", "area-width-33", "area-cut" }) {
        const std::string before = State() + f->Snapshot();
        EXPECT_EQ(Send(name), HandlerStatus::Error) << name;
        EXPECT_EQ(State() + f->Snapshot(), before) << name;
        EXPECT_EQ(log, "") << name;
        EXPECT_FALSE(manager.GetCurrentScene()) << name;
    }
}

TEST_F(SceneMessagesTest, AGridCutShortIsRefusedThoughBytesFollowTheMessage)
{
    // The grid is read within the message's size, not to the end of what the buffer holds.
    std::vector<uint8_t> bytes = SceneCase("zone-grid-cut").body;
    // The size is taken before the padding is added, so the handler is told the short length while
    // the buffer holds 64 more bytes.
    const int size = int(bytes.size());
    bytes.insert(bytes.end(), 64, 0xFF);
    const std::string before = State() + f->Snapshot();
    // Made after the insert, since growing the vector can move its bytes away from under the view.
    PacketBuffer in = PacketBuffer::View(bytes.data(), bytes.size());
    // The handler is called directly because Send takes the whole vector as the message, which
    // would leave nothing beyond its end.
    EXPECT_EQ(f->table.Find(84)->handler(in, size, nullptr), HandlerStatus::Error);
    EXPECT_EQ(State() + f->Snapshot(), before);
    EXPECT_FALSE(manager.GetCurrentScene());
}

TEST_F(SceneMessagesTest, FirstSceneHandsOverThePlayersPositions)
{
    GameMode host;
    ServerConnectionManager connections(host);
    // Going from lobby to game raises the fresh-entry flag, and that flag is what makes the next
    // scene message carry the positions block.
    connections.OnAppModeChange(GameMode::Lobby, GameMode::Game);
    ASSERT_TRUE(connections.FreshGameEntry());
    f->context.connections = &connections;
    // The local player's index decides how the block is read: index 3 gets the local position and
    // is left out of the other players' list.
    f->players.player->playerIndex = 3;

    // A block cut short is refused and the flag stays.
    EXPECT_EQ(Send("zone-first-cut"), HandlerStatus::Error);
    EXPECT_TRUE(positions.empty());
    EXPECT_TRUE(connections.FreshGameEntry());

    ASSERT_EQ(Send("zone-first"), HandlerStatus::Handled);
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_EQ(positions[0].localIndex, 3);
    // The local position fills 30 bits (0x3FFFFFFF), the others 20 bits (0xFFFFF). Index 2047 is
    // the last entry, and index 3 stays 0 because no entry is sent for the local player.
    EXPECT_EQ(positions[0].local, 0x3FFFFFFFu);
    EXPECT_EQ(positions[0].others[1], 0xABCDEu);
    EXPECT_EQ(positions[0].others[2047], 0xFFFFFu);
    EXPECT_EQ(positions[0].others[3], 0u);
    // The grid comes out as in the message without a block, so the block was read to its exact
    // length.
    EXPECT_EQ(GridEntry(3, 1, 0), 0x2AAAAAA);
    EXPECT_FALSE(connections.FreshGameEntry());

    // Later scenes carry no block.
    ASSERT_EQ(Send("zone-refit"), HandlerStatus::Handled);
    // Had the refit still looked for a block, a second set of positions would have been handed
    // over.
    EXPECT_EQ(positions.size(), 1u);
}

TEST_F(SceneMessagesTest, FirstSceneBeforeTheLocalPlayerIsKnownReadsEveryIndexAsAnother)
{
    GameMode host;
    ServerConnectionManager connections(host);
    connections.OnAppModeChange(GameMode::Lobby, GameMode::Game);
    ASSERT_TRUE(connections.FreshGameEntry());
    f->context.connections = &connections;
    // Without a local player no index is left out, so slot 3, which is skipped when the local
    // index is 3, now holds a value of its own.
    f->players.player.reset();

    ASSERT_EQ(Send("zone-first-no-local"), HandlerStatus::Handled);
    ASSERT_EQ(positions.size(), 1u);
    EXPECT_EQ(positions[0].localIndex, -1);
    EXPECT_EQ(positions[0].local, 0x12345u);
    EXPECT_EQ(positions[0].others[3], 7u);
    EXPECT_EQ(positions[0].others[2047], 0xFFFFFu);
    EXPECT_EQ(GridEntry(3, 1, 0), 0x2AAAAAA);
}

// Zone (50, 60) gives the origin: (50 - 16) x 8 = 272 and (60 - 16) x 8 = 352. The width is sent
// with 128 added, so 138 means 10. A square is 64 tiles wide, so tile (130, 200) falls in square
// (2, 3).
TEST_F(SceneMessagesTest, AreaDefinitionMakesTheSceneOverItsCorners)
{
    ASSERT_EQ(Send("area-new"), HandlerStatus::Handled);
    // Width 10 travels as 138; origin (zone - 16) x 8; corners -1 -> square (0, 0), tile
    // (130, 200) -> square (2, 3).
    EXPECT_EQ(State(), "base 272,352 kind 3 set 1 at 777 width 10 reset 0 stacks 3 272,352 placements 3 272,352 "
                       "scene 3 0,0-2,3");
    // No "clear" here, as there was no scene to leave. The deadline comes before the map view, the
    // other way round from a zone grid.
    EXPECT_EQ(log, "definition 7 deadline map ");
    EXPECT_EQ(manager.GetCurrentScene()->MapSource().Get(), area.Get());

    // The same definition again: only the origin, kinds and camera; the item stacks and the
    // waiting placement changes stay.
    const Scene* made = manager.GetCurrentScene().Get();
    log.clear();
    // A waiting change put in on purpose: it shows whether the message empties the queue.
    placements.Push(MakeHeapShared<PlacementRecord>());
    ASSERT_EQ(Send("area-new"), HandlerStatus::Handled);
    EXPECT_EQ(manager.GetCurrentScene().Get(), made);
    EXPECT_EQ(log, "definition 7 ");
    EXPECT_EQ(stacks.clears, 0);
    EXPECT_EQ(placements.pending.size(), 1u);

    // Another scene: the world objects and the tile tables go first.
    ASSERT_EQ(Send("zone-new"), HandlerStatus::Handled);
    log.clear();
    // The zone grid scene may have cleared the stacks too, so counting restarts for the message
    // under test.
    stacks.clears = 0;
    placements.Push(MakeHeapShared<PlacementRecord>());
    ASSERT_EQ(Send("area-new"), HandlerStatus::Handled);
    EXPECT_EQ(log, "definition 7 clear deadline map ");
    EXPECT_TRUE(npcs.resetPending);
    EXPECT_EQ(stacks.clears, 1);
    EXPECT_TRUE(placements.pending.empty());
}

TEST_F(SceneMessagesTest, NewSceneResetsTheCameraUnlessTheAlternateCameraIsInUse)
{
    WorldState& world = f->context.world;
    world.camera->SetState(WorldState::kCameraDirected);
    ASSERT_EQ(Send("zone-new"), HandlerStatus::Handled);
    EXPECT_EQ(world.CameraMode(), WorldState::kCameraFollowing);

    // The area scene leaves the alternate camera in use although it is not the default, but it
    // still drops the pending ground target that belonged to the scene before.
    world.pendingGroundTarget = { 5.0f, 0.0f, 6.0f };
    world.camera->SetState(WorldState::kCameraAlternate);
    defaultAlternate = false;
    ASSERT_EQ(Send("area-new"), HandlerStatus::Handled);
    EXPECT_EQ(world.CameraMode(), WorldState::kCameraAlternate);
    EXPECT_EQ(world.pendingGroundTarget.x, 0.0f);
    EXPECT_EQ(world.pendingGroundTarget.z, 0.0f);
}

TEST_F(SceneMessagesTest, ResetAndSelectChooseTheCameraMode)
{
    struct Row {
        const char* name;
        bool defaultAlternate;
        int32_t mode;
        // How many times the message moves the component index's counter: once for a reset, not at
        // all for a select.
        int32_t notes;
    };
    const Row rows[] = {
        // message            default  mode                         noted
        { "camera-reset",     false,   WorldState::kCameraFollowing, 1 },
        { "camera-reset",     true,    WorldState::kCameraAlternate, 1 },
        { "camera-select-1",  false,   WorldState::kCameraAlternate, 0 },
        { "camera-select-2",  true,    WorldState::kCameraFollowing, 0 },
    };
    for (const Row& row : rows) {
        defaultAlternate = row.defaultAlternate;
        // Neither expected result is the directed mode, so each row has to make a real change to
        // pass.
        f->context.world.camera->SetState(WorldState::kCameraDirected);
        const uint32_t before = f->componentIndex.Counter();
        ASSERT_EQ(Send(row.name), HandlerStatus::Handled) << row.name;
        EXPECT_EQ(f->context.world.CameraMode(), row.mode) << row.name << ' ' << row.defaultAlternate;
        EXPECT_EQ(f->componentIndex.Counter() - before, uint32_t(row.notes)) << row.name;
    }
}

TEST_F(SceneMessagesTest, RestoreWaitsForAReadyCameraWithoutTheAlternateFlag)
{
    defaultAlternate = false;
    // The world camera has been created but given no controllers, so it is not ready and the
    // message must be tried again later.
    EXPECT_EQ(Send("camera-restore"), HandlerStatus::NotReady);
    f->players.player.reset();
    EXPECT_EQ(Send("camera-restore"), HandlerStatus::NotReady);
    // With the flag the restore never waits.
    defaultAlternate = true;
    EXPECT_EQ(Send("camera-restore"), HandlerStatus::Handled);
}

// A scene whose squares 0..2 are flat ground at height 800, with the scene base at tile 0.
class CameraGroundTest : public SceneMessagesTest {
protected:
    // Gives the world camera fixed eye and target controllers with known points, which makes it
    // ready. The move and look tests expect those points still to be the current ones after a
    // gradual change.
    void SetUp() override
    {
        SceneMessagesTest::SetUp();
        const SceneRef& scene = NewScene();
        FlatGroundSquare(scene, 0, 0, 800);
        WorldCamera& camera = *f->context.world.camera;
        camera.SetEyeController(CameraEyeController::kFixed, true);
        camera.SetTargetController(CameraTargetController::kFixed, true);
        static_cast<FixedEyeController*>(camera.eyeController.Get())->SetWanted({ 100.0, 50.0, 200.0 });
        static_cast<FixedTargetController*>(camera.targetController.Get())->SetWanted({ 300.0, 60.0, 400.0 });
        ASSERT_TRUE(camera.IsReady());
    }
    // The cast is unchecked, so this holds while the eye controller is the fixed kind chosen in
    // SetUp.
    FixedEyeController& Eye() { return *static_cast<FixedEyeController*>(f->context.world.camera->eyeController.Get()); }
    FixedTargetController& Look()
    {
        return *static_cast<FixedTargetController*>(f->context.world.camera->targetController.Get());
    }
};

// 10 x 512 + 256 = 5376 and 20 x 512 + 256 = 10496. The height bytes arrive high byte first:
// 0x0102 is 258, so the eye goes to 800 + 1032 = 1832. The current place stays put, as a rate of
// 40 moves there gradually.
TEST_F(CameraGroundTest, MoveToGroundSteersTheEyeFromItsOwnPlace)
{
    ASSERT_EQ(Send("camera-move"), HandlerStatus::Handled);
    // Tile (10, 20) -> centre (5376, 10496); height 800 + 0x0102 x 4.
    EXPECT_EQ(Eye().wanted, (Vector3d { 5376.0, 800.0 + 258 * 4, 10496.0 }));
    EXPECT_EQ(Eye().current, (Vector3d { 100.0, 50.0, 200.0 }));
    EXPECT_EQ(f->context.world.camera->eyeMoveStep, 3);
    EXPECT_EQ(f->context.world.camera->eyeMoveRate, 40);
    EXPECT_EQ(f->context.world.CameraMode(), WorldState::kCameraDirected);

    // A rate of 100 jumps.
    ASSERT_EQ(Send("camera-move-jump"), HandlerStatus::Handled);
    EXPECT_EQ(Eye().wanted, (Vector3d { 5376.0, 800.0, 10496.0 }));
    EXPECT_EQ(f->context.world.camera->eyeMoveRate, 100);
}

// The height bytes come in the other order than in the move message: 0x0201 is 513, giving 800 +
// 2052 = 2852. With a gradual rate the smoothed point stays at its start; the jump below sets it
// at once.
TEST_F(CameraGroundTest, LookAtGroundReadsItsHeightLowByteFirst)
{
    ASSERT_EQ(Send("camera-look"), HandlerStatus::Handled);
    // Tile (12, 5) -> (6400, 2816); height 800 + 0x0201 x 4.
    EXPECT_EQ(Look().wanted, (Vector3d { 6400.0, 800.0 + 513 * 4, 2816.0 }));
    EXPECT_EQ(Look().smoothed, (Vector3d { 300.0, 60.0, 400.0 }));
    EXPECT_EQ(f->context.world.camera->targetTurnStep, 7);
    EXPECT_EQ(f->context.world.camera->targetTurnRate, 30);

    ASSERT_EQ(Send("camera-look-jump"), HandlerStatus::Handled);
    EXPECT_EQ(Look().smoothed, (Vector3d { 6400.0, 800.0, 2816.0 }));
}

TEST_F(CameraGroundTest, GroundNotLoadedWaitsWithThePendingTarget)
{
    // Tile z 20 + 60 lies in square (0, 1), which has no square yet.
    f->context.world.sceneBaseZ = 60;
    const Vector3d eyeBefore = Eye().wanted;
    // Waiting must leave no half-done work: the wanted eye point and the counter stay as they
    // were, and the target is stored with height 0. Its z is 80 x 512 + 256 = 41216, in the second
    // square along z.
    EXPECT_EQ(Send("camera-move"), HandlerStatus::NotReady);
    EXPECT_EQ(f->context.world.pendingGroundTarget.x, 5376.0f);
    EXPECT_EQ(f->context.world.pendingGroundTarget.y, 0.0f);
    EXPECT_EQ(f->context.world.pendingGroundTarget.z, float((20 + 60) * 512 + 256));
    EXPECT_EQ(Eye().wanted, eyeBefore);
    EXPECT_EQ(f->componentIndex.Counter(), 0u);

    // The next answer clears it.
    f->context.world.sceneBaseZ = 0;
    ASSERT_EQ(Send("camera-move"), HandlerStatus::Handled);
    EXPECT_EQ(f->context.world.pendingGroundTarget.x, 0.0f);
    EXPECT_EQ(f->context.world.pendingGroundTarget.z, 0.0f);
}

TEST_F(SceneMessagesTest, AnglesAreNotedAndMarkedChanged)
{
    ASSERT_EQ(Send("camera-angles-mid"), HandlerStatus::Handled);
    EXPECT_EQ(f->context.world.anglesChanged, 1);
    EXPECT_EQ(f->componentIndex.Counter(), 1u);
}

} // namespace

// The alternate camera's settings (message 120), checked field by field against the settings
// before the message: what a row names changes as it says, everything else stays.
class AlternateCameraTest : public ::testing::Test {
protected:
    // Replaces the whole handler fixture, so tests that loop over messages call it again to begin
    // each one from default settings.
    void SetUp() override
    {
        f = std::make_unique<HandlerFixture>();
        f->context.world.CreateCameras([](int32_t, int32_t) { return SharedPtr<SceneEntity>(); }, &clock);
    }
    HandlerStatus Send(const std::string& name)
    {
        const SceneCaseMessage& m = SceneCase(name);
        return f->Send(m.opcode, m.body);
    }
    // Valid once CreateCameras has run; a test that rebuilds f without cameras must not call this
    // or Settings.
    ControlledCamera& Camera() { return *f->context.world.alternateCamera; }

    // Uses the stream's default format: six significant digits, no trailing zeros, and "inf" for
    // an infinity. The expected rows are written in that form.
    static std::string Numbers(std::initializer_list<double> values)
    {
        std::ostringstream o;
        const char* separator = "";
        for (double v : values) {
            o << separator << v;
            separator = ",";
        }
        return o.str();
    }
    static std::string Side(const double v[3]) { return Numbers({ v[0], v[1], v[2] }); }
    // Every setting the message can write, by name.
    std::map<std::string, std::string> Settings()
    {
        ControlledCamera& c = Camera();
        std::map<std::string, std::string> s;
        s["on"] = std::to_string(c.controllersChangeable);
        // Shows both the stored type and the type of the controller that exists, so a type changed
        // without its controller, or the reverse, is visible.
        std::string target = std::to_string(c.targetType);
        if (const SharedPtr<CameraTargetController>& t = c.targetController) {
            target += " made " + std::to_string(t->Type());
            Vector3d wanted;
            if (t->GetWantedLookAt(wanted))
                target += " at " + Numbers({ wanted.x, wanted.y, wanted.z });
        }
        s["target"] = target;
        std::string eye = std::to_string(c.eyeType);
        if (const SharedPtr<CameraEyeController>& e = c.eyeController) {
            eye += " made " + std::to_string(e->Type());
            // The type check is what makes the cast to the orbit controller valid.
            if (e->Type() == CameraEyeController::kOrbit) {
                const auto* orbit = static_cast<const OrbitEyeController*>(e.Get());
                eye += " entity " + std::to_string(orbit->entityKind) + "/" + std::to_string(orbit->entityIndex)
                       + " parameter " + std::to_string(orbit->parameter);
            }
            Vector3d wanted;
            // The point is printed for a fixed eye alone, so an orbit's expected text holds just
            // its entity and parameter.
            if (e->Type() == CameraEyeController::kFixed && e->GetWantedEyePoint(wanted))
                eye += " at " + Numbers({ wanted.x, wanted.y, wanted.z });
        }
        s["eye"] = eye;
        s["targetSpeed"] = Side(c.target.maxSpeed);
        s["eyeSpeed"] = Side(c.eye.maxSpeed);
        s["targetAcceleration"] = Side(c.target.acceleration);
        s["eyeAcceleration"] = Side(c.eye.acceleration);
        s["planes"] = Numbers({ c.nearPlane, c.farPlane, double(c.farPlaneDirty) });
        s["angles"] = Numbers({ c.fieldOfView, c.secondFieldOfView });
        s["projection"] = std::to_string(c.projectionMode);
        s["ground"] = Numbers({ double(c.levelCounts), double(c.groundAdjust) });
        s["scale"] = Numbers({ double(c.accelerationScaleDistance), c.accelerationScaleFactor });
        s["smoothing"] = std::to_string(c.smoothingMode);
        s["springs"] = Side(c.target.stiffness) + " " + Side(c.eye.stiffness) + " "
                       + Numbers({ c.target.damping, c.eye.damping });
        s["rates"] = Numbers({ c.smoothingRate, c.eyeSmoothingRate });
        // Just the number of effects; their contents are checked in the modifier tests.
        s["effects"] = std::to_string(c.Effects().Count());
        return s;
    }

    FrameClock clock;
    std::unique_ptr<HandlerFixture> f;
};

// Each row starts from fresh settings, takes a snapshot, applies the row's changes to the snapshot
// and compares the whole map, so a field that lands on the wrong setting fails as surely as one
// that is lost.
TEST_F(AlternateCameraTest, EachFieldLandsOnItsSettingAndNothingElseChanges)
{
    struct Row {
        const char* name;
        HandlerStatus status;
        std::map<std::string, std::string> changed;
    };
    const Row rows[] = {
        { "alt-disable", HandlerStatus::Handled, { { "on", "0" } } },
        { "alt-enable", HandlerStatus::Handled, {} },
        // The near plane keeps its default of 460 as its lowest value; the far plane is worked out
        // again from the scene.
        { "alt-range-100", HandlerStatus::Handled, { { "planes", "460,800,1" } } },
        // Three smoothing modes exist: another value keeps the current one.
        { "alt-smoothing-7", HandlerStatus::Handled, {} },
        // Neither family has a type 9.
        { "alt-type-9", HandlerStatus::Handled, {} },
        // Type 0 is a controller of its own, whose block follows.
        { "alt-eye-fixed-point", HandlerStatus::Handled, { { "eye", "0 made 0 at 1024.5,-33.25,70000" } } },
        { "alt-nan", HandlerStatus::Error, {} },
        { "alt-infinite-plane", HandlerStatus::Error, {} },
        { "alt-all", HandlerStatus::Handled,
          { { "target", "0 made 0 at 1024.5,-33.25,70000" },
            { "eye", "1 made 1 entity 2/5 parameter 321" },
            { "targetSpeed", "1.5,2.5,3.5" },
            { "eyeSpeed", "4.5,5.5,6.5" },
            { "targetAcceleration", "7.5,inf,9.5" },
            { "eyeAcceleration", "10.5,11.5,12.5" },
            { "planes", "600,5000,1" },
            // The pair travels second angle first.
            { "angles", "0.75,0.25" },
            { "projection", "3" },
            { "ground", "0,1" },
            { "scale", "700,1.25" },
            { "smoothing", "2" },
            { "springs", "13.5,14.5,15.5 16.5,17.5,18.5 19.5,20.5" },
            { "rates", "0.125,0.375" } } },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SetUp();
        // Switched off first, so that switching on is visible. The disabling row skips this and
        // goes from the default instead.
        if (std::string(row.name) != "alt-disable") {
            ASSERT_EQ(Send("alt-disable"), HandlerStatus::Handled);
        }
        std::map<std::string, std::string> expected = Settings();
        // A handled message switches the camera on unless it is the disabling one, while a refused
        // one leaves it off. For "alt-range-100" the expected map is therefore the snapshot with
        // "on" as 1 and the new planes.
        if (std::string(row.name) != "alt-disable" && row.status == HandlerStatus::Handled)
            expected["on"] = "1";
        for (const auto& [key, value] : row.changed)
            expected[key] = value;
        EXPECT_EQ(Send(row.name), row.status);
        EXPECT_EQ(Settings(), expected);
    }
}

TEST_F(AlternateCameraTest, ANumberThatIsNotOneRefusesTheWholeMessageWhateverFieldItIsIn)
{
    // Every number of every settings field in turn, the other fields valid around it: a NaN
    // anywhere, or an infinity outside the accelerations, leaves every setting as it was.
    size_t refusals = 0;
    for (const auto& [name, message] : SceneCases()) {
        // True for names that do not begin with the prefix, which leaves the other cases in the
        // table to their own tests.
        if (name.rfind("alt-refused-", 0) != 0)
            continue;
        SCOPED_TRACE(name);
        ++refusals;
        SetUp();
        ASSERT_EQ(Send("alt-disable"), HandlerStatus::Handled);
        const std::map<std::string, std::string> before = Settings();
        EXPECT_EQ(f->Send(message.opcode, message.body), HandlerStatus::Error);
        EXPECT_EQ(Settings(), before);
    }
    // 27 numbers, 21 of which may not be infinite.
    EXPECT_EQ(refusals, 48u);
}

TEST_F(AlternateCameraTest, AMessageWithoutParameterBlocksKeepsTheControllersAndAnotherTypeReplacesOne)
{
    // This also switches the camera on, so the enabling message that follows has nothing left to
    // change and the maps must be equal.
    ASSERT_EQ(Send("alt-all"), HandlerStatus::Handled);
    const std::map<std::string, std::string> before = Settings();
    ASSERT_EQ(Send("alt-enable"), HandlerStatus::Handled);
    EXPECT_EQ(Settings(), before);
    // Another eye type replaces the orbit, and its block reaches the new controller.
    ASSERT_EQ(Send("alt-eye-fixed-point"), HandlerStatus::Handled);
    EXPECT_EQ(Settings()["eye"], "0 made 0 at 1024.5,-33.25,70000");
}

TEST_F(AlternateCameraTest, CutBodyChangesNothing)
{
    const SceneCaseMessage& whole = SceneCase("alt-all");
    ASSERT_EQ(Send("alt-disable"), HandlerStatus::Handled);
    const std::map<std::string, std::string> before = Settings();
    // Each shorter length is tried, from an empty body to one byte missing, so a field applied
    // before the rest has been read would show for some cut.
    for (size_t cut = 0; cut < whole.body.size(); ++cut) {
        SCOPED_TRACE(cut);
        const std::vector<uint8_t> body(whole.body.begin(), whole.body.begin() + std::ptrdiff_t(cut));
        EXPECT_EQ(f->Send(120, body), HandlerStatus::Error);
        EXPECT_EQ(Settings(), before);
    }
}

TEST_F(AlternateCameraTest, ModifiersAreKeptByKeyAndHeldOnesReadTheirOwnData)
{
    ASSERT_EQ(Send("alt-modifiers-add"), HandlerStatus::Handled);
    const CameraEffectList& effects = Camera().Effects();
    ASSERT_EQ(effects.Count(), 2u);
    // The casts give null for another kind of effect, so these checks cover the kind as well as
    // the key.
    const auto* sway = dynamic_cast<const CameraSway*>(effects.Find(5));
    const auto* turn = dynamic_cast<const CameraTurn*>(effects.Find(2));
    ASSERT_NE(sway, nullptr);
    ASSERT_NE(turn, nullptr);
    EXPECT_EQ(sway->axisKind, 3);
    EXPECT_EQ(sway->amplitude, 0.5f);
    EXPECT_EQ(sway->rate, 2.0f);
    EXPECT_EQ(turn->angle, 0.25f);
    EXPECT_EQ(effects.Find(9), nullptr);

    // The held sway reads a sway's data though the kind byte says a turn, from phase 0.
    Camera().effects.Advance(0.5f);
    // The phase must have moved away from 0 first, or the check that the change restarts it would
    // prove nothing.
    ASSERT_NE(sway->phase, 0.0f);
    ASSERT_EQ(Send("alt-modifiers-change"), HandlerStatus::Handled);
    ASSERT_EQ(effects.Count(), 1u);
    // The same object is kept under key 5, so the sway pointer may still be read below. Key 2 is
    // removed by this message, so the turn pointer is not used after it.
    EXPECT_EQ(effects.Find(5), sway);
    EXPECT_EQ(sway->axisKind, 1);
    EXPECT_EQ(sway->amplitude, 0.75f);
    EXPECT_EQ(sway->rate, 3.0f);
    EXPECT_EQ(sway->phase, 0.0f);
    EXPECT_EQ(effects.Find(2), nullptr);
}

TEST_F(AlternateCameraTest, ShakeUnderAModifierKeyRefusesTheMessage)
{
    // A shake is placed under key 5, which the message addresses as a modifier. The shake cannot
    // take that data, so the whole message is refused and the camera stays switched off.
    Camera().InsertEffect(MakeHeapShared<CameraShake>(5, 1.0f, 1.0f, 0.0f, 0.0f));
    ASSERT_EQ(Send("alt-disable"), HandlerStatus::Handled);
    const std::map<std::string, std::string> before = Settings();
    EXPECT_EQ(Send("alt-modifiers-change"), HandlerStatus::Error);
    EXPECT_EQ(Settings(), before);
    EXPECT_EQ(Camera().Effects().Find(5)->Tag(), CameraEffect::kShake);
}

TEST_F(AlternateCameraTest, SameControllerTypeKeepsTheControllerForItsParameters)
{
    ASSERT_EQ(Send("alt-fixed-point"), HandlerStatus::Handled);
    const CameraTargetController* made = Camera().targetController.Get();
    ASSERT_NE(made, nullptr);
    ASSERT_EQ(Send("alt-fixed-again"), HandlerStatus::Handled);
    // The address shows that the controller was kept and given the new point, where building
    // another one would have lost its state.
    EXPECT_EQ(Camera().targetController.Get(), made);
    EXPECT_EQ(Settings()["target"], "0 made 0 at 1,2,3");
    // A type neither family has leaves the controller, and the next block still reaches it.
    ASSERT_EQ(Send("alt-type-9"), HandlerStatus::Handled);
    EXPECT_EQ(Camera().targetController.Get(), made);
    // Another type replaces it.
    ASSERT_EQ(Send("alt-target-follow"), HandlerStatus::Handled);
    ASSERT_NE(Camera().targetController, nullptr);
    EXPECT_EQ(Camera().targetController->Type(), CameraTargetController::kFollow);
    EXPECT_EQ(Camera().targetType, CameraTargetController::kFollow);
}

TEST_F(AlternateCameraTest, DisablingStopsTheWorldCamerasTurning)
{
    WorldCamera& world = *f->context.world.camera;
    // The two nudged flags start at the opposite of what disabling leaves, pitch 1 to 0 and yaw 0
    // to 1, so both writes can be seen.
    const auto turning = [&world] {
        world.pitchVelocity = 3.0;
        world.yawVelocity = -2.0;
        world.pitchNudged = 1;
        world.yawNudged = 0;
    };
    turning();
    ASSERT_EQ(Send("alt-enable"), HandlerStatus::Handled);
    EXPECT_EQ(world.pitchVelocity, 3.0);
    EXPECT_EQ(world.pitchNudged, 1);
    ASSERT_EQ(Send("alt-disable"), HandlerStatus::Handled);
    EXPECT_EQ(world.pitchVelocity, 0.0);
    EXPECT_EQ(world.yawVelocity, 0.0);
    EXPECT_EQ(world.pitchNudged, 0);
    EXPECT_EQ(world.yawNudged, 1);
}

TEST_F(AlternateCameraTest, MessageWithoutCamerasIsCheckedAndHandled)
{
    // A fixture on which CreateCameras is not called. The body is still read and checked, so a
    // valid message counts as handled and one with a NaN is refused.
    f = std::make_unique<HandlerFixture>();
    EXPECT_EQ(Send("alt-all"), HandlerStatus::Handled);
    EXPECT_EQ(Send("alt-nan"), HandlerStatus::Error);
}

TEST_F(AlternateCameraTest, RestoreSwitchesTheDisabledAlternateCameraOnAsItTakesOver)
{
    WorldCamera& world = *f->context.world.camera;
    world.SetEyeController(CameraEyeController::kFixed, true);
    world.SetTargetController(CameraTargetController::kFixed, true);
    static_cast<FixedEyeController*>(world.eyeController.Get())->SetWanted({ 100.0, 50.0, 200.0 });
    static_cast<FixedTargetController*>(world.targetController.Get())->SetWanted({ 300.0, 60.0, 400.0 });
    ASSERT_TRUE(world.IsReady());
    // Sent first to give the alternate camera its target and eye controllers. Disabling keeps
    // them, so the camera is ready but switched off when the restore arrives.
    ASSERT_EQ(Send("alt-all"), HandlerStatus::Handled);
    ASSERT_EQ(Send("alt-disable"), HandlerStatus::Handled);
    ASSERT_TRUE(Camera().IsReady());
    ASSERT_EQ(Camera().controllersChangeable, 0);

    f->context.sceneHooks.defaultAlternateCamera = [] { return true; };
    ASSERT_EQ(Send("camera-restore"), HandlerStatus::Handled);
    EXPECT_EQ(f->context.world.CameraMode(), WorldState::kCameraAlternate);
    // Taking over also switches the camera on, with no enabling message in between.
    EXPECT_EQ(Camera().controllersChangeable, 1);
}
