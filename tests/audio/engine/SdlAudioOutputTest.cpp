#include "audio/engine/AudioEngine.h"
#include "audio/engine/AudioLocks.h"
#include "audio/engine/DecoderSlot.h"
#include "audio/engine/DeviceRingBuffers.h"
#include "audio/engine/Mixer.h"
#include "audio/engine/SampleBuffer.h"
#include "audio/engine/SampleFormat.h"
#include "audio/engine/SdlAudioOutput.h"
#include "audio/engine/VorbisStream.h"
#include "core/ThreadRegistry.h"

#include "audio/engine/SoundFixtures.h"
#include "core/ProcessOutput.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace hvn {
namespace {

using Clock = std::chrono::steady_clock;

// Threads of the process whose operating-system name is the given one.
int CountThreads(const std::string& name)
{
    int count = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return -1;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string line;
        std::getline(comm, line);
        count += line == name;
    }
    closedir(tasks);
    return count;
}

// Waits (bounded) until the condition holds, delivering worker results to the main thread.
template<typename Condition>
bool PumpUntil(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10))
{
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        ThreadRegistry::Instance().DeliverMessages();
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ThreadRegistry::Instance().DeliverMessages();
    return condition();
}

// Declared first in a test, so it goes last: waits until the threads of the outputs the test
// dropped have ended and are retired by the registry (the application's tick does this), so no
// finished thread is left unjoined.
struct RetireThreadsAtEnd {
    ~RetireThreadsAtEnd()
    {
        EXPECT_TRUE(PumpUntil([] { return ThreadRegistry::Instance().RunningCount() == 0; }));
    }
};

// A started output whose device callback is paused and whose engine does not run it, so a test
// drives Deliver and the callback itself.
class DrivenOutput : public testing::Test {
protected:
    void SetUp() override
    {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        output = SdlAudioOutput::Create();
        ASSERT_TRUE(output->Start(idleEngine, AudioOutputConfig{}));
        output->Pause();
        output->Stop();
        ASSERT_TRUE(output->Start(idleEngine, AudioOutputConfig{})); // the device stays open, paused
        ASSERT_EQ(output->State(), MixerWorker::kStateRunning);
    }

    SampleBuffer& Master() { return output->GetMixer()->MasterBuffer(); }
    void FillMaster(const std::vector<float>& left, const std::vector<float>& right)
    {
        SampleBuffer& master = Master();
        for (size_t i = 0; i < left.size(); ++i) {
            master.GetFloatPlane(0).data[(master.GetWriteIndex(0) + i) % master.GetCapacityFrames()] = left[i];
            master.GetFloatPlane(1).data[(master.GetWriteIndex(1) + i) % master.GetCapacityFrames()] = right[i];
        }
        master.CommitWrite(uint32_t(left.size()));
    }
    void Deliver()
    {
        std::lock_guard lock(AudioOutputLock());
        output->Deliver(0.001f);
    }
    std::vector<int16_t> Request(size_t bytes)
    {
        std::vector<int16_t> out(bytes / 2 + 1, 0x5555);
        SdlAudioOutput::FillCallback(output.get(), reinterpret_cast<uint8_t*>(out.data()), int(bytes));
        out.resize(bytes / 2);
        return out;
    }

    RetireThreadsAtEnd retire;
    AudioEngine idleEngine;
    std::shared_ptr<SdlAudioOutput> output;
};

TEST_F(DrivenOutput, NothingPlayingGivesAWholeRingOfSilence)
{
    Deliver();
    SampleBuffer& ring = *DeviceRingBuffers::Instance().Buffer(0);
    EXPECT_EQ(ring.GetAvailableFrames(0), 1024u);
    std::vector<int16_t> out = Request(4096);
    for (int16_t s : out)
        ASSERT_EQ(s, 0);
    EXPECT_EQ(DeviceRingBuffers::Instance().readIndex.load(), 1);
}

