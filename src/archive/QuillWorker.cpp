#include "archive/QuillWorker.h"

#include "archive/QuillHttpList.h"
#include "archive/QuillRequestQueue.h"
#include "core/BucketAllocator.h"
#include "settings/Locale.h"

namespace hvn {

namespace {

constexpr uint8_t MasterIndexClass = 2;
constexpr uint8_t IndexClass = 0;
constexpr uint8_t RequestClassCount = 4;
constexpr uint8_t ContentKindCount = 5;
constexpr int32_t GroupExtraBytes = 2;

TcpStreamConfig ArchiveStreamConfig()
{
    TcpStreamConfig config;
    config.receiveSize = 4194304;
    config.sendSize = 10240;
    config.receiveBufferSize = 1048576;
    config.sendBufferSize = 8192;
    config.bufferedSend = true;
    return config;
}

void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

} // namespace

std::shared_ptr<QuillWorker> QuillWorker::Create(MessageHandler handler)
{
    return std::shared_ptr<QuillWorker>(new QuillWorker(std::move(handler)));
}

QuillWorker::QuillWorker(MessageHandler handler)
    : handler_(std::move(handler))
    , queue_(std::make_unique<QuillRequestQueue>())
    , httpList_(std::make_unique<QuillHttpList>(String()))
    , streamConfig_(ArchiveStreamConfig())
{
}

QuillWorker::~QuillWorker()
{
    // The worker is going away with the application: nobody is left to answer, so the lists are
    // freed without messages.
    httpList_.reset();
    queue_.reset();
    stream_.reset();
}

void QuillWorker::Post(MessageRef message)
{
    if (IsRunning()) {
        PostToMain(std::move(message));
        return;
    }
    message->SetPosition(0);
    OnMainThreadMessage(*message);
}

void QuillWorker::OnMainThreadMessage(PacketBuffer& message)
{
    if (handler_)
        handler_(message);
}

void QuillWorker::PostStatus(int32_t attempt, int32_t code)
{
    attemptNumber_ = attempt;
    MessageRef message = CreateMessageBuffer(9);
    message->WriteU8(uint8_t(QuillMessageKind::Status));
    message->WriteU32(uint32_t(attempt));
    message->WriteU32(uint32_t(code));
    Post(std::move(message));
}

void QuillWorker::PostGroupFailure(int32_t archive, int32_t group, bool urgent, uint8_t code)
{
    MessageRef message = CreateMessageBuffer(8);
    message->WriteU8(uint8_t(QuillMessageKind::Group));
    message->WriteU8(uint8_t(archive));
    message->WriteU32(uint32_t(group));
    message->WriteU8(urgent ? 1 : 0);
    message->WriteU8(code);
    Post(std::move(message));
}

void QuillWorker::PostIndexFailure(int32_t archive, uint8_t code)
{
    MessageRef message = CreateMessageBuffer(3);
    message->WriteU8(uint8_t(QuillMessageKind::ArchiveIndex));
    message->WriteU8(uint8_t(archive));
    message->WriteU8(code);
    Post(std::move(message));
}

void QuillWorker::PostMasterIndex(QuillMessageKind kind, std::span<const uint8_t> bytes)
{
    // The length field has 16 bits. A longer reply cannot be a master index and is reported as a
    // failure rather than cut to its low 16 bits of length.
    if (bytes.size() > 0xFFFF)
        bytes = {};
    MessageRef message = CreateMessageBuffer(3 + bytes.size());
    message->WriteU8(uint8_t(kind));
    message->WriteU16(uint32_t(bytes.size()));
    message->WriteBytes(bytes.data(), bytes.size());
    Post(std::move(message));
}

void QuillWorker::ResetConnections()
{
    connectAddress_ = useAlternate_ ? alternateAddress_ : primaryAddress_;
    std::unique_ptr<QuillRequestQueue> oldQueue = std::exchange(queue_, std::make_unique<QuillRequestQueue>());
    std::unique_ptr<QuillHttpList> oldList = std::exchange(httpList_, std::make_unique<QuillHttpList>(httpBaseUrl_));
    reconnectWanted_ = true;
    connectionState_ = NoConnection;
    // Every dropped request is answered with its failure code, so the main thread does not keep
    // counting it as in flight and asks again.
    oldQueue->DropAll();
    oldList->DropAll();
}

void QuillWorker::ReadAddresses(PacketBuffer& message, Addresses& addresses)
{
    message.ReadString(addresses.primary);
    message.ReadString(addresses.base);
    message.ReadString(addresses.alternate);
}

void QuillWorker::StoreAddresses(Addresses&& addresses)
{
    primaryAddress_ = std::move(addresses.primary);
    httpBaseUrl_ = std::move(addresses.base);
    alternateAddress_ = std::move(addresses.alternate);
}

void QuillWorker::HandleMessage(PacketBuffer& message)
{
    message.SetPosition(0);
    auto kind = QuillMessageKind(message.ReadU8());
    switch (kind) {
    case QuillMessageKind::Configure: {
        Addresses addresses;
        ReadAddresses(message, addresses);
        uint8_t gameId = message.ReadU8();
        uint16_t handshakeLength = message.ReadU16();
        std::vector<uint8_t> handshake(handshakeLength);
        message.ReadBytes(handshake.data(), handshake.size());
        uint16_t keyCount = message.ReadU16();
        // The key block is read into a fixed reply buffer of 1000 bytes: 250 words at most.
        if (message.HasError() || keyCount > MaxKeyCount)
            return;
        StoreAddresses(std::move(addresses));
        game_ = &GameById(gameId);
        handshake_ = std::move(handshake);
        keyCount_ = keyCount;
        useAlternate_ = false;
        ResetConnections();
        if (!poolsAdded_) {
            (void)BucketAllocator::AddPoolAlign64(16256, 4);
            poolsAdded_ = true;
        }
        SetPeriod(TickPeriodMs);
        return;
    }
    case QuillMessageKind::Reconfigure: {
        Addresses addresses;
        ReadAddresses(message, addresses);
        if (message.HasError())
            return;
        StoreAddresses(std::move(addresses));
        useAlternate_ = false;
        ResetConnections();
        return;
    }
    case QuillMessageKind::MasterIndex:
        if (connectionState_ == Connected) {
            bool accepted = queue_->Enqueue(
                QuillIndexArchive, QuillMasterIndexGroup, 0, true,
                [this](int32_t, int32_t, std::span<const uint8_t> reply, std::span<const uint8_t>, bool) {
                    PostMasterIndex(QuillMessageKind::MasterIndex, reply);
                },
                [this](int32_t, int32_t, bool) { PostMasterIndexFailure(); }, {}, MasterIndexClass);
            if (!accepted)
                PostMasterIndexFailure();
        } else {
            reconnectWanted_ = true;
            PostMasterIndexFailure();
        }
        return;
    case QuillMessageKind::ArchiveIndex: {
        uint8_t archive = message.ReadU8();
        uint32_t crc = message.ReadU32();
        std::vector<uint8_t> record;
        record.reserve(69);
        PutU32(record, crc);
        record.push_back(1);
        record.resize(69);
        message.ReadBytes(record.data() + 5, 64);
        if (message.HasError())
            return;
        if (connectionState_ == Connected) {
            bool accepted = queue_->Enqueue(
                QuillIndexArchive, archive, 0, true,
                [this](int32_t, int32_t group, std::span<const uint8_t> reply, std::span<const uint8_t> rec, bool) {
                    ProcessIndexReply(group, reply, rec);
                },
                [this](int32_t, int32_t group, bool) { PostIndexFailure(group, QuillIndexNotDecoded); },
                std::move(record), IndexClass);
            if (!accepted)
                PostIndexFailure(archive, QuillIndexNotDecoded);
        } else {
            reconnectWanted_ = true;
            PostIndexFailure(archive, QuillIndexNotDecoded);
        }
        return;
    }
    case QuillMessageKind::Group:
        HandleGroupRequest(message);
        return;
    case QuillMessageKind::HttpMasterIndex:
        if (connectionState_ == Connected && httpList_->Outstanding() < HttpLimit) {
            httpList_->Enqueue(
                QuillIndexArchive, QuillMasterIndexGroup, 0, 0, 0, true,
                [this](int32_t, int32_t, std::span<const uint8_t> body, std::span<const uint8_t>, bool) {
                    PostMasterIndex(QuillMessageKind::HttpMasterIndex, body);
                },
                [this](int32_t, int32_t, bool) { PostHttpMasterIndexFailure(); }, {}, MasterIndexClass);
        } else {
            if (connectionState_ != Connected)
                reconnectWanted_ = true;
            PostHttpMasterIndexFailure();
        }
        return;
    default:
        return;
    }
}

void QuillWorker::HandleGroupRequest(PacketBuffer& message)
{
    uint8_t archive = message.ReadU8();
    uint32_t group = message.ReadU32();
    uint32_t fileCount = message.ReadU32();
    uint8_t contentKind = message.ReadU8();
    uint8_t flags = message.ReadU8();
    uint32_t crc = message.ReadU32();
    uint32_t version = message.ReadU32();
    uint8_t requestClass = message.ReadU8();
    bool hasDigest = (flags & QuillFlagDigest) != 0;
    uint8_t digest[64] {};
    if (hasDigest)
        message.ReadBytes(digest, sizeof digest);
    // A message without all its fields names no request that could be answered.
    if (message.HasError())
        return;
    bool urgent = (flags & QuillFlagUrgent) != 0;
    if (contentKind >= ContentKindCount || requestClass >= RequestClassCount) {
        PostGroupFailure(archive, int32_t(group), urgent, QuillNotSent);
        return;
    }

    std::vector<uint8_t> record;
    PutU32(record, fileCount);
    record.push_back(contentKind);
    record.push_back((flags & QuillFlagHttp) != 0 ? 1 : 0);
    PutU32(record, crc);
    record.push_back(uint8_t((hasDigest ? 1 : 0) | ((flags & QuillFlagKeepRaw) != 0 ? 2 : 0)));
    if (hasDigest)
        record.insert(record.end(), digest, digest + sizeof digest);

    if (connectionState_ != Connected || !stream_ || !stream_->IsConnected()) {
        reconnectWanted_ = true;
        PostGroupFailure(archive, int32_t(group), urgent, QuillNotSent);
        return;
    }
    auto onReply = [this](int32_t a, int32_t g, std::span<const uint8_t> reply, std::span<const uint8_t> rec, bool u) {
        OnGroupReply(a, g, reply, rec, u);
    };
    auto onFailure = [this](int32_t a, int32_t g, bool u) { PostGroupFailure(a, g, u, QuillNotSent); };
    if ((flags & QuillFlagHttp) != 0) {
        if (httpList_->Outstanding() >= HttpLimit) {
            PostGroupFailure(archive, int32_t(group), urgent, QuillNotSent);
            return;
        }
        httpList_->Enqueue(archive, int32_t(group), int32_t(crc), int32_t(version), GroupExtraBytes, urgent,
                           std::move(onReply), std::move(onFailure), std::move(record), requestClass);
        return;
    }
    if (!queue_->Enqueue(archive, int32_t(group), GroupExtraBytes, urgent, std::move(onReply), std::move(onFailure),
                         std::move(record), requestClass))
        PostGroupFailure(archive, int32_t(group), urgent, QuillNotSent);
}

void QuillWorker::OnGroupReply(int32_t archive, int32_t group, std::span<const uint8_t> reply,
                               std::span<const uint8_t> record, bool urgent)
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
        if (reconnectWanted_ && nowMs - lastAttempt_ > ReconnectDelayMs) {
            stream_ = TcpStream::Open(connectAddress_.CStr(), streamConfig_, nowMs);
            lastAttempt_ = nowMs;
            reconnectWanted_ = false;
            connectionState_ = NoConnection;
            attemptInProgress_ = true;
        } else if (stream_) {
            stream_.reset();
            connectionState_ = NoConnection;
        }
    }

    httpList_->Service();
    ++ticksThisSecond_;
    hasConnection_.store(stream_ && stream_->IsConnected(), std::memory_order_relaxed);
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
        if (answer == 0) {
            connectionState_ = AwaitingKeys;
            return;
        }
        stream_->Close();
        stream_.reset();
        connectionState_ = NoConnection;
        reconnectWanted_ = true;
        PostStatus(attemptNumber_ + 1, answer);
        return;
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

    if (nowMs > IdleTimeoutMs && nowMs - queue_->LastActivity() > IdleTimeoutMs) {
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
