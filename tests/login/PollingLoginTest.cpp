#include "login/PollingLogin.h"

#include "login/WebLinks.h"

#include "WebTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace hvn;
using kiln_test::Text;
using kiln_test::Until;

namespace {

class PollingLoginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(web.Start());
        polling.Configure(web.Base().c_str(), "en", String());
        // The delay=4 cases depend on this limit: their answer comes too late and counts as a
        // failure.
        polling.SetTimeoutSeconds(2);
        // The opener is global and captures this fixture, so TearDown has to remove it before the
        // fixture is destroyed.
        SetUrlOpener([this](const String& url) {
            opened.push_back(Text(url));
            return 0;
        });
    }
    void TearDown() override { SetUrlOpener({}); }

    // Ticks at the given time until the running request has ended.
    bool WaitAnswer()
    {
        // No step function is passed, so Update does not run here. The finished answer stays
        // unread until the test calls Update itself.
        return Until([&] { return polling.RequestFinished(); });
    }

    size_t Polls()
    {
        size_t n = 0;
        for (const kiln_test::Recorded& r : web.Log())
            n += r.path.find("/pts/v1/poll/") != std::string::npos ? 1 : 0;
        return n;
    }

    kiln_test::WebStandIn web;
    PollingLogin polling;
    std::vector<std::string> opened;
};

} // namespace

TEST_F(PollingLoginTest, PendingAnswersAreLookedAtOncePerIntervalThenTheTokenArrives)
{
    // The first two polls answer pending and the third brings the token. They are looked at at t0,
    // one interval later and two intervals later.
    ASSERT_TRUE(web.Switch("poll", "pending=2"));
    polling.SetProvider(PollingLogin::kProviderGoogle);
    polling.Initiate();
    EXPECT_EQ(polling.State(), PollingLogin::Initiating);
    ASSERT_TRUE(WaitAnswer());
    const uint64_t t0 = 100'000;
    polling.Update(t0);
    EXPECT_EQ(polling.State(), PollingLogin::Polling);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], web.Base() + "google/v1/social/login/en?loginCode=LC-standin");

    // The first answer (pending) is looked at as soon as it is there; the next poll goes out at once.
    ASSERT_TRUE(WaitAnswer());
    polling.Update(t0);
    EXPECT_EQ(polling.State(), PollingLogin::Polling);
    ASSERT_TRUE(Until([&] { return Polls() == 2; }));
    ASSERT_TRUE(WaitAnswer());
    // Its answer waits for the interval, however often the tick looks.
    for (int i = 0; i < 5; ++i)
        polling.Update(t0 + PollingLogin::kPollIntervalMs - 1);
    EXPECT_EQ(Polls(), 2u);
    EXPECT_EQ(polling.ResultCode(), PollingLogin::kNoResult);

    polling.Update(t0 + PollingLogin::kPollIntervalMs);
    ASSERT_TRUE(WaitAnswer());
    polling.Update(t0 + 2 * PollingLogin::kPollIntervalMs);
    EXPECT_EQ(polling.State(), PollingLogin::Idle);
    EXPECT_EQ(polling.ResultCode(), PollingLogin::kTokenReceived);
    EXPECT_EQ(Text(polling.TakeToken()), "otl-standin");
    // Taking the token also clears the result code, so one sign-in is reported once.
    EXPECT_EQ(polling.ResultCode(), PollingLogin::kNoResult);

    std::vector<kiln_test::Recorded> log = web.Log();
    // One initiate request plus three polls.
    ASSERT_EQ(log.size(), 4u);
    // The double slash is expected: the configured base ends in a slash and the service path
    // begins with one.
    EXPECT_EQ(log[0].path, "/account//pts/v1/initiate/");
    EXPECT_EQ(log[1].path, "/account//pts/v1/poll/PC-standin");
    for (const kiln_test::Recorded& r : log) {
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.headers["Content-Type"].asString(), "application/x-www-form-urlencoded");
        EXPECT_EQ(r.headers["Accept"].asString(), "application/json");
    }
}

