#pragma once

#include "core/Fnv.h"
#include "core/NodePool.h"
#include "core/RehashPolicy.h"
#include "core/String.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace hvn {

// Bucket-array plumbing shared by every HashTable instance.
namespace hash_detail {

// The bucket array of every empty table: {null, end sentinel}. Only ever read; never freed.
[[nodiscard]] void** SharedEmptyBuckets();
// The value in the entry after the last bucket: a scan for the next non-empty bucket stops there.
inline void* const kBucketSentinel = reinterpret_cast<void*>(~uintptr_t(0));

[[nodiscard]] void** AllocateBuckets(size_t n);
void FreeBuckets(void** buckets);
[[nodiscard]] void* AllocateNode(size_t size);
void FreeNode(void* node);

} // namespace hash_detail

// How a key type hashes and compares. Integer keys hash to their value (a 32-bit signed key
// sign-extended, so -1 and 2^64 - 1 share a bucket); text keys hash with 32-bit FNV-1 and compare
// by length, then byte for byte.
template <typename Key>
struct HashKeyTraits {
    static uint64_t Hash(const Key& key) { return uint64_t(key); }
    static bool Equal(const Key& a, const Key& b) { return a == b; }
};

template <>
struct HashKeyTraits<int32_t> {
    static uint64_t Hash(int32_t key) { return uint64_t(int64_t(key)); }
    static bool Equal(int32_t a, int32_t b) { return a == b; }
};

template <typename T>
struct HashKeyTraits<T*> {
    static uint64_t Hash(const T* key) { return uint64_t(reinterpret_cast<uintptr_t>(key)); }
    static bool Equal(const T* a, const T* b) { return a == b; }
};

template <>
struct HashKeyTraits<String> {
    static uint64_t Hash(const String& key) { return FnvHashCString(key.CStr()); }
    static bool Equal(const String& a, const String& b) { return a == b; }
};

// The chained hash table behind every keyed lookup of the client. Fields, in order: bucket array,
// bucket count, element count, rehash policy. The bucket array has bucket count + 1 entries; the
// last is an all-ones sentinel so iteration needs no bound check. An empty table has one bucket
// on a shared static array and allocates nothing. A node is {key, value, next}; the newest node
// of a chain comes first. Hash codes are not stored: a rehash computes them again from the keys.
//
// Nodes come from the program allocator, or from a NodePool the owner attaches. The owner may
// also attach a bucket buffer that serves every bucket array that fits in it.
//
// Not synchronised: a table belongs to one thread or to its owner's lock. Empty tables may be
// read from any thread.
template <typename Key, typename Value, typename Traits = HashKeyTraits<Key>>
class HashTable {
public:
    struct Node {
        Key key;
        [[no_unique_address]] Value value;
        Node* next;
    };

    // {node, the node's bucket slot}; the end has a null node.
    class Iterator {
    public:
        Iterator() = default;
        Iterator(Node* node, Node** slot) : node_(node), slot_(slot) {}
        [[nodiscard]] Node* GetNode() const { return node_; }
        [[nodiscard]] Node** Slot() const { return slot_; }
        Node& operator*() const { return *node_; }
        Node* operator->() const { return node_; }
        bool operator==(const Iterator& other) const { return node_ == other.node_; }
        Iterator& operator++()
        {
            if (node_->next != nullptr) {
                node_ = node_->next;
                return *this;
            }
            *this = FirstFrom(slot_ + 1);
            return *this;
        }
        // The first node at or after slot; the sentinel entry ends the scan.
        static Iterator FirstFrom(Node** slot)
        {
            while (*slot == nullptr)
                ++slot;
            if (static_cast<void*>(*slot) == hash_detail::kBucketSentinel)
                return Iterator(nullptr, slot);
            return Iterator(*slot, slot);
        }

    private:
        Node* node_ = nullptr;
        Node** slot_ = nullptr;
    };

    struct InsertResult {
        Iterator iterator;
        bool inserted;
    };

    HashTable() noexcept = default;
    HashTable(const HashTable&) = delete;
    HashTable& operator=(const HashTable&) = delete;
    ~HashTable()
    {
        Clear();
        ReleaseBucketArray(buckets_);
    }

