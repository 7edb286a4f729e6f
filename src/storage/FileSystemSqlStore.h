#pragma once

// A small asynchronous key/value store kept in one SQLite file and served by a thread of its own
// ("FileSystemSQL-%d"). Clients queue requests; the results come back through the request's
// callbacks on the thread that pumps the store (the main thread, once per tick, through PumpAll).
//
// Main thread: Acquire, QueueRequest, QueueRead, PumpAll, DeliverResults, the folder-change
// notifications and the release of the last reference. Store thread: everything that touches
// the database.

#include "storage/FileSystemSqlDatabase.h"
#include "storage/FileSystemSqlRequest.h"
#include "storage/UserPaths.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace hvn {

class FileSystemSqlStore final : public FolderListener {
public:
    // Folder kinds: where the store's file lies.
    static constexpr uint32_t kCacheFolder = 0;
    static constexpr uint32_t kUserFolder = 1;
    // A folder change waits this long at most for the store's thread to move the file.
    static constexpr int kMoveWaitMs = 10000;
    // Results handed to callbacks per store and per pump, so one pump cannot stall a frame.
    static constexpr int kResultsPerPump = 99;

    // The store for this identity (name, folder kind, subfolder and layout), made on first use.
    // The registry holds only weak references: a store lives while some client holds it.
    [[nodiscard]] static std::shared_ptr<FileSystemSqlStore> Acquire(const std::string& name, uint32_t kind,
                                                                     const std::string& subfolder, bool namedTables);

    ~FileSystemSqlStore();
    FileSystemSqlStore(const FileSystemSqlStore&) = delete;
    FileSystemSqlStore& operator=(const FileSystemSqlStore&) = delete;

    // Moves the request to the tail of the queue; the caller's record is left with kind Moved.
    void QueueRequest(FileSystemSqlRequest& request);
    void QueueRead(const std::string& key,
                   std::function<void(const std::string&, const std::string&)> onData,
                   std::function<void(const std::string&, int, const std::string&)> onError);

    // Delivers the results of every live store and drops the registry entries of dead ones.
    static void PumpAll();
    // Runs the callbacks of up to kResultsPerPump completed requests, in completion order.
    void DeliverResults();

    [[nodiscard]] uint64_t GetSizeLimit() const { return uint64_t(1) << 32; }
    [[nodiscard]] uint64_t GetSizeBytes() const { return m_database.SizeBytes(); }
    [[nodiscard]] std::string FilePath() const;
    [[nodiscard]] uint32_t Kind() const { return m_kind; }
    // Completed requests waiting for DeliverResults, for diagnostics.
    [[nodiscard]] size_t ResultsWaiting();
    // The folder could not be made or the database could not be opened: nothing is served.
    [[nodiscard]] bool HasFailed() const { return m_failed.load(std::memory_order_acquire); }
    // The bucket pools the store thread registered at its start (0 before that or when the
    // registration failed), for diagnostics.
    [[nodiscard]] uint32_t ThreadPools() const { return m_threadPools.load(std::memory_order_acquire); }

    // Sums of the store sizes by folder kind, as of the last PumpAll.
    [[nodiscard]] static uint64_t CacheFolderStoreBytes();
    [[nodiscard]] static uint64_t UserFolderStoreBytes();

    void OnCacheFolderChanged(const std::string& oldFolder, const std::string& newFolder) override;
    void OnUserFolderChanged(const std::string& oldFolder, const std::string& newFolder) override;

private:
    // A queued unit of work: a request, or a move of the file to another folder (run on the store
    // thread so that it never races the requests).
    struct Job {
        FileSystemSqlRequest request;
        bool isMove = false;
        std::string moveFolder;
        // Set once the move has run (or the job is dropped): the folder change waits for it.
        std::shared_ptr<std::promise<void>> moved;
    };

    FileSystemSqlStore(std::string name, uint32_t kind, std::string subfolder, bool namedTables);
    void Start();
    void ThreadMain(int number);
    void QueueJob(Job&& job);
    void PostResult(FileSystemSqlRequest&& request);
    void QueueMove(const std::string& root);
    void MoveToFolder(const std::string& newFolder);
    [[nodiscard]] std::string PathIn(const std::string& folder) const;
    [[nodiscard]] std::string Folder() const;

    std::string m_requestedName; // the name asked for; the identity in the registry
    std::string m_name;          // the file name without extension (suffixed for second instances)
    uint32_t m_kind;
    std::string m_subfolder;
    bool m_namedTables;

    mutable std::mutex m_folderMutex;
    std::string m_folder; // guarded by m_folderMutex

    std::atomic<bool> m_started { false };
    std::atomic<bool> m_failed { false };
    std::atomic<bool> m_stopping { false };
    std::atomic<uint32_t> m_threadPools { 0 };

    std::mutex m_queueMutex;
    std::condition_variable m_queueCondition;
    std::deque<Job> m_queue; // guarded by m_queueMutex

    std::mutex m_resultsMutex;
    std::deque<FileSystemSqlRequest> m_results; // guarded by m_resultsMutex

    FileSystemSqlDatabase m_database; // store thread only once started
    std::thread m_thread;
};

} // namespace hvn