// One PollingLogin goes through all the cases, so they also show that Initiate starts afresh after
// a failure or a finished sign-in.
TEST_F(PollingLoginTest, PollOutcomeByStatus)
{
    struct Case {
        const char* query;
        int32_t code;
    };
    const Case cases[] = {
        { "status=401", PollingLogin::kUnauthorized },
        { "status=403", PollingLogin::kForbidden },
        { "status=400", PollingLogin::kFailed },
        { "status=404", PollingLogin::kFailed },
        { "status=422", PollingLogin::kFailed },
        { "status=500", PollingLogin::kFailed },
        { "status=502", PollingLogin::kFailed },
        { "delay=4",    PollingLogin::kFailed },
        { "body=%7B%7D", PollingLogin::kTokenReceived }, // 200 without a token
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        // The reset comes first so that the previous case's switch does not carry over into this
        // one.
        ASSERT_TRUE(web.Switch("poll", "reset=1"));
        ASSERT_TRUE(web.Switch("poll", c.query));
        polling.Initiate();
        ASSERT_TRUE(WaitAnswer());
        polling.Update(1'000'000);
        ASSERT_TRUE(WaitAnswer());
        // The first Update sent the poll and this one reads its answer. The same time works for
        // both because the first answer is not held back by the interval, not even by the previous
        // case's polls.
        polling.Update(1'000'000);
        EXPECT_EQ(polling.State(), PollingLogin::Idle);
        EXPECT_EQ(polling.ResultCode(), c.code);
        // Also holds for the case that reports kTokenReceived with an empty JSON object, so
        // callers cannot take that code as proof of a non-empty token.
        EXPECT_TRUE(polling.TakeToken().IsEmpty());
        if (c.code != PollingLogin::kTokenReceived) {
            EXPECT_TRUE(polling.PollingCode().IsEmpty());
        }
    }
}

TEST_F(PollingLoginTest, InitiateFailureOrCodesThatNeedEscaping)
{
    // Status 202 is listed because a success status other than 200 must not start polling or open
    // the browser.
    const char* failures[] = { "status=404", "status=500", "status=202", "delay=4" };
    for (const char* query : failures) {
        SCOPED_TRACE(query);
        ASSERT_TRUE(web.Switch("initiate", "reset=1"));
        ASSERT_TRUE(web.Switch("initiate", query));
        polling.Initiate();
        ASSERT_TRUE(WaitAnswer());
        polling.Update(1'000'000);
        EXPECT_EQ(polling.State(), PollingLogin::Idle);
        EXPECT_EQ(polling.ResultCode(), PollingLogin::kFailed);
    }
    EXPECT_TRUE(opened.empty());

    // Codes from the answer stay one path segment and one query value; the provider 9 has no path.
    ASSERT_TRUE(web.Switch("initiate", "reset=1"));
    // The answer carries the login code a&b and the polling code ../x. Unescaped, the first would
    // begin another query parameter and the second would climb out of the poll path; they must go
    // out as a%26b and ..%2Fx.
    ASSERT_TRUE(web.Switch("initiate", "body=%7B%22loginCode%22%3A%22a%26b%22%2C%22pollingCode%22%3A%22..%2Fx%22%7D"));
    polling.SetProvider(9);
    polling.Initiate();
    ASSERT_TRUE(WaitAnswer());
    polling.Update(1'000'000);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], web.Base() + "en?loginCode=a%26b");
    // The Update above already sent the poll, so waiting is enough to find it in the log.
    ASSERT_TRUE(WaitAnswer());
    EXPECT_EQ(web.Log().back().path, "/account//pts/v1/poll/..%2Fx");
}

TEST_F(PollingLoginTest, CancelDropsTheTokenAndStopsPolling)
{
    ASSERT_TRUE(web.Switch("poll", "pending=100"));
    polling.Initiate();
    ASSERT_TRUE(WaitAnswer());
    polling.Update(1'000'000);
    EXPECT_EQ(polling.State(), PollingLogin::Polling);
    polling.Cancel();
    EXPECT_EQ(polling.State(), PollingLogin::Idle);
    EXPECT_EQ(polling.ResultCode(), PollingLogin::kNoResult);
    ASSERT_TRUE(WaitAnswer());
    // Counted after the outstanding request has ended, so a poll already on its way at the cancel
    // cannot arrive late and look like a new one.
    size_t polls = Polls();
    polling.Update(2'000'000);
    EXPECT_EQ(Polls(), polls);
    EXPECT_EQ(polling.State(), PollingLogin::Idle);
}
