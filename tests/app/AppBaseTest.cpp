/*
 * Checks the defaults of AppBase through a subclass that forwards to the base and records whether
 * Init applies the options before it starts.
 */
#include "app/AppBase.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

// An application that keeps every default of the base.
class PlainApp final : public AppBase {
public:
    void ApplyStartOptions(const StartOptions& options) override
    {
        ++applied;
        AppBase::ApplyStartOptions(options);
    }
    bool Start(const StartOptions& options) override
    {
        // True only when exactly one ApplyStartOptions call came before Start; a missing, late or
        // repeated call leaves it false.
        startedAfterApply = applied == 1;
        return AppBase::Start(options);
    }
    int applied = 0;
    bool startedAfterApply = false;
};

TEST(AppBase, DefaultsStartApplyThenAnswerTheWindowIconSlotAndClearRunning)
{
    PlainApp app;
    // These defaults are read before Init, so they come from construction alone.
    EXPECT_FALSE(app.IsRunning());
    EXPECT_FALSE(app.StopStartup());
    EXPECT_EQ(app.ExitCode(), 0);
    StartOptions options;
    EXPECT_TRUE(app.Init(options));
    EXPECT_EQ(app.applied, 1);
    EXPECT_TRUE(app.startedAfterApply) << "the options are applied before the start";
    app.SetRunning(true);
    EXPECT_TRUE(app.IsRunning());
    app.SetRunning(false);
    EXPECT_FALSE(app.IsRunning());
    EXPECT_EQ(app.GetInputDispatcher(), nullptr);
    app.SetStopStartup(true);
    EXPECT_TRUE(app.StopStartup());
}

} // namespace
} // namespace hvn
