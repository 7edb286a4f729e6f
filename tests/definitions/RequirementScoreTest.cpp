// The requirement score total over the registry's requirement sets.

#include "FakeRecordSource.h"
#include "ProbeDefinitions.h"

#include "archive/ArchiveHandle.h"
#include "definitions/ConfigDefinitions.h"
#include "definitions/RequirementScore.h"
#include "definitions/TaskDefinition.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <vector>

using namespace hvn;
using namespace hvn::test;

namespace {

// Has the signature of a creator table entry, so an instantiation can be stored there directly; T
// alone decides which class the records of that type become.
template <typename T>
std::unique_ptr<DefinitionTypeManager> MakeManager(ConfigDefinitions& registry, DefinitionCacheKind kind,
                                                   ArchiveHandle* archive, const DefinitionTypeDescriptor* descriptor,
                                                   uint32_t capacity)
{
    return std::make_unique<TypedDefinitionManager<T>>(kind, registry.Source(), archive, descriptor, capacity,
                                                       registry.Language());
}

// Meets the sets whose points are listed.
struct MeetsPoints final : RequirementSetTest {
    std::set<int32_t> met;
    int calls = 0;
    // Counts before it answers, so sets that are not met are counted too. It knows a set by its
    // points, so the points in the registry must differ from one another.
    bool AnyMet(const TaskDefinition& set) override
    {
        ++calls;
        return met.contains(set.points);
    }
};

struct ScoreRegistry {
    ScoreRegistry()
    {
        for (uint32_t a = 0; a < kRegistryArchiveSlots; ++a) {
            handles[a].archiveId = a;
            pointers[a] = &handles[a];
        }
        // The fill must come first: it writes every slot and would overwrite the task creator put
        // into slot 35.
        creators.fill(MakeManager<BucketProbeDefinition>);
        creators[35] = MakeManager<TaskDefinition>;
        // Requirement sets 0, 1 and 3 with points 10, 5 and 7 (opcode 9); id 2 is not listed.
        source.Put(35, 0, { 9, 10, 0 });
        source.Put(35, 1, { 9, 5, 0 });
        source.Put(35, 3, { 9, 7, 0 });
        registry = std::make_unique<ConfigDefinitions>(
            &source, pointers, ConfigDefinitions::DefaultVariants(), creators,
            [](ConfigDefinitions&, bool, std::vector<std::unique_ptr<LoadTask>>&) {}, &language);
    }
    FakeRecordSource source;
    // The pointer table refers to these members, so a ScoreRegistry must stay where it was built.
    std::array<ArchiveHandle, kRegistryArchiveSlots> handles;
    std::array<ArchiveHandle*, kRegistryArchiveSlots> pointers {};
    ConfigDefinitions::CreatorTable creators {};
    uint32_t language = 0;
    // Declared last and so destroyed first, while the source, handles and language it was given
    // still exist.
    std::unique_ptr<ConfigDefinitions> registry;
};

TEST(RequirementScoreTotal, ZeroAndCachedBeforeTheRegistryIsReady)
{
    // BuildTypes is never called here, so the registry is not ready and no set may be asked about.
    ScoreRegistry r;
    MeetsPoints test;
    test.met = { 10 };
    // Starts at -1, which no total here can be, so the 0 below proves that the call wrote it.
    int32_t cached = -1;
    EXPECT_EQ(RequirementScoreTotal(*r.registry, test, cached), 0);
    EXPECT_EQ(cached, 0);
    EXPECT_EQ(test.calls, 0);
}

TEST(RequirementScoreTotal, SumsTheSetsThatAreMet)
{
    ScoreRegistry r;
    // The limit turns a registry that never finishes into a failed assertion instead of an endless
    // loop.
    for (int i = 0; i < 20 && !r.registry->IsFullyLoaded(); ++i)
        r.registry->BuildTypes();
    ASSERT_TRUE(r.registry->IsFullyLoaded());
    struct Case {
        std::set<int32_t> met;
        int32_t total;
    } const cases[] = {
        { { 10 },       10 },
        { { 10, 7 },    17 },
        { { 10, 5, 7 }, 22 },
        { {},           0 },
    };
    for (const Case& c : cases) {
        // A new counter for each case; a shared one would read 6 after the second.
        MeetsPoints test;
        test.met = c.met;
        int32_t cached = -1;
        EXPECT_EQ(RequirementScoreTotal(*r.registry, test, cached), c.total);
        EXPECT_EQ(cached, c.total);
        EXPECT_EQ(test.calls, 3);  // the missing id 2 is not asked about
    }
}

} // namespace
