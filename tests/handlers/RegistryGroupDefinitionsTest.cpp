// What the group messages need of the definitions, answered by a real definition registry over
// records written by the independent record builder: group variables of domain 9, bit fields
// over them, the members' player variables and the stat types of the stat configuration.

#include "handlers/RegistryGroupDefinitions.h"

#include "HandlerFixture.h"

#include "archive/ArchiveHandle.h"
#include "definitions/ConfigDefinitions.h"
#include "definitions/FakeRecordSource.h"
#include "definitions/GlobalRecords.h"
#include "definitions/GoldenRecords.h"
#include "vars/GroupState.h"
#include "vars/VarDomain.h"
#include "vars/VarType.h"

#include <gtest/gtest.h>

#include <memory>

using namespace hvn;
using kiln_test::HandlerFixture;

namespace {

constexpr uint32_t kPlayerVariables = 60;
constexpr uint32_t kGroupVariables = 80;
constexpr uint32_t kVariableBits = 69;

class GroupRegistryFixture {
public:
    GroupRegistryFixture()
    {
        VarTypeRegistry::Build();
        for (uint32_t a = 0; a < kRegistryArchiveSlots; ++a) {
            handles[a].archiveId = a;
            pointers[a] = &handles[a];
        }
        source.Put(kGroupVariables, 7, test::GoldenRecord("variable-int"));
        source.Put(kPlayerVariables, 42, test::GoldenRecord("variable-int"));
        source.Put(kVariableBits, 5, test::GoldenRecord("varbit-group"));  // bits 4..11 of group variable 7
        source.Put(kVariableBits, 3, test::GoldenRecord("varbit-full"));   // bits 3..9 of player variable 42
        registry = std::make_unique<ConfigDefinitions>(
            &source, pointers, ConfigDefinitions::DefaultVariants(), ConfigDefinitions::DefaultCreators(),
            [](ConfigDefinitions&, bool, std::vector<std::unique_ptr<LoadTask>>&) {}, &language);
    }

    bool BuildToReady()
    {
        for (int i = 0; i < 50 && !registry->IsFullyLoaded(); ++i)
            registry->BuildTypes();
        return registry->IsFullyLoaded();
    }

    // Two stats: the first with its own table and step 0, the second with a table of its own
    // and the default step 1 under a low maximum.
    static std::unique_ptr<StatConfiguration> TwoStats()
    {
        auto stats = std::make_unique<StatConfiguration>();
        stats->tables.resize(2);
        for (uint32_t t : {0u, 0u, 83u, 174u})
            stats->tables[0].PushBack(t);
        for (uint32_t t : {10u, 20u, 30u})
            stats->tables[1].PushBack(t);
        StatEntry first;
        first.maximum = 99;
        first.tableIndex = 0;
        first.step = 0;
        StatEntry second;
        second.id = 1;
        second.maximum = 2;
        second.tableIndex = 1;
        second.capped = true;
        second.thresholdValue = 200;
        second.capLevel = 1;
        stats->stats.PushBack(first);
        stats->stats.PushBack(second);
        return stats;
    }

    test::FakeRecordSource source;
    std::array<ArchiveHandle, kRegistryArchiveSlots> handles;
    std::array<ArchiveHandle*, kRegistryArchiveSlots> pointers {};
    uint32_t language = 0;
    std::unique_ptr<ConfigDefinitions> registry;
    RegistryGroupDefinitions definitions {[this] { return registry.get(); }};
};

} // namespace

TEST(RegistryGroupDefinitionsTest, GroupMemberAndBitVariablesComeFromTheirOwnDomains)
{
    GroupRegistryFixture r;
    VarRef variable;
    EXPECT_FALSE(r.definitions.FindGroupVariable(7, variable)) << "not before the registry is ready";
    ASSERT_TRUE(r.BuildToReady());

    ASSERT_TRUE(r.definitions.FindGroupVariable(7, variable));
    EXPECT_EQ(variable.id, 7);
    EXPECT_EQ(variable.domain, VarDomainDescriptor::Find(9));
    ASSERT_TRUE(r.definitions.FindMemberVariable(42, variable));
    EXPECT_EQ(variable.domain, VarDomainDescriptor::Find(0));
    // Each kind is looked up in its own domain only.
    EXPECT_FALSE(r.definitions.FindGroupVariable(42, variable));
    EXPECT_FALSE(r.definitions.FindMemberVariable(7, variable));

    VarBitRef bits;
    ASSERT_TRUE(r.definitions.FindGroupBits(5, bits));
    EXPECT_EQ(bits.base.id, 7);
    EXPECT_EQ(bits.lowBit, 4);
    EXPECT_EQ(bits.highBit, 11);
    EXPECT_FALSE(r.definitions.FindGroupBits(3, bits)) << "a field over a player variable is not the group's";
    EXPECT_FALSE(r.definitions.FindGroupBits(6, bits));

    RegistryGroupDefinitions none([] { return static_cast<const ConfigDefinitions*>(nullptr); });
    EXPECT_FALSE(none.FindGroupVariable(7, variable));
    EXPECT_EQ(none.StatTypeCount(), 0u);
}

