// The real connection manager, with the handlers bound, logs in to the stand-in game server with
// the real login and reads the scenario the server plays afterwards over loopback, its opcodes
// masked with the login's seeds; the test reads the stores afterwards.

#include "HandlerFixture.h"

#include "core/HeapShared.h"
#include "handlers/CharacterUpdateMessage.h"
#include "handlers/ChatLog.h"
#include "handlers/EntityTables.h"
#include "handlers/KeyedCharacterList.h"
#include "handlers/PlayerListUpdate.h"
#include "login/PlayerHighlight.h"
#include "login/LoginBlock.h"
#include "login/LoginHost.h"
#include "login/LoginManager.h"
#include "net/BlockCiphers.h"
#include "net/ServerConnection.h"
#include "net/ServerConnectionManager.h"
#include "net/WorldEndpointList.h"
#include "scene/NonPlayerCharacter.h"
#include "scene/OverheadIconRecord.h"
#include "scene/PendingAppearance.h"
#include "scene/PlacementChangeQueue.h"
#include "scene/PlayerCharacter.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptPlayerState.h"
#include "script/ScriptTestSupport.h"
#include "vars/GroupState.h"
#include "vars/ItemContainerStore.h"
#include "vars/ServerSlotTable.h"
#include "vars/StatTable.h"
#include "support/LoginReplies.h"
#include "support/StandIn.h"

#include "PlayerTableFakes.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace hvn;
using kiln_test::HandlerFixture;

namespace {

// The application as the connections and the login see it: the mode the login moves, and
// variable blocks taken as they come.
class PlayerHost : public ConnectionHost, public LoginHost {
public:
    int32_t CurrentMode() const override { return mode; }
    // The mode is stored before the connections are told, so a callback that asks CurrentMode
    // already gets the new one; the old mode is kept aside because the notification needs both.
    void ChangeMode(int32_t next) override
    {
        const int32_t old = mode;
        mode = next;
        // Null until the MessagePlayer constructor sets it, since the host has to exist before the
        // manager that refers to it.
        if (connections != nullptr)
            connections->OnAppModeChange(old, next);
    }
    bool LoginIdle() const override { return true; }
    bool SessionLoginReading() const override { return false; }
    bool ScriptHooksPending() const override { return false; }
    // Zeros and true let the login go on without any archive being loaded.
    bool ArchiveIndexWords(std::array<uint32_t, 43>& words) override
    {
        words.fill(0);
        return true;
    }
    bool ApplyVariableBlock(PacketBuffer&) override { return true; }

    int32_t mode = LoginScreen;
    ServerConnectionManager* connections = nullptr;
};

// Logs in to the stand-in game server with the real login (its block, its seeds), then pumps
// the messages the stand-in plays after the login, masked with the seeds of that block.
class MessagePlayer {
public:
    // The initialisers run in member declaration order: the manager takes the host, so the host is
    // declared first. The manager also gets the fixture's installer, handler table and zone, which
    // is how pumped messages reach the handlers and stores the tests inspect.
    explicit MessagePlayer(HandlerFixture& f)
        : m_fixture(f)
        , m_manager(m_host, f.installer, f.table, f.zone)
        , m_key(RsaKey::FromText(RsaKey::kLoginExponentHex, RsaKey::kLoginModulusHex, 16))
    {
        m_host.connections = &m_manager;
        // A writable array, because mkdtemp replaces the X characters in place.
        char folder[] = "/tmp/kiln-message-player-XXXXXX";
        if (mkdtemp(folder) != nullptr)
            m_dir = folder;
    }
    ~MessagePlayer()
    {
        m_login.reset();
        m_server.Stop();
        for (const char* name : {"/script.json", "/record.txt", "/log.jsonl"})
            std::remove((m_dir + name).c_str());
        rmdir(m_dir.c_str());
    }

