// The per-entry marks and retry countdown of the loading caches.

#include "definitions/DefinitionData.h"

#include <gtest/gtest.h>

using namespace hvn;

namespace {

// Checks the one-byte mark kept per entry and the countdown that spaces out retries. The top two
// bits hold the state (0x00 absent, 0x40 listed, 0x80 waiting, 0xc0 done), and the low bits count
// polls while waiting. Polling reports whether an entry is due and may change its byte.
TEST(DefinitionData, ReloadIsATenthOfTheTickRateButAtLeastTwo)
{
    // 29 / 10 rounds down to 2, while 10 / 10 gives 1 and is raised to the minimum of 2.
    struct Case {
        uint32_t ticks, reload;
    } const cases[] = { { 50, 5 }, { 10, 2 }, { 0, 2 }, { 29, 2 }, { 30, 3 }, { 1000, 100 } };
    for (const Case& c : cases)
        EXPECT_EQ(DefinitionData(4, c.ticks).Reload(), c.reload) << c.ticks;
    EXPECT_EQ(DefinitionData(0).Size(), 0u);
}

TEST(DefinitionData, PollAnswersByMarkAndCountsDown)
{
    struct Case {
        const char* what;
        uint8_t before;
        bool due;
        uint8_t after;
    } const cases[] = {
        { "absent",              0x00, false, 0x00 },
        { "absent, low bits",    0x15, false, 0x15 },
        { "listed",              0x40, true,  0x40 },
        { "listed, low bits",    0x47, true,  0x47 },
        { "waiting 3",           0x83, false, 0x82 },
        { "waiting ran out",     0x80, true,  0x85 },
        { "done",                0xc0, false, 0xc0 },
    };
    for (const Case& c : cases) {
        DefinitionData data(1);
        data.SetByte(0, c.before);
        EXPECT_EQ(data.PollUpdateCountdown(0), c.due) << c.what;
        EXPECT_EQ(data.Byte(0), c.after) << c.what;
    }
}

TEST(DefinitionData, AFailedFetchIsDueAgainOnTheSixthPoll)
{
    DefinitionData data(1);
    data.SetWaiting(0);
    EXPECT_EQ(data.Byte(0), 0x85);
    int due = 0;
    // Five polls take 0x85 down to 0x80; the sixth finds the count at zero, reports due and
    // reloads it.
    for (int poll = 1; poll <= 6; ++poll) {
        if (data.PollUpdateCountdown(0))
            due = poll;
    }
    EXPECT_EQ(due, 6);
}

} // namespace
