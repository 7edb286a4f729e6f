// The cache files as files: tidying the cache folder at start, stopping, deleting the main files
// on command, and moving every main file when the launcher picks a new cache folder.

#include "archive/SqlCacheManager.h"

#include "core/File.h"
#include "core/Thread.h"
#include "storage/FileMoveReporter.h"

#include <cerrno>
#include <chrono>
#include <deque>

namespace hvn {

void SqlCacheManager::Start()
{
    if (runningCount_.load(std::memory_order_acquire) > 0)
        return;
    if (thread_.joinable())
        thread_.join();
    uint32_t highestRegistered = 0;
    bool anyRegistered = false;
    for (uint32_t a = 0; a < ArchiveCount; ++a) {
        ArchiveState& state = archives_[a];
        if (!state.registered)
            continue;
        anyRegistered = true;
        highestRegistered = a;
        // Files may have moved or gone while the thread was stopped: they count as open again
        // only once the new thread has opened them.
        state.opened.store(false, std::memory_order_release);
        {
            std::lock_guard lock(state.mutex);
            state.verificationOwed = false;
        }
        SqlCache& main = MainRecord(a);
        SqlCache& core = CoreRecord(a);
        main.archive = a;
        main.kind = SqlCacheFileKind::Main;
        core.archive = a;
        core.kind = SqlCacheFileKind::Core;
        String corePath = CacheFilePath(a, true);
        if (FileExists(corePath)) {
            // A marker beside the core file says the main file was left in an unknown state.
            String marker = corePath;
            marker.AppendCString("_dummy");
            if (FileExists(marker)) {
                if (IsDirectory(marker)) {
                    (void)RemoveTree(marker, nullptr);
                    (void)RemoveEmptyDirectory(marker, nullptr);
                } else {
                    (void)File::RemoveRegular(marker, nullptr);
                }
                main.damaged.store(true, std::memory_order_release);
            }
            main.kind = SqlCacheFileKind::MainWithCore;
            state.hasCoreFile = true;
        } else {
            std::lock_guard lock(state.mutex);
            state.missingCount = int32_t(state.states.size());
        }
    }
    stop_.store(false, std::memory_order_release);
    (void)CreateDirectoryWithParents(CacheDirectory());
    // Files of archives that no longer exist only take room.
    for (uint32_t a = 0; anyRegistered && a <= highestRegistered; ++a) {
        if (archives_[a].registered)
            continue;
        String path = CacheFilePath(a, false);
        if (IsRegularFile(path))
            (void)SqlCache::RemoveFiles(path);
    }
    runningCount_.fetch_add(1, std::memory_order_acq_rel);
    thread_ = std::thread([this] { ThreadMain(); });
}

void SqlCacheManager::Stop()
{
    stop_.store(true, std::memory_order_release);
    Wake();
    if (thread_.joinable())
        thread_.join();
}

bool SqlCacheManager::WaitUntilIdle(int64_t timeoutMs)
{
    int64_t deadline = CacheClockMs() + timeoutMs;
    while (runningCount_.load(std::memory_order_acquire) > 0) {
        bool idle;
        {
            std::lock_guard lock(workMutex_);
            idle = work_.empty() && incomingCount_.load(std::memory_order_relaxed) == 0
                && !m_holdingRequest.load(std::memory_order_acquire);
        }
        if (idle)
            return true;
        if (CacheClockMs() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void SqlCacheManager::DeleteCacheFiles()
{
    Stop();
    for (uint32_t a = 0; a < ArchiveCount; ++a) {
        const String& path = MainRecord(a).path;
        if (path.Length() > 0 && IsRegularFile(path))
            (void)SqlCache::RemoveFiles(path);
    }
    Start();
}

void SqlCacheManager::OnCacheFolderChanged(const std::string& oldFolder, const std::string& newFolder)
{
    movesRunning_.fetch_add(1, std::memory_order_acq_rel);
    String from(oldFolder.c_str());
    String to(newFolder.c_str());
    std::thread([this, from, to] {
        ThreadLocal::InitThreadState();
        SetThreadName("QuillCache-Move");
        MoveCacheFiles(from, to);
        movesRunning_.fetch_sub(1, std::memory_order_acq_rel);
    }).detach();
}

namespace {

struct PendingMove {
    uint32_t archive = 0;
    int error = 0;
    String target;
};

} // namespace

void SqlCacheManager::MoveCacheFiles(const String& oldFolder, const String& newFolder)
{
    std::lock_guard moveLock(moveMutex_);
    String oldDirectory(PathJoin(oldFolder, cacheName_).CStr());
    String newDirectory(PathJoin(newFolder, cacheName_).CStr());
    if (!(CacheDirectory() == oldDirectory))
        return;
    moveInProgress_.store(true, std::memory_order_release);
    // A record never opened has no path yet: its file, if any, lies in the old directory.
    for (uint32_t a = 0; a < ArchiveCount; ++a) {
        SqlCache& db = MainRecord(a);
        if (archives_[a].registered && db.archive == a && db.path.Length() == 0)
            db.path = CacheFilePath(a, false);
    }
    {
        std::lock_guard lock(pathMutex_);
        cacheDirectory_ = newDirectory;
    }
    (void)CreateDirectoryWithParents(newDirectory);

    // Each report finds the reporter anew: the launcher connection may go away during the moves.
    std::deque<PendingMove> pending;
    for (uint32_t a = 0; a < ArchiveCount; ++a) {
        SqlCache& db = MainRecord(a);
        if (!archives_[a].registered || db.archive != a)
            continue;
        db.closeRequested.store(true, std::memory_order_release);
        PendingMove move;
        move.archive = a;
        move.target = CacheFilePath(a, false);
        FileMoveReporter::ReportMoveStarted(db.path, move.target);
        pending.push_back(std::move(move));
    }

    // The moves give up when none has succeeded for this long.
    constexpr int64_t kMoveStallMs = 10000;
    int64_t deadline = CacheClockMs() + kMoveStallMs;
    while (!pending.empty()) {
        PendingMove move = std::move(pending.front());
        pending.pop_front();
        SqlCache& db = MainRecord(move.archive);
        ArchiveState& state = archives_[move.archive];
        if (db.path == move.target)
            continue;
        ArchiveClaim claim;
        {
            std::lock_guard lock(workMutex_);
            claim = state.claim.TryClaim(ArchiveHolder::MoveThread);
        }
        if (!claim) {
            pending.push_back(std::move(move));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } else {
            // The claim keeps the cache thread off this database while it is closed and moved.
            bool wasOpen = db.open;
            bool closedOk = !db.connection || db.Close();
            if (closedOk && wasOpen)
                openCount_.fetch_sub(1, std::memory_order_relaxed);
            if (!closedOk) {
                claim.Release();
                pending.push_back(std::move(move));
            } else {
                String source = db.path;
                if (source.Length() == 0 || !FileExists(source)) {
                    // Nothing to move: the launcher hears that there was no file, at once (a
                    // retry cannot make one appear), and the record follows the new folder.
                    FileMoveReporter::ReportMoveFinished(uint16_t(ENOENT), source, move.target);
                    db.path = move.target;
                } else {
                    int error = 0;
                    // A journal left by a process that died within a write batch goes along first,
                    // so that the file's next opening still rolls that batch back; one already at
                    // the target belongs to the file there, which is replaced.
                    const String sourceJournal = SqlCache::JournalPath(source);
                    const String targetJournal = SqlCache::JournalPath(move.target);
                    (void)File::RemoveRegular(targetJournal, nullptr);
                    if (FileExists(sourceJournal))
                        (void)File::Rename(sourceJournal, targetJournal, nullptr);
                    bool moved = File::Rename(source, move.target, &error);
                    if (!moved && error == EEXIST) {
                        (void)File::RemoveRegular(move.target, nullptr);
                        moved = File::Rename(source, move.target, &error);
                    }
                    if (!moved && FileExists(targetJournal))
                        (void)File::Rename(targetJournal, sourceJournal, nullptr);
                    if (moved) {
                        FileMoveReporter::ReportMoveFinished(0, source, move.target);
                        db.path = move.target;
                        deadline = CacheClockMs() + kMoveStallMs;
                    } else {
                        move.error = error;
                        pending.push_back(move);
                    }
                }
                // A database open before the move is open again afterwards, wherever its file now
                // lies. One the cache thread never opened is left to that thread's first opening,
                // which verifies an existing file and checks a fresh one; so is one whose file
                // has gone.
                if (wasOpen && FileExists(db.path)) {
                    if (db.OpenDatabase()) {
                        db.open = true;
                        db.closed = false;
                        openCount_.fetch_add(1, std::memory_order_relaxed);
                    }
                }
                claim.Release();
            }
        }
        if (CacheClockMs() > deadline) {
            for (const PendingMove& left : pending) {
                FileMoveReporter::ReportMoveFinished(uint16_t(left.error), MainRecord(left.archive).path, left.target);
            }
            pending.clear();
        }
    }
    (void)RemoveEmptyDirectory(oldDirectory, nullptr);
    moveInProgress_.store(false, std::memory_order_release);
}

} // namespace hvn
