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

TEST(ConsoleMessagesTest, CompletionCandidatesGoBehindThePrefixAndAnEmptyOneEndsThem)
{
    HandlerFixture f;
    std::string seen;
    f.context.completeConsole = [&seen](const String& prefix, uint32_t matches, std::vector<String> candidates) {
        seen = std::string(prefix.CStr()) + "|" + std::to_string(matches);
        for (const String& c : candidates)
            seen += "|" + std::string(c.CStr());
    };
    struct Case {
        std::vector<uint8_t> body;
        const char* expected;
    };
    const std::vector<uint8_t> give = {'x', 0, 'g', 'i', 'v', 'e', 0, 0, 0, 0, 9, 0, 3};
    auto with = [&give](std::vector<uint8_t> tail) {
        std::vector<uint8_t> body = give;
        body.insert(body.end(), tail.begin(), tail.end());
        return body;
    };
    const Case cases[] = {
        {with({'a', 0, 'b', ':', ' ', 'd', 0, 'c', 0}), "give |9|give a|give b: d|give c"},
        // The empty candidate ends the list; what follows is not read.
        {with({'a', 0, 0, 0xFF}), "give |9|give a"},
        // No prefix: the candidates as they are; the unused first text may be anything.
        {{0, 0, 0, 0, 0, 1, 0, 2, 'a', 0, 0x80, 0}, "|1|a|\xE2\x82\xAC"},
    };
    for (const Case& c : cases) {
        seen.clear();
        EXPECT_EQ(f.Send(140, c.body), HandlerStatus::Handled);
        EXPECT_EQ(seen, c.expected);
    }
    const std::vector<uint8_t> whole = with({'a', 0, 'b', 0, 'c', 0});
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        seen.clear();
        EXPECT_EQ(f.Send(140, std::vector<uint8_t>(whole.begin(), whole.begin() + ptrdiff_t(cut))), HandlerStatus::Error)
            << cut;
        EXPECT_TRUE(seen.empty()) << cut;
    }
}
