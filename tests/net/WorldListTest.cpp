/*
 * Feeds hand-built byte lists to a WorldEndpointList, in one part or several, and checks the
 * decoded rows, the refusals, the sort order and the request that quotes the current checksum. The
 * byte helpers build kList, which the fixture's tests and the request test share; Apply sends
 * bytes as a final part and Dump turns the resulting state into one string to compare. Most order
 * tests skip the decoding and call ListEntry::Compare on entries built by World, while the model
 * test decodes a generated list and sorts that.
 */
#include "net/WorldList.h"

#include "core/HeapShared.h"
#include "core/PacketBuffer.h"
#include "net/MessageTables.h"
#include "net/WorldEndpointList.h"

#include "net/GameStandIn.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace hvn;

namespace {

using Bytes = std::vector<uint8_t>;

// Each pair of hex digits becomes one byte, so "0201" gives 2 and 1. An odd last digit is dropped,
// and testing i + 1 instead of size() - 1 keeps an empty string from wrapping around.
Bytes ListHex(const std::string& hex)
{
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Frames a text as the list carries it: a 0 byte, the characters and a closing 0, so "Alt" becomes
// 00 41 6c 74 00.
Bytes ListText(const std::string& s)
{
    Bytes out {0};
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
    return out;
}

class WorldListTest : public ::testing::Test {
protected:
    WorldListTest()
        : list(params, MakeHeapShared<WorldEndpoint>(&params, 1, WorldEndpoint::GameWorld, "game.example", 43594, 443),
               SharedPtr<WorldEndpoint>(), SharedPtr<WorldEndpoint>())
    {
    }

    // Sets the last-part flag, which completes the list, joined to any parts still waiting.
    WorldEndpointList::ListPart Apply(const Bytes& data, uint64_t now = 500)
    {
        return list.AddWorldListPart(true, data.data(), data.size(), now);
    }

    // The list as text: "checksum|key:number:category:flags:first:second:third:population ...".
    std::string Dump()
    {
        // Pings and the received time are not in the string, so comparing two dumps says nothing
        // about them.
        std::ostringstream o;
        o << list.Worlds().Checksum() << '|';
        for (const WorldListEntry* e : list.OrderedWorlds())
            o << e->key << ':' << e->worldNumber << ':' << e->categoryId << '/' << e->categoryName.CStr() << ':'
              << e->flags << ':' << e->textSelector << '/' << e->firstText.CStr() << ':' << e->secondText.CStr()
              << ':' << e->thirdText.CStr() << ':' << e->population << ' ';
        return o.str();
    }

    // Must stay declared before list: members are built in declaration order, and list's
    // initialiser uses params and its address.
    EndpointParams params;
    WorldEndpointList list;
};

// Two categories (one with an empty name sent as the single byte 1), worlds 100..110, three rows:
// key 2 without the first text, key 0 with it, key 2 again, which wins.
const Bytes kList = Cat({
    ListHex("0201"), ListHex("02"), ListHex("07"), ListText("West"), ListHex("0901"),
    ListHex("64"), ListHex("6e"), ListHex("03"),
    ListHex("02"), ListHex("01"), ListHex("00000005"), ListHex("00"), ListText("Quest"), ListHex("01"),
    ListHex("00"), ListHex("00"), ListHex("80000000"), ListHex("01"), ListText("Alt"), ListText("-"), ListText("w0.example"),
    ListHex("02"), ListHex("00"), ListHex("00000006"), ListHex("00"), ListText("Trade"), ListText("w2.example"),
    ListHex("cafef00d"),
    // Populations: three pairs, as many as the rows announced.
    ListHex("00" "0010"), ListHex("02" "ffff"), ListHex("05" "0001"),
});

TEST_F(WorldListTest, AFullListDecodesRowsTextsAndPopulations)
{
    ASSERT_EQ(Apply(kList, 777), WorldEndpointList::ListPart::Applied);
    // Traced from kList: key 0 is world 0x64 + 0 = 100, its category index 0 picks id 7, its flags
    // 80000000 are read unsigned, and selector 1 announces the first text, Alt. Key 2 is world 102
    // with the fields of its later row. Population 0010 is 16, while ffff is read as a signed
    // 16-bit number, -1. The pair for key 5 has no row and leaves no trace.
    EXPECT_EQ(Dump(), "3405705229|0:100:7/West:2147483648:1/Alt:-:w0.example:16 "
                      "2:102:7/West:6:0/:Trade:w2.example:-1 ");
    // Both surviving rows use category index 0, so Dump does not show the second category and it
    // is checked here.
    EXPECT_EQ(list.Worlds().Categories()[1].id, 9);
    EXPECT_TRUE(list.Worlds().Categories()[1].name.IsEmpty());
    EXPECT_EQ(list.ListReceivedTime(), 777u);
    // The pings follow the new worlds' hosts.
    EXPECT_STREQ(list.OrderedWorlds()[1]->endpoint.host.CStr(), "w2.example");
}

TEST_F(WorldListTest, PartsAreJoinedAndAPopulationOnlyListUpdatesTheCurrentOne)
{
    // Byte 40 is the "t" of "Alt", so the cut falls inside a text and neither part can be decoded
    // alone.
    const Bytes first(kList.begin(), kList.begin() + 40);
    const Bytes rest(kList.begin() + 40, kList.end());
    EXPECT_EQ(list.AddWorldListPart(false, first.data(), first.size(), 1), WorldEndpointList::ListPart::Waiting);
    ASSERT_EQ(Apply(rest), WorldEndpointList::ListPart::Applied);
    // A key sent as 0x81 0x05 is 261; keys without a world are read and skipped.
    ASSERT_EQ(Apply(ListHex("0200" "00" "0000" "02" "0000" "8105" "0003")), WorldEndpointList::ListPart::Applied);
    // These were 16 and -1 after the full list, so two zeros show that the update reached both
    // worlds.
    EXPECT_EQ(list.Worlds().Find(0)->population, 0);
    EXPECT_EQ(list.Worlds().Find(2)->population, 0);
}

// A list cut at any length, another format, a category the list lacks or a list past the
// assembly's size is refused and leaves the current list exactly as it was.
TEST_F(WorldListTest, RefusedListsKeepTheCurrentOne)
{
    ASSERT_EQ(Apply(kList), WorldEndpointList::ListPart::Applied);
    const std::string before = Dump();
    // Starts with no bytes and ends one byte short. A refusal must also drop the bytes it was
    // given, or the next length would be joined to them.
    for (size_t n = 0; n < kList.size(); ++n) {
        EXPECT_EQ(Apply(Bytes(kList.begin(), kList.begin() + long(n))), WorldEndpointList::ListPart::Refused) << n;
        ASSERT_EQ(Dump(), before) << n;
    }
    Bytes format = kList;
    format[0] = 3;
    Bytes category = kList;
    // The list has two categories, so 0 and 1 are the valid indices and 2 is the first one past
    // them.
    category[16] = 2; // the first row's category index, after its key 2
    // Guards the fixed offset: if an edit to kList moves the first row, this fails instead of the
    // test quietly damaging another byte.
    ASSERT_EQ(category[15], 0x02);
    for (const Bytes& bad : {format, category})
        EXPECT_EQ(Apply(bad), WorldEndpointList::ListPart::Refused);
    // Fills the assembly exactly to its limit, which is still accepted as waiting; the single byte
    // sent after it is one too many.
    Bytes big(WorldEndpointList::kWorldListBytes, 0);
    big[0] = 2;
    EXPECT_EQ(list.AddWorldListPart(false, big.data(), big.size(), 1), WorldEndpointList::ListPart::Waiting);
    EXPECT_EQ(list.AddWorldListPart(true, kList.data(), 1, 1), WorldEndpointList::ListPart::Refused);
    EXPECT_EQ(Dump(), before);
    // The next list starts afresh.
    EXPECT_EQ(Apply(kList), WorldEndpointList::ListPart::Applied);
}

// Sets the number, the category name, the second text, the ping and the population. The key is not
// set, so tests tell these entries apart by worldNumber.
WorldListEntry World(int32_t number, const char* name, const char* activity, int32_t ping, int32_t population = 0)
{
    WorldListEntry e;
    e.worldNumber = number;
    e.categoryName = String(name);
    e.secondText = String(activity);
    e.endpoint.ping = ping;
    e.population = population;
    return e;
}

// Takes the worlds by value, so each case sorts the same starting order. Ties on the chosen column
// fall to column 1, the world number, ascending.
std::vector<int32_t> SortedNumbers(std::vector<WorldListEntry> worlds, int32_t column, bool descending)
{
    std::sort(worlds.begin(), worlds.end(), [&](const WorldListEntry& a, const WorldListEntry& b) {
        return ListEntry::Compare(a, b, column, descending, 1, false);
    });
    std::vector<int32_t> out;
    for (const WorldListEntry& w : worlds)
        out.push_back(w.worldNumber);
    return out;
}

TEST(WorldListOrderTest, UnknownNumbersCappedPingsAndMissingActivitiesGoLast)
{
    const std::vector<WorldListEntry> worlds = {World(12, "b", "-", 250), World(-1, "a", "Quest", -1),
                                                World(5, "C", "trade", 30)};
    struct Case {
        int32_t column;
        bool descending;
        std::vector<int32_t> expected;
    };
    // Column 1 compares the number, 2 the category name, 3 the second text and 8 the ping.
    // Descending reverses only the known values: column 3 gives trade, Quest and then "-", so the
    // numbers run 5, -1, 12, with the missing activity last both ways.
    const Case cases[] = {
        {1, false, {5, 12, -1}},
        {1, true, {12, 5, -1}},
        {3, false, {-1, 5, 12}},
        {3, true, {5, -1, 12}},
        {8, false, {5, 12, -1}},
        {8, true, {12, 5, -1}},
        {2, false, {-1, 12, 5}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SortedNumbers(worlds, c.column, c.descending), c.expected) << c.column << ' ' << c.descending;

    // Pings of 1000 and failed ones gather at the end; descending, 1000 joins the failed.
    const WorldListEntry capped = World(1, "x", "-", 1000);
    const WorldListEntry failed = World(2, "x", "-", -1);
    const WorldListEntry fast = World(3, "x", "-", 30);
    // With -1 as the second column nothing breaks a tie, so false in both directions means that
    // the two rank as equal.
    EXPECT_FALSE(ListEntry::Compare(capped, failed, 8, false, -1, false));
    EXPECT_FALSE(ListEntry::Compare(failed, capped, 8, false, -1, false));
    EXPECT_TRUE(ListEntry::Compare(fast, capped, 8, true, -1, false));
    EXPECT_FALSE(ListEntry::Compare(capped, failed, 8, true, -1, false));
    // A name that starts another, whatever the case, goes first ascending.
    EXPECT_TRUE(ListEntry::Compare(World(1, "ash", "-", 0), World(2, "ASHEN", "-", 0), 2, false, -1, false));
    EXPECT_FALSE(ListEntry::Compare(World(2, "ASHEN", "-", 0), World(1, "ash", "-", 0), 2, false, -1, false));
}

// The python model sorts by ranks it computes from the column rules; the groups of equal worlds
// it prints must be the runs that the comparison's sort makes, for every pair of orders.
TEST(WorldListOrderTest, SortsAgreeWithTheIndependentModel)
{
    // The script prints the list in hex on the first line, key:ping pairs on the second, and one
    // sort case on each further line.
    const std::string command = "/usr/bin/python3 " + hvn::test::SourceDir() + "/tools/server_messages.py world-list-cases 11 500";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    ASSERT_TRUE(pipe);
    std::vector<std::string> lines;
    std::string line;
    // c is an int so that EOF stays distinct from every byte value. A last line without a newline
    // would be dropped.
    for (int c; (c = fgetc(pipe.get())) != EOF;) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line.push_back(char(c));
        }
    }
    ASSERT_GT(lines.size(), 2u);
    EndpointParams params;
    WorldEndpointList list(params, SharedPtr<WorldEndpoint>(), SharedPtr<WorldEndpoint>(), SharedPtr<WorldEndpoint>());
    const Bytes data = ListHex(lines[0]);
    ASSERT_EQ(list.AddWorldListPart(true, data.data(), data.size(), 0), WorldEndpointList::ListPart::Applied);
    // Repeated keys would merge into one world, so 500 also shows that the generated keys are
    // distinct.
    ASSERT_EQ(list.OrderedWorlds().Size(), 500u);
    std::istringstream pings(lines[1]);
    // The list format carries no pings, so they are written into the decoded entries. The sorts
    // below see them because Find and OrderedWorlds lead to the same objects.
    for (std::string pair; pings >> pair;) {
        const size_t colon = pair.find(':');
        WorldListEntry* e = list.Worlds().Find(std::stoi(pair.substr(0, colon)));
        ASSERT_NE(e, nullptr) << pair;
        e->endpoint.ping = std::stoi(pair.substr(colon + 1));
    }
    int cases = 0;
    for (size_t i = 2; i < lines.size(); ++i) {
        std::istringstream in(lines[i]);
        int column = 0, descending = 0, column2 = 0, descending2 = 0;
        std::string bar;
        in >> column >> descending >> column2 >> descending2 >> bar;
        // A case line holds four numbers, a separator word and then keys, with ";" between groups
        // of worlds that rank as equal. "4 9 ; 2" gives the groups {4, 9} and {2}.
        std::vector<std::set<int32_t>> groups(1);
        for (std::string word; in >> word;) {
            if (word == ";")
                groups.emplace_back();
            else
                groups.back().insert(std::stoi(word));
        }
        // The comparison under std::sort, and the list's own sort (by keys for number columns).
        for (const bool keyed : {false, true}) {
            // Copies the pointers only, so both sorts start from the list's own order and leave it
            // unchanged.
            std::vector<WorldListEntry*> sorted(list.OrderedWorlds().begin(), list.OrderedWorlds().end());
            if (keyed) {
                ListEntry::Sort(sorted.data(), sorted.data() + sorted.size(), column, descending == 1, column2,
                                descending2 == 1);
            } else {
                std::sort(sorted.begin(), sorted.end(), [&](const WorldListEntry* a, const WorldListEntry* b) {
                    return ListEntry::Compare(*a, *b, column, descending == 1, column2, descending2 == 1);
                });
            }
            size_t at = 0;
            // Takes as many sorted worlds as the group has and compares them as sets, since
            // std::sort may leave equal worlds in any order.
            for (const std::set<int32_t>& group : groups) {
                std::set<int32_t> run;
                for (size_t k = 0; k < group.size() && at < sorted.size(); ++k)
                    run.insert(sorted[at++]->key);
                ASSERT_EQ(run, group) << lines[i].substr(0, 12) << (keyed ? " (keyed sort)" : "");
            }
            // Fails if the model's groups name fewer worlds than the list holds.
            ASSERT_EQ(at, sorted.size());
        }
        ++cases;
    }
    // Requires all 90 cases, so output that stops early cannot pass.
    EXPECT_EQ(cases, 9 * 2 * 5);
}

TEST(WorldListOrderTest, TheComparisonIsIrreflexiveAndTransitive)
{
    std::vector<WorldListEntry> worlds;
    const char* names[] = {"a", "A", "ab", "b", "-"};
    for (int i = 0; i < 30; ++i) {
        // The moduli make many repeated values on purpose: i = 0 and i = 25 share both texts and
        // the number -1. Every third ping is 1000 and the rest run from -1 to 2, which mixes
        // capped, failed and real pings.
        WorldListEntry e = World(i % 7 == 0 ? -1 : i % 5, names[i % 5], names[(i / 5) % 5], (i * 37) % 3 == 0 ? 1000 : i % 4 - 1,
                                 i % 3);
        e.flags = uint32_t(i);
        worlds.push_back(e);
    }
    for (int32_t column = 1; column <= 9; ++column)
        for (int32_t column2 : {-1, 2, 3, 8})
            for (int order = 0; order < 4; ++order) {
                // Bit 0 of order reverses the first column and bit 1 the second, so 0 to 3 cover
                // the four combinations.
                auto less = [&](const WorldListEntry& a, const WorldListEntry& b) {
                    return ListEntry::Compare(a, b, column, order & 1, column2, order & 2);
                };
                for (const WorldListEntry& a : worlds) {
                    // std::sort has undefined behaviour if its comparison breaks these rules.
                    // Together they also exclude two worlds that each go before the other.
                    ASSERT_FALSE(less(a, a)) << column;
                    for (const WorldListEntry& b : worlds)
                        for (const WorldListEntry& c : worlds) {
                            if (less(a, b) && less(b, c)) {
                                ASSERT_TRUE(less(a, c)) << column << ' ' << column2 << ' ' << order;
                            }
                        }
                }
            }
}

TEST(WorldListRequestTest, TheRequestQuotesTheChecksumOfTheCurrentList)
{
    ServerProtTable table(ServerProtSizeKinds());
    kiln_test::GameStandIn server(table);
    ASSERT_TRUE(server.Serve("{\"expect\": 2, \"timeout\": 8000}"));
    EndpointParams params;
    WorldEndpointList list(params, SharedPtr<WorldEndpoint>(), SharedPtr<WorldEndpoint>(), SharedPtr<WorldEndpoint>());
    // Nothing has been applied yet, so this request quotes a checksum of 0.
    list.RequestWorldList(server.Manager(), 40);
    EXPECT_TRUE(list.ListRequestPending());
    EXPECT_EQ(list.ListRequestTime(), 40u);
    ASSERT_EQ(list.AddWorldListPart(true, kList.data(), kList.size(), 50), WorldEndpointList::ListPart::Applied);
    EXPECT_FALSE(list.ListRequestPending());
    list.RequestWorldList(server.Manager(), 60);
    // Both requests must have been recorded before sent[0] and sent[1] are read.
    ASSERT_TRUE(server.AwaitRecorded(10, 2));
    const std::vector<kiln_test::RecordedMessage> sent = server.Recorded(10);
    EXPECT_EQ(sent[0].body, "00000000");
    // The checksum travels high byte first, in the same order as in kList.
    EXPECT_EQ(sent[1].body, "cafef00d");
}

} // namespace