TEST_F(DrivenOutput, SamplesAreTruncatedAndSaturatedThenSilence)
{
    FillMaster({1.0f, -1.0f, -1.5f, 0.5f, 2.0f, -0.00001f}, {0.25f, 1.5f, -0.99999f, -0.5f, 0.0f, 0.7071f});
    Deliver();
    EXPECT_EQ(Master().GetAvailableFrames(0), 0u);
    std::vector<int16_t> out = Request(4096);
    const int16_t expected[] = {32767, 8191, -32767, 32767, -32768, -32766, 16383, -16383, 32767, 0, 0, 23169};
    for (size_t i = 0; i < 12; ++i)
        EXPECT_EQ(out[i], expected[i]) << i;
    for (size_t i = 12; i < out.size(); ++i)
        ASSERT_EQ(out[i], 0) << i;
    // The master was zeroed behind the read.
    EXPECT_EQ(Master().GetFloatPlane(0).data[0], 0.0f);
}

TEST_F(DrivenOutput, PartialRequestsDrainARingBeforeTheNext)
{
    std::vector<float> left(1500), right(1500);
    for (size_t i = 0; i < left.size(); ++i) {
        left[i] = float(i) / 32767.0f;
        right[i] = -float(i) / 32767.0f;
    }
    FillMaster(left, right);
    Deliver(); // ring 0: frames 0 to 1023
    Deliver(); // ring 1: frames 1024 to 1499, then silence
    Deliver(); // ring 2: silence
    Deliver(); // ring 0 is not played yet: nothing happens
    std::vector<int16_t> first = Request(400);
    EXPECT_EQ(first[0], 0);
    EXPECT_EQ(first[198], 99);
    EXPECT_EQ(first[199], -99);
    EXPECT_EQ(DeviceRingBuffers::Instance().readIndex.load(), 0);
    std::vector<int16_t> rest = Request(4096 - 400);
    EXPECT_EQ(rest[0], 100);
    EXPECT_EQ(rest[rest.size() - 2], 1023);
    EXPECT_EQ(DeviceRingBuffers::Instance().readIndex.load(), 1);
    std::vector<int16_t> second = Request(4096);
    EXPECT_EQ(second[0], 1024);
    EXPECT_EQ(second[2 * 475], 1499);
    EXPECT_EQ(second[2 * 476], 0);
    EXPECT_EQ(DeviceRingBuffers::Instance().readIndex.load(), 2);
}

TEST_F(DrivenOutput, ALateRingGivesSilenceAndIsWaitedFor)
{
    for (int16_t s : Request(4096))
        ASSERT_EQ(s, 0);
    EXPECT_EQ(DeviceRingBuffers::Instance().readIndex.load(), 0);
    std::vector<float> left(3072), right(3072);
    for (size_t i = 0; i < left.size(); ++i)
        left[i] = right[i] = float(i) / 32767.0f;
    FillMaster(left, right);
    Deliver();
    Deliver();
    Deliver();
    // The rings play in the order they were filled.
    for (int ring = 0; ring < 3; ++ring) {
        std::vector<int16_t> out = Request(4096);
        EXPECT_EQ(out[0], 1024 * ring) << ring;
        EXPECT_EQ(out[2046], 1024 * ring + 1023) << ring;
    }
}

TEST_F(DrivenOutput, AfterStopNothingIsDelivered)
{
    FillMaster({0.5f}, {0.5f});
    output->Stop();
    Deliver();
    EXPECT_EQ(Master().GetAvailableFrames(0), 1u);
    EXPECT_EQ(DeviceRingBuffers::Instance().Buffer(0)->GetAvailableFrames(0), 0u);
    for (int16_t s : Request(4096))
        ASSERT_EQ(s, 0);
}

TEST(SdlAudioOutput, StatesClaimsAndASecondStart)
{
    RetireThreadsAtEnd retire;
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    AudioEngine engine;
    auto output = SdlAudioOutput::Create();
    EXPECT_EQ(output->State(), MixerWorker::kStateMade);
    DecoderSlot* slots[MixerWorker::kDecoderSlotCount];
    for (auto& slot : slots) {
        slot = output->AcquireDecoder();
        ASSERT_NE(slot, nullptr);
        EXPECT_TRUE(slot->Stream());
    }
    EXPECT_EQ(output->AcquireDecoder(), nullptr); // the seventh claim
    output->ReleaseDecoder(slots[2]);
    EXPECT_EQ(output->AcquireDecoder(), slots[2]);

    engine.SetOutput(output);
    ASSERT_TRUE(output->Start(engine, AudioOutputConfig{}));
    EXPECT_EQ(output->State(), MixerWorker::kStateRunning);
    const uint32_t device = output->DeviceId();
    EXPECT_NE(device, 0u);
    output->Stop();
    EXPECT_EQ(output->State(), MixerWorker::kStateStopped);
    Mixer* mixer = output->GetMixer();
    ASSERT_TRUE(output->Start(engine, AudioOutputConfig{}));
    EXPECT_EQ(output->DeviceId(), device); // the open device is kept
    EXPECT_EQ(output->GetMixer(), mixer);
    EXPECT_EQ(output->State(), MixerWorker::kStateRunning);
    engine.SetOutput(nullptr);
}

