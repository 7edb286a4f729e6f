#include "app/KilnApp.h"

#include "support/ScopedEnv.h"
#include "support/StandIn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace hvn;

namespace {

// A web stand-in, a temporary HOME and a helper that runs the start-up stages tick by tick.
class StartupStagesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes running side by side out of each other's directory.
        // HOME is set before a test builds its client, so the settings file lands here too.
        home = std::filesystem::temp_directory_path() / ("kiln-startup-" + std::to_string(::getpid()));
        std::filesystem::create_directories(home);
        setenv("HOME", home.c_str(), 1);
        webLog = (home / "web.log").string();
    }
    void TearDown() override
    {
        web.Stop();
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }

    void StartWeb(const char* mode)
    {
        ASSERT_TRUE(web.Start("web_standin.py", {"--lifetime", "120", "--mode", mode, "--log", webLog}));
    }

    StartOptions Options(std::vector<std::string> words)
    {
        // The first argument stands in for the program name, so callers pass only the words after
        // it.
        StartOptions options;
        options.arguments.emplace_back("kiln");
        for (auto& w : words)
            options.arguments.emplace_back(w.c_str());
        return options;
    }

    // Ticks until the predicate holds or the time runs out, as the frame would, 20 ms apart.
    template <typename Pred>
    bool TickUntil(KilnApp& app, Pred pred, int timeoutMs)
    {
        // The predicate is tested before each tick, so a condition that already holds costs no
        // tick. A tick that blocks can overrun the limit, as the clock is read only between ticks.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            if (pred())
                return true;
            app.Tick();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // One last check catches a condition met by the final tick.
        return pred();
    }

    // The configuration requests the stand-in logged, with their arrival times in seconds.
    std::vector<std::pair<std::string, double>> ConfigRequests()
    {
        // A plain text search of each log line: 9 and 8 are the lengths of the two markers, up to
        // where the value starts. Lines lacking either marker and requests for other pages are
        // skipped. A log that can't be opened gives an empty list, the same as no requests.
        std::vector<std::pair<std::string, double>> out;
        std::ifstream in(webLog);
        std::string line;
        while (std::getline(in, line)) {
            auto pathAt = line.find("\"path\": \"");
            auto timeAt = line.find("\"time\": ");
            if (pathAt == std::string::npos || timeAt == std::string::npos)
                continue;
            pathAt += 9;
            std::string path = line.substr(pathAt, line.find('"', pathAt) - pathAt);
            if (path.find("client_config.ws") == std::string::npos)
                continue;
            // std::stod stops at the first character that can't belong to the number, so the rest
            // of the log line may follow it.
            out.emplace_back(path, std::stod(line.substr(timeAt + 8)));
        }
        return out;
    }

    std::string LaunchUrl(const char* path = "/l=0/client_config.ws")
    {
        return "vl-launch://127.0.0.1:" + std::to_string(web.Port()) + path;
    }

    std::filesystem::path home;
    std::string webLog;
    kiln_test::StandIn web;
};

} // namespace

TEST_F(StartupStagesTest, LaunchUrlFetchesThePageAndCompletesTheParameters)
{
    StartWeb("normal");
    KilnApp app;
    ASSERT_TRUE(app.Init(Options({LaunchUrl()})));
    app.SetRunning(true);
    // Init alone has brought the start this far; no tick has run yet.
    EXPECT_EQ(app.StartupStage(), 2);
    ASSERT_TRUE(TickUntil(app, [&] { return app.IsStartupComplete(); }, 10000));
    EXPECT_EQ(app.StartupStage(), 4);
    EXPECT_TRUE(app.IsRunning());

    auto requests = ConfigRequests();
    ASSERT_EQ(requests.size(), 1u);
    // The client keeps the path of the launch address and adds the query itself.
    EXPECT_EQ(requests[0].first, "/l=0/client_config.ws?binaryType=4");
    // The page carried parameters 27 and 35 (pointing back at the stand-in) and the stream.
    EXPECT_EQ(app.Params().GetInt(27), 1);
    EXPECT_EQ(std::string(app.Params().GetText(35).CStr()), "http://127.0.0.1:" + std::to_string(web.Port()));
    EXPECT_STREQ(app.Stream().CStr(), "Local");
    EXPECT_STREQ(app.ServerBranch().CStr(), "local");
    ASSERT_NE(app.GetLoadingScreen(), nullptr);
    EXPECT_EQ(app.GetLoadingScreen()->errorCode, 0);
    EXPECT_EQ(app.GetLoadingScreen()->Kind(), 4);
}

