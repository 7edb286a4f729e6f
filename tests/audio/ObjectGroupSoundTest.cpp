// An object group's ambient sounds through the real audio manager: the looping sound started once
// and again after its voice went, the one-shots at the delays drawn for them.
#include "AudioTestSupport.h"

#include "audio/AudioManager.h"
#include "audio/AudioVoice.h"
#include "audio/Sound.h"
#include "core/Matrix44.h"
#include "scene/ObjectGroupEntity.h"
#include "scene/SceneNode.h"
#include "scene/SoundEmitterBackend.h"

#include <gtest/gtest.h>

#include <memory>

namespace hvn {
namespace {

constexpr int32_t kLoop = 5;
constexpr int32_t kShot = 6;

class ObjectGroupSoundTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int32_t id : {kLoop, kShot}) {
            harness.AddWhole(id);
            std::shared_ptr<Sound> sound = harness.manager->GetOrLoadSound(id, false);
            harness.Updates(1);
            harness.DeliverFrames(harness.output->ClaimedSlot(), 100, 20000, 1, 0.5f);
            harness.Updates(1);
            ASSERT_EQ(sound->State(), Sound::kReady);
        }
        harness.manager->SetListener(0, 0, 0, 0);
        node = AllocateSceneNode();
    }
    void TearDown() override
    {
        group = {};
        SceneNode::Release(node);
    }

    // The voices in the group's slots playing `id`.
    std::vector<AudioVoice*> Voices(int32_t id) const
    {
        std::vector<AudioVoice*> out;
        for (size_t i = 0; i < SoundEmitter::kSlotCount; ++i) {
            EmitterVoiceInfo info;
            if (group->Slot(i) != nullptr && harness.manager->DescribeVoice(group->Slot(i), info) &&
                info.soundId == id)
                out.push_back(group->Slot(i));
        }
        return out;
    }

    test::ManagerHarness harness;
    SceneNode* node { nullptr };
    SharedPtr<ObjectGroupEntity> group;
};

TEST_F(ObjectGroupSoundTest, LoopOnceOneShotsAtTheirDelays)
{
    group = ObjectGroupEntity::Create(node, SceneRef {}, 0, 0, {}, {});
    node->owner = group.Get();
    GroupSoundEntry loop;
    loop.loopingSoundId = kLoop;
    loop.volume = 200;
    loop.outerDistance = 6;
    GroupSoundEntry shots;
    shots.candidates = {kShot};
    shots.flags = SoundEmitter::kNotPositional;
    shots.volume = 100;
    // A span of one: every delay drawn is 5 ticks.
    shots.delayLow = 5;
    shots.delayHigh = 6;
    group->sounds = {loop, shots};

    group->Update(nullptr, 100, Matrix44 {});
    ASSERT_EQ(Voices(kLoop).size(), 1u);
    EXPECT_EQ(Voices(kShot).size(), 1u) << "the first update plays a one-shot at once";
    AudioVoice* firstLoop = Voices(kLoop)[0];
    EXPECT_EQ(group->soundTimers[1], 5);
    for (int32_t tick = 101; tick < 105; ++tick) {
        group->Update(nullptr, tick, Matrix44 {});
        EXPECT_EQ(Voices(kLoop).size(), 1u) << tick;
        EXPECT_EQ(Voices(kShot).size(), 1u) << tick << ": not before the delay";
    }
    group->Update(nullptr, 105, Matrix44 {});
    EXPECT_EQ(Voices(kShot).size(), 2u) << "the next one-shot after 5 ticks";
    EXPECT_EQ(Voices(kLoop).size(), 1u);
    EXPECT_EQ(Voices(kLoop)[0], firstLoop) << "the loop is not started again";

    // The loop's voice goes: the next update hands it over and starts the sound again.
    harness.manager->StopVoiceInSlot(*group, firstLoop);
    harness.Updates(2);
    group->Update(nullptr, 106, Matrix44 {});
    group->Update(nullptr, 107, Matrix44 {});
    ASSERT_EQ(Voices(kLoop).size(), 1u);
    EmitterVoiceInfo info;
    ASSERT_TRUE(harness.manager->DescribeVoice(Voices(kLoop)[0], info));
    EXPECT_NE(info.state, EmitterVoiceInfo::kStopping) << "a fresh voice";
}

} // namespace
} // namespace hvn
