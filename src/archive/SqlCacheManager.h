#pragma once

// The on-disk archive cache: one database per archive (main and core files), the request lists,
// the per-archive group states and the one thread, "SQLCache-1", that alone works on the files.
// The main thread queues reads and writes and drains the results; it never touches a database.
//
// Queue*, TakeResults, SetArchive*, Start, Stop and DeleteCacheFiles: main thread. Group states,
// counts and flags: any thread. The database records and the methods they call back are private
// to the cache thread.

#include "archive/ArchiveCacheDatabase.h"
#include "archive/ArchiveClaim.h"
#include "archive/ArchiveIndex.h"
#include "archive/ArchiveLimits.h"
#include "archive/RowDecoderPool.h"
#include "archive/SqlCacheRequest.h"
#include "core/String.h"
#include "core/WakeSignal.h"
#include "storage/UserPaths.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace hvn {

// The process's monotonic milliseconds, signed for the cache's deadline arithmetic.
[[nodiscard]] int64_t CacheClockMs();

// Group state bytes.
enum class GroupCacheState : uint8_t {
    Unknown = 0,
    Current = 1,
    Missing = 2,
    Busy = 3,
};

// Whole-archive scan states.
enum class ScanState : int32_t {
    None = 0,
    LoadRequested = 1,
    CheckRequested = 2,
    LoadDone = 3,
    CheckDone = 4,
};

class SqlCacheManager final : public FolderListener {
public:
    static constexpr uint32_t kListCapacity = 9999;
    // Emptied request nodes kept for the next requests, at most: a steady stream of groups then
    // queues without taking a list node from the heap for each one.
    static constexpr uint32_t kSpareNodes = 256;
    // Reads of one archive served in one turn of the thread, the archive claimed throughout
    // (a read of another archive or more urgent work still ends the turn early). Each turn ends
    // waiting for its last rows to decode, so a warm start of a few hundred rows wants few turns.
    static constexpr uint32_t kReadBatch = 256;
    // Helper threads that decode a read batch beside the cache thread, at most.
    static constexpr uint32_t kDecodeHelpers = 6;
    // A batch whose rows decode to less than this (as their headers tell) is decoded on the cache
    // thread alone: the hand-over to the helpers would cost more than the inflating.
    static constexpr size_t kParallelDecodeBytes = 256 * 1024;
    // Rows a read batch keeps copied out and waiting for a helper, at most: past that the cache
    // thread decodes one itself before it reads on, so that the copies and the blocks they decode
    // to stay few enough to be recycled instead of each taking fresh memory.
    static constexpr uint32_t kStagedAhead = 8;
    // Writes whose rows are compressed together on the helpers, at most.
    static constexpr size_t kParallelBuildRows = 16;
    // A whole-archive load decodes its rows in runs of at most this many rows or decoded bytes.
    static constexpr size_t kLoadRun = 2048;
    static constexpr size_t kLoadRunBytes = 16 * 1024 * 1024;
    static constexpr uint32_t kThreadNumber = 1;
    static constexpr int64_t kIdleCloseMs = 750;
    static constexpr int64_t kVerificationHoldOffMs = 2000;
    static constexpr int64_t kVacuumDelayMs = 15000;
    static constexpr uint32_t kVacuumFreePercent = 4;

    // `cacheFolder` holds the folder named `cacheName` that holds the files. `soleInstance` is
    // false when another client instance runs: that one then never verifies or vacuums.
    SqlCacheManager(String cacheFolder, String cacheName, bool soleInstance);
    ~SqlCacheManager();
    SqlCacheManager(const SqlCacheManager&) = delete;
    SqlCacheManager& operator=(const SqlCacheManager&) = delete;

    // Registers an archive before Start: its group count from the master index, its row form and
    // whether it has translated files in the language folders. Main thread.
    void RegisterArchive(uint32_t archive, uint32_t groupCount, int32_t rowForm, bool translated);
    // A new master index while the thread runs: the archive's group state table gets room for
    // `groupCount` groups (every state unknown) and its missing count starts again at 0. The
    // archive's other registered values stay, since the thread reads them without a lock. Main
    // thread.
    void ResizeGroupStates(uint32_t archive, uint32_t groupCount);
    [[nodiscard]] bool IsRegistered(uint32_t archive) const { return archive < ArchiveCount && archives_[archive].registered; }
    // The language code of the current locale; "en" keeps every file in the cache directory.
    void SetLanguage(String code);
    // Publishes the archive's current index (null forgets it); whole-archive scans, verification
    // and the unpacking of container rows read it. Main thread.
    void SetArchiveIndex(uint32_t archive, std::shared_ptr<const ArchiveIndex> index);

