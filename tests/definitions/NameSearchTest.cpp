/*
 * Runs NameSearch over a small in-memory source and checks which ids it finds, their order and how
 * often names are read. Ids come in two ranges, one from 0 and one from 0x8000, and the flag given
 * to Find picks the range. Find returns the number of matches, or -1 with no results when there
 * are more than fifty.
 */
#include "definitions/NameSearch.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace hvn {
namespace {

// Names by id; an id missing from the map has no definition. A name starting with '!' is not
// searchable.
class Names : public NameSearchSource {
public:
    int32_t FirstCount() const override { return first; }
    int32_t SecondCount() const override { return second; }
    bool Describe(int32_t id, String& name, bool& searchable) override
    {
        ++reads;
        auto it = names.find(id);
        if (it == names.end())
            return false;
        searchable = it->second[0] != '!';
        // The '!' is a marker for the test only and is cut off before the name is handed over.
        name = String(it->second.c_str() + (searchable ? 0 : 1));
        return true;
    }

    std::map<int32_t, std::string> names;
    int32_t first = 0;
    int32_t second = 0;
    int reads = 0;
};

TEST(NameSearchTest, MatchesSortByNameBytesAndMoreThanFiftyAreRefused)
{
    Names source;
    source.first = 6;
    source.second = 3;
    source.names = {{0, "bob"}, {1, "Bobbin"}, {2, "!Bob hidden"}, {3, "Bob"}, {4, "Rob"}, {5, "bob"},
                    {0x8000, "Bob second"}, {0x8002, "Cob"}};
    NameSearch search(source);
    EXPECT_EQ(search.Find("bO", false), 4);
    // Matching ignores case but sorting does not: upper case comes first, and the equal names of 0
    // and 5 stay in id order.
    EXPECT_EQ(search.Results(), (std::vector<int32_t>{3, 1, 0, 5}));
    EXPECT_EQ(search.Find("", false), 5);
    EXPECT_EQ(search.Results(), (std::vector<int32_t>{3, 1, 4, 0, 5}));
    EXPECT_EQ(search.Find("ob", true), 2);
    EXPECT_EQ(search.Results(), (std::vector<int32_t>{0x8000, 0x8002}));
    EXPECT_EQ(search.Find("zzz", true), 0);
    EXPECT_TRUE(search.Results().empty());
    // 6 + 3 ids, including 0x8001, which has no definition, and no more for the later searches.
    EXPECT_EQ(source.reads, 9) << "the names are read once";

    for (int32_t count : {50, 51}) {
        Names many;
        many.first = 60;
        for (int32_t id = 0; id < count; ++id)
            many.names[id] = "item " + std::to_string(100 - id);
        many.names[59] = "other";
        NameSearch s(many);
        s.SetCursor(3);
        const int32_t found = s.Find("ITEM", false);
        EXPECT_EQ(found, count == 50 ? 50 : -1);
        EXPECT_EQ(s.Results().size(), count == 50 ? 50u : 0u);
        // The cursor set to 3 must return to 0 even when the search is refused.
        EXPECT_EQ(s.Cursor(), 0);
        if (count == 50) {
            EXPECT_EQ(s.Results().front(), 0); // "item 100" sorts before "item 51"
            EXPECT_EQ(s.Results().back(), 1); // "item 99"
        }
    }
}

} // namespace
} // namespace hvn
