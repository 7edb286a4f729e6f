/*
 * Builds column indexes from bytes made by a separate Python tool and checks lookup, key order,
 * refusal of malformed data and caching. Text specs go through ColumnIndexBytes to
 * TableColumnIndex::Build, and the typed key helpers make the values given to Find. The cache
 * tests put the same kind of bytes behind a counting fake source, so build and request counts show
 * whether a lookup was a hit, a rebuild or refused outright.
 */
#include "core/String.h"
#include "script/ScriptTestSupport.h"
#include "script/TableColumnIndex.h"
#include "script/TableColumnIndexCache.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace hvn {
namespace {

// The index data the independent builder writes for the position specs.
std::vector<uint8_t> ColumnIndexBytes(const std::vector<std::string>& positions)
{
    // Each spec is single-quoted because it contains semicolons, which the shell would otherwise
    // take as command ends; a spec must therefore hold no single quote itself.
    std::string command = "/usr/bin/python3 " + hvn::test::SourceDir() + "/tools/table_index_fixtures.py";
    for (const std::string& p : positions)
        command += " '" + p + "'";
    int code = 0;
    std::string hex = kiln_test::RunCommand(command, code);
    // A fatal ASSERT cannot be used in a function that returns a value, so a failed tool run is
    // recorded here and the caller goes on with whatever was printed.
    EXPECT_EQ(code, 0);
    std::vector<uint8_t> out;
    // Two hex digits make one byte; the i + 1 bound drops a lone last character such as a newline.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

TypedValue ColumnInt(int32_t v)
{
    TypedValue t;
    t.baseType = &kVarBaseTypeInt;
    // The sign survives as a bit pattern: -3 is stored as 0xFFFFFFFD and cast back to int32_t
    // where keys are read.
    t.value.SetU32(uint32_t(v));
    return t;
}

TypedValue ColumnLong(int64_t v)
{
    TypedValue t;
    t.baseType = &kVarBaseTypeLong;
    t.value.SetU64(uint64_t(v));
    return t;
}

TypedValue ColumnText(const char* s)
{
    TypedValue t;
    t.baseType = &kVarBaseTypeString;
    t.value.SetString(String(s));
    return t;
}

using Rows = std::vector<int32_t>;

TEST(TableColumnIndexTest, FindsRowsByValueInEveryPosition)
{
    TableColumnIndex index;
    // "0=" is a key without rows and "=8" is the empty text with row 8, so an empty key is a real
    // key.
    ASSERT_TRUE(index.Build(ColumnIndexBytes({ "int:40=1,2;-3=7;0=;2147483647=9", "string:b=4;ab=5;abc=6;=8",
                                             "long:-5000000000=3;7=11" })));
    ASSERT_EQ(index.PositionCount(), 3u);
    // Key 0 is present without rows and key 41 is absent, yet both give an empty result; Find does
    // not tell them apart.
    const struct {
        TypedValue key;
        uint32_t position;
        Rows rows;
    } cases[] = {
        { ColumnInt(40), 0, { 1, 2 } },   { ColumnInt(-3), 0, { 7 } },    { ColumnInt(0), 0, {} },       { ColumnInt(2147483647), 0, { 9 } },
        { ColumnInt(41), 0, {} },         { ColumnText("ab"), 1, { 5 } }, { ColumnText("abc"), 1, { 6 } }, { ColumnText(""), 1, { 8 } },
        { ColumnText("a"), 1, {} },       { ColumnLong(-5000000000), 2, { 3 } }, { ColumnLong(7), 2, { 11 } },
        { ColumnText("40"), 0, {} },      // another base type never matches
        { ColumnLong(40), 0, {} },        { ColumnInt(40), 3, {} },       // no such position
    };
    for (const auto& c : cases)
        EXPECT_EQ(index.Find(c.key, c.position), c.rows) << c.position;
    // Keys are held in ascending order.
    std::vector<int32_t> keys;
    // The order is signed: compared as unsigned, -3 would come last instead of first.
    for (const auto& e : index.Position(0))
        keys.push_back(int32_t(e.key.value.AsU32()));
    EXPECT_EQ(keys, (std::vector<int32_t> { -3, 0, 40, 2147483647 }));
    // The spec gives "b" first, but it ends up last, and a prefix such as "ab" sorts before "abc".
    std::vector<std::string> texts;
    for (const auto& e : index.Position(1))
        texts.emplace_back(e.key.value.AsString().CStr());
    EXPECT_EQ(texts, (std::vector<std::string> { "", "ab", "abc", "b" }));
}

TEST(TableColumnIndexTest, ARepeatedKeyReplacesItsRowsAndTwoByteCountsRead)
{
    TableColumnIndex index;
    // Key 5 appears twice; the later row 9 replaces 1 and 2 instead of joining them, and only two
    // keys remain.
    ASSERT_TRUE(index.Build(ColumnIndexBytes({ "int:5=1,2;6=3;5=9" })));
    EXPECT_EQ(index.Find(ColumnInt(5), 0), (Rows { 9 }));
    EXPECT_EQ(index.Position(0).size(), 2u);

    std::string spec = "int:";
    // 128 is the smallest count that needs a second byte, as each byte carries seven bits, lowest
    // first.
    for (int k = 0; k < 128; ++k)
        spec += std::to_string(k * 3) + "=" + std::to_string(k + 1000) + ";";
    std::vector<uint8_t> data = ColumnIndexBytes({ spec });
    // Position count 1, key type 0, then the key count 128 as 0x80 0x01.
    ASSERT_GE(data.size(), 4u);
    EXPECT_EQ((std::vector<uint8_t>(data.begin(), data.begin() + 4)), (std::vector<uint8_t> { 1, 0, 0x80, 0x01 }));
    ASSERT_TRUE(index.Build(data));
    EXPECT_EQ(index.Position(0).size(), 128u);
    // The last key comes from k = 127: 127 * 3 = 381, with row 127 + 1000 = 1127.
    EXPECT_EQ(index.Find(ColumnInt(381), 0), (Rows { 1127 }));
}

TEST(TableColumnIndexTest, BadDataIsRefused)
{
    std::vector<uint8_t> good = ColumnIndexBytes({ "int:40=1,200;-3=7", "string:ab=5" });
    TableColumnIndex index;
    // The whole data must build first, otherwise the failing prefixes below would prove nothing
    // about length.
    ASSERT_TRUE(index.Build(good));
    // Every cut-off prefix fails.
    for (size_t n = 0; n < good.size(); ++n)
        EXPECT_FALSE(index.Build({ good.data(), n })) << n;
    std::vector<uint8_t> extra = good;
    extra.push_back(0);
    // FF FF FF FF 0F spells 4294967295: 28 bits from the first four bytes and 4 from the last.
    // Build has to return false for such counts although the few bytes after them run out at once.
    const std::vector<uint8_t> bad[] = {
        extra,                                         // bytes left over
        { 1, 4, 0 },                                   // key type 4
        { 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F },        // a key count the data cannot hold
        { 0xFF, 0xFF, 0xFF, 0xFF, 0x0F },              // a position count the data cannot hold
        { 1, 0, 1, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F }, // a row count the data cannot hold
        { 1, 0, 1, 0, 0, 0, 1, 1, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01 }, // a six-byte row number
        { 1, 2, 1, 'a', 'b' },                         // a text without its end
    };
    for (const auto& data : bad)
        EXPECT_FALSE(index.Build(data)) << data.size();
}

class ColumnFakeColumns final : public TableColumnSource {
public:
    std::span<const uint8_t> ColumnData(int32_t tableId, int32_t column) override
    {
        // Counted before the lookup, so requests for absent columns show up too.
        ++requests;
        auto it = data.find({ tableId, column });
        if (it == data.end())
            return {};
        // The span points into the map's own vector, so that entry must not be changed or erased
        // while a caller still reads it.
        return { it->second.data(), it->second.size() };
    }
    std::map<std::pair<int32_t, int32_t>, std::vector<uint8_t>> data;
    int requests = 0;
};

// Position takes the low 4 bits and column the 8 above them, so (7, 64, 3) is 28672 + 1024 + 3 =
// 29699. A position above 15 or a column above 255 would spill into the next field.
int32_t ColumnReference(int32_t table, int32_t column, int32_t position = 0) { return table << 12 | column << 4 | position; }

TEST(TableColumnIndexTest, TheCacheKeepsSixtyFourColumnsAndEvictsTheLeastRecent)
{
    std::vector<uint8_t> data = ColumnIndexBytes({ "int:1=1", "int:2=2" });
    ColumnFakeColumns columns;
    for (int32_t c = 0; c < 65; ++c)
        columns.data[{ 7, c }] = data;
    TableColumnIndexCache cache(&columns);
    for (int32_t c = 0; c < 65; ++c)
        ASSERT_TRUE(cache.Get(ColumnReference(7, c))) << c;
    // The 65th column pushed out column 0, so 65 builds leave 64 entries.
    EXPECT_EQ(cache.Size(), 64u);
    EXPECT_EQ(cache.BuildCount(), 65u);
    // Column 1 is the least recent now that 0 is gone; 0 comes back by a rebuild.
    ASSERT_TRUE(cache.Get(ColumnReference(7, 0)));
    EXPECT_EQ(cache.BuildCount(), 66u);
    // A hit moves its column to the front, so column 2 survives the next eviction and 1 does not.
    ASSERT_TRUE(cache.Get(ColumnReference(7, 2)));
    // Position 3 does not exist in this data, yet this is a hit, because the position is not part
    // of what the cache looks up.
    ASSERT_TRUE(cache.Get(ColumnReference(7, 64, 3)));
    EXPECT_EQ(cache.BuildCount(), 66u);
    // Column 1 was dropped when 0 came back, so this builds again and evicts column 3, now the
    // oldest.
    ASSERT_TRUE(cache.Get(ColumnReference(7, 1)));
    EXPECT_EQ(cache.BuildCount(), 67u);
    ASSERT_TRUE(cache.Get(ColumnReference(7, 2)));
    EXPECT_EQ(cache.BuildCount(), 67u);
}

TEST(TableColumnIndexTest, ValuePositionsShareAnEntryAndEmptyColumnsAreNotCached)
{
    ColumnFakeColumns columns;
    columns.data[{ 3, 5 }] = ColumnIndexBytes({ "int:1=10", "int:1=20" });
    columns.data[{ 3, 6 }] = {};
    columns.data[{ 3, 7 }] = { 1, 9 }; // does not decode
    columns.data[{ 3, 200 }] = ColumnIndexBytes({ "int:1=1" });
    TableColumnIndexCache cache(&columns);
    SharedPtr<const TableColumnIndex> first = cache.Get(ColumnReference(3, 5, 0));
    SharedPtr<const TableColumnIndex> second = cache.Get(ColumnReference(3, 5, 1));
    ASSERT_TRUE(first);
    EXPECT_EQ(first.Get(), second.Get());
    EXPECT_EQ(cache.BuildCount(), 1u);
    // The second round shows that a failed first attempt leaves nothing behind that a later Get
    // would return.
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(cache.Get(ColumnReference(3, 6)));
        EXPECT_FALSE(cache.Get(ColumnReference(3, 7)));
    }
    EXPECT_EQ(cache.Size(), 1u);
    // Columns 128-255 have no slot: nothing is asked for them.
    int before = columns.requests;
    EXPECT_FALSE(cache.Get(ColumnReference(3, 200)));
    EXPECT_EQ(columns.requests, before);
    // An evicted index stays usable by whoever holds it.
    TableColumnIndexCache small(&columns, 1);
    // With room for one entry, loading table 4 evicts this index, and only the held pointer keeps
    // it alive.
    SharedPtr<const TableColumnIndex> held = small.Get(ColumnReference(3, 5));
    columns.data[{ 4, 5 }] = ColumnIndexBytes({ "int:2=30" });
    ASSERT_TRUE(small.Get(ColumnReference(4, 5)));
    EXPECT_EQ(small.Size(), 1u);
    EXPECT_EQ(held->Find(ColumnInt(1), 1), (Rows { 20 }));
}

} // namespace
} // namespace hvn
