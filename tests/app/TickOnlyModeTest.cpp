// The end of tick-only mode from inside a tick, as the interface manager ends it.
#include "app/GlAppBase.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

namespace hvn {
namespace {

class TickingApp final : public GlAppBase {
public:
    void Tick() override
    {
        ++ticks;
        if (onTick)
            onTick(ticks);
    }
    void Render(float) override {}

    // Puts the tick clock k whole ticks behind, a millisecond into the current tick so that the
    // next tick boundary is far away.
    void MakeTicksDue(int64_t k)
    {
        using namespace std::chrono;
        int64_t nowMs = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
        m_tickBaseMs = nowMs - int64_t(m_tickLengthMs) * (k + 1) - 1;
        m_ticksDone = 1;
    }

    int ticks = 0;
    std::function<void(int)> onTick;
};

TEST(TickOnlyMode, ATickThatEndsItLeavesTheRestOfTheBatchForTheNextFrame)
{
    TickingApp app;
    ASSERT_TRUE(app.IsTickOnly());
    app.onTick = [&app](int tick) {
        if (tick == 2)
            app.SetTickOnly(false);
    };
    app.MakeTicksDue(5);
    app.Frame(0.0f);
    EXPECT_EQ(app.ticks, 2);
    EXPECT_FALSE(app.IsTickOnly());

    // The next frame is a normal one (uncapped, nothing to draw into) and runs the three ticks
    // that were left, plus one more only if a tick boundary passed in between.
    app.Frame(0.0f);
    EXPECT_GE(app.ticks, 5);
    EXPECT_LE(app.ticks, 6);
}

// A normal frame that catches up several ticks tells only the last of them that it is the last
// of the batch; the per-frame work that runs once (the mini-menu's pinned options, the renderer's
// tick) hangs on that.
TEST(TickOnlyMode, OnlyTheLastTickOfANormalFramesBatchIsTheLast)
{
    TickingApp app;
    app.SetTickOnly(false);
    std::vector<bool> last;
    app.onTick = [&app, &last](int) { last.push_back(app.LastTickOfFrame()); };
    app.MakeTicksDue(4);
    app.Frame(0.0f);
    // Four due ticks, or more when tick boundaries passed before the frame counted them.
    ASSERT_GE(last.size(), 4u);
    for (size_t i = 0; i + 1 < last.size(); ++i)
        EXPECT_FALSE(last[i]) << "tick " << i;
    EXPECT_TRUE(last.back());
    EXPECT_TRUE(app.LastTickOfFrame()) << "outside a frame a tick is its own batch";
}

} // namespace
} // namespace hvn
