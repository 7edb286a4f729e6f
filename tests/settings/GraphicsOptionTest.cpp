/*
 * Checks how a graphics option takes, limits, reports, loads and saves its value. Each test builds
 * the settings through the fixture, after seeding the store or changing the renderer where the
 * case needs it, and then works on single options. A request passes the change hook, is clamped to
 * the range, and reaches the apply step and the listener if the value changed or the call was
 * forced. Listener reports are gathered in calls as (new, old) pairs, and effects in the fixture's
 * log. Since the load itself can leave a report waiting, tests clear what they gathered before
 * they count.
 */
#include "settings/GraphicsOption.h"

#include "GraphicsTestSupport.h"

#include <optional>
#include <utility>
#include <vector>

namespace hvn {
namespace {

using Calls = std::vector<std::pair<int32_t, int32_t>>;

class GraphicsOptionTest : public test::GraphicsFixture {
protected:
    // Installs a post-listener that records (new, old), then forgets the report of the change
    // the load made before any listener was there.
    template<typename Option>
    void Watch(Option& option)
    {
        // The generic parameters fit both signed and unsigned options, and the casts bring them to
        // one pair type.
        option.InstallPostListener([this](const auto& now, const auto& old) {
            calls.emplace_back(static_cast<int32_t>(now), static_cast<int32_t>(old));
        });
        calls.clear();
    }
    Calls calls;
};

TEST_F(GraphicsOptionTest, SetClampsTheRequestIntoTheRange)
{
    // The draw distance runs from 0 to 3, so 1000 ends at 3, -5 at 0, and 2 stays.
    struct Case {
        int32_t request;
        int32_t stored;
    };
    const Case cases[] = {
        { 1000, 3 },
        { -5,   0 },
        { 2,    2 },
    };
    auto& s = Build();
    for (const Case& c : cases) {
        s.DrawDistance().Set(c.request, renderer, effects);
        EXPECT_EQ(s.DrawDistance().GetValue(), c.stored) << c.request;
    }
}

TEST_F(GraphicsOptionTest, PercentageOptionsCompareUnsigned)
{
    auto& s = Build();
    // Taken as unsigned, -1 is 4294967295 and lies above the range, so it clamps to the maximum of
    // 200. A signed comparison would have given the minimum, 30.
    s.GameRenderScale().SetValueInt(-1, renderer, effects);
    EXPECT_EQ(s.GameRenderScale().GetValue(), 200u);
    EXPECT_FALSE(s.GameRenderScale().IsInRangeInt(-1));
    s.GameRenderScale().SetValueInt(10, renderer, effects);
    EXPECT_EQ(s.GameRenderScale().GetValue(), 30u);
}

TEST_F(GraphicsOptionTest, TheBrightnessApplyHookHearsEachAppliedValueBesideTheListener)
{
    auto& s = Build();
    Watch(s.Brightness());
    std::vector<int32_t> heard;
    s.Brightness().InstallApplyHook([&](int32_t value) { heard.push_back(value); });
    s.Brightness().Set(4, renderer, effects);
    s.Brightness().Set(0, renderer, effects);
    s.Brightness().Set(0, renderer, effects);
    // The second Set(0) changes nothing and is not heard. Nor is the value from the load: unlike a
    // listener, the hook gets no waiting report when it is installed.
    EXPECT_EQ(heard, (std::vector<int32_t> {4, 0}));
    EXPECT_EQ(calls.size(), 2u) << "the listener still hears the changes";
    // An empty function removes the hook, so the later change to 3 leaves the count at two.
    s.Brightness().InstallApplyHook({});
    s.Brightness().Set(3, renderer, effects);
    EXPECT_EQ(heard.size(), 2u);
}

TEST_F(GraphicsOptionTest, AnUnchangedValueNotifiesOnlyWhenForced)
{
    auto& s = Build();
    Watch(s.Brightness());
    // The brightness starts at 2, so this request changes nothing and stays silent. The forced one
    // reports 2 as both new and old value.
    s.Brightness().Set(2, renderer, effects);
    EXPECT_TRUE(calls.empty());
    s.Brightness().Set(2, renderer, effects, true);
    EXPECT_EQ(calls, (Calls { { 2, 2 } }));

    // Forced Apply runs too: the lighting option re-issues its effects.
    s.LightingQuality().Set(s.LightingQuality().GetValue(), renderer, effects);
    // The log must still be empty here, so that an entry found after the forced call can only come
    // from that call.
    EXPECT_TRUE(log.empty());
    s.LightingQuality().Set(s.LightingQuality().GetValue(), renderer, effects, true);
    EXPECT_FALSE(log.empty());
}

TEST_F(GraphicsOptionTest, AChangeBeforeTheListenerIsReportedOnceWithTheLatestOldValue)
{
    auto& s = Build();
    auto& option = s.RemoveRoof();
    option.Set(0, renderer, effects);
    option.Set(1, renderer, effects);
    option.Set(3, renderer, effects);
    ASSERT_TRUE(option.PendingOld().has_value());
    // Each change overwrites the waiting old value: going 0, 1, 3 leaves 1, the value just before
    // the last change. Installing the listener then delivers (3, 1) and empties the slot.
    EXPECT_EQ(*option.PendingOld(), 1);

    option.InstallPostListener([this](const int32_t& now, const int32_t& old) { calls.emplace_back(now, old); });
    EXPECT_EQ(calls, (Calls { { 3, 1 } }));
    EXPECT_FALSE(option.PendingOld().has_value());

    // A second listener has nothing left to hear.
    option.InstallPostListener([this](const int32_t& now, const int32_t& old) { calls.emplace_back(now, old); });
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(GraphicsOptionTest, InstallingOneListenerKindDropsTheOther)
{
    auto& s = Build();
    int pre = 0;
    s.Brightness().InstallPreListener([&](const int32_t&, const int32_t&) { ++pre; });
    // Installing a listener can call it at once with the change from the load, so the count starts
    // again from here.
    pre = 0;
    Watch(s.Brightness());
    s.Brightness().Set(4, renderer, effects);
    EXPECT_EQ(pre, 0);
    EXPECT_EQ(calls, (Calls { { 4, 2 } }));
}

TEST_F(GraphicsOptionTest, StepUpWrapsAndStepDownFallsToZero)
{
    struct Case {
        const char* step;
        int32_t from;
        int32_t to;
    };
    // Stepping up from 3, the maximum, wraps to 0. Stepping down does not go by one: 2 and 3 both
    // drop straight to 0, and only from 0 does it go round to 3.
    const Case cases[] = {
        { "up",   3, 0 },
        { "up",   1, 2 },
        { "down", 2, 0 },
        { "down", 0, 3 },
        { "down", 3, 0 },
    };
    auto& s = Build();
    auto& option = s.DrawDistance();
    for (const Case& c : cases) {
        option.Set(c.from, renderer, effects);
        int32_t answer = std::string(c.step) == "up" ? option.StepUp(renderer, effects) : option.StepDown(renderer, effects);
        EXPECT_EQ(answer, c.to) << c.step << " from " << c.from;
        EXPECT_EQ(option.GetValue(), c.to);
    }
    // A 1..3 option steps down to 0 clamped, which is its minimum.
    s.WindowMode().Set(3, renderer, effects);
    EXPECT_EQ(s.WindowMode().StepDown(renderer, effects), 1);
}

// Unlike the options above, volumes do not wrap. 255 stays 255 on a step up, and a step down from
// 0 leaves the value unchanged, so the listener hears nothing.
TEST_F(GraphicsOptionTest, VolumesStepByOneAndStopAtTheEnds)
{
    auto& s = Build();
    auto& volume = s.VolumeSpeech();
    volume.Set(255, renderer, effects);
    Watch(volume);
    EXPECT_EQ(volume.StepUp(renderer, effects), 255);
    volume.Set(0, renderer, effects);
    // Forgets the report of the change from 255 to 0, so that the check below sees the step alone.
    calls.clear();
    EXPECT_EQ(volume.StepDown(renderer, effects), 0);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(volume.StepUp(renderer, effects), 1);
    EXPECT_EQ(volume.StepDown(renderer, effects), 0);
}

TEST_F(GraphicsOptionTest, AvailabilityFollowsTheRangeExceptWhereAnOptionSaysOtherwise)
{
    // Set before Build(), so the options are loaded against a renderer that lacks the feature.
    renderer.capabilities.hasAnisotropicFiltering = false;
    auto& s = Build();
    EXPECT_FALSE(s.AnisotropicFiltering().IsAvailable(renderer));
    EXPECT_TRUE(s.Bloom().IsAvailable(renderer));
    // Always offered, whatever its range.
    EXPECT_TRUE(s.WindowMode().IsAvailable(renderer));
    // Depth of field needs a draw distance.
    s.DrawDistance().Set(0, renderer, effects);
    EXPECT_FALSE(s.DOF().IsAvailable(renderer));
    s.DrawDistance().Set(1, renderer, effects);
    EXPECT_TRUE(s.DOF().IsAvailable(renderer));
    // Ambient occlusion needs the renderer's normal-depth target.
    EXPECT_FALSE(s.AmbientOcclusion().IsAvailable(renderer));
    // The answer changes without building the settings again: availability is worked out from the
    // renderer's present targets at each call.
    renderer.frameTargets.insert("GBufferNormalDepth");
    EXPECT_TRUE(s.AmbientOcclusion().IsAvailable(renderer));
}

TEST_F(GraphicsOptionTest, LoadNotifiesEvenWhenTheValueIsUnchanged)
{
    // The stored value equals the default, so the report of (2, 2) comes from the load itself and
    // not from a change. A plain Set(2) would be silent.
    Seed({ { "Brightness", 2 } });
    auto& s = Build();
    Watch(s.Brightness());
    s.Brightness().Load(false, renderer, effects);
    EXPECT_EQ(calls, (Calls { { 2, 2 } }));
}

TEST_F(GraphicsOptionTest, LoadWithIgnoreStoredTakesTheDefaultButStillReadsTheCeiling)
{
    Seed({ { "Bloom", 3 }, { "Bloom_MaxLower", 2 }, { "Shadows", 0 } });
    auto& s = Build();
    // The stored 3 is passed over for the default of 1, yet the ceiling of 2 is still read. The
    // normal load below takes 3 although it is above that ceiling, so the ceiling does not limit
    // the value.
    s.Bloom().Load(true, renderer, effects);
    EXPECT_EQ(s.Bloom().GetValue(), 1);
    EXPECT_EQ(s.Bloom().MaxLower(), 2);
    s.Bloom().Load(false, renderer, effects);
    EXPECT_EQ(s.Bloom().GetValue(), 3);
    // An absent ceiling key means the maximum.
    EXPECT_EQ(s.Shadows().MaxLower(), 1);
}

TEST_F(GraphicsOptionTest, AVetoedLoadKeepsTheValueAndNotifiesNothing)
{
    // Texturing stays off, or it would pull ground blending back on.
    Seed({ { "GroundBlending", 0 }, { "GroundBlending_MaxLower", 0 }, { "Texturing", 0 }, { "Version", 8 } });
    auto& s = Build();
    ASSERT_EQ(s.GroundBlending().GetValue(), 0);
    // Moves the value away from the stored 0 before the hook is in place, so the load has a change
    // to ask about and this call is not among the recorded requests.
    s.GroundBlending().Set(1, renderer, effects);
    std::vector<int32_t> asked;
    s.GroundBlending().InstallChangeHook([&](int32_t requested) {
        asked.push_back(requested);
        return false;
    });
    Watch(s.GroundBlending());
    s.GroundBlending().Load(false, renderer, effects);
    EXPECT_EQ(s.GroundBlending().GetValue(), 1);
    EXPECT_EQ(s.GroundBlending().MaxLower(), 0);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(log.empty());
    // A run-time change is refused the same way, with the unclamped request.
    s.GroundBlending().Set(-7, renderer, effects);
    EXPECT_EQ(s.GroundBlending().GetValue(), 1);
    // The load asked with the stored 0 and the run-time call with -7. Had clamping come first, the
    // second entry would be 0.
    EXPECT_EQ(asked, (std::vector<int32_t> { 0, -7 }));
}

TEST_F(GraphicsOptionTest, SaveWritesTheValueAndTheCeiling)
{
    auto& s = Build();
    s.Bloom().Set(3, renderer, effects);
    s.Bloom().SetMaxLower(2);
    s.Bloom().Save();
    // Both start at 0, which differs from the expected 3 and 2, so the numbers must come from the
    // store. The value and its ceiling are saved under separate keys, the second with "_MaxLower"
    // added to the name.
    int32_t value = 0;
    int32_t ceiling = 0;
    EXPECT_TRUE(s.Store().GetInt("Bloom", value));
    EXPECT_TRUE(s.Store().GetInt("Bloom_MaxLower", ceiling));
    EXPECT_EQ(value, 3);
    EXPECT_EQ(ceiling, 2);
}

}
}
