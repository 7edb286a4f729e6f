// The weighted choice of a follow-up id and the release of owned index buffers.

#include "core/Lcg30.h"
#include "core/WeightedIdTable.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

using namespace hvn;

namespace {

// A table over vectors the test keeps alive; follow lists by id position.
struct Table {
    std::vector<uint32_t> ids;
    std::vector<uint32_t> weights;
    std::vector<std::vector<int32_t>> follows;
    int32_t totalWeight = -1; // -1: the weights' sum

    // One entry per id, pointing into `follows`. The table in turn points into these vectors, so
    // they must not be resized once it is set up.
    std::vector<OwnedBuffer> buffers;
    WeightedIdTable table;

    Table(std::vector<uint32_t> i, std::vector<uint32_t> w, std::vector<std::vector<int32_t>> f = {}, int32_t total = -1)
        : ids(std::move(i)), weights(std::move(w)), follows(std::move(f)), totalWeight(total)
    {
        // Ids given no list get an empty one, so that every position below `count` has an entry in
        // `buffers`.
        follows.resize(ids.size());
        for (std::vector<int32_t>& list : follows)
            buffers.push_back(OwnedBuffer { 0, list.size(), list.empty() ? nullptr : list.data() });
        int32_t sum = 0;
        for (uint32_t v : weights)
            sum += int32_t(v);
        table.count = ids.size();
        table.ids = ids.data();
        table.weights = weights.data();
        table.followLists = buffers.data();
        // A given total may exceed the sum: with weights 1 and 1 and a total of 4, some draws land
        // on no id and answer kNoId.
        table.totalWeight = totalWeight < 0 ? sum : totalWeight;
    }

    // Every id the table answers over `draws` picks.
    std::set<uint32_t> Picks(int32_t current, int draws = 400) const
    {
        // A set records which ids turn up, not how often. With 400 draws, missing an id that holds
        // a quarter of the weight is practically impossible.
        std::set<uint32_t> seen;
        for (int i = 0; i < draws; ++i)
            seen.insert(table.PickNext(current));
        return seen;
    }
};

constexpr uint32_t kNone = WeightedIdTable::kNoId;

} // namespace

TEST(WeightedIdTable, ChoicesByTable)
{
    // `current` is an id, but follow lists hold positions. In "followers by weight", id 10 is at
    // position 0, whose list { 1, 2 } means ids 20 and 30 with weights 3 and 0, so only 20 can
    // come out. Each Table is built in place in its row, which keeps its pointers aimed at its own
    // vectors.
    const struct {
        const char* name;
        Table table;
        int32_t current;
        std::set<uint32_t> picks;
    } cases[] = {
        { "empty table",                         Table({}, {}),                                  -1, { kNone } },
        { "zero weight never chosen",            Table({ 10, 20 }, { 0, 5 }),                     -1, { 20 } },
        { "current not listed: whole table",     Table({ 10, 20 }, { 0, 5 }, { { 0 } }),          77, { 20 } },
        { "no followers: whole table",           Table({ 10, 20 }, { 0, 5 }),                     10, { 20 } },
        { "both weighted ids are drawn",         Table({ 10, 20 }, { 1, 3 }),                     -1, { 10, 20 } },
        { "every weight 0",                      Table({ 10, 20 }, { 0, 0 }),                     -1, { kNone } },
        { "total above the weights' sum",        Table({ 10, 20 }, { 1, 1 }, {}, 4)   ,           -1, { 10, 20, kNone } },
        { "followers by weight",                 Table({ 10, 20, 30 }, { 9, 3, 0 }, { { 1, 2 } }), 10, { 20 } },
        { "followers all of weight 0",           Table({ 10, 20, 30 }, { 9, 0, 0 }, { { 1, 2 } }), 10, { kNone } },
        { "follower indices outside skipped",    Table({ 10, 20, 30 }, { 9, 0, 4 }, { { 7, -1, 1, 2, 3 } }), 10, { 30 } },
        { "single follower outside the table",   Table({ 10, 20 }, { 1, 1 }, { { 2 } }),           10, { kNone } },
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.table.Picks(c.current), c.picks) << c.name;
}

TEST(WeightedIdTable, SingleFollowerIsReturnedWithoutADraw)
{
    Table t({ 10, 20, 30 }, { 1, 1, 1 }, { { 2 } });
    // The generator is shared, so an unchanged state shows that the pick took no number from it.
    const uint32_t before = Lcg30::Shared().State();
    EXPECT_EQ(t.table.PickNext(10), 30u);
    EXPECT_EQ(Lcg30::Shared().State(), before);
    // Any other choice draws once.
    EXPECT_NE(t.table.PickNext(20), kNone);
    // Id 20 has no followers, so the pick falls back to the whole table and has to draw.
    EXPECT_NE(Lcg30::Shared().State(), before);
}

TEST(WeightedIdTable, FreeReleasesOwnedBuffersAndTheArray)
{
    // Leaks show under the sanitizer's leak check; a buffer freed twice or not owned would fault.
    auto* entries = new OwnedBuffer[3];
    // The entries cover two owned arrays and an empty one with a null pointer. Free takes
    // ownership of them and of the array, so nothing is deleted here.
    entries[0] = OwnedBuffer { 1, 2, new int32_t[2] { 0, 1 } };
    entries[1] = OwnedBuffer { 2, 0, nullptr };
    entries[2] = OwnedBuffer { 3, 1, new int32_t[1] { 0 } };
    OwnedBufferArray::Free(3, entries);
    EXPECT_EQ(entries, nullptr);

    auto* none = new OwnedBuffer[1];
    // With a count of 0 there are no entries to visit, yet the array itself is still released and
    // the pointer set to null.
    OwnedBufferArray::Free(0, none);
    EXPECT_EQ(none, nullptr);
    // The pointer is already null from the call before, so this checks that freeing again does
    // nothing.
    OwnedBufferArray::Free(0, none);
    EXPECT_EQ(none, nullptr);
}
