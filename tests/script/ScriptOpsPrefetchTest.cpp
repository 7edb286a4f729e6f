/*
 * Runs small assembled scripts against a fake graphics host and checks the ints they leave,
 * covering prefetch sizes, hardware probe progress, the probe start and the marker operation. A
 * test sets fields on host, builds the script from PushLine and OpLine, runs it and reads the
 * stack with Ints. The host keeps its fields between runs of one test, so later steps build on
 * earlier ones. The sizes are compared with a separate model, and the probe figures are checked
 * first with made-up numbers and then with a real HardwareProbe, for which the fixture itself acts
 * as host.
 */
#include "script/ScriptOpsGraphics.h"

#include "settings/HardwareProbe.h"

#include "ScriptGraphicsTestSupport.h"

#include <gtest/gtest.h>

using namespace hvn;
using kiln_test::GraphicsModel;

namespace {

using kiln_test::PushLine;
using kiln_test::OpLine;

using ScriptOpsPrefetchTest = kiln_test::ScriptGraphicsFixture;

// Builds a record from the short terms the tests use: total is the number of groups in the
// archive, needed those that were missing, and done those of the missing that have been fetched
// since.
PrefetchRecord Archive(bool selected, uint64_t size, uint32_t total, uint32_t done, uint32_t needed)
{
    PrefetchRecord record;
    record.enabled = selected;
    record.size = size;
    record.groupCount = total;
    record.missingFetched = done;
    record.missingGroups = needed;
    return record;
}

} // namespace

TEST_F(ScriptOpsPrefetchTest, SizesFollowTheModelOverTrackerFixtures)
{
    constexpr uint64_t kMiB = 1048576;
    struct Fixture {
        const char* name;
        int32_t state;
        std::vector<PrefetchRecord> archives;
    };
    // Each entry aims at one edge: archives left out of the sums, a zero total or needed count,
    // done above needed, needed above total, a state in which the records do not count yet, and
    // sizes whose sum exceeds 64 bits.
    const Fixture fixtures[] = {
        { "none selected", 3, { Archive(false, 500 * kMiB, 10, 2, 5), Archive(false, 7 * kMiB, 1, 0, 1) } },
        { "empty", 3, {} },
        { "no groups counts fully as fetched", 2, { Archive(true, 300 * kMiB, 0, 0, 0) } },
        { "nothing needed", 4, { Archive(true, 300 * kMiB, 40, 0, 0) } },
        { "more done than needed", 5, { Archive(true, 1000 * kMiB, 10, 9, 4) } },
        { "partial", 3, { Archive(true, 1000 * kMiB, 10, 5, 8), Archive(true, 3000000, 7, 1, 3),
                          Archive(false, 9 * kMiB, 4, 0, 4), Archive(true, 123456789, 1000, 333, 999) } },
        { "before the walk", 1, { Archive(true, 1000 * kMiB, 10, 5, 8) } },
        { "needed above total", 3, { Archive(true, 64 * kMiB, 3, 1, 6) } },
        { "saturating sums", 3, { Archive(true, ~uint64_t(0), 10, 0, 10), Archive(true, ~uint64_t(0), 10, 0, 10) } },
    };
    for (const Fixture& f : fixtures) {
        // The model reads the state on the first line and then one line of five numbers per
        // archive. The order must match what it expects, which is not the order of Archive's
        // parameters alone but of the fields written here.
        std::string input = std::to_string(f.state) + "\n";
        for (const PrefetchRecord& r : f.archives)
            input += std::to_string(r.enabled ? 1 : 0) + " " + std::to_string(r.size) + " " + std::to_string(r.groupCount)
                + " " + std::to_string(r.missingFetched) + " " + std::to_string(r.missingGroups) + "\n";
        std::vector<std::string> model = GraphicsModel("prefetch", input);
        // Stops the test before model[0] to model[2] are read. The three lines answer 512, 999 and
        // 1029 in that order.
        ASSERT_EQ(model.size(), 3u) << f.name;
        host.prefetchState = f.state;
        host.records = f.archives;
        ASSERT_TRUE(Run(OpLine(512) + OpLine(999) + OpLine(1029))) << f.name;
        std::vector<int32_t> expected = { std::stoi(model[0]), std::stoi(model[1]), std::stoi(model[2]) };
        EXPECT_EQ(Ints(), expected) << f.name;
    }
}

