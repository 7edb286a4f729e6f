#pragma once

#include "archive/DataBlock.h"

#include <cstdint>
#include <memory>
#include <span>

namespace hvn {

// The kinds of work the archive cache thread does for other threads.
enum class SqlCacheKind : uint32_t {
    Empty = 0, // an emptied list node, ignored
    Read = 1,
    Write = 2,
    Delete = 3,
    Commit = 4,
};

// Answers of a read: found with the plain file data, not in the cache (or stale), or an error.
enum class SqlCacheStatus : int32_t {
    Found = 1,
    Missing = 2,
    Error = 3,
};

// The group id that stands for an archive's index row.
inline constexpr int32_t IndexRowGroup = -1;

// One queued request. Built by the queueing thread, then owned by the cache thread's lists.
struct SqlCacheRequest {
    SqlCacheKind kind = SqlCacheKind::Empty;
    uint32_t archive = 0;
    int32_t group = IndexRowGroup;
    uint32_t version = 0;      // expected (read) or to store (write)
    uint32_t crc = 0;          // expected (read) or to store (write), without the row form
    uint32_t requestClass = 0; // 0 is served first, 3 last
    uint8_t networkFallback = 0;
    uint8_t wholeArchive = 0;
    uint8_t useCore = 0;
    int32_t form = 1;          // the archive's row form
    DataBlockRef data;         // the bytes of a write
    // Or the bytes of a write lie in a block kept alive by `owner` (a worker's message buffer),
    // so that the thread that queues the write does not copy them.
    std::shared_ptr<const void> owner;
    std::span<const uint8_t> ownedBytes;
    // The bytes of a write are the finished zlib row (row form 1), stored as they are.
    uint8_t rowReady = 0;

    [[nodiscard]] bool HasBytes() const { return data || owner; }
    [[nodiscard]] std::span<const uint8_t> Bytes() const { return data ? data->Bytes() : ownedBytes; }
};

// One answer, published by the cache thread and drained by the main thread.
struct SqlCacheResult {
    SqlCacheKind kind = SqlCacheKind::Read;
    uint32_t archive = 0;
    int32_t group = IndexRowGroup;
    uint32_t version = 0;
    uint32_t crc = 0;
    uint32_t requestClass = 0;
    uint8_t networkFallback = 0;
    uint8_t wholeArchive = 0;
    uint8_t useCore = 0;
    int32_t form = 1;
    SqlCacheStatus status = SqlCacheStatus::Error;
    DataBlock data; // empty unless found
};

} // namespace hvn
