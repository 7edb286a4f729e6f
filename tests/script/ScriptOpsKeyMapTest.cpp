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

std::vector<uint8_t> Text(const std::string& text)
{
    std::vector<uint8_t> out(text.begin(), text.end());
    out.push_back(0);
    return out;
}

// Type ids of the test catalog: 0 int, 1 text, 2 long.
constexpr int32_t kInt = 0;
constexpr int32_t kText = 1;
constexpr int32_t kLong = 2;

// 20: keys of type 2, int values; dense {0: 7, 1: 9, 2: 7} in a table of 4, default 55.
// 21: int keys, text values; sparse 40 "a", 3 "b", 17 "a"; default "none".
// 22: a text map without entries; 23: an int map without entries.
void PutMaps(DefinitionFixture& f)
{
    f.source.Put(0, 20, Join({ { 1, 'l', 102, 0, 4 }, U32(55), { 8, 0, 4, 0, 3, 0, 0 }, U32(7), { 0, 1 }, U32(9), { 0, 2 },
                               U32(7), { 0 } }));
    f.source.Put(0, 21, Join({ { 1, 'i', 2, 's', 3 }, Text("none"), { 5, 0, 3 }, U32(40), Text("a"), U32(3), Text("b"),
                               U32(17), Text("a"), { 0 } }));
    f.source.Put(0, 22, { 1, 'i', 2, 's', 5, 0, 0, 0 });
    f.source.Put(0, 23, { 1, 'i', 2, 'i', 0 });
}

std::string Ints(std::initializer_list<int32_t> values)
{
    std::string out;
    for (int32_t v : values)
        out += "PushInt " + std::to_string(v) + "\n";
    return out;
}

std::string Str(const std::string& text) { return "PushString \"" + text + "\"\n"; }

std::string Op(int opcode) { return std::to_string(opcode) + "\n"; }

TEST(ScriptOpsKeyMapTest, LookupsByKeyAndByValue)
{
    const struct {
        const char* name;
        std::string source;
        std::vector<int32_t> ints;
        std::vector<std::string> texts;
    } cases[] = {
        { "int value by key", Ints({ kLong, kInt, 20, 1 }) + Op(551), { 9 }, {} },
        { "unfilled slot gives the default int", Ints({ kLong, kInt, 20, 3 }) + Op(551), { 55 }, {} },
        { "text value by key", Ints({ kInt, kText, 21, 3 }) + Op(551), {}, { "b" } },
        { "missing key gives the default text", Ints({ kInt, kText, 21, 5 }) + Op(551), {}, { "none" } },
        { "text lookup", Ints({ 21, 40 }) + Op(425) + Ints({ 21, 99 }) + Op(425), {}, { "a", "none" } },
        { "has text value", Ints({ 21 }) + Str("a") + Op(1089) + Ints({ 21 }) + Str("c") + Op(1089), { 1, 0 }, {} },
        { "text map without entries", Ints({ 22 }) + Str("a") + Op(1089) + Ints({ 22 }) + Str("a") + Op(1112), { 0, 0 }, {} },
        { "has int value", Ints({ kInt, 20, 7 }) + Op(582) + Ints({ kInt, 20, 8 }) + Op(582), { 1, 0 }, {} },
        { "int map without entries", Ints({ kInt, 23, 0 }) + Op(582) + Ints({ kInt, 23, 0 }) + Op(427), { 0, 0 }, {} },
        { "counts", Ints({ 21 }) + Str("a") + Op(1112) + Ints({ kInt, 20, 7 }) + Op(427) + Ints({ kInt, 20, 9 }) + Op(427),
          { 2, 2, 1 }, {} },
        // Keys come in entry order, not hash order: 40 before 17.
        { "keys of a text value", Ints({ kInt, 21, 0 }) + Str("a") + Op(1172) + Ints({ kInt, 21, 1 }) + Str("a") + Op(1172),
          { 40, 17 }, {} },
        { "keys of an int value", Ints({ kInt, kLong, 20, 7, 0 }) + Op(1704) + Ints({ kInt, kLong, 20, 7, 1 }) + Op(1704),
          { 0, 2 }, {} },
    };
    for (const auto& c : cases) {
        DefinitionFixture f;
        PutMaps(f);
        f.MakeReady();
        EXPECT_EQ(f.Run(c.source), c.ints) << c.name;
        EXPECT_EQ(f.Texts(), c.texts) << c.name;
    }
}

TEST(ScriptOpsKeyMapTest, WrongTypesMissingMapsAndKeysOutOfRangeFail)
{
    const struct {
        const char* name;
        std::string source;
        bool ready;
    } cases[] = {
        { "lookup with swapped types", Ints({ kInt, kLong, 20, 1 }) + Op(551), true },
        { "key of value with swapped types", Ints({ kLong, kInt, 20, 7, 0 }) + Op(1704), true },
        { "key index past the keys", Ints({ kInt, kLong, 20, 7, 2 }) + Op(1704), true },
        { "negative key index", Ints({ kInt, 21, -1 }) + Str("a") + Op(1172), true },
        { "value no key has", Ints({ kInt, kLong, 20, 8, 0 }) + Op(1704), true },
        { "text key lookup in an int map", Ints({ kInt, 20, 0 }) + Str("7") + Op(1172), true },
        { "text lookup in an int map", Ints({ 20, 0 }) + Op(425), true },
        { "text value test in an int map", Ints({ 20 }) + Str("7") + Op(1089), true },
        { "map -1", Ints({ -1 }) + Str("a") + Op(1112), true },
        { "map -1 by int value", Ints({ kInt, -1, 7 }) + Op(427), true },
        { "value type other than the map's", Ints({ kText, 20, 7 }) + Op(582), true },
        { "map without a record", Ints({ kInt, 24, 7 }) + Op(582), true },
        { "registry not ready", Ints({ kLong, kInt, 20, 1 }) + Op(551), false },
    };
    for (const auto& c : cases) {
        DefinitionFixture f;
        PutMaps(f);
        if (c.ready)
            f.MakeReady();
        ASSERT_TRUE(f.harness.Add(1, "PushInt 77\n" + c.source + "Return\n")) << c.name;
        EXPECT_TRUE(f.harness.Failed(f.harness.Run(1), ScriptStatusCode::ScriptError)) << c.name;
        // Every operand stays popped.
        ASSERT_EQ(f.harness.state->intCount, 1u) << c.name;
        EXPECT_EQ(f.harness.state->intStack[0], 77) << c.name;
        EXPECT_EQ(f.harness.state->objectCount, 0u) << c.name;
    }
}

} // namespace
} // namespace hvn
