// The scene messages as the application binds them: the first scene's positions reach the player
// table, the camera follows the local player again, and the local player's first joining of a
// scene brings the camera back to it.
#include "app/AppSceneHooks.h"
#include "app/KilnApp.h"
#include "app/Subsystems.h"

#include "camera/WorldCamera.h"
#include "core/HeapShared.h"
#include "core/PacketBuffer.h"
#include "handlers/EntityTables.h"
#include "handlers/HandlerContext.h"
#include "handlers/ServerMessageHandlers.h"
#include "login/PlayerRecords.h"
#include "net/MessageTables.h"
#include "net/ServerConnectionManager.h"
#include "scene/PlayerCharacter.h"
#include "scene/SceneNodePools.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace hvn;

namespace {

// A named body of tools/server_messages.py scene-cases.
std::vector<uint8_t> SceneCase(const std::string& name)
{
    // The tool's whole output is gathered first, then read as lines of three words: name, opcode,
    // hex digits. The hex is turned into bytes two digits at a time, so "0a1f" gives 0x0A and
    // 0x1F, and "-" means an empty body.
    std::string text;
    // The pointer's deleter closes the pipe on leaving the function. If popen fails the text stays
    // empty, no line matches, and the search ends in the failure below.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(
        popen(("/usr/bin/python3 " + hvn::test::SourceDir() + "/tools/server_messages.py scene-cases").c_str(), "r"), pclose);
    if (pipe) {
        char chunk[4096];
        // fread does not terminate the chunk, so exactly n characters are appended.
        for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe.get())) > 0;)
            text.append(chunk, n);
    }
    std::istringstream lines(text);
    std::string caseName, opcode, hex;
    while (lines >> caseName >> opcode >> hex) {
        // The opcode has to be read to reach the hex word but is not used: the tests name the
        // opcode themselves when sending.
        if (caseName != name)
            continue;
        std::vector<uint8_t> body;
        for (size_t i = 0; hex != "-" && i + 1 < hex.size(); i += 2)
            body.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
        return body;
    }
    // This marks the test failed without stopping it, so the caller goes on with an empty body.
    ADD_FAILURE() << "no case " << name;
    return {};
}

// Gives the characters made in these tests a highlight context with no local player and no scene.
class SceneHooksNoHighlight final : public HighlightContext {
public:
    const LocalPlayerInfo* LocalInfo() const override { return nullptr; }
    const PlayerHighlight* LocalPlayer() const override { return nullptr; }
    int32_t MarkedPlayerOption() const override { return -1; }
    const HighlightStyleTable& Styles() const override { return styles; }
    bool HasScene() const override { return false; }
    int32_t SceneHighlightMode() const override { return 0; }
    HighlightStyleTable styles;
};

// Runs scene messages through the application's own handlers without a server: SetUp makes the
// connections, both entity tables and a local player with index 3, then binds the handlers into a
// table that Send looks opcodes up in.
class AppSceneHooksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The pools are acquired before the application is made and released after it is gone, so
        // they outlast the scene objects it holds.
        ASSERT_TRUE(SceneNodePools::Acquire());
        app = std::make_unique<KilnApp>();
        ASSERT_TRUE(app->CreateConnections());
        app->AddModeListener(app->CreatePlayerTable());
        app->AddModeListener(app->CreateNpcTable());
        const Subsystems& s = app->SubsystemObjects();
        s.playerRecords->player = std::make_unique<LocalPlayerInfo>();
        s.playerRecords->player->playerIndex = 3;
        table = std::make_unique<ServerProtTable>(ServerProtSizeKinds());
        s.messageHandlers->BindCoreHandlers(*table);
    }
    void TearDown() override
    {
        // The handlers in this table were bound by one of the application's objects, so the table
        // goes before the application.
        table.reset();
        app.reset();
        SceneNodePools::Release();
    }
    // The body is held in a local because the packet buffer is made over its bytes and the handler
    // reads them during the call. The opcode must be in the table, as the result of Find is used
    // unchecked.
    HandlerStatus Send(int opcode, const std::string& name)
    {
        const std::vector<uint8_t> body = SceneCase(name);
        PacketBuffer in = PacketBuffer::View(body.data(), body.size());
        return table->Find(opcode)->handler(in, int(body.size()), nullptr);
    }
    [[nodiscard]] HandlerContext& Context() const { return *app->SubsystemObjects().handlerContext; }
    [[nodiscard]] WorldCamera& Camera() const { return *Context().world.camera; }

    std::unique_ptr<KilnApp> app;
    std::unique_ptr<ServerProtTable> table;
};

