/*
 * Tests the command history in two layers. The first tests drive a CommandHistory and a LineEditor
 * directly, stepping to older and newer lines that match what was typed. The store tests submit
 * lines through a whole Console, let it save, and then read the SQLite file or start a second
 * console on the same folder.
 */
#include "console/CommandHistory.h"

#include "ConsoleTestSupport.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

using test::Text;

// The last argument becomes Line(0), the newest. A repeated text leaves only one entry.
CommandHistory Make(std::initializer_list<const char*> oldestFirst)
{
    CommandHistory history;
    for (const char* line : oldestFirst)
        history.Add(line);
    return history;
}

TEST(CommandHistory, PrefixSearchIgnoresCaseAndDownPastTheNewestMatchRestoresTheTypedLine)
{
    CommandHistory history = Make({"set b 2", "help", "Set a 1", "cls"});
    LineEditor edit;
    edit.SetText("SET");
    edit.cursor = 3;
    // Skips "cls", which does not start with "SET", and stops at "Set a 1". The match length stays
    // 3, the typed part, so the next step still searches for "SET" and not for the line now shown.
    history.Older(edit);
    EXPECT_EQ(Text(edit.text), "Set a 1");
    EXPECT_EQ(edit.cursor, 7);
    EXPECT_EQ(history.matchLength, 3);
    history.Older(edit);
    EXPECT_EQ(Text(edit.text), "set b 2");
    history.Older(edit);
    EXPECT_EQ(Text(edit.text), "set b 2") << "no older match: nothing changes";
    history.Newer(edit);
    EXPECT_EQ(Text(edit.text), "Set a 1");
    // There is no newer match left, so the typed text returns with its own capitals and cursor,
    // and index -1 marks that browsing is over.
    history.Newer(edit);
    EXPECT_EQ(Text(edit.text), "SET");
    EXPECT_EQ(edit.cursor, 3);
    EXPECT_EQ(history.index, -1);
}

TEST(CommandHistory, UpWithAnEmptyLineStepsThroughEveryLineAndStopsAtTheOldest)
{
    CommandHistory history = Make({"a", "b", "c"});
    LineEditor edit;
    std::vector<std::string> shown;
    // Four steps over three lines: the last one finds nothing older and keeps "a".
    for (int i = 0; i < 4; ++i) {
        history.Older(edit);
        shown.push_back(Text(edit.text));
    }
    EXPECT_EQ(shown, (std::vector<std::string> {"c", "b", "a", "a"}));
    EXPECT_EQ(history.matchLength, 0);
}

TEST(CommandHistory, NoMatchLeavesTheEditLineAndCursorAlone)
{
    CommandHistory history = Make({"alpha", "beta"});
    LineEditor edit;
    edit.SetText("zz top");
    edit.cursor = 2;
    history.Older(edit);
    EXPECT_EQ(Text(edit.text), "zz top");
    EXPECT_EQ(edit.cursor, 2);
    EXPECT_EQ(history.index, -1);
    // With no lines at all, an empty line stays as it is too.
    CommandHistory none;
    LineEditor empty;
    none.Older(empty);
    none.Older(empty);
    EXPECT_TRUE(empty.text.IsEmpty());
    EXPECT_EQ(none.index, -1);
}

TEST(CommandHistory, EscapeRestoresTheTypedLineWhileBrowsingAndClearsOtherwise)
{
    CommandHistory history = Make({"one", "two"});
    LineEditor edit;
    edit.SetText("t");
    edit.cursor = 1;
    history.Older(edit);
    EXPECT_EQ(Text(edit.text), "two");
    // The first Cancel ends browsing and brings back "t". The second finds index -1 and empties
    // the line.
    history.Cancel(edit);
    EXPECT_EQ(Text(edit.text), "t");
    EXPECT_EQ(history.index, -1);
    history.Cancel(edit);
    EXPECT_TRUE(edit.text.IsEmpty());
}

