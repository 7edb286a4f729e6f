#pragma once

#include "gl/DeviceListener.h"
#include "gl/GpuResource.h"
#include "gl/RenderDevice.h"
#include "core/Assertions.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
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
// classed by exact capacity; a class keeps first the buffers marked kept (never aged out), then
// the others, each group most recently filed first. A buffer waits more than three aging passes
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
        std::vector<RecycleEntry>& entries = m_classes[buffer.Capacity()];
        auto at = entries.begin();
        if ((buffer.Flags() & Buffer::kKeepInPool) == 0)
            at = std::find_if(entries.begin(), entries.end(),
                              [](const RecycleEntry& entry) { return (entry.buffer.Flags() & Buffer::kKeepInPool) == 0; });
        RecycleEntry entry;
        entry.buffer.MoveAssign(buffer);
        entries.insert(at, std::move(entry));
    }

    // FIXME: the entry taken sits behind every younger entry of its class, which erase shifts;
    // a class of thousands of streamed buffers makes each hand-out cost microseconds.
    // Moves a pooled buffer for `size` bytes into `out` (which holds no GL name): only from the
    // smallest class that fits, when that class is at most 1.55 times the request and holds a
    // buffer older than three passes. The buffer keeps its capacity. False on any miss.
    [[nodiscard]] bool Acquire(uint32_t size, Buffer& out)
    {
        auto found = m_classes.lower_bound(size);
        if (found == m_classes.end())
            return false;
        if (static_cast<float>(found->first) > static_cast<float>(size) * kMaxOversize)
            return false;
        std::vector<RecycleEntry>& entries = found->second;
        if (entries.back().age <= kMinAgeToHandOut)
            return false;
        auto it = std::find_if(entries.begin(), entries.end(),
                               [](const RecycleEntry& entry) { return entry.age > kMinAgeToHandOut; });
        RecyclePoolTable::Erase(it->buffer.Name());
        out.MoveAssign(it->buffer);
        entries.erase(it);
        if (entries.empty())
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
            std::vector<RecycleEntry>& entries = it->second;
            for (RecycleEntry& entry : entries) {
                ++entry.age;
                if (entry.age > kMaxAge && (entry.buffer.Flags() & Buffer::kKeepInPool) == 0)
                    ReleaseBuffer(entry.buffer);
            }
            std::erase_if(entries, [](const RecycleEntry& entry) { return entry.buffer.Name() == 0; });
            it = entries.empty() ? m_classes.erase(it) : std::next(it);
        }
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
            count += entries.size();
        return count;
    }
    [[nodiscard]] const std::map<uint32_t, std::vector<RecycleEntry>>& Classes() const { return m_classes; }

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

    void ReleaseAll()
    {
        for (auto& [capacity, entries] : m_classes) {
            for (RecycleEntry& entry : entries)
                ReleaseBuffer(entry.buffer);
        }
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
            for (RecycleEntry& entry : entries) {
                RecyclePoolTable::Erase(entry.buffer.Name());
                entry.buffer.AbandonGLName();
            }
        }
        m_classes.clear();
    }

    static inline std::atomic<Derived*> s_instance {nullptr};

    uint64_t m_deviceSerial = 0;
    std::map<uint32_t, std::vector<RecycleEntry>> m_classes;
};

}
