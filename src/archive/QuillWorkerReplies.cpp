#include "archive/ArchiveCacheDatabase.h"
#include "archive/Container.h"
#include "archive/GroupLayout.h"
#include "archive/QuillTextureSet.h"
#include "archive/QuillWorker.h"
#include "core/Whirlpool.h"

#include <zlib.h>

namespace hvn {

namespace {

uint32_t ReadU32BE(std::span<const uint8_t> bytes, size_t at)
{
    return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
}

uint32_t Crc32(std::span<const uint8_t> bytes)
{
    // zlib takes 32-bit lengths; archive replies are far below that, but chunk anyway.
    uLong crc = crc32(0L, Z_NULL, 0);
    size_t done = 0;
    while (done < bytes.size()) {
        auto chunk = uInt(std::min<size_t>(bytes.size() - done, 1u << 30));
        crc = crc32(crc, bytes.data() + done, chunk);
        done += chunk;
    }
    return uint32_t(crc);
}

bool DigestMatches(std::span<const uint8_t> bytes, const QuillDigest& expected)
{
    WhirlpoolState state {};
    Whirlpool::Add(bytes.data(), uint64_t(bytes.size()) * 8, state);
    QuillDigest digest;
    Whirlpool::Finalize(state, digest);
    return digest == expected;
}

// The payload of a complete stored container, under the same checks the decoder makes; false
// for any other container, which must go through the decoder.
bool StoredPayload(std::span<const uint8_t> container, std::span<const uint8_t>& payload)
{
    if (container.size() < StoredHeaderSize || container[0] != uint8_t(ContainerType::Stored))
        return false;
    uint32_t length = ReadU32BE(container, 1);
    if (length > MaxContainerBytes || container.size() - StoredHeaderSize < length)
        return false;
    payload = container.subspan(StoredHeaderSize, length);
    return true;
}

} // namespace

void QuillWorker::ProcessIndexReply(int32_t archive, std::span<const uint8_t> reply, const QuillRequestRecord& record)
{
    if (Crc32(reply) != record.crc) {
        PostIndexFailure(archive, QuillCrcMismatch);
        return;
    }
    indexBytesReceived_ += int32_t(reply.size());
    if (record.digest && !DigestMatches(reply, *record.digest)) {
        PostIndexFailure(archive, QuillDigestMismatch);
        return;
    }
    DataBlock index;
    if (DecompressContainer(reply, index) != ContainerResult::Ok) {
        PostIndexFailure(archive, QuillIndexNotDecoded);
        return;
    }
    QuillArchiveIndexReply message;
    message.archive = uint8_t(archive);
    message.status = 0;
    message.file = index.Bytes();
    Post(EncodeQuillMessage(message));
}

void QuillWorker::PostGroup(int32_t archive, int32_t group, bool urgent, std::span<const uint8_t> first,
                            std::span<const uint8_t> second, bool firstIsRow)
{
    QuillGroupReply message;
    message.archive = uint8_t(archive);
    message.group = uint32_t(group);
    message.urgent = urgent;
    message.status = 0;
    message.stored = first;
    message.storedIsRow = firstIsRow;
    if (urgent)
        message.plain = second;
    Post(EncodeQuillMessage(message));
}

void QuillWorker::ProcessGroupReply(int32_t archive, int32_t group, std::span<const uint8_t> reply,
                                    const QuillRequestRecord& fields, bool urgent)
{
    if (reply.size() <= 2)
        return;
    // The two bytes appended after every group reply take part in no check.
    std::span<const uint8_t> container = reply.first(reply.size() - 2);
    if (Crc32(container) != fields.crc) {
        PostGroupFailure(archive, group, urgent, QuillCrcMismatch);
        return;
    }
    groupBytesReceived_ += int32_t(reply.size());
    if (fields.digest && !DigestMatches(container, *fields.digest)) {
        PostGroupFailure(archive, group, urgent, QuillDigestMismatch);
        return;
    }

    if (!urgent && fields.keepRaw) {
        PostGroup(archive, group, false, reply, {});
        return;
    }
    bool textureSet = fields.contentKind == QuillTextureSetKind;
    // A stored container's plain bytes are its payload: they are read where they lie in the
    // reply instead of being copied out first. Only a single-file texture set is decoded in
    // place and so needs a block of its own.
    DataBlock decoded;
    std::span<const uint8_t> plain;
    bool inPlace = !(textureSet && fields.fileCount <= 1) && StoredPayload(container, plain);
    if (!inPlace) {
        if (DecompressContainer(container, decoded) != ContainerResult::Ok) {
            PostGroupFailure(archive, group, urgent, QuillGroupNotDecoded);
            return;
        }
        plain = decoded.Bytes();
    }
    if (fields.fileCount > 1) {
        DataBlock unpacked;
        if (!UnpackGroupFiles(unpacked, plain, fields.fileCount)) {
            PostGroupFailure(archive, group, urgent, QuillGroupNotDecoded);
            return;
        }
        decoded = std::move(unpacked);
        // Only the single-file path of urgent requests leaves a texture set encoded.
        if (!urgent && textureSet && !DecodeTextureSet(decoded)) {
            PostGroupFailure(archive, group, urgent, QuillGroupNotDecoded);
            return;
        }
        if (!urgent)
            PostGroup(archive, group, false, decoded.Bytes(), {});
        else
            PostGroup(archive, group, true, fields.keepRaw ? reply : decoded.Bytes(), decoded.Bytes());
        return;
    }
    if (textureSet && !DecodeTextureSet(decoded)) {
        PostGroupFailure(archive, group, urgent, QuillGroupNotDecoded);
        return;
    }
    if (textureSet)
        plain = decoded.Bytes();
    // A gzip container's deflate data is what a zlib row holds: the row is built around it here
    // instead of the disk cache compressing the decoded bytes all over again.
    std::span<const uint8_t> deflate;
    bool row = fields.zlibRow && !textureSet && !inPlace && GzipDeflateData(container, deflate)
        && SqlCache::BuildZlibRowFromDeflate(deflate, plain, m_rowScratch);
    if (!urgent) {
        PostGroup(archive, group, false, row ? m_rowScratch.Bytes() : plain, {}, row);
        return;
    }
    if (row) {
        PostGroup(archive, group, true, m_rowScratch.Bytes(), plain, true);
        return;
    }
    // The first payload is what the main thread caches, the second what it hands out; a texture
    // set is cached decoded, the raw container only for other groups.
    PostGroup(archive, group, true, fields.keepRaw && !textureSet ? reply : plain, plain);
}

} // namespace hvn
