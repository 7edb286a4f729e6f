#pragma once

// The main-thread hub through which the client reads game data. A caller asks for a file (group
// and file id within an archive), a whole group or an archive's index and is answered at once:
// NotFound, Pending (ask again on a later tick; whatever is needed has been started) or Ready
// (the output holds the data). Behind the answer sit the decoded indexes, the in-memory group
// cache, the on-disk archive cache (read and written by its own thread) and the archive
// transport worker, to which a per-tick pump hands queued requests under a cap on requests in
// flight.
//
// Building a store (tests do the same against tools/archive_server.py):
//
//     ArchiveHandleTable handles;
//     handles.Register(2).rowForm = 1;
//     ArchiveStoreSetup setup;
//     setup.cacheFolder = "/tmp/home/cache";   // the folder holding the cache sub-folder
//     setup.cacheName = "velmora";             // the cache sub-folder
//     setup.handles = &handles;
//     setup.key = MasterIndexKey::FromHex(exponentHex, modulusHex);
//     setup.configureMessage = ArchiveStore::BuildConfigureMessage("127.0.0.1:port", "",
//                                                                  "127.0.0.1:port", 0, handshake);
//     std::unique_ptr<ArchiveStore> store = ArchiveStore::Create(std::move(setup));
//     // each tick:
//     ThreadRegistry::Instance().DeliverMessages();   // worker results reach the store
//     store->Pump();
//     ArchiveStatus status = store->FetchFile(out, *handles.Find(2), group, file, 1, FetchUrgent);
//
// Threads: every operation runs on the main thread. The worker and the disk cache thread hand
// their results back only through messages and result lists.

#include "archive/ArchiveHandle.h"
#include "archive/ArchiveLimits.h"
#include "archive/ArchiveIndex.h"
#include "archive/ArchiveStatus.h"
#include "archive/DataBlock.h"
#include "archive/GroupRequest.h"
#include "archive/RetryBackoff.h"
#include "core/String.h"
#include "core/WorkerThread.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <unordered_map>
#include <vector>

namespace hvn {

class GroupCache;
class MasterIndex;
class MasterIndexKey;
class PacketBuffer;
class QuillWorker;
struct QuillArchiveIndexReply;
struct QuillGroupReply;
struct QuillMasterIndexReply;
enum class QuillControl : uint8_t;
class SqlCacheManager;
class ThreadRegistry;
struct SqlCacheResult;

// Flags of the fetch calls.
enum FetchFlag : uint8_t {
    FetchNone = 0,
    // Served before normal requests, counted against the urgent cap; the reply also fills the
    // group cache.
    FetchUrgent = 1,
    // Hands the group's data over instead of copying it (a one-file group leaves the cache).
    FetchTake = 2,
    // Blocks, draining the disk cache results, until a queued disk read has finished.
    FetchWait = 4,
};

// Index states of an archive.
enum class IndexState : int32_t {
    NothingAsked = 0,
    DiskReadQueued = 1,
    Requested = 2,
    Installed = 3,
};

struct ArchiveStoreSetup {
    String cacheFolder;
    String cacheName;
    // The language code of the current locale; "en" keeps translated archives in the cache folder.
    String languageCode { "en" };
    // False when another client instance runs: the disk cache then leaves maintenance to it.
    bool soleInstance = true;
    // Set when an HTTP base address is configured: HTTP archives are then confirmed against the
    // master index fetched over HTTP.
    bool httpMasterIndexCheck = false;
    ArchiveHandleTable* handles = nullptr;
    std::shared_ptr<const MasterIndexKey> key;
    // The worker's configure message, posted once the worker's thread runs.
    MessageRef configureMessage;
    // The registry that starts the worker's thread; null starts no thread (a test may then drive
    // the worker itself).
    ThreadRegistry* registry = nullptr;
    // The steady clock in milliseconds that paces requests asked again after a refused reply;
    // empty uses MonotonicMilliseconds. Tests hand in their own.
    std::function<uint64_t()> clock;
    // The first wait after a refused master index (0 keeps RetryBackoff's); a shorter one is for
    // tests that wait for the refusals to be reported.
    uint64_t retryFirstDelayMs = 0;
    // The wait between the worker's connection attempts (0 keeps QuillWorker's); a shorter one
    // is for tests that wait for the failed attempts to be reported.
    uint64_t reconnectDelayMs = 0;
};

class ArchiveStore {
public:
    // Requests of one kind (urgent or normal) handed to the worker and not yet answered.
    static constexpr int32_t MaxInFlight = 500;
    // Above this many in flight of its kind, a new network request is refused.
    static constexpr int32_t AdmissionLimit = 1500;
    // Pending disk reads across the classes up to the caller's at which reads are throttled.
    static constexpr int32_t DiskReadLimit = 9999;

