// What scripts read of the state server messages fill, run through the handlers and then read by
// scripts through the interpreter: the server grids the lobby scripts read are the value tables,
// and the player's skills, slot table, inventories and group.

#include "HandlerFixture.h"

#include "script/ScriptEnvironment.h"
#include "script/ScriptPlayerState.h"
#include "script/ScriptTestSupport.h"
#include "vars/GroupState.h"
#include "vars/ItemContainerStore.h"
#include "vars/ServerSlotTable.h"
#include "vars/StatTable.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace hvn;
using kiln_test::HandlerFixture;
using kiln_test::ScriptHarness;

TEST(ValueTableScriptReadTest, ScriptsReadTheTablesTheMessagesBuild)
{
    HandlerFixture f;
    ScriptEnvironment environment;
    environment.Lobby().grids = [&f]() -> const ValueTableList* { return &f.context.valueTables; };
    ScriptHarness h;
    h.runner.SetEnvironment(&environment);
    auto run = [&h](uint32_t id, const char* body) {
        EXPECT_TRUE(h.Add(id, std::string(body) + "\nReturn\n"));
        EXPECT_TRUE(h.Finished(h.Run(id))) << body;
        return std::vector<int32_t>(h.state->intStack.begin(), h.state->intStack.begin() + h.state->intCount);
    };
    EXPECT_EQ(run(1, "295\nPushInt 0\n302"), (std::vector<int32_t> { 0, 0 }));

    // 128: table 0x01020304 (bytes B1 B0 B3 B2) appended (position 0x7F - 128 = -1).
    ASSERT_EQ(f.Send(128, { 0x03, 0x04, 0x01, 0x02, 0x7F }), HandlerStatus::Handled);
    // 189: columns 10 and 20 appended (position byte 129) to table 0.
    ASSERT_EQ(f.Send(189, { 0, 0, 0, 10, 0x81, 0 }), HandlerStatus::Handled);
    ASSERT_EQ(f.Send(189, { 0, 0, 0, 20, 0x81, 0 }), HandlerStatus::Handled);
    // 190: rows 500 and 600 appended to table 0x80 - 128 (row id bytes B2 B3 B0 B1).
    ASSERT_EQ(f.Send(190, { 0x80, 0x81, 0x00, 0x00, 0xF4, 0x01 }), HandlerStatus::Handled);
    ASSERT_EQ(f.Send(190, { 0x80, 0x81, 0x00, 0x00, 0x58, 0x02 }), HandlerStatus::Handled);
    // 182: 9 into row 0, column 1 and -2 into row 1, column 0; 155 pins row 1.
    ASSERT_EQ(f.Send(182, { 0, 0, 1, 0, 0, 0, 9, 0xFF, 1, 0, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF }),
              HandlerStatus::Handled);
    ASSERT_EQ(f.Send(155, { 0x81, 0x80, 0x01 }), HandlerStatus::Handled);

    EXPECT_EQ(run(2, "295\nPushInt 16909060\n1221\nPushInt 0\n302"), (std::vector<int32_t> { 1, 0, 16909060 }));
    EXPECT_EQ(run(3, "PushInt 0\n1395\nPushInt 0\nPushInt 1\n783\nPushInt 0\nPushInt 10\n243"),
              (std::vector<int32_t> { 2, 20, 0 }));
    EXPECT_EQ(run(4, "PushInt 0\n1450\nPushInt 0\nPushInt 1\n81\nPushInt 0\nPushInt 600\n759"),
              (std::vector<int32_t> { 2, 600, 1 }));
    // Cells: written, written negative, never written (empty reads 0 and not set).
    EXPECT_EQ(run(5, "PushInt 0\nPushInt 0\nPushInt 1\n925\nPushInt 0\nPushInt 0\nPushInt 1\n482"
                     "\nPushInt 0\nPushInt 1\nPushInt 0\n482\nPushInt 0\nPushInt 0\nPushInt 0\n925\nPushInt 0\nPushInt 0\nPushInt 0\n482"),
              (std::vector<int32_t> { 1, 9, -2, 0, 0 }));
    // The pinned row is marked, the free one not.
    EXPECT_EQ(run(6, "PushInt 0\nPushInt 1\n1697\nPushInt 0\nPushInt 0\n1697"), (std::vector<int32_t> { 1, 0 }));

    // 139 empties row 0, column 1 again (column byte neg 0xFF = 1, row byte neg 0, table 128 - 0x80).
    ASSERT_EQ(f.Send(139, { 0xFF, 0x00, 0x80 }), HandlerStatus::Handled);
    EXPECT_EQ(run(7, "PushInt 0\nPushInt 0\nPushInt 1\n925\nPushInt 0\nPushInt 0\nPushInt 1\n482"),
              (std::vector<int32_t> { 0, 0 }));
}

