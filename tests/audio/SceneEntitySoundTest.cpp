// Scene entities' sound requests through the real audio manager over the test's manual output:
// the slots, the level and owner rules, and what happens to the voices when the entity goes.
#include "AudioTestSupport.h"

#include "audio/AudioManager.h"
#include "audio/AudioVoice.h"
#include "audio/Sound.h"
#include "audio/engine/AudioEngine.h"
#include "scene/SceneEntity.h"
#include "scene/SceneNode.h"

#include <gtest/gtest.h>

#include <memory>

namespace hvn {
namespace {

using test::ManagerHarness;

constexpr int32_t kSceneEntitySoundSound = 5;
// Owner ids as characters give them: index with bit 16 set.
constexpr int32_t kPlayerOwner = 0x10000 | 7;

// An entity of a kind whose owner id the test chooses.
class SoundingEntity : public SceneEntity {
public:
    // Makes itself the node's owner, so a test needs only a node to get a connected entity.
    SoundingEntity(SceneNode& node, int32_t kind, int32_t level, int32_t ownerId = 0)
        : SceneEntity(&node, SceneRef {}, kind, level)
        , m_ownerId(ownerId)
    {
        node.owner = this;
    }
    int32_t GetSoundOwnerId() const override { return m_ownerId; }

private:
    int32_t m_ownerId;
};

// Prepares a ready sound and a local player for each test, and keeps every node handed out until
// TearDown. Entities are made inside the test bodies and are therefore gone before their nodes are
// released.
class SceneEntitySoundTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        harness.AddWhole(kSceneEntitySoundSound);
        std::shared_ptr<Sound> sound = harness.manager->GetOrLoadSound(kSceneEntitySoundSound, false);
        // The first update makes the sound claim an output slot, which must exist before frames
        // can be delivered to it; the second takes the delivered sound to ready.
        harness.Updates(1);
        harness.DeliverFrames(harness.output->ClaimedSlot(), 100, 20000, 1, 0.5f);
        harness.Updates(1);
        ASSERT_EQ(sound->State(), Sound::kReady);
        // The local player is character 7.
        harness.manager->SetLocalPlayerTest([](AudioManager::EntityRef e) { return e.index == 7 && e.kind == 1; });
    }
    void TearDown() override
    {
        for (SceneNode* node : nodes)
            SceneNode::Release(node);
    }
    // Allocates a new node on each call and records it for release in TearDown.
    SceneNode& Node()
    {
        nodes.push_back(AllocateSceneNode());
        return *nodes.back();
    }
    int32_t VoiceCount() { return harness.manager->Voices().Count(); }

    ManagerHarness harness;
    std::vector<SceneNode*> nodes;
};

