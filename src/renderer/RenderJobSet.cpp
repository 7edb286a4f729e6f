#include "renderer/RenderJobSet.h"

#include <algorithm>

namespace hvn {

uint32_t RenderJobSet::WorkerCountFor(uint32_t hardwareThreads)
{
    return std::max(kMinimumWorkers, hardwareThreads);
}

size_t RenderJobSet::FutureSlotsFor(uint32_t workerCount)
{
    const size_t shares = std::min<size_t>(workerCount, kItemCapacity);
    return shares > 0 ? shares - 1 : 0;
}

RenderJobSet::RenderJobSet(ThreadPool& pool, uint32_t hardwareThreads)
    : m_workerCount(WorkerCountFor(hardwareThreads))
    , m_pool(pool)
{
    m_items.reserve(kItemCapacity);
    m_futures.resize(FutureSlotsFor(m_workerCount));
}

RenderJobSet::~RenderJobSet()
{
    Release();
}

RenderJobSet::Item* RenderJobSet::Add()
{
    if (m_items.size() >= kItemCapacity)
        return nullptr;
    m_items.push_back(std::make_unique<Item>());
    return m_items.back().get();
}

void RenderJobSet::ClearItems()
{
    for (const std::unique_ptr<Item>& item : m_items) {
        for (std::shared_ptr<const void>& binding : item->bindings)
            binding.reset();
        item->result.reset();
    }
}

void RenderJobSet::Release()
{
    ClearItems();
    m_items.clear();
    // A share still running may hold the items' objects; it is finished before they go.
    for (std::future<void>& future : m_futures) {
        if (future.valid())
            future.wait();
        future = std::future<void>();
    }
}

} // namespace hvn
