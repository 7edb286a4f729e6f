/*
 * Drives the mixer one Mix call at a time and checks the master buffer, the channels and the
 * messages sent to decoders. A test fills in a channel's fields under the mixer lock and marks it
 * as playing. A decoded channel is then read straight from its sound into the master. A streamed
 * channel first claims a decoder slot and sends it compressed pieces; the decoded blocks that the
 * test delivers wait in the channel's queue until a later Mix moves them through a stream buffer
 * into the master. The time passed to Mix matters to the ranking, which runs when its countdown
 * ends.
 */
#include "audio/engine/AudioLocks.h"
#include "audio/engine/Mixer.h"
#include "audio/engine/SampleBuffer.h"
#include "audio/engine/SampleBufferReader.h"
#include "audio/engine/SampleFormat.h"
#include "core/Allocator.h"

#include "audio/engine/ScriptedDecoderSlot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace hvn {
namespace {

// The square root of one half, the gain of each side for a centred mono sound: the two squares add
// up to 1, so the power stays the same.
constexpr float kCentre = 0.70710678f;
// Small enough that a handful of mixes does not run out the ranking's countdown of a second; tests
// that want a ranking pass 1.0f.
constexpr float kTick = 0.001f;

// Makes a sound with the same value in every frame, so an expected master sample depends on the
// gain and not on the frame read. It is committed in full and marked complete, so a channel can
// reach its end.
std::shared_ptr<SampleBuffer> DecodedSound(uint32_t frames, uint32_t channels, uint32_t rate, float value)
{
    auto sound = std::make_shared<SampleBuffer>(frames, channels, rate, SampleFormat::PlanarFloat());
    for (uint32_t c = 0; c < channels; ++c) {
        for (uint32_t j = 0; j < frames; ++j)
            sound->GetFloatPlane(c).data[j] = value;
    }
    sound->CommitWrite(frames);
    sound->SetComplete(true);
    return sound;
}

// The size in bytes is passed as the frame count of a single channel. The contents are not filled
// in, since the tests look at the lengths and kinds of what is sent.
std::shared_ptr<SampleBuffer> EncodedPiece(uint32_t bytes)
{
    auto piece = std::make_shared<SampleBuffer>(bytes, 1, 44100, SampleFormat::EncodedBytes());
    piece->CommitWrite(bytes);
    piece->SetComplete(true);
    return piece;
}

class MixerTest : public testing::Test {
protected:
    void SetUp() override
    {
        output = std::make_shared<test::ScriptedOutput>();
        output->CreateMixer(AudioOutputConfig{});
        mixer = output->GetMixer();
        mixer->AddGroup(1, 44100, 0, nullptr, 1.0f);
        mixer->AddGroup(2, 44100, 1, nullptr, 0.5f);
    }

    // Claims, fills and starts a channel the way the game side does.
    MixerChannel& PlayDecoded(int32_t index, std::shared_ptr<SampleBuffer> sound, float levelValue = 1.0f,
                              int32_t loops = 0, int32_t groupId = 1)
    {
        MixerChannel& channel = mixer->Channel(index);
        std::lock_guard lock(MixerLock());
        channel.state.store(MixerChannel::kClaimed, std::memory_order_relaxed);
        // The format has to be taken before the next line moves the sound away, which leaves the
        // pointer empty.
        channel.format = &sound->Format();
        channel.reader = std::make_shared<SampleBufferReader>(std::move(sound));
        channel.group = mixer->FindGroup(groupId);
        channel.target = mixer->RootGroup();
        channel.level.store(levelValue, std::memory_order_relaxed);
        channel.type = 8;
        channel.loopCount = loops;
        channel.loopsLeft.store(loops, std::memory_order_relaxed);
        // Stored last and with release order, so a thread that sees the playing state through an
        // acquiring load also sees the fields filled in above.
        channel.state.store(MixerChannel::kPlaying, std::memory_order_release);
        return channel;
    }

