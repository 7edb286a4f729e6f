// The client process, started as the launcher starts it (through the launcher stand-in) or on
// its own, and judged by its exit code and the messages it sends.
#include "support/LimitedCpus.h"
#include "support/LoopbackListener.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <bit>
#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const std::string kClientProcessClient = hvn::test::BinaryDir() + "/src/app/kiln";
const std::string kClientProcessStandin = hvn::test::SourceDir() + "/tools/launcher_standin.py";
// SDL drivers that need no display or sound device, for this process's children only.
const std::string kSdlEnv = "SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy";
constexpr const char* kCompleteArgs = "27 1 35 http://lobby.example";
// For a client that starts real SDL video in a leak-checked build.
const std::string kClientProcessVideoLeakSuppressions =
    "LSAN_OPTIONS=suppressions=" + hvn::test::SourceDir() + "/tests/app/sdl-video.supp";

struct Message {
    int type;
    std::string body; // hex
};

struct StandinRun {
    bool ran = false;
    Json::Value exitCode; // null when the client had to be killed
    std::vector<Message> messages;
    std::vector<std::string> events;
};

std::string TempPath(const char* stem)
{
    static int counter = 0;
    return "/tmp/kiln-" + std::string(stem) + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

// Runs the stand-in with the given options and client arguments and reads its log.
StandinRun RunStandin(const std::string& options, const std::string& clientArgs,
                      const std::string& clientEnv = "", const std::string& errorPath = "")
{
    std::string log = TempPath("standin-log");
    std::ostringstream command;
    // Debian's interpreter: a shim earlier on PATH only adds start-up time.
    // Generous bounds: a loaded machine stretches an ASan client's start a great deal, and the
    // tests wait on the client's own messages rather than on time.
    command << "timeout 250 /usr/bin/python3 " << kClientProcessStandin << " --kiln " << kClientProcessClient << " --log " << log
            << " --timeout 200 --env SDL_VIDEODRIVER=offscreen --env SDL_AUDIODRIVER=dummy";
    std::istringstream env(clientEnv);
    for (std::string item; env >> item;)
        command << " --env " << item;
    command << " " << options << " -- " << clientArgs;
    if (!errorPath.empty())
        command << " 2> " << errorPath;
    StandinRun run;
    int status = std::system(command.str().c_str());
    run.ran = status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;

    std::ifstream in(log);
    Json::CharReaderBuilder builder;
    for (std::string line; std::getline(in, line);) {
        Json::Value record;
        std::string errors;
        std::istringstream lineStream(line);
        if (!Json::parseFromStream(builder, lineStream, &record, &errors))
            continue;
        std::string event = record["event"].asString();
        run.events.push_back(event);
        if (event == "message")
            run.messages.push_back({record["type"].asInt(), record["body"].asString()});
        else if (event == "exit")
            run.exitCode = record["code"];
    }
    std::remove(log.c_str());
    return run;
}

std::string ReadFile(const std::string& path);
size_t CountOf(const std::string& text, const std::string& needle);

std::vector<Message> OfType(const StandinRun& run, int type)
{
    std::vector<Message> found;
    for (const Message& message : run.messages) {
        if (message.type == type)
            found.push_back(message);
    }
    return found;
}

// The shutdown stage bytes the launcher expects: 0 to 23, then 25 to 29.
std::vector<std::string> ExpectedStages()
{
    std::vector<std::string> stages;
    for (int stage = 0; stage <= 29; ++stage) {
        if (stage == 24)
            continue;
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", stage);
        stages.push_back(hex);
    }
    return stages;
}

std::vector<std::string> Bodies(const std::vector<Message>& messages)
{
    std::vector<std::string> bodies;
    for (const Message& message : messages)
        bodies.push_back(message.body);
    return bodies;
}

// The types in the order the client sent them, without repeats of shutdown stages.
std::vector<int> TypeOrder(const StandinRun& run)
{
    std::vector<int> types;
    for (const Message& message : run.messages) {
        if (types.empty() || types.back() != message.type)
            types.push_back(message.type);
    }
    return types;
}

TEST(ClientProcess, CloseRequestGoesThroughTheLauncherAndEndsWithExitZero)
{
    StandinRun run = RunStandin("--confirm-close", kCompleteArgs, "KILN_TEST_CLOSE_AFTER_MS=700");
    ASSERT_TRUE(run.ran);
    ASSERT_FALSE(run.exitCode.isNull());
    EXPECT_EQ(run.exitCode.asInt(), 0);
    EXPECT_EQ(TypeOrder(run), (std::vector<int> {0, 13, 32, 22, 12}));
    ASSERT_EQ(OfType(run, 0).size(), 1u);
    EXPECT_EQ(OfType(run, 0)[0].body, "0003");
    // Progress 3.0 after the launcher link, 6.0 after the input set-up, then the start-up's
    // milestones in order; when start-up completes before the close, the definitions' progress
    // follows, from 25 percent up. Nothing ever falls.
    std::vector<std::string> progress = Bodies(OfType(run, 13));
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(progress.begin(), progress.begin() + 2),
              (std::vector<std::string> {"40400000", "40c00000"}));
    // 15 is the renderer's, 17 the scene manager's, 21 and 24 the console's construction.
    const std::vector<float> milestones = {7.0f, 10.0f, 11.0f, 12.0f, 15.0f, 16.0f, 17.0f, 18.0f, 21.0f, 24.0f, 25.0f};
    std::vector<float> below25;
    for (size_t i = 2; i < progress.size(); ++i) {
        const float value = std::bit_cast<float>(uint32_t(std::stoul(progress[i], nullptr, 16)));
        const float previous = std::bit_cast<float>(uint32_t(std::stoul(progress[i - 1], nullptr, 16)));
        EXPECT_GT(value, previous) << progress[i];
        if (value <= 25.0f)
            below25.push_back(value);
    }
    ASSERT_LE(below25.size(), milestones.size()) << ::testing::PrintToString(below25);
    EXPECT_EQ(below25, std::vector<float>(milestones.begin(), milestones.begin() + below25.size()));
    EXPECT_EQ(OfType(run, 32).size(), 1u);
    EXPECT_EQ(Bodies(OfType(run, 22)), ExpectedStages());
}

