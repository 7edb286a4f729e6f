#include "net/HttpRequest.h"

#include "support/StandIn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace hvn;

namespace {

class HttpRequestTest : public ::testing::Test {
protected:
    // Every test gets a server of its own. If it does not start, the fatal assertion keeps the
    // test body from running.
    void SetUp() override { ASSERT_TRUE(web_.Start("web_standin.py", {"--lifetime", "120"})); }

    // Runs the request synchronously, as the configuration fetch does.
    void RunSync(HttpRequest& request, const std::string& path, const char* body = "")
    {
        request.url = String(web_.Url(path).c_str());
        request.requestBody = String(body);
        // Perform is called directly here, without StartAsync, so the running state is set by hand
        // first.
        request.state.store(int32_t(HttpState::Running));
        HttpRunner::Perform(request);
    }

    // Takes the size from the body and does not stop at a zero byte, so any zero tail asked for
    // with Init would be part of the text.
    std::string BodyText(const HttpRequest& request)
    {
        return std::string(reinterpret_cast<const char*>(request.body.Data()), request.body.Size());
    }

    kiln_test::StandIn web_;
};

std::string HexOf(const std::string& text)
{
    static const char* digits = "0123456789abcdef";
    std::string hex;
    // The unsigned type matters: with a signed char, a byte from 0x80 up would give a negative
    // index. For 'x', 0x78, the two digits are 7 and 8.
    for (unsigned char c : text) {
        hex.push_back(digits[c >> 4]);
        hex.push_back(digits[c & 15]);
    }
    return hex;
}

} // namespace

TEST_F(HttpRequestTest, EmptyUrlFailsWithoutATransfer)
{
    HttpRequest request;
    request.state.store(int32_t(HttpState::Running));
    HttpRunner::Perform(request);
    EXPECT_EQ(request.State(), HttpState::Failed);
    // No transfer ran, so there is no transfer error either. A caller has to go by the state,
    // since a zero transferResult does not mean success.
    EXPECT_EQ(request.transferResult, 0);
    EXPECT_EQ(request.httpStatus, 0);
}

TEST_F(HttpRequestTest, GetAndPostCarryHeadersAndBodiesExactly)
{
    struct Case {
        const char* body;
        const char* method;
    };
    // The body alone chooses the method: an empty one gives GET, any other POST.
    const Case cases[] = {
        {"", "GET"},
        {"x", "POST"},
        {"a=1&b=%20two", "POST"},
    };
    for (const Case& c : cases) {
        HttpRequest request;
        request.AddHeader("X-Kiln-Test", "yes please");
        RunSync(request, "/echo", c.body);
        ASSERT_EQ(request.State(), HttpState::Succeeded) << c.body;
        EXPECT_EQ(request.httpStatus, 200);
        EXPECT_STREQ(request.contentType.CStr(), "application/json");
        std::string echo = BodyText(request);
        // The echo is searched as plain text, so these checks depend on the server writing one
        // space after each colon.
        EXPECT_NE(echo.find(std::string("\"method\": \"") + c.method + "\""), std::string::npos) << echo;
        EXPECT_NE(echo.find("\"X-Kiln-Test\": \"yes please\""), std::string::npos) << echo;
        // Comparing in hex shows that the body goes out unchanged: %20 must arrive as the three
        // characters 25 32 30, not as a space.
        EXPECT_NE(echo.find("\"body_hex\": \"" + HexOf(c.body) + "\""), std::string::npos) << echo;
    }
}

TEST_F(HttpRequestTest, StatusCodesGiveTheirStates)
{
    struct Case {
        const char* path;
        bool follow;
        HttpState state;
        int64_t status;
    };
    // A redirect that is not followed counts as success with its own 3xx status. One that is
    // followed reports the status of the final page, so a 302 leading to a missing page ends as
    // 404 and fails.
    const Case cases[] = {
        {"/status/200", true, HttpState::Succeeded, 200},
        {"/status/404", true, HttpState::Failed, 404},
        {"/status/500", true, HttpState::Failed, 500},
        {"/status/503", true, HttpState::Failed, 503},
        {"/redirect?code=302&to=/echo", false, HttpState::Succeeded, 302},
        {"/redirect?code=301&to=/echo", true, HttpState::Succeeded, 200},
        {"/redirect?code=302&to=/status/404", true, HttpState::Failed, 404},
    };
    for (const Case& c : cases) {
        HttpRequest request;
        request.followRedirects = c.follow;
        RunSync(request, c.path);
        EXPECT_EQ(request.State(), c.state) << c.path;
        EXPECT_EQ(request.httpStatus, c.status) << c.path;
        EXPECT_EQ(request.transferResult, 0) << c.path;
        // A refused status is not a transfer error: the error text stays empty.
        EXPECT_TRUE(request.errorText.IsEmpty()) << c.path;
    }
}