TEST(RegistryGroupDefinitionsTest, StatTypesFollowTheStatConfigurationAndOutliveItsReplacement)
{
    GroupRegistryFixture r;
    EXPECT_EQ(r.definitions.StatTypeCount(), 0u) << "no stat configuration yet";
    r.registry->Globals().stats = GroupRegistryFixture::TwoStats();
    ASSERT_EQ(r.definitions.StatTypeCount(), 2u);
    const StatType* first = r.definitions.GetStatType(0);
    const StatType* second = r.definitions.GetStatType(1);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(r.definitions.GetStatType(2), nullptr);
    EXPECT_EQ(r.definitions.GetStatType(0), first) << "the same configuration keeps its types";

    const struct {
        const StatType* type;
        uint32_t value;
        int32_t level;
    } cases[] = {
        {first, 0, 2},   {first, 83, 3},   {first, 500, 4},  {first, 173, 3},
        {second, 5, 1},  {second, 10, 2},  {second, 25, 2},  // capped at the maximum 2
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.type->LevelFor(c.value), c.level) << "value " << c.value;
    // The caps the skill reads apply outside members' worlds; an uncapped stat has none.
    EXPECT_FALSE(first->capsPresent);
    EXPECT_EQ(first->experienceCap, StatType::kNoExperienceCap);
    EXPECT_TRUE(second->capsPresent);
    EXPECT_EQ(second->experienceCap, 200u);
    EXPECT_EQ(second->levelCap, 1);

    // A new configuration makes new types; the old ones stay for the members that hold them.
    r.registry->Globals().stats = std::make_unique<StatConfiguration>();
    EXPECT_EQ(r.definitions.StatTypeCount(), 0u);
    EXPECT_EQ(first->maxLevel, 99);
}

// Parts 12 and 13 of a group delta set a group variable and a bit field of it, found through the
// registry; a bit field over a player variable makes the message an error with nothing applied.
TEST(RegistryGroupDefinitionsTest, AGroupDeltaSetsGroupVariablesThroughTheRegistry)
{
    GroupRegistryFixture r;
    ASSERT_TRUE(r.BuildToReady());
    HandlerFixture f;
    GroupState group;
    f.context.groupState = &group;
    f.context.groupDefinitions = &r.definitions;

    VarRef variable;
    ASSERT_TRUE(r.definitions.FindGroupVariable(7, variable));
    const uint32_t unset = group.variables.GetValue(variable).value.AsU32();
    ASSERT_NE(unset, 0x12345678u);
    const std::vector<uint8_t> header = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> wrongField = header;
    wrongField.insert(wrongField.end(), {12, 0, 7, 0x12, 0x34, 0x56, 0x78, 13, 0, 3, 0, 0, 0, 1, 0});
    EXPECT_EQ(f.Send(179, wrongField), HandlerStatus::Error);
    EXPECT_EQ(group.updateNumber, 0u);
    EXPECT_EQ(group.variables.GetValue(variable).value.AsU32(), unset);

    std::vector<uint8_t> body = header;
    body.insert(body.end(), {12, 0, 7, 0x12, 0x34, 0x56, 0x78, 13, 0, 5, 0, 0, 0, 0xAB, 0});
    ASSERT_EQ(f.Send(179, body), HandlerStatus::Handled);
    EXPECT_EQ(group.updateNumber, 1u);
    EXPECT_EQ(group.variables.GetValue(variable).value.AsU32(), 0x12345AB8u) << "bits 4..11 replaced by 0xAB";
}
