#pragma once
// Test doubles of the audio manager's neighbours: a sound archive answering from a table, volume
// options a test sets, a listener camera, an output whose decoder slots are scripted and whose
// mixer runs only when the test says, and small sound files built byte by byte.

#include "audio/AudioManager.h"
#include "audio/ListenerCamera.h"
#include "audio/SoundArchive.h"
#include "audio/VolumeOptionSource.h"
#include "audio/engine/AudioEngine.h"
#include "audio/engine/AudioLocks.h"
#include "audio/engine/Mixer.h"
#include "audio/engine/SampleBuffer.h"

#include "audio/engine/ScriptedDecoderSlot.h"

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace hvn::test {

// Answers fetches from a table of (archive, group) -> status and bytes; an unlisted group is
// NotFound. Counts fetches per group.
class FakeSoundArchive final : public SoundArchive {
public:
    struct Answer {
        ArchiveStatus status = ArchiveStatus::NotFound;
        std::vector<uint8_t> bytes;
    };

    ArchiveStatus FetchGroup(DataBlockRef& out, uint32_t archive, uint32_t group) override
    {
        fetches[{archive, group}] += 1;
        auto found = answers.find({archive, group});
        if (found == answers.end())
            return ArchiveStatus::NotFound;
        if (found->second.status == ArchiveStatus::Ready)
            out = MakeSharedBlock(found->second.bytes);
        return found->second.status;
    }
    void Ready(uint32_t archive, uint32_t group, std::vector<uint8_t> bytes)
    {
        answers[{archive, group}] = {ArchiveStatus::Ready, std::move(bytes)};
    }
    void Pending(uint32_t archive, uint32_t group) { answers[{archive, group}] = {ArchiveStatus::Pending, {}}; }
    void Missing(uint32_t archive, uint32_t group) { answers.erase({archive, group}); }
    int Fetches(uint32_t archive, uint32_t group) { return fetches[{archive, group}]; }
    // Requests ahead of use are counted apart from fetches and answer Pending.
    ArchiveStatus RequestGroup(uint32_t archive, uint32_t group) override
    {
        requests[{archive, group}] += 1;
        return ArchiveStatus::Pending;
    }

    std::map<std::pair<uint32_t, uint32_t>, Answer> answers;
    std::map<std::pair<uint32_t, uint32_t>, int> fetches;
    std::map<std::pair<uint32_t, uint32_t>, int> requests;
};

// Volume options by position in AudioManager::kVolumeOptions; read on the mixer thread.
class FakeVolumes final : public VolumeOptionSource {
public:
    FakeVolumes()
    {
        for (auto& value : values)
            value.store(255, std::memory_order_relaxed);
    }
    int32_t GetVolumeOption(const char* name) const override
    {
        for (size_t i = 0; i < AudioManager::kVolumeOptions.size(); ++i) {
            if (std::strcmp(name, AudioManager::kVolumeOptions[i]) == 0)
                return values[i].load(std::memory_order_relaxed);
        }
        return 0;
    }
    void Set(size_t option, int32_t value) { values[option].store(value, std::memory_order_relaxed); }

    std::atomic<int32_t> values[5];
};

class FakeCamera final : public ListenerCamera {
public:
    float GetListenerYaw() const override { return yaw; }
    float yaw = 0.0f;
};

// An output without threads: a mixer with scripted decoder slots, mixed only by Mix().
class ManualOutput final : public MixerWorker {
public:
    explicit ManualOutput(bool startSucceeds = true)
        : MixerWorker(MakeSlots())
        , m_startSucceeds(startSucceeds)
    {
    }
    bool Start(AudioEngine&, const AudioOutputConfig& config) override
    {
        CreateMixer(config);
        m_started = m_startSucceeds;
        m_state.store(m_startSucceeds ? kStateRunning : kStateMade, std::memory_order_release);
        return m_startSucceeds;
    }
    // Whether the next Start opens the device (a device plugged in or pulled out).
    void SetStartSucceeds(bool succeeds) { m_startSucceeds = succeeds; }
    [[nodiscard]] ScriptedDecoderSlot& Scripted(int32_t index) { return static_cast<ScriptedDecoderSlot&>(*Slot(index)); }
    // One mixer tick as the mixer thread runs it, leaving the mixed frames in the master buffer.
    void Mix(float dt)
    {
        std::lock_guard lock(AudioOutputLock());
        m_mixer->Mix(dt);
        m_mixer->PollVolumeSources();
    }
    // Takes and clears the master buffer's mixed frames of one channel.
    std::vector<float> TakeMixed(uint32_t channel)
    {
        SampleBuffer& master = m_mixer->MasterBuffer();
        const uint32_t n = master.GetAvailableFrames(channel);
        std::vector<float> out(n);
        const float* plane = master.GetFloatPlane(channel).data;
        uint32_t r = master.GetReadIndex(channel);
        for (uint32_t i = 0; i < n; ++i) {
            out[i] = plane[r];
            if (++r == master.GetCapacityFrames())
                r = 0;
        }
        return out;
    }
    void DropMixed()
    {
        SampleBuffer& master = m_mixer->MasterBuffer();
        master.AdvanceRead(master.GetAvailableFrames(0), SampleBuffer::ZeroFirst::Yes);
    }
    // The slot a sound or channel claimed (the first busy one), or -1.
    int32_t ClaimedSlot(int32_t skip = -1) const
    {
        for (int32_t i = 0; i < kDecoderSlotCount; ++i) {
            if (i != skip && m_slotBusy[size_t(i)].load(std::memory_order_acquire))
                return i;
        }
        return -1;
    }

private:
    static DecoderSlots MakeSlots()
    {
        DecoderSlots slots;
        for (auto& slot : slots)
            slot = std::make_unique<ScriptedDecoderSlot>();
        return slots;
    }
    bool m_startSucceeds;
};

inline void PutU32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(value >> shift));
}