TEST_F(HttpRequestTest, UnfollowedRedirectKeepsItsTarget)
{
    HttpRequest request;
    request.followRedirects = false;
    RunSync(request, "/redirect?code=302&to=/somewhere/else");
    ASSERT_EQ(request.State(), HttpState::Succeeded);
    std::string target = request.redirectUrl.CStr();
    // The field holds the full URL with host and port, although the request named only a path as
    // the target.
    EXPECT_EQ(target, web_.Url("/somewhere/else"));
}

TEST_F(HttpRequestTest, RedirectToANonWebSchemeIsRefused)
{
    HttpRequest request;
    RunSync(request, "/redirect?code=302&to=file:///etc/passwd");
    EXPECT_EQ(request.State(), HttpState::Failed);
    // Unlike a refused status such as 404, a refused scheme is a transfer error, so the result is
    // not zero.
    EXPECT_NE(request.transferResult, 0);
    EXPECT_EQ(request.body.Size(), 0u);
}

TEST_F(HttpRequestTest, ZeroTailFollowsABodyWithAContentType)
{
    HttpRequest request;
    request.Init(2);
    RunSync(request, "/bytes?n=1000");
    ASSERT_EQ(request.State(), HttpState::Succeeded);
    // This has to be fatal, because the loop and the two tail checks below index the body up to
    // 1001. The size is the 1000 bytes received plus the two zero bytes asked for with Init(2).
    ASSERT_EQ(request.body.Size(), 1002u);
    for (size_t i = 0; i < 1000; ++i)
        ASSERT_EQ(request.body.Data()[i], uint8_t(i & 255)) << i;
    EXPECT_EQ(request.body.Data()[1000], 0);
    EXPECT_EQ(request.body.Data()[1001], 0);
    EXPECT_STREQ(request.contentType.CStr(), "application/octet-stream");
    // The download count leaves out the zero tail, so it differs from the body's size.
    EXPECT_EQ(request.downloaded.load(), 1000u);
}

TEST_F(HttpRequestTest, NoContentSucceedsWithoutATail)
{
    HttpRequest request;
    request.Init(1);
    RunSync(request, "/nocontent");
    EXPECT_EQ(request.State(), HttpState::Succeeded);
    EXPECT_EQ(request.httpStatus, 204);
    // The tail asked for with Init(1) is missing here, so code that reads a body as
    // zero-terminated text must check the size first.
    EXPECT_EQ(request.body.Size(), 0u);
    EXPECT_TRUE(request.contentType.IsEmpty());
}

TEST_F(HttpRequestTest, TimeOutMarksTheRequest)
{
    HttpRequest request;
    // In seconds, well below the 5 s the server waits before it answers.
    request.timeout = 1;
    RunSync(request, "/sleep?s=5");
    EXPECT_EQ(request.State(), HttpState::Failed);
    EXPECT_TRUE(request.timedOut);
    EXPECT_EQ(request.transferResult, HttpRequest::kTimedOut);
    EXPECT_STREQ(request.errorText.CStr(), "Error");
}

TEST_F(HttpRequestTest, StalledServerIsGivenUpAfterTheStallLimit)
{
    // The stand-in sends 10 bytes and then nothing for 20 s; a stall limit of 1 s must end the
    // transfer long before the 30 s time-out, although the waiting thread uses no processor time.
    HttpRequest request;
    request.stallLimit = 1;
    request.timeout = 30;
    RunSync(request, "/stall?s=20");
    EXPECT_EQ(request.State(), HttpState::Failed);
    // A stall ends with the same result as a call to Abort, and timedOut stays false. The abort
    // flag is set by the runner itself, as nothing in this test sets it.
    EXPECT_EQ(request.transferResult, HttpRequest::kAbortedByCallback);
    EXPECT_FALSE(request.timedOut);
    EXPECT_TRUE(request.abort.load());
}

