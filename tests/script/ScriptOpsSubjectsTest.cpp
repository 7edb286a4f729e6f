// Selecting a world character as the run's character subject (1421): the environment's character
// table answers, a miss keeps what the slot held, and the slot lets go when the run ends.

#include "ScriptTestSupport.h"
#include "core/HeapShared.h"
#include "script/ScriptCache.h"
#include "script/ScriptEnvironment.h"
#include "script/ScriptOpTable.h"
#include "script/ScriptRunner.h"
#include "script/ScriptVMState.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace hvn {
namespace {

std::vector<std::string> g_subjectsLog;

// Test operation 22 records slot 1 as "kind:index", or "none".
const ScriptStatus* SubjectsRecordSlot(KilnApp*, ScriptVMState& state)
{
    const ScriptSubject* subject = state.SubjectOf(1);
    g_subjectsLog.push_back(subject == nullptr ? "none"
                                               : std::to_string(subject->Kind()) + ":" +
                                                     std::to_string(subject->EntityIndex()));
    return ScriptStatuses::Ok();
}

const ScriptOpEntry* SubjectsOpTable()
{
    // The runner is handed a raw pointer into this table, so it has to outlive the call; a static
    // local gives that and builds it once. Patching a copy of what Build() returns swaps entry 22
    // alone and leaves the other operations, 1421 among them, with their normal handlers.
    static const ScriptOpTable::Table table = [] {
        ScriptOpTable::Table t = ScriptOpTable::Build();
        t[22].handler = &SubjectsRecordSlot;
        return t;
    }();
    return table.data();
}

class SubjectsCharacter final : public ScriptSubject {
public:
    explicit SubjectsCharacter(int32_t index) : m_index(index) {}
    [[nodiscard]] int32_t Kind() const override { return kKindNpc; }
    [[nodiscard]] int32_t EntityIndex() const override { return m_index; }

private:
    int32_t m_index;
};

// A character table of the indexes listed; every subject handed out is remembered weakly.
class SubjectsEnvironment final : public ScriptEnvironment {
public:
    SharedPtr<ScriptSubject> CharacterSubject(int32_t index) const override
    {
        for (int32_t known : table) {
            if (known == index) {
                // A fresh subject is made per hit, and the list keeps a weak pointer to it, so
                // once this function returns the caller holds the strong reference. A miss leaves
                // the list untouched.
                SharedPtr<ScriptSubject> subject(MakeHeapShared<SubjectsCharacter>(index));
                given.push_back(subject);
                return subject;
            }
        }
        return {};
    }
    std::vector<int32_t> table;
    // Mutable because CharacterSubject is const but still has to note what it handed out.
    mutable std::vector<WeakPtr<ScriptSubject>> given;
};

TEST(ScriptOpsSubjectsTest, ACharacterOfTheTableBecomesSlotOneAndAMissKeepsIt)
{
    kiln_test::ScriptHarness h;
    ScriptCache cache {&h.files, nullptr, nullptr};
    ScriptRunner runner {nullptr, &cache, &h.reporter, SubjectsOpTable()};
    SubjectsEnvironment environment;
    environment.table = {12, 30};
    runner.SetEnvironment(&environment);
    // The recorder runs before the first selection and after each one. 12 is in the table and
    // gives "1:12"; 13 is not, so the slot still reads "1:12"; 30 replaces it with "1:30". Two
    // hits leave two entries in the environment's list.
    ASSERT_TRUE(h.Add(1, "22\nPushInt 12\n1421\n22\nPushInt 13\n1421\n22\nPushInt 30\n1421\n22\nReturn\n"));
    ScriptRef script;
    ASSERT_EQ(cache.Get(1, script), ArchiveStatus::Ready);
    ScriptVMState* state = runner.AcquireState(script);
    ASSERT_NE(state, nullptr);
    // The log is a global that outlives a test, so entries from an earlier pass would break the
    // exact comparison below.
    g_subjectsLog.clear();
    const ScriptStatus* status = runner.Run(*state, ScriptRunner::kDefaultLimit);
    EXPECT_EQ(status, nullptr);
    EXPECT_TRUE(h.reporter.texts.empty());
    EXPECT_EQ(g_subjectsLog, (std::vector<std::string> {"none", "1:12", "1:12", "1:30"}));
    ASSERT_EQ(environment.given.size(), 2u);
    EXPECT_FALSE(environment.given[0].Lock()) << "the replaced subject is let go";
    EXPECT_FALSE(environment.given[1].Lock()) << "the finished run lets go of its subject";
    // Locals are destroyed in reverse order, so the environment goes before the runner; detaching
    // it here keeps the runner from holding a dangling pointer.
    runner.SetEnvironment(nullptr);
}

TEST(ScriptOpsSubjectsTest, WithoutACharacterTableNothingIsSelected)
{
    kiln_test::ScriptHarness h;
    // The plain environment has no characters; the pushed answers are 0.
    ASSERT_TRUE(h.Add(1, "PushInt 12\n1421\nPushInt -1\n1421\nReturn\n"));
    ASSERT_TRUE(h.Finished(h.Run(1)));
    // The stack's storage is larger than its contents; intCount marks the live part, here one
    // answer for index 12 and one for -1. Neither index is an error.
    EXPECT_EQ(std::vector<int32_t>(h.state->intStack.begin(), h.state->intStack.begin() + h.state->intCount),
              (std::vector<int32_t> {0, 0}));
    // Here 1421 finds an empty int stack, which ends the run with an error, unlike an index that
    // merely matches nobody.
    ASSERT_TRUE(h.Add(2, "1421\nReturn\n"));
    EXPECT_TRUE(h.Failed(h.Run(2), ScriptStatusCode::ScriptError)) << "no index";
}

} // namespace
} // namespace hvn
