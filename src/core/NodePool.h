#pragma once

#include <cstddef>
#include <cstdint>

namespace hvn {

// A pool of fixed-size nodes over one block of memory set aside by its owner: freed nodes are
// reused first, then never-used nodes are handed out from the block in order. When the block is
// used up an overflow pool takes nodes from the program allocator; a closed pool stops the
// program (its owner sized it for every node it can ever hold). Not synchronised: it belongs to
// its owner's thread or lock.
class NodePool {
public:
    enum class Overflow : uint64_t { Closed = 0, Heap = 1 };

    NodePool() = default;
    NodePool(const NodePool&) = delete;
    NodePool& operator=(const NodePool&) = delete;

    // Sets the pool up over size bytes at memory with nodes of nodeSize bytes, the first node
    // aligned to alignment (4 or 8). Does nothing when memory is null.
    void Init(void* memory, size_t size, size_t nodeSize, size_t alignment, Overflow overflow);
    [[nodiscard]] void* Allocate();
    // A node inside the block goes back to the free list; any other node to the program allocator.
    void Release(void* node);
    [[nodiscard]] bool Contains(const void* node) const;
    [[nodiscard]] size_t NodeSize() const { return nodeSize_; }

private:
    struct FreeNode {
        FreeNode* next;
    };

    FreeNode* freeHead_ = nullptr;
    char* bump_ = nullptr;
    char* bumpEnd_ = nullptr;
    size_t nodeSize_ = 0;
    Overflow overflow_ = Overflow::Closed;
    char* poolBegin_ = nullptr;
};

} // namespace hvn
