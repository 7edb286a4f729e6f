// The server grids the lobby scripts read are the value tables the server messages fill: tables
// built by messages run through the handlers and then read by a script through the interpreter.

#include "HandlerFixture.h"

#include "script/ScriptEnvironment.h"
#include "script/ScriptTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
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
