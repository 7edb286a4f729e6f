/*
 * Checks HasName on two definition types, first against a table of name and text pairs and then as
 * the predicate of standard list searches. A match needs the same length and the same bytes, so
 * prefixes and other cases of a name do not count. A null text equals only the empty name.
 */
#include "definitions/NamedRecord.h"
#include "definitions/SceneryDefinition.h"
#include "definitions/TransformableDefinition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

namespace hvn {
namespace {

// Lengths and bytes both have to agree: prefixes, extensions, case and embedded NUL bytes are
// where a strncmp- or strcmp-style comparison goes wrong.
TEST(NamedRecord, MatchesOnlySameLengthAndBytes)
{
    // The name takes the first five bytes, with the NUL inside it. The text "Axe\0X" is passed as
    // a plain pointer and ends at its first NUL, so three bytes face five and the two differ.
    const char kEmbedded[] = {'A', 'x', 'e', '\0', 'X', '\0'};
    const struct {
        String name;
        const char* text;
        bool equal;
    } cases[] = {
        {"Bronze axe", "Bronze axe", true},
        {"Bronze axe", "Bronze ax", false},
        {"Bronze axe", "Bronze axes", false},
        {"Bronze axe", "bronze axe", false},
        {"Bronze axe", "Bronze axf", false},
        {"", "", true},
        {"", nullptr, true},
        {"Axe", nullptr, false},
        {"", "A", false},
        {String(kEmbedded, kEmbedded + 5), "Axe", false},
        {String(kEmbedded, kEmbedded + 5), "Axe\0X", false},
        {"\xE9p\xE9\x65", "\xE9p\xE9\x65", true},
    };
    for (const auto& c : cases) {
        // The length is printed too, because the printed name stops at an embedded NUL.
        SCOPED_TRACE(testing::Message() << "name '" << c.name.CStr() << "' length " << c.name.Length() << " text '"
                                        << (c.text ? c.text : "(null)") << "'");
        SceneryDefinition scenery(nullptr, 1);
        scenery.name = c.name;
        EXPECT_EQ(HasName(scenery, c.text), c.equal);
        TransformableDefinition transformable(nullptr, 2);
        transformable.name = c.name;
        EXPECT_EQ(HasName(transformable, c.text), c.equal);
    }
}

TEST(NamedRecord, ListSearchFindsTheExactNameNotAPrefixOrACaseVariant)
{
    // A deque adds elements at the end without moving those already in it.
    std::deque<SceneryDefinition> list;
    const char* names[] = {"Door", "door", "Doorway", "Door"};
    for (int32_t i = 0; i < 4; ++i) {
        list.emplace_back(nullptr, i);
        list.back().name = names[i];
    }
    auto found = std::find_if(list.begin(), list.end(), [](const SceneryDefinition& r) { return HasName(r, "Doorway"); });
    ASSERT_NE(found, list.end());
    // "Door" at index 0 is a prefix of the wanted name and must be passed over.
    EXPECT_EQ(found->Id(), 2);
    found = std::find_if(list.begin(), list.end(), [](const SceneryDefinition& r) { return HasName(r, "door"); });
    ASSERT_NE(found, list.end());
    EXPECT_EQ(found->Id(), 1);
    // The entries at 0 and 3 count; "door" and "Doorway" do not.
    EXPECT_EQ(std::count_if(list.begin(), list.end(), [](const SceneryDefinition& r) { return HasName(r, "Door"); }), 2);
    EXPECT_EQ(std::find_if(list.begin(), list.end(), [](const SceneryDefinition& r) { return HasName(r, "Doo"); }),
              list.end());
}

} // namespace
} // namespace hvn
