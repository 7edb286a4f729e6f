/*
 * Checks how world map areas are loaded from an archive, decoded, and used to translate positions.
 * An area comes from two files with the same number: group 0 holds names, origin, colour and
 * mappings, group 1 holds the entries and closing bytes. Load is called again until it stops
 * returning Pending, and only then are there slots to read. The small writers at the top build
 * both files byte by byte, so a change of layout has to be made there as well. The last tests
 * decode an area and an element list directly, without an archive.
 */
#include "vars/WorldMapAreaList.h"

#include "archive/ArchiveHandle.h"
#include "definitions/FakeRecordSource.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace hvn;

namespace {

// Big-endian writer for the two file layouts.
struct Bytes {
    std::vector<uint8_t> out;
    // Keeps only the low 8 bits, which lets U16 and U32 pass shifted values without masking:
    // U16(260) writes 0x01, then 0x04. Returning the writer allows fields to be chained in file
    // order.
    Bytes& U8(uint32_t v)
    {
        out.push_back(uint8_t(v));
        return *this;
    }
    Bytes& U16(uint32_t v) { return U8(v >> 8).U8(v); }
    Bytes& U32(uint32_t v) { return U16(v >> 16).U16(v); }
    Bytes& Text(const std::string& s)
    {
        out.insert(out.end(), s.begin(), s.end());
        return U8(0);
    }
};

// A group 0 file: names, origin {level 1, x 3200, z 6400}, the colour field, flags, and one
// chunk mapping from (10, 20)-(30, 60) to (100, 200)-(110, 260) on level 2.
std::vector<uint8_t> AreaFile(int32_t colour, uint32_t skipped = 0)
{
    Bytes b;
    b.Text("Vale").Text("The Vale");
    // The origin is packed into one word: level from bit 28, x in the 14 bits from bit 14, z in
    // the low 14 bits. So x and z can be at most 16383 before they spill into the neighbouring
    // field.
    b.U32((1u << 28) | (3200u << 14) | 6400u);
    b.U32(uint32_t(colour));
    b.U8(1).U8(9).U8(skipped).U8(1);
    // A mapping takes 17 bytes: the level, then two opposite corners of the world rectangle, then
    // two of the map rectangle. The count written just before must match the number of these.
    b.U8(2).U16(10).U16(20).U16(30).U16(60).U16(100).U16(200).U16(110).U16(260);
    return b.out;
}

// A group 1 file: one point entry at x 10, z 20, no range entries, closing bytes 4 and 5.
std::vector<uint8_t> EntriesFile()
{
    Bytes b;
    b.U16(1).U8(1).U8(2).U16(3).U16(4).U8(5).U16(10).U16(20);
    b.U16(0).U8(4).U8(5);
    return b.out;
}

class WorldMapAreaListTest : public ::testing::Test {
protected:
    // Members are built in the order they are declared, so source and handle exist when list
    // receives them. The archive id is set in the constructor body, after list has been built.
    WorldMapAreaListTest() { handle.archiveId = WorldMapAreaList::kArchive; }

    test::FakeRecordSource source;
    ArchiveHandle handle;
    WorldMapAreaList list { source, handle };
};

} // namespace

