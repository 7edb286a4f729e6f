// The archive cache thread: taking requests in order, reads, write batches, whole-archive scans,
// verification, idle closing and vacuuming. Everything here runs on "SQLCache-1".

#include "archive/SqlCacheManager.h"
#include "archive/DataBlock.h"
#include "archive/MessageBuffer.h"
#include "archive/RowDecoderPool.h"
#include "storage/SqliteProcessSetup.h"

#include "core/Allocator.h"
#include "core/BucketAllocator.h"
#include "core/File.h"
#include "core/Thread.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <sqlite3.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace hvn {

namespace {

bool IsBusyCode(int code)
{
    code &= 0xff;
    return code == SQLITE_BUSY || code == SQLITE_LOCKED;
}

SqlCacheResult ResultFor(const SqlCacheRequest& request)
{
    SqlCacheResult result;
    result.kind = request.kind;
    result.archive = request.archive;
    result.group = request.group;
    result.version = request.version;
    result.crc = request.crc;
    result.requestClass = request.requestClass;
    result.networkFallback = request.networkFallback;
    result.wholeArchive = request.wholeArchive;
    result.useCore = request.useCore;
    result.form = request.form;
    result.status = SqlCacheStatus::Error;
    return result;
}

std::span<const uint8_t> ColumnBlob(sqlite3_stmt* statement, int column)
{
    const void* blob = sqlite3_column_blob(statement, column);
    int size = sqlite3_column_bytes(statement, column);
    return { static_cast<const uint8_t*>(blob), size_t(std::max(size, 0)) };
}

} // namespace

void SqlCacheManager::ThreadMain()
{
    ThreadLocal::InitThreadState();
    SetThreadName(String::CreateFormatted("SQLCache-%d", int(kThreadNumber)).CStr());
    // The cache thread's own pools: the pooled objects of its passes come from them.
    if (BucketAllocator::RegisterPoolSet(BucketAllocator::PoolSet::SqlCache))
        m_threadPools.store(BucketAllocator::ThreadPoolCount(), std::memory_order_release);
    // Every queued request wakes this thread; woken in the normal class it would take the
    // queueing frame thread's processor for its whole step whenever no other one is free.
    (void)MarkThreadBatch();
    void* signalStack = InstallAlternateSignalStack();
    // A fatal signal in here is not survived: the process's crash handler reports it and the
    // process ends, since the signal may have struck while a lock or SQLite's state was half-changed.
    bool sqliteReady = SqliteProcessSetup::EnsureInitialised();
    m_decoders = std::make_unique<RowDecoderPool>(
        RowDecoderPool::HelperCountFor(UsableCoreCount(), kDecodeHelpers), "SQLCacheDecode");
    while (!stop_.load(std::memory_order_acquire))
        RunPass(sqliteReady);
    m_decoders.reset();
    CloseAll();
    RemoveAlternateSignalStack(signalStack);
    runningCount_.fetch_sub(1, std::memory_order_acq_rel);
}

void SqlCacheManager::CloseRecord(SqlCache& db)
{
    if (!db.connection) {
        db.closed = true;
        return;
    }
    bool wasOpen = db.open;
    // A connection that would not close stays open and is tried again later.
    if (db.Close() && wasOpen)
        openCount_.fetch_sub(1, std::memory_order_relaxed);
    else if (!db.connection && wasOpen)
        openCount_.fetch_sub(1, std::memory_order_relaxed);
}

void SqlCacheManager::CloseAll()
{
    for (uint32_t i = 0; i < ArchiveCount * 2; ++i) {
        // The folder-move thread owns a database while it holds the archive's claim.
        ArchiveClaim claim = archives_[i % ArchiveCount].claim.TryClaim(ArchiveHolder::CacheThread);
        if (!claim)
            continue;
        CloseRecord(databases_[i]);
    }
}

void SqlCacheManager::FailRequest(SqlCacheRequest&& request)
{
    if (request.kind == SqlCacheKind::Read) {
        PostResult(ResultFor(request));
    }
    if (request.kind != SqlCacheKind::Commit && request.kind != SqlCacheKind::Empty)
        SetGroupState(request.archive, request.group, GroupCacheState::Missing);
}