// With the test settings, start-up says for every step of the subsystem objects' construction
// whether it was built or skipped, all 42 in order, start-up completes, and once the
// application is gone the main thread is the only one left.
TEST(ClientProcess, TheTestSettingListsBuiltAndSkippedConstructionSteps)
{
    std::string errors = TempPath("steps-stderr");
    // The close (SIGINT, as a user's Ctrl-C, through the launcher) is asked for only once
    // start-up has reported its last milestone, 25, which is past its last quit check: an
    // earlier close may stop start-up before the construction steps.
    StandinRun run = RunStandin("--after-progress 25 --confirm-close --signal INT", kCompleteArgs,
                                "KILN_TEST_LIST_STARTUP_STEPS=1 KILN_TEST_REPORT_EXIT_THREADS=1", errors);
    ASSERT_TRUE(run.ran);
    ASSERT_FALSE(run.exitCode.isNull());
    EXPECT_EQ(run.exitCode.asInt(), 0);
    std::ifstream in(errors);
    std::vector<std::string> steps;
    std::string exitThreads;
    bool ready = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("kiln: start-up step ", 0) == 0)
            steps.push_back(line.substr(20));
        ready = ready || line == "kiln: start-up: subsystems ready, running";
        if (line.rfind("kiln: threads at exit:", 0) == 0)
            exitThreads = line;
    }
    std::remove(errors.c_str());
    EXPECT_TRUE(ready);
    EXPECT_EQ(exitThreads, "kiln: threads at exit: 1") << "only the main thread is left when main returns";
    ASSERT_EQ(steps.size(), 42u);
    const struct {
        size_t index;
        const char* line;
    } expected[] = {
        {0,  "1 mouseEventReporter: built"},
        {1,  "2 varStore: built"},
        {6,  "7 scriptCache: built"},
        {8,  "9 hardwareProbe: built"},
        {10, "11 interfaceManager: built"},
        {11, "12 scriptRunner: built"},
        {12, "13 serverConnectionManager: built"},
        {13, "14 chatLog: built"},
        {22, "23 tickCallbackLists: built"},
        {24, "25 spriteCache: skipped"},
        {36, "37 SharedEntityList: skipped"},
        {39, "40 huffmanCodec: built"},
        {41, "42 textRecordList: built"},
    };
    for (const auto& e : expected)
        EXPECT_EQ(steps[e.index], e.line);
}

// An exit asked for while start-up builds the subsystems stops it at the next quit check, and
// the teardown releases whatever was built by then. At every check the launcher still sees every
// shutdown stage and the goodbye, the progress ends at the check, the exit code is 0, this
// build's address and leak checkers say nothing, and only the main thread is left.
// One start per check, each a test of its own, so that every start has the whole time-out of a
// test on a loaded machine.
class ClientProcessQuitCheck : public ::testing::TestWithParam<int> {};

TEST_P(ClientProcessQuitCheck, StartStoppedAtTheCheckShutsDownCleanly)
{
    const int percent = GetParam();
    std::string errors = TempPath("quit-stderr");
    StandinRun run = RunStandin("", kCompleteArgs,
                                "KILN_TEST_QUIT_AT_PROGRESS=" + std::to_string(percent) + " KILN_TEST_REPORT_EXIT_THREADS=1",
                                errors);
    const std::string text = ReadFile(errors);
    std::remove(errors.c_str());
    ASSERT_TRUE(run.ran);
    ASSERT_FALSE(run.exitCode.isNull()) << text;
    EXPECT_EQ(run.exitCode.asInt(), 0) << text;
    EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text;
    EXPECT_EQ(text.find("subsystems ready"), std::string::npos) << "start-up went on past the check";
    EXPECT_NE(text.find("kiln: threads at exit: 1\n"), std::string::npos) << text;
    std::vector<std::string> progress = Bodies(OfType(run, 13));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(std::bit_cast<float>(uint32_t(std::stoul(progress.back(), nullptr, 16))), float(percent)) << text;
    EXPECT_EQ(Bodies(OfType(run, 22)), ExpectedStages());
    EXPECT_EQ(OfType(run, 12).size(), 1u);
    EXPECT_EQ(TypeOrder(run).back(), 12);
}

