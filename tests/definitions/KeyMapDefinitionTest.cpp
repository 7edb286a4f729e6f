// Key maps on golden records: both storage forms, their lookups and the defaults.

#include "GoldenRecords.h"
#include "TestValueTypes.h"

#include "definitions/KeyMapDefinition.h"

#include <gtest/gtest.h>

#include <vector>

using namespace hvn;
using namespace hvn::test;

namespace {

// Decodes golden key map records and checks what the decoded map answers. The fixture's
// constructor runs the decode and reports a bad status without stopping the test, so the
// assertions that follow still run on whatever was decoded. The tests then query the map by key,
// by value and for its default, for records in dense form, in sparse form and with no pairs.
// Misses are recognised by the address of the shared empty value.
struct DecodedKeyMap {
    explicit DecodedKeyMap(const char* name) : map(nullptr, 1)
    {
        EXPECT_EQ(DecodeBytes(map, GoldenRecord(name)), ArchiveStatus::Ready) << name;
    }
    // Declared ahead of the map, so it exists before the constructor body decodes and is destroyed
    // after the map.
    TestValueTypes types;
    KeyMapDefinition map;
};

TEST(KeyMapDefinition, SparseTextMap)
{
    DecodedKeyMap d("keymap-sparse-text");
    EXPECT_EQ(d.map.keyType, &kVarBaseTypeInt);
    EXPECT_EQ(d.map.valueType, &kVarBaseTypeString);
    EXPECT_EQ(d.map.entryCount, 2);
    struct Case {
        int32_t key;
        bool found;
        const char* text;
    } const cases[] = {
        { 5,  true,  "five" },
        { -1, true,  "minus one" },
        { 6,  false, nullptr },
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected answer, so a Lookup that forgets to write the
        // flag fails on hits and misses alike.
        bool found = !c.found;
        const TypedValue& value = d.map.Lookup(found, c.key);
        EXPECT_EQ(found, c.found) << c.key;
        if (c.found) {
            EXPECT_STREQ(value.value.AsString().CStr(), c.text) << c.key;
        } else {
            // Addresses are compared: a miss has to return the shared object itself, not an equal
            // copy.
            EXPECT_EQ(&value, &KeyMapDefinition::EmptyValue());
        }
    }
    // A missing key falls back to the default text, the value type being text.
    EXPECT_STREQ(d.map.DefaultFor().value.AsString().CStr(), "none");
    // The integer default is kept beside the text one; DefaultFor chose the text although 77 is
    // stored too.
    EXPECT_EQ(d.map.defaultValue.value.AsU32(), 77u);
}

TEST(KeyMapDefinition, SparseIntegersKeepTheLaterValue)
{
    DecodedKeyMap d("keymap-sparse-int");
    // The count covers listed pairs, repeats included: three pairs leave two distinct keys in the
    // table.
    EXPECT_EQ(d.map.entryCount, 3);
    EXPECT_EQ(d.map.sparseEntries.Size(), 2u);
    bool found = false;
    EXPECT_EQ(d.map.Lookup(found, 1).value.AsU32(), 11u);
    EXPECT_TRUE(found);
    EXPECT_EQ(d.map.DefaultFor().value.AsU32(), 0u);  // no value type: the default value
}

TEST(KeyMapDefinition, DenseLookupNeverConsultsSparseEntries)
{
    DecodedKeyMap d("keymap-dense-text");
    EXPECT_EQ(d.map.keyType, &kVarBaseTypeInt);
    EXPECT_EQ(d.map.valueType, &kVarBaseTypeString);
    ASSERT_EQ(d.map.denseEntries.Size(), 10u);
    // Filled slots are counted here, not the table's length: two of the ten slots hold a value.
    EXPECT_EQ(d.map.entryCount, 2);
    // A sparse entry under a key the dense table does not fill must stay unseen.
    d.map.sparseEntries.FindOrInsert(4).iterator->value = TypedValue::FromU32(99);
    struct Case {
        int32_t key;
        bool found;
    } const cases[] = {
        { 3, true }, { 7, true }, { 4, false }, { 0, false }, { 10, false }, { -1, false }, { 1 << 30, false },
    };
    // Keys 4 and 0 hit unfilled slots inside the table, 10 is the first index past its end, and -1
    // and 1 << 30 check that far-off keys are rejected before indexing.
    for (const Case& c : cases) {
        bool found = !c.found;
        const TypedValue& value = d.map.Lookup(found, c.key);
        EXPECT_EQ(found, c.found) << c.key;
        if (!c.found) {
            EXPECT_EQ(&value, &KeyMapDefinition::EmptyValue()) << c.key;
        }
    }
    bool found = false;
    EXPECT_STREQ(d.map.Lookup(found, 7).value.AsString().CStr(), "seven");

    DecodedKeyMap ints("keymap-dense-int");
    EXPECT_EQ(ints.map.keyType, nullptr);  // 'x' names no type
    EXPECT_EQ(ints.map.Lookup(found, 4).value.AsU32(), 44u);
    EXPECT_TRUE(found);
}

TEST(KeyMapDefinition, WithoutEntriesEveryKeyIsMissing)
{
    DecodedKeyMap d("keymap-no-pairs");
    EXPECT_EQ(d.map.entryCount, 0);
    for (int32_t key : { 0, 1, -1 }) {
        // Set to true so that the lookup must clear it.
        bool found = true;
        EXPECT_EQ(&d.map.Lookup(found, key), &KeyMapDefinition::EmptyValue());
        EXPECT_FALSE(found);
    }
}

} // namespace

