#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace hvn::test {

TEST(TreePathsTest, PathsAreCompletedUnderTheirTree)
{
    struct Case {
        const char* (*complete)(const char*);
        const char* relative;
        std::string expected;
    };
    const std::vector<Case> cases = {
        { SourcePath, "", SourceDir() },
        { SourcePath, nullptr, SourceDir() },
        { SourcePath, "tools/lock_holder.py", SourceDir() + "/tools/lock_holder.py" },
        { BinaryPath, "", BinaryDir() },
        { BinaryPath, "tests/core", BinaryDir() + "/tests/core" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.relative == nullptr ? "(null)" : c.relative);
        EXPECT_EQ(std::string(c.complete(c.relative)), c.expected);
    }
    // The trees are real: this file lies in the one, this program in the other.
    EXPECT_TRUE(std::filesystem::is_regular_file(SourcePath("tests/core/TreePathsTest.cpp")));
    EXPECT_TRUE(std::filesystem::is_regular_file(BinaryPath("tests/core/kiln_core_tests")));
}

TEST(TreePathsTest, ACompletedPathOutlivesLaterOnes)
{
    // Callers keep the pointer (a fixture folder's macro stands for it), so it must stay valid
    // however many other paths are completed after it.
    const char* first = BinaryPath("tests/core/first");
    const std::string expected = BinaryDir() + "/tests/core/first";
    for (int i = 0; i < 2000; ++i) {
        BinaryPath(("tests/core/other-" + std::to_string(i)).c_str());
    }
    EXPECT_EQ(std::string(first), expected);
    EXPECT_EQ(BinaryPath("tests/core/first"), first);
}

} // namespace hvn::test