TEST(SdlAudioOutput, AnUnknownDriverFailsTheStart)
{
    RetireThreadsAtEnd retire;
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    AudioEngine engine;
    auto output = SdlAudioOutput::Create();
    EXPECT_FALSE(output->Start(engine, AudioOutputConfig{}));
    EXPECT_EQ(output->State(), MixerWorker::kStateMade);
    EXPECT_FALSE(output->Started());
    setenv("SDL_AUDIODRIVER", "dummy", 1);
}

// Without a sound card, SDL's ALSA probe used to leave the sound library's own errors on
// standard error, a screenful of them. The start says it once, in one line, and a second
// attempt says nothing more. The child process is a fresh run of this program (the line is
// said once per process, and an earlier test may already have said it here).
TEST(SdlAudioOutput, NoSoundCardIsOneLineAndNoLibraryChatter)
{
    if (std::filesystem::exists("/dev/snd"))
        GTEST_SKIP() << "this machine has a sound card";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("SDL_AUDIODRIVER", "alsa", 1);
            AudioEngine engine;
            auto output = SdlAudioOutput::Create();
            bool first = output->Start(engine, AudioOutputConfig{});
            bool second = output->Start(engine, AudioOutputConfig{});
            // Threads are still running: leave without running the process's destructors.
            _exit(!first && !second && !output->Started() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "^sound: no output device, sound off\n$");
}

TEST(SdlAudioOutput, OutputThreadsEndWithTheOutput)
{
    RetireThreadsAtEnd retire;
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    AudioEngine engine;
    ThreadRegistry::Instance().DeliverMessages();
    const int mixersBefore = CountThreads("MixerWorker");
    const int decodersBefore = CountThreads("VorbisWorker");
    for (int round = 0; round < 20; ++round) {
        auto output = SdlAudioOutput::Create();
        engine.SetOutput(output);
        ASSERT_TRUE(output->Start(engine, AudioOutputConfig{}));
        output.reset();
        ASSERT_TRUE(PumpUntil([&] {
            return CountThreads("MixerWorker") == mixersBefore + 1 && CountThreads("VorbisWorker") == decodersBefore + 6;
        })) << round;
    }
    engine.SetOutput(nullptr);
    EXPECT_TRUE(PumpUntil([&] {
        return CountThreads("MixerWorker") == mixersBefore && CountThreads("VorbisWorker") == decodersBefore;
    }));
}

// Results of a slot's earlier open still in flight when the slot is opened again never reach the
// new user.
TEST(SdlAudioOutput, AReusedSlotNeverDeliversTheOldStream)
{
    RetireThreadsAtEnd retire;
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::vector<test::SoundFixture> sounds = test::LoadSoundFixtures();
    std::vector<uint8_t> oldFile = test::ReadBytes(sounds[0].Path(".ogg"));
    std::vector<uint8_t> newFile = test::ReadBytes(sounds[2].Path(".ogg"));
    auto output = SdlAudioOutput::Create();
    DecoderSlot* slot = output->AcquireDecoder();
    ASSERT_NE(slot, nullptr);
    std::vector<uint32_t> generations;
    uint64_t consumed = 0;
    uint64_t frames = 0;
    slot->SetSink([&](uint32_t generation, PacketBuffer& message) {
        generations.push_back(generation);
        if (PeekMessageKind(message) == FramesResult::kKind) {
            FramesResult result;
            if (result.Decode(message)) {
                consumed += result.bytesConsumed;
                frames += result.frames;
            }
        } else {
            ConsumedResult result;
            if (result.Decode(message))
                consumed += result.bytesConsumed;
        }
    });
    const uint32_t oldGeneration = slot->Open(oldFile.data(), 0, oldFile.size());
    // Give the old stream time to decode into the main-thread queue, undelivered. Results that
    // come later still belong to the old open and must be dropped all the same.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    const uint32_t newGeneration = slot->Open(newFile.data(), 0, newFile.size());
    EXPECT_NE(newGeneration, oldGeneration);
    ASSERT_TRUE(PumpUntil([&] { return consumed >= newFile.size(); }));
    EXPECT_EQ(consumed, newFile.size());
    EXPECT_EQ(frames, sounds[2].referenceFrames);
    for (uint32_t generation : generations)
        ASSERT_EQ(generation, newGeneration);
}

