/*
 * Posts finished reports over HTTP, on the pool for the main thread and on the caller otherwise.
 * Pool requests are owned by m_running until they finish, and the destructor waits for the rest. A
 * request made on another thread lives on that thread's stack and is not waited for, so the
 * transport must outlive such calls.
 */
#include "console/ErrorReportTransport.h"

#include "core/Thread.h"
#include "net/HttpRequest.h"

#include <algorithm>

namespace hvn {

HttpErrorReportTransport::HttpErrorReportTransport(int32_t timeoutSeconds) : m_timeoutSeconds(timeoutSeconds)
{
    EnsureHttpGlobals();
}

HttpErrorReportTransport::~HttpErrorReportTransport()
{
    std::vector<std::unique_ptr<HttpRequest>> running;
    {
        std::lock_guard lock(m_mutex);
        running.swap(m_running);
    }
    // Each Reset waits for its job, which its time-out bounds.
    for (auto& request : running)
        request->Reset();
}

void HttpErrorReportTransport::Post(const String& url, const String& body)
{
    if (IsMainThread()) {
        auto request = std::make_unique<HttpRequest>();
        request->timeout = m_timeoutSeconds;
        request->StartAsync(url, body);
        std::lock_guard lock(m_mutex);
        // Dropping finished requests here keeps the list from growing with every report.
        std::erase_if(m_running, [](const std::unique_ptr<HttpRequest>& r) { return r->Finished(); });
        m_running.push_back(std::move(request));
        return;
    }
    HttpRequest request;
    request.url = url;
    request.requestBody = body;
    request.timeout = m_timeoutSeconds;
    request.state.store(int32_t(HttpState::Running), std::memory_order_release);
    HttpRunner::Perform(request);
}

} // namespace hvn