TEST_F(WorldMapAreaListTest, AreaDecodesNamesOriginColourMappingsAndBounds)
{
    // Put takes the group, then the file number. Files (0, n) and (1, n) together make slot n, so
    // an area needs both.
    source.Put(0, 0, AreaFile(-1));
    source.Put(1, 0, EntriesFile());
    source.Put(0, 1, AreaFile(0x123456, 7));
    source.Put(1, 1, EntriesFile());
    ASSERT_EQ(list.Load(), ArchiveStatus::Ready);
    ASSERT_EQ(list.SlotCount(), 2u);

    const WorldMapArea* area = list.Slot(0).Get();
    ASSERT_NE(area, nullptr);
    EXPECT_STREQ(area->name.CStr(), "Vale");
    EXPECT_STREQ(area->secondName.CStr(), "The Vale");
    EXPECT_EQ(area->originLevel, 1);
    EXPECT_EQ(area->originX, 3200);
    EXPECT_EQ(area->originZ, 6400);
    EXPECT_EQ(area->colour, 0x000000ffu) << "-1 keeps the default";
    EXPECT_TRUE(area->shown);
    EXPECT_EQ(area->byteValue, 9);
    ASSERT_EQ(area->mappings.size(), 1u);
    EXPECT_EQ(area->mappings[0].level, 2);
    EXPECT_EQ(area->firstMappingBounds.x, 10);
    EXPECT_EQ(area->firstMappingBounds.y, 20);
    // Sizes are the far corner minus the near one: 30 - 10 = 20 and 60 - 20 = 40. The centre is
    // then 10 + 20 / 2 = 20 and 20 + 40 / 2 = 40.
    EXPECT_EQ(area->firstMappingBounds.width, 20);
    EXPECT_EQ(area->firstMappingBounds.height, 40);
    EXPECT_EQ(area->secondMappingBounds.x, 100);
    EXPECT_EQ(area->secondMappingBounds.height, 60);
    EXPECT_EQ(area->centreX, 20);
    EXPECT_EQ(area->centreY, 40);
    // The point at (10, 20) becomes the 7 x 7 box at (80, 160).
    EXPECT_EQ(area->entryBounds.x, 80);
    EXPECT_EQ(area->entryBounds.y, 160);
    EXPECT_EQ(area->entryBounds.width, 7);
    EXPECT_EQ(area->entryBounds.height, 7);
    EXPECT_EQ(area->scaledEntryBounds.x, 640);
    // The scaled box multiplies both edges by 8 and then adds 7 at the far side. The right edge 80
    // + 7 = 87 becomes 703, and 703 - 640 gives 63, not 7 * 8 = 56.
    EXPECT_EQ(area->scaledEntryBounds.width, 8 * 87 + 7 - 640);
    EXPECT_EQ(area->closing1, 4);
    EXPECT_EQ(area->closing2, 5);

    const WorldMapArea* second = list.Slot(1).Get();
    ASSERT_NE(second, nullptr);
    // The stored colour moves up by 8 bits and the low byte is filled with 0xff.
    EXPECT_EQ(second->colour, 0x123456ffu);
    ASSERT_EQ(second->mappings.size(), 1u) << "the skipped flag byte does not change where the count is read";
    EXPECT_EQ(list.Slot(2).Get(), nullptr);
}

TEST_F(WorldMapAreaListTest, BoxGrowsToHoldEveryRectangle)
{
    // An inside-out start: the near edges are at 12800 and the far edges at 12800 - 12800 = 0. The
    // first rectangle therefore replaces both, where a box starting as all zeros would keep the
    // origin inside it.
    WorldMapBox box { 12800, 12800, -12800, -12800 };
    box.Add({ 100, 200, 10, 20 });
    EXPECT_EQ(box.x, 100);
    EXPECT_EQ(box.y, 200);
    EXPECT_EQ(box.width, 10);
    EXPECT_EQ(box.height, 20);
    // The right edge is the larger of 110 and 50 + 100 = 150, so the width is 100. The bottom edge
    // is 250 + 5 = 255, which gives the height 255 - 200 = 55.
    box.Add({ 50, 250, 100, 5 });
    EXPECT_EQ(box.x, 50);
    EXPECT_EQ(box.width, 100);
    EXPECT_EQ(box.y, 200);
    EXPECT_EQ(box.height, 55);
}

TEST_F(WorldMapAreaListTest, WaitsForEveryFileThenLoadsOnce)
{
    // The index holds back once, then the two files once each. Only one further Load is spent on
    // the files, so both must be requested in the same call; stopping at the first pending file
    // would cost another round.
    source.Put(0, 0, AreaFile(-1), 1);
    source.Put(1, 0, EntriesFile(), 1);
    source.indexPendingLeft = 1;
    EXPECT_EQ(list.Load(), ArchiveStatus::Pending) << "the index";
    EXPECT_EQ(list.Load(), ArchiveStatus::Pending);
    EXPECT_EQ(list.SlotCount(), 0u);
    EXPECT_EQ(list.Load(), ArchiveStatus::Ready);
    ASSERT_EQ(list.SlotCount(), 1u);
    EXPECT_NE(list.Slot(0).Get(), nullptr);
}

