/*
 * Sends debug commands as message 176 through the handler fixture and compares what the hooks
 * recorded with the expected text. The fake hooks and the handler's own output all append to one
 * list of strings, so a single comparison checks both which hook ran and with what values.
 * Commands that only change the debug state are checked on the context instead.
 */
#include "handlers/DebugMessages.h"

#include "HandlerFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace hvn;
using kiln_test::HandlerFixture;

namespace {

struct DebugFixture : HandlerFixture {
    DebugFixture()
    {
        DebugHooks& hooks = context.debugHooks;
        hooks.print = [this](int32_t level, const String& text) {
            calls.push_back(std::to_string(level) + ":" + text.CStr());
        };
        hooks.localPlayerPosition = [this](float& x, float& z, int32_t& level) {
            x = playerX;
            z = playerZ;
            level = 1;
            return hasPlayer;
        };
        // Packs level and tile into one number, so swapped or wrong arguments change the printed
        // height.
        hooks.groundHeight = [](int32_t level, int32_t tileX, int32_t tileZ, int32_t& height) {
            height = -(level * 10000 + tileX * 100 + tileZ);
            return true;
        };
        hooks.probeArchiveConnection = [this] { calls.push_back("probe"); };
        hooks.closeArchiveConnection = [this] { calls.push_back("close"); };
        hooks.toggleConsole = [this] { calls.push_back("toggle"); };
    }

    std::vector<std::string> Run(uint16_t command)
    {
        // Drops the previous command's calls, so the result holds only this one's; the id goes out
        // high byte first.
        calls.clear();
        EXPECT_EQ(Send(176, {uint8_t(command >> 8), uint8_t(command)}), HandlerStatus::Handled) << command;
        return calls;
    }

    std::vector<std::string> calls;
    bool hasPlayer = true;
    float playerX = 12800.0f;
    float playerZ = 25700.0f;
};

TEST(DebugMessagesTest, EachCommandDoesItsOneThing)
{
    using Calls = std::vector<std::string>;
    DebugFixture f;
    f.context.debug.value = 41.9f;
    f.context.debug.texts = {String("a"), String("b")};
    struct Case {
        uint16_t command;
        Calls calls;
    };
    // With 512 units to a tile, 12800 and 25700 give tile 25 50; the height there on level 1 is
    // -(10000 + 2500 + 50) = -12550.
    const Case cases[] = {
        {1, {"2:25 50"}},        {9, {"2:-12550"}},  {6, {"probe"}}, {25, {"close"}}, {15, {"toggle"}},
        {19, {"2:41"}},          {0, {}},            {2, {}},        {26, {}},        {65535, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(f.Run(c.command), c.calls) << c.command;
    EXPECT_EQ(f.Run(7), Calls {});
    EXPECT_TRUE(f.context.debug.texts.empty());
    f.Run(13);
    EXPECT_TRUE(f.context.debug.displayFlag);
    f.Run(20);
    EXPECT_FALSE(f.context.debug.displayFlag);

    // Without a local player the position commands print nothing; a negative position truncates
    // towards zero.
    f.hasPlayer = false;
    EXPECT_EQ(f.Run(1), Calls {});
    EXPECT_EQ(f.Run(9), Calls {});
    f.hasPlayer = true;
    // -700 / 512 is about -1.37 and prints as -1, where rounding down would give -2.
    f.playerX = -700.0f;
    f.playerZ = 511.9f;
    EXPECT_EQ(f.Run(1), Calls {"2:-1 0"});
    // One byte is too short for the two-byte command.
    EXPECT_EQ(f.Send(176, {1}), HandlerStatus::Error);
}

} // namespace