TEST_F(ScriptOpsPrefetchTest, EdgeCasesOfTheSizesRateAndFlag)
{
    // T = 0 counts fully in the fetched size and not at all in what is left; N = 0 (T > 0) the same.
    host.prefetchState = 2;
    // Neither archive has anything left to fetch, so 10 and 6 MiB make 16 fetched, 0 left and 16
    // in total.
    host.records = { Archive(true, 10 * 1048576, 0, 0, 0), Archive(true, 6 * 1048576, 5, 0, 0) };
    ASSERT_TRUE(Run(OpLine(512) + OpLine(999) + OpLine(1029) + OpLine(671)));
    EXPECT_EQ(Ints(), (std::vector<int32_t> { 16, 0, 16, 0 }));

    // The records from above are still set, but in state 1 the total reads 0 and 671 answers 1.
    // The rate is scaled by 1024: 1.5 reads as 1536.
    host.prefetchState = 1;
    host.prefetchRate = 1.5f;
    ASSERT_TRUE(Run(OpLine(1029) + OpLine(671) + OpLine(67)));
    EXPECT_EQ(Ints(), (std::vector<int32_t> { 0, 1, 1536 }));

    // Only the operand 1 switches it on here; 2 switches it off, so the value is not simply tested
    // for being nonzero.
    ASSERT_TRUE(Run(PushLine(2) + OpLine(1189)));
    EXPECT_FALSE(host.prefetchAllowed);
    ASSERT_TRUE(Run(PushLine(1) + OpLine(1189)));
    EXPECT_TRUE(host.prefetchAllowed);

    // Without a prefetch the sizes and the rate read 0.
    host.hasPrefetch = false;
    ASSERT_TRUE(Run(OpLine(512) + OpLine(999) + OpLine(1029) + OpLine(671) + OpLine(67)));
    EXPECT_EQ(Ints(), (std::vector<int32_t> { 0, 0, 0, 0, 0 }));
}

TEST_F(ScriptOpsPrefetchTest, ProbeProgressCountsQueuedSamples)
{
    struct Case {
        int32_t result;
        size_t slots;
        size_t queued;
        int32_t percent;
    };
    // x = slots - 1 - queued, a negative x counting as complete; trunc(100 x / n + 0.5).
    // clang-format off
    const Case cases[] = {
        { 1,   0,   0, 100 },
        { 0,   5,   4,   0 },
        { 0,   5,   2,  40 },
        { 2,   5,   0,  80 },
        { 0,   5,   5, 100 },
        { 0,   3,   0,  67 },
        { 0, 100,  66,  33 },
        { 0,  70,  33,  51 },
        { 0,  70,  69,   0 },
        { 0,   8,   1,  75 },
    };
    // clang-format on
    for (const Case& c : cases) {
        host.probe = { c.result, c.slots, c.queued };
        ASSERT_TRUE(Run(OpLine(711)));
        EXPECT_EQ(Ints(), (std::vector<int32_t> { c.result, c.percent })) << c.slots << " " << c.queued;
    }
    host.hasProbe = false;
    ASSERT_TRUE(Run(OpLine(711)));
    // No probe reads the same as the first case, a result of 1 with no slots.
    EXPECT_EQ(Ints(), (std::vector<int32_t> { 1, 100 }));
}

namespace {

// A probe test that finishes with its first frame.
class OneFrameTest final : public BenchmarkTest {
public:
    explicit OneFrameTest(int32_t id)
        : m_id(id)
    {
    }
    int32_t Id() const override { return m_id; }
    bool Prepare() override { return true; }
    void Render() override {}
    // Ends the test on the first frame accounted for, whatever its time, so that one BenchmarkStep
    // uses up one sample and the progress can be predicted.
    void Account(BenchmarkResult& record, double) override
    {
        record.status = BenchmarkResult::kFinished;
        record.score = 100;
    }

private:
    int32_t m_id;
};

// Fixture and probe host in one, so a probe built on *this works on the fixture's settings,
// renderer and effects. The frame buffer and flag calls do nothing; the swap interval is kept,
// because the probe changes it for a run and has to give it back. Probes are locals of the test
// bodies and so end before the host they refer to.
class ProbeProgressTest : public kiln_test::ScriptGraphicsFixture, public HardwareProbeHost {
protected:
    GraphicsSettings& Settings() override { return *settings; }
    OptionRenderer& Renderer() override { return renderer; }
    OptionEffectSet& Effects() override { return effects; }
    std::vector<std::unique_ptr<BenchmarkTest>> CreateTests() override
    {
        std::vector<std::unique_ptr<BenchmarkTest>> tests;
        // Five tests make five samples, so each step is worth 20 percent.
        for (int32_t id : { 256, 260, 259, 258, 261 })
            tests.push_back(std::make_unique<OneFrameTest>(id));
        return tests;
    }
    bool CreateFrameBuffer(int32_t) override { return true; }
    void DestroyFrameBuffer() override {}
    void BindFrameBuffer() override {}
    int32_t SwapInterval() override { return swapInterval; }
    void SetSwapInterval(int32_t interval) override { swapInterval = interval; }
    void SetMeasuringFlags(bool) override {}
    void SetFrameRateCaps(int32_t, int32_t) override {}
    void ClearSettingsChangedFlag() override {}

