// The handlers' definitions answered by a real definition registry: the client's own managers
// over records written by the independent record builder, as the archive hands them over.

#include "handlers/RegistryHandlerDefinitions.h"

#include "HandlerFixture.h"

#include "archive/ArchiveHandle.h"
#include "definitions/ConfigDefinitions.h"
#include "definitions/FakeRecordSource.h"
#include "definitions/GoldenRecords.h"
#include "vars/ItemContainerStore.h"
#include "vars/VarDomain.h"
#include "vars/VarType.h"

#include <gtest/gtest.h>

#include <memory>

using namespace hvn;
using kiln_test::HandlerFixture;

namespace {

constexpr uint32_t kVariablesOfDomain0 = 60;
constexpr uint32_t kVariablesOfDomain6 = 66;
constexpr uint32_t kHandlerVariableBits = 69;
constexpr uint32_t kContainers = 5;

class RegistryFixture {
public:
    RegistryFixture()
    {
        VarTypeRegistry::Build();
        for (uint32_t a = 0; a < kRegistryArchiveSlots; ++a) {
            handles[a].archiveId = a;
            pointers[a] = &handles[a];
        }
        // Shared-archive types: the group is the type, the file the id.
        source.Put(kVariablesOfDomain0, 42, test::GoldenRecord("variable-int"));
        source.Put(kVariablesOfDomain0, 44, test::GoldenRecord("variable-full"));  // a value type the client lacks
        source.Put(kVariablesOfDomain6, 9, test::GoldenRecord("variable-int"));
        source.Put(kHandlerVariableBits, 3, test::GoldenRecord("varbit-full"));          // bits 3..9 of variable 42
        source.Put(kHandlerVariableBits, 4, test::GoldenRecord("varbit-unknown-kind"));  // names no known kind
        source.Put(kContainers, 93, test::GoldenRecord("container-full"));         // capacity 28
        registry = std::make_unique<ConfigDefinitions>(
            &source, pointers, ConfigDefinitions::DefaultVariants(), ConfigDefinitions::DefaultCreators(),
            [](ConfigDefinitions&, bool, std::vector<std::unique_ptr<LoadTask>>&) {}, &language);
    }

    // Builds the registry until every manager has loaded.
    bool BuildToReady()
    {
        for (int i = 0; i < 50 && !registry->IsFullyLoaded(); ++i)
            registry->BuildTypes();
        return registry->IsFullyLoaded();
    }

    test::FakeRecordSource source;
    std::array<ArchiveHandle, kRegistryArchiveSlots> handles;
    std::array<ArchiveHandle*, kRegistryArchiveSlots> pointers {};
    uint32_t language = 0;
    std::unique_ptr<ConfigDefinitions> registry;
    RegistryHandlerDefinitions definitions {[this] { return registry.get(); }};
};

} // namespace

TEST(RegistryHandlerDefinitionsTest, VariablesBitsAndContainersComeFromTheRegistrysRecords)
{
    RegistryFixture r;
    // Before the registry is ready nothing is found.
    VarRef variable;
    EXPECT_FALSE(r.definitions.FindVariable(0, 42, variable));
    EXPECT_EQ(r.definitions.ContainerSize(93), 0);
    ASSERT_TRUE(r.BuildToReady());

    ASSERT_TRUE(r.definitions.FindVariable(0, 42, variable));
    EXPECT_EQ(variable.id, 42);
    EXPECT_EQ(variable.type, VarTypeRegistry::FindById(0));
    EXPECT_EQ(variable.domain, VarDomainDescriptor::Find(0));
    EXPECT_EQ(variable.lifetime, 1);
    VarRef other;
    ASSERT_TRUE(r.definitions.FindVariable(6, 9, other));
    EXPECT_EQ(other.domain, VarDomainDescriptor::Find(6));
    // No record, a value type the client does not know, a domain the registry does not know, a
    // domain without that id.
    EXPECT_FALSE(r.definitions.FindVariable(0, 43, other));
    EXPECT_FALSE(r.definitions.FindVariable(0, 44, other));
    EXPECT_FALSE(r.definitions.FindVariable(3, 42, other));
    EXPECT_FALSE(r.definitions.FindVariable(6, 42, other));

    VarBitRef bits;
    ASSERT_TRUE(r.definitions.FindVarBit(3, bits));
    EXPECT_EQ(bits.base.id, 42);
    EXPECT_EQ(bits.base.domain, VarDomainDescriptor::Find(0));
    EXPECT_EQ(bits.lowBit, 3);
    EXPECT_EQ(bits.highBit, 9);
    EXPECT_FALSE(r.definitions.FindVarBit(4, bits));
    EXPECT_FALSE(r.definitions.FindVarBit(5, bits));

    EXPECT_EQ(r.definitions.ContainerSize(93), 28);
    EXPECT_EQ(r.definitions.ContainerSize(94), 0);

    // Without a registry nothing is found either.
    RegistryHandlerDefinitions none([] { return static_cast<const ConfigDefinitions*>(nullptr); });
    EXPECT_FALSE(none.FindVariable(0, 42, other));
    EXPECT_EQ(none.ContainerSize(93), 0);
}

// The messages keyed by definitions work against the registry: a player variable with a
// record is received, one without is an error, and an inventory takes its record's capacity.
TEST(RegistryHandlerDefinitionsTest, MessagesFindTheirDefinitionsInTheRegistry)
{
    RegistryFixture r;
    ASSERT_TRUE(r.BuildToReady());
    HandlerFixture f;
    f.context.definitions = &r.definitions;

    ASSERT_EQ(f.Send(83, {0x00, 42 + 128, 0x12, 0x34, 0x56, 0x78}), HandlerStatus::Handled);
    EXPECT_NE(f.playerVars.ReceivedValue(42), nullptr);
    const std::string before = f.Snapshot();
    EXPECT_EQ(f.Send(83, {0x00, 43 + 128, 0x12, 0x34, 0x56, 0x78}), HandlerStatus::Error);
    EXPECT_EQ(f.Snapshot(), before);

    ASSERT_EQ(f.Send(108, {0, 93, 0, 0, 3, 0, 0, 7, 0x03, 0xE8, 0xFF, 0x00, 0x0F, 0x42, 0x40, 0x00, 0x05, 0xFE}),
              HandlerStatus::Handled);
    const ItemContainer* inventory = f.context.containers.Find(93, false);
    ASSERT_NE(inventory, nullptr);
    EXPECT_EQ(inventory->slots.size(), 28u);
}
