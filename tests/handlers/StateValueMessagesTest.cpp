// The server's small state values: chat modes, the friends list's loading state, the camera
// shake, the local player's two script values, and the sound key and mixer group messages, each
// played as an encoded body through the bound handler.

#include "HandlerFixture.h"
#include "../audio/AudioTestSupport.h"

#include "audio/AudioVoice.h"
#include "audio/Sound.h"
#include "audio/SoundArchive.h"
#include "camera/CameraEffect.h"
#include "camera/WorldCamera.h"
#include "handlers/ChatLog.h"

#include <gtest/gtest.h>

using namespace hvn;
using kiln_test::HandlerFixture;

// Plays small state messages through the bound handlers and checks the one value each should
// change, along with the serials, script triggers or voices that follow from it. Each test builds
// its own HandlerFixture and attaches just the collaborator it needs, such as chat modes, a camera
// or an audio manager, before sending. Several tests also send with that collaborator or the
// player record absent, where the message still has to be Handled. The two cut-body tests compare
// snapshots to show that a failed message leaves the state as it was.
TEST(StateValueMessagesTest, ChatModesTakeTheirByteForms)
{
    struct Case {
        uint8_t first;
        uint8_t second;
        int32_t filterFirst;
        int32_t filterSecond;
    };
    // The first byte is negated, the second carries plus 128.
    const Case cases[] = {{0x00, 0x80, 0, 0}, {0xFF, 0x7F, 1, 255}, {0x80, 0x00, 128, 128}, {0x01, 0x81, 255, 1}};
    for (const Case& c : cases) {
        // A new fixture for each case, so a value left by the case before cannot satisfy the
        // check.
        HandlerFixture f;
        ChatFilterModes modes;
        f.context.chatFilters = &modes;
        ASSERT_EQ(f.Send(73, {c.first, c.second}), HandlerStatus::Handled);
        EXPECT_EQ(modes.first, c.filterFirst) << int(c.first);
        EXPECT_EQ(modes.second, c.filterSecond) << int(c.second);
    }
    HandlerFixture f;
    EXPECT_EQ(f.Send(73, {0x10, 0x10}), HandlerStatus::Handled) << "no chat log: nothing to set";
    // A plain unsigned byte: 0xC8 reads as 200, not -56.
    ASSERT_EQ(f.Send(32, {0xC8}), HandlerStatus::Handled);
    EXPECT_EQ(f.context.socialLists.privateChatMode, 200);
}

TEST(StateValueMessagesTest, FriendsLoadingSetsStateOneAndStampsTheFriendsSerial)
{
    HandlerFixture f;
    // The handler copies the log's current serial into the friends slot. A value other than 0
    // tells a stamped slot from an untouched one, as the chat slot shows.
    f.changeLog.serial = 17;
    ASSERT_EQ(f.Send(95, {}), HandlerStatus::Handled);
    EXPECT_EQ(f.context.socialLists.friendsState, 1);
    EXPECT_EQ(f.changeLog.serials[size_t(ChangeLog::kFriendsSerial)], 17u);
    EXPECT_EQ(f.changeLog.serials[size_t(ChangeLog::kChatSerial)], 0u);
}

