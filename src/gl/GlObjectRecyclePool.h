#pragma once

#include "gl/DeviceListener.h"
#include "gl/GpuResource.h"
#include "gl/RenderDevice.h"
#include "core/Assertions.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

namespace hvn {

// GL names currently waiting in any recycle pool. A name filed twice would later be handed to
// two owners that overwrite each other's data, so filing checks it. Main thread.
class RecyclePoolTable {
public:
    // False when the name is pooled already.
    [[nodiscard]] static bool Insert(uint32_t name);
    static void Erase(uint32_t name);
    [[nodiscard]] static bool Contains(uint32_t name);
};

// A pool of released streaming buffers of one kind, handed out again to requests of a similar
// size so that streamed data does not create and delete a GL buffer each frame. Buffers are
// classed by exact capacity; a class hands out first the buffers marked kept (never aged out),
// then the others, each group most recently filed first. A buffer waits more than three aging passes
// before it is handed out (frames still in flight may read it) and is deleted after 300 passes
// unused. The pool empties itself when the device releases every GL object or loses its context.
// One process-wide pool per kind, created on first use (the device must exist) and destroyed at
// exit. Main thread only; the pool issues no GL call itself (deletions go to the main context).
template <typename Derived, typename Buffer>
class GlObjectRecyclePool : public GpuResource, public DeviceListener {
public:
    static constexpr uint32_t kMaxAge = 300;
    static constexpr uint32_t kMinAgeToHandOut = 3;
    static constexpr float kMaxOversize = 1.55f;

    struct RecycleEntry {
        Buffer buffer;
        uint32_t age = 0;
    };

    // The pool, created on first use. A pool left from an earlier device is replaced.
    static Derived& Instance()
    {
        if (Derived* pool = s_instance.load(std::memory_order_acquire)) {
            if (pool->OfCurrentDevice())
                return *pool;
            DestroyInstance();
        }
        static std::once_flag exitAction;
        std::call_once(exitAction, [] { std::atexit(&DestroyInstance); });
        auto* pool = new Derived();
        s_instance.store(pool, std::memory_order_release);
        return *pool;
    }
    // The pool, or null when none was made.
    [[nodiscard]] static Derived* Existing() { return s_instance.load(std::memory_order_acquire); }
    // Destroys the pool. Its buffers are deleted through the device it was made with, or
    // dropped without any GL call when that device is gone.
    static void DestroyInstance() { delete s_instance.exchange(nullptr, std::memory_order_acq_rel); }

    ~GlObjectRecyclePool() override { DropAll(); }

    // Files a buffer the release operation accepted; `buffer` is left without a GL name.
    void Recycle(Buffer& buffer)
    {
        KILN_VERIFY(RecyclePoolTable::Insert(buffer.Name()));
        SizeClass& entries = m_classes[buffer.Capacity()];
        RecycleEntry entry;
        entry.buffer.MoveAssign(buffer);
        if ((entry.buffer.Flags() & Buffer::kKeepInPool) != 0)
            entries.kept.insert(entries.kept.begin(), std::move(entry));
        else
            entries.young.push_front(std::move(entry));
    }

    // Moves a pooled buffer for `size` bytes into `out` (which holds no GL name): only from the
    // smallest class that fits, when that class is at most 1.55 times the request and its oldest
    // entry is older than three passes; a kept buffer first, else the most recently filed one
    // old enough. The buffer keeps its capacity. False on any miss.
    [[nodiscard]] bool Acquire(uint32_t size, Buffer& out)
    {
        auto found = m_classes.lower_bound(size);
        if (found == m_classes.end())
            return false;
        if (static_cast<float>(found->first) > static_cast<float>(size) * kMaxOversize)
            return false;
        SizeClass& entries = found->second;
        if (entries.LastAge() <= kMinAgeToHandOut)
            return false;
        auto kept = std::find_if(entries.kept.begin(), entries.kept.end(),
                                 [](const RecycleEntry& entry) { return entry.age > kMinAgeToHandOut; });
        if (kept != entries.kept.end()) {
            TakeInto(kept->buffer, out);
            entries.kept.erase(kept);
        } else {
            // Young entries are never old enough; the ripe ones end with the most recent.
            TakeInto(entries.ripe.back().buffer, out);
            entries.ripe.pop_back();
        }
        if (entries.Empty())
            m_classes.erase(found);
        return true;
    }

    // all = false: one aging pass, deleting unkept buffers older than 300 passes. all = true:
    // deletes everything.
    void Purge(bool all)
    {
        if (all) {
            ReleaseAll();
            return;
        }
        for (auto it = m_classes.begin(); it != m_classes.end();) {
            SizeClass& entries = it->second;
            for (RecycleEntry& entry : entries.kept)
                ++entry.age;
            for (RecycleEntry& entry : entries.young)
                ++entry.age;
            for (RecycleEntry& entry : entries.ripe)
                ++entry.age;
            // The oldest young entries ripen, staying behind the older ripe ones.
            while (!entries.young.empty() && entries.young.back().age > kMinAgeToHandOut) {
                entries.ripe.push_back(std::move(entries.young.back()));
                entries.young.pop_back();
            }
            while (!entries.ripe.empty() && entries.ripe.front().age > kMaxAge) {
                ReleaseBuffer(entries.ripe.front().buffer);
                entries.ripe.pop_front();
            }
            it = entries.Empty() ? m_classes.erase(it) : std::next(it);
        }
    }

