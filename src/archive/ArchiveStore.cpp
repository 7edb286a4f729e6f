// The archive store's requests: admission, disk reads, network requests and the per-tick pump.
#include "archive/ArchiveStore.h"

#include "archive/DataBlock.h"
#include "archive/GroupCache.h"
#include "archive/MasterIndex.h"
#include "archive/MasterIndexKey.h"
#include "archive/MessageBuffer.h"
#include "archive/QuillMessages.h"
#include "archive/QuillWorker.h"
#include "archive/SpareNodes.h"
#include "archive/SqlCacheManager.h"
#include "core/Allocator.h"
#include "core/Assertions.h"
#include "core/Clock.h"
#include "core/PacketBuffer.h"
#include "core/ThreadRegistry.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace hvn {

namespace {

// How long Destroy waits for the worker's thread to leave its loop.
constexpr uint64_t kWorkerStopTimeoutMs = 10000;
// How long Destroy waits for the disk cache to write what is still queued.
constexpr int64_t kCacheFlushTimeoutMs = 10000;
// A waiting fetch gives up (and answers Pending) when its disk read takes longer than this.
constexpr uint64_t kDiskWaitTimeoutMs = 30000;

// An index of no groups is decoded too: an empty archive is there, not missing.
bool IndexMissing(const ArchiveIndex* index)
{
    // A single-file descriptor is tested first because it has no version table and is still
    // complete. For an ordinary index of no groups the version table has 0 entries, so
    // HasVersions() is false and IsDecoded() is what keeps the index from being fetched again and
    // again.
    return !index || (!index->IsSingleFile() && !index->HasVersions() && !index->IsDecoded());
}

} // namespace

// For a single-file descriptor `group` is ignored and the record-level CRC answers, because its
// per-group tables are empty and CrcOf would give -1. QueueDiskRead relies on this for the index
// row, whose key is not a real group id.
int32_t ArchiveStore::RecordCrc(const ArchiveIndex& record, uint32_t group)
{
    return record.IsSingleFile() ? int32_t(record.ExpectedCrc()) : record.CrcOf(group);
}

int32_t ArchiveStore::RecordVersion(const ArchiveIndex& record, uint32_t group)
{
    return record.IsSingleFile() ? int32_t(record.Version()) : record.VersionOf(group);
}

// Gives null without a handle table or a key. The registry and the reconnect delay are read out
// first, because the setup is moved into the store's constructor before either is used.
std::unique_ptr<ArchiveStore> ArchiveStore::Create(ArchiveStoreSetup setup)
{
    if (!setup.handles || !setup.key)
        return nullptr;
    ThreadRegistry* registry = setup.registry;
    const uint64_t reconnectDelayMs = setup.reconnectDelayMs;
    std::unique_ptr<ArchiveStore> store(new ArchiveStore(std::move(setup)));
    // The worker's handler holds a shared cell with the store's address, not the store itself.
    // Destroy sets the cell to null, so a message delivered after that finds no store and is
    // dropped, even though the handler still exists.
    std::shared_ptr<ArchiveStore*> link = store->m_link;
    store->m_worker = QuillWorker::Create([link](PacketBuffer& message) {
        if (*link)
            (*link)->HandleWorkerMessage(message);
    });
    // A delay of 0 leaves the worker's own reconnect delay in place.
    if (store->m_worker && reconnectDelayMs > 0)
        store->m_worker->SetReconnectDelay(reconnectDelayMs);
    // Without a thread the worker stays idle: the pump then never posts to it.
    if (registry && store->m_worker) {
        // Whether a thread really started is remembered because Destroy waits for the worker's
        // exit only in that case. When the start fails the worker is dropped, and PostToWorker
        // then discards what it is given.
        store->m_workerThreadStarted = registry->StartThread("QuillWorkerThread", store->m_worker);
        if (!store->m_workerThreadStarted)
            store->m_worker.reset();
    }
    return store;
}

ArchiveStore::ArchiveStore(ArchiveStoreSetup&& setup)
    : m_link(std::make_shared<ArchiveStore*>(this))
    , m_configureMessage(std::move(setup.configureMessage))
    , m_cacheFolder(std::move(setup.cacheFolder))
    , m_cacheName(std::move(setup.cacheName))
    , m_languageCode(std::move(setup.languageCode))
    , m_soleInstance(setup.soleInstance)
    , m_handles(setup.handles)
    , m_key(std::move(setup.key))
    , m_httpMasterIndexCheck(setup.httpMasterIndexCheck)
    , m_clock(std::move(setup.clock))
{
    m_masterIndexRetry = RetryBackoff(setup.retryFirstDelayMs);
    m_httpMasterIndexRetry = RetryBackoff(setup.retryFirstDelayMs);
}

// Destroy may have run before this. Its steps test for null or clear containers, so a second run
// finds nothing left to release.
ArchiveStore::~ArchiveStore()
{
    Destroy();
}