void SqlCacheManager::RunPass(bool sqliteReady)
{
    if (!sqliteReady) {
        // Without SQLite nothing can be served, but every read still gets an answer so that the
        // archive store falls back to the network.
        TransferIncoming();
        std::list<SqlCacheRequest> failed;
        {
            std::unique_lock lock(workMutex_);
            if (work_.empty())
                (void)m_wake.WaitFor(lock, std::chrono::milliseconds(500),
                                     [&] { return stop_.load(std::memory_order_acquire) || incomingCount_.load(std::memory_order_relaxed) > 0; });
            failed.swap(work_);
            m_workCount.store(0, std::memory_order_relaxed);
            for (ArchiveState& state : archives_)
                state.workReads = state.workWrites = state.workDeletes = 0;
        }
        for (SqlCacheRequest& request : failed)
            FailRequest(std::move(request));
        return;
    }

    int64_t now = CacheClockMs();
    if (!moveInProgress_.load(std::memory_order_acquire)) {
        bool workEmpty;
        {
            std::lock_guard lock(workMutex_);
            workEmpty = work_.empty();
        }
        if ((workEmpty || now - lastSizeSum_ > 5000) && sizesChanged_.exchange(false, std::memory_order_relaxed)) {
            uint64_t total = 0;
            for (const SqlCache& db : databases_)
                total += uint64_t(db.pageSize) * db.pageCount;
            totalSize_.store(total, std::memory_order_relaxed);
            lastSizeSum_ = now;
        }
        TransferIncoming();
    }

    std::unique_lock lock(workMutex_);
    bool idleWork = verificationRemains_ && idleAllowed_.load(std::memory_order_relaxed) && backgroundAllowed_.load(std::memory_order_relaxed);
    if (work_.empty() && loadingCount_.load(std::memory_order_relaxed) == 0 && !idleWork) {
        if (CacheClockMs() > idleCloseDeadline_.load(std::memory_order_relaxed)) {
            CloseAll();
            idleCloseDeadline_.fetch_add(kIdleCloseMs, std::memory_order_relaxed);
            if (m_releaseHeapWhenIdle) {
                // A burst of rows (a whole-archive fetch streams hundreds of MiB through the
                // message pool and every thread's heap) is over: give its memory back, outside
                // the work mutex so that queueing never waits for it.
                m_releaseHeapWhenIdle = false;
                lock.unlock();
                (void)MessageBuffer::ReleaseKeptBlocks();
                (void)RecycledBlocks::Release();
                (void)ReturnFreeHeapMemory();
                lock.lock();
            }
        }
        (void)m_wake.WaitFor(lock, std::chrono::milliseconds(500), [&] {
            return stop_.load(std::memory_order_acquire) || incomingCount_.load(std::memory_order_relaxed) > 0 || ScansRequested();
        });
    }

    for (uint32_t a = 0; a < ArchiveCount && !stop_.load(std::memory_order_acquire); ++a) {
        int32_t scan = archives_[a].scan.load(std::memory_order_acquire);
        if (scan == int32_t(ScanState::LoadRequested) || scan == int32_t(ScanState::CheckRequested)) {
            m_releaseHeapWhenIdle = true;
            ScanArchive(a);
        }
    }
    if (stop_.load(std::memory_order_acquire))
        return;

    if (work_.empty()) {
        lock.unlock();
        if (idleAllowed_.load(std::memory_order_relaxed) && backgroundAllowed_.load(std::memory_order_relaxed)) {
            if (moveInProgress_.load(std::memory_order_acquire) || !VerifyOne())
                VacuumCheck();
        }
        return;
    }

    auto taken = work_.end();
    // Held until the request is done with, on every path out of this pass.
    ArchiveClaim claim;
    for (auto it = work_.begin(); it != work_.end(); ++it) {
        SqlCache& main = MainRecord(it->archive);
        if (main.inTransaction && it->kind != SqlCacheKind::Commit)
            continue;
        claim = archives_[it->archive].claim.TryClaim(ArchiveHolder::CacheThread);
        if (!claim)
            continue;
        taken = it;
        break;
    }
    if (taken == work_.end()) {
        lock.unlock();
        std::this_thread::yield();
        return;
    }
    SqlCacheRequest request = std::move(*taken);
    m_releaseHeapWhenIdle = true;
    RecycleNode(work_, taken);
    CountWork(request, -1);
    if (request.kind == SqlCacheKind::Empty)
        return;

    // A request of a later class yields to more urgent requests that are still arriving.
    if (request.requestClass > 0 && UrgentIncoming(request.requestClass)) {
        CountWork(request, 1);
        m_workSorted = false;
        work_.push_back(std::move(request));
        lock.unlock();
        TransferIncoming();
        return;
    }
    m_holdingRequest.store(true, std::memory_order_relaxed);
    lock.unlock();
    if (request.kind == SqlCacheKind::Read)
        ServeReads(std::move(request));
    else
        Process(std::move(request));
    m_holdingRequest.store(false, std::memory_order_release);
}

bool SqlCacheManager::ReadLeads(uint32_t archive, bool useCore) const
{
    if (work_.empty())
        return false;
    const SqlCacheRequest& next = work_.front();
    return next.kind == SqlCacheKind::Read && next.archive == archive && (next.useCore != 0) == useCore;
}

