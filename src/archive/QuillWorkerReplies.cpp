#include "archive/Container.h"
#include "archive/GroupLayout.h"
#include "archive/QuillTextureSet.h"
#include "archive/QuillWorker.h"
#include "core/Whirlpool.h"

#include <cstring>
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

bool DigestMatches(std::span<const uint8_t> bytes, std::span<const uint8_t> expected)
{
    WhirlpoolState state {};
    Whirlpool::Add(bytes.data(), uint64_t(bytes.size()) * 8, state);
    uint8_t digest[Whirlpool::DigestBytes];
    Whirlpool::Finalize(state, digest);
    return expected.size() == Whirlpool::DigestBytes && std::memcmp(digest, expected.data(), sizeof digest) == 0;
}

// The fields of a group request's record.
struct GroupRecord {
    uint32_t fileCount = 0;
    uint8_t contentKind = 0;
    uint32_t crc = 0;
    bool hasDigest = false;
    bool keepRaw = false;
    std::span<const uint8_t> digest;
};

bool ParseGroupRecord(std::span<const uint8_t> record, GroupRecord& out)
{
    if (record.size() < 11)
        return false;
    out.fileCount = ReadU32BE(record, 0);
    out.contentKind = record[4];
    out.crc = ReadU32BE(record, 6);
    out.hasDigest = (record[10] & 1) != 0;
    out.keepRaw = (record[10] & 2) != 0;
    if (out.hasDigest) {
        if (record.size() < 11 + Whirlpool::DigestBytes)
            return false;
        out.digest = record.subspan(11, Whirlpool::DigestBytes);
    }
    return true;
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

void QuillWorker::ProcessIndexReply(int32_t archive, std::span<const uint8_t> reply, std::span<const uint8_t> record)
{
    if (record.size() < 5 || Crc32(reply) != ReadU32BE(record, 0)) {
        PostIndexFailure(archive, QuillCrcMismatch);
        return;
    }
    indexBytesReceived_ += int32_t(reply.size());
    if (record[4] == 1 && !DigestMatches(reply, record.subspan(5))) {
        PostIndexFailure(archive, QuillDigestMismatch);
        return;
    }
    DataBlock index;
    if (DecompressContainer(reply, index) != ContainerResult::Ok) {
        PostIndexFailure(archive, QuillIndexNotDecoded);
        return;
    }
    MessageRef message = CreateMessageBuffer(7 + index.Size());
    message->WriteU8(uint8_t(QuillMessageKind::ArchiveIndex));
    message->WriteU8(uint8_t(archive));
    message->WriteU8(0);
    message->WriteU32(uint32_t(index.Size()));
    message->WriteBytes(index.Data(), index.Size());
    Post(std::move(message));
}

void QuillWorker::PostGroup(int32_t archive, int32_t group, bool urgent, std::span<const uint8_t> first,
                            std::span<const uint8_t> second)
{
    size_t size = 8 + 4 + first.size() + (urgent ? 4 + second.size() : 0);
    MessageRef message = CreateFilledMessageBuffer(size);
    message->WriteU8(uint8_t(QuillMessageKind::Group));
    message->WriteU8(uint8_t(archive));
    message->WriteU32(uint32_t(group));
    message->WriteU8(urgent ? 1 : 0);
    message->WriteU8(0);
    message->WriteU32(uint32_t(first.size()));
    message->WriteBytes(first.data(), first.size());
    if (urgent) {
        message->WriteU32(uint32_t(second.size()));
        message->WriteBytes(second.data(), second.size());
    }
    Post(std::move(message));
}

void QuillWorker::ProcessGroupReply(int32_t archive, int32_t group, std::span<const uint8_t> reply,
                                    std::span<const uint8_t> record, bool urgent)
{
    if (reply.size() <= 2)
        return;
    GroupRecord fields;
    // The two bytes appended after every group reply take part in no check.
    std::span<const uint8_t> container = reply.first(reply.size() - 2);
    if (!ParseGroupRecord(record, fields) || Crc32(container) != fields.crc) {
        PostGroupFailure(archive, group, urgent, QuillCrcMismatch);
        return;
    }
    groupBytesReceived_ += int32_t(reply.size());
    if (fields.hasDigest && !DigestMatches(container, fields.digest)) {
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
    if (!urgent) {
        PostGroup(archive, group, false, plain, {});
        return;
    }
    // The first payload is what the main thread caches, the second what it hands out; a texture
    // set is cached decoded, the raw container only for other groups.
    PostGroup(archive, group, true, fields.keepRaw && !textureSet ? reply : plain, plain);
}

} // namespace hvn
