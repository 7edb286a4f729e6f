/*
 * Walks the archives in request class order and has the source bring each of their groups into the
 * disk cache, a bounded number at a time. Update drives a state machine: it sums sizes and group
 * counts, counts what the cache lacks, then alternates between choosing a group and requesting it
 * until the list runs out and the requests in flight settle. A step that has to wait returns false
 * and keeps its place, so the next Update resumes there. m_archives and m_records run in parallel,
 * and one position indexes both.
 */
#include "archive/PrefetchTracker.h"

#include "archive/ArchiveHandle.h"
#include "archive/PrefetchSource.h"
#include "core/Clock.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace hvn {

PrefetchTracker::PrefetchTracker(PrefetchSource& source, ArchiveHandleTable& handles, Clock clock)
    : m_source(source)
    , m_clock(clock ? std::move(clock) : Clock(MonotonicMilliseconds))
{
    for (uint32_t id = 0; id < handles.SlotCount(); ++id) {
        ArchiveHandle* handle = handles.Find(id);
        if (handle && handle->ownClass && handle->requestClass != 3)
            m_archives.push_back(handle);
    }
    // Slots were visited by rising id and the sort is stable, so archives of one class stay in id
    // order.
    std::stable_sort(m_archives.begin(), m_archives.end(),
                     [](const ArchiveHandle* a, const ArchiveHandle* b) { return a->requestClass < b->requestClass; });
    m_records.resize(m_archives.size());
}

uint64_t PrefetchTracker::ArchiveSize(const ArchiveHandle& handle)
{
    if (handle.archiveSize == 0)
        return 0;
    return handle.sizeOverride != 0 ? handle.sizeOverride : handle.archiveSize;
}

// With a size of 500, an override of 800 takes part and counts as 800, while an override of 300
// keeps the archive out of the walk.
bool PrefetchTracker::TakesPart(const ArchiveHandle& handle)
{
    return handle.archiveSize != 0 && (handle.sizeOverride == 0 || handle.sizeOverride >= handle.archiveSize);
}

// m_hasGroupList needs no reset here, since Update clears it before the walk enters state 2 again.
void PrefetchTracker::Restart()
{
    m_state = 0;
    m_position = -1;
    m_groupPosition = -1;
    m_finishedSize = 0;
    m_completedGroups = 0;
    for (PrefetchRecord& record : m_records)
        record.groupsDone = 0;
}

float PrefetchTracker::Progress() const
{
    return PrefetchPercent(m_state, m_position, m_archives.size(), m_records);
}

void PrefetchTracker::Update()
{
    // States 0 and 1 run even while the walk is not allowed. From state 2 on, a tracker that is
    // not allowed returns here, before it polls anything.
    if (m_inFlightLimit == 0 || m_state == 5 || (m_state > 1 && !m_allowed))
        return;

    // Polled before the limit is checked, so places freed by settled groups can be filled in the
    // same step.
    PollInFlight();
    m_rate.Update(m_clock(), m_source.HasConnection(), m_source.ReceivedBytes());

    if (m_state == 4) {
        if (m_inFlight.empty())
            Finish();
        return;
    }
    // Compared as signed 64-bit, so a negative limit reads as already full instead of turning into
    // a huge unsigned number.
    if (int64_t(m_inFlight.size()) >= m_inFlightLimit)
        return;

    if (m_state == 0) {
        if (!ComputeTotals())
            return;
        m_state = 1;
    }
    if (m_state == 1) {
        if (!CountMissingGroups())
            return;
        const int32_t first = FirstWalkedArchive();
        if (first < 0) {
            // Nothing is left to walk: what is in flight settles and the walk ends.
            m_state = 4;
            return;
        }
        m_position = first;
        m_hasGroupList = false;
        m_state = 2;
        // Asked after the state becomes 2, because below that Progress reports the share of
        // archives counted. A value of 100 means the cache already holds everything that was
        // weighed, so the walk is skipped.
        const float progress = Progress();
        if (progress == 100.0f || std::isnan(progress)) {
            m_state = 4;
            return;
        }
        // The test at the top let this step in under state 0 or 1, so the permission has to be
        // checked again before the first request.
        if (!m_allowed)
            return;
    }
    if (m_state == 2) {
        if (!NextGroup())
            return;
        m_state = 3;
    }
    if (m_state == 3)
        RequestGroups();
}

// Asks for each outstanding group again; any answer but Pending settles it. A group that fails
// therefore also counts as done and cannot hold up the walk.
void PrefetchTracker::PollInFlight()
{
    // Settled entries are dropped in place, keeping the order of the rest.
    size_t kept = 0;
    for (size_t i = 0; i < m_inFlight.size(); ++i) {
        InFlight entry = m_inFlight[i];
        bool sent = false;
        if (m_source.PrefetchGroup(*entry.handle, entry.group, sent) == ArchiveStatus::Pending) {
            // Remembered across polls, as the network request may go out on any one of the calls
            // and missingFetched counts only groups that caused one.
            entry.sent = entry.sent || sent;
            m_inFlight[kept++] = entry;
            continue;
        }
        PrefetchRecord& record = m_records[size_t(entry.position)];
        ++record.groupsDone;
        if (entry.sent && record.missingGroups != 0)
            ++record.missingFetched;
        ++m_completedGroups;
    }
    m_inFlight.resize(kept);
}

