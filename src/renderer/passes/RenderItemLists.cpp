/*
 * Keeps the render items filed for a view in a grid of buckets, and sorts, draws and releases
 * them. SortBucket first lets RegroupByProgramDepth rewrite program ids into depth bits where the
 * sort mode asks for it, then orders the entries with a hand-written introsort; DrawBucket walks
 * them in the order that leaves. ReleaseAll gives the items back and clears the regrouped flags,
 * which readies the grid for the next filing. A separate list of query sets is polled through a
 * render context.
 */
#include "renderer/passes/RenderItemLists.h"

#include "core/ReportHook.h"
#include "gl/GpuQuery.h"
#include "gl/GpuQuerySet.h"
#include "gl/RenderContext.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace hvn {

namespace {

constexpr size_t kInsertionThreshold = 16;
constexpr int kProgramShift = 40;
constexpr uint64_t kProgramMask = uint64_t(0xFFFF) << kProgramShift;

bool KeyLess(const RenderItemEntry& a, const RenderItemEntry& b)
{
    return a.key < b.key;
}

// Swaps the median of three keys into `result`; keys 5, 9 and 7 pick the 7. The two others stay in
// the range, one not above the pivot and one not below it, and they stop the unchecked scans of
// UnguardedPartition.
void MoveMedianToFirst(RenderItemEntry* result, RenderItemEntry* a, RenderItemEntry* b, RenderItemEntry* c)
{
    if (a->key < b->key) {
        if (b->key < c->key)
            std::swap(*result, *b);
        else if (a->key < c->key)
            std::swap(*result, *c);
        else
            std::swap(*result, *a);
    } else if (a->key < c->key) {
        std::swap(*result, *a);
    } else if (b->key < c->key) {
        std::swap(*result, *c);
    } else {
        std::swap(*result, *b);
    }
}

RenderItemEntry* UnguardedPartition(RenderItemEntry* first, RenderItemEntry* last, const RenderItemEntry* pivot)
{
    const RenderSortKey key = pivot->key;
    while (true) {
        // Both scans stop at keys equal to the pivot, so a run of equal keys is split near its
        // middle instead of falling all on one side.
        while (first->key < key)
            ++first;
        --last;
        while (key < last->key)
            --last;
        // Once the scans meet, `first` starts the right part: no key before it is above the
        // pivot's, and none from it on is below.
        if (!(first < last))
            return first;
        std::swap(*first, *last);
        ++first;
    }
}

void IntroLoop(RenderItemEntry* first, RenderItemEntry* last, size_t depthLimit, KeySortStats& stats)
{
    while (size_t(last - first) > kInsertionThreshold) {
        // Too many uneven splits used up the limit, so heap sort finishes this range and keeps the
        // worst case at n log n.
        if (depthLimit == 0) {
            std::make_heap(first, last, KeyLess);
            std::sort_heap(first, last, KeyLess);
            ++stats.heapSorts;
            return;
        }
        --depthLimit;
        RenderItemEntry* middle = first + (last - first) / 2;
        MoveMedianToFirst(first, first + 1, middle, last - 1);
        RenderItemEntry* cut = UnguardedPartition(first + 1, last, first);
        ++stats.partitions;
        // Recursion takes the right part while the loop goes on with the left one, each with the
        // depth that remains.
        IntroLoop(cut, last, depthLimit, stats);
        last = cut;
    }
}

void InsertionSort(RenderItemEntry* first, RenderItemEntry* last)
{
    if (first == last)
        return;
    for (RenderItemEntry* i = first + 1; i != last; ++i) {
        RenderItemEntry value = *i;
        // A new smallest entry shifts the whole sorted run at once. Otherwise the first key is not
        // above the value, so the walk below stops there without a bounds check.
        if (value.key < first->key) {
            std::move_backward(first, i, i + 1);
            *first = value;
            continue;
        }
        RenderItemEntry* hole = i;
        while (value.key < (hole - 1)->key) {
            *hole = *(hole - 1);
            --hole;
        }
        *hole = value;
    }
}

// Insertion without a lower bound check: the first kInsertionThreshold entries already hold
// the smallest key of the array, which stops every walk.
void UnguardedInsertionSort(RenderItemEntry* first, RenderItemEntry* last)
{
    for (RenderItemEntry* i = first; i != last; ++i) {
        RenderItemEntry value = *i;
        RenderItemEntry* hole = i;
        while (value.key < (hole - 1)->key) {
            *hole = *(hole - 1);
            --hole;
        }
        *hole = value;
    }
}

// The low 16 bits of the truncated average depth plus one half; 0 for an average at or below 0
// and for NaN.
uint32_t GroupDepthBits(float average)
{
    if (!(average > 0.0f))
        return 0;
    // Depths wrap at 65536: an average of 12.6 gives 13, one of 70000 gives 4464. Reducing before
    // the cast keeps large finite averages within the range of uint32_t.
    const double rounded = std::floor(double(average + 0.5f));
    return uint32_t(std::fmod(rounded, 65536.0));
}

} // namespace

