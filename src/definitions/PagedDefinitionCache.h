#pragma once

#include "core/Assertions.h"
#include "archive/ArchiveHandle.h"
#include "archive/DataBlock.h"
#include "archive/GroupLayout.h"
#include "core/BucketAllocator.h"
#include "core/BucketPool.h"
#include "core/PacketBuffer.h"
#include "core/ReportHook.h"
#include "core/Vector.h"
#include "definitions/DefinitionCache.h"
#include "definitions/DefinitionData.h"
#include "definitions/DefinitionFactory.h"
#include "definitions/RecordSource.h"

#include <cstdint>
#include <memory>
#include <new>
#include <set>
#include <span>
#include <utility>
#include <vector>

namespace hvn {

class DefinitionTypeManager;

template <typename T>
class TypedDefinitionManager;

// The part of the paged cache that does not depend on the definition class: taking the type's
// groups out of the store in polled steps, keeping their bytes, and finding one record's bytes
// in them. Compiled once, not once per definition class.
class PagedGroupStore {
public:
    explicit PagedGroupStore(DefinitionTypeManager* manager)
        : m_typeManager(manager)
    {
    }

    [[nodiscard]] DefinitionLoadState GetState() const { return m_state; }
    [[nodiscard]] uint32_t Target() const { return m_target; }
    // Bytes of the kept groups.
    [[nodiscard]] size_t KeptBytes() const;

protected:
    // One polled loading step, called while the state is not Loaded: Ready (the state now Loaded)
    // once every listed group is kept, otherwise the index's answer or Pending.
    [[nodiscard]] ArchiveStatus LoadGroups();
    // The bytes of the record of id (not negative) in the kept groups: Ready with `record` set;
    // Pending while the index is not loaded; NotFound when the index does not list the file or the
    // kept group does not hold it within its bounds (that reported once per id).
    [[nodiscard]] ArchiveStatus FindRecord(int32_t id, std::span<const uint8_t>& record);
    // Reports the rejection of id once.
    void ReportRejected(int32_t id, const char* why);
    [[nodiscard]] uint32_t Settled() const { return m_settled; }

private:
    // A type of the shared archive lives in the group of its type number; a type with its own
    // archive keeps its ids in groups 0, 1, ..., even when the archive holds only group 0.
    [[nodiscard]] uint32_t GroupOfSlot(uint32_t slot) const;
    void StoreGroup(uint32_t group, uint32_t slot);

    DefinitionTypeManager* m_typeManager;
    DefinitionLoadState m_state = DefinitionLoadState::NotStarted;
    uint32_t m_settled = 0;
    uint32_t m_target = 0;
    // One element per group (element 0 for a type with one group): the group's bytes once taken.
    std::vector<DataBlockRef> m_groupData;
    // One mark per group while loading; null before and after.
    std::unique_ptr<DefinitionData> m_marks;
    // Ids whose rejection has been reported, so that a caller polling each tick reports it once.
    std::set<int32_t> m_reported;
};

// The default cache of a definition type. While the registry is built, polled Load steps take
// every group of the type's archive out of the store as raw bytes and keep them for the life of
// the cache; after that a definition is decoded from the kept bytes the first time it is asked
// for, with no archive traffic, and kept in a sparse two-level table: pages of 65,536 ids (found
// by a linear scan, a type has few), each of up to 256 blocks of 256 entries taken from a pool
// of fixed-size buckets. AgeOut looks at 16 entry positions of every page per call and drops the
// definitions that only the cache holds; a block whose last entry goes back to its pool. A
// released definition asked for again is decoded again from the kept bytes.
//
// Get answers Pending (and the empty reference) until loading is complete; then Ready with the
// stored entry, or after decoding it on a miss; NotFound for an id the index does not list and
// for a record that is malformed (reported once per id, never stored); Pending when the decoder
// names something not available yet or the manager's hook refuses it, and the next Get decodes
// again. Id -1 is a definition in the class defaults, kept in an entry of its own; other negative
// ids are such definitions too, stored in pages like any id. The latest stored id is answered
// from a second reference without a page search; Clear keeps that reference and the id -1 entry.
//
// Main thread only. Definitions handed out may be copied to other threads (their counts are
// atomic); AgeOut drops an entry only when its use count is exactly 1.
template <typename T>
class PagedDefinitionCache final : public DefinitionCache<T>, public PagedGroupStore {
public:
    static constexpr uint32_t kEntriesPerBlock = 256;
    static constexpr uint32_t kBlocksPerPage = 256;
    static constexpr uint32_t kIdsPerPage = kEntriesPerBlock * kBlocksPerPage;
    // Entry positions of each page that one AgeOut call examines: a page is swept every 4,096 calls.
    static constexpr uint32_t kAgeOutStep = 16;