    // Nodes come from pool from now on (the owner keeps the pool alive as long as the table).
    void SetNodePool(NodePool* pool) { pool_ = pool; }
    // Bucket arrays of up to bucketCapacity buckets use buffer (which has bucketCapacity + 1 entries).
    void SetBucketBuffer(void** buffer, size_t bucketCapacity)
    {
        bucketBuffer_ = reinterpret_cast<Node**>(buffer);
        bucketBufferCapacity_ = bucketCapacity;
    }
    // Sets an empty table up with NextBucketCount(n) buckets (n below 2: the shared empty array).
    void InitBuckets(uint64_t n)
    {
        if (n < 2)
            return;
        uint32_t count = policy_.NextBucketCount(n);
        ReleaseBucketArray(buckets_);
        buckets_ = NewBucketArray(count);
        SetBucketCount(count);
    }

    [[nodiscard]] uint64_t Size() const { return elementCount_; }
    [[nodiscard]] bool IsEmpty() const { return elementCount_ == 0; }
    [[nodiscard]] uint64_t BucketCount() const { return bucketCount_; }
    [[nodiscard]] const RehashPolicy& Policy() const { return policy_; }
    [[nodiscard]] size_t BucketIndex(const Key& key) const { return BucketOf(Traits::Hash(key)); }

    [[nodiscard]] Iterator begin() const { return Iterator::FirstFrom(buckets_); }
    [[nodiscard]] Iterator end() const { return Iterator(nullptr, buckets_ + bucketCount_); }

    [[nodiscard]] Iterator Find(const Key& key) const
    {
        Node** slot = buckets_ + BucketOf(Traits::Hash(key));
        for (Node* node = *slot; node != nullptr; node = node->next) {
            if (Traits::Equal(node->key, key))
                return Iterator(node, slot);
        }
        return end();
    }

    [[nodiscard]] Value* FindValue(const Key& key) const
    {
        Iterator it = Find(key);
        return it == end() ? nullptr : &it->value;
    }

    // Finds the key, else inserts a node with a default value. A present key changes nothing.
    InsertResult FindOrInsert(const Key& key)
    {
        uint64_t hash = Traits::Hash(key);
        Node** slot = buckets_ + BucketOf(hash);
        for (Node* node = *slot; node != nullptr; node = node->next) {
            if (Traits::Equal(node->key, key))
                return {Iterator(node, slot), false};
        }
        return {InsertNew(key, hash), true};
    }

    // Inserts another node with the key; nodes of one key stay next to each other.
    Iterator InsertMulti(const Key& key)
    {
        uint64_t hash = Traits::Hash(key);
        PrepareInsert();
        Node* node = MakeNode(key);
        Node** slot = buckets_ + BucketOf(hash);
        Node** link = slot;
        while (*link != nullptr && !Traits::Equal((*link)->key, key))
            link = &(*link)->next;
        node->next = *link;
        *link = node;
        ++elementCount_;
        return Iterator(node, slot);
    }

    // Removes every node with the key; answers how many.
    size_t EraseKey(const Key& key)
    {
        Node** link = buckets_ + BucketOf(Traits::Hash(key));
        while (*link != nullptr && !Traits::Equal((*link)->key, key))
            link = &(*link)->next;
        size_t removed = 0;
        while (*link != nullptr && Traits::Equal((*link)->key, key)) {
            Node* node = *link;
            *link = node->next;
            DestroyNode(node);
            ++removed;
        }
        elementCount_ -= removed;
        return removed;
    }

    size_t Erase(const Key& key) { return EraseKey(key); }

    // Frees every node; the bucket array stays (the table keeps its bucket count).
    void Clear()
    {
        if (elementCount_ == 0)
            return;
        for (uint64_t i = 0; i < bucketCount_; ++i) {
            Node* node = buckets_[i];
            while (node != nullptr) {
                Node* next = node->next;
                DestroyNode(node);
                node = next;
            }
            buckets_[i] = nullptr;
        }
        elementCount_ = 0;
    }

    // The names other code uses for Clear.
    void FreeNodes() { Clear(); }
    void ClearBuckets() { Clear(); }

private:
    // hash mod the bucket count. A hash of 32 bits (any non-negative 32-bit key) takes two
    // multiplications by the count's reciprocal instead of a division: lookups of a run of keys
    // would otherwise queue on the divider.
    [[nodiscard]] size_t BucketOf(uint64_t hash) const
    {
        if (hash > UINT32_MAX)
            return size_t(hash % uint32_t(bucketCount_));
        const uint64_t fraction = bucketReciprocal_ * hash;
        return size_t((static_cast<unsigned __int128>(fraction) * uint32_t(bucketCount_)) >> 64);
    }

