/*
 * Builds the engine's fixed tree of mixer groups on a scripted output and checks its shape and the
 * volumes that come out of it. A volume starts in the fixture's array, is copied into a group when
 * the mixer polls its sources, and is then multiplied with the volumes of the group's ancestors
 * when the engine is asked for it. A changed array value therefore shows only after the next poll.
 * Tests that need the full tree configure it themselves, and the others work with the root and
 * groups they add by hand.
 */
#include "audio/engine/AudioEngine.h"
#include "audio/engine/Mixer.h"
#include "audio/engine/MixerGroup.h"

#include "audio/engine/ScriptedDecoderSlot.h"

#include <gtest/gtest.h>

#include <memory>

namespace hvn {
namespace {

class ConfiguredEngine : public testing::Test {
protected:
    void SetUp() override
    {
        output = std::make_shared<test::ScriptedOutput>();
        output->CreateMixer(AudioOutputConfig{});
        engine.SetOutput(output);
    }

    // Each source captures its index by value but reads the array through the fixture when it is
    // called, so a test can change a volume after the groups have been configured.
    AudioEngine::VolumeSources Sources()
    {
        AudioEngine::VolumeSources sources;
        for (size_t i = 0; i < sources.size(); ++i)
            sources[i] = [this, i] { return volumes[i]; };
        return sources;
    }