    // Starts a channel with a list of encoded pieces instead of a reader. Level, pan and fade are
    // left alone, so the channel has to be in its initial state for the expected gains to hold.
    MixerChannel& PlayStreamed(int32_t index, std::vector<uint32_t> pieceSizes, int32_t loops = 0)
    {
        MixerChannel& channel = mixer->Channel(index);
        std::lock_guard lock(MixerLock());
        channel.format = &SampleFormat::EncodedBytes();
        channel.buffers = std::make_shared<std::vector<std::shared_ptr<SampleBuffer>>>();
        for (uint32_t size : pieceSizes)
            channel.buffers->push_back(EncodedPiece(size));
        channel.group = mixer->FindGroup(1);
        channel.target = mixer->RootGroup();
        channel.type = 10;
        channel.loopsLeft.store(loops, std::memory_order_relaxed);
        channel.state.store(MixerChannel::kPlaying, std::memory_order_release);
        return channel;
    }

    SampleBuffer& Master() { return mixer->MasterBuffer(); }
    float MasterAt(uint32_t channel, uint32_t frame) { return Master().GetSample(channel, frame, false); }

    std::shared_ptr<test::ScriptedOutput> output;
    Mixer* mixer = nullptr;
};

TEST_F(MixerTest, ADecodedChannelIsAddedWithItsGainAndPanAndTheMasterCommitted)
{
    mixer->FindGroup(1)->SetUserVolume(0.5f);
    MixerChannel& a = PlayDecoded(0, DecodedSound(100, 1, 44100, 0.5f), 0.8f);
    a.fadeVolume.store(0.5f, std::memory_order_relaxed);
    MixerChannel& b = PlayDecoded(5, DecodedSound(40, 2, 44100, 0.25f));
    b.pan.store(1.0f, std::memory_order_relaxed);
    mixer->Mix(kTick);
    // Committed by the most any channel wrote.
    EXPECT_EQ(Master().GetAvailableFrames(0), 100u);
    // Group, level and fade give 0.5 * 0.8 * 0.5 = 0.2, so the first channel adds 0.5 * 0.2 *
    // 0.7071, about 0.071, to each side.
    const float gainA = 0.5f * 0.8f * 0.5f;
    const float gainB = 0.5f; // group 1 at 0.5
    EXPECT_NEAR(MasterAt(0, 0), 0.5f * gainA * kCentre, 1e-6);
    // The stereo channel is panned fully right and adds 0.25 * 0.5 = 0.125 here, without the
    // centre factor.
    EXPECT_NEAR(MasterAt(1, 0), 0.5f * gainA * kCentre + 0.25f * gainB, 1e-6);
    EXPECT_NEAR(MasterAt(0, 39), 0.5f * gainA * kCentre, 1e-6); // right pan adds nothing on the left
    // Frame 60 lies past the 40 frames of the stereo sound, so only the mono one is left.
    EXPECT_NEAR(MasterAt(1, 60), 0.5f * gainA * kCentre, 1e-6);
    EXPECT_EQ(a.reader->Position(), 100u);
    EXPECT_EQ(b.reader->Position(), 40u);
    // This is 0.8 * 0.5 and not the full gain of 0.2 that was applied to the samples.
    EXPECT_FLOAT_EQ(a.effectiveVolume, 0.4f);
}

TEST_F(MixerTest, HalfRateSoundsAdvanceByHalfTheFramesWritten)
{
    MixerChannel& channel = PlayDecoded(0, DecodedSound(5000, 1, 22050, 0.1f));
    mixer->Mix(kTick);
    EXPECT_EQ(Master().GetAvailableFrames(0), 4096u);
    // One mix wrote 4096 frames, and at 22050 / 44100 = 0.5 source frames each that uses 2048. The
    // sound has 5000, so its length does not limit the result.
    EXPECT_EQ(channel.reader->Position(), 2048u);
}

TEST_F(MixerTest, ChannelsThatMustNotPlayAdvanceNothing)
{
    struct Case {
        const char* what;
        int32_t state;
        bool held;
        bool group;
        bool target;
    };
    const Case cases[] = {
        {"prepared", MixerChannel::kPrepared, false, true, true},
        {"dropped", MixerChannel::kDropped, false, true, true},
        {"held", MixerChannel::kPlaying, true, true, true},
        {"no group", MixerChannel::kPlaying, false, false, true},
        {"no target", MixerChannel::kPlaying, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts the channel normally and then breaks one condition, so that condition
        // alone explains why nothing advances.
        MixerChannel& channel = PlayDecoded(3, DecodedSound(64, 1, 44100, 1.0f), 0.5f);
        {
            std::lock_guard lock(MixerLock());
            channel.held = c.held;
            if (!c.group)
                channel.group.reset();
            if (!c.target)
                channel.target.reset();
            channel.state.store(c.state, std::memory_order_relaxed);
        }
        mixer->Mix(kTick);
        EXPECT_EQ(channel.reader->Position(), 0u);
        EXPECT_EQ(Master().GetAvailableFrames(0), 0u);
        EXPECT_FLOAT_EQ(channel.effectiveVolume, 0.5f); // recomputed whatever the state
        std::lock_guard lock(MixerLock());
        // The cases share channel 3, and starting a sound does not clear the held flag, so without
        // the reset it would carry over into the next case.
        channel.Reset();
    }
}

TEST_F(MixerTest, ASilentChannelKeepsPaceAndAddsNothing)
{
    MixerChannel& quiet = PlayDecoded(0, DecodedSound(3000, 1, 32000, 1.0f), 0.005f);
    // The second channel plays zeros at the same rate and length. It gives the position to compare
    // with, and any sound in the master could come only from the quiet channel. At 32000 Hz the
    // step is about 0.726 frames, so the two must agree on fractions as well.
    MixerChannel& heard = PlayDecoded(1, DecodedSound(3000, 1, 32000, 0.0f), 1.0f);
    mixer->Mix(kTick);
    EXPECT_TRUE(quiet.silent);
    EXPECT_FALSE(heard.silent);
    EXPECT_EQ(quiet.reader->Position(), heard.reader->Position());
    EXPECT_GT(quiet.reader->Position(), 0u);
    for (uint32_t i = 0; i < 100; ++i)
        EXPECT_EQ(MasterAt(0, i), 0.0f);
}

TEST_F(MixerTest, LoopsRepeatTheSoundThenEnd)
{
    // The loop count is the number of repeats after the first pass: 2 plays three times, 0 once,
    // and -1 goes on without being counted down.
    MixerChannel& twice = PlayDecoded(0, DecodedSound(10, 1, 44100, 0.5f), 1.0f, 2);
    MixerChannel& endless = PlayDecoded(1, DecodedSound(10, 1, 44100, 0.5f), 1.0f, -1);
    MixerChannel& once = PlayDecoded(2, DecodedSound(10, 1, 44100, 0.5f), 1.0f, 0);
    uint32_t heard = 0;
    for (int tick = 0; tick < 8; ++tick) {
        uint32_t before = twice.reader->Position();
        mixer->Mix(kTick);
        // Counts the frames read in this mix. A position of 10 is the end of the sound, so a pass
        // that starts there is counted from 0; a mix that ends the channel adds nothing.
        if (twice.state.load() == MixerChannel::kPlaying && twice.reader->Position() > before % 10)
            heard += twice.reader->Position() - (before == 10 ? 0 : before);
    }
    EXPECT_EQ(heard, 30u); // three times through
    EXPECT_EQ(twice.state.load(), MixerChannel::kEnded);
    EXPECT_TRUE(twice.inputEnded);
    EXPECT_EQ(once.state.load(), MixerChannel::kEnded);
    EXPECT_EQ(endless.state.load(), MixerChannel::kPlaying);
    EXPECT_EQ(endless.loopsLeft.load(), -1);
    EXPECT_EQ(endless.reader->Position(), 10u);
}

TEST_F(MixerTest, RankingHearsTheLoudestAndAlwaysMusic)
{
    // 60 effects of distinct volumes and one quieter music channel.
    for (int32_t i = 0; i < 60; ++i)
        PlayDecoded(i, DecodedSound(100000, 1, 44100, 0.0f), 0.02f + 0.01f * float(i));
    // At 0.011 the music lies below the quietest effect, which has 0.02, so volume alone would
    // drop it.
    MixerChannel& music = PlayDecoded(60, DecodedSound(100000, 1, 44100, 0.0f), 0.011f);
    music.type = 10;
    mixer->Mix(kTick);        // computes the effective volumes
    mixer->Mix(1.0f);         // the countdown runs out: rank
    int32_t heard = 0;
    for (int32_t i = 0; i < 60; ++i) {
        MixerChannel& channel = mixer->Channel(i);
        // Levels rise with the index, so rank 55 is channel 5. Channels 4 and 3 are silenced but
        // go on playing, and channels 2, 1 and 0 are dropped.
        int32_t rank = 60 - i; // channel 59 is the loudest
        SCOPED_TRACE(rank);
        if (rank <= 55) {
            EXPECT_FALSE(channel.silent);
            EXPECT_EQ(channel.state.load(), MixerChannel::kPlaying);
            ++heard;
        } else if (rank <= 57) {
            EXPECT_TRUE(channel.silent);
            EXPECT_EQ(channel.state.load(), MixerChannel::kPlaying);
        } else {
            EXPECT_EQ(channel.state.load(), MixerChannel::kDropped);
        }
    }
    EXPECT_EQ(heard, 55);
    EXPECT_FALSE(music.silent);
    EXPECT_EQ(music.state.load(), MixerChannel::kPlaying);
    // The ranking waits another second.
    mixer->Channel(59).level.store(0.0001f);
    mixer->Mix(0.5f);
    EXPECT_EQ(mixer->Channel(2).state.load(), MixerChannel::kDropped);
}

TEST_F(MixerTest, MixingDecodedChannelsAllocatesNothing)
{
    // Endless loops, mono and stereo sounds and two sample rates bring the different mixing paths
    // into the count. Fifty mixes of up to 4096 frames make 204,800, more than four passes through
    // 44,100 frames at the full rate.
    for (int32_t i = 0; i < Mixer::kChannelCount; ++i)
        PlayDecoded(i, DecodedSound(44100, i % 2 + 1, i % 3 == 0 ? 22050 : 44100, 0.01f), 0.5f, -1);
    // One mix runs before the count is taken, so that work done only the first time does not show
    // up in it.
    mixer->Mix(kTick);
    uint64_t before = SystemAllocator::AllocationCount();
    for (int tick = 0; tick < 50; ++tick) {
        mixer->Mix(tick == 20 ? 1.0f : kTick); // one ranking among them
        // The master is emptied after every mix so that the next one has room to write.
        Master().AdvanceRead(Master().GetAvailableFrames(0), SampleBuffer::ZeroFirst::Yes);
    }
    EXPECT_EQ(SystemAllocator::AllocationCount(), before);
}

class StreamTest : public MixerTest {
protected:
    test::ScriptedDecoderSlot& Slot(int32_t index) { return output->Scripted(index); }
    // The message is destroyed when this helper returns, so nothing may refer to its bytes
    // afterwards.
    void Deliver(test::ScriptedDecoderSlot& slot, std::unique_ptr<PacketBuffer> message)
    {
        ASSERT_TRUE(slot.Deliver(*message));
    }
};

TEST_F(StreamTest, TheFirstMixClaimsASlotAndOpensTheFirstPiece)
{
    MixerChannel& channel = PlayStreamed(4, {100, 50, 70});
    mixer->Mix(kTick);
    ASSERT_EQ(channel.decoder, output->Slot(0));
    EXPECT_TRUE(Slot(0).HasSink());
    auto sent = Slot(0).SentMessages();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].kind, StreamInput::kOpen);
    // Only the first piece goes out; the other two wait until its 100 bytes have been consumed.
    EXPECT_EQ(sent[0].length, 100u);
    EXPECT_EQ(channel.nextPiece, 1);
    EXPECT_EQ(channel.bytesFed, 100u);
    EXPECT_EQ(output->GetBusyDecoderCount(), 1);
}

