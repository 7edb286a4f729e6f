// The sound, jingle and music messages and the tile sounds of a zone, played into an audio
// manager over an output that mixes only when the test says (the SDL dummy driver is never
// needed): which voices they make, with which group, rate, radius, delay and hold.

#include "HandlerFixture.h"
#include "../audio/AudioTestSupport.h"
#include "../scene/GroundSceneFixture.h"

#include "audio/AudioVoice.h"
#include "scene/TileEntityRegistry.h"

#include <gtest/gtest.h>

using namespace hvn;
using kiln_test::HandlerFixture;

namespace {

// Sends encoded message bodies to the bound handlers and reads back the voices, music, jingle and
// mixer groups they leave in the harness's audio manager. The fixture points one handler context
// at that manager, the scene and a tile region before any test sends. Ordinary messages go through
// the handler fixture's Send and zone entry 4 through SendZone4. Tile sounds also depend on the
// zone base, the region bounds and the listener, so tests place the listener first. No audio
// update runs between a send and its checks, so they see what the handler itself decided.
class SoundMessagesTest : public OneSceneFixture {
protected:
    void SetUp() override
    {
        OneSceneFixture::SetUp();
        f = std::make_unique<HandlerFixture>();
        f->context.audio = h.manager.get();
        f->context.scenes = &manager;
        f->context.tileStacks = &region;
        // The bounds hold every tile the tests name; one test narrows maxX later to put its tile
        // outside.
        region.minX = 0;
        region.maxX = 200;
        region.minZ = 0;
        region.maxZ = 200;
        // Level 0, tile (16, 24): a zone message's packed tile byte is added to this, so 0x12
        // means (16 + 1, 24 + 2) = (17, 26).
        f->context.zoneBase = {0, 16, 24};
        // 20 and 21 serve as music, 40 as a jingle and a preload, 41 as positional music.
        h.AddStreamed(20);
        h.AddStreamed(21);
        h.AddStreamed(40);
        h.AddStreamed(41);
    }
    void TearDown() override
    {
        // The context holds plain pointers to the manager, the scene and the region, so it goes
        // while they all still exist.
        f.reset();
        OneSceneFixture::TearDown();
    }

    // Calls the zone table's entry 4 directly with the whole body and its size. The entry must
    // exist, as Find's result is used unchecked, and the tile is still taken from the context's
    // zoneBase.
    HandlerStatus SendZone4(const std::vector<uint8_t>& body)
    {
        PacketBuffer in = PacketBuffer::View(body.data(), body.size());
        return f->zone.Find(4)->handler(in, int(body.size()), nullptr);
    }
    // The newest voice, or null.
    AudioVoice* Newest() { return h.manager->Voices().Count() > 0 ? h.manager->Voices().At(h.manager->Voices().Count() - 1) : nullptr; }

    test::ManagerHarness h;
    TileEntityRegistry region {nullptr, nullptr};
    std::unique_ptr<HandlerFixture> f;
};

} // namespace

// The byte 0x53 splits into range 5 (high half) and loops 3 (low half). Three plays are one pass
// and two repeats, and 5 tiles x 512 = 2,560 units, which reaches a listener 2,000 away.
TEST_F(SoundMessagesTest, ATileSoundIsHeardWithinItsRangeAndPlaysItsLoops)
{
    // The listener stands 2,000 units from tile (17, 26) of the zone.
    h.manager->SetListener(17 * 512, 0, 26 * 512 + 2000, 0);
    // Tile 0x12, sound 33, loops 3 and range 5 tiles (0x53), no delay, volume 200, rate 300.
    const std::vector<uint8_t> body = {0x12, 0, 0, 0, 33, 0x53, 0, 200, 0x01, 0x2C};
    ASSERT_EQ(f->Send(7, body), HandlerStatus::Handled);
    AudioVoice* voice = Newest();
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(voice->repeats, 2) << "3 loops";
    EXPECT_EQ(voice->outerRadius, 2560.0f);
    EXPECT_EQ(voice->group, 6);
    // The last two bytes, most significant first: 0x012C = 300.
    EXPECT_EQ(voice->rate, 300);
    EXPECT_EQ(voice->mode, 0);
    EXPECT_EQ(voice->position[0], 17.0f * 512.0f);
    EXPECT_EQ(voice->position[2], 26.0f * 512.0f);
    EXPECT_TRUE(voice->go) << "no delay: it starts at once";
    // Both sends below are still Handled: a sound that is out of reach is dropped without an
    // error, so only the voice count shows it.
    const int before = h.manager->Voices().Count();
    // Range 3 tiles (1,536) does not reach the listener; neither does a tile outside the region.
    ASSERT_EQ(f->Send(7, {0x12, 0, 0, 0, 33, 0x33, 0, 200, 0x01, 0x00}), HandlerStatus::Handled);
    // Column 17 is now past the region's edge. The body is the one that made a voice above, so the
    // region alone explains the missing voice.
    region.maxX = 16;
    ASSERT_EQ(f->Send(7, body), HandlerStatus::Handled);
    EXPECT_EQ(h.manager->Voices().Count(), before);
}

