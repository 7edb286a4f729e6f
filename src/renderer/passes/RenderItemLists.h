#pragma once

#include "core/Assertions.h"
#include "core/SharedPtr.h"
#include "renderer/passes/RenderItem.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace hvn {

class GpuQuerySet;
class RenderContext;

// One filed render item: its key, the item it owns (null once moved away or released) and the
// drawable that filed it (not owned). A plain record, so buckets sort and compact it by copying.
struct RenderItemEntry {
    RenderSortKey key = 0;
    RenderItem* item = nullptr;
    Drawable* source = nullptr;
};
static_assert(sizeof(RenderItemEntry) == 24);

// One cell of the grid.
struct RenderBucket {
    // Bit 0: the group pre-pass ran since the bucket was last emptied.
    uint32_t regrouped = 0;
    // The bucket's own index 0 to 9.
    uint32_t number = 0;
    // 0 to 5; modes 2 and 3 also regroup by program depth before sorting.
    uint32_t sortMode = 0;
    std::vector<RenderItemEntry> entries;
};

// What an owner asks of one pass row: the sort mode of its buckets 0, 1, 4 and 5, and the entries
// to reserve in each of its ten buckets.
struct PassDescriptor {
    uint32_t passId = 0;
    uint64_t reserve = 0;
    uint32_t sortMode = 0;
};

// How a key sort went: partition steps taken and partitions finished by heap sort. Whatever is
// left after them is finished by one insertion sort.
struct KeySortStats {
    uint32_t partitions = 0;
    uint32_t heapSorts = 0;
};

// Sorts entries by key, ascending, as unsigned integers, with the introsort of the standard
// library: recursion depth limit 2 floor(log2 n), median-of-three pivots, heap sort for a
// partition that reaches the limit, partitions of 16 or fewer left to one final insertion sort.
// Entries with equal keys end in no defined order. Any thread, on its own entries.
KeySortStats SortEntriesByKey(RenderItemEntry* entries, size_t count);

// The render items of one view run: ten pass rows (row = pass id 0 to 9) of ten buckets, each a
// growable array of keyed entries. Drawables file items while a view is collected; the passes
// then sort and draw their buckets. Arrays are emptied, never shrunk, so a steady scene files
// its items without allocating. Main thread only.
class RenderItemLists {
public:
    static constexpr uint32_t kPassRows = 10;
    static constexpr uint32_t kBucketsPerRow = 10;
    static constexpr std::array<uint32_t, kBucketsPerRow> kDefaultSortModes {2, 2, 1, 1, 2, 2, 2, 5, 2, 2};
    // The buckets of a row whose sort mode a pass descriptor sets.
    static constexpr std::array<uint32_t, 4> kDescribedBuckets {0, 1, 4, 5};
    // The row culled in step with the geometry pass's.
    static constexpr uint32_t kStepRow = 4;
    // Occlusion query sets the lists keep without allocating.
    static constexpr size_t kQuerySetRoom = 10;

    // Every bucket empty with its default sort mode, then each descriptor applied in order.
    explicit RenderItemLists(std::span<const PassDescriptor> descriptors = {});
    // Releases every item still filed.
    ~RenderItemLists();
    RenderItemLists(const RenderItemLists&) = delete;
    RenderItemLists& operator=(const RenderItemLists&) = delete;

    // Sets the sort mode of buckets 0, 1, 4 and 5 of the row and reserves at least `reserve`
    // entries in each of its ten buckets (reserves only grow). A row above 9 is refused and
    // reported.
    void ApplyDescriptor(const PassDescriptor& descriptor);

    // Appends the entry at the end of bucket (pass id, bucket); the lists take the item. A pass
    // id or bucket above 9 is refused and reported, and the item released at once. A full array
    // grows to twice its size (to 1 from 0).
    // Inline: submitters file thousands of items a frame, one call each.
    [[gnu::always_inline]] void Add(RenderSortKey key, RenderItemPtr item, Drawable* source, uint32_t bucket,
                                    uint32_t passId)
    {
        AddTaken(key, item.release(), source, bucket, passId);
    }
    // The same for an item the caller hands over as a plain pointer (null files nothing), which
    // spares the submitters of many items a smart pointer's destruction per entry.
    [[gnu::always_inline]] void AddTaken(RenderSortKey key, RenderItem* item, Drawable* source, uint32_t bucket,
                                         uint32_t passId)
    {
        if (passId >= kPassRows || bucket >= kBucketsPerRow) {
            ReportRefused(bucket, passId);
            if (item != nullptr)
                item->Release();
            return;
        }
        // An entry without an item would have nothing to draw and no depth to group by.
        if (item == nullptr)
            return;
        std::vector<RenderItemEntry>& entries = m_buckets[passId * kBucketsPerRow + bucket].entries;
        if (entries.size() == entries.capacity()) [[unlikely]]
            Grow(entries);
        // Grow always leaves room. Saying so lets a caller that inlines the append drop its
        // reallocation path.
        if (entries.size() == entries.capacity())
            __builtin_unreachable();
        entries.push_back(RenderItemEntry {key, item, source});
    }

    // AddTaken for an entry the caller filed before and kept, with its cell (pass id x
    // kBucketsPerRow + bucket, below kPassRows x kBucketsPerRow) and item (not null) as AddTaken
    // took them then, so neither is checked again.
    [[gnu::always_inline]] void AddTakenAt(uint32_t cell, RenderSortKey key, RenderItem* item, Drawable* source)
    {
        KILN_ASSERT(cell < kPassRows * kBucketsPerRow && item != nullptr);
        std::vector<RenderItemEntry>& entries = m_buckets[cell].entries;
        if (entries.size() == entries.capacity()) [[unlikely]]
            Grow(entries);
        if (entries.size() == entries.capacity())
            __builtin_unreachable();
        entries.push_back(RenderItemEntry {key, item, source});
    }

