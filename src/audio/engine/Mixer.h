#pragma once

#include "audio/engine/MixerChannel.h"
#include "audio/engine/MixerGroup.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace hvn {

struct AudioOutputConfig;
class MixerWorker;
class SampleBuffer;
class WorkerThread;

// Adds every playing channel into the master buffer, streams encoded sounds through decoder slots,
// handles loops and the end of data, and once a second ranks the channels by effective volume so
// that at most limit - 1 of them are heard.
//
// Owned by its output; it and its channels refer back to the output without owning it.
class Mixer {
public:
    static constexpr int32_t kChannelCount = 64;
    // A stream feeds its decoder no further while more blocks than this wait to be mixed.
    static constexpr size_t kMaxQueuedBlocks = 49;
    // Channels ranked above this are dropped (state 4); from the limit up to here they play
    // silently.
    static constexpr int32_t kLastKeptRank = 57;
    // Effective volumes below this make a channel silent until the next ranking.
    static constexpr float kSilenceThreshold = 0.01f;

    // Makes the root group with the master buffer and the 64 channels. Main thread.
    Mixer(MixerWorker& output, const AudioOutputConfig& config);
    ~Mixer();
    Mixer(const Mixer&) = delete;
    Mixer& operator=(const Mixer&) = delete;

    // One mixer tick, dt seconds after the previous one. Mixer thread (with the output lock held);
    // takes MixerLock itself. Allocates nothing for decoded sounds.
    void Mix(float dt);

    // Adds a group unless one with the id exists; its parent is the first group with the parent
    // id, or none. Main thread.
    void AddGroup(int32_t id, int32_t sampleRate, int32_t parentId, MixerGroup::VolumeSource volumeSource,
                  float rankWeight);
    // The first group with the id, or null. Main thread (the only thread that adds groups).
    [[nodiscard]] std::shared_ptr<MixerGroup> FindGroup(int32_t id) const;
    [[nodiscard]] size_t GroupCount() const { return m_groups.size(); }
    // Sets the user volume of every group with a volume source. Mixer thread; takes the groups lock.
    void PollVolumeSources();

    // Removes and destroys the front block of a channel's queue. Under the channel's queue lock.
    static void PopQueuedBlock(MixerChannel& channel);

    [[nodiscard]] MixerChannel& Channel(int32_t index) { return m_channels[size_t(index)]; }
    [[nodiscard]] const std::shared_ptr<MixerGroup>& RootGroup() const { return m_rootGroup; }
    [[nodiscard]] SampleBuffer& MasterBuffer() const { return *m_rootGroup->Buffer(); }
    [[nodiscard]] MixerWorker& Output() const { return *m_output; }
    [[nodiscard]] int32_t MixedChannelLimit() const { return m_mixedChannelLimit; }

    // The mixer thread, kept while the mixer lives; stopped and joined by the destructor.
    void SetThread(std::shared_ptr<WorkerThread> thread) { m_thread = std::move(thread); }
    [[nodiscard]] const std::shared_ptr<WorkerThread>& Thread() const { return m_thread; }

private:
    void RankChannels();
    void MixChannel(MixerChannel& channel);
    // Claims a slot for a streaming channel and opens its first piece.
    void StartStream(MixerChannel& channel);
    // Moves at most one decoded block into the channel's stream buffer, panned.
    void RefillStreamBuffer(MixerChannel& channel, float pan);
    // Feeds the next piece or restarts the stream at its end; false when the channel ended.
    bool FeedDecoder(MixerChannel& channel);

    MixerWorker* m_output;
    std::shared_ptr<MixerGroup> m_rootGroup;
    std::vector<std::shared_ptr<MixerGroup>> m_groups;
    std::mutex m_groupsLock;
    std::array<MixerChannel, kChannelCount> m_channels;
    std::shared_ptr<WorkerThread> m_thread;
    float m_rankCountdown = 1.0f;
    int32_t m_mixedChannelLimit;
};

} // namespace hvn
