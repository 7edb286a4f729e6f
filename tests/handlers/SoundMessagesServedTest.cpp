// The sound, jingle and music messages against sounds served by tools/archive_server.py from the
// archives tools/sound_fixtures.py builds, read by the real archive store and played by the audio
// manager into SDL's dummy audio driver: what the messages start plays once its file has come.

#include "HandlerFixture.h"
#include "../audio/AudioTestSupport.h"
#include "../scene/GroundSceneFixture.h"

#include "archive/ArchiveHandle.h"
#include "archive/ArchiveStore.h"
#include "audio/AudioManager.h"
#include "audio/AudioVoice.h"
#include "audio/SoundArchive.h"
#include "core/ThreadRegistry.h"
#include "scene/TileEntityRegistry.h"
#include "support/ArchiveTreeHarness.h"
#include "support/StandIn.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

using namespace hvn;
using kiln_test::HandlerFixture;

namespace {

// The fixture's sounds: 5 a whole 440 Hz tone (archive 14), 7 a streamed stereo tone (archive 40).
constexpr uint8_t kServedWholeSound = 5;
constexpr uint8_t kServedTrack = 7;

class SoundMessagesServedTest : public OneSceneFixture {
protected:
    void SetUp() override
    {
        OneSceneFixture::SetUp();
        const std::string tree = std::string(KILN_HANDLER_SOUND_ARCHIVES);
        home = std::filesystem::temp_directory_path().string() + "/kiln-zone-sounds-" + std::to_string(getpid());
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
        std::filesystem::create_directories(home + "/cache");
        ASSERT_TRUE(server.Start("archive_server.py", {"--root", tree + "/sounds", "--lifetime", "120"}));
        archives = std::make_unique<test::ArchiveTreeHarness>(
            home, server.Port(), tree + "/key.txt", "sounds",
            std::initializer_list<uint32_t> {SoundArchive::kWholeSounds, SoundArchive::kStreamedSounds});
        ASSERT_TRUE(archives->store);
        archives->handles.Find(SoundArchive::kWholeSounds)->requestClass = 1;
        archives->handles.Find(SoundArchive::kStreamedSounds)->requestClass = 1;
        sounds = std::make_unique<StoreSoundArchive>(*archives->store, archives->handles);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        AudioManager::Setup setup;
        setup.archive = sounds.get();
        setup.volumes = &volumes;
        audio = std::make_unique<AudioManager>(std::move(setup));
        ASSERT_TRUE(audio->IsConfigured());

        f = std::make_unique<HandlerFixture>();
        f->context.audio = audio.get();
        f->context.scenes = &manager;
        f->context.tileStacks = &region;
        region.minX = 0;
        region.maxX = 200;
        region.minZ = 0;
        region.maxZ = 200;
        f->context.zoneBase = {0, 16, 24};
    }
    void TearDown() override
    {
        f.reset();
        audio.reset();
        sounds.reset();
        archives.reset();
        server.Stop();
        // The output's threads and the store's end and are retired.
        (void)Tick([] { return ThreadRegistry::Instance().RunningCount() == 0; }, 10);
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
        OneSceneFixture::TearDown();
    }

    // The application's frame until `condition` holds: worker results, the store's pump, the
    // audio update.
    bool Tick(const std::function<bool()>& condition, int seconds = 30)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            ThreadRegistry::Instance().DeliverMessages();
            if (archives)
                archives->store->Pump();
            if (audio)
                audio->Update(0.005f);
            if (condition())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // Whether the voice is still one of the manager's and playing: a voice whose sound could not
    // be had is given back, so it is looked for before it is read.
    bool Playing(const AudioVoice* voice)
    {
        for (int i = 0; i < audio->Voices().Count(); ++i)
            if (audio->Voices().At(i) == voice)
                return voice->state == AudioVoice::kPlaying;
        return false;
    }
    AudioVoice* Newest()
    {
        return audio->Voices().Count() > 0 ? audio->Voices().At(audio->Voices().Count() - 1) : nullptr;
    }

    std::string home;
    kiln_test::StandIn server;
    std::unique_ptr<test::ArchiveTreeHarness> archives;
    std::unique_ptr<StoreSoundArchive> sounds;
    test::FakeVolumes volumes;
    std::unique_ptr<AudioManager> audio;
    TileEntityRegistry region {nullptr, nullptr};
    std::unique_ptr<HandlerFixture> f;
};

} // namespace