    // Removes the class of buffers of exactly `capacity` bytes, deleting every buffer in it
    // through the main context, and answers the next smaller capacity still pooled, or 0 when
    // there is none (or no such class).
    uint32_t EraseSizeClass(uint32_t capacity)
    {
        auto found = m_classes.find(capacity);
        if (found == m_classes.end())
            return 0;
        uint32_t previous = found == m_classes.begin() ? 0 : std::prev(found)->first;
        found->second.ForEach([this](RecycleEntry& entry) { ReleaseBuffer(entry.buffer); });
        m_classes.erase(found);
        return previous;
    }

    void ReleaseGLObjects() override { Purge(true); }
    void OnDeviceReset(int32_t phase) override
    {
        if (phase == 0)
            Purge(true);
    }
    void OnFrame() override { Purge(false); }

    // For tests and statistics.
    [[nodiscard]] size_t EntryCount() const
    {
        size_t count = 0;
        for (const auto& [capacity, entries] : m_classes)
            count += entries.kept.size() + entries.young.size() + entries.ripe.size();
        return count;
    }
    // The ages of a class in hand-out order (kept first, then the most recently filed); empty
    // for a class that does not exist.
    [[nodiscard]] std::vector<uint32_t> Ages(uint32_t capacity) const
    {
        std::vector<uint32_t> ages;
        auto found = m_classes.find(capacity);
        if (found == m_classes.end())
            return ages;
        for (const RecycleEntry& entry : found->second.kept)
            ages.push_back(entry.age);
        for (const RecycleEntry& entry : found->second.young)
            ages.push_back(entry.age);
        for (auto it = found->second.ripe.rbegin(); it != found->second.ripe.rend(); ++it)
            ages.push_back(it->age);
        return ages;
    }

protected:
    GlObjectRecyclePool()
        : GpuResource(GpuResourceKind::Late)
    {
        RenderDevice* device = RenderDevice::Get();
        KILN_VERIFY(device);
        m_deviceSerial = device->Serial();
        device->RegisterResource(*this);
        Register();
    }

private:
    [[nodiscard]] bool OfCurrentDevice() const
    {
        RenderDevice* device = RenderDevice::Get();
        return device && device->Serial() == m_deviceSerial;
    }

    void ReleaseBuffer(Buffer& buffer)
    {
        RecyclePoolTable::Erase(buffer.Name());
        Derived::ReleasePooled(buffer);
    }

    // Entries of one capacity. Kept buffers, most recently filed first; then the others by age:
    // the young ones (three passes or fewer, most recent first) and the ripe ones (stored oldest
    // first, so that the one handed out and the ones that expire leave from the ends).
    struct SizeClass {
        std::vector<RecycleEntry> kept;
        std::deque<RecycleEntry> young;
        std::deque<RecycleEntry> ripe;

        [[nodiscard]] bool Empty() const { return kept.empty() && young.empty() && ripe.empty(); }
        // The age of the class's last entry in hand-out order.
        [[nodiscard]] uint32_t LastAge() const
        {
            if (!ripe.empty())
                return ripe.front().age;
            if (!young.empty())
                return young.back().age;
            return kept.back().age;
        }
        template <typename Visit>
        void ForEach(const Visit& visit)
        {
            for (RecycleEntry& entry : kept)
                visit(entry);
            for (RecycleEntry& entry : young)
                visit(entry);
            for (RecycleEntry& entry : ripe)
                visit(entry);
        }
    };

    static void TakeInto(Buffer& pooled, Buffer& out)
    {
        RecyclePoolTable::Erase(pooled.Name());
        out.MoveAssign(pooled);
    }

    void ReleaseAll()
    {
        for (auto& [capacity, entries] : m_classes)
            entries.ForEach([this](RecycleEntry& entry) { ReleaseBuffer(entry.buffer); });
        m_classes.clear();
    }

    // Without the device the pool was made with, its names mean nothing to the GL objects that
    // exist now: they are forgotten, never deleted.
    void DropAll()
    {
        if (OfCurrentDevice()) {
            ReleaseAll();
            return;
        }
        for (auto& [capacity, entries] : m_classes) {
            entries.ForEach([](RecycleEntry& entry) {
                RecyclePoolTable::Erase(entry.buffer.Name());
                entry.buffer.AbandonGLName();
            });
        }
        m_classes.clear();
    }

    static inline std::atomic<Derived*> s_instance {nullptr};

    uint64_t m_deviceSerial = 0;
    std::map<uint32_t, SizeClass> m_classes;
};

}