    // Starts the stand-in with the steps and logs in; true once in the game.
    bool Play(const std::string& steps)
    {
        std::ofstream(m_dir + "/script.json")
            << R"({"login": {"status": 0, "session": 7, "password": "pw", "reply": "020002000000020101", "continue": ")"
            << kiln_test::GameSuccessReply(300) << R"("}, "steps": [)" << steps << "]}";
        if (m_key == nullptr
            || !m_server.Start("game_server.py", {"--script", m_dir + "/script.json", "--record", m_dir + "/record.txt",
                                                   "--log", m_dir + "/log.jsonl"}))
            return false;
        const uint16_t port = uint16_t(m_server.Port());
        auto game = MakeHeapShared<WorldEndpoint>(&m_params, 1, WorldEndpoint::GameWorld, "127.0.0.1", port, port);
        auto lobby = MakeHeapShared<WorldEndpoint>(&m_params, 1, WorldEndpoint::Lobby, "127.0.0.1", port, port);
        m_endpoints = std::make_unique<WorldEndpointList>(m_params, game, lobby, SharedPtr<WorldEndpoint>());
        m_login = std::make_unique<LoginManager>(m_host, m_manager, *m_endpoints, m_fixture.players, m_details, *m_key,
                                                 nullptr, nullptr);
        m_login->BeginLogin(LoginManager::GameLogin, m_manager.Game(), "bob", "pw", "", false, false);
        // At most 2000 rounds of 5 ms, about ten seconds. Running out of rounds is not reported
        // here; the checks in the return statement catch it.
        for (int i = 0; i < 2000 && m_login->State() != 0; ++i) {
            m_login->Update();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // State 0 only says the login has stopped. Success also needs the logged-in result, the
        // host moved to game mode and a connection that is still up.
        return m_login->GameResult() == LoginManager::kResultLoggedIn && m_host.mode == ConnectionHost::Game
               && m_manager.Game()->IsConnected();
    }

    // Pumps until the condition holds, at most about eight seconds.
    template <typename Condition>
    bool PumpUntil(Condition condition)
    {
        // The condition is tested before each pump, so once it holds no further message is taken.
        // The 1600 rounds of 5 ms make the eight seconds.
        for (int i = 0; i < 1600; ++i) {
            if (condition())
                return true;
            m_manager.Pump(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // One more look, because the last pump of the loop may have been the one that fulfilled
        // it.
        return condition();
    }

    std::string File(const char* name) const
    {
        std::ifstream in(m_dir + name);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    ServerConnectionManager& Manager() { return m_manager; }
    const LoginManager& Login() const { return *m_login; }

private:
    // The order of these members matters: the manager is built from the host, and the login is
    // built in Play from the host, manager, endpoints, details and key, all declared before it.
    HandlerFixture& m_fixture;
    PlayerHost m_host;
    ServerConnectionManager m_manager;
    std::unique_ptr<RsaKey> m_key;
    EndpointParams m_params;
    std::unique_ptr<WorldEndpointList> m_endpoints;
    LoginDetails m_details;
    std::unique_ptr<LoginManager> m_login;
    kiln_test::StandIn m_server;
    std::string m_dir;
};

} // namespace

// One scenario touches many stores. Since the opcodes are masked with a running cipher, a message
// lost or read twice would spoil the opcodes after it, so the later checks also cover the earlier
// messages.
TEST(MessagePlayerTest, AScenarioOverLoopbackReachesTheStores)
{
    HandlerFixture f;
    f.context.world.sceneBaseX = 3200;
    f.context.world.sceneBaseZ = 3200;
    // Gives remove_keyed_character an entry to remove: its argument 0 stands for key -2.
    f.context.keyedCharacters.Set(-2, nullptr);
    StatType type;
    type.maxLevel = 99;
    f.vars.stats[5].type = &type;
    f.vars.stats[5].tenths = true;
    MessagePlayer player(f);
    std::vector<int> zoneCalls;
    // Replaces zone entries 4 and 10 with recorders. Each skips exactly its size, 11 and 3 bytes
    // in this scenario, so that reading goes on at the next entry.
    for (int sub : {4, 10})
        f.zone.Install(sub, [&zoneCalls, sub](PacketBuffer& in, int size, IsaacCipher*) {
            zoneCalls.push_back(sub);
            in.Skip(size_t(size));
            return HandlerStatus::Handled;
        });

    // The closing world_value 42 is the marker the test waits for: messages are applied in order,
    // so once it is seen the ones before it have been handled. Messages 58 and 195 have no check
    // of their own; they only have to be consumed without upsetting what follows.
    ASSERT_TRUE(player.Play(R"(
        {"message": "set_zone_base", "args": [0, 0, 0]},
        {"zone": [1, 2, 3], "subs": [[4, "0000000000000000000000"], [10, "010203"]]},
        {"message": "skill_update", "args": [5, 12, 0], "repeat": 64},
        {"send": 58, "body": "aabbcc"},
        {"message": "skill_update", "args": [5, 13, 873625686]},
        {"message": "local_player_flag_value", "args": [-2, 1]},
        {"message": "session_status_b", "args": [38]},
        {"message": "minimap_mode", "args": [4]},
        {"message": "remove_keyed_character", "args": [0]},
        {"message": "server_slot", "args": [0, 1, 13, 4660, [1, 2, 3, 4]]},
        {"send": 195},
        {"message": "world_value", "args": [42]},
        {"expect_bytes": 96, "body": "", "timeout": 8000}
    )"));
    ASSERT_TRUE(player.PumpUntil([&] { return f.context.world.worldUpdateValue == 42; }));

    // The zone batch [1, 2, 3] is the last to move the base: level 3, x 3200 + 1 * 8 and z 3200 +
    // 2 * 8.
    EXPECT_EQ(f.context.zoneBase, (ZoneBase {3, 3200 + 8, 3200 + 16}));
    EXPECT_EQ(zoneCalls, (std::vector<int> {4, 10}));
    // 873625686 is 0x34127856, four different bytes, so a wrong byte order would give another
    // number.
    EXPECT_EQ(f.vars.stats[5].experience, 873625686u);
    EXPECT_EQ(f.vars.stats[5].currentLevel, 13);
    // Each update logs once, even when it repeats the values before it: 64 repeats and the final
    // one make 65.
    EXPECT_EQ(f.changeLog.rings[ChangeLog::kSkillRing].counter, 65u);
    EXPECT_EQ(f.players.player->value24, -2);
    EXPECT_TRUE(f.players.player->flag1);
    EXPECT_EQ(f.session.statusB, 38);
    EXPECT_EQ(f.context.minimap.mode, 1);
    EXPECT_TRUE(f.context.keyedCharacters.Entries().empty());
    // The 13 sent in one argument comes back as the first two fields: 13 is 1 * 8 + 5.
    EXPECT_EQ(f.context.serverSlots.At(0, 1), (ServerSlot {5, 1, 4660, 1, 2, 3, 4}));

    // The stand-in deciphered the login's own seeds from its block and masks with them.
    char seeds[64];
    const IsaacSeed& seed = player.Login().Seeds();
    std::snprintf(seeds, sizeof seeds, "login 16 seeds %08x %08x %08x %08x", seed.words[0], seed.words[1],
                  seed.words[2], seed.words[3]);
    EXPECT_NE(player.File("/record.txt").find(seeds), std::string::npos) << player.File("/record.txt");
    // The keep-alive the pump sends is what the stand-in waits for, masked and logged.
    ASSERT_TRUE(player.PumpUntil([&] { return player.File("/record.txt").find("expect 96") != std::string::npos; }));
    // The wait above ends on any outcome of the expectation; this line demands the good one.
    EXPECT_NE(player.File("/record.txt").find("expect 96 ok"), std::string::npos) << player.File("/record.txt");
    // Compared as plain text, so the spaces after the colons and the comma count.
    EXPECT_NE(player.File("/log.jsonl").find("{\"opcode\": 96, \"body\": \"\"}"), std::string::npos);
}

// The variables and the container size are defined before anything is played, as the checks below
// rely on those definitions.
TEST(MessagePlayerTest, VariableTableAndContainerMessagesOverLoopback)
{
    HandlerFixture f;
    f.definitions.AddVariable(0, 256);
    f.definitions.AddVariable(2, 5);
    f.definitions.AddVariable(6, 9);
    f.definitions.sizes[93] = 28;
    MessagePlayer player(f);
    // 305419896 is 0x12345678, which shows up any mix-up of the bytes. The column and row messages
    // name table 0, the one created just before them, so their order cannot change.
    ASSERT_TRUE(player.Play(R"(
        {"message": "set_player_var_large", "args": [256, 305419896]},
        {"message": "set_var_large", "args": [5, -7]},
        {"message": "set_domain_var", "args": [9, "int", 44]},
        {"message": "create_value_table", "args": [3, -1]},
        {"message": "insert_value_table_column", "args": [0, 20, -1]},
        {"message": "insert_value_table_row", "args": [0, 10, -1]},
        {"message": "update_inventory", "args": [93, false, [[4, 1000000, []]]]},
        {"message": "world_value", "args": [42]},
        {"wait": 8000}
    )"));
    ASSERT_TRUE(player.PumpUntil([&] { return f.context.world.worldUpdateValue == 42; }));

    EXPECT_EQ(f.playerVars.PopDueChange(), 256);
    EXPECT_EQ(IntOf(*f.playerVars.ReceivedValue(256)), 305419896);
    // The set_var_large value is looked up as a component change of kind 1 under id 5, not in the
    // player variables.
    const ComponentChange* change = f.componentIndex.Find(1, 5);
    ASSERT_NE(change, nullptr);
    EXPECT_EQ(IntOf(change->value1), -7);
    ASSERT_NE(f.vars.ServerTempDomain(), nullptr);
    EXPECT_EQ(IntOf(f.vars.ServerTempDomain()->GetValue(f.definitions.variables[{6, 9}])), 44);
    // The dump reads table 3, column 20, row 10. It ends in INT32_MIN, as no message here writes a
    // cell.
    EXPECT_EQ(kiln_test::DumpTables(f.context.valueTables), "3/20/10:-1:-2147483648");
    const ItemContainer* inventory = f.context.containers.Find(93, false);
    ASSERT_NE(inventory, nullptr);
    // One slot was sent, yet the container has the 28 slots of its definition.
    ASSERT_EQ(inventory->slots.size(), 28u);
    EXPECT_EQ(inventory->slots[0], (ContainerSlot {4, 1000000}));
}

TEST(MessagePlayerTest, ChatChannelMessagesOverLoopback)
{
    HandlerFixture f;
    MessagePlayer player(f);
    // Each delta carries the update number its channel already has: 7 for the settings and 9 for
    // the channel.
    ASSERT_TRUE(player.Play(R"(
        {"message": "joined_channel_member", "args": ["Cat", 5, 2, "W5"]},
        {"message": "joined_channel_member", "args": ["al", 1, 1, "W1"]},
        {"message": "chat_channel_settings", "args": [1, 4, 7, 100, "Four"]},
        {"message": "chat_channel_settings_delta", "args": [1, 7]},
        {"message": "chat_channel", "args": [2, 3, 9, "Three"]},
        {"message": "chat_channel_delta", "args": [2, 9]},
        {"message": "world_value", "args": [42]},
        {"wait": 8000}
    )"));
    ASSERT_TRUE(player.PumpUntil([&] { return f.context.world.worldUpdateValue == 42; }));

    ASSERT_EQ(f.joinedChannel.members.size(), 2u);
    // "al" joined second but stands first. Plain byte order would put "Cat" ahead, since 'C' is 67
    // and 'a' is 97, so the place fits an order that ignores case.
    EXPECT_STREQ(f.joinedChannel.members[0].name.CStr(), "al");
    EXPECT_STREQ(f.joinedChannel.members[1].worldName.CStr(), "W5");
    ASSERT_TRUE(f.chatChannels.settings[0]);
    EXPECT_STREQ(f.chatChannels.settings[0]->name.CStr(), "Four");
    EXPECT_EQ(f.chatChannels.settings[0]->valueB, 100);
    // Applying the delta moves the number on by one, 7 to 8 here and 9 to 10 for the channel
    // below.
    EXPECT_EQ(f.chatChannels.settings[0]->updateNumber, 8u);
    ASSERT_TRUE(f.chatChannels.channels[1]);
    EXPECT_STREQ(f.chatChannels.channels[1]->name.CStr(), "Three");
    EXPECT_EQ(f.chatChannels.channels[1]->id, 10u);
}

TEST(MessagePlayerTest, FriendsIgnoresAndGameMessagesOverLoopback)
{
    HandlerFixture f;
    ChatLog log([] { return 0; });
    // The context only borrows the log. The player is declared after it and so is destroyed before
    // it.
    f.context.chatLog = &log;
    MessagePlayer player(f);
    // The ignore list has to arrive before the game messages, because it decides which of them are
    // logged.
    ASSERT_TRUE(player.Play(R"(
        {"message": "friends_list", "args": [[{"name": "Ann", "world": 3, "world_name": "W3"}, {"name": "Bo"}]]},
        {"message": "ignore_list", "args": [[["Mal", "", "", 0]]]},
        {"message": "game_message", "args": [4, 0, "spam", "x", "Mal"]},
        {"message": "game_message", "args": [4, 0, "Hello", "Ann"]},
        {"message": "world_value", "args": [42]},
        {"wait": 8000}
    )"));
    ASSERT_TRUE(player.PumpUntil([&] { return f.context.world.worldUpdateValue == 42; }));

    ASSERT_EQ(f.context.socialLists.friends.size(), 2u);
    // This is Ann's world, although she was sent first: the stored order is not the order of
    // arrival.
    EXPECT_STREQ(f.context.socialLists.friends[1].worldName.CStr(), "W3");
    EXPECT_TRUE(f.context.socialLists.IsIgnored(String("mal")));
    // Two game messages came in, but the one from Mal, who is ignored, left no line.
    ASSERT_EQ(log.Size(), 1u);
    EXPECT_STREQ(log.Find(0)->text.CStr(), "Hello");
}

TEST(MessagePlayerTest, PlacedObjectMessagesOverLoopbackQueueTheirRecords)
{
    HandlerFixture f;
    f.context.world.sceneBaseX = 3200;
    f.context.world.sceneBaseZ = 3200;
    // Nothing in the test applies the queue, so the records stay in pending to be read.
    PlacementChangeQueue queue(nullptr);
    f.context.placements = &queue;
    MessagePlayer player(f);
    // Zone entry 0 carries message 8's body: shape 10 at zone tile (3, 3), object 7.
    ASSERT_TRUE(player.Play(R"(
        {"message": "set_zone_base", "args": [1, 0, 0]},
        {"message": "add_placed_object", "args": [1, 2, 2, 1, 258]},
        {"message": "replace_placed_object", "args": [1, 2, 2, 1, 300]},
        {"message": "placed_object_state_at", "args": [2, 300, 400, 10, 3, 16909060, 2]},
        {"zone": [1, 1, 0], "subs": [[0, "335800000007"]]},
        {"message": "remove_placed_object", "args": [3, 3, 10, 0]},
        {"message": "world_value", "args": [42]},
        {"wait": 8000}
    )"));
    ASSERT_TRUE(player.PumpUntil([&] { return f.context.world.worldUpdateValue == 42; }));

    // Each record is written as mode/object/shape:rotation@level,x,z and a space; object -1 means
    // the record names none.
    std::ostringstream o;
    for (const SharedPtr<PlacementRecord>& r : queue.pending)
        o << r->mode << '/' << r->objectId << '/' << int(r->placement.shape) << ':' << int(r->placement.rotation) << '@'
          << r->position.level << ',' << r->position.tileX << ',' << r->position.tileZ << ' ';
    // The replacement dropped both waiting adds (its own slot and the secondary's); the batch's
    // object went with the removal of its slot.
    EXPECT_EQ(o.str(), "4/300/2:1@0,3209,3202 4/300/23:2@0,3209,3202 1/-1/10:3@2,300,400 3/-1/10:0@0,3211,3211 ");
    EXPECT_EQ(f.context.zoneBase, (ZoneBase {0, 3208, 3208}));
}

// Message 31 over loopback: it waits while the local player has no character (the connection
// holds it and offers it again), then places two characters around the player, walks and runs
// them; message 168 sets an overhead icon of one of them.
TEST(MessagePlayerTest, CharacterMessagesOverLoopbackWaitForTheLocalPlayerThenPlaceAndMoveCharacters)
{
    HandlerFixture f;
    EntityHashTable npcs(64);
    EntityTable playerTable(2048);
    CharacterUpdateServices services;
    services.npcs = &npcs;
    services.players = &playerTable;
    f.context.characters = &services;
    MessagePlayer player(f);
    // The second update refers to the characters by their place in the list the first one made, so
    // it works only if the first was applied before it.
    ASSERT_TRUE(player.Play(R"(
        {"message": "character_update", "args": [0, [], [[1, 2, 100, -3, 0, 0, 4, 0], [2, 15, 101, -16, 0, 0, 0, 0]]]},
        {"message": "character_update", "args": [2, [["walk", 0, 0], ["run", 2, 2, 0]]]},
        {"message": "character_icon", "args": [0, 1234, 3, 1]},
        {"message": "world_value", "args": [42]},
        {"wait": 8000}
    )"));
    // The first update is held: nothing after it is applied either.
    ASSERT_TRUE(player.PumpUntil([&] { return player.Manager().AwaitingRetry(); }));
    EXPECT_EQ(npcs.Size(), 0u);
    EXPECT_NE(f.context.world.worldUpdateValue, 42);

    // Any character will do as the local player's entity, as the update needs only its position. A
    // tile is 512 units wide, so tile 10 has its centre at 10 * 512 + 256 = 5376.
    SharedPtr<NonPlayerCharacter> local = NonPlayerCharacter::Create(4000);
    MovePoint at;
    at.x = 10 * 512 + 256;
    at.z = 20 * 512 + 256;
    local->PlaceAt(at, true);
    f.players.player->entity = local;
    ASSERT_TRUE(player.PumpUntil([&] { return f.context.world.worldUpdateValue == 42; }));

    ASSERT_EQ(npcs.Size(), 2u);
    ASSERT_EQ(npcs.KnownCount(), 2u);
    const auto& one = static_cast<const NonPlayerCharacter&>(*npcs.Find(1));
    const auto& two = static_cast<const NonPlayerCharacter&>(*npcs.Find(2));
    EXPECT_EQ(one.DefinitionId(), 100);
    EXPECT_EQ(two.DefinitionId(), 101);
    // Placed at the tile centres around the player's tile (10, 20), then 1 walked a tile north
    // and 2 ran two tiles east.
    MovePoint end1, end2;
    // The end of the queued path is read, so the check does not depend on how far a walk has been
    // played. Character 1 ends at x 10 + 2 = 12 and z 20 - 3 + 1 = 18; character 2 at x 10 + 15 +
    // 2 = 27 and z 20 - 16 = 4.
    one.GetQueuedEndPosition(end1);
    two.GetQueuedEndPosition(end2);
    EXPECT_FLOAT_EQ(end1.x, 12 * 512 + 256);
    EXPECT_FLOAT_EQ(end1.z, 18 * 512 + 256);
    EXPECT_FLOAT_EQ(end2.x, 27 * 512 + 256);
    EXPECT_FLOAT_EQ(end2.z, 4 * 512 + 256);
    ASSERT_TRUE(one.iconOverride);
    EXPECT_EQ(one.iconOverride->spriteIds[0], 1234);
    EXPECT_EQ(one.iconOverride->frameIndices[0], 3);
    EXPECT_FALSE(two.iconOverride);
}

namespace {

// The player-state cases of tools/server_messages.py as the message player's send steps.
std::string MessagePlayerStateSteps()
{
    // The smart pointer closes the pipe with pclose, and skips that when popen returned null. In
    // that case the loop below does not run and the result is empty, which the caller asserts
    // against.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(
        popen(("/usr/bin/python3 " + hvn::test::SourceDir() + "/tools/server_messages.py player-state-cases").c_str(), "r"), pclose);
    std::string text;
    char chunk[4096];
    for (size_t n; pipe && (n = fread(chunk, 1, sizeof chunk, pipe.get())) > 0;)
        text.append(chunk, n);
    std::istringstream lines(text);
    std::string name, hex, steps;
    int opcode = 0;
    // Fields are split at white space, so an empty body is printed as "-" and turned back here.
    // Each step ends in a comma, so the caller has to append one more step.
    while (lines >> name >> opcode >> hex)
        steps += R"({"send": )" + std::to_string(opcode) + R"(, "body": ")" + (hex == "-" ? "" : hex) + R"("}, )";
    return steps;
}

// Group definitions without member stats or variables: the group record carries neither.
class MessagePlayerNoGroupDefinitions final : public GroupDefinitions {
public:
    size_t StatTypeCount() const override { return 0; }
    const StatType* GetStatType(size_t) const override { return nullptr; }
    bool FindGroupVariable(int32_t, VarRef&) const override { return false; }
    bool FindGroupBits(int32_t, VarBitRef&) const override { return false; }
    bool FindMemberVariable(int32_t, VarRef&) const override { return false; }
};

// What scripts read of the stores the pumped messages filled.
class MessagePlayerScriptEnvironment final : public ScriptEnvironment {
public:
    // The callbacks look the stores up at each call, so scripts see what the context holds then.
    // They keep a reference to the fixture, which must outlive this environment.
    explicit MessagePlayerScriptEnvironment(HandlerFixture& f) : m_f(f)
    {
        ScriptPlayerState& player = PlayerState();
        player.membersWorld = [] { return true; };
        player.serverSlots = [&f] { return &f.context.serverSlots; };
        player.group = [&f] { return f.context.groupState; };
        player.inventories = [&f] { return &f.context.containers; };
    }
    const StatTable* Stats() const override { return &m_f.vars.stats; }

private:
    HandlerFixture& m_f;
};

} // namespace

// A skill, a slot of the slot table, an inventory and a group record sent by the stand-in over
// the logged-in connection, then read back by scripts the interpreter runs.
TEST(MessagePlayerTest, PlayerStateOverLoopbackIsWhatScriptsRead)
{
    HandlerFixture f;
    GroupState group;
    MessagePlayerNoGroupDefinitions groupDefinitions;
    // Both pointers must be set before the pumping starts, since the group record is stored
    // through them.
    f.context.groupState = &group;
    f.context.groupDefinitions = &groupDefinitions;
    const std::string steps = MessagePlayerStateSteps();
    ASSERT_FALSE(steps.empty());
    MessagePlayer player(f);
    ASSERT_TRUE(player.Play(steps + R"({"message": "world_value", "args": [42]}, {"wait": 8000})"));
    ASSERT_TRUE(player.PumpUntil([&] { return f.context.world.worldUpdateValue == 42; }));

    MessagePlayerScriptEnvironment environment(f);
    kiln_test::ScriptHarness h;
    h.runner.SetEnvironment(&environment);
    uint32_t nextId = 1;
    // Runs a body as a new script under the next id and returns its int stack, bottom first. Only
    // the first intCount values count as results.
    auto run = [&h, &nextId](const std::string& body) {
        const uint32_t id = nextId++;
        EXPECT_TRUE(h.Add(id, body + "Return\n")) << body;
        EXPECT_TRUE(h.Finished(h.Run(id))) << body;
        return std::vector<int32_t>(h.state->intStack.begin(), h.state->intStack.begin() + h.state->intCount);
    };
    // Writes the operands as pushes in the order given, then the opcode as a number: op(434, {7,
    // 2}) becomes "PushInt 7", "PushInt 2", "434" on three lines.
    auto op = [](int opcode, std::initializer_list<int32_t> operands) {
        std::string out;
        for (int32_t v : operands)
            out += "PushInt " + std::to_string(v) + "\n";
        return out + std::to_string(opcode) + "\n";
    };
    // The calls of one row leave their results on the stack in turn, so expected lists them in
    // call order: 5000 from 1569, then 9 from 1342.
    const struct {
        const char* what;
        std::string source;
        std::vector<int32_t> expected;
    } reads[] = {
        {"skill 2",          op(1569, {2}) + op(1342, {2}),                                       {5000, 9}},
        {"slot 7 of row 2",  op(434, {7, 2}) + op(707, {7, 2}) + op(672, {7, 2}) + op(296, {7, 2}), {1, 1, 65535, 14}},
        {"inventory",        op(99, {3, 9}) + op(598, {3, 7}) + op(598, {3, 27}),                 {300, 260, -1}},
        {"group",            op(950, {}) + op(1269, {}) + op(416, {0}),                           {1, 2, 200}},
    };
    for (const auto& r : reads) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(run(r.source), r.expected);
    }
}

namespace {

// Message 36's scenario of tools/server_messages.py (player-cases: players 1..6 known, player 1
// the local one) as the message player's send steps, with two of its preview messages (146), and
// the table the python model expects after the scenario's last message.
struct MessagePlayerListCases {
    // Like the other steps text, this ends in a comma and needs a closing step.
    std::string steps;
    std::string table;
    int messages = 0;
};

MessagePlayerListCases MessagePlayerPlayerCases()
{
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(
        popen(("/usr/bin/python3 " + hvn::test::SourceDir() + "/tools/server_messages.py player-cases").c_str(), "r"), pclose);
    std::string text;
    char chunk[4096];
    for (size_t n; pipe && (n = fread(chunk, 1, sizeof chunk, pipe.get())) > 0;)
        text.append(chunk, n);
    MessagePlayerListCases out;
    std::istringstream lines(text);
    std::string line;
    // A line holds a name, an opcode, a body and then the table, which contains spaces itself and
    // is therefore taken as the rest of the line.
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string name, hex, table;
        int opcode = 0;
        words >> name >> opcode >> hex;
        std::getline(words >> std::ws, table);
        // Of the names starting with "x-", just these two previews are played; the others are
        // skipped.
        const bool preview = name == "x-preview-0" || name == "x-preview-9";
        if (name.rfind("x-", 0) == 0 && !preview)
            continue;
        out.steps += R"({"send": )" + std::to_string(opcode) + R"(, "body": ")" + (hex == "-" ? "" : hex) + R"("}, )";
        // Overwritten at each message 36, so the table after the last one remains; previews
        // neither change it nor count.
        if (opcode == 36) {
            out.table = table;
            ++out.messages;
        }
    }
    return out;
}

// The player table of players 1..6 as the python model dumps it.
std::string MessagePlayerTableDump(const EntityTable& table)
{
    std::ostringstream o;
    for (int32_t i = 1; i <= 6; ++i) {
        const PlayerSlot* s = table.SlotRecord(i);
        if (i > 1)
            o << ';';
        o << i << ' ' << s->level << ' ' << s->squareX << ' ' << s->squareZ << ' ' << int(s->skippedLast);
        if (!s->character) {
            o << " - - - - - -";
            continue;
        }
        const Character& c = *s->character;
        const Vector3f at = c.GetPositionXZ();
        MovePoint end;
        (void)c.GetQueuedEndPosition(end);
        o << ' ' << c.Level() << ' ' << std::lround(at.x) << ' ' << std::lround(at.z) << ' ' << end.level << ' '
          << std::lround(end.x) << ' ' << std::lround(end.z);
    }
    return o.str();
}

} // namespace

// The players' scenario sent by the stand-in over the logged-in connection reaches the bound
// player list update message by message: every step, run, jump, removal and re-entry of the
// scenario leaves the table its python model expects, player 2's look comes with its entry and
// again from its slot's store when it comes back, and the preview messages make one character
// under each key.
TEST(MessagePlayerTest, PlayersOverLoopbackLeaveTheTableThePythonModelExpects)
{
    HandlerFixture f;
    EntityHashTable npcs(64);
    EntityTable playerTable(2048);
    CharacterUpdateServices services;
    services.npcs = &npcs;
    services.players = &playerTable;
    f.context.characters = &services;
    kiln_test::NoHighlightContext highlight;
    kiln_test::PythonBodyDefinitions definitions;
    PlayerTableServices playerServices;
    int made = 0;
    std::vector<std::string> looks;
    // Counts each character made, for previews as well as for players, which the total of 5 below
    // relies on.
    playerServices.makeCharacter = [&](int32_t index, int32_t level) -> SharedPtr<Character> {
        ++made;
        SharedPtr<PlayerCharacter> c = MakeHeapShared<PlayerCharacter>(index, highlight);
        c->SetLevel(level);
        return c;
    };
    playerServices.checkAppearance = [&definitions](const uint8_t* bytes, size_t size) {
        AppearanceBlockFields fields;
        return fields.Read(bytes, size, definitions);
    };
    // Notes whose look was applied, whether it came with a message or from the store, and its
    // size, for example "2 message " followed by the byte count.
    playerServices.applyAppearance = [&looks](Character& c, const std::vector<uint8_t>& block, bool scheduled) {
        looks.push_back(std::to_string(c.CharacterIndex()) + (scheduled ? " message " : " stored ")
                        + std::to_string(block.size()));
    };
    playerServices.appearanceDefinitions = &definitions;
    f.context.playerServices = &playerServices;
    // The slots come first, because the lists are rebuilt from them.
    for (int32_t i = 1; i <= 6; ++i)
        (void)playerTable.MakeSlot(i);
    playerTable.RebuildLists();

    const MessagePlayerListCases cases = MessagePlayerPlayerCases();
    // Stops here if the python script gave too little, instead of comparing against an empty
    // table.
    ASSERT_GE(cases.messages, 7) << "the scenario did not print";
    MessagePlayer player(f);
    ASSERT_TRUE(player.Play(cases.steps + R"({"message": "world_value", "args": [42]}, {"wait": 8000})"));
    // The login named the local player 300; the scenario's local player is 1. Nothing is pumped
    // before the next line.
    ASSERT_EQ(f.players.player->playerIndex, 300);
    // Has to happen before the first pump, or the update would take player 300 as the local one.
    f.players.player->playerIndex = 1;
    ASSERT_TRUE(player.PumpUntil([&] { return f.context.world.worldUpdateValue == 42; }));

    EXPECT_EQ(MessagePlayerTableDump(playerTable), cases.table);
    // Players 1 and 2 entered, 2 left and came back; the two previews made one character each.
    EXPECT_EQ(made, 5);
    ASSERT_EQ(looks.size(), 2u);
    EXPECT_EQ(looks[0].substr(0, 10), "2 message ");
    // The first ten characters are "2 message ", so the rest is the size; the stored look must
    // have the same one.
    EXPECT_EQ(looks[1], "2 stored " + looks[0].substr(10));
    std::vector<int32_t> keys;
    for (const KeyedCharacterList::Entry& e : f.context.keyedCharacters.Entries())
        keys.push_back(e.key);
    // The keys fit -2 minus the preview's number: 0 gives -2 and 9 gives -11.
    EXPECT_EQ(keys, std::vector<int32_t>({-11, -2}));
    // The services are locals declared after the fixture and are destroyed before it, so the
    // context must not keep pointing at them.
    f.context.playerServices = nullptr;
    f.context.characters = nullptr;
}