MessageRef ArchiveStore::BuildConfigureMessage(const String& primary, const String& base, const String& alternate,
                                               uint8_t gameId, std::span<const uint8_t> handshake)
{
    QuillConfigureMessage message;
    message.addresses.primary = primary;
    message.addresses.base = base;
    message.addresses.alternate = alternate;
    message.gameId = gameId;
    message.handshake.assign(handshake.begin(), handshake.end());
    // The server answers an accepted handshake with 31 key words.
    message.keyCount = 31;
    return EncodeQuillMessage(message);
}

// Null both for an id outside the table and for an archive whose index has not arrived, so callers
// cannot tell the two apart here.
const ArchiveIndex* ArchiveStore::Index(uint32_t archive) const
{
    return archive < ArchiveCount ? m_archives[archive].index.get() : nullptr;
}

const ArchiveIndex* ArchiveStore::CoreIndex(uint32_t archive) const
{
    return archive < ArchiveCount ? m_archives[archive].coreIndex.get() : nullptr;
}

// Retry waits and the HTTP master index timing go by this clock, which the setup can replace. The
// deadlines in FetchOrRequestFile and Destroy read the monotonic clock directly, since they bound
// real sleeping and would not end under a clock that stands still.
uint64_t ArchiveStore::Now() const
{
    return m_clock ? m_clock() : MonotonicMilliseconds();
}

const RetryBackoff* ArchiveStore::IndexRetry(uint32_t archive) const
{
    return archive < ArchiveCount ? &m_archives[archive].indexRetry : nullptr;
}

// Null when the archive is out of range or when no retry record exists for the group. The pointer
// leads into the archive's map, so it must not be kept past a change that erases the entry, such
// as Destroy.
const RetryBackoff* ArchiveStore::GroupRetry(uint32_t archive, uint32_t group) const
{
    if (archive >= ArchiveCount)
        return nullptr;
    auto found = m_archives[archive].groupRetries.find(group);
    return found == m_archives[archive].groupRetries.end() ? nullptr : &found->second;
}

// Empty unless the master index is here and its HTTP counterpart is still awaited. A start time of
// 0 means that no wait has begun, which is why Pump stores at least 1. With a start of 5000, a
// time of 12000 and `atLeastMs` of 5000, the wait of 7000 ms is reported.
String ArchiveStore::StalledOn(uint64_t atLeastMs) const
{
    if (!m_masterIndex || !m_httpMasterIndexCheck || m_httpMasterIndex || m_httpMasterIndexWaitSinceMs == 0 ||
        Now() - m_httpMasterIndexWaitSinceMs < atLeastMs)
        return {};
    if (m_httpMasterIndexFailure.IsEmpty())
        return String("the archives' master index over HTTP");
    return String::CreateFormatted("the archives' master index over HTTP (%s)", m_httpMasterIndexFailure.CStr());
}

// True as soon as one retry record has reached the point of being reported: either master index
// route, an archive's index or a single group. Without such a record the whole table is walked, so
// the cost grows with the number of groups that have retry records.
bool ArchiveStore::DataRefused() const
{
    if (m_masterIndexRetry.ShouldReport() || m_httpMasterIndexRetry.ShouldReport())
        return true;
    for (const ArchiveRecord& record : m_archives) {
        if (record.indexRetry.ShouldReport())
            return true;
        for (const auto& [group, retry] : record.groupRetries) {
            if (retry.ShouldReport())
                return true;
        }
    }
    return false;
}

IndexState ArchiveStore::GetIndexState(uint32_t archive) const
{
    return archive < ArchiveCount ? m_archives[archive].state : IndexState::NothingAsked;
}

int32_t ArchiveStore::QueuedCount(uint8_t requestClass) const
{
    if (requestClass >= RequestClassCount)
        return 0;
    return int32_t(m_classes[requestClass].queue.size());
}

int32_t ArchiveStore::PendingDiskReads(uint8_t requestClass) const
{
    return requestClass < RequestClassCount ? m_classes[requestClass].pendingDiskReads : 0;
}

// The request stays owned by the store. It goes back to the pool when a more pressing request
// replaces it or ClearRequests runs, so the pointer is good for immediate reading and not for
// keeping.
const GroupRequest* ArchiveStore::FindRequest(uint32_t archive, uint32_t group) const
{
    if (archive >= ArchiveCount)
        return nullptr;
    auto found = m_archives[archive].network.find(group);
    return found == m_archives[archive].network.end() ? nullptr : found->second;
}

bool ArchiveStore::HasCoreFile(uint32_t archive) const
{
    return m_cacheManager && m_cacheManager->HasCoreFile(archive);
}

ArchiveHandle* ArchiveStore::HandleOf(uint32_t archive) const
{
    return m_handles ? m_handles->Find(archive) : nullptr;
}

void ArchiveStore::PostToWorker(MessageRef message)
{
    if (m_worker)
        m_worker->PostMessage(std::move(message));
}

// The CRC and digest come from the master index entry, not from an index already held, so the
// request describes the file the master index announces now. Nothing is posted for an archive the
// master index does not list; RequireIndex has tested that before it gets here.
void ArchiveStore::PostIndexRequest(uint32_t archive)
{
    const MasterIndexEntry* entry = m_masterIndex ? m_masterIndex->Entry(archive) : nullptr;
    if (!entry)
        return;
    QuillArchiveIndexRequest request;
    request.archive = uint8_t(archive);
    request.crc = uint32_t(entry->crc);
    request.digest = entry->digest;
    PostToWorker(EncodeQuillMessage(request));
}

