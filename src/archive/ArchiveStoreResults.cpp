// What the archive store's helpers hand back, installed on the main thread: the worker's messages
// (master indexes, archive indexes, groups, connection status) and the disk cache's read results.
#include "archive/ArchiveStore.h"

#include "archive/GroupCache.h"
#include "archive/MasterIndex.h"
#include "archive/QuillMessages.h"
#include "archive/QuillWorker.h"
#include "archive/SpareNodes.h"
#include "archive/SqlCacheManager.h"
#include "core/Assertions.h"
#include "core/HeapShared.h"
#include "core/PacketBuffer.h"
#include "core/ReportHook.h"

#include <cstring>

namespace hvn {

namespace {

// The version field of an index file: format byte 7, then the version.
bool ReadIndexVersion(std::span<const uint8_t> file, uint32_t& version)
{
    if (file.size() < 5 || file[0] != 7)
        return false;
    version = uint32_t(file[1]) << 24 | uint32_t(file[2]) << 16 | uint32_t(file[3]) << 8 | file[4];
    return true;
}

// A file that does not decode leaves the index without groups, which the store treats as an
// index still to be fetched.
bool DecodeInto(ArchiveIndex& index, std::span<const uint8_t> file)
{
    PacketBuffer buffer = PacketBuffer::View(file.data(), file.size());
    return DecodeArchiveIndexFile(index, buffer) == IndexResult::Ok && file.size() >= 1 && file[0] == 7;
}

} // namespace

std::shared_ptr<ArchiveIndex> ArchiveStore::FreshIndex(uint32_t archive) const
{
    auto index = std::make_shared<ArchiveIndex>();
    if (const MasterIndexEntry* entry = m_masterIndex ? m_masterIndex->Entry(archive) : nullptr) {
        index->SetExpectedCrc(uint32_t(entry->crc));
        index->SetExpectedDigest(entry->digest);
    }
    return index;
}

void ArchiveStore::InstallMainIndex(uint32_t archive, std::shared_ptr<ArchiveIndex> index)
{
    m_archives[archive].index = index;
    // The disk cache thread reads the index for whole-archive scans and verification.
    if (m_cacheManager)
        m_cacheManager->SetArchiveIndex(archive, index && index->HasVersions() ? index : nullptr);
}

void ArchiveStore::HandleWorkerMessage(PacketBuffer& message)
{
    m_receiving = true;
    // The worker encodes every message with the structs decoded here, so one that does not
    // decode is a fault on the worker's side: it is reported and dropped.
    QuillMessageKind kind = PeekQuillMessageKind(message);
    bool decoded = false;
    switch (kind) {
    case QuillMessageKind::Status: {
        QuillStatusMessage status;
        decoded = status.Decode(message);
        if (decoded) {
            m_lastAttempt = status.attempt;
            m_lastStatusCode = status.code;
            m_receiving = false;
        }
        break;
    }
    case QuillMessageKind::MasterIndex:
    case QuillMessageKind::HttpMasterIndex: {
        QuillMasterIndexReply reply;
        decoded = reply.Decode(message);
        if (!decoded)
            break;
        if (reply.route == QuillMasterIndexRoute::Tcp)
            OnMasterIndex(reply);
        else
            OnHttpMasterIndex(reply);
        break;
    }
    case QuillMessageKind::ArchiveIndex: {
        QuillArchiveIndexReply reply;
        decoded = reply.Decode(message);
        if (decoded)
            OnArchiveIndex(reply);
        break;
    }
    case QuillMessageKind::Group: {
        QuillGroupReply reply;
        decoded = reply.Decode(message);
        if (decoded) {
            // The worker hands over the buffer it delivers: the bytes to store are written from
            // it, so the main thread copies nothing however much a tick delivers.
            static const MessageRef kNone;
            const MessageRef& handled = m_worker ? m_worker->HandledMessage() : kNone;
            OnGroup(reply, handled.get() == &message ? handled : kNone);
        }
        break;
    }
    default:
        // Kind 1 carries a text that nobody reads; other kinds are not ours.
        return;
    }
    if (!decoded)
        Report(nullptr, __FILE__, __LINE__, "archive store: dropped a malformed worker message of kind %u (%zu bytes)",
               unsigned(kind), message.Length());
}

void ArchiveStore::OnMasterIndex(const QuillMasterIndexReply& reply)
{
    if (reply.bytes.empty()) {
        m_masterIndexRequested = false;
        return;
    }
    auto decoded = std::make_unique<MasterIndex>();
    if (DecodeMasterIndex(*decoded, *m_key, reply.bytes) != MasterIndexResult::Ok) {
        // A table that failed its check describes nothing: the previous one stays in force and
        // the pump asks again once the wait has passed.
        m_masterIndexRequested = false;
        m_masterIndexRetry.Refused(Now());
        Report(nullptr, __FILE__, __LINE__,
               "archive store: the master index failed its signature check (%u in a row, next request in %llu ms)",
               m_masterIndexRetry.Refusals(), static_cast<unsigned long long>(m_masterIndexRetry.DelayMs()));
        return;
    }
    m_masterIndexRetry.Accepted();
    m_masterIndex = std::move(decoded);

    for (size_t id = 0; id < m_handles->SlotCount(); ++id) {
        ArchiveHandle* handle = m_handles->Find(uint32_t(id));
        const MasterIndexEntry* entry = handle ? m_masterIndex->Entry(uint32_t(id)) : nullptr;
        if (!entry)
            continue;
        handle->groupIdCount = entry->groupIdCount;
        handle->archiveSize = entry->archiveSize;
    }

    if (m_groupCache) {
        for (int32_t a = 0; a <= m_masterIndex->LastArchiveId() && a < int32_t(ArchiveCount); ++a) {
            const MasterIndexEntry& entry = *m_masterIndex->Entry(uint32_t(a));
            ArchiveRecord& record = m_archives[size_t(a)];
            const ArchiveIndex* index = record.index.get();
            if (index && index->Version() == uint32_t(entry.version) && index->ExpectedCrc() == uint32_t(entry.crc))
                continue;
            InstallMainIndex(uint32_t(a), std::make_shared<ArchiveIndex>());
            record.state = IndexState::NothingAsked;
            // The new entry names other bytes: what the old one refused says nothing about them.
            record.indexRetry.Accepted();
            record.groupRetries.clear();
        }
    } else {
        for (ArchiveRecord& record : m_archives)
            record.state = IndexState::NothingAsked;
        for (ClassQueue& queue : m_classes)
            queue.pendingDiskReads = 0;
        m_groupCache = std::make_unique<GroupCache>();
        m_cacheManager = std::make_unique<SqlCacheManager>(m_cacheFolder, m_cacheName, m_soleInstance);
        m_cacheManager->SetLanguage(m_languageCode);
    }

    // The cache thread reads an archive's registration without a lock: a running thread only gets
    // new group state tables, and an archive listed for the first time is registered while the
    // thread is stopped.
    bool running = m_cacheManager->IsRunning();
    bool restart = false;
    for (size_t id = 0; id < m_handles->SlotCount() && id < ArchiveCount; ++id) {
        ArchiveHandle* handle = m_handles->Find(uint32_t(id));
        if (!handle || !m_masterIndex->Entry(uint32_t(id)))
            continue;
        if (running && m_cacheManager->IsRegistered(uint32_t(id))) {
            m_cacheManager->ResizeGroupStates(uint32_t(id), handle->groupIdCount);
            continue;
        }
        if (running && !restart) {
            m_cacheManager->Stop();
            restart = true;
        }
        m_cacheManager->RegisterArchive(uint32_t(id), handle->groupIdCount, handle->rowForm, handle->translated);
    }
    // Start does nothing while the thread runs; the first master index starts it here, after the
    // archives are registered.
    m_cacheManager->Start();

    m_httpMasterIndex.reset();
    m_httpMasterIndexRequested = false;
    m_httpMasterIndexWaitSinceMs = 0;
}

void ArchiveStore::RefuseHttpMasterIndex(String why)
{
    // A failed fetch is paced like a refused table: a server that is not there is not asked on
    // every tick, and the log says why once per attempt.
    m_httpMasterIndexRequested = false;
    m_httpMasterIndexRetry.Refused(Now());
    m_httpMasterIndexFailure = std::move(why);
    Report(nullptr, __FILE__, __LINE__,
           "archive store: no master index over HTTP: %s (%u in a row, next request in %llu ms)",
           m_httpMasterIndexFailure.CStr(), m_httpMasterIndexRetry.Refusals(),
           static_cast<unsigned long long>(m_httpMasterIndexRetry.DelayMs()));
}

void ArchiveStore::OnHttpMasterIndex(const QuillMasterIndexReply& reply)
{
    if (!m_masterIndex) {
        // Asked for before the table it is checked against was dropped: asked again after it.
        m_httpMasterIndexRequested = false;
        return;
    }
    if (reply.bytes.empty()) {
        RefuseHttpMasterIndex(reply.failure.IsEmpty() ? String("the fetch failed") : reply.failure);
        return;
    }
    auto decoded = std::make_unique<MasterIndex>();
    if (DecodeMasterIndex(*decoded, *m_key, reply.bytes) != MasterIndexResult::Ok) {
        RefuseHttpMasterIndex(String("it failed its signature check"));
        return;
    }
    m_httpMasterIndexRetry.Accepted();
    m_httpMasterIndex = std::move(decoded);
    m_httpMasterIndexWaitSinceMs = 0;
    m_httpMasterIndexFailure = String();
    for (size_t id = 0; id < m_handles->SlotCount(); ++id) {
        ArchiveHandle* handle = m_handles->Find(uint32_t(id));
        if (!handle || !handle->http)
            continue;
        const MasterIndexEntry* tcp = m_masterIndex->Entry(uint32_t(id));
        const MasterIndexEntry* http = m_httpMasterIndex->Entry(uint32_t(id));
        if (tcp && http)
            handle->httpConfirmed = tcp->crc == http->crc && tcp->version == http->version;
    }
}

void ArchiveStore::OnArchiveIndex(const QuillArchiveIndexReply& reply)
{
    uint32_t archive = reply.archive;
    if (archive >= ArchiveCount) {
        // The worker answers only archives the store asked for, and the store asks only for
        // archives it keeps.
        Report(nullptr, __FILE__, __LINE__, "archive store: an index reply names archive %u, which is not kept",
               archive);
        return;
    }
    ArchiveRecord& record = m_archives[archive];
    if (reply.status != 0 || !m_masterIndex) {
        record.state = IndexState::NothingAsked;
        // An index that arrived but did not match the master index's CRC or digest would come
        // back the same on the next tick: the next request waits.
        if (reply.status == QuillCrcMismatch || reply.status == QuillDigestMismatch)
            record.indexRetry.Refused(Now());
        return;
    }
    std::span<const uint8_t> file = reply.file;
    const MasterIndexEntry* entry = m_masterIndex->Entry(archive);
    if (!entry)
        return;
    record.indexRetry.Accepted();
    std::shared_ptr<ArchiveIndex> index = FreshIndex(archive);
    (void)DecodeInto(*index, file);
    InstallMainIndex(archive, index);
    if (m_cacheManager) {
        if (DataBlockRef block = MakeSharedBlock(file))
            m_cacheManager->QueueWrite(archive, IndexRowGroup, std::move(block), uint32_t(entry->crc),
                                       uint32_t(entry->version), 1);
    }
    record.state = IndexState::Installed;
}

void ArchiveStore::OnGroup(const QuillGroupReply& reply, const MessageRef& message)
{
    uint32_t archive = reply.archive;
    uint32_t group = reply.group;
    bool urgent = reply.urgent;
    if (archive >= ArchiveCount) {
        Report(nullptr, __FILE__, __LINE__, "archive store: a group reply names archive %u, which is not kept",
               archive);
        return;
    }
    ArchiveRecord& record = m_archives[archive];

    if (reply.status == QuillCrcMismatch || reply.status == QuillDigestMismatch
        || reply.status == QuillGroupNotDecoded)
        record.groupRetries[group].Refused(Now());
    else if (reply.status == 0)
        record.groupRetries.erase(group);

    if (reply.status == 0) {
        int32_t crc = -1;
        int32_t version = -1;
        if (const ArchiveIndex* index = record.index.get()) {
            crc = RecordCrc(*index, group);
            version = RecordVersion(*index, group);
        }
        ArchiveHandle* handle = HandleOf(archive);
        if (m_cacheManager && handle && message) {
            m_cacheManager->QueueWrite(archive, int32_t(group), std::shared_ptr<const void>(message), reply.stored,
                                       uint32_t(crc), uint32_t(version), handle->rowForm, reply.storedIsRow);
        } else if (m_cacheManager && handle) {
            // Without the message's reference the bytes are copied.
            if (DataBlockRef block = MakeSharedBlock(reply.stored))
                m_cacheManager->QueueWrite(archive, int32_t(group), std::move(block), uint32_t(crc), uint32_t(version),
                                           handle->rowForm, reply.storedIsRow);
        }
        if (urgent && m_groupCache) {
            // The plain bytes stay where the worker decoded them: the block holds the message,
            // from which nobody else reads them. Without the message's reference they are
            // copied. Either way the block is one a dropped group left when there is one, so
            // that groups streaming through the memory cache do not each take heap memory.
            DataBlockRef block = m_groupCache->TakeSpareBlock();
            if (!block)
                block = MakeHeapShared<DataBlock>();
            bool placed = false;
            if (block && message) {
                placed = block->Hold(reply.plain, std::shared_ptr<const void>(message), message->Length());
            } else if (block) {
                const size_t bytes = reply.plain.size();
                placed = block->Capacity() != 0 ? block->AllocateReusing(bytes)
                                                : block->Allocate(bytes, BlockMemory::Recycled);
                if (placed && bytes != 0)
                    std::memcpy(block->Data(), reply.plain.data(), bytes);
            }
            if (!placed)
                block = nullptr;
            if (block)
                (void)m_groupCache->Insert(uint8_t(archive), group, version, crc, std::move(block));
        }
    }

    auto found = record.network.find(group);
    if (found != record.network.end()) {
        GroupRequest* request = found->second;
        if (reply.status == QuillNotSent) {
            request->sent = false;
            m_dispatchWanted = true;
        } else {
            ForgetRequest(record, found);
            FreeRequest(request);
        }
    }
    int32_t& inFlight = urgent ? m_inFlightUrgent : m_inFlightNormal;
    if (inFlight > 0)
        --inFlight;
    m_dispatchWanted = true;
}

void ArchiveStore::SettleDiskRead(uint32_t archive, int32_t group, uint8_t requestClass)
{
    ClassQueue& queue = m_classes[std::min<uint8_t>(requestClass, LastRequestClass)];
    if (queue.pendingDiskReads > 0)
        --queue.pendingDiskReads;
    KeepSpareNode(m_spareDiskReadNodes, m_archives[archive].diskReads.extract(group), kSpareNodes);
}

void ArchiveStore::ProcessCacheResults()
{
    if (!m_cacheManager)
        return;
    std::vector<SqlCacheResult> results = m_cacheManager->TakeResults();
    for (SqlCacheResult& result : results) {
        // The disk cache queues nothing for an archive outside its tables, which are the store's.
        KILN_VERIFY(result.archive < ArchiveCount);
        if (result.kind != SqlCacheKind::Read)
            continue;
        uint32_t archive = result.archive;
        uint8_t requestClass = uint8_t(std::min<uint32_t>(result.requestClass, LastRequestClass));
        if (result.status == SqlCacheStatus::Found) {
            InstallCacheResult(archive, result.group, std::move(result.data), result.crc, result.version,
                               requestClass, result.networkFallback != 0, result.wholeArchive != 0,
                               result.useCore != 0);
            continue;
        }
        if (result.wholeArchive)
            continue;
        if (result.group == IndexRowGroup) {
            // A missing core copy of the index asks the network for nothing: the main copy is
            // what the network replaces.
            if (!result.useCore && m_masterIndex && m_masterIndex->Entry(archive)) {
                PostIndexRequest(archive);
                m_archives[archive].state = IndexState::Requested;
            }
        } else if (result.networkFallback) {
            if (ArchiveHandle* handle = HandleOf(archive))
                AdmitNetworkRequest(*handle, uint32_t(result.group), requestClass, true);
        }
        SettleDiskRead(archive, result.group, requestClass);
    }
}

void ArchiveStore::InstallCacheResult(uint32_t archive, int32_t group, DataBlock&& data, uint32_t crc,
                                      uint32_t version, uint8_t requestClass, bool networkFallback,
                                      bool wholeArchive, bool useCore)
{
    KILN_VERIFY(archive < ArchiveCount);
    ArchiveRecord& record = m_archives[archive];
    const MasterIndexEntry* entry = m_masterIndex ? m_masterIndex->Entry(archive) : nullptr;
    if (group == IndexRowGroup) {
        if (entry && !useCore && record.state != IndexState::Installed) {
            std::shared_ptr<ArchiveIndex> index = FreshIndex(archive);
            uint32_t fileVersion = 0;
            bool decoded = ReadIndexVersion(data.Bytes(), fileVersion) && fileVersion == uint32_t(entry->version)
                && DecodeInto(*index, data.Bytes());
            if (decoded) {
                InstallMainIndex(archive, index);
                record.state = IndexState::Installed;
                if (m_cacheManager)
                    m_cacheManager->MarkForVerification(archive);
            } else {
                // A stored index that does not decode would leave the archive waiting for good;
                // the network copy replaces it.
                PostIndexRequest(archive);
                record.state = IndexState::Requested;
            }
        } else if (entry && useCore) {
            std::shared_ptr<ArchiveIndex> index = FreshIndex(archive);
            (void)DecodeInto(*index, data.Bytes());
            record.coreIndex = std::move(index);
        }
    } else if (networkFallback && m_groupCache) {
        // The cache thread decoded the group into a block of its own: it is handed on as it is.
        if (DataBlockRef block = MakeHeapShared<DataBlock>(std::move(data)))
            (void)m_groupCache->Insert(uint8_t(archive), uint32_t(group), int32_t(version), int32_t(crc),
                                       std::move(block));
    }
    if (!wholeArchive)
        SettleDiskRead(archive, group, requestClass);
}

} // namespace hvn