TEST(StateValueMessagesTest, CameraShakeDecodesEachByteAndReplacesTheComponentsEntry)
{
    HandlerFixture f;
    f.context.world.camera = std::make_unique<WorldCamera>(CameraEntityResolver());
    // Amplitude 10 (plus 128), speed 3, phase 1 x 256 + 5 (low byte plus 128), component 2,
    // jitter 7 (128 minus).
    ASSERT_EQ(f.Send(104, {0x8A, 0x03, 0x85, 0x01, 0x02, 0x79}), HandlerStatus::Handled);
    // Effects are filed by component number, here 2, and the cast is unchecked: it relies on
    // message 104 having put a CameraShake there.
    const auto* shake = static_cast<const CameraShake*>(f.context.world.camera->Effects().Find(2));
    ASSERT_NE(shake, nullptr);
    EXPECT_EQ(shake->amplitude, 10.0f);
    EXPECT_EQ(shake->rate, 3.0f);
    // The phase is a 16-bit value sent low byte first: 0x85 less 128 is 5, plus 1 x 256 gives 261.
    EXPECT_EQ(shake->phase, 261.0f);
    EXPECT_EQ(shake->jitter, 7.0f);
    EXPECT_EQ(f.componentIndex.Counter(), 1u);
    EXPECT_TRUE(f.componentIndex.CounterChanged());
    // The same component again replaces the entry; bytes 0x00 and 0x80 wrap to 128 and 0.
    ASSERT_EQ(f.Send(104, {0x00, 0x01, 0x80, 0x00, 0x02, 0x80}), HandlerStatus::Handled);
    EXPECT_EQ(f.context.world.camera->Effects().Count(), 1u);
    // Looked up again because the entry was replaced; the earlier pointer must not be read after
    // the second send.
    shake = static_cast<const CameraShake*>(f.context.world.camera->Effects().Find(2));
    ASSERT_NE(shake, nullptr);
    EXPECT_EQ(shake->amplitude, 128.0f);
    EXPECT_EQ(shake->phase, 0.0f);
    EXPECT_EQ(shake->jitter, 0.0f);

    HandlerFixture noCamera;
    ASSERT_EQ(noCamera.Send(104, {0x8A, 0x03, 0x85, 0x01, 0x02, 0x79}), HandlerStatus::Handled);
    EXPECT_EQ(noCamera.componentIndex.Counter(), 1u) << "the store counts the message without a camera";
}

// 152 sets valueA and runs trigger 18; 159 sets valueB, plain most significant byte first, and
// runs trigger 21. Each trigger runs only if the stored value differs from the new one.
TEST(StateValueMessagesTest, PlayerValuesRunTheirTriggerOnlyWhenTheyChange)
{
    HandlerFixture f;
    std::vector<int32_t> triggers;
    // The vector is declared outside both fixtures and captured by reference, so it also collects
    // anything the logged-out fixture would run.
    f.context.runScriptTrigger = [&triggers](int32_t slot) { triggers.push_back(slot); };
    // 152 sends bytes 1, 0, 3, 2 of the value most significant first.
    ASSERT_EQ(f.Send(152, {0x34, 0x12, 0x78, 0x56}), HandlerStatus::Handled);
    EXPECT_EQ(f.players.player->valueA, 0x12345678);
    ASSERT_EQ(f.Send(152, {0x34, 0x12, 0x78, 0x56}), HandlerStatus::Handled);
    ASSERT_EQ(f.Send(159, {0xFF, 0xFF, 0xFF, 0xFE}), HandlerStatus::Handled);
    EXPECT_EQ(f.players.player->valueB, -2);
    ASSERT_EQ(f.Send(159, {0xFF, 0xFF, 0xFF, 0xFE}), HandlerStatus::Handled);
    EXPECT_EQ(triggers, (std::vector<int32_t> {18, 21})) << "a repeated value runs nothing";

    // Built without a local player record. The shared list must stay at the two entries from
    // above.
    HandlerFixture loggedOut(false);
    loggedOut.context.runScriptTrigger = [&triggers](int32_t slot) { triggers.push_back(slot); };
    ASSERT_EQ(loggedOut.Send(152, {1, 2, 3, 4}), HandlerStatus::Handled);
    ASSERT_EQ(loggedOut.Send(159, {1, 2, 3, 4}), HandlerStatus::Handled);
    EXPECT_EQ(triggers.size(), 2u) << "no local player record: nothing set, nothing run";
}

