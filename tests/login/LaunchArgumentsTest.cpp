/*
 * Checks how a launch argument list is turned into ClientParams. The list is read as key and value
 * pairs after the program name, and numbered parameters are converted according to their kind,
 * with a default when the value is missing or unusable. Most tests are tables: a case builds a
 * list with Args, parses it into parameters and compares what can be read back. Parsing again into
 * the same object shows which values are reset and which survive. The last test covers the other
 * form, a single launch URL in place of pairs.
 */
#include "login/ClientParams.h"
#include "login/LaunchArguments.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <vector>

namespace hvn {
namespace {

// Puts a program name at index 0, so the words start at index 1 and keys fall on odd positions: in
// {"27", "5"} the key is at 1 and its value at 2.
std::vector<String> Args(std::initializer_list<const char*> words)
{
    std::vector<String> arguments;
    arguments.emplace_back("kiln");
    for (const char* word : words)
        arguments.emplace_back(word);
    return arguments;
}

TEST(LaunchArguments, CompleteAndSecureFollowParameters27And35)
{
    struct Case {
        std::vector<String> args;
        bool complete;
        bool secure;
    };
    const Case cases[] = {
        {Args({"27", "5", "35", "http://lobby.example"}),  true,  false},
        {Args({"27", "5", "35", "https://lobby.example"}), true,  true},
        {Args({"35", "x https://y", "27", "1"}),           true,  true},
        {Args({"27", "x", "35", "http://lobby.example"}),  false, false},
        {Args({"27", "5"}),                                false, false},
        {Args({"27", "0", "35", "https://a"}),             false, true},
        {Args({"27", "5", "35"}),                          false, false}, // 35 has no value
        {Args({}),                                         false, false},
    };
    for (const Case& c : cases) {
        ClientParams params;
        EXPECT_EQ(ParseLaunchArguments(params, c.args), c.complete) << c.args.size();
        EXPECT_EQ(params.complete, c.complete);
        EXPECT_EQ(params.secure, c.secure);
    }
}

TEST(LaunchArguments, ValuesAreReadByTheirParameterKind)
{
    ClientParams params;
    // Only the exact lowercase "true" sets a flag; "True" and "1" do not. Numbers skip leading
    // spaces and stop at the first character that is not a digit, so "  42abc" gives 42 and "abc"
    // gives 0. With a 64-bit long, 99999999999 is not clamped, and its low 32 bits are 99999999999
    // - 23 * 4294967296 = 1215752191.
    ParseLaunchArguments(params, Args({"8", "true", "12", "True", "13", "1", "1", "  42abc", "2", "-7",
                                       "4", "abc", "3", "text with spaces", "31", "99999999999"}));
    EXPECT_TRUE(params.GetFlag(8));
    EXPECT_FALSE(params.GetFlag(12));
    EXPECT_FALSE(params.GetFlag(13));
    EXPECT_EQ(params.GetInt(1), 42);
    EXPECT_EQ(params.GetInt(2), -7);
    EXPECT_EQ(params.GetInt(4), 0);
    EXPECT_STREQ(params.GetText(3).CStr(), "text with spaces");
    // strtol clamps to the long range; the low 32 bits are kept.
    EXPECT_EQ(params.GetInt(31), static_cast<int32_t>(99999999999LL));
    // A read of the wrong kind or of an id outside 1..57 answers the empty value.
    EXPECT_EQ(params.GetInt(3), 0);
    EXPECT_FALSE(params.GetFlag(1));
    EXPECT_STREQ(params.GetText(58).CStr(), "");
    EXPECT_STREQ(params.GetText(0).CStr(), "");
}

// The same text goes to three parameters whose tables differ in length: 5 and 6 are valid for
// environment and language but past the end for game, which falls back to 0. Negative numbers and
// both 32-bit limits must fall back too, never index a table.
TEST(LaunchArguments, TableParametersFallBackToEntryZeroForBadValues)
{
    struct Case {
        const char* value;
        int32_t game;
        int32_t environment;
        int32_t language;
    };
    const Case cases[] = {
        {"0",           0, 0, 0},
        {"3",           3, 3, 3},
        {"4",           4, 4, 4},
        {"5",           0, 5, 5},
        {"6",           0, 6, 6},
        {"7",           0, 0, 0}, // unused environment slot
        {"9",           0, 0, 0},
        {"10",          0, 0, 0},
        {"-1",          0, 0, 0},
        {"2147483647",  0, 0, 0},
        {"-2147483648", 0, 0, 0},
        {"abc",         0, 0, 0},
        {"",            0, 0, 0},
    };
    for (const Case& c : cases) {
        ClientParams params;
        ParseLaunchArguments(params, Args({"5", c.value, "25", c.value, "6", c.value}));
        // The lookups return pointers that are dereferenced below, so a null has to end the test
        // here.
        ASSERT_NE(params.Game(), nullptr);
        ASSERT_NE(params.Environment(), nullptr);
        ASSERT_NE(params.Language(), nullptr);
        EXPECT_EQ(params.Game()->id, c.game) << c.value;
        EXPECT_EQ(*params.Environment(), c.environment) << c.value;
        EXPECT_EQ(params.Language()->id, c.language) << c.value;
    }
    ClientParams params;
    ParseLaunchArguments(params, Args({"6", "9"}));
    EXPECT_STREQ(params.Language()->languageCode, "en");
    // The same object is reused, but this list has no key 6, so the language is back at entry
    // zero.
    ParseLaunchArguments(params, Args({"5", "2"}));
    EXPECT_STREQ(params.Game()->displayName, "Ferngale");
}

// The launcher id is read as hexadecimal with an optional 0x: "ff" is 255 and "12zz" stops after
// 0x12. Text without a leading hex digit overwrites the id with 0, while an empty value leaves it
// at 7. For xxx, "true" and "0" both clear the locking flag, unlike numbered flags, where "true"
// sets them.
TEST(LaunchArguments, LauncherIdAndInstanceLockingKeepTheirValueWhenAbsent)
{
    struct Case {
        std::vector<String> args;
        uint64_t launcherId;
        bool lockingOff;
    };
    // Each case starts from launcher id 7 and locking off.
    const Case cases[] = {
        {Args({"launcher", "ff"}),         255,     true},
        {Args({"launcher", "0x1A2B"}),     0x1A2B,  true},
        {Args({"launcher", "zz"}),         0,       true},
        {Args({"launcher", "12zz"}),       0x12,    true},
        {Args({"launcher", ""}),           7,       true},
        {Args({}),                         7,       true},
        {Args({"xxx", "1"}),               7,       true},
        {Args({"xxx", "true"}),            7,       false},
        {Args({"xxx", "0"}),               7,       false},
        {Args({"xxx", ""}),                7,       true},
        {Args({"xxx"}),                    7,       true},
    };
    for (const Case& c : cases) {
        ClientParams params;
        // Preset before parsing, so a kept value can be told from one the parser wrote.
        params.launcherId = 7;
        params.instanceLockingOff = true;
        ParseLaunchArguments(params, c.args);
        EXPECT_EQ(params.launcherId, c.launcherId);
        EXPECT_EQ(params.instanceLockingOff, c.lockingOff);
    }
}

TEST(LaunchArguments, KeysAreFoundOnlyAtOddPositionsWithAValue)
{
    // The first of two equal keys wins.
    ClientParams params;
    ParseLaunchArguments(params, Args({"7", "1", "7", "2"}));
    EXPECT_EQ(params.GetInt(7), 1);

    // "7" at position 2 is a value, not a key.
    ParseLaunchArguments(params, Args({"9", "7", "3", "x"}));
    // The previous parse left 1 here, so 0 also shows that a parameter missing from the new list
    // is reset.
    EXPECT_EQ(params.GetInt(7), 0);
    EXPECT_STREQ(params.GetText(9).CStr(), "7");

    // A key at the last position has no value.
    ParseLaunchArguments(params, Args({"6"}));
    EXPECT_EQ(params.Language()->id, 0);
    EXPECT_TRUE(FindLaunchArgument(Args({"6"}), "6").empty());
    // A list without even a program name is valid input and finds nothing.
    EXPECT_TRUE(FindLaunchArgument(std::vector<String> {}, "6").empty());
}

// Numbered parameters missing from a later list go back to empty or false, so nothing carries over
// from an earlier launch. The launcher id and the locking flag differ: they keep their value when
// absent.
TEST(LaunchArguments, EveryParameterIsSetOnEveryCall)
{
    ClientParams params;
    ParseLaunchArguments(params, Args({"53", "https://account.example", "8", "true", "27", "3"}));
    EXPECT_STREQ(params.GetText(53).CStr(), "https://account.example");
    ParseLaunchArguments(params, Args({"27", "3"}));
    EXPECT_STREQ(params.GetText(53).CStr(), "");
    EXPECT_FALSE(params.GetFlag(8));
}

// The list must hold exactly one argument after the program name, starting with the nine
// characters vl-launch and longer than them. Those nine are replaced by http, the rest is kept and
// the binaryType query is appended. Nothing requires "://" to follow, so "vl-launchx" becomes
// "httpx?binaryType=4".
TEST(LaunchArguments, LaunchUrlIsOneArgumentLongerThanTheScheme)
{
    struct Case {
        std::vector<String> args;
        const char* address; // empty: not a launch URL
    };
    const Case cases[] = {
        {Args({"vl-launch://host.example/path"}), "http://host.example/path?binaryType=4"},
        {Args({"vl-launch"}),                     ""},
        {Args({"vl-launchx"}),                    "httpx?binaryType=4"},
        {Args({"http://host.example"}),           ""},
        {Args({"vl-launch://a", "b"}),            ""},
        {Args({}),                                ""},
    };
    for (const Case& c : cases) {
        // The expected address doubles as the expected answer: an empty one means the list is no
        // launch URL, and the address function must then return empty text as well.
        EXPECT_EQ(IsLaunchUrl(c.args), c.address[0] != '\0');
        EXPECT_STREQ(LaunchUrlConfigAddress(c.args).CStr(), c.address);
    }
}

} // namespace
} // namespace hvn
