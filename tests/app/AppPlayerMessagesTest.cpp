// The player messages as the application binds them, played from the road's own bodies
// (tools/standins.py): the road's entry makes the local player and a second player in the
// application's table and current scene, a pending appearance waits for the next frame, a preview
// character is made once per key outside the world's scene, and public chat and spoken lines go
// over the speaker and into the log.
#include "app/AppFrameSteps.h"
#include "app/KilnApp.h"
#include "app/Subsystems.h"

#include "core/PacketBuffer.h"
#include "handlers/ChatLog.h"
#include "handlers/EntityTables.h"
#include "handlers/HandlerContext.h"
#include "handlers/ServerMessageHandlers.h"
#include "login/LocalPlayerInfo.h"
#include "login/PlayerRecords.h"
#include "net/HuffmanCodec.h"
#include "net/MessageTables.h"
#include "net/ServerConnectionManager.h"
#include "scene/AppearanceBody.h"
#include "scene/ModelEntity.h"
#include "scene/PlayerCharacter.h"
#include "scene/SceneManager.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"
#include "scene/TilePathSlots.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace hvn;

namespace {

struct RoadPlayerCase {
    int opcode = 0;
    std::vector<uint8_t> body;
};

// The road's player tiles and its named messages, as tools/standins.py prints them.
struct RoadPlayerCases {
    int32_t localIndex = -1;
    int32_t localTile[2] = {0, 0};
    int32_t otherIndex = -1;
    int32_t otherTile[2] = {0, 0};
    std::string otherName;
    std::map<std::string, RoadPlayerCase> messages;
};

const RoadPlayerCases& RoadPlayers()
{
    static const RoadPlayerCases cases = [] {
        RoadPlayerCases out;
        std::string text;
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(
            popen(("/usr/bin/python3 -c \"import sys; sys.path.insert(0, '" + hvn::test::SourceDir() + "/tools'); "
                  "import standins; standins.print_road_player_cases()\"").c_str(),
                  "r"),
            pclose);
        if (pipe) {
            char chunk[4096];
            for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe.get())) > 0;)
                text.append(chunk, n);
        }
        std::istringstream lines(text);
        std::string word;
        if (lines >> word && word == "tiles")
            lines >> out.localIndex >> out.localTile[0] >> out.localTile[1] >> out.otherIndex >> out.otherTile[0] >>
                out.otherTile[1] >> out.otherName;
        std::string name, hex;
        int opcode = 0;
        while (lines >> name >> opcode >> hex) {
            RoadPlayerCase& c = out.messages[name];
            c.opcode = opcode;
            for (size_t i = 0; i + 1 < hex.size(); i += 2)
                c.body.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
        }
        return out;
    }();
    return cases;
}

// A tile's centre in the character position's units.
float RoadTileCentre(int32_t tile) { return float((1 + tile * 2) * 256); }

class AppPlayerMessagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(SceneNodePools::Acquire());
        const RoadPlayerCases& road = RoadPlayers();
        ASSERT_EQ(road.localIndex, 1) << "the road's cases did not print";
        ASSERT_TRUE(road.messages.count("players"));
        app = std::make_unique<KilnApp>();
        ASSERT_TRUE(app->CreateConnections());
        app->AddModeListener(app->CreatePlayerTable());
        app->AddModeListener(app->CreateNpcTable());
        app->AddModeListener(app->CreateChatAndGroup());
        app->CreateChatCodec();
        app->CreateSceneManager();
        const Subsystems& s = app->SubsystemObjects();
        s.playerRecords->player = std::make_unique<LocalPlayerInfo>();
        s.playerRecords->player->playerIndex = road.localIndex;
        table = std::make_unique<ServerProtTable>(ServerProtSizeKinds());
        s.messageHandlers->BindCoreHandlers(*table);
        // The first scene of a fresh game entry fills the player table with the positions.
        s.connections->OnAppModeChange(ConnectionHost::Lobby, ConnectionHost::Game);
        ASSERT_EQ(Send("scene"), HandlerStatus::Handled);
        ASSERT_TRUE(app->GetSceneManager()->CreateScene({}, 0, 0, 98, 98));
    }
    void TearDown() override
    {
        table.reset();
        app.reset();
        SceneNodePools::Release();
    }
    HandlerStatus Send(const std::string& name)
    {
        const RoadPlayerCase& c = RoadPlayers().messages.at(name);
        PacketBuffer in = PacketBuffer::View(c.body.data(), c.body.size());
        return table->Find(c.opcode)->handler(in, int(c.body.size()), nullptr);
    }
    [[nodiscard]] const Subsystems& Objects() const { return app->SubsystemObjects(); }
    [[nodiscard]] PlayerCharacter* Player(int32_t index) const
    {
        return dynamic_cast<PlayerCharacter*>(Objects().playerTable->Slot(index).Get());
    }

    std::unique_ptr<KilnApp> app;
    std::unique_ptr<ServerProtTable> table;
};

