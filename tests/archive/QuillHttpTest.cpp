// Archive groups and the master index over HTTP from the web-service stand-in.

#include "QuillHarness.h"

#include "archive/QuillHttpList.h"
#include "net/HttpRequest.h"
#include "support/StandIn.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

using namespace hvn;
using namespace hvn::test;

namespace {

class QuillHttpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The name varies with the process id alone, so tests run in one process share the file; a
        // line left by an earlier test could otherwise satisfy a search of WebLog.
        std::remove(webLog_.c_str());
        ASSERT_TRUE(archive_.Start("archive_server.py", { "--root", KILN_QUILL_TREE, "--lifetime", "120" }));
        ASSERT_TRUE(web_.Start("web_standin.py",
                               { "--archive-root", KILN_QUILL_TREE, "--log", webLog_, "--lifetime", "120" }));
        // The port is read after the server has started. One address serves as primary and
        // alternate, and the /base of the web URL reappears in the logged paths.
        std::string address = "127.0.0.1:" + std::to_string(archive_.Port());
        q_.Send(ConfigureMessage(address, web_.Url("/base"), address));
        ASSERT_TRUE(q_.Connect());
    }

    // Runs the control request to its end on the calling thread, so the fault is in place before
    // the test sends its next group request.
    void SetFault(const char* fault)
    {
        HttpRequest request;
        request.url = String(web_.Url(std::string("/_control/ms/") + fault).c_str());
        request.state.store(int32_t(HttpState::Running));
        HttpRunner::Perform(request);
        ASSERT_EQ(request.httpStatus, 200);
    }

    std::string WebLog()
    {
        std::ifstream in(webLog_);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // The CRC comes from the manifest, and `at` throws for a group that archive 2 does not list,
    // so a test that wants an unserved group changes `group` afterwards.
    GroupAsk HttpAsk(uint32_t group = 7)
    {
        GroupAsk ask;
        ask.group = group;
        ask.crc = files_.at({ 2, int(group) }).crc;
        ask.http = true;
        return ask;
    }

    std::string webLog_ = hvn::test::BinaryDir() + "/quill-web-" + std::to_string(getpid()) + ".log";
    kiln_test::StandIn archive_;
    kiln_test::StandIn web_;
    QuillHarness q_;
    std::map<std::pair<int, int>, ServedFile> files_ = ReadManifest();
};

} // namespace

TEST_F(QuillHttpTest, GroupArrivesFromTheExactUrlWithItsTwoAppendedBytes)
{
    GroupAsk ask = HttpAsk();
    ask.keepRaw = true;
    q_.Send(GroupMessage(ask));
    ASSERT_TRUE(q_.WaitFor([](const QBytes& m) { return QuillHarness::IsGroupResult(m, 2, 7); }));
    const QBytes& m = q_.messages.back();
    QuillGroupReply reply = GroupResultOf(m);
    ASSERT_EQ(reply.status, 0);
    // Kept raw, the payload is the body as the runner delivered it: the container and two zeros.
    QBytes raw = files_.at({ 2, 7 }).container;
    raw.insert(raw.end(), { 0, 0 });
    EXPECT_EQ(QBytes(reply.stored.begin(), reply.stored.end()), raw);
    EXPECT_TRUE(reply.plain.empty());
    // The CRC is printed as a signed decimal, k equals the build in HandshakeBytes and v is the
    // version set by GroupAsk. The closing quote ends the match, so v=30 or a further parameter
    // would fail.
    std::string expected = "\"path\": \"/base/ms?m=0&a=2&k=921&g=7&c=" + std::to_string(ask.crc) + "&v=3\"";
    EXPECT_NE(WebLog().find(expected), std::string::npos) << WebLog();
}

TEST_F(QuillHttpTest, MasterIndexOverHttp)
{
    q_.Send(MasterIndexRequest(QuillMasterIndexRoute::Http));
    ASSERT_TRUE(q_.WaitFor([](const QBytes& m) { return QuillHarness::IsKind(m, QuillMessageKind::HttpMasterIndex); }));
    const QBytes& master = files_.at({ 255, 255 }).container;
    // The whole encoded message is compared, so the payload must be the container as served,
    // without the two zeros a raw group carries.
    QuillMasterIndexReply expected;
    expected.route = QuillMasterIndexRoute::Http;
    expected.bytes = master;
    EXPECT_EQ(q_.messages.back(), Encoded(expected));
    EXPECT_NE(WebLog().find("/base/ms?m=0&a=255&k=921&g=255&c=0&v=0"), std::string::npos);
}

TEST_F(QuillHttpTest, FaultyAnswersFailOrAreDropped)
{
    struct Case {
        const char* fault;
        bool answered;  // failure code 6; otherwise dropped without a message
    };
    const Case cases[] = {
        { "content_type", false },
        { "redirect", false },
        { "error", true },
        { "short", true },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        SetFault(c.fault);
        // Drops the connection status and the previous round's answer, since the sizes below are
        // exact.
        q_.messages.clear();
        q_.Send(GroupMessage(HttpAsk()));
        // A dropped request posts nothing to wait for, so the end is read from the list's count.
        ASSERT_TRUE(q_.TickUntil([&] { return q_.worker->HttpList().Outstanding() == 0; }));
        if (c.answered) {
            ASSERT_EQ(q_.messages.size(), 1u);
            EXPECT_EQ(q_.messages[0], GroupFailure(2, 7, false, QuillNotSent));
        } else {
            EXPECT_TRUE(q_.messages.empty());
        }
    }
}

TEST_F(QuillHttpTest, TwentyOutstandingRequestsRefuseTheNextAndSlotsGrow)
{
    SetFault("none");
    for (uint32_t i = 0; i < QuillWorker::HttpLimit; ++i) {
        GroupAsk ask = HttpAsk();
        ask.group = 100 + i;  // not served: each ends in a 404 failure
        q_.Send(GroupMessage(ask));
    }
    EXPECT_TRUE(q_.messages.size() == 1u) << "only the connection status so far";
    GroupAsk extra = HttpAsk();
    q_.Send(GroupMessage(extra));
    // No tick has run since the sends, so the refusal was posted from within Send.
    EXPECT_EQ(q_.messages.back(), GroupFailure(2, 7, false, QuillNotSent));
    q_.worker->Tick(q_.now);
    EXPECT_GE(q_.worker->HttpList().SlotCount(), QuillWorker::HttpLimit);
    ASSERT_TRUE(q_.TickUntil([&] { return q_.worker->HttpList().Outstanding() == 0; }));
    // The 2 are the connection status and the refusal; the rest is one failure for each admitted
    // request.
    EXPECT_EQ(q_.messages.size(), 2u + QuillWorker::HttpLimit);
    EXPECT_GE(q_.worker->HttpList().SlotCount(), QuillWorker::HttpLimit) << "slots stay allocated";
}

// Both sends precede the next tick, so the first request is still outstanding when the second
// arrives: together they must leave one entry and one reply.
TEST_F(QuillHttpTest, SecondRequestForAPendingGroupReplacesTheFirst)
{
    q_.Send(GroupMessage(HttpAsk()));
    q_.Send(GroupMessage(HttpAsk()));
    EXPECT_EQ(q_.worker->HttpList().Outstanding(), 1u);
    ASSERT_TRUE(q_.TickUntil([&] { return q_.worker->HttpList().Outstanding() == 0; }));
    size_t results = 0;
    for (const QBytes& m : q_.messages)
        results += QuillHarness::IsGroupResult(m, 2, 7) ? 1 : 0;
    EXPECT_EQ(results, 1u);
}
