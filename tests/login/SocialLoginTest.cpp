#include "login/SocialLogin.h"

#include "login/PlatformSession.h"
#include "login/WebLinks.h"

#include "WebTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace hvn;
using kiln_test::Text;
using kiln_test::Until;

namespace {

// The social endpoint is https only: the stand-in speaks TLS with the test authority's
// certificate for account.localhost, which resolves to the loopback address.
class SocialLoginTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(web.Start(/*tls=*/true));
        Configure("/ca.pem");
        platform.appId = 1234567;
        social.SetPlatformSession(&platform);
        social.SetTimeoutSeconds(2);
        // Captures the fixture in a global opener; TearDown clears it before the fixture goes
        // away.
        SetUrlOpener([this](const String& url) {
            opened.push_back(Text(url));
            return 0;
        });
    }
    void TearDown() override { SetUrlOpener({}); }

    // The domain is given without a host label. The client puts "account." in front, as the Host
    // header check shows, and that name is the one the server certificate covers.
    void Configure(const char* authority)
    {
        String domain;
        domain.Printf("localhost:%d", web.Port());
        social.Configure(domain, "de", (kiln_test::CaDir() + authority).c_str());
    }

    void Ticket(int32_t status)
    {
        // Replaces any earlier ticket. Until a test calls this, the session holds none and the
        // sign-in has to wait.
        platform.ticket = std::make_unique<PlatformSession::Ticket>();
        platform.ticket->text = "14000000DEADBEEF";
        platform.ticket->status = status;
    }

    // Starts a sign-in and ticks until it is in a final state.
    int32_t Run(int32_t hint)
    {
        social.RequestStart();
        social.Update();
        social.SetAccountHint(hint);
        // Until asks before it steps, so a final state left from an earlier run would end the wait
        // at once. The Update after RequestStart must therefore have moved the state on already.
        // If the wait runs out, the unfinished state is returned and fails the caller's
        // comparison.
        Until([&] { return social.State() != SocialLogin::Running && social.State() != SocialLogin::WaitingForTicket; },
              [&] { social.Update(); });
        return social.State();
    }

    kiln_test::WebStandIn web;
    // Declared before the sign-in object that holds a pointer to it, so it is destroyed after that
    // object.
    PlatformSession platform;
    SocialLogin social;
    std::vector<std::string> opened;
};

} // namespace

TEST_F(SocialLoginTest, TicketBecomesACodeWithTheExactRequest)
{
    Ticket(PlatformSession::Ready);
    EXPECT_EQ(Run(SocialLogin::Check), SocialLogin::CodeReceived);
    EXPECT_EQ(Text(social.TakeCode()), "auth-standin");
    // The code is handed out once; a second take finds nothing.
    EXPECT_TRUE(social.TakeCode().IsEmpty());

    std::vector<kiln_test::Recorded> log = web.Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].path, "/v1/social/auth");
    EXPECT_EQ(log[0].headers["Host"].asString(), "account.localhost:" + std::to_string(web.Port()));
    EXPECT_EQ(log[0].headers["Content-Type"].asString(), "application/json");
    EXPECT_EQ(log[0].headers["Accept"].asString(), "application/json");
    // Compared byte for byte, so tabs, the space after "parameters" and the alphabetical key order
    // all count. The app id is a bare number, and "de" is the language given to Configure.
    EXPECT_EQ(log[0].body, "{\n"
                           "\t\"accountHint\" : \"CHECK\",\n"
                           "\t\"parameters\" : \n"
                           "\t{\n"
                           "\t\t\"appId\" : 1234567,\n"
                           "\t\t\"clientLanguageCode\" : \"de\",\n"
                           "\t\t\"sessionTicket\" : \"14000000DEADBEEF\"\n"
                           "\t},\n"
                           "\t\"socialProvider\" : \"steam\"\n"
                           "}");
}

