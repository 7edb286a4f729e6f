#include "script/ScriptCache.h"

#include "script/ScriptSources.h"
#include "script/ScriptTestSupport.h"

#include <gtest/gtest.h>

#include <map>

namespace hvn {
namespace {

using kiln_test::MapFileSource;

// Name hashes answered from a table, Pending while not ready.
class TableTriggerIndex final : public ScriptTriggerIndex {
public:
    ArchiveStatus FindScript(uint32_t hash, uint32_t& id) override
    {
        asked.push_back(hash);
        if (!ready)
            return ArchiveStatus::Pending;
        auto it = names.find(hash);
        if (it == names.end())
            return ArchiveStatus::NotFound;
        id = it->second;
        return ArchiveStatus::Ready;
    }
    bool ready = true;
    std::map<uint32_t, uint32_t> names;
    std::vector<uint32_t> asked;
};

// A script that only returns, assembled once.
const std::vector<uint8_t>& ReturnFile()
{
    static const std::vector<uint8_t> file = kiln_test::Assemble("Return\n");
    return file;
}

class ScriptCacheTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(ReturnFile().empty()); }
};

TEST_F(ScriptCacheTest, MissingAndRejectedFilesAreNotCached)
{
    MapFileSource files;
    files.files[1] = {};
    files.files[2] = kiln_test::Assemble("Return\n", "opcode-1798");
    ScriptCache cache(&files, nullptr, nullptr);
    ScriptRef script;
    for (uint32_t id : { 1u, 2u, 3u }) {
        EXPECT_EQ(cache.Get(id, script), ArchiveStatus::NotFound) << id;
        EXPECT_FALSE(script);
    }
    EXPECT_EQ(cache.Size(), 0u);
    EXPECT_EQ(cache.Budget(), ScriptCache::kCapacity);
    // Nothing cached: the next request asks again.
    int before = files.requests;
    EXPECT_EQ(cache.Get(2, script), ArchiveStatus::NotFound);
    EXPECT_EQ(files.requests, before + 1);
}

TEST_F(ScriptCacheTest, HitsAreServedWithoutDecodingAgain)
{
    MapFileSource files;
    files.files[7] = ReturnFile();
    ScriptCache cache(&files, nullptr, nullptr);
    ScriptRef first;
    ScriptRef second;
    ASSERT_EQ(cache.Get(7, first), ArchiveStatus::Ready);
    ASSERT_EQ(cache.Get(7, second), ArchiveStatus::Ready);
    EXPECT_EQ(first.Get(), second.Get());
    EXPECT_EQ(files.requests, 1);
    EXPECT_EQ(first->id, 7u);
}

TEST_F(ScriptCacheTest, TheLeastRecentlyUsedScriptGoesWhenTheBudgetOverflows)
{
    MapFileSource files;
    for (uint32_t id = 0; id <= 1025; ++id)
        files.files[id] = ReturnFile();
    ScriptCache cache(&files, nullptr, nullptr);
    ScriptRef held;
    for (uint32_t id = 0; id < 1024; ++id)
        ASSERT_EQ(cache.Get(id, held), ArchiveStatus::Ready);
    // Script 1 is used again, so 0 is the oldest; a run still holds 0 and keeps it alive.
    ScriptRef oldest;
    ASSERT_EQ(cache.Get(0, oldest), ArchiveStatus::Ready);
    ASSERT_EQ(cache.Get(1, held), ArchiveStatus::Ready);
    ASSERT_EQ(cache.Get(1024, held), ArchiveStatus::Ready);
    EXPECT_FALSE(cache.Contains(2));
    EXPECT_TRUE(cache.Contains(0));
    EXPECT_TRUE(cache.Contains(1));
    EXPECT_EQ(cache.Size(), 1024u);
    ASSERT_EQ(cache.Get(1025, held), ArchiveStatus::Ready);
    EXPECT_FALSE(cache.Contains(3));
    EXPECT_EQ(cache.Budget(), 0);
    EXPECT_EQ(oldest->id, 0u);
}