TEST_F(SceneEntitySoundTest, LevelOwnerAndRangeRulesDecideWhetherAndHowASoundPlays)
{
    struct Case {
        const char* name;
        int32_t kind, level, ownerId, listenerLevel, percent, range;
        bool plays;
        int32_t flags;          // of the voice when it plays
        int32_t outerDistance;  // of the voice when it plays
        float volume;           // of the voice when it plays
        int32_t group;
    };
    // A range of 3 gives an outer distance of 1536, so one unit of range is 512. A percent of 50
    // turns the volume 255 into 127, rounded down, and -1 leaves it alone. The player's own sound
    // keeps mode 4 even when it has a range, as the last case shows.
    const Case cases[] = {
        {"the player's own sound plays without position",       2, 0,  kPlayerOwner, 0, -1, 0, true,  4, 0,    1.0f, 9},
        {"another's sound without range is not played",         1, 0,  0x10000 | 8,  0, -1, 0, false, 0, 0,    0.0f, 0},
        {"another's sound with range is positional",            1, 0,  0x10000 | 8,  0, -1, 3, true,  0, 1536, 1.0f, 10},
        {"another's sound is scaled by the percent",            0, 0,  0,            0, 50, 3, true,  0, 1536, 127.0f / 255.0f, 11},
        {"an entity on another level is silent",                0, 2,  kPlayerOwner, 1, -1, 3, false, 0, 0,    0.0f, 0},
        {"an entity of every level plays on any",               6, -1, kPlayerOwner, 1, -1, 3, true,  4, 1536, 1.0f, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        harness.manager->SetListener(0, 0, 0, c.listenerLevel);
        SoundingEntity entity(Node(), c.kind, c.level, c.ownerId);
        // The entity of an earlier case is gone by now but its voice may still be in use, so the
        // count is compared with the one just before the request.
        const int32_t before = VoiceCount();
        entity.RequestSound(kSceneEntitySoundSound, 1, 255, c.percent, c.range, 256);
        ASSERT_EQ(VoiceCount(), before + (c.plays ? 1 : 0));
        if (!c.plays) {
            EXPECT_EQ(entity.Slot(0), nullptr);
            continue;
        }
        AudioVoice* voice = entity.Slot(0);
        ASSERT_NE(voice, nullptr);
        EXPECT_EQ(voice->mode, c.flags);
        EXPECT_EQ(voice->outerRadius, float(c.outerDistance));
        EXPECT_NEAR(voice->volume, c.volume, 1e-6f);
        EXPECT_EQ(voice->group, c.group);
        EXPECT_EQ(voice->type, entity.GetSoundKind());
        EXPECT_EQ(voice->owner, &entity);
    }
}

TEST_F(SceneEntitySoundTest, ASixthSoundIsDroppedAndTheFirstFiveKeepPlaying)
{
    SoundingEntity entity(Node(), 2, 0, kPlayerOwner);
    // Five slots face six requests. A count of 5 shows that the last request took no voice at all,
    // not even one without a slot.
    for (int i = 0; i < 6; ++i)
        entity.RequestSound(kSceneEntitySoundSound, 1, 255, -1, 0, 256);
    EXPECT_EQ(VoiceCount(), 5);
    for (size_t i = 0; i < SoundEmitter::kSlotCount; ++i)
        ASSERT_NE(entity.Slot(i), nullptr) << i;
    harness.Updates(1);
    for (size_t i = 0; i < SoundEmitter::kSlotCount; ++i)
        EXPECT_EQ(entity.Slot(i)->state, AudioVoice::kPlaying) << i;
}

TEST_F(SceneEntitySoundTest, UnsetOwnerTestsAnswerFalseAndASilentGroupPlaysNothing)
{
    // Clearing the test is allowed, and every owner then counts as somebody else, the player's id
    // included.
    harness.manager->SetLocalPlayerTest(nullptr);
    SoundingEntity entity(Node(), 1, 0, kPlayerOwner);
    entity.RequestSound(kSceneEntitySoundSound, 1, 255, -1, 0, 256);
    EXPECT_EQ(VoiceCount(), 0) << "without the test nobody's sound is the player's own";
    // The same request with a range does play, as another's sound, and 50 percent of 255 gives
    // 127.
    entity.RequestSound(kSceneEntitySoundSound, 1, 255, 50, 2, 256);
    ASSERT_NE(entity.Slot(0), nullptr);
    EXPECT_NEAR(entity.Slot(0)->volume, 127.0f / 255.0f, 1e-6f) << "without the focus test the percent applies";

    // Group 4 carries the sounds of others: silent, they are not even started.
    harness.volumes.Set(3, 0);
    harness.output->Mix(0.001f);
    // Without a group volume of 0 at this point, the empty slot below would prove nothing. Slot 0
    // still holds the earlier voice, so a sound that did start would appear in slot 1.
    ASSERT_EQ(harness.manager->GroupVolume(4), 0.0f);
    entity.RequestSound(kSceneEntitySoundSound, 1, 255, -1, 2, 256);
    EXPECT_EQ(entity.Slot(1), nullptr);
}

TEST_F(SceneEntitySoundTest, EntitySoundsOutliveTheEntityWhileOtherKindsStop)
{
    // The entity is on the heap so that it can be destroyed in the middle of the test while its
    // voices are still examined.
    auto entity = std::make_unique<SoundingEntity>(Node(), 6, -1, kPlayerOwner);
    entity->RequestSound(kSceneEntitySoundSound, 1, 255, -1, 0, 256);
    const float at[3] = {0, 0, 0};
    // A sound of kind 9 played straight into the emitter does not outlive it.
    entity->PlaySound(kSceneEntitySoundSound, 255, 4, 0, 0, at, 1, 6, 9, -1, 256);
    AudioVoice* entitySound = entity->Slot(0);
    AudioVoice* effect = entity->Slot(1);
    ASSERT_NE(entitySound, nullptr);
    ASSERT_NE(effect, nullptr);
    ASSERT_EQ(entitySound->type, 5);
    harness.Updates(1);
    ASSERT_EQ(entitySound->state, AudioVoice::kPlaying);
    // Destroying the entity hands both voices to the manager, so neither keeps a pointer to freed
    // memory. The types decide the rest: the voice of type 5 plays on, the one of kind 9 is asked
    // to stop.
    entity.reset();
    EXPECT_EQ(entitySound->state, AudioVoice::kPlaying);
    EXPECT_EQ(entitySound->owner, harness.manager.get()) << "the voice no longer refers to the entity";
    EXPECT_EQ(effect->state, AudioVoice::kStopRequested);
    EXPECT_EQ(effect->owner, harness.manager.get());
}

TEST_F(SceneEntitySoundTest, TheUpdateMovesVoicesToTheNodeAndLetsEndedOnesGo)
{
    harness.manager->SetListener(0, 0, 0, 0);
    SceneNode& node = Node();
    // Character 8 is not the local player, so with a range its sounds are positional and follow
    // the node.
    SoundingEntity entity(node, 1, 0, 0x10000 | 8);
    entity.SetPosition({100, 50, 200});
    entity.RequestSound(kSceneEntitySoundSound, 1, 255, -1, 4, 256);
    entity.RequestSound(kSceneEntitySoundSound, 1, 255, -1, 4, 256);
    AudioVoice* moving = entity.Slot(0);
    AudioVoice* ended = entity.Slot(1);
    ASSERT_NE(moving, nullptr);
    ASSERT_NE(ended, nullptr);
    EXPECT_EQ(moving->position[0], 100.0f);
    // Setting the state by hand stands for a voice that has played to its end, without running the
    // output that long.
    ended->state = AudioVoice::kFinished;
    entity.SetPosition({300, 70, -40});
    // One update does both jobs: the playing voice gets the node's new x and z, with its y at 0
    // although the node is at 70, and the finished voice leaves its slot and goes back to the
    // manager.
    entity.Update(nullptr, 0, node.UpdateWorldMatrix());
    EXPECT_EQ(moving->position[0], 300.0f);
    EXPECT_EQ(moving->position[1], 0.0f);
    EXPECT_EQ(moving->position[2], -40.0f);
    EXPECT_EQ(entity.Slot(1), nullptr);
    EXPECT_EQ(ended->owner, harness.manager.get());
    // The listener moves to another level: the voice is stopped, then let go.
    harness.manager->SetListener(0, 0, 0, 1);
    // Letting go takes two calls: the first requests the stop and keeps the voice in its slot, the
    // second finds it stopping and empties the slot.
    EXPECT_TRUE(entity.UpdateVoicePositions());
    EXPECT_EQ(moving->state, AudioVoice::kStopRequested);
    EXPECT_EQ(entity.Slot(0), moving);
    EXPECT_TRUE(entity.UpdateVoicePositions());
    EXPECT_EQ(entity.Slot(0), nullptr);
}

TEST_F(SceneEntitySoundTest, WithoutAnAudioManagerNothingPlaysAndNothingBreaks)
{
    SoundingEntity entity(Node(), 2, 0, kPlayerOwner);
    // The manager goes while the entity still exists, so the request, the position update and
    // later the entity's destructor all run without one.
    harness.manager.reset();
    entity.RequestSound(kSceneEntitySoundSound, 1, 255, -1, 0, 256);
    EXPECT_EQ(entity.Slot(0), nullptr);
    // The same call returned true in the test above, where a manager was present.
    EXPECT_FALSE(entity.UpdateVoicePositions());
}

}
}