TEST_F(SocialLoginTest, FinalStateByAnswer)
{
    // One ticket serves all the runs below; finishing a sign-in does not use it up.
    Ticket(PlatformSession::Ready);
    struct Case {
        std::string query;
        int32_t state;
    };
    // Builds a 422 answer whose JSON body has just a "code" field. The body travels inside a query
    // string, so its braces, quotes and colon are percent-encoded.
    auto code = [](const char* text) {
        return std::string("status=422&body=%7B%22code%22%3A%22") + text + "%22%7D";
    };
    // A 422 is split by the code in its body, and an unknown or absent code means Refused. Status
    // 500 has its own state, but 502 falls under OtherFailure, as does an answer slower than the
    // two-second timeout. The last case has no code in its body and still ends in CodeReceived, so
    // the state alone does not promise a non-empty code.
    const std::vector<Case> cases = {
        { code("SOCIAL_CHALLENGE_ERROR"),        SocialLogin::NotLinked },
        { code("SOCIAL_ACCOUNT_NOT_LINKED"),     SocialLogin::NotLinked },
        { code("SOCIAL_PROVIDER_NOT_SUPPORTED"), SocialLogin::ProviderNotSupported },
        { code("SOMETHING_ELSE"),                SocialLogin::Refused },
        { "status=422",                          SocialLogin::Refused },
        { "status=500",                          SocialLogin::ServerError },
        { "status=400",                          SocialLogin::OtherFailure },
        { "status=401",                          SocialLogin::OtherFailure },
        { "status=403",                          SocialLogin::OtherFailure },
        { "status=404",                          SocialLogin::OtherFailure },
        { "status=502",                          SocialLogin::OtherFailure },
        { "status=202",                          SocialLogin::OtherFailure },
        { "delay=4",                             SocialLogin::OtherFailure },
        { "body=%7B%7D",                         SocialLogin::CodeReceived },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        ASSERT_TRUE(web.Switch("social", "reset=1"));
        ASSERT_TRUE(web.Switch("social", c.query));
        EXPECT_EQ(Run(SocialLogin::Check), c.state);
    }
    EXPECT_TRUE(opened.empty());
}

TEST_F(SocialLoginTest, ExistingAccountHintStopsAtTheRedirectAndOpensIt)
{
    Ticket(PlatformSession::Ready);
    ASSERT_TRUE(web.Switch("social", "status=302&location=https://www.velmora.com/link%3Fx=1"));
    EXPECT_EQ(Run(SocialLogin::Existing), SocialLogin::Redirected);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], "https://www.velmora.com/link?x=1");
    EXPECT_NE(web.Log().back().body.find("\"EXISTING\""), std::string::npos);

    // Other hints follow the redirect, here to a place that does not answer.
    EXPECT_EQ(Run(7), SocialLogin::OtherFailure);
    // The hint 7 has no text of its own. The field is still sent, with an empty string.
    EXPECT_NE(web.Log().back().body.find("\"accountHint\" : \"\""), std::string::npos);
}

TEST_F(SocialLoginTest, NoTicketMeansNoRequest)
{
    social.RequestStart();
    // Repeated ticks without a ticket neither fail nor give up; the state changes on the first
    // Update after a ticket appears.
    for (int i = 0; i < 5; ++i)
        social.Update();
    EXPECT_EQ(social.State(), SocialLogin::WaitingForTicket);
    Ticket(PlatformSession::Unavailable);
    social.Update();
    EXPECT_EQ(social.State(), SocialLogin::NoTicket);
    EXPECT_TRUE(web.Log().empty());
}

TEST_F(SocialLoginTest, AnUnknownAuthorityFailsTheRequest)
{
    // Overrides the authority from SetUp with one that did not sign the server's certificate.
    Configure("/other-ca.pem");
    Ticket(PlatformSession::Ready);
    EXPECT_EQ(Run(SocialLogin::Check), SocialLogin::OtherFailure);
    EXPECT_TRUE(web.Log().empty());
}
