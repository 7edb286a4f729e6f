// Player-name folding and comparison, against fixed cases and against the independent reference
// model in tools/display_names.py on random names.

#include "core/DisplayName.h"
#include "core/String.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>

namespace hvn {
namespace {

std::string Text(const String& s) { return std::string(s.Begin(), s.Length()); }

// Two hex digits make one byte, so "4142" becomes "AB". A lone "-" stands for the empty name,
// because a field read with the stream operator can never be empty.
std::string FromHex(const std::string& hex)
{
    std::string out;
    if (hex == "-")
        return out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Restores the process-wide mode after a test that changes it.
class ModeGuard {
public:
    // The old mode is saved in the initialiser list, before the body overwrites it.
    explicit ModeGuard(int32_t mode) : m_saved(DisplayNameMode()) { SetDisplayNameMode(mode); }
    ~ModeGuard() { SetDisplayNameMode(m_saved); }

private:
    int32_t m_saved;
};

TEST(DisplayNameTest, FoldsTrimsAndLimitsNames)
{
    struct Case {
        const char* name;
        int32_t mode;
        const char* folded;
    };
    // Outer separators are trimmed and an inner one becomes an underscore, so " Ab-c_ " gives
    // "ab_c". An overlong name folds to empty and is not shortened: the limit is 12 code points in
    // modes 0 and 1 and 20 in mode 2. The split literal before "b" is needed because a hex escape
    // would swallow that letter as another digit.
    const Case cases[] = {
        {" Ab-c_ ",                          1, "ab_c"},
        {"\xC3\x80\xC3\x89\xC3\x8E\xC3\x95\xC3\x9C", 1, "aeiou"},    // À É Î Õ Ü
        {"\xC3\x8C\xC3\x9F",                 1, "\xC3\x8C" "b"},     // Ì stays, ß becomes b
        {"\xC5\x92\xC5\xA0\xC2\xAA",         1, "sss"},              // Œ Š ª
        {"#[Ok]",                            1, "#[ok]"},
        {"---",                              1, ""},
        {"",                                 1, ""},
        {"abcdefghijkl",                     1, "abcdefghijkl"},     // 12 code points
        {"abcdefghijklm",                    1, ""},                 // 13
        {"abcdefghijklm",                    0, ""},
        {"abcdefghijklm",                    2, "abcdefghijklm"},
        {"abcdefghijklmnopqrst",             2, "abcdefghijklmnopqrst"}, // 20
        {"abcdefghijklmnopqrstu",            2, ""},                 // 21
        // A trailing no-break space: its 0xA0 byte is trimmed, the lone 0xC2 decodes to nothing.
        {"Bob\xC2\xA0",                      1, "bob"},
        {"abcdefghijkl\xC2\xA0",             1, ""},                 // the lone byte still counts
    };
    for (const Case& c : cases)
        EXPECT_EQ(Text(NormaliseDisplayName(String(c.name), c.mode)), c.folded) << c.name << " mode " << c.mode;
}

TEST(DisplayNameTest, EqualsComparesFoldedNamesAndHashNamesRaw)
{
    // Equals takes no mode argument and uses the process-wide one, so the test has to fix it.
    ModeGuard mode(1);
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    // A name that starts with # is compared as it is written, so case matters there. Other names
    // are equal when their folded forms match and are not empty, which means an empty name does
    // not even equal itself.
    const Case cases[] = {
        {"Bob Smith",      "bob_smith",      true},
        {"Bob",            "Bob ",           true},
        {"#Bob",           "#bob",           false},
        {"#Bob",           "#Bob",           true},
        {"#bob",           "bob",            false},
        {"J\xC3\xB6rn",    "Jorn",           true},
        // Two different overlong names fold to empty and must not pass for each other.
        {"abcdefghijklm",  "nopqrstuvwxyz",  false},
        {"abcdefghijklm",  "abcdefghijklm",  false},
        {"",               "",               false},
        {"--",             "",               false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DisplayName::Equals(String(c.a), String(c.b)), c.equal) << c.a << " / " << c.b;
}

TEST(DisplayNameTest, AppendCodePointWritesOneToThreeBytes)
{
    struct Case {
        uint32_t cp;
        const char* bytes;
    };
    // The values sit on both sides of each change in length. For example 0x7FF fills the 11 bits
    // of a two-byte sequence and gives DF BF, and 0x800 is the first to need three bytes. Zero and
    // anything above 0xFFFF append nothing and return 0.
    const Case cases[] = {
        {0, ""}, {0x41, "A"}, {0x7F, "\x7F"}, {0x80, "\xC2\x80"}, {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"}, {0xFFFF, "\xEF\xBF\xBF"}, {0x10000, ""},
    };
    for (const Case& c : cases) {
        // The leading "x" shows that the bytes are added behind existing text.
        String s("x");
        EXPECT_EQ(s.AppendCodePoint(c.cp), std::strlen(c.bytes)) << c.cp;
        EXPECT_EQ(Text(s), std::string("x") + c.bytes) << c.cp;
    }
}

TEST(DisplayNameTest, FoldingAndEqualityMatchTheReferenceModel)
{
    const std::string command = "/usr/bin/python3 " + hvn::test::SourceDir() + "/tools/display_names.py cases 110 3000";
    // The deleter closes the pipe even when one of the assertions below returns early.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_TRUE(pipe);
    std::string all;
    char chunk[4096];
    // The whole output is collected first, since a block of 4096 bytes can end in the middle of a
    // line.
    while (size_t n = fread(chunk, 1, sizeof chunk, pipe.get()))
        all.append(chunk, n);
    std::istringstream lines(all);
    int32_t mode = 0;
    std::string a, b, folded;
    int equal = 0;
    int count = 0;
    int equalCount = 0;
    // Each case is five fields: the mode, two names in hex, the folded form of the first name, and
    // 1 or 0 for equality. Reading stops at the first field that does not fit.
    while (lines >> mode >> a >> b >> folded >> equal) {
        // The mode can differ from case to case and Equals reads the global one. The guard puts it
        // back at the end of each round, also when an assertion leaves the function.
        ModeGuard guard(mode);
        const String nameA(FromHex(a).c_str());
        const String nameB(FromHex(b).c_str());
        ASSERT_EQ(Text(NormaliseDisplayName(nameA, mode)), FromHex(folded)) << a << " mode " << mode;
        ASSERT_EQ(DisplayName::Equals(nameA, nameB), equal == 1) << a << " / " << b << " mode " << mode;
        ++count;
        equalCount += equal;
    }
    // Guards against passing on no data: popen starts a shell and succeeds even if the script
    // cannot run, and the loop would then end with a count of 0.
    EXPECT_EQ(count, 3000);
    // The cases must exercise both answers.
    EXPECT_GT(equalCount, 300);
    EXPECT_LT(equalCount, 2700);
}

} // namespace
} // namespace hvn
