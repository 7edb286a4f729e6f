/*
 * Turns one container into plain bytes. The header gives a type byte and a big-endian payload
 * length, followed for compressed types by a big-endian plain length; the payload is then copied
 * or handed to the decoder for its type. Both lengths are checked against a cap before the output
 * block is sized from them, and a failed call leaves that block cleared.
 */
#include "archive/Container.h"

#include <cstring>

namespace hvn {

namespace {

// The caller guarantees four readable bytes. Each byte is widened before its shift, since a first
// byte of 0x80 or more would overflow a signed int. Bytes 0, 0, 1, 2 give 258.
uint32_t LoadU32BE(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

} // namespace

ContainerResult DecompressContainer(std::span<const uint8_t> container, DataBlock& out, size_t* fieldsRead)
{
    // `out` keeps its memory when it can hold the result, so a caller that decodes group after
    // group into one block takes no heap memory per group.
    size_t read = 0;
    // Captures `read` by reference, so each exit reports the header bytes counted up to that
    // point.
    auto finish = [&](ContainerResult result) {
        if (fieldsRead)
            *fieldsRead = read;
        if (result != ContainerResult::Ok)
            out.Clear();
        return result;
    };

    if (container.size() < StoredHeaderSize)
        return finish(ContainerResult::Truncated);
    const uint8_t type = container[0];
    const uint32_t compressedLength = LoadU32BE(container.data() + 1);
    read = StoredHeaderSize;
    if (compressedLength > MaxContainerBytes)
        return finish(ContainerResult::TooLarge);

    if (type == uint8_t(ContainerType::Stored)) {
        // The size check above keeps this subtraction from wrapping. Bytes after the payload are
        // ignored.
        if (container.size() - StoredHeaderSize < compressedLength)
            return finish(ContainerResult::Truncated);
        if (!out.AllocateReusing(compressedLength))
            return finish(ContainerResult::OutOfMemory);
        if (compressedLength > 0)
            std::memcpy(out.Data(), container.data() + StoredHeaderSize, compressedLength);
        return finish(ContainerResult::Ok);
    }

    if (container.size() < CompressedHeaderSize)
        return finish(ContainerResult::Truncated);
    const uint32_t plainLength = LoadU32BE(container.data() + 5);
    read = CompressedHeaderSize;
    // Tested after the longer header's size, so a short container of unknown type reports
    // Truncated.
    if (type > uint8_t(ContainerType::Lzma))
        return finish(ContainerResult::UnknownType);
    if (container.size() - CompressedHeaderSize < compressedLength)
        return finish(ContainerResult::Truncated);
    if (plainLength > MaxContainerBytes)
        return finish(ContainerResult::TooLarge);

    const auto payload = container.subspan(CompressedHeaderSize, compressedLength);
    // The payload still begins with these properties; only the reported count moves past them,
    // even if decoding then fails.
    if (type == uint8_t(ContainerType::Lzma))
        read = CompressedHeaderSize + LzmaPropertiesSize;
    if (!out.AllocateReusing(plainLength))
        return finish(ContainerResult::OutOfMemory);
    const std::span<uint8_t> target { out.Data(), out.Size() };

    switch (ContainerType(type)) {
    case ContainerType::Gzip:
        return finish(InflateGzipPayload(payload, target));
    case ContainerType::Bzip2:
        return finish(DecodeBzip2Payload(payload, target));
    case ContainerType::Lzma:
        return finish(DecodeLzmaPayload(payload, target));
    case ContainerType::Stored:
        break;
    }
    return finish(ContainerResult::UnknownType);
}

const char* ContainerResultName(ContainerResult result)
{
    switch (result) {
    case ContainerResult::Ok: return "Ok";
    case ContainerResult::Truncated: return "Truncated";
    case ContainerResult::UnknownType: return "UnknownType";
    case ContainerResult::TooLarge: return "TooLarge";
    case ContainerResult::BadHeader: return "BadHeader";
    case ContainerResult::BadProperties: return "BadProperties";
    case ContainerResult::Unsupported: return "Unsupported";
    case ContainerResult::DataError: return "DataError";
    case ContainerResult::LengthMismatch: return "LengthMismatch";
    case ContainerResult::OutOfMemory: return "OutOfMemory";
    }
    return "?";
}

} // namespace hvn
