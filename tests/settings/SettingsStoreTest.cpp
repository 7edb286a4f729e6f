#include "settings/SettingsStore.h"

#include "storage/FileSystemSqlStore.h"

#include "ChildProcess.h"
#include "SettingsTestSupport.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

namespace hvn {
namespace {

class SettingsStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        (void)test::TestHome();
        SettingsStore::SetWaitLimit(std::chrono::seconds(60));
    }
    void TearDown() override { SettingsStore::SetWaitLimit(SettingsStore::kDefaultWaitLimit); }

    std::string sub = test::UniqueName("game");

    std::string SettingsPath() const { return test::TestHome() + "/Halvern/" + sub + "/Settings.qcache"; }

    std::string Stored(const std::string& key) const
    {
        return test::SqliteQuery(SettingsPath(), "SELECT DATA FROM Config WHERE KEY='" + key + "';");
    }

    void Store(const std::string& key, const std::string& value)
    {
        SettingsStore store;
        store.Open(sub, 1, "Config");
        EXPECT_TRUE(store.SetBytes(key, value.data(), value.size()));
        store.Close(); // the last reference: the file store finishes its writes
    }
};

TEST_F(SettingsStoreTest, FreshProfileLoadsEmptyAndRunsTheCallbackOnce)
{
    int calls = 0;
    SettingsStore store;
    store.OpenWithCallback(sub, "console", [&](SettingsStore& loaded) {
        EXPECT_EQ(&loaded, &store);
        ++calls;
    });
    store.WaitLoaded();
    EXPECT_TRUE(store.IsLoaded());
    EXPECT_EQ(calls, 1);
    int32_t value = 77;
    EXPECT_FALSE(store.GetInt("0", value));
    EXPECT_EQ(value, 77);
    EXPECT_EQ(store.GetValueSize("0"), 0u);
}

// Rows written by another program: a key that reads like the end of the rows is only a key,
// an empty key is kept, and a key is cut at its first NUL. The callback runs once, after all.
TEST_F(SettingsStoreTest, RowsKeyedLikeTheEndMarkAreValuesAndTheCallbackRunsOnce)
{
    Store("seed", "1"); // makes the file with this client's layout
    ASSERT_EQ(test::SqliteQuery(SettingsPath(), "CREATE TABLE player(KEY STRING PRIMARY KEY UNIQUE, DATA TEXT);"
                                                "INSERT INTO player VALUES('--end--','early'),('after','1'),"
                                                "('',''),(CAST(X'6B00787878' AS TEXT),'cut');"),
              "");
    int calls = 0;
    size_t valuesAtCallback = 0;
    SettingsStore store;
    store.OpenWithCallback(sub, "player", [&](SettingsStore& loaded) {
        ++calls;
        valuesAtCallback = size_t(loaded.GetValueSize("after"));
    });
    store.WaitLoaded();
    ASSERT_TRUE(store.IsLoaded());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(valuesAtCallback, 1u) << "the callback ran before every row had arrived";
    const struct {
        const char* key;
        const char* value;
    } expected[] = {
        {"--end--", "early"},
        {"after", "1"},
        {"k", "cut"},
    };
    for (const auto& e : expected) {
        char buffer[16] = {};
        uint64_t length = sizeof buffer;
        EXPECT_TRUE(store.GetValue(buffer, length, e.key)) << e.key;
        EXPECT_STREQ(buffer, e.value) << e.key;
    }
    // The empty key's value is empty: the row is there, with nothing in it.
    char buffer[4] = {'z', 0, 0, 0};
    uint64_t length = sizeof buffer;
    EXPECT_TRUE(store.GetValue(buffer, length, ""));
    EXPECT_EQ(length, 0u);
    // Written again by this client, the empty key stays one row.
    EXPECT_TRUE(store.SetBytes("", "v", 1));
    EXPECT_TRUE(store.SetBytes("", "w", 1));
    store.Close();
    EXPECT_EQ(test::SqliteQuery(SettingsPath(), "SELECT count(*)||':'||max(DATA) FROM player WHERE KEY='' OR KEY IS NULL;"),
              "1:w");
}

TEST_F(SettingsStoreTest, ValuesSurviveARestartOfTheClient)
{
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        SettingsStore store;
        store.Open(sub, 1, "Config");
        bool ok = store.SetInt("Language", 6) && store.SetBytes("Name", "x\0y", 3) && store.SetInt("Volume", -5);
        store.Close();
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(status, 0);

    SettingsStore store;
    store.Open(sub, 1, "Config");
    int32_t language = 0;
    int32_t volume = 0;
    EXPECT_TRUE(store.GetInt("Language", language));
    EXPECT_EQ(language, 6);
    EXPECT_TRUE(store.GetInt("Volume", volume));
    EXPECT_EQ(volume, -5);
    // The file keeps text: a value read back ends at its first NUL byte.
    EXPECT_EQ(store.GetValueSize("Name"), 1u);
    EXPECT_EQ(Stored("Volume"), "-5");
    EXPECT_EQ(test::ModeOf(SettingsPath()), 0600u);
}

