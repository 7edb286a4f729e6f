#include "storage/FileSystemSqlStore.h"

#include "core/BucketAllocator.h"
#include "core/String.h"
#include "storage/FileMoveReporter.h"

#include "storage/SqliteProcessSetup.h"
#include "core/Thread.h"
#include "storage/InstanceLock.h"
#include "storage/StoreFiles.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace hvn {

namespace {

struct RegistryEntry {
    std::weak_ptr<FileSystemSqlStore> store;
    FileSystemSqlStore* pointer;
    std::string name;
    uint32_t kind;
    std::string subfolder;
    bool namedTables;
};

// Main thread only.
std::vector<RegistryEntry>& Registry()
{
    static std::vector<RegistryEntry> registry;
    return registry;
}

uint64_t g_cacheFolderStoreBytes = 0; // main thread only
uint64_t g_userFolderStoreBytes = 0;  // main thread only
int g_pumpDepth = 0;                  // main thread only
std::atomic<int> g_threadCounter { 0 };

// An idle store thread wakes this often to look at the stop flag.
constexpr auto kIdleWake = std::chrono::milliseconds(500);

std::string ErrorText(uint32_t code)
{
    char buffer[512];
    const char* text = strerror_r(static_cast<int>(code), buffer, sizeof buffer);
    if (text == nullptr || std::strncmp(text, "Unknown error", 13) == 0) {
        std::snprintf(buffer, sizeof buffer, "Error (%d)", static_cast<int>(code));
        return buffer;
    }
    return text;
}

} // namespace

std::shared_ptr<FileSystemSqlStore> FileSystemSqlStore::Acquire(const std::string& name, uint32_t kind,
                                                                const std::string& subfolder, bool namedTables)
{
    // Every store is known by its subfolder too: stores of two games must not share one file.
    for (const RegistryEntry& entry : Registry()) {
        if (entry.name == name && entry.kind == kind && entry.subfolder == subfolder
            && entry.namedTables == namedTables) {
            if (std::shared_ptr<FileSystemSqlStore> store = entry.store.lock())
                return store;
        }
    }
    std::shared_ptr<FileSystemSqlStore> store(new FileSystemSqlStore(name, kind, subfolder, namedTables));
    Registry().push_back({ store, store.get(), name, kind, subfolder, namedTables });
    store->Start();
    return store;
}

FileSystemSqlStore::FileSystemSqlStore(std::string name, uint32_t kind, std::string subfolder, bool namedTables)
    : m_requestedName(name)
    , m_name(std::move(name))
    , m_kind(kind)
    , m_subfolder(std::move(subfolder))
    , m_namedTables(namedTables)
    , m_database(namedTables ? FileSystemSqlDatabase::Layout::NamedTables : FileSystemSqlDatabase::Layout::Cache,
                 namedTables ? FileSystemSqlDatabase::DamagedFile::MoveAside : FileSystemSqlDatabase::DamagedFile::Delete,
                 [this](FileSystemSqlRequest&& request) { PostResult(std::move(request)); })
{
}

void FileSystemSqlStore::Start()
{
    // Without a user folder a store of the cache or user folder would write into the working
    // directory; it refuses to start instead.
    bool needsHome = m_kind == kCacheFolder || m_kind == kUserFolder;
    if (needsHome && !UserPaths::HasHome()) {
        m_failed.store(true, std::memory_order_release);
        return;
    }
    std::string folder;
    if (m_kind == kCacheFolder)
        folder = StoreFiles::PathJoin(UserPaths::GetCacheFolder(), m_subfolder);
    else if (m_kind == kUserFolder)
        folder = StoreFiles::PathJoin(UserPaths::GetUserFolder(), m_subfolder);
    else
        folder = m_subfolder;
    {
        std::lock_guard lock(m_folderMutex);
        m_folder = folder;
    }
    UserPaths::AddListener(this);

    if (m_kind == kUserFolder) {
        int32_t instance = InstanceLock::InstanceNumber();
        if (instance > 0) {
            std::string plainPath = PathIn(folder);
            m_name.append(1, '-').append(std::to_string(instance));
            std::string ownPath = PathIn(folder);
            if (StoreFiles::IsRegularFile(plainPath) && !StoreFiles::IsRegularFile(ownPath))
                (void)StoreFiles::CopyPrivateFile(plainPath, ownPath);
        }
    }

    if (!folder.empty() && !StoreFiles::EnsureDirectory(folder)) {
        m_failed.store(true, std::memory_order_release);
        return;
    }
    m_database.SetPath(PathIn(folder));
    int number = g_threadCounter.fetch_add(1, std::memory_order_relaxed) + 1;
    m_thread = std::thread([this, number] { ThreadMain(number); });
    m_started.store(true, std::memory_order_release);
}