TEST_F(StartupStagesTest, EnvironmentWebHostServesThePage)
{
    StartWeb("crlf");
    std::string host = "127.0.0.1:" + std::to_string(web.Port());
    // Set before the client exists, and cleared after the start so that later tests don't pick it
    // up.
    setenv("KILN_LOCAL_WEB_HOST", host.c_str(), 1);
    KilnApp app;
    // Local environment, language 2: incomplete arguments lead to the page on the local host.
    ASSERT_TRUE(app.Init(Options({"25", "4", "6", "2", "xxx", "1"})));
    app.SetRunning(true);
    ASSERT_TRUE(TickUntil(app, [&] { return app.IsStartupComplete(); }, 10000));
    unsetenv("KILN_LOCAL_WEB_HOST");
    auto requests = ConfigRequests();
    ASSERT_EQ(requests.size(), 1u);
    // The host came from the environment variable, while the 2 in the path came from the
    // arguments.
    EXPECT_EQ(requests[0].first, "/l=2/client_config.ws?binaryType=4");
    EXPECT_EQ(app.Params().GetInt(27), 1);
}

TEST_F(StartupStagesTest, CompleteCommandLineMakesNoRequest)
{
    StartWeb("normal");
    KilnApp app;
    ASSERT_TRUE(app.Init(Options({"27", "1", "35", "http://127.0.0.1:9", "xxx", "1"})));
    app.SetRunning(true);
    // One tick is enough: parameters 27 and 35, which the page would otherwise supply, are already
    // on the command line.
    app.Tick();
    EXPECT_TRUE(app.IsStartupComplete());
    EXPECT_EQ(app.StartupStage(), 4);
    EXPECT_TRUE(ConfigRequests().empty());

    // The download acceptance went into the "init" store of the default game's settings file,
    // read back here with the sqlite3 tool.
    std::string file = (home / "Halvern" / "Velmora" / "Settings.qcache").string();
    // The client is still alive here, so the value must already be in the file where another
    // process can read it.
    std::string command = "sqlite3 '" + file + "' \"SELECT DATA FROM init WHERE KEY='acceptedDownloads'\"";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[64] = {};
    // fgets keeps the line end, hence "1\n" below. A missing row or a missing sqlite3 tool leaves
    // the string empty and fails the comparison.
    std::string value = std::fgets(line, sizeof line, pipe) ? line : "";
    ::pclose(pipe);
    EXPECT_EQ(value, "1\n");
}

TEST_F(StartupStagesTest, UnreachablePageShowsErrorTwoAndRetriesNoSoonerThanASecond)
{
    struct Case {
        const char* mode;
    };
    for (const char* mode : {"404", "500"}) {
        web.Stop();
        std::filesystem::remove(webLog);
        StartWeb(mode);
        KilnApp app;
        ASSERT_TRUE(app.Init(Options({LaunchUrl()})));
        app.SetRunning(true);
        // Ticks until the stand-in has seen the first attempt and two retries (a little over two
        // seconds; the limit is only reached when the retries stop).
        ASSERT_TRUE(TickUntil(app, [&] { return ConfigRequests().size() >= 3; }, 30000)) << mode;
        EXPECT_FALSE(app.IsStartupComplete()) << mode;
        EXPECT_EQ(app.StartupStage(), 2) << mode;
        ASSERT_NE(app.GetLoadingScreen(), nullptr);
        EXPECT_EQ(app.GetLoadingScreen()->errorCode, 2) << mode;
        EXPECT_EQ(app.GetLoadingScreen()->Kind(), 2) << mode;
        auto requests = ConfigRequests();
        ASSERT_GE(requests.size(), 3u) << mode;
        // Ticking stops once three requests are seen, so this leaves room for just one more.
        EXPECT_LE(requests.size(), 4u) << mode;
        // Arrival times are compared pairwise: 10.0, 11.1 and 12.3 would pass, 10.0 and 10.9 would
        // not. There is no upper bound, since a slow machine may stretch the gaps.
        for (size_t i = 1; i < requests.size(); ++i)
            EXPECT_GE(requests[i].second - requests[i - 1].second, 1.0) << mode << " attempt " << i;
    }
}

