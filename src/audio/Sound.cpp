/*
 * Loads one sound in steps, driven by repeated Poll calls. A whole sound is fetched in one piece,
 * its header sizes a float buffer, and a decoder slot on loan from the output decodes it; the
 * results come back through OnDecoderMessage, which fills the buffer and advances m_inputConsumed
 * until Poll sees the input used up and calls FinishDecode. A streamed sound fetches at most one
 * part per poll and appends it, still encoded, to the buffer list. Poll does nothing more after
 * kNotFound or kBadData.
 */
#include "audio/Sound.h"

#include "audio/SoundArchive.h"
#include "audio/SoundFile.h"
#include "audio/engine/AudioEngine.h"
#include "audio/engine/AudioLocks.h"
#include "audio/engine/DecoderMessages.h"
#include "audio/engine/DecoderSlot.h"
#include "audio/engine/MixerWorker.h"
#include "audio/engine/SampleBuffer.h"
#include "audio/engine/SampleFormat.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace hvn {
namespace {

// GetData returns a reference, so its empty answer needs an object that outlives the call.
const std::shared_ptr<SoundBufferList> kNoData;

} // namespace

Sound::Sound(bool streamed, AudioEngine* engine, SoundArchive* source, int32_t id)
    : m_streamed(streamed ? 1 : 0)
    , m_engine(engine)
    , m_buffers(std::make_shared<SoundBufferList>())
    , m_format(&SampleFormat::NoFormat())
    , m_source(source)
    , m_id(id)
{
}

Sound::~Sound()
{
    // The sink set in PollWhole captures this, so it has to be detached before the object goes.
    ReleaseDecoder();
}

void Sound::ReleaseDecoder()
{
    if (!m_decoder)
        return;
    // A slot outlives its output only as long as the output does: without it there is nothing to
    // give back.
    if (std::shared_ptr<MixerWorker> output = m_decoderOwner.lock()) {
        // Detached before the slot goes back, as the next sound to borrow it must not have its
        // results sent here.
        m_decoder->SetSink(nullptr);
        std::lock_guard lock(AudioOutputLock());
        output->ReleaseDecoder(m_decoder);
    }
    m_decoder = nullptr;
    m_decoderOwner.reset();
    m_decoderGeneration = 0;
}

bool Sound::IsReady() const
{
    // A stream of one to three parts never meets the second test: its last part sets kReady and
    // puts the count back to 0.
    return m_state == kReady || (m_state == kFetching && m_partsLoaded > 2);
}

bool Sound::HasFailed() const
{
    return m_state == kNotFound || m_state == kBadData;
}

const std::shared_ptr<SoundBufferList>& Sound::GetData() const
{
    return IsReady() ? m_buffers : kNoData;
}

const SampleFormat& Sound::GetFormat() const
{
    return *m_format;
}

uint32_t Sound::GetMemorySize() const
{
    if (!m_source)
        return 0;
    // Summed in 64 bits and capped at the end, so a large estimate cannot wrap. With 3 of 10 parts
    // loaded and 300000 bytes in them, the estimate is 10 x 100000 = 1000000.
    uint64_t sum = 0;
    for (const auto& buffer : *m_buffers)
        sum += uint64_t(buffer->CapacityBytes()) * buffer->PlaneCount();
    // A streamed sound still loading is charged for all its parts at the average part size so far.
    if (m_streamed && !m_allPartsFetched && m_partsLoaded != m_partCount && !m_buffers->empty())
        sum = uint64_t(m_partCount) * (sum / m_buffers->size());
    return uint32_t(std::min<uint64_t>(sum, UINT32_MAX));
}