// 7 with 0x53 (3 loops, 5 tiles): heard 2,000 units away, it plays the served tone with two
// repeats within 2,560 units; at 3 tiles it is not started.
TEST_F(SoundMessagesServedTest, ATileSoundPlaysTheServedToneWithItsLoopsAndRange)
{
    audio->SetListener(17 * 512, 0, 26 * 512 + 2000, 0);
    ASSERT_EQ(f->Send(7, {0x12, 0, 0, 0, kServedWholeSound, 0x53, 0, 200, 0x01, 0x00}), HandlerStatus::Handled);
    AudioVoice* voice = Newest();
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(voice->repeats, 2);
    EXPECT_EQ(voice->outerRadius, 2560.0f);
    ASSERT_TRUE(Tick([&] { return Playing(voice); })) << "the served tone never played";
    const int voices = audio->Voices().Count();
    ASSERT_EQ(f->Send(7, {0x12, 0, 0, 0, kServedWholeSound, 0x33, 0, 200, 0x01, 0x00}), HandlerStatus::Handled);
    EXPECT_EQ(audio->Voices().Count(), voices) << "1,536 units do not reach the listener";
}

// A jingle holds the music and volume 0 stops it; music 70 with the current id changes nothing;
// 94 with the listener at the outer radius plays nothing; 178 waits for its tag.
TEST_F(SoundMessagesServedTest, JinglesMusicAndTaggedSoundsFollowTheServer)
{
    ASSERT_EQ(f->Send(70, {kServedTrack, 0, 0, 0, 255}), HandlerStatus::Handled);
    AudioVoice* music = audio->MusicVoice();
    ASSERT_NE(music, nullptr);
    ASSERT_TRUE(Tick([&] { return Playing(music); })) << "the served track never played";
    ASSERT_EQ(f->Send(70, {kServedTrack, 0, 0, 0, 100}), HandlerStatus::Handled);
    EXPECT_EQ(audio->MusicVoice(), music) << "the current id changes nothing";

    // 27: jingle 5 in the inverse mixed order (b1 b0 b3 b2), volume 0x80 + 100.
    ASSERT_EQ(f->Send(27, {0x00, 0x00, kServedWholeSound, 0x00, 0x80 + 100}), HandlerStatus::Handled);
    EXPECT_EQ(audio->JingleId(), kServedWholeSound);
    EXPECT_TRUE(music->musicHeld);
    ASSERT_TRUE(Tick([&] { return audio->JingleActive(); })) << "the served jingle never started";
    ASSERT_EQ(f->Send(27, {0x00, 0x00, kServedTrack, 0x00, 0x80}), HandlerStatus::Handled);
    EXPECT_EQ(audio->JingleId(), -1) << "volume 0 stops the jingle";
    EXPECT_FALSE(audio->JingleActive());
    EXPECT_FALSE(music->musicHeld);

    // 94 at tile (10, 0): 5,120 units from the listener at the origin, exactly the outer radius.
    ASSERT_EQ(f->Send(70, {0xFF, 0xFF, 0xFF, 0xFF, 0}), HandlerStatus::Handled);
    audio->SetListener(0, 0, 0, 0);
    const uint32_t packed = 10u << 14;
    ASSERT_EQ(f->Send(94, {uint8_t(packed), uint8_t(packed >> 8), uint8_t(packed >> 16), uint8_t(packed >> 24), 0x00,
                           0x00, kServedTrack, 0x00, 0x80 + 10, 2, 255}),
              HandlerStatus::Handled);
    EXPECT_EQ(audio->CurrentMusicId(), -1) << "at the outer radius nothing plays";

    ASSERT_EQ(f->Send(178, {0, 0, 0, kServedWholeSound, 1, 0, 0, 128, 0x01, 0x00, 0x00, 0x2A}), HandlerStatus::Handled);
    AudioVoice* tagged = Newest();
    ASSERT_NE(tagged, nullptr);
    EXPECT_TRUE(tagged->held);
    EXPECT_FALSE(Tick([&] { return Playing(tagged); }, 1)) << "it waits for its tag";
    audio->ReleaseByTag(42);
    ASSERT_TRUE(Tick([&] { return Playing(tagged); })) << "released, it plays";
}
