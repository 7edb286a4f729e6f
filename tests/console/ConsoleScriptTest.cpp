#include "ConsoleTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace hvn {
namespace {

using test::ConsoleFixture;
using test::Text;

class ConsoleScriptTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = test::MakeTempDir();
        ASSERT_FALSE(dir.empty());
        f.console->RegisterCommand("say", [this](const StringList& tokens) {
            ran.push_back(tokens.IsEmpty() ? std::string() : Text(tokens[0]));
            ranAt.push_back(f.host.nowMs);
        });
    }

    std::string Write(const std::string& name, const std::string& content)
    {
        std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    void Enqueue(const std::string& line) { f.console->EnqueueLine(String(line.c_str()), String(), -1); }

    // Ticks every 20 ms of the fake frame clock until the queue is empty, at most `limit` ticks.
    void RunTicks(int limit)
    {
        for (int i = 0; i < limit && !f.console->PendingLines().empty(); ++i) {
            f.console->Tick();
            f.host.nowMs += 20;
        }
    }

    ConsoleFixture f;
    std::string dir;
    std::vector<std::string> ran;
    std::vector<uint64_t> ranAt;
};

TEST_F(ConsoleScriptTest, PausesWaitOnTheFrameClock)
{
    std::string path = Write("p.txt", "pause\nsay a\npause 2\nsay b\n");
    uint64_t start = f.host.nowMs;
    Enqueue("include " + path);
    RunTicks(1000);
    EXPECT_EQ(ran, (std::vector<std::string> {"a", "b"}));
    ASSERT_EQ(ranAt.size(), 2u);
    // The include takes one tick, the pause the next; the command runs on the first tick at or
    // after the pause's end.
    EXPECT_EQ(ranAt[0], start + 20 + 5000);
    EXPECT_EQ(ranAt[1], ranAt[0] + 20 + 2000);
    EXPECT_EQ(f.console->PauseUntil(), 0u);
}

TEST_F(ConsoleScriptTest, PauseArgumentsOutsideOneTo59DoNotWait)
{
    struct Case {
        const char* line;
        uint64_t wait;
    };
    const Case cases[] = {
        {"pause 59",      59000},
        {"pause 1",       1000},
        {"pause  \t7",    7000},
        {"pause 60",      0},
        {"pause 0",       0},
        {"pause x",       0},
        {"pause -3",      0},
    };
    for (const Case& c : cases) {
        Enqueue(c.line);
        Enqueue("say after");
        f.console->Tick();
        EXPECT_EQ(f.console->PauseUntil(), c.wait == 0 ? 0 : f.host.nowMs + c.wait) << c.line;
        f.host.nowMs += c.wait;
        RunTicks(10);
        EXPECT_TRUE(f.console->PendingLines().empty()) << c.line;
    }
    EXPECT_EQ(ran.size(), std::size(cases));
    // Keywords are case-sensitive: PAUSE is an ordinary, unknown command.
    Enqueue("PAUSE");
    RunTicks(2);
    EXPECT_EQ(f.LineTexts().back(), "Unknown developer command: PAUSE");
}

TEST_F(ConsoleScriptTest, IncludesRunBeforeTheRestAndFindBareNamesInTheLastDirectory)
{
    // inner.txt is named without a folder: it is found beside outer.txt.
    std::string outer = Write("outer.txt", "say 1\r\n\r\n\t include inner.txt \r\nsay 3\r\n");
    Write("inner.txt", "  say 2a\n\n\nsay 2b");
    Enqueue("include " + outer);
    Enqueue("say typed");
    RunTicks(100);
    EXPECT_EQ(ran, (std::vector<std::string> {"1", "2a", "2b", "3", "typed"}));
    EXPECT_EQ(Text(f.console->LastIncludeDirectory()), dir);
    // The echo shows the trimmed line; an unknown script line names its file and line.
    std::vector<std::string> lines = f.LineTexts();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "say 2a"), lines.end());
}

TEST_F(ConsoleScriptTest, ScriptLinesCarryTheirFileAndNumberWithCrLfAsLf)
{
    std::string crlf = Write("crlf.txt", "say x\r\n\r\nbad one\r\n");
    std::string lf = Write("lf.txt", "say x\n\nbad one\n");
    for (const std::string& path : {crlf, lf}) {
        Enqueue("include " + path);
        RunTicks(10);
        EXPECT_EQ(f.LineTexts().back(), path + "(2): Unknown developer command: bad") << path;
    }
}

