#pragma once

#include "archive/DataBlock.h"
#include "archive/QuillMessages.h"
#include "archive/QuillRequestQueue.h"
#include "archive/QuillRequestRecord.h"
#include "core/String.h"
#include "core/WorkerThread.h"
#include "net/TcpStream.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace hvn {

class QuillHttpList;
class QuillRequestQueue;
class RowDecoderPool;
struct GameRecord;
struct QuillRequest;

// What checking and decoding one group reply came to: the message to post (none for a reply
// that is dropped) and the reply bytes that passed the CRC check.
struct QuillGroupOutcome {
    MessageRef message;
    int32_t countedBytes = 0;
};

// The archive transport ("QuillWorkerThread"): fetches the master index, archive indexes and
// groups over one TCP connection to the archive server, or over HTTP per request, checks and
// decodes every reply and answers the main thread with result messages.
//
// Threads: HandleMessage and Tick run on the worker thread only, which owns the stream, the
// request queue, the HTTP list and every field. OnMainThreadMessage runs on the main thread and
// touches only the stored handler. A worker whose thread was never started may be driven by its
// owner on one thread (tests do): its messages then go straight to the handler.
class QuillWorker : public WorkerThread {
public:
    using MessageHandler = std::function<void(PacketBuffer& message)>;
    using Clock = std::function<uint64_t()>;

    static constexpr int32_t TickPeriodMs = 5;
    static constexpr uint64_t ReconnectDelayMs = 1000;
    // How long a new connection attempt waits for the connection before the update goes on.
    static constexpr int kConnectWaitMs = 1;
    static constexpr uint64_t IdleTimeoutMs = 30000;
    // Once the queue has been empty this long after its last reply bytes, the memory kept for
    // further replies goes back (a whole-archive fetch leaves several MiB of it) and the heaps are
    // trimmed. Steady streaming never leaves the queue empty that long.
    static constexpr uint64_t kIdleReleaseMs = 1000;
    static constexpr size_t HttpLimit = 20;
    static constexpr uint32_t MaxKeyCount = 250;

    enum ConnectionState : int32_t {
        NoConnection = 0,
        HandshakeSent = 1,
        AwaitingKeys = 2,
        Connected = 3,
    };

    // The handler receives every message the worker posts, on the main thread.
    [[nodiscard]] static std::shared_ptr<QuillWorker> Create(MessageHandler handler);
    ~QuillWorker() override;
    QuillWorker(const QuillWorker&) = delete;
    QuillWorker& operator=(const QuillWorker&) = delete;

    // A wait between connection attempts other than ReconnectDelayMs, for tests that wait for the
    // failed attempts to be reported. Before the worker's thread starts.
    void SetReconnectDelay(uint64_t delayMs) { reconnectDelayMs_ = delayMs; }

    // One main-to-worker message. Worker thread.
    void HandleMessage(PacketBuffer& message);
    // The connection state machine and the HTTP list; nowMs is the steady clock. Worker thread.
    void Tick(uint64_t nowMs);

    void OnUpdate(uint64_t nowNanoseconds, float elapsedSeconds) override { Tick(nowNanoseconds / 1000000u); }
    void OnMessage(PacketBuffer& message) override { HandleMessage(message); }
    // Hands a posted message to the stored handler. Main thread.
    void OnMainThreadMessage(PacketBuffer& message) override;
    void OnMainThreadMessageRef(const MessageRef& message) override;
    // The shared reference of the message the handler is being called with, or null (a message
    // handed over without one). A handler may keep it to use the message's bytes after the call.
    // Main thread, during the handler's call.
    [[nodiscard]] const MessageRef& HandledMessage() const { return m_handledMessage; }

    void ResetConnections();
    void PostStatus(int32_t attempt, int32_t code);
    void PostGroupFailure(int32_t archive, int32_t group, bool urgent, uint8_t code);
    void PostIndexFailure(int32_t archive, uint8_t code);
    void PostMasterIndexFailure() { PostMasterIndex(QuillMasterIndexRoute::Tcp, {}); }
    void PostHttpMasterIndexFailure(String why) { PostMasterIndex(QuillMasterIndexRoute::Http, {}, std::move(why)); }

