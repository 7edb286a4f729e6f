/*
 * Tests the console's command registry: its sort order, the lookup and insertion that rely on that
 * order, the masking of sensitive arguments and the clearing of it all. Handlers are mostly empty,
 * because the tests look at positions, names and masked text; where a handler matters, a counter
 * or its mere presence shows which one was kept.
 */
#include "ConsoleTestSupport.h"

#include <gtest/gtest.h>

namespace hvn {
namespace {

using test::ConsoleFixture;
using test::Text;

// Keeps the registry's own order, so a comparison checks the sorting as well as the names.
std::vector<std::string> Names(const Console& console)
{
    std::vector<std::string> names;
    for (const Console::NamedCallable& entry : console.Registry())
        names.push_back(Text(entry.name));
    return names;
}

TEST(ConsoleRegistry, KeepsNamesInByteOrderWithShorterFirstAndReplacesHandlers)
{
    ConsoleFixture f;
    Console& console = *f.console;
    int calls = 0;
    for (const char* name : {"b", "a", "ab", "A", "help"})
        console.RegisterCommand(name, [](const StringList&) {});
    // Registering a known name swaps the handler and adds no entry. The first handler for "help"
    // does nothing, so a count of 10 can only come from this one.
    console.RegisterCommand("help", [&](const StringList&) { calls += 10; });
    // Byte order puts capitals first: 'A' is 65 and 'a' is 97.
    EXPECT_EQ(Names(console), (std::vector<std::string> {"A", "a", "ab", "b", "help"}));
    console.Execute("help", false, nullptr, -1);
    EXPECT_EQ(calls, 10) << "the second registration's handler runs, once";
}

TEST(ConsoleRegistry, FindCommandIsALowerBound)
{
    ConsoleFixture f;
    for (const char* name : {"cls", "help", "renderer"})
        f.console->RegisterCommand(name, [](const StringList&) {});
    struct Case {
        const char* name;
        size_t position;
    };
    // The result is where the name is or would go: "he" and "help" both give 1, and "zzz" gives 3,
    // the size. A caller must check the range and compare the name before it treats the position
    // as a hit.
    const Case cases[] = {
        {"he",       1},
        {"help",     1},
        {"helpme",   2},
        {"",         0},
        {"zzz",      3},
        {"cls",      0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(f.console->FindCommand(c.name), c.position) << c.name;
}

TEST(ConsoleRegistry, InsertCommandEntryTakesAGoodHintAndSearchesPastABadOne)
{
    ConsoleFixture f;
    Console& console = *f.console;
    console.RegisterCommand("b", [](const StringList&) {});
    console.RegisterCommand("d", [](const StringList&) {});
    // Position 1 lies between "b" and "d", so the hint fits and is used.
    EXPECT_EQ(console.InsertCommandEntry(1, Console::NamedCallable {"c", {}}), 1u);
    // A hint at the end for a name that sorts first is ignored.
    EXPECT_EQ(console.InsertCommandEntry(3, Console::NamedCallable {"a", {}}), 0u);
    // A hint beyond the end does no harm: with four entries present, "e" lands at 4.
    EXPECT_EQ(console.InsertCommandEntry(99, Console::NamedCallable {"e", {}}), 4u);
    EXPECT_EQ(Names(console), (std::vector<std::string> {"a", "b", "c", "d", "e"}));
    // The same name again keeps the first entry and its handler.
    EXPECT_EQ(console.InsertCommandEntry(0, Console::NamedCallable {"b", {}}), 1u);
    EXPECT_EQ(console.Registry().size(), 5u);
    // The entry offered above had an empty handler, so a usable one proves the old entry stayed.
    // RegisterCommand, in contrast, replaces the handler.
    EXPECT_TRUE(bool(console.Registry()[1].handler));
}

TEST(ConsoleRegistry, MaskLineHidesArgumentsAfterTheShownOnes)
{
    ConsoleFixture f;
    Console& console = *f.console;
    // The number is how many arguments stay readable: 0 hides them all, 2 hides from the third on,
    // and -1 hides none.
    console.RegisterSensitiveCommand("login", [](const StringList&) {}, 0);
    console.RegisterSensitiveCommand("auth", [](const StringList&) {}, 2);
    console.RegisterSensitiveCommand("plain", [](const StringList&) {}, -1);
    struct Case {
        const char* line;
        const char* shown;
    };
    // Each hidden argument becomes as many stars as it has bytes, while blanks and tabs stay as
    // typed. The name must stand at the very start and match whole, so " login secret" and "loginx
    // secret" are shown unchanged. The dl and directlogin rows work without registration and show
    // one argument.
    const Case cases[] = {
        {"login secret pass",        "login ****** ****"},
        {"login",                    "login"},
        {"login ",                   "login "},
        {"auth a b secret",          "auth a b ******"},
        {"auth a b",                 "auth a b"},
        {"auth\ta\tb\tc d",          "auth\ta\tb\t* *"},
        {"dl user pass word",        "dl user **** ****"},
        {"dl user",                  "dl user"},
        // Two spaces after the name: the empty argument is the shown one.
        {"dl  user pass",            "dl  **** ****"},
        {"directlogin me pw",        "directlogin me **"},
        {"loginx secret",            "loginx secret"},
        {" login secret",            " login secret"},
        {"plain secret",             "plain secret"},
        {"d",                        "d"},
    };
    for (const Case& c : cases) {
        String out;
        console.MaskLine(out, c.line);
        EXPECT_EQ(Text(out), c.shown) << c.line;
    }
}

TEST(ConsoleRegistry, ClearingForgetsCommandsAndMarksButNotTheDirectLoginNames)
{
    ConsoleFixture f;
    Console& console = *f.console;
    console.RegisterSensitiveCommand("login", [](const StringList&) {}, 0);
    console.SetFallbackHandler([](const String&, bool, bool) {});
    // The value is a length: 2 for "dl", although "login" is marked too.
    EXPECT_EQ(console.ShortestSensitiveName(), 2) << "\"dl\" is sensitive from the start";
    console.ClearCommands();
    EXPECT_TRUE(console.Registry().empty());
    String out;
    console.MaskLine(out, "login secret");
    EXPECT_EQ(Text(out), "login secret");
    // The buffer still holds the previous result; MaskLine replaces it and does not append.
    console.MaskLine(out, "dl user pass");
    EXPECT_EQ(Text(out), "dl user ****");
    // Without the fallback an unknown name is reported again.
    console.Execute("login x", false, nullptr, -1);
    EXPECT_EQ(f.LineTexts(), (std::vector<std::string> {"Unknown developer command: login"}));
}

} // namespace
} // namespace hvn