TEST_F(AppPlayerMessagesTest, TheRoadsEntryMakesBothPlayersInTheCurrentScene)
{
    const RoadPlayerCases& road = RoadPlayers();
    ASSERT_EQ(Send("players"), HandlerStatus::Handled);

    const SceneRef& scene = app->GetSceneManager()->GetCurrentScene();
    struct Row {
        int32_t index;
        const int32_t* tile;
    };
    const Row rows[] = {
        {road.localIndex, road.localTile},
        {road.otherIndex, road.otherTile},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.index);
        PlayerCharacter* player = Player(row.index);
        ASSERT_NE(player, nullptr);
        EXPECT_EQ(player->GetScene().Get(), scene.Get());
        const Vector3f at = player->GetPositionXZ();
        EXPECT_EQ(at.x, RoadTileCentre(row.tile[0]));
        EXPECT_EQ(at.z, RoadTileCentre(row.tile[1]));
    }
    const std::vector<int32_t>& local = Objects().playerTable->LocalList();
    EXPECT_EQ(local, (std::vector<int32_t> {road.localIndex, road.otherIndex}));

    // The second player's appearance block named it at once; its look waits for the frame, and
    // as a player the frame has not ordered yet it keeps waiting.
    PlayerCharacter& other = *Player(road.otherIndex);
    EXPECT_STREQ(other.server.displayName.CStr(), road.otherName.c_str());
    EXPECT_EQ(other.server.level, 3);
    ASSERT_TRUE(other.server.pending);
    AppFrameSteps steps(*app);
    EXPECT_TRUE(steps.CharacterLoads());
    EXPECT_TRUE(other.server.pending);
    EXPECT_FALSE(other.appearanceModels);
}

TEST_F(AppPlayerMessagesTest, AnotherPlayersLookComesWithTheFrameAfterItsFirstOrderingCode)
{
    ASSERT_EQ(Send("players"), HandlerStatus::Handled);
    PlayerCharacter& other = *Player(RoadPlayers().otherIndex);
    ASSERT_TRUE(other.server.pending);
    AppFrameSteps steps(*app);
    EXPECT_TRUE(steps.CharacterLoads());
    EXPECT_TRUE(other.server.pending) << "not ordered yet";

    // The world's step gives the player its place among the characters on its tiles.
    (void)other.UpdateState(1, 1, 0, false);
    EXPECT_NE(other.StateCode(), -1);
    EXPECT_TRUE(steps.CharacterLoads());
    EXPECT_FALSE(other.server.pending);
    ASSERT_TRUE(other.appearanceModels);
}

TEST_F(AppPlayerMessagesTest, TheLocalPlayersNewLookIsAppliedOnTheNextFrame)
{
    ASSERT_EQ(Send("players"), HandlerStatus::Handled);
    PlayerCharacter* local = Player(RoadPlayers().localIndex);
    ASSERT_NE(local, nullptr);
    ASSERT_EQ(Send("local-look"), HandlerStatus::Handled);
    EXPECT_STREQ(local->server.displayName.CStr(), "Tester");
    EXPECT_EQ(local->server.level, 7);
    ASSERT_TRUE(local->server.pending);
    EXPECT_FALSE(local->appearanceModels) << "nothing is dressed between two frames";

    AppFrameSteps steps(*app);
    EXPECT_TRUE(steps.CharacterLoads());
    EXPECT_FALSE(local->server.pending);
    EXPECT_TRUE(local->appearanceModels);
    EXPECT_EQ(local->GetMovementSetId(), 12);
}

TEST_F(AppPlayerMessagesTest, APreviewCharacterIsMadeOnceForItsKeyOutsideTheWorldsScene)
{
    KeyedCharacterList& previews = Objects().handlerContext->keyedCharacters;
    ASSERT_EQ(Send("preview"), HandlerStatus::Handled);
    const KeyedCharacterList::Entry* first = previews.Find(-2 - 3);
    ASSERT_NE(first, nullptr);
    const auto* held = static_cast<const SharedPtr<Character>*>(first->character.get());
    ASSERT_TRUE(*held);
    const Character* made = held->Get();
    auto* preview = dynamic_cast<const PlayerCharacter*>(made);
    ASSERT_NE(preview, nullptr);
    ASSERT_TRUE(preview->server.appearance);
    EXPECT_EQ(preview->server.appearance->animationSetId, 5);
    // Interfaces show previews; the world, which has a scene here, must not.
    ASSERT_TRUE(app->GetSceneManager()->GetCurrentScene());
    EXPECT_FALSE(preview->GetScene());
    EXPECT_EQ(preview->Node()->parent, nullptr);

    ASSERT_EQ(Send("preview"), HandlerStatus::Handled);
    ASSERT_EQ(previews.Entries().size(), 1u);
    EXPECT_EQ(static_cast<const SharedPtr<Character>*>(previews.Find(-5)->character.get())->Get(), made);
    EXPECT_TRUE(previews.Remove(-5));
}