TEST_F(HttpRequestTest, AbortStopsARunningRequest)
{
    auto request = std::make_unique<HttpRequest>();
    request->timeout = 30;
    request->StartAsync(String(web_.Url("/stall?s=20").c_str()), String());
    // Wait until the first bytes arrived, then abort.
    for (int i = 0; i < 500 && request->downloaded.load() == 0 && !request->Finished(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    request->Abort();
    // Abort only asks; the transfer ends a little later on its own thread. The wait is at most ten
    // seconds, shorter than the server's 20 s stall, so finishing in time is due to the abort.
    for (int i = 0; i < 1000 && !request->Finished(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(request->Finished());
    EXPECT_EQ(request->State(), HttpState::Failed);
    EXPECT_EQ(request->transferResult, HttpRequest::kAbortedByCallback);
    request->Reset();
}

TEST_F(HttpRequestTest, ManyConcurrentRequestsAllComplete)
{
    constexpr int kCount = 50;
    // Held by pointer so that a growing vector moves the pointers and not the requests, which
    // running transfers are still using.
    std::vector<std::unique_ptr<HttpRequest>> requests;
    for (int i = 0; i < kCount; ++i) {
        auto request = std::make_unique<HttpRequest>();
        request->Init(0);
        // Sizes run from 1 to 49001 bytes and are all different, so a body delivered to the wrong
        // request shows in its size.
        std::string path = "/bytes?n=" + std::to_string(1000 * i + 1);
        request->StartAsync(String(web_.Url(path).c_str()), String());
        requests.push_back(std::move(request));
    }
    for (int i = 0; i < kCount; ++i) {
        HttpRequest& request = *requests[i];
        for (int spin = 0; spin < 3000 && !request.Finished(); ++spin)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(request.State(), HttpState::Succeeded) << i;
        EXPECT_EQ(request.body.Size(), size_t(1000 * i + 1)) << i;
        request.Reset();
    }
}

TEST_F(HttpRequestTest, EnvironmentProxyIsIgnoredWithoutProxyCredentials)
{
    // Port 9 on loopback refuses connections: a request that went through this proxy would fail.
    setenv("http_proxy", "http://127.0.0.1:9", 1);
    setenv("HTTP_PROXY", "http://127.0.0.1:9", 1);
    HttpRequest request;
    RunSync(request, "/status/200");
    // The environment belongs to the whole process, so the variables are removed before later
    // tests make requests.
    unsetenv("http_proxy");
    unsetenv("HTTP_PROXY");
    EXPECT_EQ(request.State(), HttpState::Succeeded);
}

TEST(HttpProgress, StallRuleFollowsTheMonotonicClock)
{
    struct Case {
        int32_t stallLimit;
        uint64_t downloadedBefore;
        uint64_t downloadedNow;
        uint64_t lastProgressMs;
        uint64_t nowMs;
        bool abortBefore;
        int answer;
        bool abortAfter;
        uint64_t lastProgressAfter;
    };
    // The limit is in seconds and the times are in milliseconds. With a limit of 3 and the last
    // progress at 1000, a call at 4000 is exactly 3000 ms later and still allowed, while 4001
    // aborts.
    const Case cases[] = {
        // growth notes the time and answers the abort flag
        {3, 10, 20, 1000, 9000, false, 0, false, 9000},
        {3, 10, 20, 1000, 9000, true, 1, true, 9000},
        // no growth within the limit
        {3, 20, 20, 1000, 4000, false, 0, false, 1000},
        // no growth beyond the limit: the runner aborts by itself
        {3, 20, 20, 1000, 4001, false, 1, true, 1000},
        // no limit: waits for ever
        {0, 20, 20, 1000, 999999, false, 0, false, 1000},
    };
    for (const Case& c : cases) {
        HttpRequest request;
        request.stallLimit = c.stallLimit;
        request.downloaded = c.downloadedBefore;
        request.lastProgressTime = c.lastProgressMs;
        request.abort.store(c.abortBefore);
        // The time is passed in, so the rule is tested without waiting. A non-zero answer tells
        // the transfer to stop.
        int answer = HttpRunner::OnProgressAt(request, 100, c.downloadedNow, c.nowMs);
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(request.abort.load(), c.abortAfter);
        EXPECT_EQ(request.lastProgressTime, c.lastProgressAfter);
        EXPECT_EQ(request.downloaded.load(), c.downloadedNow);
        EXPECT_EQ(request.downloadTotal.load(), 100u);
    }
}
