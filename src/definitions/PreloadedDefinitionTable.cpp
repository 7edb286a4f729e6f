/*
 * Drives the loading of a whole definition type over repeated calls. The first call that gets the
 * index sizes the per-id bookkeeping; every later call passes over the ids from 0, and each due id
 * is fetched and handed to the derived class through TakeRecord. An id counts as finished when it
 * is unlisted, taken or settled as failed, and the load completes once the finished count reaches
 * the entry count.
 */
#include "definitions/PreloadedDefinitionTable.h"

#include "definitions/DefinitionTypeManager.h"

namespace hvn {

ArchiveStatus PreloadedTableLoader::LoadSteps()
{
    const uint32_t n = m_typeManager->EntryCount();
    ArchiveHandle& archive = *m_typeManager->Archive();
    RecordSource& source = *m_typeManager->Source();
    if (m_state == State::NotStarted) {
        m_entryCount = n;
        ArchiveStatus index = source.RequireIndex(archive);
        // The state is still NotStarted here, so the next call repeats the setup from the top.
        if (index != ArchiveStatus::Ready)
            return index;
        m_progress = std::make_unique<DefinitionData>(n);
        m_attempts.Clear();
        m_attempts.AppendZeros(n);
        m_failed.Clear();
        m_failed.AppendZeros(n);
        for (uint32_t id = 0; id < n; ++id) {
            if (source.FileExists(archive, m_typeManager->GroupOf(id), m_typeManager->FileOf(id)))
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
    // Runs while the state is still Loading, so GetState does not report Loaded until the hook has
    // returned.
    LoadComplete();
    m_state = State::Loaded;
    m_progress.reset();
    m_attempts.Clear();
    return ArchiveStatus::Ready;
}

bool PreloadedTableLoader::LoadOne(uint32_t id)
{
    DataBlockRef data;
    ArchiveStatus fetched =
        m_typeManager->FetchRecord(data, *m_typeManager->Archive(), id, m_typeManager->RequestClass(), true);
    if (fetched != ArchiveStatus::Ready) {
        // Only NotFound uses up an attempt. Pending, or a NotFound with attempts left, puts the id
        // back to waiting and the pass goes on to the next id.
        if (fetched == ArchiveStatus::NotFound && CountFailure(id, "not in its group"))
            return true;
        m_progress->SetWaiting(id);
        return true;
    }
    switch (TakeRecord(id, data)) {
    case PreloadedRecordOutcome::Taken:
        ++m_finished;
        m_progress->SetMark(id, DefinitionData::Done);
        return true;
    case PreloadedRecordOutcome::NoMemory:
        return false;
    case PreloadedRecordOutcome::Malformed:
        Settle(id, "malformed");
        return true;
    case PreloadedRecordOutcome::NotDecoded:
        return CountFailure(id, "never decoded");
    case PreloadedRecordOutcome::Refused:
        return CountFailure(id, "refused");
    }
    return false;
}

bool PreloadedTableLoader::CountFailure(uint32_t id, const char* why)
{
    // With a limit of 8, failures one to seven answer false and the eighth settles the id.
    if (++m_attempts.Data()[id] < kMaxAttempts)
        return false;
    Settle(id, why);
    return true;
}

void PreloadedTableLoader::Settle(uint32_t id, const char* why)
{
    Report(nullptr, __FILE__, __LINE__, "Definition record %u of type %d left out: %s", id,
           m_typeManager->Descriptor()->typeNumber, why);
    m_failed.Data()[id] = 1;
    ++m_finished;
    m_progress->SetMark(id, DefinitionData::Done);
}

} // namespace hvn
