#pragma once

#include "archive/DataBlock.h"
#include "archive/QuillRequestRecord.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace hvn {

class TcpStream;

// Called with a complete reply: the container followed by the request's zero extra bytes.
using QuillReplyHandler = std::function<void(int32_t archive, int32_t group, std::span<const uint8_t> reply,
                                             const QuillRequestRecord& record, bool urgent)>;
// Called for a request that is dropped unanswered, so that whoever asked can ask again.
using QuillDropHandler = std::function<void(int32_t archive, int32_t group, bool urgent)>;

struct QuillRequest;
// Called with gathered replies in the order they completed, to begin their handling; each request
// and its reply block stay valid until the collect handler has counted it as ended.
using QuillBatchStart = std::function<void(std::span<QuillRequest* const> replies)>;
// How long a collect call may wait: for nothing (it ends what is already handled), until the
// oldest started reply has ended, or until every started reply has.
enum class QuillCollect : uint8_t { Ready, Oldest, All };
// Ends the handling of started replies, oldest first, and answers how many of the oldest started
// replies have ended since the call before; the queue then reuses them. With All every started
// reply must have ended when it returns.
using QuillBatchCollect = std::function<size_t(QuillCollect wait)>;

// How a complete reply reaches its owner: at once through the request's reply handler, or
// handed to the batch handler, which handles it beside the replies that complete after it.
enum class QuillReplyRoute : uint8_t { Inline, Gathered };

// One request of the archive connection.
struct QuillRequest {
    int32_t archive = 0;
    int32_t group = 0;
    bool urgent = false;
    int32_t extraBytes = 0;
    QuillRequestRecord record;
    uint8_t requestClass = 0;
    QuillReplyHandler onReply;
    QuillDropHandler onDropped;
    QuillReplyRoute route = QuillReplyRoute::Inline;
    // The reply as it arrives: sized once its container header is known.
    DataBlock reply;
    size_t replyFilled = 0;
    bool hasReply = false;
    bool sent = false;
};

// The requests of one archive connection and the parser of its reply stream. The client sends
// 10-byte request frames; the server answers in segments of at most 102,400 bytes, each opened by
// a 5-byte header (archive, group with the top bit set for the normal list), so replies for
// several requests may interleave.
//
// Worker thread only.
class QuillRequestQueue {
public:
    static constexpr size_t ListCapacity = 500;
    static constexpr uint32_t Window = 102400;
    static constexpr size_t FrameSize = 10;
    static constexpr size_t ReadsPerService = 500;
    // No reply may announce more than this: a forged length must not reserve memory.
    static constexpr uint32_t MaxReplyBytes = 256u << 20;
    // The block of a finished reply up to this size is kept for the next reply, so that large
    // groups do not each take fresh memory from the system; larger ones are freed.
    static constexpr size_t SpareReplyBytes = 16u << 20;
    // At most this many gathered replies, of at most this many bytes together, are started and
    // not yet ended; the next one waits for the oldest to end, so that a fast server cannot make
    // them hold more memory than that.
    static constexpr size_t kInFlightCount = 32;
    static constexpr size_t kInFlightBytes = 32u << 20;
    // The spare reply blocks kept for the replies to come, and their bytes at most.
    static constexpr size_t kSpareReplyCount = kInFlightCount + 1;
    static constexpr size_t kSpareReplyTotal = 48u << 20;

    enum class ReceiveResult : uint8_t {
        Drained,       // no more bytes available
        ReadLimit,     // the reads of one service were used up
        ProtocolError, // unknown key, bad container type or length: the stream was closed
        Closed,        // the stream closed while reading
    };

    struct Entry {
        int32_t key;
        std::unique_ptr<QuillRequest> request;
    };
    using List = std::vector<Entry>;

    QuillRequestQueue();
    ~QuillRequestQueue();
    QuillRequestQueue(const QuillRequestQueue&) = delete;
    QuillRequestQueue& operator=(const QuillRequestQueue&) = delete;

    [[nodiscard]] static int32_t KeyOf(int32_t archive, int32_t group)
    {
        return int32_t(uint32_t(archive) | uint32_t(group) << 8);
    }

    // Admits a request under the urgent and normal rules; false when its list is full.
    [[nodiscard]] bool Enqueue(int32_t archive, int32_t group, int32_t extraBytes, bool urgent,
                               QuillReplyHandler onReply, QuillDropHandler onDropped,
                               QuillRequestRecord record, uint8_t requestClass,
                               QuillReplyRoute route = QuillReplyRoute::Inline);

