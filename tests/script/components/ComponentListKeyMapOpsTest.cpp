// Lists filled from key maps: entries from a map of texts, entry graphics from a map of sprite ids.

#include "script/ScriptDefinitionFixture.h"
#include "script/components/ComponentOpTestSupport.h"
#include "ui/ListComponent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hvn {
namespace {

using kiln_test::ComponentFixture;
using kiln_test::DefinitionFixture;
using kiln_test::Join;
using kiln_test::U32;
using kiln_test::Uid;

// Texts in these records end with a zero byte, which the iterators of the string do not include.
std::vector<uint8_t> ListKeyMapText(const std::string& text)
{
    std::vector<uint8_t> out(text.begin(), text.end());
    out.push_back(0);
    return out;
}

// 30: dense texts {0: "zero", 2: "two"} in a table of 4. 31: sparse texts 5 "five", -1 "minus one".
// 32: dense sprite ids {0: 100, 2: 300} in a table of 3. 33: sparse sprite ids 1 -> 11, 0 -> 10.
// 34: long keys with text values.
void ListKeyMapPutMaps(DefinitionFixture& f)
{
    f.source.Put(0, 30, Join({ { 1, 'i', 2, 's', 7, 0, 4, 0, 2, 0, 0 }, ListKeyMapText("zero"), { 0, 2 }, ListKeyMapText("two"), { 0 } }));
    // The key 0xFFFFFFFF reads back as -1. It stands after 5 so that a fill in signed key order
    // would give another list than a fill in record order.
    f.source.Put(0, 31, Join({ { 1, 'i', 2, 's', 5, 0, 2 }, U32(5), ListKeyMapText("five"), U32(0xFFFFFFFF), ListKeyMapText("minus one"),
                               { 0 } }));
    f.source.Put(0, 32, Join({ { 1, 'i', 2, 'i', 8, 0, 3, 0, 2, 0, 0 }, U32(100), { 0, 2 }, U32(300), { 0 } }));
    // Key 1 is written before key 0, so the test can tell that the sprite follows the key and not
    // the place in the record.
    f.source.Put(0, 33, Join({ { 1, 'i', 2, 'i', 6, 0, 2 }, U32(1), U32(11), U32(0), U32(10), { 0 } }));
    f.source.Put(0, 34, Join({ { 1, 'l', 2, 's', 5, 0, 1 }, U32(1), ListKeyMapText("one"), { 0 } }));
}

// A copy of one list entry for comparison; sprite is -1 when the list has no icon at that index,
// since icons may be shorter than items.
struct ListKeyMapEntry {
    std::string text;
    int32_t value;
    int32_t sprite;
    bool operator==(const ListKeyMapEntry&) const = default;
};

// Lets a failed EXPECT_EQ print the entries in readable form.
std::ostream& operator<<(std::ostream& out, const ListKeyMapEntry& e)
{
    return out << "{" << e.text << ", " << e.value << ", " << e.sprite << "}";
}

std::vector<ListKeyMapEntry> Entries(const ListComponent& list)
{
    std::vector<ListKeyMapEntry> out;
    for (size_t i = 0; i < list.items.Size(); ++i)
        out.push_back({ list.items[i].text.CStr(), list.items[i].value,
                        i < list.icons.Size() ? list.icons[i].spriteId : -1 });
    return out;
}

// 988 replaces the entries with those of the map, the key becoming the value; a dense map gives
// one entry per table slot, so map 30 gives four, with empty texts at 1 and 3. 595 keeps the
// entries and sets graphics only: key 2 of map 32 finds no third entry and is skipped. A refused
// map leaves the list as it was.
TEST(ComponentListKeyMapOps, FillAndGraphicsFromKeyMaps)
{
    // The fixture list holds "a" (0) and "b" (1).
    const std::vector<ListKeyMapEntry> untouched = { { "a", 0, -1 }, { "b", 1, -1 } };
    const struct {
        const char* name;
        int32_t opcode;
        int32_t map;
        bool error;
        std::vector<ListKeyMapEntry> entries;
    } cases[] = {
        { "dense texts", 988, 30, false, { { "zero", 0, -1 }, { "", 1, -1 }, { "two", 2, -1 }, { "", 3, -1 } } },
        { "sparse texts in record order", 988, 31, false, { { "five", 5, -1 }, { "minus one", -1, -1 } } },
        { "dense sprites", 595, 32, false, { { "a", 0, 100 }, { "b", 1, -1 } } },
        { "sparse sprites", 595, 33, false, { { "a", 0, 10 }, { "b", 1, 11 } } },
        { "texts from a sprite map", 988, 33, true, untouched },
        { "sprites from a text map", 595, 31, true, untouched },
        { "long keys", 988, 34, true, untouched },
        { "no such map", 988, 99, true, untouched },
        { "map -1", 595, -1, true, untouched },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both fixtures are made again for each case, because a successful fill changes the list.
        DefinitionFixture f;
        ListKeyMapPutMaps(f);
        f.MakeReady();
        ComponentFixture components;
        f.harness.runner.SetInterfaceStore(components.store.get());
        ASSERT_TRUE(f.harness.Add(1, kiln_test::PushInts({ c.map, Uid(kiln_test::kList) }) +
                                         std::to_string(c.opcode) + " 0\nReturn\n"));
        const ScriptStatus* status = f.harness.Run(1);
        EXPECT_EQ(f.harness.Failed(status, ScriptStatusCode::ScriptError), c.error);
        EXPECT_EQ(f.harness.Finished(status), !c.error);
        EXPECT_EQ(Entries(static_cast<ListComponent&>(*components.At(kiln_test::kList))), c.entries);
        // components is declared after f and so is destroyed first; the runner inside f must let
        // go of the store before that.
        f.harness.runner.SetInterfaceStore(nullptr);
    }
}

} // namespace
} // namespace hvn