    // Releases every item, row by row and first to last within a bucket, empties every array
    // (capacity kept) and clears every regrouped flag. Sort modes stay.
    void ReleaseAll();

    // The group pre-pass on a bucket of sort mode 2 or 3 not yet regrouped: each entry's program
    // id (key bits 40-55) is replaced by the average view depth of its program's entries (mode 3:
    // 65,535 minus it), so that sorting puts nearer (mode 3: farther) programs first while the
    // items of one program stay together.
    void RegroupByProgramDepth(uint32_t passId, uint32_t bucket);

    // Sorts a bucket by key (after the pre-pass when its mode asks for one).
    KeySortStats SortBucket(uint32_t passId, uint32_t bucket);

    // Draws the bucket in its current order: each entry's source gets its drawn mark, then the
    // item draws.
    void DrawBucket(Renderer* renderer, const DrawState& drawState, const RenderView& view, uint32_t bucket,
                    uint32_t passId, const ShaderEffectSet& effects);

    // As DrawBucket, but an item without the always-visible mark is drawn only when
    // visible(item's occlusion bounds) answers true; a rejected entry stays, unmarked.
    template <typename Visible>
    void DrawBucketFiltered(Renderer* renderer, const DrawState& drawState, const RenderView& view, uint32_t bucket,
                            uint32_t passId, const ShaderEffectSet& effects, Visible&& visible)
    {
        for (RenderItemEntry& entry : Bucket(passId, bucket).entries) {
            if ((entry.item->flags & RenderItem::kAlwaysVisible) == 0 && !visible(entry.item->occlusionBounds))
                continue;
            DrawEntry(entry, renderer, drawState, view, passId, effects);
        }
    }

    // Drops the entries of bucket (pass id, bucket) that keep(entry) rejects and, position by
    // position, the entries of the same bucket of row 4; both keep their order and end as long as
    // the kept part of the first (row 4 no longer). Row 4 is walked only as far as it goes.
    template <typename Keep>
    void CullInStep(uint32_t passId, uint32_t bucket, Keep&& keep)
    {
        std::vector<RenderItemEntry>& own = Bucket(passId, bucket).entries;
        std::vector<RenderItemEntry>& step = Bucket(kStepRow, bucket).entries;
        // The submitters keep the two rows in step; a shorter row 4 is their fault, not a reason
        // to read past it.
        KILN_ASSERT(passId == kStepRow || step.size() >= own.size());
        const size_t ownCount = own.size();
        const size_t stepCount = passId == kStepRow ? 0 : step.size();
        size_t kept = 0;
        size_t keptInStep = 0;
        for (size_t i = 0; i < ownCount; ++i) {
            const bool inStep = i < stepCount;
            if (keep(static_cast<const RenderItemEntry&>(own[i]))) {
                MoveEntry(own, i, kept);
                if (inStep)
                    MoveEntry(step, i, keptInStep++);
                ++kept;
                continue;
            }
            ReleaseEntry(own[i]);
            if (inStep)
                ReleaseEntry(step[i]);
        }
        own.resize(kept);
        if (passId != kStepRow) {
            for (size_t i = ownCount; i < step.size(); ++i)
                ReleaseEntry(step[i]);
            step.resize(std::min(keptInStep, step.size()));
        }
    }

    [[nodiscard]] RenderBucket& Bucket(uint32_t passId, uint32_t bucket)
    {
        KILN_VERIFY(passId < kPassRows && bucket < kBucketsPerRow);
        return m_buckets[passId * kBucketsPerRow + bucket];
    }
    [[nodiscard]] const RenderBucket& Bucket(uint32_t passId, uint32_t bucket) const
    {
        KILN_VERIFY(passId < kPassRows && bucket < kBucketsPerRow);
        return m_buckets[passId * kBucketsPerRow + bucket];
    }
    void SetSortMode(uint32_t passId, uint32_t bucket, uint32_t mode) { Bucket(passId, bucket).sortMode = mode; }

    // The occlusion query sets whose queries the renderer polls at the end of every frame.
    void AddQuerySet(const SharedPtr<GpuQuerySet>& set);
    void RemoveQuerySet(const GpuQuerySet* set);
    [[nodiscard]] const std::vector<SharedPtr<GpuQuerySet>>& QuerySets() const { return m_querySets; }
    // Once per frame: every query of each set that someone besides the lists still holds reads
    // its oldest finished result, on `context`'s thread (at once when the caller may run GL
    // there, else recorded with the query kept alive until the frame has run). Sets only the
    // lists hold are left alone.
    void PollQuerySets(RenderContext& context);

private:
    static void ReportRefused(uint32_t bucket, uint32_t passId);
    // Growth by doubling from one, whatever the library's own policy is.
    static void Grow(std::vector<RenderItemEntry>& entries);
    static void DrawEntry(RenderItemEntry& entry, Renderer* renderer, const DrawState& drawState,
                          const RenderView& view, uint32_t passId, const ShaderEffectSet& effects);
    static void ReleaseEntry(RenderItemEntry& entry)
    {
        if (entry.item)
            entry.item->Release();
        entry.item = nullptr;
    }
    static void MoveEntry(std::vector<RenderItemEntry>& entries, size_t from, size_t to)
    {
        if (from == to)
            return;
        entries[to] = entries[from];
        entries[from].item = nullptr;
    }

    std::array<RenderBucket, kPassRows * kBucketsPerRow> m_buckets;
    // Scratch of the group pre-pass, indexed by program id; kept between calls.
    std::vector<float> m_groupDepths;
    std::vector<uint32_t> m_groupCounts;
    std::vector<SharedPtr<GpuQuerySet>> m_querySets;
};

}
