// What an emitter learns of and does to the voices in its slots through the audio manager: the
// sound id, kind, state and gain of a voice, a stop, a fade-out, and voices the manager does not
// know.
#include "AudioTestSupport.h"

#include "audio/AudioManager.h"
#include "audio/AudioVoice.h"
#include "audio/Sound.h"
#include "scene/SceneEntity.h"
#include "scene/SceneNode.h"
#include "scene/SoundEmitterBackend.h"

#include <gtest/gtest.h>

#include <memory>

namespace hvn {
namespace {

constexpr int32_t kSound = 5;

// Gives each test a manager with one sound ready to play, the listener at the origin and a scene
// node to build an entity on.
class EmitterVoiceQueryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        harness.AddWhole(kSound);
        std::shared_ptr<Sound> sound = harness.manager->GetOrLoadSound(kSound, false);
        // The order matters: the first update lets the requested sound claim an output slot, the
        // frames are delivered into that slot, and the second update brings the sound to ready.
        harness.Updates(1);
        harness.DeliverFrames(harness.output->ClaimedSlot(), 100, 20000, 1, 0.5f);
        harness.Updates(1);
        ASSERT_EQ(sound->State(), Sound::kReady);
        harness.manager->SetListener(0, 0, 0, 0);
        node = AllocateSceneNode();
    }
    // An entity local to the test body is destroyed before this runs, so the node outlives it.
    void TearDown() override { SceneNode::Release(node); }

    test::ManagerHarness harness;
    SceneNode* node { nullptr };
};

TEST_F(EmitterVoiceQueryTest, DescribeStopAndFadeTheEmittersOwnVoices)
{
    SceneEntity entity(node, SceneRef {}, 0, 0);
    node->owner = &entity;
    const float at[3] {0.0f, 0.0f, 0.0f};
    entity.PlaySound(kSound, 128, SoundEmitter::kNotPositional, 0, 0, at, -1, 15, 1, 0, 256);
    entity.PlaySound(kSound, 255, SoundEmitter::kNotPositional, 0, 0, at, 0, 14, 2, 0, 256);
    ASSERT_NE(entity.Slot(0), nullptr);
    ASSERT_NE(entity.Slot(1), nullptr);
    SoundEmitterBackend& backend = *harness.manager;

    EmitterVoiceInfo info;
    ASSERT_TRUE(backend.DescribeVoice(entity.Slot(0), info));
    EXPECT_EQ(info.soundId, kSound);
    EXPECT_EQ(info.kind, 1);
    // The volume of 128 out of 255 comes back as a gain of about 0.502.
    EXPECT_NEAR(info.gain, 128.0f / 255.0f, 1e-6f);

    backend.StopVoiceInSlot(entity, entity.Slot(1));
    // Stopping does not empty the slot at once: the voice can still be described, now as stopping.
    ASSERT_TRUE(backend.DescribeVoice(entity.Slot(1), info));
    EXPECT_EQ(info.state, EmitterVoiceInfo::kStopping);

    harness.Updates(1);
    backend.FadeOutEmitterVoice(entity, entity.Slot(0));
    ASSERT_TRUE(backend.DescribeVoice(entity.Slot(0), info));
    // The fade may have gone straight on to a stop request, so either state passes.
    EXPECT_TRUE(info.state == AudioVoice::kFadingOut || info.state == AudioVoice::kStopRequested) << info.state;

    // This voice lives on the stack and never came from the manager. A failed description must
    // leave the info as it was, here with its default sound id of -1.
    AudioVoice stranger;
    EmitterVoiceInfo untouched;
    EXPECT_FALSE(backend.DescribeVoice(&stranger, untouched));
    EXPECT_EQ(untouched.soundId, -1);
    backend.StopVoiceInSlot(entity, &stranger);
    EXPECT_EQ(stranger.state, AudioVoice::kWaiting) << "a voice the manager does not own is left alone";
}

} // namespace
} // namespace hvn
