#pragma once

#include "core/Vector.h"
#include "ui/Component.h"

#include <cstdint>

namespace hvn {

// One page of dynamic child ids in a root's index: the children registered under it by key,
// and the lowest free key of the last search, valid until `dirty` is set.
struct ChildIdBucket {
    struct Entry {
        ComponentPtr child;
        int32_t key = 0;
    };

    // Greatest key inserted; after a removal the last remaining key, or -1.
    int32_t highestKey = 0;
    // Sorted by key, keys unique.
    Vector<Entry> entries;
    uint8_t dirty = 0;
    int32_t cachedFreeKey = 0;
};

// The index of every dynamic descendant of a static container, by dynamic child id. Ids 0 to
// 4095 share bucket 0 keyed by the id itself; ids from 4096 on fall into pages of 256, bucket
// 1 + (id - 4096) / 256 keyed by the low byte. Buckets 0 to 234 exist, so the ids that can be
// indexed are 0 to 63,999; the containers refuse others.
//
// Main thread only.
class ChildIdIndex {
public:
    static constexpr int32_t kBucketCount = 235;
    static constexpr int32_t kFirstPagedId = 4096;
    static constexpr int32_t kPageSize = 256;
    static constexpr int32_t kFirstPageSize = 4096;
    // One past the last id with a bucket.
    static constexpr int32_t kIdLimit = kFirstPagedId + (kBucketCount - 1) * kPageSize;
    // Ids above this are never looked up at all.
    static constexpr int32_t kLookupLimit = 64255;

    [[nodiscard]] static int32_t KeyOf(int32_t id);
    // The bucket of an id; may be kBucketCount or more for ids the index cannot hold.
    [[nodiscard]] static int32_t BucketOf(int32_t id);
    [[nodiscard]] static bool CanIndex(int32_t id) { return id >= 0 && id < kIdLimit; }

    [[nodiscard]] bool IsEmpty() const { return m_buckets.IsEmpty(); }
    // Creates the buckets (nothing when they exist).
    void Create();
    // Drops every bucket with its references.
    void Clear() { m_buckets.ClearAndFree(); }

    // The child registered under the id, or null.
    [[nodiscard]] const ComponentPtr* Find(int32_t id) const;
    // Inserts or replaces the id's entry; an absent key equal to the bucket's cached free key
    // makes the bucket dirty.
    void Register(int32_t id, const ComponentPtr& child);
    // Removes the id's entry when it holds this child; the bucket becomes dirty.
    void Unregister(int32_t id, const Component* child);

    [[nodiscard]] ChildIdBucket& Bucket(int32_t bucket) { return m_buckets[size_t(bucket)]; }
    [[nodiscard]] const ChildIdBucket& Bucket(int32_t bucket) const { return m_buckets[size_t(bucket)]; }

private:
    Vector<ChildIdBucket> m_buckets;
};

} // namespace hvn