TEST(CommandHistory, AddingAKnownLineMovesItToTheNewestPlace)
{
    CommandHistory history = Make({"a", "b", "c", "a"});
    ASSERT_EQ(history.Count(), 3);
    EXPECT_EQ(Text(history.Line(0)), "a");
    EXPECT_EQ(Text(history.Line(1)), "c");
    EXPECT_EQ(Text(history.Line(2)), "b");
}

class HistoryStoreTest : public ::testing::Test {
protected:
    // The wait limit is shared by all stores in the process, so TearDown puts the default back for
    // the tests that follow.
    void SetUp() override { SettingsStore::SetWaitLimit(std::chrono::seconds(60)); }
    void TearDown() override { SettingsStore::SetWaitLimit(SettingsStore::kDefaultWaitLimit); }

    std::string folder = test::UniqueName("history");
    test::FakeConsoleHost host;
    InputDispatcher dispatcher;

    // Consoles built with the same folder share this file, which is how the second console finds
    // the first one's lines.
    std::string StorePath() const { return test::TestHome() + "/Halvern/" + folder + "/Settings.qcache"; }
};

TEST_F(HistoryStoreTest, HundredNewestOrdinaryLinesSurviveARestartWithoutSensitiveOnes)
{
    (void)test::TestHome();
    {
        Console console(host, dispatcher, folder);
        // Waits for the load before adding lines, so that loading and submitting cannot overlap.
        console.HistoryStore().WaitLoaded();
        console.RegisterSensitiveCommand("login", [](const StringList&) {}, 0);
        console.ToggleVisible();
        // 150 lines; every 15th, from line 7 on, takes credentials.
        for (int i = 0; i < 150; ++i) {
            std::string line = i % 15 == 7 ? (i % 2 ? "login pw" : "dl user pw") + std::to_string(i)
                                           : "cmd " + std::to_string(i);
            console.EditLine().SetText(line.c_str());
            console.SubmitLine(nullptr, -1);
        }
        // Memory keeps all 150, including the ten with credentials (7, 22, up to 142). The filter
        // and the limit of 100 apply to saving.
        EXPECT_EQ(console.History().Count(), 150);
        console.ToggleVisible(); // hiding writes the changed history
        EXPECT_FALSE(console.IsHistoryDirty());
    }
    EXPECT_EQ(test::SqliteQuery(StorePath(), "SELECT COUNT(*) FROM console;"), "100");
    EXPECT_EQ(test::SqliteQuery(StorePath(), "SELECT DATA FROM console WHERE KEY='0';"), "cmd 149");
    EXPECT_EQ(test::SqliteQuery(StorePath(), "SELECT DATA FROM console WHERE KEY='99';"), "cmd 43");
    EXPECT_EQ(test::SqliteQuery(StorePath(), "SELECT COUNT(*) FROM console WHERE DATA LIKE '%pw%';"), "0");

    Console reloaded(host, dispatcher, folder);
    reloaded.HistoryStore().WaitLoaded();
    ASSERT_EQ(reloaded.History().Count(), 100);
    EXPECT_EQ(Text(reloaded.History().Line(0)), "cmd 149");
    EXPECT_EQ(Text(reloaded.History().Line(99)), "cmd 43");
    EXPECT_FALSE(reloaded.IsHistoryDirty()) << "loading is no change";
}

TEST_F(HistoryStoreTest, DestroyingAConsoleWithAChangedHistorySavesIt)
{
    (void)test::TestHome();
    {
        Console console(host, dispatcher, folder);
        console.HistoryStore().WaitLoaded();
        // The console is never shown or hidden here, so the end of the block is what makes it
        // save.
        console.EditLine().SetText("kept");
        console.SubmitLine(nullptr, -1);
    }
    EXPECT_EQ(test::SqliteQuery(StorePath(), "SELECT DATA FROM console WHERE KEY='0';"), "kept");
}

} // namespace
} // namespace hvn
