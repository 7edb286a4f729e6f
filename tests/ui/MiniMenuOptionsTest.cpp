// The priority an added option takes from its text under each language.

#include "MiniMenuTestSupport.h"

#include <gtest/gtest.h>

using namespace hvn;

namespace {

TEST(MiniMenuOptionsTest, PriorityCodeThreeComparesWithTheLanguagesTexts)
{
    // The expected class is 0 for the language's attack word, 1 for its examine word and 2 for any
    // other text. The comparison respects case, so "attack" is 2 in language 0, and it looks only
    // at the current language, so "Examine" and "Attack" are 2 in language 1.
    struct Case {
        int32_t language;
        const char* text;
        int32_t priority;
    };
    const Case cases[] = {
        {0, "Attack",      0},
        {0, "Examine",     1},
        {0, "attack",      2},
        {1, "Angreifen",   0},
        {1, "Untersuchen", 1},
        {1, "Examine",     2},
        {1, "Attack",      2},
        {2, "Attaquer",    0},
        {2, "Examiner",    1},
        {3, "Examinar",    1},
        {6, "Atacar",      0},
        {6, "Examinar",    1},
    };
    for (const Case& c : cases) {
        kiln_test::MenuFixture f;
        f.host.language = c.language;
        // Needed after the host's language is set, so that the menu compares with the texts of
        // that language.
        f.menu.ApplyLanguage();
        f.Add(44, c.text, "Bob");
        // A new menu already holds one entry, so the added option is the second, at index 1.
        ASSERT_EQ(f.menu.Entries().Size(), 2u) << c.text;
        EXPECT_EQ(f.menu.Entries()[1]->priorityClass, c.priority) << c.language << ' ' << c.text;
    }
    // Another priority code is kept as given.
    kiln_test::MenuFixture f;
    // Comparing the text would give "Attack" class 0 in language 0, so the expected 1 can only
    // come from the code passed in.
    f.menu.AddValueOption("Attack", "Bob", -1, 44, {}, -1, 0, 0, 0, 1, 0, false, nullptr, false, 1);
    EXPECT_EQ(f.menu.Entries()[1]->priorityClass, 1);
}

} // namespace
