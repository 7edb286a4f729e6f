#include "handlers/ConsoleMessages.h"

#include "core/String.h"

#include "HandlerFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace hvn;
using kiln_test::HandlerFixture;

TEST(ConsoleMessagesTest, TheLineReachesTheInstalledHookOnlyWhenItHasText)
{
    HandlerFixture f;
    std::vector<std::string> lines;
    // Without a hook the message is read and dropped.
    EXPECT_EQ(f.Send(143, {'c', 'p', 'u', 0}), HandlerStatus::Handled);
    f.context.runConsoleLine = [&](const String& line) { lines.emplace_back(line.Begin(), line.End()); };
    EXPECT_EQ(f.Send(143, {'c', 'p', 'u', 0}), HandlerStatus::Handled);
    EXPECT_EQ(f.Send(143, {0}), HandlerStatus::Handled);
    // The Windows-1252 text reaches the hook as UTF-8.
    EXPECT_EQ(f.Send(143, {'h', 0xE9, 0}), HandlerStatus::Handled);
    EXPECT_EQ(lines, (std::vector<std::string> {"cpu", "h\xc3\xa9"}));
    // A text without its terminator is malformed and runs nothing.
    EXPECT_EQ(f.Send(143, {'c', 'l', 's'}), HandlerStatus::Error);
    EXPECT_EQ(lines.size(), 2u);
}
