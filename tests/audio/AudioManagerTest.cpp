// The audio manager's requests and per-frame update over an output that mixes only when the test
// says: voices bind, play, fade and finish by update counts, never by time.

#include "audio/AudioManager.h"
#include "audio/Sound.h"
#include "scene/SoundEmitter.h"
#include "audio/engine/MixerChannel.h"
#include "audio/engine/MixerGroup.h"
#include "audio/engine/SampleBufferReader.h"

#include "AudioTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace hvn {
namespace {

using test::ManagerHarness;

// The position handed to each direct PlaySound call here; the listener also starts there, so these
// sounds have neither distance nor direction unless a test moves one of the two.
constexpr float kAudioManagerOrigin[3] = {0, 0, 0};
// The gain each of the two output channels gets from a centred mono sound: 1/sqrt(2), so the two
// squared gains add up to 1.
constexpr float kCentre = 0.70710678f;

// A whole sound of `frames` frames of `value`, decoded and cached.
void CacheWhole(ManagerHarness& h, int32_t id, uint32_t frames = 20000, float value = 0.5f)
{
    h.AddWhole(id, frames);
    // Asking for the sound before any voice needs it puts it in the cache, so a later play binds
    // on its first update instead of waiting for a decode.
    std::shared_ptr<Sound> sound = h.manager->GetOrLoadSound(id, false);
    h.Updates(1);
    // A failed ASSERT here returns from this helper only; the calling test carries on and fails at
    // its own checks.
    ASSERT_EQ(sound->State(), Sound::kDecoding);
    // 100 is AddWhole's default data size, so the decoder reports the whole file consumed.
    // ClaimedSlot returns the first busy slot, so call this helper while nothing else is decoding.
    h.DeliverFrames(h.output->ClaimedSlot(), 100, frames, 1, value);
    h.Updates(1);
    ASSERT_EQ(sound->State(), Sound::kReady);
    ASSERT_FALSE(sound->HoldsDecoder());
}

// Requests a one-shot whole sound and starts it at once. The result is null when the manager
// refuses the request, and Start is skipped then, so tests can check the refusal through the
// returned pointer.
AudioVoice* PlayEffect(AudioManager& manager, int32_t id, int32_t group = 6, int32_t volume = 255)
{
    // The -1 lets the voice play whatever plane the listener is on, 256 is the normal rate (512
    // doubles it), and the final false picks the whole-sound archive over the streamed one.
    AudioVoice* voice = manager.PlaySound(&manager, 9, id, 1, volume, group, 4, 0, 0, kAudioManagerOrigin, -1, 256, false);
    if (voice)
        AudioVoice::Start(voice);
    return voice;
}

// Sets a bound voice's channel to a mixer state, as the mix does when it ends or drops it.
void SetChannelState(AudioVoice* voice, int32_t state)
{
    // The voice must already be bound, because its channel is dereferenced. The manager reacts to
    // the new state only on its next Update, so callers run one before checking the result.
    std::lock_guard lock(MixerLock());
    voice->channel->state.store(state);
}

// An option divided by 680 gives its group's volume: 255 / 680 = 0.375, 136 / 680 = 0.2 and 0 /
// 680 = 0. Child groups are then read to show that they inherit the value from above.
TEST(AudioManager, VolumeOptionsDriveTheTopGroupsAtOneSixHundredEightieth)
{
    ManagerHarness h;
    ASSERT_TRUE(h.manager->IsConfigured());
    h.volumes.Set(0, 255);
    h.volumes.Set(1, 136);
    h.volumes.Set(4, 0);
    // Options are polled at the end of a mixer tick, so a changed option has no effect on group
    // volumes until Mix has run once.
    h.output->Mix(0.001f);
    AudioEngine& engine = h.manager->Engine();
    EXPECT_FLOAT_EQ(engine.GetGroupVolume(1), 0.375f);
    EXPECT_FLOAT_EQ(engine.GetGroupVolume(6), 0.375f) << "effects sit under group 1";
    EXPECT_FLOAT_EQ(engine.GetGroupVolume(7), 0.2f) << "music sits under group 2";
    EXPECT_EQ(engine.GetGroupVolume(5), 0.0f);
    EXPECT_EQ(engine.GetGroupVolume(8), 0.0f) << "speech-volume sounds sit under group 5";
}

TEST(AudioManager, AFailedOutputLeavesEveryRequestEmpty)
{
    // The output object exists but its Start returns false, which differs from having no output
    // object at all.
    ManagerHarness h(false);
    EXPECT_FALSE(h.manager->IsConfigured());
    h.AddWhole(5);
    EXPECT_FALSE(PlayEffect(*h.manager, 5));
    h.manager->PlayMusic(5, 255, 7);
    // A refused request must leave no trace, or later calls would believe that this music is
    // already playing.
    EXPECT_EQ(h.manager->CurrentMusicId(), -1);
    h.manager->PlayJingle(5, 255);
    EXPECT_FALSE(h.manager->JingleActive());
    EXPECT_EQ(h.manager->Voices().Count(), 0);
    // A failed Start leaves the manual output in kStateMade, so kStateStopped shows that the
    // manager stopped it explicitly.
    EXPECT_EQ(h.output->State(), MixerWorker::kStateStopped);
}

// A device that comes or goes: the manager opens the output it lacked, restarts a stopped one,
// and when the restart fails ends what was meant to play instead of leaving it waiting.
TEST(AudioManager, ADeviceNoticeOpensTheMissingOutputOrRestartsAStoppedOne)
{
    {
        ManagerHarness h(true, true);
        EXPECT_FALSE(h.manager->IsConfigured());
        // The factory counts a call before it looks for the device, so an attempt that yields no
        // output still counts as one.
        EXPECT_EQ(h.outputsMade, 1);
        h.manager->RetryOutput();
        EXPECT_EQ(h.outputsMade, 2) << "still no device";
        EXPECT_FALSE(h.manager->IsConfigured());
        // The factory reads this flag on each call, so clearing it makes the next retry succeed
        // without a new manager.
        h.noDevice = false;
        h.manager->RetryOutput();
        EXPECT_EQ(h.outputsMade, 3);
        EXPECT_TRUE(h.manager->IsConfigured());
        ASSERT_TRUE(h.output);
        EXPECT_EQ(h.output->State(), MixerWorker::kStateRunning);
        h.manager->RetryOutput();
        EXPECT_EQ(h.outputsMade, 3) << "a running output is left alone";
    }
    {
        // An output that failed to start is restarted in place once the device opens.
        ManagerHarness h(false);
        ASSERT_FALSE(h.manager->IsConfigured());
        // Kept only to compare addresses: the retry must restart this same object and not ask the
        // factory for another.
        const MixerWorker* first = h.output.get();
        h.output->SetStartSucceeds(true);
        h.manager->RetryOutput();
        EXPECT_TRUE(h.manager->IsConfigured());
        EXPECT_EQ(h.output.get(), first);
        EXPECT_EQ(h.outputsMade, 1);
        h.output->Mix(0.001f);
        EXPECT_FLOAT_EQ(h.manager->Engine().GetGroupVolume(1), 0.375f) << "the groups were configured";
        h.AddWhole(5);
        EXPECT_TRUE(PlayEffect(*h.manager, 5)) << "requests play again";
    }
    {
        // Music, a jingle and an effect playing when the device goes and cannot be restarted.
        ManagerHarness h;
        h.AddStreamed(20);
        CacheWhole(h, 5);
        h.manager->PlayMusic(20, 255, 7);
        AudioVoice* music = h.manager->MusicVoice();
        AudioVoice* effect = PlayEffect(*h.manager, 5);
        ASSERT_TRUE(music && effect);
        // The three-part stream needs three updates before it can play, while the cached effect
        // needs one; three updates cover both.
        h.Updates(3);
        ASSERT_EQ(effect->state, AudioVoice::kPlaying);
        h.AddWhole(6);
        h.manager->PlayJingle(6, 255);
        ASSERT_TRUE(h.manager->JingleActive());
        // The output is stopped first because RetryOutput leaves a running one alone; the failing
        // Start then stands for a device that cannot be reopened.
        h.output->Stop();
        h.output->SetStartSucceeds(false);
        h.manager->RetryOutput();
        EXPECT_FALSE(h.manager->IsConfigured());
        EXPECT_EQ(h.output->State(), MixerWorker::kStateStopped);
        EXPECT_EQ(h.manager->CurrentMusicId(), -1);
        EXPECT_EQ(h.manager->MusicVoice(), nullptr);
        EXPECT_FALSE(h.manager->JingleActive());
        // No Update has run since the retry, so the voice is still present and its fade has only
        // been requested.
        EXPECT_EQ(effect->state, AudioVoice::kFadingOut) << "every group's voices fade out";
        EXPECT_TRUE(h.finished.empty()) << "music ended by a lost device is not reported as finished";
    }
}

TEST(AudioManager, ASecondManagerShutsTheFirstDown)
{
    ManagerHarness first;
    CacheWhole(first, 5);
    ASSERT_TRUE(PlayEffect(*first.manager, 5));
    // Moving the harness's pointer out leaves two owners, this variable and the first manager, so
    // the use count below shows whether the manager has let go.
    std::shared_ptr<test::ManualOutput> firstOutput = std::move(first.output);
    ASSERT_EQ(AudioManager::Instance(), first.manager.get());

    // Constructing a second manager is itself the trigger: it takes over as the registered
    // instance and shuts the first one down.
    ManagerHarness second;
    EXPECT_EQ(AudioManager::Instance(), second.manager.get());
    EXPECT_FALSE(first.manager->IsConfigured());
    EXPECT_EQ(first.manager->Voices().Count(), 0);
    EXPECT_EQ(first.manager->Cache().Size(), 0u);
    EXPECT_EQ(firstOutput->State(), MixerWorker::kStateStopped);
    EXPECT_EQ(firstOutput.use_count(), 1) << "the first manager let its output go";
    EXPECT_FALSE(PlayEffect(*first.manager, 5));
    // Destroying the old manager must clear the registration only if it still points to itself.
    // The harness's destructor later resets an already empty pointer, which does nothing.
    first.manager.reset();
    EXPECT_EQ(AudioManager::Instance(), second.manager.get()) << "deleting the first leaves the second registered";
    EXPECT_TRUE(second.manager->IsConfigured());
}

TEST(AudioManager, AWholeSoundReachesTheMixAtItsLevel)
{
    ManagerHarness h;
    h.output->Mix(0.001f); // volume sources polled: group 6 at 0.375
    // Throws away the frames mixed before the sound existed; their silence would otherwise fail
    // the per-sample check below.
    h.output->DropMixed();
    CacheWhole(h, 5, 20000, 0.5f);
    // Volume 204 is a level of 204 / 255 = 0.8, so each mixed sample should be 0.5 * 0.8 * 0.375 *
    // 0.7071, about 0.1061.
    AudioVoice* voice = PlayEffect(*h.manager, 5, 6, 204);
    ASSERT_TRUE(voice);
    h.Updates(1);
    ASSERT_EQ(voice->state, AudioVoice::kPlaying);
    ASSERT_TRUE(voice->channel);
    EXPECT_EQ(voice->channel->state.load(), MixerChannel::kPlaying);
    h.output->Mix(0.01f);
    for (uint32_t c = 0; c < 2; ++c) {
        std::vector<float> mixed = h.output->TakeMixed(c);
        // Without a minimum length the loop below would pass on an empty buffer.
        ASSERT_GE(mixed.size(), 400u);
        for (float s : mixed)
            ASSERT_NEAR(s, 0.5f * (204.0f / 255.0f) * 0.375f * kCentre, 1e-5f) << c;
    }
}

TEST(AudioManager, AStreamedSoundReachesTheMixThroughADecoderSlot)
{
    ManagerHarness h;
    h.output->Mix(0.001f);
    h.output->DropMixed();
    h.AddStreamed(7, 3, 64);
    AudioVoice* voice = h.manager->PlaySound(h.manager.get(), 9, 7, 1, 255, 6, 4, 0, 0, kAudioManagerOrigin, -1, 256, true);
    ASSERT_TRUE(voice);
    AudioVoice::Start(voice);
    h.Updates(3);
    ASSERT_EQ(voice->state, AudioVoice::kPlaying);
    h.output->Mix(0.001f); // the channel claims a slot and opens part 0
    const int32_t slot = h.output->ClaimedSlot();
    // ClaimedSlot answers -1 when no slot is busy, and that must not reach Scripted as an index.
    ASSERT_GE(slot, 0);
    auto sent = h.output->Scripted(slot).SentMessages();
    // Only part 0 may have been sent so far; its length of 64 bytes is the part size given to
    // AddStreamed.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].length, 64u);
    // Reports all 64 bytes of part 0 as consumed, which is what lets the channel send the
    // following part.
    h.DeliverFrames(slot, 64, 1000, 1, 0.5f);
    for (int i = 0; i < 3; ++i)
        h.output->Mix(0.001f);
    std::vector<float> left = h.output->TakeMixed(0);
    ASSERT_FALSE(left.empty());
    for (float s : left)
        ASSERT_NEAR(s, 0.5f * kCentre * 0.375f, 1e-5f);
    // The next part goes once the first is consumed.
    EXPECT_GE(h.output->Scripted(slot).SentMessages().size(), 2u);
}

// The old track's fade is timed in seconds while the new track's wait is counted in updates, so
// the two line up only for a suitable time step.
TEST(AudioManager, ChangingMusicCrossFadesByUpdateCounts)
{
    ManagerHarness h;
    h.AddStreamed(20);
    h.AddStreamed(21);
    h.manager->PlayMusic(20, 255, 7);
    AudioVoice* old = h.manager->MusicVoice();
    ASSERT_TRUE(old);
    h.Updates(3);
    ASSERT_EQ(old->state, AudioVoice::kPlaying);

    // At 0.05 s per update the 1.2 s fade-out takes 24 updates and the 1.5 s fade-in takes 30.
    const float dt = 0.05f;
    h.manager->PlayMusic(21, 255, 7);
    AudioVoice* next = h.manager->MusicVoice();
    ASSERT_TRUE(next && next != old);
    EXPECT_EQ(h.manager->CurrentMusicId(), 21);
    // Detaching the old track frees the music role for the new one at once, while the old voice
    // goes on fading by itself.
    EXPECT_EQ(old->type, AudioManager::kTypeDetached);
    EXPECT_EQ(old->state, AudioVoice::kFadingOut);
    EXPECT_FLOAT_EQ(next->fadeVolume, 0.333f);
    // The wait is one update longer than the 24-update fade-out, so at this step the new track
    // starts only after the old one is silent. With 0.02 s steps it would pass in 0.5 s, well
    // inside the fade.
    EXPECT_EQ(next->delay, 25);

    for (int update = 1; update <= 24; ++update) {
        h.manager->Update(dt);
        // On update 24 the computed volume is 0, and rounding decides whether the voice is stopped
        // then or one update later, so the old voice is examined only up to update 23.
        if (update < 24) {
            // The old music falls linearly from 1 to 0 over 1.2 seconds.
            ASSERT_EQ(old->state, AudioVoice::kFadingOut) << update;
            EXPECT_NEAR(old->fadeVolume, 1.0f - update * dt / 1.2f, 1e-4f) << update;
            EXPECT_FLOAT_EQ(old->channel->fadeVolume.load(), old->fadeVolume);
        }
        // The new music is bound once three parts are in, but waits for its delay.
        ASSERT_EQ(next->state, update >= 3 ? AudioVoice::kBound : AudioVoice::kWaiting) << update;
        EXPECT_FLOAT_EQ(next->fadeVolume, 0.333f);
    }
    // A prepared channel holds its sound ready without playing it, which is how a bound voice
    // waits out its delay.
    EXPECT_EQ(next->channel->state.load(), MixerChannel::kPrepared);
    h.manager->Update(dt);
    EXPECT_EQ(h.manager->Voices().Count(), 1) << "the old music was stopped once silent, and recycled";
    EXPECT_TRUE(h.finished.empty()) << "a replaced music does not report finishing";

    // The 25th update starts it, and it rises from a third to full over 1.5 seconds.
    EXPECT_EQ(next->state, AudioVoice::kPlaying);
    EXPECT_EQ(next->channel->state.load(), MixerChannel::kPlaying);
    for (int step = 1; step <= 33; ++step) {
        // Update 25 both started the track and applied its first fade step, so step 1 checks that
        // result without another update: 0.333 + 0.667 * 0.05 / 1.5 is about 0.355.
        if (step > 1)
            h.manager->Update(dt);
        // Step 30 is where the rise should end; the steps after it leave room for rounding and
        // show that the volume does not pass 1.
        if (step <= 29) {
            EXPECT_NEAR(next->fadeVolume, 0.333f + 0.667f * step * dt / 1.5f, 1e-4f) << step;
        }
    }
    // Compared exactly, because the fade must settle on its target and not on a rounded sum close
    // to it.
    EXPECT_EQ(next->fadeVolume, 1.0f);
    EXPECT_EQ(next->channel->fadeVolume.load(), 1.0f);
}

TEST(AudioManager, StoppingMusicFadesItToSilenceThenStopsIt)
{
    ManagerHarness h;
    h.AddStreamed(20);
    h.manager->PlayMusic(20, 255, 7);
    AudioVoice* music = h.manager->MusicVoice();
    h.Updates(3);
    h.manager->StopMusic(false, 1.2f);
    // The music voice is forgotten at the call, not when the fade ends, so a new track could be
    // requested in the meantime.
    EXPECT_EQ(h.manager->MusicVoice(), nullptr);
    const float dt = 0.1f;
    int updates = 0;
    // The limit of 40 keeps a fade that never finishes from hanging the test.
    while (h.manager->Voices().Count() > 0 && updates < 40) {
        const float before = music->fadeVolume;
        h.manager->Update(dt);
        ++updates;
        // The voice is read again only while it is still in the list; once removed it has been
        // recycled and its fields mean nothing.
        if (h.manager->Voices().Count() > 0) {
            EXPECT_LT(music->fadeVolume, before);
            EXPECT_GT(music->fadeVolume, 0.0f) << "stopped on the first update at or below 0";
        }
    }
    // 1.2 s in steps of 0.1 s is 12 updates, and a thirteenth is allowed when rounding leaves the
    // volume just above 0 after the twelfth.
    EXPECT_GE(updates, 12);
    EXPECT_LE(updates, 13);
}

TEST(AudioManager, MusicThatEndsReportsOnceAndOnlyWhenHeard)
{
    struct Case {
        const char* name;
        int32_t musicOption;
        std::vector<int32_t> expected;
    };
    const Case cases[] = {{"audible", 255, {20}}, {"music volume 0", 0, {}}};
    for (const Case& c : cases) {
        ManagerHarness h;
        h.AddStreamed(20);
        h.manager->PlayMusic(20, 255, 7);
        AudioVoice* music = h.manager->MusicVoice();
        h.Updates(3);
        ASSERT_EQ(music->state, AudioVoice::kPlaying) << c.name;
        // The option is lowered only after the track is playing, because music requested at volume
        // 0 is not loaded at all.
        h.volumes.Set(1, c.musicOption);
        h.output->Mix(0.001f);
        SetChannelState(music, MixerChannel::kEnded);
        h.Updates(3);
        EXPECT_EQ(h.finished, c.expected) << c.name;
        EXPECT_EQ(h.manager->CurrentMusicId(), -1) << c.name;
        EXPECT_EQ(h.manager->Voices().Count(), 0) << c.name;
    }
}

TEST(AudioManager, StopMusicNotifiesExceptForLoginScreenMusic)
{
    // Group 7 is ordinary music. Group 3 must stay unreported even though the caller asks for a
    // notice by passing true.
    for (int32_t group : {3, 7}) {
        ManagerHarness h;
        h.AddStreamed(20);
        h.manager->PlayMusic(20, 255, group);
        // No update runs in this test, so the notice has to come from within StopMusic itself.
        h.manager->StopMusic(true, 1.2f);
        EXPECT_EQ(h.finished, group == 3 ? std::vector<int32_t>{} : std::vector<int32_t>{20}) << group;
    }
}

TEST(AudioManager, SilentMusicIsRememberedAndNotLoaded)
{
    ManagerHarness h;
    h.AddStreamed(22);
    h.volumes.Set(1, 0);
    // The zero has to be polled before the request, as PlayMusic decides by the group volume in
    // force when it is called.
    h.output->Mix(0.001f);
    h.manager->PlayMusic(22, 255, 7);
    EXPECT_EQ(h.manager->MusicVoice(), nullptr);
    EXPECT_EQ(h.manager->WantedMusicId(), 22);
    h.Updates(2);
    // Zero fetches after two updates shows that no load was started, neither by the request nor
    // later.
    EXPECT_EQ(h.archive.Fetches(SoundArchive::kStreamedSounds, 22), 0);
}

TEST(AudioManager, WithEveryChannelBusyAVoiceFinishesSilentlyOnTheSameUpdate)
{
    ManagerHarness h;
    CacheWhole(h, 5);
    Mixer& mixer = h.GetMixer();
    {
        std::lock_guard lock(MixerLock());
        // Channels are claimed by state alone, so marking them all as playing is enough to leave
        // none free.
        for (int32_t i = 0; i < Mixer::kChannelCount; ++i)
            mixer.Channel(i).state.store(MixerChannel::kPlaying);
    }
    // The request still succeeds: a channel is looked for only when the voice binds, during the
    // update.
    ASSERT_TRUE(PlayEffect(*h.manager, 5));
    h.Updates(1);
    EXPECT_EQ(h.manager->Voices().Count(), 0);
    // The voice that found no channel must not have attached its buffers to one that is in use.
    for (int32_t i = 0; i < Mixer::kChannelCount; ++i)
        EXPECT_FALSE(mixer.Channel(i).buffers) << i;

    // One channel frees up: the next request plays on it.
    {
        std::lock_guard lock(MixerLock());
        // Channel 40 is neither first nor last, so landing on it shows that the search passes over
        // busy channels.
        mixer.Channel(40).Reset();
    }
    AudioVoice* voice = PlayEffect(*h.manager, 5);
    h.Updates(1);
    ASSERT_EQ(voice->state, AudioVoice::kPlaying);
    EXPECT_EQ(voice->channel, &mixer.Channel(40));
}

TEST(AudioManager, AFinishedVoiceGivesItsChannelBackReset)
{
    ManagerHarness h;
    CacheWhole(h, 5);
    AudioVoice* voice = h.manager->PlaySound(h.manager.get(), 9, 5, 3, 255, 6, 4, 0, 0, kAudioManagerOrigin, -1, 512, false);
    AudioVoice::Start(voice);
    h.Updates(1);
    // Remembered separately because the voice is recycled on finishing, while the channel belongs
    // to the mixer and can still be inspected.
    MixerChannel* channel = voice->channel;
    ASSERT_TRUE(channel);
    EXPECT_EQ(channel->loopCount, 2) << "three plays repeat twice";
    EXPECT_EQ(channel->loopsLeft.load(), 2);
    // The file's rate is 44100 and 256 is normal speed, so 44100 * 512 / 256 = 88200.
    EXPECT_EQ(channel->reader->GetRate(), 88200u) << "rate 512 doubles the reader's rate";
    EXPECT_EQ(channel->type, 9);
    EXPECT_EQ(channel->groupId, 6);
    SetChannelState(voice, MixerChannel::kEnded);
    h.Updates(1);
    EXPECT_EQ(h.manager->Voices().Count(), 0);
    EXPECT_EQ(channel->state.load(), MixerChannel::kFree);
    EXPECT_FALSE(channel->reader);
    EXPECT_FALSE(channel->buffers);
    EXPECT_FALSE(channel->group);
    // Type 12 and an effective volume of -1 are what a reset channel holds, in place of the 9 and
    // the computed volume it had in use.
    EXPECT_EQ(channel->type, 12);
    EXPECT_EQ(channel->effectiveVolume, -1.0f);
}

TEST(AudioManager, AJingleHoldsTheMusicUntilItEnds)
{
    ManagerHarness h;
    h.AddStreamed(20);
    h.AddStreamed(40);
    h.manager->PlayMusic(20, 255, 7);
    AudioVoice* music = h.manager->MusicVoice();
    h.Updates(3);
    ASSERT_EQ(music->channel->state.load(), MixerChannel::kPlaying);

    h.manager->PlayJingle(40, 255);
    EXPECT_TRUE(h.manager->JingleActive());
    EXPECT_EQ(h.manager->JingleId(), 40);
    EXPECT_TRUE(music->musicHeld);
    // Holding is a flag beside the channel's state, so the music keeps its channel and can resume
    // where it was.
    EXPECT_TRUE(music->channel->held);
    AudioVoice* jingle = h.manager->JingleVoice();
    ASSERT_TRUE(jingle);
    h.manager->PlayJingle(40, 255);
    EXPECT_EQ(h.manager->JingleVoice(), jingle) << "the playing jingle is not restarted";
    // The held music still counts as a voice, so the total is two: the music and a single jingle.
    EXPECT_EQ(h.manager->Voices().Count(), 2);
    h.Updates(3);
    ASSERT_EQ(jingle->state, AudioVoice::kPlaying);
    EXPECT_TRUE(music->channel->held);

    SetChannelState(jingle, MixerChannel::kEnded);
    h.Updates(1);
    EXPECT_FALSE(h.manager->JingleActive());
    EXPECT_EQ(h.manager->JingleId(), -1);
    EXPECT_EQ(h.manager->JingleVoice(), nullptr);
    EXPECT_FALSE(music->musicHeld);
    EXPECT_FALSE(music->channel->held) << "the music resumes";
    EXPECT_EQ(h.manager->Voices().Count(), 1);
}

// The reverse order of the previous case: the music has no channel yet when it is held, so the
// hold is kept on the voice and passed to the channel on binding.
TEST(AudioManager, MusicBoundWhileAJinglePlaysStartsHeld)
{
    ManagerHarness h;
    h.AddStreamed(20);
    h.AddStreamed(40);
    h.manager->PlayJingle(40, 255);
    h.manager->PlayMusic(20, 255, 7);
    AudioVoice* music = h.manager->MusicVoice();
    ASSERT_TRUE(music && music->musicHeld);
    h.Updates(3);
    ASSERT_EQ(music->channel->state.load(), MixerChannel::kPlaying);
    EXPECT_TRUE(music->channel->held);
    h.manager->PlayJingle(-1, 0); // ends the jingle only
    EXPECT_FALSE(music->channel->held);
    EXPECT_FALSE(h.manager->JingleActive());
}

TEST(AudioManager, DelaysCountDownPerUpdateAndHeldVoicesWaitForTheirTag)
{
    ManagerHarness h;
    CacheWhole(h, 5);
    // Neither voice gets a Start call in this test; running out of delay is what starts them.
    AudioVoice* delayed = h.manager->PlaySound(h.manager.get(), 9, 5, 1, 255, 6, 4, 0, 0, kAudioManagerOrigin, -1, 256, false);
    delayed->delay = 25;
    AudioVoice* held = h.manager->PlaySound(h.manager.get(), 9, 5, 1, 255, 6, 4, 0, 0, kAudioManagerOrigin, -1, 256, false);
    held->delay = 2;
    held->held = true;
    held->tag = 77;
    // 24 updates take the delay from 25 to 1, the last point at which the voice is bound but not
    // playing.
    h.Updates(24);
    EXPECT_EQ(delayed->state, AudioVoice::kBound);
    EXPECT_EQ(delayed->delay, 1);
    EXPECT_EQ(held->delay, 2) << "a held voice does not count down";
    h.Updates(1);
    EXPECT_EQ(delayed->state, AudioVoice::kPlaying) << "started on the 25th update";

    // Releasing lifts only the hold. The delay of 2 was frozen until now and still has to be
    // counted down.
    h.manager->ReleaseByTag(77);
    EXPECT_FALSE(held->held);
    EXPECT_EQ(held->state, AudioVoice::kBound) << "still delayed";
    h.Updates(2);
    EXPECT_EQ(held->state, AudioVoice::kPlaying);

    h.manager->FadeOutByTag(77);
    EXPECT_EQ(held->state, AudioVoice::kFadingOut);
    // Clearing the tag means the fading voice no longer matches 77, so a new voice can use that
    // tag without affecting it.
    EXPECT_EQ(held->tag, -1);
    EXPECT_FLOAT_EQ(held->fadeDuration, 0.15f);
}

TEST(AudioManager, StopGroupFadesTheGroupAndEverythingBelowIt)
{
    ManagerHarness h;
    CacheWhole(h, 5);
    AudioVoice* effect = PlayEffect(*h.manager, 5, 6);
    AudioVoice* speech = PlayEffect(*h.manager, 5, 8);
    h.Updates(1);
    // Requested after the update on purpose, so that it has no channel when its group is stopped.
    AudioVoice* unbound = PlayEffect(*h.manager, 5, 10);
    ASSERT_EQ(effect->state, AudioVoice::kPlaying);
    h.manager->StopGroup(1);
    EXPECT_EQ(effect->state, AudioVoice::kFadingOut);
    EXPECT_FLOAT_EQ(effect->fadeTarget, 0.0f);
    EXPECT_FLOAT_EQ(effect->fadeRemaining, 0.15f);
    // A voice without a channel has nothing audible to fade, so it is marked for stopping
    // directly.
    EXPECT_EQ(unbound->state, AudioVoice::kStopRequested);
    EXPECT_EQ(speech->state, AudioVoice::kPlaying) << "group 8 lies under group 5";
    // Group 0 is the root of the tree, so stopping it also reaches the speech voice that
    // StopGroup(1) passed over.
    h.manager->StopGroup(0);
    EXPECT_EQ(speech->state, AudioVoice::kFadingOut);
    // Six updates of 0.05 s cover 0.3 s, twice the 0.15 s fade, which leaves time for the silent
    // voices to be removed.
    h.Updates(6, 0.05f);
    EXPECT_EQ(h.manager->Voices().Count(), 0);
}

TEST(AudioManager, VoicesOffTheListenersPlaneAreStopped)
{
    ManagerHarness h;
    CacheWhole(h, 5);
    // The two requests differ only in the plane argument, 1 against -1, so that alone must decide
    // which voice survives.
    AudioVoice* other = h.manager->PlaySound(h.manager.get(), 9, 5, 1, 255, 6, 4, 0, 0, kAudioManagerOrigin, 1, 256, false);
    AudioVoice* any = h.manager->PlaySound(h.manager.get(), 9, 5, 1, 255, 6, 4, 0, 0, kAudioManagerOrigin, -1, 256, false);
    AudioVoice::Start(other);
    AudioVoice::Start(any);
    h.Updates(1);
    // Removal takes two updates: the first marks the voice, the second takes it out of the list.
    EXPECT_EQ(other->state, AudioVoice::kStopRequested);
    h.Updates(1);
    EXPECT_EQ(h.manager->Voices().Count(), 1);
    EXPECT_EQ(h.manager->Voices().At(0), any);
}

TEST(AudioManager, AnEmitterKeepsItsVoicesInFiveSlotsUntilItLetsThemGo)
{
    ManagerHarness h;
    CacheWhole(h, 5);
    SoundEmitter emitter;
    const float near[3] = {100, 0, 0};
    for (int i = 0; i < 6; ++i)
        emitter.PlaySound(5, 255, 0, 200, 1000, near, 1, 6, 9, -1, 256);
    EXPECT_EQ(h.manager->Voices().Count(), 5) << "a sixth sound is not played";
    // Exactly at the outer radius of 1000, which already counts as out of reach.
    const float far[3] = {1000, 0, 0};
    SoundEmitter other;
    other.PlaySound(5, 255, 0, 200, 1000, far, 1, 6, 9, -1, 256);
    // This one is near enough, so only its plane of 2 can be the reason it is refused.
    other.PlaySound(5, 255, 0, 200, 1000, near, 1, 6, 9, 2, 256);
    EXPECT_EQ(h.manager->Voices().Count(), 5) << "out of reach, or on another plane";

    h.Updates(1);
    AudioVoice* voice = emitter.Slot(0);
    ASSERT_EQ(voice->state, AudioVoice::kPlaying);
    SetChannelState(voice, MixerChannel::kEnded);
    h.Updates(2);
    // An ordinary voice would have been recycled by now; one in an emitter slot stays finished,
    // with its channel, because the emitter still points to it.
    EXPECT_EQ(voice->state, AudioVoice::kFinished);
    EXPECT_TRUE(voice->channel) << "the emitter's voice keeps its channel";
    EXPECT_EQ(h.manager->Voices().Count(), 5);
    // Giving up the slot ends the emitter's claim, and the next update can then recycle the voice.
    emitter.ReleaseSlot(0);
    h.Updates(1);
    EXPECT_EQ(h.manager->Voices().Count(), 4);
}

} // namespace
} // namespace hvn

