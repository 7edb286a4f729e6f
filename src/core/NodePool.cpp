/*
 * Serves equal-sized nodes from the owner's block. Allocate pops the free list before moving the
 * bump pointer, and Release pushes block nodes back on that list, so the last node freed is the
 * first reused.
 */
#include "core/NodePool.h"

#include "core/ReportHook.h"
#include "core/TypesAlloc.h"

#include <cstdio>
#include <cstdlib>

namespace hvn {

void NodePool::Init(void* memory, size_t size, size_t nodeSize, size_t alignment, Overflow overflow)
{
    overflow_ = overflow;
    nodeSize_ = nodeSize;
    freeHead_ = nullptr;
    if (memory == nullptr || nodeSize == 0)
        return;
    auto begin = reinterpret_cast<uintptr_t>(memory);
    // The mask needs alignment to be a power of two. With 8, address 0x1003 becomes 0x1008 and the
    // 5 skipped bytes come off usable.
    auto aligned = (begin + alignment - 1) & ~uintptr_t(alignment - 1);
    size_t usable = aligned - begin <= size ? size - (aligned - begin) : 0;
    poolBegin_ = static_cast<char*>(memory);
    bump_ = reinterpret_cast<char*>(aligned);
    // Ends on a whole node so that Allocate's equality test meets it exactly: 100 usable bytes
    // hold four 24-byte nodes.
    bumpEnd_ = bump_ + nodeSize * (usable / nodeSize);
}

void* NodePool::Allocate()
{
    if (freeHead_ != nullptr) {
        FreeNode* node = freeHead_;
        freeHead_ = node->next;
        return node;
    }
    if (bump_ != bumpEnd_) {
        char* node = bump_;
        bump_ += nodeSize_;
        return node;
    }
    if (overflow_ == Overflow::Heap)
        return types_alloc::HeapAlloc(nodeSize_);
    Report(nullptr, __FILE__, __LINE__, "NodePool: a closed pool of %zu-byte nodes is exhausted", nodeSize_);
    std::abort();
}

bool NodePool::Contains(const void* node) const
{
    auto p = static_cast<const char*>(node);
    return poolBegin_ != nullptr && p >= poolBegin_ && p < bumpEnd_;
}

void NodePool::Release(void* node)
{
    if (node == nullptr)
        return;
    if (Contains(node)) {
        // The link overwrites the node's first bytes, so nodeSize must have room for a pointer.
        auto* free = static_cast<FreeNode*>(node);
        free->next = freeHead_;
        freeHead_ = free;
        return;
    }
    types_alloc::HeapFree(node);
}

} // namespace hvn
