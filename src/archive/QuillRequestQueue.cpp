#include "archive/QuillRequestQueue.h"

#include "core/BuildNumber.h"
#include "net/TcpStream.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace hvn {

namespace {

uint32_t ReadU32BE(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void WriteU32BE(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

} // namespace

QuillRequestQueue::QuillRequestQueue()
{
    urgent_.reserve(ListCapacity);
    normal_.reserve(ListCapacity);
    m_spareReplies.reserve(kSpareReplyCount);
    m_spareRequests.reserve(kInFlightCount + 1);
}

QuillRequestQueue::~QuillRequestQueue() = default;

QuillRequestQueue::List::iterator QuillRequestQueue::Find(List& list, int32_t key)
{
    auto it = std::lower_bound(list.begin(), list.end(), key,
                               [](const Entry& entry, int32_t k) { return entry.key < k; });
    return it != list.end() && it->key == key ? it : list.end();
}

void QuillRequestQueue::Insert(List& list, int32_t key, std::unique_ptr<QuillRequest> request)
{
    auto it = std::lower_bound(list.begin(), list.end(), key,
                               [](const Entry& entry, int32_t k) { return entry.key < k; });
    list.insert(it, Entry { key, std::move(request) });
}

bool QuillRequestQueue::Enqueue(int32_t archive, int32_t group, int32_t extraBytes, bool urgent,
                                QuillReplyHandler onReply, QuillDropHandler onDropped,
                                QuillRequestRecord record, uint8_t requestClass, QuillReplyRoute route)
{
    int32_t key = KeyOf(archive, group);
    if (urgent) {
        if (urgent_.size() >= ListCapacity)
            return false;
        auto existing = Find(urgent_, key);
        if (existing != urgent_.end()) {
            // A request already on its way, or one at least as pressing, stays as it is.
            if (existing->request->sent || requestClass >= existing->request->requestClass)
                return true;
            urgent_.erase(existing);
        }
        auto queued = Find(normal_, key);
        if (queued != normal_.end()) {
            if (queued->request->sent)
                return true;
            normal_.erase(queued);
        }
    } else {
        if (normal_.size() >= ListCapacity)
            return false;
        if (Find(urgent_, key) != urgent_.end())
            return true;
        auto existing = Find(normal_, key);
        if (existing != normal_.end()) {
            if (existing->request->sent)
                return true;
            normal_.erase(existing);
        }
    }

    std::unique_ptr<QuillRequest> request;
    if (!m_spareRequests.empty()) {
        request = std::move(m_spareRequests.back());
        m_spareRequests.pop_back();
    } else {
        request = std::make_unique<QuillRequest>();
    }
    request->archive = archive;
    request->group = group;
    request->urgent = urgent;
    request->extraBytes = extraBytes;
    request->record = std::move(record);
    request->requestClass = requestClass;
    request->onReply = std::move(onReply);
    request->onDropped = std::move(onDropped);
    request->route = route;
    Insert(urgent ? urgent_ : normal_, key, std::move(request));
    m_sendWanted = true;
    return true;
}

bool QuillRequestQueue::SendFrame()
{
    if (stream_->Send(frame_, FrameSize) != 0)
        return true;
    // The send buffer is full: empty it and append again. A stream that never waits may still
    // hold bytes the kernel would not take; the frame then waits for a later turn.
    stream_->Flush();
    return stream_->IsConnected() && stream_->Send(frame_, FrameSize) != 0;
}

void QuillRequestQueue::Bind(std::shared_ptr<TcpStream> stream, uint64_t nowMs)
{
    stream_ = std::move(stream);
    lastActivity_ = nowMs;
    // Each frame writes its fields from byte 0; the bytes after them keep what the frames before
    // left there, so every frame after the first ends in the build number's low bytes.
    frame_[0] = 6;
    frame_[1] = 0;
    frame_[2] = 0;
    frame_[3] = 5;
    WriteU32BE(frame_ + 4, uint32_t(kClientBuildNumber));
    // The send buffer is empty on a new connection: both frames fit.
    (void)SendFrame();
    frame_[0] = 3;
    (void)SendFrame();
    stream_->Flush();
    ResetParser();
    for (List* list : { &urgent_, &normal_ }) {
        for (Entry& entry : *list) {
            entry.request->reply.Clear();
            entry.request->replyFilled = 0;
            entry.request->hasReply = false;
            entry.request->sent = false;
        }
    }
    m_sendWanted = true;
}

void QuillRequestQueue::SendRequest(QuillRequest& request)
{
    frame_[0] = uint8_t(request.requestClass << 4 | (request.urgent ? 1 : 0));
    frame_[1] = uint8_t(request.archive);
    WriteU32BE(frame_ + 2, uint32_t(request.group));
    request.sent = SendFrame();
}

void QuillRequestQueue::SendPending()
{
    if (!stream_)
        return;
    // Frames the kernel did not take earlier still go out.
    if (!m_sendWanted) {
        stream_->Flush();
        return;
    }
    m_sendWanted = false;
    for (List* list : { &urgent_, &normal_ }) {
        for (Entry& entry : *list) {
            if (entry.request->sent)
                continue;
            SendRequest(*entry.request);
            // The kernel takes no more for now: the rest go out in key order on a later turn.
            if (!entry.request->sent) {
                m_sendWanted = true;
                stream_->Flush();
                return;
            }
        }
    }
    stream_->Flush();
}

void QuillRequestQueue::ResetParser()
{
    replyHeaderFill_ = 0;
    containerHeaderFill_ = 0;
    segmentCount_ = 0;
    currentKey_ = -1;
    currentList_ = nullptr;
}

void QuillRequestQueue::CloseSegment()
{
    currentKey_ = -1;
    currentList_ = nullptr;
}

QuillRequest* QuillRequestQueue::Current()
{
    if (currentList_ == nullptr)
        return nullptr;
    auto it = Find(*currentList_, currentKey_);
    return it == currentList_->end() ? nullptr : it->request.get();
}

void QuillRequestQueue::Complete()
{
    List* list = currentList_;
    auto it = Find(*list, currentKey_);
    // The request leaves its list before its handler runs, so the handler owns it outright.
    std::unique_ptr<QuillRequest> request = std::move(it->request);
    list->erase(it);
    CloseSegment();
    if (request->route == QuillReplyRoute::Gathered && m_batchStart) {
        StartGathered(std::move(request));
        return;
    }
    // The replies started before this one end first: every reply is answered in the order it
    // completed.
    EndStarted(QuillCollect::All);
    if (request->onReply)
        request->onReply(request->archive, request->group, request->reply.Bytes(), request->record, request->urgent);
    Recycle(std::move(request));
}

void QuillRequestQueue::StartGathered(std::unique_ptr<QuillRequest> request)
{
    const size_t bytes = request->reply.Size();
    while (m_inFlightCount == kInFlightCount || (m_inFlightCount > 0 && m_inFlightBytes + bytes > kInFlightBytes)) {
        // A handler that ends nothing when asked for the oldest is made to end them all.
        if (EndStarted(QuillCollect::Oldest) == 0)
            EndStarted(QuillCollect::All);
    }
    QuillRequest* started = request.get();
    m_inFlight[(m_inFlightFirst + m_inFlightCount) % kInFlightCount] = std::move(request);
    ++m_inFlightCount;
    m_inFlightBytes += bytes;
    m_batchStart(std::span<QuillRequest* const>(&started, 1));
    // Whatever has ended meanwhile gives its memory back without waiting for anything.
    EndStarted(QuillCollect::Ready);
}

size_t QuillRequestQueue::EndStarted(QuillCollect wait)
{
    if (m_inFlightCount == 0)
        return 0;
    size_t ended = m_batchCollect ? m_batchCollect(wait) : m_inFlightCount;
    if (wait == QuillCollect::All)
        ended = m_inFlightCount;
    ended = std::min(ended, m_inFlightCount);
    for (size_t left = ended; left > 0; --left) {
        std::unique_ptr<QuillRequest>& oldest = m_inFlight[m_inFlightFirst];
        m_inFlightBytes -= oldest->reply.Size();
        Recycle(std::move(oldest));
        m_inFlightFirst = (m_inFlightFirst + 1) % kInFlightCount;
        --m_inFlightCount;
    }
    if (m_inFlightCount == 0) {
        m_inFlightFirst = 0;
        m_inFlightBytes = 0;
    }
    return ended;
}

void QuillRequestQueue::Recycle(std::unique_ptr<QuillRequest> request)
{
    // The handler has taken what it needs from the reply; its block serves a later one. When the
    // spares are at their limit, a larger block replaces the smallest.
    size_t capacity = request->reply.Capacity();
    if (capacity > 0 && capacity <= SpareReplyBytes) {
        auto smallest = std::min_element(m_spareReplies.begin(), m_spareReplies.end(),
                                         [](const DataBlock& a, const DataBlock& b) { return a.Capacity() < b.Capacity(); });
        size_t freed = 0;
        if (m_spareReplies.size() >= kSpareReplyCount || m_spareReplyBytes + capacity > kSpareReplyTotal) {
            if (smallest == m_spareReplies.end() || smallest->Capacity() >= capacity
                || m_spareReplyBytes - smallest->Capacity() + capacity > kSpareReplyTotal)
                capacity = 0;
            else
                freed = smallest->Capacity();
        } else {
            smallest = m_spareReplies.end();
        }
        if (capacity != 0) {
            m_spareReplyBytes = m_spareReplyBytes - freed + capacity;
            if (smallest != m_spareReplies.end())
                *smallest = std::move(request->reply);
            else
                m_spareReplies.push_back(std::move(request->reply));
        }
    }
    // Cleared before it waits, so that nothing the handlers captured outlives the request.
    *request = QuillRequest();
    if (m_spareRequests.size() < m_spareRequests.capacity())
        m_spareRequests.push_back(std::move(request));
}

size_t QuillRequestQueue::ReleaseSpareReplies()
{
    const size_t freed = m_spareReplyBytes;
    m_spareReplies.clear();
    m_spareReplyBytes = 0;
    return freed;
}

void QuillRequestQueue::TakeSpareReply(DataBlock& block, size_t size)
{
    auto best = m_spareReplies.end();
    for (auto it = m_spareReplies.begin(); it != m_spareReplies.end(); ++it) {
        if (it->Capacity() >= size && (best == m_spareReplies.end() || it->Capacity() < best->Capacity()))
            best = it;
    }
    if (best == m_spareReplies.end())
        return;
    m_spareReplyBytes -= best->Capacity();
    block = std::move(*best);
    if (best != m_spareReplies.end() - 1)
        *best = std::move(m_spareReplies.back());
    m_spareReplies.pop_back();
}

QuillRequestQueue::ReceiveResult QuillRequestQueue::ReceiveReplies(uint64_t nowMs)
{
    size_t reads = 0;
    ReceiveResult result = ReceiveStep(nowMs, reads);
    // The stream has nothing more while started replies are being handled: rather than wait for
    // all of them while the server's next bytes pile up unread, the step waits for the oldest and
    // looks at the stream again.
    while (result == ReceiveResult::Drained && m_inFlightCount > 0 && reads < ReadsPerService) {
        if (EndStarted(QuillCollect::Oldest) == 0)
            break;
        result = ReceiveStep(nowMs, reads);
    }
    // Whatever ended the step, the replies that completed in it are answered.
    EndStarted(QuillCollect::All);
    return result;
}

QuillRequestQueue::ReceiveResult QuillRequestQueue::ReceiveStep(uint64_t nowMs, size_t& reads)
{
    for (; reads < ReadsPerService; ++reads) {
        if (!stream_ || !stream_->IsConnected())
            return ReceiveResult::Closed;
        uint64_t available = stream_->Available();
        if (!stream_->IsConnected())
            return ReceiveResult::Closed;
        if (available == 0)
            return ReceiveResult::Drained;
        lastActivity_ = nowMs;

        if (currentKey_ == -1) {
            replyHeaderFill_ += uint32_t(stream_->Receive(replyHeader_ + replyHeaderFill_, 5 - replyHeaderFill_));
            if (replyHeaderFill_ < 5)
                continue;
            uint32_t group = ReadU32BE(replyHeader_ + 1);
            List& list = (group & 0x80000000u) != 0 ? normal_ : urgent_;
            int32_t key = KeyOf(replyHeader_[0], int32_t(group));
            if (Find(list, key) == list.end()) {
                stream_->Close();
                return ReceiveResult::ProtocolError;
            }
            currentList_ = &list;
            currentKey_ = key;
            segmentCount_ = 5;
            replyHeaderFill_ = 0;
            containerHeaderFill_ = 0;
            continue;
        }

        QuillRequest* request = Current();
        if (request == nullptr) {
            stream_->Close();
            return ReceiveResult::ProtocolError;
        }
        if (!request->hasReply) {
            containerHeaderFill_ += uint32_t(stream_->Receive(containerHeader_ + containerHeaderFill_,
                                                              5 - containerHeaderFill_));
            if (containerHeaderFill_ < 5)
                continue;
            uint8_t type = containerHeader_[0];
            int32_t length = int32_t(ReadU32BE(containerHeader_ + 1));
            if (type > 3 || length < 0 || uint32_t(length) > MaxReplyBytes) {
                stream_->Close();
                return ReceiveResult::ProtocolError;
            }
            size_t body = (type == 0 ? 5 : 9) + size_t(length);
            size_t replySize = body + size_t(request->extraBytes);
            TakeSpareReply(request->reply, replySize);
            if (!request->reply.AllocateReusing(replySize)) {
                stream_->Close();
                return ReceiveResult::ProtocolError;
            }
            std::memcpy(request->reply.Data(), containerHeader_, 5);
            std::memset(request->reply.Data() + body, 0, size_t(request->extraBytes));
            request->replyFilled = 5;
            request->hasReply = true;
            containerHeaderFill_ = 0;
            segmentCount_ += 5;
            if (request->replyFilled == body)
                Complete();
            continue;
        }

        size_t body = request->reply.Size() - size_t(request->extraBytes);
        uint64_t missing = body - request->replyFilled;
        uint64_t room = segmentCount_ >= Window ? 0 : Window - segmentCount_;
        uint64_t want = std::min({ available, room, missing });
        uint64_t got = stream_->Receive(request->reply.Data() + request->replyFilled, want);
        request->replyFilled += size_t(got);
        segmentCount_ += uint32_t(got);
        if (request->replyFilled == body)
            Complete();
        else if (segmentCount_ >= Window) {
            CloseSegment();
            segmentCount_ = 0;
        }
    }
    return ReceiveResult::ReadLimit;
}

void QuillRequestQueue::DropAll()
{
    List urgent = std::move(urgent_);
    List normal = std::move(normal_);
    urgent_.clear();
    normal_.clear();
    CloseSegment();
    for (List* list : { &urgent, &normal }) {
        for (Entry& entry : *list) {
            QuillRequest& request = *entry.request;
            if (request.onDropped)
                request.onDropped(request.archive, request.group, request.urgent);
        }
    }
}

} // namespace hvn