namespace {

struct PlayerStateMessage {
    int opcode = 0;
    std::vector<uint8_t> body;
};

std::map<std::string, PlayerStateMessage> PlayerStateCases()
{
    std::map<std::string, PlayerStateMessage> out;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(
        popen(("/usr/bin/python3 " + hvn::test::SourceDir() + "/tools/server_messages.py player-state-cases").c_str(), "r"), pclose);
    if (!pipe)
        return out;
    std::string text;
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, pipe.get())) > 0;)
        text.append(chunk, n);
    std::istringstream lines(text);
    std::string name, hex;
    PlayerStateMessage m;
    while (lines >> name >> m.opcode >> hex) {
        m.body.clear();
        for (size_t i = 0; hex != "-" && i + 1 < hex.size(); i += 2)
            m.body.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
        out[name] = m;
    }
    return out;
}

// Group definitions without member stats or variables: the group record carries neither.
class NoGroupDefinitions final : public GroupDefinitions {
public:
    size_t StatTypeCount() const override { return 0; }
    const StatType* GetStatType(size_t) const override { return nullptr; }
    bool FindGroupVariable(int32_t, VarRef&) const override { return false; }
    bool FindGroupBits(int32_t, VarBitRef&) const override { return false; }
    bool FindMemberVariable(int32_t, VarRef&) const override { return false; }
};

// The scripts' view of the handlers' stores.
class HandlerStateEnvironment final : public ScriptEnvironment {
public:
    explicit HandlerStateEnvironment(HandlerFixture& f) : m_f(f)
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

TEST(PlayerStateScriptReadTest, ScriptsReadWhatTheSessionsMessagesStored)
{
    const std::map<std::string, PlayerStateMessage> cases = PlayerStateCases();
    ASSERT_EQ(cases.size(), 4u);
    HandlerFixture f;
    GroupState group;
    NoGroupDefinitions groupDefinitions;
    f.context.groupState = &group;
    f.context.groupDefinitions = &groupDefinitions;
    HandlerStateEnvironment environment(f);
    ScriptHarness h;
    h.runner.SetEnvironment(&environment);
    uint32_t nextId = 1;
    auto run = [&h, &nextId](const std::string& body) {
        const uint32_t id = nextId++;
        EXPECT_TRUE(h.Add(id, body + "Return\n")) << body;
        EXPECT_TRUE(h.Finished(h.Run(id))) << body;
        return std::vector<int32_t>(h.state->intStack.begin(), h.state->intStack.begin() + h.state->intCount);
    };
    auto texts = [&h] {
        std::vector<std::string> out;
        for (uint32_t i = 0; i < h.state->objectCount; ++i)
            out.emplace_back(h.state->objectStack[i].value.AsString().CStr());
        return out;
    };
    auto op = [](int opcode, std::initializer_list<int32_t> operands) {
        std::string out;
        for (int32_t v : operands)
            out += "PushInt " + std::to_string(v) + "\n";
        return out + std::to_string(opcode) + "\n";
    };

    // Before the messages: skill 2 has no experience and level 1, the slot is empty, inventory 3
    // is absent and there is no group.
    EXPECT_EQ(run(op(1569, {2}) + op(1342, {2}) + op(672, {7, 2}) + op(99, {3, 0}) + op(598, {3, 0}) + op(950, {})),
              (std::vector<int32_t> {0, 1, -1, 0, -1, 0}));

    for (const char* name : {"skill", "slot", "inventory", "group"}) {
        SCOPED_TRACE(name);
        const PlayerStateMessage& m = cases.at(name);
        ASSERT_EQ(f.Send(m.opcode, m.body), HandlerStatus::Handled);
    }

    const struct {
        const char* what;
        std::string source;
        std::vector<int32_t> expected;
    } reads[] = {
        // Experience and the current level as sent (the base level follows from the skill's
        // level table, which this session has none of).
        {"skill 2",           op(1569, {2}) + op(1342, {2}),                               {5000, 9}},
        // Type byte 0x0D: kind 5, sub-kind 1.
        {"slot 7 of row 2",   op(434, {7, 2}) + op(707, {7, 2}) + op(672, {7, 2}) + op(1301, {7, 2})
                                  + op(217, {7, 2}) + op(742, {7, 2}) + op(296, {7, 2}),  {1, 1, 65535, 11, -12, 13, 14}},
        {"inventory counts",  op(99, {3, 0}) + op(99, {3, 1}) + op(99, {3, 9}) + op(99, {3, 10}), {2, 0, 300, 0}},
        {"inventory items",   op(598, {3, 0}) + op(598, {3, 1}) + op(598, {3, 7}) + op(598, {3, 27}),
                                                                                           {257, -1, 260, -1}},
        {"group",             op(950, {}) + op(1001, {}) + op(1269, {}) + op(28, {}) + op(416, {0}) + op(416, {1})
                                  + op(1514, {0}) + op(207, {}),                           {1, -3, 2, 2, 200, 3, 7, 1}},
    };
    for (const auto& r : reads) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(run(r.source), r.expected);
    }
    EXPECT_EQ(run("1005\n" + op(311, {1}) + op(935, {1})), std::vector<int32_t> {});
    EXPECT_EQ(texts(), (std::vector<std::string> {"Crew", "second", "Bo"}));
}
