#include "archive/DataBlock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

using namespace hvn;

TEST(DataBlockTest, AllocateReusingKeepsMemoryThatFitsAndReplacesWhatDoesNot)
{
    struct Case {
        size_t first;
        size_t second;
        bool sameMemory;
    };
    const Case cases[] = {
        { 4096, 4096, true },  // same size
        { 4096, 100, true },   // smaller: the capacity stays, the size follows
        { 100, 4096, false },  // larger: a new block
        { 0, 64, false },      // nothing to keep
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " then " << c.second);
        DataBlock block;
        ASSERT_TRUE(block.AllocateReusing(c.first));
        if (c.first != 0)
            std::memset(block.Data(), 0xAB, block.Size());
        const uint8_t* before = block.Data();
        ASSERT_TRUE(block.AllocateReusing(c.second));
        EXPECT_EQ(block.Size(), c.second);
        EXPECT_GE(block.Capacity(), c.second);
        EXPECT_EQ(block.Data() == before, c.sameMemory);
        EXPECT_EQ(block.Bytes().size(), c.second);
    }
    DataBlock block;
    ASSERT_TRUE(block.AllocateReusing(32));
    ASSERT_TRUE(block.AllocateReusing(0));
    EXPECT_TRUE(block.IsEmpty());
    EXPECT_EQ(block.Data(), nullptr);
}

namespace {

constexpr size_t kKiB = 1024;

// A recycled block of `size` bytes, every byte `fill`.
DataBlock FilledRecycledBlock(size_t size, uint8_t fill)
{
    DataBlock block;
    EXPECT_TRUE(block.Allocate(size, BlockMemory::Recycled));
    if (size != 0)
        std::memset(block.Data(), fill, size);
    return block;
}

} // namespace

