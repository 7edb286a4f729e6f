#pragma once

#include "audio/engine/DecoderMessages.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace hvn {

struct SampleFormat;
class VorbisStream;

// One of the output's six stream decoders as its user sees it: a user claims the slot from the
// output, installs a result sink and sends the compressed bytes in pieces; the slot's stream
// decodes them on its own thread and the results come back to the sink on the main thread.
//
// Open, Append and SetSink: the slot's user (mixer thread or main thread), one at a time.
class DecoderSlot {
public:
    // A slot over a started stream; null when the stream's thread could not be started (such a
    // slot sends nothing).
    explicit DecoderSlot(std::shared_ptr<VorbisStream> stream);
    // Stops the stream's thread and waits for it to end, then drops the stream.
    virtual ~DecoderSlot();
    DecoderSlot(const DecoderSlot&) = delete;
    DecoderSlot& operator=(const DecoderSlot&) = delete;

    // Starts a new stream with its first piece (data + offset, length bytes). Answers the open's
    // generation, which its results carry; 0 when nothing was sent (no data, no bytes, no stream).
    virtual uint32_t Open(const uint8_t* data, size_t offset, size_t length);
    // Sends the next piece of the current stream; nothing for no data or no bytes.
    virtual void Append(const uint8_t* data, size_t offset, size_t length);
    // Replaces the result sink; an empty callable removes it.
    virtual void SetSink(DecoderSink sink);
    // The encoded format: what a slot consumes.
    [[nodiscard]] const SampleFormat& GetFormat() const;

    [[nodiscard]] const std::shared_ptr<VorbisStream>& Stream() const { return m_stream; }

    // A process-wide fresh generation for an open: unique across slots, so that a channel that
    // moves to another slot never takes the old slot's results for its own. Never 0.
    [[nodiscard]] static uint32_t NextGeneration();

private:
    void Send(uint8_t kind, const uint8_t* data, size_t offset, size_t length, uint32_t generation);

    std::shared_ptr<VorbisStream> m_stream;
    const SampleFormat* m_format;
};

} // namespace hvn
