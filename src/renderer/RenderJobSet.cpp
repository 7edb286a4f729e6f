/*
 * Splits a list of items into contiguous shares and runs a callback over them on the calling
 * thread and a thread pool. Construction fixes the share limit and sizes the futures, Add fills
 * the list, and Run hands out shares and waits for them. Items stay listed after Run, so another
 * Run covers them again until Release.
 */
#include "renderer/RenderJobSet.h"

#include <algorithm>
#include <exception>

namespace hvn {

uint32_t RenderJobSet::WorkerCountFor(uint32_t hardwareThreads)
{
    // A reported thread count of 0 also ends up as 4.
    return std::max(kMinimumWorkers, hardwareThreads);
}

size_t RenderJobSet::FutureSlotsFor(uint32_t workerCount)
{
    const size_t shares = std::min<size_t>(workerCount, kItemCapacity);
    // 4 workers need 3 slots; the test keeps 0 workers from wrapping below zero.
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
    // Each item has its own allocation, so the returned pointer survives later additions, until
    // Release.
    m_items.push_back(std::make_unique<Item>());
    return m_items.back().get();
}

void RenderJobSet::Run(const std::function<void(Item&)>& work)
{
    const size_t count = m_items.size();
    if (count == 0)
        return;
    // Capping at the item count leaves no share empty, and every term is at least 1, so the
    // division below is defined.
    const size_t shares = std::min({count, m_futures.size() + 1, size_t(std::max(m_workerCount, 1u))});
    // Contiguous shares, the first count % shares one item longer than the rest.
    const size_t base = count / shares;
    const size_t longer = count % shares;
    // For 10 items in 4 shares, base is 2 and longer is 2: shares begin at 0, 3, 6 and 8.
    const auto shareBegin = [&](size_t share) { return share * base + std::min(share, longer); };
    const auto runShare = [this, &work, &shareBegin](size_t share) {
        const size_t end = shareBegin(share + 1);
        for (size_t i = shareBegin(share); i < end; ++i)
            work(*m_items[i]);
    };

    const bool pooled = m_pool.WorkerCount() > 0;
    for (size_t share = 1; share < shares; ++share) {
        if (pooled)
            m_futures[share - 1] = m_pool.Submit([&runShare, share] { runShare(share); });
    }
    std::exception_ptr failure;
    try {
        runShare(0);
        if (!pooled) {
            for (size_t share = 1; share < shares; ++share)
                runShare(share);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Every share is waited for before anything leaves: the others still read `work` and the items.
    for (size_t share = 1; share < shares && pooled; ++share) {
        try {
            m_futures[share - 1].get();
        } catch (...) {
            // The first failure in share order wins, the caller's own share leading; later ones
            // are dropped.
            if (!failure)
                failure = std::current_exception();
        }
        m_futures[share - 1] = std::future<void>();
    }
    if (failure)
        std::rethrow_exception(failure);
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
