// Entries of a task's requirement lists read by scripts.

#include "script/ScriptDefinitionFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hvn {
namespace {

using kiln_test::DefinitionFixture;
using kiln_test::Join;
using kiln_test::Op;
using kiln_test::U32;

std::vector<uint8_t> Entry(uint32_t id, uint32_t low, uint32_t high, const std::string& text)
{
    std::vector<uint8_t> out = Join({ U32(id), U32(low), U32(high) });
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
    return out;
}

// Task 5: prerequisites 7 and 300, stat requirements {3, 40} and {12, 99}, one variable range
// ("Find it") and two bit ranges ("One", "Two"). Task 6 has no lists.
void PutTasks(DefinitionFixture& f)
{
    f.source.Put(35, 5, Join({ { 13, 2, 0, 7, 1, 44, 14, 2, 3, 40, 12, 99, 18, 1 }, Entry(1, 2, 3, "Find it"), { 19, 2 },
                               Entry(4, 0, 1, "One"), Entry(5, 1, 1, "Two"), { 0 } }));
    f.source.Put(35, 6, { 0 });
}

TEST(ScriptOpsTaskTest, RequirementListEntries)
{
    DefinitionFixture f;
    PutTasks(f);
    f.MakeReady();
    const std::string source = Op(1736, { 5, 0 }) + Op(1736, { 5, 1 }) + Op(1215, { 5, 1 }) + Op(933, { 5, 1 })
                               + Op(1215, { 5, 0 }) + Op(933, { 5, 0 }) + Op(725, { 5, 0 }) + Op(1307, { 5, 1 })
                               + Op(1307, { 5, 0 });
    EXPECT_EQ(f.Run(source), (std::vector<int32_t> { 7, 300, 12, 99, 3, 40 }));
    EXPECT_EQ(f.Texts(), (std::vector<std::string> { "Find it", "Two", "One" }));
}

TEST(ScriptOpsTaskTest, IndexOutsideTheListOrNoTaskFails)
{
    const struct {
        const char* name;
        std::string source;
        bool ready;
    } cases[] = {
        { "index at the count", Op(1736, { 5, 2 }), true },
        { "negative index", Op(1215, { 5, -1 }), true },
        { "list not in the record", Op(725, { 6, 0 }), true },
        { "bit range past the end", Op(1307, { 5, 2 }), true },
        { "missing task", Op(933, { 9, 0 }), true },
        { "registry not ready", Op(1736, { 5, 0 }), false },
    };
    for (const auto& c : cases) {
        DefinitionFixture f;
        PutTasks(f);
        if (c.ready)
            f.MakeReady();
        ASSERT_TRUE(f.harness.Add(1, "PushInt 77\n" + c.source + "Return\n")) << c.name;
        EXPECT_TRUE(f.harness.Failed(f.harness.Run(1), ScriptStatusCode::ScriptError)) << c.name;
        ASSERT_EQ(f.harness.state->intCount, 1u) << c.name;  // both operands popped
        EXPECT_EQ(f.harness.state->intStack[0], 77) << c.name;
        EXPECT_EQ(f.harness.state->objectCount, 0u) << c.name;
    }
}

} // namespace
} // namespace hvn