// 6 is the input step's, 15 the renderer's, 17 the scene manager's, 21 and 24 the console's.
INSTANTIATE_TEST_SUITE_P(EachQuitCheck, ClientProcessQuitCheck,
                         ::testing::Values(6, 7, 10, 11, 12, 15, 16, 17, 18, 21, 24, 25));

TEST(ClientProcess, LauncherMessagesAreHandledWhileRunning)
{
    // A storage query, a message above 4 KiB written in two parts, then the launcher closes
    // the client. A client that lost the link on the split message would not report its
    // shutdown stages.
    StandinRun run = RunStandin("--after-progress 25 --send 20 --send 31:1:00 --send 10:1:0005 --big-body --close-client",
                                kCompleteArgs);
    ASSERT_TRUE(run.ran);
    ASSERT_FALSE(run.exitCode.isNull());
    EXPECT_EQ(run.exitCode.asInt(), 0);
    // Message 21: two big-endian 64-bit sizes, cache-folder stores with the archive cache, then
    // the other stores. By now the settings stores have opened their file in the user folder.
    std::vector<std::string> sizes = Bodies(OfType(run, 21));
    ASSERT_EQ(sizes.size(), 1u);
    ASSERT_EQ(sizes[0].size(), 32u);
    const uint64_t cacheBytes = std::stoull(sizes[0].substr(0, 16), nullptr, 16);
    const uint64_t userBytes = std::stoull(sizes[0].substr(16), nullptr, 16);
    EXPECT_GT(userBytes, 0u);
    EXPECT_EQ(cacheBytes % 512, 0u) << "a sum of whole pages";
    EXPECT_EQ(userBytes % 512, 0u) << "a sum of whole pages";
    EXPECT_EQ(Bodies(OfType(run, 22)), ExpectedStages());
    EXPECT_EQ(OfType(run, 12).size(), 1u);
}

// The launcher moves the user folder: the client answers 16, reports each store file's move
// as 17 (paths before and after) and then 18 (status 0, the same paths), and answers 19 only
// once every move it started has been reported.
TEST(ClientProcess, FolderMoveReportsEachFileBeforeItsEnd)
{
    char base[] = "/tmp/kiln-move-XXXXXX";
    ASSERT_NE(::mkdtemp(base), nullptr);
    const std::string user = std::string(base) + "/user";
    std::string hex = "00"; // the cache folder: empty, kept
    for (char c : user) {
        char byte[3];
        std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned char>(c));
        hex += byte;
    }
    hex += "00";
    StandinRun run = RunStandin("--after-progress 25 --send 14:1:" + hex + " --close-client", kCompleteArgs);
    ASSERT_TRUE(run.ran);
    ASSERT_FALSE(run.exitCode.isNull());
    EXPECT_EQ(run.exitCode.asInt(), 0);
    std::vector<Message> moves;
    for (const Message& message : run.messages) {
        if (message.type >= 16 && message.type <= 19)
            moves.push_back(message);
    }
    ASSERT_GE(moves.size(), 4u);
    EXPECT_EQ(moves.front().type, 16);
    EXPECT_EQ(moves.back().type, 19);
    size_t started = 0;
    std::vector<std::string> open; // bodies of 17 not yet finished
    for (size_t i = 1; i + 1 < moves.size(); ++i) {
        if (moves[i].type == 17) {
            ++started;
            open.push_back(moves[i].body);
            // The new path lies in the folder the launcher gave.
            EXPECT_NE(moves[i].body.find(hex.substr(2, hex.size() - 4)), std::string::npos) << moves[i].body;
        } else {
            ASSERT_EQ(moves[i].type, 18);
            // Status 0 (two bytes), then the same two paths as its 17.
            EXPECT_EQ(moves[i].body.substr(0, 4), "0000");
            auto it = std::find(open.begin(), open.end(), moves[i].body.substr(4));
            EXPECT_NE(it, open.end()) << moves[i].body;
            if (it != open.end())
                open.erase(it);
        }
    }
    EXPECT_GE(started, 1u);
    EXPECT_TRUE(open.empty()) << "a move without its end before 19";
    std::filesystem::remove_all(base);
}

