// The text template and entry list caches over two file tables: which source an id reads, the
// raise of the second source's ids, eviction, formatting and malformed records.

#include "RecordBytes.h"

#include "core/PacketBuffer.h"
#include "definitions/DualSourceCache.h"

#include <gtest/gtest.h>

#include <string>

using namespace hvn;
using namespace hvn::test;

namespace {

// Copies test bytes into the vector type that the file tables hold.
Vector<uint8_t> V(const std::vector<uint8_t>& bytes)
{
    Vector<uint8_t> v;
    v.AssignRange(bytes.data(), bytes.data() + bytes.size());
    return v;
}

// Appends the characters and the closing zero, and returns the builder so that further fields can
// be chained.
RecordBytes& Text(RecordBytes& r, const std::string& text)
{
    for (char c : text)
        r.U8(uint8_t(c));
    return r.U8(0);
}

std::string DualText(const String& s) { return std::string(s.Begin(), s.End()); }

// Two file tables, indexed by group and then by file: group 0 holds entry lists and group 1 text
// templates. Files that a test leaves unfilled are empty. The object must outlive the caches it
// makes, because the kind lookup captures this.
struct Sources {
    Sources()
    {
        first.resize(2);
        second.resize(2);
        // Ids below 0x8000 read the first source, so its last file is 0x7fff and the group needs
        // 0x8000 slots.
        first[1].resize(0x8000);
        second[1].resize(3);
        // More than the 64 records a cache keeps, so that the eviction test can overfill it.
        first[0].resize(70);
        second[0].resize(2);
    }
    DualSourceCache::Source first;
    DualSourceCache::Source second;
    // Kind 7 is two bytes wide with one parameter; kind 9 has width 0.
    ValueKind two { 2, 1 };
    ValueKind none { 0, 0 };
    DualSourceCache Make()
    {
        return DualSourceCache(first, second, [this](int32_t kind) -> const ValueKind* {
            return kind == 7 ? &two : kind == 9 ? &none : nullptr;
        });
    }
};

TEST(DualSourceCache, IdsChooseTheirSourceAndTheSecondIsRaised)
{
    Sources s;
    RecordBytes a;
    s.first[1][0x7fff] = V(Text(a.U8(1), "first").U8(2).U8(1).U16(5).End());
    RecordBytes b;
    s.second[1][0] = V(Text(b.U8(1), "second").U8(2).U8(1).U16(5).End());
    // The same bytes under the next id, so that any difference between the two templates comes
    // from the id.
    s.second[1][1] = s.second[1][0];
    DualSourceCache cache = s.Make();
    SharedRef<TextTemplate> last = cache.GetRecord(0x7fff);
    SharedRef<TextTemplate> base = cache.GetRecord(0x8000);
    SharedRef<TextTemplate> raised = cache.GetRecord(0x8001);
    ASSERT_TRUE(last && base && raised);
    EXPECT_EQ(DualText(last->JoinPieces()), "first");
    EXPECT_EQ(DualText(base->JoinPieces()), "second");
    // The id 0x8000 itself reads the second source but leaves its references as stored; from
    // 0x8001 on they are raised, here from 5 to 0x8005.
    EXPECT_EQ(base->references, (std::vector<int32_t> { 5 }));
    EXPECT_EQ(raised->references, (std::vector<int32_t> { 5 + 0x8000 }));
    EXPECT_EQ(cache.GetRecord(0x8001).Get(), raised.Get()) << "kept, not decoded again";
    // Empty files, files past the group and unlisted groups give nothing.
    EXPECT_FALSE(cache.GetRecord(3));
    EXPECT_FALSE(cache.GetRecord(0x8000 + 3));
    EXPECT_FALSE(cache.GetEntryList(0x8000 + 40));

    RecordBytes e;
    // Filled after the cache was made and still found, so the tables are read at the time of the
    // request. Opcode 2 lists two pairs of a u16 and a byte, (1, 9) and (2, 8), opcode 3 lists
    // one, (7, 6), and opcode 4 sets the flag. The u16 values are raised, the bytes are not.
    s.second[0][1] = V(Text(e.U8(1), "list").U8(2).U8(2).U16(1).U8(9).U16(2).U8(8).U8(3).U8(1).U16(7).U8(6).U8(4).End());
    SharedRef<EntryListRecord> list = cache.GetEntryList(0x8001);
    ASSERT_TRUE(list);
    EXPECT_EQ(DualText(list->text), "list");
    ASSERT_EQ(list->first.size(), 2u);
    EXPECT_EQ(list->first[1].value, 2 + 0x8000);
    EXPECT_EQ(list->first[1].byte, 8);
    EXPECT_EQ(list->second[0].value, 7 + 0x8000);
    EXPECT_TRUE(list->flag);
}

TEST(DualSourceCache, TheSixtyFifthRecordEvictsTheLeastRecentlyUsed)
{
    Sources s;
    for (size_t i = 0; i < 70; ++i)
        s.first[0][i] = V({ 4, 0 });
    DualSourceCache cache = s.Make();
    SharedRef<EntryListRecord> held = cache.GetEntryList(0);
    // Ids 0 to 64 are 65 records. Id 0 has gone unused the longest, so loading id 64 pushes it
    // out.
    for (uint32_t id = 1; id < 65; ++id)
        ASSERT_TRUE(cache.GetEntryList(id));
    SharedRef<EntryListRecord> again = cache.GetEntryList(0);
    // held keeps the old object alive, so its address cannot be reused and a different pointer
    // does mean a new decode.
    EXPECT_NE(again.Get(), held.Get()) << "evicted although a caller held it";
    EXPECT_TRUE(held->flag) << "the caller's copy stays valid";
    EXPECT_EQ(cache.GetEntryList(64).Get(), cache.GetEntryList(64).Get());
}

TEST(DualSourceCache, TemplatesFormatTheirArguments)
{
    Sources s;
    RecordBytes one;
    // The "<" marks where an argument goes and splits the text into an empty piece and "x". Opcode
    // 3 gives one argument of kind 7 with the parameter 42.
    s.first[1][0] = V(Text(one.U8(1), "<x").U8(3).U8(1).U16(7).U16(42).End());
    RecordBytes zero;
    // A doubled "<" is still one placeholder. Kind 9 has no parameters and reads no message bytes,
    // so its value is 0 even with an empty message.
    s.first[1][1] = V(Text(zero.U8(1), "a<<b").U8(3).U8(1).U16(9).End());
    RecordBytes plain;
    s.first[1][2] = V(Text(plain.U8(1), "no placeholders").End());
    RecordBytes cut;
    s.first[1][3] = V(cut.U8(3).U8(2).U16(7).bytes);  // its parameter is missing
    DualSourceCache cache = s.Make();

    const std::vector<uint8_t> bytes = { 0x01, 0x02, 0x03 };
    PacketBuffer message = PacketBuffer::View(bytes.data(), bytes.size());
    SharedRef<TextTemplate> t = cache.GetRecord(0);
    ASSERT_TRUE(t);
    ASSERT_EQ(t->pieces.Size(), 2u);
    // Two bytes are read big-endian: 0x01 0x02 is 258.
    EXPECT_EQ(DualText(t->Format(message)), "258x");
    EXPECT_EQ(message.Position(), 2u);
    // The message has one byte left: the value is 0 and nothing is read past it.
    EXPECT_EQ(DualText(t->Format(message)), "0x");

    PacketBuffer empty = PacketBuffer::View(bytes.data(), 0);
    EXPECT_EQ(DualText(cache.GetRecord(1)->Format(empty)), "a0b");
    EXPECT_EQ(DualText(cache.GetRecord(1)->JoinPieces()), "a...b");
    EXPECT_EQ(DualText(cache.GetRecord(2)->Format(empty)), "no placeholders");
    EXPECT_FALSE(cache.GetRecord(3));

    // t was handed out before this call and still formats with the new function below, so the
    // formatter is looked up when Format runs and not when the record is decoded.
    cache.SetFormatter([](const ValueKind& kind, const std::vector<int32_t>& parameters, uint32_t value) {
        return String::CreateFormatted("[%u:%d:%u]", kind.width, parameters.at(0), value);
    });
    // A new view starts at the first byte again; message has already moved past it.
    PacketBuffer again = PacketBuffer::View(bytes.data(), bytes.size());
    EXPECT_EQ(DualText(t->Format(again)), "[2:42:258]x");
}

} // namespace
