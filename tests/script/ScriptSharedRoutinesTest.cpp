/*
 * Checks the small routines that script operations share: UTF-8 to CP1252 conversion, packed
 * coordinates, the sorted key vector, the typed value map and the script array length limits. Each
 * test builds its own data and keeps no state for the next. The full conversion test also writes a
 * scratch file and runs a Python reference tool from the source tree, so it needs python3 at its
 * fixed path. The value builders in the middle make the keys for both the map test and the key
 * equality test.
 */
#include "core/CountedArray.h"
#include "core/String.h"
#include "script/ScriptTestSupport.h"
#include "script/ScriptTextCodec.h"
#include "script/ScriptVMState.h"
#include "script/SortedKeyVector.h"
#include "script/TypedValueMap.h"
#include "core/WorldCoord.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace hvn {
namespace {

// Iterating as unsigned char keeps bytes from 0x80 up positive, so the shift by four gives an
// index from 0 to 15. Byte 0xE2 becomes "e2".
std::string SharedRoutinesHex(const std::string& bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

// Picks the shortest form by range, then cuts the value into six-bit groups from the top. 0x20AC
// takes the three-byte branch: 0x20AC >> 12 is 2, giving E2, the next six bits give 82 and the
// last six give AC. Surrogates are not refused here, so the caller has to skip them.
void AppendUtf8(std::string& out, uint32_t c)
{
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

TEST(ScriptSharedRoutinesTest, Utf8ToCp1252OverEveryCodePointMatchesTheReference)
{
    std::string text;
    size_t codePoints = 0;
    // Zero is left out, and the range runs five past 0x10000 so that the four-byte branch is used
    // too. With the 2048 surrogates skipped, 63493 code points remain.
    for (uint32_t c = 1; c <= 0x10000 + 5; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF)
            continue; // not encodable as UTF-8
        AppendUtf8(text, c);
        ++codePoints;
    }
    std::string path = kiln_test::ScratchPath("utf8.hex");
    {
        // The inner block closes the stream, which flushes the text to disk before the command
        // reads it.
        std::ofstream file(path);
        file << SharedRoutinesHex(text) << "\n";
    }
    int code = 0;
    std::string expected = kiln_test::RunCommand(
        "/usr/bin/python3 " + hvn::test::SourceDir() + "/tools/text_reference.py utf8-to-cp1252 < " + path, code);
    // Removed ahead of the assertion, because a failing ASSERT returns from the test at once and
    // would leave the file behind.
    std::remove(path.c_str());
    ASSERT_EQ(code, 0);
    // Starts out filled so that a conversion which appended to the old text, and did not replace
    // it, would fail the comparison.
    String out("left over");
    EXPECT_EQ(FromUtf8ToCp1252(text.data(), text.size(), out), codePoints);
    // Compared as hex because the output holds arbitrary bytes; the newline matches the one that
    // ends the tool's output.
    EXPECT_EQ(SharedRoutinesHex(std::string(out.Begin(), out.End())) + "\n", expected);
}

TEST(ScriptSharedRoutinesTest, Utf8ToCp1252ReadsCutFormsAsTheDecoderDoes)
{
    // A three-byte form cut off by the end reads as 0 and moves one byte; the stray continuation
    // byte after it reads as its low seven bits.
    const char cut[] = { 'a', char(0xE2), char(0x82) };
    String out;
    EXPECT_EQ(FromUtf8ToCp1252(cut, sizeof cut, out), 3u);
    // The explicit length of 3 is needed because the expected text has a zero byte in the middle.
    // The last byte is 0x82 & 0x7F, which is 2.
    EXPECT_EQ(std::string(out.Begin(), out.End()), std::string("a\0\x02", 3));
    String empty("x");
    EXPECT_EQ(FromUtf8ToCp1252(nullptr, 0, empty), 0u);
    EXPECT_TRUE(empty.IsEmpty());
}

TEST(ScriptSharedRoutinesTest, WorldCoordUnpacks)
{
    // The level sits from bit 28 up, and the two other fields take 14 bits each, from bit 14 and
    // from bit 0.
    EXPECT_EQ(WorldCoord::Unpack((2 << 28) | (100 << 14) | 50), (WorldCoord { 2, 100, 50 }));
    // With all bits set, plain unpacking would give 3, 0x3fff, 0x3fff, so -1 has to be told apart
    // before the fields are cut out.
    EXPECT_EQ(WorldCoord::Unpack(-1), (WorldCoord { -1, 0, 0 }));
    EXPECT_EQ(WorldCoord::Unpack(0), (WorldCoord { 0, 0, 0 }));
    EXPECT_EQ(WorldCoord::Unpack((3 << 28) | (0x3fff << 14) | 0x3fff), (WorldCoord { 3, 0x3fff, 0x3fff }));
    // Bits above 29 are not part of the level.
    EXPECT_EQ(WorldCoord::Unpack(int32_t(0xC0000000u | (1u << 28))), (WorldCoord { 1, 0, 0 }));
}

TEST(ScriptSharedRoutinesTest, SortedKeyVectorKeepsOrderAndFirstValue)
{
    // Several hints are wrong on purpose: 99 lies far past the end, and 0 is given for key 9,
    // which belongs last. The order must come from the keys, with the hint having no effect on the
    // result.
    SortedKeyVector v;
    const struct {
        size_t hint;
        int32_t key;
        uint64_t value;
    } inserts[] = { { 0, 5, 50 }, { 99, 1, 10 }, { 0, 9, 90 }, { 2, 7, 70 }, { 0, 5, 55 }, { 1, -3, 30 } };
    for (const auto& i : inserts) {
        // A repeated key still answers an element, the one already there, so the result is not
        // null for the second 5 either.
        SortedKeyVector::Element* e = v.Insert(i.hint, { i.key, i.value });
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->key, i.key);
    }
    std::vector<int32_t> keys;
    for (size_t i = 0; i < v.Size(); ++i)
        keys.push_back(v.At(i).key);
    EXPECT_EQ(keys, (std::vector<int32_t> { -3, 1, 5, 7, 9 }));
    ASSERT_NE(v.Find(5), nullptr);
    EXPECT_EQ(v.Find(5)->value, 50u); // the second insert of key 5 changed nothing
    EXPECT_EQ(v.Find(6), nullptr);
}

// The bits are stored unsigned, so -1 is held as 0xFFFFFFFF; the base type is then set by hand to
// mark the value as an int.
TypedValue IntValue(int32_t v)
{
    TypedValue t = TypedValue::FromU32(uint32_t(v));
    t.baseType = &kVarBaseTypeInt;
    return t;
}

TypedValue LongValue(int64_t v)
{
    TypedValue t;
    t.baseType = &kVarBaseTypeLong;
    t.value.SetU64(uint64_t(v));
    return t;
}

TypedValue CoordValue(int32_t level, float x, float y, float z)
{
    TypedValue t;
    t.baseType = &kVarBaseTypeCoord;
    t.value.SetCoord({ level, x, y, z });
    return t;
}

TEST(ScriptSharedRoutinesTest, TypedValueMapFindsEqualValuesAndKeepsTypesApart)
{
    TypedValueMap map;
    // The first four keys all look like 7 and differ in type, so a map that compared only the
    // number or the text would merge them.
    const TypedValue keys[] = {
        IntValue(7), LongValue(7), TypedValue::FromCString("7"), CoordValue(0, 7.0f, 0.0f, 0.0f),
        IntValue(-1), LongValue(-1), TypedValue::FromCString(""), CoordValue(1, 1.5f, 2.5f, 3.5f),
    };
    for (size_t i = 0; i < std::size(keys); ++i) {
        TypedValueMap::Result r = map.FindOrInsert(keys[i]);
        ASSERT_TRUE(r.inserted) << i;
        // A new entry arrives with an empty value. The loop then stores the key's index in it,
        // which the second pass uses to prove that it reached the same entry.
        EXPECT_TRUE(r.entry->value.IsEmpty()) << i;
        *r.entry = IntValue(int32_t(i));
    }
    EXPECT_EQ(map.Size(), std::size(keys));
    // Equal values built separately find the same entries.
    const TypedValue again[] = {
        IntValue(7), LongValue(7), TypedValue::FromCString("7"), CoordValue(0, 7.0f, 0.0f, 0.0f),
        IntValue(-1), LongValue(-1), TypedValue::FromCString(""), CoordValue(1, 1.5f, 2.5f, 3.5f),
    };
    for (size_t i = 0; i < std::size(again); ++i) {
        TypedValueMap::Result r = map.FindOrInsert(again[i]);
        EXPECT_FALSE(r.inserted) << i;
        EXPECT_EQ(r.entry->value.AsU32(), uint32_t(i)) << i;
    }
    EXPECT_EQ(map.Find(IntValue(8)), nullptr);
    // This key differs from a stored one only in its last float and the next only in its level, so
    // each part must count. Find must not insert either, as the unchanged size shows.
    EXPECT_EQ(map.Find(CoordValue(1, 1.5f, 2.5f, 3.25f)), nullptr);
    EXPECT_EQ(map.Find(CoordValue(2, 1.5f, 2.5f, 3.5f)), nullptr);
    EXPECT_EQ(map.Size(), std::size(keys));
}

TEST(ScriptSharedRoutinesTest, CoordinateFloatsMatchUnlessOrdered)
{
    float nan = std::numeric_limits<float>::quiet_NaN();
    // Two floats differ only when one is less than the other. NaN is neither less nor greater than
    // 5, so the pair matches, and so do the two zeros; 1 and 2 are ordered and do not.
    EXPECT_TRUE(TypedValueKeyTraits::Equal(CoordValue(0, nan, 1, 1), CoordValue(0, 5, 1, 1)));
    EXPECT_TRUE(TypedValueKeyTraits::Equal(CoordValue(0, -0.0f, 1, 1), CoordValue(0, 0.0f, 1, 1)));
    EXPECT_FALSE(TypedValueKeyTraits::Equal(CoordValue(0, 1, 1, 1), CoordValue(0, 1, 1, 2)));
    EXPECT_FALSE(TypedValueKeyTraits::Equal(IntValue(1), LongValue(1)));
}

TEST(ScriptSharedRoutinesTest, ArrayResetAndResizeRefuseScriptLengthsOutsideTheLimit)
{
    ScriptIntArray array;
    ASSERT_TRUE(array.Reset(3));
    // Filled with non-zero values so that the later checks can tell kept storage from cleared
    // storage.
    array.storage = { 1, 2, 3 };
    EXPECT_TRUE(array.Reset(0)); // keeps storage and length
    EXPECT_EQ(array.length, 3);
    EXPECT_EQ(array.storage, (std::vector<int32_t> { 1, 2, 3 }));
    EXPECT_TRUE(array.Reset(2));
    EXPECT_EQ(array.length, 2);
    // A reset to a new length clears the elements: the result is 0, 0 and not the old 1, 2.
    EXPECT_EQ(array.storage, (std::vector<int32_t> { 0, 0 }));
    for (int32_t bad : { -1, kMaxScriptArrayLength + 1, INT32_MIN, INT32_MAX }) {
        EXPECT_FALSE(array.Reset(bad)) << bad;
        // A refused length leaves the earlier length of 2 in place.
        EXPECT_EQ(array.length, 2) << bad;
    }
    EXPECT_TRUE(array.Reset(kMaxScriptArrayLength));

    // Each case starts from 1, 2, 3. Growing to 5 keeps them and pads with zeros and shrinking to
    // 2 keeps the first two, but asking for the present length of 3 clears all three.
    const struct {
        int32_t n;
        std::vector<uint32_t> after;
    } resizes[] = { { 3, { 0, 0, 0 } }, { 5, { 1, 2, 3, 0, 0 } }, { 2, { 1, 2 } }, { 0, {} } };
    for (const auto& r : resizes) {
        U32Array values;
        values.Resize(3);
        for (uint32_t i = 0; i < 3; ++i)
            values[i] = i + 1;
        ASSERT_TRUE(ResizeScriptArray(values, r.n));
        EXPECT_EQ(std::vector<uint32_t>(values.begin(), values.end()), r.after) << r.n;
    }
    U32Array values;
    values.Resize(3);
    EXPECT_FALSE(ResizeScriptArray(values, -2));
    EXPECT_FALSE(ResizeScriptArray(values, kMaxScriptArrayLength + 1));
    EXPECT_EQ(values.Count(), 3u);
}

} // namespace
} // namespace hvn