TEST_F(StreamTest, PiecesAreFedOnlyOnceTheLastIsConsumed)
{
    MixerChannel& channel = PlayStreamed(0, {100, 50, 70});
    mixer->Mix(kTick);
    test::ScriptedDecoderSlot& slot = Slot(0);
    Deliver(slot, test::ConsumedMessage(60));
    mixer->Mix(kTick);
    EXPECT_EQ(slot.SentMessages().size(), 1u); // 60 of 100 consumed
    EXPECT_EQ(channel.bytesConsumed, 60u);
    EXPECT_EQ(channel.QueuedBlockCount(), 0u); // kind 2 only counts
    // These 40 bytes and the earlier 60 make up the 100 that were fed, which lets the next mix
    // send the second piece. A frames result both counts bytes and queues a block.
    Deliver(slot, test::FramesMessage(40, 300, 2, 44100, [](uint32_t c, uint32_t) { return c == 0 ? 0.5f : -0.5f; }));
    EXPECT_EQ(channel.QueuedBlockCount(), 1u);
    mixer->Mix(kTick);
    auto sent = slot.SentMessages();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].kind, StreamInput::kAppend);
    EXPECT_EQ(sent[1].length, 50u);
    // The block went through the stream buffer (pan applied there) into the master.
    EXPECT_EQ(Master().GetAvailableFrames(0), 300u);
    EXPECT_NEAR(MasterAt(0, 0), 0.5f * kCentre, 1e-6);
    EXPECT_NEAR(MasterAt(1, 299), -0.5f * kCentre, 1e-6);
    EXPECT_EQ(channel.QueuedBlockCount(), 0u);
}

