#pragma once

#include "archive/ArchiveStatus.h"
#include "script/Script.h"

#include <array>
#include <cstdint>
#include <unordered_map>

namespace hvn {

class ScriptFileSource;
class ScriptReferenceResolver;
class ScriptTriggerIndex;

// The trigger slots: code 10 to 27, 30, 73 and 76; 15, 16 and 17 take two extra arguments.
struct ScriptTrigger {
    static constexpr int32_t kSlotCount = 77;
    int32_t code = -1;
    bool extraArguments = false;

    [[nodiscard]] static const ScriptTrigger& Slot(int32_t slot);
};

// Decoded scripts by id: up to 1,024 in a least-recently-used list, decoded on a miss from the
// raw file, forgotten once nobody has used them for 500 ticks. Main thread only.
class ScriptCache {
public:
    static constexpr int32_t kCapacity = 1024;
    static constexpr uint64_t kIdleTicks = 500;

    ScriptCache(ScriptFileSource* files, ScriptReferenceResolver* resolver, ScriptTriggerIndex* triggers);
    ScriptCache(const ScriptCache&) = delete;
    ScriptCache& operator=(const ScriptCache&) = delete;

    // Ready with the cached or freshly decoded script; NotFound (null) for a missing or rejected file.
    [[nodiscard]] ArchiveStatus Get(uint32_t id, ScriptRef& out);
    // The script of a trigger slot for a subject, else for the category, else the catch-all.
    [[nodiscard]] ArchiveStatus FindTriggerScript(int32_t slot, int32_t subject, int32_t category, ScriptRef& out);
    // The three name hashes tried for a trigger, in order.
    [[nodiscard]] static std::array<uint32_t, 3> TriggerKeys(int32_t code, int32_t subject, int32_t category);
    // One tick: ages the entries and drops those idle for 500 ticks that only the cache holds.
    void EvictIdle();
    // Forgets every script, used or not: after a language change the files are other files.
    void Clear();

    [[nodiscard]] size_t Size() const { return m_map.size(); }
    [[nodiscard]] bool Contains(uint32_t id) const { return m_map.count(id) != 0; }
    [[nodiscard]] int32_t Budget() const { return m_budget; }
    // The map's bucket count, fixed at construction: the budget keeps the entries below it, so
    // lookups never pay for a rehash.
    [[nodiscard]] size_t BucketCount() const { return m_map.bucket_count(); }

private:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;
    struct Entry {
        uint32_t id = 0;
        ScriptRef script;
        int32_t cost = 1;
        uint64_t lastUsed = 0;
        uint32_t previous = kNone;
        uint32_t next = kNone;
    };

    void Unlink(uint32_t index);
    void LinkFront(uint32_t index);
    void Remove(uint32_t index);

    ScriptFileSource* m_files;
    ScriptReferenceResolver* m_resolver;
    ScriptTriggerIndex* m_triggers;
    int32_t m_budget = kCapacity;
    uint64_t m_tick = 0;
    // Entries live in a fixed array; the map and the recency list hold indexes into it.
    std::array<Entry, kCapacity + 1> m_entries;
    std::array<uint32_t, kCapacity + 1> m_free {};
    uint32_t m_freeCount = 0;
    std::unordered_map<uint32_t, uint32_t> m_map;
    uint32_t m_front = kNone;
    uint32_t m_back = kNone;
};

} // namespace hvn