void SqlCacheManager::ServeReads(SqlCacheRequest&& first)
{
    // A warm start asks for thousands of rows of a few archives. The read taken and each read
    // that then leads the work list, in the list's own order, are served here with the archive
    // still claimed and the file and its statement still open, instead of through a whole pass of
    // the thread each. Work that is more urgent or of another archive ends the run, and arrivals
    // are sorted in first.
    // Inflating the rows is what bounds a warm start, so the current rows are copied out of the
    // file one by one and handed to the decoding helpers as they are read; the results are posted
    // in the order of the rows as soon as the leading ones are decoded. Rows that decode to too
    // little to be worth waking the helpers for are decoded here at the end.
    const uint32_t archive = first.archive;
    const bool useCore = first.useCore != 0;
    nextVacuumCheck_.store(CacheClockMs() + vacuumDelayMs_, std::memory_order_relaxed);
    SqlCache& main = MainRecord(archive);
    if (main.closed)
        Reopen(main);

    // Room for the whole run up front: the helpers read staged rows while more are added.
    std::vector<StagedRead> staged;
    staged.reserve(kReadBatch);
    StagedRead* const rows = staged.data();
    std::unique_ptr<std::atomic<bool>[]> decoded(new std::atomic<bool>[kReadBatch]);
    for (uint32_t i = 0; i < kReadBatch; ++i)
        decoded[i].store(false, std::memory_order_relaxed);
    const std::function<void(uint32_t)> job = [&](uint32_t i) {
        StagedRead& read = rows[i];
        read.decoded = SqlCache::DecodeRow(this, read.stored.Bytes(), read.result);
        // The copy of the row is not needed past its decoding.
        read.stored.Clear();
        decoded[i].store(true, std::memory_order_release);
    };
    const bool share = m_decoders && m_decoders->HelperCount() > 0;
    bool begun = false;
    size_t handedOut = 0;
    size_t posted = 0;
    size_t stagedBytes = 0;

    // A stale row is deleted from the file it was read from; a deletion ends no claim, so the
    // file is still the one the rows came from.
    auto postDecoded = [&] {
        SqlCache& db = useCore ? CoreRecord(archive) : main;
        for (; posted < handedOut && decoded[posted].load(std::memory_order_acquire); ++posted) {
            StagedRead& read = rows[posted];
            read.result.status = read.decoded ? SqlCacheStatus::Found : SqlCacheStatus::Missing;
            if (!read.decoded)
                read.result.data.Clear();
            if (db.closed)
                Reopen(db);
            FinishRead(db, read.request, std::move(read.result), !read.decoded);
        }
    };
    auto stage = [&](SqlCacheRequest& request) {
        SqlCache& db = useCore ? CoreRecord(archive) : main;
        if (db.closed)
            Reopen(db);
        staged.emplace_back();
        if (!ProcessRead(db, request, &staged.back())) {
            staged.pop_back();
            return;
        }
        stagedBytes += SqlCache::DecodedSizeOf(staged.back().stored.Bytes());
        if (!share)
            return;
        if (!begun && stagedBytes >= kParallelDecodeBytes) {
            m_decoders->Begin(uint32_t(staged.size()), job);
            begun = true;
        } else if (begun) {
            m_decoders->Extend(uint32_t(staged.size()));
        }
        if (begun) {
            handedOut = staged.size();
            postDecoded();
            while (m_decoders->Untaken() > kStagedAhead && m_decoders->RunOne())
                postDecoded();
        }
    };

    stage(first);
    for (uint32_t served = 1; served < kReadBatch; ++served) {
        if (stop_.load(std::memory_order_acquire) || main.damaged.load(std::memory_order_acquire)
            || moveInProgress_.load(std::memory_order_acquire))
            break;
        TransferIncoming();
        SqlCacheRequest request;
        {
            std::lock_guard lock(workMutex_);
            if (!ReadLeads(archive, useCore) || main.inTransaction)
                break;
            request = std::move(work_.front());
            work_.pop_front();
            CountWork(request, -1);
        }
        stage(request);
    }
    if (begun) {
        m_decoders->Wait();
    } else {
        for (uint32_t i = 0; i < staged.size(); ++i)
            job(i);
    }
    handedOut = staged.size();
    postDecoded();
    if (main.damaged.load(std::memory_order_acquire))
        Reopen(main);
}

bool SqlCacheManager::ScansRequested()
{
    // A scan waits for its archive's index; until then it gives the thread nothing to do.
    for (uint32_t a = 0; a < ArchiveCount; ++a) {
        int32_t scan = archives_[a].scan.load(std::memory_order_acquire);
        if ((scan == int32_t(ScanState::LoadRequested) || scan == int32_t(ScanState::CheckRequested)) && IndexOf(a))
            return true;
    }
    return false;
}

void SqlCacheManager::Process(SqlCacheRequest&& request)
{
    nextVacuumCheck_.store(CacheClockMs() + vacuumDelayMs_, std::memory_order_relaxed);
    SqlCache& main = MainRecord(request.archive);
    if (main.closed)
        Reopen(main);
    switch (request.kind) {
    case SqlCacheKind::Read: {
        SqlCache& db = request.useCore ? CoreRecord(request.archive) : main;
        if (db.closed)
            Reopen(db);
        ProcessRead(db, request);
        break;
    }
    case SqlCacheKind::Write:
        WriteBatch(main, request);
        break;
    case SqlCacheKind::Delete:
        (void)DeleteRow(main, request, true);
        break;
    case SqlCacheKind::Commit:
        if (main.Commit())
            main.RefreshPageCount();
        break;
    default:
        break;
    }
    if (main.damaged.load(std::memory_order_acquire))
        Reopen(main);
}

bool SqlCacheManager::ProcessRead(SqlCache& db, SqlCacheRequest& request, StagedRead* stage)
{
    SetGroupState(request.archive, request.group, GroupCacheState::Busy);
    SqlCacheResult result = ResultFor(request);
    bool indexRow = request.group == IndexRowGroup;
    sqlite3_stmt* select = db.GetStatement(indexRow ? SqlCache::SelectIndex : SqlCache::SelectGroup);
    if (!select && IsBusyCode(db.LastPrepareCode())) {
        // Another process holds the file: the read waits for it.
        db.closed = !db.connection;
        Requeue(std::move(request), true, false);
        return false;
    }
    if (!select) {
        // The database could not be opened or prepared: answer with the error so that the
        // archive store falls back to the network.
        // The state changes before the result is posted: whoever receives the result reads it.
        SetGroupState(request.archive, request.group, GroupCacheState::Missing);
        PostResult(std::move(result));
        return false;
    }
    int code = SQLITE_OK;
    if (!indexRow)
        code = sqlite3_bind_int(select, 1, request.group);
    bool stale = false;
    if (code == SQLITE_OK) {
        code = sqlite3_step(select);
        if (code == SQLITE_ROW) {
            uint32_t storedVersion = uint32_t(sqlite3_column_int(select, 1));
            uint32_t storedCrc = uint32_t(sqlite3_column_int(select, 2));
            bool current = indexRow
                ? (storedCrc == request.crc + 1u && storedVersion == request.version) || request.useCore
                : storedCrc == request.crc + uint32_t(request.form) && storedVersion == request.version;
            std::span<const uint8_t> blob = current ? ColumnBlob(select, 0) : std::span<const uint8_t>();
            // The copy lives until a helper has decoded it; the next rows take its memory again.
            if (current && stage && blob.data() && stage->stored.Assign(blob, BlockMemory::Recycled)) {
                stage->request = std::move(request);
                stage->result = std::move(result);
                sqlite3_reset(select);
                sqlite3_clear_bindings(select);
                return true;
            }
            if (current && SqlCache::DecodeRow(this, blob, result)) {
                result.status = SqlCacheStatus::Found;
            } else {
                result.data.Clear();
                result.status = SqlCacheStatus::Missing;
                stale = true;
            }
        } else if (code == SQLITE_DONE) {
            result.status = SqlCacheStatus::Missing;
        }
    }
    sqlite3_reset(select);
    sqlite3_clear_bindings(select);
    if (IsBusyCode(code)) {
        Requeue(std::move(request), true, false);
        return false;
    }
    db.NoteCode(code);
    FinishRead(db, request, std::move(result), stale);
    return false;
}

