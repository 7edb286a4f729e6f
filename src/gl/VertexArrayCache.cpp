/*
 * Keeps vertex arrays in a vector sorted by key, so a lookup is a binary search and a key appears
 * once. Find and Insert hand out shared references; a use count of 1 therefore means the cache
 * alone holds an array, which the purge and the release test before dropping an entry. Purge and
 * ReleaseGLObjects only submit commands, and RunPurge and RunRelease do the work when those run.
 * StripBuffer acts at once but leaves the entries in place.
 */
#include "gl/VertexArrayCache.h"

#include "gl/GlSubmit.h"
#include "gl/RenderContext.h"
#include "gl/RenderDevice.h"
#include "core/Assertions.h"
#include "core/FrameClock.h"

#include <algorithm>
#include <atomic>

namespace hvn {

namespace {

std::atomic<VertexArrayCache*> g_cache {nullptr};

// Steady-state inserts should not reallocate.
constexpr size_t kReservedEntries = 2048;

}

VertexArrayCache& VertexArrayCache::Create()
{
    if (VertexArrayCache* cache = Instance())
        return *cache;
    auto* cache = new VertexArrayCache();
    g_cache.store(cache, std::memory_order_release);
    return *cache;
}

void VertexArrayCache::Destroy()
{
    // The pointer is cleared before the delete, so a purge or release command that runs later
    // finds no cache and does nothing.
    VertexArrayCache* cache = g_cache.exchange(nullptr, std::memory_order_acq_rel);
    delete cache;
}

VertexArrayCache* VertexArrayCache::Instance()
{
    return g_cache.load(std::memory_order_acquire);
}

VertexArrayCache::VertexArrayCache()
    : GpuResource(GpuResourceKind::Device)
{
    RenderDevice* device = RenderDevice::Get();
    KILN_VERIFY(device);
    device->RegisterResource(*this);
    Register();
    m_entries.reserve(kReservedEntries);
}

VertexArrayCache::~VertexArrayCache()
{
    std::vector<Entry> entries;
    {
        // The entries are moved out under the lock and dropped after it, so no array is destroyed
        // while the mutex is held.
        std::lock_guard lock(m_mutex);
        entries.swap(m_entries);
    }
    entries.clear();
}

SharedPtr<VertexArray> VertexArrayCache::Find(const VertexArrayKey& key)
{
    std::lock_guard lock(m_mutex);
    auto it = std::lower_bound(m_entries.begin(), m_entries.end(), key,
                               [](const Entry& entry, const VertexArrayKey& wanted) { return VertexArrayKey::Less(entry.key, wanted); });
    if (it != m_entries.end() && it->key == key)
        return it->array;
    return {};
}

SharedPtr<VertexArray> VertexArrayCache::Insert(const VertexArrayKey& key, const SharedPtr<VertexArray>& array)
{
    std::lock_guard lock(m_mutex);
    auto it = std::lower_bound(m_entries.begin(), m_entries.end(), key,
                               [](const Entry& entry, const VertexArrayKey& wanted) { return VertexArrayKey::Less(entry.key, wanted); });
    // The first array stored under a key wins. The caller must go on with the returned reference,
    // since its own array may not be the cached one.
    if (it != m_entries.end() && it->key == key)
        return it->array;
    m_entries.insert(it, Entry {key, array});
    return array;
}

void VertexArrayCache::StripBuffer(const GpuBuffer* buffer, uint32_t name, bool asIndex)
{
    std::lock_guard lock(m_mutex);
    // Keys sort by index buffer first, so the users of a vertex buffer can sit anywhere and the
    // whole vector is scanned. Arrays with name 0 have nothing left to delete.
    for (Entry& entry : m_entries) {
        bool uses = asIndex ? entry.key.UsesIndexBuffer(buffer, name) : entry.key.UsesVertexBuffer(buffer, name);
        if (uses && entry.array && entry.array->name != 0)
            DeleteVertexArray(*entry.array);
    }
}

size_t VertexArrayCache::Size()
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

void VertexArrayCache::Purge()
{
    SubmitToMainContext([](RenderContext&) {
        if (VertexArrayCache* cache = Instance())
            cache->RunPurge();
    });
}

void VertexArrayCache::ReleaseGLObjects()
{
    SubmitToMainContext([](RenderContext&) {
        if (VertexArrayCache* cache = Instance())
            cache->RunRelease();
    });
}

void VertexArrayCache::OnDeviceReset(int32_t phase)
{
    // Arrays are made again when next needed, so a restore has nothing to do.
    if (phase == 0)
        ReleaseGLObjects();
}

void VertexArrayCache::RunPurge()
{
    float now = FrameClock::Global().SecondsSinceStart();
    std::lock_guard lock(m_mutex);
    // An array last used at 10 s stays at 40 s, because the comparison is strict, and goes at 40.5
    // s if unshared. New references are copied out of entries under this same mutex, so a count of
    // 1 cannot grow through the cache meanwhile.
    std::erase_if(m_entries, [now](const Entry& entry) {
        return entry.array && entry.array->lastUsed + kUnusedSeconds < now && entry.array.UseCount() == 1;
    });
}

void VertexArrayCache::RunRelease()
{
    {
        std::lock_guard lock(m_mutex);
        // Arrays that layouts still share lose their GL object too; the name 0 left behind makes
        // PrepareVertexArray look them up again.
        for (Entry& entry : m_entries) {
            if (entry.array && entry.array->name != 0)
                DeleteVertexArray(*entry.array);
        }
    }
    std::lock_guard lock(m_mutex);
    std::erase_if(m_entries, [](const Entry& entry) { return entry.array.UseCount() == 1; });
}

}