// The body's last byte picks the group: 1 gives group 8, while 0 and 2 both give 6. The listener
// stands on the zone's base tile, so the one-tile range of 0x11 always reaches it.
TEST_F(SoundMessagesTest, TheZoneEntryPicksItsGroupAndADelayHoldsTheStart)
{
    h.manager->SetListener(16 * 512, 0, 24 * 512, 0);
    struct Case {
        uint8_t choice;
        uint8_t delay;
        int32_t group;
    };
    // Only the last case has a delay, so it alone must leave go unset.
    for (const Case& c : {Case {1, 0, 8}, Case {0, 0, 6}, Case {2, 7, 6}}) {
        ASSERT_EQ(SendZone4({0x00, 0, 0, 0, 33, 0x11, c.delay, 255, 0x01, 0x00, c.choice}), HandlerStatus::Handled);
        AudioVoice* voice = Newest();
        ASSERT_NE(voice, nullptr);
        EXPECT_EQ(voice->group, c.group) << int(c.choice);
        EXPECT_EQ(voice->delay, c.delay);
        EXPECT_EQ(voice->go, c.delay == 0);
    }
    // The body repeats the first case, which was heard on level 0, so only the level can keep this
    // one silent.
    f->context.zoneBase.level = 1;
    const int before = h.manager->Voices().Count();
    ASSERT_EQ(SendZone4({0x00, 0, 0, 0, 33, 0x11, 0, 255, 0x01, 0x00, 1}), HandlerStatus::Handled);
    EXPECT_EQ(h.manager->Voices().Count(), before) << "another level than the listener's";
}

// The three forms grow from one another: 8 bytes without a rate, 10 with a rate, 12 with a rate
// and a tag.
TEST_F(SoundMessagesTest, PlainSoundsTakeTheirGroupRateAndTag)
{
    ASSERT_EQ(f->Send(5, {0, 0, 0, 9, 2, 0, 0, 128}), HandlerStatus::Handled);
    AudioVoice* plain = Newest();
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->group, 8);
    // Message 5 carries no rate, so this value comes from the handler.
    EXPECT_EQ(plain->rate, 255);
    EXPECT_TRUE(plain->go);
    // Both opcodes read the same layout: delay 0x0004 = 4 and rate 0x0100 = 256. The delay keeps
    // go unset.
    for (int opcode : {18, 75}) {
        ASSERT_EQ(f->Send(opcode, {0, 0, 0, 9, 1, 0, 4, 128, 0x01, 0x00}), HandlerStatus::Handled);
        EXPECT_EQ(Newest()->group, 6) << opcode;
        EXPECT_EQ(Newest()->rate, 256) << opcode;
        EXPECT_EQ(Newest()->delay, 4) << opcode;
        EXPECT_FALSE(Newest()->go) << opcode;
    }
    ASSERT_EQ(f->Send(178, {0, 0, 0, 9, 1, 0, 0, 128, 0x01, 0x00, 0x00, 0x2A}), HandlerStatus::Handled);
    AudioVoice* tagged = Newest();
    EXPECT_TRUE(tagged->held);
    EXPECT_EQ(tagged->tag, 42);
    // The delay is 0 here, so the hold alone keeps the voice from starting.
    EXPECT_FALSE(tagged->go) << "it waits for its tag";
    h.manager->ReleaseByTag(42);
    EXPECT_TRUE(tagged->go);
}