void SqlCacheManager::FinishRead(SqlCache& db, SqlCacheRequest& request, SqlCacheResult&& result, bool stale)
{
    // A main file drops what it cannot serve; a core file is never changed.
    if (stale && db.kind != SqlCacheFileKind::Core) {
        SqlCacheRequest removal = request;
        removal.kind = SqlCacheKind::Delete;
        removal.requestClass = 2;
        removal.data = nullptr;
        removal.owner = nullptr;
        removal.ownedBytes = {};
        (void)DeleteRow(db, removal, true);
        db.RefreshPageCount();
    }
    bool found = result.status == SqlCacheStatus::Found;
    SetGroupState(request.archive, request.group, found ? GroupCacheState::Current : GroupCacheState::Missing);
    PostResult(std::move(result));
}

bool SqlCacheManager::WriteRow(SqlCache& db, SqlCacheRequest& request, bool requeue, const DataBlock* row)
{
    SetGroupState(request.archive, request.group, GroupCacheState::Busy);
    bool indexRow = request.group == IndexRowGroup;
    sqlite3_stmt* insert = db.GetStatement(indexRow ? SqlCache::InsertIndex : SqlCache::InsertGroup);
    if (!insert && IsBusyCode(db.LastPrepareCode())) {
        db.closed = !db.connection;
        Requeue(std::move(request), requeue, false);
        return true;
    }
    if (!insert) {
        // Nothing was stored: the group is missing, not busy for ever.
        SetGroupState(request.archive, request.group, GroupCacheState::Missing);
        return false;
    }
    std::span<const uint8_t> plain;
    if (request.HasBytes())
        plain = request.Bytes();
    DataBlock wrapped;
    std::span<const uint8_t> stored = plain;
    if (request.form == RowFormZlib && request.rowReady) {
        stored = plain;
    } else if (request.form == RowFormZlib && row) {
        stored = row->Bytes();
    } else if (request.form == RowFormZlib) {
        if (!SqlCache::BuildZlibRow(plain, wrapped)) {
            SetGroupState(request.archive, request.group, GroupCacheState::Missing);
            return false;
        }
        stored = wrapped.Bytes();
    }
    int parameter = 1;
    int code = SQLITE_OK;
    if (!indexRow)
        code = sqlite3_bind_int(insert, parameter++, request.group);
    static const uint8_t kEmpty = 0;
    if (code == SQLITE_OK)
        code = sqlite3_bind_blob(insert, parameter++, stored.empty() ? &kEmpty : stored.data(), int(stored.size()),
                                 SQLITE_STATIC);
    if (code == SQLITE_OK)
        code = sqlite3_bind_int(insert, parameter++, int(request.version));
    if (code == SQLITE_OK)
        code = sqlite3_bind_int(insert, parameter++, int(request.crc + uint32_t(request.form)));
    if (code == SQLITE_OK)
        code = sqlite3_step(insert);
    sqlite3_reset(insert);
    sqlite3_clear_bindings(insert);
    if (code == SQLITE_DONE) {
        SetGroupState(request.archive, request.group, GroupCacheState::Current);
        return true;
    }
    if (IsBusyCode(code)) {
        Requeue(std::move(request), requeue, false);
        return true;
    }
    db.NoteCode(code);
    SetGroupState(request.archive, request.group, GroupCacheState::Missing);
    return false;
}

bool SqlCacheManager::DeleteRow(SqlCache& db, SqlCacheRequest& request, bool requeue)
{
    SetGroupState(request.archive, request.group, GroupCacheState::Busy);
    bool indexRow = request.group == IndexRowGroup;
    sqlite3_stmt* remove = db.GetStatement(indexRow ? SqlCache::DeleteIndex : SqlCache::DeleteGroup);
    if (!remove && IsBusyCode(db.LastPrepareCode())) {
        db.closed = !db.connection;
        Requeue(std::move(request), requeue, false);
        return true;
    }
    if (!remove) {
        SetGroupState(request.archive, request.group, GroupCacheState::Missing);
        return false;
    }
    int code = SQLITE_OK;
    if (!indexRow)
        code = sqlite3_bind_int(remove, 1, request.group);
    if (code == SQLITE_OK)
        code = sqlite3_step(remove);
    sqlite3_reset(remove);
    sqlite3_clear_bindings(remove);
    if (IsBusyCode(code)) {
        Requeue(std::move(request), requeue, false);
        return true;
    }
    SetGroupState(request.archive, request.group, GroupCacheState::Missing);
    if (code == SQLITE_DONE || code == SQLITE_OK)
        return true;
    db.NoteCode(code);
    return false;
}

