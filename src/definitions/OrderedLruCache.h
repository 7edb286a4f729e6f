#pragma once

#include "core/Assertions.h"
#include "core/NodePool.h"
#include "core/RBTree.h"
#include "core/SharedPtr.h"

#include <cstddef>
#include <utility>
#include <cstdint>
#include <new>

namespace hvn {

// Shared references kept by a signed 64-bit key with a cost each, in an ordered tree, plus a
// recency list (least recently used first) and a tick that only AgeOut advances.
//
// Capacity 0 means no limit, and then no room is accounted at all. Otherwise room = capacity
// minus the summed costs, and an insertion first evicts least recently used entries while room
// is negative, whoever else holds them. AgeOut drops entries idle for at least the given number
// of ticks only when the cache holds the last reference.
//
// The first kInlineNodes tree nodes live inside the object; further ones come from the program
// allocator, and freed nodes are reused before anything is allocated.
//
// Not synchronised: its owner's thread (the main thread for the definition caches). The stored
// objects' counts are atomic, so a reference handed out may be released on any thread.
template <typename T>
class OrderedLruCache {
public:
    static constexpr size_t kInlineNodes = 32;

    struct Entry {
        SharedRef<T> ref;
        int64_t key = 0;
        int32_t cost = 0;
        uint64_t lastUse = 0;
        Entry* previous = nullptr;
        Entry* next = nullptr;
    };

    explicit OrderedLruCache(uint32_t capacity) : m_capacity(capacity), m_room(int32_t(capacity))
    {
        RBTree::InitAnchor(&m_anchor);
        m_sentinel.previous = m_sentinel.next = &m_sentinel;
        m_nodes.Init(m_inline, sizeof m_inline, sizeof(Node), alignof(Node), NodePool::Overflow::Heap);
    }
    OrderedLruCache(const OrderedLruCache&) = delete;
    OrderedLruCache& operator=(const OrderedLruCache&) = delete;
    ~OrderedLruCache() { Clear(); }

    // The entry of the key, moved to the most recent end with its last use set to the tick; null
    // when absent.
    Entry* Touch(int64_t key)
    {
        Node* node = FindNode(key);
        if (node == nullptr)
            return nullptr;
        Unlink(node);
        LinkNewest(node);
        node->lastUse = m_tick;
        return node;
    }

    // The entry of the key without touching it; null when absent.
    [[nodiscard]] const Entry* Peek(int64_t key) const { return FindNode(key); }

    // Stores ref under key (replacing an entry of that key), making room first; answers the
    // stored entry. Null only when no node memory could be had (nothing is stored then).
    Entry* Insert(int64_t key, const SharedRef<T>& ref, int32_t cost = 1)
    {
        Erase(key);
        if (m_capacity != 0) {
            m_room -= cost;
            while (m_room < 0 && m_sentinel.next != &m_sentinel)
                EvictNode(m_sentinel.next);
        }
        RBNode* parent = &m_anchor;
        int side = 0;
        for (RBNode* x = m_anchor.parent; x != nullptr;) {
            parent = x;
            side = key < KeyOf(x) ? 0 : 1;
            x = side == 0 ? x->left : x->right;
        }
        void* memory = m_nodes.Allocate();
        if (memory == nullptr) {
            if (m_capacity != 0)
                m_room += cost;
            return nullptr;
        }
        Node* node = new (memory) Node();
        node->ref = ref;
        node->key = key;
        node->cost = cost;
        node->lastUse = m_tick;
        RBTree::InsertRebalance(node, parent, &m_anchor, side);
        ++m_count;
        LinkNewest(node);
        return node;
    }

    // Removes the key's entry when there is one.
    void Erase(int64_t key)
    {
        if (Node* node = FindNode(key))
            EvictNode(node);
    }

    // Advances the tick, then walks from the least recently used entry: an entry idle for at
    // least maxAge ticks goes when only the cache holds it and stays otherwise; the walk stops
    // at the first younger entry.
    void AgeOut(uint32_t maxAge)
    {
        ++m_tick;
        Entry* entry = m_sentinel.next;
        while (entry != &m_sentinel) {
            if (m_tick - entry->lastUse < maxAge)
                break;
            Entry* next = entry->next;
            if (entry->ref.Block() != nullptr && entry->ref.UseCount() == 1)
                EvictNode(entry);
            entry = next;
        }
    }

