#include "archive/ArchiveCacheDatabase.h"
#include "archive/Container.h"
#include "archive/GroupLayout.h"
#include "archive/QuillTextureSet.h"
#include "archive/QuillRequestQueue.h"
#include "archive/QuillWorker.h"
#include "archive/RowDecoderPool.h"
#include "archive/WholeInflate.h"
#include "core/Thread.h"
#include "core/Whirlpool.h"

#include <zlib.h>

#include <algorithm>

namespace hvn {

namespace {

uint32_t ReadU32BE(std::span<const uint8_t> bytes, size_t at)
{
    return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
}

uint32_t Crc32(std::span<const uint8_t> bytes)
{
    return Crc32Whole(bytes);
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

namespace {

MessageRef GroupMessage(int32_t archive, int32_t group, bool urgent, std::span<const uint8_t> first,
                        std::span<const uint8_t> second, bool firstIsRow = false)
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
    return EncodeQuillMessage(message);
}

MessageRef GroupFailureMessage(int32_t archive, int32_t group, bool urgent, uint8_t code)
{
    QuillGroupReply message;
    message.archive = uint8_t(archive);
    message.group = uint32_t(group);
    message.urgent = urgent;
    message.status = code;
    return EncodeQuillMessage(message);
}

// A gzip container (whose deflate data `deflate` is) decoded into the message that carries it
// as a zlib row, and when urgent its plain bytes too; a non-urgent group is inflated into
// `plainScratch`, which only the row's checksum reads. A failure message when it does not decode;
// null when the message memory cannot be had, for the caller's general path to answer.
MessageRef DecodeGzipRowInPlace(int32_t archive, int32_t group, std::span<const uint8_t> container,
                                std::span<const uint8_t> deflate, bool urgent, DataBlock& plainScratch)
{
    // GzipDeflateData has checked the header fields and that the payload is all there.
    const size_t payloadBytes = ReadU32BE(container, 1);
    const uint32_t plainBytes = ReadU32BE(container, 5);
    if (plainBytes > MaxContainerBytes)
        return GroupFailureMessage(archive, group, urgent, QuillGroupNotDecoded);
    QuillGroupReply reply;
    reply.archive = uint8_t(archive);
    reply.group = uint32_t(group);
    reply.urgent = urgent;
    reply.storedIsRow = true;
    std::span<uint8_t> row;
    std::span<uint8_t> plain;
    MessageRef message = reply.EncodeWithRoom(SqlCache::ZlibRowSizeFromDeflate(deflate.size()), plainBytes, row, plain);
    if (!message)
        return nullptr;
    if (!urgent) {
        if (!plainScratch.AllocateReusing(plainBytes))
            return nullptr;
        plain = { plainScratch.Data(), plainScratch.Size() };
    }
    if (InflateGzipPayload(container.subspan(CompressedHeaderSize, payloadBytes), plain) != ContainerResult::Ok)
        return GroupFailureMessage(archive, group, urgent, QuillGroupNotDecoded);
    SqlCache::WriteZlibRowFromDeflate(deflate, plain, row);
    return message;
}

} // namespace

QuillGroupOutcome QuillWorker::DecodeGroupReply(int32_t archive, int32_t group, std::span<const uint8_t> reply,
                                                const QuillRequestRecord& fields, bool urgent, DataBlock& rowScratch,
                                                DataBlock& plainScratch)
{
    QuillGroupOutcome outcome;
    if (reply.size() <= 2)
        return outcome;
    // The two bytes appended after every group reply take part in no check.
    std::span<const uint8_t> container = reply.first(reply.size() - 2);
    if (Crc32(container) != fields.crc) {
        outcome.message = GroupFailureMessage(archive, group, urgent, QuillCrcMismatch);
        return outcome;
    }
    outcome.countedBytes = int32_t(reply.size());
    if (fields.digest && !DigestMatches(container, *fields.digest)) {
        outcome.message = GroupFailureMessage(archive, group, urgent, QuillDigestMismatch);
        return outcome;
    }

    if (!urgent && fields.keepRaw) {
        outcome.message = GroupMessage(archive, group, false, reply, {});
        return outcome;
    }
    bool textureSet = fields.contentKind == QuillTextureSetKind;
    // The common group of a fetch, one gzip file kept on disk as a zlib row, is decoded straight
    // into its message: the row and (for an urgent reply) the plain bytes are written where the
    // message holds them, instead of into scratch blocks that the message then copies.
    std::span<const uint8_t> deflate;
    if (fields.zlibRow && !textureSet && fields.fileCount <= 1 && GzipDeflateData(container, deflate)) {
        if (MessageRef message = DecodeGzipRowInPlace(archive, group, container, deflate, urgent, plainScratch)) {
            outcome.message = std::move(message);
            return outcome;
        }
    }
    // A stored container's plain bytes are its payload: they are read where they lie in the
    // reply instead of being copied out first. Only a single-file texture set is decoded in
    // place and so needs a block of its own.
    DataBlock& decoded = plainScratch;
    std::span<const uint8_t> plain;
    bool inPlace = !(textureSet && fields.fileCount <= 1) && StoredPayload(container, plain);
    if (!inPlace) {
        if (DecompressContainer(container, decoded) != ContainerResult::Ok) {
            outcome.message = GroupFailureMessage(archive, group, urgent, QuillGroupNotDecoded);
            return outcome;
        }
        plain = decoded.Bytes();
    }
    if (fields.fileCount > 1) {
        DataBlock unpacked;
        if (!UnpackGroupFiles(unpacked, plain, fields.fileCount)) {
            outcome.message = GroupFailureMessage(archive, group, urgent, QuillGroupNotDecoded);
            return outcome;
        }
        decoded = std::move(unpacked);
        // Only the single-file path of urgent requests leaves a texture set encoded.
        if (!urgent && textureSet && !DecodeTextureSet(decoded)) {
            outcome.message = GroupFailureMessage(archive, group, urgent, QuillGroupNotDecoded);
            return outcome;
        }
        if (!urgent)
            outcome.message = GroupMessage(archive, group, false, decoded.Bytes(), {});
        else
            outcome.message = GroupMessage(archive, group, true, fields.keepRaw ? reply : decoded.Bytes(), decoded.Bytes());
        return outcome;
    }
    if (textureSet && !DecodeTextureSet(decoded)) {
        outcome.message = GroupFailureMessage(archive, group, urgent, QuillGroupNotDecoded);
        return outcome;
    }
    if (textureSet)
        plain = decoded.Bytes();
    // A gzip container's deflate data is what a zlib row holds: the row is built around it here
    // instead of the disk cache compressing the decoded bytes all over again.
    bool row = fields.zlibRow && !textureSet && !inPlace && GzipDeflateData(container, deflate)
        && SqlCache::BuildZlibRowFromDeflate(deflate, plain, rowScratch);
    if (!urgent) {
        outcome.message = GroupMessage(archive, group, false, row ? rowScratch.Bytes() : plain, {}, row);
        return outcome;
    }
    if (row) {
        outcome.message = GroupMessage(archive, group, true, rowScratch.Bytes(), plain, true);
        return outcome;
    }
    // The first payload is what the main thread caches, the second what it hands out; a texture
    // set is cached decoded, the raw container only for other groups.
    outcome.message = GroupMessage(archive, group, true, fields.keepRaw && !textureSet ? reply : plain, plain);
    return outcome;
}

void QuillWorker::DeliverGroupOutcome(QuillGroupOutcome& outcome)
{
    groupBytesReceived_ += outcome.countedBytes;
    if (outcome.message)
        Post(std::move(outcome.message));
    outcome = QuillGroupOutcome();
}

void QuillWorker::ProcessGroupReply(int32_t archive, int32_t group, std::span<const uint8_t> reply,
                                    const QuillRequestRecord& fields, bool urgent)
{
    QuillGroupOutcome outcome = DecodeGroupReply(archive, group, reply, fields, urgent, m_rowScratch, m_plainScratch);
    if (m_plainScratch.Capacity() > kKeptPlainBytes)
        m_plainScratch.Clear();
    DeliverGroupOutcome(outcome);
}

void QuillWorker::ProcessGatheredReplies(std::span<QuillRequest* const> replies)
{
    StartGatheredReplies(replies);
    (void)CollectGatheredReplies(QuillCollect::All);
}

uint32_t QuillWorker::DecodeHelperCountFor(uint32_t cores)
{
    return cores >= 2 ? std::min(cores - 1, kDecodeHelperLimit) : 0;
}

void QuillWorker::StartGatheredReplies(std::span<QuillRequest* const> replies)
{
    if (!m_decoders) {
        uint32_t helpers = m_decodeHelperCount >= 0
            ? uint32_t(m_decodeHelperCount)
            : DecodeHelperCountFor(UsableCoreCount());
        m_decoders = std::make_unique<RowDecoderPool>(helpers, "QuillDecode");
        m_decodeSlotCount = QuillRequestQueue::kInFlightCount;
        m_decodeSlots = std::make_unique<DecodeSlot[]>(m_decodeSlotCount);
        m_decodeJob = [this](uint32_t i) {
            DecodeSlot& slot = m_decodeSlots[i % m_decodeSlotCount];
            const QuillRequest& request = *slot.request;
            slot.outcome = DecodeGroupReply(request.archive, request.group, request.reply.Bytes(), request.record,
                                            request.urgent, slot.rowScratch, slot.plainScratch);
            if (slot.plainScratch.Capacity() > kKeptPlainBytes)
                slot.plainScratch.Clear();
            slot.done.store(true, std::memory_order_release);
            slot.done.notify_one();
        };
    }
    // The checks and the decoding of each reply run on the helpers while the worker reads on;
    // the results are posted by the worker, in the order the replies were started. Without
    // helpers the worker decodes each one here.
    for (QuillRequest* request : replies) {
        // A full ring (more replies at once than the queue lets start) waits for its oldest.
        if (m_decodeStarted - m_decodeEnded == m_decodeSlotCount) {
            (void)EndOldestStarted(true);
            ++m_endedUncounted;
        }
        DecodeSlot& slot = m_decodeSlots[m_decodeStarted % m_decodeSlotCount];
        slot.request = request;
        slot.done.store(false, std::memory_order_relaxed);
        // Growing the helpers' batch publishes the slot to them.
        ++m_decodeStarted;
        if (m_decodeStarted == 1)
            m_decoders->Begin(1, m_decodeJob);
        else
            m_decoders->Extend(m_decodeStarted);
    }
}

bool QuillWorker::EndOldestStarted(bool wait)
{
    DecodeSlot& slot = m_decodeSlots[m_decodeEnded % m_decodeSlotCount];
    while (!slot.done.load(std::memory_order_acquire)) {
        if (!wait)
            return false;
        // Rather than sleep, the worker decodes a later reply that no helper has taken; once
        // every started reply is taken it sleeps until the oldest is done.
        if (!m_decoders->RunOne())
            slot.done.wait(false, std::memory_order_acquire);
    }
    DeliverGroupOutcome(slot.outcome);
    slot.request = nullptr;
    ++m_decodeEnded;
    return true;
}

size_t QuillWorker::CollectGatheredReplies(QuillCollect wait)
{
    size_t ended = 0;
    while (m_decodeEnded < m_decodeStarted) {
        const bool mustWait = wait == QuillCollect::All || (wait == QuillCollect::Oldest && ended + m_endedUncounted == 0);
        if (!EndOldestStarted(mustWait))
            break;
        ++ended;
    }
    if (wait == QuillCollect::All && m_decodeStarted > 0) {
        // Every started reply has ended: the helpers' batch closes, and the next reply opens a
        // new one. Until then it stays open, so that helpers that ran out of replies look for the
        // next one instead of going to sleep.
        m_decoders->Wait();
        m_decodeStarted = 0;
        m_decodeEnded = 0;
    }
    ended += m_endedUncounted;
    m_endedUncounted = 0;
    return ended;
}

} // namespace hvn
