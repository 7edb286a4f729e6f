/*
 * Keeps shader stages in a vector sorted by text hash, so that a binary search finds the first
 * entry of a hash and a short walk over its equal keys finds the right one. GetOrCreate compares
 * texts in that walk, while Release and Erase compare stage pointers. Callers must pass the key
 * used at creation, or the walk misses the entry.
 */
#include "gl/StageCache.h"

#include "core/HeapShared.h"
#include "core/String.h"

#include <algorithm>

namespace hvn {

namespace {

constexpr size_t kReservedEntries = 512;

}

StageCache& StageCache::Vertex()
{
    static StageCache cache(ShaderStage::Kind::Vertex);
    return cache;
}

StageCache& StageCache::Fragment()
{
    static StageCache cache(ShaderStage::Kind::Fragment);
    return cache;
}

StageCache::StageCache(ShaderStage::Kind kind)
    : m_kind(kind)
{
    m_entries.reserve(kReservedEntries);
}

StageCache::Result StageCache::GetOrCreate(uint64_t key, const String& text)
{
    std::lock_guard lock(m_mutex);
    auto it = std::lower_bound(m_entries.begin(), m_entries.end(), key,
                               [](const Entry& entry, uint64_t wanted) { return entry.key < wanted; });
    // Entries of one hash sit together; the text decides which one is meant.
    for (auto same = it; same != m_entries.end() && same->key == key; ++same) {
        if (same->text == text)
            return Result {false, same->stage};
    }
    Entry entry;
    entry.key = key;
    entry.stage = MakeHeapShared<ShaderStage>(m_kind, ShaderStage::kCompiling);
    entry.text = text;
    // The result takes its own reference before the entry is moved into the vector.
    Result result {true, entry.stage};
    // Inserting at the lower bound keeps the vector sorted; a new text with a known hash goes
    // ahead of its equals.
    m_entries.insert(it, std::move(entry));
    return result;
}

void StageCache::Release(uint64_t key, SharedPtr<ShaderStage>& stage)
{
    std::lock_guard lock(m_mutex);
    // Kept for comparison only: the Reset below may destroy the stage if Erase has already removed
    // its entry.
    ShaderStage* object = stage.Get();
    stage.Reset();
    if (!object)
        return;
    auto it = std::lower_bound(m_entries.begin(), m_entries.end(), key,
                               [](const Entry& entry, uint64_t wanted) { return entry.key < wanted; });
    for (; it != m_entries.end() && it->key == key; ++it) {
        if (it->stage.Get() != object)
            continue;
        // The caller's reference is already gone, so 1 means the cache's own. With two programs
        // holding the stage the count goes from 3 to 2 at the first release and the entry stays;
        // the second brings it to 1 and erases it.
        if (it->stage.UseCount() == 1)
            m_entries.erase(it);
        return;
    }
}

void StageCache::Erase(uint64_t key, const ShaderStage* stage)
{
    std::lock_guard lock(m_mutex);
    auto it = std::lower_bound(m_entries.begin(), m_entries.end(), key,
                               [](const Entry& entry, uint64_t wanted) { return entry.key < wanted; });
    for (; it != m_entries.end() && it->key == key; ++it) {
        if (it->stage.Get() == stage) {
            m_entries.erase(it);
            return;
        }
    }
}

size_t StageCache::Size()
{
    std::lock_guard lock(m_mutex);
    return m_entries.size();
}

}