namespace {

std::vector<int32_t> Keys(const Vector<int32_t>& keys)
{
    return std::vector<int32_t>(keys.begin(), keys.end());
}

TEST(KeyMapDefinition, TypeIdsAreKeptBesideTheBaseTypes)
{
    DecodedKeyMap text("keymap-sparse-text");
    EXPECT_EQ(text.map.keyTypeId, 0);
    EXPECT_EQ(text.map.valueTypeId, 1);
    EXPECT_TRUE(text.map.HasTextValues());
    DecodedKeyMap ints("keymap-dense-int");
    EXPECT_EQ(ints.map.keyTypeId, -1);  // 'x' names no type
    EXPECT_EQ(ints.map.valueTypeId, -1);
    DecodedKeyMap sparse("keymap-reverse-sparse");
    // In these records id 0 goes with the int base type, 1 with string and 2 with long.
    EXPECT_EQ(sparse.map.keyTypeId, 2);
    EXPECT_EQ(sparse.map.keyType, &kVarBaseTypeLong);
}

TEST(KeyMapDefinition, ReverseLookupListsKeysInEntryOrder)
{
    DecodedKeyMap dense("keymap-reverse-dense");
    // Slots 0 and 2 both store 7 and slot 1 stores 9; matching keys come out in slot order.
    EXPECT_EQ(Keys(dense.map.KeysWithValue(TypedValue::FromU32(7))), (std::vector<int32_t> { 0, 2 }));
    EXPECT_EQ(Keys(dense.map.KeysWithValue(TypedValue::FromU32(9))), (std::vector<int32_t> { 1 }));
    // Slot 3 was never filled: no key has its empty value, and 0 is not a stored value.
    EXPECT_TRUE(dense.map.KeysWithValue(TypedValue::FromU32(0)).IsEmpty());
    // The text "7" does not match the stored integer 7, so the kind of value counts in the
    // comparison.
    EXPECT_TRUE(dense.map.KeysWithValue(TypedValue::FromCString("7")).IsEmpty());

    // The repeated key 3 keeps the place of its first listing and takes the later value.
    DecodedKeyMap sparse("keymap-reverse-sparse");
    // Neither ascending nor descending, so an implementation that sorted the keys or walked a hash
    // table could not pass by habit.
    EXPECT_EQ(Keys(sparse.map.sparseOrder), (std::vector<int32_t> { 40, 3, 17 }));
    EXPECT_EQ(Keys(sparse.map.KeysWithValue(TypedValue::FromCString("a"))), (std::vector<int32_t> { 40, 3, 17 }));
    EXPECT_TRUE(sparse.map.KeysWithValue(TypedValue::FromCString("b")).IsEmpty());

    DecodedKeyMap none("keymap-no-pairs");
    EXPECT_TRUE(none.map.KeysWithValue(TypedValue::FromU32(0)).IsEmpty());
}

} // namespace