// The gate that the fetch and request methods pass before they look at groups. Pending means the
// master index or an archive index is still on its way, and the call itself starts the index
// request, so polling is enough to move it forward.
ArchiveStatus ArchiveStore::RequireIndex(ArchiveHandle& handle)
{
    if (!m_masterIndex)
        return ArchiveStatus::Pending;
    uint32_t archive = handle.archiveId;
    // An archive that the master index does not list has no index to wait for.
    if (archive >= ArchiveCount || !m_masterIndex->Entry(archive))
        return ArchiveStatus::NotFound;
    const ArchiveRecord& record = m_archives[archive];
    // With a core file on disk its index is required as well. QueueDiskRead compares the two
    // indexes to decide whether a group can be read from the core file, and it could not do so
    // with only one of them.
    bool missing = IndexMissing(record.index.get());
    if (!missing && HasCoreFile(archive))
        missing = IndexMissing(record.coreIndex.get());
    if (missing)
        return RequestArchiveIndex(archive, handle);
    return ArchiveStatus::Ready;
}

// Moves an index one step along its route, disk first and network second, and answers Pending in
// each case. The index itself is installed elsewhere, and a later RequireIndex sees it.
ArchiveStatus ArchiveStore::RequestArchiveIndex(uint32_t archive, ArchiveHandle& handle)
{
    // A handle outside the store's tables is a registration fault; going on would index past them.
    KILN_VERIFY(archive < ArchiveCount);
    ArchiveRecord& record = m_archives[archive];
    // An index the server sent with the wrong CRC or digest is asked for again only once its
    // wait has passed.
    if (record.state == IndexState::NothingAsked && !record.indexRetry.MayAsk(Now()))
        return ArchiveStatus::Pending;
    // A queued disk read is tried again on each poll, because QueueDiskRead turns false once the
    // cache reports the row missing, and that is the moment to ask the network. In state Requested
    // nothing is done, so the index is not posted a second time. If the disk read limit held the
    // read back, the state stays NothingAsked and the next poll tries again.
    if ((record.state == IndexState::NothingAsked || record.state == IndexState::DiskReadQueued)
        && !QueueDiskRead(handle, IndexRowGroup, IndexRequestClass, true)) {
        PostIndexRequest(archive);
        record.state = IndexState::Requested;
    }
    return ArchiveStatus::Pending;
}

ArchiveStatus ArchiveStore::FetchFile(DataBlockRef& out, ArchiveHandle& handle, uint32_t group, uint32_t file,
                                      uint8_t requestClass, uint8_t flags)
{
    ArchiveStatus status = RequireIndex(handle);
    if (status != ArchiveStatus::Ready)
        return status;
    return FetchOrRequestFile(out, handle, group, file, requestClass, flags);
}

// A group is fetched through its file 0 and counts as urgent whatever flags the caller gave, so
// its network request uses the urgent in-flight budget.
ArchiveStatus ArchiveStore::FetchGroup(DataBlockRef& out, ArchiveHandle& handle, uint32_t group, uint8_t requestClass,
                                       uint8_t flags)
{
    ArchiveStatus status = RequireIndex(handle);
    if (status != ArchiveStatus::Ready)
        return status;
    return FetchOrRequestFile(out, handle, group, 0, requestClass, uint8_t(flags | FetchUrgent));
}

