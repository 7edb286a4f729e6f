#pragma once

#include "core/ThreadPool.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <vector>

namespace hvn {

// The renderer's staged job: its work items and what splitting them across the "ImmediateTP"
// workers takes. Each item holds ten binding slots and one result, all of them references to
// device objects, which is why the whole set is emptied when the device is lost.
//
// Main thread only.
class RenderJobSet {
public:
    static constexpr size_t kItemCapacity = 1024;
    static constexpr size_t kBindingSlots = 10;
    // Fewer shares than this are never planned, however few threads the machine has.
    static constexpr uint32_t kMinimumWorkers = 4;

    struct Item {
        std::array<std::shared_ptr<const void>, kBindingSlots> bindings;
        std::shared_ptr<const void> result;
    };

    // The shares the work is split into for a machine with `hardwareThreads` threads.
    [[nodiscard]] static uint32_t WorkerCountFor(uint32_t hardwareThreads);
    // The futures waited on: one per share beyond the first, which the calling thread runs.
    [[nodiscard]] static size_t FutureSlotsFor(uint32_t workerCount);

    RenderJobSet(ThreadPool& pool, uint32_t hardwareThreads);
    RenderJobSet(const RenderJobSet&) = delete;
    RenderJobSet& operator=(const RenderJobSet&) = delete;
    ~RenderJobSet();

    // Adds an item; null once the set holds kItemCapacity items.
    Item* Add();
    // Runs `work` once on every item, split into up to WorkerCount() contiguous shares: the
    // calling thread runs the first, the pool's workers the others, and the call returns when
    // every share has finished. Items are never shared between two threads, so `work` needs no
    // lock for the item it is given. A pool without workers leaves every share to the caller.
    // An exception thrown by a share reaches the caller after all shares have finished.
    void Run(const std::function<void(Item&)>& work);
    // Drops every reference each item holds, keeping the items (device loss).
    void ClearItems();
    // Drops the items and waits for any future still pending (destruction).
    void Release();

    [[nodiscard]] size_t ItemCount() const { return m_items.size(); }
    [[nodiscard]] const Item& ItemAt(size_t index) const { return *m_items[index]; }
    [[nodiscard]] size_t ItemRoom() const { return m_items.capacity(); }
    [[nodiscard]] uint32_t WorkerCount() const { return m_workerCount; }
    [[nodiscard]] size_t FutureSlots() const { return m_futures.size(); }
    [[nodiscard]] ThreadPool& Pool() const { return m_pool; }

private:
    std::vector<std::unique_ptr<Item>> m_items;
    uint32_t m_workerCount = kMinimumWorkers;
    std::vector<std::future<void>> m_futures;
    ThreadPool& m_pool;
};

} // namespace hvn