void SqlCacheManager::BuildRows(const std::list<SqlCacheRequest>& batch, std::vector<DataBlock>& rows,
                                  std::vector<uint8_t>& built)
{
    rows.clear();
    built.clear();
    size_t bytes = 0;
    for (const SqlCacheRequest& request : batch) {
        if (rows.size() == kParallelBuildRows)
            break;
        rows.emplace_back();
        built.push_back(0);
        if (request.kind == SqlCacheKind::Write && request.form == RowFormZlib && request.HasBytes()
            && !request.rowReady)
            bytes += request.Bytes().size();
    }
    // Small rows are not worth handing to the helpers: the writes compress them themselves.
    if (bytes < kParallelDecodeBytes || !m_decoders || m_decoders->HelperCount() == 0) {
        rows.clear();
        built.clear();
        return;
    }
    std::vector<const SqlCacheRequest*> requests;
    requests.reserve(rows.size());
    for (const SqlCacheRequest& request : batch) {
        if (requests.size() == rows.size())
            break;
        requests.push_back(&request);
    }
    m_decoders->Run(uint32_t(rows.size()), [&](uint32_t i) {
        const SqlCacheRequest& request = *requests[i];
        if (request.kind == SqlCacheKind::Write && request.form == RowFormZlib && request.HasBytes()
            && !request.rowReady)
            built[i] = SqlCache::BuildZlibRow(request.Bytes(), rows[i]) ? 1 : 0;
    });
}

void SqlCacheManager::WriteBatch(SqlCache& main, SqlCacheRequest& request)
{
    if (!main.inTransaction) {
        if (sqlite3_stmt* begin = main.GetStatement(SqlCache::Begin)) {
            int code = sqlite3_step(begin);
            sqlite3_reset(begin);
            if (code == SQLITE_DONE)
                main.inTransaction = true;
            else
                main.NoteCode(code);
        }
    }
    uint32_t firstClass = request.requestClass;
    bool ok = WriteRow(main, request, true);
    if (ok && !stop_.load(std::memory_order_acquire)) {
        // The archive's queued writes and deletes are taken out under the work mutex and written
        // without it: every thread that queues a request takes that mutex to wake this one, and a
        // batch of large rows, each compressed as it is written, would hold the main thread for
        // as long as the whole batch.
        std::list<SqlCacheRequest> batch;
        {
            std::lock_guard lock(workMutex_);
            ArchiveState& state = archives_[main.archive];
            if (state.workWrites + state.workDeletes > 0) {
                for (auto it = work_.begin(); it != work_.end();) {
                    auto node = it++;
                    if (node->archive != main.archive
                        || (node->kind != SqlCacheKind::Write && node->kind != SqlCacheKind::Delete))
                        continue;
                    CountWork(*node, -1);
                    batch.splice(batch.end(), work_, node);
                }
            }
        }
        // The taken writes are no longer in the work list, where a flush that waits for the
        // thread to be idle looks: they are all written even when a stop comes meanwhile.
        // Compressing the rows is what bounds a stream of large groups: the rows of the next few
        // writes are compressed together on the decoding helpers, then written in order. A
        // background batch (the prefetch) compresses on this thread alone, so that filling the
        // disk cache in the background never takes cores from the frames.
        bool shareCompression = firstClass < 2;
        std::vector<DataBlock> rows;
        std::vector<uint8_t> built;
        size_t nextRow = 0;
        bool stopped = false;
        while (!batch.empty() && !stopped) {
            if (firstClass == 2 && (incomingByClass_[0].load(std::memory_order_relaxed) > 0 || incomingByClass_[1].load(std::memory_order_relaxed) > 0))
                break;
            if (shareCompression && nextRow >= rows.size()) {
                BuildRows(batch, rows, built);
                nextRow = 0;
            }
            // A busy database puts the request back at the tail of the work list itself.
            SqlCacheRequest next = std::move(batch.front());
            RecycleNode(batch, batch.begin());
            const DataBlock* row = nextRow < rows.size() && built[nextRow] ? &rows[nextRow] : nullptr;
            ++nextRow;
            bool done = next.kind == SqlCacheKind::Write ? WriteRow(main, next, true, row) : DeleteRow(main, next, true);
            stopped = !done;
        }
        if (!batch.empty()) {
            // What the batch did not reach goes back ahead of the other work, behind the commits.
            std::lock_guard lock(workMutex_);
            for (const SqlCacheRequest& left : batch)
                CountWork(left, 1);
            auto at = std::find_if(work_.begin(), work_.end(),
                                   [](const SqlCacheRequest& queued) { return queued.kind != SqlCacheKind::Commit; });
            work_.splice(at, batch);
            m_workSorted = false;
        }
    }
    if (main.Commit())
        main.RefreshPageCount();
}