TEST(ClientProcess, FailedStartsEndWithANonZeroCode)
{
    struct Case {
        const char* name;
        const char* options;
        std::vector<int> sent; // message types the client sent, in order
        std::vector<std::string> progress; // the bodies of its progress messages (13)
    };
    // A rejected hello sets the progress to 100.0 before the goodbye.
    const Case cases[] = {
        {"rejected hello", "--hello reject",  {0, 13, 12}, {"42c80000"}},
        {"no answer",      "--hello silent",  {0},         {}},
        {"FIFO mode 0644", "--fifo-mode 644", {},          {}},
        {"FIFO symlink",   "--symlink",       {},          {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StandinRun run = RunStandin(c.options, kCompleteArgs, "KILN_TEST_LAUNCHER_WAIT_MS=1500");
        ASSERT_TRUE(run.ran);
        ASSERT_FALSE(run.exitCode.isNull());
        EXPECT_NE(run.exitCode.asInt(), 0);
        EXPECT_GT(run.exitCode.asInt(), 0); // an exit, not a signal
        EXPECT_EQ(TypeOrder(run), c.sent);
        EXPECT_EQ(Bodies(OfType(run, 13)), c.progress);
    }
}

TEST(ClientProcess, LauncherGoingAwayEndsTheClientCleanly)
{
    // The launcher closes the pipe it writes into: the client sees the end and exits. Or it
    // stops reading: the client's next write fails without a SIGPIPE ending the process.
    for (const char* options : {"--close-pipe to_client", "--close-pipe from_client --close-client"}) {
        SCOPED_TRACE(options);
        StandinRun run = RunStandin(options, kCompleteArgs);
        ASSERT_TRUE(run.ran);
        ASSERT_FALSE(run.exitCode.isNull());
        EXPECT_EQ(run.exitCode.asInt(), 0);
    }
}

uint32_t HexValue(const std::string& hex, size_t byteOffset, size_t bytes)
{
    return uint32_t(std::stoul(hex.substr(byteOffset * 2, bytes * 2), nullptr, 16));
}

// Run by CTest under a private X server (cmake/run-under-xvfb.sh); elsewhere skipped.
TEST(ClientProcessUnderX, MovingTheWindowReportsItsGeometryToTheLauncher)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs an X display";
    // Once the client is in its main loop, the launcher shows the window, moves it as a user
    // would, then closes the client.
    StandinRun run = RunStandin("--after-progress 25 --send 31:1:01 --move-window 40 30 --close-client", kCompleteArgs,
                                "SDL_VIDEODRIVER=x11 SDL_VIDEO_X11_FORCE_EGL=1 " + kClientProcessVideoLeakSuppressions);
    ASSERT_TRUE(run.ran);
    ASSERT_FALSE(run.exitCode.isNull());
    EXPECT_EQ(run.exitCode.asInt(), 0);
    ASSERT_NE(std::find(run.events.begin(), run.events.end(), "moved"), run.events.end());
    std::vector<Message> reports = OfType(run, 26);
    ASSERT_FALSE(reports.empty());
    // The last report is the moved window: centre x and y as 16-bit values, the block length
    // 16, then x, y, width and height as 32-bit values, all big-endian.
    const std::string& body = reports.back().body;
    ASSERT_EQ(body.size(), 2u * 22u) << body;
    int32_t x = int32_t(HexValue(body, 6, 4));
    int32_t y = int32_t(HexValue(body, 10, 4));
    int32_t w = int32_t(HexValue(body, 14, 4));
    int32_t h = int32_t(HexValue(body, 18, 4));
    EXPECT_EQ(HexValue(body, 4, 2), 16u);
    EXPECT_EQ(x, 40);
    EXPECT_EQ(y, 30);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
    EXPECT_EQ(HexValue(body, 0, 2), uint32_t(x + w / 2));
    EXPECT_EQ(HexValue(body, 2, 2), uint32_t(y + h / 2));
}

int RunClientAlone(const std::string& env, const std::string& args)
{
    std::string command = "env " + kSdlEnv + " " + env + " timeout 60 " + kClientProcessClient + " " + args
        + " > /dev/null 2>&1";
    int status = std::system(command.c_str());
    if (status == -1 || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST(ClientProcess, RunsAndStopsWithoutALauncher)
{
    struct Case {
        const char* args;
        int exitCode;
    };
    const Case cases[] = {
        {"27 1 35 http://lobby.example xxx 1",               0},
        {"27 1 35 http://lobby.example",                     0},
        {"vl-launch://127.0.0.1:9/l=0/client_config.ws",     0},
        // Incomplete: the local web host (nothing listens on port 9) is asked for the page
        // until the close.
        {"25 4 35 http://lobby.example",                     0},
        {"25 4 27 1",                                        0},
        // A lone argument that is no launch URL: nowhere to complete the parameters.
        {"vl-launch:oops",                                   1},
        {"http://lobby.example",                             1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RunClientAlone("KILN_TEST_CLOSE_AFTER_MS=300 KILN_LOCAL_WEB_HOST=127.0.0.1:9", c.args), c.exitCode)
            << c.args;
    }
}

// However the process ends (a normal close, a start the stop-start-up flag ends before the
// loop, a launcher that never answers, a launch URL that cannot be completed), it ends with the
// README's exit code, the leak checker of this build finds nothing, and once the exit routines
// have run only the main thread is left: a start that failed leaves no pool worker behind.
TEST(ClientProcess, EveryWayOutLeavesOnlyTheMainThreadAfterTheExitRoutines)
{
    struct Case {
        const char* name;
        const char* standinOptions; // null: the client runs alone with `args`
        const char* env;
        const char* args;
        int exitCode;
    };
    const Case cases[] = {
        {"normal close", "--confirm-close", "KILN_TEST_CLOSE_AFTER_MS=700", kCompleteArgs, 0},
        {"stop-start-up flag", "", "KILN_TEST_STOP_STARTUP=1", kCompleteArgs, 0},
        {"silent launcher", "--hello silent", "KILN_TEST_LAUNCHER_WAIT_MS=1500", kCompleteArgs, 1},
        {"refused launch URL", nullptr, "KILN_LOCAL_WEB_HOST=127.0.0.1:9", "vl-launch:oops", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string errors = TempPath("exit-stderr");
        const std::string env = std::string(c.env) + " KILN_TEST_REPORT_EXIT_THREADS=1";
        int exitCode = -1;
        if (c.standinOptions != nullptr) {
            StandinRun run = RunStandin(c.standinOptions, c.args, env, errors);
            ASSERT_TRUE(run.ran);
            ASSERT_FALSE(run.exitCode.isNull());
            exitCode = run.exitCode.asInt();
        } else {
            const std::string command = "env " + kSdlEnv + " " + env + " timeout 60 " + kClientProcessClient + " " + c.args
                + " > /dev/null 2> " + errors;
            const int status = std::system(command.c_str());
            ASSERT_TRUE(status != -1 && WIFEXITED(status));
            exitCode = WEXITSTATUS(status);
        }
        const std::string text = ReadFile(errors);
        std::remove(errors.c_str());
        EXPECT_EQ(exitCode, c.exitCode) << text;
        EXPECT_EQ(text.find("Sanitizer"), std::string::npos) << text;
        EXPECT_NE(text.find("kiln: threads after the exit routines: 1\n"), std::string::npos) << text;
    }
}

// Every pool worker gets a context of its own at the start. By default llvmpipe grants the
// deferred main context asked for, and the main thread gets a context of its own beside it; with
// the opt-out the main context is immediate. Either way the client ends with exit code 0 and with every worker and the render
// thread joined.
TEST(ClientProcess, StartsWithAContextOnEveryPoolWorkerAndExitsZero)
{
    // The client's pool has one worker per processor it may run on: the processors of this
    // process's affinity mask (a run pinned to two cores gets two), which the client inherits.
    const std::vector<int> allowed = kiln_test::AllowedCpus();
    const std::string workers = std::to_string(
        allowed.empty() ? std::max(1u, std::thread::hardware_concurrency()) : unsigned(allowed.size()));
    struct Case {
        const char* env;
        std::string contexts;
    };
    const Case cases[] = {
        {"", "deferred main with a main-thread context"},
        {"KILN_TEST_IMMEDIATE_RENDERING=1", "immediate main"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contexts);
        std::string errors = TempPath("contexts-stderr");
        std::string command = "env " + kSdlEnv + " " + c.env
            + " KILN_TEST_CLOSE_AFTER_MS=300 KILN_TEST_REPORT_RENDER_CONTEXTS=1 KILN_TEST_REPORT_EXIT_THREADS=1 timeout 60 "
            + kClientProcessClient + " " + kCompleteArgs + " > /dev/null 2> " + errors;
        int status = std::system(command.c_str());
        std::ifstream in(errors);
        std::vector<std::string> contexts;
        std::string exitThreads;
        std::string all;
        for (std::string line; std::getline(in, line);) {
            all += line + "\n";
            if (line.rfind("kiln: render contexts:", 0) == 0)
                contexts.push_back(line);
            if (line.rfind("kiln: threads at exit:", 0) == 0)
                exitThreads = line;
        }
        std::remove(errors.c_str());
        ASSERT_NE(status, -1);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal\n" << all;
        EXPECT_EQ(WEXITSTATUS(status), 0) << all;
        std::string expected = "kiln: render contexts: " + c.contexts + ", " + workers + " of " + workers + " pool workers";
        EXPECT_EQ(contexts, std::vector<std::string> {expected}) << all;
        EXPECT_EQ(exitThreads, "kiln: threads at exit: 1") << all;
    }
}

// Threads of process `pid` whose name starts with `prefix`; -1 once the process is gone.
int CountChildThreads(pid_t pid, const std::string& prefix)
{
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (!std::filesystem::exists(tasks))
        return -1;
    int count = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        count += name.rfind(prefix, 0) == 0;
    }
    return count;
}

// The renderer's worker pool runs half the processors (at least two) under its own thread
// names while the client runs, and the program cache's store "ShaderManager" was opened in the
// game's folder (its preload list is written there when the cache holds programs at exit).
TEST(ClientProcess, RunsTheImmediatePoolAndOpensTheShaderStore)
{
    const std::string home = TempPath("preload-home");
    std::filesystem::create_directories(home);
    // Everything the child needs is built before the fork: between fork and exec it only
    // redirects its output.
    const std::string errors = TempPath("preload-stderr");
    std::vector<std::string> environment = {"HOME=" + home, "SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy"};
    for (char** item = environ; *item != nullptr; ++item) {
        const std::string entry = *item;
        const std::string name = entry.substr(0, entry.find('='));
        if (name != "HOME" && name != "SDL_VIDEODRIVER" && name != "SDL_AUDIODRIVER" && name != "KILN_TEST_CLOSE_AFTER_MS")
            environment.push_back(entry);
    }
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = {kClientProcessClient, "27", "1", "35", "http://lobby.example"};
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int output = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(output, 0);

    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        ::dup2(output, STDOUT_FILENO);
        ::dup2(output, STDERR_FILENO);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(output);
    const int expected = int(std::max(2u, std::thread::hardware_concurrency() / 2));
    int seen = 0;
    int status = 0;
    bool exited = false;
    bool closed = false;
    // The client is closed (SIGTERM, which without a launcher closes it at once) as soon as
    // start-up has built the renderer, its pool and its store and the pool's threads have all
    // been seen. Every wait is bounded by limits that only a fault reaches: a pool that never
    // shows all its threads is closed 20 s after start-up, a client that never ends is killed.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::chrono::steady_clock::time_point closeAnyway {};
    while (!exited && std::chrono::steady_clock::now() < giveUp) {
        seen = std::max(seen, CountChildThreads(child, "ImmediateTP"));
        if (!closed && closeAnyway == std::chrono::steady_clock::time_point {}
            && ReadFile(errors).find("kiln: start-up: subsystems ready, running\n") != std::string::npos)
            closeAnyway = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        if (!closed && closeAnyway != std::chrono::steady_clock::time_point {}
            && (seen >= expected || std::chrono::steady_clock::now() >= closeAnyway))
            closed = ::kill(child, SIGTERM) == 0;
        exited = ::waitpid(child, &status, WNOHANG) == child;
        if (!exited)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!exited) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
    }
    const std::string said = ReadFile(errors);
    std::remove(errors.c_str());
    ASSERT_TRUE(exited) << said;
    EXPECT_TRUE(closed) << "start-up never completed: " << said;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << " " << said;
    EXPECT_EQ(seen, expected);

    const std::string store = home + "/Halvern/Velmora/ShaderManager.qcache";
    ASSERT_TRUE(std::filesystem::exists(store)) << store;
    EXPECT_EQ(ReadFile(store).rfind("SQLite format 3", 0), 0u);
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
}

TEST(ClientProcess, NoDisplayAndNoEglEndsWithAMessageAndANonZeroCode)
{
    // Neither an X display nor any EGL vendor: no window, no pbuffer, nothing to draw with.
    std::string errors = TempPath("no-egl-stderr");
    std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "
                          "__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent/kiln-egl-vendor.json "
        + kClientProcessVideoLeakSuppressions + " timeout 60 " + kClientProcessClient + " " + kCompleteArgs + " > /dev/null 2> " + errors;
    int status = std::system(command.c_str());
    ASSERT_NE(status, -1);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal";
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_NE(WEXITSTATUS(status), 124) << "timed out";
    std::ifstream in(errors);
    std::stringstream text;
    text << in.rdbuf();
    std::remove(errors.c_str());
    EXPECT_NE(text.str().find("kiln: cannot create the render context"), std::string::npos) << text.str();
}

// Runs the program with its output (both streams) in `outputPath`; answers its pid or -1.
pid_t SpawnWithOutput(std::vector<std::string> args, std::vector<std::string> environment,
                      const std::string& outputPath, int keepFd = -1)
{
    for (char** item = environ; *item != nullptr; ++item) {
        const std::string entry = *item;
        const std::string name = entry.substr(0, entry.find('='));
        const bool replaced = std::any_of(environment.begin(), environment.end(), [&](const std::string& own) {
            return own.compare(0, name.size() + 1, name + "=") == 0;
        });
        if (!replaced && name != "DISPLAY")
            environment.push_back(entry);
    }
    std::vector<char*> envp;
    for (std::string& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int output = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (output < 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(output, STDOUT_FILENO);
        ::dup2(output, STDERR_FILENO);
        if (keepFd >= 0 && keepFd != 3) {
            ::dup2(keepFd, 3);
            ::close(keepFd);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(output);
    return child;
}

// Waits at most `limit` for the child; answers whether it ended, with its status.
bool WaitForChild(pid_t child, std::chrono::milliseconds limit, int& status)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (::waitpid(child, &status, WNOHANG) == child)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void KillAndReap(pid_t child)
{
    int status = 0;
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
}

// A client run on an X server of its own, which is killed once the client is in its loop.
struct LostDisplayRun {
    bool started = false;
    bool ended = false;
    int status = 0;
    std::string output;
};

// Starts a private Xvfb and the client on it (with `extraEnvironment` added), kills the server
// one second after the client reached its main loop and waits at most `limit` for the client to
// end; a client still running then is killed. Every wait is bounded.
LostDisplayRun RunClientAndKillItsDisplay(const std::vector<std::string>& extraEnvironment,
                                          std::chrono::milliseconds limit)
{
    LostDisplayRun run;
    // The server writes its display number on the pipe once it accepts clients.
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) {
        run.output = "no pipe";
        return run;
    }
    const std::string serverLog = TempPath("lost-display-xvfb");
    const pid_t server = SpawnWithOutput({"/usr/bin/Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0",
                                          "1280x800x24"},
                                         {}, serverLog, pipeFds[1]);
    ::close(pipeFds[1]);
    std::string number;
    if (server > 0) {
        // The read ends when the server writes its number or dies (the pipe's write end with it).
        char c = 0;
        while (::read(pipeFds[0], &c, 1) == 1 && c != '\n')
            number.push_back(c);
    }
    ::close(pipeFds[0]);
    if (number.empty()) {
        if (server > 0)
            KillAndReap(server);
        run.output = "Xvfb gave no display: " + ReadFile(serverLog);
        return run;
    }

    const std::string home = TempPath("lost-display-home");
    std::filesystem::create_directories(home);
    const std::string output = TempPath("lost-display-client");
    std::vector<std::string> environment {"DISPLAY=:" + number, "HOME=" + home, "SDL_VIDEODRIVER=x11",
                                          "SDL_VIDEO_X11_FORCE_EGL=1", "SDL_AUDIODRIVER=dummy",
                                          "KILN_TEST_CLOSE_AFTER_MS=120000", "KILN_LOCAL_WEB_HOST=127.0.0.1:9"};
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    const pid_t client = SpawnWithOutput({kClientProcessClient, "27", "1", "35", "http://lobby.example", "xxx", "1"},
                                         environment, output);
    // Bounded: the client reaches its loop (and draws frames) within a minute even on a loaded
    // machine.
    int status = 0;
    for (int poll = 0; client > 0 && poll < 600 && !run.started; ++poll) {
        run.started = ReadFile(output).find("subsystems ready, running") != std::string::npos;
        if (!run.started && ::waitpid(client, &status, WNOHANG) == client)
            break;
        if (!run.started)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (run.started) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        ::kill(server, SIGKILL);
        ::waitpid(server, &status, 0);
        run.ended = WaitForChild(client, limit, run.status);
        if (!run.ended)
            KillAndReap(client);
    } else {
        if (client > 0)
            KillAndReap(client);
        KillAndReap(server);
    }
    run.output = ReadFile(output);
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    std::filesystem::remove(output, ignored);
    std::filesystem::remove(serverLog, ignored);
    return run;
}

// The X server goes away under a running client that draws into its window: the client ends
// with code 1 and says why, however its threads were caught (the main thread in the event
// pump, or waiting for a render thread stuck presenting on the dead connection).
TEST(ClientProcess, LosingTheDisplayEndsTheClientWithAMessage)
{
    if (::access("/usr/bin/Xvfb", X_OK) != 0)
        GTEST_SKIP() << "needs Xvfb";
    LostDisplayRun run = RunClientAndKillItsDisplay({}, std::chrono::seconds(30));
    ASSERT_TRUE(run.started) << run.output;
    ASSERT_TRUE(run.ended) << "the client was still running 30 s after the display went away:\n" << run.output;
    const int status = run.status;
    const std::string text = run.output;
    ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal: " << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(text.find("kiln: the display connection was lost"), std::string::npos) << text;
}

// Run under a private X server (cmake/run-under-xvfb.sh), though the client draws on one of the
// test's own, which the test kills. Without the display watch Xlib ends the client through exit()
// when the display goes, and the render thread is caught in a call that never returns, as a
// driver's is on its dead connection: the exit handler that stops the render thread must give up
// on it, and the client ends with code 1 and one line that says why.
TEST(ClientProcessUnderX, LostDisplayWithAStuckRenderThreadEndsAfterTheStopLimit)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "needs an X display";
    if (::access("/usr/bin/Xvfb", X_OK) != 0)
        GTEST_SKIP() << "needs Xvfb";
    LostDisplayRun run = RunClientAndKillItsDisplay(
        {"KILN_TEST_NO_DISPLAY_WATCH=1", "KILN_TEST_WEDGE_RENDER_THREAD_AT_EXIT=1"}, std::chrono::seconds(120));
    ASSERT_TRUE(run.started) << run.output;
    ASSERT_TRUE(run.ended) << "the client was still running 120 s after the display went away:\n" << run.output;
    ASSERT_TRUE(WIFEXITED(run.status)) << "ended by a signal: " << run.status << "\n" << run.output;
    EXPECT_EQ(WEXITSTATUS(run.status), 1);
    EXPECT_EQ(CountOf(run.output, "kiln: the render thread did not stop within"), 1u) << run.output;
    // Nothing ran after the stop gave up: the leak scan, the last exit handler, never reported.
    EXPECT_EQ(CountOf(run.output, "LeakSanitizer"), 0u) << run.output;
}

// SIGINT and SIGTERM close the client as closing its window does: the launcher is asked first
// and the client ends, after every shutdown stage, with exit code 0 once the launcher agrees.
TEST(ClientProcess, SignalsCloseThroughTheLauncher)
{
    for (const char* name : {"INT", "TERM"}) {
        SCOPED_TRACE(name);
        StandinRun run = RunStandin(std::string("--confirm-close --signal ") + name, kCompleteArgs);
        ASSERT_TRUE(run.ran);
        ASSERT_FALSE(run.exitCode.isNull()) << "the client did not end";
        EXPECT_EQ(run.exitCode.asInt(), 0);
        EXPECT_EQ(TypeOrder(run), (std::vector<int> {0, 13, 32, 22, 12}));
        EXPECT_EQ(Bodies(OfType(run, 22)), ExpectedStages());
    }
}

// A launcher that never confirms holds the close; a second signal ends the client at once.
TEST(ClientProcess, SecondSignalEndsTheClientAtOnce)
{
    const std::pair<const char*, int> cases[] = {{"INT", SIGINT}, {"TERM", SIGTERM}};
    for (const auto& [name, number] : cases) {
        SCOPED_TRACE(name);
        StandinRun run = RunStandin(std::string("--signal ") + name + " --signal " + name, kCompleteArgs);
        ASSERT_TRUE(run.ran);
        ASSERT_FALSE(run.exitCode.isNull()) << "the client did not end";
        EXPECT_EQ(run.exitCode.asInt(), -number) << "not ended by the signal";
        EXPECT_EQ(OfType(run, 32).size(), 1u) << "the first signal asks the launcher";
        EXPECT_TRUE(OfType(run, 22).empty()) << "no orderly shutdown";
    }
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

size_t CountOf(const std::string& text, const std::string& needle)
{
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

namespace {

// Takes every connection to its port and closes it at once, counting them: each fetch from it
// fails, and the count says how many attempts have been made.
class ClosingPeer {
public:
    ClosingPeer()
        : m_thread([this] {
              while (!m_stop.load()) {
                  const int connection = m_listener.Accept();
                  if (connection >= 0) {
                      ::close(connection);
                      m_accepted.fetch_add(1);
                  }
              }
          })
    {
    }
    ~ClosingPeer()
    {
        m_stop.store(true);
        // A connection of its own wakes the accepting thread at once.
        const int wake = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(m_listener.Port());
        (void)::connect(wake, reinterpret_cast<sockaddr*>(&address), sizeof address);
        m_thread.join();
        ::close(wake);
    }
    ClosingPeer(const ClosingPeer&) = delete;
    ClosingPeer& operator=(const ClosingPeer&) = delete;

    [[nodiscard]] uint16_t Port() const { return m_listener.Port(); }
    [[nodiscard]] int Accepted() const { return m_accepted.load(); }

private:
    kiln_test::Listener m_listener;
    std::atomic<bool> m_stop {false};
    std::atomic<int> m_accepted {0};
    std::thread m_thread;
};

} // namespace

// Without a launcher a signal closes the client at once, exit code 0. A configuration page that
// cannot be fetched is said once, with its address, not at every retry.
TEST(ClientProcess, UnreachableConfigurationIsSaidOnceAndTermCloses)
{
    std::string errors = TempPath("unreachable-stderr");
    ClosingPeer page;
    std::string url = "vl-launch://127.0.0.1:" + std::to_string(page.Port()) + "/l=0/client_config.ws";
    // Everything the child needs is made before the fork: after it only async-signal-safe calls.
    int errorsFd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(errorsFd, 0);
    std::vector<std::string> envText = {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy"};
    for (char** item = environ; *item; ++item) {
        if (std::strncmp(*item, "SDL_VIDEODRIVER=", 16) != 0 && std::strncmp(*item, "SDL_AUDIODRIVER=", 16) != 0)
            envText.emplace_back(*item);
    }
    std::vector<char*> env;
    for (std::string& item : envText)
        env.push_back(item.data());
    env.push_back(nullptr);
    char* argv[] = {const_cast<char*>(kClientProcessClient.c_str()), url.data(), nullptr};
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::dup2(errorsFd, STDERR_FILENO);
        ::execve(kClientProcessClient.c_str(), argv, env.data());
        ::_exit(121);
    }
    ::close(errorsFd);
    const std::string line = "kiln: cannot fetch the configuration page http://127.0.0.1:";
    // The first attempt follows the window's start (slow on a loaded machine under the
    // sanitizers), so the waits are generous. Attempts run one after the other, so once the
    // fourth has reached the page the second and third (two retries) have failed, and the line
    // is looked at after them.
    constexpr int kAttempts = 4;
    for (int i = 0; i < 1200 && (CountOf(ReadFile(errors), line) == 0 || page.Accepted() < kAttempts); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const int attempts = page.Accepted();
    std::string said = ReadFile(errors);

    ASSERT_EQ(::kill(child, SIGTERM), 0);
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 600 && ended == 0; ++i) {
        ended = ::waitpid(child, &status, WNOHANG);
        if (ended == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (ended == 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, &status, 0);
        FAIL() << "SIGTERM did not end the client";
    }
    std::remove(errors.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_GE(attempts, kAttempts) << said;
    EXPECT_EQ(CountOf(said, line), 1u) << said;
    EXPECT_NE(said.find("retrying every second"), std::string::npos) << said;
}

// Command lines that end before the client starts, with what they print.
TEST(ClientProcess, HelpAndFailedLauncherLinkSayWhat)
{
    struct Case {
        const char* args;
        int exitCode;
        const char* said;
    };
    const Case cases[] = {
        {"--help",      0, "kiln launcher HEXID"},
        {"--help",      0, "kiln vl-launch://HOST/PATH"},
        {"-h",          0, "kiln ID VALUE"},
        // No launcher made these FIFOs.
        {"launcher 1f", 1, "kiln: the launcher link failed: /tmp/VL2LauncherConnection_1F"},
        {"launcher 1f", 1, "No such file or directory"},
        {"vl-launch:oops", 1, "kiln: refusing the launch argument"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        std::string out = TempPath("said");
        std::string command = "env " + kSdlEnv + " timeout 60 " + kClientProcessClient + " " + c.args + " > " + out + " 2>&1";
        int status = std::system(command.c_str());
        std::string said = ReadFile(out);
        std::remove(out.c_str());
        ASSERT_TRUE(status != -1 && WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
        EXPECT_NE(said.find(c.said), std::string::npos) << said;
    }
}

} // namespace
