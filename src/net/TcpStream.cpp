#include "net/TcpStream.h"

#include "core/Clock.h"
#include "net/NetStats.h"
#include "net/PingService.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <netdb.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>

namespace hvn {

namespace {

// A background lookup and the texts and hints it points at, which must outlive it.
struct Lookup {
    gaicb request {};
    addrinfo hints {};
    std::string host;
    std::string service;
};

Lookup* AsLookup(gaicb* request)
{
    // The request is the first member, so its address is the record's.
    return reinterpret_cast<Lookup*>(request);
}

} // namespace

TcpStream::TcpStream(const TcpStreamConfig& config, uint64_t nowMs)
    : state_(Opening)
    , config_(config)
    , deadline_(nowMs + config.connectTimeoutMs)
{
    if (config.receiveSize > 0) {
        receiveSize_ = uint64_t(config.receiveSize);
        ringSize_ = receiveSize_ + 1;
        // Left unwritten: only bytes received into the ring are ever read from it, and zeroing
        // a ring of megabytes up front costs a page fault per page at every connection.
        ring_.reset(new uint8_t[ringSize_]);
    }
    if (config.sendSize > 0) {
        sendCapacity_ = size_t(config.sendSize);
        sendBuffer_.reset(new uint8_t[sendCapacity_]);
    }
}

TcpStream::~TcpStream()
{
    {
        // Destroying a stream ends the process-wide ping service; the next connected stream
        // starts a fresh one.
        std::lock_guard lock(GlobalPingLock());
        if (std::shared_ptr<PingService>& service = GlobalPingService()) {
            service->Stop();
            service.reset();
        }
    }
    CancelLookup();
    if (addresses_ != nullptr)
        freeaddrinfo(addresses_);
}

std::shared_ptr<TcpStream> TcpStream::Open(const char* hostAndPort, const TcpStreamConfig& config, uint64_t nowMs)
{
    std::shared_ptr<TcpStream> stream(new TcpStream(config, nowMs));
    const char* colon = std::strchr(hostAndPort, ':');
    std::string host = colon ? std::string(hostAndPort, colon) : std::string(hostAndPort);
    std::string service = colon ? std::string(colon + 1) : std::string();

    addrinfo hints {};
    hints.ai_flags = AI_ADDRCONFIG;
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;

    // A numeric address needs no lookup; asking with AI_NUMERICHOST never waits for a resolver.
    addrinfo numericHints = hints;
    numericHints.ai_flags |= AI_NUMERICHOST;
    addrinfo* list = nullptr;
    int rc = getaddrinfo(host.c_str(), service.c_str(), &numericHints, &list);
    if (rc == 0) {
        stream->addresses_ = list;
        stream->ConnectFrom(list);
        return stream;
    }
    if (rc != EAI_NONAME || host.empty()) {
        stream->Close();
        return stream;
    }

    auto* lookup = new Lookup;
    lookup->host = std::move(host);
    lookup->service = std::move(service);
    lookup->hints = hints;
    lookup->request.ar_name = lookup->host.c_str();
    lookup->request.ar_service = lookup->service.c_str();
    lookup->request.ar_request = &lookup->hints;
    gaicb* requests[1] = { &lookup->request };
    if (getaddrinfo_a(GAI_NOWAIT, requests, 1, nullptr) != 0) {
        delete lookup;
        stream->Close();
        return stream;
    }
    stream->lookup_ = &lookup->request;
    return stream;
}

void TcpStream::CancelLookup()
{
    if (lookup_ == nullptr)
        return;
    if (gai_cancel(lookup_) == EAI_NOTCANCELED) {
        // The resolver is still using the record; it is freed only once the lookup has ended,
        // which the resolver's own time-outs bound.
        const gaicb* waiting[1] = { lookup_ };
        while (gai_error(lookup_) == EAI_INPROGRESS)
            gai_suspend(waiting, 1, nullptr);
    }
    if (lookup_->ar_result != nullptr)
        freeaddrinfo(lookup_->ar_result);
    delete AsLookup(lookup_);
    lookup_ = nullptr;
}

void TcpStream::FinishLookup()
{
    int rc = gai_error(lookup_);
    if (rc == EAI_INPROGRESS)
        return;
    addrinfo* list = rc == 0 ? lookup_->ar_result : nullptr;
    lookup_->ar_result = nullptr;
    delete AsLookup(lookup_);
    lookup_ = nullptr;
    if (list == nullptr) {
        // A name that does not resolve leaves last error at 0.
        Close();
        return;
    }
    addresses_ = list;
    ConnectFrom(list);
}

void TcpStream::ConnectFrom(const addrinfo* next)
{
    for (trying_ = next; trying_ != nullptr; trying_ = trying_->ai_next) {
        ConnectStep step = socket_.BeginConnect(*trying_, lastError_, config_.receiveBufferSize,
                                                config_.sendBufferSize);
        if (step == ConnectStep::Connected) {
            state_ = Connected;
            OnConnected();
            return;
        }
        if (step == ConnectStep::InProgress)
            return;
        // A socket that could not even be created fails the whole open.
        if (step == ConnectStep::NoSocket)
            break;
    }
    int error = lastError_;
    Close();
    lastError_ = error;
}

int TcpStream::PollConnect(uint64_t nowMs, int waitMs)
{
    if (state_ != Opening)
        return state_;
    if (lookup_ != nullptr) {
        FinishLookup();
    } else if (trying_ != nullptr) {
        ConnectStep step = socket_.PollConnect(lastError_, waitMs);
        if (step == ConnectStep::Connected) {
            state_ = Connected;
            OnConnected();
        } else if (step == ConnectStep::Failed)
            ConnectFrom(trying_->ai_next);
    }
    if (state_ == Opening && nowMs >= deadline_) {
        Close();
        lastError_ = ETIMEDOUT;
    }
    return state_;
}

void TcpStream::OnConnected()
{
    std::lock_guard lock(GlobalPingLock());
    std::shared_ptr<PingService>& service = GlobalPingService();
    if (!service)
        service = PingService::Create(kPingTimeoutMs);
    PingResult result;
    (void)service->LookupPing(socket_.Peer(), result);
}

int TcpStream::GetPing()
{
    if (!socket_.Connected())
        return ping_;
    std::lock_guard lock(GlobalPingLock());
    std::shared_ptr<PingService>& service = GlobalPingService();
    if (!service)
        service = PingService::Create(kPingTimeoutMs);
    PingResult result;
    if (service->Stopping())
        ping_ = -1;
    else
        ping_ = service->LookupPing(socket_.Peer(), result) ? result.milliseconds : -1;
    return ping_;
}

void TcpStream::Close()
{
    CancelLookup();
    trying_ = nullptr;
    socket_.Close();
    count_ = 0;
    state_ = Closed;
    readPos_ = 0;
    writePos_ = 0;
    sendHeld_ = 0;
}

int TcpStream::SendFlags() const
{
    return MSG_NOSIGNAL | (config_.sendWithoutWaiting ? MSG_DONTWAIT : 0);
}

int64_t TcpStream::Send(const void* bytes, size_t n)
{
    if (state_ == Closed)
        return 0;
    if (!config_.bufferedSend) {
        lastError_ = 0;
        ssize_t sent = send(socket_.Descriptor(), bytes, n, SendFlags());
        if (sent < 0) {
            lastError_ = errno;
            sent = 0;
        }
        NetStats::Instance().bytesSent.fetch_add(uint64_t(sent), std::memory_order_relaxed);
        if (size_t(sent) != n)
            Close();
        return sent;
    }
    if (sendCapacity_ - sendHeld_ < n)
        return 0;
    std::memcpy(sendBuffer_.get() + sendHeld_, bytes, n);
    sendHeld_ += n;
    return int64_t(n);
}

void TcpStream::Flush()
{
    if (sendHeld_ == 0) {
        RefreshPing();
        return;
    }
    NetStats& stats = NetStats::Instance();
    lastError_ = 0;
    uint64_t start = MonotonicMilliseconds();
    ssize_t sent = state_ == Connected ? send(socket_.Descriptor(), sendBuffer_.get(), sendHeld_, SendFlags()) : -1;
    uint64_t end = MonotonicMilliseconds();
    if (sent < 0)
        lastError_ = state_ == Connected ? errno : ENOTCONN;
    if (config_.sendWithoutWaiting && sent < 0 && (lastError_ == EAGAIN || lastError_ == EWOULDBLOCK)) {
        // The kernel's buffer is full: everything waits for the next Flush.
        lastError_ = 0;
        sent = 0;
    }
    if (config_.sendWithoutWaiting && sent >= 0 && size_t(sent) < sendHeld_) {
        std::memmove(sendBuffer_.get(), sendBuffer_.get() + sent, sendHeld_ - size_t(sent));
        sendHeld_ -= size_t(sent);
    } else {
        sendHeld_ = 0;
    }
    if (sent <= 0 && lastError_ != 0)
        Close();
    stats.flushCount.fetch_add(1, std::memory_order_relaxed);
    stats.bytesSent.fetch_add(sent > 0 ? uint64_t(sent) : 0, std::memory_order_relaxed);
    stats.flushMillis.fetch_add(end - start, std::memory_order_relaxed);
    RefreshPing();
}

void TcpStream::RefreshPing()
{
    if (!socket_.Connected())
        return;
    std::lock_guard lock(GlobalPingLock());
    const std::shared_ptr<PingService>& service = GlobalPingService();
    PingResult result;
    ping_ = service && service->LookupPing(socket_.Peer(), result) ? result.milliseconds : -1;
}

uint64_t TcpStream::Receive(void* destination, uint64_t n)
{
    NetStats& stats = NetStats::Instance();
    stats.receiveCalls.fetch_add(1, std::memory_order_relaxed);
    if (receiveSize_ == 0)
        return 0;

    if (count_ == 0 && n >= DirectReadBytes && socket_.Descriptor() != -1)
        return ReceiveDirect(destination, n);
    uint64_t freeSpace = receiveSize_ - count_;
    bool skipRead = count_ >= n && freeSpace <= receiveSize_ / 10;
    if (!skipRead && socket_.Descriptor() != -1) {
        int waiting = 0;
        if (ioctl(socket_.Descriptor(), FIONREAD, &waiting) != 0) {
            stats.lastAvailable.store(0, std::memory_order_relaxed);
        } else {
            stats.lastAvailable.store(uint64_t(waiting), std::memory_order_relaxed);
            uint64_t k = std::min<uint64_t>(uint64_t(waiting), freeSpace);
            if (k > 0) {
                // One recv straight into the ring's free space, which wraps into at most two runs.
                iovec runs[2];
                uint64_t first = std::min<uint64_t>(k, ringSize_ - writePos_);
                runs[0] = { ring_.get() + writePos_, size_t(first) };
                runs[1] = { ring_.get(), size_t(k - first) };
                msghdr header {};
                header.msg_iov = runs;
                header.msg_iovlen = k > first ? 2 : 1;
                lastError_ = 0;
                ssize_t got = recvmsg(socket_.Descriptor(), &header, 0);
                if (got <= 0) {
                    if (got < 0)
                        lastError_ = errno;
                    Close();
                    return 0;
                }
                AppendToRing(uint64_t(got));
            }
        }
    }

    uint64_t take = std::min(n, count_);
    auto* out = static_cast<uint8_t*>(destination);
    uint64_t first = std::min<uint64_t>(take, ringSize_ - readPos_);
    std::memcpy(out, ring_.get() + readPos_, size_t(first));
    std::memcpy(out + first, ring_.get(), size_t(take - first));
    readPos_ = (readPos_ + take) % ringSize_;
    count_ -= take;
    stats.bytesReceived.fetch_add(take, std::memory_order_relaxed);
    return take;
}

uint64_t TcpStream::ReceiveDirect(void* destination, uint64_t n)
{
    // The ring is empty and the caller wants a large run: the kernel's bytes go straight to the
    // caller, which spares a copy through the ring. What the caller did not ask for stays in the
    // kernel, so nothing is read ahead that the ring would have to hold.
    NetStats& stats = NetStats::Instance();
    int waiting = 0;
    if (ioctl(socket_.Descriptor(), FIONREAD, &waiting) != 0) {
        stats.lastAvailable.store(0, std::memory_order_relaxed);
        return 0;
    }
    stats.lastAvailable.store(uint64_t(waiting), std::memory_order_relaxed);
    uint64_t k = std::min<uint64_t>(uint64_t(waiting), n);
    if (k == 0)
        return 0;
    lastError_ = 0;
    ssize_t got = recv(socket_.Descriptor(), destination, size_t(k), 0);
    if (got <= 0) {
        if (got < 0)
            lastError_ = errno;
        Close();
        return 0;
    }
    stats.bytesReceived.fetch_add(uint64_t(got), std::memory_order_relaxed);
    return uint64_t(got);
}

void TcpStream::AppendToRing(uint64_t n)
{
    // Reads are limited to the free space, so the write position never runs over unread bytes.
    writePos_ = (writePos_ + n) % ringSize_;
    count_ += n;
}

uint64_t TcpStream::Available()
{
    if (socket_.Descriptor() == -1 || !socket_.Connected())
        return count_;
    lastError_ = 0;
    int waiting = 0;
    if (ioctl(socket_.Descriptor(), FIONREAD, &waiting) != 0) {
        lastError_ = errno;
        Close();
        return 0;
    }
    if (waiting == 0 && count_ == 0) {
        // Nothing to read and nothing buffered: look whether the peer has hung up, so that a
        // dropped connection is seen now rather than when an idle time-out runs out.
        // The peer's last bytes may have come with its hang-up after the count above was
        // taken; they come before the hang-up in the stream, so a count taken after the poll
        // sees all of them, and only a stream with nothing left to read is closed.
        pollfd pfd { socket_.Descriptor(), POLLIN | POLLRDHUP, 0 };
        if (poll(&pfd, 1, 0) > 0 && (pfd.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
            if (ioctl(socket_.Descriptor(), FIONREAD, &waiting) != 0)
                waiting = 0;
            if (waiting <= 0) {
                waiting = 0;
                lastError_ = ECONNRESET;
                Close();
            }
        }
    }
    return uint64_t(waiting) + count_;
}

} // namespace hvn