void SqlCacheManager::ScanArchive(uint32_t archive)
{
    ArchiveState& state = archives_[archive];
    std::shared_ptr<const ArchiveIndex> index = IndexOf(archive);
    if (!index)
        return; // left for a pass after the index has arrived
    SqlCache& main = MainRecord(archive);
    if (main.closed)
        Reopen(main);
    int32_t scan = state.scan.load(std::memory_order_acquire);
    bool load = scan == int32_t(ScanState::LoadRequested);
    int32_t form = state.rowForm;

    size_t entryCount;
    {
        std::lock_guard lock(state.mutex);
        entryCount = state.states.size();
    }
    // -1: not in the index and not found; else the state the scan gives the entry.
    std::vector<int8_t> entries(entryCount, -1);
    auto entryOf = [&](int64_t group) -> int8_t* {
        int64_t slot = group + 1;
        return slot >= 0 && size_t(slot) < entries.size() ? &entries[size_t(slot)] : nullptr;
    };
    if (index->IsSingleFile()) {
        for (uint32_t g = 0; g < index->GroupCount(); ++g)
            if (int8_t* entry = entryOf(g))
                *entry = int8_t(GroupCacheState::Missing);
    } else {
        for (uint32_t g : index->GroupIds())
            if (int8_t* entry = entryOf(g))
                *entry = int8_t(GroupCacheState::Missing);
    }

    std::vector<SqlCacheResult> loaded;
    std::vector<int32_t> removals;
    // A load copies the current rows out as the statement steps and decodes them in runs, on the
    // decoding helpers when a run is large enough; a row that does not decode is reported missing
    // so that the group is fetched again, and leaves the file.
    struct StagedRow {
        SqlCacheResult result;
        DataBlock stored;
        bool decoded = false;
    };
    std::vector<StagedRow> staged;
    size_t stagedBytes = 0;
    auto decodeStaged = [&] {
        constexpr uint32_t kRowsPerJob = 32;
        auto decode = [&](uint32_t job) {
            size_t end = std::min(staged.size(), size_t(job + 1) * kRowsPerJob);
            for (size_t i = size_t(job) * kRowsPerJob; i < end; ++i) {
                staged[i].decoded = SqlCache::DecodeRow(this, staged[i].stored.Bytes(), staged[i].result);
                staged[i].stored.Clear();
            }
        };
        uint32_t jobs = uint32_t((staged.size() + kRowsPerJob - 1) / kRowsPerJob);
        if (stagedBytes >= kParallelDecodeBytes && m_decoders)
            m_decoders->Run(jobs, decode);
        else
            for (uint32_t job = 0; job < jobs; ++job)
                decode(job);
        for (StagedRow& row : staged) {
            int32_t key = row.result.group;
            if (row.decoded) {
                row.result.status = SqlCacheStatus::Found;
            } else {
                row.result.status = SqlCacheStatus::Missing;
                row.result.data.Clear();
                removals.push_back(key);
                int32_t expectedCrc = int32_t(row.result.crc);
                if (key <= int32_t(index->MaxGroupId())) {
                    if (expectedCrc == 0 || expectedCrc == -1)
                        removals.push_back(key);
                    else if (int8_t* entry = entryOf(key))
                        *entry = int8_t(GroupCacheState::Missing);
                }
            }
            loaded.push_back(std::move(row.result));
        }
        staged.clear();
        stagedBytes = 0;
    };
    if (sqlite3_stmt* all = main.GetStatement(SqlCache::SelectAll)) {
        int code;
        while ((code = sqlite3_step(all)) == SQLITE_ROW) {
            int32_t key = sqlite3_column_int(all, 3);
            uint32_t storedVersion = uint32_t(sqlite3_column_int(all, 1));
            uint32_t storedCrc = uint32_t(sqlite3_column_int(all, 2));
            int32_t expectedCrc = index->IsSingleFile() ? int32_t(index->ExpectedCrc()) : (key >= 0 ? index->CrcOf(uint32_t(key)) : -1);
            int32_t expectedVersion = index->IsSingleFile() ? int32_t(index->Version()) : (key >= 0 ? index->VersionOf(uint32_t(key)) : -1);
            bool current = storedCrc == uint32_t(expectedCrc) + uint32_t(form) && storedVersion == uint32_t(expectedVersion);
            if (current && load) {
                SqlCacheResult result;
                result.kind = SqlCacheKind::Read;
                result.archive = archive;
                result.group = key;
                result.version = uint32_t(expectedVersion);
                result.crc = uint32_t(expectedCrc);
                result.requestClass = 0;
                result.networkFallback = 1;
                result.wholeArchive = 1;
                result.form = form;
                // Rows are decoded in the archive's own row form.
                std::span<const uint8_t> blob = ColumnBlob(all, 0);
                staged.emplace_back();
                StagedRow& row = staged.back();
                row.result = std::move(result);
                // Without room for the copy the row decodes from nothing and reads as missing.
                if (blob.data())
                    (void)row.stored.Assign(blob);
                stagedBytes += SqlCache::DecodedSizeOf(blob);
                if (staged.size() >= kLoadRun || stagedBytes >= kLoadRunBytes)
                    decodeStaged();
            }
            if (current) {
                if (int8_t* entry = entryOf(key))
                    *entry = int8_t(GroupCacheState::Current);
                continue;
            }
            if (key > index->MaxGroupId())
                continue;
            if (expectedCrc == 0 || expectedCrc == -1)
                removals.push_back(key);
            else if (int8_t* entry = entryOf(key))
                *entry = int8_t(GroupCacheState::Missing);
        }
        sqlite3_reset(all);
        main.NoteCode(code);
    }
    decodeStaged();
    CloseRecord(main);

    // Rows of groups that are gone are deleted like any write; the work mutex is already held.
    int64_t now = CacheClockMs();
    for (int32_t key : removals) {
        SqlCacheRequest removal;
        removal.kind = SqlCacheKind::Delete;
        removal.archive = archive;
        removal.group = key;
        removal.requestClass = 2;
        removal.form = form;
        SetGroupState(archive, key, GroupCacheState::Busy);
        CountWork(removal, 1);
        m_workSorted = false;
        work_.push_back(std::move(removal));
        idleCloseDeadline_.store(now + kIdleCloseMs, std::memory_order_relaxed);
        verificationHoldOff_.store(now + kVerificationHoldOffMs, std::memory_order_relaxed);
    }
    if (!loaded.empty()) {
        std::lock_guard lock(resultsMutex_);
        for (SqlCacheResult& result : loaded)
            results_.push_back(std::move(result));
    }
    int32_t missing = 0;
    {
        std::lock_guard lock(state.mutex);
        for (size_t i = 0; i < entries.size() && i < state.states.size(); ++i) {
            if (entries[i] < 0 || state.states[i] == uint8_t(GroupCacheState::Busy))
                continue;
            state.states[i] = uint8_t(entries[i]);
            if (entries[i] == int8_t(GroupCacheState::Missing))
                ++missing;
        }
        state.missingCount = load ? 0 : missing;
    }
    // A load asked for while this check ran replaces it and is served by the next pass.
    int32_t expected = scan;
    state.scan.compare_exchange_strong(expected, load ? int32_t(ScanState::LoadDone) : int32_t(ScanState::CheckDone), std::memory_order_acq_rel, std::memory_order_acquire);
}