    // Reply checks: CRC-32, the Whirlpool digest when the record carries one, decompression.
    void ProcessIndexReply(int32_t archive, std::span<const uint8_t> reply, const QuillRequestRecord& record);
    void ProcessGroupReply(int32_t archive, int32_t group, std::span<const uint8_t> reply,
                           const QuillRequestRecord& record, bool urgent);
    // Group replies checked and decoded side by side on the decode helpers, then posted in the
    // order they were started, exactly as one ProcessGroupReply call each would post them.
    // Start hands replies to the helpers and returns while they work (each request must stay as
    // it is until it has ended); Collect posts the results of the oldest started replies whose
    // decoding is done, waiting as `wait` says, and answers how many replies ended since the call
    // before. Process starts the replies and collects them all. Worker thread.
    void ProcessGatheredReplies(std::span<QuillRequest* const> replies);
    void StartGatheredReplies(std::span<QuillRequest* const> replies);
    size_t CollectGatheredReplies(QuillCollect wait);
    // The checks and decoding of ProcessGroupReply without its effects on the worker; rowScratch
    // is the caller's memory for a zlib row, plainScratch for the decompressed group (its memory
    // is reused by the next group). Any thread.
    [[nodiscard]] static QuillGroupOutcome DecodeGroupReply(int32_t archive, int32_t group,
                                                            std::span<const uint8_t> reply,
                                                            const QuillRequestRecord& record, bool urgent,
                                                            DataBlock& rowScratch, DataBlock& plainScratch);

    // The decode helpers for gathered replies when the process may run on `cores` processors:
    // one core is left to the worker, which reads the stream and decodes only what no helper
    // has taken; at least one helper from two cores on, since a worker that inflates every reply
    // itself leaves the server's next bytes unread meanwhile; at most kDecodeHelperLimit.
    [[nodiscard]] static uint32_t DecodeHelperCountFor(uint32_t cores);
    // The number of decode helpers for gathered replies, in place of the one this machine's
    // cores call for; 0 decodes them on the worker alone. Before the first gathered replies.
    void SetDecodeHelperCount(uint32_t helpers) { m_decodeHelperCount = int32_t(helpers); }

    // How long a connection may stay silent before it is closed; IdleTimeoutMs unless a test
    // shortens it. Any thread.
    void SetIdleTimeout(uint64_t milliseconds) { m_idleTimeoutMs.store(milliseconds, std::memory_order_relaxed); }

    // Options of the archive connection's stream (sizes and the connect time-out).
    void SetStreamConfig(const TcpStreamConfig& config) { streamConfig_ = config; }

    // Observers for the owner and for tests. Worker thread.
    [[nodiscard]] int32_t State() const { return connectionState_; }
    [[nodiscard]] bool ReconnectWanted() const { return reconnectWanted_; }
    [[nodiscard]] bool AttemptInProgress() const { return attemptInProgress_; }
    [[nodiscard]] bool UsesAlternate() const { return useAlternate_; }
    [[nodiscard]] const String& ConnectAddress() const { return connectAddress_; }
    [[nodiscard]] int32_t AttemptNumber() const { return attemptNumber_; }
    [[nodiscard]] int32_t IndexBytesReceived() const { return indexBytesReceived_; }
    [[nodiscard]] int32_t GroupBytesReceived() const { return groupBytesReceived_; }
    [[nodiscard]] const std::vector<uint8_t>& HandshakeBytes() const { return handshake_; }
    [[nodiscard]] const std::shared_ptr<TcpStream>& Stream() const { return stream_; }
    [[nodiscard]] QuillRequestQueue& Queue() { return *queue_; }
    [[nodiscard]] QuillHttpList& HttpList() { return *httpList_; }
    [[nodiscard]] uint32_t TicksLastSecond() const { return ticksPreviousSecond_; }
    // Bytes of the memory kept for the replies to come: the queue's spare reply blocks and the
    // decoding scratch of the worker and of its decode slots. Worker thread.
    [[nodiscard]] size_t KeptReplyBytes() const;
    // Whether the worker held a connected stream at the end of its last tick. Any thread: the
    // prefetch's rate display reads it from the main thread.
    [[nodiscard]] bool HasConnection() const { return hasConnection_.load(std::memory_order_relaxed); }

protected:
    // The connected stream's socket: the worker runs its tick as soon as a reply's bytes arrive
    // instead of on its next period.
    [[nodiscard]] int WaitDescriptor() const override;

private:
    explicit QuillWorker(MessageHandler handler);

