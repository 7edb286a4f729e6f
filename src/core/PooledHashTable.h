#pragma once

#include "core/HashTable.h"
#include "core/SharedPtr.h"

namespace hvn {

// A hash table with its nodes and small bucket arrays inside the object: NodeCount nodes in an
// embedded node area and bucket arrays of up to BucketCapacity buckets in an embedded buffer.
// With Overflow::Heap more nodes and larger bucket arrays come from the program allocator; a
// closed table (Overflow::Closed) stops the program when its owner inserts beyond its nodes.
template <typename Key, typename Value, size_t NodeCount, size_t BucketCapacity,
          NodePool::Overflow Overflow = NodePool::Overflow::Heap>
class PooledHashTable : public HashTable<Key, Value> {
    using Base = HashTable<Key, Value>;

public:
    // requestedBuckets below 2 starts on the shared empty array; otherwise the first table prime
    // not below it.
    explicit PooledHashTable(uint64_t requestedBuckets = 0)
    {
        pool_.Init(nodeArea_, sizeof(nodeArea_), sizeof(typename Base::Node), 8, Overflow);
        Base::SetNodePool(&pool_);
        Base::SetBucketBuffer(bucketBuffer_, BucketCapacity);
        Base::InitBuckets(requestedBuckets);
    }
    // The nodes go back to the pool before the pool itself goes.
    ~PooledHashTable() { Base::Clear(); }

private:
    NodePool pool_;
    void* bucketBuffer_[BucketCapacity + 1];
    alignas(8) unsigned char nodeArea_[NodeCount * sizeof(typename Base::Node) + 8];
};

// A map from 64-bit ids to shared references; erasing or clearing releases the references.
template <typename T>
using SharedPtrHashMap = HashTable<uint64_t, SharedPtr<T>>;

} // namespace hvn
