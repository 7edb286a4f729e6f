// The sound, jingle and music operations through assembled scripts over the real audio manager
// (a manual output and a fake archive): the jingle's hold on the music, the music cross-fade, the
// tag operations, the group volumes and the random playback rate.

#include "script/ScriptOpsAudio.h"

#include "../audio/AudioTestSupport.h"
#include "ScriptTestSupport.h"
#include "audio/AudioVoice.h"
#include "audio/Sound.h"
#include "audio/engine/MixerChannel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

using namespace hvn;

namespace {

using kiln_test::PushLine;
using kiln_test::OpLine;

class ScriptOpsAudioTest : public ::testing::Test {
protected:
    // Each body runs as its own script under a fresh id; false means that it was not accepted or
    // did not finish.
    bool Run(const std::string& body)
    {
        const uint32_t id = ++m_nextId;
        if (!harness.Add(id, body + "\nReturn\n"))
            return false;
        return harness.Finished(harness.Run(id));
    }
    // A whole sound, decoded and cached, for the effect operations.
    void CacheWhole(int32_t id)
    {
        // The order matters: the request starts the load, one update brings the sound to decoding,
        // and only then can its frames be delivered. The 20000 frames match the length given to
        // the archive, and a further update makes the sound ready.
        audio.AddWhole(id, 20000);
        std::shared_ptr<Sound> sound = audio.manager->GetOrLoadSound(id, false);
        audio.Updates(1);
        ASSERT_EQ(sound->State(), Sound::kDecoding);
        audio.DeliverFrames(audio.output->ClaimedSlot(), 100, 20000, 1, 0.5f);
        audio.Updates(1);
        ASSERT_EQ(sound->State(), Sound::kReady);
    }
    bool MusicHeld(AudioVoice* music)
    {
        // The channel belongs to the mixer's side, so it is read under the mixer lock. A voice
        // without a channel counts as not held, so only a true result proves that there is a
        // channel.
        std::lock_guard lock(MixerLock());
        return music->channel != nullptr && music->channel->held;
    }

