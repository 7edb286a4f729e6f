/*
 * Exercises a record that keeps entry ids, links and lists in three parallel vectors, and a list
 * that holds up to five such records with distinct ids. Lettered turns a string into a record and
 * Letters turns it back, checking at each index that link and list still belong to the id. Ids
 * does the same for the order of records, so most expectations compare one short sequence.
 * Refusals are followed by a check that the contents did not change.
 */
#include "core/KeyedEntryList.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hvn {
namespace {

// A record whose entries are named by single letters: entry id, link and list all carry the
// letter, so one string shows whether the three vectors moved together.
KeyedEntryRecord Lettered(int32_t id, const std::string& letters)
{
    KeyedEntryRecord record(id);
    // The checks here and in Letters are EXPECT_, because a fatal ASSERT_ returns without a value
    // and does not compile in a function that returns one.
    for (char c : letters)
        EXPECT_TRUE(record.AddEntry(c, c + 100, {c, c}));
    return record;
}

std::string Letters(const KeyedEntryRecord& record)
{
    std::string out;
    for (size_t i = 0; i < record.EntryCount(); ++i) {
        char c = char(record.EntryIds()[i]);
        // Letter 'a' is 97, so its link must be 197 and its list {97, 97}; a vector that was not
        // shifted with the others fails here.
        EXPECT_EQ(record.Links()[i], c + 100) << i;
        EXPECT_EQ(record.EntryLists()[i], (std::vector<int32_t>{c, c})) << i;
        out.push_back(c);
    }
    return out;
}

std::vector<int32_t> Ids(const KeyedEntryList& list)
{
    std::vector<int32_t> ids;
    for (const KeyedEntryRecord& record : list.Records())
        ids.push_back(record.Id());
    return ids;
}

TEST(KeyedEntryListTest, MoveEntryKeepsTheVectorsParallel)
{
    struct Case {
        std::string before;
        int32_t from;
        // The position in the finished order, not a gap in the old one: moving 0 to 3 in "abcd"
        // takes out a, leaving "bcd", and puts it at index 3, giving "bcda".
        int32_t to;
        int32_t answer;
        std::string after;
    };
    const Case cases[] = {
        {"abcd", 3,  1, 1,  "adbc"},
        {"abcd", 0,  3, 3,  "bcda"},
        {"abcd", 2,  2, 2,  "abcd"},
        {"abc",  9,  0, -1, "abc"},   // positions come from messages: out of range changes nothing
        {"abc",  0,  3, -1, "abc"},
        {"abc",  -1, 0, -1, "abc"},
        {"abc",  1, -1, -1, "abc"},
        {"",     0,  0, -1, ""},
    };
    for (const Case& c : cases) {
        KeyedEntryRecord record = Lettered(1, c.before);
        EXPECT_EQ(record.MoveEntry(c.from, c.to), c.answer) << c.before << " " << c.from << "->" << c.to;
        EXPECT_EQ(Letters(record), c.after) << c.before << " " << c.from << "->" << c.to;
    }
}

TEST(KeyedEntryListTest, RecordsReserveRoomAndMoveWhole)
{
    KeyedEntryRecord record(4);
    EXPECT_GE(record.values.capacity(), 2u);
    EXPECT_GE(record.EntryIds().capacity(), 20u);
    EXPECT_GE(record.Links().capacity(), 20u);
    EXPECT_GE(record.EntryLists().capacity(), 20u);

    KeyedEntryRecord filled = Lettered(4, "xy");
    filled.values = {7, 8};
    KeyedEntryRecord taken(std::move(filled));
    EXPECT_EQ(taken.Id(), 4);
    EXPECT_EQ(Letters(taken), "xy");
    EXPECT_EQ(taken.values, (std::vector<int64_t>{7, 8}));
    EXPECT_EQ(filled.EntryCount(), 0u);  // NOLINT(bugprone-use-after-move): the moved-from state is the contract
    EXPECT_TRUE(filled.values.empty());
    EXPECT_TRUE(filled.Links().empty());
    EXPECT_TRUE(filled.EntryLists().empty());

    // The same id fills the record, so AddEntry accepts repeats and the refusal below comes from
    // the limit alone.
    std::string forty(KeyedEntryRecord::kMaxEntries, 'e');
    KeyedEntryRecord full = Lettered(5, forty);
    EXPECT_FALSE(full.AddEntry('z', -1, {}));
    EXPECT_EQ(full.EntryCount(), KeyedEntryRecord::kMaxEntries);
}

TEST(KeyedEntryListTest, InsertPlacesRecordsAndRefusesBadOnes)
{
    KeyedEntryList list;
    // Position -1 appends, and the answer is the index the record got. The order grows as 10, then
    // 20 10, then 20 30 10, then 20 30 10 40.
    EXPECT_EQ(list.Insert(KeyedEntryRecord(10), -1), 0);
    EXPECT_EQ(list.Insert(KeyedEntryRecord(20), 0), 0);
    EXPECT_EQ(list.Insert(KeyedEntryRecord(30), 1), 1);
    EXPECT_EQ(list.Insert(KeyedEntryRecord(40), 3), 3);  // the end itself is a position
    EXPECT_EQ(Ids(list), (std::vector<int32_t>{20, 30, 10, 40}));

    // Id 30 is already listed. std::move is only a cast, so Insert has to decide on refusal before
    // it takes the contents.
    KeyedEntryRecord duplicate = Lettered(30, "ab");
    EXPECT_EQ(list.Insert(std::move(duplicate), -1), -1);
    EXPECT_EQ(Letters(duplicate), "ab") << "a refused record stays with the caller";  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(list.Insert(KeyedEntryRecord(50), -2), -1);
    EXPECT_EQ(list.Insert(KeyedEntryRecord(50), 5), -1);
    EXPECT_EQ(Ids(list), (std::vector<int32_t>{20, 30, 10, 40}));

    EXPECT_EQ(list.Insert(Lettered(50, "q"), -1), 4);
    ASSERT_NE(list.Find(50), nullptr);
    EXPECT_EQ(Letters(*list.Find(50)), "q");
    EXPECT_EQ(list.Find(60), nullptr);

    // Full: a sixth record is refused wherever it would go.
    for (int32_t position : {-2, -1, 0, 5, 6})
        EXPECT_EQ(list.Insert(KeyedEntryRecord(60), position), -1) << position;
    // Id 60 was never stored, so the refusals at -1, 0 and 5 come from the list being full, not
    // from a duplicate or a bad position.
    EXPECT_EQ(Ids(list), (std::vector<int32_t>{20, 30, 10, 40, 50}));
}

} // namespace
} // namespace hvn