// A fade by key clears the tag of every voice that carried it, so a later message with key 42 no
// longer finds them. These voices have no output bound to fade, so they go straight to a stop
// request.
TEST(StateValueMessagesTest, SoundKeyFadeForgetsTheKeyAndGroupVolumeIsClamped)
{
    test::ManagerHarness h;
    HandlerFixture f;
    f.context.audio = h.manager.get();
    // Two voices of key 42 and one of key 7 (message 178's last two bytes).
    for (uint8_t key : {42, 42, 7})
        ASSERT_EQ(f.Send(178, {0, 0, 0, 9, 1, 0, 0, 128, 0x01, 0x00, 0x00, key}), HandlerStatus::Handled);
    // Voices are listed in the order they were made, so indexes 0 and 1 have key 42 and index 2
    // has key 7.
    ASSERT_EQ(h.manager->Voices().Count(), 3);
    ASSERT_EQ(f.Send(135, {0x00, 0x2A}), HandlerStatus::Handled);
    for (int32_t i = 0; i < 3; ++i) {
        const AudioVoice* voice = h.manager->Voices().At(i);
        // No update has run since the fade, so the stopped voices are still listed and can be read
        // by index.
        if (i < 2) {
            EXPECT_EQ(voice->tag, -1) << i;
            EXPECT_EQ(voice->state, AudioVoice::kStopRequested) << i << ": not bound, so stopped";
        } else {
            EXPECT_EQ(voice->tag, 7);
            EXPECT_EQ(voice->state, AudioVoice::kWaiting);
        }
    }

    // Message 162 only changes a group that exists, so 161 has to make group 99 first.
    ASSERT_EQ(f.Send(161, {0x00, 0x63, 0x00, 0x01, 0x80, 0x00}), HandlerStatus::Handled);
    const std::shared_ptr<MixerGroup> group = h.GetMixer().FindGroup(99);
    ASSERT_NE(group, nullptr);
    struct Case {
        uint8_t high;
        uint8_t low;
        float volume;
    };
    // The volume is the 16-bit value over 65,536, so even 0xFFFF stays just below 1. Dividing by a
    // power of two is exact in a float, which is why the values can be compared with EXPECT_EQ.
    const Case cases[] = {{0xFF, 0xFF, 65535.0f / 65536.0f}, {0x80, 0x00, 0.5f}, {0x00, 0x00, 0.0f}};
    for (const Case& c : cases) {
        ASSERT_EQ(f.Send(162, {0x00, 0x63, c.high, c.low}), HandlerStatus::Handled);
        EXPECT_EQ(group->UserVolume(), c.volume) << int(c.high);
        EXPECT_LT(group->UserVolume(), 1.0f);
    }
    const size_t groups = h.GetMixer().GroupCount();
    ASSERT_EQ(f.Send(162, {0x00, 0x64, 0x80, 0x00}), HandlerStatus::Handled);
    EXPECT_EQ(h.GetMixer().GroupCount(), groups) << "an unknown key makes no group";
    // Still 0 from the last case: the 0x8000 sent for key 100 did not land on group 99 instead.
    EXPECT_EQ(group->UserVolume(), 0.0f);
    // The harness owns the manager and the context only borrows it, so the pointer is dropped
    // before either goes out of scope.
    f.context.audio = nullptr;
}

TEST(StateValueMessagesTest, CutBodiesAreErrorsAndIgnoredMessagesAreHandled)
{
    HandlerFixture f;
    f.context.world.camera = std::make_unique<WorldCamera>(CameraEntityResolver());
    const std::string before = f.Snapshot();
    struct Case {
        int opcode;
        size_t size;
    };
    // Each size is the full body the handler reads; the loop sends one byte less, which for 32
    // means an empty body.
    const Case cases[] = {{32, 1}, {73, 2}, {104, 6}, {135, 2}, {152, 4}, {159, 4}, {162, 4}};
    for (const Case& c : cases) {
        // The filler is not zero, so a handler that stored a field before noticing the short body
        // would show up in the checks below.
        const std::vector<uint8_t> cut(c.size - 1, 0x41);
        EXPECT_EQ(f.Send(c.opcode, cut), HandlerStatus::Error) << c.opcode;
    }
    EXPECT_EQ(f.Snapshot(), before);
    EXPECT_EQ(f.context.socialLists.privateChatMode, 0);
    EXPECT_EQ(f.players.player->valueA, 0);
    EXPECT_EQ(f.players.player->valueB, 0);
    EXPECT_EQ(f.context.world.camera->Effects().Count(), 0u);
    // 187 and 192 accept their bytes and leave the snapshot unchanged.
    EXPECT_EQ(f.Send(187, {1, 2, 3, 4, 5}), HandlerStatus::Handled);
    EXPECT_EQ(f.Send(192, {1, 2}), HandlerStatus::Handled);
    EXPECT_EQ(f.Snapshot(), before);
}

