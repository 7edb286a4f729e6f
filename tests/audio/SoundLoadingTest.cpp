// Sounds loading through the manager's update, against a fake archive that answers Pending,
// NotFound or Ready and decoder slots whose results the test delivers.

#include "audio/AudioManager.h"
#include "audio/Sound.h"
#include "audio/engine/SampleBuffer.h"
#include "audio/engine/SampleFormat.h"

#include "AudioTestSupport.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

using test::ManagerHarness;

constexpr float kOrigin[3] = {0, 0, 0};

// Keeps every argument fixed except the id and the streamed flag, so two calls with one id ask for
// the same sound. An update that stops the voice also recycles it, so a test takes what it needs
// from the returned voice before that update.
AudioVoice* PlayEffect(AudioManager& manager, int32_t id, bool streamed = false)
{
    return manager.PlaySound(&manager, 9, id, 1, 255, 6, 4, 0, 0, kOrigin, -1, 256, streamed);
}

TEST(SoundLoading, AWholeSoundWaitsForItsFileThenDecodesAndIsCachedWhenPlayable)
{
    ManagerHarness h;
    h.archive.Pending(SoundArchive::kWholeSounds, 5);
    std::shared_ptr<Sound> sound = h.manager->GetOrLoadSound(5, false);
    h.Updates(2);
    EXPECT_EQ(sound->State(), Sound::kFetching);
    EXPECT_EQ(h.archive.Fetches(SoundArchive::kWholeSounds, 5), 2) << "a pending fetch is asked again";

    h.AddWhole(5, 30000, 2, 100);
    h.Updates(1);
    ASSERT_EQ(sound->State(), Sound::kDecoding);
    const int32_t slot = h.output->ClaimedSlot();
    ASSERT_GE(slot, 0);
    auto sent = h.output->Scripted(slot).SentMessages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].length, 100u) << "the decoder gets the bytes after the table";
    EXPECT_EQ(h.manager->PendingCount(), 1u);

    // 14,336 frames are not yet enough; one more is.
    h.DeliverFrames(slot, 40, 14336, 2, 0.25f);
    h.Updates(1);
    EXPECT_FALSE(sound->IsReady());
    // Each delivery also reports compressed bytes as used: 40 before and 40 here leave 20 of the
    // sound's 100, so the decode is still open when the sound becomes playable.
    h.DeliverFrames(slot, 40, 1, 2, 0.25f);
    h.Updates(1);
    EXPECT_TRUE(sound->IsReady());
    EXPECT_EQ(h.manager->PendingCount(), 0u);
    ASSERT_TRUE(h.manager->Cache().Contains(MakeSoundKey(5, false)));
    // Two planes of 30,000 floats.
    EXPECT_EQ(h.manager->Cache().ChargedSize(MakeSoundKey(5, false)), 30000u * 4 * 2);
    // The budget is 40 MiB, 40 * 1024 * 1024 = 41,943,040 bytes. The full 240,000 bytes of the
    // buffer are charged although just 14,337 frames have been decoded.
    EXPECT_EQ(h.manager->Cache().Remaining(), 41943040 - 240000);
    EXPECT_TRUE(sound->HoldsDecoder()) << "the decode goes on while the sound is cached";

    // The last bytes end the decode: the rest of the buffer is committed silent, the slot is back.
    h.DeliverFrames(slot, 20, 100, 2, 0.25f);
    h.Updates(1);
    EXPECT_FALSE(sound->HoldsDecoder());
    EXPECT_EQ(h.output->GetBusyDecoderCount(), 0);
    SampleBuffer& buffer = *(*sound->GetData())[0];
    EXPECT_EQ(buffer.GetAvailableFrames(0), 30000u);
    // The three deliveries wrote 14,336 + 1 + 100 = 14,437 frames, so index 14,436 is the last
    // decoded frame and 14,437 the first silent one.
    EXPECT_EQ(buffer.GetFloatPlane(1).data[14436], 0.25f);
    EXPECT_EQ(buffer.GetFloatPlane(1).data[14437], 0.0f);
}

