// The real connection manager, with the handlers bound, reads a scenario that the stand-in game
// server plays over loopback with masked opcodes; the test reads the stores afterwards.

#include "HandlerFixture.h"

#include "net/ServerConnection.h"
#include "net/ServerConnectionManager.h"
#include "support/StandIn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <unistd.h>

using namespace hvn;
using kiln_test::HandlerFixture;

namespace {

class InGameHost : public ConnectionHost {
public:
    int32_t CurrentMode() const override { return Game; }
    void ChangeMode(int32_t) override {}
    bool LoginIdle() const override { return true; }
    bool SessionLoginReading() const override { return false; }
    bool ScriptHooksPending() const override { return false; }
};

class MessagePlayer {
public:
    explicit MessagePlayer(HandlerFixture& f)
        : m_manager(m_host, f.installer, f.table, f.zone)
    {
        char folder[] = "/tmp/kiln-message-player-XXXXXX";
        if (mkdtemp(folder) != nullptr)
            m_dir = folder;
    }
    ~MessagePlayer()
    {
        m_server.Stop();
        for (const char* name : {"/script.json", "/record.txt", "/log.jsonl"})
            std::remove((m_dir + name).c_str());
        rmdir(m_dir.c_str());
    }

    bool Play(const std::string& steps)
    {
        std::ofstream(m_dir + "/script.json") << "{\"seed\": [11, 22, 33, 44], \"steps\": [" << steps << "]}";
        if (!m_server.Start("game_server.py", {"--script", m_dir + "/script.json", "--record", m_dir + "/record.txt",
                                                "--log", m_dir + "/log.jsonl"}))
            return false;
        ServerConnection& c = *m_manager.Game();
        c.Connect("127.0.0.1", uint16_t(m_server.Port()), 0);
        for (int i = 0; i < 400 && c.IsConnecting(); ++i)
            c.PollConnect(0, 10);
        IsaacSeed seed;
        seed.words[0] = 11;
        seed.words[1] = 22;
        seed.words[2] = 33;
        seed.words[3] = 44;
        c.InstallCiphers(seed);
        return c.IsConnected();
    }

    // Pumps until the condition holds, at most about eight seconds.
    template <typename Condition>
    bool PumpUntil(Condition condition)
    {
        for (int i = 0; i < 1600; ++i) {
            if (condition())
                return true;
            m_manager.Pump(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return condition();
    }

    std::string File(const char* name) const
    {
        std::ifstream in(m_dir + name);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    ServerConnectionManager& Manager() { return m_manager; }

private:
    InGameHost m_host;
    ServerConnectionManager m_manager;
    kiln_test::StandIn m_server;
    std::string m_dir;
};

} // namespace

TEST(MessagePlayerTest, AScenarioOverLoopbackReachesTheStores)
{
    HandlerFixture f;
    f.context.world.sceneBaseX = 3200;
    f.context.world.sceneBaseZ = 3200;
    f.context.keyedCharacters.Set(-2, nullptr);
    StatType type;
    type.maxLevel = 99;
    f.vars.stats[5].type = &type;
    f.vars.stats[5].tenths = true;
    MessagePlayer player(f);
    std::vector<int> zoneCalls;
    for (int sub : {4, 10})
        f.zone.Install(sub, [&zoneCalls, sub](PacketBuffer& in, int size, IsaacCipher*) {
            zoneCalls.push_back(sub);
            in.Skip(size_t(size));
            return HandlerStatus::Handled;
        });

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

    EXPECT_EQ(f.context.zoneBase, (ZoneBase {3, 3200 + 8, 3200 + 16}));
    EXPECT_EQ(zoneCalls, (std::vector<int> {4, 10}));
    EXPECT_EQ(f.vars.stats[5].experience, 873625686u);
    EXPECT_EQ(f.vars.stats[5].currentLevel, 13);
    EXPECT_EQ(f.changeLog.rings[ChangeLog::kSkillRing].counter, 65u);
    EXPECT_EQ(f.players.player->value24, -2);
    EXPECT_TRUE(f.players.player->flag1);
    EXPECT_EQ(f.session.statusB, 38);
    EXPECT_EQ(f.context.minimap.mode, 1);
    EXPECT_TRUE(f.context.keyedCharacters.Entries().empty());
    EXPECT_EQ(f.context.serverSlots.At(0, 1), (ServerSlot {5, 1, 4660, 1, 2, 3, 4}));

    // The keep-alive the pump sends is what the stand-in waits for, masked and logged.
    ASSERT_TRUE(player.PumpUntil([&] { return player.File("/record.txt").find("expect 96") != std::string::npos; }));
    EXPECT_NE(player.File("/record.txt").find("expect 96 ok"), std::string::npos) << player.File("/record.txt");
    EXPECT_NE(player.File("/log.jsonl").find("{\"opcode\": 96, \"body\": \"\"}"), std::string::npos);
}

TEST(MessagePlayerTest, VariableTableAndContainerMessagesOverLoopback)
{
    HandlerFixture f;
    f.definitions.AddVariable(0, 256);
    f.definitions.AddVariable(2, 5);
    f.definitions.AddVariable(6, 9);
    f.definitions.sizes[93] = 28;
    MessagePlayer player(f);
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
    const ComponentChange* change = f.componentIndex.Find(1, 5);
    ASSERT_NE(change, nullptr);
    EXPECT_EQ(IntOf(change->value1), -7);
    ASSERT_NE(f.vars.ServerTempDomain(), nullptr);
    EXPECT_EQ(IntOf(f.vars.ServerTempDomain()->GetValue(f.definitions.variables[{6, 9}])), 44);
    EXPECT_EQ(kiln_test::DumpTables(f.context.valueTables), "3/20/10:-1:-2147483648");
    const ItemContainer* inventory = f.context.containers.Find(93, false);
    ASSERT_NE(inventory, nullptr);
    ASSERT_EQ(inventory->slots.size(), 28u);
    EXPECT_EQ(inventory->slots[0], (ContainerSlot {4, 1000000}));
}