// The count is multiplied before it is divided: 3 x 25 = 75, and 75 / 10 drops the remainder to
// give 7. The largest case, 65,535 x 30 = 1,966,050, fits an int32_t.
TEST(StateValueMessagesTest, SessionCountdownCountsInTheModesTicks)
{
    struct Case {
        int32_t mode;
        uint8_t high;
        uint8_t low;
        int32_t countdown;
    };
    // The lobby (mode 20) counts n x 25 / 10, every other mode n x 30.
    const Case cases[] = {{20, 0x00, 0x03, 7}, {30, 0x00, 0x03, 90}, {20, 0x00, 0x00, 0}, {30, 0xFF, 0xFF, 65535 * 30},
                          {20, 0x01, 0x00, 640}, {0, 0x00, 0x01, 30}};
    for (const Case& c : cases) {
        HandlerFixture f;
        // The hook reads the mode when the message arrives, so it has to be set before the send.
        // It refers to the case by reference, which outlives this fixture.
        f.context.sessionHooks.appMode = [&c] { return c.mode; };
        f.changeLog.serial = 5;
        ASSERT_EQ(f.Send(60, {c.high, c.low}), HandlerStatus::Handled);
        EXPECT_EQ(f.players.player->countdown, c.countdown) << c.mode << " " << int(c.low);
        // Stamped for a countdown of 0 as well, so clearing the value also counts as a change.
        EXPECT_EQ(f.changeLog.serials[size_t(ChangeLog::kStatusValueSerial)], 5u);
    }
    HandlerFixture loggedOut(false);
    ASSERT_EQ(loggedOut.Send(60, {0x00, 0x03}), HandlerStatus::Handled);
    EXPECT_EQ(loggedOut.changeLog.serials[size_t(ChangeLog::kStatusValueSerial)], 0u) << "no record: nothing stamped";
}

TEST(StateValueMessagesTest, SoundPrefetchAsksTheWholeSoundArchive)
{
    test::ManagerHarness h;
    HandlerFixture f;
    f.context.audio = h.manager.get();
    ASSERT_EQ(f.Send(148, {0x00, 0x00, 0x01, 0x2C}), HandlerStatus::Handled);
    // 0x0000012C is group 300. The extra parentheses keep the comma inside the braces from
    // splitting the macro's arguments.
    EXPECT_EQ((h.archive.requests[{SoundArchive::kWholeSounds, 300u}]), 1);
    EXPECT_EQ((h.archive.fetches[{SoundArchive::kWholeSounds, 300u}]), 0) << "asked ahead, nothing taken";
    // 0xFFFFFFFF does not fit 31 bits, so the message is accepted but no second request is
    // recorded.
    ASSERT_EQ(f.Send(148, {0xFF, 0xFF, 0xFF, 0xFF}), HandlerStatus::Handled);
    EXPECT_EQ(h.archive.requests.size(), 1u) << "a group past the 31-bit range names nothing";
    f.context.audio = nullptr;
    HandlerFixture noAudio;
    EXPECT_EQ(noAudio.Send(148, {0x00, 0x00, 0x01, 0x2C}), HandlerStatus::Handled);
}

