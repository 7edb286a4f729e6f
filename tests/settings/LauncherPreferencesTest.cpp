/*
 * Feeds preference files to the parser byte for byte and checks which folders it takes from them,
 * then checks how a folder change reaches listeners. The parser changes the two strings it is
 * given, so a row that expects "default" proves that the value was left alone. The folder test
 * works on state shared through UserPaths, so it needs Init first and has to put the old folders
 * back at the end.
 */
#include "storage/LauncherPreferences.h"
#include "storage/UserPaths.h"

#include "SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

namespace hvn {
namespace {

TEST(LauncherPreferencesTest, LinesAreReadAsTheLauncherWritesThem)
{
    const std::string dir = test::MakeTempDir();
    const std::string other = test::MakeTempDir();
    // With "x=" in front the line is 1102 bytes: one read takes 1024 and leaves 78 letters without
    // '=', which are skipped.
    const std::string padded(1100, 'p');
    // The long rows sit exactly on the 1024-byte edge. 1023 letters and a line feed fill one read;
    // 1024 letters push "cache_folder=" to the start of the next, where it counts as a key; 1023
    // letters and a CR leave the LF to begin the next read.
    struct Case {
        const char* name;
        std::string file;
        std::string cache; // expected; "default" keeps the folder as it was
        std::string user;
    } cases[] = {
        { "LF line",                "cache_folder=" + dir + "\n",                              dir,       "default" },
        { "CR LF line",             "cache_folder=" + dir + "\r\n",                            dir,       "default" },
        { "CR-only lines",          "cache_folder=" + dir + "\ruser_folder=" + other + "\r",   dir,       other },
        { "no line end",            "user_folder=" + dir,                                      "default", dir },
        { "blank after the path",   "cache_folder=" + dir + " \n",                             "default", "default" },
        { "blank first line",       "\ncache_folder=" + dir + "\n",                            "default", "default" },
        { "lines after a blank",    "user_folder=" + dir + "\n\ncache_folder=" + dir + "\n",   "default", dir },
        { "other case of key",      "Cache_Folder=" + dir + "\n",                              "default", "default" },
        { "missing folder",         "cache_folder=" + dir + "/nope\n",                         "default", "default" },
        { "later line wins",        "user_folder=" + dir + "\nuser_folder=" + other + "\n",    "default", other },
        { "value holding '='",      "cache_folder=" + dir + "=x\nuser_folder=" + other + "\n", "default", other },
        { "line without '='",       "cache_folder\nuser_folder=" + other + "\n",               "default", other },
        // A line longer than 1024 bytes is taken as several lines; the rest of it is no key.
        { "long line",              "x=" + padded + "\nuser_folder=" + dir + "\n",             "default", dir },
        { "long line ending in key", std::string(1024 - 1, 'y') + "\ncache_folder=" + dir + "\n", dir,   "default" },
        { "long line split at key", std::string(1024, 'z') + "cache_folder=" + dir + "\n",      dir,       "default" },
        // A CR LF split by the 1024-byte reads is still one line end, not a blank line.
        { "CR LF across a read",    std::string(1023, 'w') + "\r\nuser_folder=" + dir + "\n",  "default", dir },
    };
    for (const Case& c : cases) {
        std::string path = dir + "/preferences.cfg";
        // Binary mode keeps the CR and LF bytes as written, and the temporary stream closes at the
        // end of the statement, so the file is complete before Apply reads it.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.file;
        std::string cache = "default";
        std::string user = "default";
        LauncherPreferences::Apply(path, cache, user);
        EXPECT_EQ(cache, c.cache) << c.name;
        EXPECT_EQ(user, c.user) << c.name;
    }
    std::string cache = "default";
    std::string user = "default";
    LauncherPreferences::Apply(dir + "/absent.cfg", cache, user);
    EXPECT_EQ(cache + user, "defaultdefault");
}

// Notes each call with its old and new folder, so one comparison checks number, order and
// arguments.
class RecordingListener final : public FolderListener {
public:
    std::vector<std::string> calls;
    void OnCacheFolderChanged(const std::string& from, const std::string& to) override { calls.push_back("cache " + from + " -> " + to); }
    void OnUserFolderChanged(const std::string& from, const std::string& to) override { calls.push_back("user " + from + " -> " + to); }
};

TEST(UserPathsTest, SetFoldersTellsListenersOnlyAboutFoldersThatChanged)
{
    (void)test::TestHome();
    ASSERT_EQ(UserPaths::Init(), UserPaths::InitStatus::Ready);
    const std::string cache = UserPaths::GetCacheFolder();
    const std::string user = UserPaths::GetUserFolder();
    // Two levels of this path do not exist yet, so SetFolders has to create both.
    const std::string moved = test::MakeTempDir() + "/new/user";

    RecordingListener listener;
    UserPaths::AddListener(&listener);
    // The cache folder is passed unchanged and must cause no call.
    UserPaths::SetFolders(cache, moved);
    EXPECT_EQ(listener.calls, (std::vector<std::string> { "user " + user + " -> " + moved }));
    EXPECT_TRUE(test::Exists(moved));
    EXPECT_EQ(UserPaths::GetUserFolder(), moved);
    // Removed before it goes out of scope, since its address was registered. The restoring call
    // that follows also shows that a removed listener hears nothing.
    UserPaths::RemoveListener(&listener);
    UserPaths::SetFolders(cache, user);
    EXPECT_EQ(listener.calls.size(), 1u);
}

} // namespace
} // namespace hvn