    std::shared_ptr<test::ScriptedOutput> output;
    AudioEngine engine;
    // Entries 0 to 4 feed groups 1 to 5, so entry 3 is the volume of group 4.
    float volumes[5] = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
};

TEST_F(ConfiguredEngine, GroupVolumesAreZeroBeforeConfigurationAndForUnknownIds)
{
    EXPECT_EQ(engine.GetGroupVolume(15), 0.0f);
    EXPECT_EQ(engine.GetGroupVolume(0), 1.0f); // the root exists from the start
    ASSERT_TRUE(engine.ConfigureGroups(Sources()));
    // The ids run from 0 to 15, so 16 is the first one past the tree.
    EXPECT_EQ(engine.GetGroupVolume(16), 0.0f);
    EXPECT_EQ(engine.GetGroupVolume(-1), 0.0f);
    AudioEngine empty;
    // An engine without an output has no mixer to ask, so even the root reads as zero and
    // configuring is refused.
    EXPECT_EQ(empty.GetGroupVolume(0), 0.0f);
    EXPECT_FALSE(empty.ConfigureGroups(Sources()));
}

TEST_F(ConfiguredEngine, TheFixedTreeInTableOrder)
{
    ASSERT_TRUE(engine.ConfigureGroups(Sources()));
    Mixer& mixer = *output->GetMixer();
    ASSERT_EQ(mixer.GroupCount(), 16u);
    struct Case {
        int32_t id;
        int32_t parent;
        float rankWeight;
        bool hasSource;
    };
    // Just the five groups directly under the root have a volume source. With the root, the 15
    // rows make the 16 groups counted above.
    const Case cases[] = {
        {1, 0, 0.2f, true},   {2, 0, 1.0f, true},   {3, 0, 1.0f, true},   {4, 0, 0.8f, true},
        {5, 0, 1.0f, true},   {6, 1, 1.0f, false},  {10, 1, 1.0f, false}, {9, 1, 1.0f, false},
        {11, 1, 1.0f, false}, {12, 1, 1.0f, false}, {7, 2, 1.0f, false},  {13, 4, 1.0f, false},
        {15, 13, 1.0f, false}, {14, 13, 1.0f, false}, {8, 5, 1.0f, false},
    };
    for (const Case& c : cases) {
        std::shared_ptr<MixerGroup> group = mixer.FindGroup(c.id);
        ASSERT_TRUE(group) << c.id;
        ASSERT_TRUE(group->Parent()) << c.id;
        EXPECT_EQ(group->Parent()->Id(), c.parent) << c.id;
        EXPECT_EQ(group->RankWeight(), c.rankWeight) << c.id;
        EXPECT_EQ(group->HasVolumeSource(), c.hasSource) << c.id;
        EXPECT_EQ(group->SampleRate(), 44100) << c.id;
    }
}

TEST_F(ConfiguredEngine, ChainVolumesMultiplyDownTheTreeClampedAtEveryLevel)
{
    ASSERT_TRUE(engine.ConfigureGroups(Sources()));
    Mixer& mixer = *output->GetMixer();
    struct Case {
        float sourceVolumes[5];
        float group13;
        int32_t id;
        float expected;
    };
    // The third and fourth rows fix where clamping happens. In the third, clamping just the final
    // product would give 3 * 0.5 = 1.5, so 1 instead of 0.5. In the fourth, clamping group 13's
    // own 4 before multiplying would give 0.5 instead of 1.
    const Case cases[] = {
        {{1, 1, 1, 0.5f, 1}, 1.0f, 15, 0.5f},    // group 4 at 0.5, group 13 at 1
        {{1, 1, 1, 0.5f, 1}, 0.5f, 14, 0.25f},
        {{1, 1, 1, 3.0f, 1}, 0.5f, 15, 0.5f},    // 3 is clamped to 1 before it reaches 13
        {{1, 1, 1, 0.5f, 1}, 4.0f, 15, 1.0f},    // 13: 4 times 0.5 is clamped to 1
        {{0.3f, 1, 1, 1, 1}, 1.0f, 12, 0.3f},
        {{1, 1, 1, 1, -2.0f}, 1.0f, 8, 0.0f},    // below 0 clamps to 0
        {{1, 0.6f, 1, 1, 1}, 1.0f, 7, 0.6f},
    };
    for (const Case& c : cases) {
        for (int i = 0; i < 5; ++i)
            volumes[i] = c.sourceVolumes[i];
        mixer.PollVolumeSources();
        // Group 13 has no source, so its volume is set by hand, and again for every row because
        // the rows share one mixer.
        mixer.FindGroup(13)->SetUserVolume(c.group13);
        EXPECT_FLOAT_EQ(engine.GetGroupVolume(c.id), c.expected) << c.id << " under " << c.group13;
    }
}

TEST_F(ConfiguredEngine, IsInGroupFollowsTheAncestors)
{
    ASSERT_TRUE(engine.ConfigureGroups(Sources()));
    std::shared_ptr<MixerGroup> group14 = output->GetMixer()->FindGroup(14);
    // A group counts as being in itself, and the walk goes 14, 13, 4, 0. Group 15 shares the
    // parent 13 but is no ancestor.
    for (int32_t id : {14, 13, 4, 0})
        EXPECT_TRUE(group14->IsInGroup(id)) << id;
    for (int32_t id : {15, 1, 5, 8})
        EXPECT_FALSE(group14->IsInGroup(id)) << id;
}

TEST_F(ConfiguredEngine, AddingAnExistingIdKeepsTheFirstGroup)
{
    Mixer& mixer = *output->GetMixer();
    mixer.AddGroup(1, 44100, 0, [] { return 0.25f; }, 0.2f);
    std::shared_ptr<MixerGroup> first = mixer.FindGroup(1);
    mixer.AddGroup(1, 22050, 99, [] { return 0.9f; }, 0.7f);
    ASSERT_TRUE(engine.ConfigureGroups(Sources())); // adds 1 again among the others
    EXPECT_EQ(mixer.FindGroup(1), first);
    EXPECT_EQ(first->RankWeight(), 0.2f);
    EXPECT_EQ(first->SampleRate(), 44100);
    mixer.PollVolumeSources();
    // 0.25 comes from the first source; the second would have given 0.9 and the fixture's array
    // 1.0.
    EXPECT_EQ(first->UserVolume(), 0.25f);
    EXPECT_EQ(mixer.GroupCount(), 16u);
}

TEST_F(ConfiguredEngine, AGroupWithAnUnknownParentHasNone)
{
    Mixer& mixer = *output->GetMixer();
    mixer.AddGroup(40, 44100, 77, nullptr, 1.0f);
    std::shared_ptr<MixerGroup> orphan = mixer.FindGroup(40);
    ASSERT_TRUE(orphan);
    EXPECT_FALSE(orphan->Parent());
    orphan->SetUserVolume(1.5f);
    // With no parent to multiply by, the chain volume is the group's own volume, still clamped:
    // 1.5 becomes 1.
    EXPECT_EQ(orphan->GetChainVolume(), 1.0f);
    orphan->SetUserVolume(0.4f);
    EXPECT_FLOAT_EQ(engine.GetGroupVolume(40), 0.4f);
}

} // namespace
} // namespace hvn
