/*
 * Adds the playing channels into their targets once per tick and keeps encoded sounds supplied
 * with data. Mix handles the channels in turn under MixerLock, then commits the master buffer
 * once. A decoded sound is mixed straight from its reader. An encoded one goes piece by piece to a
 * decoder slot, returns as blocks in the channel's queue, and passes through the stream buffer to
 * the target. For encoded sounds, pan is applied on entering the stream buffer and gain on leaving
 * it. Ranking relies on the effective volumes that earlier ticks left in the channels.
 */
#include "audio/engine/Mixer.h"

#include "audio/engine/AudioLocks.h"
#include "audio/engine/AudioOutputConfig.h"
#include "audio/engine/DecoderSlot.h"
#include "audio/engine/MixerWorker.h"
#include "audio/engine/SampleBuffer.h"
#include "audio/engine/SampleBufferReader.h"
#include "audio/engine/SampleFormat.h"
#include "core/WorkerThread.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace hvn {
namespace {

// How long the destructor waits for the mixer thread to finish its tick and leave.
constexpr auto kThreadStopTimeout = std::chrono::seconds(5);

} // namespace

Mixer::Mixer(MixerWorker& output, const AudioOutputConfig& config)
    : m_output(&output)
    , m_mixedChannelLimit(config.mixedChannelLimit)
{
    const uint32_t rate = uint32_t(config.sampleRate);
    m_rootGroup = std::make_shared<MixerGroup>(0, config.sampleRate, nullptr, nullptr, 1.0f);
    m_rootGroup->SetBuffer(std::make_unique<SampleBuffer>(uint32_t(config.masterFrames), 2, rate,
                                                          SampleFormat::PlanarFloat()));
    // The root is the first entry, so id 0 finds it and AddGroup with id 0 does nothing.
    m_groups.push_back(m_rootGroup);
    for (MixerChannel& channel : m_channels)
        channel.Init(m_output, rate);
}

