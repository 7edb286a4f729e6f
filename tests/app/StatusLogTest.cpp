#include "app/StatusLog.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <unistd.h>
#include <vector>

namespace hvn {
namespace {

class StatusLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char name[] = "/tmp/kiln-status-log-XXXXXX";
        int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        ::close(fd);
        path = name;
    }
    void TearDown() override { std::remove(path.c_str()); }

    std::string Contents() const
    {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string path;
};

// A stage may start below where the last one ended (the world's map build restarts as squares
// rebuild); the log keeps the run's highest, so its progress never falls.
TEST_F(StatusLogTest, ProgressIsTheHighestReached)
{
    struct Step {
        float percent;
        const char* line; // written, or nullptr when nothing is
    };
    const std::array<Step, 10> steps {{
        {3.0f,   "progress 3\n"},
        {7.9f,   "progress 7\n"},   // whole numbers, rounded down
        {7.2f,   nullptr},          // the same whole number
        {25.0f,  "progress 25\n"},
        {12.5f,  nullptr},          // a later stage's lower start
        {-1.0f,  nullptr},
        {std::numeric_limits<float>::quiet_NaN(), nullptr},
        {99.9f,  "progress 99\n"},
        {150.0f, "progress 100\n"}, // capped
        {100.0f, nullptr},
    }};
    auto log = StatusLog::Open(path);
    ASSERT_NE(log, nullptr);
    std::string expected;
    for (const Step& step : steps) {
        log->Progress(step.percent);
        if (step.line)
            expected += step.line;
        EXPECT_EQ(Contents(), expected) << "after " << step.percent;
    }
    EXPECT_EQ(log->HighestProgress(), 100);
}

// Texts are written when they change, each on one line even when it holds line breaks; modes,
// errors and the exit are written every time.
TEST_F(StatusLogTest, OneLinePerEvent)
{
    {
        auto log = StatusLog::Open(path);
        ASSERT_NE(log, nullptr);
        log->Mode(AppMode::Start);
        log->Text("Starting");
        log->Text("Starting");
        log->Text("");
        log->OnModeChanged(AppMode::Start, AppMode::LoginScreen);
        log->Text("Cannot fetch\nthe page");
        log->Error("game login ended with result 22");
        log->OnModeChanged(AppMode::LoginScreen, AppMode::LoginScreen);
        log->FirstWorldFrame();
        log->FirstWorldFrame();
        log->WorldSquaresReady();
        log->WorldSquaresReady();
        log->Exit(3);
    }
    EXPECT_EQ(Contents(), "mode 0\n"
                          "text Starting\n"
                          "mode 10\n"
                          "text Cannot fetch the page\n"
                          "error game login ended with result 22\n"
                          "mode 10\n"
                          "frame world\n"
                          "squares ready\n"
                          "exit 3\n");
}

// A second run appends to what the first one wrote; a path that cannot be opened gives no log.
// A test clicking the running client reads what each opened menu offered.
TEST_F(StatusLogTest, AnOpenedMenuListsItsOptionsTopFirst)
{
    {
        auto log = StatusLog::Open(path);
        ASSERT_NE(log, nullptr);
        log->MenuOpened({ "Talk-to|<col=ffff00>Guard", "Walk here|", "Cancel|" });
        log->MenuOpened({});
    }
    EXPECT_EQ(Contents(), "menu 3\n"
                          "option Talk-to|<col=ffff00>Guard\n"
                          "option Walk here|\n"
                          "option Cancel|\n"
                          "menu 0\n");
}

TEST_F(StatusLogTest, AppendsAndRefusesAnUnopenablePath)
{
    for (int32_t status : {0, 1}) {
        auto log = StatusLog::Open(path);
        ASSERT_NE(log, nullptr);
        log->Exit(status);
    }
    EXPECT_EQ(Contents(), "exit 0\nexit 1\n");
    EXPECT_EQ(StatusLog::Open("/nonexistent-folder/status.log"), nullptr);
    EXPECT_EQ(StatusLog::Open(""), nullptr);
}

} // namespace
} // namespace hvn
