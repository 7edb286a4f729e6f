// The audio manager's per-frame update with 64 playing positional voices, against a plain loop
// over 64 records doing the same copies and distance and pan maths into 64 mixer channels. And
// admitting 10,000 sounds into the sound cache at its budget (each admission evicting one), against
// a std::unordered_map + std::list LRU doing the same.

#include "BenchRatio.h"

#include "audio/AudioManager.h"
#include "audio/ListenerCamera.h"
#include "audio/Sound.h"
#include "audio/SoundArchive.h"
#include "audio/SoundCache.h"
#include "audio/VolumeOptionSource.h"
#include "audio/engine/AudioOutputConfig.h"
#include "audio/engine/DecoderSlot.h"
#include "audio/engine/MixerChannel.h"
#include "audio/engine/MixerWorker.h"
#include "audio/engine/SampleBuffer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <list>
#include <memory>
#include <unordered_map>
#include <vector>

namespace {

using namespace hvn;

constexpr int kVoices = 64;

// A streamed sound of three small parts, so voices bind without a decoder.
class BenchArchive final : public SoundArchive {
public:
    // Every group is Ready at once, so a voice never waits for data. Group 1 carries the header in
    // front of its 64 zero bytes; any other group is the zeros alone.
    ArchiveStatus FetchGroup(DataBlockRef& out, uint32_t, uint32_t group) override
    {
        std::vector<uint8_t> bytes(64, 0);
        if (group == 1) {
            const uint8_t header[] = {'H', 'V', 'N', 'A', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3,
                                      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 3};
            bytes.insert(bytes.begin(), std::begin(header), std::end(header));
        }
        out = MakeSharedBlock(bytes);
        return ArchiveStatus::Ready;
    }
};

class FullVolumes final : public VolumeOptionSource {
public:
    // The option's name is ignored, so every volume option reads 255.
    int32_t GetVolumeOption(const char*) const override { return 255; }
};

class Camera final : public ListenerCamera {
public:
    float GetListenerYaw() const override { return 1.0f; }
};

// An output whose mixer never runs, so channels stay as the update leaves them.
class IdleOutput final : public MixerWorker {
public:
    IdleOutput() : MixerWorker(DecoderSlots{}) {}
    // Creates the mixer but starts no thread here. The state is stored last, with release order,
    // so a thread that sees it running through an acquire load also sees the finished mixer.
    bool Start(AudioEngine&, const AudioOutputConfig& config) override
    {
        CreateMixer(config);
        m_state.store(kStateRunning, std::memory_order_release);
        return true;
    }
};

// Spreads the voices over x from 50 to 949 and z from -849 to 50; voice 1 stands at x 87, z -88.
// With the listener's x between 0 and 99, the farthest possible voice is about 1,273 away, inside
// the outer radius of 2,000.
float PositionOf(int i, int axis)
{
    return float((i * 37 + axis * 101) % 900) * (axis == 0 ? 1.0f : -1.0f) + 50.0f;
}

void UpdateWith64Voices(benchmark::State& state)
{
    // The manager is given pointers to these three objects, so they are declared before it and are
    // destroyed after it.
    BenchArchive archive;
    FullVolumes volumes;
    Camera camera;
    AudioManager::Setup setup;
    setup.archive = &archive;
    setup.volumes = &volumes;
    setup.outputFactory = [](const AudioOutputConfig&) { return std::make_shared<IdleOutput>(); };
    AudioManager manager(std::move(setup));
    manager.SetListenerCamera(&camera);
    for (int i = 0; i < kVoices; ++i) {
        const float position[3] = {PositionOf(i, 0), 0.0f, PositionOf(i, 1)};
        // The 200, 100 and 2000 reappear in PlainVoice as volume, inner and outer; change them
        // together or the two halves do different work.
        AudioVoice* voice = manager.PlaySound(&manager, 9, 1, -1, 200, 6, 0, 100, 2000, position, -1, 256, true);
        AudioVoice::Start(voice);
    }
    // These updates come before the timed loop, so starting the voices is not measured.
    for (int i = 0; i < 4; ++i)
        manager.Update(0.016f);
    // After SkipWithError the timed loop runs no iterations, so a failed start yields an error and
    // not a misleadingly short time.
    if (manager.Voices().Count() != kVoices || manager.Voices().At(0)->state != AudioVoice::kPlaying)
        state.SkipWithError("voices did not start");
    // The listener walks to and fro, so every voice stays within reach and is panned.
    int step = 0;
    for (auto _ : state) {
        const float x = float(step++ % 100);
        manager.SetListener(x, 0.0f, 0.0f, 0);
        manager.Update(0.016f);
    }
}

// The same work written plainly: distance, level, angle, spread and pan for 64 records, then the
// copies into their channels.
struct PlainVoice {
    float position[3];
    float volume = 200.0f / 255.0f;
    float inner = 100.0f;
    float outer = 2000.0f;
    float level = 0.0f;
    float pan = 0.0f;
    float fadeVolume = 1.0f;
    MixerChannel* channel = nullptr;
};

void PlainLoop(benchmark::State& state)
{
    // Sized once and never resized, because each voice keeps a pointer to its element.
    std::vector<MixerChannel> channels(kVoices);
    std::vector<PlainVoice> voices(kVoices);
    for (int i = 0; i < kVoices; ++i) {
        voices[size_t(i)].position[0] = PositionOf(i, 0);
        voices[size_t(i)].position[1] = 0.0f;
        voices[size_t(i)].position[2] = PositionOf(i, 1);
        voices[size_t(i)].channel = &channels[size_t(i)];
        // Marked as playing so that the state test in the loop passes for every voice and none is
        // skipped.
        channels[size_t(i)].state.store(MixerChannel::kPlaying);
    }
    const Camera camera;
    const ListenerCamera* listener = &camera;
    int step = 0;
    for (auto _ : state) {
        const float x = float(step++ % 100);
        const float yaw = listener->GetListenerYaw();
        for (PlainVoice& v : voices) {
            if (v.channel->state.load(std::memory_order_acquire) != MixerChannel::kPlaying)
                continue;
            const float dx = v.position[0] - x;
            // The listener's z is 0, so the voice's own z is the difference. Height is left out,
            // being 0 on both sides.
            const float dz = v.position[2];
            const float d2 = dx * dx + dz * dz;
            const float d = std::sqrt(d2);
            if (d < v.inner) {
                v.level = v.volume * 0.9f;
            } else if (d < v.outer) {
                // Runs from 0 at the inner radius to -1 at the outer, so the level falls in a
                // straight line from 0.9 of the volume to silence. At distance 1,050, t is -0.5
                // and the level is 0.45 of the volume.
                const float t = (v.inner - d) / (v.outer - v.inner);
                v.level = v.volume * std::min((t + 1.0f) * 0.9f, 1.0f);
            } else {
                v.level = 0.0f;
                v.channel->level.store(v.level, std::memory_order_relaxed);
                continue;
            }
            // Angles count 16,384 to the turn, and 2607.5945 is 16384 / 2 pi. The mask wraps
            // negative sums: with yaw 1 and a voice straight along z, -2607 - 0 - 4096 = -6703
            // becomes 9681.
            const int32_t r = (int32_t(yaw * -2607.5945f) - int32_t(std::atan2(dx, dz) * 2607.5945f) - 4096) & 0x3FFF;
            // Folds the circle onto 0 to 8,192, so angles mirrored about the axis pan alike: 9681
            // becomes 6703.
            const int32_t m = r > 8192 ? 16384 - r : r;
            // The spread grows from 8,192 at the listener to 16,384 at distance 4,096, whose
            // square is 16777216, and stays there. Near voices therefore pan less widely.
            const int32_t o = d2 >= 16777216.0f ? 16384 : int32_t(2.0f * d + 8192.0f);
            const int32_t t = (16384 - o) >> 1;
            // Centres the spread, so u lies between t / 16384 and one minus that. At distance
            // 1,000 with m 6703, o is 10192, t is 3096 and u is about 0.698.
            const float u = float(t + (o * m) / 8192) / 16384.0f;
            // Zero when u is 0.5, and about 0.40 for u 0.698. At u 0 or 1 the difference of roots
            // reaches 1.41 in size, hence the clamp.
            v.pan = std::clamp(std::sqrt(2.0f * u) - std::sqrt(2.0f - 2.0f * u), -1.0f, 1.0f);
            v.channel->level.store(v.level, std::memory_order_relaxed);
            v.channel->pan.store(v.pan, std::memory_order_relaxed);
            v.channel->fadeVolume.store(v.fadeVolume, std::memory_order_relaxed);
        }
        // Makes the compiler treat memory as read here, so the results of each pass count as used.
        benchmark::ClobberMemory();
    }
}

constexpr int kSounds = 10000;
constexpr uint32_t kSoundSize = 4096;
// Room for 128 sounds: from the 129th on, every admission evicts one.
constexpr uint32_t kBudget = 128 * kSoundSize;

std::vector<std::shared_ptr<Sound>> MakeSounds()
{
    std::vector<std::shared_ptr<Sound>> sounds;
    for (int i = 0; i < kSounds; ++i)
        sounds.push_back(std::make_shared<Sound>(false, nullptr, nullptr, i));
    return sounds;
}

void AdmitAndEvict(benchmark::State& state)
{
    // This vector keeps a reference to every sound, so an eviction drops a cache entry without
    // destroying a Sound.
    const std::vector<std::shared_ptr<Sound>> sounds = MakeSounds();
    for (auto _ : state) {
        SoundCache cache(kBudget);
        for (const auto& sound : sounds) {
            cache.Admit(sound->GetKey(), sound, kSoundSize);
            // A hit on a recent sound, as playing it again would.
            benchmark::DoNotOptimize(cache.Find(sound->GetKey() >= 20 ? sound->GetKey() - 20 : 0));
        }
        benchmark::DoNotOptimize(cache.Size());
    }
}

void StdLru(benchmark::State& state)
{
    struct Entry {
        // The key is kept beside the sound so that evicting the front entry can also find its
        // place in the map.
        SoundKey key;
        std::shared_ptr<Sound> sound;
        uint32_t size;
    };
    const std::vector<std::shared_ptr<Sound>> sounds = MakeSounds();
    for (auto _ : state) {
        std::list<Entry> lru;
        std::unordered_map<SoundKey, std::list<Entry>::iterator> map;
        // Signed, since it goes below zero before evicting. After 128 sounds it is 0; the 129th
        // takes it to -4096, and one eviction brings it back to 0.
        int64_t remaining = kBudget;
        for (const auto& sound : sounds) {
            const SoundKey key = sound->GetKey();
            if (auto found = map.find(key); found != map.end()) {
                remaining += found->second->size;
                lru.erase(found->second);
                map.erase(found);
            }
            remaining -= kSoundSize;
            // The empty test ends the loop when an entry larger than the whole budget has already
            // pushed everything out.
            while (remaining < 0 && !lru.empty()) {
                remaining += lru.front().size;
                map.erase(lru.front().key);
                lru.pop_front();
            }
            lru.push_back({key, sound, kSoundSize});
            map[key] = std::prev(lru.end());
            // Key 500 looks up 480, and keys below 20 look up 0, which keeps the subtraction from
            // going below zero.
            const SoundKey recent = key >= 20 ? key - 20 : 0;
            if (auto hit = map.find(recent); hit != map.end()) {
                // A hit moves to the back, away from the end where eviction takes place; the
                // iterator in the map stays valid.
                lru.splice(lru.end(), lru, hit->second);
                benchmark::DoNotOptimize(hit->second->sound);
            }
        }
        benchmark::DoNotOptimize(map.size());
    }
}

} // namespace

int main(int argc, char** argv)
{
    hvn::bench::RegisterPair("Update64PositionalVoices", UpdateWith64Voices, PlainLoop);
    hvn::bench::RegisterPair("AdmitAndEvict10000Sounds", AdmitAndEvict, StdLru);
    return hvn::bench::RunPairs(argc, argv);
}
