/*
 * Starts separate client processes under one temporary HOME and checks how they divide instance
 * numbers, settings files and user folders between them. A test sends a client its steps and reads
 * the answers line by line, while a Python helper occupies lock offsets or reports their state
 * from a process of its own. The processes meet in the files below that HOME, so the order
 * matters: a client or holder must have answered that it holds its lock before the next one
 * starts.
 */
#include "ChildProcess.h"
#include "SettingsTestSupport.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

namespace hvn {
namespace {

using test::ChildProcess;

// Each test gets its own HOME, shared by the client stand-ins it starts.
class InstanceLockTest : public ::testing::Test {
protected:
    std::string home = test::MakeTempDir();
    // Built from home, as lockPath is, so home must stay declared first: members are initialised
    // in declaration order.
    std::string homeEntry = "HOME=" + home;
    std::string lockPath = home + "/Halvern/launcher/instance.lock";

    std::unique_ptr<ChildProcess> Client(std::vector<std::string> steps)
    {
        steps.insert(steps.begin(), KILN_SETTINGS_PROBE);
        return std::make_unique<ChildProcess>(steps, std::vector<std::string> { homeEntry });
    }

    // Takes count offsets starting at first, so Holder(0, 15) covers 0 to 14. It returns after the
    // helper has answered "held", so the offsets are taken before the caller starts a client. Keep
    // the returned pointer for as long as they must stay taken.
    std::unique_ptr<ChildProcess> Holder(int first, int count)
    {
        std::string folder = home + "/Halvern/launcher";
        // The helper may run before any client has created this folder.
        EXPECT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
        auto holder = std::make_unique<ChildProcess>(std::vector<std::string> {
            KILN_PYTHON3, KILN_LOCK_HOLDER, "hold", lockPath, std::to_string(first), std::to_string(count) });
        EXPECT_EQ(holder->ReadLine(), "held " + std::to_string(count));
        return holder;
    }