    using State = DefinitionLoadState;

    struct Block {
        SharedRef<T> entries[kEntriesPerBlock];
        uint32_t filled = 0;
        BucketAllocation allocation;
    };
    static_assert(sizeof(Block) <= BucketAllocator::kDedicatedBucketSize, "a block fills one 4128-byte bucket");

    struct Page {
        Block* blocks[kBlocksPerPage] = {};
        uint32_t key = 0;
        uint32_t cursor = 0;
    };

    // blockPool: where the blocks live (the main thread's pool of 4128-byte buckets when null);
    // not owned, it outlives the cache.
    PagedDefinitionCache(TypedDefinitionManager<T>* manager, BucketPool* blockPool = nullptr)
        : PagedGroupStore(manager)
        , m_manager(manager)
        , m_blockPool(blockPool != nullptr ? blockPool : BucketAllocator::DedicatedPool4128())
    {
    }
    PagedDefinitionCache(const PagedDefinitionCache&) = delete;
    PagedDefinitionCache& operator=(const PagedDefinitionCache&) = delete;
    ~PagedDefinitionCache() override { ReleasePages(); }

    [[nodiscard]] ArchiveStatus Load() override
    {
        if (GetState() == State::Loaded)
            return ArchiveStatus::Ready;
        ArchiveStatus status = LoadGroups();
        if (status == ArchiveStatus::Ready)
            m_manager->OnLoadComplete();
        return status;
    }

    void Clear() override { ReleasePages(); }

    void AgeOut(uint32_t) override
    {
        for (size_t p = 0; p < m_pages.size(); ++p) {
            Page& page = *m_pages[p];
            uint32_t c = page.cursor;
            for (uint32_t step = 0; step < kAgeOutStep; ++step) {
                Block* block = page.blocks[c >> 8];
                if (block != nullptr) {
                    SharedRef<T>& entry = block->entries[c & 0xff];
                    if (entry.Block() != nullptr && entry.UseCount() == 1) {
                        SharedRef<T> released = std::move(entry);
                        if (--block->filled == 0) {
                            page.blocks[c >> 8] = nullptr;
                            FreeBlock(block);
                        }
                    }
                }
                c = (c + 1) % kIdsPerPage;
            }
            page.cursor = c;
        }
    }

    void SetCapacity(uint32_t) override {}
    [[nodiscard]] bool IsLoaded() const override { return GetState() == State::Loaded; }
    [[nodiscard]] uint32_t LoadProgress() const override { return Settled(); }

    [[nodiscard]] SharedRef<T> EmptyRef(int32_t id) override
    {
        SharedRef<T> result;
        if (GetState() == State::Loaded)
            (void)LoadDefinition(id, result);
        return result;
    }

    [[nodiscard]] const SharedRef<T>* Get(int32_t id, ArchiveStatus* status) override
    {
        auto answer = [status](ArchiveStatus value) {
            if (status != nullptr)
                *status = value;
        };
        if (GetState() != State::Loaded) {
            answer(ArchiveStatus::Pending);
            return &EmptyDefinitionRef<T>();
        }
        const SharedRef<T>* candidate = Find(id);
        if (candidate != nullptr && *candidate) {
            answer(ArchiveStatus::Ready);
            return candidate;
        }
        SharedRef<T> loaded;
        ArchiveStatus result = LoadDefinition(id, loaded);
        if (result != ArchiveStatus::Ready) {
            answer(result);
            return &EmptyDefinitionRef<T>();
        }
        if (id == -1) {
            m_defaultEntry = std::move(loaded);
            answer(ArchiveStatus::Ready);
            return &m_defaultEntry;
        }
        const uint32_t key = uint32_t(id) & 0xffff0000u;
        Page* page = FindPage(key);
        if (page == nullptr) {
            m_pages.push_back(std::make_unique<Page>());
            page = m_pages.back().get();
            page->key = key;
        }
        Block*& block = page->blocks[(uint32_t(id) >> 8) & 0xff];
        if (block == nullptr) {
            block = NewBlock();
            if (block == nullptr) {
                // No memory for a block: nothing stored, asked again later.
                answer(ArchiveStatus::Pending);
                return &EmptyDefinitionRef<T>();
            }
        }
        SharedRef<T>& entry = block->entries[uint32_t(id) & 0xff];
        entry = std::move(loaded);
        ++block->filled;
        m_lastId = id;
        m_lastEntry = entry;
        answer(ArchiveStatus::Ready);
        return &entry;
    }