TEST_F(StreamTest, NoPieceIsFedWhileMoreThan49BlocksWait)
{
    MixerChannel& channel = PlayStreamed(0, {100, 50});
    channel.held = true; // buffers but does not drain the stream buffer into the master
    mixer->Mix(kTick);
    test::ScriptedDecoderSlot& slot = Slot(0);
    // 51 blocks of 100 frames: the stream buffer takes 20 of them (2000 frames) one per mix.
    Deliver(slot, test::FramesMessage(100, 100, 1, 44100, [](uint32_t, uint32_t) { return 0.1f; }));
    // The first block already reported all 100 bytes as consumed and these fifty report none, so
    // the length of the queue is the one thing that can hold back the second piece.
    for (int i = 0; i < 50; ++i)
        Deliver(slot, test::FramesMessage(0, 100, 1, 44100, [](uint32_t, uint32_t) { return 0.1f; }));
    EXPECT_EQ(channel.QueuedBlockCount(), 51u);
    mixer->Mix(kTick); // takes one: 50 wait
    EXPECT_EQ(slot.SentMessages().size(), 1u);
    mixer->Mix(kTick); // takes one: 49 wait
    // The queue is measured after the mix has taken its block: with 50 left nothing is fed, with
    // 49 the piece goes out.
    EXPECT_EQ(slot.SentMessages().size(), 2u);
    EXPECT_EQ(channel.QueuedBlockCount(), 49u);
}