TEST_F(SoundMessagesTest, JinglesAndMusicFollowTheirIds)
{
    // 70: music 20 little-endian at volume 255.
    ASSERT_EQ(f->Send(70, {20, 0, 0, 0, 255}), HandlerStatus::Handled);
    AudioVoice* music = h.manager->MusicVoice();
    ASSERT_NE(music, nullptr);
    EXPECT_EQ(h.manager->CurrentMusicId(), 20);
    // A different volume with the same id must not restart the track, so the voice has to be the
    // same object as before.
    ASSERT_EQ(f->Send(70, {20, 0, 0, 0, 100}), HandlerStatus::Handled);
    EXPECT_EQ(h.manager->MusicVoice(), music) << "the current id changes nothing";
    // 27: jingle 40 in the inverse mixed order (b1 b0 b3 b2 = 0x00000028), volume 0x80 + 200.
    ASSERT_EQ(f->Send(27, {0x00, 0x00, 0x28, 0x00, 0x80 + 100}), HandlerStatus::Handled);
    EXPECT_EQ(h.manager->JingleId(), 40);
    EXPECT_TRUE(music->musicHeld);
    // 0x80 + 1 is volume 1, not 0, so this is a repeated start and not a stop.
    ASSERT_EQ(f->Send(27, {0x00, 0x00, 0x28, 0x00, 0x80 + 1}), HandlerStatus::Handled);
    EXPECT_EQ(h.manager->JingleId(), 40) << "the current jingle again does nothing";
    // The id is 41 while 40 is current: volume 0 stops whatever jingle is active, and the music's
    // hold ends with it.
    ASSERT_EQ(f->Send(27, {0x00, 0x00, 0x29, 0x00, 0x80}), HandlerStatus::Handled);
    EXPECT_EQ(h.manager->JingleId(), -1) << "volume 0 stops the jingle";
    EXPECT_FALSE(h.manager->JingleActive());
    EXPECT_FALSE(music->musicHeld);
    // 70 with -1 fades the music out without telling the application; 157 tells it.
    ASSERT_EQ(f->Send(70, {0xFF, 0xFF, 0xFF, 0xFF, 0}), HandlerStatus::Handled);
    EXPECT_EQ(h.manager->CurrentMusicId(), -1);
    EXPECT_TRUE(h.finished.empty());
    // A new track is needed, as 157 reports the id of the music that is current when it arrives.
    ASSERT_EQ(f->Send(70, {21, 0, 0, 0, 255}), HandlerStatus::Handled);
    ASSERT_EQ(f->Send(157, {}), HandlerStatus::Handled);
    EXPECT_EQ(h.finished, (std::vector<int32_t> {21}));
}

// The listener must be strictly closer than the outer radius. Tile 10 lies at 10 x 512 = 5,120
// units, so a listener at 0 is exactly on the limit and one at 1 is 5,119 away and inside.
TEST_F(SoundMessagesTest, PositionalMusicNeedsTheListenerInsideTheOuterRadius)
{
    // Tile (10, 0) on level 0: 5,120 units east; outer radius 0x80 + 10 tiles, inner 2.
    const uint32_t packed = 10u << 14;
    const auto le = [](uint32_t v) {
        return std::vector<uint8_t> {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    };
    std::vector<uint8_t> body = le(packed);
    body.insert(body.end(), {0x00, 0x00, 0x29, 0x00, 0x80 + 10, 2, 255});
    h.manager->SetListener(0, 0, 0, 0);
    ASSERT_EQ(f->Send(94, body), HandlerStatus::Handled);
    EXPECT_EQ(h.manager->CurrentMusicId(), -1) << "exactly at the outer radius";
    h.manager->SetListener(1, 0, 0, 0);
    ASSERT_EQ(f->Send(94, body), HandlerStatus::Handled);
    EXPECT_EQ(h.manager->CurrentMusicId(), 41);
    // Radii are sent in tiles: 10 x 512 = 5,120 and 2 x 512 = 1,024. The outer byte has 128 added,
    // the inner one is plain.
    EXPECT_EQ(h.manager->MusicVoice()->outerRadius, 5120.0f);
    EXPECT_EQ(h.manager->MusicVoice()->innerRadius, 1024.0f);
}

TEST_F(SoundMessagesTest, PreloadsGroupsAndCutBodies)
{
    const size_t pending = h.manager->PendingCount();
    ASSERT_EQ(f->Send(154, {0, 0, 0, 40}), HandlerStatus::Handled);
    EXPECT_EQ(h.manager->PendingCount(), pending + 1);
    // 0xFF000028 has its top bit set, so it reads as a negative id.
    ASSERT_EQ(f->Send(154, {0xFF, 0, 0, 40}), HandlerStatus::Handled);
    EXPECT_EQ(h.manager->PendingCount(), pending + 1) << "negative ids load nothing";
    const size_t groups = h.GetMixer().GroupCount();
    // The first two bytes are the group's key, 0x0063 = 99.
    ASSERT_EQ(f->Send(161, {0x00, 0x63, 0x00, 0x01, 0x80, 0x00}), HandlerStatus::Handled);
    ASSERT_EQ(h.GetMixer().GroupCount(), groups + 1);
    ASSERT_NE(h.GetMixer().FindGroup(99), nullptr);
    // Three bytes are too few for each of these; the shortest, 154, needs four. A body that ends
    // early must give Error.
    for (int opcode : {5, 18, 178, 27, 70, 94, 154, 161, 7})
        EXPECT_EQ(f->Send(opcode, {0, 0, 0}), HandlerStatus::Error) << opcode;
}
