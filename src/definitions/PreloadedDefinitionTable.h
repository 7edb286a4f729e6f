#pragma once

#include "archive/ArchiveHandle.h"
#include "core/PacketBuffer.h"
#include "core/ReportHook.h"
#include "core/Vector.h"
#include "definitions/DefinitionCache.h"
#include "definitions/DefinitionData.h"
#include "definitions/DefinitionFactory.h"
#include "definitions/RecordSource.h"

#include <cstdint>
#include <memory>

namespace hvn {

template <typename T>
class TypedDefinitionManager;

// The cache that loads every definition of its type in polled Load steps and then serves them
// from a plain table: no eviction, no archive access after loading.
//
// The first Load that finds the archive index ready marks every id whose file the index lists;
// each Load then walks the ids in ascending order and fetches those that are due. A fetch that
// answers Pending makes the id wait (DefinitionData's countdown) and is retried without limit, as
// the data is on its way. A listed id that keeps failing otherwise (the fetch answers NotFound,
// the decoder answers Pending, or the manager's hook refuses it) is retried up to kMaxAttempts
// times and then settled as failed, so that one bad record cannot hold the whole type back; a
// record that is malformed is settled as failed at once. Failures are reported once per id.
//
// Get: before loading Pending and the empty reference; while loading Pending and the id's element
// (empty until stored); after loading Ready and the element, which is empty for an id whose file
// is absent. An id outside the table, or one that failed, answers NotFound and the empty
// reference. The elements never move once the first Load has sized the table.
//
// Main thread only.
template <typename T>
class PreloadedDefinitionTable final : public DefinitionCache<T> {
public:
    static constexpr uint8_t kMaxAttempts = 8;

    enum class State : int32_t { NotStarted = 0, Loading = 1, Loaded = 2 };

    explicit PreloadedDefinitionTable(TypedDefinitionManager<T>* manager) : m_manager(manager) {}

    [[nodiscard]] ArchiveStatus Load() override
    {
        if (m_state == State::Loaded)
            return ArchiveStatus::Ready;
        const uint32_t n = m_manager->EntryCount();
        ArchiveHandle& archive = *m_manager->Archive();
        RecordSource& source = *m_manager->Source();
        if (m_state == State::NotStarted) {
            m_entries.Clear();
            m_entries.AppendZeros(n);
            m_entryCount = n;
            ArchiveStatus index = source.RequireIndex(archive);
            if (index != ArchiveStatus::Ready)
                return index;
            m_progress = std::make_unique<DefinitionData>(n);
            m_attempts.Clear();
            m_attempts.AppendZeros(n);
            m_failed.Clear();
            m_failed.AppendZeros(n);
            for (uint32_t id = 0; id < n; ++id) {
                if (source.FileExists(archive, m_manager->GroupOf(id), m_manager->FileOf(id)))
                    m_progress->SetMark(id, DefinitionData::Listed);
                else
                    ++m_finished;
            }
            m_state = State::Loading;
        }
        ArchiveStatus index = source.RequireIndex(archive);
        if (index != ArchiveStatus::Ready)
            return index;
        for (uint32_t id = 0; id < m_entryCount; ++id) {
            if (!m_progress->PollUpdateCountdown(id))
                continue;
            if (!LoadOne(id))
                return ArchiveStatus::Pending;
        }
        if (m_finished < m_entryCount)
            return ArchiveStatus::Pending;
        m_manager->OnLoadComplete();
        m_state = State::Loaded;
        m_progress.reset();
        m_attempts.Clear();
        return ArchiveStatus::Ready;
    }

    void Clear() override {}
    void AgeOut(uint32_t) override {}
    void SetCapacity(uint32_t) override {}
    [[nodiscard]] bool IsLoaded() const override { return m_state == State::Loaded; }
    [[nodiscard]] uint32_t LoadProgress() const override { return m_finished; }
    [[nodiscard]] SharedRef<T> EmptyRef(int32_t) override { return EmptyDefinitionRef<T>(); }

    [[nodiscard]] const SharedRef<T>* Get(int32_t id, ArchiveStatus* status) override
    {
        auto answer = [status](ArchiveStatus value) {
            if (status != nullptr)
                *status = value;
        };
        if (m_state == State::NotStarted) {
            answer(ArchiveStatus::Pending);
            return &EmptyDefinitionRef<T>();
        }
        if (id < 0 || uint32_t(id) >= m_entryCount || m_failed.Data()[id] != 0) {
            answer(ArchiveStatus::NotFound);
            return &EmptyDefinitionRef<T>();
        }
        answer(m_state == State::Loaded ? ArchiveStatus::Ready : ArchiveStatus::Pending);
        return &m_entries.Data()[id];
    }

    [[nodiscard]] State GetState() const { return m_state; }
    [[nodiscard]] uint32_t EntryCount() const { return m_entryCount; }
    [[nodiscard]] const DefinitionData* Progress() const { return m_progress.get(); }

private:
    // One attempt at a due id; false ends this Load call (the id was fetched but not taken).
    bool LoadOne(uint32_t id)
    {
        DataBlockRef data;
        ArchiveStatus fetched =
            m_manager->FetchRecord(data, *m_manager->Archive(), id, m_manager->RequestClass(), true);
        if (fetched != ArchiveStatus::Ready) {
            if (fetched == ArchiveStatus::NotFound && CountFailure(id, "not in its group"))
                return true;
            m_progress->SetWaiting(id);
            return true;
        }
        SharedRef<T> created = MakeDefinition<T>(m_manager, int32_t(id));
        if (!created)
            return false;
        PacketBuffer record = PacketBuffer::View(data->Data(), data->Size());
        ArchiveStatus decoded = created->DecodeRecord(record);
        if (decoded == ArchiveStatus::NotFound) {
            Settle(id, "malformed");
            return true;
        }
        if (decoded != ArchiveStatus::Ready)
            return CountFailure(id, "never decoded");
        created->PostDecode();
        if (m_manager->OnLoaded(created) != ArchiveStatus::Ready)
            return CountFailure(id, "refused");
        m_entries.Data()[id] = std::move(created);
        ++m_finished;
        m_progress->SetMark(id, DefinitionData::Done);
        return true;
    }

    // Counts one failed attempt; true when the id has now been settled as failed.
    bool CountFailure(uint32_t id, const char* why)
    {
        if (++m_attempts.Data()[id] < kMaxAttempts)
            return false;
        Settle(id, why);
        return true;
    }

    void Settle(uint32_t id, const char* why)
    {
        Report(nullptr, __FILE__, __LINE__, "Definition record %u of type %d left out: %s", id,
               m_manager->Descriptor()->typeNumber, why);
        m_failed.Data()[id] = 1;
        ++m_finished;
        m_progress->SetMark(id, DefinitionData::Done);
    }

    TypedDefinitionManager<T>* m_manager;
    State m_state = State::NotStarted;
    uint32_t m_finished = 0;
    uint32_t m_entryCount = 0;
    Vector<SharedRef<T>> m_entries;
    std::unique_ptr<DefinitionData> m_progress;
    // Failed attempts per id while loading; the failed flags stay for Get.
    Vector<uint8_t> m_attempts;
    Vector<uint8_t> m_failed;
};

} // namespace hvn
