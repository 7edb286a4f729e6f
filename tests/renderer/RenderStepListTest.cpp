// The renderer's work spread over frames: one step a frame, in order, only while switched on,
// and a counter that stops at the number of steps.

#include "renderer/RenderStepList.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <vector>

namespace hvn {
namespace {

TEST(RenderStepListTest, StepsRunOneAFrameInOrderOnlyWhileSwitchedOn)
{
    RenderStepList list;
    std::vector<int32_t> ran;
    for (int32_t i = 0; i < 3; ++i)
        list.Add([&ran, i] { ran.push_back(i); });
    list.Add({});
    ASSERT_EQ(list.Size(), 3u) << "an empty step is not listed";

    // Frame by frame: whether the switch is on before the frame, then what has run after it.
    struct Frame {
        bool on;
        uint32_t counter;
        std::vector<int32_t> ran;
    };
    const Frame frames[] = {
        { false, 0, {} },
        { true, 1, { 0 } },
        { true, 2, { 0, 1 } },
        // Switching off pauses the walk; switching on again goes on where it stopped.
        { false, 2, { 0, 1 } },
        { true, 3, { 0, 1, 2 } },
        // Every step has run: the counter stays at the number of steps.
        { true, 3, { 0, 1, 2 } },
    };
    for (size_t i = 0; i < std::size(frames); ++i) {
        list.SetEnabled(frames[i].on);
        list.Advance();
        EXPECT_EQ(list.Counter(), frames[i].counter) << "frame " << i;
        EXPECT_EQ(ran, frames[i].ran) << "frame " << i;
    }
    EXPECT_TRUE(list.IsEnabled());

    // A step added after the end runs in the next frame.
    list.Add([&ran] { ran.push_back(3); });
    list.Advance();
    EXPECT_EQ(list.Counter(), 4u);
    EXPECT_EQ(ran, (std::vector<int32_t> { 0, 1, 2, 3 }));
}

TEST(RenderStepListTest, AStepThatAddsStepsRunsWholeAndSeesItselfCounted)
{
    RenderStepList list;
    list.SetEnabled(true);
    std::vector<uint32_t> countersSeen;
    // Enough additions to move the list's storage while the first step is still running.
    list.Add([&] {
        countersSeen.push_back(list.Counter());
        for (int32_t i = 0; i < 64; ++i)
            list.Add([&] { countersSeen.push_back(list.Counter()); });
        countersSeen.push_back(list.Counter());
    });
    list.Advance();
    EXPECT_EQ(countersSeen, (std::vector<uint32_t> { 1, 1 }));
    EXPECT_EQ(list.Size(), 65u);
    list.Advance();
    EXPECT_EQ(countersSeen, (std::vector<uint32_t> { 1, 1, 2 }));
}

} // namespace
} // namespace hvn