TEST_F(StreamTest, AChannelWithoutASlotStaysSilentInStateThree)
{
    DecoderSlot* taken[MixerWorker::kDecoderSlotCount];
    for (auto& slot : taken)
        slot = output->AcquireDecoder();
    EXPECT_EQ(output->AcquireDecoder(), nullptr); // the seventh claim
    MixerChannel& channel = PlayStreamed(0, {100});
    // A failed claim does not end the channel. It tries again on every mix, which is why the slot
    // released further down is picked up by the next one.
    for (int i = 0; i < 3; ++i)
        mixer->Mix(kTick);
    EXPECT_EQ(channel.decoder, nullptr);
    EXPECT_EQ(channel.state.load(), MixerChannel::kPlaying);
    EXPECT_EQ(Master().GetAvailableFrames(0), 0u);
    output->ReleaseDecoder(taken[3]);
    output->ReleaseDecoder(taken[3]); // a second release is not counted again
    // Six slots were taken and one came back, so five are busy; counting the second release would
    // give four.
    EXPECT_EQ(output->GetBusyDecoderCount(), 5);
    mixer->Mix(kTick);
    EXPECT_EQ(channel.decoder, taken[3]);
}

TEST_F(StreamTest, MalformedAndForeignResultsChangeNothing)
{
    MixerChannel& channel = PlayStreamed(0, {1000});
    mixer->Mix(kTick);
    test::ScriptedDecoderSlot& slot = Slot(0);
    auto ones = [](uint32_t, uint32_t) { return 1.0f; };

    auto shortBlock = test::FramesMessage(7, 10, 2, 44100, ones);
    // Ten stereo frames need 16 + 10 * 2 * 4 = 96 bytes, and one is cut off the end.
    PacketBuffer cut = PacketBuffer::FromBytes(shortBlock->Data(), shortBlock->Length() - 1);
    auto noChannels = test::FramesMessage(7, 10, 1, 44100, ones);
    // Byte 9 is the channel count, after the kind and two four-byte numbers.
    noChannels->MutableData()[9] = 0;
    auto rateZero = test::FramesMessage(7, 10, 1, 0, ones);
    // The lengths are passed explicitly because the literals contain zero bytes. The first has an
    // unknown kind, and the second is one byte short of a consumed result's five.
    PacketBuffer otherKind = PacketBuffer::FromBytes("\x07\x00\x00\x00\x09", 5);
    PacketBuffer shortConsumed = PacketBuffer::FromBytes("\x02\x00\x00\x09", 4);
    auto stale = test::ConsumedMessage(5);

    ASSERT_TRUE(slot.Deliver(cut));
    ASSERT_TRUE(slot.Deliver(*noChannels));
    ASSERT_TRUE(slot.Deliver(*rateZero));
    ASSERT_TRUE(slot.Deliver(otherKind));
    ASSERT_TRUE(slot.Deliver(shortConsumed));
    // The message itself is valid and only its generation is old. Delivery still returns true, as
    // for the malformed ones: that tells that the slot passed it on, not that the channel used it.
    ASSERT_TRUE(slot.DeliverAs(slot.Generation() - 1, *stale)); // an earlier open's result
    EXPECT_EQ(channel.bytesConsumed, 0u);
    EXPECT_EQ(channel.QueuedBlockCount(), 0u);

    // Wider streams keep their first two channels.
    Deliver(slot, test::FramesMessage(3, 4, 6, 44100, [](uint32_t c, uint32_t j) { return float(c * 10 + j); }));
    // The samples encode their origin as channel * 10 + frame, so 13 in the second channel proves
    // that frame 3 of channel 1 was kept and not mixed with others.
    EXPECT_EQ(channel.bytesConsumed, 3u);
    std::lock_guard lock(channel.queueLock);
    ASSERT_EQ(channel.queue.size(), 1u);
    SampleBuffer& block = *channel.queue.front();
    EXPECT_EQ(block.GetChannelCount(), 2u);
    EXPECT_EQ(block.GetAvailableFrames(1), 4u);
    EXPECT_EQ(block.GetSample(1, 3, false), 13.0f);
    EXPECT_EQ(block.GetSample(0, 2, false), 2.0f);
}

