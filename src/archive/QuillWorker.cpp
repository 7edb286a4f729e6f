#include "archive/QuillWorker.h"

#include "archive/ArchiveLimits.h"
#include "archive/QuillHttpList.h"
#include "archive/QuillRequestQueue.h"
#include "archive/RowDecoderPool.h"
#include "core/Allocator.h"
#include "core/BucketAllocator.h"
#include "core/ReportHook.h"
#include "settings/Locale.h"

namespace hvn {

namespace {

constexpr uint8_t MasterIndexClass = 2;
constexpr uint8_t IndexClass = 0;
constexpr uint8_t ContentKindCount = 5;
constexpr int32_t GroupExtraBytes = 2;
// Request classes from this one on are background fetches.
constexpr uint8_t kBackgroundClass = 2;

TcpStreamConfig ArchiveStreamConfig()
{
    TcpStreamConfig config;
    config.receiveSize = 4194304;
    config.sendSize = 10240;
    config.receiveBufferSize = 1048576;
    config.sendBufferSize = 8192;
    config.bufferedSend = true;
    // The worker also serves the HTTP list and its inbox: a server that stops reading must not
    // hold it in a send. Frames the kernel does not take wait in the stream's buffer.
    config.sendWithoutWaiting = true;
    return config;
}

} // namespace

std::shared_ptr<QuillWorker> QuillWorker::Create(MessageHandler handler)
{
    return std::shared_ptr<QuillWorker>(new QuillWorker(std::move(handler)));
}

QuillWorker::QuillWorker(MessageHandler handler)
    : handler_(std::move(handler))
    , queue_(NewQueue())
    , httpList_(std::make_unique<QuillHttpList>(String()))
    , streamConfig_(ArchiveStreamConfig())
{
}

QuillWorker::~QuillWorker()
{
    // The worker is going away with the application: nobody is left to answer, so the lists are
    // freed without messages. The decode helpers go first: started replies end within the
    // receive step that started them, but any a helper still decodes (a worker driven by hand
    // that never collected them) is finished before the requests and the slots it reads go.
    m_decoders.reset();
    httpList_.reset();
    queue_.reset();
    stream_.reset();
}

std::unique_ptr<QuillRequestQueue> QuillWorker::NewQueue()
{
    auto queue = std::make_unique<QuillRequestQueue>();
    queue->SetBatchHandler([this](std::span<QuillRequest* const> replies) { StartGatheredReplies(replies); },
                           [this](QuillCollect wait) { return CollectGatheredReplies(wait); });
    return queue;
}

int QuillWorker::WaitDescriptor() const
{
    // Before the handshake completes the bytes are read in whole blocks that may arrive in parts;
    // waiting on the socket for a part would spin until the rest came. The one-byte answer to the
    // handshake and the connected state read whatever is there, so only they wait on the socket.
    if ((connectionState_ != Connected && connectionState_ != HandshakeSent) || !stream_ || !stream_->IsConnected())
        return -1;
    return stream_->Socket().Descriptor();
}

void QuillWorker::Post(MessageRef message)
{
    if (IsRunning()) {
        PostToMain(std::move(message));
        return;
    }
    message->SetPosition(0);
    OnMainThreadMessageRef(message);
}

void QuillWorker::OnMainThreadMessage(PacketBuffer& message)
{
    if (handler_)
        handler_(message);
}

void QuillWorker::OnMainThreadMessageRef(const MessageRef& message)
{
    m_handledMessage = message;
    OnMainThreadMessage(*message);
    m_handledMessage.reset();
}

void QuillWorker::PostStatus(int32_t attempt, int32_t code)
{
    attemptNumber_ = attempt;
    QuillStatusMessage status;
    status.attempt = attempt;
    status.code = code;
    Post(EncodeQuillMessage(status));
}

void QuillWorker::PostGroupFailure(int32_t archive, int32_t group, bool urgent, uint8_t code)
{
    QuillGroupReply reply;
    reply.archive = uint8_t(archive);
    reply.group = uint32_t(group);
    reply.urgent = urgent;
    reply.status = code;
    Post(EncodeQuillMessage(reply));
}

void QuillWorker::PostIndexFailure(int32_t archive, uint8_t code)
{
    QuillArchiveIndexReply reply;
    reply.archive = uint8_t(archive);
    reply.status = code;
    Post(EncodeQuillMessage(reply));
}

void QuillWorker::PostMasterIndex(QuillMasterIndexRoute route, std::span<const uint8_t> bytes, String failure)
{
    // The length field has 16 bits. A longer reply cannot be a master index and is reported as a
    // failure rather than cut to its low 16 bits of length.
    if (bytes.size() > 0xFFFF) {
        failure = String::CreateFormatted("a master index of %zu bytes, more than one can hold", bytes.size());
        bytes = {};
    }
    QuillMasterIndexReply reply;
    reply.route = route;
    reply.bytes = bytes;
    reply.failure = std::move(failure);
    Post(EncodeQuillMessage(reply));
}

void QuillWorker::ResetConnections()
{
    connectAddress_ = useAlternate_ ? alternateAddress_ : primaryAddress_;
    std::unique_ptr<QuillRequestQueue> oldQueue = std::exchange(queue_, NewQueue());
    std::unique_ptr<QuillHttpList> oldList = std::exchange(httpList_, std::make_unique<QuillHttpList>(httpBaseUrl_));
    reconnectWanted_ = true;
    connectionState_ = NoConnection;
    // The session of the old configuration ends here: the next connection begins with the
    // current handshake, which the server reads only as the first bytes of a connection.
    if (stream_) {
        stream_->Close();
        stream_.reset();
    }
    // Every dropped request is answered with its failure code, so the main thread does not keep
    // counting it as in flight and asks again.
    oldQueue->DropAll();
    oldList->DropAll();
}

void QuillWorker::StoreAddresses(QuillAddresses&& addresses)
{
    primaryAddress_ = std::move(addresses.primary);
    httpBaseUrl_ = std::move(addresses.base);
    alternateAddress_ = std::move(addresses.alternate);
}

void QuillWorker::HandleMessage(PacketBuffer& message)
{
    // The main thread encodes every message with the structs the worker decodes them with, so a
    // message that does not decode is a fault on the sending side: it is reported and dropped.
    QuillMessageKind kind = PeekQuillMessageKind(message);
    bool decoded = false;
    switch (kind) {
    case QuillMessageKind::Configure: {
        QuillConfigureMessage configure;
        decoded = configure.Decode(message);
        if (decoded)
            HandleConfigure(configure);
        break;
    }
    case QuillMessageKind::Reconfigure: {
        QuillReconfigureMessage reconfigure;
        decoded = reconfigure.Decode(message);
        if (decoded) {
            StoreAddresses(std::move(reconfigure.addresses));
            useAlternate_ = false;
            ResetConnections();
        }
        break;
    }
    case QuillMessageKind::MasterIndex:
    case QuillMessageKind::HttpMasterIndex: {
        QuillMasterIndexRequest request;
        decoded = request.Decode(message);
        if (decoded)
            HandleMasterIndexRequest(request.route);
        break;
    }
    case QuillMessageKind::ArchiveIndex: {
        QuillArchiveIndexRequest request;
        decoded = request.Decode(message);
        if (decoded)
            HandleArchiveIndexRequest(request);
        break;
    }
    case QuillMessageKind::Control: {
        QuillControlMessage control;
        decoded = control.Decode(message);
        if (decoded)
            HandleControl(control.action);
        break;
    }
    case QuillMessageKind::Group: {
        QuillGroupRequest request;
        decoded = request.Decode(message);
        if (decoded)
            HandleGroupRequest(request);
        break;
    }
    default:
        break;
    }
    // A request (or a new configuration) is sent or acted on as soon as the messages posted with
    // it have been taken, rather than on the next period.
    if (decoded)
        UpdateOnceIdle();
    if (!decoded)
        Report(nullptr, __FILE__, __LINE__, "archive worker: dropped a malformed message of kind %u (%zu bytes)",
               unsigned(kind), message.Length());
}

void QuillWorker::HandleControl(QuillControl action)
{
    switch (action) {
    case QuillControl::Disconnect:
        ResetConnections();
        reconnectWanted_ = false;
        break;
    case QuillControl::Reconnect:
        reconnectWanted_ = true;
        break;
    case QuillControl::SendProbe:
        if (connectionState_ == Connected && stream_) {
            static constexpr uint8_t kProbe[6] = {7, 0, 0, 0, 0, 0};
            (void)stream_->Send(kProbe, sizeof kProbe);
            stream_->Flush();
        }
        break;
    }
}

void QuillWorker::HandleConfigure(const QuillConfigureMessage& message)
{
    // The key block is read into a fixed reply buffer of 1000 bytes: 250 words at most.
    if (message.keyCount > MaxKeyCount) {
        Report(nullptr, __FILE__, __LINE__, "archive worker: refused a configuration with %u key words",
               unsigned(message.keyCount));
        return;
    }
    QuillAddresses addresses = message.addresses;
    StoreAddresses(std::move(addresses));
    game_ = &GameById(message.gameId);
    handshake_ = message.handshake;
    keyCount_ = message.keyCount;
    useAlternate_ = false;
    ResetConnections();
    if (!poolsAdded_) {
        (void)BucketAllocator::AddPoolAlign64(16256, 4);
        poolsAdded_ = true;
    }
    SetPeriod(TickPeriodMs);
}

void QuillWorker::HandleMasterIndexRequest(QuillMasterIndexRoute route)
{
    if (route == QuillMasterIndexRoute::Tcp) {
        if (connectionState_ == Connected) {
            bool accepted = queue_->Enqueue(
                QuillIndexArchive, QuillMasterIndexGroup, 0, true,
                [this](int32_t, int32_t, std::span<const uint8_t> reply, const QuillRequestRecord&, bool) {
                    PostMasterIndex(QuillMasterIndexRoute::Tcp, reply);
                },
                [this](int32_t, int32_t, bool) { PostMasterIndexFailure(); }, {}, MasterIndexClass);
            if (!accepted)
                PostMasterIndexFailure();
        } else {
            reconnectWanted_ = true;
            PostMasterIndexFailure();
        }
        return;
    }
    if (connectionState_ == Connected && httpList_->Outstanding() < HttpLimit) {
        httpList_->Enqueue(
            QuillIndexArchive, QuillMasterIndexGroup, 0, 0, 0, true,
            [this](int32_t, int32_t, std::span<const uint8_t> body, const QuillRequestRecord&, bool) {
                PostMasterIndex(QuillMasterIndexRoute::Http, body);
            },
            [this](int32_t, int32_t, bool) { PostHttpMasterIndexFailure(httpList_->LastFailure()); }, {},
            MasterIndexClass);
    } else if (connectionState_ != Connected) {
        reconnectWanted_ = true;
        PostHttpMasterIndexFailure(String("no connection to the archive server yet"));
    } else {
        PostHttpMasterIndexFailure(String("too many archive requests over HTTP outstanding"));
    }
}

void QuillWorker::HandleArchiveIndexRequest(const QuillArchiveIndexRequest& message)
{
    int32_t archive = message.archive;
    if (connectionState_ != Connected) {
        reconnectWanted_ = true;
        PostIndexFailure(archive, QuillIndexNotDecoded);
        return;
    }
    QuillRequestRecord record;
    record.crc = message.crc;
    record.digest = message.digest;
    bool accepted = queue_->Enqueue(
        QuillIndexArchive, archive, 0, true,
        [this](int32_t, int32_t group, std::span<const uint8_t> reply, const QuillRequestRecord& rec, bool) {
            ProcessIndexReply(group, reply, rec);
        },
        [this](int32_t, int32_t group, bool) { PostIndexFailure(group, QuillIndexNotDecoded); }, std::move(record),
        IndexClass);
    if (!accepted)
        PostIndexFailure(archive, QuillIndexNotDecoded);
}

void QuillWorker::HandleGroupRequest(const QuillGroupRequest& message)
{
    int32_t archive = message.archive;
    int32_t group = int32_t(message.group);
    bool urgent = message.urgent;
    if (message.contentKind >= ContentKindCount || message.requestClass >= RequestClassCount) {
        PostGroupFailure(archive, group, urgent, QuillNotSent);
        return;
    }

    QuillRequestRecord record;
    record.fileCount = message.fileCount;
    record.contentKind = message.contentKind;
    record.crc = uint32_t(message.crc);
    record.keepRaw = message.keepRaw;
    record.zlibRow = message.zlibRow;
    record.digest = message.digest;

    if (connectionState_ != Connected || !stream_ || !stream_->IsConnected()) {
        reconnectWanted_ = true;
        PostGroupFailure(archive, group, urgent, QuillNotSent);
        return;
    }
    auto onReply = [this](int32_t a, int32_t g, std::span<const uint8_t> reply, const QuillRequestRecord& rec,
                          bool u) { OnGroupReply(a, g, reply, rec, u); };
    auto onFailure = [this](int32_t a, int32_t g, bool u) { PostGroupFailure(a, g, u, QuillNotSent); };
    if (message.http) {
        if (httpList_->Outstanding() >= HttpLimit) {
            PostGroupFailure(archive, group, urgent, QuillNotSent);
            return;
        }
        httpList_->Enqueue(archive, group, message.crc, message.version, GroupExtraBytes, urgent, std::move(onReply),
                           std::move(onFailure), std::move(record), message.requestClass);
        return;
    }
    // Background classes stay on the worker alone: their groups are not waited for, and decode
    // helpers working through them would take cores from the frames they stream beside.
    QuillReplyRoute route = message.requestClass < kBackgroundClass ? QuillReplyRoute::Gathered : QuillReplyRoute::Inline;
    if (!queue_->Enqueue(archive, group, GroupExtraBytes, urgent, std::move(onReply), std::move(onFailure),
                         std::move(record), message.requestClass, route))
        PostGroupFailure(archive, group, urgent, QuillNotSent);
}

void QuillWorker::OnGroupReply(int32_t archive, int32_t group, std::span<const uint8_t> reply,
                               const QuillRequestRecord& record, bool urgent)
{
    // A reply of no more than the two appended bytes holds nothing: it is dropped.
    if (reply.size() > 2)
        ProcessGroupReply(archive, group, reply, record, urgent);
}

void QuillWorker::Tick(uint64_t nowMs)
{
    uint64_t second = nowMs / 1000;
    if (second != currentSecond_) {
        ticksPreviousSecond_ = ticksThisSecond_;
        ticksThisSecond_ = 0;
        currentSecond_ = second;
    }
    if (second > windowStart_ + 10) {
        windowStart_ = second;
        windowStamp_ = second;
        windowBytes_ = 0;
        windowTicks_ = 0;
    }

    if (stream_ && stream_->State() == TcpStream::Opening)
        stream_->PollConnect(nowMs);

    if (attemptInProgress_ && stream_ && stream_->State() == TcpStream::Closed) {
        // The attempt failed before its handshake completed: the next one tries the other address.
        useAlternate_ = !useAlternate_;
        ResetConnections();
        PostStatus(attemptNumber_ + 1, -1);
    }

    if (stream_ && stream_->IsConnected()) {
        ProtocolStep(nowMs);
    } else if (stream_ && stream_->State() == TcpStream::Opening) {
        // Still connecting: only the HTTP list is serviced.
    } else {
        // A connection lost while requests were queued is made again, so that they are sent again
        // without waiting for another request to arrive.
        if (connectionState_ == Connected && stream_ && !queue_->IsEmpty())
            reconnectWanted_ = true;
        if (reconnectWanted_ && nowMs - lastAttempt_ > reconnectDelayMs_) {
            stream_ = TcpStream::Open(connectAddress_.CStr(), streamConfig_, nowMs);
            lastAttempt_ = nowMs;
            reconnectWanted_ = false;
            connectionState_ = NoConnection;
            attemptInProgress_ = true;
            // A connection to a near server (loopback, the local network) is made within a
            // millisecond: waiting that long for it sends the handshake in this update instead of
            // a period later (the worker does not wait on a socket that is still connecting). A
            // farther server costs the worker that millisecond once per attempt.
            if (stream_ && stream_->State() == TcpStream::Opening)
                stream_->PollConnect(nowMs, kConnectWaitMs);
            if (stream_ && stream_->IsConnected())
                ProtocolStep(nowMs);
        } else if (stream_) {
            stream_.reset();
            connectionState_ = NoConnection;
        }
    }

    ReleaseReplyMemoryWhenIdle(nowMs);
    httpList_->Service();
    ++ticksThisSecond_;
    hasConnection_.store(stream_ && stream_->IsConnected(), std::memory_order_relaxed);
}

size_t QuillWorker::KeptReplyBytes() const
{
    size_t bytes = (queue_ ? queue_->SpareReplyBytesKept() : 0) + m_rowScratch.Capacity() + m_plainScratch.Capacity();
    for (size_t i = 0; i < m_decodeSlotCount; ++i)
        bytes += m_decodeSlots[i].rowScratch.Capacity() + m_decodeSlots[i].plainScratch.Capacity();
    return bytes;
}

void QuillWorker::ReleaseReplyMemoryWhenIdle(uint64_t nowMs)
{
    // Every started reply has ended by the end of a receive step, so no helper holds a slot.
    if (!queue_ || !queue_->IsEmpty() || m_decodeStarted != m_decodeEnded)
        return;
    const uint64_t activity = queue_->LastActivity();
    if (activity == m_releasedAtActivity || nowMs < activity + kIdleReleaseMs)
        return;
    m_releasedAtActivity = activity;
    if (KeptReplyBytes() == 0)
        return;
    (void)queue_->ReleaseSpareReplies();
    m_rowScratch.Clear();
    m_plainScratch.Clear();
    for (size_t i = 0; i < m_decodeSlotCount; ++i) {
        m_decodeSlots[i].rowScratch.Clear();
        m_decodeSlots[i].plainScratch.Clear();
    }
    (void)ReturnFreeHeapMemory();
}

void QuillWorker::ProtocolStep(uint64_t nowMs)
{
    switch (connectionState_) {
    case NoConnection:
        if (!handshake_.empty()) {
            (void)stream_->Send(handshake_.data(), handshake_.size());
            stream_->Flush();
        }
        connectionState_ = HandshakeSent;
        return;
    case HandshakeSent: {
        uint8_t answer = 0;
        if (stream_->Receive(&answer, 1) == 0)
            return;
        if (answer != 0) {
            stream_->Close();
            stream_.reset();
            connectionState_ = NoConnection;
            reconnectWanted_ = true;
            PostStatus(attemptNumber_ + 1, answer);
            return;
        }
        // The key words usually come with the answer: they are taken in the same step.
        connectionState_ = AwaitingKeys;
        [[fallthrough]];
    }
    case AwaitingKeys: {
        uint64_t keyBytes = uint64_t(keyCount_) * 4;
        if (stream_->Available() < keyBytes)
            return;
        // The key words are consumed; nothing else in this client uses them.
        uint8_t keys[MaxKeyCount * 4];
        if (stream_->Receive(keys, keyBytes) < keyBytes)
            return;
        queue_->Bind(stream_, nowMs);
        connectionState_ = Connected;
        reconnectWanted_ = false;
        attemptInProgress_ = false;
        PostStatus(0, 0);
        return;
    }
    case Connected:
    default:
        break;
    }

    const uint64_t idleTimeoutMs = m_idleTimeoutMs.load(std::memory_order_relaxed);
    if (nowMs > idleTimeoutMs && nowMs - queue_->LastActivity() > idleTimeoutMs) {
        // Requests that a silent server left unanswered are sent again to the other address,
        // which is the better bet than the server that stalled.
        if (!queue_->IsEmpty()) {
            useAlternate_ = !useAlternate_;
            connectAddress_ = useAlternate_ ? alternateAddress_ : primaryAddress_;
        }
        stream_->Close();
        queue_->Unbind();
    }
    if (!queue_->HasStream()) {
        reconnectWanted_ = !queue_->IsEmpty();
        return;
    }
    queue_->SendPending();
    switch (queue_->ReceiveReplies(nowMs)) {
    case QuillRequestQueue::ReceiveResult::Drained:
    case QuillRequestQueue::ReceiveResult::ReadLimit:
        reconnectWanted_ = false;
        break;
    case QuillRequestQueue::ReceiveResult::ProtocolError:
        reconnectWanted_ = true;
        break;
    case QuillRequestQueue::ReceiveResult::Closed:
        reconnectWanted_ = !queue_->IsEmpty();
        break;
    }
}

} // namespace hvn