// After a clear every script is decoded again from the files of the moment (a language change
// brings other files), while a run that still holds an old script keeps it; the budget and the
// free slots come back whole, so a full cache fills again.
TEST_F(ScriptCacheTest, ClearForgetsEveryScriptAndGivesTheBudgetBack)
{
    MapFileSource files;
    for (uint32_t id = 0; id < 1024; ++id)
        files.files[id] = ReturnFile();
    ScriptCache cache(&files, nullptr, nullptr);
    ScriptRef held;
    for (uint32_t id = 0; id < 1024; ++id)
        ASSERT_EQ(cache.Get(id, held), ArchiveStatus::Ready);
    ASSERT_EQ(cache.Budget(), 0);
    const ScriptRef old = held;

    cache.Clear();
    EXPECT_EQ(cache.Size(), 0u);
    EXPECT_EQ(cache.Budget(), ScriptCache::kCapacity);
    EXPECT_FALSE(cache.Contains(1023));
    EXPECT_EQ(old->id, 1023u);

    files.files[1023] = kiln_test::Assemble("Return\n");
    const int before = files.requests;
    ScriptRef fresh;
    ASSERT_EQ(cache.Get(1023, fresh), ArchiveStatus::Ready);
    EXPECT_EQ(files.requests, before + 1);
    EXPECT_NE(fresh.Get(), old.Get());
    for (uint32_t id = 0; id < 1023; ++id)
        ASSERT_EQ(cache.Get(id, held), ArchiveStatus::Ready);
    EXPECT_EQ(cache.Size(), 1024u);
    EXPECT_EQ(cache.Budget(), 0);
}

// Far more distinct scripts than the budget pass through the cache: the evictions keep the map
// at its first bucket array, so no lookup ever waits for a rehash.
TEST_F(ScriptCacheTest, TheMapKeepsItsBucketsPastFiveThousandScripts)
{
    MapFileSource files;
    for (uint32_t id = 0; id < 5200; ++id)
        files.files[id] = ReturnFile();
    ScriptCache cache(&files, nullptr, nullptr);
    const size_t buckets = cache.BucketCount();
    EXPECT_GT(buckets, size_t(ScriptCache::kCapacity));
    ScriptRef script;
    for (uint32_t id = 0; id < 5200; ++id) {
        ASSERT_EQ(cache.Get(id, script), ArchiveStatus::Ready) << id;
        ASSERT_EQ(cache.BucketCount(), buckets) << id;
    }
    EXPECT_EQ(cache.Size(), size_t(ScriptCache::kCapacity));
    EXPECT_TRUE(cache.Contains(5199));
    EXPECT_FALSE(cache.Contains(5200 - ScriptCache::kCapacity - 1));
}

TEST_F(ScriptCacheTest, IdleScriptsLeaveAfter500TicksUnlessHeld)
{
    MapFileSource files;
    files.files[1] = ReturnFile();
    files.files[2] = ReturnFile();
    files.files[3] = ReturnFile();
    ScriptCache cache(&files, nullptr, nullptr);
    ScriptRef held;
    ScriptRef scratch;
    ASSERT_EQ(cache.Get(1, scratch), ArchiveStatus::Ready);
    ASSERT_EQ(cache.Get(2, held), ArchiveStatus::Ready);
    scratch.Reset();
    for (int tick = 0; tick < 100; ++tick)
        cache.EvictIdle();
    ASSERT_EQ(cache.Get(3, scratch), ArchiveStatus::Ready);
    scratch.Reset();
    for (int tick = 0; tick < 399; ++tick)
        cache.EvictIdle();
    EXPECT_EQ(cache.Size(), 3u);
    // The 500th tick since scripts 1 and 2 were last used.
    cache.EvictIdle();
    EXPECT_FALSE(cache.Contains(1));
    EXPECT_TRUE(cache.Contains(2));
    EXPECT_TRUE(cache.Contains(3));
    EXPECT_EQ(cache.Budget(), ScriptCache::kCapacity - 2);
    held.Reset();
    for (int tick = 0; tick < 100; ++tick)
        cache.EvictIdle();
    EXPECT_EQ(cache.Size(), 0u);
}

