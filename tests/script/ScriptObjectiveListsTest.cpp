// The objective id lists scripts make (open today, by category, by category and subcategory, by a
// nested objective they name) and the definition list cursor they leave them in.

#include "script/ScriptDefinitionFixture.h"

#include "definitions/GoalDefinition.h"
#include "definitions/TypedDefinitionManager.h"
#include "script/ObjectiveLists.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace hvn {
namespace {

using kiln_test::DefinitionFixture;
using kiln_test::Join;
using kiln_test::Op;

using ObjectiveListsBytes = std::vector<uint8_t>;
using Ids = std::vector<int32_t>;

constexpr int64_t kEpochDay = 11745;
constexpr int64_t kSecondsPerDay = 86400;

// A calendar time inside day number `day`.
int64_t SecondsOfDay(int32_t day) { return (kEpochDay + day) * kSecondsPerDay + 3600; }

ObjectiveListsBytes ObjectiveListsFromHex(const std::string& hex)
{
    ObjectiveListsBytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Objectives (type 85, group shift 7) 0-127 are the files of group 0, the archive's only group.
// The fixture holds no records of other types, so that the type's entry count is the objectives'
// last id + 1.
constexpr auto kOnlyObjectives = DefinitionFixture::SharedRecords::No;

void ObjectiveListsPutObjective(DefinitionFixture& f, int32_t id, const ObjectiveListsBytes& record) { f.source.Put(0, uint32_t(id), record); }

// One list operation pair: the one that makes its list the cursor's and the one that only counts.
struct ListOps {
    int setting;
    int counting;
};

const std::map<std::string, ListOps> kListOps = {
    { "open", { 1371, 885 } },
    { "category", { 1677, 1411 } },
    { "subcategory", { 966, 404 } },
    { "listed", { 1717, 292 } },
};

struct Query {
    std::string kind;
    Ids keys;
    Ids expected;
};

// The cursor's list, walked to its end.
Ids Walk(DefinitionListCursor& cursor)
{
    Ids out;
    for (int32_t id = cursor.Next(); id != -1; id = cursor.Next())
        out.push_back(id);
    return out;
}

// Random objective records from the independent model; every list, asked for through the
// operation that makes it current and through the one that only counts, must match the model's:
// the length pushed, the cursor's ids in order, and the cursor left alone by the counting one.
TEST(ScriptObjectiveListsTest, ListsMatchTheReferenceModel)
{
    for (int seed = 1; seed <= 4; ++seed) {
        int code = 0;
        const std::string out = kiln_test::RunCommand("/usr/bin/python3 " + hvn::test::SourceDir()
                                                          + "/tools/objective_lists_reference.py " + std::to_string(seed),
                                                      code);
        ASSERT_EQ(code, 0);
        DefinitionFixture f(kOnlyObjectives);
        std::vector<Query> queries;
        std::istringstream lines(out);
        std::string kind;
        while (lines >> kind) {
            if (kind == "objective") {
                int32_t id = 0;
                std::string hex;
                lines >> id >> hex;
                ObjectiveListsPutObjective(f, id, ObjectiveListsFromHex(hex));
            } else if (kind == "day") {
                int32_t day = 0;
                lines >> day;
            } else {
                ASSERT_TRUE(kListOps.contains(kind)) << kind;
                Query q { kind, {}, {} };
                const size_t keyCount = kind == "subcategory" ? 2 : 1;
                for (size_t i = 0; i < keyCount; ++i)
                    lines >> q.keys.emplace_back();
                size_t n = 0;
                lines >> n;
                q.expected.resize(n);
                for (int32_t& id : q.expected)
                    lines >> id;
                queries.push_back(q);
            }
        }
        ASSERT_GT(queries.size(), 20u);
        f.MakeReady();

        std::map<uint32_t, std::string> scripts;
        for (size_t i = 0; i < queries.size(); ++i) {
            const Query& q = queries[i];
            const ListOps ops = kListOps.at(q.kind);
            // The open list's key is the day, which the clock gives, not the stack.
            const Ids keys = q.kind == "open" ? Ids {} : q.keys;
            std::string pushes;
            for (int32_t k : keys)
                pushes += "PushInt " + std::to_string(k) + "\n";
            scripts[uint32_t(2 * i + 1)] = pushes + std::to_string(ops.setting) + "\nReturn\n";
            scripts[uint32_t(2 * i + 2)] = pushes + std::to_string(ops.counting) + "\nReturn\n";
        }
        ASSERT_TRUE(f.harness.AddAll(scripts));
        DefinitionListCursor& cursor = f.environment.DefinitionList();
        for (size_t i = 0; i < queries.size(); ++i) {
            const Query& q = queries[i];
            const std::string what = "seed " + std::to_string(seed) + " " + q.kind + " " + std::to_string(q.keys[0]);
            if (q.kind == "open")
                f.environment.now = SecondsOfDay(q.keys[0]);
            ASSERT_TRUE(f.harness.Finished(f.harness.Run(uint32_t(2 * i + 1)))) << what;
            ASSERT_EQ(f.harness.state->intCount, 1u) << what;
            EXPECT_EQ(f.harness.TopInt(), int32_t(q.expected.size())) << what;
            EXPECT_EQ(cursor.NextIndex(), 0u) << what;
            EXPECT_EQ(Walk(cursor), q.expected) << what;

            cursor.Set(Ids { 999 });
            ASSERT_TRUE(f.harness.Finished(f.harness.Run(uint32_t(2 * i + 2)))) << what;
            ASSERT_EQ(f.harness.state->intCount, 1u) << what;
            EXPECT_EQ(f.harness.TopInt(), int32_t(q.expected.size())) << what;
            EXPECT_EQ(Walk(cursor), Ids { 999 }) << what;
        }
    }
}

// Runs script id, assembled before with the others of its test, and answers the int stack it
// leaves (a script may be run more than once: the cache keeps each id's first assembly).
Ids RunScript(DefinitionFixture& f, uint32_t id)
{
    EXPECT_TRUE(f.harness.Finished(f.harness.Run(id))) << id;
    return { f.harness.state->intStack.begin(), f.harness.state->intStack.begin() + f.harness.state->intCount };
}

// Objectives 0 (category 2, open until day 101), 1 (category 2, open until day 105) and
// 3 (category 2, subcategory 1, naming objective 0 as a nested requirement, open until day 103).
void ObjectiveListsPutObjectives(DefinitionFixture& f)
{
    ObjectiveListsPutObjective(f, 0, Join({ { 3, 0, 2, 6, 0, 101 }, { 0 } }));
    ObjectiveListsPutObjective(f, 1, Join({ { 3, 0, 2, 6, 0, 105 }, { 0 } }));
    ObjectiveListsPutObjective(f, 3, Join({ { 3, 0, 2, 16, 0, 1, 6, 0, 103, 15, 1, 0, 0, 0 }, { 0 } }));
}

enum Script : uint32_t { kOpen = 1, kOpenCount, kCategory, kCategoryCount, kLaterAsks, kNewLists };

// A list is made once and kept: asking again, through either operation, makes nothing. Only the
// open list is made again, whenever the day differs from the one it was made for.
TEST(ScriptObjectiveListsTest, ListsAreMadeOnceAndTheOpenListOnceADay)
{
    DefinitionFixture f(kOnlyObjectives);
    ObjectiveListsPutObjectives(f);
    ASSERT_TRUE(f.harness.AddAll({
        { kOpen, "1371\nReturn\n" },
        { kOpenCount, "885\nReturn\n" },
        { kCategory, Op(1677, { 2 }) + "Return\n" },
        { kLaterAsks, "885\n" + Op(1411, { 2 }) + "1371\n" + Op(1677, { 2 }) + "Return\n" },
        { kNewLists, Op(1717, { 0 }) + Op(966, { 2, 1 }) + "Return\n" },
    }));
    f.environment.now = SecondsOfDay(100);
    f.MakeReady();
    ObjectiveLists& lists = f.environment.Objectives();
    DefinitionListCursor& cursor = f.environment.DefinitionList();

    EXPECT_EQ(RunScript(f, kOpen), (Ids { 3 }));
    EXPECT_EQ(Walk(cursor), (Ids { 0, 1, 3 }));
    EXPECT_EQ(RunScript(f, kCategory), (Ids { 3 }));
    EXPECT_EQ(Walk(cursor), (Ids { 0, 1, 3 }));
    EXPECT_EQ(lists.BuildCount(), 2u);
    EXPECT_EQ(RunScript(f, kLaterAsks), (Ids { 3, 3, 3, 3 }));
    EXPECT_EQ(lists.BuildCount(), 2u);
    // The subcategory list narrows the kept category list: one list more each.
    EXPECT_EQ(RunScript(f, kNewLists), (Ids { 1, 1 }));
    EXPECT_EQ(Walk(cursor), (Ids { 3 }));
    EXPECT_EQ(lists.BuildCount(), 4u);

    // One second before the server's midnight, with the server clock a second ahead: day 101,
    // objective 0's last day.
    f.environment.now = SecondsOfDay(101) - 3601;
    f.environment.clockOffset = 1000;
    EXPECT_EQ(RunScript(f, kOpen), (Ids { 2 }));
    EXPECT_EQ(Walk(cursor), (Ids { 1, 3 }));
    EXPECT_EQ(RunScript(f, kOpenCount), (Ids { 2 }));
    EXPECT_EQ(lists.BuildCount(), 5u);
    // A millisecond less of offset: day 100 again, and the list is made again for it.
    f.environment.clockOffset = 999;
    EXPECT_EQ(RunScript(f, kOpenCount), (Ids { 3 }));
    EXPECT_EQ(lists.BuildCount(), 6u);
    f.environment.now = SecondsOfDay(104);
    EXPECT_EQ(RunScript(f, kOpenCount), (Ids { 1 }));
}

// Objective 1's record is still loading when category 2 is first listed (an objective manager
// over a cache that fetches record by record): the list made then lacks it and is not kept, nor
// is the subcategory list narrowed from it, so the next requests make both again with objective
// 1 in; from then on both are kept.
TEST(ScriptObjectiveListsTest, ACategoryListMadeWhileARecordWasLoadingIsMadeAgainNextTime)
{
    hvn::test::FakeRecordSource source;
    // Objectives 0, 1 and 3 of category 2; 1 and 3 of subcategory 1; 2 of category 5.
    source.Put(0, 0, Join({ { 3, 0, 2 }, { 0 } }));
    source.Put(0, 1, Join({ { 3, 0, 2, 16, 0, 1 }, { 0 } })).pendingLeft = 2;
    source.Put(0, 2, Join({ { 3, 0, 5 }, { 0 } }));
    source.Put(0, 3, Join({ { 3, 0, 2, 16, 0, 1 }, { 0 } }));
    ArchiveHandle archive;
    const DefinitionTypeDescriptor descriptor { 85, 7 };
    ObjectiveManager manager(DefinitionCacheKind::Lru, &source, &archive, &descriptor, 64);
    ObjectiveLists lists;

    // Objective 1 answers Pending to the category list and again to the subcategory's own
    // making of the category list.
    EXPECT_EQ(lists.ByCategory(manager, 2), (Ids { 0, 3 }));
    EXPECT_EQ(lists.BySubcategory(manager, 2, 1), (Ids { 3 }));
    EXPECT_EQ(lists.BuildCount(), 3u) << "the category list, made again for the subcategory, and the subcategory";

    EXPECT_EQ(lists.ByCategory(manager, 2), (Ids { 0, 1, 3 }));
    EXPECT_EQ(lists.BySubcategory(manager, 2, 1), (Ids { 1, 3 }));
    EXPECT_EQ(lists.BuildCount(), 5u);
    // Both kept now: asking again makes nothing, and fetches nothing.
    const int fetches = source.fetchCalls;
    EXPECT_EQ(lists.ByCategory(manager, 2), (Ids { 0, 1, 3 }));
    EXPECT_EQ(lists.BySubcategory(manager, 2, 1), (Ids { 1, 3 }));
    EXPECT_EQ(lists.BuildCount(), 5u);
    EXPECT_EQ(source.fetchCalls, fetches);
    // Another category has a list of its own.
    EXPECT_EQ(lists.ByCategory(manager, 5), (Ids { 2 }));
    EXPECT_EQ(lists.BuildCount(), 6u);
}

// A list the cursor holds is a copy: making the open list again for a new day does not move the
// ids under a walk that has begun.
TEST(ScriptObjectiveListsTest, CursorKeepsItsListWhenTheOpenListIsMadeAgain)
{
    DefinitionFixture f(kOnlyObjectives);
    ObjectiveListsPutObjectives(f);
    ASSERT_TRUE(f.harness.AddAll({ { kOpen, "1371\nReturn\n" }, { kOpenCount, "885\nReturn\n" } }));
    f.environment.now = SecondsOfDay(100);
    f.MakeReady();
    DefinitionListCursor& cursor = f.environment.DefinitionList();
    EXPECT_EQ(RunScript(f, kOpen), (Ids { 3 }));
    EXPECT_EQ(cursor.Next(), 0);
    f.environment.now = SecondsOfDay(102);
    EXPECT_EQ(RunScript(f, kOpenCount), (Ids { 2 }));
    EXPECT_EQ(cursor.Next(), 1);
    EXPECT_EQ(cursor.Next(), 3);
    EXPECT_EQ(cursor.Next(), -1);
    EXPECT_EQ(cursor.Restart(), 3);
    EXPECT_EQ(Walk(cursor), (Ids { 0, 1, 3 }));
}

// The list by nested objective holds an objective once per entry that names the objective asked
// for: objective 4 names 0 in two of its three entries, so it is there twice, and counted twice.
TEST(ScriptObjectiveListsTest, ObjectiveNamingANestedObjectiveTwiceIsListedTwice)
{
    DefinitionFixture f(kOnlyObjectives);
    ObjectiveListsPutObjectives(f);
    ObjectiveListsPutObjective(f, 4, Join({ { 3, 0, 2, 15, 3, 0, 0, 0, 2, 0, 0, 1, 0, 1 }, { 0 } }));
    ASSERT_TRUE(f.harness.AddAll({ { 1, Op(1717, { 0 }) + Op(292, { 0 }) + Op(292, { 1 }) + "Return\n" } }));
    f.MakeReady();
    EXPECT_EQ(RunScript(f, 1), (Ids { 3, 3, 1 }));
    EXPECT_EQ(Walk(f.environment.DefinitionList()), (Ids { 3, 4, 4 }));
}

// Scripts walk the list a list-making operation left in the cursor: 369 starts the walk again and
// pushes the length, 561 pushes the next id and -1 once the list is walked (and again after that).
// A counting operation between the steps neither replaces the list nor moves the walk, and the
// walk goes on in a later run.
TEST(ScriptObjectiveListsTest, ScriptsWalkTheCursorsList)
{
    const struct {
        std::string first;
        std::string second;
        Ids expected;
    } cases[] = {
        // Category 2 holds 0, 1 and 3.
        { Op(1677, { 2 }) + "561\n561\n369\n",          "561\n561\n561\n561\n",  { 3, 0, 1, 3, 0, 1, 3, -1 } },
        { Op(1677, { 9 }) + "561\n",                    "369\n561\n",            { 0, -1, 0, -1 } },
        { Op(966, { 2, 1 }) + "561\n" + Op(1411, { 2 }), "561\n369\n561\n",       { 1, 3, 3, -1, 1, 3 } },
        { Op(1717, { 0 }) + "561\n561\n",               "561\n369\n369\n561\n",  { 1, 3, -1, -1, 1, 1, 3 } },
        // The open list of day 102 (objective 0's last day, 101, is over), walked on after the
        // counting operation has made the list of day 103.
        { "1371\n561\n",                                "885\n561\n561\n",       { 2, 1, 1, 3, -1 } },
        // Nothing made yet: an empty list.
        { "369\n",                                      "561\n",                 { 0, -1 } },
    };
    for (const auto& c : cases) {
        DefinitionFixture f(kOnlyObjectives);
        ObjectiveListsPutObjectives(f);
        ASSERT_TRUE(f.harness.AddAll({ { 1, c.first + "Return\n" }, { 2, c.second + "Return\n" } }));
        f.environment.now = SecondsOfDay(102);
        f.MakeReady();
        Ids stack = RunScript(f, 1);
        f.environment.now = SecondsOfDay(103);
        const Ids second = RunScript(f, 2);
        stack.insert(stack.end(), second.begin(), second.end());
        EXPECT_EQ(stack, c.expected) << c.first << c.second;
    }
}

// Without a ready registry every list operation takes its keys, pushes 0 and makes nothing; the
// cursor's list becomes empty, so that an earlier list is not walked as if it were this one. Once
// the registry is ready the lists are made as usual.
TEST(ScriptObjectiveListsTest, RegistryNotReadyPushesZeroAndEmptiesTheCursor)
{
    const struct {
        std::string source;
        bool setsCursor;
        int32_t readyLength;
    } cases[] = {
        { "1371\n", true, 3 },         { "885\n", false, 3 },          { Op(1677, { 2 }), true, 3 },
        { Op(1411, { 2 }), false, 3 }, { Op(966, { 2, 1 }), true, 1 },  { Op(404, { 2, 1 }), false, 1 },
        { Op(1717, { 0 }), true, 1 },  { Op(292, { 0 }), false, 1 },
    };
    for (const auto& c : cases) {
        DefinitionFixture f(kOnlyObjectives);
        ObjectiveListsPutObjectives(f);
        f.MakeRegistry();
        ASSERT_TRUE(f.harness.AddAll({ { 1, "PushInt 55\n" + c.source + "Return\n" }, { 2, c.source + "Return\n" } }));
        f.environment.now = SecondsOfDay(100);
        DefinitionListCursor& cursor = f.environment.DefinitionList();
        cursor.Set(Ids { 7, 8 });
        EXPECT_EQ(RunScript(f, 1), (Ids { 55, 0 })) << c.source;
        EXPECT_EQ(Walk(cursor), c.setsCursor ? Ids {} : (Ids { 7, 8 })) << c.source;
        EXPECT_EQ(f.environment.Objectives().BuildCount(), 0u) << c.source;
        f.MakeReady();
        EXPECT_EQ(RunScript(f, 2), (Ids { c.readyLength })) << c.source;
    }
}

} // namespace
} // namespace hvn
