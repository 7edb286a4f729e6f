// The sort of two int arrays together, against an independent transcription of its exact order,
// and the operation that applies it to a run's arrays.

#include "script/ScriptArraySort.h"
#include "script/ScriptTestSupport.h"
#include "script/ScriptVMState.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace hvn {
namespace {

// Extraction stops at the end or at the first token that is not a number, so blank text gives an
// empty vector. Values are read as 64 bits and then narrowed, so one written unsigned still gets
// through: 4294967295 becomes -1, where reading straight into int32_t would fail and end the loop.
std::vector<int32_t> ReadInts(const std::string& text)
{
    std::istringstream in(text);
    std::vector<int32_t> out;
    int64_t v = 0;
    while (in >> v)
        out.push_back(int32_t(v));
    return out;
}

TEST(ScriptArraySortTest, OrderEqualsTheReference)
{
    std::ifstream file(std::string(KILN_ARRAY_SORT_CASES) + "/cases.txt");
    ASSERT_TRUE(file.good());
    std::string line;
    int cases = 0;
    while (std::getline(file, line)) {
        std::vector<std::string> parts;
        std::istringstream split(line);
        // Each line holds four fields: the count with the keys, the values, the sorted keys, the
        // sorted values. getline yields no part for an empty field after the last bar, so a line
        // ending in a bar gives three parts and stops the test.
        for (std::string part; std::getline(split, part, '|');)
            parts.push_back(part);
        ASSERT_EQ(parts.size(), 4u) << line;
        std::istringstream head(parts[0]);
        int32_t n = 0;
        head >> n;
        std::string rest;
        std::getline(head, rest);
        std::vector<int32_t> keys = ReadInts(rest);
        std::vector<int32_t> values = ReadInts(parts[1]);
        ASSERT_EQ(keys.size(), size_t(n));
        SortIntArraysTogether(keys.data(), values.data(), n);
        // Where keys are equal, only the values show which pair came first, so both arrays must
        // match for the order to be exact.
        EXPECT_EQ(keys, ReadInts(parts[2])) << "case " << cases << " of " << n;
        EXPECT_EQ(values, ReadInts(parts[3])) << "case " << cases << " of " << n;
        ++cases;
    }
    // Without a lower bound, an empty or shortened case file would pass having compared little or
    // nothing.
    EXPECT_GE(cases, 40);
}

// A script that fills arrays 1 (keys) and 2 (values) of length 4, sorts the first n and pushes
// both arrays.
std::string SortScript(int32_t n, int32_t keyArray, int32_t valueArray)
{
    // Each value is ten times its key, so a sort that moved a key without its value shows up in
    // the output.
    const int32_t keys[] = { 3, 1, 2, 0 };
    std::string s = "PushInt 4\nCreateIntArray 0x10000\nPushInt 4\nCreateIntArray 0x20000\n";
    for (int32_t i = 0; i < 4; ++i) {
        s += "PushInt " + std::to_string(i) + "\nPushInt " + std::to_string(keys[i]) + "\nStoreArrayElement 1\n";
        s += "PushInt " + std::to_string(i) + "\nPushInt " + std::to_string(keys[i] * 10) + "\nStoreArrayElement 2\n";
    }
    // The operation takes its operands in push order: the length, the key array's number, the
    // value array's number.
    s += "PushInt " + std::to_string(n) + "\nPushInt " + std::to_string(keyArray) + "\nPushInt "
        + std::to_string(valueArray) + "\n1208\n";
    // Reads both arrays back whole, including elements past n, so the run ends with eight ints:
    // four keys, then four values.
    for (int32_t a : { 1, 2 })
        for (int32_t i = 0; i < 4; ++i)
            s += "PushInt " + std::to_string(i) + "\nLoadArrayElement " + std::to_string(a) + "\n";
    return s + "Return\n";
}

// With n = 3 only the first three pairs move: keys 3 1 2 0 become 1 2 3 0, and the last pair
// stays. A length of 0, 1 or -5 finishes the run and leaves both arrays as filled.
TEST(ScriptArraySortTest, OperationSortsTheRunsArrays)
{
    const struct {
        int32_t n;
        std::vector<int32_t> expected;
    } cases[] = {
        { 0, { 3, 1, 2, 0, 30, 10, 20, 0 } },
        { 1, { 3, 1, 2, 0, 30, 10, 20, 0 } },
        { 3, { 1, 2, 3, 0, 10, 20, 30, 0 } },
        { 4, { 0, 1, 2, 3, 0, 10, 20, 30 } },
        { -5, { 3, 1, 2, 0, 30, 10, 20, 0 } },
    };
    for (const auto& c : cases) {
        kiln_test::ScriptHarness h;
        ASSERT_TRUE(h.Add(1, SortScript(c.n, 1, 2)));
        ASSERT_TRUE(h.Finished(h.Run(1))) << c.n;
        EXPECT_EQ(std::vector<int32_t>(h.state->intStack.begin(), h.state->intStack.begin() + h.state->intCount),
                  c.expected)
            << c.n;
    }
}

// Two bad array numbers and the repeated array come with a length of 0, so they must be refused
// even when there is nothing to sort.
TEST(ScriptArraySortTest, RefusedSorts)
{
    const struct {
        const char* name;
        int32_t n;
        int32_t keyArray;
        int32_t valueArray;
    } cases[] = {
        { "same array, nothing to sort", 0, 1, 1 },
        { "longer than the arrays", 5, 1, 2 },
        { "longer than an array never made", 1, 1, 3 },
        { "array number 5", 0, 5, 1 },
        { "negative array number", 0, 1, -1 },
    };
    for (const auto& c : cases) {
        kiln_test::ScriptHarness h;
        ASSERT_TRUE(h.Add(1, SortScript(c.n, c.keyArray, c.valueArray)));
        EXPECT_FALSE(h.Finished(h.Run(1))) << c.name;
    }
}

} // namespace
} // namespace hvn