bool SqlCacheManager::VerifyOne()
{
    SqlCache* chosen = nullptr;
    ArchiveClaim claim;
    {
        std::lock_guard lock(workMutex_);
        verificationRemains_ = false;
        for (uint32_t a = 0; a < ArchiveCount; ++a) {
            SqlCache& db = MainRecord(a);
            if (!db.needsVerification.load(std::memory_order_acquire))
                continue;
            verificationRemains_ = true;
            if (chosen || db.inUse.load(std::memory_order_acquire))
                continue;
            claim = archives_[a].claim.TryClaim(ArchiveHolder::CacheThread);
            if (claim)
                chosen = &db;
        }
        if (!chosen)
            return false;
    }
    int64_t holdOff = verificationHoldOff_.load(std::memory_order_relaxed);
    if (idleAllowed_.load(std::memory_order_relaxed) && CacheClockMs() >= holdOff) {
        Verify(*chosen);
    } else {
        // Held off by recent reads: wait rather than spin until the hold-off has passed.
        std::unique_lock lock(workMutex_);
        int64_t wait = std::clamp<int64_t>(holdOff - CacheClockMs(), 1, 500);
        (void)m_wake.WaitFor(lock, std::chrono::milliseconds(wait), [&] { return stop_.load(std::memory_order_acquire) || incomingCount_.load(std::memory_order_relaxed) > 0; });
    }
    return true;
}

void SqlCacheManager::Verify(SqlCache& db)
{
    uint32_t archive = db.archive;
    ArchiveState& state = archives_[archive];
    if (db.closed)
        Reopen(db);
    db.ownerThread.store(uint64_t(syscall(SYS_gettid)), std::memory_order_release);
    db.closeRequested.store(false, std::memory_order_release);
    db.inUse.store(true, std::memory_order_release);
    std::shared_ptr<const ArchiveIndex> index = IndexOf(archive);
    bool finished = false;
    if (state.scan.load(std::memory_order_acquire) == int32_t(ScanState::CheckDone)) {
        db.needsVerification.store(false, std::memory_order_release);
    } else if (index && db.connection) {
        sqlite3_stmt* rows = nullptr;
        if (sqlite3_prepare_v2(db.connection, "SELECT KEY, CRC, VERSION FROM cache", -1, &rows, nullptr) == SQLITE_OK) {
            std::vector<uint8_t> copied;
            {
                std::lock_guard lock(state.mutex);
                copied = state.states;
            }
            bool merge = true;
            int code;
            while (!stop_.load(std::memory_order_acquire) && (code = sqlite3_step(rows)) == SQLITE_ROW) {
                if (moveInProgress_.load(std::memory_order_acquire))
                    break;
                if (db.closeRequested.load(std::memory_order_acquire) || !idleAllowed_.load(std::memory_order_relaxed) || CacheClockMs() < verificationHoldOff_.load(std::memory_order_relaxed)) {
                    merge = false;
                    break;
                }
                int32_t key = sqlite3_column_int(rows, 0);
                if (key < 0 || key > index->MaxGroupId() || size_t(key) + 1 >= copied.size())
                    continue;
                uint8_t& entry = copied[size_t(key) + 1];
                if (entry != 0)
                    continue;
                uint32_t storedCrc = uint32_t(sqlite3_column_int(rows, 1));
                uint32_t storedVersion = uint32_t(sqlite3_column_int(rows, 2));
                bool current = storedCrc == uint32_t(index->CrcOf(uint32_t(key))) + uint32_t(state.rowForm)
                    && storedVersion == uint32_t(index->VersionOf(uint32_t(key)));
                entry = uint8_t(current ? GroupCacheState::Current : GroupCacheState::Missing);
            }
            if (stop_.load(std::memory_order_acquire))
                merge = false;
            if (merge) {
                std::lock_guard lock(state.mutex);
                int32_t missing = 0;
                for (size_t i = 0; i < state.states.size() && i < copied.size(); ++i) {
                    if (state.states[i] == 0)
                        state.states[i] = copied[i] == 0 ? uint8_t(GroupCacheState::Missing) : copied[i];
                }
                for (uint32_t g : index->GroupIds())
                    if (size_t(g) + 1 < state.states.size() && state.states[size_t(g) + 1] == uint8_t(GroupCacheState::Missing))
                        ++missing;
                state.missingCount = missing;
                db.needsVerification.store(false, std::memory_order_release);
                finished = true;
            }
        }
        sqlite3_finalize(rows);
    }
    (void)finished;
    db.inUse.store(false, std::memory_order_release);
    db.ownerThread.store(0, std::memory_order_release);
    CloseRecord(db);
}