TEST_F(ScriptCacheTest, ScriptsOfFinishedCallsCanLeaveTheCache)
{
    kiln_test::ScriptHarness h;
    ASSERT_TRUE(h.AddAll({ { 1, "Gosub 2\nReturn\n" }, { 2, "Gosub 3\nReturn\n" }, { 3, "Return\n" } }));
    ASSERT_TRUE(h.Finished(h.Run(1)));
    for (uint64_t tick = 0; tick < ScriptCache::kIdleTicks; ++tick)
        h.cache.EvictIdle();
    EXPECT_EQ(h.cache.Size(), 0u);
}

TEST_F(ScriptCacheTest, TriggerKeysAndTheirOrder)
{
    auto keys = ScriptCache::TriggerKeys(76, 12, -1);
    EXPECT_EQ(keys[0], 12364u);
    EXPECT_EQ(keys[1], 76u | 0xFFFFu << 10);
    EXPECT_EQ(keys[2], 67107840u | 76u);

    MapFileSource files;
    files.files[40] = kiln_test::Assemble("Return\n", "opcode-1798");
    files.files[41] = ReturnFile();
    files.files[42] = ReturnFile();
    TableTriggerIndex index;
    ScriptCache cache(&files, nullptr, &index);
    ScriptRef script;

    // The subject's script fails to decode: the category's answers.
    index.names[ScriptCache::TriggerKeys(19, 5, 3)[0]] = 40;
    index.names[ScriptCache::TriggerKeys(19, 5, 3)[1]] = 41;
    index.names[ScriptCache::TriggerKeys(19, 5, 3)[2]] = 42;
    ASSERT_EQ(cache.FindTriggerScript(19, 5, 3, script), ArchiveStatus::Ready);
    EXPECT_EQ(script->id, 41u);
    // Another subject and category fall to the catch-all.
    ASSERT_EQ(cache.FindTriggerScript(19, 6, 4, script), ArchiveStatus::Ready);
    EXPECT_EQ(script->id, 42u);
    // No script for an undefined slot or a trigger nobody answers.
    EXPECT_EQ(cache.FindTriggerScript(28, 5, 3, script), ArchiveStatus::NotFound);
    EXPECT_EQ(cache.FindTriggerScript(20, 5, 3, script), ArchiveStatus::NotFound);
    EXPECT_FALSE(script);
    index.ready = false;
    index.asked.clear();
    EXPECT_EQ(cache.FindTriggerScript(19, 5, 3, script), ArchiveStatus::Pending);
    EXPECT_EQ(index.asked.size(), 1u);
}

// The 77 trigger records, row by row as the table is written down: a code of -1 is no trigger;
// only 15, 16 and 17 pass two extra arguments. Indexes outside the table are no trigger either.
TEST_F(ScriptCacheTest, TheTriggerTable)
{
    const struct {
        int32_t first;
        int32_t last;
        bool codeIsIndex; // else -1
        bool extra;
    } rows[] = {
        {0, 9, false, false},  {10, 14, true, false}, {15, 17, true, true}, {18, 27, true, false},
        {28, 29, false, false}, {30, 30, true, false}, {31, 72, false, false}, {73, 73, true, false},
        {74, 75, false, false}, {76, 76, true, false},
    };
    int32_t next = 0;
    for (const auto& row : rows) {
        ASSERT_EQ(row.first, next);
        for (int32_t index = row.first; index <= row.last; ++index) {
            const ScriptTrigger& t = ScriptTrigger::Slot(index);
            EXPECT_EQ(t.code, row.codeIsIndex ? index : -1) << index;
            EXPECT_EQ(t.extraArguments, row.extra) << index;
        }
        next = row.last + 1;
    }
    EXPECT_EQ(next, ScriptTrigger::kSlotCount);
    for (int32_t index : {-1, 77, 1 << 20}) {
        EXPECT_EQ(ScriptTrigger::Slot(index).code, -1) << index;
        EXPECT_FALSE(ScriptTrigger::Slot(index).extraArguments) << index;
    }
}

} // namespace
} // namespace hvn
