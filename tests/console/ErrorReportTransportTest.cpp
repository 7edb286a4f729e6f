#include "console/ErrorReportTransport.h"

#include "FakeErrorReportInfo.h"
#include "console/ErrorReporter.h"
#include "support/StandIn.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace hvn;
using kiln_test::FakeErrorReportInfo;

namespace {

// The stand-in's log entries for the error endpoint, waited for with a time-out.
std::vector<Json::Value> ReportEntries(const std::string& logPath, size_t wanted)
{
    std::vector<Json::Value> entries;
    for (int attempt = 0; attempt < 200; ++attempt) {
        entries.clear();
        std::ifstream in(logPath);
        std::string line;
        while (std::getline(in, line)) {
            Json::Value value;
            std::istringstream text(line);
            if (Json::parseFromStream(Json::CharReaderBuilder(), text, &value, nullptr)
                && value["path"].asString().rfind("/kilnclienterror.ws", 0) == 0)
                entries.push_back(value);
        }
        if (entries.size() >= wanted)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return entries;
}

std::string TempLog()
{
    char pattern[] = "/tmp/kiln-report-log-XXXXXX";
    int fd = mkstemp(pattern);
    close(fd);
    return pattern;
}

} // namespace

TEST(ErrorReportTransportTest, ServiceReadsTheReportByItsOwnReadingOfTheLayout)
{
    std::string log = TempLog();
    kiln_test::StandIn web;
    ASSERT_TRUE(web.Start("web_standin.py", {"--lifetime", "120", "--log", log}));
    FakeErrorReportInfo info;
    info.baseUrl = web.Url("");
    info.userName = "\xc3\xa9 b";
    info.clientToken = "tok+en/=";
    // Bytes whose Base64 text holds the two variant digits ("*" and "-").
    info.extra = {0xFB, 0xFF, 0xBF, 0x00};
    StackTraceRecord trace;
    trace.count = 2;
    trace.slots[0] = 0x10;
    trace.slots[1] = 0x20;
    {
        HttpErrorReportTransport transport;
        ErrorReporter reporter(info, transport, "");
        // On the main thread the post runs on the pool; the transport's end waits for it.
        reporter.Report("caf\xc3\xa9 failed", &trace, kReportCrashFlags);
        std::thread other([&] { reporter.Report("from a worker", nullptr, kReportCrashFlags); });
        other.join();
    }
    std::vector<Json::Value> entries = ReportEntries(log, 2);
    std::remove(log.c_str());
    ASSERT_EQ(entries.size(), 2u);
    for (const Json::Value& entry : entries) {
        ASSERT_FALSE(entry.isMember("report_error")) << entry["report_error"].asString();
        EXPECT_EQ(entry["method"].asString(), "POST");
        EXPECT_EQ(entry["query"]["u"].asString(), "\xc3\xa9 b");
        EXPECT_EQ(entry["query"]["clientToken"].asString(), "tok+en/=");
        EXPECT_EQ(entry["query"]["kiln"].asString(), "KILN-Linux");
        EXPECT_EQ(entry["query"]["c"].asString(), "921");
        EXPECT_EQ(entry["query"]["cs"].asString(), "1");
        EXPECT_EQ(entry["query"]["cid"].asString(), "7");
        EXPECT_EQ(entry["query"]["devbuild"].asString(), "0");
        EXPECT_EQ(entry["report"]["extra_hex"].asString(), "fbffbf00");
        EXPECT_EQ(entry["report"]["mode"].asInt(), 2);
        EXPECT_NE(entry["body"].asString().find_first_of("*-"), std::string::npos);
    }
    const Json::Value* withStack = &entries[0];
    if ((*withStack)["report"]["count"].asInt() == 0)
        withStack = &entries[1];
    EXPECT_EQ((*withStack)["report"]["message"].asString(), "caf\xc3\xa9 failed");
    EXPECT_EQ((*withStack)["report"]["count"].asInt(), 2);
    // Addresses no module holds go as they are.
    EXPECT_EQ((*withStack)["report"]["frames"][0].asUInt64(), 0x10u);
    EXPECT_EQ((*withStack)["report"]["frames"][1].asUInt64(), 0x20u);
}

TEST(ErrorReportTransportTest, SilentServiceHoldsNoReportForever)
{
    std::string log = TempLog();
    kiln_test::StandIn web;
    ASSERT_TRUE(web.Start("web_standin.py", {"--lifetime", "120", "--log", log, "--error-mode", "silent"}));
    FakeErrorReportInfo info;
    info.baseUrl = web.Url("");
    {
        // A time-out shorter than the client's, long enough for the stand-in to take both
        // requests on a loaded machine: the test is about the transport giving up, not when.
        HttpErrorReportTransport transport(3);
        ErrorReporter reporter(info, transport, "");
        // The main thread's report goes to the pool and returns; a worker's runs on the worker.
        // Both end by the request's time-out, and the transport's end waits for the first.
        reporter.Report("unanswered on main", nullptr, kReportCrashFlags);
        std::thread other([&] { reporter.Report("unanswered", nullptr, kReportCrashFlags); });
        other.join();
    }
    EXPECT_EQ(ReportEntries(log, 2).size(), 2u);
    std::remove(log.c_str());
}
