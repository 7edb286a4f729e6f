#pragma once

#include "archive/QuillMessages.h"

#include <cstdint>
#include <optional>

namespace hvn {

// What the worker needs to check and decode one reply, kept with the request from the moment it
// is queued until its reply arrives. An index request fills only the CRC and the digest; the
// master index request fills nothing. Worker thread only.
struct QuillRequestRecord {
    uint32_t fileCount = 0;
    uint8_t contentKind = 0;
    uint32_t crc = 0;
    // The container as received goes to the disk cache instead of the decoded data.
    bool keepRaw = false;
    // The disk cache keeps zlib rows: a gzip container's own deflate data becomes the row.
    bool zlibRow = false;
    // The Whirlpool digest the reply must carry, when the request names one.
    std::optional<QuillDigest> digest;
};

} // namespace hvn