// A whole sound file: magic, 4 bytes, frames, rate, channels, n, n table entries, data. The data
// starts like an Ogg stream's first page ("OggS", version 0, beginning of stream) when it has room.
inline std::vector<uint8_t> WholeSoundFile(uint32_t frames, uint32_t rate, uint32_t channels, uint32_t entries,
                                           size_t dataBytes)
{
    std::vector<uint8_t> out = {'H', 'V', 'N', 'A', 9, 9, 9, 9};
    PutU32(out, frames);
    PutU32(out, rate);
    PutU32(out, channels);
    PutU32(out, entries);
    for (uint32_t i = 0; i < entries; ++i) {
        PutU32(out, 0x11111111);
        PutU32(out, 0x22222222);
    }
    const size_t dataStart = out.size();
    out.resize(out.size() + dataBytes, 0x4F);
    const uint8_t page[] = {'O', 'g', 'g', 'S', 0, 2};
    for (size_t i = 0; i < sizeof page && i < dataBytes; ++i)
        out[dataStart + i] = page[i];
    return out;
}

// The first file of a streamed sound: magic, 16 bytes, n, table of part ids, part 0's data.
inline std::vector<uint8_t> StreamedSoundFile(const std::vector<uint32_t>& partIds, size_t dataBytes)
{
    std::vector<uint8_t> out = {'H', 'V', 'N', 'A'};
    out.resize(20, 7);
    PutU32(out, uint32_t(partIds.size()));
    for (uint32_t id : partIds) {
        PutU32(out, 0x33333333);
        PutU32(out, id);
    }
    out.resize(out.size() + dataBytes, 0x5A);
    return out;
}

// A manager over a manual output, a fake archive and volumes at 255, registered for the test.
class ManagerHarness {
public:
    // Without a device the first start finds no output at all.
    explicit ManagerHarness(bool startSucceeds = true, bool withoutDevice = false)
    {
        noDevice = withoutDevice;
        AudioManager::Setup setup;
        setup.archive = &archive;
        setup.volumes = &volumes;
        setup.musicFinished = [this](int32_t id) { finished.push_back(id); };
        setup.outputFactory = [this, startSucceeds](const AudioOutputConfig&) -> std::shared_ptr<MixerWorker> {
            ++outputsMade;
            if (noDevice)
                return nullptr;
            output = std::make_shared<ManualOutput>(startSucceeds);
            return output;
        };
        manager = std::make_unique<AudioManager>(std::move(setup));
    }
    ~ManagerHarness() { manager.reset(); }

    Mixer& GetMixer() { return *output->GetMixer(); }
    // A whole sound of `frames` frames that is ready after one update: its file is in the
    // archive and the test delivers its decoded frames.
    void AddWhole(int32_t id, uint32_t frames = 20000, uint32_t channels = 1, size_t dataBytes = 100)
    {
        archive.Ready(SoundArchive::kWholeSounds, uint32_t(id), WholeSoundFile(frames, 44100, channels, 1, dataBytes));
    }
    // Delivers `frames` frames of a constant to the whole sound decoding on the slot, consuming
    // `consumed` bytes.
    void DeliverFrames(int32_t slot, uint32_t consumed, uint32_t frames, uint32_t channels, float value)
    {
        auto message = FramesMessage(consumed, frames, channels, 44100, [value](uint32_t, uint32_t) { return value; });
        output->Scripted(slot).Deliver(*message);
    }
    // A streamed sound of `parts` parts (ids 1000 + id * 10 + i), each of partBytes bytes.
    void AddStreamed(int32_t id, uint32_t parts = 3, size_t partBytes = 64)
    {
        std::vector<uint32_t> ids;
        for (uint32_t i = 0; i < parts; ++i)
            ids.push_back(i == 0 ? 0xFFFFFFFF : 1000 + uint32_t(id) * 10 + i);
        archive.Ready(SoundArchive::kStreamedSounds, uint32_t(id), StreamedSoundFile(ids, partBytes));
        for (uint32_t i = 1; i < parts; ++i)
            archive.Ready(SoundArchive::kStreamedSounds, ids[i], std::vector<uint8_t>(partBytes, uint8_t(i)));
    }
    void Updates(int n, float dt = 0.02f)
    {
        for (int i = 0; i < n; ++i)
            manager->Update(dt);
    }

    FakeSoundArchive archive;
    FakeVolumes volumes;
    // While set the factory makes no output at all; it counts every call.
    bool noDevice = false;
    int outputsMade = 0;
    std::vector<int32_t> finished;
    std::shared_ptr<ManualOutput> output;
    std::unique_ptr<AudioManager> manager;
};

} // namespace hvn::test
