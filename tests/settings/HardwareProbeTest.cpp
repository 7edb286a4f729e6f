/*
 * Checks the hardware probe, which runs benchmark tests, turns their scores into a recommended
 * preset and applies it to the settings. The fixture itself is the host the probe calls: it
 * supplies the scripted tests and notes frame buffer, flag and frame rate calls in the same trace
 * the tests write their renders to, so order can be compared across both. A run goes from Idle
 * through Start to Running, through repeated BenchmarkStep calls to Done, and back to Idle with
 * ApplyResults. Settings must be built before a probe is started, and scripted scores and frame
 * counts must be set before that too.
 */
#include "settings/HardwareProbe.h"

#include "GraphicsTestSupport.h"

#include <map>
#include <vector>

namespace hvn {
namespace {

// A benchmark test that finishes after a set number of frames with a set score.
class ScriptedTest final : public BenchmarkTest {
public:
    // The trace is held by reference and belongs to the fixture, so it has to outlive the test
    // objects. The probes are locals of the test bodies and are gone before the fixture is.
    ScriptedTest(int32_t id, int32_t score, int frames, bool prepares, std::vector<std::string>& trace)
        : m_id(id)
        , m_score(score)
        , m_frames(frames)
        , m_prepares(prepares)
        , m_trace(trace)
    {
    }
    int32_t Id() const override { return m_id; }
    // Returning false here is how a test makes the whole run cancel.
    bool Prepare() override { return m_prepares; }
    void Render() override { m_trace.push_back("render " + std::to_string(m_id)); }
    // Counts one frame per call and writes the status and score only when the scripted number is
    // reached. With 2 frames, the first call leaves the record unfinished and the second finishes
    // it.
    void Account(BenchmarkResult& record, double elapsedSeconds) override
    {
        EXPECT_GE(elapsedSeconds, 0.0);
        EXPECT_EQ(record.testId, m_id);
        // The comparison also holds for later frames, because a finished test keeps being rendered
        // and accounted while others run beside it.
        if (++m_rendered >= m_frames) {
            record.status = BenchmarkResult::kFinished;
            record.score = m_score;
        }
    }

private:
    int32_t m_id;
    int32_t m_score;
    int m_frames;
    bool m_prepares;
    int m_rendered = 0;
    std::vector<std::string>& m_trace;
};

class HardwareProbeTest : public test::GraphicsFixture, public HardwareProbeHost {
protected:
    // Dereferences the fixture's pointer, so Build must have run before the probe asks for the
    // settings.
    GraphicsSettings& Settings() override { return *settings; }
    OptionRenderer& Renderer() override { return renderer; }
    OptionEffectSet& Effects() override { return effects; }
    std::vector<std::unique_ptr<BenchmarkTest>> CreateTests() override
    {
        std::vector<std::unique_ptr<BenchmarkTest>> tests;
        // This order, and not the numeric one, is the order in which tests join a run. An id
        // without a scripted score gets 0, and one without a frame count finishes after a single
        // frame. No id equals the default failingTest of -1, so by default they all prepare.
        for (int32_t id : { 256, 260, 259, 258, 261 })
            tests.push_back(std::make_unique<ScriptedTest>(id, scores[id], frames[id] > 0 ? frames[id] : 1, id != failingTest, trace));
        return tests;
    }
    bool CreateFrameBuffer(int32_t size) override
    {
        trace.push_back("create " + std::to_string(size));
        return true;
    }
    void DestroyFrameBuffer() override { trace.push_back("destroy"); }
    void BindFrameBuffer() override { }
    int32_t SwapInterval() override { return swapInterval; }
    // Keeps the value instead of tracing it, so a test can see both the change during a run and
    // the return to 1 afterwards.
    void SetSwapInterval(int32_t interval) override { swapInterval = interval; }
    void SetMeasuringFlags(bool on) override { trace.push_back(on ? "flags on" : "flags off"); }
    void SetFrameRateCaps(int32_t foreground, int32_t background) override
    {
        trace.push_back("caps " + std::to_string(foreground) + " " + std::to_string(background));
    }
    void ClearSettingsChangedFlag() override { trace.push_back("settings flag cleared"); }

    // Runs steps until the run is done; false when it never ends.
    bool RunToDone(HardwareProbe& probe)
    {
        // The limit turns a run that never finishes into a failed check instead of a hanging test.
        for (int step = 0; step < 100; ++step) {
            if (probe.GetState() == HardwareProbe::State::Done)
                return true;
            probe.BenchmarkStep();
        }
        return probe.GetState() == HardwareProbe::State::Done;
    }