    test::ManagerHarness audio;
    kiln_test::ScriptHarness harness;

private:
    uint32_t m_nextId = 0;
};

TEST_F(ScriptOpsAudioTest, AJingleHoldsTheMusicAndLetsGoWhenReplacedOrSilenced)
{
    audio.AddStreamed(20);
    audio.AddStreamed(40);
    audio.AddStreamed(41);
    ASSERT_TRUE(Run(PushLine(20) + PushLine(255) + PushLine(0) + OpLine(354)));
    AudioVoice* music = audio.manager->MusicVoice();
    ASSERT_NE(music, nullptr);
    // The updates give the music time to get its channel, which the later held checks need.
    audio.Updates(3);
    ASSERT_FALSE(MusicHeld(music));

    ASSERT_TRUE(Run(PushLine(40) + PushLine(0) + PushLine(255) + OpLine(653)));
    AudioVoice* first = audio.manager->JingleVoice();
    ASSERT_NE(first, nullptr);
    // The last operand is the volume, 255 here and 0 in the silent calls further down.
    EXPECT_EQ(audio.manager->JingleId(), 40);
    EXPECT_TRUE(MusicHeld(music));
    // The same jingle again changes nothing.
    ASSERT_TRUE(Run(PushLine(40) + PushLine(0) + PushLine(255) + OpLine(653)));
    // The voice pointer is compared because the id alone would also match after a restart.
    EXPECT_EQ(audio.manager->JingleVoice(), first);

    // A new jingle ends the first; the music stays held for the new one.
    ASSERT_TRUE(Run(PushLine(41) + PushLine(9) + OpLine(1171)));
    // 1171 starts a jingle from two operands, of which the first is the id.
    EXPECT_EQ(audio.manager->JingleId(), 41);
    EXPECT_NE(audio.manager->JingleVoice(), first);
    EXPECT_TRUE(MusicHeld(music));

    // The same id changes nothing even at volume 0; another id at volume 0 only ends the jingle,
    // and the music plays on.
    ASSERT_TRUE(Run(PushLine(41) + PushLine(0) + PushLine(0) + OpLine(653)));
    EXPECT_EQ(audio.manager->JingleId(), 41);
    // 42 was never added to the archive. At volume 0 it is not started either, so the id becomes
    // -1 and not 42.
    ASSERT_TRUE(Run(PushLine(42) + PushLine(0) + PushLine(0) + OpLine(653)));
    EXPECT_FALSE(audio.manager->JingleActive());
    EXPECT_EQ(audio.manager->JingleId(), -1);
    EXPECT_FALSE(MusicHeld(music));
}

TEST_F(ScriptOpsAudioTest, NewMusicCrossFadesAndStopMusicReportsTheTrack)
{
    audio.AddStreamed(20);
    audio.AddStreamed(21);
    // 1468 needs only the track id, while 354 takes two more operands.
    ASSERT_TRUE(Run(PushLine(20) + OpLine(1468)));
    AudioVoice* old = audio.manager->MusicVoice();
    ASSERT_NE(old, nullptr);
    audio.Updates(3);
    // The old track must really be playing before the hand-over, so that there is something to
    // fade out.
    ASSERT_EQ(old->state, AudioVoice::kPlaying);

    ASSERT_TRUE(Run(PushLine(20) + PushLine(100) + PushLine(0) + OpLine(354)));
    EXPECT_EQ(audio.manager->MusicVoice(), old) << "the current track is not restarted";

    ASSERT_TRUE(Run(PushLine(21) + PushLine(255) + PushLine(0) + OpLine(354)));
    AudioVoice* next = audio.manager->MusicVoice();
    ASSERT_NE(next, nullptr);
    ASSERT_NE(next, old);
    // No audio update runs between the operation and these checks, so they see the values it set
    // itself: the old voice fades over 1.2 while the new one waits with a delay of 25 at a fade
    // volume of 0.333.
    EXPECT_EQ(old->state, AudioVoice::kFadingOut);
    EXPECT_FLOAT_EQ(old->fadeDuration, 1.2f);
    EXPECT_EQ(next->delay, 25);
    EXPECT_FALSE(next->held);
    EXPECT_FLOAT_EQ(next->fadeVolume, 0.333f);
    EXPECT_TRUE(audio.finished.empty()) << "a hand-over reports nothing";

    ASSERT_TRUE(Run(OpLine(1387)));
    EXPECT_EQ(audio.manager->CurrentMusicId(), -1);
    // The list holds 21 alone, so track 20 was not reported late either.
    EXPECT_EQ(audio.finished, std::vector<int32_t> { 21 });
}

TEST_F(ScriptOpsAudioTest, TaggedInterfaceSoundsWaitForTheirReleaseAndStopByTag)
{
    CacheWhole(5);
    // 1363 takes the five operands of 1040 and then the tag, here 77.
    ASSERT_TRUE(Run(PushLine(5) + PushLine(1) + PushLine(0) + PushLine(255) + PushLine(256) + PushLine(77) + OpLine(1363)));
    ASSERT_EQ(audio.manager->Voices().Count(), 1);
    AudioVoice* voice = audio.manager->Voices().At(0);
    EXPECT_TRUE(voice->held);
    EXPECT_EQ(voice->tag, 77);
    // The sound is cached and has no delay, so after two updates only the hold can keep it from
    // playing.
    audio.Updates(2);
    EXPECT_NE(voice->state, AudioVoice::kPlaying) << "held until released";

    // A tag no voice carries changes nothing.
    ASSERT_TRUE(Run(PushLine(78) + OpLine(946) + PushLine(78) + OpLine(13)));
    // Neither the release (946) nor the stop (13) for tag 78 may touch the voice tagged 77.
    EXPECT_TRUE(voice->held);
    EXPECT_EQ(voice->tag, 77);

    ASSERT_TRUE(Run(PushLine(77) + OpLine(946)));
    EXPECT_FALSE(voice->held);
    // The release only clears the hold; the voice starts at the next update.
    audio.Updates(1);
    EXPECT_EQ(voice->state, AudioVoice::kPlaying);

    ASSERT_TRUE(Run(PushLine(77) + OpLine(13)));
    // The tag is cleared at once, although the voice is still there and fading out over 0.15.
    EXPECT_EQ(voice->tag, -1);
    EXPECT_EQ(voice->state, AudioVoice::kFadingOut);
    EXPECT_FLOAT_EQ(voice->fadeDuration, 0.15f);
}

TEST_F(ScriptOpsAudioTest, PlainSoundsStartAtOnceOrAfterTheirDelay)
{
    CacheWhole(5);
    ASSERT_TRUE(Run(PushLine(5) + PushLine(1) + PushLine(0) + PushLine(255) + PushLine(256) + OpLine(1040)));
    ASSERT_TRUE(Run(PushLine(5) + PushLine(1) + PushLine(3) + PushLine(255) + OpLine(1691)));
    ASSERT_EQ(audio.manager->Voices().Count(), 2);
    AudioVoice* now = audio.manager->Voices().At(0);
    // Voices are listed in the order they were started, so the delayed one comes second.
    AudioVoice* later = audio.manager->Voices().At(1);
    EXPECT_TRUE(now->go);
    // 1691 has four operands: the third comes back as the delay of 3 and the last as the rate of
    // 255.
    EXPECT_EQ(later->delay, 3);
    EXPECT_EQ(later->rate, 255);
    // One update is enough for the first voice but shorter than the delay of 3.
    audio.Updates(1);
    EXPECT_EQ(now->state, AudioVoice::kPlaying);
    EXPECT_NE(later->state, AudioVoice::kPlaying);
}

TEST_F(ScriptOpsAudioTest, GroupVolumeIsASixtyFiveThousandthClampedToOne)
{
    struct Row {
        int32_t group;
        int32_t volume;
        float expected;
    };
    // The volume is divided by 65536: 32768 gives 0.5 and 16384 gives 0.25. 131072 would give 2
    // and is cut to 1, and -5 is raised to 0.
    const Row rows[] = {
        { 6, 32768, 0.5f },
        { 6, 131072, 1.0f },
        { 6, -5, 0.0f },
        { 7, 16384, 0.25f },
    };
    Mixer& mixer = audio.GetMixer();
    for (const Row& row : rows) {
        ASSERT_TRUE(Run(PushLine(row.group) + PushLine(row.volume) + OpLine(83)));
        EXPECT_FLOAT_EQ(mixer.FindGroup(row.group)->UserVolume(), row.expected) << row.group << ' ' << row.volume;
    }
    // A group that does not exist sets the root group, which every group sits under.
    ASSERT_FALSE(mixer.FindGroup(999));
    // 49152 / 65536 is 0.75, a value no row above has used.
    ASSERT_TRUE(Run(PushLine(999) + PushLine(49152) + OpLine(83)));
    EXPECT_FLOAT_EQ(mixer.RootGroup()->UserVolume(), 0.75f);

    // An added group takes its parent; adding it again changes nothing.
    ASSERT_TRUE(Run(PushLine(40) + PushLine(7) + PushLine(65536) + OpLine(1625)));
    ASSERT_TRUE(mixer.FindGroup(40));
    EXPECT_EQ(mixer.FindGroup(40)->Parent(), mixer.FindGroup(7));
    // Counted after the first add. The second add names parent 6, so it would show up as either an
    // extra group or a changed parent.
    const size_t groups = mixer.GroupCount();
    ASSERT_TRUE(Run(PushLine(40) + PushLine(6) + PushLine(65536) + OpLine(1625)));
    EXPECT_EQ(mixer.GroupCount(), groups);
    EXPECT_EQ(mixer.FindGroup(40)->Parent(), mixer.FindGroup(7));
}

TEST_F(ScriptOpsAudioTest, RandomPlaybackRateSpansTheGivenHundredthsOfAnOctave)
{
    struct Row {
        int32_t down;
        int32_t up;
        float unit;
        int32_t rate;
    };
    // The rows fit 256 * 2^((unit * (down + up) - down) / 100). For down 0, up 100 and unit 0.5
    // the exponent is 0.5, and 256 * 1.414 is cut to 362; 700 down at unit 0 is seven octaves, 256
    // / 128 = 2.
    const Row rows[] = {
        { 0, 0, 0.5f, 256 },
        { 100, 0, 0.0f, 128 },
        { 100, 100, 0.5f, 256 },
        { 0, 100, 0.5f, 362 },
        { 700, 700, 0.0f, 2 },
    };
    for (const Row& row : rows)
        EXPECT_EQ(ScriptOp::RandomPlaybackRate(row.down, row.up, row.unit), row.rate) << row.down << ' ' << row.up;

    // Bounds above 700 give normal speed without drawing from the C library's sequence.
    std::srand(1234);
    // Seeding twice with the same number repeats the sequence, so the first value is known in
    // advance. Had the operation drawn one, the later call would return the second value.
    const int expectedNext = std::rand();
    std::srand(1234);
    ASSERT_TRUE(Run(PushLine(0) + PushLine(701) + OpLine(376)));
    EXPECT_EQ(harness.TopInt(), 256);
    EXPECT_EQ(std::rand(), expectedNext);
    // With both bounds at 0 the range is empty, so the rate is 256 whatever is drawn.
    ASSERT_TRUE(Run(PushLine(0) + PushLine(0) + OpLine(376)));
    EXPECT_EQ(harness.TopInt(), 256);
}

// Uses no fixture, because the fixture's audio harness brings a manager with it.
TEST(ScriptOpsAudioWithoutManager, OperandsAreConsumed)
{
    kiln_test::ScriptHarness harness;
    ASSERT_EQ(AudioManager::Instance(), nullptr);
    // The operations take 3, 3, 5, 2 and 0 operands. All 13 must be popped even with no manager to
    // act on them, or the script's stack would be wrong for whatever follows.
    ASSERT_TRUE(harness.Add(1, PushLine(1) + PushLine(2) + PushLine(3) + OpLine(354) + PushLine(1) + PushLine(2) + PushLine(3) + OpLine(653) + PushLine(5)
                                   + PushLine(1) + PushLine(0) + PushLine(255) + PushLine(256) + OpLine(1040) + PushLine(1) + PushLine(1) + OpLine(83)
                                   + OpLine(1387) + "Return\n"));
    ASSERT_TRUE(harness.Finished(harness.Run(1)));
    EXPECT_EQ(harness.state->intCount, 0u);
}

} // namespace
