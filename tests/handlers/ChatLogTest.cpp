// The chat log: ids chained across types, the per-type limit with its relinking, the stamps and
// the clearing at the login screen.

#include "handlers/ChatLog.h"

#include <gtest/gtest.h>

#include <string>

using namespace hvn;

namespace {

struct ChatLogFixture {
    int32_t tick = 40;
    int64_t now = 1700000000;
    ChatLog log {[this] { return tick; }, [this] { return now; }};

    void Add(int32_t type, const char* text)
    {
        log.AddSimple(type, 0, String("Shown"), String("Display"), String("name"), String(text));
    }
};

} // namespace

TEST(ChatLogTest, TheFirstMessageIsZeroAndConsecutiveMessagesChainAcrossTypes)
{
    ChatLogFixture f;
    EXPECT_EQ(f.log.NewestId(), -1);
    f.Add(6, "a");
    f.tick = 41;
    f.now = 1700000005;
    f.log.Add(2, 77, String("S"), String("D"), String("N"), String("b"), String("chan"), 12);

    const ChatLogEntry* first = f.log.Find(0);
    const ChatLogEntry* second = f.log.Find(1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(first->previousId, -1);
    EXPECT_EQ(first->nextId, 1);
    EXPECT_EQ(second->previousId, 0);
    EXPECT_EQ(second->nextId, -1);
    EXPECT_EQ(f.log.NewestId(), 1);
    // The simple form has no channel and no phrase; the stamps are each its own source's.
    EXPECT_EQ(first->phraseId, -1);
    EXPECT_TRUE(first->channel.IsEmpty());
    EXPECT_EQ(first->tick, 40);
    EXPECT_EQ(first->time, 1700000000);
    EXPECT_STREQ(first->senderShown.CStr(), "Shown");
    EXPECT_STREQ(first->displayShown.CStr(), "Display");
    EXPECT_STREQ(first->senderName.CStr(), "name");
    EXPECT_EQ(second->type, 2);
    EXPECT_EQ(second->extra, 77);
    EXPECT_STREQ(second->channel.CStr(), "chan");
    EXPECT_EQ(second->phraseId, 12);
    EXPECT_EQ(second->tick, 41);
    EXPECT_EQ(second->time, 1700000005);
}

// 101 messages of one type with one of another type between the first two: the oldest of the
// full type goes, and its neighbours in id order (of the other type) link past it.
TEST(ChatLogTest, TheHundredAndFirstOfATypeDropsItsOldestAndRelinksItsNeighbours)
{
    ChatLogFixture f;
    f.Add(6, "oldest");  // id 0
    f.Add(3, "other");   // id 1
    for (int i = 0; i < 99; ++i)
        f.Add(6, "more"); // ids 2..100
    ASSERT_NE(f.log.Find(0), nullptr) << "100 of a type are all kept";
    f.Add(6, "last");    // id 101

    EXPECT_EQ(f.log.Find(0), nullptr);
    ASSERT_NE(f.log.IdsOfType(6), nullptr);
    EXPECT_EQ(f.log.IdsOfType(6)->size(), ChatLog::kMaxPerType);
    EXPECT_EQ(f.log.IdsOfType(6)->front(), 101);
    EXPECT_EQ(f.log.IdsOfType(6)->back(), 2);
    EXPECT_EQ(f.log.IdsOfType(3)->size(), 1u);
    ASSERT_NE(f.log.Find(1), nullptr);
    EXPECT_EQ(f.log.Find(1)->previousId, -1) << "the dropped message's predecessor link is taken over";
    EXPECT_EQ(f.log.Find(1)->nextId, 2);
    EXPECT_EQ(f.log.Size(), 101u);

    // The next drop is id 2, whose predecessor (id 1, another type) stays and links past it.
    f.Add(6, "again"); // id 102
    EXPECT_EQ(f.log.Find(2), nullptr);
    EXPECT_EQ(f.log.Find(1)->nextId, 3);
    EXPECT_EQ(f.log.Find(3)->previousId, 1);
}

TEST(ChatLogTest, ClearingStartsTheIdsAgainAndKeepsTheFilterModes)
{
    ChatLogFixture f;
    f.log.filterModes = {2, 1};
    f.Add(6, "a");
    f.Add(6, "b");
    f.log.Clear();
    EXPECT_EQ(f.log.Find(0), nullptr);
    EXPECT_EQ(f.log.Find(1), nullptr);
    EXPECT_EQ(f.log.IdsOfType(6), nullptr);
    EXPECT_EQ(f.log.NewestId(), -1);
    f.Add(4, "c");
    ASSERT_NE(f.log.Find(0), nullptr);
    EXPECT_EQ(f.log.Find(0)->previousId, -1);
    EXPECT_STREQ(f.log.Find(0)->text.CStr(), "c");
    EXPECT_EQ(f.log.filterModes.first, 2);
    EXPECT_EQ(f.log.filterModes.second, 1);
}

TEST(ChatLogTest, FindOrCreateMakesAnEmptyUnlinkedEntry)
{
    ChatLogFixture f;
    ChatLogEntry& made = f.log.FindOrCreateEntry(9);
    EXPECT_EQ(made.id, 9);
    EXPECT_EQ(made.nextId, -1);
    EXPECT_EQ(made.previousId, -1);
    EXPECT_EQ(made.phraseId, 0);
    EXPECT_TRUE(made.text.IsEmpty());
    EXPECT_EQ(&f.log.FindOrCreateEntry(9), &made);
}

TEST(ChatLogTest, AnAddKeepsTheRankChannelAndPhraseAndTellsTheNotifier)
{
    ChatLogFixture f;
    int changes = 0;
    f.log.SetChangeNotifier([&changes] { ++changes; });
    const ChatRank rank {5, 10, true, true};
    f.log.Add(20, 0, String("s"), String("d"), String("n"), String("t"), &rank, String("Chan"), 77);
    f.Add(3, "plain");
    ASSERT_NE(f.log.Find(0), nullptr);
    EXPECT_EQ(f.log.Find(0)->rank, &rank);
    EXPECT_STREQ(f.log.Find(0)->channel.CStr(), "Chan");
    EXPECT_EQ(f.log.Find(0)->phraseId, 77);
    EXPECT_EQ(f.log.Find(1)->rank, nullptr);
    EXPECT_EQ(f.log.Find(1)->phraseId, -1);
    EXPECT_EQ(changes, 2);
}

// Once a type is full every add drops one message and the next add reuses its place: nothing of
// the dropped message (links, rank, channel, phrase, texts) may show through in the new one, and
// texts handed over whole arrive as given.
TEST(ChatLogTest, AMessageAddedAfterADropKeepsNothingOfTheDroppedOne)
{
    ChatLogFixture f;
    const ChatRank rank {3, 8, true, true};
    for (int i = 0; i < 101; ++i) // ids 0..100: id 0 is dropped by the last
        f.log.Add(9, 5, String("old shown"), String("old display"), String("old"), String("old text"), &rank,
                  String("Old channel"), 44);
    ASSERT_EQ(f.log.Find(0), nullptr);

    struct {
        const char* what;
        int32_t type;
        bool simple;
    } const cases[] = {
        {"a simple line of another type", 4, true},
        {"a line handed over whole",      7, false},
        {"a line of the full type",       9, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t id = f.log.NewestId() + 1;
        if (c.simple)
            f.log.AddSimple(c.type, 0, String("S"), String("D"), String("N"), String("new"));
        else
            f.log.AddTexts(c.type, 0, ChatLogTexts {String("S"), String("D"), String("N"), String(), String("new")},
                           nullptr, -1);
        const ChatLogEntry* e = f.log.Find(id);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->id, id);
        EXPECT_EQ(e->type, c.type);
        EXPECT_EQ(e->extra, 0);
        EXPECT_EQ(e->previousId, id - 1);
        EXPECT_EQ(e->nextId, -1);
        EXPECT_EQ(e->rank, nullptr);
        EXPECT_EQ(e->phraseId, -1);
        EXPECT_TRUE(e->channel.IsEmpty());
        EXPECT_STREQ(e->senderShown.CStr(), "S");
        EXPECT_STREQ(e->displayShown.CStr(), "D");
        EXPECT_STREQ(e->senderName.CStr(), "N");
        EXPECT_STREQ(e->text.CStr(), "new");
        EXPECT_EQ(f.log.Find(id - 1)->nextId, id);
    }
    // Only the full type lost messages: 100 of type 9 and one each of the others.
    EXPECT_EQ(f.log.IdsOfType(9)->size(), ChatLog::kMaxPerType);
    EXPECT_EQ(f.log.Size(), ChatLog::kMaxPerType + 2);
    EXPECT_EQ(f.log.Find(1), nullptr);
    EXPECT_EQ(f.log.Find(2)->previousId, -1);
}