Mixer::~Mixer()
{
    // Members are destroyed only after this body, so the thread is asked to leave while the
    // channels and groups it uses still exist. A tick runs under AudioOutputLock, so a caller
    // holding that lock could keep the thread from leaving before the timeout.
    if (m_thread) {
        m_thread->RequestStop();
        auto deadline = std::chrono::steady_clock::now() + kThreadStopTimeout;
        while (!m_thread->HasExited() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        m_thread.reset();
    }
}

void Mixer::AddGroup(int32_t id, int32_t sampleRate, int32_t parentId, MixerGroup::VolumeSource volumeSource,
                     float rankWeight)
{
    if (FindGroup(id))
        return;
    // Lookups need no lock because only the main thread changes the list. The push_back does, as
    // it may move the elements while PollVolumeSources walks them. An unknown parent id gives a
    // group without a parent.
    auto group = std::make_shared<MixerGroup>(id, sampleRate, FindGroup(parentId), std::move(volumeSource), rankWeight);
    std::lock_guard lock(m_groupsLock);
    m_groups.push_back(std::move(group));
}

std::shared_ptr<MixerGroup> Mixer::FindGroup(int32_t id) const
{
    for (const auto& group : m_groups) {
        if (group->Id() == id)
            return group;
    }
    return nullptr;
}

void Mixer::PollVolumeSources()
{
    std::lock_guard lock(m_groupsLock);
    for (const auto& group : m_groups)
        group->PollVolumeSource();
}

void Mixer::PopQueuedBlock(MixerChannel& channel)
{
    if (!channel.queue.empty())
        channel.queue.pop_front();
}

void Mixer::Mix(float dt)
{
    // Restarts at 0 each tick; channels that mix into the root raise it to the frames they added.
    m_rootGroup->pendingFrames = 0;
    m_rankCountdown -= dt;
    {
        std::lock_guard lock(MixerLock());
        // Ranking comes before mixing, so it sorts by the previous tick's volumes and its silent
        // flags already count in this tick.
        if (m_rankCountdown <= 0.0f) {
            m_rankCountdown = 1.0f;
            RankChannels();
        }
        for (MixerChannel& channel : m_channels)
            MixChannel(channel);
    }
    // The channels add at the same write position, so it may move only after the last one.
    // Additions of 300, 1024 and 512 frames commit 1024, not their sum.
    MasterBuffer().CommitWrite(uint32_t(std::max(m_rootGroup->pendingFrames, 0)));
}

void Mixer::RankChannels()
{
    std::array<MixerChannel*, kChannelCount> order;
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = &m_channels[i];
    // A channel that was reset and not mixed since has volume -1 and sorts behind those with a
    // volume of 0 or more.
    std::sort(order.begin(), order.end(),
              [](const MixerChannel* a, const MixerChannel* b) { return a->effectiveVolume > b->effectiveVolume; });
    int32_t rank = 0;
    for (MixerChannel* channel : order) {
        if (channel->state.load(std::memory_order_acquire) != MixerChannel::kPlaying)
            continue;
        // Only playing channels use up a rank, types 10 and 11 included. With a limit of 56, ranks
        // 1 to 55 are heard, 56 and 57 run silently, and 58 onwards are dropped.
        ++rank;
        if (channel->type == 10 || channel->type == 11)
            channel->silent = false; // music and jingles are always heard
        else if (rank > kLastKeptRank)
            channel->state.store(MixerChannel::kDropped, std::memory_order_release);
        else
            channel->silent = rank >= m_mixedChannelLimit;
    }
}

void Mixer::StartStream(MixerChannel& channel)
{
    DecoderSlot* slot = m_output->AcquireDecoder();
    if (!slot)
        return; // stays silent until a later mix gets a slot
    channel.decoder = slot;
    MixerChannel* self = &channel;
    // The sink keeps a plain pointer to the channel, which works because channels sit in the
    // mixer's fixed array and never move.
    slot->SetSink([self](uint32_t generation, PacketBuffer& message) { self->OnDecoderMessage(generation, message); });
    const auto& pieces = channel.buffers;
    if (pieces && channel.nextPiece >= 0 && size_t(channel.nextPiece) < pieces->size()
        && (*pieces)[size_t(channel.nextPiece)]) {
        SampleBuffer& piece = *(*pieces)[size_t(channel.nextPiece)];
        channel.nextPiece += 1;
        channel.bytesConsumed = 0;
        channel.bytesFed = piece.PlaneSize(0);
        // Results are checked under MixerLock, which is held here, so none can be compared before
        // the new generation is stored.
        channel.decoderGeneration = slot->Open(piece.PlaneBytes(0), 0, piece.PlaneSize(0));
    }
}

void Mixer::RefillStreamBuffer(MixerChannel& channel, float pan)
{
    SampleBuffer& stream = *channel.streamBuffer;
    if (stream.GetFreeFrames(0) == 0)
        return;
    std::lock_guard lock(channel.queueLock);
    if (channel.queue.empty())
        return;
    SampleBuffer& block = *channel.queue.front();
    uint32_t read = 0;
    uint32_t written = 0;
    for (uint32_t c = 0; c < stream.GetChannelCount(); ++c) {
        // Each plane starts from the same position, so the counts restart at 0 and the last
        // plane's values serve for both buffers. A mono block feeds its plane 0 to both sides.
        read = 0;
        written = 0;
        stream.MixFrom(block, block.HasChannel(c) ? c : 0, c, read, written, 1.0f, pan, channel.silent);
    }
    stream.CommitWrite(written);
    // A block that did not fit whole stays at the front with its read position moved on, and the
    // next tick continues there.
    block.AdvanceRead(read, SampleBuffer::ZeroFirst::No);
    if (block.GetAvailableFrames(0) == 0)
        PopQueuedBlock(channel);
}

bool Mixer::FeedDecoder(MixerChannel& channel)
{
    const size_t pieceCount = channel.buffers ? channel.buffers->size() : 0;
    if (channel.nextPiece >= 0 && size_t(channel.nextPiece) < pieceCount) {
        // Decoded blocks are bounded: a piece goes only once every byte fed so far is consumed.
        if (channel.bytesConsumed >= channel.bytesFed && channel.queue.size() <= kMaxQueuedBlocks) {
            const std::shared_ptr<SampleBuffer>& piece = (*channel.buffers)[size_t(channel.nextPiece)];
            channel.nextPiece += 1;
            channel.bytesConsumed = 0;
            // A null piece counts as 0 bytes, so the next tick can pass on to the piece after it.
            channel.bytesFed = piece ? piece->PlaneSize(0) : 0;
            if (piece)
                channel.decoder->Append(piece->PlaneBytes(0), 0, piece->PlaneSize(0));
        }
        return true;
    }
    // Reached once the last piece is fed. The end counts only when its bytes are consumed and the
    // stream buffer has run dry, or the tail would be cut off.
    if (channel.streamBuffer->GetAvailableFrames(0) == 0 && channel.bytesConsumed >= channel.bytesFed) {
        channel.nextPiece = 0;
        int32_t loops = channel.loopsLeft.load(std::memory_order_relaxed);
        if (loops == 0) {
            channel.state.store(MixerChannel::kEnded, std::memory_order_release);
            channel.inputEnded = true;
            return false;
        }
        // Two loops left give three plays in all. A negative count is never lowered and repeats
        // without end. The repeat appends piece 0 to the same open instead of starting a new one.
        if (loops > 0)
            channel.loopsLeft.store(loops - 1, std::memory_order_relaxed);
    }
    return true;
}

void Mixer::MixChannel(MixerChannel& channel)
{
    int32_t state = channel.state.load(std::memory_order_acquire);
    if (state == MixerChannel::kFree)
        return;
    const float fade = channel.fadeVolume.load(std::memory_order_relaxed);
    const float level = channel.level.load(std::memory_order_relaxed);
    const float pan = channel.pan.load(std::memory_order_relaxed);
    // Updated for every channel that is not free, playing or not. Ranking weighs by the group's
    // rank weight, whereas the gain further down uses its chain volume.
    channel.effectiveVolume = fade * level * (channel.group ? channel.group->RankWeight() : 1.0f);
    if (state != MixerChannel::kPlaying)
        return;

    const bool encoded = channel.format && channel.format->encoded;
    if (encoded && !channel.decoder)
        StartStream(channel);
    if (channel.effectiveVolume < kSilenceThreshold)
        channel.silent = true; // only the ranking clears it again

    // Once the input has ended, the channel plays on until its stream buffer is empty.
    if (channel.inputEnded) {
        if (channel.streamBuffer->GetAvailableFrames(0) == 0) {
            channel.state.store(MixerChannel::kEnded, std::memory_order_release);
            return;
        }
    } else if (encoded) {
        RefillStreamBuffer(channel, pan);
        if (channel.decoder && !FeedDecoder(channel))
            return;
    } else if (channel.reader && channel.reader->Position() >= channel.reader->GetCapacityFrames()) {
        // Rewound before the loop count is tested, so a repeat is mixed in this same tick.
        channel.reader->SetPosition(0);
        int32_t loops = channel.loopsLeft.load(std::memory_order_relaxed);
        if (loops == 0) {
            channel.state.store(MixerChannel::kEnded, std::memory_order_release);
            channel.inputEnded = true;
            return;
        }
        if (loops > 0)
            channel.loopsLeft.store(loops - 1, std::memory_order_relaxed);
    }

    // Tested only after the feeding above, so a held channel still fills its stream buffer and
    // queue but plays nothing from them.
    if (channel.state.load(std::memory_order_acquire) != MixerChannel::kPlaying || channel.held || !channel.group
        || !channel.target)
        return;
    SampleBuffer* target = channel.target->Buffer();
    if (!target)
        return;
    const float gain = fade * level * channel.group->GetChainVolume();
    MixerGroup& targetGroup = *channel.target;

    if (encoded) {
        SampleBuffer& stream = *channel.streamBuffer;
        // Limited by both sides: 1024 free frames and 700 decoded ones give 700.
        const uint32_t n = std::min(target->GetFreeFrames(0), stream.GetAvailableFrames(0));
        if (!channel.silent && n > 0) {
            const uint32_t targetFrames = target->GetCapacityFrames();
            const uint32_t streamFrames = stream.GetCapacityFrames();
            for (uint32_t c = 0; c < target->GetChannelCount(); ++c) {
                float* to = target->GetFloatPlane(c).data;
                const float* from = stream.GetFloatPlane(stream.HasChannel(c) ? c : 0).data;
                uint32_t w = target->GetWriteIndex(c);
                uint32_t r = stream.GetReadIndex(stream.HasChannel(c) ? c : 0);
                for (uint32_t i = 0; i < n; ++i) {
                    to[w] += gain * from[r];
                    // Both buffers are rings. In one of 4096 frames, 10 frames from index 4090 use
                    // 4090 to 4095 and then 0 to 3.
                    if (++w == targetFrames)
                        w = 0;
                    if (++r == streamFrames)
                        r = 0;
                }
            }
        }
        targetGroup.pendingFrames = std::max(targetGroup.pendingFrames, int32_t(n));
        // Runs for silent channels too, so they keep their place in time. The played frames are
        // zeroed because later blocks are mixed into the same places.
        stream.AdvanceRead(n, SampleBuffer::ZeroFirst::Yes);
        return;
    }

    if (!channel.reader)
        return;
    uint32_t read = 0;
    uint32_t written = 0;
    for (uint32_t c = 0; c < target->GetChannelCount(); ++c) {
        read = 0;
        written = 0;
        target->MixFrom(*channel.reader, channel.reader->HasChannel(c) ? c : 0, c, read, written, gain, pan,
                        channel.silent);
    }
    targetGroup.pendingFrames = std::max(targetGroup.pendingFrames, int32_t(written));
    // Source and target frames are counted separately: the reader moves by the first,
    // pendingFrames takes the second.
    channel.reader->Advance(read);
}

} // namespace hvn
