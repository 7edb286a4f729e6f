#pragma once

#include "core/String.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace hvn {

class HttpRequest;

// Where a finished report goes.
//
// Any thread.
class ErrorReportTransport {
public:
    virtual ~ErrorReportTransport() = default;
    // Sends the body to the URL as a form POST. The answer is not looked at.
    virtual void Post(const String& url, const String& body) = 0;
};

// Posts over HTTP with a finite time-out for the whole transfer. On the main thread the request
// runs on the thread pool, so a silent service cannot stall a frame; on any other thread it runs
// on the caller. The destructor waits for the requests still running (each ends by its time-out).
//
// Any thread.
class HttpErrorReportTransport final : public ErrorReportTransport {
public:
    // The client's time-out, an HTTP request's usual one.
    static constexpr int32_t kTimeoutSeconds = 10;

    // A shorter time-out is for tests that wait for a silent service to be given up.
    explicit HttpErrorReportTransport(int32_t timeoutSeconds = kTimeoutSeconds);
    ~HttpErrorReportTransport() override;

    void Post(const String& url, const String& body) override;

private:
    const int32_t m_timeoutSeconds;
    std::mutex m_mutex;
    // Requests started on the pool; finished ones are dropped at the next post.
    std::vector<std::unique_ptr<HttpRequest>> m_running;
};

} // namespace hvn