TEST_F(WorldMapAreaListTest, EmptyArchiveAndDamagedFiles)
{
    EXPECT_EQ(list.Load(), ArchiveStatus::Ready) << "no areas";
    EXPECT_EQ(list.SlotCount(), 0u);

    struct Case {
        const char* name;
        std::vector<uint8_t> group0;
        std::vector<uint8_t> group1;
    };
    std::vector<uint8_t> cut = AreaFile(-1);
    // Removes the last coordinate and half of the one before it, so the file ends inside its only
    // mapping.
    cut.resize(cut.size() - 3);
    std::vector<uint8_t> noEntries = EntriesFile();
    // Leaves the point count and a single byte of the first point.
    noEntries.resize(3);
    Bytes hugeCount;
    hugeCount.U16(0xffff).U8(1);
    // Every entry whole, only the last closing byte missing.
    std::vector<uint8_t> noClosing = EntriesFile();
    noClosing.pop_back();
    const Case cases[] = {
        { "group 0 file cut short", cut, EntriesFile() },
        { "group 1 file cut short", AreaFile(-1), noEntries },
        { "group 1 file without its last closing byte", AreaFile(-1), noClosing },
        { "a point count the file cannot hold", AreaFile(-1), hugeCount.out },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeRecordSource damaged;
        damaged.Put(0, 0, c.group0);
        damaged.Put(1, 0, c.group1);
        // An intact pair after the damaged one shows that loading goes on and that slot numbers do
        // not move up to fill the gap.
        damaged.Put(0, 1, AreaFile(-1));
        damaged.Put(1, 1, EntriesFile());
        WorldMapAreaList other(damaged, handle);
        ASSERT_EQ(other.Load(), ArchiveStatus::Ready) << "a bad pair leaves only its own slot empty";
        ASSERT_EQ(other.SlotCount(), 2u);
        EXPECT_EQ(other.Slot(0).Get(), nullptr);
        EXPECT_NE(other.Slot(1).Get(), nullptr);
    }
}

TEST_F(WorldMapAreaListTest, EntryFilesPastTheLastAreaFileMakeNoSlot)
{
    // The area files decide how many slots there are; an entry file without its area is left.
    source.Put(0, 0, AreaFile(-1));
    source.Put(1, 0, EntriesFile());
    source.Put(1, 1, EntriesFile());
    ASSERT_EQ(list.Load(), ArchiveStatus::Ready);
    ASSERT_EQ(list.SlotCount(), 1u);
    EXPECT_NE(list.Slot(0).Get(), nullptr);
    EXPECT_EQ(list.Slot(1).Get(), nullptr);
}

TEST_F(WorldMapAreaListTest, ArchiveThatCannotBeHadIsNotFound)
{
    // An index that cannot be had ends the wait, so that start-up can say so.
    test::FakeRecordSource missing;
    // A missing archive differs from an empty one, which is Ready with no slots. The files put
    // below must not even be requested, as the fetch count at the end confirms.
    missing.archivesMissing.insert(WorldMapAreaList::kArchive);
    missing.Put(0, 0, AreaFile(-1));
    missing.Put(1, 0, EntriesFile());
    WorldMapAreaList other(missing, handle);
    EXPECT_EQ(other.Load(), ArchiveStatus::NotFound);
    EXPECT_EQ(other.SlotCount(), 0u);
    EXPECT_EQ(missing.fetchCalls, 0);
}

// Three mappings, decoded from an area file: level 1, world (1000, 2000)-(1100, 2050) shown at
// map (10, 20)-(110, 70); level 0, world (5000, 6000)-(5040, 6040) at map (100, 60)-(140, 100),
// overlapping the first on the map; level 3, world (1000, 2000)-(1100, 2050) again, at map
// (300, 300)-(400, 350).
TEST(WorldMapAreaTest, MapAndWorldPositionsTranslateThroughTheFirstMappingThatHolds)
{
    Bytes b;
    b.Text("").Text("").U32(0).U32(0xFFFFFFFFu).U8(1).U8(0).U8(0).U8(3);
    b.U8(1).U16(1000).U16(2000).U16(1100).U16(2050).U16(10).U16(20).U16(110).U16(70);
    b.U8(0).U16(5000).U16(6000).U16(5040).U16(6040).U16(100).U16(60).U16(140).U16(100);
    b.U8(3).U16(1000).U16(2000).U16(1100).U16(2050).U16(300).U16(300).U16(400).U16(350);
    WorldMapArea area;
    ASSERT_TRUE(area.Decode(b.out, EntriesFile()));

    // Stands in the output before each lookup, so a failed lookup that wrote to it would be
    // noticed.
    const WorldMapPosition untouched { 9, 9, 9 };
    // The offset inside the map rectangle is added to the world corner: (60, 45) gives 1000 + 50
    // and 2000 + 25. At (105, 65) the second mapping would give (5005, 6005), so the order of
    // mappings matters. The last row uses the smallest and largest int, where subtracting before
    // the range check could overflow.
    const struct {
        WorldMapPosition map;
        bool found;
        WorldMapPosition world;
    } toWorld[] = {
        { { 0, 10, 20 }, true, { 1, 1000, 2000 } },
        { { 7, 60, 45 }, true, { 1, 1050, 2025 } },    // the map position's level is not looked at
        { { 0, 110, 70 }, true, { 1, 1100, 2050 } },   // right and bottom edges belong to the mapping
        { { 0, 105, 65 }, true, { 1, 1095, 2045 } },   // both hold it: the first wins
        { { 0, 140, 100 }, true, { 0, 5040, 6040 } },
        { { 0, 111, 59 }, false, untouched },          // in neither: past the first, above the second
        { { 0, 9, 20 }, false, untouched },
        { { 0, 350, 351 }, false, untouched },
        { { 0, -2147483647 - 1, 2147483647 }, false, untouched },
    };
    for (const auto& c : toWorld) {
        WorldMapPosition out = untouched;
        EXPECT_EQ(area.MapToWorld(c.map, out), c.found) << c.map.x << "," << c.map.z;
        EXPECT_EQ(out, c.world) << c.map.x << "," << c.map.z;
    }

    // The other direction does look at the level: a mapping holds world positions on its own level
    // or above, and the resulting map level is 0. World (1050, 2025) on level 3 fits the first and
    // third mappings; the first gives (60, 45), the third would give (350, 325).
    const struct {
        WorldMapPosition world;
        bool found;
        WorldMapPosition map;
    } toMap[] = {
        { { 1, 1000, 2000 }, true, { 0, 10, 20 } },
        { { 2, 1100, 2050 }, true, { 0, 110, 70 } },    // a level above the mapping's, edges included
        { { 0, 1050, 2025 }, false, untouched },         // below both levels' mappings
        { { 3, 1050, 2025 }, true, { 0, 60, 45 } },      // level 1's mapping comes first
        { { 0, 5020, 6040 }, true, { 0, 120, 100 } },
        { { 1, 1101, 2000 }, false, untouched },
        { { 3, 2147483647, -2147483647 - 1 }, false, untouched },
    };
    for (const auto& c : toMap) {
        WorldMapPosition out = untouched;
        EXPECT_EQ(area.WorldToMap(c.world, out), c.found) << c.world.level << ":" << c.world.x << "," << c.world.z;
        EXPECT_EQ(out, c.map) << c.world.level << ":" << c.world.x << "," << c.world.z;
    }
}

