// The builders of marked-up text: trigger words replaced by sprite tags, item labels with
// thousands separators, and the texts describing an option-menu entry.
#include "core/String.h"
#include "text/ItemLabel.h"
#include "text/MiniMenuOptionTexts.h"
#include "text/SpriteSubstitution.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hvn::test {
namespace {

std::string Substitute(const SpriteSubstitution& substitution, const std::string& input)
{
    // The result is taken by length, so a wrong length shows in the comparison as well as wrong
    // bytes.
    String out;
    substitution.Apply(out, input.data(), input.size());
    return std::string(out.CStr(), out.Length());
}

TEST(SpriteSubstitutionTest, ReplacesTriggerWordsOutsideTags)
{
    SpriteSubstitution substitution;
    // Without any words the text passes through unchanged, even before the index has been built.
    EXPECT_EQ(Substitute(substitution, "no entries :)"), "no entries :)");
    substitution.RebuildIndex();
    EXPECT_EQ(substitution.FirstBytes().Length(), 0u);

    // The last two arguments end up in the tag: 9 and 2 give <sprite=9,2>, while a last argument
    // of 0 is left out, as in <sprite=3>.
    ASSERT_TRUE(substitution.AddWord(":)", 2, 7, 0));
    ASSERT_TRUE(substitution.AddWord(":", 1, 3, 0));
    ASSERT_TRUE(substitution.AddWord(";P", 2, 9, 2));
    ASSERT_EQ(substitution.Entries().Size(), 3u);
    // Three words but two first bytes, since ":)" and ":" share the colon.
    EXPECT_EQ(std::string(substitution.FirstBytes().CStr()), ":;");

    // Words between angle brackets stay as they are, and a lone ";" is only the beginning of ";P",
    // so it stays too.
    const std::vector<std::pair<std::string, std::string>> cases = {
        // The shorter word sorts first and wins.
        { ":)", "<sprite=3>)" },
        { "a;Pb", "a<sprite=9,2>b" },
        { "<col=ff0000>x:</col>", "<col=ff0000>x<sprite=3></col>" },
        { "<a:b;P>", "<a:b;P>" },
        { ";", ";" },
        { "", "" },
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(Substitute(substitution, input), expected) << input;

    for (const char* bad : { "<3", "a:", "", "!!!!!!!!!!!" })
        EXPECT_FALSE(substitution.AddWord(bad, std::string(bad).size(), 1, 0)) << bad;
    // With ":" gone the longer ":)" can match at last, and the final colon has no word left to
    // replace it.
    EXPECT_TRUE(substitution.RemoveWord(":", 1));
    EXPECT_EQ(Substitute(substitution, ":):"), "<sprite=7>:");
}

class FakeItem final : public ItemLabelSource {
public:
    FakeItem(int32_t id, int32_t count) : m_id(id), m_count(count) {}
    int32_t ItemId() const override { return m_id; }
    int32_t ItemCount() const override { return m_count; }

private:
    int32_t m_id;
    int32_t m_count;
};

// Knows two items of the same name, 42 stackable and 43 not; other ids are not found.
class FakeDefinitions final : public ItemLabelDefinitions {
public:
    bool IsReady() const override { return ready; }
    bool FindItem(int32_t id, ItemLabelRecord& record) const override
    {
        if (id != 42 && id != 43)
            return false;
        // The record points at this object's own string, so the definitions must outlive any use
        // of the record.
        record.name = &name;
        record.stackable = id == 42;
        return true;
    }
    bool ready = true;
    String name { "Coins" };
};

TEST(ItemLabelTest, NamesCountsAndSeparators)
{
    FakeDefinitions definitions;
    struct Case {
        int32_t id;
        int32_t count;
        const char* expected;
    };
    // A stackable item shows its count even at 1, an unstackable one from 2 on. A count of -1
    // gives the bare name, though -1234 is written out with its sign outside the digit groups. The
    // unknown id 7 gives an empty label.
    const std::vector<Case> cases = {
        { 42, 999, "<col=ff9040>Coins</col> x <col=ffff00>999</col>" },
        { 42, 1000, "<col=ff9040>Coins</col> x <col=ffff00>1,000</col>" },
        { 42, 1000000, "<col=ff9040>Coins</col> x <col=ffff00>1,000,000</col>" },
        { 42, 2147483647, "<col=ff9040>Coins</col> x <col=ffff00>2,147,483,647</col>" },
        { 42, -1234, "<col=ff9040>Coins</col> x <col=ffff00>-1,234</col>" },
        { 42, 1, "<col=ff9040>Coins</col> x <col=ffff00>1</col>" },
        { 43, 1, "Coins" },
        { 43, 2, "<col=ff9040>Coins</col> x <col=ffff00>2</col>" },
        { 42, -1, "Coins" },
        { 7, 5, "" },
    };
    for (const Case& c : cases) {
        // The old content shows that the label replaces the string instead of being appended, and
        // that an unknown item clears it.
        String out { "old" };
        EXPECT_TRUE(ItemLabel::Build(out, FakeItem(c.id, c.count), definitions));
        EXPECT_EQ(std::string(out.CStr()), c.expected) << c.id << " " << c.count;
    }

    // A negative item id answers false and leaves the string alone, whereas definitions that are
    // not ready answer true with an empty string.
    String kept { "kept" };
    EXPECT_FALSE(ItemLabel::Build(kept, FakeItem(-1, 5), definitions));
    EXPECT_EQ(std::string(kept.CStr()), "kept");
    definitions.ready = false;
    EXPECT_TRUE(ItemLabel::Build(kept, FakeItem(42, 5), definitions));
    EXPECT_EQ(kept.Length(), 0u);
}

TEST(MiniMenuOptionTextsTest, DescribesTheOptionInPushOrder)
{
    MiniMenuOptionRecord option;
    option.firstText = "Attack";
    option.alternativeText = "Goblin";
    // Two icons, to see that their tags are joined in list order with nothing between them.
    option.iconSpriteIds.PushBack(12);
    option.iconSpriteIds.PushBack(40);

    struct Case {
        const char* name;
        MiniMenuStateFlags flags;
        const MiniMenuOptionRecord* slot;
        int32_t number;
        const char* first;
        const char* second;
        const char* icons;
    };
    // With the first flag set the option is ignored although the slot points at it: the number is
    // 6, or 0 once the second flag is set too. The last case leaves kindNumber at its default and
    // expects 5.
    const std::vector<Case> cases = {
        { "menu busy", { true, false }, &option, 6, "", "", "" },
        { "menu busy, second flag", { true, true }, &option, 0, "", "", "" },
        { "empty slot", {}, nullptr, 0, "", "", "" },
        { "option", {}, &option, 5, "Attack", "Goblin", "<sprite=12><sprite=40>" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MiniMenuOptionTexts out;
        // Left over on purpose, so that the cases expecting empty texts prove the output is
        // overwritten.
        out.first = "stale";
        MiniMenuOptionTexts::PushOptionTexts(out, c.flags, c.slot);
        EXPECT_EQ(out.number, c.number);
        EXPECT_EQ(std::string(out.first.CStr()), c.first);
        EXPECT_EQ(std::string(out.second.CStr()), c.second);
        EXPECT_EQ(std::string(out.icons.CStr()), c.icons);
    }

    // The alternative text is still "Goblin" here, so the result shows that a filled secondText
    // takes precedence over it. The number now follows kindNumber, and an empty icon list gives an
    // empty string.
    option.kindNumber = 3;
    option.secondText = "Goblin (level 2)";
    option.iconSpriteIds.Clear();
    MiniMenuOptionTexts out;
    MiniMenuOptionTexts::PushOptionTexts(out, {}, &option);
    EXPECT_EQ(out.number, 3);
    EXPECT_EQ(std::string(out.second.CStr()), "Goblin (level 2)");
    EXPECT_EQ(out.icons.Length(), 0u);
}

} // namespace
} // namespace hvn::test