    std::map<int32_t, int32_t> scores;
    std::map<int32_t, int> frames;
    int32_t failingTest = -1;
    int32_t swapInterval = 1;
    std::vector<std::string> trace;
};

// Builds finished results directly from a map of scores, so recommendations can be checked without
// running a benchmark.
BenchmarkResults Scores(std::map<int32_t, int32_t> byId)
{
    BenchmarkResults results;
    for (const auto& [id, score] : byId) {
        BenchmarkResult& record = results.FindOrInsert(id);
        record.score = score;
        record.status = BenchmarkResult::kFinished;
    }
    return results;
}

TEST(BenchmarkResultsTest, KeepsRecordsSortedAndSumsMissingIdsAsZero)
{
    BenchmarkResults results;
    results.FindOrInsert(261).score = 5;
    results.FindOrInsert(256).score = 7;
    results.FindOrInsert(259).score = 11;
    // Asking for an id that exists returns its record: 256 goes from 7 to 8 and the count stays at
    // three.
    results.FindOrInsert(256).score += 1;
    ASSERT_EQ(results.Records().size(), 3u);
    EXPECT_EQ(results.Records()[0].testId, 256);
    EXPECT_EQ(results.Records()[2].testId, 261);
    EXPECT_EQ(results.SumScores({ 256, 261 }), 13);
    // Ids 257 and 0 have no record and add nothing, so the sum is just the 8 from 256.
    EXPECT_EQ(results.SumScores({ 256, 257, 0 }), 8);
    // The records have scores but no finished status, so a score alone does not make a test count
    // as finished.
    EXPECT_FALSE(results.AllFinished());
    // A runaway score saturates instead of wrapping into a low level.
    results.FindOrInsert(260).score = INT32_MAX;
    EXPECT_EQ(results.SumScores({ 256, 260 }), INT32_MAX);
}

TEST_F(HardwareProbeTest, RecommendationsFollowTheScoreLadders)
{
    using P = GraphicsPreset;
    // The drawDistance here is the current setting given to Recommend as input, while
    // P::DrawDistance in expected is the level it returns. Only the fields listed in a row are
    // checked.
    struct Case {
        const char* name;
        std::map<int32_t, int32_t> scores;
        int32_t drawDistance;
        std::map<P::Field, int32_t> expected;
    };
    // Mode and quality climb as one ladder, so quality can fall when the mode rises: 200 + 21 =
    // 221 gives mode 1 with quality 3, while 200 + 51 = 251 gives mode 2 with quality 0. The two
    // fast rows share their scores and differ only in view distance, and depth of field drops from
    // 1 to 0 at the shorter one. Without results everything listed is 0 except ground decor.
    const Case cases[] = {
        { "no results", {}, 3,
          { { P::AntialiasingMode, 0 }, { P::AntialiasingQuality, 0 }, { P::AnisotropicFiltering, 0 }, { P::Bloom, 0 },
            { P::Reflections, 0 }, { P::LightingQuality, 0 }, { P::SmoothClipFade, 0 }, { P::Texturing, 0 },
            { P::Shadows, 0 }, { P::ShadowQuality, 0 }, { P::CanopyCutout, 0 }, { P::DOF, 0 }, { P::DrawDistance, 0 },
            { P::VolumetricLighting, 0 }, { P::AmbientOcclusion, 0 }, { P::EntityHighlights, 0 }, { P::GroundDecor, 1 } } },
        { "sum 251", { { 256, 200 }, { 261, 51 } }, 1,
          { { P::AntialiasingMode, 2 }, { P::AntialiasingQuality, 0 }, { P::DOF, 0 }, { P::EntityHighlights, 1 } } },
        { "sum 221", { { 256, 200 }, { 261, 21 } }, 1,
          { { P::AntialiasingMode, 1 }, { P::AntialiasingQuality, 3 } } },
        { "fast", { { 256, 1000 }, { 261, 1001 } }, 2,
          { { P::AntialiasingMode, 2 }, { P::AntialiasingQuality, 3 }, { P::AnisotropicFiltering, 3 }, { P::Bloom, 3 },
            { P::Reflections, 3 }, { P::LightingQuality, 3 }, { P::SmoothClipFade, 1 }, { P::Texturing, 1 },
            { P::Shadows, 1 }, { P::ShadowQuality, 3 }, { P::CanopyCutout, 1 }, { P::DOF, 1 }, { P::DrawDistance, 3 },
            { P::VolumetricLighting, 4 }, { P::AmbientOcclusion, 2 }, { P::EntityHighlights, 1 } } },
        { "fast, short view", { { 256, 1000 }, { 261, 1001 } }, 1, { { P::DOF, 0 } } },
        { "middling", { { 256, 100 }, { 261, 51 }, { 259, 60 }, { 260, 40 } }, 2,
          { { P::AntialiasingMode, 1 }, { P::AntialiasingQuality, 1 }, { P::AnisotropicFiltering, 0 }, { P::Bloom, 1 },
            { P::Reflections, 1 }, { P::LightingQuality, 0 }, { P::SmoothClipFade, 1 }, { P::Texturing, 0 },
            { P::Shadows, 1 }, { P::ShadowQuality, 0 }, { P::CanopyCutout, 0 }, { P::DOF, 0 }, { P::DrawDistance, 0 },
            { P::VolumetricLighting, 0 }, { P::AmbientOcclusion, 0 }, { P::EntityHighlights, 1 } } },
        { "thresholds", { { 256, 49 }, { 260, 91 }, { 259, 120 } }, 2,
          { { P::EntityHighlights, 0 }, { P::SmoothClipFade, 1 }, { P::Texturing, 0 }, { P::CanopyCutout, 1 },
            { P::LightingQuality, 0 } } },
    };
    auto& s = Build();
    for (const Case& c : cases) {
        // Recommend reads the current view distance from the settings, so it is set anew for each
        // row.
        s.DrawDistance().Set(c.drawDistance, renderer, effects);
        GraphicsPreset preset = HardwareProbe::Recommend(s, Scores(c.scores));
        for (const auto& [field, level] : c.expected)
            EXPECT_EQ(preset[field], level) << c.name << " field " << field;
    }
}

TEST_F(HardwareProbeTest, ARunAddsTestsOneAtATimeAndRestoresWhatItChanged)
{
    auto& s = Build();
    frames = { { 256, 2 }, { 260, 1 }, { 259, 1 }, { 258, 1 }, { 261, 3 } };
    HardwareProbe probe(*this);
    // Without a run in progress the value is 100, so it does not by itself prove that a benchmark
    // has taken place.
    EXPECT_EQ(probe.ProgressPercent(), 100);
    probe.Start();
    ASSERT_EQ(probe.GetState(), HardwareProbe::State::Running);
    // The swap interval is 0 during a run, so frames are not held back to the display's refresh.
    EXPECT_EQ(swapInterval, 0);
    // The first of five tests has joined, which makes 20 percent before it has rendered a frame.
    EXPECT_EQ(probe.ProgressPercent(), 20);

    trace.clear();
    probe.BenchmarkStep(); // 256 not finished yet
    probe.BenchmarkStep(); // 256 finished: 260 joins
    probe.BenchmarkStep(); // both run; 260 finished: 259 joins
    // The frame rate caps are lifted again at every step, ahead of the renders. Test 260 joins at
    // the end of the second step, so it first renders in the third, where the finished 256 still
    // renders too.
    EXPECT_EQ(trace, (std::vector<std::string> { "caps 0 0", "render 256", "caps 0 0", "render 256", "caps 0 0",
                         "render 256", "render 260" }));
    // Three of the five tests have joined by now, so 3 / 5 gives 60 even though 259 has not
    // rendered yet.
    EXPECT_EQ(probe.ProgressPercent(), 60);
    // A second start while running changes nothing.
    probe.Start();
    EXPECT_EQ(probe.ProgressPercent(), 60);

    trace.clear();
    ASSERT_TRUE(RunToDone(probe));
    EXPECT_EQ(trace.back(), "settings flag cleared");
    EXPECT_EQ(swapInterval, 1);
    // The trace was cleared in mid-run, so this entry comes from the later steps and shows the
    // caps going back to the values in the settings.
    EXPECT_NE(std::find(trace.begin(), trace.end(), "caps " + std::to_string(s.MaxForegroundFps().GetValue()) + " "
                            + std::to_string(s.MaxBackgroundFps().GetValue())),
        trace.end());
    EXPECT_NE(std::find(trace.begin(), trace.end(), "flags on"), trace.end());
    EXPECT_EQ(probe.Results().Records().size(), 5u);
}

TEST_F(HardwareProbeTest, LoadingProgressCountsTestsFinishedBeforeTheRunningOne)
{
    Build();
    frames = { { 256, 2 }, { 260, 1 }, { 259, 1 }, { 258, 1 }, { 261, 3 } };
    HardwareProbe probe(*this);
    EXPECT_EQ(probe.AutoConfigProgress(), 0.0f);
    probe.Start();
    // Four of five still pending: nothing finished yet, not a wrapped count shown as 100.
    EXPECT_EQ(probe.AutoConfigProgress(), 0.0f);
    probe.BenchmarkStep();
    probe.BenchmarkStep(); // 260 joins
    // Test 256 is finished and 260 is running, so 1 / 5 gives 20. ProgressPercent counts the
    // running test as well and is one test ahead.
    EXPECT_FLOAT_EQ(probe.AutoConfigProgress(), 20.0f);
    probe.BenchmarkStep(); // 259 joins
    EXPECT_FLOAT_EQ(probe.AutoConfigProgress(), 40.0f);
    ASSERT_TRUE(RunToDone(probe));
    // The last test to join is never counted as being before the running one, so a completed run
    // ends at 80 and not at 100.
    EXPECT_FLOAT_EQ(probe.AutoConfigProgress(), 80.0f);
}

TEST_F(HardwareProbeTest, ApplyingResultsSetsThePresetAndSettlesCeilings)
{
    auto& s = Build();
    // Scores are set before the probe exists because CreateTests copies them into the test
    // objects. Tests not listed score 0, and the sum is 2001.
    scores = { { 256, 1000 }, { 261, 1001 } };
    // These starting values all differ from what applying the results should leave, so each check
    // below shows a real change.
    s.MaxForegroundFps().Set(200, renderer, effects);
    s.MaxBackgroundFps().Set(30, renderer, effects);
    s.VSync().Set(2, renderer, effects);
    s.AutoSetup().Set(4, renderer, effects);
    s.DrawDistance().Set(3, renderer, effects);
    HardwareProbe probe(*this);

    // Nothing happens before the run is done.
    probe.ApplyResults();
    EXPECT_EQ(s.VSync().GetValue(), 2);
    probe.Start();
    // The run has started but is not done, so this call must do nothing, just like the one in
    // Idle.
    probe.ApplyResults();
    EXPECT_EQ(s.VSync().GetValue(), 2);

    ASSERT_TRUE(RunToDone(probe));
    probe.ApplyResults();
    // Applying uses up the results: the probe returns to Idle and the records are cleared, so they
    // have to be read before this call.
    EXPECT_EQ(probe.GetState(), HardwareProbe::State::Idle);
    EXPECT_TRUE(probe.Results().Records().empty());
    EXPECT_EQ(s.MaxForegroundFps().GetValue(), 70);
    EXPECT_EQ(s.MaxBackgroundFps().GetValue(), 15);
    EXPECT_EQ(s.VSync().GetValue(), 0);
    EXPECT_EQ(s.AutoSetup().GetValue(), 0);
    EXPECT_EQ(s.AntialiasingMode().GetValue(), 2);
    EXPECT_EQ(s.ShadowQuality().GetValue(), 3);
    EXPECT_EQ(s.DOF().GetValue(), 1);
    EXPECT_EQ(s.GroundDecor().GetValue(), 1);
    // The ceilings settle on the values just applied, such as 2 for the antialiasing mode and 70
    // for the foreground frame rate.
    EXPECT_EQ(s.AntialiasingMode().MaxLower(), 2);
    EXPECT_EQ(s.ShadowQuality().MaxLower(), 3);
    EXPECT_EQ(s.Texturing().MaxLower(), 1);
    EXPECT_EQ(s.MaxForegroundFps().MaxLower(), 70);
    EXPECT_EQ(s.GroundBlending().MaxLower(), 1);
    // Options outside the list keep their ceilings.
    EXPECT_EQ(s.Brightness().MaxLower(), 4);
    // A finished run ends its trace with the settings flag, so the frame buffer is released by
    // applying the results and not by the last step.
    EXPECT_EQ(trace.back(), "destroy");

    // Applying again in Idle changes nothing.
    s.Bloom().Set(0, renderer, effects);
    probe.ApplyResults();
    EXPECT_EQ(s.Bloom().GetValue(), 0);
}

TEST_F(HardwareProbeTest, ATestThatFailsToPrepareCancelsTheRun)
{
    (void)Build();
    // Test 259 is third in the list, yet the trace below has no render at all. Preparation of the
    // tests therefore comes before the first frame, and a failure releases the frame buffer and
    // leaves the swap interval at 1.
    failingTest = 259;
    HardwareProbe probe(*this);
    probe.Start();
    EXPECT_EQ(probe.GetState(), HardwareProbe::State::Idle);
    EXPECT_EQ(swapInterval, 1);
    EXPECT_EQ(trace, (std::vector<std::string> { "create 2048", "destroy" }));
    EXPECT_EQ(probe.ProgressPercent(), 100);
}

TEST_F(HardwareProbeTest, DeviceLossDuringARunRebuildsTheFrameBuffer)
{
    (void)Build();
    HardwareProbe probe(*this);
    // There is no frame buffer to release before a run, so losing the device in Idle must not
    // reach the host.
    probe.OnDeviceLost();
    EXPECT_TRUE(trace.empty());
    probe.Start();
    trace.clear();
    probe.OnDeviceLost();
    probe.OnDeviceRestored();
    EXPECT_EQ(trace, (std::vector<std::string> { "destroy", "create 2048" }));
    // The run continues to its end with the rebuilt frame buffer and does not need a new start.
    ASSERT_TRUE(RunToDone(probe));
}

}
}
