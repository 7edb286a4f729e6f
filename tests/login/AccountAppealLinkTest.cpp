#include "login/AccountAppealLink.h"

#include "login/ClientParams.h"
#include "login/WebLinks.h"
#include "net/BlockCiphers.h"

#include "WebTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace hvn;
using kiln_test::Text;
using kiln_test::Until;

namespace {

class AccountAppealLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(web.Start());
        key = RsaKey::FromText(RsaKey::kLinkExponentDecimal, RsaKey::kLinkModulusDecimal, 10);
        ASSERT_NE(key, nullptr);
        // The local environment's web host is the stand-in.
        std::string host = "127.0.0.1:" + std::to_string(web.Port());
        // The port is known only after Start. The variable belongs to the whole process, so
        // TearDown removes it again.
        setenv("KILN_LOCAL_WEB_HOST", host.c_str(), 1);
        params.SetFromText(ClientParams::kEnvironment, "4");
        AccountAppealLink::ClientIdentity identity;
        identity.uniqueId.fill(0x5A);
        // A plain counter in place of random numbers: the first call gives 1, the next 2, and the
        // mask keeps values within 30 bits. Each test builds a new one, so the sequence starts
        // over.
        identity.nextRandom = [n = 0u]() mutable { return ++n & 0x3FFFFFFF; };
        link = std::make_unique<AccountAppealLink>(params, *key, std::move(identity));
        // Must lie between the delays used below: delay=1 still ends in Opened, while delay=4 has
        // to end in Failed.
        link->SetTimeoutSeconds(2);
        SetUrlOpener([this](const String& url) {
            opened.push_back(Text(url));
            return 0;
        });
    }
    void TearDown() override
    {
        // The opener captures this fixture, so it is replaced before the fixture is destroyed.
        SetUrlOpener({});
        unsetenv("KILN_LOCAL_WEB_HOST");
    }

    // Runs the script operation until it answers; the final state.
    int32_t Run(const char* account)
    {
        int32_t state = -100;
        // Collect returns true while the exchange is running. Asking again with the same text
        // joins that exchange, so polling it is harmless, and Update moves the work forward
        // between polls.
        Until([&] { return !link->Collect(account, state); }, [&] { link->Update(); });
        return state;
    }

    kiln_test::WebStandIn web;
    ClientParams params;
    // Members are destroyed in reverse order, so the link goes before the key and parameters it
    // was built from.
    std::unique_ptr<RsaKey> key;
    std::unique_ptr<AccountAppealLink> link;
    std::vector<std::string> opened;
};

} // namespace

TEST_F(AccountAppealLinkTest, SealedExchangeOpensTheAppealPage)
{
    EXPECT_EQ(Run("Zo\xc3\xab Smith"), AccountAppealLink::Opened);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], "https://www.velmora.com/l=0/m=accountappeal/passwordchoice.ws?t=standin");
    // Collecting the final state returns the link to Idle, which lets one link run several
    // exchanges in turn.
    EXPECT_EQ(link->State(), AccountAppealLink::Idle);

    std::vector<kiln_test::Recorded> log = web.Log();
    // One request asks for the key, the next carries the sealed data.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].path, "/l=0/a=0/m=accountappeal/login.ws?data1=req");
    // rfind from position 0 is a prefix test; the sealed value after data2= is not compared here.
    EXPECT_EQ(log[1].path.rfind("/l=0/a=0/m=accountappeal/login.ws?data2=", 0), 0u);
    EXPECT_NE(log[1].path.find("&dest=passwordchoice.ws"), std::string::npos);
    // Entries without an appeal are skipped, so without this flag a log holding none would pass
    // unchecked.
    bool found = false;
    for (const Json::Value& entry : web.RawLog()) {
        if (!entry.isMember("appeal"))
            continue;
        found = true;
        // The stand-in opened the blob with the private half and found the text and key material.
        EXPECT_EQ(entry["appeal"]["account"].asString(), "Zo\xc3\xab Smith");
        EXPECT_TRUE(entry["appeal"]["key_ok"].asBool());
        EXPECT_EQ(entry["appeal"]["dest"].asString(), "passwordchoice.ws");
    }
    EXPECT_TRUE(found);
}

TEST_F(AccountAppealLinkTest, FinalStateByAnswer)
{
    struct Case {
        const char* endpoint;
        // URL-encoded: plus signs stand for spaces and %0A for a newline.
        const char* query;
        int32_t state;
    };
    const Case cases[] = {
        { "appeal_sealed", "body=RELOAD",  AccountAppealLink::Reload },
        { "appeal_sealed", "body=OFFLINE", AccountAppealLink::Offline },
        { "appeal_sealed", "body=Not+permitted+for+social+network+accounts.", AccountAppealLink::SocialAccount },
        { "appeal_sealed", "body=WRONG",   AccountAppealLink::Wrong },
        // Not the exact text: deciphered, and what comes out is no address.
        { "appeal_sealed", "body=RELOAD%0A", AccountAppealLink::Failed },
        { "appeal_sealed", "status=404",   AccountAppealLink::Failed },
        { "appeal_sealed", "status=500",   AccountAppealLink::Failed },
        { "appeal_sealed", "delay=4",      AccountAppealLink::Failed },
        { "appeal_key",    "status=500",   AccountAppealLink::Failed },
        { "appeal_key",    "status=403",   AccountAppealLink::Failed },
        { "appeal_key",    "body=1234567", AccountAppealLink::Failed }, // shorter than 8 bytes
        { "appeal_key",    "delay=4",      AccountAppealLink::Failed },
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.endpoint) + " " + c.query);
        // Both endpoints are reset because a case changes just one, and an answer left from the
        // case before would decide the result.
        for (const char* name : { "appeal_key", "appeal_sealed" })
            ASSERT_TRUE(web.Switch(name, "reset=1"));
        ASSERT_TRUE(web.Switch(c.endpoint, c.query));
        // A new text each time, so that each call starts an exchange.
        EXPECT_EQ(Run(("account" + std::to_string(++n)).c_str()), c.state);
    }
    EXPECT_TRUE(opened.empty());
}

TEST_F(AccountAppealLinkTest, TheSameTextWhileRunningDoesNotStartAgain)
{
    // Holds back the key answer so that the second Collect arrives while the first request is
    // still pending.
    ASSERT_TRUE(web.Switch("appeal_key", "delay=1"));
    int32_t state = -100;
    EXPECT_TRUE(link->Collect("alice", state));
    EXPECT_TRUE(link->Collect("alice", state));
    EXPECT_EQ(Run("alice"), AccountAppealLink::Opened);
    size_t keyRequests = 0;
    for (const kiln_test::Recorded& r : web.Log())
        keyRequests += r.path.find("data1=req") != std::string::npos ? 1 : 0;
    EXPECT_EQ(keyRequests, 1u);
}

// The size is the encoded length plus one, rounded up to a multiple of 8: seven characters and the
// NUL fill 8, eight need 9 and so take 16. The euro sign literal is split because a hex escape
// would otherwise swallow the digits after it.
TEST(AccountAppealPayload, SizeIsTheTextAndItsNulRoundedUpToEight)
{
    struct Case {
        const char* text;
        size_t size;
    };
    const Case cases[] = {
        { "",                 8 },
        { "1234567",          8 },
        { "12345678",         16 },
        { "\xe2\x82\xac" "234567", 8 }, // a three-byte code point is one byte on the wire
    };
    for (const Case& c : cases)
        EXPECT_EQ(AccountAppealLink::PayloadSize(c.text), c.size) << c.text;
}