void SqlCacheManager::VacuumCheck()
{
    if (vacuumFinished_ || CacheClockMs() < nextVacuumCheck_.load(std::memory_order_relaxed))
        return;
    std::unique_lock vacuumLock(vacuumMutex_, std::try_to_lock);
    if (!vacuumLock.owns_lock())
        return;
    nextVacuumCheck_.store(CacheClockMs() + vacuumDelayMs_, std::memory_order_relaxed);
    SqlCache* chosen = nullptr;
    uint32_t chosenPercent = 0;
    for (uint32_t a = 0; a < ArchiveCount; ++a) {
        // Closed files count too: their free pages were read when they were last open.
        SqlCache& db = MainRecord(a);
        if (!archives_[a].registered || db.vacuumed || db.freelistCount == 0 || db.pageCount == 0)
            continue;
        uint32_t percent = uint32_t(uint64_t(db.freelistCount) * 100 / db.pageCount);
        if (percent > kVacuumFreePercent && percent > chosenPercent) {
            chosen = &db;
            chosenPercent = percent;
        }
    }
    if (!chosen) {
        vacuumFinished_ = true;
        return;
    }
    ArchiveClaim claim = archives_[chosen->archive].claim.TryClaim(ArchiveHolder::CacheThread);
    if (!claim)
        return;
    if (chosen->closed || !chosen->connection)
        Reopen(*chosen);
    if (chosen->open)
        (void)chosen->Vacuum();
    nextVacuumCheck_.store(CacheClockMs() + vacuumDelayMs_, std::memory_order_relaxed);
}

void SqlCacheManager::Reopen(SqlCache& db)
{
    db.closed = false;
    bool core = db.kind == SqlCacheFileKind::Core;
    // A file that cannot be opened even when fresh (an unwritable folder) is not tried for ever.
    for (int attempt = 0; attempt < 3 && !stop_.load(std::memory_order_acquire); ++attempt) {
        if (!db.connection) {
            db.path = CacheFilePath(db.archive, core);
        } else if (!db.damaged.load(std::memory_order_acquire)) {
            return;
        }
        if (db.damaged.load(std::memory_order_acquire)) {
            if (core)
                return; // core files are never repaired by the client
            db.open = false;
            db.damaged.store(false, std::memory_order_release);
            ArchiveState& state = archives_[db.archive];
            std::lock_guard lock(state.mutex);
            if (db.connection) {
                bool wasOpen = db.open;
                (void)db.Close();
                db.closed = false;
                if (db.connection) {
                    sqlite3_close_v2(db.connection);
                    db.connection = nullptr;
                }
                if (wasOpen)
                    openCount_.fetch_sub(1, std::memory_order_relaxed);
            }
            (void)SqlCache::RemoveFiles(db.path);
            for (uint8_t& entry : state.states)
                if (entry == uint8_t(GroupCacheState::Current))
                    entry = uint8_t(GroupCacheState::Unknown);
            state.missingCount = int32_t(state.states.size());
        }
        if (db.connection)
            return;
        db.open = false;
        const bool fresh = !FileExists(db.path);
        if (fresh && db.kind == SqlCacheFileKind::Main) {
            // A fresh file holds nothing: check the archive so its groups show as missing. A load
            // that is already asked for does that too and is kept.
            int32_t expected = int32_t(ScanState::None);
            archives_[db.archive].scan.compare_exchange_strong(expected, int32_t(ScanState::CheckRequested), std::memory_order_acq_rel, std::memory_order_acquire);
            expected = int32_t(ScanState::CheckDone);
            archives_[db.archive].scan.compare_exchange_strong(expected, int32_t(ScanState::CheckRequested), std::memory_order_acq_rel, std::memory_order_acquire);
        }
        if (db.OpenDatabase()) {
            db.open = true;
            if (db.kind != SqlCacheFileKind::Core && db.archive < ArchiveCount) {
                ArchiveState& state = archives_[db.archive];
                // The first opening in this run of a file that was already there: nobody has
                // looked at its rows yet, so its groups are verified against the index.
                if (!state.opened.exchange(true, std::memory_order_acq_rel) && !fresh) {
                    std::lock_guard lock(state.mutex);
                    if (state.index)
                        db.needsVerification.store(true, std::memory_order_release);
                    else
                        state.verificationOwed = true;
                }
                // A file made just now holds no group: every group not yet looked at is missing,
                // as the check asked for above would find. Said now, a fetch that starts right
                // after the index arrives asks the network for its groups at once instead of
                // waiting for one empty read per group first.
                if (fresh && db.kind == SqlCacheFileKind::Main) {
                    std::lock_guard lock(state.mutex);
                    for (size_t entry = 1; entry < state.states.size(); ++entry) {
                        if (state.states[entry] == uint8_t(GroupCacheState::Unknown))
                            state.states[entry] = uint8_t(GroupCacheState::Missing);
                    }
                }
            }
            openCount_.fetch_add(1, std::memory_order_relaxed);
            sizesChanged_.store(true, std::memory_order_relaxed);
            db.closed = false;
            return;
        }
    }
}

} // namespace hvn
