#include "core/Allocator.h"
#include "core/SharedPtr.h"
#include "textures/TextureAtlas.h"

#include <array>
#include <new>
#include <utility>
#include <vector>

namespace hvn {

namespace {

// Blocks a thread keeps: the bindings of a few models dropped and made again within one step.
constexpr size_t kKeptBlocks = 16;
// A block whose lists grew past this many requests goes back to the heap whole, so that one
// huge list does not stay held by an idle thread.
constexpr size_t kKeptRequestRoom = 1024;

struct KeptBlock {
    void* memory = nullptr;
    std::vector<AtlasMaterialRequest> requests;
    std::vector<AtlasMaterialEntry*> entries;
};

class RecycledBindingBlock;

// The calling thread's kept blocks, newest last.
class BindingBlockCache {
public:
    BindingBlockCache() = default;
    BindingBlockCache(const BindingBlockCache&) = delete;
    BindingBlockCache& operator=(const BindingBlockCache&) = delete;
    ~BindingBlockCache();

    [[nodiscard]] bool Take(KeptBlock& out)
    {
        if (m_count == 0)
            return false;
        out = std::move(m_blocks[--m_count]);
        return true;
    }
    // False when full: the caller frees the block.
    [[nodiscard]] bool Keep(KeptBlock& block)
    {
        if (m_count == m_blocks.size())
            return false;
        m_blocks[m_count++] = std::move(block);
        return true;
    }
    [[nodiscard]] size_t Count() const { return m_count; }

private:
    std::array<KeptBlock, kKeptBlocks> m_blocks;
    size_t m_count = 0;
};

// Set when the thread's cache is gone (the thread or the process is ending): blocks released
// after that are freed at once. Trivially destructible, so it can be read at any time.
thread_local bool t_cacheClosed = false;
thread_local BindingBlockCache t_cache;

BindingBlockCache::~BindingBlockCache()
{
    t_cacheClosed = true;
    while (m_count > 0)
        MemFree(m_blocks[--m_count].memory);
}

// A shared binding whose block goes back to the releasing thread's cache, with its lists' room.
class RecycledBindingBlock final : public SharedControlBlock {
public:
    explicit RecycledBindingBlock(KeptBlock& kept)
    {
        m_binding.requests = std::move(kept.requests);
        m_binding.countedEntries = std::move(kept.entries);
    }

    [[nodiscard]] AtlasBinding* Binding() { return &m_binding; }

    void Dispose() override { m_binding.ReleaseReferences(); }

    void Destroy() override
    {
        KeptBlock kept;
        kept.memory = this;
        if (m_binding.requests.capacity() <= kKeptRequestRoom && m_binding.countedEntries.capacity() <= kKeptRequestRoom) {
            kept.requests = std::move(m_binding.requests);
            kept.entries = std::move(m_binding.countedEntries);
            kept.requests.clear();
            kept.entries.clear();
        }
        this->~RecycledBindingBlock();
        if (t_cacheClosed || !t_cache.Keep(kept))
            MemFree(kept.memory);
    }

private:
    ~RecycledBindingBlock() override = default;

    AtlasBinding m_binding;
};

} // namespace

SharedPtr<AtlasBinding> MakeRecycledAtlasBinding(size_t requestCount)
{
    KeptBlock kept;
    if (t_cacheClosed || !t_cache.Take(kept)) {
        kept.memory = MemAllocAlign8(sizeof(RecycledBindingBlock));
        if (kept.memory == nullptr)
            return SharedPtr<AtlasBinding>();
    }
    auto* block = new (kept.memory) RecycledBindingBlock(kept);
    AtlasBinding* binding = block->Binding();
    binding->requests.reserve(requestCount);
    binding->countedEntries.reserve(requestCount);
    return SharedPtr<AtlasBinding>::Adopt(block, binding);
}

size_t KeptAtlasBindingBlocks()
{
    return t_cacheClosed ? 0 : t_cache.Count();
}

} // namespace hvn
