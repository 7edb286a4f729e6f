#include "audio/engine/VorbisStream.h"

#include "audio/engine/DecoderMessages.h"
#include "audio/engine/StreamMessagePool.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include <pthread.h>

#define STB_VORBIS_HEADER_ONLY
#include <stb_vorbis.h>

namespace hvn {

VorbisStream::VorbisStream()
{
    // Waits for messages only, until the first open.
    SetPeriod(-1);
}

VorbisStream::~VorbisStream()
{
    CloseDecoder();
    m_pieces.clear();
    m_sink.Set(nullptr);
}

void VorbisStream::Run()
{
    if (!m_named) {
        m_named = true;
        pthread_setname_np(pthread_self(), "VorbisWorker");
    }
    WorkerThread::Run();
}

void VorbisStream::OnUpdate(uint64_t, float)
{
    Decode();
}

void VorbisStream::CloseDecoder()
{
    if (m_decoder)
        stb_vorbis_close(m_decoder);
    m_decoder = nullptr;
}

void VorbisStream::OnMessage(PacketBuffer& message)
{
    StreamInput input;
    if (!input.Decode(message))
        return;
    if (input.kind == StreamInput::kOpen) {
        SetPeriod(kDecodePeriod);
        CloseDecoder();
        m_pieces.clear();
        m_pendingConsumed = 0;
        m_resynchronise = false;
        // Every inbox message is a stream message block (see DecoderSlot).
        m_openGeneration = static_cast<StreamMessage&>(message).generation;
        (void)OpenDecoder(message, input);
        return;
    }
    if (input.kind == StreamInput::kAppend) {
        if (!m_decoder)
            return;
        if (StartsNewStream(input)) {
            // A stream played again from its start (a loop): its header pages would stop a decoder
            // that is in the middle of the stream, so the decoder starts afresh on them, once
            // everything queued before is decoded.
            Decode();
            CloseDecoder();
            m_pieces.clear();
            m_resynchronise = false;
            if (!OpenDecoder(message, input)) {
                // Nothing will decode these bytes: they count as consumed so no one waits on them.
                m_pendingConsumed += int32_t(std::min<size_t>(input.length, INT_MAX));
                PostConsumed();
            }
            return;
        }
        m_pieces.push_back({std::vector<uint8_t>(message.Data(), message.Data() + message.Length()), 1});
        // Pieces are contiguous parts of one stream, so decoding simply goes on. Only after a
        // piece whose end was dropped (it ended inside a packet) does the decoder resynchronise:
        // a flush makes it search for the next whole page, whose audio it skips. Flushing at every
        // piece would lose a page of audio (often seconds) at every boundary.
        if (m_resynchronise) {
            stb_vorbis_flush_pushdata(m_decoder);
            m_resynchronise = false;
        }
    }
}

bool VorbisStream::StartsNewStream(const StreamInput& input)
{
    // An Ogg page header ("OggS", version 0) whose type flags mark the first page of a stream.
    static const uint8_t kCapture[4] = {'O', 'g', 'g', 'S'};
    return input.length >= 27 && std::memcmp(input.bytes, kCapture, 4) == 0 && input.bytes[4] == 0
           && (input.bytes[5] & 0x02) != 0;
}

bool VorbisStream::OpenDecoder(const PacketBuffer& message, const StreamInput& input)
{
    if (input.length > size_t(INT_MAX))
        return false;
    int used = 0;
    int error = 0;
    // The decoder works inside a fixed block: header fields of a damaged or hostile stream (a
    // comment length near 4 GB, say) then fail the open instead of asking the heap for that much.
    if (m_decoderMemory.empty())
        m_decoderMemory.resize(kDecoderMemoryBytes);
    stb_vorbis_alloc memory{m_decoderMemory.data(), int(m_decoderMemory.size())};
    m_decoder = stb_vorbis_open_pushdata(input.bytes, int(input.length), &used, &error, &memory);
    if (!m_decoder)
        return false; // no headers: appends are ignored until the next open
    m_pieces.push_back({std::vector<uint8_t>(message.Data(), message.Data() + message.Length()), 1 + uint64_t(used)});
    m_pendingConsumed += used;
    return true;
}

void VorbisStream::Decode()
{
    if (m_pieces.empty() || !m_decoder)
        return;
    // A step that uses no bytes either found the next page at the very start of the data (after
    // a flush the decoder first searches for a page and answers its offset) or needs more data
    // than there is. Only a second empty step in a row means the latter.
    bool emptyStep = false;
    while (!m_pieces.empty()) {
        Piece& piece = m_pieces.front();
        const uint64_t remaining = piece.bytes.size() > piece.position ? piece.bytes.size() - piece.position : 0;
        int channels = 0;
        int frames = 0;
        float** output = nullptr;
        int used = 0;
        if (remaining > 0) {
            const int length = remaining > uint64_t(INT_MAX) ? INT_MAX : int(remaining);
            used = stb_vorbis_decode_frame_pushdata(m_decoder, piece.bytes.data() + piece.position, length, &channels,
                                                    &output, &frames);
        }
        if (used <= 0 && remaining > 0 && !emptyStep) {
            emptyStep = true;
            continue;
        }
        emptyStep = false;
        if (used <= 0) {
            // The rest of the piece holds no whole packet: nothing will ever consume it, so it is
            // dropped and reported consumed, or its user would wait for it for ever. The next
            // piece then starts with a resynchronisation.
            m_pendingConsumed += int32_t(remaining);
            m_pieces.erase(m_pieces.begin());
            m_resynchronise = remaining > 0;
            if (m_pendingConsumed > 0)
                PostConsumed();
            continue;
        }
        piece.position += uint64_t(used);
        m_pendingConsumed += used;
        if (piece.position >= piece.bytes.size())
            m_pieces.erase(m_pieces.begin());
        if (frames > 0 && channels > 0 && output)
            PostFrames(frames, channels, output);
        else if (m_pendingConsumed > 0)
            PostConsumed();
    }
}

void VorbisStream::Post(std::shared_ptr<StreamMessage> message)
{
    message->generation = m_openGeneration;
    if (m_resultHook)
        m_resultHook(std::move(message));
    else
        PostToMain(std::move(message));
}

void VorbisStream::PostConsumed()
{
    std::shared_ptr<StreamMessage> message = StreamMessagePool::Results().Take(ConsumedResult::kSize);
    ConsumedResult{uint32_t(m_pendingConsumed)}.Encode(*message);
    m_pendingConsumed = 0;
    Post(std::move(message));
}

void VorbisStream::PostFrames(int frames, int channels, float** output)
{
    const stb_vorbis_info info = stb_vorbis_get_info(m_decoder);
    FramesResult result;
    result.bytesConsumed = uint32_t(m_pendingConsumed);
    result.frames = uint32_t(frames);
    result.channels = uint8_t(channels);
    result.sampleRate = info.sample_rate;
    std::shared_ptr<StreamMessage> message =
        StreamMessagePool::Results().Take(FramesResult::EncodedSize(result.frames, result.channels));
    result.Encode(*message, output);
    m_pendingConsumed = 0;
    Post(std::move(message));
}

void VorbisStream::OnMainThreadMessage(PacketBuffer& message)
{
    DeliverResult(message);
}

void VorbisStream::DeliverResult(PacketBuffer& message)
{
    // Every result of this stream is a stream message block (see Post).
    uint32_t generation = static_cast<StreamMessage&>(message).generation;
    if (generation != CurrentGeneration())
        return; // a result of an earlier open, still in flight when the slot was opened again
    m_sink.Deliver(generation, message);
}

} // namespace hvn
