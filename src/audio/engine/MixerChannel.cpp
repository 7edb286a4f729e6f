/*
 * Sets up and recycles a mixer channel and takes in its decoder's results. OnDecoderMessage is
 * reached through the sink that the mixer installs when it claims a slot. It adds the used bytes
 * to bytesConsumed, which the mixer compares with bytesFed before sending another piece, and
 * queues the audio as planar blocks for the mixer to drain. It takes MixerLock first and queueLock
 * second.
 */
#include "audio/engine/MixerChannel.h"

#include "audio/engine/AudioLocks.h"
#include "audio/engine/DecoderMessages.h"
#include "audio/engine/DecoderSlot.h"
#include "audio/engine/MixerGroup.h"
#include "audio/engine/MixerWorker.h"
#include "audio/engine/SampleBuffer.h"
#include "audio/engine/SampleBufferReader.h"
#include "audio/engine/SampleFormat.h"

#include <algorithm>

namespace hvn {

// Defined here, where SampleBuffer is complete, as destroying the queued blocks requires.
MixerChannel::~MixerChannel() = default;

void MixerChannel::Init(MixerWorker* owner, uint32_t sampleRate)
{
    output = owner;
    format = &SampleFormat::NoFormat();
    streamBuffer = std::make_shared<SampleBuffer>(kStreamBufferFrames, 2, sampleRate, SampleFormat::PlanarFloat());
}

void MixerChannel::Reset()
{
    if (decoder && output)
        output->ReleaseDecoder(decoder);
    decoder = nullptr;
    // No result matches generation 0, so late ones from the released slot are ignored.
    decoderGeneration = 0;
    silent = false;
    effectiveVolume = -1.0f;
    inputEnded = false;
    fadeVolume.store(1.0f, std::memory_order_relaxed);
    level.store(1.0f, std::memory_order_relaxed);
    pan.store(0.0f, std::memory_order_relaxed);
    loopCount = 0;
    loopsLeft.store(0, std::memory_order_relaxed);
    format = &SampleFormat::NoFormat();
    reader.reset();
    buffers.reset();
    {
        std::lock_guard lock(queueLock);
        queue.clear();
    }
    // The stream buffer itself is kept for the next sound; only its contents go.
    if (streamBuffer)
        streamBuffer->Clear();
    bytesConsumed = 0;
    bytesFed = 0;
    nextPiece = 0;
    group.reset();
    target.reset();
    held = false;
    groupId = 0;
    type = kDefaultType;
    // Stored last with release order, so a thread that sees kFree through an acquire load also
    // sees the fields reset above.
    state.store(kFree, std::memory_order_release);
}

size_t MixerChannel::QueuedBlockCount()
{
    std::lock_guard lock(queueLock);
    return queue.size();
}

void MixerChannel::OnDecoderMessage(uint32_t generation, PacketBuffer& message)
{
    std::lock_guard lock(MixerLock());
    // Results of an earlier open (this slot's previous user, or this channel's previous slot).
    if (generation == 0 || generation != decoderGeneration)
        return;
    message.SetPosition(0);
    switch (PeekMessageKind(message)) {
    case ConsumedResult::kKind: {
        ConsumedResult result;
        if (result.Decode(message))
            bytesConsumed += result.bytesConsumed;
        break;
    }
    case FramesResult::kKind: {
        FramesResult result;
        if (!result.Decode(message))
            break;
        // Counted even when no frames came, or the mixer would wait for these bytes and never send
        // the next piece.
        bytesConsumed += result.bytesConsumed;
        if (result.frames == 0)
            break;
        // A block keeps two planes at most: the first two channels of a wider stream.
        uint32_t kept = std::min<uint32_t>(result.channels, SampleBuffer::kMaxPlanes);
        auto block = std::make_unique<SampleBuffer>(result.frames, kept, result.sampleRate, SampleFormat::PlanarFloat());
        for (uint32_t c = 0; c < kept; ++c) {
            float* plane = block->GetFloatPlane(c).data;
            for (uint32_t j = 0; j < result.frames; ++j)
                plane[j] = result.Sample(j, c);
        }
        block->CommitWrite(result.frames);
        // Locked only once the block is filled and committed, so the queue is held just for the
        // push.
        std::lock_guard queueGuard(queueLock);
        queue.push_back(std::move(block));
        break;
    }
    default:
        break;
    }
}

} // namespace hvn