TEST_F(StartupStagesTest, NewerServerVersionShowsErrorThreeAndStopsAsking)
{
    StartWeb("newer");
    KilnApp app;
    ASSERT_TRUE(app.Init(Options({LaunchUrl()})));
    app.SetRunning(true);
    // The predicate never holds, so this ticks for the full 2.5 seconds. That is time enough for
    // retries a second apart, so a single logged request shows that the client stopped asking.
    TickUntil(app, [] { return false; }, 2500);
    EXPECT_TRUE(app.IsOutOfDate());
    EXPECT_FALSE(app.IsStartupComplete());
    EXPECT_EQ(app.GetLoadingScreen()->errorCode, 3);
    EXPECT_EQ(ConfigRequests().size(), 1u);
}

TEST_F(StartupStagesTest, HangingServerTimesOutAsConnectionFailure)
{
    StartWeb("hang");
    // The test is about what the time-out leads to, not its length: a shorter one than the
    // client's 5 s, which a loaded machine still leaves the stand-in time to take the request.
    const kiln_test::ScopedEnv timeout("KILN_TEST_FETCH_TIMEOUT_S", "2");
    KilnApp app;
    ASSERT_TRUE(app.Init(Options({LaunchUrl()})));
    app.SetRunning(true);
    app.Tick();  // one attempt: blocks for the time-out
    EXPECT_FALSE(app.IsStartupComplete());
    // A time-out ends in the same error code as the 404 and 500 answers.
    EXPECT_EQ(app.GetLoadingScreen()->errorCode, 2);
}

TEST_F(StartupStagesTest, MalformedAndHugePagesStillParse)
{
    for (const char* mode : {"malformed", "nul", "huge"}) {
        // The log is kept between modes, as this test doesn't count requests.
        web.Stop();
        StartWeb(mode);
        KilnApp app;
        ASSERT_TRUE(app.Init(Options({LaunchUrl()})));
        app.SetRunning(true);
        ASSERT_TRUE(TickUntil(app, [&] { return app.IsStartupComplete(); }, 15000)) << mode;
        // The parameter's value shows that the page was parsed, not merely fetched.
        EXPECT_EQ(app.Params().GetInt(27), 1) << mode;
    }
}

TEST(StartupArguments, LoneArgumentMustBeALaunchUrl)
{
    struct Case {
        const char* argument;
        bool accepted;
    };
    // A launch address needs the exact scheme followed by "://". The refused ones lack the
    // separator, lack the slashes, have an extra letter or use another scheme.
    const Case cases[] = {
        {"vl-launch://127.0.0.1:9/l=0/client_config.ws", true},
        {"vl-launch", false},
        {"vl-launch:file.ws", false},
        {"vl-launchx://host/x", false},
        {"http://host/x", false},
        {"file:///etc/passwd", false},
    };
    for (const Case& c : cases) {
        KilnApp app;
        StartOptions options;
        options.arguments.emplace_back("kiln");
        options.arguments.emplace_back(c.argument);
        // Init alone decides, so no tick is run and no page is asked for.
        EXPECT_EQ(app.Init(options), c.accepted) << c.argument;
        if (!c.accepted) {
            EXPECT_NE(app.ExitCode(), 0) << c.argument;
        }
    }
}
