#pragma once

#include "archive/ArchiveHandle.h"
#include "archive/DataBlock.h"
#include "core/PacketBuffer.h"
#include "core/ReportHook.h"
#include "definitions/DefinitionCache.h"
#include "definitions/DefinitionFactory.h"
#include "definitions/OrderedLruCache.h"

#include <cstdint>
#include <set>

namespace hvn {

template <typename T>
class TypedDefinitionManager;

// Reports the rejection of record id of the given type unless `reported` already holds the id
// (which it then does). Compiled once, not once per definition class.
void ReportRejectedRecordOnce(std::set<int32_t>& reported, int32_t id, int32_t typeNumber, const char* why);

// The cache that decodes a definition when it is first asked for and keeps at most `capacity`
// of them (0: no limit), dropping the least recently used on insertion; AgeOut drops those idle
// for the given number of ticks that nobody else holds.
//
// Get on a miss fetches the id's record through the manager; Pending answers Pending and stores
// nothing. A record the archive does not list gives a definition with the class defaults, stored
// and answered Ready like any other. An id outside the type's range (negative, or not below the
// manager's id limit) answers NotFound without a fetch. A record that is rejected (it ends before
// its end marker, or a decoder finds it malformed) answers NotFound, is reported once per id and
// stores nothing; one whose decoder answers Pending (it names a definition not available yet)
// answers Pending and is decoded again on a later Get. A hit costs one tree lookup and a list
// move, with no archive access and no allocation.
//
// Main thread only.
template <typename T>
class LruDefinitionCache final : public DefinitionCache<T> {
public:
    LruDefinitionCache(TypedDefinitionManager<T>* manager, uint32_t capacity)
        : m_manager(manager)
        , m_entries(capacity)
    {
    }

    [[nodiscard]] ArchiveStatus Load() override { return ArchiveStatus::Ready; }
    void Clear() override { m_entries.Clear(); }
    void AgeOut(uint32_t maxAge) override { m_entries.AgeOut(maxAge); }
    void SetCapacity(uint32_t entries) override { m_entries.SetCapacity(entries); }
    [[nodiscard]] bool IsLoaded() const override { return true; }
    [[nodiscard]] uint32_t LoadProgress() const override { return 0; }
    [[nodiscard]] SharedRef<T> EmptyRef(int32_t) override { return EmptyDefinitionRef<T>(); }

    [[nodiscard]] const SharedRef<T>* Get(int32_t id, ArchiveStatus* status) override
    {
        auto answer = [status](ArchiveStatus value) {
            if (status != nullptr)
                *status = value;
        };
        if (auto* entry = m_entries.Touch(id); entry != nullptr && entry->ref) {
            answer(ArchiveStatus::Ready);
            return &entry->ref;
        }
        if (id < 0 || uint32_t(id) >= m_manager->IdLimit()) {
            answer(ArchiveStatus::NotFound);
            return &EmptyDefinitionRef<T>();
        }
        DataBlockRef data;
        ArchiveStatus fetched = m_manager->FetchRecord(data, *m_manager->Archive(), uint32_t(id),
                                                       m_manager->RequestClass(), true);
        if (fetched == ArchiveStatus::Pending) {
            answer(ArchiveStatus::Pending);
            return &EmptyDefinitionRef<T>();
        }
        SharedRef<T> created = MakeDefinition<T>(m_manager, id);
        if (!created) {
            // No memory: nothing stored, ask again later.
            answer(ArchiveStatus::Pending);
            return &EmptyDefinitionRef<T>();
        }
        if (fetched == ArchiveStatus::Ready) {
            PacketBuffer record = PacketBuffer::View(data->Data(), data->Size());
            ArchiveStatus decoded = created->DecodeRecord(record);
            if (decoded != ArchiveStatus::Ready) {
                if (decoded == ArchiveStatus::NotFound)
                    ReportRejectedRecordOnce(m_reported, id, m_manager->Descriptor()->typeNumber, "malformed");
                answer(decoded);
                return &EmptyDefinitionRef<T>();
            }
        }
        created->PostDecode();
        ArchiveStatus accepted = m_manager->OnLoaded(created);
        answer(accepted);
        if (accepted != ArchiveStatus::Ready)
            return &EmptyDefinitionRef<T>();
        auto* stored = m_entries.Insert(id, created);
        if (stored == nullptr) {
            answer(ArchiveStatus::Pending);
            return &EmptyDefinitionRef<T>();
        }
        return &stored->ref;
    }

    [[nodiscard]] const OrderedLruCache<T>& Entries() const { return m_entries; }

private:
    TypedDefinitionManager<T>* m_manager;
    OrderedLruCache<T> m_entries;
    // Ids whose rejection has been reported, so that a caller polling each tick reports it once.
    std::set<int32_t> m_reported;
};

} // namespace hvn
