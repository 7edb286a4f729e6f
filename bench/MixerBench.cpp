// One second of audio from 64 decoded mono channels, mixed in 1 ms steps with the master drained as the
// device would (44 or 45 frames a step), against a plain loop adding 64 float planes times a gain
// into two planes in the same steps. A second pair puts a quarter of the channels at 22,050 Hz and
// a quarter at 32,000 Hz (the reference stays the plain loop).

#include "BenchRatio.h"

#include "audio/engine/AudioLocks.h"
#include "audio/engine/DecoderSlot.h"
#include "audio/engine/Mixer.h"
#include "audio/engine/MixerWorker.h"
#include "audio/engine/SampleBuffer.h"
#include "audio/engine/SampleBufferReader.h"
#include "audio/engine/SampleFormat.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

constexpr int kChannels = 64;
constexpr uint32_t kRate = 44100;
constexpr int kSteps = 1000;

// Frames the device takes in step s: 44 or 45, 44,100 in all.
uint32_t StepFrames(int s)
{
    return uint32_t((s + 1) * 441 / 10 - s * 441 / 10);
}

// One second of sound, looped: each iteration reads the same bytes as the reference does.
std::shared_ptr<hvn::SampleBuffer> Sound(uint32_t rate, uint32_t seed)
{
    auto sound = std::make_shared<hvn::SampleBuffer>(rate, 1, rate, hvn::SampleFormat::PlanarFloat());
    float* data = sound->GetFloatPlane(0).data;
    for (uint32_t j = 0; j < rate; ++j)
        data[j] = float((j * 7 + seed) % 200) / 100.0f - 1.0f;
    sound->CommitWrite(rate);
    sound->SetComplete(true);
    return sound;
}

struct Setup {
    std::unique_ptr<hvn::MixerWorker> output;
    hvn::Mixer* mixer = nullptr;
};

Setup MakeMixer(bool mixedRates)
{
    Setup setup;
    setup.output = std::make_unique<hvn::MixerWorker>(hvn::MixerWorker::DecoderSlots{});
    setup.output->CreateMixer(hvn::AudioOutputConfig{});
    setup.mixer = setup.output->GetMixer();
    setup.mixer->AddGroup(2, int32_t(kRate), 0, nullptr, 1.0f);
    std::lock_guard lock(hvn::MixerLock());
    for (int i = 0; i < kChannels; ++i) {
        uint32_t rate = kRate;
        if (mixedRates && i % 4 == 1)
            rate = 22050;
        if (mixedRates && i % 4 == 2)
            rate = 32000;
        hvn::MixerChannel& channel = setup.mixer->Channel(i);
        auto sound = Sound(rate, uint32_t(i));
        channel.format = &sound->Format();
        channel.reader = std::make_shared<hvn::SampleBufferReader>(sound);
        channel.group = setup.mixer->FindGroup(2);
        channel.target = setup.mixer->RootGroup();
        channel.level.store(0.5f);
        channel.pan.store(float(i % 5) * 0.5f - 1.0f);
        channel.type = 10; // always heard, so the ranking drops nothing
        channel.loopsLeft.store(-1);
        channel.state.store(hvn::MixerChannel::kPlaying);
    }
    return setup;
}

void MixOneSecond(benchmark::State& state, bool mixedRates)
{
    Setup setup = MakeMixer(mixedRates);
    hvn::SampleBuffer& master = setup.mixer->MasterBuffer();
    setup.mixer->Mix(0.001f); // the master starts full, as on a running output
    for (auto _ : state) {
        for (int s = 0; s < kSteps; ++s) {
            uint32_t n = std::min(StepFrames(s), master.GetAvailableFrames(0));
            master.AdvanceRead(n, hvn::SampleBuffer::ZeroFirst::Yes);
            setup.mixer->Mix(0.001f);
        }
        benchmark::DoNotOptimize(master.GetSample(0, 0, false));
    }
}

void PlainLoop(benchmark::State& state)
{
    std::vector<std::vector<float>> planes(kChannels, std::vector<float>(kRate));
    for (int i = 0; i < kChannels; ++i) {
        for (uint32_t j = 0; j < kRate; ++j)
            planes[size_t(i)][j] = float((j * 7 + uint32_t(i)) % 200) / 100.0f - 1.0f;
    }
    std::vector<float> left(kRate), right(kRate);
    for (auto _ : state) {
        uint32_t at = 0;
        for (int s = 0; s < kSteps; ++s) {
            uint32_t n = StepFrames(s);
            std::memset(left.data() + at, 0, n * sizeof(float));
            std::memset(right.data() + at, 0, n * sizeof(float));
            for (int i = 0; i < kChannels; ++i) {
                const float* from = planes[size_t(i)].data() + at;
                const float gainLeft = 0.35f + 0.001f * float(i);
                const float gainRight = 0.3f + 0.001f * float(i);
                for (uint32_t k = 0; k < n; ++k) {
                    left[at + k] += from[k] * gainLeft;
                    right[at + k] += from[k] * gainRight;
                }
            }
            at += n;
        }
        benchmark::DoNotOptimize(left.data());
        benchmark::DoNotOptimize(right.data());
        benchmark::ClobberMemory();
    }
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("Mix64ChannelsOneSecond", [](benchmark::State& s) { MixOneSecond(s, false); }, PlainLoop);
    hvn::bench::RegisterPair("Mix64MixedRatesOneSecond", [](benchmark::State& s) { MixOneSecond(s, true); }, PlainLoop);
    return hvn::bench::RunPairs(argc, argv);
}