    // Creates the worker (and starts its thread through the setup's registry); null without a
    // handle table or key.
    [[nodiscard]] static std::unique_ptr<ArchiveStore> Create(ArchiveStoreSetup setup);
    // The worker's configure message: the three addresses (TCP primary, HTTP base, TCP
    // alternate), the game id, the handshake bytes and the key count 31.
    [[nodiscard]] static MessageRef BuildConfigureMessage(const String& primary, const String& base,
                                                          const String& alternate, uint8_t gameId,
                                                          std::span<const uint8_t> handshake);

    ~ArchiveStore();
    ArchiveStore(const ArchiveStore&) = delete;
    ArchiveStore& operator=(const ArchiveStore&) = delete;

    // Ready when the archive's index (and core index, when the archive has a core cache file) is
    // loaded; Pending after asking for it; NotFound when the master index does not list the
    // archive.
    [[nodiscard]] ArchiveStatus RequireIndex(ArchiveHandle& handle);
    ArchiveStatus RequestArchiveIndex(uint32_t archive, ArchiveHandle& handle);

    // Ready with exactly the file's bytes in `out`; NotFound when the index does not list it.
    [[nodiscard]] ArchiveStatus FetchFile(DataBlockRef& out, ArchiveHandle& handle, uint32_t group, uint32_t file,
                                          uint8_t requestClass, uint8_t flags);
    // File 0 of the group, urgent. `flags` may carry FetchTake and FetchWait.
    [[nodiscard]] ArchiveStatus FetchGroup(DataBlockRef& out, ArchiveHandle& handle, uint32_t group,
                                           uint8_t requestClass, uint8_t flags);
    [[nodiscard]] ArchiveStatus FetchOrRequestFile(DataBlockRef& out, ArchiveHandle& handle, uint32_t group,
                                                   uint32_t file, uint8_t requestClass, uint8_t flags);
    // Like FetchFile without data: Ready when the group is cached.
    [[nodiscard]] ArchiveStatus RequestFile(ArchiveHandle& handle, uint32_t group, uint32_t file,
                                            uint8_t requestClass, uint8_t flags);
    [[nodiscard]] ArchiveStatus RequestGroup(ArchiveHandle& handle, uint32_t group, uint8_t requestClass,
                                             uint8_t flags);
    // Ready with the whole group's data moved out of the group cache.
    [[nodiscard]] ArchiveStatus TakeGroup(DataBlockRef& out, ArchiveHandle& handle, uint32_t group,
                                          uint8_t requestClass);
    ArchiveStatus QueueGroupRequest(ArchiveHandle& handle, uint32_t group, uint8_t requestClass, uint8_t flags);
    // True when the disk cache will answer or the caller must poll again; false when the cache
    // knows it lacks a current copy. Group -1 is the archive's index.
    [[nodiscard]] bool QueueDiskRead(ArchiveHandle& handle, int32_t group, uint8_t requestClass, bool networkFallback);
    // Queues (or upgrades) a network request, or silently refuses.
    void AdmitNetworkRequest(ArchiveHandle& handle, uint32_t group, uint8_t requestClass, bool urgent);
    // Makes sure the group is in the disk cache (class 2, never urgent); `sent` is set when a
    // network request was made. The caller has made sure the index is Ready.
    [[nodiscard]] ArchiveStatus PrefetchGroup(ArchiveHandle& handle, uint32_t group, bool& sent);
    // True once the disk cache has loaded every current group of the archive and the results
    // were handled.
    [[nodiscard]] bool RequestWholeArchive(ArchiveHandle& handle);