bool PrefetchTracker::ComputeTotals()
{
    if (!m_source.HasMasterIndex())
        return false;
    // Cleared on each attempt, because an index still pending ends the loop halfway and the next
    // call adds up from the first archive again.
    m_totalSize = 0;
    m_totalGroups = 0;
    for (size_t i = 0; i < m_archives.size(); ++i) {
        ArchiveHandle& handle = *m_archives[i];
        const ArchiveStatus status = m_source.RequireIndex(handle);
        if (status == ArchiveStatus::Pending)
            return false;
        // An archive the master index does not list has no index and no groups to walk.
        const uint32_t groupCount = status == ArchiveStatus::Ready ? uint32_t(m_source.GroupIds(handle.archiveId).size()) : 0;
        const int64_t indexSize = status == ArchiveStatus::Ready ? m_source.IndexTotalSize(handle.archiveId) : 0;
        m_totalGroups += int32_t(groupCount);
        m_totalSize += ArchiveSize(handle);
        PrefetchRecord& record = m_records[i];
        record.groupCount = groupCount;
        record.size = indexSize > 0 ? uint64_t(indexSize) : ArchiveSize(handle);
        record.enabled = handle.prefetchEnabled;
    }
    AssignPrefetchWeights(m_records);
    m_rate.Reset();
    return true;
}

// Resumes after m_position, which moves on only once an archive's cache is ready, so no archive is
// counted twice. Progress reads the same position to show how many are counted.
bool PrefetchTracker::CountMissingGroups()
{
    for (int32_t position = m_position + 1; position < int32_t(m_archives.size()); ++position) {
        const ArchiveHandle& handle = *m_archives[size_t(position)];
        if (!m_source.CacheReady(handle.archiveId))
            return false;
        m_position = position;
        if (!TakesPart(handle))
            continue;
        uint32_t missing = 0;
        for (uint32_t group : m_source.GroupIds(handle.archiveId))
            if (m_source.CacheState(handle.archiveId, group) == GroupCacheState::Missing)
                ++missing;
        m_source.SetMissingCount(handle.archiveId, int32_t(missing));
        PrefetchRecord& record = m_records[size_t(position)];
        // Capped so the unsigned subtraction cannot wrap if the index now lists more groups than
        // were recorded. With 10 groups and 3 missing, groupsDone starts at 7.
        const uint32_t counted = std::min(record.groupCount, missing);
        record.groupsDone = record.groupCount - counted;
        record.missingGroups = counted;
        m_completedGroups += int32_t(record.groupsDone);
    }
    return true;
}

int32_t PrefetchTracker::FirstWalkedArchive()
{
    for (size_t i = 0; i < m_archives.size(); ++i) {
        const ArchiveHandle& handle = *m_archives[i];
        if (!m_source.CacheReady(handle.archiveId))
            return -1;
        if (handle.prefetchEnabled && TakesPart(handle))
            return int32_t(i);
    }
    return -1;
}

// Needs m_position and m_groupPosition to name a valid group, which holds in state 3 because it is
// entered only after NextGroup returned true.
void PrefetchTracker::RequestGroups()
{
    while (true) {
        ArchiveHandle& handle = *m_archives[size_t(m_position)];
        const uint32_t group = m_groups[size_t(m_groupPosition)];
        bool sent = false;
        // Only a Pending group is tracked. One already in the cache was included in groupsDone
        // when the missing groups were counted.
        if (m_source.PrefetchGroup(handle, group, sent) == ArchiveStatus::Pending)
            m_inFlight.push_back({ &handle, group, m_position, sent });
        // The current group is used up, so a later Update must begin with NextGroup. This has to
        // precede the call below, which may set state 4.
        m_state = 2;
        if (int64_t(m_inFlight.size()) >= m_inFlightLimit || !NextGroup())
            return;
        m_state = 3;
    }
}

bool PrefetchTracker::NextGroup()
{
    if (m_position < 0 || m_position >= int32_t(m_archives.size()))
        return false;
    while (true) {
        if (m_hasGroupList) {
            ++m_groupPosition;
        } else {
            ArchiveHandle& handle = *m_archives[size_t(m_position)];
            const ArchiveStatus status = m_source.RequireIndex(handle);
            if (status == ArchiveStatus::Pending)
                return false;
            m_groups.clear();
            if (status == ArchiveStatus::Ready) {
                const std::span<const uint32_t> ids = m_source.GroupIds(handle.archiveId);
                m_groups.assign(ids.begin(), ids.end());
            }
            m_hasGroupList = true;
            m_groupPosition = 0;
        }
        if (m_groupPosition < int32_t(m_groups.size()))
            return true;

        // This archive is done: move on to the next one that is enabled and walked.
        bool found = false;
        while (m_position + 1 < int32_t(m_archives.size())) {
            const ArchiveHandle& next = *m_archives[size_t(m_position + 1)];
            // While waiting here, m_groupPosition stays past the end of the old list, so the next
            // call comes straight back to this search. Archives skipped so far are not looked at
            // again.
            if (!m_source.CacheReady(next.archiveId))
                return false;
            ++m_position;
            if (next.prefetchEnabled && TakesPart(next)) {
                found = true;
                break;
            }
        }
        if (!found) {
            m_state = 4;
            return false;
        }
        // Makes the next turn of the loop load the new archive's groups; an empty list simply
        // moves the search on.
        m_hasGroupList = false;
    }
}

// Sets the counters to their totals, since groups that never went through m_inFlight were not
// added one by one. Disabled records keep their own counts.
void PrefetchTracker::Finish()
{
    m_completedGroups = m_totalGroups;
    m_finishedSize = m_totalSize;
    for (PrefetchRecord& record : m_records) {
        if (!record.enabled)
            continue;
        record.groupsDone = record.groupCount;
        record.missingFetched = record.missingGroups;
    }
    m_state = 5;
}

} // namespace hvn
