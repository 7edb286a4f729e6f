#pragma once

#include "core/FixedString.h"
#include "core/ResizableBuffer.h"
#include "core/String.h"

#include <atomic>
#include <cstdint>
#include <future>
#include <vector>

namespace hvn {

// The outcome of a request as the tick polls it.
enum class HttpState : int32_t {
    Idle = 0,      // after Init
    Succeeded = 1, // transfer done with a status of 200 to 399
    Failed = 2,    // any failure: see HttpRunner::Perform
    Running = 3,   // started, owned by whoever runs the transfer
};

// One HTTP or HTTPS request and its response. The owner fills the fields after Init, then
// either starts it on the thread pool (StartAsync) and polls State() from the tick, or sets
// Running itself and calls HttpRunner::Perform on its own thread.
//
// Threads: while the state is Running the thread running the transfer owns every field; the
// owner only reads the state and may set the abort flag. The final state is stored after every
// result field, so an owner that sees Succeeded or Failed may read them all.
class HttpRequest {
public:
    // libcurl's result code for a transfer stopped by a progress callback.
    static constexpr int kAbortedByCallback = 42;
    // libcurl's result code for a transfer that ran out of time.
    static constexpr int kTimedOut = 28;

    HttpRequest() { Init(0); }
    ~HttpRequest() { Reset(); }
    HttpRequest(const HttpRequest&) = delete;
    HttpRequest& operator=(const HttpRequest&) = delete;

    // Back to idle with every field at its default; zeroTail zero bytes are appended after the
    // body of a successful response that carries a content type.
    void Init(uint64_t zeroTail);
    // Starts the request on the process-wide thread pool: a POST when body is not empty, else a GET.
    void StartAsync(const String& url, const String& body);
    // Waits for a started job to end, then frees every text and buffer. Init before reuse.
    void Reset();
    // Adds the header line "name: value".
    void AddHeader(const char* name, const char* value);

    [[nodiscard]] HttpState State() const { return HttpState(state.load(std::memory_order_acquire)); }
    [[nodiscard]] bool Finished() const
    {
        HttpState s = State();
        return s == HttpState::Succeeded || s == HttpState::Failed;
    }
    void Abort() { abort.store(true, std::memory_order_release); }

    std::atomic<int32_t> state{0};
    String url;
    String proxyUser;
    String proxyPassword;
    std::vector<String> headerLines;
    ResizableBuffer body;
    ResizableBuffer responseHeaders;
    uint64_t zeroTailLength = 0;
    String contentType;
    String redirectUrl;
    FixedString<256> errorText;
    // Progress, readable by the owner while the transfer runs (a progress display); each value
    // stands alone, so relaxed order is enough.
    std::atomic<uint64_t> downloaded { 0 };
    std::atomic<uint64_t> downloadTotal { 0 };
    // Seconds without new data after which the transfer is given up; 0 means no limit.
    int32_t stallLimit = 0;
    // Seconds for the whole transfer.
    int32_t timeout = 10;
    bool timedOut = false;
    bool followRedirects = true;
    // Monotonic milliseconds when the download last grew.
    uint64_t lastProgressTime = 0;
    std::atomic<bool> abort{false};
    int64_t httpStatus = 0;
    int32_t transferResult = 0;
    std::shared_future<void> job;
    String requestBody;
    // A PEM file of certificate authorities that replaces the system's for this request's peer
    // check (a deployment's own authority); empty keeps the system's. Verification stays on.
    String caFile;
};

// Runs transfers over libcurl. Any thread; one transfer per request at a time.
class HttpRunner {
public:
    // Runs the request to its end on the calling thread and stores its final state.
    static void Perform(HttpRequest& request);

    // What went wrong with a failed request, in words, for a one-line message: the transport's
    // own text for a transfer that did not complete, else the HTTP status.
    [[nodiscard]] static String DescribeFailure(const HttpRequest& request);

    // Progress rule shared by libcurl's two progress callbacks: notes growth of the download,
    // gives up after the stall limit without growth, and honours the abort flag. Answers
    // non-zero to stop the transfer. nowMs is the monotonic clock in milliseconds.
    [[nodiscard]] static int OnProgressAt(HttpRequest& request, uint64_t downloadTotal,
                                          uint64_t downloadedNow, uint64_t nowMs);
};

// The process-wide libcurl state: made before the first transfer, dropped by the application's
// destructor. Any thread may call EnsureHttpGlobals; DropHttpGlobals only when no transfer runs.
void EnsureHttpGlobals();
void DropHttpGlobals();

} // namespace hvn
