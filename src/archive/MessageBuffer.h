#pragma once
// The buffers of the messages between the main thread and the archive worker, in both
// directions. They come from one process-wide pool of slots, each of which keeps its byte block
// for the next message, so that steady streaming of groups takes no heap memory per message.

#include "core/WorkerThread.h"

#include <cstddef>
#include <cstdint>

namespace hvn {

class MessageBuffer {
public:
    // Slots of the pool; a message taken while every slot is in use comes from the heap instead,
    // so no message is ever refused for lack of a slot.
    static constexpr uint32_t kPoolSize = 16192;
    // A slot keeps a block up to this size for its next message; a larger block goes back to the
    // heap with the message, so a burst of large replies does not pin their memory for good.
    static constexpr size_t kKeptBytes = size_t(4) << 20;
    // The free slots together keep at most this much: after a burst of many large messages (a
    // prefetch streams hundreds of groups at once) the pool does not hold their memory for good.
    // Steady streaming needs only the few slots in flight.
    static constexpr size_t kKeptTotalBytes = size_t(8) << 20;

    // A message buffer of exactly `capacity` bytes at position 0, for a writer that fills every
    // byte (the bytes are not cleared). Any thread; the last reference may go on any thread.
    [[nodiscard]] static MessageRef Create(size_t capacity);
    // Create with the bytes zeroed.
    [[nodiscard]] static MessageRef CreateZeroed(size_t capacity);

    // Frees the blocks the free slots keep and answers their bytes; for the end of a burst, when
    // no steady traffic is left to reuse them. Messages still held keep their blocks and bring
    // them back as usual. Any thread.
    static size_t ReleaseKeptBlocks();
    // Bytes of the blocks the free slots keep now. Any thread.
    [[nodiscard]] static size_t KeptBytes();

    // Slots handed out and not yet given back. Any thread.
    [[nodiscard]] static uint32_t SlotsInUse();
};

} // namespace hvn