TEST_F(StreamTest, AReleasedChannelTakesNoResultsOfItsOldSlot)
{
    MixerChannel& channel = PlayStreamed(0, {100});
    mixer->Mix(kTick);
    test::ScriptedDecoderSlot& slot = Slot(0);
    {
        std::lock_guard lock(MixerLock());
        // The reset gives the slot back and cuts the channel off from it. A late result must not
        // be counted, because the same channel may by then play another sound.
        channel.Reset();
    }
    EXPECT_EQ(output->GetBusyDecoderCount(), 0);
    Deliver(slot, test::FramesMessage(100, 50, 1, 44100, [](uint32_t, uint32_t) { return 1.0f; }));
    EXPECT_EQ(channel.bytesConsumed, 0u);
    EXPECT_EQ(channel.QueuedBlockCount(), 0u);
}

TEST_F(StreamTest, TheStreamEndsOnceEveryPieceIsConsumedAndPlayed)
{
    // Two pieces of 100 and 40 bytes with one repeat, so the whole list is played twice.
    MixerChannel& channel = PlayStreamed(0, {100, 40}, 1);
    mixer->Mix(kTick);
    test::ScriptedDecoderSlot& slot = Slot(0);
    auto half = [](uint32_t, uint32_t) { return 0.5f; };
    for (int loop = 0; loop < 2; ++loop) {
        SCOPED_TRACE(loop);
        Deliver(slot, test::FramesMessage(100, 64, 1, 44100, half));
        mixer->Mix(kTick); // plays the block, feeds the second piece
        Deliver(slot, test::ConsumedMessage(40));
        // With 100 + 40 bytes consumed and nothing left to play, the first pass lowers the loop
        // count from 1 to 0 and starts again; the second finds 0 and ends.
        mixer->Mix(kTick); // all fed, all consumed, stream buffer empty: loop or end
        EXPECT_EQ(channel.nextPiece, 0);
        if (loop == 0) {
            EXPECT_EQ(channel.state.load(), MixerChannel::kPlaying);
            EXPECT_EQ(channel.loopsLeft.load(), 0);
            mixer->Mix(kTick); // the restarted stream is fed from piece 0 again
        }
    }
    EXPECT_EQ(channel.state.load(), MixerChannel::kEnded);
    EXPECT_TRUE(channel.inputEnded);
    auto sent = slot.SentMessages();
    ASSERT_EQ(sent.size(), 4u); // open 100, append 40, then from piece 0 again by append
    EXPECT_EQ(sent[2].kind, StreamInput::kAppend);
    EXPECT_EQ(sent[2].length, 100u);
    // Each pass delivered one block of 64 frames. The master is not emptied between mixes, so both
    // add up to 128.
    EXPECT_EQ(Master().GetAvailableFrames(0), 128u);
}

} // namespace
} // namespace hvn
