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

class DefinitionTypeManager;

template <typename T>
class TypedDefinitionManager;

// What became of one fetched record handed to the table.
enum class PreloadedRecordOutcome : uint8_t {
    Taken,      // decoded, accepted and stored
    NoMemory,   // no definition could be made: this Load call ends, the id is due again
    Malformed,  // the decoder found it malformed
    NotDecoded, // the decoder answered Pending
    Refused,    // the manager's hook refused it
};

// The part of the preloaded table that does not depend on the definition class: the walk over
// the ids in polled steps, their fetches, attempts and failures. The class's part decodes a
// fetched record and stores it (TakeRecord) and runs the manager's completion (LoadComplete).
// Compiled once, not once per definition class.
class PreloadedTableLoader {
public:
    static constexpr uint8_t kMaxAttempts = 8;

    using State = DefinitionLoadState;

    explicit PreloadedTableLoader(DefinitionTypeManager* manager)
        : m_typeManager(manager)
    {
    }
    PreloadedTableLoader(const PreloadedTableLoader&) = delete;
    PreloadedTableLoader& operator=(const PreloadedTableLoader&) = delete;

    [[nodiscard]] State GetState() const { return m_state; }
    [[nodiscard]] uint32_t EntryCount() const { return m_entryCount; }
    [[nodiscard]] const DefinitionData* Progress() const { return m_progress.get(); }

protected:
    ~PreloadedTableLoader() = default;

    // One polled loading step, called while the state is not Loaded (the table sized to the
    // manager's entry count before the first).
    [[nodiscard]] ArchiveStatus LoadSteps();
    // True for an id the table has settled as failed.
    [[nodiscard]] bool Failed(uint32_t id) const { return m_failed.Data()[id] != 0; }
    [[nodiscard]] uint32_t Finished() const { return m_finished; }

    virtual PreloadedRecordOutcome TakeRecord(uint32_t id, const DataBlockRef& data) = 0;
    virtual void LoadComplete() = 0;

private:
    // One attempt at a due id; false ends this Load call (the id was fetched but not taken).
    bool LoadOne(uint32_t id);
    // Counts one failed attempt; true when the id has now been settled as failed.
    bool CountFailure(uint32_t id, const char* why);
    void Settle(uint32_t id, const char* why);

    DefinitionTypeManager* m_typeManager;
    State m_state = State::NotStarted;
    uint32_t m_finished = 0;
    uint32_t m_entryCount = 0;
    std::unique_ptr<DefinitionData> m_progress;
    // Failed attempts per id while loading; the failed flags stay for Get.
    Vector<uint8_t> m_attempts;
    Vector<uint8_t> m_failed;
};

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
class PreloadedDefinitionTable final : public DefinitionCache<T>, public PreloadedTableLoader {
public:
    explicit PreloadedDefinitionTable(TypedDefinitionManager<T>* manager)
        : PreloadedTableLoader(manager)
        , m_manager(manager)
    {
    }

    [[nodiscard]] ArchiveStatus Load() override
    {
        if (GetState() == State::Loaded)
            return ArchiveStatus::Ready;
        if (GetState() == State::NotStarted) {
            m_entries.Clear();
            m_entries.AppendZeros(m_manager->EntryCount());
        }
        return LoadSteps();
    }

    void Clear() override {}
    void AgeOut(uint32_t) override {}
    void SetCapacity(uint32_t) override {}
    [[nodiscard]] bool IsLoaded() const override { return GetState() == State::Loaded; }
    [[nodiscard]] uint32_t LoadProgress() const override { return Finished(); }
    [[nodiscard]] SharedRef<T> EmptyRef(int32_t) override { return EmptyDefinitionRef<T>(); }

    [[nodiscard]] const SharedRef<T>* Get(int32_t id, ArchiveStatus* status) override
    {
        auto answer = [status](ArchiveStatus value) {
            if (status != nullptr)
                *status = value;
        };
        if (GetState() == State::NotStarted) {
            answer(ArchiveStatus::Pending);
            return &EmptyDefinitionRef<T>();
        }
        if (id < 0 || uint32_t(id) >= EntryCount() || Failed(uint32_t(id))) {
            answer(ArchiveStatus::NotFound);
            return &EmptyDefinitionRef<T>();
        }
        answer(GetState() == State::Loaded ? ArchiveStatus::Ready : ArchiveStatus::Pending);
        return &m_entries.Data()[id];
    }

private:
    PreloadedRecordOutcome TakeRecord(uint32_t id, const DataBlockRef& data) override
    {
        SharedRef<T> created = MakeDefinition<T>(m_manager, int32_t(id));
        if (!created)
            return PreloadedRecordOutcome::NoMemory;
        PacketBuffer record = PacketBuffer::View(data->Data(), data->Size());
        ArchiveStatus decoded = created->DecodeRecord(record);
        if (decoded == ArchiveStatus::NotFound)
            return PreloadedRecordOutcome::Malformed;
        if (decoded != ArchiveStatus::Ready)
            return PreloadedRecordOutcome::NotDecoded;
        created->PostDecode();
        if (m_manager->OnLoaded(created) != ArchiveStatus::Ready)
            return PreloadedRecordOutcome::Refused;
        m_entries.Data()[id] = std::move(created);
        return PreloadedRecordOutcome::Taken;
    }

    void LoadComplete() override { m_manager->OnLoadComplete(); }

    TypedDefinitionManager<T>* m_manager;
    Vector<SharedRef<T>> m_entries;
};

} // namespace hvn