// Tries the sources from cheapest to dearest: the index, the group cache, a network request
// already out, the disk cache, then a new network request. Callers must have passed RequireIndex;
// a missing index is answered NotFound here, not Pending.
ArchiveStatus ArchiveStore::FetchOrRequestFile(DataBlockRef& out, ArchiveHandle& handle, uint32_t group,
                                               uint32_t file, uint8_t requestClass, uint8_t flags)
{
    uint32_t archive = handle.archiveId;
    // A handle outside the store's tables is a registration fault; going on would index past them.
    KILN_VERIFY(archive < ArchiveCount);
    if (!m_groupCache)
        return ArchiveStatus::Pending;
    ArchiveRecord& record = m_archives[archive];
    if (!record.index || !record.index->FileExists(group, file))
        return ArchiveStatus::NotFound;
    bool take = (flags & FetchTake) != 0;
    ArchiveStatus cached = m_groupCache->ExtractFile(out, uint8_t(archive), group, file, *record.index, take);
    // Ready and NotFound both end the fetch. Pending means the group is not in memory, which is
    // the one answer that leads on to disk and network.
    if (cached != ArchiveStatus::Pending)
        return cached;
    // A caller polls every group it waits for on every tick; one whose network request is already
    // out (or queued in a class at least as early, as urgent as asked) has nothing to change here,
    // so it is answered without asking the disk cache for the group's state under its lock.
    if (NetworkRequestCovers(record, group, requestClass, (flags & FetchUrgent) != 0))
        return ArchiveStatus::Pending;

    // True means the disk side has the matter in hand or the caller should try later, and false
    // that the cache lacks the group. Waiting needs an entry in `diskReads`: a class 3 read, or
    // one held back by the read limit, has none, and the caller gets Pending even with FetchWait.
    if (QueueDiskRead(handle, int32_t(group), requestClass, true)) {
        if ((flags & FetchWait) == 0 || !record.diskReads.contains(int32_t(group)))
            return ArchiveStatus::Pending;
        // Wait for the read itself, not for the group's cache state: a found group that the
        // group cache cannot hold (larger than its budget) would otherwise be waited for forever.
        const uint64_t deadlineMs = MonotonicMilliseconds() + kDiskWaitTimeoutMs;
        while (record.diskReads.contains(int32_t(group))) {
            // The finished read is taken in here because the loop keeps the caller from getting
            // back to Pump, where results are normally processed.
            ProcessCacheResults();
            if (m_groupCache->ExtractFile(out, uint8_t(archive), group, file, *record.index, take) == ArchiveStatus::Ready)
                return ArchiveStatus::Ready;
            if (MonotonicMilliseconds() > deadlineMs)
                return ArchiveStatus::Pending;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        // The read's entry can vanish during the last pass, after the loop's own look at the group
        // cache, so the cache is asked once more. If the group is still not there, only a Missing
        // state leads on to the network; a group that is on disk but did not stay in memory is
        // answered Pending.
        if (m_groupCache->ExtractFile(out, uint8_t(archive), group, file, *record.index, take) == ArchiveStatus::Ready)
            return ArchiveStatus::Ready;
        if (m_cacheManager->StateOf(archive, int32_t(group)) != GroupCacheState::Missing)
            return ArchiveStatus::Pending;
    }
    AdmitNetworkRequest(handle, group, requestClass, (flags & FetchUrgent) != 0);
    return ArchiveStatus::Pending;
}

// Works like FetchFile but hands out no data: Ready says that the group is in the group cache now.
// Nothing here holds it there, so a caller must still be ready for a later fetch to answer
// Pending.
ArchiveStatus ArchiveStore::RequestFile(ArchiveHandle& handle, uint32_t group, uint32_t file, uint8_t requestClass,
                                        uint8_t flags)
{
    ArchiveStatus status = RequireIndex(handle);
    if (status != ArchiveStatus::Ready)
        return status;
    uint32_t archive = handle.archiveId;
    const ArchiveIndex& index = *m_archives[archive].index;
    if (!index.FileExists(group, file))
        return ArchiveStatus::NotFound;
    if (m_groupCache && m_groupCache->Find(uint8_t(archive), group, index))
        return ArchiveStatus::Ready;
    return QueueGroupRequest(handle, group, requestClass, flags);
}

ArchiveStatus ArchiveStore::RequestGroup(ArchiveHandle& handle, uint32_t group, uint8_t requestClass, uint8_t flags)
{
    return RequestFile(handle, group, 0, requestClass, flags);
}

// The network is asked only when the disk cache reports the group missing. The answer is Pending
// even if AdmitNetworkRequest declined, so the caller's next poll repeats the attempt.
ArchiveStatus ArchiveStore::QueueGroupRequest(ArchiveHandle& handle, uint32_t group, uint8_t requestClass,
                                              uint8_t flags)
{
    if (!QueueDiskRead(handle, int32_t(group), requestClass, true))
        AdmitNetworkRequest(handle, group, requestClass, (flags & FetchUrgent) != 0);
    return ArchiveStatus::Pending;
}

// Hands over the group's data and removes the group from the group cache, so a second call for the
// same group has to go to disk or network again. Network requests made here are urgent.
ArchiveStatus ArchiveStore::TakeGroup(DataBlockRef& out, ArchiveHandle& handle, uint32_t group, uint8_t requestClass)
{
    ArchiveStatus status = RequireIndex(handle);
    if (status != ArchiveStatus::Ready)
        return status;
    uint32_t archive = handle.archiveId;
    const ArchiveIndex& index = *m_archives[archive].index;
    // The comparison is made in 64 bits because MaxGroupId() is -1 for an index without groups.
    // Converted to unsigned, -1 would become the largest value and no group would be refused. A
    // version of -1 marks an id inside the range that the index does not list.
    if (int64_t(group) > index.MaxGroupId() || !index.HasVersions() || index.VersionOf(group) == -1)
        return ArchiveStatus::NotFound;
    if (SharedPtr<GroupCacheEntry> entry = m_groupCache->Find(uint8_t(archive), group, index)) {
        out = entry->data;
        m_groupCache->Erase(GroupCache::KeyOf(uint8_t(archive), group));
        return ArchiveStatus::Ready;
    }
    if (!QueueDiskRead(handle, int32_t(group), requestClass, true))
        AdmitNetworkRequest(handle, group, requestClass, true);
    return ArchiveStatus::Pending;
}

// False has one meaning, that the cache does not hold the row and the network should be asked.
// True covers a read just queued, a read already under way and the cases where nothing can be
// decided yet, such as no cache manager, no master index entry or too many reads pending. Callers
// must therefore not take true as proof that a read exists.
bool ArchiveStore::QueueDiskRead(ArchiveHandle& handle, int32_t group, uint8_t requestClass, bool networkFallback)
{
    uint32_t archive = handle.archiveId;
    // A handle outside the store's tables is a registration fault; going on would index past them.
    KILN_VERIFY(archive < ArchiveCount);
    if (!m_cacheManager)
        return true;
    const MasterIndexEntry* entry = m_masterIndex ? m_masterIndex->Entry(archive) : nullptr;
    if (!entry)
        return true;
    requestClass = std::min<uint8_t>(requestClass, LastRequestClass);
    ArchiveRecord& record = m_archives[archive];

    const ArchiveIndex* described = record.index.get();
    // The archive's own index cannot describe the row it is itself stored in, so a single-file
    // descriptor with the master index's CRC and version stands in. It is rebuilt only when either
    // value differs, for example after a new master index has arrived.
    if (group == IndexRowGroup) {
        if (!record.descriptor.IsSingleFile() || record.descriptor.ExpectedCrc() != uint32_t(entry->crc)
            || record.descriptor.Version() != uint32_t(entry->version))
            record.descriptor = ArchiveIndex::SingleFile(uint32_t(entry->crc), uint32_t(entry->version));
        described = &record.descriptor;
    }
    if (!described)
        return true;
    uint32_t key = uint32_t(group);
    int32_t crc = RecordCrc(*described, key);
    int32_t version = RecordVersion(*described, key);

    bool coreFile = HasCoreFile(archive);
    // The core file is used for a group only if both indexes agree on its CRC and version;
    // otherwise the core copy is of another state of the group. The index row is left out because
    // it gets a read of its own from the core file further down.
    bool useCore = group != IndexRowGroup && coreFile && record.coreIndex && record.coreIndex->HasVersions()
        && record.coreIndex->CrcOf(key) == crc && record.coreIndex->VersionOf(key) == version;

    GroupCacheState state = m_cacheManager->StateOf(archive, group);
    if (state == GroupCacheState::Missing)
        return false;
    if (state == GroupCacheState::Busy)
        return true;

    int32_t pending = 0;
    // Only reads of the same or an earlier class count against the limit, so a backlog of late
    // classes cannot hold back an early one. With 3, 5 and 40 reads pending in classes 0, 1 and 2,
    // a class 1 request counts 8 and a class 0 request counts 3.
    for (uint8_t c = 0; c <= requestClass; ++c)
        pending += m_classes[c].pendingDiskReads;
    if (pending >= DiskReadLimit)
        return true;
    // One recorded read per group is enough. This test comes after the Missing test, so a recorded
    // read does not hide that the cache has since reported the row missing.
    if (record.diskReads.contains(group))
        return true;
    // Class 3 reads are not waited for by anyone.
    if (requestClass <= 2)
        InsertThroughSpare(record.diskReads, m_spareDiskReadNodes, group, requestClass);

    // The index row is always kept in row form 1.
    int32_t form = group == IndexRowGroup ? 1 : int32_t(handle.rowForm);
    ++m_classes[requestClass].pendingDiskReads;
    m_cacheManager->QueueRead(archive, group, uint32_t(version), uint32_t(crc), form, requestClass, networkFallback,
                              useCore);
    // With a core file the index row is read twice, once from each place, since RequireIndex needs
    // both indexes. Each queued read is counted separately in `pendingDiskReads`, so the count
    // matches the number of reads handed to the cache.
    if (group == IndexRowGroup) {
        record.state = IndexState::DiskReadQueued;
        if (coreFile) {
            ++m_classes[requestClass].pendingDiskReads;
            m_cacheManager->QueueRead(archive, group, uint32_t(version), uint32_t(crc), form, requestClass,
                                      networkFallback, true);
        }
    }
    return true;
}

// Copies what the index says about the group into the request. Without an index, or for a group
// beyond the tables, the count, CRC and version are left as they were.
void ArchiveStore::FillRequest(GroupRequest& request, const ArchiveRecord& record, uint32_t group) const
{
    const ArchiveIndex* index = record.index.get();
    if (!index)
        return;
    if (index->IsSingleFile()) {
        request.fileCount = index->GroupCount();
        request.crc = int32_t(index->ExpectedCrc());
        request.version = int32_t(index->Version());
    } else if (int64_t(group) <= index->MaxGroupId()) {
        request.fileCount = index->FileCountOf(group);
        request.crc = index->CrcOf(group);
        request.version = index->VersionOf(group);
    }
    // DigestOf gives an empty span when the index carries no digests. The request's digest is then
    // cleared explicitly, so none from earlier use can go out with this group.
    std::span<const uint8_t> digest = index->DigestOf(group);
    if (digest.size() == ArchiveIndex::DigestBytes) {
        request.digest.emplace();
        std::copy(digest.begin(), digest.end(), request.digest->begin());
    } else {
        request.digest.reset();
    }
}

// Tells whether asking again would change nothing. A sent request covers any later one, as it can
// no longer be hurried. A queued, non-urgent class 1 request covers a non-urgent class 2 request,
// but not a class 0 request or an urgent one.
bool ArchiveStore::NetworkRequestCovers(const ArchiveRecord& record, uint32_t group, uint8_t requestClass,
                                        bool urgent) const
{
    auto found = record.network.find(group);
    if (found == record.network.end())
        return false;
    const GroupRequest& existing = *found->second;
    requestClass = std::min<uint8_t>(requestClass, LastRequestClass);
    return existing.sent || (existing.requestClass <= requestClass && (!urgent || existing.urgent));
}

// Puts a request in its class queue, or returns without a word when the handle's HTTP route is
// unconfirmed, too much is in flight, the group's retry wait is running or an existing request
// covers it. Callers answer Pending regardless and come back on a later poll. Sending is left to
// DispatchRequests.
void ArchiveStore::AdmitNetworkRequest(ArchiveHandle& handle, uint32_t group, uint8_t requestClass, bool urgent)
{
    if (handle.http && !handle.httpConfirmed)
        return;
    if ((urgent ? m_inFlightUrgent : m_inFlightNormal) > AdmissionLimit)
        return;
    uint32_t archive = handle.archiveId;
    // A handle outside the store's tables is a registration fault; going on would index past them.
    KILN_VERIFY(archive < ArchiveCount);
    requestClass = std::min<uint8_t>(requestClass, LastRequestClass);
    ArchiveRecord& record = m_archives[archive];
    // A group whose reply was refused is asked for again only once its wait has passed.
    if (auto retry = record.groupRetries.find(group);
        retry != record.groupRetries.end() && !retry->second.MayAsk(Now()))
        return;

    if (NetworkRequestCovers(record, group, requestClass, urgent))
        return;
    auto found = record.network.find(group);
    // A request found here is not covered, which means it is still unsent and asks for less. It
    // can be withdrawn without touching the in-flight counters, because those are raised only on
    // sending. The new request takes its place with a new serial.
    if (found != record.network.end()) {
        GroupRequest* existing = found->second;
        ForgetRequest(record, found);
        FreeRequest(existing);
    }

    GroupRequest* request = m_requestPool.Take();
    request->archive = archive;
    request->group = group;
    request->contentKind = handle.contentKind;
    request->http = handle.http;
    request->urgent = urgent;
    request->rowForm = handle.rowForm;
    request->requestClass = requestClass;
    request->serial = m_nextSerial++;
    FillRequest(*request, record, group);
    InsertThroughSpare(record.network, m_spareNetworkNodes, group, request);
    InsertValueThroughSpare(m_classes[requestClass].queue, m_spareQueueNodes, request);
    // Without this flag DispatchRequests returns at once and the request would stay in its queue.
    m_dispatchWanted = true;
}

// Takes the request out of both its class queue and the archive's map, which hold the same
// pointer; leaving either would keep a pointer to a request that has gone back to the pool. The
// freed container nodes are kept for reuse. The request is not freed and the in-flight counters
// are not changed: both are left to the caller.
void ArchiveStore::ForgetRequest(ArchiveRecord& record, NetworkMap::iterator found)
{
    GroupRequest* request = found->second;
    KeepSpareNode(m_spareQueueNodes, m_classes[request->requestClass].queue.extract(request), kSpareNodes);
    KeepSpareNode(m_spareNetworkNodes, record.network.extract(found), kSpareNodes);
}

void ArchiveStore::FreeRequest(GroupRequest* request)
{
    m_requestPool.Give(request);
}

// Ready here means the group is on disk, not in memory. `sent` is set once the group has been
// passed to AdmitNetworkRequest, which may still decline it, so it says that the network route was
// taken and not that a message went out.
ArchiveStatus ArchiveStore::PrefetchGroup(ArchiveHandle& handle, uint32_t group, bool& sent)
{
    sent = false;
    uint32_t archive = handle.archiveId;
    // A handle outside the store's tables is a registration fault; going on would index past them.
    KILN_VERIFY(archive < ArchiveCount);
    if (!m_archives[archive].index)
        return ArchiveStatus::Pending;
    const ArchiveRecord& record = m_archives[archive];
    const ArchiveIndex& index = *record.index;
    if (int64_t(group) > index.MaxGroupId() || !index.HasVersions() || index.VersionOf(group) == -1)
        return ArchiveStatus::NotFound;
    if (!m_cacheManager)
        return ArchiveStatus::Pending;
    GroupCacheState state = m_cacheManager->StateOf(archive, int32_t(group));
    if (state == GroupCacheState::Busy)
        return ArchiveStatus::Pending;
    if (state == GroupCacheState::Current)
        return ArchiveStatus::Ready;
    // A core file copy with the same CRC and version counts as present, so a group delivered with
    // the core file is not downloaded again.
    if (HasCoreFile(archive) && record.coreIndex && record.coreIndex->HasVersions()
        && record.coreIndex->CrcOf(group) == index.CrcOf(group)
        && record.coreIndex->VersionOf(group) == index.VersionOf(group))
        return ArchiveStatus::Ready;
    if (QueueDiskRead(handle, int32_t(group), PrefetchRequestClass, false))
        return ArchiveStatus::Pending;
    AdmitNetworkRequest(handle, group, PrefetchRequestClass, false);
    sent = true;
    return ArchiveStatus::Pending;
}

// Polled until it returns true, which happens when a load or a check of the archive has finished.
// The first calls wait for the index; after that one call asks for the load and later ones watch
// its state.
bool ArchiveStore::RequestWholeArchive(ArchiveHandle& handle)
{
    uint32_t archive = handle.archiveId;
    // A handle outside the store's tables is a registration fault; going on would index past them.
    KILN_VERIFY(archive < ArchiveCount);
    if (!m_cacheManager)
        return false;
    ScanState scan = m_cacheManager->ScanStateOf(archive);
    if (scan == ScanState::LoadDone) {
        // The load's results are among the published ones; they are installed before the load
        // counts as delivered.
        ProcessCacheResults();
        m_cacheManager->FinishLoad(archive);
        return true;
    }
    if (scan != ScanState::None)
        return scan == ScanState::CheckDone;
    if (RequireIndex(handle) != ArchiveStatus::Ready)
        return false;
    // The cache thread may have turned the archive to a check in the meantime (its main file is
    // missing); a load replaces that check.
    (void)m_cacheManager->RequestScan(archive, ScanState::LoadRequested);
    return false;
}

// Runs the store's start-up in order and then its steady work. While the worker runs, nothing past
// the master index step happens until that index is here and, if the check is on, the HTTP one
// too; cache results and dispatch wait as well. Without a running worker these gates are skipped,
// so finished disk reads are still taken in.
void ArchiveStore::Pump()
{
    bool running = m_worker && m_worker->IsRunning();
    if (running) {
        // The exchange empties the member, so the message is posted once. It goes before any
        // request because the worker needs the addresses and handshake to connect.
        if (m_configureMessage)
            PostToWorker(std::exchange(m_configureMessage, nullptr));
        uint64_t now = Now();
        if (!m_masterIndex) {
            if (!m_masterIndexRequested && m_masterIndexRetry.MayAsk(now)) {
                PostToWorker(EncodeQuillMessage(QuillMasterIndexRequest { QuillMasterIndexRoute::Tcp }));
                m_masterIndexRequested = true;
            }
            return;
        }
        if (m_httpMasterIndexCheck && !m_httpMasterIndex) {
            if (m_httpMasterIndexWaitSinceMs == 0)
                m_httpMasterIndexWaitSinceMs = std::max<uint64_t>(now, 1);
            // An unanswered request is treated like a refused one, so that a lost reply does not
            // stop the store for good. The test stands before the one that asks, which lets the
            // same pump ask again if the retry allows it.
            if (m_httpMasterIndexRequested && now - m_httpMasterIndexAskedMs >= kHttpMasterIndexAnswerMs)
                RefuseHttpMasterIndex(String::CreateFormatted("no answer within %llu s",
                                                              static_cast<unsigned long long>(kHttpMasterIndexAnswerMs / 1000)));
            if (!m_httpMasterIndexRequested && m_httpMasterIndexRetry.MayAsk(now)) {
                PostToWorker(EncodeQuillMessage(QuillMasterIndexRequest { QuillMasterIndexRoute::Http }));
                m_httpMasterIndexRequested = true;
                m_httpMasterIndexAskedMs = now;
            }
            return;
        }
    }
    if (m_cacheManager)
        ProcessCacheResults();
    if (m_groupCache)
        m_groupCache->Age();
    // Only the urgent counter is tested here, so a full urgent budget also holds back normal
    // requests. DispatchRequests then applies the limit to each kind separately.
    if (running && m_inFlightUrgent < MaxInFlight)
        DispatchRequests();
}

void ArchiveStore::DispatchRequests()
{
    // Every queued request is sent or waits for room in flight: walking the queues again (every
    // request of a whole-archive fetch, on every pump while its replies stream in) would find
    // nothing to send.
    if (!m_dispatchWanted)
        return;
    // Cleared before the walk. Requests left over for lack of room stay queued with `sent` false
    // and are looked at again once the flag is set anew.
    m_dispatchWanted = false;
    // Classes are walked from 0 upward, so earlier classes take the free room first. A request
    // whose kind has no room is skipped and the walk goes on, because a later one may belong to
    // the other kind.
    for (ClassQueue& queue : m_classes) {
        for (GroupRequest* request : queue.queue) {
            if (request->sent)
                continue;
            int32_t& inFlight = request->urgent ? m_inFlightUrgent : m_inFlightNormal;
            if (inFlight >= MaxInFlight)
                continue;
            SendRequest(*request);
            request->sent = true;
            ++inFlight;
            ++(request->urgent ? m_totalUrgent : m_totalNormal);
        }
    }
}

void ArchiveStore::SendRequest(GroupRequest& request)
{
    QuillGroupRequest message;
    message.archive = uint8_t(request.archive);
    message.group = request.group;
    message.fileCount = request.fileCount;
    message.contentKind = request.contentKind;
    message.http = request.http;
    message.urgent = request.urgent;
    // At most one of the two row flags is set, as both are derived from the same field. Any other
    // row form leaves both false.
    message.keepRaw = request.rowForm == RowFormContainer;
    message.zlibRow = request.rowForm == RowFormZlib;
    message.crc = request.crc;
    message.version = request.version;
    message.requestClass = request.requestClass;
    message.digest = request.digest;
    PostToWorker(EncodeQuillMessage(message));
}

void ArchiveStore::ControlConnection(QuillControl action)
{
    PostToWorker(EncodeQuillMessage(QuillControlMessage {action}));
}

// Clearing the requested flag and the retry wait lets the next Pump ask for the master index at
// once. Archive indexes already held are not touched.
void ArchiveStore::DropMasterIndex()
{
    m_masterIndex.reset();
    m_masterIndexRequested = false;
    m_masterIndexRetry.Accepted();
}

// The cache thread is stopped before its scans and language change and started only afterwards, so
// it does not work with the old language after the switch. The master index is dropped first,
// which makes RequireIndex answer Pending until a new one arrives.
void ArchiveStore::RestartLanguage(const String& languageCode)
{
    DropMasterIndex();
    m_languageCode = languageCode;
    if (m_groupCache)
        m_groupCache->Clear();
    if (m_cacheManager) {
        m_cacheManager->Stop();
        m_cacheManager->ResetScans();
        m_cacheManager->SetLanguage(languageCode);
        m_cacheManager->Start();
    }
}

// Only asks the worker to stop and does not wait for it. Destroy does the waiting.
void ArchiveStore::StopWorker()
{
    if (m_worker)
        m_worker->RequestStop();
}

void ArchiveStore::StopCacheThread()
{
    if (!m_cacheManager)
        return;
    // Groups that arrived from the network are kept on disk before the thread stops.
    (void)m_cacheManager->WaitUntilIdle(kCacheFlushTimeoutMs);
    m_cacheManager->Stop();
}

// Order matters here. The link is cut first so that late worker messages no longer reach the
// store, and the worker goes before the tables its messages would change. The cache manager is
// released after its queued writes have had time to finish, and the requests and archive records
// are cleared last.
void ArchiveStore::Destroy()
{
    *m_link = nullptr;
    if (m_worker) {
        m_worker->RequestStop();
        const uint64_t deadlineMs = MonotonicMilliseconds() + kWorkerStopTimeoutMs;
        // The stop wakes the worker, which leaves at the end of its current step: looked at every
        // 100 us, the end of a store does not wait a whole millisecond past that.
        while (m_workerThreadStarted && !m_worker->HasExited() && MonotonicMilliseconds() < deadlineMs)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        m_worker.reset();
    }
    m_configureMessage.reset();
    m_masterIndex.reset();
    m_httpMasterIndex.reset();
    if (m_groupCache)
        m_groupCache->Clear();
    m_groupCache.reset();
    if (m_cacheManager) {
        // Groups that arrived from the network are kept on disk before the thread stops.
        (void)m_cacheManager->WaitUntilIdle(kCacheFlushTimeoutMs);
        m_cacheManager.reset();
    }
    ClearRequests();
    for (ArchiveRecord& record : m_archives) {
        record.index.reset();
        record.coreIndex.reset();
        record.descriptor = ArchiveIndex {};
        record.state = IndexState::NothingAsked;
        record.indexRetry.Accepted();
        record.groupRetries.clear();
    }
    m_masterIndexRetry.Accepted();
    m_httpMasterIndexRetry.Accepted();
    // The worker and the disk cache thread are gone with everything they held: what their
    // messages, the recycled blocks and the heaps kept for further traffic goes back to the system.
    (void)MessageBuffer::ReleaseKeptBlocks();
    (void)RecycledBlocks::Release();
    (void)ReturnFreeHeapMemory();
}

// The queues are emptied before the requests are given back, because they hold the same pointers
// as the archives' maps. Giving back goes through the maps alone, where each request appears once,
// so none returns to the pool twice. The counters are reset along with them, since the requests
// and reads they counted are forgotten.
void ArchiveStore::ClearRequests()
{
    for (ClassQueue& queue : m_classes) {
        queue.queue.clear();
        queue.pendingDiskReads = 0;
    }
    for (ArchiveRecord& record : m_archives) {
        for (auto& [group, request] : record.network)
            FreeRequest(request);
        record.network.clear();
        record.diskReads.clear();
    }
    m_inFlightUrgent = 0;
    m_inFlightNormal = 0;
    m_dispatchWanted = false;
}

// Empties the group cache and deletes the files on disk, but keeps the indexes and the retry
// records. Groups fetched afterwards are looked up in the same indexes, and refused ones still
// wait out their delay.
void ArchiveStore::DeleteCaches()
{
    ClearRequests();
    if (m_groupCache)
        m_groupCache->Clear();
    if (m_cacheManager)
        m_cacheManager->DeleteCacheFiles();
}

} // namespace hvn