    // Housekeeping of the cache folder, then starts the thread; nothing while it runs.
    void Start();
    // Stops the thread and joins it.
    void Stop();
    // Waits until every queued request has been worked off (writes that arrived from the network
    // included, the one the thread holds finished), at most `timeoutMs`; false when work remained. Main thread, before Stop at
    // shutdown, so that a clean exit keeps what was downloaded.
    bool WaitUntilIdle(int64_t timeoutMs);
    // Stops, deletes every main file, starts again. Core files survive.
    void DeleteCacheFiles();

    // Queues a read of a group (or the index row, group -1) with the expected version and CRC.
    void QueueRead(uint32_t archive, int32_t group, uint32_t version, uint32_t crc, int32_t form,
                   uint32_t requestClass, bool networkFallback, bool useCore);
    // Queues a write of data that arrived from the network (the index row uses row form 1).
    // `rowReady` says the bytes are already the zlib row of row form 1 (built around the
    // container's own deflate data), which is stored without compressing anything.
    void QueueWrite(uint32_t archive, int32_t group, DataBlockRef data, uint32_t crc, uint32_t version, int32_t form,
                    bool rowReady = false);
    // The same for bytes that `owner` keeps alive until the write is done (or dropped): the
    // caller hands them over without a copy.
    void QueueWrite(uint32_t archive, int32_t group, std::shared_ptr<const void> owner, std::span<const uint8_t> bytes,
                    uint32_t crc, uint32_t version, int32_t form, bool rowReady = false);
    // Asks for a whole-archive load (every current group is posted) or check (states only) of an
    // archive in scan state None (a load also replaces a pending or finished check). The
    // archive's index must have been published first; false when it has not or a scan was
    // already asked for.
    bool RequestScan(uint32_t archive, ScanState state);
    // Moves a finished load to delivered. Main thread.
    void FinishLoad(uint32_t archive);

    // Swaps out every result posted since the last call. Main thread.
    [[nodiscard]] std::vector<SqlCacheResult> TakeResults();

    [[nodiscard]] GroupCacheState StateOf(uint32_t archive, int32_t group);
    [[nodiscard]] int32_t MissingCount(uint32_t archive);
    // The background prefetch stores the count it made from the group states. Main thread.
    void SetMissingCount(uint32_t archive, int32_t missing);
    [[nodiscard]] ScanState ScanStateOf(uint32_t archive) const;
    // Whether the archive's main file is open and verified: it has been opened since the thread
    // started, no verification of it is due and no whole-archive scan is waiting, so its group
    // states are as complete as they will get. Idle closing does not undo it. A file that already
    // existed is verified once after its first opening in a run, so that groups nobody has asked
    // for yet read as missing or current rather than unknown. Any thread.
    [[nodiscard]] bool IsOpenAndVerified(uint32_t archive);
    // Whether Start found a core cache file for the archive. Main thread.
    [[nodiscard]] bool HasCoreFile(uint32_t archive) const { return archive < ArchiveCount && archives_[archive].hasCoreFile; }
    // Forgets every whole-archive scan and the loads they counted; while the thread is stopped.
    void ResetScans();
    [[nodiscard]] bool IsRunning() const { return runningCount_.load(std::memory_order_acquire) > 0; }
    // The bucket pools the cache thread registered at its start (0 before the first start or
    // when the registration failed), for diagnostics.
    [[nodiscard]] uint32_t ThreadPools() const { return m_threadPools.load(std::memory_order_acquire); }
    [[nodiscard]] int32_t OpenCount() const { return openCount_.load(std::memory_order_relaxed); }
    [[nodiscard]] String CacheDirectory();
    [[nodiscard]] std::shared_ptr<const ArchiveIndex> IndexOf(uint32_t archive);

    // Tests shorten the quiet time that must pass before a vacuum; set before Start.
    void SetVacuumDelayMs(int64_t milliseconds)
    {
        vacuumDelayMs_ = milliseconds;
        nextVacuumCheck_.store(CacheClockMs() + milliseconds, std::memory_order_relaxed);
    }
    [[nodiscard]] uint64_t TotalSize() const { return totalSize_.load(std::memory_order_relaxed); }
    // The requests queued since the last call; the disk-cache overlay samples it.
    [[nodiscard]] uint64_t TakeQueuedRequestCount() { return queuedRequests_.exchange(0, std::memory_order_relaxed); }
    // The lengths of the two queues: requests handed in and not yet taken by the cache thread,
    // and requests in its work list. Any thread; each figure is a snapshot of its own.
    void QueueLengths(int32_t& incoming, int32_t& work) const
    {
        incoming = int32_t(incomingCount_.load(std::memory_order_relaxed));
        work = m_workCount.load(std::memory_order_relaxed);
    }

    void SetIdleAllowed(bool allowed) { idleAllowed_.store(allowed && soleInstance_, std::memory_order_relaxed); }
    void SetBackgroundAllowed(bool allowed) { backgroundAllowed_.store(allowed, std::memory_order_relaxed); }

