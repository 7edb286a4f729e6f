/*
 * Sends compressed pieces to a stream's thread and tags them so that late results can be told
 * apart. Open draws a fresh generation, makes it the stream's current one and posts the first
 * piece. Append posts further pieces under that same generation, so it belongs after an Open.
 */
#include "audio/engine/DecoderSlot.h"

#include "audio/engine/SampleFormat.h"
#include "audio/engine/StreamMessagePool.h"
#include "audio/engine/VorbisStream.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace hvn {
namespace {

std::atomic<uint32_t> g_generation{0};

// How long a slot waits for its stream's thread to finish the piece it decodes and leave.
constexpr auto kStreamStopTimeout = std::chrono::seconds(5);

} // namespace

DecoderSlot::DecoderSlot(std::shared_ptr<VorbisStream> stream)
    : m_stream(std::move(stream))
    , m_format(&SampleFormat::EncodedBytes())
{
}

DecoderSlot::~DecoderSlot()
{
    if (!m_stream)
        return;
    // Removed first, so that results arriving while the thread winds down find no sink.
    m_stream->Sink().Set(nullptr);
    m_stream->RequestStop();
    auto deadline = std::chrono::steady_clock::now() + kStreamStopTimeout;
    // Polls in steps of 1 ms; at the deadline the slot drops its reference even if the thread has
    // not left.
    while (!m_stream->HasExited() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    m_stream.reset();
}

const SampleFormat& DecoderSlot::GetFormat() const
{
    return *m_format;
}

uint32_t DecoderSlot::NextGeneration()
{
    // Relaxed order is enough, as only uniqueness matters. A counter at 0xFFFFFFFF gives 0 here,
    // and the second draw then gives 1.
    uint32_t generation = g_generation.fetch_add(1, std::memory_order_relaxed) + 1;
    // Skips 0 when the counter wraps.
    return generation != 0 ? generation : g_generation.fetch_add(1, std::memory_order_relaxed) + 1;
}

void DecoderSlot::Send(uint8_t kind, const uint8_t* data, size_t offset, size_t length, uint32_t generation)
{
    std::shared_ptr<StreamMessage> message = StreamMessagePool::Inputs().Take(StreamInput::EncodedSize(length));
    StreamInput{kind, data + offset, length}.Encode(*message);
    message->generation = generation;
    m_stream->PostMessage(std::move(message));
}

uint32_t DecoderSlot::Open(const uint8_t* data, size_t offset, size_t length)
{
    if (!data || length == 0 || !m_stream)
        return 0;
    uint32_t generation = NextGeneration();
    // From now on only this open's results are delivered.
    m_stream->SetCurrentGeneration(generation);
    // Posted only after the generation is set, since the stream's thread may answer at once.
    Send(StreamInput::kOpen, data, offset, length, generation);
    return generation;
}

void DecoderSlot::Append(const uint8_t* data, size_t offset, size_t length)
{
    if (!data || length == 0 || !m_stream)
        return;
    Send(StreamInput::kAppend, data, offset, length, m_stream->CurrentGeneration());
}

void DecoderSlot::SetSink(DecoderSink sink)
{
    if (m_stream)
        m_stream->Sink().Set(std::move(sink));
}

} // namespace hvn
