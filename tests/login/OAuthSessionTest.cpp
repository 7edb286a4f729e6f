#include "login/OAuthSession.h"

#include "core/ReportHook.h"
#include "net/HttpRequest.h"

#include "WebTestSupport.h"
#include "support/CountingReportHook.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

using namespace hvn;
using kiln_test::Text;
using kiln_test::Until;

namespace {

// Keeps the text of every report, so that a test can look for secrets in them.
class KeepingReportHook final : public ReportHook {
public:
    // Installs itself on construction and hands the earlier hook back on destruction, so instances
    // must end in the reverse order of their creation. A scoped local does this by itself.
    KeepingReportHook() : m_previous(PushReportHook(this)) {}
    ~KeepingReportHook() override { PopReportHook(m_previous); }
    void Report(const char*, const char*, int, const char* format, va_list arguments) override
    {
        // vsnprintf cuts a longer report to 511 characters plus the terminator, so the stored text
        // can be shorter than the one reported.
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        texts.push_back(text);
    }
    std::vector<std::string> texts;

private:
    ReportHook* m_previous;
};

// Passed to OAuth::Complete as the current time instead of the real clock, so expected expiry
// values are exact numbers.
constexpr uint64_t kNow = 1'800'000'000;

// Gives each test its own running server and a session already pointed at it. The server has to
// start before Build, because its base address goes into the settings.
class OAuthSessionTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(web.Start()); Build(web.Base()); }

    void Build(const std::string& base, bool loopback = true)
    {
        OAuthClientSettings settings;
        settings.clientId = "cid";
        settings.clientSecret = "s3cr&t";
        settings.scope = "gamesso.token.create";
        settings.redirectTarget = "";
        settings.baseUrl = base.c_str();
        session.Rebuild(std::move(settings), loopback);
        // Rows with delay=4 rely on this being shorter than four seconds; raising it past that
        // turns their time-outs into ordinary answers.
        session.timeoutSeconds = 2;
        session.caFile = (kiln_test::CaDir() + "/ca.pem").c_str();
        // Both tokens hold characters with a meaning in form bodies, such as &, =, + and space, so
        // that missing escaping shows up in the recorded body.
        session.accessToken = "acc&ess=1 x";
        session.refreshToken = "ref/resh+2";
    }

    // Completes the session's request; false when it did not end within about ten seconds.
    bool Finish()
    {
        // The session makes progress through the repeated Complete calls. A follow-up request
        // started by Complete keeps pendingKind set, so the wait covers the whole chain.
        return Until([&] { return session.pendingKind == OAuthRequestKind::None; },
                     [&] { OAuth::Complete(session, kNow); });
    }

    kiln_test::WebStandIn web;
    OAuthSession session;
};

} // namespace