    void Post(MessageRef message);
    void PostMasterIndex(QuillMasterIndexRoute route, std::span<const uint8_t> bytes, String failure = {});
    void ProtocolStep(uint64_t nowMs);
    void HandleConfigure(const QuillConfigureMessage& message);
    void HandleControl(QuillControl action);
    void HandleMasterIndexRequest(QuillMasterIndexRoute route);
    void HandleArchiveIndexRequest(const QuillArchiveIndexRequest& message);
    void HandleGroupRequest(const QuillGroupRequest& message);
    void StoreAddresses(QuillAddresses&& addresses);
    void OnGroupReply(int32_t archive, int32_t group, std::span<const uint8_t> reply,
                      const QuillRequestRecord& record, bool urgent);
    void DeliverGroupOutcome(QuillGroupOutcome& outcome);
    [[nodiscard]] std::unique_ptr<QuillRequestQueue> NewQueue();

    // At most this many decode helpers: the main thread, the disk cache thread and its own
    // helpers need cores of their own while groups stream in.
    static constexpr uint32_t kDecodeHelperLimit = 6;
    // A decompressed group's memory is kept for the next group up to this size; a larger one is
    // given back, so that one huge group does not pin its memory for good.
    static constexpr size_t kKeptPlainBytes = size_t(4) << 20;
    void ReleaseReplyMemoryWhenIdle(uint64_t nowMs);

    // One started reply: the request, its scratch and result, and whether its decoding is done
    // (set by whichever thread decoded it, read by the worker).
    struct DecodeSlot {
        const QuillRequest* request = nullptr;
        DataBlock rowScratch;
        DataBlock plainScratch;
        QuillGroupOutcome outcome;
        std::atomic<bool> done { false };
    };
    // Posts the oldest started reply's result once its decoding is done, waiting for it (and
    // decoding replies no helper has taken meanwhile) when `wait` is set; false when it was not
    // done and `wait` was not set.
    bool EndOldestStarted(bool wait);

    MessageHandler handler_;
    MessageRef m_handledMessage;
    // The zlib row built around a gzip container's deflate data; its memory serves every group.
    DataBlock m_rowScratch;
    // The decompressed group, kept for the next one up to kKeptPlainBytes.
    DataBlock m_plainScratch;
    // The decode helpers of gathered replies, made on the worker thread when first needed, with
    // a ring of slots, one for each reply the queue lets start before the oldest has ended. The
    // helpers' batch is open from the first started reply until every started reply has ended;
    // job i of it is the reply in slot i modulo the ring's size.
    std::unique_ptr<RowDecoderPool> m_decoders;
    std::unique_ptr<DecodeSlot[]> m_decodeSlots;
    size_t m_decodeSlotCount = 0;
    // The queue's last activity at which the kept reply memory was last let go.
    uint64_t m_releasedAtActivity = 0;
    std::function<void(uint32_t)> m_decodeJob;
    // Replies started and ended in the open batch, and those ended but not yet answered by a
    // Collect call.
    uint32_t m_decodeStarted = 0;
    uint32_t m_decodeEnded = 0;
    size_t m_endedUncounted = 0;
    int32_t m_decodeHelperCount = -1;
    std::shared_ptr<TcpStream> stream_;
    std::unique_ptr<QuillRequestQueue> queue_;
    std::unique_ptr<QuillHttpList> httpList_;
    String connectAddress_;
    String httpBaseUrl_;
    String primaryAddress_;
    String alternateAddress_;
    bool useAlternate_ = false;
    const GameRecord* game_ = nullptr;
    std::vector<uint8_t> handshake_;
    int32_t keyCount_ = 0;
    int32_t indexBytesReceived_ = 0;
    int32_t groupBytesReceived_ = 0;
    bool reconnectWanted_ = true;
    uint64_t reconnectDelayMs_ = ReconnectDelayMs;
    bool attemptInProgress_ = false;
    uint64_t lastAttempt_ = 0;
    uint64_t currentSecond_ = 0;
    uint32_t ticksPreviousSecond_ = 0;
    uint32_t ticksThisSecond_ = 0;
    uint64_t windowStart_ = 0;
    uint64_t windowStamp_ = 0;
    uint64_t windowBytes_ = 0;
    uint64_t windowTicks_ = 0;
    int32_t attemptNumber_ = 0;
    int32_t connectionState_ = NoConnection;
    bool poolsAdded_ = false;
    TcpStreamConfig streamConfig_;
    std::atomic<bool> hasConnection_ { false };
    std::atomic<uint64_t> m_idleTimeoutMs { IdleTimeoutMs };
};

} // namespace hvn