    // Receive the replies of requests queued with the gathered route: each is started as it
    // completes, while the ones before it may still be handled and the stream is read on; they
    // end oldest first. All of them have ended before an inline reply is handed over and at the
    // end of every receive step. Without a start handler those replies go to their reply
    // handlers like any other; without a collect handler a reply ends once it has been started.
    void SetBatchHandler(QuillBatchStart start, QuillBatchCollect collect = {})
    {
        m_batchStart = std::move(start);
        m_batchCollect = std::move(collect);
    }

    // Attaches the connected stream after the handshake: sends the two fixed frames, resets the
    // parser and marks every queued request unsent so that all are sent again.
    void Bind(std::shared_ptr<TcpStream> stream, uint64_t nowMs);
    void Unbind() { stream_.reset(); }
    [[nodiscard]] bool HasStream() const { return stream_ != nullptr; }
    [[nodiscard]] const std::shared_ptr<TcpStream>& Stream() const { return stream_; }
    [[nodiscard]] uint64_t LastActivity() const { return lastActivity_; }

    // Sends every unsent urgent request, then every unsent normal one, in key order; flushes.
    void SendPending();
    // Reads reply bytes, at most ReadsPerService reads. While started replies are still being
    // handled once the stream has nothing more, it waits for them one at a time and reads again
    // between them. Every gathered reply has been started and has ended when it returns.
    ReceiveResult ReceiveReplies(uint64_t nowMs);

    // Calls every request's drop handler and empties both lists.
    void DropAll();

    [[nodiscard]] const List& UrgentList() const { return urgent_; }
    [[nodiscard]] const List& NormalList() const { return normal_; }
    [[nodiscard]] bool IsEmpty() const { return urgent_.empty() && normal_.empty(); }
    // Frees the blocks kept for later replies (once a burst is over) and answers their bytes.
    size_t ReleaseSpareReplies();
    [[nodiscard]] size_t SpareReplyBytesKept() const { return m_spareReplyBytes; }
    [[nodiscard]] size_t Count() const { return urgent_.size() + normal_.size(); }

private:
    [[nodiscard]] static List::iterator Find(List& list, int32_t key);
    static void Insert(List& list, int32_t key, std::unique_ptr<QuillRequest> request);
    void SendRequest(QuillRequest& request);
    // Reads until the stream has nothing more, an error, or `reads` reaches ReadsPerService.
    ReceiveResult ReceiveStep(uint64_t nowMs, size_t& reads);
    // Starts a completed gathered reply once there is room for it.
    void StartGathered(std::unique_ptr<QuillRequest> request);
    // Asks the collect handler what has ended and keeps the ended requests' memory for later
    // replies; with All every started reply ends. Answers how many ended.
    size_t EndStarted(QuillCollect wait);
    // Keeps a finished request and its reply block for the requests and replies to come.
    void Recycle(std::unique_ptr<QuillRequest> request);
    // Puts the best-fitting spare block of at least `size` bytes into `block`, when there is one.
    void TakeSpareReply(DataBlock& block, size_t size);
    // False when the frame could not be buffered (a stream that never waits is still full).
    [[nodiscard]] bool SendFrame();
    void Complete();
    void CloseSegment();
    void ResetParser();
    [[nodiscard]] QuillRequest* Current();

    List urgent_;
    List normal_;
    std::shared_ptr<TcpStream> stream_;
    uint64_t lastActivity_ = 0;
    // Whether a request may be waiting to be sent: set by every request queued and by a new
    // stream, cleared once a send pass has sent everything. A pass without it walks no list.
    bool m_sendWanted = false;
    // Blocks of finished replies that later replies are read into when they are large enough.
    std::vector<DataBlock> m_spareReplies;
    size_t m_spareReplyBytes = 0;
    // Finished requests, cleared, that the next Enqueue calls fill instead of new ones: steady
    // streaming then takes no memory per request.
    std::vector<std::unique_ptr<QuillRequest>> m_spareRequests;
    // Gathered replies started and not yet ended, oldest first: a ring of kInFlightCount.
    std::array<std::unique_ptr<QuillRequest>, kInFlightCount> m_inFlight {};
    size_t m_inFlightFirst = 0;
    size_t m_inFlightCount = 0;
    size_t m_inFlightBytes = 0;
    QuillBatchStart m_batchStart;
    QuillBatchCollect m_batchCollect;

    uint8_t frame_[FrameSize] {};
    uint8_t replyHeader_[5] {};
    uint32_t replyHeaderFill_ = 0;
    uint8_t containerHeader_[5] {};
    uint32_t containerHeaderFill_ = 0;
    uint32_t segmentCount_ = 0;
    int32_t currentKey_ = -1;
    List* currentList_ = nullptr;
};

} // namespace hvn
