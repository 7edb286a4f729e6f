#include "audio/engine/AudioLocks.h"
#include "audio/engine/Mixer.h"
#include "audio/engine/SampleBuffer.h"
#include "audio/engine/SampleBufferReader.h"
#include "audio/engine/SampleFormat.h"
#include "core/Thread.h"

#include "audio/engine/ScriptedDecoderSlot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace hvn {
namespace {

// Runs the mix every millisecond on its own thread, as the mixer thread does, for a bounded number
// of ticks, draining the master as the output would.
class MixLoop {
public:
    explicit MixLoop(Mixer& mixer)
        : m_thread([this, &mixer] {
              for (int tick = 0; tick < kMaxTicks && !m_stop.load(std::memory_order_acquire); ++tick) {
                  mixer.Mix(tick % 200 == 0 ? 1.0f : 0.001f);
                  SampleBuffer& master = mixer.MasterBuffer();
                  master.AdvanceRead(master.GetAvailableFrames(0), SampleBuffer::ZeroFirst::Yes);
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
              }
              m_done.Set();
          })
    {
    }
    ~MixLoop()
    {
        m_stop.store(true, std::memory_order_release);
        m_thread.join();
    }
    // Stops the loop; false when it did not finish in time (a deadlock).
    [[nodiscard]] bool Finish()
    {
        m_stop.store(true, std::memory_order_release);
        return m_done.WaitFor(std::chrono::seconds(20));
    }

private:
    static constexpr int kMaxTicks = 20000;
    std::atomic<bool> m_stop{false};
    ManualEvent m_done;
    std::thread m_thread;
};

std::shared_ptr<SampleBuffer> Sound(uint32_t frames)
{
    auto sound = std::make_shared<SampleBuffer>(frames, 1, 22050, SampleFormat::PlanarFloat());
    sound->CommitWrite(frames);
    sound->SetComplete(true);
    return sound;
}

TEST(MixerThreading, TheGameSideClaimsFillsStartsAndReleasesWhileTheMixRuns)
{
    auto output = std::make_shared<test::ScriptedOutput>();
    output->CreateMixer(AudioOutputConfig{});
    Mixer& mixer = *output->GetMixer();
    mixer.AddGroup(1, 44100, 0, nullptr, 1.0f);
    std::shared_ptr<SampleBuffer> sound = Sound(3000);
    {
        MixLoop loop(mixer);
        for (int round = 0; round < 400; ++round) {
            int32_t index = round % Mixer::kChannelCount;
            MixerChannel& channel = mixer.Channel(index);
            {
                std::lock_guard lock(MixerLock());
                if (channel.state.load(std::memory_order_relaxed) != MixerChannel::kFree)
                    channel.Reset();
                channel.state.store(MixerChannel::kClaimed, std::memory_order_relaxed);
                channel.format = &SampleFormat::PlanarFloat();
                channel.reader = std::make_shared<SampleBufferReader>(sound);
                channel.group = mixer.FindGroup(1);
                channel.target = mixer.RootGroup();
                channel.loopCount = round % 3;
                channel.state.store(MixerChannel::kPrepared, std::memory_order_relaxed);
            }
            // Starting, volumes and pan go without the lock.
            channel.loopsLeft.store(channel.loopCount, std::memory_order_relaxed);
            channel.state.store(MixerChannel::kPlaying, std::memory_order_release);
            channel.level.store(float(round % 10) / 10.0f, std::memory_order_relaxed);
            channel.pan.store(float(round % 3) - 1.0f, std::memory_order_relaxed);
            if (round % 16 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(loop.Finish());
    }
    std::lock_guard lock(MixerLock());
    for (int32_t i = 0; i < Mixer::kChannelCount; ++i) {
        int32_t state = mixer.Channel(i).state.load(std::memory_order_relaxed);
        EXPECT_TRUE(state == MixerChannel::kPlaying || state == MixerChannel::kEnded || state == MixerChannel::kDropped) << i;
    }
}

// The mix installs a sink while it holds the mixer lock, and result delivery enters the mixer lock
// from the sink: both at once, many times, must neither wait on each other nor race.
TEST(MixerThreading, InstallingSinksAndDeliveringResultsAtOnceCannotDeadlock)
{
    auto output = std::make_shared<test::ScriptedOutput>();
    output->CreateMixer(AudioOutputConfig{});
    Mixer& mixer = *output->GetMixer();
    mixer.AddGroup(1, 44100, 0, nullptr, 1.0f);
    auto pieces = std::make_shared<std::vector<std::shared_ptr<SampleBuffer>>>();
    for (int i = 0; i < 3; ++i) {
        auto piece = std::make_shared<SampleBuffer>(64, 1, 44100, SampleFormat::EncodedBytes());
        piece->CommitWrite(64);
        piece->SetComplete(true);
        pieces->push_back(piece);
    }
    auto block = test::FramesMessage(64, 32, 2, 44100, [](uint32_t, uint32_t j) { return float(j) / 64.0f; });
    auto consumed = test::ConsumedMessage(16);
    int delivered = 0;
    {
        MixLoop loop(mixer);
        for (int round = 0; round < 3000; ++round) {
            int32_t index = round % 4;
            MixerChannel& channel = mixer.Channel(index);
            if (round % 5 == 0) {
                // Release and restart: the next mix claims a slot and installs its sink again.
                std::lock_guard lock(MixerLock());
                channel.Reset();
                channel.format = &SampleFormat::EncodedBytes();
                channel.buffers = pieces;
                channel.group = mixer.FindGroup(1);
                channel.target = mixer.RootGroup();
                channel.loopsLeft.store(-1, std::memory_order_relaxed);
                channel.state.store(MixerChannel::kPlaying, std::memory_order_release);
            }
            for (int32_t s = 0; s < MixerWorker::kDecoderSlotCount; ++s) {
                test::ScriptedDecoderSlot& slot = output->Scripted(s);
                delivered += slot.Deliver(round % 2 ? *block : *consumed);
            }
            if (round % 64 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(loop.Finish());
    }
    EXPECT_GT(delivered, 0);
    std::lock_guard lock(MixerLock());
    for (int32_t i = 0; i < 4; ++i)
        mixer.Channel(i).Reset();
    EXPECT_EQ(output->GetBusyDecoderCount(), 0);
}

// The exact interleaving: a result is being delivered (its sink about to enter the mixer lock) at
// the moment the mix, holding the mixer lock, installs a sink on the same slot.
TEST(MixerThreading, ASinkInstalledDuringADeliveryDoesNotWaitForIt)
{
    // The events outlive the output: its destruction detaches the sinks, which runs the hook
    // that sets `installing` once more.
    ManualEvent inSink;
    ManualEvent installing;
    ManualEvent delivered;
    ManualEvent mixed;
    auto output = std::make_shared<test::ScriptedOutput>();
    output->CreateMixer(AudioOutputConfig{});
    Mixer& mixer = *output->GetMixer();
    for (int32_t s = 0; s < MixerWorker::kDecoderSlotCount - 1; ++s)
        ASSERT_NE(output->AcquireDecoder(), nullptr);
    test::ScriptedDecoderSlot& slot = output->Scripted(MixerWorker::kDecoderSlotCount - 1);

    slot.SetSink([&](uint32_t generation, PacketBuffer& message) {
        inSink.Set();
        (void)installing.WaitFor(std::chrono::seconds(5));
        mixer.Channel(9).OnDecoderMessage(generation, message); // takes the mixer lock
    });
    slot.beforeSetSink = [&] { installing.Set(); };
    {
        std::lock_guard lock(MixerLock());
        MixerChannel& channel = mixer.Channel(0);
        channel.format = &SampleFormat::EncodedBytes();
        channel.state.store(MixerChannel::kPlaying, std::memory_order_release);
    }
    auto message = test::ConsumedMessage(1);
    std::thread delivery([&] {
        (void)slot.Deliver(*message);
        delivered.Set();
    });
    ASSERT_TRUE(inSink.WaitFor(std::chrono::seconds(10)));
    std::thread mix([&] {
        mixer.Mix(0.001f); // claims the last slot and installs channel 0's sink
        mixed.Set();
    });
    bool finished = mixed.WaitFor(std::chrono::seconds(10)) && delivered.WaitFor(std::chrono::seconds(10));
    if (!finished) {
        ADD_FAILURE() << "the mix and the delivery wait on each other";
        std::_Exit(1); // both threads are stuck for good
    }
    mix.join();
    delivery.join();
    EXPECT_EQ(mixer.Channel(0).decoder, &slot);
}

} // namespace
} // namespace hvn
