#include "handlers/OnceCallable.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace hvn;

TEST(OnceCallableTest, RunsOnceWithItsArgumentsThenDoesNothing)
{
    std::vector<std::string> calls;
    OnceCallable<int, const std::string&> once([&calls](int n, const std::string& text) {
        calls.push_back(std::to_string(n) + text);
    });
    EXPECT_TRUE(once.IsSet());
    EXPECT_TRUE(once(7, "a"));
    EXPECT_FALSE(once.IsSet());
    EXPECT_FALSE(once(8, "b"));
    EXPECT_EQ(calls, (std::vector<std::string> {"7a"}));

    OnceCallable<> empty;
    EXPECT_FALSE(empty());
}

// What runs may arm the holder again or call it again: the new callable stays for the next
// call, and the nested call finds the holder empty.
TEST(OnceCallableTest, ACallableMayRearmOrCallTheHolderWhileItRuns)
{
    OnceCallable<> once;
    int first = 0;
    int second = 0;
    bool nested = true;
    once.Set([&] {
        ++first;
        nested = once();
        once.Set([&] { ++second; });
    });
    EXPECT_TRUE(once());
    EXPECT_FALSE(nested);
    EXPECT_TRUE(once.IsSet());
    EXPECT_TRUE(once());
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1);
    EXPECT_FALSE(once.IsSet());
}