TEST(SoundLoading, AMissingSoundStopsItsVoicesAndASecondRequestLoadsAgain)
{
    ManagerHarness h;
    h.archive.Pending(SoundArchive::kWholeSounds, 8);
    AudioVoice* first = PlayEffect(*h.manager, 8);
    AudioVoice* second = PlayEffect(*h.manager, 8);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->sound, second->sound) << "one pending sound serves both";
    h.Updates(1);
    EXPECT_EQ(h.manager->Voices().Count(), 2);

    h.archive.Missing(SoundArchive::kWholeSounds, 8);
    // Held weakly, since a strong reference would itself keep the sound alive and the expired()
    // check would fail. It is taken before the update because that update recycles the voice.
    std::weak_ptr<Sound> failed = first->sound;
    h.Updates(1);
    EXPECT_EQ(h.manager->Voices().Count(), 0) << "both voices were stopped and recycled";
    EXPECT_EQ(h.manager->PendingCount(), 0u);
    EXPECT_FALSE(h.manager->Cache().Contains(MakeSoundKey(8, false)));
    EXPECT_TRUE(failed.expired());

    // Earlier polls are in this count too, so the difference is what shows that the failure is not
    // remembered and the new request reaches the archive once more.
    const int before = h.archive.Fetches(SoundArchive::kWholeSounds, 8);
    AudioVoice* again = PlayEffect(*h.manager, 8);
    ASSERT_TRUE(again);
    h.Updates(1);
    EXPECT_EQ(h.archive.Fetches(SoundArchive::kWholeSounds, 8), before + 1);
}

TEST(SoundLoading, DamagedFilesFailWithoutLargeAllocations)
{
    struct Case {
        const char* name;
        bool streamed;
        std::vector<uint8_t> file;
    };
    std::vector<uint8_t> badMagic = test::WholeSoundFile(100, 44100, 1, 0, 8);
    badMagic[0] = 'X';
    std::vector<uint8_t> streamedPastEnd = test::StreamedSoundFile({1, 2, 3}, 0);
    // The list of three parts stays as written but the file loses its last four bytes, so reading
    // the whole list would run past the end.
    streamedPastEnd.resize(streamedPastEnd.size() - 4);
    std::vector<uint8_t> notOgg = test::WholeSoundFile(100, 44100, 1, 0, 64);
    // The change lies in the sound data and not in the table before it, so the load has to fail on
    // the stream itself.
    notOgg[24] = 'X';
    const Case cases[] = {
        {"bad magic", false, badMagic},
        {"data that is not an Ogg stream", false, notOgg},
        {"frame count 0x7FFFFFFF", false, test::WholeSoundFile(0x7FFFFFFF, 44100, 2, 0, 8)},
        {"rate 0", false, test::WholeSoundFile(100, 0, 1, 0, 8)},
        {"empty file", false, {}},
        {"streamed table past the end", true, streamedPastEnd},
        {"streamed without parts", true, test::StreamedSoundFile({}, 8)},
    };
    for (const Case& c : cases) {
        // A new harness per case means that id 3 is not cached yet and no voice or slot is left
        // over from the case before.
        ManagerHarness h;
        h.archive.Ready(c.streamed ? SoundArchive::kStreamedSounds : SoundArchive::kWholeSounds, 3, c.file);
        AudioVoice* voice = PlayEffect(*h.manager, 3, c.streamed);
        ASSERT_TRUE(voice) << c.name;
        std::shared_ptr<Sound> sound = voice->sound;
        h.Updates(1);
        EXPECT_EQ(sound->State(), Sound::kBadData) << c.name;
        EXPECT_EQ(h.manager->Voices().Count(), 0) << c.name;
        EXPECT_EQ(h.output->GetBusyDecoderCount(), 0) << c.name << ": no slot is kept for a bad file";
        // For the frame count 0x7FFFFFFF, two float planes would need 2,147,483,647 * 4 * 2 bytes,
        // about 17 GB, so the count has to be refused before a buffer is made.
        EXPECT_EQ(sound->GetMemorySize(), 0u) << c.name;
    }
}

TEST(SoundLoading, OneIdWholeAndStreamedIsTwoCacheEntries)
{
    ManagerHarness h;
    h.AddWhole(4, 20000);
    h.AddStreamed(4, 3);
    std::shared_ptr<Sound> whole = h.manager->GetOrLoadSound(4, false);
    std::shared_ptr<Sound> streamed = h.manager->GetOrLoadSound(4, true);
    EXPECT_NE(whole, streamed);
    h.Updates(3);
    h.DeliverFrames(h.output->ClaimedSlot(), 100, 20000, 1, 0.5f);
    h.Updates(1);
    // The keys for id 4 are 4 * 2 = 8 and 4 * 2 + 1 = 9, the low bit telling the two forms apart.
    EXPECT_TRUE(h.manager->Cache().Contains(8));
    EXPECT_TRUE(h.manager->Cache().Contains(9));
    EXPECT_EQ(h.manager->GetOrLoadSound(4, false), whole);
    EXPECT_EQ(h.manager->GetOrLoadSound(4, true), streamed);
}