    // The path of the main (core false) or core file, creating the language folders when needed.
    [[nodiscard]] String CacheFilePath(uint32_t archive, bool core);

    // Folder listener: a new cache folder moves every main file on a detached thread.
    void OnCacheFolderChanged(const std::string& oldFolder, const std::string& newFolder) override;
    void OnUserFolderChanged(const std::string&, const std::string&) override {}
    // The move itself; public so that a caller may run it on its own thread and wait for it.
    void MoveCacheFiles(const String& oldFolder, const String& newFolder);
    [[nodiscard]] bool MoveInProgress() const { return moveInProgress_.load(std::memory_order_acquire); }

    // An index read from the main file was installed: the file's groups are verified against it
    // when the client is idle. Nothing for an archive whose only file is a core file. Main thread.
    void MarkForVerification(uint32_t archive);

    // Puts newly arrived requests into the work list in serving order: commits first, then by
    // request class, index rows last, first come first served among equals. `workSorted` says
    // whether the list is still in that order (a request put back out of order clears it); it is
    // in order afterwards.
    static void SortInArrivals(std::list<SqlCacheRequest>& work, std::list<SqlCacheRequest>& arrivals,
                               bool& workSorted);

private:
    // The database records run on the cache thread (Close also on a thread holding the archive's
    // claim) and call back into the manager; nothing else reaches the records or these methods.
    friend class SqlCache;
    // Tests hold the work mutex in the cache thread's place, as one of its long steps does.
    friend struct SqlCacheManagerProbe;

    [[nodiscard]] SqlCache& MainRecord(uint32_t archive) { return databases_[archive]; }
    [[nodiscard]] SqlCache& CoreRecord(uint32_t archive) { return databases_[ArchiveCount + archive]; }
    // Any thread.
    void SetGroupState(uint32_t archive, int32_t group, GroupCacheState state);
    // Cache thread.
    void Requeue(SqlCacheRequest&& request, bool takeLock, bool atHead);
    void MarkSizesChanged() { sizesChanged_.store(true, std::memory_order_relaxed); }
    // `row`, when given, is the request's stored row, already built.
    [[nodiscard]] bool WriteRow(SqlCache& db, SqlCacheRequest& request, bool requeue, const DataBlock* row = nullptr);
    [[nodiscard]] bool DeleteRow(SqlCache& db, SqlCacheRequest& request, bool requeue);
    void Reopen(SqlCache& db);

    struct ArchiveState {
        std::mutex mutex;
        int32_t missingCount = 0;
        std::vector<uint8_t> states; // entry 0 the index row, entry g + 1 group g
        int32_t rowForm = RowFormZlib;
        bool registered = false;
        bool translated = false;
        bool hasCoreFile = false;
        std::shared_ptr<const ArchiveIndex> index;
        // Held by the thread working on the archive's files: the cache thread or a folder move.
        ArchiveClaimSlot claim;
        std::atomic<int32_t> scan{0};
        // Set when the main file was opened since the thread started; see IsOpenAndVerified.
        std::atomic<bool> opened{false};
        // An existing main file was opened before the archive's index was published: it is
        // verified once the index arrives. Archive mutex.
        bool verificationOwed = false;
        // Queued per kind (reads, writes with commits, deletes) in the work list; work mutex.
        int32_t workReads = 0;
        int32_t workWrites = 0;
        int32_t workDeletes = 0;
    };

