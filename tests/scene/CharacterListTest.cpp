#include "scene/CharacterList.h"
#include "scene/ListedCharacter.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace hvn {
namespace {

// Stand-ins for characters: only their addresses are listed, never followed.
struct Slots {
    alignas(8) unsigned char bytes[8] {};
    Character* operator[](size_t i) { return reinterpret_cast<Character*>(&bytes[i]); }
};

// The character part of a listed character: it checks, as it ends, that the listed part has
// already taken it out of the list.
struct CharacterPart {
    explicit CharacterPart(CharacterList& l, Character* k) : list(l), key(k) {}
    ~CharacterPart() { *listedAtEnd = list.Contains(key); }
    CharacterList& list;
    Character* key;
    bool* listedAtEnd = nullptr;
};

struct ListedStandIn : CharacterPart {
    ListedStandIn(CharacterList& l, Character* k, bool* listedAtEnd)
        : CharacterPart(l, k)
        , membership(k, l)
    {
        this->listedAtEnd = listedAtEnd;
    }
    CharacterListMembership membership;
};

TEST(CharacterList, AnEndingCharacterLeavesTheListWhereverItIsListedBeforeItsCharacterPartEnds)
{
    struct Case {
        std::vector<int> listed; // slot numbers in list order; slot 0 is the one that ends
        std::vector<int> after;
    };
    const Case cases[] = {
        { { 1, 2, 3 },          { 1, 2, 3 } }, // not listed: nothing changes
        { { 0 },                {} },
        { { 1, 0, 2, 0, 3 },    { 1, 2, 3 } }, // twice: removed twice, order kept
        { { 0, 0, 1, 2, 0 },    { 1, 2 } },
    };
    for (const Case& c : cases) {
        CharacterList list;
        Slots slots;
        for (int slot : c.listed)
            list.Add(slots[static_cast<size_t>(slot)]);
        bool listedAtEnd = true;
        {
            ListedStandIn character(list, slots[0], &listedAtEnd);
        }
        EXPECT_FALSE(listedAtEnd);
        std::vector<Character*> expected;
        for (int slot : c.after)
            expected.push_back(slots[static_cast<size_t>(slot)]);
        EXPECT_EQ(list.Entries(), expected);
    }
}

TEST(CharacterList, RemoveAllAnswersHowManyWent)
{
    CharacterList& list = CharacterList::Global();
    list.Clear();
    Slots slots;
    list.Add(slots[1]);
    list.Add(slots[1]);
    list.Add(slots[2]);
    EXPECT_EQ(list.RemoveAll(slots[1]), 2u);
    EXPECT_EQ(list.RemoveAll(slots[1]), 0u);
    EXPECT_EQ(list.Entries(), std::vector<Character*> { slots[2] });
    list.Clear();
}

} // namespace
} // namespace hvn

namespace hvn {
namespace {

// A listed character listed twice among others leaves the list twice when it ends, the others
// keeping their order; one that is not listed leaves the list as it was.
TEST(ListedCharacter, EndingTakesEveryListingOutAndKeepsTheOthersInOrder)
{
    CharacterList list;
    auto listed = std::make_unique<ListedCharacter>(1, list);
    auto other = std::make_unique<ListedCharacter>(2, list);
    auto third = std::make_unique<ListedCharacter>(3, list);
    listed->record = std::make_unique<ListedCharacterRecord>();
    listed->record->first.assign(16, 1);
    listed->buffer.assign(8, 2);
    list.Add(other.get());
    list.Add(listed.get());
    list.Add(third.get());
    list.Add(listed.get());
    listed.reset();
    EXPECT_EQ(list.Entries(), (std::vector<Character*> {other.get(), third.get()}));

    auto unlisted = std::make_unique<ListedCharacter>(4, list);
    unlisted.reset();
    EXPECT_EQ(list.Entries(), (std::vector<Character*> {other.get(), third.get()}));
    other.reset();
    third.reset();
    EXPECT_TRUE(list.Entries().empty());
}

} // namespace
} // namespace hvn
