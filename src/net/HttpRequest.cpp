/*
 * Runs HTTP transfers with libcurl on pool threads and leaves the outcome in the request record.
 * StartAsync stores the address and body and submits HttpRunner::Perform, which sets up a handle,
 * blocks until the transfer ends and publishes the final state last. Meanwhile libcurl's callbacks
 * append to the body and headers and update the progress counters, and setting abort stops the
 * transfer. The owner polls the state; Reset waits for the job before it empties the record, which
 * has to outlive the job.
 */
#include "net/HttpRequest.h"

#include "core/Clock.h"
#include "core/ThreadPool.h"

#include <curl/curl.h>

#include <chrono>
#include <cstring>
#include <mutex>

namespace hvn {

namespace {

// Held while libcurl is set up, so a second worker that comes at the same time waits until the
// globals are ready.
std::mutex g_curlGlobalsMutex;
bool g_curlGlobalsReady = false;

void Finish(HttpRequest& request, HttpState state)
{
    // Every result field is written before the final state; the release store makes them visible
    // to an owner that polls the state with an acquire load on another thread.
    request.state.store(int32_t(state), std::memory_order_release);
}

size_t OnWrite(char* data, size_t size, size_t count, void* user)
{
    auto& request = *static_cast<HttpRequest*>(user);
    size_t bytes = size * count;
    // Answering fewer bytes than given makes libcurl fail the transfer (out of memory).
    return request.body.Append(data, bytes) ? bytes : 0;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user)
{
    auto& request = *static_cast<HttpRequest*>(user);
    size_t bytes = size * count;
    return request.responseHeaders.Append(data, bytes) ? bytes : 0;
}

int OnTransferInfo(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t)
{
    return HttpRunner::OnProgressAt(*static_cast<HttpRequest*>(user), uint64_t(total < 0 ? 0 : total),
                                    uint64_t(now < 0 ? 0 : now), MonotonicMilliseconds());
}

} // namespace

void EnsureHttpGlobals()
{
    std::lock_guard lock(g_curlGlobalsMutex);
    if (!g_curlGlobalsReady) {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        g_curlGlobalsReady = true;
    }
}

// Must not run while a transfer still uses libcurl. A later EnsureHttpGlobals sets the globals up
// again.
void DropHttpGlobals()
{
    std::lock_guard lock(g_curlGlobalsMutex);
    if (g_curlGlobalsReady) {
        curl_global_cleanup();
        g_curlGlobalsReady = false;
    }
}

// Does not wait for a job, so it must not be called while a transfer is writing to the record.
void HttpRequest::Init(uint64_t zeroTail)
{
    state.store(int32_t(HttpState::Idle), std::memory_order_relaxed);
    url.Clear();
    proxyUser.Clear();
    proxyPassword.Clear();
    contentType.Clear();
    redirectUrl.Clear();
    requestBody.Clear();
    caFile.Clear();
    headerLines.clear();
    body.Free();
    responseHeaders.Free();
    errorText.Clear();
    zeroTailLength = zeroTail;
    downloaded.store(0, std::memory_order_relaxed);
    downloadTotal.store(0, std::memory_order_relaxed);
    stallLimit = 0;
    timeout = 10;
    timedOut = false;
    followRedirects = true;
    lastProgressTime = 0;
    abort.store(false, std::memory_order_relaxed);
    httpStatus = 0;
    transferResult = 0;
    job = {};
}

void HttpRequest::StartAsync(const String& address, const String& bodyText)
{
    // Set before the job is submitted: a fast worker could otherwise finish first and have its
    // final state overwritten by Running.
    state.exchange(int32_t(HttpState::Running), std::memory_order_acq_rel);
    url = address;
    requestBody = bodyText;
    ThreadPool& pool = ThreadPool::Instance();
    job = pool.Submit([this] { HttpRunner::Perform(*this); }).share();
}

void HttpRequest::Reset()
{
    // The worker reads and writes the fields below until its job ends. The state, flags and
    // counters are left as they are; Init resets those.
    if (job.valid()) {
        job.wait();
        job = {};
    }
    requestBody = String();
    errorText.Clear();
    redirectUrl = String();
    contentType = String();
    body.Free();
    responseHeaders.Free();
    headerLines.clear();
    headerLines.shrink_to_fit();
    proxyPassword = String();
    proxyUser = String();
    url = String();
    caFile = String();
}

void HttpRequest::AddHeader(const char* name, const char* value)
{
    String line;
    line.Printf("%s: %s", name, value);
    headerLines.push_back(std::move(line));
}

int HttpRunner::OnProgressAt(HttpRequest& request, uint64_t total, uint64_t now, uint64_t nowMs)
{
    int answer;
    // New bytes restart the stall clock. With stallLimit 5 and the last progress at 10000 ms,
    // 15000 is still accepted and 15001 sets abort and answers 1, which makes libcurl end the
    // transfer.
    if (now > request.downloaded.load(std::memory_order_relaxed)) {
        request.lastProgressTime = nowMs;
        answer = request.abort.load(std::memory_order_acquire) ? 1 : 0;
    } else if (request.stallLimit != 0 && nowMs > request.lastProgressTime + uint64_t(request.stallLimit) * 1000) {
        request.abort.store(true, std::memory_order_release);
        answer = 1;
    } else {
        answer = request.abort.load(std::memory_order_acquire) ? 1 : 0;
    }
    // Stored even when smaller: if libcurl starts counting afresh, the next bytes still count as
    // progress.
    request.downloaded.store(now, std::memory_order_relaxed);
    request.downloadTotal.store(total, std::memory_order_relaxed);
    return answer;
}

void HttpRunner::Perform(HttpRequest& request)
{
    request.httpStatus = 0;
    request.transferResult = 0;
    // Each early return goes through Finish as well; an owner polling the state would otherwise
    // see Running for ever.
    if (request.url.IsEmpty()) {
        Finish(request, HttpState::Failed);
        return;
    }
    EnsureHttpGlobals();
    CURL* curl = curl_easy_init();
    if (!curl) {
        Finish(request, HttpState::Failed);
        return;
    }

    char errorBuffer[CURL_ERROR_SIZE] = {};
    String proxyCredentials;
    curl_slist* headerList = nullptr;

    curl_easy_setopt(curl, CURLOPT_URL, request.url.CStr());
    if (!request.requestBody.IsEmpty()) {
        // A body makes the request a POST. The explicit length lets it contain zero bytes, and
        // since libcurl does not copy it, requestBody must stay unchanged until the transfer is
        // over.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.requestBody.Length()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.requestBody.CStr());
    }
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    // Without this libcurl never calls OnTransferInfo, and neither abort nor the stall limit would
    // have any effect.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &OnTransferInfo);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &request);
    // The older floating-point progress callback is not set: libcurl calls only this one when
    // both are present.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OnWrite);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &request);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &request);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    // Seconds for the whole transfer, not for a pause in it; 0 means no limit.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, long(request.timeout));
    // Addresses come from launch arguments, the configuration page and redirects: only the web
    // protocols may be spoken, so no page can make the client open a local file or another scheme.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    if (request.proxyUser.IsEmpty()) {
        // No proxy at all, whatever the environment names.
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
    } else {
        proxyCredentials.Printf("%s:%s", request.proxyUser.CStr(), request.proxyPassword.CStr());
        curl_easy_setopt(curl, CURLOPT_PROXYUSERPWD, proxyCredentials.CStr());
    }
    for (const String& line : request.headerLines)
        headerList = curl_slist_append(headerList, line.CStr());
    if (headerList)
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList);
    // TLS is left at libcurl's defaults: peer and host verification stay on; only the set of
    // trusted authorities may be replaced.
    if (!request.caFile.IsEmpty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, request.caFile.CStr());

    // Starts the stall clock here, so time spent connecting counts towards the limit.
    request.lastProgressTime = MonotonicMilliseconds();
    CURLcode result = curl_easy_perform(curl);
    request.transferResult = int32_t(result);

    HttpState final = HttpState::Failed;
    if (result != CURLE_OK) {
        request.errorText.AssignCString("Error");
        // This is libcurl's own time limit; a stall ends the transfer through the progress
        // callback, with another code.
        if (result == CURLE_OPERATION_TIMEDOUT)
            request.timedOut = true;
    } else {
        long status = 0;
        if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK) {
            request.httpStatus = status;
            // CURLE_OK means only that an answer came: a 404 arrives here too and keeps Failed,
            // with httpStatus 404.
            if (status >= 200 && status <= 299) {
                char* type = nullptr;
                if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK) {
                    final = HttpState::Succeeded;
                    if (type) {
                        request.contentType.AssignCString(type);
                        if (request.zeroTailLength > 0
                            && !request.body.Resize(request.body.Size() + request.zeroTailLength, ResizableBuffer::kKeep))
                            final = HttpState::Failed;
                    }
                }
            } else if (status >= 300 && status <= 399) {
                // With redirects not followed, a 302 ends here as a success and its target, if it
                // has one, is left for the caller.
                char* target = nullptr;
                if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &target) == CURLE_OK) {
                    if (target)
                        request.redirectUrl.AssignCString(target);
                    final = HttpState::Succeeded;
                }
            }
        }
    }

    curl_slist_free_all(headerList);
    curl_easy_cleanup(curl);
    Finish(request, final);
}

// Meant for a failed request: the transfer error comes first, then the status, so a 404 gives
// "HTTP status 404". An empty url leaves both at 0 and gives "no usable answer".
String HttpRunner::DescribeFailure(const HttpRequest& request)
{
    String text;
    if (request.transferResult != CURLE_OK)
        text.AssignCString(curl_easy_strerror(CURLcode(request.transferResult)));
    else if (request.httpStatus != 0)
        text.Printf("HTTP status %lld", static_cast<long long>(request.httpStatus));
    else
        text.AssignCString("no usable answer");
    return text;
}

} // namespace hvn
