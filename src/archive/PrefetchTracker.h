#pragma once

#include "archive/DownloadRate.h"
#include "archive/PrefetchProgress.h"

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace hvn {

struct ArchiveHandle;
class ArchiveHandleTable;
class PrefetchSource;

// Fills the disk cache in the background while the player is outside the game world: walks
// every prefetchable archive group by group, asks the store to make sure each group is on disk
// (low priority, never urgent), keeps at most the in-flight limit of groups outstanding,
// measures the download rate and reports a progress percentage for the loading interfaces.
//
// States: 0 waiting for the indexes (totals and weights are computed), 1 counting each archive's
// missing groups as its cache file becomes ready, 2 choosing the next group, 3 requesting groups
// up to the limit, 4 draining the groups in flight, 5 finished (until a restart).
//
// Main thread only.
class PrefetchTracker {
public:
    using Clock = std::function<uint64_t()>;

    static constexpr int32_t DefaultInFlightLimit = 500;

    // The archive list is taken once: the registered handles that carry their own request class
    // and whose class is not 3, ordered by class (class 0 first, then by archive id). `clock`
    // answers milliseconds on a steady clock; by default the process's steady clock.
    PrefetchTracker(PrefetchSource& source, ArchiveHandleTable& handles, Clock clock = {});

    // One step; the application's tick calls it while the prefetch may run.
    void Update();
    // Advances the walk to the next group; false when it must wait or the walk is over.
    [[nodiscard]] bool NextGroup();
    // Percent: 0..10 while the archives are counted, then 10..100 as their groups are done.
    [[nodiscard]] float Progress() const;
    // Starts the walk over: state 0, positions -1, nothing completed.
    void Restart();

    // 0 stops the prefetch from doing anything (in game).
    void SetInFlightLimit(int32_t limit) { m_inFlightLimit = limit; }
    [[nodiscard]] int32_t InFlightLimit() const { return m_inFlightLimit; }
    // Scripts may hold the walk back; counting and draining go on.
    void SetAllowed(bool allowed) { m_allowed = allowed; }
    [[nodiscard]] bool Allowed() const { return m_allowed; }

    [[nodiscard]] int32_t State() const { return m_state; }
    // MiB per second; scripts show it as KiB per second (x 1024).
    [[nodiscard]] float Rate() const { return m_rate.MibPerSecond(); }
    // The tracker's clock when the rate's current window began.
    [[nodiscard]] uint64_t RateWindowStartMs() const { return m_rate.WindowStartMs(); }
    [[nodiscard]] std::span<const PrefetchRecord> Records() const { return m_records; }
    [[nodiscard]] std::span<ArchiveHandle* const> Archives() const { return m_archives; }
    [[nodiscard]] size_t InFlightCount() const { return m_inFlight.size(); }
    [[nodiscard]] int32_t TotalGroups() const { return m_totalGroups; }
    [[nodiscard]] int32_t CompletedGroups() const { return m_completedGroups; }
    [[nodiscard]] uint64_t TotalSize() const { return m_totalSize; }
    [[nodiscard]] uint64_t FinishedSize() const { return m_finishedSize; }
    [[nodiscard]] int32_t CurrentPosition() const { return m_position; }

    // The size the master index gives an archive, or its override when that is set; an archive
    // takes part in the walk when the master index gives it a size and an override, if any, is
    // at least that size.
    [[nodiscard]] static uint64_t ArchiveSize(const ArchiveHandle& handle);
    [[nodiscard]] static bool TakesPart(const ArchiveHandle& handle);

private:
    struct InFlight {
        ArchiveHandle* handle;
        uint32_t group;
        int32_t position; // index into the archive list and the records
        bool sent;
    };

    void PollInFlight();
    // State 0: false while an index is still to come.
    [[nodiscard]] bool ComputeTotals();
    // State 1: false while an archive's cache file is not ready.
    [[nodiscard]] bool CountMissingGroups();
    [[nodiscard]] int32_t FirstWalkedArchive();
    void RequestGroups();
    void Finish();

    PrefetchSource& m_source;
    std::vector<ArchiveHandle*> m_archives;
    int32_t m_inFlightLimit { 0 };
    int32_t m_position { -1 };
    // A copy of the current archive's group ids, so that an index replaced under the walk
    // cannot leave it reading freed memory.
    std::vector<uint32_t> m_groups;
    bool m_hasGroupList { false };
    int32_t m_groupPosition { -1 };
    std::vector<InFlight> m_inFlight;
    uint64_t m_totalSize { 0 };
    uint64_t m_finishedSize { 0 };
    DownloadRate m_rate;
    std::vector<PrefetchRecord> m_records;
    int32_t m_state { 0 };
    int32_t m_totalGroups { 0 };
    int32_t m_completedGroups { 0 };
    bool m_allowed { true };
    Clock m_clock;
};

} // namespace hvn
