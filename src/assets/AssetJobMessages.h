#pragma once

#include "core/WorkerThread.h"

#include <cstdint>

namespace hvn {

class PacketBuffer;

// Main thread to the scheduler's worker: start the job of this request. Four bytes: the request
// id, big-endian.
struct AssetJobStartMessage {
    static constexpr size_t kSize = 4;

    int32_t requestId = 0;

    [[nodiscard]] MessageRef Encode() const;
    // False when the message is too short.
    [[nodiscard]] static bool Decode(PacketBuffer& message, AssetJobStartMessage& out);
};

// The scheduler's worker to the main thread: the job of this request is over. Five bytes: 1 when
// the job produced an output (else 0), then the request id, big-endian.
struct AssetJobResultMessage {
    static constexpr size_t kSize = 5;

    bool success = false;
    int32_t requestId = 0;

    [[nodiscard]] MessageRef Encode() const;
    [[nodiscard]] static bool Decode(PacketBuffer& message, AssetJobResultMessage& out);
};

} // namespace hvn