    // Once per application tick.
    void Pump();
    // Stops the worker and the disk cache thread and frees everything.
    void Destroy();

    // One worker-to-main message.
    void HandleWorkerMessage(PacketBuffer& message);
    // Drains and handles every result the disk cache thread has published.
    void ProcessCacheResults();
    void InstallCacheResult(uint32_t archive, int32_t group, DataBlock&& data, uint32_t crc, uint32_t version,
                            uint8_t requestClass, bool networkFallback, bool wholeArchive, bool useCore);

    // Forgets every waiting and in-flight request, empties the group cache and, with a disk
    // cache, deletes its main files (the cache thread stops and starts again). Replies still on their way find no request and
    // are dropped.
    void DeleteCaches();
    // The client reset: drops the master index so that the pump asks for it again.
    void DropMasterIndex();
    // Hands an order for the archive connection to the transport's thread.
    void ControlConnection(QuillControl action);
    // The language restart: drops the master index, empties the group cache, forgets every
    // whole-archive scan and restarts the disk cache thread in the new language's folders.
    void RestartLanguage(const String& languageCode);
    // Replaces the worker's configuration (a message built by BuildConfigureMessage): the next
    // pump with the worker running hands it over, and the worker connects again with it.
    void Reconfigure(MessageRef configureMessage) { m_configureMessage = std::move(configureMessage); }
    // Stops the worker for good (the client is out of date).
    void StopWorker();
    // Lets the disk cache thread write what is queued, then stops and joins it. The store keeps
    // answering from memory; the application's shutdown calls it once no other thread can ask
    // the store for anything, long before the store itself goes.
    void StopCacheThread();

    // Observers for the application, the prefetch and tests.
    [[nodiscard]] int32_t LastAttempt() const { return m_lastAttempt; }
    [[nodiscard]] int32_t LastStatusCode() const { return m_lastStatusCode; }
    [[nodiscard]] bool IsReceiving() const { return m_receiving; }
    [[nodiscard]] int32_t InFlight(bool urgent) const { return urgent ? m_inFlightUrgent : m_inFlightNormal; }
    [[nodiscard]] uint64_t TotalSent(bool urgent) const { return urgent ? m_totalUrgent : m_totalNormal; }
    [[nodiscard]] bool HasMasterIndex() const { return m_masterIndex != nullptr; }
    [[nodiscard]] const MasterIndex* GetMasterIndex() const { return m_masterIndex.get(); }
    [[nodiscard]] const MasterIndex* GetHttpMasterIndex() const { return m_httpMasterIndex.get(); }
    // The archive's main index; null for an archive id of 62 or more.
    [[nodiscard]] const ArchiveIndex* Index(uint32_t archive) const;
    [[nodiscard]] const ArchiveIndex* CoreIndex(uint32_t archive) const;
    [[nodiscard]] IndexState GetIndexState(uint32_t archive) const;
    [[nodiscard]] GroupCache* Groups() { return m_groupCache.get(); }
    [[nodiscard]] SqlCacheManager* CacheManager() { return m_cacheManager.get(); }
    [[nodiscard]] const std::shared_ptr<QuillWorker>& Worker() const { return m_worker; }
    [[nodiscard]] ArchiveHandleTable& Handles() { return *m_handles; }
    // Network requests waiting or in flight in one class's queue.
    [[nodiscard]] int32_t QueuedCount(uint8_t requestClass) const;
    [[nodiscard]] int32_t PendingDiskReads(uint8_t requestClass) const;
    // The archive's network request for a group, or null.
    [[nodiscard]] const GroupRequest* FindRequest(uint32_t archive, uint32_t group) const;
    [[nodiscard]] bool MasterIndexRequested() const { return m_masterIndexRequested; }
    [[nodiscard]] bool HttpMasterIndexRequested() const { return m_httpMasterIndexRequested; }
    // The pacing of the master index requests after replies that failed their signature check.
    [[nodiscard]] const RetryBackoff& MasterIndexRetry() const { return m_masterIndexRetry; }
    [[nodiscard]] const RetryBackoff& HttpMasterIndexRetry() const { return m_httpMasterIndexRetry; }
    // The pacing of an archive's index requests after replies that failed their CRC or digest.
    [[nodiscard]] const RetryBackoff* IndexRetry(uint32_t archive) const;
    // The pacing of a group's requests after replies that failed their checks; null when the
    // group's latest reply was not refused.
    [[nodiscard]] const RetryBackoff* GroupRetry(uint32_t archive, uint32_t group) const;
    // True while a master index, an archive index or a group has been refused so often in a row
    // that the player is told the archive server cannot be used (the archive connection failure).
    [[nodiscard]] bool DataRefused() const;
    // What the store has been waiting for since at least `atLeastMs` ago, before it can ask for
    // any group: the master index over HTTP, with the latest failure (its address and error).
    // Empty while it waits for nothing, or not that long.
    [[nodiscard]] String StalledOn(uint64_t atLeastMs) const;