FileSystemSqlStore::~FileSystemSqlStore()
{
    {
        std::lock_guard lock(m_queueMutex);
        m_stopping.store(true, std::memory_order_release);
    }
    m_queueCondition.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    UserPaths::RemoveListener(this);
    // Undelivered results and requests never served are destroyed with the members, without
    // running their callbacks.
}

std::string FileSystemSqlStore::PathIn(const std::string& folder) const
{
    return StoreFiles::PathJoin(folder, m_name + ".qcache");
}

std::string FileSystemSqlStore::Folder() const
{
    std::lock_guard lock(m_folderMutex);
    return m_folder;
}

std::string FileSystemSqlStore::FilePath() const
{
    return PathIn(Folder());
}

void FileSystemSqlStore::QueueJob(Job&& job)
{
    {
        std::lock_guard lock(m_queueMutex);
        m_queue.push_back(std::move(job));
    }
    m_queueCondition.notify_one();
}

void FileSystemSqlStore::QueueRequest(FileSystemSqlRequest& request)
{
    Job job;
    job.request = std::move(request);
    QueueJob(std::move(job));
}

void FileSystemSqlStore::QueueRead(const std::string& key,
                                   std::function<void(const std::string&, const std::string&)> onData,
                                   std::function<void(const std::string&, int, const std::string&)> onError)
{
    FileSystemSqlRequest request;
    request.kind = FileSystemSqlRequest::Read;
    request.key = key;
    request.onData = std::move(onData);
    request.onError = std::move(onError);
    QueueRequest(request);
}

void FileSystemSqlStore::PostResult(FileSystemSqlRequest&& request)
{
    std::lock_guard lock(m_resultsMutex);
    m_results.push_back(std::move(request));
}

void FileSystemSqlStore::ThreadMain(int number)
{
    char name[32];
    std::snprintf(name, sizeof name, "FileSystemSQL-%d", number);
    SetThreadName(name);
    // The store thread's own pools: the pooled objects its requests make come from them.
    if (BucketAllocator::RegisterPoolSet(BucketAllocator::PoolSet::FileSystemSql))
        m_threadPools.store(BucketAllocator::ThreadPoolCount(), std::memory_order_release);

    if (!SqliteProcessSetup::EnsureInitialised() || !m_database.Open()) {
        m_failed.store(true, std::memory_order_release);
        return;
    }

    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_queueMutex);
            while (m_queue.empty()) {
                if (m_stopping.load(std::memory_order_acquire))
                    break;
                m_queueCondition.wait_for(lock, kIdleWake, [this] {
                    return !m_queue.empty() || m_stopping.load(std::memory_order_acquire);
                });
            }
            if (m_queue.empty())
                break;
            job = std::move(m_queue.front());
            m_queue.pop_front();
        }
        if (job.isMove) {
            MoveToFolder(job.moveFolder);
            if (job.moved)
                job.moved->set_value();
            continue;
        }
        // Reads still queued at shutdown are dropped; writes and deletes still reach the file.
        int32_t kind = job.request.kind;
        if (kind == FileSystemSqlRequest::Moved
            || (kind == FileSystemSqlRequest::Read && m_stopping.load(std::memory_order_acquire)))
            continue;
        m_database.Dispatch(std::move(job.request));
    }
    m_database.CloseDatabase();
}

void FileSystemSqlStore::DeliverResults()
{
    for (int delivered = 0; delivered < kResultsPerPump; ++delivered) {
        FileSystemSqlRequest result;
        {
            std::lock_guard lock(m_resultsMutex);
            if (m_results.empty())
                return;
            result = std::move(m_results.front());
            m_results.pop_front();
        }
        if (result.error != 0) {
            if (result.onError)
                result.onError(result.key, static_cast<int>(result.error), ErrorText(result.error));
            continue;
        }
        switch (result.kind) {
        case FileSystemSqlRequest::Read:
            if (result.tableEnd) {
                if (result.onTableEnd)
                    result.onTableEnd();
            } else if (result.onData) {
                result.onData(result.key, result.data);
            }
            break;
        case FileSystemSqlRequest::Write:
        case FileSystemSqlRequest::Delete:
            if (result.onStored)
                result.onStored(result.key);
            break;
        case FileSystemSqlRequest::Clear:
            if (result.onCleared)
                result.onCleared();
            break;
        default:
            break;
        }
    }
}