    // Changes the limit, evicting least recently used entries while over it; 0 empties the cache
    // and lifts the limit.
    void SetCapacity(uint32_t capacity)
    {
        if (capacity == m_capacity)
            return;
        if (m_capacity == 0) {
            // No room was kept while unlimited: count the entries now.
            m_capacity = capacity;
            m_room = int32_t(capacity) - TotalCost();
        } else {
            m_room += int32_t(capacity) - int32_t(m_capacity);
        }
        // Evictions give their cost back under the limit in force (the old one when there was one).
        while (m_room < 0 && m_sentinel.next != &m_sentinel)
            EvictNode(m_sentinel.next);
        m_capacity = capacity;
        if (capacity == 0)
            m_room = 0;
    }

    // Drops every entry; the tick keeps its value.
    void Clear()
    {
        ReleaseSubtree(m_anchor.parent);
        RBTree::InitAnchor(&m_anchor);
        m_count = 0;
        m_sentinel.previous = m_sentinel.next = &m_sentinel;
        m_room = int32_t(m_capacity);
    }

    [[nodiscard]] size_t Count() const { return m_count; }
    [[nodiscard]] uint32_t Capacity() const { return m_capacity; }
    [[nodiscard]] int32_t Room() const { return m_room; }
    [[nodiscard]] uint64_t Tick() const { return m_tick; }
    // The least recently used entry, null when empty.
    [[nodiscard]] const Entry* Oldest() const { return m_sentinel.next != &m_sentinel ? m_sentinel.next : nullptr; }
    // Keys from least to most recently used.
    template <typename Visit>
    void ForEachByRecency(Visit visit) const
    {
        for (const Entry* e = m_sentinel.next; e != &m_sentinel; e = e->next)
            visit(*e);
    }

private:
    // The tree links and the entry in one node; the entry is found from the recency list and the
    // node from the entry by a plain downcast.
    struct Node : RBNode, Entry {};

    static int64_t KeyOf(const RBNode* node) { return static_cast<const Node*>(node)->key; }

    Node* FindNode(int64_t key) const
    {
        RBNode* x = m_anchor.parent;
        while (x != nullptr) {
            int64_t k = KeyOf(x);
            if (key < k)
                x = x->left;
            else if (k < key)
                x = x->right;
            else
                return static_cast<Node*>(x);
        }
        return nullptr;
    }

    int32_t TotalCost() const
    {
        int32_t total = 0;
        for (const Entry* e = m_sentinel.next; e != &m_sentinel; e = e->next)
            total += e->cost;
        return total;
    }

    void Unlink(Entry* entry)
    {
        entry->previous->next = entry->next;
        entry->next->previous = entry->previous;
    }

    void LinkNewest(Entry* entry)
    {
        entry->previous = m_sentinel.previous;
        entry->next = &m_sentinel;
        m_sentinel.previous->next = entry;
        m_sentinel.previous = entry;
    }

    static Node* NodeOf(Entry* entry) { return static_cast<Node*>(entry); }

    void EvictNode(Entry* entry)
    {
        if (m_capacity != 0)
            m_room += entry->cost;
        Unlink(entry);
        Node* node = NodeOf(entry);
        RBTree::EraseRebalance(node, &m_anchor);
        --m_count;
        DestroyNode(node);
    }

    void DestroyNode(Node* node)
    {
        // Release the reference after the node has left every structure: the definition's
        // destructor may release other definitions, never this cache's.
        SharedRef<T> released = std::move(node->ref);
        node->~Node();
        m_nodes.Release(node);
    }

    void ReleaseSubtree(RBNode* node)
    {
        while (node != nullptr) {
            ReleaseSubtree(node->right);
            RBNode* left = node->left;
            DestroyNode(static_cast<Node*>(node));
            node = left;
        }
    }

    uint32_t m_capacity = 0;
    int32_t m_room = 0;
    RBNode m_anchor;
    size_t m_count = 0;
    Entry m_sentinel;
    uint64_t m_tick = 0;
    NodePool m_nodes;
    alignas(16) unsigned char m_inline[kInlineNodes * ((sizeof(Node) + 15) / 16 * 16)];
};

} // namespace hvn