TEST_F(SettingsStoreTest, OnlyChangedValuesAreWrittenThrough)
{
    Store("Volume", "1");
    // Changed from outside while no client runs: the store loads 2.
    EXPECT_EQ(test::SqliteQuery(SettingsPath(), "UPDATE Config SET DATA='2' WHERE KEY='Volume';"), "");
    SettingsStore store;
    store.Open(sub, 1, "Config");
    store.WaitLoaded();
    // Changed from outside again; setting the loaded value must not write over it.
    EXPECT_EQ(test::SqliteQuery(SettingsPath(), "UPDATE Config SET DATA='3' WHERE KEY='Volume';"), "");
    EXPECT_TRUE(store.SetInt("Volume", 2));
    EXPECT_TRUE(store.SetInt("Other", 9));
    store.Close();
    EXPECT_EQ(Stored("Volume"), "3");
    EXPECT_EQ(Stored("Other"), "9");
}

TEST_F(SettingsStoreTest, ReadsConvertAndCopyAsDocumented)
{
    Store("Big", "4294967297");
    Store("Text", "abc");
    Store("Signed", " -12px");
    SettingsStore store;
    store.Open(sub, 1, "Config");
    struct IntCase {
        const char* key;
        bool found;
        int32_t value;
    } ints[] = {
        { "Big",    true,  1 },
        { "Text",   true,  0 },
        { "Signed", true,  -12 },
        { "None",   false, 55 },
    };
    for (const IntCase& c : ints) {
        int32_t value = 55;
        EXPECT_EQ(store.GetInt(c.key, value), c.found) << c.key;
        EXPECT_EQ(value, c.value) << c.key;
    }

    struct ValueCase {
        const char* key;
        uint64_t bufferSize;
        bool copied;
        uint64_t length;
    } values[] = {
        { "Text", 3, false, 3 }, // exactly the length: no room for the NUL
        { "Text", 4, true,  3 },
        { "None", 8, false, 0 },
    };
    for (const ValueCase& c : values) {
        char buffer[8] = { '#', '#', '#', '#', '#', '#', '#', '#' };
        uint64_t length = c.bufferSize;
        EXPECT_EQ(store.GetValue(buffer, length, c.key), c.copied) << c.key << c.bufferSize;
        EXPECT_EQ(length, c.length) << c.key << c.bufferSize;
        EXPECT_EQ(std::string(buffer, 4), c.copied ? std::string("abc\0", 4) : std::string("####")) << c.key;
    }
}

TEST_F(SettingsStoreTest, ValueSetAfterTheWaitRanOutIsNotUndoneByTheLateLoad)
{
    Store("Language", "3");
    Store("Volume", "40");
    // No wait at all: the store answers from memory before anything has arrived.
    SettingsStore::SetWaitLimit(std::chrono::milliseconds(0));
    SettingsStore store;
    store.Open(sub, 1, "Config");
    EXPECT_EQ(store.GetValueSize("Language"), 0u);
    EXPECT_FALSE(store.IsLoaded());
    EXPECT_TRUE(store.SetInt("Language", 5));

    ASSERT_TRUE(test::PumpUntil([] { FileSystemSqlStore::PumpAll(); }, [&] { return store.IsLoaded(); }));
    int32_t language = 0;
    int32_t volume = 0;
    EXPECT_TRUE(store.GetInt("Language", language));
    EXPECT_EQ(language, 5);
    EXPECT_TRUE(store.GetInt("Volume", volume));
    EXPECT_EQ(volume, 40);
    store.Close();
    EXPECT_EQ(Stored("Language"), "5");
}

TEST_F(SettingsStoreTest, ClosingOrDestroyingAStoreWhileItLoadsIsSafe)
{
    Store("Language", "3");
    // Another holder keeps the file store, so the detached load still runs and delivers.
    auto fileStore = FileSystemSqlStore::Acquire("Settings", 1, sub, true);
    int calls = 0;
    auto doomed = std::make_unique<SettingsStore>();
    doomed->OpenWithCallback(sub, "Config", [&](SettingsStore&) { ++calls; });
    doomed.reset();

    SettingsStore reopened;
    reopened.OpenWithCallback(sub, "Config", [&](SettingsStore&) { ++calls; });
    reopened.Close();
    reopened.OpenWithCallback(sub, "Config", [&](SettingsStore&) { calls += 100; });
    reopened.WaitLoaded();
    // Drain what the two detached loads left behind as well.
    bool done = false;
    FileSystemSqlRequest marker;
    marker.kind = FileSystemSqlRequest::Write;
    marker.key = "Marker/k";
    marker.onStored = [&](const std::string&) { done = true; };
    fileStore->QueueRequest(marker);
    ASSERT_TRUE(test::PumpUntil([] { FileSystemSqlStore::PumpAll(); }, [&] { return done; }));
    EXPECT_EQ(calls, 100);
    int32_t language = 0;
    EXPECT_TRUE(reopened.GetInt("Language", language));
    EXPECT_EQ(language, 3);
}