void Sound::Poll()
{
    if (m_state == kFetching) {
        if (m_streamed)
            PollStreamedPart();
        else
            PollWhole();
        return;
    }
    // A whole sound is still polled in kReady, because it becomes playable before its decode ends;
    // FinishDecode sets m_inputTotal to -1 so that this runs once.
    if ((m_state == kDecoding || m_state == kReady) && m_inputTotal != -1 && !m_streamed) {
        SampleBuffer* buffer = m_buffers->empty() ? nullptr : (*m_buffers)[0].get();
        // A sound of 14336 frames or fewer cannot pass this test and becomes ready in
        // FinishDecode.
        if (m_state == kDecoding && buffer && buffer->GetAvailableFrames(0) > kPlayableFrames)
            m_state = kReady;
        if (m_inputConsumed.load(std::memory_order_acquire) < m_inputTotal)
            return;
        FinishDecode();
    }
}

void Sound::FinishDecode()
{
    SampleBuffer* buffer = m_buffers->empty() ? nullptr : (*m_buffers)[0].get();
    // A decode that ended early leaves the rest silent.
    if (buffer && !buffer->IsComplete()) {
        const uint32_t missing = buffer->GetFreeFrames(0);
        if (missing > 0)
            buffer->CommitWrite(missing);
    }
    ReleaseDecoder();
    // The decoder was opened on a bare pointer into the file, so the file is let go only after the
    // slot is given back.
    m_file.Reset();
    m_state = kReady;
    m_inputTotal = -1;
}

void Sound::PollWhole()
{
    if (!m_source || !m_engine)
        return;
    DataBlockRef file;
    const ArchiveStatus status = m_source->FetchGroup(file, SoundArchive::kWholeSounds, uint32_t(m_id));
    if (status == ArchiveStatus::NotFound) {
        m_state = kNotFound;
        return;
    }
    if (status != ArchiveStatus::Ready)
        return;
    m_format = &SampleFormat::PlanarFloat();
    m_inputConsumed.store(0, std::memory_order_relaxed);
    // A ready status without data gives an empty span, which Decode refuses as too short.
    const std::span<const uint8_t> bytes = file ? file->Bytes() : std::span<const uint8_t>();
    WholeSoundHeader header;
    if (!header.Decode(bytes)) {
        m_state = kBadData;
        return;
    }
    // This return and the one for a busy decoder leave the state at kFetching, so the next poll
    // repeats the fetch.
    std::shared_ptr<MixerWorker> output = m_engine->GetOutput();
    if (!output)
        return;
    {
        std::lock_guard lock(AudioOutputLock());
        m_decoder = output->AcquireDecoder();
    }
    if (!m_decoder)
        return; // every slot is busy: fetch and try again on the next poll
    m_decoderOwner = output;
    m_dataOffset = header.dataOffset;
    // The total below counts the whole file, so the header and table are booked as consumed up
    // front. For a 10000-byte file with its data at 40, the decode ends once the decoder has
    // reported 9960 bytes.
    m_inputConsumed.store(int64_t(header.dataOffset), std::memory_order_relaxed);
    m_inputTotal = int64_t(bytes.size());
    auto buffer = std::make_shared<SampleBuffer>(header.frameCount, header.KeptChannels(), header.sampleRate,
                                                 SampleFormat::PlanarFloat());
    m_buffers->push_back(std::move(buffer));
    m_file = file;
    // Set before Open, so that the first result already has a receiver.
    m_decoder->SetSink([this](uint32_t generation, PacketBuffer& message) { OnDecoderMessage(generation, message); });
    m_state = kDecoding;
    // Decode has checked that the offset lies inside the file, so the subtraction cannot wrap.
    const size_t length = bytes.size() - header.dataOffset;
    m_decoderGeneration = m_decoder->Open(m_file->Data(), header.dataOffset, length);
    // Nothing was sent (no data, or a slot without a decoder thread): nothing will come back.
    if (m_decoderGeneration == 0)
        FinishDecode();
}