// Message 193 works on voices by tag and only touches endless ones. A voice that is bound and
// waiting is started for a single pass; one already playing gets no further loops once its current
// pass is over.
TEST(StateValueMessagesTest, EndLoopLetsTheKeysVoicesFinishTheirPass)
{
    test::ManagerHarness h;
    HandlerFixture f;
    f.context.audio = h.manager.get();
    h.AddWhole(5);
    // The sound must be loaded before the voices are made, or they could not bind: ask for it,
    // update so a slot is claimed, deliver its frames there, then update again to take them in.
    // The pointer keeps the sound owned for the whole test.
    std::shared_ptr<Sound> sound = h.manager->GetOrLoadSound(5, false);
    h.Updates(1);
    h.DeliverFrames(h.output->ClaimedSlot(), 100, 20000, 1, 0.5f);
    h.Updates(1);
    const float origin[3] = {0, 0, 0};
    struct Voice {
        int32_t count;
        int32_t tag;
        bool held;
    };
    // Held voices stay bound; the last one starts at once.
    const Voice made[] = {{-1, 5, true}, {3, 5, true}, {1, 6, true}, {-1, 5, false}};
    // All four voices differ only in count, tag and hold, so any difference after the message
    // comes from these.
    std::vector<AudioVoice*> voices;
    for (const Voice& v : made) {
        // A count of -1 plays endlessly, while a count of 3 leaves 2 repeats after the first pass.
        AudioVoice* voice = h.manager->PlaySound(h.manager.get(), 9, 5, v.count, 255, 6, 4, 0, 0, origin, -1, 256, false);
        ASSERT_NE(voice, nullptr);
        // Tag and hold are set before the next update, so that update binds the held voices
        // without starting them.
        voice->tag = v.tag;
        voice->held = v.held;
        if (!v.held)
            AudioVoice::Start(voice);
        voices.push_back(voice);
    }
    h.Updates(2);
    ASSERT_EQ(voices[0]->state, AudioVoice::kBound);
    ASSERT_EQ(voices[3]->state, AudioVoice::kPlaying);
    // Below zero means endless. Checked first so that the 0 found later is known to come from the
    // message.
    ASSERT_LT(voices[3]->channel->loopsLeft.load(), 0);

    ASSERT_EQ(f.Send(193, {0x00, 0x05}), HandlerStatus::Handled);
    // The endless bound voice plays its pass now; the voice with repeats left keeps them and
    // waits; another key's voice is not touched; the playing endless voice ends after this pass.
    EXPECT_EQ(voices[0]->repeats, 0);
    EXPECT_EQ(voices[0]->state, AudioVoice::kPlaying);
    EXPECT_EQ(voices[0]->channel->loopsLeft.load(), 0);
    // Its count was finite, so there is no endless loop to end: it keeps its 2 repeats and its
    // hold.
    EXPECT_EQ(voices[1]->repeats, 2);
    EXPECT_EQ(voices[1]->state, AudioVoice::kBound);
    EXPECT_EQ(voices[2]->state, AudioVoice::kBound);
    EXPECT_EQ(voices[3]->repeats, 0);
    EXPECT_EQ(voices[3]->channel->loopsLeft.load(), 0);
    EXPECT_EQ(voices[3]->tag, 5) << "the key stays: a later fade still finds the voice";
    f.context.audio = nullptr;
}

// The fixture has no audio manager, so whole bodies of 148 and 193 are read and then have nothing
// to act on. Each opcode is tried one byte short and then at full size, which pins the exact
// length it needs.
TEST(StateValueMessagesTest, CutSmallStateBodiesAreErrors)
{
    HandlerFixture f;
    const std::string before = f.Snapshot();
    struct Case {
        int opcode;
        size_t size;
    };
    const Case cases[] = {{60, 2}, {148, 4}, {193, 2}, {35, 19}, {53, 25}};
    for (const Case& c : cases) {
        const std::vector<uint8_t> cut(c.size - 1, 0x41);
        EXPECT_EQ(f.Send(c.opcode, cut), HandlerStatus::Error) << c.opcode;
        const std::vector<uint8_t> whole(c.size, 0x41);
        EXPECT_EQ(f.Send(c.opcode, whole), HandlerStatus::Handled) << c.opcode << ": nothing to reach";
    }
    // Message 60 does reach the player record: two filler bytes make 0x4141 = 16,705, and x 30
    // gives 501,150.
    EXPECT_EQ(f.players.player->countdown, 0x4141 * 30);
    // Put back by hand, so the snapshot can show that none of the other messages changed anything.
    f.players.player->countdown = 0;
    EXPECT_EQ(f.Snapshot(), before);
}