TEST_F(ConsoleScriptTest, BadIncludesReportOrAreSkipped)
{
    std::string empty = Write("empty.txt", "");
    std::string big = Write("big.txt", std::string(Console::kMaxScriptBytes + 1, 'a'));
    std::string folder = dir + "/sub";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    std::string fifo = dir + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string unreadable = Write("locked.txt", "say no\n");
    ASSERT_EQ(chmod(unreadable.c_str(), 0), 0);
    bool root = geteuid() == 0;

    struct Case {
        std::string name;
        std::string message; // empty: skipped without a line
    };
    const std::vector<Case> cases = {
        {dir + "/missing.txt", "Error reading " + dir + "/missing.txt: No such file or directory"},
        {folder,               "Error reading " + folder + ": Is a directory"},
        {fifo,                 "Error reading " + fifo + ": Invalid argument"},
        {unreadable,           root ? "" : "Error reading " + unreadable + ": Permission denied"},
        // Once a script was opened, a failing name is tried again in its folder, and the second
        // attempt's error is the one reported.
        {empty,                ""},
        {big,                  ""},
        {folder,               "Error reading " + folder + ": No such file or directory"},
    };
    for (const Case& c : cases) {
        size_t before = f.console->Lines().size();
        Enqueue("include " + c.name);
        Enqueue("say next");
        RunTicks(10);
        std::vector<std::string> lines = f.LineTexts();
        if (root && c.name == unreadable)
            continue; // root reads any file
        if (c.message.empty()) {
            // Only the echo of "say next" was added.
            EXPECT_EQ(lines.size(), before + 1) << c.name;
        } else {
            ASSERT_GE(lines.size(), 2u);
            EXPECT_EQ(lines[lines.size() - 2], c.message);
            EXPECT_EQ(f.LineLevels()[lines.size() - 2], 3);
        }
        EXPECT_EQ(ran.back(), "next") << "the queue goes on after " << c.name;
    }
    // "include" alone is no keyword.
    Enqueue("include");
    RunTicks(2);
    EXPECT_EQ(f.LineTexts().back(), "Unknown developer command: include");
}

TEST_F(ConsoleScriptTest, AFileIncludingItselfStopsAtTheDepthLimit)
{
    std::string path = dir + "/self.txt";
    Write("self.txt", "say deeper\ninclude " + path + "\n");
    Enqueue("include " + path);
    RunTicks(1000);
    EXPECT_TRUE(f.console->PendingLines().empty());
    EXPECT_EQ(ran.size(), size_t(Console::kMaxIncludeDepth));
    EXPECT_EQ(f.LineTexts().back(), "Error reading " + path + ": includes nested too deeply");
}

TEST_F(ConsoleScriptTest, IncludedFilesAreNeverOpenedForWriting)
{
    // A read-only file refuses a read-write open. Root may write any ordinary file, but not a
    // read-only kernel attribute, which also reads shorter than its size and so is skipped
    // without a message when opened read-only.
    if (geteuid() == 0) {
        const std::string attribute = "/sys/devices/system/cpu/online";
        if (access(attribute.c_str(), R_OK) != 0)
            GTEST_SKIP() << "no read-only file that root cannot open for writing";
        size_t before = f.console->Lines().size();
        Enqueue("include " + attribute);
        RunTicks(2);
        EXPECT_EQ(f.console->Lines().size(), before) << f.LineTexts().back();
        return;
    }
    std::string path = Write("ro.txt", "say ro\n");
    ASSERT_EQ(chmod(path.c_str(), 0400), 0);
    Enqueue("include " + path);
    RunTicks(10);
    EXPECT_EQ(ran, (std::vector<std::string> {"ro"}));
}

TEST_F(ConsoleScriptTest, LinesTypedDuringAPauseWaitBehindTheScript)
{
    std::string path = Write("s.txt", "pause 1\nsay script\n");
    Enqueue("include " + path);
    RunTicks(3);
    Enqueue("say typed");
    EXPECT_EQ(f.console->PendingLines().size(), 2u);
    f.host.nowMs += 1000;
    RunTicks(10);
    EXPECT_EQ(ran, (std::vector<std::string> {"script", "typed"}));
}

} // namespace
} // namespace hvn
