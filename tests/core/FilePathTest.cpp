/*
 * Runs tables of inputs and expected texts through the functions that join a folder with a name
 * and split a path again. Both kinds of slash count as separators, and the splitting functions
 * also cut at a colon. The separator at the cut is dropped, so "c:file" splits into "c" and "file"
 * and joining the two does not bring the colon back.
 */
#include "core/FilePath.h"

#include <gtest/gtest.h>

#include <string>

namespace hvn {
namespace {

TEST(FilePathTest, PathJoin)
{
    struct Case {
        const char* directory;
        const char* name;
        const char* joined;
    };
    // A slash is added only when the folder is not empty and does not already end in a separator;
    // an existing backslash is kept as it is.
    const Case cases[] = {
        {"",          "name",  "name"},
        {"a/",        "b",     "a/b"},
        {"a",         "b",     "a/b"},
        {"a\\",       "b",     "a\\b"},
        {"/home/u",   "x.txt", "/home/u/x.txt"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(PathJoin(c.directory, c.name).CStr(), c.joined) << c.directory << " + " << c.name;
}

TEST(FilePathTest, ParentPath)
{
    struct Case {
        const char* path;
        const char* parent;
    };
    // The cut is at the last separator, so a trailing slash costs only itself, and "/home" gives
    // an empty parent rather than "/".
    const Case cases[] = {
        {"/home/user/x", "/home/user"},
        {"a/b/",         "a/b"},
        {"a/b/c",        "a/b"},
        {"/home",        ""},
        {"x",            ""},
        {"/",            ""},
        {"",             ""},
        {"c:file",       "c"},
        {"a\\b",         "a"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(ParentPath(c.path).CStr(), c.parent) << "'" << c.path << "'";
        EXPECT_STREQ(PathParentDirectory(c.path).CStr(), c.parent) << "'" << c.path << "'";
    }
}

TEST(FilePathTest, PathFileName)
{
    struct Case {
        const char* path;
        const char* name;
    };
    const Case cases[] = {
        {"a/b/c.txt", "c.txt"},
        {"c:file",    "file"},
        {"a/b/",      ""},
        {"plain",     "plain"},
        {"a\\b",      "b"},
        {"/home",     "home"},
        {"",          ""},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(PathFileName(c.path).CStr(), c.name) << "'" << c.path << "'";
}

TEST(FilePathTest, AppendPath)
{
    struct Case {
        const char* path;
        const char* name;
        const char* result;
    };
    const Case cases[] = {
        {"",    "name", "name"},
        {"a",   "b",    "a/b"},
        {"a/",  "b",    "a/b"},
        {"a\\", "b",    "a\\b"},
    };
    for (const Case& c : cases) {
        FilePath path = c.path;
        AppendPath(path, c.name);
        EXPECT_STREQ(path.CStr(), c.result);
    }
    // The name points into the path being changed, and an empty name on an empty path must not
    // leave a lone slash.
    FilePath empty;
    AppendPath(empty, empty.CStr());
    EXPECT_STREQ(empty.CStr(), "");
}

TEST(FilePathTest, LongPathsSpillOutOfTheInlineRoom)
{
    std::string longName(400, 'n');
    FilePath joined = PathJoin("/tmp", longName.c_str());
    // Four characters of "/tmp", one added slash, then the 400 of the name.
    EXPECT_EQ(joined.Length(), 5u + 400u);
    EXPECT_STREQ(PathFileName(joined).CStr(), longName.c_str());
}

} // namespace
} // namespace hvn
