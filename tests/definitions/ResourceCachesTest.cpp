// The front ends of the type managers: the resource caches the registry gives eleven types, how
// Clear, AgeOut and a device reset reach them, and the links the registry fills in.

#include "FakeRecordSource.h"
#include "ProbeDefinitions.h"

#include "archive/ArchiveHandle.h"
#include "definitions/ConfigDefinitions.h"
#include "definitions/ResourceCaches.h"

#include <gtest/gtest.h>

using namespace hvn;
using namespace hvn::test;

namespace {

struct Built final : DerivedResource {
    explicit Built(int v) : value(v) {}
    int value;
};

// Every call makes a new object. Passed straight to Put, the temporary is gone afterwards and the
// cache alone holds the resource, which is what lets AgeOut drop it.
SharedRef<DerivedResource> Make(int v) { return MakeHeapShared<Built>(v); }

std::unique_ptr<DefinitionTypeManager> MakeCacheProbeManager(ConfigDefinitions& registry, DefinitionCacheKind kind,
                                                        ArchiveHandle* archive,
                                                        const DefinitionTypeDescriptor* descriptor, uint32_t capacity)
{
    return std::make_unique<TypedDefinitionManager<BucketProbeDefinition>>(kind, registry.Source(), archive,
                                                                           descriptor, capacity, registry.Language());
}

struct CacheRegistry {
    // Every slot gets the same probe class, so differences between the front ends come from the
    // registry and not from the record types. The option is set before the types are built.
    explicit CacheRegistry(bool keepOptions = true)
    {
        std::array<ArchiveHandle*, kRegistryArchiveSlots> pointers {};
        for (uint32_t a = 0; a < kRegistryArchiveSlots; ++a) {
            handles[a].archiveId = a;
            pointers[a] = &handles[a];
        }
        ConfigDefinitions::CreatorTable creators {};
        creators.fill(MakeCacheProbeManager);
        registry = std::make_unique<ConfigDefinitions>(&source, pointers, ConfigDefinitions::DefaultVariants(),
                                                       creators, nullptr, &language);
        registry->SetKeepOptions(keepOptions);
        for (int i = 0; i < 5; ++i)
            registry->BuildTypes();
    }
    FakeRecordSource source;
    std::array<ArchiveHandle, kRegistryArchiveSlots> handles;
    uint32_t language = 0;
    // Declared last so that it is destroyed before the source, handles and language it points to.
    std::unique_ptr<ConfigDefinitions> registry;
};

TEST(ResourceCaches, TheRegistryGivesEachTypeItsMembers)
{
    CacheRegistry r(false);
    ASSERT_TRUE(r.registry->IsReady());
    struct Case {
        uint32_t type;
        // One entry for each resource set, in order. An empty cache has its whole budget
        // remaining, so Remaining reads back the budget itself; type 11 stands for the types
        // without caches.
        std::vector<int32_t> budgets;
        bool inFlight;
    };
    const Case cases[] = {
        { 6, { 1024 }, true }, { 9, { 128, 16 }, true }, { 10, { 10 }, true }, { 12, { 256, 256 }, false },
        { 13, { 64 }, false }, { 29, { 4 }, true },      { 34, { 256 }, false }, { 36, { 0 }, false },
        { 46, { 32 }, false }, { 72, { 32 }, false },    { 83, { 32 }, false },  { 11, {}, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const FrontEndMembers& members = r.registry->Manager(c.type)->FrontEnd();
        // Must stop the test on a mismatch, since the loop below indexes both lists by the same i.
        ASSERT_EQ(members.resources.size(), c.budgets.size());
        for (size_t i = 0; i < c.budgets.size(); ++i) {
            EXPECT_EQ(members.resources[i].cache->Remaining(), c.budgets[i]);
            EXPECT_EQ(members.resources[i].hasInFlight, c.inFlight);
        }
        EXPECT_EQ(members.deviceTracked, c.type == 36);
    }
    EXPECT_EQ(r.registry->Manager(12)->FrontEnd().linked, r.registry->Manager(77));
    for (uint32_t type : { 10u, 35u, 69u, 85u })
        EXPECT_EQ(r.registry->Manager(type)->FrontEnd().registry, r.registry.get()) << type;
    EXPECT_EQ(r.registry->Manager(11)->FrontEnd().registry, nullptr);
    // The registry was built with the option off, yet it reaches only some types: 6, 9 and 10
    // follow it, while type 13 stays on.
    for (uint32_t type : { 6u, 9u, 10u })
        EXPECT_FALSE(r.registry->Manager(type)->FrontEnd().keepOptions) << type;
    EXPECT_TRUE(r.registry->Manager(13)->FrontEnd().keepOptions);
}

TEST(ResourceCaches, AgeOutAndClearReachEveryResourceSet)
{
    CacheRegistry r;
    DefinitionTypeManager& sequences = *r.registry->Manager(12);
    FrontEndMembers& members = sequences.FrontEnd();
    SharedRef<DerivedResource> held = Make(1);
    members.resources[0].cache->Put(held, 1);  // held outside: survives any age
    // No reference is kept outside, unlike the entry before it, so this one may be dropped once it
    // is old enough.
    members.resources[0].cache->Put(Make(2), 2);
    members.resources[1].cache->Put(Make(3), 3);
    // The first call moves each tick from 0 to 1, and both entries are still younger than the
    // limit of 2. The second call reaches the limit and drops what only the cache holds.
    sequences.AgeOut(2);
    EXPECT_EQ(members.resources[0].cache->Tick(), 1u);
    EXPECT_EQ(members.resources[1].cache->Tick(), 1u);
    EXPECT_EQ(members.resources[0].cache->Size(), 2u);
    sequences.AgeOut(2);
    EXPECT_EQ(members.resources[0].cache->Size(), 1u) << "the walk goes on past the held entry";
    EXPECT_EQ(members.resources[0].cache->Find(1).Get(), held.Get());
    EXPECT_EQ(members.resources[1].cache->Size(), 0u);
    // One entry is left and takes one unit: 256 - 1 = 255, so the dropped entry gave its unit
    // back.
    EXPECT_EQ(members.resources[0].cache->Remaining(), 255);

    // Type 9: both builds-in-flight lists and both caches empty, the budgets whole again.
    DefinitionTypeManager& nine = *r.registry->Manager(9);
    // Taken by reference, because a copied set would leave the manager's own lists empty and the
    // checks after Clear would prove nothing.
    for (ResourceSet& set : nine.FrontEnd().resources) {
        (void)set.inFlight.Insert(7, Make(7));
        set.cache->Put(Make(8), 8);
    }
    nine.Clear();
    EXPECT_EQ(nine.FrontEnd().resources[0].cache->Remaining(), 128);
    EXPECT_EQ(nine.FrontEnd().resources[1].cache->Remaining(), 16);
    for (const ResourceSet& set : nine.FrontEnd().resources) {
        EXPECT_TRUE(set.inFlight.IsEmpty());
        EXPECT_EQ(set.cache->Size(), 0u);
    }
    EXPECT_GE(nine.FrontEnd().resources[0].inFlight.Capacity(), 128u) << "the list keeps its storage";
}

TEST(ResourceCaches, BudgetsLimitEntriesAndDeviceResetsReachOnlyDeviceResources)
{
    CacheRegistry r;
    ResourceCache& items = *r.registry->Manager(10)->FrontEnd().resources[0].cache;
    // The keys have 3 in the bits from 16 up and the loop count below, so they stay distinct.
    // Forty entries go into a budget of ten; the first put is gone and the last is there.
    for (uint64_t key = 0; key < 40; ++key)
        items.Put(Make(int(key)), key | (3u << 16));
    EXPECT_EQ(items.Size(), 10u);
    EXPECT_FALSE(items.Find(0 | (3u << 16)));
    EXPECT_TRUE(items.Find(39 | (3u << 16)));

    // Type 36 has budget 0, which means no limit here, so 300 entries stay.
    ResourceCache& sprites = *r.registry->Manager(36)->FrontEnd().resources[0].cache;
    for (uint64_t key = 0; key < 300; ++key)
        sprites.Put(Make(int(key)), key);
    EXPECT_EQ(sprites.Size(), 300u) << "no budget: past the embedded nodes";

    // Slots without a manager give null and are skipped. Type 36 is the device-tracked one, so its
    // cache empties while the ten items stay.
    for (uint32_t type = 0; type < kDefinitionTypeSlots; ++type)
        if (DefinitionTypeManager* manager = r.registry->Manager(type))
            manager->ReleaseDeviceResources();
    EXPECT_EQ(sprites.Size(), 0u);
    EXPECT_EQ(items.Size(), 10u);

    // The registry's device reset clears every manager, resources included; another phase
    // clears nothing.
    r.registry->OnDeviceReset(1);
    EXPECT_EQ(items.Size(), 10u);
    r.registry->OnDeviceReset(0);
    EXPECT_EQ(items.Size(), 0u);

    // The ordered cache of type 29.
    ResourceCache& ordered = *r.registry->Manager(29)->FrontEnd().resources[0].cache;
    // Keys go in from 10 down to 1 against a budget of 4, so age and key order point opposite
    // ways: key 1, put last, stays and key 10, put first, goes.
    for (uint64_t key = 10; key > 0; --key)
        ordered.Put(Make(int(key)), key);
    EXPECT_EQ(ordered.Size(), 4u);
    EXPECT_TRUE(ordered.Find(1));
    EXPECT_FALSE(ordered.Find(10));
}

} // namespace
