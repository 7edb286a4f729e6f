/*
 * Keeps decoded scripts by id and finds the script that belongs to a trigger. FindTriggerScript
 * turns a trigger into lookup keys, gets a script id from the trigger index and hands it to Get,
 * which answers from the map or decodes the file and stores it. Entries sit in a fixed array,
 * linked by index from most to least recently used, with a stack of free indexes beside it. Map,
 * list, free stack and budget have to change together.
 */
#include "script/ScriptCache.h"

#include "core/PacketBuffer.h"
#include "core/PooledShared.h"
#include "script/ScriptDecoder.h"
#include "script/ScriptSources.h"

namespace hvn {

namespace {

struct ScriptRecordPoolTag {};
constexpr int32_t kRecordPoolSize = 1024;

std::array<ScriptTrigger, ScriptTrigger::kSlotCount> BuildTriggers()
{
    std::array<ScriptTrigger, ScriptTrigger::kSlotCount> table {};
    auto define = [&](int32_t code, bool extra) { table[size_t(code)] = { code, extra }; };
    // Codes 10 to 27 are defined without a gap; only 15, 16 and 17 set the extra flag.
    for (int32_t code = 10; code <= 27; ++code)
        define(code, code >= 15 && code <= 17);
    define(30, false);
    define(73, false);
    define(76, false);
    return table;
}

const std::array<ScriptTrigger, ScriptTrigger::kSlotCount> kTriggers = BuildTriggers();
const ScriptTrigger kUndefinedTrigger {};

} // namespace

ScriptRef MakeScriptRecord()
{
    return MakePooledShared<Script, kRecordPoolSize, ScriptRecordPoolTag>();
}

const ScriptTrigger& ScriptTrigger::Slot(int32_t slot)
{
    if (slot < 0 || slot >= kSlotCount)
        return kUndefinedTrigger;
    return kTriggers[size_t(slot)];
}

ScriptCache::ScriptCache(ScriptFileSource* files, ScriptReferenceResolver* resolver, ScriptTriggerIndex* triggers)
    : m_files(files)
    , m_resolver(resolver)
    , m_triggers(triggers)
{
    // Filled from the highest index down, so the first pop hands out index 0.
    for (uint32_t i = 0; i < m_entries.size(); ++i)
        m_free[m_freeCount++] = uint32_t(m_entries.size()) - 1 - i;
    m_map.reserve(m_entries.size());
}

void ScriptCache::Unlink(uint32_t index)
{
    Entry& e = m_entries[index];
    // An entry with no neighbour on one side was that end of the list, so the end itself moves.
    if (e.previous != kNone)
        m_entries[e.previous].next = e.next;
    else
        m_front = e.next;
    if (e.next != kNone)
        m_entries[e.next].previous = e.previous;
    else
        m_back = e.previous;
    e.previous = e.next = kNone;
}

void ScriptCache::LinkFront(uint32_t index)
{
    Entry& e = m_entries[index];
    e.previous = kNone;
    e.next = m_front;
    if (m_front != kNone)
        m_entries[m_front].previous = index;
    m_front = index;
    if (m_back == kNone)
        m_back = index;
}

void ScriptCache::Clear()
{
    while (m_front != kNone)
        Remove(m_front);
}

void ScriptCache::Remove(uint32_t index)
{
    Entry& e = m_entries[index];
    Unlink(index);
    m_map.erase(e.id);
    m_budget += e.cost;
    // Drops only the cache's share; a run that still holds the script keeps it alive.
    e.script.Reset();
    m_free[m_freeCount++] = index;
}

ArchiveStatus ScriptCache::Get(uint32_t id, ScriptRef& out)
{
    auto it = m_map.find(id);
    if (it != m_map.end()) {
        uint32_t index = it->second;
        // Moving to the front and stamping the tick go together: stamps never increase from front
        // to back, which EvictIdle relies on.
        Unlink(index);
        LinkFront(index);
        m_entries[index].lastUsed = m_tick;
        out = m_entries[index].script;
        return ArchiveStatus::Ready;
    }
    out.Reset();
    std::span<const uint8_t> bytes = m_files != nullptr ? m_files->ScriptFile(id) : std::span<const uint8_t>();
    if (bytes.empty())
        return ArchiveStatus::NotFound;
    ScriptRef script = MakeScriptRecord();
    if (!script)
        return ArchiveStatus::NotFound;
    script->id = id;
    PacketBuffer file = PacketBuffer::View(bytes.data(), bytes.size());
    if (ScriptDecoder::Decode(*script, file, m_resolver) != ArchiveStatus::Ready)
        return ArchiveStatus::NotFound;

    // Charged only once decoding has succeeded, so a failure has nothing to undo. With 0 left, the
    // budget falls to -1 and removing one entry of cost 1 brings it back to 0.
    m_budget -= 1;
    while (m_budget < 0 && m_back != kNone)
        Remove(m_back);
    uint32_t index = m_free[--m_freeCount];
    Entry& entry = m_entries[index];
    entry.id = id;
    entry.script = script;
    entry.cost = 1;
    entry.lastUsed = m_tick;
    LinkFront(index);
    m_map.emplace(id, index);
    out = std::move(script);
    return ArchiveStatus::Ready;
}

void ScriptCache::EvictIdle()
{
    ++m_tick;
    uint32_t index = m_back;
    while (index != kNone) {
        Entry& e = m_entries[index];
        // The walk starts at the oldest stamp, so the first entry that is recent enough ends it.
        if (m_tick - e.lastUsed < kIdleTicks)
            break;
        // Read before Remove, which clears the entry's links and would end the walk early.
        uint32_t newer = e.previous;
        // A script a run or a call frame still holds stays until they let it go.
        if (e.script.UseCount() == 1)
            Remove(index);
        index = newer;
    }
}

std::array<uint32_t, 3> ScriptCache::TriggerKeys(int32_t code, int32_t subject, int32_t category)
{
    auto c = uint32_t(code);
    // From narrowest to broadest: subject, category, then general. The code fills the low 10 bits,
    // so code 10 with subject 5 gives 5 * 1024 + 10 = 5130. Category -1 becomes 0xFFFF and yields
    // the general key.
    return { c | uint32_t(subject) << 10, c | uint32_t(category + 0x10000) << 10, c | 0xFFFFu << 10 };
}

ArchiveStatus ScriptCache::FindTriggerScript(int32_t slot, int32_t subject, int32_t category, ScriptRef& out)
{
    out.Reset();
    const ScriptTrigger& trigger = ScriptTrigger::Slot(slot);
    if (trigger.code < 0 || m_triggers == nullptr)
        return ArchiveStatus::NotFound;
    for (uint32_t key : TriggerKeys(trigger.code, subject, category)) {
        uint32_t id = 0;
        ArchiveStatus status = m_triggers->FindScript(key, id);
        // Going on past a pending key could let a broader script win over a narrower one still on
        // its way.
        if (status == ArchiveStatus::Pending)
            return ArchiveStatus::Pending;
        if (status != ArchiveStatus::Ready)
            continue;
        // A script that is missing or does not decode leaves the next, broader key to be tried.
        if (Get(id, out) == ArchiveStatus::Ready)
            return ArchiveStatus::Ready;
    }
    return ArchiveStatus::NotFound;
}

} // namespace hvn