TEST(SoundLoading, AStreamedSoundIsPlayableAfterThreePartsAndChargedItsExactSizeOnceComplete)
{
    ManagerHarness h;
    h.AddStreamed(6, 5, 100);
    std::shared_ptr<Sound> sound = h.manager->GetOrLoadSound(6, true);
    h.Updates(2);
    EXPECT_FALSE(sound->IsReady());
    EXPECT_FALSE(sound->GetData());
    h.Updates(1);
    ASSERT_TRUE(sound->IsReady());
    // Playable and finished are separate conditions: three of the five parts are enough to play
    // while the state stays at fetching.
    EXPECT_EQ(sound->State(), Sound::kFetching);
    ASSERT_TRUE(sound->GetData());
    EXPECT_EQ(sound->GetData()->size(), 3u);
    EXPECT_TRUE(sound->GetFormat().encoded);
    // Admitted while loading: charged for five parts at the average so far.
    EXPECT_EQ(h.manager->Cache().ChargedSize(MakeSoundKey(6, true)), 500u);
    h.Updates(2);
    EXPECT_EQ(sound->State(), Sound::kReady);
    EXPECT_EQ(sound->GetData()->size(), 5u);
    EXPECT_EQ(sound->GetMemorySize(), 500u);
    EXPECT_EQ((*sound->GetData())[1]->PlaneBytes(0)[0], 1u) << "part 1 is the first listed part's file";
    // Part 0 comes with the sound's own file, so the last of five parts is the fourth listed one,
    // file 1000 + 60 + 4 = 1064.
    EXPECT_EQ(h.archive.Fetches(SoundArchive::kStreamedSounds, 1000 + 60 + 4), 1);
}

TEST(SoundLoading, WholeSoundsWaitWhileAllSixDecoderSlotsAreBusy)
{
    ManagerHarness h;
    std::vector<std::shared_ptr<Sound>> sounds;
    for (int32_t id = 1; id <= 7; ++id) {
        h.AddWhole(id);
        sounds.push_back(h.manager->GetOrLoadSound(id, false));
    }
    // Slots go out in the order of the requests, so the first sound holds slot 0, which the
    // delivery to slot 0 relies on.
    h.Updates(2);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(sounds[size_t(i)]->State(), Sound::kDecoding) << i;
    EXPECT_EQ(sounds[6]->State(), Sound::kFetching);
    // The first decode ends: the seventh sound gets its slot on the next update.
    h.DeliverFrames(0, 100, 20000, 1, 0.1f);
    h.Updates(1);
    EXPECT_EQ(sounds[0]->State(), Sound::kReady);
    h.Updates(1);
    EXPECT_EQ(sounds[6]->State(), Sound::kDecoding);
}

TEST(SoundLoading, CachedSoundsAreEvictedLeastRecentlyUsedFirstAtTheBudget)
{
    ManagerHarness h;
    // Three sounds of 12,000,000 bytes fit into 40 MiB; the fourth pushes the oldest out.
    const uint32_t frames = 3000000;
    for (int32_t id = 1; id <= 4; ++id)
        h.AddWhole(id, frames);
    for (int32_t id = 1; id <= 4; ++id) {
        (void)h.manager->GetOrLoadSound(id, false);
        h.Updates(1);
        // Using up the 100 compressed bytes ends the decode after 20,000 of the 3,000,000 frames,
        // which frees the slot before the next sound needs one.
        h.DeliverFrames(h.output->ClaimedSlot(), 100, 20000, 1, 0.1f);
        h.Updates(1);
        ASSERT_TRUE(h.manager->Cache().Contains(MakeSoundKey(id, false))) << id;
        if (id == 3)
            (void)h.manager->GetOrLoadSound(1, false); // sound 1 becomes the most recent
    }
    EXPECT_TRUE(h.manager->Cache().Contains(MakeSoundKey(1, false)));
    EXPECT_FALSE(h.manager->Cache().Contains(MakeSoundKey(2, false)));
    EXPECT_TRUE(h.manager->Cache().Contains(MakeSoundKey(3, false)));
    // Three sounds take 36,000,000 bytes and leave 5,943,040, too little for a fourth. Sound 2 is
    // the one to go because the extra request for sound 1 left it the least recently used.
    EXPECT_EQ(h.manager->Cache().Remaining(), 41943040 - 3 * int64_t(frames) * 4);
}

} // namespace
} // namespace hvn
