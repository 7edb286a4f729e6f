/*
 * Keeps children findable by id in buckets of entries sorted by key. Lookups and changes take one
 * path: refuse ids without a bucket, choose the bucket, reduce the id to its key, then binary
 * search. Before Create has run, Find answers null and changes are dropped. Register and
 * Unregister also keep the bucket's highest key and the dirty flag that guards its cached free
 * key.
 */
#include "ui/ChildIdIndex.h"

#include "ui/SortedVector.h"

#include <utility>

namespace hvn {

namespace {

int32_t KeyOfEntry(const ChildIdBucket::Entry& entry) { return entry.key; }

} // namespace

int32_t ChildIdIndex::KeyOf(int32_t id)
{
    return id >= kFirstPagedId && id <= kLookupLimit ? (id & 0xff) : id;
}

int32_t ChildIdIndex::BucketOf(int32_t id)
{
    // Id 4396 lands in bucket 1 + 300 / 256 = 2 under key 44. Ids 64000 to 64255 give 235, one
    // past the last bucket, so callers test CanIndex before using the result as an index.
    return id >= kFirstPagedId && id <= kLookupLimit ? 1 + (id - kFirstPagedId) / kPageSize : 0;
}

void ChildIdIndex::Create()
{
    if (m_buckets.IsEmpty())
        m_buckets.Resize(kBucketCount);
}

const ComponentPtr* ChildIdIndex::Find(int32_t id) const
{
    if (m_buckets.IsEmpty() || !CanIndex(id))
        return nullptr;
    const ChildIdBucket& bucket = m_buckets[size_t(BucketOf(id))];
    const int32_t key = KeyOf(id);
    size_t at = VectorLowerBound(bucket.entries, key, KeyOfEntry);
    if (at < bucket.entries.Size() && bucket.entries[at].key == key)
        return &bucket.entries[at].child;
    return nullptr;
}

void ChildIdIndex::Register(int32_t id, const ComponentPtr& child)
{
    if (m_buckets.IsEmpty() || !CanIndex(id))
        return;
    ChildIdBucket& bucket = m_buckets[size_t(BucketOf(id))];
    const int32_t key = KeyOf(id);
    size_t at = VectorLowerBound(bucket.entries, key, KeyOfEntry);
    if (at < bucket.entries.Size() && bucket.entries[at].key == key) {
        bucket.entries[at].child = child;
    } else {
        VectorInsertAt(bucket.entries, at, ChildIdBucket::Entry { child, key });
        // Only filling the cached free key makes it stale; an insert at another key leaves it
        // free.
        if (key == bucket.cachedFreeKey)
            bucket.dirty = 1;
    }
    if (key > bucket.highestKey)
        bucket.highestKey = key;
}

void ChildIdIndex::Unregister(int32_t id, const Component* child)
{
    if (m_buckets.IsEmpty() || !CanIndex(id))
        return;
    ChildIdBucket& bucket = m_buckets[size_t(BucketOf(id))];
    const int32_t key = KeyOf(id);
    size_t at = VectorLowerBound(bucket.entries, key, KeyOfEntry);
    // An entry another child has taken over since stays: it names a live child.
    if (at == bucket.entries.Size() || bucket.entries[at].key != key || bucket.entries[at].child.Get() != child)
        return;
    VectorEraseAt(bucket.entries, at);
    bucket.dirty = 1;
    bucket.highestKey = bucket.entries.IsEmpty() ? -1 : bucket.entries.Back().key;
}

} // namespace hvn