namespace hvn {
namespace {

TEST(AudioManager, PlayCountsBecomeRepeats)
{
    // A count of n plays becomes n - 1 repeats, so 3 gives 2. Zero is treated like one play
    // instead of giving -1, and -1 itself passes through unchanged.
    const std::pair<int32_t, int32_t> cases[] = {{0, 0}, {1, 0}, {3, 2}, {-1, -1}};
    ManagerHarness h;
    for (auto [count, repeats] : cases) {
        // Sound 5 is not in the archive here, yet a voice is made: the request does not wait for
        // the load.
        AudioVoice* voice = h.manager->PlaySound(h.manager.get(), 9, 5, count, 255, 6, 4, 0, 0, kAudioManagerOrigin, -1, 256, false);
        ASSERT_TRUE(voice);
        EXPECT_EQ(voice->repeats, repeats) << count;
        // Released at once so that each case starts with an empty voice list.
        h.manager->Voices().Release(voice);
    }
}

TEST(AudioManager, PositionalMusicIsAttenuatedButNotPannedAndNeedsTheListenerInReach)
{
    ManagerHarness h;
    CacheWhole(h, 30);
    test::FakeCamera camera;
    h.manager->SetListenerCamera(&camera);
    const float place[3] = {600, 0, 0};
    h.manager->PlayPositionalMusic(30, 255, 100, 500, place, -1);
    EXPECT_EQ(h.manager->CurrentMusicId(), -1) << "the listener is out of reach";
    h.manager->PlayPositionalMusic(30, 255, 100, 500, place, 1);
    EXPECT_EQ(h.manager->CurrentMusicId(), -1) << "another plane";

    // Moving the listener to x = 300 brings the source at x = 600 within the outer radius of 500.
    h.manager->SetListener(300, 0, 0, 0);
    h.manager->PlayPositionalMusic(30, 255, 100, 500, place, -1);
    AudioVoice* music = h.manager->MusicVoice();
    ASSERT_TRUE(music);
    EXPECT_EQ(h.manager->CurrentMusicId(), 30);
    // The caller passes neither mode nor group; PlayPositionalMusic sets both itself.
    EXPECT_EQ(music->mode, 2);
    EXPECT_EQ(music->group, 7);
    h.Updates(1);
    ASSERT_EQ(music->state, AudioVoice::kPlaying);
    // 300 units away between radii 100 and 500: t = -0.5, level 0.45; the pan stays centred.
    EXPECT_NEAR(music->level, 0.45f, 1e-6f);
    EXPECT_NEAR(music->channel->level.load(), 0.45f, 1e-6f);
    // The source lies 300 units to one side along x, so a panned sound would not stay at 0 here.
    EXPECT_EQ(music->pan, 0.0f);
    // The same track again changes nothing.
    h.manager->PlayPositionalMusic(30, 255, 100, 500, place, -1);
    EXPECT_EQ(h.manager->MusicVoice(), music);
    EXPECT_EQ(h.manager->Voices().Count(), 1);
}

} // namespace
} // namespace hvn