KeySortStats SortEntriesByKey(RenderItemEntry* entries, size_t count)
{
    KeySortStats stats;
    // Also keeps a count of 0 from the depth limit below, where bit_width(0) - 1 would be
    // negative.
    if (count < 2)
        return stats;
    RenderItemEntry* last = entries + count;
    // For 1000 entries bit_width is 10, which makes the limit 18.
    IntroLoop(entries, last, 2 * size_t(std::bit_width(count) - 1), stats);
    if (count > kInsertionThreshold) {
        // Partitioning has left the smallest key within these first entries. They must be sorted
        // before the unguarded pass, which relies on that key standing in front of it.
        InsertionSort(entries, entries + kInsertionThreshold);
        UnguardedInsertionSort(entries + kInsertionThreshold, last);
    } else {
        InsertionSort(entries, last);
    }
    return stats;
}

RenderItemLists::RenderItemLists(std::span<const PassDescriptor> descriptors)
{
    for (uint32_t row = 0; row < kPassRows; ++row) {
        for (uint32_t bucket = 0; bucket < kBucketsPerRow; ++bucket) {
            RenderBucket& cell = m_buckets[row * kBucketsPerRow + bucket];
            cell.number = bucket;
            cell.sortMode = kDefaultSortModes[bucket];
        }
    }
    // Applied after the defaults so that descriptors override them. Of two for the same row, the
    // later sets the sort mode and the larger reserve holds.
    for (const PassDescriptor& descriptor : descriptors)
        ApplyDescriptor(descriptor);
    m_querySets.reserve(kQuerySetRoom);
}

RenderItemLists::~RenderItemLists()
{
    // Entries hold plain pointers, so destroying the vectors alone would not give the items back.
    for (RenderBucket& bucket : m_buckets) {
        for (RenderItemEntry& entry : bucket.entries)
            ReleaseEntry(entry);
    }
}

void RenderItemLists::ApplyDescriptor(const PassDescriptor& descriptor)
{
    if (descriptor.passId >= kPassRows) {
        Report(nullptr, __FILE__, __LINE__, "kiln: no render-item row for pass %u", descriptor.passId);
        return;
    }
    for (uint32_t bucket : kDescribedBuckets)
        Bucket(descriptor.passId, bucket).sortMode = descriptor.sortMode;
    for (uint32_t bucket = 0; bucket < kBucketsPerRow; ++bucket) {
        std::vector<RenderItemEntry>& entries = Bucket(descriptor.passId, bucket).entries;
        if (entries.capacity() < descriptor.reserve)
            entries.reserve(size_t(descriptor.reserve));
    }
}

void RenderItemLists::ReportRefused(uint32_t bucket, uint32_t passId)
{
    Report(nullptr, __FILE__, __LINE__, "kiln: render item refused for pass %u bucket %u", passId, bucket);
}

void RenderItemLists::Grow(std::vector<RenderItemEntry>& entries)
{
    // Called with a full array, so doubling the size doubles the capacity; the maximum covers an
    // empty array, for which doubling would ask for nothing. The appends in the header treat a
    // still full array as unreachable, so this must leave room.
    entries.reserve(std::max<size_t>(1, 2 * entries.size()));
}

void RenderItemLists::ReleaseAll()
{
    for (RenderBucket& bucket : m_buckets) {
        for (RenderItemEntry& entry : bucket.entries)
            ReleaseEntry(entry);
        bucket.entries.clear();
        // Without this the next items filed here would be sorted by raw program id, since the
        // pre-pass would be skipped.
        bucket.regrouped = 0;
    }
}

