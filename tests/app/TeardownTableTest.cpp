// The stage table that tears the application down, run over a small owner of fake subsystems:
// the order of releases and stage reports, members that were never built, and the order check
// that every real table passes at compile time.

#include "app/TeardownTable.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace hvn {
namespace {

// The two types refer to each other, so the owner is named first, and the members of FakeSubsystem
// that use its log are defined once FakeOwner is complete.
struct FakeOwner;

// Logs its teardown and its destruction, and whether the owner's member was already empty when
// its teardown ran.
struct FakeSubsystem {
    FakeSubsystem(FakeOwner& owner, std::string name)
        : owner(owner)
        , name(std::move(name))
    {
    }
    ~FakeSubsystem();
    void Stop();

    FakeOwner& owner;
    std::string name;
};

struct FakeOwner {
    // Declared before the subsystems so that it is destroyed after them: a subsystem still held
    // when the owner goes away writes to this log from its destructor.
    std::vector<std::string> log;
    std::unique_ptr<FakeSubsystem> store;
    std::unique_ptr<FakeSubsystem> prefetch;
    std::unique_ptr<FakeSubsystem> handles;
};

FakeSubsystem::~FakeSubsystem()
{
    owner.log.push_back(name + " freed");
}

void FakeSubsystem::Stop()
{
    // Looks at the store slot whatever this object's name is, so the answer means something for
    // the store alone, the one row that passes Stop. The plain " stopped" in the expected logs
    // proves that Release empties the member before it calls Stop.
    owner.log.push_back(name + (owner.store ? " stopped while still installed" : " stopped"));
}

// Stages 1 and 2 release nothing; stage 2 has two rows and must be reported once.
constexpr TeardownStep<FakeOwner> kFakeSteps[] = {
    {kNoStage, [](FakeOwner& owner) { owner.log.push_back("before the stages"); }},
    {0, [](FakeOwner& owner) { Release(owner.prefetch); }},
    {1, nullptr},
    {2, [](FakeOwner& owner) { Release(owner.store, &FakeSubsystem::Stop); }},
    {2, nullptr},
    {4, [](FakeOwner& owner) { Release(owner.handles); }},
};
static_assert(IsOrderedByStage(kFakeSteps));

std::vector<std::string> RunFakeTeardown(FakeOwner& owner)
{
    // Stage reports go into the same log as the releases, so one vector shows how the two
    // interleave.
    RunTeardown(std::span<const TeardownStep<FakeOwner>>(kFakeSteps), owner,
                [&owner](int32_t stage) { owner.log.push_back("stage " + std::to_string(stage)); });
    // Returns a copy and leaves the owner's log filled; a further run on the same owner appends to
    // it.
    return owner.log;
}

TEST(TeardownTable, ReleasesInTableOrderAndReportsEachStageOnceBeforeItsRows)
{
    struct Case {
        const char* name;
        bool store;
        bool prefetch;
        bool handles;
        std::vector<std::string> expected;
    };
    // A stage is reported even when its rows release nothing: with only the store built, "stage 4"
    // still appears without "handles freed" after it. Stage 3 has no row and so no report, and the
    // kNoStage row runs without one.
    const Case cases[] = {
        {"all built",        true,  true,  true,
         {"before the stages", "stage 0", "prefetch freed", "stage 1", "stage 2", "store stopped", "store freed",
          "stage 4", "handles freed"}},
        {"store never built", false, true,  true,
         {"before the stages", "stage 0", "prefetch freed", "stage 1", "stage 2", "stage 4", "handles freed"}},
        {"only the store",    true,  false, false,
         {"before the stages", "stage 0", "stage 1", "stage 2", "store stopped", "store freed", "stage 4"}},
        {"nothing built",     false, false, false,
         {"before the stages", "stage 0", "stage 1", "stage 2", "stage 4"}},
    };
    for (const Case& c : cases) {
        FakeOwner owner;
        if (c.store)
            owner.store = std::make_unique<FakeSubsystem>(owner, "store");
        if (c.prefetch)
            owner.prefetch = std::make_unique<FakeSubsystem>(owner, "prefetch");
        if (c.handles)
            owner.handles = std::make_unique<FakeSubsystem>(owner, "handles");
        EXPECT_EQ(RunFakeTeardown(owner), c.expected) << c.name;
        EXPECT_EQ(owner.store, nullptr) << c.name;
        EXPECT_EQ(owner.prefetch, nullptr) << c.name;
        EXPECT_EQ(owner.handles, nullptr) << c.name;
    }
}

TEST(TeardownTable, RunningTheTableTwiceReleasesNothingTheSecondTime)
{
    // The destructor that follows the shutdown finds every member empty.
    FakeOwner owner;
    owner.store = std::make_unique<FakeSubsystem>(owner, "store");
    owner.handles = std::make_unique<FakeSubsystem>(owner, "handles");
    RunFakeTeardown(owner);
    // Drops the first run's entries, which would otherwise precede those of the second.
    owner.log.clear();
    // The rows and the stage reports run again in full; only the releases fall silent, because
    // their members are already empty.
    EXPECT_EQ(RunFakeTeardown(owner),
              (std::vector<std::string> {"before the stages", "stage 0", "stage 1", "stage 2", "stage 4"}));
}

TEST(TeardownTable, OrderCheckRejectsAStageThatGoesBack)
{
    // The order check receives no owner to call this with; it just fills the function slot of each
    // row.
    auto none = [](FakeOwner&) {};
    struct Case {
        const char* name;
        std::vector<int32_t> stages;
        bool ordered;
    };
    // Equal neighbours and gaps pass, a drop fails. In {0, 2, 1, 3} the step from 2 to 1 is
    // enough, although the last stage is the highest, and {5, 6, 7, 6} needs the final pair to be
    // compared too.
    const Case cases[] = {
        {"empty",                     {},                       true},
        {"ascending with repeats",    {kNoStage, 0, 0, 1, 25},  true},
        {"a gap is allowed",          {0, 23, 25, 29},          true},
        {"one stage goes back",       {0, 2, 1, 3},             false},
        {"no stage after a stage",    {0, kNoStage},            false},
        {"last row goes back",        {5, 6, 7, 6},             false},
    };
    for (const Case& c : cases) {
        std::vector<TeardownStep<FakeOwner>> steps;
        for (int32_t stage : c.stages)
            steps.push_back({stage, none});
        EXPECT_EQ(IsOrderedByStage(std::span<const TeardownStep<FakeOwner>>(steps)), c.ordered) << c.name;
    }
}

} // namespace
} // namespace hvn