// What a dropped block leaves behind and which later allocation takes it: only recycled memory
// of the kept sizes is kept, and it goes only to a recycled block that fits in it without leaving
// more than a quarter unused.
TEST(DataBlockTest, DroppedRecycledMemoryServesOnlyARecycledBlockOfAboutItsSize)
{
    struct Case {
        const char* what;
        size_t first;
        BlockMemory firstMemory;
        size_t second;
        BlockMemory secondMemory;
        bool kept;
        bool taken;
    };
    const Case cases[] = {
        { "the same size",                       256 * kKiB, BlockMemory::Recycled, 256 * kKiB, BlockMemory::Recycled, true, true },
        { "a few bytes less, the same pages",    256 * kKiB - 3, BlockMemory::Recycled, 256 * kKiB - 700, BlockMemory::Recycled, true, true },
        { "a fifth less",                        256 * kKiB, BlockMemory::Recycled, 210 * kKiB, BlockMemory::Recycled, true, true },
        { "half: too much left unused",          256 * kKiB, BlockMemory::Recycled, 128 * kKiB, BlockMemory::Recycled, true, false },
        { "larger than the kept memory",         256 * kKiB, BlockMemory::Recycled, 256 * kKiB + 1, BlockMemory::Recycled, true, false },
        { "a heap block asks",                   256 * kKiB, BlockMemory::Recycled, 256 * kKiB, BlockMemory::Heap, true, false },
        { "a heap block is not kept",            256 * kKiB, BlockMemory::Heap, 256 * kKiB, BlockMemory::Recycled, false, false },
        { "too small to keep",                   RecycledBlocks::kSmallestBytes - 8 * kKiB, BlockMemory::Recycled,
                                                 RecycledBlocks::kSmallestBytes - 8 * kKiB, BlockMemory::Recycled, false, false },
        { "too large to keep",                   RecycledBlocks::kLargestBytes + 1, BlockMemory::Recycled,
                                                 RecycledBlocks::kLargestBytes, BlockMemory::Recycled, false, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        (void)RecycledBlocks::Release();
        const uint8_t* firstMemory = nullptr;
        {
            DataBlock first;
            ASSERT_TRUE(first.Allocate(c.first, c.firstMemory));
            firstMemory = first.Data();
        }
        EXPECT_EQ(RecycledBlocks::KeptCount(), c.kept ? 1u : 0u);
        DataBlock second;
        ASSERT_TRUE(second.Allocate(c.second, c.secondMemory));
        EXPECT_EQ(second.Size(), c.second);
        EXPECT_GE(second.Capacity(), c.second);
        EXPECT_EQ(RecycledBlocks::KeptCount(), c.kept && !c.taken ? 1u : 0u);
        if (c.taken) {
            EXPECT_EQ(second.Data(), firstMemory);
        }
    }
    (void)RecycledBlocks::Release();
}

// Memory handed out again still holds the bytes of the block before it; the new block shows only
// its own length, and a copy into it holds exactly the new bytes.
TEST(DataBlockTest, RecycledMemoryHandedOutAgainShowsOnlyTheNewBytes)
{
    (void)RecycledBlocks::Release();
    const uint8_t* earlier = nullptr;
    {
        DataBlock first = FilledRecycledBlock(300 * kKiB, 0xAB);
        earlier = first.Data();
    }
    std::vector<uint8_t> bytes(260 * kKiB);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t(i * 7 + 1);
    DataBlock second;
    ASSERT_TRUE(second.Assign(bytes, BlockMemory::Recycled));
    ASSERT_EQ(second.Data(), earlier);
    EXPECT_EQ(second.Size(), bytes.size());
    EXPECT_EQ(second.Bytes().size(), bytes.size());
    EXPECT_TRUE(std::equal(second.Bytes().begin(), second.Bytes().end(), bytes.begin(), bytes.end()));
    // Grown again within its memory, it keeps that memory and where it came from.
    ASSERT_TRUE(second.AllocateReusing(second.Capacity()));
    EXPECT_EQ(second.Data(), earlier);
    EXPECT_EQ(second.Memory(), BlockMemory::Recycled);
    // Moved, the memory goes with the block and is kept once, when the last owner lets it go.
    DataBlock moved = std::move(second);
    EXPECT_TRUE(second.IsEmpty());
    second.Clear();
    EXPECT_EQ(RecycledBlocks::KeptCount(), 0u);
    moved = DataBlock();
    EXPECT_EQ(RecycledBlocks::KeptCount(), 1u);
    (void)RecycledBlocks::Release();
}

// The store keeps at most its count and its bytes; the oldest blocks go first, so a stream of a
// new size takes over from an earlier one. Release frees the rest and answers their bytes.
TEST(DataBlockTest, RecycledBlocksKeepTheirCountAndBytesAndLetTheOldestGoFirst)
{
    (void)RecycledBlocks::Release();
    constexpr size_t kSmall = RecycledBlocks::kSmallestBytes;
    constexpr size_t kLarge = RecycledBlocks::kLargestBytes;
    {
        std::vector<DataBlock> small;
        for (size_t i = 0; i < RecycledBlocks::kKeptCount + 8; ++i)
            small.push_back(FilledRecycledBlock(kSmall, 1));
    }
    EXPECT_EQ(RecycledBlocks::KeptCount(), RecycledBlocks::kKeptCount);
    EXPECT_EQ(RecycledBlocks::KeptBytes(), RecycledBlocks::kKeptCount * kSmall);
    constexpr size_t kLargeKept = RecycledBlocks::kKeptTotalBytes / kLarge;
    {
        std::vector<DataBlock> large;
        for (size_t i = 0; i < kLargeKept; ++i)
            large.push_back(FilledRecycledBlock(kLarge, 2));
    }
    // The large ones fill the whole total: every small one has gone to make room.
    EXPECT_EQ(RecycledBlocks::KeptCount(), kLargeKept);
    EXPECT_EQ(RecycledBlocks::KeptBytes(), kLargeKept * kLarge);
    DataBlock small;
    ASSERT_TRUE(small.Allocate(kSmall, BlockMemory::Recycled));
    EXPECT_EQ(RecycledBlocks::KeptCount(), kLargeKept);
    DataBlock large;
    ASSERT_TRUE(large.Allocate(kLarge, BlockMemory::Recycled));
    EXPECT_EQ(RecycledBlocks::KeptCount(), kLargeKept - 1);
    EXPECT_EQ(RecycledBlocks::Release(), (kLargeKept - 1) * kLarge);
    EXPECT_EQ(RecycledBlocks::KeptCount(), 0u);
    EXPECT_EQ(RecycledBlocks::KeptBytes(), 0u);
    EXPECT_EQ(RecycledBlocks::Release(), 0u);
}

// Blocks filled on one thread and dropped on another, as the decoding helpers and the main thread
// pass groups: no memory is handed to a new block while an old one still holds it (each block
// keeps the bytes it was filled with until it is dropped), and the store stays within its bounds.
TEST(DataBlockTest, RecycledBlocksPassedBetweenThreadsKeepTheirOwnBytes)
{
    (void)RecycledBlocks::Release();
    constexpr int kBlocks = 400;
    // Several blocks are held at once, as the main thread holds a frame's groups.
    constexpr size_t kHeld = 4;
    auto sizeOf = [](int number) { return size_t(128 + number % 5 * 16) * kKiB; };
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::pair<int, DataBlock>> passed;
    int received = 0;
    bool wrong = false;
    std::thread consumer([&] {
        std::unique_lock lock(mutex);
        while (received < kBlocks) {
            // The wait is bounded so that a lost block fails the test rather than hanging it.
            if (!changed.wait_for(lock, std::chrono::seconds(30), [&] {
                    return passed.size() > kHeld || (!passed.empty() && received + int(passed.size()) == kBlocks);
                }))
                return;
            std::pair<int, DataBlock> oldest = std::move(passed.front());
            passed.pop_front();
            const uint8_t fill = uint8_t(oldest.first);
            const std::span<const uint8_t> bytes = oldest.second.Bytes();
            if (bytes.size() != sizeOf(oldest.first)
                || !std::all_of(bytes.begin(), bytes.end(), [&](uint8_t b) { return b == fill; }))
                wrong = true;
            ++received;
            changed.notify_all();
        }
    });
    for (int i = 0; i < kBlocks; ++i) {
        DataBlock block = FilledRecycledBlock(sizeOf(i), uint8_t(i));
        std::unique_lock lock(mutex);
        (void)changed.wait_for(lock, std::chrono::seconds(30), [&] { return passed.size() <= kHeld; });
        passed.emplace_back(i, std::move(block));
        changed.notify_all();
    }
    consumer.join();
    EXPECT_EQ(received, kBlocks);
    EXPECT_FALSE(wrong);
    EXPECT_LE(RecycledBlocks::KeptCount(), RecycledBlocks::kKeptCount);
    EXPECT_LE(RecycledBlocks::KeptBytes(), RecycledBlocks::kKeptTotalBytes);
    EXPECT_GT(RecycledBlocks::KeptCount(), 0u);
    (void)RecycledBlocks::Release();
}

namespace {

// A keeper standing in for a message: its bytes, and whether it is still alive.
struct Keeper {
    explicit Keeper(std::vector<uint8_t> content, bool& gone) : bytes(std::move(content)), destroyed(gone) {}
    ~Keeper() { destroyed = true; }
    std::vector<uint8_t> bytes;
    bool& destroyed;
};

} // namespace

// A held block shows the keeper's own bytes (no copy), keeps the keeper alive for exactly as long
// as it holds them, and counts the keeper's whole memory as what it keeps.
TEST(DataBlockTest, HeldBlockShowsTheKeepersBytesAndKeepsItAliveUntilCleared)
{
    bool gone = false;
    std::vector<uint8_t> content(1000);
    for (size_t i = 0; i < content.size(); ++i)
        content[i] = uint8_t(i * 7 + 3);
    auto keeper = std::make_shared<Keeper>(content, gone);
    const std::span<const uint8_t> shown(keeper->bytes.data() + 100, 600);

    DataBlock block;
    ASSERT_TRUE(block.Hold(shown, keeper, keeper->bytes.size()));
    keeper.reset();
    EXPECT_FALSE(gone);
    EXPECT_TRUE(block.IsHeld());
    EXPECT_EQ(block.Data(), shown.data());
    EXPECT_EQ(block.Size(), 600u);
    EXPECT_EQ(block.HeldBytes(), 1000u);
    EXPECT_TRUE(std::equal(block.Bytes().begin(), block.Bytes().end(), content.begin() + 100));

    // Moving the block moves the hold with it.
    DataBlock moved(std::move(block));
    EXPECT_FALSE(block.IsHeld());
    EXPECT_FALSE(gone);
    EXPECT_EQ(moved.Data(), shown.data());
    moved.Clear();
    EXPECT_TRUE(gone);
    EXPECT_TRUE(moved.IsEmpty());
    EXPECT_FALSE(moved.IsHeld());

    DataBlock none;
    EXPECT_FALSE(none.Hold(shown, nullptr, 0));
    EXPECT_FALSE(none.IsHeld());
    EXPECT_TRUE(none.IsEmpty());
}

// A held block never writes other bytes into its keeper's memory: every way of giving it new
// contents takes memory of its own and lets the keeper go with its bytes unchanged.
TEST(DataBlockTest, HeldBlockGivenNewContentsNeverWritesIntoItsKeeper)
{
    enum class Refill { AllocateReusingSmaller, AllocateReusingSame, Allocate, AssignBytes, MoveAssigned };
    const Refill refills[] = { Refill::AllocateReusingSmaller, Refill::AllocateReusingSame, Refill::Allocate,
                               Refill::AssignBytes, Refill::MoveAssigned };
    for (Refill refill : refills) {
        SCOPED_TRACE(int(refill));
        bool gone = false;
        // The test keeps its own reference, so the keeper's bytes can be read after the block let
        // them go.
        auto keeper = std::make_shared<Keeper>(std::vector<uint8_t>(4096, 0x5A), gone);
        const std::vector<uint8_t> before = keeper->bytes;
        const std::span<const uint8_t> shown(keeper->bytes.data(), keeper->bytes.size());
        DataBlock block;
        ASSERT_TRUE(block.Hold(shown, keeper, keeper->bytes.size()));
        ASSERT_EQ(keeper.use_count(), 2);

        const std::vector<uint8_t> next(4096, 0xC3);
        switch (refill) {
        case Refill::AllocateReusingSmaller:
            ASSERT_TRUE(block.AllocateReusing(1024));
            std::memset(block.Data(), 0xC3, block.Size());
            break;
        case Refill::AllocateReusingSame:
            ASSERT_TRUE(block.AllocateReusing(4096));
            std::memset(block.Data(), 0xC3, block.Size());
            break;
        case Refill::Allocate:
            ASSERT_TRUE(block.Allocate(4096, BlockMemory::Recycled));
            std::memset(block.Data(), 0xC3, block.Size());
            break;
        case Refill::AssignBytes:
            ASSERT_TRUE(block.Assign(next));
            break;
        case Refill::MoveAssigned: {
            DataBlock other;
            ASSERT_TRUE(other.Assign(next));
            block = std::move(other);
            break;
        }
        }
        EXPECT_FALSE(block.IsHeld());
        EXPECT_NE(block.Data(), shown.data());
        EXPECT_TRUE(std::all_of(block.Bytes().begin(), block.Bytes().end(), [](uint8_t b) { return b == 0xC3; }));
        // The block let the keeper go, and the keeper's bytes are as they were.
        EXPECT_EQ(keeper.use_count(), 1);
        EXPECT_EQ(keeper->bytes, before);
        EXPECT_FALSE(gone);
    }
}