void Sound::PollStreamedPart()
{
    if (!m_source || m_allPartsFetched)
        return;
    // The count of loaded parts is also the index of the next one: after parts 0 and 1 it is 2,
    // and entry 2 names the group to fetch. Part 0 comes from the sound's own group, which also
    // brings the table.
    const uint32_t group = m_partsLoaded == 0 ? uint32_t(m_id) : (*m_partIds)[size_t(m_partsLoaded)];
    DataBlockRef file;
    const ArchiveStatus status = m_source->FetchGroup(file, SoundArchive::kStreamedSounds, group);
    if (status == ArchiveStatus::NotFound) {
        m_state = kNotFound;
        return;
    }
    if (status != ArchiveStatus::Ready)
        return;
    const std::span<const uint8_t> bytes = file ? file->Bytes() : std::span<const uint8_t>();
    if (m_partsLoaded == 0) {
        StreamedSoundHeader header;
        if (!header.Decode(bytes)) {
            m_partsLoaded = 0;
            m_allPartsFetched = true;
            m_state = kBadData;
            return;
        }
        m_partCount = int32_t(std::min<uint32_t>(header.partCount, INT32_MAX));
        m_partIds = std::make_shared<std::vector<uint32_t>>(std::move(header.partIds));
        m_dataOffset = header.dataOffset;
        m_format = &SampleFormat::EncodedBytes();
    }
    m_partsLoaded += 1;
    // A later part without data still gets an empty buffer, which keeps list positions equal to
    // part numbers.
    const size_t length = bytes.size() - std::min(m_dataOffset, bytes.size());
    auto segment = std::make_shared<SampleBuffer>(uint32_t(length), 1, 0, SampleFormat::EncodedBytes());
    if (length > 0)
        std::memcpy(segment->PlaneBytes(0), bytes.data() + m_dataOffset, length);
    // Filled and marked complete before it joins the list, so a channel cannot meet a half-written
    // part.
    segment->CommitWrite(uint32_t(length));
    segment->SetComplete(true);
    {
        // A channel may already play the parts loaded so far.
        std::lock_guard lock(MixerLock());
        m_buffers->push_back(std::move(segment));
    }
    // Only the first file has a header; later parts are encoded data from byte 0.
    m_dataOffset = 0;
    if (m_partsLoaded == m_partCount) {
        m_state = kReady;
        m_partsLoaded = 0;
        m_allPartsFetched = true;
    }
}

void Sound::OnDecoderMessage(uint32_t generation, PacketBuffer& message)
{
    // Drops results of an earlier open, and everything once ReleaseDecoder has set the generation
    // to 0.
    if (generation == 0 || generation != m_decoderGeneration || m_buffers->empty())
        return;
    message.SetPosition(0);
    switch (PeekMessageKind(message)) {
    case ConsumedResult::kKind: {
        ConsumedResult result;
        if (result.Decode(message))
            m_inputConsumed.fetch_add(result.bytesConsumed, std::memory_order_acq_rel);
        break;
    }
    case FramesResult::kKind: {
        FramesResult result;
        if (!result.Decode(message))
            break;
        m_inputConsumed.fetch_add(result.bytesConsumed, std::memory_order_acq_rel);
        SampleBuffer& buffer = *(*m_buffers)[0];
        // Frames beyond the header's count are dropped: with 600 free, a result of 1024 frames
        // writes 600. All its input bytes still count as consumed, or the decode would not end.
        const uint32_t frames = std::min(result.frames, buffer.GetFreeFrames(0));
        const uint32_t channels = std::min<uint32_t>(buffer.GetChannelCount(), result.channels);
        const uint32_t capacity = buffer.GetCapacityFrames();
        for (uint32_t c = 0; c < channels; ++c) {
            float* plane = buffer.GetFloatPlane(c).data;
            uint32_t w = buffer.GetWriteIndex(c);
            for (uint32_t k = 0; k < frames; ++k) {
                plane[w] = result.Sample(k, c);
                if (++w == capacity)
                    w = 0;
            }
        }
        // Committed once for all channels, after their samples are in place.
        buffer.CommitWrite(frames);
        break;
    }
    default:
        break;
    }
}

} // namespace hvn