// Compares requests byte for byte. Form bodies begin with &, empty values such as redirTo are
// still sent, and a space becomes %20 and not +. The double slashes in the revoke and play paths
// are part of the expected result. The bearer header carries the access token as it is, without
// percent encoding.
TEST_F(OAuthSessionTest, EachRequestCarriesItsExactUrlBodyAndHeaders)
{
    // Client id and secret from Build, joined by a colon and base64 encoded. The & stays unescaped
    // before encoding, and a change to either value in Build needs a new string here.
    const std::string basic = "Basic Y2lkOnMzY3ImdA==";
    struct Case {
        const char* name;
        std::function<void()> start;
        const char* method;
        std::string path;
        const char* body;
        std::string authorization;
    };
    const std::vector<Case> cases = {
        { "check",    [&] { OAuth::CheckToken(session); },
          "POST", "/account/rampart/oauth/check_token", "&token=acc%26ess%3D1%20x", basic },
        { "refresh",  [&] { OAuth::RefreshToken(session); },
          "POST", "/account/rampart/oauth/token",
          "&refresh_token=ref%2Fresh%2B2&scope=gamesso.token.create&redirTo=&grant_type=refresh_token", basic },
        { "exchange", [&] { OAuth::ExchangeToken(session, "urn:grant", "t=1&x", "", "s g"); },
          "POST", "/account/rampart/oauth/token", "&grant_type=urn%3Agrant&token=t%3D1%26x&redirTo=&sig=s%20g", basic },
        { "revoke",   [&] { OAuth::RevokeToken(session); },
          "POST", "/account//rampart/oauth/revoke", "&token=ref%2Fresh%2B2&token_type_hint=refresh_token", basic },
        { "play",     [&] { session.playPending = true; OAuth::RequestPlaySession(session); },
          "GET", std::string("/account//public/v1/games/") + OAuth::kGameIdentifier + "/play", "",
          "Bearer acc&ess=1 x" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Earlier rows change the tokens: a refresh replaces them and a revoke empties the refresh
        // token, so both are set again.
        session.accessToken = "acc&ess=1 x";
        session.refreshToken = "ref/resh+2";
        // The log keeps growing over the rows, so its size before the start is the index of this
        // row's first request.
        size_t before = web.Log().size();
        c.start();
        ASSERT_TRUE(Finish());
        // A check goes on with further requests; the first one is the one looked at.
        std::vector<kiln_test::Recorded> log = web.Log();
        ASSERT_GT(log.size(), before);
        const kiln_test::Recorded& last = log[before];
        EXPECT_EQ(last.method, c.method);
        EXPECT_EQ(last.path, c.path);
        EXPECT_EQ(last.body, c.body);
        EXPECT_EQ(last.headers["Authorization"].asString(), c.authorization);
        EXPECT_EQ(last.headers["Content-Type"].asString(), "application/x-www-form-urlencoded");
        EXPECT_EQ(last.headers["Accept"].asString(), "application/json");
    }
}

// Maps the answer to the play request onto resultCode. A 401 gives 1401, 404 and 502 give 1403, a
// time-out gives -3, and the other statuses listed give -1, even 202. In the first row the body
// bytes 80 and E9 become the euro sign and é in UTF-8, which is E2 82 AC C3 A9.
TEST_F(OAuthSessionTest, PlaySessionOutcomeByStatus)
{
    struct Case {
        std::string query;
        int32_t code;
        const char* text;
    };
    // A redirect is followed; here to a page that answers 502.
    const std::string redirect = "status=302&location=http://127.0.0.1:" + std::to_string(web.Port()) + "/status/502";
    const std::vector<Case> cases = {
        { "reset=1",    0,    "\xe2\x82\xac\xc3\xa9" }, // body bytes 80 E9 from Windows-1252
        { "status=401", 1401, "" },
        { "status=404", 1403, "" },
        { "status=502", 1403, "" },
        { "status=400", -1,   "" },
        { "status=403", -1,   "" },
        { "status=422", -1,   "" },
        { "status=500", -1,   "" },
        { "status=202", -1,   "" },
        { "delay=4",    -3,   "" }, // slower than the session's 2 s
        { redirect,     1403, "" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        ASSERT_TRUE(web.Switch("play", "reset=1"));
        ASSERT_TRUE(web.Switch("play", c.query));
        // A leftover value proves that a failed request empties the text and does not merely leave
        // it alone.
        session.resultText = "stale";
        session.playPending = true;
        OAuth::RequestPlaySession(session);
        // The wish is used up when the request starts, not when it completes, so it has to be set
        // again for each row.
        EXPECT_FALSE(session.playPending);
        ASSERT_TRUE(Finish());
        EXPECT_EQ(session.resultCode, c.code);
        EXPECT_EQ(Text(session.resultText), c.text);
    }
}

// Without the wish the call changes nothing, and the result stays at kNoResult. With the wish but
// no access token it ends at once with 1401, the same code as a 401 from the server, and the wish
// is still used up.
TEST_F(OAuthSessionTest, PlaySessionWithoutTokenOrWithoutWishSendsNothing)
{
    session.playPending = false;
    OAuth::RequestPlaySession(session);
    EXPECT_EQ(session.request, nullptr);
    EXPECT_EQ(session.resultCode, OAuthSession::kNoResult);

    session.accessToken.Clear();
    session.playPending = true;
    OAuth::RequestPlaySession(session);
    EXPECT_EQ(session.request, nullptr);
    EXPECT_EQ(session.resultCode, 1401);
    EXPECT_FALSE(session.playPending);
    EXPECT_TRUE(web.Log().empty());
}

// A refresh has three possible effects on the tokens. A good answer replaces both, an error status
// clears both and sets the expiry to 0, and a time-out leaves them in place and sets the code to
// -3.
TEST_F(OAuthSessionTest, TokenAnswerOutcomeByStatus)
{
    struct Case {
        std::string query;
        bool replaced; // new tokens from the answer
        bool kept;     // the old tokens stay
        int32_t code;
    };
    const std::vector<Case> cases = {
        { "reset=1",    true,  false, -2 },
        { "status=400", false, false, -2 },
        { "status=401", false, false, -2 },
        { "status=403", false, false, -2 },
        { "status=404", false, false, -2 },
        { "status=422", false, false, -2 },
        { "status=500", false, false, -2 },
        { "status=502", false, false, -2 },
        { "delay=4",    false, true,  -3 },
        { "status=400&delay=4", false, true, -3 }, // no status at all: the time-out decides
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        ASSERT_TRUE(web.Switch("token", "reset=1"));
        ASSERT_TRUE(web.Switch("token", c.query));
        // Recognisable old values and a non-zero expiry let the checks below tell kept, replaced
        // and cleared apart.
        session.accessToken = "old-access";
        session.refreshToken = "old-refresh";
        session.expiry = 5;
        session.resultCode = OAuthSession::kNoResult;
        OAuth::RefreshToken(session);
        ASSERT_TRUE(Finish());
        EXPECT_EQ(session.resultCode, c.code);
        if (c.replaced) {
            EXPECT_EQ(Text(session.accessToken), "standin-access-2");
            EXPECT_EQ(Text(session.refreshToken), "standin-refresh-2");
            // Expiry counts from the time given to Complete: 1,800,000,000 + 3600 = 1,800,003,600.
            EXPECT_EQ(session.expiry, kNow + 3600);
        } else if (c.kept) {
            EXPECT_EQ(Text(session.accessToken), "old-access");
            EXPECT_EQ(session.expiry, 5u);
        } else {
            EXPECT_TRUE(session.accessToken.IsEmpty());
            EXPECT_TRUE(session.refreshToken.IsEmpty());
            EXPECT_EQ(session.expiry, 0u);
        }
    }
}

// A token check answers with JSON such as {"exp":1800000061}. With 61 seconds left the session
// goes straight to the play request; with 59 it refreshes first. An error status on the check also
// leads to a refresh and does not end the chain.
TEST_F(OAuthSessionTest, TokenCheckLeadsToRefreshOrPlayByExpiry)
{
    struct Case {
        std::string query;
        std::vector<std::string> paths; // the requests after the check, in order
    };
    const std::string play = std::string("/account//public/v1/games/") + OAuth::kGameIdentifier + "/play";
    const std::vector<Case> cases = {
        { "body=%7B%22exp%22%3A" + std::to_string(kNow + 61) + "%7D",  { play } },
        { "body=%7B%22exp%22%3A" + std::to_string(kNow + 59) + "%7D",  { "/account/rampart/oauth/token", play } },
        { "status=400", { "/account/rampart/oauth/token", play } },
        { "status=500", { "/account/rampart/oauth/token", play } },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        ASSERT_TRUE(web.Switch("check_token", "reset=1"));
        ASSERT_TRUE(web.Switch("check_token", c.query));
        size_t before = web.Log().size();
        session.accessToken = "a";
        session.refreshToken = "r";
        session.expiry = 0;
        // The wait below ends as soon as resultCode differs from kNoResult, so a code left by the
        // previous row would stop it before anything had happened.
        session.resultCode = OAuthSession::kNoResult;
        session.playPending = true;
        OAuth::CheckToken(session);
        ASSERT_TRUE(Until([&] { return session.resultCode != OAuthSession::kNoResult; },
                          [&] { OAuth::Complete(session, kNow); }));
        EXPECT_EQ(session.resultCode, 0);
        std::vector<kiln_test::Recorded> log = web.Log();
        // The exact count rules out extra requests: two in total for the 61 second row, three for
        // the others.
        ASSERT_EQ(log.size(), before + 1 + c.paths.size());
        EXPECT_EQ(log[before].path, "/account/rampart/oauth/check_token");
        for (size_t i = 0; i < c.paths.size(); ++i)
            EXPECT_EQ(log[before + 1 + i].path, c.paths[i]);
    }
}

// Unlike an error status, a time-out of the check ends the chain: neither refresh nor play
// follows, and the log holds the check alone.
TEST_F(OAuthSessionTest, TokenCheckTimeOutIsFinal)
{
    ASSERT_TRUE(web.Switch("check_token", "delay=4"));
    session.playPending = true;
    OAuth::CheckToken(session);
    ASSERT_TRUE(Until([&] { return session.resultCode != OAuthSession::kNoResult; },
                      [&] { OAuth::Complete(session, kNow); }));
    EXPECT_EQ(session.resultCode, OAuthSession::kTimedOut);
    EXPECT_EQ(session.pendingKind, OAuthRequestKind::None);
    EXPECT_EQ(web.Log().size(), 1u);
}

TEST_F(OAuthSessionTest, RevokeSendsTheRefreshTokenAndReportsFailureWithoutIt)
{
    // Without a refresh token there is nothing to revoke, even with an access token.
    session.refreshToken.Clear();
    // Starts from 0 so that the call's own reset to kNoResult can be seen.
    session.resultCode = 0;
    OAuth::RevokeToken(session);
    EXPECT_EQ(session.resultCode, OAuthSession::kNoResult);
    EXPECT_EQ(session.request, nullptr);

    struct Case {
        const char* query;
        OAuthSession::RevokeOutcome outcome;
        // Number of reports expected from starting the revoke until it has completed.
        int reports;
    };
    const Case cases[] = {
        { "reset=1",    OAuthSession::RevokeOutcome::Confirmed, 0 },
        { "status=500", OAuthSession::RevokeOutcome::Failed,    1 },
        { "status=401", OAuthSession::RevokeOutcome::Failed,    1 },
        { "delay=4",    OAuthSession::RevokeOutcome::Failed,    1 },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        ASSERT_TRUE(web.Switch("revoke", "reset=1"));
        ASSERT_TRUE(web.Switch("revoke", c.query));
        session.accessToken.Clear(); // the refresh token alone is enough
        session.refreshToken = "secret-refresh-token";
        session.expiry = 99;
        // Created inside the loop so that each row counts from zero and the hook is removed before
        // the next one is installed.
        KeepingReportHook reports;
        OAuth::RevokeToken(session);
        ASSERT_NE(session.request, nullptr);
        ASSERT_TRUE(Finish());
        EXPECT_EQ(session.revokeOutcome, c.outcome);
        // The local refresh token and expiry are dropped whatever the server answers, even after a
        // time-out, where a refresh would have kept them.
        EXPECT_TRUE(session.refreshToken.IsEmpty());
        EXPECT_EQ(session.expiry, 0u);
        ASSERT_EQ(int(reports.texts.size()), c.reports);
        for (const std::string& text : reports.texts)
            EXPECT_EQ(text.find("secret-refresh-token"), std::string::npos) << text;
        EXPECT_EQ(web.Log().back().body, "&token=secret-refresh-token&token_type_hint=refresh_token");
    }
}

// The check is held back for a second, so it is still running when the refresh starts. The session
// has one pending request at a time, and the later one takes its place.
TEST_F(OAuthSessionTest, StartingAnotherRequestDiscardsTheRunningOne)
{
    ASSERT_TRUE(web.Switch("check_token", "delay=1"));
    OAuth::CheckToken(session);
    OAuth::RefreshToken(session);
    EXPECT_EQ(session.pendingKind, OAuthRequestKind::RefreshToken);
    ASSERT_TRUE(Finish());
    EXPECT_EQ(Text(session.accessToken), "standin-access-2");
}

TEST(OAuthTrust, OnlyHttpsOrAllowedLoopbackHttpIsAServiceAddress)
{
    struct Case {
        const char* url;
        bool loopbackAllowed;
        bool trusted;
    };
    const Case cases[] = {
        { "https://account.velmora.com/",        false, true },
        { "https://",                            false, false },
        { "http://account.velmora.com/",         true,  false },
        { "http://127.0.0.1:8080/account/",      false, false },
        { "http://127.0.0.1:8080/account/",      true,  true },
        { "http://localhost/",                   true,  true },
        { "http://127.0.0.1.evil.example/",      true,  false },
        { "http://localhost.evil.example/",      true,  false },
        { "ftp://127.0.0.1/",                    true,  false },
        { "HTTPS://account.velmora.com/",        false, false },
        { "",                                    true,  false },
    };
    for (const Case& c : cases)
        EXPECT_EQ(OAuthSession::IsTrustedServiceUrl(c.url, c.loopbackAllowed), c.trusted) << c.url;
}

TEST_F(OAuthSessionTest, UntrustedServiceGetsNoToken)
{
    // Has to exist before Build, since the report being counted is made while the settings are
    // applied.
    kiln_test::CountingReportHook reports;
    Build(web.Base(), /*loopback=*/false);
    EXPECT_EQ(reports.reports, 1);
    // A refused address is replaced by an empty one, and the calls below then fail without sending
    // anything.
    EXPECT_TRUE(session.settings.baseUrl.IsEmpty());
    // With a token present, the failure cannot come from the missing-token path, which would give
    // 1401.
    session.accessToken = "a";
    session.playPending = true;
    OAuth::RequestPlaySession(session);
    EXPECT_EQ(session.resultCode, OAuthSession::kFailed);
    OAuth::CheckToken(session);
    EXPECT_EQ(session.request, nullptr);
    EXPECT_TRUE(web.Log().empty());
}

// FormBody puts & before each pair, the first included, and returns an empty string for an empty
// list. Keys are escaped like values. The characters ~ - . _ stay as they are, while other bytes
// are escaped one by one, so the two UTF-8 bytes of é become %C3%A9.
TEST(OAuthForm, BasicHeaderAndFormEncoding)
{
    OAuthClientSettings settings;
    settings.clientId = "com_halvern_auth_desktop_vl";
    settings.clientSecret = "vlmrdk";
    EXPECT_EQ(Text(OAuth::BasicAuthHeader(settings)), "Basic Y29tX2hhbHZlcm5fYXV0aF9kZXNrdG9wX3ZsOnZsbXJkaw==");
    EXPECT_EQ(Text(OAuth::FormBody({})), "");
    EXPECT_EQ(Text(OAuth::FormBody({ { "a b", String("x&y=z") }, { "k", String("~-._\xc3\xa9") } })),
              "&a%20b=x%26y%3Dz&k=~-._%C3%A9");
}

TEST(OAuthHttps, ThePeerIsCheckedAgainstTheGivenAuthority)
{
    kiln_test::WebStandIn web;
    ASSERT_TRUE(web.Start(/*tls=*/true));
    struct Case {
        const char* authority;
        int32_t code;
    };
    const Case cases[] = {
        { "/ca.pem",       0 },
        { "/other-ca.pem", OAuthSession::kFailed },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.authority);
        OAuthSession session;
        OAuthClientSettings settings;
        settings.baseUrl = web.Base().c_str();
        // Loopback permission is not needed here because the base address is https.
        session.Rebuild(std::move(settings), false);
        session.caFile = (kiln_test::CaDir() + c.authority).c_str();
        session.accessToken = "a";
        session.playPending = true;
        OAuth::RequestPlaySession(session);
        ASSERT_TRUE(Until([&] { return session.pendingKind == OAuthRequestKind::None; },
                          [&] { OAuth::Complete(session, kNow); }));
        EXPECT_EQ(session.resultCode, c.code);
    }
    // Only the trusted peer was reached.
    EXPECT_EQ(web.Log().size(), 1u);
}
