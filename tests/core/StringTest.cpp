/*
 * Exercises the growable string, its variant with inline storage and the pool flavour through what
 * a caller can observe: text, length, capacity, buffer address and allocation count. An address
 * saved before a call tells whether the call worked in place or moved the text. Capacities are
 * compared exactly, so a change to the growth rule shows up here. Several cases pass a string a
 * range of its own text, since growing or shifting could destroy the source before it is read.
 */
#include "core/FixedString.h"
#include "core/String.h"
#include "core/TypesAlloc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace hvn {
namespace {

uint64_t Allocations()
{
    return types_alloc::AllocationCount();
}

std::string StringText(const String& s)
{
    return std::string(s.Begin(), s.Length());
}

TEST(StringTest, EmptyStringsShareTheSentinelAndNeverAllocate)
{
    uint64_t before = Allocations();
    {
        String a;
        String b(a);
        String c("");
        String d = String::ConcatCStringString("", a);
        b.Clear();
        b.SetLength(0);
        b.Reallocate(0);
        b.Reserve(0);
        b.Printf("%s", "");
        PoolString p;
        PoolString q(p);
        FixedString<32> f;
        EXPECT_TRUE(a.IsSentinel());
        EXPECT_TRUE(b.IsSentinel());
        EXPECT_TRUE(c.IsSentinel());
        EXPECT_TRUE(d.IsSentinel());
        EXPECT_TRUE(q.IsSentinel());
        EXPECT_EQ(a.Begin(), c.Begin());
        EXPECT_EQ(a.Length(), 0u);
        EXPECT_EQ(a.Capacity(), 0u);
        EXPECT_STREQ(a.CStr(), "");
        EXPECT_STREQ(f.CStr(), "");
    }
    EXPECT_EQ(Allocations(), before);
    // The empty strings share this terminator, so a call above that wrote to it would change what
    // they all read.
    EXPECT_EQ(String::EmptySentinel()[0], 0);
}

// Up to capacity 8, an append that does not fit grows to the larger of the needed length and 8;
// above 8, to the larger of the needed length and twice the capacity. So 8 plus one character
// gives 9, but 9 plus one gives 18.
TEST(StringTest, GrowthRuleDoublesAboveEightCharacters)
{
    struct Case {
        const char* start;   // text built by exact-size construction
        const char* append;  // appended afterwards
        size_t capacity;     // capacity after the append
    };
    const Case cases[] = {
        {"",          "a",         8},   // from the sentinel: max(1, 8)
        {"",          "abcdefghi", 9},   // from the sentinel: max(9, 8)
        {"abcdefgh",  "i",         9},   // capacity 8 grows only to what is needed
        {"abcdefghi", "j",         18},  // capacity 9 doubles
        {"abc",       "de",        8},   // capacity 3 goes to 8
        {"abcdefghi", "0123456789abcdefghijk", 30},  // needed 30 beats doubled 18
    };
    for (const Case& c : cases) {
        String s(c.start);
        EXPECT_EQ(s.Capacity(), std::strlen(c.start)) << c.start;
        s.AppendCString(c.append);
        EXPECT_EQ(s.Capacity(), c.capacity) << c.start << " + " << c.append;
        EXPECT_EQ(StringText(s), std::string(c.start) + c.append);
        // The terminator is not counted in the capacity: nine characters in capacity 9 still have
        // their zero at index 9.
        EXPECT_EQ(*s.End(), 0);
    }

    String t;
    t.AppendCString("abcdefgh");
    EXPECT_EQ(t.Capacity(), 8u);
    t.PushBack('i');
    EXPECT_EQ(t.Capacity(), 9u);
    t.PushBack('j');
    EXPECT_EQ(t.Capacity(), 18u);
}

TEST(StringTest, ConstructionAndConcatenationAreExactSize)
{
    String a("hello world");
    EXPECT_EQ(a.Capacity(), 11u);
    String b(a);
    EXPECT_EQ(b.Capacity(), 11u);
    // The result is sized once for both parts, 11 + 2 = 13; appending to a copy of a would have
    // doubled 11 to 22.
    String c = String::ConcatStringCString(a, "!!");
    EXPECT_EQ(StringText(c), "hello world!!");
    EXPECT_EQ(c.Capacity(), 13u);
    String d = String::ConcatCStringString(">> ", a);
    EXPECT_EQ(StringText(d), ">> hello world");
    EXPECT_EQ(d.Capacity(), 14u);
}

TEST(StringTest, AppendOfItsOwnTextWorksWhenGrowing)
{
    String s("abcdefghij");
    // Capacity is 10 and 20 are needed, so the text moves while the source range still points into
    // the old buffer, which must stay readable until it is copied.
    s.Append(s.Begin(), s.End());
    EXPECT_EQ(StringText(s), "abcdefghijabcdefghij");
    s.Reserve(100);
    s.Append(s.Begin() + 5, s.Begin() + 10);
    EXPECT_EQ(StringText(s), "abcdefghijabcdefghijfghij");
}

TEST(StringTest, AssignReusesTheBufferWhileItFits)
{
    String s("0123456789");
    const char* buffer = s.Begin();
    s.AssignCString("abc");
    EXPECT_EQ(StringText(s), "abc");
    EXPECT_EQ(s.Begin(), buffer);
    s.AssignCString("abcdefghij");
    EXPECT_EQ(StringText(s), "abcdefghij");
    EXPECT_EQ(s.Begin(), buffer);
    // Characters 2 to 4 go to 0 to 2, so source and target share index 2 and the copy must cope
    // with overlap.
    s.Assign(s.Begin() + 2, s.Begin() + 5);  // a range inside itself
    EXPECT_EQ(StringText(s), "cde");
    s.AssignCString("a longer text than ten");
    EXPECT_EQ(StringText(s), "a longer text than ten");
}

TEST(StringTest, InsertAndReplace)
{
    struct InsertCase {
        const char* start;
        size_t position;
        const char* text;
        const char* expected;
    };
    // A position past the end counts as the end: 99 in a text of three appends.
    const InsertCase inserts[] = {
        {"world",  0, "hello ", "hello world"},
        {"held",   3, "lo worl", "hello world"},
        {"abc",    3, "def",     "abcdef"},
        {"abc",    99, "!",      "abc!"},
    };
    for (const InsertCase& c : inserts) {
        String s(c.start);
        // Spare room lets the insert shift the tail within the buffer; in "held" the d moves from
        // index 3 to 10.
        s.Reserve(64);
        char* at = s.Insert(c.position, c.text, c.text + std::strlen(c.text));
        EXPECT_EQ(StringText(s), c.expected);
        EXPECT_EQ(std::string(at, std::strlen(c.text)), c.text);
    }
    String self("abc");
    self.Insert(1, self.Begin(), self.End());  // range inside the string: always a new buffer
    EXPECT_EQ(StringText(self), "aabcbc");

    struct ReplaceCase {
        const char* start;
        size_t position;
        size_t count;
        const char* text;
        const char* expected;
    };
    // The count is cut to what remains, so 99 at position 6 removes five characters. An empty text
    // makes it a deletion, and count 0 at the end an append.
    const ReplaceCase replaces[] = {
        {"hello world", 6, 5,   "there",        "hello there"},
        {"hello world", 6, 99,  "you",          "hello you"},
        {"hello world", 0, 5,   "goodbye cruel", "goodbye cruel world"},
        {"hello world", 5, 1,   "",             "helloworld"},
        {"abc",         3, 0,   "def",          "abcdef"},
    };
    for (const ReplaceCase& c : replaces) {
        String s(c.start);
        s.Replace(c.position, c.count, c.text);
        EXPECT_EQ(StringText(s), c.expected) << c.start;
    }
    String overlap("abcdef");
    // The whole text abcdef takes the place of bc, giving a + abcdef + def, so it must be read
    // before the buffer changes under it.
    overlap.Replace(1, 2, overlap.Begin());  // the text overlaps the replaced part
    EXPECT_EQ(StringText(overlap), "aabcdefdef");
}

TEST(StringTest, SetLengthReserveAndReallocate)
{
    String s("abc");
    s.SetLength(6);
    EXPECT_EQ(s.Length(), 6u);
    // SetLength fills the new characters with zeros; the seventh byte compared is the terminator.
    EXPECT_EQ(std::memcmp(s.Begin(), "abc\0\0\0", 7), 0);
    EXPECT_EQ(s.Capacity(), 8u);
    const char* buffer = s.Begin();
    s.SetLength(2);
    EXPECT_EQ(s.Begin(), buffer);
    EXPECT_EQ(StringText(s), "ab");

    s.Reserve(4);
    EXPECT_EQ(s.Begin(), buffer);
    // kAllOnes asks for the capacity to be fitted to the length, here from 8 down to 2.
    s.Reallocate(String::kAllOnes);
    EXPECT_EQ(s.Capacity(), 2u);
    EXPECT_EQ(StringText(s), "ab");
    s.Reserve(40);
    EXPECT_EQ(s.Capacity(), 40u);
    // A capacity below the length cuts the text to fit.
    s.Reallocate(1);
    EXPECT_EQ(StringText(s), "a");
    EXPECT_EQ(s.Capacity(), 1u);
    s.Reallocate(0);
    EXPECT_TRUE(s.IsSentinel());
}

TEST(StringTest, MoveTakesTheBufferAndLeavesTheSentinel)
{
    String a("some text here");
    const char* buffer = a.Begin();
    uint64_t before = Allocations();
    String b(std::move(a));
    EXPECT_EQ(b.Begin(), buffer);
    EXPECT_TRUE(a.IsSentinel());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
    String c;
    c = std::move(b);
    EXPECT_EQ(c.Begin(), buffer);
    EXPECT_EQ(Allocations(), before);
}

TEST(StringTest, CompareAndFind)
{
    struct CompareCase {
        const char* a;
        const char* b;
        int sign;
    };
    // A prefix sorts before the longer text. The byte 0x80 is 128 and sorts after a (97); as a
    // signed char it would be negative and sort before it.
    const CompareCase compares[] = {
        {"ab",  "abc", -1},
        {"abc", "abb", 1},
        {"abc", "abc", 0},
        {"",    "",    0},
        {"\x80", "a",  1},  // bytes compare unsigned
    };
    for (const CompareCase& c : compares) {
        int r = CompareCharRanges(c.a, c.a + std::strlen(c.a), c.b, c.b + std::strlen(c.b));
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
        int r2 = CompareRangeWithCString(c.a, c.a + std::strlen(c.a), c.b);
        EXPECT_EQ((r2 > 0) - (r2 < 0), c.sign);
    }

    String s("abcabc");
    EXPECT_EQ(s.Find("cab"), 2u);
    // The second argument is where the search starts, the third the length of the text. Starting
    // at 1 skips the match at 0 and finds the one at 3; from 4 only two characters remain.
    EXPECT_EQ(s.FindRange("abc", 1, 3), 3u);
    EXPECT_EQ(s.FindRange("abc", 4, 3), String::kNotFound);
    // An empty text matches where the search starts, up to and including the end at 6, but not
    // past it.
    EXPECT_EQ(s.FindRange("", 6, 0), 6u);
    EXPECT_EQ(s.FindRange("", 7, 0), String::kNotFound);
    EXPECT_EQ(s.Find("x"), String::kNotFound);
    EXPECT_TRUE(s.EqualsCString("abcabc"));
    EXPECT_FALSE(s.EqualsCString("abcab"));
}

// Only ASCII letters turn, each by 13 of 26 places, so a second pass restores the source.
TEST(StringTest, Rot13)
{
    String source("AnZz09!\xE9 Hello");
    String once = String::CreateRot13(source);
    EXPECT_EQ(StringText(once), "NaMm09!\xE9 Uryyb");
    EXPECT_EQ(String::CreateRot13(once), source);
}

TEST(FixedStringTest, SpillsToTheHeapAndStaysThere)
{
    FilePath path;
    EXPECT_TRUE(path.IsInline());
    uint64_t before = Allocations();
    // The inline storage takes 259 characters. The 260th moves the text to the heap at twice that
    // capacity, 518.
    for (int i = 0; i < 259; ++i)
        path.PushChar('x');
    EXPECT_TRUE(path.IsInline());
    EXPECT_EQ(Allocations(), before);
    path.PushChar('y');
    EXPECT_FALSE(path.IsInline());
    EXPECT_EQ(path.Capacity(), 518u);
    EXPECT_EQ(path.Length(), 260u);
    const char* heap = path.Begin();
    path.Clear();
    path.AppendCString("short");
    EXPECT_EQ(path.Begin(), heap);
    EXPECT_FALSE(path.IsInline());
    // Giving up the heap buffer leaves the shared sentinel, not the inline storage.
    path.Reallocate(0);
    EXPECT_TRUE(path.IsSentinel());
}

TEST(FixedStringTest, CopyMoveAndSetCapacity)
{
    FixedString<16> a("short");
    FixedString<16> b(a);
    EXPECT_TRUE(b.IsInline());
    EXPECT_EQ(StringText(b), "short");
    b = FixedString<16>("a text longer than sixteen bytes");
    EXPECT_FALSE(b.IsInline());
    const char* heap = b.Begin();
    // A heap buffer changes hands by pointer, and b falls back to its own inline storage.
    FixedString<16> c(std::move(b));
    EXPECT_EQ(c.Begin(), heap);
    EXPECT_TRUE(b.IsInline());  // NOLINT(bugprone-use-after-move)
    c.CopyAssign(a);
    EXPECT_EQ(StringText(c), "short");
    EXPECT_EQ(c.Begin(), heap);  // the heap buffer is reused

    FixedString<8> d("abc");
    d.SetCapacity(5);
    EXPECT_TRUE(d.IsInline());
    d.SetCapacity(20);
    EXPECT_EQ(d.Capacity(), 20u);
    EXPECT_EQ(StringText(d), "abc");
}

TEST(FixedStringTest, AppendPath)
{
    struct Case {
        const char* path;
        const char* name;
        const char* expected;
    };
    // A slash goes in only when the path is neither empty nor already ended by a slash or
    // backslash.
    const Case cases[] = {
        {"",     "b",    "b"},
        {"a",    "b",    "a/b"},
        {"a/",   "b",    "a/b"},
        {"a\\",  "b",    "a\\b"},
        {"/x/y", "z.db", "/x/y/z.db"},
    };
    for (const Case& c : cases) {
        FilePath path(c.path);
        path.AppendPath(c.name);
        EXPECT_STREQ(path.CStr(), c.expected) << c.path << " + " << c.name;
    }
    // The name ir ends at the terminator at index 3, just where the separator goes, so its length
    // must be known before anything is written there.
    FixedString<4> own("dir");
    own.AppendPath(own.CStr() + 1);  // a name from its own buffer, which must grow
    EXPECT_STREQ(own.CStr(), "dir/ir");
}

TEST(PoolStringTest, CopiesAcrossFlavours)
{
    String heap("heap text");
    PoolString pool(heap);
    EXPECT_EQ(pool, heap);
    EXPECT_NE(pool.Begin(), heap.Begin());
    String back(std::move(pool));  // another flavour: copied, not taken
    EXPECT_EQ(back, heap);
    // The source keeps its text, unlike a move between two Strings, which leaves the sentinel
    // behind.
    EXPECT_EQ(StringText(pool), "heap text");
}

} // namespace
} // namespace hvn
