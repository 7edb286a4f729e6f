/*
 * Checks the case-blind text comparison against a table of expected results, and checks that a
 * callback holding a weak pointer reaches its target only while a shared owner keeps that target
 * alive.
 */
#include "vars/TextCompare.h"

#include "core/HeapShared.h"
#include "vars/WeakCallback.h"

#include <gtest/gtest.h>

#include <cstring>

namespace hvn {
namespace {

TEST(TextCompareTest, ThreeWayIgnoringCase)
{
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    // The prefix pairs need the shorter text to sort first, and the results must be exactly -1, 0
    // or 1.
    const Case cases[] = {
        {"abc", "ABD", -1}, {"Abc", "abc", 0}, {"ab", "abc", -1}, {"abc", "ab", 1},
        {"", "", 0},        {"b", "A", 1},     {"\xE9", "a", 1}, // bytes compare unsigned
    };
    for (const Case& c : cases)
        EXPECT_EQ(CompareTextIgnoreCase(c.a, std::strlen(c.a), c.b, std::strlen(c.b)), c.expected) << c.a << " " << c.b;
}

struct Target {
    void OnWeakCallback(const WeakPtr<Target>&) { ++calls; }
    int calls = 0;
};

TEST(WeakCallbackTest, CallsOnlyALiveTarget)
{
    SharedPtr<Target> target = MakeHeapShared<Target>();
    WeakCallback<Target> callback {WeakPtr<Target>(target)};
    callback.Invoke();
    EXPECT_EQ(target->calls, 1);
    target.Reset();
    callback.Invoke(); // destroyed: nothing happens (the sanitizer would see a call)
    EXPECT_FALSE(callback.target.Lock());
}

} // namespace
} // namespace hvn
