// Key-map lookups by key and by value, with their type checks, read by scripts.

#include "script/ScriptDefinitionFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hvn {
namespace {

using kiln_test::DefinitionFixture;
using kiln_test::Join;
using kiln_test::U32;

// Four small key maps are encoded as records and queried by scripts, by key as well as by value.
// KeyMapPutMaps stores them, KeyMapInts and Str write the operands in front of an op, and each
// case runs in a fixture of its own. The first test compares the results of valid lookups,
// including defaults and empty maps. The second expects a script error with all operands gone,
// because a wrong type or map is no ordinary miss that a default could answer.
std::vector<uint8_t> KeyMapText(const std::string& text)
{
    std::vector<uint8_t> out(text.begin(), text.end());
    out.push_back(0);
    return out;
}

// Type ids of the test catalog: 0 int, 1 text, 2 long.
constexpr int32_t kInt = 0;
constexpr int32_t kKeyMapText = 1;
// Keys of this type are still pushed as plain ints in these scripts; the id only has to agree with
// the map's key type.
constexpr int32_t kLong = 2;

// 20: keys of type 2, int values; dense {0: 7, 1: 9, 2: 7} in a table of 4, default 55.
// 21: int keys, text values; sparse 40 "a", 3 "b", 17 "a"; default "none".
// 22: a text map without entries; 23: an int map without entries.
void KeyMapPutMaps(DefinitionFixture& f)
{
    // After the default 55, opcode 8 gives a table size of 4 and an entry count of 3, then pairs
    // of a two-byte key and a four-byte value. Slot 3 therefore lies inside the table but is never
    // filled.
    f.source.Put(0, 20, Join({ { 1, 'l', 102, 0, 4 }, U32(55), { 8, 0, 4, 0, 3, 0, 0 }, U32(7), { 0, 1 }, U32(9), { 0, 2 },
                               U32(7), { 0 } }));
    // Opcode 5 gives the count 3, then pairs of a four-byte key and a text. Two keys share "a",
    // which the count and key index cases depend on.
    f.source.Put(0, 21, Join({ { 1, 'i', 2, 's', 3 }, KeyMapText("none"), { 5, 0, 3 }, U32(40), KeyMapText("a"), U32(3), KeyMapText("b"),
                               U32(17), KeyMapText("a"), { 0 } }));
    // This map has an entry list of length 0, while 23 has no entry list at all, so both ways of
    // being empty are tried.
    f.source.Put(0, 22, { 1, 'i', 2, 's', 5, 0, 0, 0 });
    f.source.Put(0, 23, { 1, 'i', 2, 'i', 0 });
}

// Values are pushed in list order, so the last one lies on top of the stack when the op runs.
std::string KeyMapInts(std::initializer_list<int32_t> values)
{
    std::string out;
    for (int32_t v : values)
        out += "PushInt " + std::to_string(v) + "\n";
    return out;
}

// The text goes between the quotes unescaped, so it must not contain a quote itself.
std::string Str(const std::string& text) { return "PushString \"" + text + "\"\n"; }

using kiln_test::OpLine;

TEST(ScriptOpsKeyMapTest, LookupsByKeyAndByValue)
{
    // The order of the type operands depends on the op: 551 takes the key type before the value
    // type, 1704 the value type first. In map 20 the value 7 sits under keys 0 and 2, so 427
    // counts 2, and 1704 gives 0 for index 0 and 2 for index 1.
    const struct {
        const char* name;
        std::string source;
        std::vector<int32_t> ints;
        std::vector<std::string> texts;
    } cases[] = {
        { "int value by key", KeyMapInts({ kLong, kInt, 20, 1 }) + OpLine(551), { 9 }, {} },
        { "unfilled slot gives the default int", KeyMapInts({ kLong, kInt, 20, 3 }) + OpLine(551), { 55 }, {} },
        { "text value by key", KeyMapInts({ kInt, kKeyMapText, 21, 3 }) + OpLine(551), {}, { "b" } },
        { "missing key gives the default text", KeyMapInts({ kInt, kKeyMapText, 21, 5 }) + OpLine(551), {}, { "none" } },
        { "text lookup", KeyMapInts({ 21, 40 }) + OpLine(425) + KeyMapInts({ 21, 99 }) + OpLine(425), {}, { "a", "none" } },
        { "has text value", KeyMapInts({ 21 }) + Str("a") + OpLine(1089) + KeyMapInts({ 21 }) + Str("c") + OpLine(1089), { 1, 0 }, {} },
        { "text map without entries", KeyMapInts({ 22 }) + Str("a") + OpLine(1089) + KeyMapInts({ 22 }) + Str("a") + OpLine(1112), { 0, 0 }, {} },
        { "has int value", KeyMapInts({ kInt, 20, 7 }) + OpLine(582) + KeyMapInts({ kInt, 20, 8 }) + OpLine(582), { 1, 0 }, {} },
        { "int map without entries", KeyMapInts({ kInt, 23, 0 }) + OpLine(582) + KeyMapInts({ kInt, 23, 0 }) + OpLine(427), { 0, 0 }, {} },
        { "counts", KeyMapInts({ 21 }) + Str("a") + OpLine(1112) + KeyMapInts({ kInt, 20, 7 }) + OpLine(427) + KeyMapInts({ kInt, 20, 9 }) + OpLine(427),
          { 2, 2, 1 }, {} },
        // Keys come in entry order, not hash order: 40 before 17.
        { "keys of a text value", KeyMapInts({ kInt, 21, 0 }) + Str("a") + OpLine(1172) + KeyMapInts({ kInt, 21, 1 }) + Str("a") + OpLine(1172),
          { 40, 17 }, {} },
        { "keys of an int value", KeyMapInts({ kInt, kLong, 20, 7, 0 }) + OpLine(1704) + KeyMapInts({ kInt, kLong, 20, 7, 1 }) + OpLine(1704),
          { 0, 2 }, {} },
    };
    for (const auto& c : cases) {
        DefinitionFixture f;
        KeyMapPutMaps(f);
        f.MakeReady();
        EXPECT_EQ(f.Run(c.source), c.ints) << c.name;
        EXPECT_EQ(f.Texts(), c.texts) << c.name;
    }
}

TEST(ScriptOpsKeyMapTest, WrongTypesMissingMapsAndKeysOutOfRangeFail)
{
    // A value that no key has is an error only when its key is asked for (1704); the test and
    // count ops answer 0. Index 2 fails for value 7 because its two keys take indexes 0 and 1.
    const struct {
        const char* name;
        std::string source;
        bool ready;
    } cases[] = {
        { "lookup with swapped types", KeyMapInts({ kInt, kLong, 20, 1 }) + OpLine(551), true },
        { "key of value with swapped types", KeyMapInts({ kLong, kInt, 20, 7, 0 }) + OpLine(1704), true },
        { "key index past the keys", KeyMapInts({ kInt, kLong, 20, 7, 2 }) + OpLine(1704), true },
        { "negative key index", KeyMapInts({ kInt, 21, -1 }) + Str("a") + OpLine(1172), true },
        { "value no key has", KeyMapInts({ kInt, kLong, 20, 8, 0 }) + OpLine(1704), true },
        { "text key lookup in an int map", KeyMapInts({ kInt, 20, 0 }) + Str("7") + OpLine(1172), true },
        { "text lookup in an int map", KeyMapInts({ 20, 0 }) + OpLine(425), true },
        { "text value test in an int map", KeyMapInts({ 20 }) + Str("7") + OpLine(1089), true },
        { "map -1", KeyMapInts({ -1 }) + Str("a") + OpLine(1112), true },
        { "map -1 by int value", KeyMapInts({ kInt, -1, 7 }) + OpLine(427), true },
        { "value type other than the map's", KeyMapInts({ kKeyMapText, 20, 7 }) + OpLine(582), true },
        { "map without a record", KeyMapInts({ kInt, 24, 7 }) + OpLine(582), true },
        { "registry not ready", KeyMapInts({ kLong, kInt, 20, 1 }) + OpLine(551), false },
    };
    for (const auto& c : cases) {
        DefinitionFixture f;
        KeyMapPutMaps(f);
        // The last case repeats a lookup that gives 9 when ready; without MakeReady it has to
        // fail, not give the default 55.
        if (c.ready)
            f.MakeReady();
        // The harness is used directly because the status of the failed run is needed, so the
        // closing Return is added by hand.
        ASSERT_TRUE(f.harness.Add(1, "PushInt 77\n" + c.source + "Return\n")) << c.name;
        EXPECT_TRUE(f.harness.Failed(f.harness.Run(1), ScriptStatusCode::ScriptError)) << c.name;
        // Every operand stays popped.
        ASSERT_EQ(f.harness.state->intCount, 1u) << c.name;
        EXPECT_EQ(f.harness.state->intStack[0], 77) << c.name;
        // Text operands lie on the object stack, so the int count alone would not show one left
        // behind.
        EXPECT_EQ(f.harness.state->objectCount, 0u) << c.name;
    }
}

} // namespace
} // namespace hvn