TEST_F(SettingsStoreTest, WaitEndsWhenTheFileStoreCannotServe)
{
    // A regular file where the game folder should be: the file store cannot make its folder.
    std::string blocked = test::UniqueName("blocked");
    ASSERT_EQ(system(("touch '" + UserPaths::GetUserFolder() + "/" + blocked + "'").c_str()), 0);
    SettingsStore store;
    store.Open(blocked + "/sub", 1, "Config");
    int32_t value = 0;
    EXPECT_FALSE(store.GetInt("Language", value));
    EXPECT_FALSE(store.IsLoaded());
    EXPECT_TRUE(store.SetInt("Language", 1));
    EXPECT_TRUE(store.GetInt("Language", value));
    EXPECT_EQ(value, 1);
}

TEST_F(SettingsStoreTest, StartupLanguageSelectsTheStoredLocale)
{
    struct Case {
        const char* stored; // nullptr: no value
        const char* language;
    } cases[] = {
        { nullptr, "en" },
        { "6",     "es-mx" },
        { "2",     "fr" },
        { "7",     "en" },
        { "-1",    "en" },
    };
    for (const Case& c : cases) {
        sub = test::UniqueName("language");
        if (c.stored != nullptr)
            Store("Language", c.stored);
        EXPECT_STREQ(ReadStartupLanguage(sub).languageCode, c.language) << (c.stored ? c.stored : "none");
    }
}


// The release reads "uid" before it closes: a store released right after it was opened has been
// served its rows first (a plain close would drop the load unseen), and what was written before
// the release is in the file afterwards.
TEST_F(SettingsStoreTest, DestroyLetsTheLoadFinishThenClosesAndKeepsWhatWasWritten)
{
    {
        SettingsStore earlier;
        earlier.Open(sub, 1, "player");
        EXPECT_TRUE(earlier.SetBytes("uid", "0123", 4));
    }
    int loaded = 0;
    uint64_t uidSize = 0;
    auto store = std::make_unique<SettingsStore>();
    store->OpenWithCallback(sub, "player", [&](SettingsStore& self) {
        ++loaded;
        uidSize = self.GetValueSize("uid");
    });
    SettingsStore::Destroy(store);
    EXPECT_EQ(store, nullptr);
    EXPECT_EQ(loaded, 1);
    EXPECT_EQ(uidSize, 4u);

    auto writer = std::make_unique<SettingsStore>();
    writer->Open(sub, 1, "player");
    EXPECT_TRUE(writer->SetBytes("colour", "7", 1));
    SettingsStore::Destroy(writer);
    EXPECT_EQ(test::SqliteQuery(SettingsPath(), "SELECT DATA FROM player WHERE KEY='colour';"), "7");

    std::unique_ptr<SettingsStore> empty;
    SettingsStore::Destroy(empty);
    EXPECT_EQ(empty, nullptr);
}

// Another process holds the file's exclusive lock, so the load cannot be served (the file store
// gives up only after its five-second busy wait). The release waits no longer than the wait
// limit: it returns while the load is still unanswered.
TEST_F(SettingsStoreTest, DestroyOfAStoreWhoseLoadNeverEndsWaitsNoLongerThanTheWaitLimit)
{
    {
        // The file must have the store's table: a table the file lacks is answered at once.
        SettingsStore earlier;
        earlier.Open(sub, 1, "player");
        EXPECT_TRUE(earlier.SetBytes("uid", "0123", 4));
    }
    // A second store keeps the file store and its thread, so the release does not join a thread
    // that is stuck in the lock.
    SettingsStore config;
    config.Open(sub, 1, "Config");
    config.WaitLoaded();
    ASSERT_TRUE(config.IsLoaded());
    test::ChildProcess holder({KILN_PYTHON3, KILN_LOCK_HOLDER, "database", SettingsPath()});
    ASSERT_EQ(holder.ReadLine(), "held");

    SettingsStore::SetWaitLimit(std::chrono::milliseconds(200));
    int loaded = 0;
    auto store = std::make_unique<SettingsStore>();
    store->OpenWithCallback(sub, "player", [&](SettingsStore&) { ++loaded; });
    SettingsStore::Destroy(store);
    EXPECT_EQ(store, nullptr);
    EXPECT_EQ(loaded, 0) << "the release waited for the file store to give up";
    EXPECT_EQ(holder.Finish(), 0);
}

} // namespace
} // namespace hvn
