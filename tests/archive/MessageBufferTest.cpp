#include "archive/MessageBuffer.h"
#include "archive/QuillMessages.h"
#include "archive/QuillRequestRecord.h"
#include "archive/QuillWorker.h"
#include "core/Allocator.h"
#include "core/PacketBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>
#include <zlib.h>

namespace hvn {
namespace {

// A stored (uncompressed) container of `payload` as the server sends it: type 0, the length,
// the bytes, then the two bytes that follow every group reply.
std::vector<uint8_t> StoredReply(const std::vector<uint8_t>& payload)
{
    std::vector<uint8_t> reply { 0, uint8_t(payload.size() >> 24), uint8_t(payload.size() >> 16),
                                 uint8_t(payload.size() >> 8), uint8_t(payload.size()) };
    reply.insert(reply.end(), payload.begin(), payload.end());
    reply.push_back(0);
    reply.push_back(1);
    return reply;
}

uint32_t ContainerCrc(const std::vector<uint8_t>& reply)
{
    return uint32_t(crc32(0, reply.data(), uInt(reply.size() - 2)));
}

// Groups streamed through the worker's reply path to the main thread's decoder, with the request
// message of each group encoded on the way in: after a warm-up neither direction takes heap
// memory, for cached (urgent) and plain replies alike.
TEST(MessageBuffer, SteadyGroupStreamingTakesNoHeapMemoryPerGroup)
{
    for (bool urgent : { false, true }) {
        SCOPED_TRACE(urgent ? "urgent" : "normal");
        std::vector<uint8_t> payload(8192);
        for (size_t i = 0; i < payload.size(); ++i)
            payload[i] = uint8_t(i * 7 + 3);
        std::vector<uint8_t> reply = StoredReply(payload);
        QuillRequestRecord record;
        record.fileCount = 1;
        record.crc = ContainerCrc(reply);

        uint32_t delivered = 0;
        uint32_t expectedGroup = 0;
        bool contentsMatch = true;
        auto worker = QuillWorker::Create([&](PacketBuffer& message) {
            QuillGroupReply decoded;
            bool ok = decoded.Decode(message) && decoded.status == 0 && decoded.group == expectedGroup
                && decoded.urgent == urgent && decoded.stored.size() == payload.size()
                && std::memcmp(decoded.stored.data(), payload.data(), payload.size()) == 0
                && (!urgent || std::memcmp(decoded.plain.data(), payload.data(), payload.size()) == 0);
            contentsMatch = contentsMatch && ok;
            ++delivered;
        });

        auto streamOne = [&](uint32_t group) {
            QuillGroupRequest request;
            request.archive = 2;
            request.group = group;
            request.fileCount = 1;
            request.urgent = urgent;
            request.crc = int32_t(record.crc);
            MessageRef asked = EncodeQuillMessage(request);
            ASSERT_EQ(PeekQuillMessageKind(*asked), QuillMessageKind::Group);
            expectedGroup = group;
            worker->ProcessGroupReply(2, int32_t(group), reply, record, urgent);
        };
        for (uint32_t group = 0; group < 16; ++group)
            streamOne(group);
        uint64_t before = SystemAllocator::AllocationCount();
        for (uint32_t group = 16; group < 1016; ++group)
            streamOne(group);
        uint64_t taken = SystemAllocator::AllocationCount() - before;
        EXPECT_EQ(taken, 0u);
        EXPECT_EQ(delivered, 1016u);
        EXPECT_TRUE(contentsMatch);
    }
}

// Every slot in use: the next message comes from the heap, works like any other, and the slots
// all come back once their messages are gone.
TEST(MessageBuffer, AFullPoolHandsOutHeapBuffersAndSlotsComeBack)
{
    uint32_t before = MessageBuffer::SlotsInUse();
    std::vector<MessageRef> held;
    held.reserve(MessageBuffer::kPoolSize + 2);
    while (MessageBuffer::SlotsInUse() < MessageBuffer::kPoolSize)
        held.push_back(MessageBuffer::Create(4));
    MessageRef extra = MessageBuffer::CreateZeroed(6);
    ASSERT_EQ(extra->Length(), 6u);
    EXPECT_EQ(extra->Data()[5], 0);
    extra->WriteU32(0xA1B2C3D4);
    extra->WriteU16(0x0102);
    EXPECT_FALSE(extra->HasError());
    extra->SetPosition(0);
    EXPECT_EQ(extra->ReadU32(), 0xA1B2C3D4u);
    EXPECT_EQ(MessageBuffer::SlotsInUse(), MessageBuffer::kPoolSize);
    // A pooled message is bounded like any other: a write past its length fails.
    held.front()->WriteU32(1);
    held.front()->WriteU8(2);
    EXPECT_TRUE(held.front()->HasError());
    held.clear();
    extra.reset();
    EXPECT_EQ(MessageBuffer::SlotsInUse(), before);
}

// A slot keeps its block for the next message unless the block is above the kept size; a zeroed
// message never shows what the slot's previous message held.
TEST(MessageBuffer, SlotsKeepBlocksUpToTheKeptSize)
{
    struct Case {
        size_t bytes;
        bool reused;
    };
    for (Case c : { Case { 1024, true }, Case { MessageBuffer::kKeptBytes, true },
                    Case { MessageBuffer::kKeptBytes + 1, false } }) {
        SCOPED_TRACE(c.bytes);
        {
            MessageRef first = MessageBuffer::Create(c.bytes);
            std::memset(first->MutableData(), 0xEE, c.bytes);
        }
        uint64_t before = SystemAllocator::AllocationCount();
        MessageRef second = MessageBuffer::CreateZeroed(c.bytes);
        EXPECT_EQ(SystemAllocator::AllocationCount() - before == 0, c.reused);
        ASSERT_EQ(second->Length(), c.bytes);
        EXPECT_EQ(second->Data()[0], 0);
        EXPECT_EQ(second->Data()[c.bytes - 1], 0);
    }
}

// A burst of large messages: once they are gone the free slots keep no more than the pool's
// total, and the messages after the burst that find no kept block get fresh ones.
TEST(MessageBuffer, FreeSlotsKeepNoMoreThanThePoolsTotal)
{
    const size_t bytes = MessageBuffer::kKeptBytes;
    const size_t burst = MessageBuffer::kKeptTotalBytes / bytes + 4;
    auto takeBurst = [&] {
        std::vector<MessageRef> held;
        for (size_t i = 0; i < burst; ++i)
            held.push_back(MessageBuffer::Create(bytes));
        return held;
    };
    (void)takeBurst();
    std::vector<MessageRef> placeholder;
    placeholder.reserve(burst);
    uint64_t before = SystemAllocator::AllocationCount();
    for (size_t i = 0; i < burst; ++i)
        placeholder.push_back(MessageBuffer::Create(bytes));
    uint64_t fresh = SystemAllocator::AllocationCount() - before;
    // Blocks beyond the pool's total were let go and are allocated again; the others were kept.
    // (Small blocks that earlier messages left in other slots may take a little of the total.)
    EXPECT_GE(fresh, burst - MessageBuffer::kKeptTotalBytes / bytes);
    EXPECT_LE(fresh, burst - MessageBuffer::kKeptTotalBytes / bytes + 1);
}

// A burst the size of a group prefetch (32 MiB in 256 KiB replies): once its messages are gone
// the pool keeps at most 8 MiB of their blocks, so the process's resident size comes back down
// after a cold fetch instead of staying up by the burst's size.
TEST(MessageBuffer, ABurstLeavesAtMostEightMebibytesKept)
{
    constexpr size_t kBytes = size_t(256) << 10;
    constexpr size_t kBurst = 128;
    constexpr size_t kMostKept = (size_t(8) << 20) / kBytes;
    auto takeBurst = [&] {
        std::vector<MessageRef> held;
        held.reserve(kBurst);
        for (size_t i = 0; i < kBurst; ++i)
            held.push_back(MessageBuffer::Create(kBytes));
        return held;
    };
    (void)takeBurst();
    std::vector<MessageRef> again;
    again.reserve(kBurst);
    uint64_t before = SystemAllocator::AllocationCount();
    for (size_t i = 0; i < kBurst; ++i)
        again.push_back(MessageBuffer::Create(kBytes));
    uint64_t fresh = SystemAllocator::AllocationCount() - before;
    EXPECT_GE(fresh, kBurst - kMostKept);
    EXPECT_EQ(again.back()->Length(), kBytes);
}

// Earlier traffic left the kept total full of blocks too small for what follows: a stream of
// larger messages still settles on one kept block after the first, the earlier blocks making room.
TEST(MessageBuffer, SteadyTrafficKeepsItsBlockAfterTheTotalFilledUp)
{
    auto burst = [](size_t count, size_t bytes) {
        std::vector<MessageRef> held;
        held.reserve(count);
        for (size_t i = 0; i < count; ++i)
            held.push_back(MessageBuffer::Create(bytes));
    };
    burst(MessageBuffer::kKeptTotalBytes / (size_t(256) << 10) + 8, size_t(256) << 10);
    burst(300, 64);
    constexpr size_t kStreamed = size_t(512) << 10;
    for (int i = 0; i < 4; ++i)
        (void)MessageBuffer::Create(kStreamed);
    uint64_t before = SystemAllocator::AllocationCount();
    for (int i = 0; i < 50; ++i) {
        MessageRef message = MessageBuffer::Create(kStreamed);
        ASSERT_EQ(message->Length(), kStreamed);
    }
    EXPECT_EQ(SystemAllocator::AllocationCount() - before, 0u);
}

// The end of a burst: the free slots' blocks go, a message still held keeps its block and brings
// it back to the pool as usual, and the next message of the freed size is allocated afresh.
TEST(MessageBuffer, ReleasingTheKeptBlocksFreesThoseOfTheFreeSlotsOnly)
{
    constexpr size_t kBytes = size_t(256) << 10;
    (void)MessageBuffer::ReleaseKeptBlocks();
    {
        std::vector<MessageRef> burst;
        for (int i = 0; i < 3; ++i)
            burst.push_back(MessageBuffer::Create(kBytes));
    }
    ASSERT_EQ(MessageBuffer::KeptBytes(), 3 * kBytes);
    MessageRef held = MessageBuffer::Create(kBytes);
    ASSERT_EQ(MessageBuffer::KeptBytes(), 2 * kBytes);

    EXPECT_EQ(MessageBuffer::ReleaseKeptBlocks(), 2 * kBytes);
    EXPECT_EQ(MessageBuffer::KeptBytes(), 0u);
    EXPECT_EQ(MessageBuffer::ReleaseKeptBlocks(), 0u);

    held.reset();
    EXPECT_EQ(MessageBuffer::KeptBytes(), kBytes);
    uint64_t before = SystemAllocator::AllocationCount();
    MessageRef reused = MessageBuffer::Create(kBytes);
    EXPECT_EQ(SystemAllocator::AllocationCount() - before, 0u) << "the held message's block was kept";
    before = SystemAllocator::AllocationCount();
    MessageRef fresh = MessageBuffer::Create(kBytes);
    EXPECT_EQ(SystemAllocator::AllocationCount() - before, 1u) << "the released blocks are gone";
    EXPECT_EQ(fresh->Length(), kBytes);
}

} // namespace
} // namespace hvn
