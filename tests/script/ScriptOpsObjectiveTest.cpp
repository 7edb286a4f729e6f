// Objective fields, counts, progress and requirement evaluations read by scripts.

#include "script/ScriptDefinitionFixture.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace hvn {
namespace {

using kiln_test::DefinitionFixture;
using kiln_test::Join;
using kiln_test::Op;

using ObjectiveBytes = std::vector<uint8_t>;

ObjectiveBytes ObjectiveText(const std::string& text)
{
    ObjectiveBytes out { 0 };  // the text's version byte
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
    return out;
}

ObjectiveBytes U16(int32_t v) { return { uint8_t(v >> 8), uint8_t(v) }; }

// A sum requirement: key (set or progress list), byte threshold, text, ids.
ObjectiveBytes Sum(int32_t key, int32_t threshold, const std::string& text, std::initializer_list<int32_t> ids)
{
    ObjectiveBytes out = Join({ { uint8_t(key), uint8_t(threshold) }, ObjectiveText(text), { uint8_t(ids.size()) } });
    for (int32_t id : ids) {
        ObjectiveBytes b = U16(id);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// A bit test: key, variable id, expected bit, text, bit number.
ObjectiveBytes BitTest(int32_t key, int32_t id, int32_t bit, const std::string& text, int32_t number)
{
    return Join({ { uint8_t(key) }, U16(id), { uint8_t(bit) }, ObjectiveText(text), { uint8_t(number) } });
}

ObjectiveBytes IdEntry(int32_t key, int32_t id) { return Join({ { uint8_t(key) }, U16(id) }); }

// Type 85 has group shift 7: ids 200-204 are group 1, files 72-76.
void ObjectivePutObjective(DefinitionFixture& f, int32_t id, const ObjectiveBytes& record) { f.source.Put(1, uint32_t(id & 127), record); }

// 200 "Gather": fields set; set 0 needs 2 of {stats 0+1 >= 5, bit 2 of variable 3 == 1, task 10},
// set 1 needs 1 of {stat 2 >= 7}; progress stat sums keyed 4 (>= 9 on stat 0, >= 3 on stats 0+1)
// and nested objective 201; progress entry: kind 0, key 4, ordinal 1.
// 201: hidden. 202: nothing. 203 (value M 7) is done through nested 204 (value M 5), which is done
// by stat 0 >= 1.
void ObjectivePutObjectives(DefinitionFixture& f)
{
    ObjectivePutObjective(f, 200,
                 Join({ { 1 }, ObjectiveText("Gather"), { 7 }, ObjectiveText("Desc"), { 2, 2, 5 }, ObjectiveText("five"), { 1 }, ObjectiveText("one"), { 3 }, U16(7),
                        { 16 }, U16(2), { 5, 10, 6 }, U16(500), { 18, 3, 26 }, U16(44), { 27 },
                        { 8, 2 }, Sum(0, 5, "s0", { 0, 1 }), Sum(1, 7, "s1", { 2 }), { 22, 1 }, BitTest(0, 3, 1, "vb", 2),
                        { 20, 1 }, IdEntry(0, 10), { 28, 2, 2, 1 },
                        { 12, 2 }, Sum(4, 9, "p0", { 0 }), Sum(4, 3, "p1", { 0, 1 }), { 15, 1 }, IdEntry(0, 201),
                        { 32, 0, 4, 1, 0 } }));
    ObjectivePutObjective(f, 201, { 17, 0 });
    ObjectivePutObjective(f, 202, { 0 });
    ObjectivePutObjective(f, 203, Join({ { 5, 7, 15, 1 }, IdEntry(0, 204), { 0 } }));
    ObjectivePutObjective(f, 204, Join({ { 5, 5, 12, 1 }, Sum(0, 1, "p", { 0 }), { 0 } }));
}

void SetPlayer(DefinitionFixture& f)
{
    f.environment.stats.Reset(3);
    f.environment.stats[0].currentLevel = 4;
    f.environment.stats[1].currentLevel = 2;
    f.environment.stats[2].currentLevel = 6;
    f.environment.variables[3] = 4;  // bit 2 set
}

TEST(ScriptOpsObjectiveTest, FieldsCountsAndProgress)
{
    DefinitionFixture f;
    ObjectivePutObjectives(f);
    SetPlayer(f);
    f.MakeReady();
    const std::string fields = Op(109, { 200 }) + Op(694, { 200 }) + Op(62, { 200 }) + Op(728, { 200 }) + Op(877, { 201 })
                               + Op(641, { 200 }) + Op(878, { 200 }) + Op(741, { 200 }) + Op(141, { 200 }) + Op(109, { 999 });
    const std::string counts = Op(1196, { 200 }) + Op(748, { 200 }) + Op(657, { 200 }) + Op(114, { 200 }) + Op(858, { 200, 0 })
                               + Op(858, { 200, 1 }) + Op(858, { 200, 2 }) + Op(858, { 200, -1 }) + Op(1485, { 200, 0 })
                               + Op(1388, { 200, 0 }) + Op(60, { 200, 0 }) + Op(1752, { 200 }) + Op(474, { 200 });
    // Ordinal 1 picks the second entry with the key: stats 0 and 1 sum to 6 against 3.
    const std::string progress = Op(618, { 200 }) + Op(618, { 202 });
    EXPECT_EQ(f.Run(fields + counts + progress),
              (std::vector<int32_t> { 7, 2, 10, 500, 1, 3, 1, 44, 1, -1, 2, 1, 0, 3, 1, 1, 0, 0, 1, 1, 0, 2, 4, 6, 3, -1, -1 }));
}

TEST(ScriptOpsObjectiveTest, TextsByKeyAndByRequirement)
{
    DefinitionFixture f;
    ObjectivePutObjectives(f);
    f.MakeReady();
    f.Run(Op(64, { 200 }) + Op(715, { 200 }) + Op(269, { 200, 5 }) + Op(269, { 200, 3 }) + Op(580, { 200, 1 })
          + Op(278, { 200, 1, 0 }) + Op(1023, { 200, 0, 0 }) + Op(64, { 999 }));
    EXPECT_EQ(f.Texts(), (std::vector<std::string> { "Gather", "Desc", "five", "", "p1", "s1", "vb", "" }));
}

TEST(ScriptOpsObjectiveTest, RequirementSetsAndSingleRequirements)
{
    DefinitionFixture f;
    ObjectivePutObjectives(f);
    SetPlayer(f);
    f.MakeReady();
    // Set 0: the stat sum and the bit test make its 2; set 1 misses (6 < 7). Hidden objectives
    // meet nothing; one without sets meets any set.
    const std::string sets = Op(541, { 200, 0 }) + Op(541, { 200, 1 }) + Op(1448, { 200 }) + Op(541, { 201, 0 })
                             + Op(1448, { 201 }) + Op(541, { 202, 5 }) + Op(1448, { 202 }) + Op(97, { 201 });
    const std::string single = Op(1512, { 200, 0 }) + Op(1512, { 200, 1 }) + Op(690, { 200, 0 }) + Op(1368, { 200, 0 })
                               + Op(705, { 200, 1, 0 }) + Op(942, { 200, 0, 0 }) + Op(993, { 200, 0, 0 })
                               + Op(1529, { 200, 0, 0 });
    EXPECT_EQ(f.Run(sets + single), (std::vector<int32_t> { 1, 0, 1, 0, 0, 1, 1, -4, 0, 1, 201, 0, 0, 1, 10, 0 }));
}

TEST(ScriptOpsObjectiveTest, DoneValueTotalCountsNestedObjectivesOnce)
{
    DefinitionFixture f;
    ObjectivePutObjectives(f);
    // Group 0 full, so that the type's entry count (the groups' file counts summed) reaches the
    // ids of group 1.
    f.source.Put(0, 127, { 0 });
    SetPlayer(f);
    f.MakeReady();
    // 203 (7) is done through 204 (5), which is also evaluated on its own turn: 12, not 17.
    EXPECT_EQ(f.Run(Op(97, { 204 }) + Op(97, { 203 }) + "1273\n"), (std::vector<int32_t> { -2, -2, 12 }));
}

// Objectives 205 and 206 each need the other done: the evaluation ends (neither is met through the
// other) instead of recursing without end.
TEST(ScriptOpsObjectiveTest, NestedObjectivesInACycleEnd)
{
    DefinitionFixture f;
    ObjectivePutObjectives(f);
    ObjectivePutObjective(f, 205, Join({ { 15, 1 }, IdEntry(0, 206), { 0 } }));
    ObjectivePutObjective(f, 206, Join({ { 15, 1 }, IdEntry(0, 205), { 0 } }));
    f.MakeReady();
    // State 0: no progress; the nested requirement is not met.
    EXPECT_EQ(f.Run(Op(97, { 205 }) + Op(1368, { 205, 0 })), (std::vector<int32_t> { 0, 0 }));
}

TEST(ScriptOpsObjectiveTest, IndexesOutsideTheListsAndMissingObjectivesFail)
{
    const struct {
        const char* name;
        std::string source;
        bool ready;
    } cases[] = {
        { "progress index at the count", Op(1512, { 200, 2 }), true },
        { "negative progress index", Op(580, { 200, -1 }), true },
        { "set past the entry list", Op(705, { 200, 2, 0 }), true },
        { "index past the set", Op(942, { 200, 0, 1 }), true },
        { "empty progress list", Op(194, { 200, 0 }), true },
        { "set number past the sets", Op(541, { 200, 2 }), true },
        { "negative set number", Op(541, { 200, -1 }), true },
        { "missing objective", Op(97, { 999 }), true },
        { "requirement of a missing objective", Op(580, { 999, 0 }), true },
        { "registry not ready", Op(1448, { 200 }), false },
    };
    for (const auto& c : cases) {
        DefinitionFixture f;
        ObjectivePutObjectives(f);
        if (c.ready)
            f.MakeReady();
        ASSERT_TRUE(f.harness.Add(1, "PushInt 77\n" + c.source + "Return\n")) << c.name;
        EXPECT_TRUE(f.harness.Failed(f.harness.Run(1), ScriptStatusCode::ScriptError)) << c.name;
        ASSERT_EQ(f.harness.state->intCount, 1u) << c.name;
        EXPECT_EQ(f.harness.state->intStack[0], 77) << c.name;
    }
}

ObjectiveBytes ObjectiveFromHex(const std::string& hex)
{
    ObjectiveBytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Random small objective records, variable values and stat levels from the independent model:
// every objective's state today (op 97), each requirement set (op 541), any set (op 1448) and the
// value total of the objectives done on day 0 (op 1273) must match.
TEST(ScriptOpsObjectiveTest, EvaluationsMatchTheReferenceModel)
{
    for (int seed = 1; seed <= 16; ++seed) {
        int code = 0;
        const std::string out = kiln_test::RunCommand(
            "/usr/bin/python3 " + hvn::test::SourceDir() + "/tools/objective_reference.py " + std::to_string(seed), code);
        ASSERT_EQ(code, 0);
        // Objectives 0-11 are the files of group 0, the archive's only group.
        DefinitionFixture f(DefinitionFixture::SharedRecords::No);
        std::string source;
        std::vector<int32_t> expected;
        std::vector<int32_t> levels;
        std::istringstream lines(out);
        std::string kind;
        while (lines >> kind) {
            if (kind == "objective") {
                int32_t id = 0;
                std::string hex;
                lines >> id >> hex;
                f.source.Put(0, uint32_t(id), ObjectiveFromHex(hex));
            } else if (kind == "var" || kind == "bit" || kind == "stat" || kind == "state" || kind == "anyset") {
                int32_t key = 0;
                int32_t value = 0;
                lines >> key >> value;
                if (kind == "var")
                    f.environment.variables[key] = value;
                else if (kind == "bit")
                    f.environment.variableBits[key] = value;
                else if (kind == "stat")
                    levels.push_back(value);
                else
                    source += Op(kind == "state" ? 97 : 1448, { key });
                if (kind == "state" || kind == "anyset")
                    expected.push_back(value);
            } else if (kind == "set") {
                int32_t id = 0;
                int32_t set = 0;
                lines >> id >> set >> expected.emplace_back();
                source += Op(541, { id, set });
            } else if (kind == "day") {
                int32_t day = 0;
                lines >> day;
                f.environment.now = (11745 + day) * int64_t(86400) + 7200;
            } else if (kind == "total") {
                lines >> expected.emplace_back();
                source += "1273\n";
            }
        }
        ASSERT_GT(expected.size(), 30u);
        f.environment.stats.Reset(levels.size());
        for (size_t i = 0; i < levels.size(); ++i)
            f.environment.stats[i].currentLevel = levels[i];
        f.MakeReady();
        EXPECT_EQ(f.Run(source), expected) << "seed " << seed;
    }
}

class ObjectiveClockEnvironment final : public ScriptEnvironment {
public:
    int64_t NowSeconds() const override { return now; }
    int64_t ClockOffsetMilliseconds() const override { return offset; }
    int64_t now = 0;
    int64_t offset = 0;
};

TEST(ScriptOpsObjectiveTest, DayNumberChangesAtServerMidnight)
{
    const int64_t midnight = (11745 + 100) * int64_t(86400);
    const struct {
        int64_t now;
        int64_t offset;
        int32_t day;
    } cases[] = {
        { midnight - 1, 0, 99 },
        { midnight, 0, 100 },
        { midnight - 1, 1000, 100 },  // a server one second ahead changes day a second earlier
        { midnight - 1, 999, 99 },
        { midnight, -1000, 99 },
    };
    for (const auto& c : cases) {
        ObjectiveClockEnvironment clock;
        clock.now = c.now;
        clock.offset = c.offset;
        EXPECT_EQ(clock.DayNumber(), c.day) << c.now << " " << c.offset;
    }
}

} // namespace
} // namespace hvn