void RenderItemLists::RegroupByProgramDepth(uint32_t passId, uint32_t bucket)
{
    RenderBucket& cell = Bucket(passId, bucket);
    // The pre-pass must run once only: afterwards bits 40-55 hold depth, and a second run would
    // take that for program ids. CullSortAndDrawBucket relies on this, as it regroups before
    // culling and then again through SortBucket.
    if ((cell.sortMode != 2 && cell.sortMode != 3) || (cell.regrouped & 1) != 0)
        return;
    // Set for an empty bucket too, so entries filed after the first sort keep their program ids
    // until ReleaseAll. Filing belongs before sorting.
    cell.regrouped |= 1;
    if (cell.entries.empty())
        return;
    // The scratch is sized by the largest program id present rather than by the program cache's
    // id counter: that counter is 16 bits wide and wraps, after which older programs carry ids
    // above it.
    uint64_t largest = 0;
    for (const RenderItemEntry& entry : cell.entries)
        largest = std::max(largest, (entry.key & kProgramMask) >> kProgramShift);
    const size_t groups = size_t(largest) + 1;
    // Assigning resets every slot but reuses the capacity; ids are 16 bits wide, so there are at
    // most 65536 groups.
    m_groupDepths.assign(groups, 0.0f);
    m_groupCounts.assign(groups, 0);
    for (const RenderItemEntry& entry : cell.entries) {
        const size_t group = size_t((entry.key & kProgramMask) >> kProgramShift);
        m_groupDepths[group] += entry.item->viewDepth;
        ++m_groupCounts[group];
    }
    // Each group's depth bits, computed once per group rather than per entry.
    const bool farFirst = cell.sortMode == 3;
    for (size_t group = 0; group < groups; ++group) {
        if (m_groupCounts[group] == 0)
            continue;
        const uint32_t bits = GroupDepthBits(m_groupDepths[group] / float(m_groupCounts[group]));
        // From here the count slot holds the group's depth bits. Two entries of one program at
        // depths 10 and 20 average 15, which gives 15 in mode 2 and 65520 in mode 3.
        m_groupCounts[group] = farFirst ? 0xFFFF - bits : bits;
    }
    for (RenderItemEntry& entry : cell.entries) {
        const size_t group = size_t((entry.key & kProgramMask) >> kProgramShift);
        // Bits 56-63 stay above the group bits and still decide first; bits 0-39 order the entries
        // within a group.
        entry.key = (entry.key & ~kProgramMask) | (uint64_t(m_groupCounts[group]) << kProgramShift);
    }
}

KeySortStats RenderItemLists::SortBucket(uint32_t passId, uint32_t bucket)
{
    RegroupByProgramDepth(passId, bucket);
    std::vector<RenderItemEntry>& entries = Bucket(passId, bucket).entries;
    return SortEntriesByKey(entries.data(), entries.size());
}

void RenderItemLists::DrawBucket(Renderer* renderer, const DrawState& drawState, const RenderView& view,
                                 uint32_t bucket, uint32_t passId, const ShaderEffectSet& effects)
{
    // The loop iterates the bucket's own array, so an item's draw must not file into this bucket:
    // growth would move the entries under it.
    for (RenderItemEntry& entry : Bucket(passId, bucket).entries)
        DrawEntry(entry, renderer, drawState, view, passId, effects);
}

void RenderItemLists::DrawEntry(RenderItemEntry& entry, Renderer* renderer, const DrawState& drawState,
                                const RenderView& view, uint32_t passId, const ShaderEffectSet& effects)
{
    // The mark goes on before the draw: an item's draw may look at its source.
    if (entry.source)
        entry.source->flags |= Drawable::kDrawn;
    entry.item->Draw(renderer, drawState, view, passId, effects);
}

void RenderItemLists::AddQuerySet(const SharedPtr<GpuQuerySet>& set)
{
    if (!set)
        return;
    // A set is held once however often it is added, so a single RemoveQuerySet drops it.
    for (const SharedPtr<GpuQuerySet>& held : m_querySets) {
        if (held.Get() == set.Get())
            return;
    }
    m_querySets.push_back(set);
}

void RenderItemLists::RemoveQuerySet(const GpuQuerySet* set)
{
    for (size_t i = 0; i < m_querySets.size(); ++i) {
        if (m_querySets[i].Get() == set) {
            m_querySets.erase(m_querySets.begin() + std::ptrdiff_t(i));
            return;
        }
    }
}

void RenderItemLists::PollQuerySets(RenderContext& context)
{
    for (const SharedPtr<GpuQuerySet>& set : m_querySets) {
        // A count of 1 means that only m_querySets holds the set. The loop takes a reference
        // because a copy would itself raise the count.
        if (set.UseCount() == 1)
            continue;
        for (const SharedPtr<GpuQuery>& query : set->Queries()) {
            if (!query)
                continue;
            if (context.RunsImmediately())
                (void)query->ReadResult();
            else
                context.Submit([query](RenderContext&) { (void)query->ReadResult(); });
        }
    }
}

}