size_t FileSystemSqlStore::ResultsWaiting()
{
    std::lock_guard lock(m_resultsMutex);
    return m_results.size();
}

void FileSystemSqlStore::PumpAll()
{
    ++g_pumpDepth;
    uint64_t cacheBytes = 0;
    uint64_t userBytes = 0;
    // Callbacks may acquire stores (the registry grows) or drop the last reference to the store
    // being pumped, so the walk goes by index and holds each store while pumping it.
    for (size_t i = 0; i < Registry().size(); ++i) {
        std::shared_ptr<FileSystemSqlStore> store = Registry()[i].store.lock();
        if (!store)
            continue;
        store->DeliverResults();
        if (store->m_kind == kCacheFolder)
            cacheBytes += store->GetSizeBytes();
        else
            userBytes += store->GetSizeBytes();
    }
    --g_pumpDepth;
    // Dead entries are dropped only by the outermost pump, so a pump run from inside a callback
    // never shifts the entries under the walk above.
    if (g_pumpDepth == 0) {
        std::erase_if(Registry(), [](const RegistryEntry& entry) { return entry.store.expired(); });
        g_cacheFolderStoreBytes = cacheBytes;
        g_userFolderStoreBytes = userBytes;
    }
}

uint64_t FileSystemSqlStore::CacheFolderStoreBytes()
{
    return g_cacheFolderStoreBytes;
}

uint64_t FileSystemSqlStore::UserFolderStoreBytes()
{
    return g_userFolderStoreBytes;
}

void FileSystemSqlStore::OnCacheFolderChanged(const std::string&, const std::string&)
{
    if (m_kind == kCacheFolder)
        QueueMove(UserPaths::GetCacheFolder());
}

void FileSystemSqlStore::OnUserFolderChanged(const std::string&, const std::string&)
{
    if (m_kind == kUserFolder)
        QueueMove(UserPaths::GetUserFolder());
}

void FileSystemSqlStore::QueueMove(const std::string& root)
{
    // A store without a thread has no file to move.
    if (!m_started.load(std::memory_order_acquire))
        return;
    Job job;
    job.isMove = true;
    job.moveFolder = StoreFiles::PathJoin(root, m_subfolder);
    job.moved = std::make_shared<std::promise<void>>();
    std::future<void> moved = job.moved->get_future();
    QueueJob(std::move(job));
    // The folder change is over, for whoever announced it (the launcher hears its end), only
    // once the file has moved and its move reports have gone out. A thread that failed serves
    // no jobs, so nothing is waited for then.
    if (!HasFailed())
        (void)moved.wait_for(std::chrono::milliseconds(kMoveWaitMs));
}

void FileSystemSqlStore::MoveToFolder(const std::string& newFolder)
{
    std::string oldFolder = Folder();
    std::string oldPath = PathIn(oldFolder);
    std::string newPath = PathIn(newFolder);
    if (newPath == oldPath || !StoreFiles::EnsureDirectory(newFolder))
        return;
    if (!m_database.CloseDatabase())
        return; // the file stays open where it was; the store stays there too
    // The launcher shows the move while it runs and learns how it ended (the rename's errno).
    // Each report finds the reporter anew: the connection may go away while the file moves.
    String source(oldPath.c_str());
    String target(newPath.c_str());
    FileMoveReporter::ReportMoveStarted(source, target);
    int result = StoreFiles::RenameFile(oldPath, newPath);
    if (result == EEXIST) {
        (void)StoreFiles::RemoveRegularFile(newPath);
        result = StoreFiles::RenameFile(oldPath, newPath);
    }
    FileMoveReporter::ReportMoveFinished(uint16_t(result), source, target);
    if (result == 0) {
        (void)StoreFiles::RemoveEmptyDirectory(oldFolder);
        std::lock_guard lock(m_folderMutex);
        m_folder = newFolder;
    }
    m_database.SetPath(FilePath());
    (void)m_database.Open();
}

} // namespace hvn