    // A master index request over HTTP that has had no answer for this long is taken as failed
    // (an answer the worker drops, a server that never answers): the start must not hang on it.
    static constexpr uint64_t kHttpMasterIndexAnswerMs = 30000;

private:
    explicit ArchiveStore(ArchiveStoreSetup&& setup);

    struct RequestOrder {
        bool operator()(const GroupRequest* a, const GroupRequest* b) const { return a->serial < b->serial; }
    };
    using DiskReadMap = std::map<int32_t, uint8_t>;
    using NetworkMap = std::unordered_map<uint32_t, GroupRequest*>;
    using RequestSet = std::set<GroupRequest*, RequestOrder>;

    // The store runs on the main thread alone, so its records need no locks.
    struct ArchiveRecord {
        std::shared_ptr<ArchiveIndex> index;
        std::shared_ptr<ArchiveIndex> coreIndex;
        ArchiveIndex descriptor;
        IndexState state = IndexState::NothingAsked;
        // Groups with a disk read pending (-1 the index), with the class that asked.
        DiskReadMap diskReads;
        NetworkMap network;
        RetryBackoff indexRetry;
        // Groups whose latest network reply was refused; an accepted reply removes the entry.
        std::unordered_map<uint32_t, RetryBackoff> groupRetries;
    };
    struct ClassQueue {
        RequestSet queue;
        int32_t pendingDiskReads = 0;
    };
    // Nodes of finished disk reads and network requests kept for the next ones, at most, so that
    // a steady stream of groups takes no heap block per group for the store's bookkeeping.
    static constexpr size_t kSpareNodes = 256;

    // The expected CRC and version of a group as a record describes it: a single-file descriptor
    // carries them at record level, a full index per group (-1 beyond its range).
    [[nodiscard]] static int32_t RecordCrc(const ArchiveIndex& record, uint32_t group);
    [[nodiscard]] static int32_t RecordVersion(const ArchiveIndex& record, uint32_t group);