// A tone streamed through a decoder slot by a mixer channel reaches the device: SDL's disk driver
// writes what the callback gives to a file, measured by python3.
TEST(SdlAudioOutput, AStreamedToneReachesTheDeviceFile)
{
    RetireThreadsAtEnd retire;
    test::SoundFixture sound = test::LoadSoundFixtures()[0]; // 440 Hz, amplitude 0.5, mono
    std::vector<uint8_t> file = test::ReadBytes(sound.Path(".ogg"));
    const std::string path = hvn::test::BinaryDir() + "/tests/audio/disk-output.raw";
    std::filesystem::remove(path);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", path.c_str(), 1);
    AudioEngine engine;
    auto output = SdlAudioOutput::Create();
    engine.SetOutput(output);
    ASSERT_TRUE(output->Start(engine, AudioOutputConfig{}));
    ASSERT_TRUE(engine.ConfigureGroups({}));
    Mixer& mixer = *output->GetMixer();
    const float level = 0.8f;
    {
        std::lock_guard lock(MixerLock());
        MixerChannel& channel = mixer.Channel(7);
        channel.format = &SampleFormat::EncodedBytes();
        channel.buffers = std::make_shared<std::vector<std::shared_ptr<SampleBuffer>>>();
        for (const test::SoundPiece& piece : sound.pieces) {
            auto buffer = std::make_shared<SampleBuffer>(uint32_t(piece.length), 1, sound.rate, SampleFormat::EncodedBytes());
            std::memcpy(buffer->PlaneBytes(0), file.data() + piece.offset, piece.length);
            buffer->CommitWrite(uint32_t(piece.length));
            buffer->SetComplete(true);
            channel.buffers->push_back(buffer);
        }
        channel.group = mixer.FindGroup(10);
        channel.target = mixer.RootGroup();
        channel.type = 10;
        channel.level.store(level);
        channel.state.store(MixerChannel::kPlaying, std::memory_order_release);
    }
    // About two seconds of sound in the file (44,100 stereo 16-bit frames a second).
    const uintmax_t wanted = 2 * 44100 * 4;
    ASSERT_TRUE(PumpUntil([&] {
        std::error_code error;
        return std::filesystem::file_size(path, error) >= wanted && !error;
    }, std::chrono::seconds(20)));
    engine.SetOutput(nullptr);
    output.reset();

    std::vector<int16_t> samples = test::ReadSigned16(path);
    size_t first = 0;
    while (first < samples.size() && samples[first] == 0)
        ++first;
    const size_t firstFrame = first / 2 + 4410; // a tenth of a second into the tone
    ASSERT_LT(firstFrame + 22050, samples.size() / 2);
    const double expectedPeak = 0.5 * level * 0.70710678 * 32767;
    for (int channel = 0; channel < 2; ++channel) {
        std::ostringstream command;
        command << "python3 " << hvn::test::SourceDir() << "/tools/sound_fixtures.py measure " << path << " 2 " << channel << " "
                << firstFrame << " 22050";
        std::vector<std::string> lines = test::RunCommandLines(command.str());
        ASSERT_EQ(lines.size(), 1u);
        std::istringstream words(lines[0]);
        double peak = 0, rms = 0, cycles = 0;
        words >> peak >> rms >> cycles;
        EXPECT_NEAR(peak, expectedPeak, expectedPeak * 0.05) << channel; // the codec overshoots a little
        EXPECT_NEAR(rms, expectedPeak / std::sqrt(2.0), expectedPeak * 0.03) << channel;
        EXPECT_NEAR(cycles * 44100, 440.0, 4.4) << channel;
    }
}

} // namespace
} // namespace hvn