TEST_F(AppPlayerMessagesTest, PublicChatWaitsForTheSpeakerThenGoesOverItAndIntoTheLog)
{
    const RoadPlayerCases& road = RoadPlayers();
    const std::vector<uint8_t>& lengths = road.messages.at("lengths").body;
    ASSERT_TRUE(app->GetChatCodec()->Build(lengths.data(), lengths.size()));
    ChatLog& log = *app->GetChatLog();

    // Before the road's entry the speaker has no character: the line waits.
    EXPECT_EQ(Send("chat"), HandlerStatus::NotReady);
    EXPECT_EQ(log.NewestId(), -1);

    ASSERT_EQ(Send("players"), HandlerStatus::Handled);
    ASSERT_EQ(Send("chat"), HandlerStatus::Handled);
    PlayerCharacter& speaker = *Player(road.otherIndex);
    EXPECT_STREQ(speaker.overheadText.CStr(), "hello there");
    EXPECT_EQ(speaker.server.overheadColour, 1);
    EXPECT_EQ(speaker.server.overheadEffect, 2);
    const ChatLogEntry* line = log.Find(log.NewestId());
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->type, 2);
    EXPECT_STREQ(line->senderShown.CStr(), road.otherName.c_str());
    EXPECT_STREQ(line->senderName.CStr(), road.otherName.c_str());
    EXPECT_STREQ(line->text.CStr(), "hello there");

    // A line a player's update block speaks with chat flag bit 0 goes into the log too.
    const int32_t publicLine = log.NewestId();
    ASSERT_EQ(Send("spoken"), HandlerStatus::Handled);
    EXPECT_STREQ(speaker.overheadText.CStr(), "Hi all");
    ASSERT_NE(log.NewestId(), publicLine);
    const ChatLogEntry* spoken = log.Find(log.NewestId());
    ASSERT_NE(spoken, nullptr);
    EXPECT_EQ(spoken->type, 2);
    EXPECT_STREQ(spoken->senderShown.CStr(), road.otherName.c_str());
    EXPECT_STREQ(spoken->text.CStr(), "Hi all");
}

} // namespace

// The application lends the chat log's filter modes and its tile path slots to the handlers:
// message 73 reaches the log the scripts read, and message 34 puts a path near the local player
// in the slots the mode changes clear.
TEST_F(AppPlayerMessagesTest, ChatFiltersAndTilePathsReachTheApplicationsObjects)
{
    app->AddModeListener(app->CreateTilePathSlots());
    ASSERT_EQ(Send("players"), HandlerStatus::Handled);
    auto sendBody = [this](int opcode, const std::vector<uint8_t>& body) {
        PacketBuffer in = PacketBuffer::View(body.data(), body.size());
        return table->Find(opcode)->handler(in, int(body.size()), nullptr);
    };
    ASSERT_EQ(sendBody(73, {0xFF, 0x7F}), HandlerStatus::Handled);
    EXPECT_EQ(Objects().chatLog->filterModes.first, 1);
    EXPECT_EQ(Objects().chatLog->filterModes.second, 255);

    const int32_t x = RoadPlayers().localTile[0];
    const int32_t z = RoadPlayers().localTile[1];
    // Slot 5, model 7, two points: the player's tile and two tiles east.
    const std::vector<uint8_t> path = {5, 0x00, 0x07, 64 + 2, uint8_t(x >> 8), uint8_t(x), uint8_t(z >> 8), uint8_t(z),
                                       0, 0, 2, 0};
    ASSERT_EQ(sendBody(34, path), HandlerStatus::Handled);
    ModelEntity* entity = Objects().tilePaths->Slot(5);
    ASSERT_NE(entity, nullptr);
    EXPECT_EQ(entity->ModelId(), 7);
    ASSERT_EQ(entity->Points().Size(), 2u);
    EXPECT_EQ(entity->Points()[1].position.x, float((x + 2) * 512 + 256));
    EXPECT_EQ(entity->Node()->parent, app->GetSceneManager()->GetCurrentScene()->Root());
    ASSERT_EQ(sendBody(34, {5, 0x7F, 0xFF}), HandlerStatus::Handled);
    EXPECT_EQ(Objects().tilePaths->Slot(5), nullptr);
}

// Message 60 counts in the application's mode: tenths of 25 ticks in the lobby, 30 ticks
// elsewhere; the application's tick then counts it down to 0 and stamps each step.
TEST_F(AppPlayerMessagesTest, SessionCountdownFollowsTheModeAndTheTick)
{
    auto sendBody = [this](int opcode, const std::vector<uint8_t>& body) {
        PacketBuffer in = PacketBuffer::View(body.data(), body.size());
        return table->Find(opcode)->handler(in, int(body.size()), nullptr);
    };
    LocalPlayerInfo& player = *Objects().playerRecords->player;
    app->SetMode(AppMode::Lobby);
    ASSERT_EQ(sendBody(60, {0x00, 0x03}), HandlerStatus::Handled);
    EXPECT_EQ(player.countdown, 7);
    app->SetMode(AppMode::Game);
    ASSERT_EQ(sendBody(60, {0x00, 0x01}), HandlerStatus::Handled);
    EXPECT_EQ(player.countdown, 30);
    for (int i = 0; i < 40; ++i)
        app->TickSessionCountdown();
    EXPECT_EQ(player.countdown, 0) << "counted down to 0 and no further";
}
