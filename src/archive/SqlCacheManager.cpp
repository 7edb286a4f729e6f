/*
 * Keeps the in-memory side of the on-disk group cache: what is known of each archive, and the
 * requests that read or write its rows. QueueRead and QueueWrite fill a request, Enqueue marks its
 * group Busy and appends it to the incoming list, and TransferIncoming later moves it into the
 * sorted work list; answers travel back through PostResult and TakeResults. Incoming list, work
 * list, spare nodes, results, paths and each archive's state have separate mutexes, so queueing a
 * request seldom has to wait for work being sorted. Group states are kept only once
 * RegisterArchive or ResizeGroupStates has sized an archive's table.
 */
#include "archive/SqlCacheManager.h"

#include "core/Clock.h"
#include "core/File.h"

#include <chrono>
#include <cstddef>
#include <iterator>
#include <sqlite3.h>

namespace hvn {

// Milliseconds as a signed number, the time base of the vacuum, idle-close and verification
// deadlines set below.
int64_t CacheClockMs()
{
    return int64_t(MonotonicMilliseconds());
}

// Each archive has two records in databases_, hence the doubled count, and every record gets its
// owner pointer here. The object registers as a path listener last, when its fields are ready for
// a call.
SqlCacheManager::SqlCacheManager(String cacheFolder, String cacheName, bool soleInstance)
    : cacheFolder_(std::move(cacheFolder))
    , cacheName_(std::move(cacheName))
    , soleInstance_(soleInstance)
{
    cacheDirectory_ = String(PathJoin(cacheFolder_, cacheName_).CStr());
    for (uint32_t i = 0; i < ArchiveCount * 2; ++i)
        databases_[i].owner = this;
    nextVacuumCheck_.store(CacheClockMs() + vacuumDelayMs_, std::memory_order_relaxed);
    // A second client instance shares the files: it leaves verification and vacuuming to the first.
    if (!soleInstance_) {
        vacuumFinished_ = true;
        idleAllowed_.store(false, std::memory_order_relaxed);
        backgroundAllowed_.store(false, std::memory_order_relaxed);
    }
    UserPaths::AddListener(this);
}

SqlCacheManager::~SqlCacheManager()
{
    UserPaths::RemoveListener(this);
    // A folder move runs on its own thread and uses this object until it ends.
    while (movesRunning_.load(std::memory_order_acquire) > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The records are closed only after Stop, and Stop runs only after the last folder move has
    // ended.
    Stop();
    for (SqlCache& db : databases_)
        (void)db.Close();
}

// Can be called again for the same archive: every group state then falls back to Unknown, while
// the index, the missing count and the scan state stay as they were.
void SqlCacheManager::RegisterArchive(uint32_t archive, uint32_t groupCount, int32_t rowForm, bool translated)
{
    if (archive >= ArchiveCount)
        return;
    ArchiveState& state = archives_[archive];
    std::lock_guard lock(state.mutex);
    state.registered = true;
    state.rowForm = rowForm;
    state.translated = translated;
    // One entry more than there are groups, because a group is stored one place up: group 0 at
    // entry 1, group 5 at entry 6. Entry 0 is left for group -1.
    state.states.assign(size_t(groupCount) + 1, uint8_t(GroupCacheState::Unknown));
}

// No state survives a resize, not even for groups that exist under both counts. If the file is
// already open it has to be verified again: at once when the index is known, otherwise the debt is
// noted in verificationOwed and SetArchiveIndex passes it on.
void SqlCacheManager::ResizeGroupStates(uint32_t archive, uint32_t groupCount)
{
    if (archive >= ArchiveCount)
        return;
    ArchiveState& state = archives_[archive];
    std::lock_guard lock(state.mutex);
    state.states.assign(size_t(groupCount) + 1, uint8_t(GroupCacheState::Unknown));
    state.missingCount = 0;
    // The file's rows are still there but no state says so any more: an opened file is verified
    // again, so that the prefetch does not take its unknown groups for present ones.
    if (state.opened.load(std::memory_order_acquire)) {
        if (state.index)
            MainRecord(archive).needsVerification.store(true, std::memory_order_release);
        else
            state.verificationOwed = true;
    }
}

// Core files are left out, as they are in EnqueueWrite. An archive number out of range is ignored
// before MainRecord is asked for it.
void SqlCacheManager::MarkForVerification(uint32_t archive)
{
    if (archive < ArchiveCount && MainRecord(archive).kind != SqlCacheFileKind::Core)
        MainRecord(archive).needsVerification.store(true, std::memory_order_release);
}

// Takes effect in the next CacheFilePath call; no file is closed or reopened here.
void SqlCacheManager::SetLanguage(String code)
{
    std::lock_guard lock(pathMutex_);
    language_ = std::move(code);
}

String SqlCacheManager::CacheDirectory()
{
    std::lock_guard lock(pathMutex_);
    return cacheDirectory_;
}

void SqlCacheManager::SetArchiveIndex(uint32_t archive, std::shared_ptr<const ArchiveIndex> index)
{
    if (archive >= ArchiveCount)
        return;
    ArchiveState& state = archives_[archive];
    std::lock_guard lock(state.mutex);
    state.index = std::move(index);
    // Settles the debt left by ResizeGroupStates when it ran without an index. A null index leaves
    // the debt standing until a real one arrives.
    if (state.index && state.verificationOwed) {
        state.verificationOwed = false;
        MainRecord(archive).needsVerification.store(true, std::memory_order_release);
    }
}

// The caller gets its own reference, so the index it holds stays alive even if SetArchiveIndex
// replaces it meanwhile.
std::shared_ptr<const ArchiveIndex> SqlCacheManager::IndexOf(uint32_t archive)
{
    if (archive >= ArchiveCount)
        return nullptr;
    std::lock_guard lock(archives_[archive].mutex);
    return archives_[archive].index;
}

// Builds the path and, for a translated archive in a language other than "en", also creates its
// folder. Archive 5 in "de" gives translate/de/quill-5.qcache under the cache directory, and its
// core file has core-quill-5.qcache as its name; untranslated archives lie directly in the cache
// directory. Both strings are copied under the mutex and used after it is released, so that nobody
// waits for the path lock while a folder is created.
String SqlCacheManager::CacheFilePath(uint32_t archive, bool core)
{
    String folder;
    String language;
    {
        std::lock_guard lock(pathMutex_);
        folder = cacheDirectory_;
        language = language_;
    }
    bool translated = archive < ArchiveCount && archives_[archive].translated;
    if (translated && !language.EqualsCString("en")) {
        folder = String(PathJoin(PathJoin(folder, "translate").CStr(), language).CStr());
        (void)CreateDirectoryWithParents(folder);
    }
    String name = String::CreateFormatted("%squill-%d.qcache", core ? "core-" : "", int(archive));
    return String(PathJoin(folder, name).CStr());
}

// Unknown also stands for an archive or group outside the table, so callers need no range check of
// their own.
GroupCacheState SqlCacheManager::StateOf(uint32_t archive, int32_t group)
{
    if (archive >= ArchiveCount || group < IndexRowGroup)
        return GroupCacheState::Unknown;
    ArchiveState& state = archives_[archive];
    std::lock_guard lock(state.mutex);
    // Widened before adding one, so that the largest 32-bit group id does not overflow.
    size_t entry = size_t(int64_t(group) + 1);
    return entry < state.states.size() ? GroupCacheState(state.states[entry]) : GroupCacheState::Unknown;
}

void SqlCacheManager::SetGroupState(uint32_t archive, int32_t group, GroupCacheState value)
{
    if (archive >= ArchiveCount || group < IndexRowGroup)
        return;
    ArchiveState& state = archives_[archive];
    std::lock_guard lock(state.mutex);
    // Group ids come from the archive index; the vector is sized from the master index, and the
    // two need not agree.
    size_t entry = size_t(int64_t(group) + 1);
    if (entry < state.states.size())
        state.states[entry] = uint8_t(value);
}

int32_t SqlCacheManager::MissingCount(uint32_t archive)
{
    if (archive >= ArchiveCount)
        return 0;
    std::lock_guard lock(archives_[archive].mutex);
    return archives_[archive].missingCount;
}

void SqlCacheManager::SetMissingCount(uint32_t archive, int32_t missing)
{
    if (archive >= ArchiveCount)
        return;
    std::lock_guard lock(archives_[archive].mutex);
    archives_[archive].missingCount = missing;
}

// True only when nothing is pending: the file is open, no verification is marked or owed, and no
// scan is waiting to start. A scan that has finished does not count against it.
bool SqlCacheManager::IsOpenAndVerified(uint32_t archive)
{
    if (archive >= ArchiveCount)
        return false;
    ArchiveState& state = archives_[archive];
    const int32_t scan = state.scan.load(std::memory_order_acquire);
    if (!state.opened.load(std::memory_order_acquire) || MainRecord(archive).needsVerification.load(std::memory_order_acquire)
        || scan == int32_t(ScanState::LoadRequested) || scan == int32_t(ScanState::CheckRequested))
        return false;
    std::lock_guard lock(state.mutex);
    return !state.verificationOwed;
}

ScanState SqlCacheManager::ScanStateOf(uint32_t archive) const
{
    return archive < ArchiveCount ? ScanState(archives_[archive].scan.load(std::memory_order_acquire)) : ScanState::None;
}

// Moves the archive's scan state by compare and exchange, so that of two threads asking at once
// only one succeeds and only one load is counted. Without an index nothing can be requested. A
// check is accepted only from None; a load is also accepted from CheckRequested or CheckDone, but
// not while another load is pending or its result has not been released by FinishLoad.
bool SqlCacheManager::RequestScan(uint32_t archive, ScanState requested)
{
    if (archive >= ArchiveCount || !IndexOf(archive))
        return false;
    if (requested != ScanState::LoadRequested && requested != ScanState::CheckRequested)
        return false;
    // A check delivers no data, so a load may replace a pending check or follow a finished one.
    int32_t expected = int32_t(ScanState::None);
    bool moved = archives_[archive].scan.compare_exchange_strong(expected, int32_t(requested), std::memory_order_acq_rel, std::memory_order_acquire);
    for (ScanState from : { ScanState::CheckRequested, ScanState::CheckDone }) {
        if (moved || requested != ScanState::LoadRequested)
            break;
        // A failed exchange overwrites `expected` with the state it found, so it is set anew for
        // each attempt.
        expected = int32_t(from);
        moved = archives_[archive].scan.compare_exchange_strong(expected, int32_t(requested), std::memory_order_acq_rel, std::memory_order_acquire);
    }
    if (!moved)
        return false;
    if (requested == ScanState::LoadRequested)
        loadingCount_.fetch_add(1, std::memory_order_relaxed);
    Wake();
    return true;
}

// Clears the states and the load count together. A FinishLoad that comes afterwards finds None
// instead of LoadDone and leaves the count alone, so it cannot drop below zero.
void SqlCacheManager::ResetScans()
{
    for (ArchiveState& state : archives_)
        state.scan.store(int32_t(ScanState::None), std::memory_order_release);
    loadingCount_.store(0, std::memory_order_relaxed);
}

// Releases a delivered load: LoadDone becomes CheckDone, from which RequestScan accepts a new
// load. The exchange lets the count fall once per load, even when this is called twice.
void SqlCacheManager::FinishLoad(uint32_t archive)
{
    if (archive >= ArchiveCount)
        return;
    int32_t expected = int32_t(ScanState::LoadDone);
    if (archives_[archive].scan.compare_exchange_strong(expected, int32_t(ScanState::CheckDone), std::memory_order_acq_rel, std::memory_order_acquire))
        loadingCount_.fetch_sub(1, std::memory_order_relaxed);
}

void SqlCacheManager::QueueRead(uint32_t archive, int32_t group, uint32_t version, uint32_t crc, int32_t form,
                                uint32_t requestClass, bool networkFallback, bool useCore)
{
    if (archive >= ArchiveCount)
        return;
    SqlCacheRequest request;
    request.kind = SqlCacheKind::Read;
    request.archive = archive;
    request.group = group;
    request.version = version;
    request.crc = crc;
    request.form = form;
    // The class indexes incomingByClass_, so a larger value is brought down to the last class.
    // Lower classes are served first.
    request.requestClass = std::min<uint32_t>(requestClass, LastRequestClass);
    request.networkFallback = networkFallback ? 1 : 0;
    request.useCore = useCore ? 1 : 0;
    // A read that may fall back to the network pushes both deadlines out from now, so a steady run
    // of such reads keeps idle closing and verification away.
    if (networkFallback) {
        int64_t now = CacheClockMs();
        idleCloseDeadline_.store(now + kIdleCloseMs, std::memory_order_relaxed);
        verificationHoldOff_.store(now + kVerificationHoldOffMs, std::memory_order_relaxed);
    }
    Enqueue(std::move(request));
}

void SqlCacheManager::QueueWrite(uint32_t archive, int32_t group, DataBlockRef data, uint32_t crc, uint32_t version,
                                 int32_t form, bool rowReady)
{
    // A finished row is a zlib row: under any other form its bytes would be stored as data.
    if (archive >= ArchiveCount || (rowReady && form != RowFormZlib))
        return;
    SqlCacheRequest request;
    request.data = std::move(data);
    request.rowReady = rowReady ? 1 : 0;
    EnqueueWrite(std::move(request), archive, group, crc, version, form);
}

// For bytes that lie inside a larger object: `owner` keeps them alive for as long as the request
// holds it, so the span needs no copy. Without an owner nothing would guarantee that, and the
// write is dropped.
void SqlCacheManager::QueueWrite(uint32_t archive, int32_t group, std::shared_ptr<const void> owner,
                                 std::span<const uint8_t> bytes, uint32_t crc, uint32_t version, int32_t form,
                                 bool rowReady)
{
    // A finished row is a zlib row: under any other form its bytes would be stored as data.
    if (archive >= ArchiveCount || !owner || (rowReady && form != RowFormZlib))
        return;
    SqlCacheRequest request;
    request.owner = std::move(owner);
    request.ownedBytes = bytes;
    request.rowReady = rowReady ? 1 : 0;
    EnqueueWrite(std::move(request), archive, group, crc, version, form);
}

// The common end of both QueueWrite forms, which have already checked the archive number that is
// used here as an index.
void SqlCacheManager::EnqueueWrite(SqlCacheRequest&& request, uint32_t archive, int32_t group, uint32_t crc,
                                   uint32_t version, int32_t form)
{
    request.kind = SqlCacheKind::Write;
    request.archive = archive;
    request.group = group;
    request.version = version;
    request.crc = crc;
    request.form = form;
    // Writes share one fixed class, so waiting reads of class 0 and 1 go ahead of them.
    request.requestClass = 2;
    Enqueue(std::move(request));
    // A new index row changes what the file's group rows are measured against, so the file is
    // marked for verification.
    if (group == IndexRowGroup && MainRecord(archive).kind != SqlCacheFileKind::Core)
        MainRecord(archive).needsVerification.store(true, std::memory_order_release);
}

// Hands a request to the incoming list and wakes the worker. The list node is taken from the
// spares or allocated before the incoming mutex is locked; under the lock it is only linked in,
// which keeps the time the mutex is held short and constant.
void SqlCacheManager::Enqueue(SqlCacheRequest&& request)
{
    // Set before the request can be seen by others: a state recorded while it is served then lands
    // after Busy and is not overwritten by it.
    SetGroupState(request.archive, request.group, GroupCacheState::Busy);
    queuedRequests_.fetch_add(1, std::memory_order_relaxed);
    // When the incoming list is full, the queueing thread moves entries on itself instead of
    // waiting. This is a soft limit: if the work list has no room either, the request is still
    // appended.
    if (incomingCount_.load(std::memory_order_relaxed) >= kListCapacity)
        TransferIncoming();
    std::list<SqlCacheRequest> node;
    {
        std::lock_guard lock(m_spareMutex);
        if (!m_spareNodes.empty())
            node.splice(node.end(), m_spareNodes, m_spareNodes.begin());
    }
    if (node.empty())
        node.push_back(std::move(request));
    else
        node.front() = std::move(request);
    {
        std::lock_guard lock(incomingMutex_);
        // Counted before the splice, which empties `node`, and under the mutex, so that
        // TransferIncoming cannot subtract a request that has not been added yet.
        incomingByClass_[node.front().requestClass].fetch_add(1, std::memory_order_relaxed);
        incoming_.splice(incoming_.end(), node);
        incomingCount_.fetch_add(1, std::memory_order_relaxed);
    }
    Wake();
}

// `node` must belong to `list`, and the caller must have sole use of that list, since only the
// spare list is locked here. The iterator must not be used afterwards: the node has either changed
// lists or been freed.
void SqlCacheManager::RecycleNode(std::list<SqlCacheRequest>& list, std::list<SqlCacheRequest>::iterator node)
{
    // The request's references go now, as they would with the node.
    *node = SqlCacheRequest();
    std::lock_guard lock(m_spareMutex);
    if (m_spareNodes.size() < kSpareNodes)
        m_spareNodes.splice(m_spareNodes.end(), list, node);
    else
        list.erase(node);
}

void SqlCacheManager::Wake()
{
    m_wake.Notify();
}

// `delta` is 1 when a request enters the work list and negative when it leaves. The per-archive
// counts go with the work mutex, which the callers here hold; commits count as writes.
void SqlCacheManager::CountWork(const SqlCacheRequest& request, int delta)
{
    m_workCount.fetch_add(delta, std::memory_order_relaxed);
    ArchiveState& state = archives_[request.archive];
    switch (request.kind) {
    case SqlCacheKind::Read: state.workReads += delta; break;
    case SqlCacheKind::Write:
    case SqlCacheKind::Commit: state.workWrites += delta; break;
    case SqlCacheKind::Delete: state.workDeletes += delta; break;
    default: break;
    }
}

namespace {

// Commits first, then groups by class, then index rows; first come first served within each.
bool ServedBefore(const SqlCacheRequest& a, const SqlCacheRequest& b)
{
    bool aCommit = a.kind == SqlCacheKind::Commit;
    bool bCommit = b.kind == SqlCacheKind::Commit;
    if (aCommit || bCommit)
        return aCommit && !bCommit;
    // Index rows get the highest key whatever their class: a class 0 index read comes after a
    // class 2 group write. Two equal keys, like two commits, compare false both ways, as the
    // list's sort and merge require.
    uint32_t aKey = a.group == IndexRowGroup ? 0xFFFFFFFFu : a.requestClass;
    uint32_t bKey = b.group == IndexRowGroup ? 0xFFFFFFFFu : b.requestClass;
    return aKey < bKey;
}

} // namespace

// Moves as many requests as the work list has room for, oldest first, and sorts them in. The early
// return reads the count without a lock; a request missed by it is picked up by a later call.
void SqlCacheManager::TransferIncoming()
{
    if (incomingCount_.load(std::memory_order_relaxed) == 0)
        return;
    std::unique_lock work(workMutex_);
    // The work mutex is given up between attempts, so this thread never holds it while waiting for
    // the incoming one. The room is worked out only after both are held, because the work list may
    // have changed in between.
    while (!incomingMutex_.try_lock()) {
        work.unlock();
        std::this_thread::yield();
        work.lock();
    }
    // With room for 10 and 25 waiting, the first 10 move and 15 stay. A work list at or over its
    // capacity, which Requeue can cause, gives room 0 rather than wrapping below zero.
    size_t room = work_.size() < kListCapacity ? kListCapacity - work_.size() : 0;
    std::list<SqlCacheRequest> arrivals;
    // The frame thread queues under the incoming mutex, so the nodes only change lists here; they
    // are counted once the mutex is free again. Usually the whole list fits and moves in one step.
    if (incoming_.size() <= room) {
        arrivals.splice(arrivals.end(), incoming_);
    } else {
        auto end = incoming_.begin();
        std::advance(end, ptrdiff_t(room));
        arrivals.splice(arrivals.end(), incoming_, incoming_.begin(), end);
    }
    incomingMutex_.unlock();
    for (const SqlCacheRequest& request : arrivals) {
        incomingByClass_[request.requestClass].fetch_sub(1, std::memory_order_relaxed);
        CountWork(request, 1);
    }
    incomingCount_.fetch_sub(uint32_t(arrivals.size()), std::memory_order_relaxed);
    SortInArrivals(work_, arrivals, m_workSorted);
}

void SqlCacheManager::SortInArrivals(std::list<SqlCacheRequest>& work, std::list<SqlCacheRequest>& arrivals,
                                     bool& workSorted)
{
    // Both sorts are stable and a merge keeps the list's own entries ahead of equal arrivals, so
    // either way equal keys keep their order of arrival. Sorting only the arrivals matters on a
    // warm start, when thousands of reads trickle in one transfer at a time behind a long list.
    arrivals.sort(ServedBefore);
    // Appending is right for equal keys too: class 2 arrivals behind a class 2 tail are simply
    // linked on, while a class 0 arrival makes the merge walk the list.
    if (workSorted) {
        // Usually every arrival belongs behind the whole list: no walk through it then.
        if (work.empty() || arrivals.empty() || !ServedBefore(arrivals.front(), work.back()))
            work.splice(work.end(), arrivals);
        else
            work.merge(arrivals, ServedBefore);
    } else {
        work.splice(work.end(), arrivals);
        work.sort(ServedBefore);
        workSorted = true;
    }
}

// Puts a request back on the work list without passing through the incoming one, so only the work
// counts change. With `takeLock` false the caller must already hold the work mutex. The sorted
// flag is dropped, and the next SortInArrivals sorts the whole list; as that sort is stable, a
// request put at the head then comes first among its equals.
void SqlCacheManager::Requeue(SqlCacheRequest&& request, bool takeLock, bool atHead)
{
    std::unique_lock lock(workMutex_, std::defer_lock);
    if (takeLock)
        lock.lock();
    CountWork(request, 1);
    m_workSorted = false;
    if (atHead)
        work_.push_front(std::move(request));
    else
        work_.push_back(std::move(request));
}

// Tells whether anything of a lower class than `requestClass` still waits in the incoming list:
// for class 2 it looks at classes 0 and 1, for class 0 the answer is always false. It takes no
// lock, so the answer is a hint that may be out of date.
bool SqlCacheManager::UrgentIncoming(uint32_t requestClass)
{
    for (uint32_t c = 0; c < requestClass && c < RequestClassCount; ++c) {
        if (incomingByClass_[c].load(std::memory_order_relaxed) > 0)
            return true;
    }
    return false;
}

void SqlCacheManager::PostResult(SqlCacheResult&& result)
{
    std::lock_guard lock(resultsMutex_);
    results_.push_back(std::move(result));
}

// Swaps the whole list out, in the order the results were posted, so the mutex is held only for
// the exchange and no result is handed out twice.
std::vector<SqlCacheResult> SqlCacheManager::TakeResults()
{
    std::vector<SqlCacheResult> taken;
    std::lock_guard lock(resultsMutex_);
    taken.swap(results_);
    return taken;
}

} // namespace hvn