    // Decodes the definition of id from the kept group bytes into result (emptied first). Ready
    // with a definition decoded, post-decoded and accepted by the manager (a negative id: one in
    // the class defaults, without decoding); NotFound when the index does not list the file, the
    // kept group does not hold it within its bounds, or the record is malformed; Pending when
    // nothing came out of this attempt (the decoder waits on something, the manager refused it,
    // no memory, or the index is not loaded). Stores nothing.
    [[nodiscard]] ArchiveStatus LoadDefinition(int32_t id, SharedRef<T>& result)
    {
        result = SharedRef<T>();
        if (id < 0) {
            result = MakeDefinition<T>(m_manager, id);
            return result ? ArchiveStatus::Ready : ArchiveStatus::Pending;
        }
        std::span<const uint8_t> record;
        ArchiveStatus found = FindRecord(id, record);
        if (found != ArchiveStatus::Ready)
            return found;
        SharedRef<T> candidate = MakeDefinition<T>(m_manager, id);
        if (!candidate)
            return ArchiveStatus::Pending;
        PacketBuffer buffer = PacketBuffer::View(record.data(), record.size());
        ArchiveStatus decoded = candidate->DecodeRecord(buffer);
        if (decoded != ArchiveStatus::Ready) {
            if (decoded == ArchiveStatus::NotFound)
                ReportRejected(id, "malformed");
            return decoded;
        }
        candidate->PostDecode();
        if (m_manager->OnLoaded(candidate) != ArchiveStatus::Ready)
            return ArchiveStatus::Pending;
        result = std::move(candidate);
        return ArchiveStatus::Ready;
    }

    [[nodiscard]] size_t PageCount() const { return m_pages.size(); }
    [[nodiscard]] const Page* PageAt(size_t i) const { return m_pages[i].get(); }
    [[nodiscard]] int32_t LastId() const { return m_lastId; }
    // Definitions stored in the pages (the default entry not counted).
    [[nodiscard]] size_t StoredCount() const
    {
        size_t total = 0;
        for (const auto& page : m_pages)
            for (const Block* block : page->blocks)
                total += block != nullptr ? block->filled : 0;
        return total;
    }

private:
    Page* FindPage(uint32_t key) const
    {
        for (const auto& page : m_pages)
            if (page->key == key)
                return page.get();
        return nullptr;
    }

    const SharedRef<T>* Find(int32_t id) const
    {
        if (id == m_lastId)
            return &m_lastEntry;
        if (id == -1)
            return &m_defaultEntry;
        Page* page = FindPage(uint32_t(id) & 0xffff0000u);
        if (page == nullptr)
            return nullptr;
        Block* block = page->blocks[(uint32_t(id) >> 8) & 0xff];
        return block != nullptr ? &block->entries[uint32_t(id) & 0xff] : nullptr;
    }

    Block* NewBlock()
    {
        BucketAllocation allocation = m_blockPool->Acquire();
        if (allocation.pointer == nullptr)
            return nullptr;
        Block* block = new (allocation.pointer) Block();
        block->allocation = allocation;
        return block;
    }

    void FreeBlock(Block* block)
    {
        BucketAllocation allocation = block->allocation;
        block->~Block();
        KILN_VERIFY(m_blockPool->ReleaseHandleLocked(allocation));
    }

    void ReleasePages()
    {
        // Pages leave the table before their definitions are released: a definition's destructor
        // may release other definitions, never touch this cache's table.
        std::vector<std::unique_ptr<Page>> pages = std::move(m_pages);
        m_pages.clear();
        for (auto& page : pages)
            for (Block*& block : page->blocks)
                if (block != nullptr) {
                    FreeBlock(block);
                    block = nullptr;
                }
    }

    TypedDefinitionManager<T>* m_manager;
    BucketPool* m_blockPool;
    std::vector<std::unique_ptr<Page>> m_pages;
    int32_t m_lastId = 0;
    SharedRef<T> m_lastEntry;
    SharedRef<T> m_defaultEntry;
};

} // namespace hvn
