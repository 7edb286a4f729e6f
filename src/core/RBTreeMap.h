#pragma once

#include "core/ContainerAlloc.h"
#include "core/RBTree.h"

#include <cstddef>
#include <new>
#include <utility>

namespace hvn {

// An ordered map with unique keys on the shared red-black tree operations. A node is the tree
// links followed by the key and the value; nodes come from the program allocator. Destroying
// the map releases every subtree (right first, then down the left spine). Not synchronised.
template <typename Key, typename Value>
class RBTreeMap {
public:
    struct Node : RBNode {
        Key key;
        Value value;
    };

    class Iterator {
    public:
        explicit Iterator(RBNode* node) : node_(node) {}
        Node& operator*() const { return *static_cast<Node*>(node_); }
        Node* operator->() const { return static_cast<Node*>(node_); }
        Iterator& operator++()
        {
            node_ = RBTree::Next(node_);
            return *this;
        }
        Iterator& operator--()
        {
            node_ = RBTree::Prev(node_);
            return *this;
        }
        bool operator==(const Iterator& other) const { return node_ == other.node_; }
        [[nodiscard]] RBNode* Link() const { return node_; }

    private:
        RBNode* node_;
    };

    struct InsertResult {
        Node* node;
        bool inserted;
    };

    RBTreeMap() { RBTree::InitAnchor(&anchor_); }
    RBTreeMap(const RBTreeMap&) = delete;
    RBTreeMap& operator=(const RBTreeMap&) = delete;
    ~RBTreeMap() { Clear(); }

    [[nodiscard]] size_t Size() const { return count_; }
    [[nodiscard]] bool IsEmpty() const { return count_ == 0; }
    [[nodiscard]] Iterator begin() { return Iterator(anchor_.left); }
    [[nodiscard]] Iterator end() { return Iterator(&anchor_); }
    [[nodiscard]] const RBNode* Anchor() const { return &anchor_; }
    [[nodiscard]] RBNode* Root() const { return anchor_.parent; }

    // An existing node with an equal key is answered unchanged.
    InsertResult Insert(const Key& key, const Value& value = Value())
    {
        RBNode* parent = &anchor_;
        RBNode* x = anchor_.parent;
        bool goLeft = true;
        while (x != nullptr) {
            parent = x;
            goLeft = key < KeyOf(x);
            x = goLeft ? x->left : x->right;
        }
        RBNode* candidate = parent;
        if (goLeft) {
            if (candidate == anchor_.left)
                return {Link(key, value, parent, 0), true};
            candidate = RBTree::Prev(candidate);
        }
        if (KeyOf(candidate) < key)
            return {Link(key, value, parent, goLeft ? 0 : 1), true};
        return {static_cast<Node*>(candidate), false};
    }

    // The first node whose key is not below key, or end().
    [[nodiscard]] Iterator LowerBound(const Key& key)
    {
        RBNode* result = &anchor_;
        RBNode* x = anchor_.parent;
        while (x != nullptr) {
            if (KeyOf(x) < key) {
                x = x->right;
            } else {
                result = x;
                x = x->left;
            }
        }
        return Iterator(result);
    }

    [[nodiscard]] Iterator Find(const Key& key)
    {
        Iterator it = LowerBound(key);
        if (it == end() || key < it->key)
            return end();
        return it;
    }

    void Erase(Iterator it)
    {
        Node* node = static_cast<Node*>(RBTree::EraseRebalance(it.Link(), &anchor_));
        DestroyNode(node);
        --count_;
    }

    size_t Erase(const Key& key)
    {
        Iterator it = Find(key);
        if (it == end())
            return 0;
        Erase(it);
        return 1;
    }

    void Clear()
    {
        ReleaseSubtree(anchor_.parent);
        RBTree::InitAnchor(&anchor_);
        count_ = 0;
    }

private:
    static const Key& KeyOf(const RBNode* node) { return static_cast<const Node*>(node)->key; }

    Node* Link(const Key& key, const Value& value, RBNode* parent, int side)
    {
        void* memory = container_detail::Allocate(sizeof(Node));
        Node* node = new (memory) Node();
        node->key = key;
        node->value = value;
        RBTree::InsertRebalance(node, parent, &anchor_, side);
        ++count_;
        return node;
    }

    static void DestroyNode(Node* node)
    {
        node->~Node();
        container_detail::Free(node);
    }

    // Right subtrees recursively, the left spine iteratively: the recursion depth stays within
    // the tree's height.
    static void ReleaseSubtree(RBNode* node)
    {
        while (node != nullptr) {
            ReleaseSubtree(node->right);
            RBNode* left = node->left;
            DestroyNode(static_cast<Node*>(node));
            node = left;
        }
    }

    RBNode anchor_;
    size_t count_ = 0;
};

} // namespace hvn