    void PostToWorker(MessageRef message);
    // The request leaves its class queue and its archive's network map; their nodes are kept.
    void ForgetRequest(ArchiveRecord& record, NetworkMap::iterator found);
    void PostIndexRequest(uint32_t archive);
    void FillRequest(GroupRequest& request, const ArchiveRecord& record, uint32_t group) const;
    // True when the group's network request, queued or sent, already serves a request of this
    // class and urgency, so that asking again changes nothing.
    [[nodiscard]] bool NetworkRequestCovers(const ArchiveRecord& record, uint32_t group, uint8_t requestClass,
                                            bool urgent) const;
    void DispatchRequests();
    void SendRequest(GroupRequest& request);
    [[nodiscard]] bool HasCoreFile(uint32_t archive) const;
    [[nodiscard]] ArchiveHandle* HandleOf(uint32_t archive) const;
    void SettleDiskRead(uint32_t archive, int32_t group, uint8_t requestClass);
    void InstallMainIndex(uint32_t archive, std::shared_ptr<ArchiveIndex> index);
    [[nodiscard]] std::shared_ptr<ArchiveIndex> FreshIndex(uint32_t archive) const;
    void FreeRequest(GroupRequest* request);
    // Empties the request queues, the network requests and the disk reads of every archive.
    void ClearRequests();
    [[nodiscard]] uint64_t Now() const;

    void OnMasterIndex(const QuillMasterIndexReply& reply);
    void OnArchiveIndex(const QuillArchiveIndexReply& reply);
    // `message` holds the reply's bytes when its shared reference is known (null otherwise): the
    // disk cache then keeps it instead of a copy of the bytes to store.
    void OnGroup(const QuillGroupReply& reply, const MessageRef& message);
    void OnHttpMasterIndex(const QuillMasterIndexReply& reply);
    void RefuseHttpMasterIndex(String why);

    std::shared_ptr<QuillWorker> m_worker;
    bool m_workerThreadStarted = false;
    // The worker's message handler reaches the store through this link, which Destroy clears:
    // messages that are still queued for delivery then find no store.
    std::shared_ptr<ArchiveStore*> m_link;
    MessageRef m_configureMessage;
    int32_t m_lastAttempt = 0;
    int32_t m_lastStatusCode = 0;
    String m_cacheFolder;
    String m_cacheName;
    String m_languageCode;
    bool m_soleInstance = true;
    ArchiveHandleTable* m_handles = nullptr;
    std::shared_ptr<const MasterIndexKey> m_key;
    std::unique_ptr<GroupCache> m_groupCache;
    std::unique_ptr<SqlCacheManager> m_cacheManager;
    std::array<ClassQueue, RequestClassCount> m_classes;
    std::array<ArchiveRecord, ArchiveCount> m_archives;
    bool m_receiving = false;
    int32_t m_inFlightUrgent = 0;
    int32_t m_inFlightNormal = 0;
    // Set whenever a dispatch could send something it could not before (a request admitted or
    // put back unsent, a reply that frees room in flight); a pump without it walks no queue.
    bool m_dispatchWanted = false;
    uint64_t m_totalUrgent = 0;
    uint64_t m_totalNormal = 0;
    bool m_masterIndexRequested = false;
    std::unique_ptr<MasterIndex> m_masterIndex;
    bool m_httpMasterIndexRequested = false;
    uint64_t m_httpMasterIndexAskedMs = 0;
    // When the wait for the HTTP master index began (0: not waiting) and why the latest request
    // failed.
    uint64_t m_httpMasterIndexWaitSinceMs = 0;
    String m_httpMasterIndexFailure;
    bool m_httpMasterIndexCheck = false;
    std::unique_ptr<MasterIndex> m_httpMasterIndex;
    RetryBackoff m_masterIndexRetry;
    RetryBackoff m_httpMasterIndexRetry;
    std::function<uint64_t()> m_clock;
    GroupRequestPool m_requestPool;
    uint64_t m_nextSerial = 0;
    std::vector<DiskReadMap::node_type> m_spareDiskReadNodes;
    std::vector<NetworkMap::node_type> m_spareNetworkNodes;
    std::vector<RequestSet::node_type> m_spareQueueNodes;
};

} // namespace hvn
