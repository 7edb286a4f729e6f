#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace hvn {

class DecoderSlot;
class MixerGroup;
class MixerWorker;
class PacketBuffer;
class SampleBuffer;
class SampleBufferReader;
struct SampleFormat;

// One of the mixer's 64 playback channels: the contract between the game side, which claims, fills,
// starts and releases it, and the mix, which reads and advances it.
//
// The game side claims, fills, holds and releases a channel under MixerLock. It also writes the
// volume factors and the pan of a playing channel, and starts a prepared or dropped channel
// (loopsLeft from loopCount, then state 3), without the lock: those fields are atomics, and the
// mix reads each once per pass. Everything else is touched only under MixerLock.
class MixerChannel {
public:
    // Channel states.
    static constexpr int32_t kFree = 0;
    static constexpr int32_t kClaimed = 1;
    static constexpr int32_t kPrepared = 2;
    static constexpr int32_t kPlaying = 3;
    static constexpr int32_t kDropped = 4;
    static constexpr int32_t kEnded = 5;

    static constexpr int32_t kDefaultType = 12;
    static constexpr uint32_t kStreamBufferFrames = 2048;

    MixerChannel() = default;
    MixerChannel(const MixerChannel&) = delete;
    MixerChannel& operator=(const MixerChannel&) = delete;
    ~MixerChannel();

    // Binds the channel to its output and makes its stream buffer. Once, when the mixer is made.
    void Init(MixerWorker* owner, uint32_t sampleRate);
    // Back to the initial values, returning a claimed decoder slot to the output. Under MixerLock.
    void Reset();

    // The result sink of a streaming channel's decoder slot: counts consumed bytes and queues
    // decoded blocks, for results of the channel's current open only. Main thread; takes
    // MixerLock and the queue lock.
    void OnDecoderMessage(uint32_t generation, PacketBuffer& message);

    // Mixer thread or under MixerLock.
    [[nodiscard]] size_t QueuedBlockCount();

    MixerWorker* output = nullptr;
    bool silent = false;
    float effectiveVolume = -1.0f;
    bool inputEnded = false;
    std::atomic<float> fadeVolume{1.0f};
    std::atomic<float> level{1.0f};
    std::atomic<float> pan{0.0f};
    int32_t loopCount = 0;
    // 0: end at the end of the data; positive: repeats left; negative: endless.
    std::atomic<int32_t> loopsLeft{0};
    const SampleFormat* format = nullptr;
    std::atomic<int32_t> state{kFree};
    // Decoded sounds: a cursor over the sound's buffer.
    std::shared_ptr<SampleBufferReader> reader;
    // Encoded sounds: the pieces of the stream, in order.
    std::shared_ptr<std::vector<std::shared_ptr<SampleBuffer>>> buffers;
    // Decoded blocks from the stream decoder, oldest first; guarded by queueLock.
    std::deque<std::unique_ptr<SampleBuffer>> queue;
    std::mutex queueLock;
    // Panned stream audio waiting to be mixed.
    std::shared_ptr<SampleBuffer> streamBuffer;
    uint64_t bytesConsumed = 0;
    uint64_t bytesFed = 0;
    DecoderSlot* decoder = nullptr;
    // The generation of the open sent on the claimed slot; results of any other are ignored.
    uint32_t decoderGeneration = 0;
    int32_t nextPiece = 0;
    std::shared_ptr<MixerGroup> group;
    std::shared_ptr<MixerGroup> target;
    bool held = false;
    int32_t groupId = 0;
    int32_t type = kDefaultType;
};

} // namespace hvn