    // The count and its reciprocal, 2^64 / count rounded up (0 for one bucket, where every
    // remainder is 0); with it, (reciprocal x h mod 2^64) x count div 2^64 = h mod count for
    // every 32-bit h and count.
    void SetBucketCount(uint32_t count)
    {
        bucketCount_ = count;
        bucketReciprocal_ = ~uint64_t(0) / count + 1;
    }

    Node** NewBucketArray(uint32_t count)
    {
        if (bucketBuffer_ != nullptr && count <= bucketBufferCapacity_) {
            for (uint32_t i = 0; i < count; ++i)
                bucketBuffer_[i] = nullptr;
            bucketBuffer_[count] = static_cast<Node*>(hash_detail::kBucketSentinel);
            return bucketBuffer_;
        }
        return reinterpret_cast<Node**>(hash_detail::AllocateBuckets(count));
    }

    void ReleaseBucketArray(Node** array)
    {
        if (array != reinterpret_cast<Node**>(hash_detail::SharedEmptyBuckets()) && array != bucketBuffer_)
            hash_detail::FreeBuckets(reinterpret_cast<void**>(array));
    }

    Node* MakeNode(const Key& key)
    {
        void* memory = pool_ != nullptr ? pool_->Allocate() : hash_detail::AllocateNode(sizeof(Node));
        Node* node = new (memory) Node{key, Value(), nullptr};
        return node;
    }

    void DestroyNode(Node* node)
    {
        node->~Node();
        if (pool_ != nullptr)
            pool_->Release(node);
        else
            hash_detail::FreeNode(node);
    }

    void PrepareInsert()
    {
        RehashPolicy::Decision decision = policy_.NeedsRehash(bucketCount_, elementCount_, 1);
        if (decision.rehash)
            Rehash(decision.bucketCount);
    }

    Iterator InsertNew(const Key& key, uint64_t hash)
    {
        PrepareInsert();
        Node* node = MakeNode(key);
        Node** slot = buckets_ + BucketOf(hash);
        node->next = *slot;
        *slot = node;
        ++elementCount_;
        return Iterator(node, slot);
    }

    void Rehash(uint32_t count)
    {
        Node** old = buckets_;
        uint64_t oldCount = bucketCount_;
        // A bucket buffer about to be reused as the new array is emptied into a temporary chain
        // first, so relinking never reads slots it has already rewritten.
        Node* pending = nullptr;
        bool reuse = bucketBuffer_ != nullptr && old == bucketBuffer_ && count <= bucketBufferCapacity_;
        if (reuse) {
            for (uint64_t i = 0; i < oldCount; ++i) {
                while (Node* node = old[i]) {
                    old[i] = node->next;
                    node->next = pending;
                    pending = node;
                }
            }
        }
        Node** fresh = NewBucketArray(count);
        SetBucketCount(count);
        if (reuse) {
            while (Node* node = pending) {
                pending = node->next;
                Node** slot = fresh + BucketOf(Traits::Hash(node->key));
                node->next = *slot;
                *slot = node;
            }
        } else {
            for (uint64_t i = 0; i < oldCount; ++i) {
                while (Node* node = old[i]) {
                    old[i] = node->next;
                    Node** slot = fresh + BucketOf(Traits::Hash(node->key));
                    node->next = *slot;
                    *slot = node;
                }
            }
            ReleaseBucketArray(old);
        }
        buckets_ = fresh;
    }

    Node** buckets_ = reinterpret_cast<Node**>(hash_detail::SharedEmptyBuckets());
    uint64_t bucketCount_ = 1;
    uint64_t elementCount_ = 0;
    RehashPolicy policy_;
    NodePool* pool_ = nullptr;
    Node** bucketBuffer_ = nullptr;
    size_t bucketBufferCapacity_ = 0;
    // Kept with bucketCount_ by SetBucketCount.
    uint64_t bucketReciprocal_ = 0;
};

// A set of 64-bit ids or pointers: 16-byte nodes {key, next}.
struct HashSetEmpty {};
template <typename Key>
using HashSet = HashTable<Key, HashSetEmpty>;
using PointerHashSet = HashSet<uint64_t>;

// A map from 32-bit signed keys; the value's default constructor is the new value.
template <typename Value>
using IntHashMap = HashTable<int32_t, Value>;

// A chained map from String keys to String values.
using StringMap = HashTable<String, String>;

} // namespace hvn
