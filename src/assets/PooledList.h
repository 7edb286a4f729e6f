#pragma once

#include "core/NodePool.h"

#include <cstddef>
#include <new>
#include <utility>

namespace hvn {

// A doubly linked list whose first InlineNodes nodes live inside the list object; further nodes
// come from the program allocator and go back to it. Values stay where they are while linked.
// Not synchronised: one thread, or its owner's lock.
template <typename T, size_t InlineNodes>
class PooledList {
    struct Link {
        Link* prev;
        Link* next;
    };

public:
    struct Node : Link {
        template <typename... Args>
        explicit Node(Args&&... args) : value(std::forward<Args>(args)...) {}
        T value;
    };

    PooledList()
    {
        m_anchor.prev = &m_anchor;
        m_anchor.next = &m_anchor;
        m_pool.Init(m_storage, sizeof(m_storage), sizeof(Node), 8, NodePool::Overflow::Heap);
    }
    PooledList(const PooledList&) = delete;
    PooledList& operator=(const PooledList&) = delete;
    ~PooledList() { Clear(); }

    [[nodiscard]] bool IsEmpty() const { return m_anchor.next == &m_anchor; }
    [[nodiscard]] size_t Size() const { return m_size; }
    // The first node, or null when empty.
    [[nodiscard]] Node* First() const { return IsEmpty() ? nullptr : static_cast<Node*>(m_anchor.next); }
    [[nodiscard]] Node* Last() const { return IsEmpty() ? nullptr : static_cast<Node*>(m_anchor.prev); }
    // The node after `node`, or null at the end.
    [[nodiscard]] Node* Next(const Node* node) const
    {
        return node->next == &m_anchor ? nullptr : static_cast<Node*>(node->next);
    }

    template <typename... Args>
    Node* PushBack(Args&&... args)
    {
        return LinkBefore(&m_anchor, std::forward<Args>(args)...);
    }

    // Inserts before `position`, a node of this list.
    template <typename... Args>
    Node* InsertBefore(Node* position, Args&&... args)
    {
        return LinkBefore(position, std::forward<Args>(args)...);
    }

    // Unlinks and destroys the node; answers the node that followed it, or null.
    Node* Erase(Node* node)
    {
        Node* next = Next(node);
        node->prev->next = node->next;
        node->next->prev = node->prev;
        node->~Node();
        m_pool.Release(node);
        --m_size;
        return next;
    }

    // Moves the first value out and erases its node. The list must not be empty.
    T PopFront()
    {
        Node* node = First();
        T value = std::move(node->value);
        Erase(node);
        return value;
    }

    void Clear()
    {
        while (!IsEmpty())
            Erase(First());
    }

private:
    template <typename... Args>
    Node* LinkBefore(Link* position, Args&&... args)
    {
        auto* node = new (m_pool.Allocate()) Node(std::forward<Args>(args)...);
        node->prev = position->prev;
        node->next = position;
        position->prev->next = node;
        position->prev = node;
        ++m_size;
        return node;
    }

    Link m_anchor;
    size_t m_size = 0;
    NodePool m_pool;
    alignas(8) unsigned char m_storage[InlineNodes * sizeof(Node) + 8];
};

} // namespace hvn
