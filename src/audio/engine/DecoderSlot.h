#pragma once

#include "audio/engine/DecoderMessages.h"

#include <cstddef>
#include <cstdint>

namespace hvn {

struct SampleFormat;

// One of the output's six stream decoders as its user sees it: a user claims the slot from the
// output, installs a result sink and sends the compressed bytes in pieces. Results come back to
// the sink on the main thread.
//
// Open, Append and SetSink: the slot's user (mixer thread or main thread), one at a time.
class DecoderSlot {
public:
    virtual ~DecoderSlot();

    // Starts a new stream with its first piece (data + offset, length bytes). Answers the open's
    // generation, which its results carry; 0 when nothing was sent (no data or no bytes).
    virtual uint32_t Open(const uint8_t* data, size_t offset, size_t length) = 0;
    // Sends the next piece of the current stream; nothing for no data or no bytes.
    virtual void Append(const uint8_t* data, size_t offset, size_t length) = 0;
    // Replaces the result sink; an empty callable removes it.
    virtual void SetSink(DecoderSink sink) = 0;
    // The encoded format: what a slot consumes.
    [[nodiscard]] const SampleFormat& GetFormat() const;

    // A process-wide fresh generation for an open: unique across slots, so that a channel that
    // moves to another slot never takes the old slot's results for its own. Never 0.
    [[nodiscard]] static uint32_t NextGeneration();
};

} // namespace hvn