TEST_F(AppSceneHooksTest, FirstSceneFillsThePlayerTableAndPutsTheCameraOnThePlayer)
{
    const Subsystems& s = app->SubsystemObjects();
    // Entering the game from the lobby raises the fresh-entry mark. The first scene message needs
    // it to fill the player table, and clears it, as checked further down.
    s.connections->OnAppModeChange(ConnectionHost::Lobby, ConnectionHost::Game);
    ASSERT_TRUE(s.connections->FreshGameEntry());
    // Starting from the directed mode makes the later following mode proof of a reset and not a
    // leftover.
    Camera().SetState(WorldState::kCameraDirected);

    ASSERT_EQ(Send(84, "zone-first"), HandlerStatus::Handled);

    // Players 1 and 2047 at their 20-bit positions, the others known at 0, the local player 3 at
    // the squares of its 30-bit tiles.
    struct Row {
        int32_t index;
        int32_t level;
        int32_t squareX;
        int32_t squareZ;
    };
    const Row rows[] = {
        { 1, 2, 0xBC, 0xDE },
        { 2, 0, 0, 0 },
        { 3, 3, 255, 255 },
        { 2047, 3, 255, 255 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.index);
        const PlayerSlot* slot = s.playerTable->SlotRecord(row.index);
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(slot->level, row.level);
        EXPECT_EQ(slot->squareX, row.squareX);
        EXPECT_EQ(slot->squareZ, row.squareZ);
    }
    EXPECT_EQ(s.playerTable->SlotRecord(0), nullptr);
    // 2047 is the count of indices 1 to 2047; index 0 has no record. Positions alone put nobody in
    // the local list.
    EXPECT_EQ(s.playerTable->ExternalList().size(), 2047u);
    EXPECT_TRUE(s.playerTable->LocalList().empty());
    EXPECT_FALSE(s.connections->FreshGameEntry());
    // No application object holds the default alternate-camera flag: the reset follows.
    EXPECT_EQ(Context().world.CameraMode(), WorldState::kCameraFollowing);
    EXPECT_EQ(Context().world.originSet, 1);

    // A later scene carries no positions: the table keeps them.
    ASSERT_EQ(Send(84, "zone-refit"), HandlerStatus::Handled);
    // Same opcode, but the fresh-entry mark is spent by now, so player 1 must still be at the
    // square the first message gave.
    EXPECT_EQ(s.playerTable->SlotRecord(1)->squareX, 0xBC);
}

TEST_F(AppSceneHooksTest, AreaSceneWithoutRegistryFindsNoDefinition)
{
    // The hook is bound and can be called with no definitions loaded; it answers nothing, and the
    // area message is still handled and sets the region kind.
    EXPECT_FALSE(Context().sceneHooks.areaDefinition(7));
    ASSERT_EQ(Send(64, "area-new"), HandlerStatus::Handled);
    EXPECT_EQ(Context().world.regionKind, 3);
}

TEST_F(AppSceneHooksTest, LocalPlayerJoiningASceneBringsTheCameraBackOnce)
{
    const Subsystems& s = app->SubsystemObjects();
    ASSERT_NE(s.playerCameraReset, nullptr);
    SceneHooksNoHighlight highlight;
    SharedPtr<PlayerCharacter> other = MakeHeapShared<PlayerCharacter>(4, highlight);
    SharedPtr<PlayerCharacter> local = MakeHeapShared<PlayerCharacter>(3, highlight);
    LocalPlayerInfo& info = *s.playerRecords->player;
    ASSERT_TRUE(info.cameraResetPending) << "a new login's record asks for the reset";

    // The camera is put in directed mode so that a reset would show. Player 4 is not the local
    // player, so attaching it must leave both the mode and the pending request alone; otherwise
    // the local player's own arrival would find the request gone.
    Camera().SetState(WorldState::kCameraDirected);
    s.playerCameraReset->OnPlayerAttached(*other);
    EXPECT_EQ(Context().world.CameraMode(), WorldState::kCameraDirected);
    EXPECT_TRUE(info.cameraResetPending);

    s.playerCameraReset->OnPlayerAttached(*local);
    EXPECT_EQ(Context().world.CameraMode(), WorldState::kCameraFollowing);
    ASSERT_TRUE(Camera().targetController);
    // The character is cast to its SceneEntity base so that both sides compare as the same pointer
    // type.
    EXPECT_EQ(Camera().targetController->GetEntity().Get(), static_cast<SceneEntity*>(local.Get()));
    EXPECT_FALSE(info.cameraResetPending);

    // Joining again, the request spent: the server's camera stays.
    Camera().SetState(WorldState::kCameraDirected);
    s.playerCameraReset->OnPlayerAttached(*local);
    EXPECT_EQ(Context().world.CameraMode(), WorldState::kCameraDirected);
}

} // namespace