// An area's own element list: every entry's packed position, element id and restricted bit; a
// damaged file gives no elements at all.
TEST(WorldMapAreaElementsTest, ElementsDecodeAndADamagedListGivesNone)
{
    // An element takes 7 bytes: packed position, 16-bit id and a flag byte. With the count, three
    // elements make a file of 23 bytes.
    Bytes good;
    good.U16(3);
    good.U32((2u << 28) | (3210u << 14) | 3150u).U16(4).U8(0);
    // Bits above the level and flag bits above the first are not the element's.
    good.U32((3u << 30) | (1u << 28) | (0x3fffu << 14) | 0u).U16(0xffff).U8(0xfe);
    good.U32(0).U16(0).U8(1);
    std::vector<WorldMapAreaElement> elements;
    ASSERT_TRUE(DecodeWorldMapAreaElements(good.out, elements));
    ASSERT_EQ(elements.size(), 3u);
    const struct {
        WorldMapPosition world;
        int32_t id;
        bool restricted;
    } expected[] = {
        { { 2, 3210, 3150 }, 4, false },
        { { 1, 0x3fff, 0 }, 0xffff, false },
        { { 0, 0, 0 }, 0, true },
    };
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(elements[i].world, expected[i].world) << i;
        EXPECT_EQ(elements[i].elementId, expected[i].id) << i;
        EXPECT_EQ(elements[i].restricted, expected[i].restricted) << i;
    }

    Bytes none;
    none.U16(0);
    // The vector still holds three elements here, so a successful decode must replace the old
    // content and not append to it.
    ASSERT_TRUE(DecodeWorldMapAreaElements(none.out, elements));
    EXPECT_TRUE(elements.empty());

    std::vector<uint8_t> cut = good.out;
    // The length has to match the count exactly: one byte less and one byte more are both refused.
    cut.pop_back();
    std::vector<uint8_t> trailing = good.out;
    trailing.push_back(0);
    Bytes claims;
    claims.U16(0xffff).U32(0).U16(1).U8(0);
    const struct {
        const char* name;
        std::vector<uint8_t> file;
    } damaged[] = {
        { "empty file", {} },
        { "half a count", { 0 } },
        { "last element cut short", cut },
        { "a byte past the last element", trailing },
        { "a count the file cannot hold", claims.out },
    };
    for (const auto& c : damaged) {
        SCOPED_TRACE(c.name);
        // Two leftover elements show that a failure clears the output, unlike the position
        // lookups, which leave theirs as it was.
        elements.assign(2, WorldMapAreaElement {});
        EXPECT_FALSE(DecodeWorldMapAreaElements(c.file, elements));
        EXPECT_TRUE(elements.empty());
    }
}