    int32_t swapInterval = 1;

    std::vector<int32_t> Progress(const HardwareProbe& probe)
    {
        // The figures are taken afresh on each call, so the script sees the probe as it stands
        // after the latest step.
        host.probe = ScriptProbeFigures::Of(probe);
        if (!Run(OpLine(711)))
            return {};
        return Ints();
    }
};

} // namespace

TEST_F(ProbeProgressTest, ProgressOfARealProbeRun)
{
    HardwareProbe probe(*this);
    // A probe that was never started reads as complete, like an absent one.
    EXPECT_EQ(Progress(probe), (std::vector<int32_t> { 1, 100 }));
    probe.Start();
    // Five samples, one in hand and four queued.
    EXPECT_EQ(Progress(probe), (std::vector<int32_t> { 0, 0 }));
    probe.BenchmarkStep();
    EXPECT_EQ(Progress(probe), (std::vector<int32_t> { 0, 20 }));
    probe.BenchmarkStep();
    probe.BenchmarkStep();
    EXPECT_EQ(Progress(probe), (std::vector<int32_t> { 0, 60 }));
}

// The start operation (652) sets a run going; while it lasts another start changes nothing, so
// the swap interval given back at its end is still the one from before the run.
TEST_F(ProbeProgressTest, TheStartOperationStartsOneRunAtATime)
{
    HardwareProbe probe(*this);
    host.probeToStart = &probe;
    ASSERT_TRUE(Run(OpLine(652)));
    EXPECT_TRUE(Ints().empty()) << "the start pushes nothing";
    EXPECT_EQ(host.probeStarts, 1);
    ASSERT_EQ(probe.GetState(), HardwareProbe::State::Running);
    EXPECT_EQ(swapInterval, 0);
    EXPECT_EQ(Progress(probe), (std::vector<int32_t> { 0, 0 }));
    probe.BenchmarkStep();
    ASSERT_TRUE(Run(OpLine(652)));
    // The operation reaches the host both times; it is the running probe that stays as it was,
    // with 5 slots and its one finished sample.
    EXPECT_EQ(host.probeStarts, 2);
    EXPECT_EQ(probe.SampleSlotCount(), 5u);
    EXPECT_EQ(Progress(probe), (std::vector<int32_t> { 0, 20 })) << "the run was not started over";
    // The bound keeps a run that does not end from hanging the test; the state check after the
    // loop then reports it.
    for (int step = 0; step < 10 && probe.GetState() == HardwareProbe::State::Running; ++step)
        probe.BenchmarkStep();
    ASSERT_EQ(probe.GetState(), HardwareProbe::State::Done);
    // A second start that took effect would have found the interval at 0 and given that back
    // instead of 1.
    EXPECT_EQ(swapInterval, 1);

    // Without a probe the start does nothing and the script goes on.
    host.probeToStart = nullptr;
    ASSERT_TRUE(Run(OpLine(652) + PushLine(4)));
    EXPECT_EQ(Ints(), (std::vector<int32_t> { 4 }));
}

// The marker operation (399) hands the sprite id below and the model id above it to the host,
// whatever ids they are; with one int on the stack the script fails.
TEST_F(ScriptOpsPrefetchTest, TheMarkerOperationHandsBothIdsToTheHost)
{
    ASSERT_TRUE(Run(PushLine(12) + PushLine(-1) + OpLine(399) + PushLine(-1) + PushLine(65535) + OpLine(399) + PushLine(4)));
    EXPECT_EQ(host.markerIds, (std::vector<std::pair<int32_t, int32_t>> { { 12, -1 }, { -1, 65535 } }));
    EXPECT_EQ(Ints(), (std::vector<int32_t> { 4 })) << "both ids are taken off the stack";
    EXPECT_TRUE(RunFails(PushLine(3) + OpLine(399)));
    // The failed run did not reach the host with a half-filled pair.
    EXPECT_EQ(host.markerIds.size(), 2u);
}