    void Enqueue(SqlCacheRequest&& request);
    // Empties the node (releasing what its request held) and moves it from the list into the
    // spares, or frees it when the spares are full. The caller holds whatever guards the list.
    void RecycleNode(std::list<SqlCacheRequest>& list, std::list<SqlCacheRequest>::iterator node);
    void EnqueueWrite(SqlCacheRequest&& request, uint32_t archive, int32_t group, uint32_t crc, uint32_t version,
                      int32_t form);
    void Wake();
    void CloseRecord(SqlCache& db);
    void TransferIncoming();
    void ThreadMain();
    void RunPass(bool sqliteReady);
    void Process(SqlCacheRequest&& request);
    // A read whose current row was copied out of the file and waits to be decoded.
    struct StagedRead {
        SqlCacheRequest request;
        SqlCacheResult result;
        DataBlock stored;
        bool decoded = false;
    };
    // Reads the request's row; with `stage`, a current row is copied into it and left to be
    // decoded and finished (true), otherwise the row is decoded and the read finished here.
    bool ProcessRead(SqlCache& db, SqlCacheRequest& request, StagedRead* stage = nullptr);
    // Posts a read's answer: a row that did not decode is stale and leaves a main file.
    void FinishRead(SqlCache& db, SqlCacheRequest& request, SqlCacheResult&& result, bool stale);
    // A read taken from the work list, then the reads of the same file that lead the list after
    // it. Cache thread, work mutex not held, the archive claimed.
    void ServeReads(SqlCacheRequest&& first);
    // Whether the request leading the work list is a read of that file. Work mutex held.
    [[nodiscard]] bool ReadLeads(uint32_t archive, bool useCore) const;
    void WriteBatch(SqlCache& main, SqlCacheRequest& request);
    // Builds the stored rows of the leading writes of `batch` on the decoding helpers: entry i of
    // `rows` is the batch's entry i's row where `built` says so. With too little to share, `rows`
    // is left empty and the writes build their own.
    void BuildRows(const std::list<SqlCacheRequest>& batch, std::vector<DataBlock>& rows, std::vector<uint8_t>& built);
    void FailRequest(SqlCacheRequest&& request);
    void PostResult(SqlCacheResult&& result);
    void ScanArchive(uint32_t archive);
    // Picks a database that needs verifying and verifies it when the client is idle; false when none.
    bool VerifyOne();
    void Verify(SqlCache& db);
    void VacuumCheck();
    void CloseAll();
    [[nodiscard]] bool ScansRequested();
    void CountWork(const SqlCacheRequest& request, int delta);
    [[nodiscard]] bool UrgentIncoming(uint32_t requestClass);

    String cacheFolder_;
    String cacheName_;
    std::mutex pathMutex_; // the cache directory and language, which the move thread changes
    String cacheDirectory_;
    String language_{"en"};
    bool soleInstance_;

    std::array<SqlCache, ArchiveCount * 2> databases_;
    std::array<ArchiveState, ArchiveCount> archives_;

    // Memory orders: counters, hints, deadlines and permissions are relaxed, since they publish
    // nothing and the lists they describe sit behind mutexes; the stop flag, the running and move
    // counts, the scan states and the records' flags hand work or a file from one thread to
    // another, so they are stored with release and read with acquire.
    std::atomic<bool> stop_{false};
    std::atomic<int32_t> openCount_{0};
    std::atomic<int32_t> runningCount_{0};
    std::atomic<uint32_t> m_threadPools{0};
    std::atomic<bool> sizesChanged_{true};
    int64_t lastSizeSum_ = 0;
    std::atomic<uint64_t> queuedRequests_{0};
    std::atomic<uint32_t> incomingCount_{0};
    // The work list's length, kept beside it under the work mutex for readers without the mutex.
    std::atomic<int32_t> m_workCount{0};
    // Set under the work mutex while the thread holds a request it took off the list, until it
    // has finished with it; an empty list alone does not mean the last write is on disk.
    std::atomic<bool> m_holdingRequest{false};
    std::atomic<int32_t> movesRunning_{0};
    int64_t vacuumDelayMs_ = kVacuumDelayMs;
    std::atomic<uint64_t> totalSize_{0};

    std::mutex incomingMutex_;
    std::list<SqlCacheRequest> incoming_;
    // Emptied nodes; taken under the spare mutex only, which is held for a splice and nothing else.
    std::mutex m_spareMutex;
    std::list<SqlCacheRequest> m_spareNodes;
    std::array<std::atomic<int32_t>, RequestClassCount> incomingByClass_{};

    std::mutex workMutex_;
    // Given by every queueing call; the thread waits on it with the work mutex as its lock. Giving
    // it takes no lock, so queueing on the frame thread never waits for a step the cache thread
    // takes under the work mutex.
    WakeSignal m_wake;
    std::list<SqlCacheRequest> work_;
    // False once a request was put back out of order; arrivals are then sorted in with the
    // whole list instead of merged into it.
    bool m_workSorted = true;

    std::atomic<int32_t> loadingCount_{0};
    std::atomic<int64_t> verificationHoldOff_{0};
    std::atomic<int64_t> idleCloseDeadline_{0};
    std::atomic<bool> idleAllowed_{true};
    std::atomic<bool> backgroundAllowed_{true};
    std::atomic<int64_t> nextVacuumCheck_{0};
    bool vacuumFinished_ = false;
    bool verificationRemains_ = true;
    // Set by every request and archive scan the thread works on; the first idle close after them
    // hands the burst's freed memory back to the system. Cache thread only.
    bool m_releaseHeapWhenIdle = false;

    std::mutex resultsMutex_;
    std::vector<SqlCacheResult> results_;

    std::mutex vacuumMutex_;
    std::atomic<bool> moveInProgress_{false};
    std::mutex moveMutex_; // one folder move at a time
    std::thread thread_;
    // The cache thread's helpers for decoding read batches; made and ended by the thread itself.
    std::unique_ptr<RowDecoderPool> m_decoders;
};

} // namespace hvn
