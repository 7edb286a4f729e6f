/*
 * Drives the file and folder functions against real file systems and checks their results together
 * with the error numbers they hand back. A test prepares its input in a ScratchFolder with plain
 * streams and system calls, runs the function in question, then looks at the disk again through
 * ReadAll, stat or EntryCount. The scratch folder goes away when the test's scope ends, so tests
 * do not see each other's files. The two renames across file systems need /tmp and /dev/shm on
 * different devices and are skipped otherwise.
 */
#include "core/File.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace hvn {
namespace {

// A file that cannot be opened reads as an empty string, so comparing with non-empty text also
// proves that the file exists.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The stream is flushed and closed on return, so the next call sees the whole text. A failed write
// is not reported, and the parent folder must already exist.
void WriteAll(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// A fresh folder under a base folder, removed with everything in it at the end.
struct ScratchFolder {
    // Empty when the folder could not be made; the destructor then removes nothing.
    std::string path;

    explicit ScratchFolder(const char* base = "/tmp")
    {
        // mkdtemp overwrites the six X characters in place, so it needs a writable string, which
        // then holds the real name.
        std::string pattern = std::string(base) + "/kiln-file-test-XXXXXX";
        path = mkdtemp(pattern.data()) ? pattern : "";
    }
    ~ScratchFolder()
    {
        if (!path.empty()) {
            // RemoveTree empties the folder but keeps the folder itself, so rmdir has to follow
            // it.
            int error = 0;
            (void)RemoveTree(path.c_str(), &error);
            rmdir(path.c_str());
        }
    }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
    // Counts direct entries without "." and ".."; a folder that cannot be opened counts as 0.
    size_t EntryCount() const
    {
        size_t count = 0;
        if (DIR* directory = opendir(path.c_str())) {
            while (dirent* entry = readdir(directory))
                count += std::string(entry->d_name) != "." && std::string(entry->d_name) != "..";
            closedir(directory);
        }
        return count;
    }
};

// Also false when either path cannot be examined, in which case the rename tests go on instead of
// being skipped.
bool SameFileSystem(const char* a, const char* b)
{
    struct stat first, second;
    return stat(a, &first) == 0 && stat(b, &second) == 0 && first.st_dev == second.st_dev;
}

TEST(FileTest, OpenReadAndCloseTwice)
{
    ScratchFolder folder;
    ASSERT_FALSE(folder.path.empty());
    WriteAll(folder / "data", "abcdef");

    File file((folder / "data").c_str());
    // Starts at a value that success does not give, so the check for 0 proves that Open wrote it.
    // The same trick is used with 99 below and with -1 in other tests.
    int openError = -1;
    ASSERT_TRUE(file.Open(O_RDONLY, &openError));
    EXPECT_EQ(openError, 0);
    char buffer[4];
    uint32_t error = 99;
    EXPECT_EQ(file.Read(buffer, 4, &error), 4u);
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    // Six bytes read through a four-byte buffer come as 4, then 2, then 0. A short count is not an
    // error.
    EXPECT_EQ(file.Read(buffer, 4, &error), 2u);
    EXPECT_EQ(file.Read(buffer, 4, &error), 0u) << "end of file";
    EXPECT_EQ(error, 0u);
    EXPECT_TRUE(file.Close());
    EXPECT_FALSE(file.Close()) << "a second close does nothing";
    // The count is 0 as at the end of the file; only the error number tells a closed file from an
    // exhausted one.
    EXPECT_EQ(file.Read(buffer, 4, &error), 0u);
    EXPECT_EQ(error, uint32_t(EBADF));
}

TEST(FileTest, OpenFailuresGiveTheErrorNumber)
{
    ScratchFolder folder;
    File missing((folder / "missing").c_str());
    int error = 0;
    EXPECT_FALSE(missing.Open(O_RDONLY, &error));
    EXPECT_EQ(error, ENOENT);
    File unnamed;
    EXPECT_FALSE(unnamed.Open(O_RDONLY, &error));
    EXPECT_NE(error, 0);
    File created((folder / "new").c_str());
    ASSERT_TRUE(created.Open(O_WRONLY | O_CREAT, nullptr));
    struct stat info;
    ASSERT_EQ(stat((folder / "new").c_str(), &info), 0);
    // Open was given no mode, so a new file is open to its owner alone. The mask drops the file
    // type bits from st_mode.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(FileTest, ExistenceAndKinds)
{
    ScratchFolder folder;
    WriteAll(folder / "file", "x");
    EXPECT_TRUE(FileExists((folder / "file").c_str()));
    EXPECT_TRUE(IsRegularFile((folder / "file").c_str()));
    EXPECT_FALSE(IsDirectory((folder / "file").c_str()));
    EXPECT_TRUE(IsDirectory(folder.path.c_str()));
    EXPECT_FALSE(IsRegularFile(folder.path.c_str()));
    EXPECT_FALSE(FileExists((folder / "missing").c_str()));
    EXPECT_FALSE(IsDirectory((folder / "missing").c_str()));
}

TEST(FileTest, CopyRespectsOverwrite)
{
    ScratchFolder folder;
    // Larger than a few kilobytes, so a copy that stopped after one small block would show.
    WriteAll(folder / "source", std::string(40000, 's'));
    WriteAll(folder / "destination", "old contents that are longer than nothing");
    // A refused copy must leave the old contents untouched, not merely return false.
    EXPECT_FALSE(File::Copy((folder / "source").c_str(), (folder / "destination").c_str(), false));
    EXPECT_EQ(ReadAll(folder / "destination"), "old contents that are longer than nothing");
    EXPECT_TRUE(File::Copy((folder / "source").c_str(), (folder / "destination").c_str(), true));
    EXPECT_EQ(ReadAll(folder / "destination"), std::string(40000, 's'));
    EXPECT_FALSE(File::Copy((folder / "missing").c_str(), (folder / "other").c_str(), true));
}

TEST(FileTest, RenameWithinAFileSystem)
{
    ScratchFolder folder;
    WriteAll(folder / "a", "payload");
    int error = -1;
    EXPECT_TRUE(File::Rename((folder / "a").c_str(), (folder / "b").c_str(), &error));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(ReadAll(folder / "b"), "payload");
    EXPECT_FALSE(FileExists((folder / "a").c_str()));
    // The first rename has moved "a" away, so the same source is now missing.
    EXPECT_FALSE(File::Rename((folder / "a").c_str(), (folder / "c").c_str(), &error));
    EXPECT_EQ(error, ENOENT);
}

// The system's rename cannot cross file systems, so File::Rename has to copy the data, carry the
// mode over, replace the old destination and only then lose the source.
TEST(FileTest, RenameAcrossFileSystemsCopiesAndRemovesTheSource)
{
    if (SameFileSystem("/tmp", "/dev/shm"))
        GTEST_SKIP() << "/tmp and /dev/shm share a file system here";
    ScratchFolder source("/tmp");
    ScratchFolder destination("/dev/shm");
    ASSERT_FALSE(source.path.empty());
    ASSERT_FALSE(destination.path.empty());
    std::string payload(100000, 'p');
    WriteAll(source / "data", payload);
    // 0640 differs from the 0600 that Open gives to new files, so the mode check below fails if
    // the copy does not take over the source's mode.
    chmod((source / "data").c_str(), 0640);
    WriteAll(destination / "data", "old");

    int error = -1;
    EXPECT_TRUE(File::Rename((source / "data").c_str(), (destination / "data").c_str(), &error));
    EXPECT_EQ(error, 0);
    EXPECT_EQ(ReadAll(destination / "data"), payload);
    EXPECT_FALSE(FileExists((source / "data").c_str()));
    struct stat info;
    ASSERT_EQ(stat((destination / "data").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(destination.EntryCount(), 1u) << "no temporary file is left behind";
}

TEST(FileTest, FailedRenameAcrossFileSystemsKeepsTheOldDestination)
{
    if (SameFileSystem("/tmp", "/dev/shm"))
        GTEST_SKIP() << "/tmp and /dev/shm share a file system here";
    ScratchFolder source("/tmp");
    ScratchFolder destination("/dev/shm");
    // A folder can be opened but not read as a file, so the copy fails after the destination
    // side has been opened.
    ASSERT_EQ(mkdir((source / "folder").c_str(), 0755), 0);
    WriteAll(destination / "data", "old destination");

    int error = 0;
    EXPECT_FALSE(File::Rename((source / "folder").c_str(), (destination / "data").c_str(), &error));
    // Reading a folder as a file fails with EISDIR, and that first cause must reach the caller,
    // not an error from the cleanup after it.
    EXPECT_EQ(error, EISDIR);
    EXPECT_EQ(ReadAll(destination / "data"), "old destination");
    EXPECT_EQ(destination.EntryCount(), 1u) << "the temporary file is removed";
    EXPECT_TRUE(IsDirectory((source / "folder").c_str()));
}

TEST(FileTest, RemoveRegularOnlyRemovesFiles)
{
    ScratchFolder folder;
    WriteAll(folder / "file", "x");
    mkdir((folder / "sub").c_str(), 0755);
    int error = -1;
    EXPECT_TRUE(File::RemoveRegular((folder / "file").c_str(), &error));
    EXPECT_EQ(error, 0);
    EXPECT_FALSE(File::RemoveRegular((folder / "file").c_str(), &error));
    EXPECT_EQ(error, ENOENT);
    // A folder is reported with ENOENT just like a missing path, so callers cannot tell the two
    // apart by the error number.
    EXPECT_FALSE(File::RemoveRegular((folder / "sub").c_str(), &error));
    EXPECT_EQ(error, ENOENT);
    EXPECT_TRUE(IsDirectory((folder / "sub").c_str()));
}

TEST(FileTest, RemoveEmptyDirectory)
{
    ScratchFolder folder;
    mkdir((folder / "empty").c_str(), 0755);
    mkdir((folder / "full").c_str(), 0755);
    WriteAll(folder / "full/x", "x");
    WriteAll(folder / "file", "x");
    struct Case {
        const char* name;
        bool removed;
        int error;
    };
    // A missing path gives ENOTDIR here, the same as a regular file, whereas RemoveRegular gives
    // ENOENT for it.
    const Case cases[] = {
        {"empty",   true,  0},
        {"full",    false, ENOTEMPTY},
        {"file",    false, ENOTDIR},
        {"missing", false, ENOTDIR},
    };
    for (const Case& c : cases) {
        int error = -1;
        EXPECT_EQ(RemoveEmptyDirectory((folder / c.name).c_str(), &error), c.removed) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
}

TEST(FileTest, RemoveTreeEmptiesNestedFoldersAndKeepsTheTop)
{
    ScratchFolder folder;
    mkdir((folder / "top").c_str(), 0755);
    mkdir((folder / "top/a").c_str(), 0755);
    mkdir((folder / "top/a/b").c_str(), 0755);
    WriteAll(folder / "top/a/b/deep", "x");
    WriteAll(folder / "top/file", "x");
    WriteAll(folder / "outside", "kept");
    // The link's target lies outside the tree, so following the link instead of unlinking it would
    // damage a file the caller never named.
    symlink((folder / "outside").c_str(), (folder / "top/link").c_str());

    int error = -1;
    EXPECT_TRUE(RemoveTree((folder / "top").c_str(), &error));
    EXPECT_EQ(error, 0);
    EXPECT_TRUE(IsDirectory((folder / "top").c_str()));
    // This call succeeds only on an empty folder, so it doubles as the check that nothing was left
    // inside.
    EXPECT_TRUE(RemoveEmptyDirectory((folder / "top").c_str(), &error)) << "the top folder is left empty";
    EXPECT_EQ(ReadAll(folder / "outside"), "kept") << "a link is removed, not followed";
}

TEST(FileTest, RemoveTreeReportsFailure)
{
    ScratchFolder folder;
    int error = 0;
    // Unlike RemoveEmptyDirectory, RemoveTree does tell a missing path (ENOENT) from one that is
    // not a folder (ENOTDIR).
    EXPECT_FALSE(RemoveTree((folder / "missing").c_str(), &error));
    EXPECT_EQ(error, ENOENT);
    WriteAll(folder / "file", "x");
    EXPECT_FALSE(RemoveTree((folder / "file").c_str(), &error));
    EXPECT_EQ(error, ENOTDIR);
}

TEST(FileTest, CreateDirectoryWithParentsMakesEveryMissingFolder)
{
    ScratchFolder folder;
    // None of the three levels exists yet, so the parents have to be made from the top down.
    std::string deep = folder / "a/b/c";
    EXPECT_TRUE(CreateDirectoryWithParents(deep.c_str()));
    EXPECT_TRUE(IsDirectory((folder / "a").c_str()));
    EXPECT_TRUE(IsDirectory((folder / "a/b").c_str()));
    EXPECT_TRUE(IsDirectory(deep.c_str()));
    EXPECT_TRUE(CreateDirectoryWithParents(deep.c_str())) << "an existing folder is fine";
    EXPECT_TRUE(EnsureDirectory((folder / "a/b/d").c_str()));
    EXPECT_TRUE(IsDirectory((folder / "a/b/d").c_str()));

    WriteAll(folder / "blocker", "x");
    // The parent exists but is a regular file, so no folder can be made below it.
    EXPECT_FALSE(CreateDirectoryWithParents((folder / "blocker/sub").c_str()));
    EXPECT_FALSE(CreateDirectoryWithParents("no-parent-here")) << "a path without a parent is not created";
}

} // namespace
} // namespace hvn