    // Gives one line per offset, in the order asked.
    std::string Check(const std::string& offsets)
    {
        return test::RunCommand(std::string(KILN_PYTHON3 " ") + KILN_LOCK_HOLDER + " check '" + lockPath + "' " + offsets);
    }
};

TEST_F(InstanceLockTest, TwoClientsGetInstancesZeroAndOneSeenFromOutside)
{
    auto first = Client({ "instance", "hold" });
    ASSERT_EQ(first->ReadLine(), "instance 0");
    ASSERT_EQ(first->ReadLine(), "holding");
    auto second = Client({ "instance", "hold" });
    ASSERT_EQ(second->ReadLine(), "instance 1");
    ASSERT_EQ(second->ReadLine(), "holding");
    // Offset 2 being free shows that a client locks its own number and not the whole range.
    EXPECT_EQ(Check("0 1 2"), "locked\nlocked\nfree\n");
    EXPECT_EQ(test::ModeOf(lockPath), 0600u);
    EXPECT_EQ(test::ModeOf(home + "/Halvern"), 0700u);
    EXPECT_EQ(test::ModeOf(home + "/Halvern/launcher"), 0700u);

    // The lock ends with the process: the number is free for the next client.
    EXPECT_EQ(first->Finish(), 0);
    EXPECT_EQ(Check("0 1"), "free\nlocked\n");
    // Offset 1 is still locked here, so getting 0 proves that the lowest free number is reused
    // instead of counting on to 2.
    auto third = Client({ "instance" });
    EXPECT_EQ(third->ReadLine(), "instance 0");
}

TEST_F(InstanceLockTest, SeventeenthClientGetsNoNumber)
{
    // Offsets 0 to 14 are taken, which leaves 15 as the last number to give out; after that the
    // answer is -1.
    auto holder = Holder(0, 15);
    auto sixteenth = Client({ "instance", "hold" });
    ASSERT_EQ(sixteenth->ReadLine(), "instance 15");
    ASSERT_EQ(sixteenth->ReadLine(), "holding");
    auto seventeenth = Client({ "instance" });
    EXPECT_EQ(seventeenth->ReadLine(), "instance -1");
}

TEST_F(InstanceLockTest, DisabledLockingIsInstanceZeroWithoutTouchingTheLockFile)
{
    auto holder = Holder(0, 1);
    // The holder had to create the file to lock it. Removing the name lets the last check tell
    // whether the client made it again.
    ASSERT_EQ(system(("rm -f '" + lockPath + "'").c_str()), 0);
    auto client = Client({ "disable", "instance" });
    EXPECT_EQ(client->ReadLine(), "instance 0");
    EXPECT_EQ(client->Finish(), 0);
    EXPECT_FALSE(test::Exists(lockPath));
}

TEST_F(InstanceLockTest, MissingHomeIsReportedAndWritesNothing)
{
    std::string cwd = test::MakeTempDir();
    // Running inside an empty folder makes a stray write to a relative path show up in the listing
    // below, and 2>&1 brings error messages into the searched output.
    std::string command = "cd '" + cwd + "' && env -u HOME " + KILN_SETTINGS_PROBE + " instance paths set sub k v get sub k 2>&1";
    std::string output = test::RunCommand(command);
    EXPECT_NE(output.find("HOME is not set"), std::string::npos) << output;
    EXPECT_NE(output.find("instance -1"), std::string::npos) << output;
    EXPECT_NE(output.find("absent"), std::string::npos) << output;
    EXPECT_EQ(test::RunCommand("ls -A '" + cwd + "'"), "");
}

TEST_F(InstanceLockTest, SecondInstanceStartsFromACopyOfTheFirstInstancesSettings)
{
    auto primary = Client({ "instance", "set", "Velmora", "Language", "2" });
    ASSERT_EQ(primary->ReadLine(), "instance 0");
    ASSERT_EQ(primary->ReadLine(), "stored");
    ASSERT_EQ(primary->Finish(), 0);

    // The first client must have finished by now, or offset 0 could not be taken. With 0 and 1
    // held, the next client becomes instance 2.
    auto holder = Holder(0, 2);
    auto second = Client({ "instance", "get", "Velmora", "Language", "set", "Velmora", "Language", "6" });
    EXPECT_EQ(second->ReadLine(), "instance 2");
    EXPECT_EQ(second->ReadLine(), "value 2");
    EXPECT_EQ(second->ReadLine(), "stored");
    EXPECT_EQ(second->Finish(), 0);

    std::string folder = home + "/Halvern/Velmora/";
    // The second client read 2 and stored 6, so the first file still holding 2 proves that it
    // wrote to a copy.
    EXPECT_EQ(test::SqliteQuery(folder + "Settings.qcache", "SELECT DATA FROM Config WHERE KEY='Language';"), "2");
    EXPECT_EQ(test::SqliteQuery(folder + "Settings-2.qcache", "SELECT DATA FROM Config WHERE KEY='Language';"), "6");
    EXPECT_EQ(test::ModeOf(folder + "Settings-2.qcache"), 0600u);
}

TEST_F(InstanceLockTest, UserFoldersFollowTheLauncherPreferences)
{
    std::string cacheElsewhere = test::MakeTempDir();
    struct Case {
        const char* name;
        std::string preferences; // empty: no file
        std::string cache;
        std::string user;
    } cases[] = {
        { "no file",      "",                                                  home + "/Halvern",  home + "/Halvern" },
        { "cache folder", "cache_folder=" + cacheElsewhere + "\r\n",           cacheElsewhere,     home + "/Halvern" },
        { "user folder",  "user_folder=" + cacheElsewhere + "\n",              home + "/Halvern",  cacheElsewhere },
    };
    for (const Case& c : cases) {
        std::string launcher = home + "/Halvern/launcher";
        // Removing the file left by the previous row keeps the rows independent.
        ASSERT_EQ(system(("mkdir -p '" + launcher + "' && rm -f '" + launcher + "/preferences.cfg'").c_str()), 0);
        if (!c.preferences.empty())
            std::ofstream(launcher + "/preferences.cfg") << c.preferences;
        auto client = Client({ "paths" });
        EXPECT_EQ(client->ReadLine(), "root " + home + "/Halvern") << c.name;
        EXPECT_EQ(client->ReadLine(), "cache " + c.cache) << c.name;
        EXPECT_EQ(client->ReadLine(), "user " + c.user) << c.name;
    }
}

} // namespace
} // namespace hvn
