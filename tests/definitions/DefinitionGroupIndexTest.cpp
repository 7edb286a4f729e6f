// The group index over a small type: which ids a group lists, what is kept, and a definition
// still loading while a list is built.

#include "FakeRecordSource.h"
#include "ProbeDefinitions.h"

#include "definitions/DefinitionGroupIndex.h"

#include <gtest/gtest.h>

#include <vector>

using namespace hvn;
using namespace hvn::test;

namespace {

using GroupProbeManager = TypedDefinitionManager<BucketProbeDefinition>;

// The probe's u16 value is its group; a probe carrying opcode-4 bytes is excluded.
DefinitionGroupIndex::Membership ReadGroupProbe(const BucketProbeDefinition& probe)
{
    return {probe.value, probe.bytes != 0};
}

// Type 40, ids 0..7: groups 5, 9, 5, 5 (excluded), -1 (no record: the class's defaults), 9, 5, 5.
struct GroupIndexFixture {
    GroupIndexFixture()
    {
        source.Put(40, 0, {0x01, 0x00, 0x05, 0x00});
        source.Put(40, 1, {0x01, 0x00, 0x09, 0x00});
        source.Put(40, 2, {0x01, 0x00, 0x05, 0x00});
        source.Put(40, 3, {0x01, 0x00, 0x05, 0x04, 0x01, 0xAA, 0x00});
        source.Put(40, 4, {0x01, 0x00, 0x05, 0x00}).missing = true;
        source.Put(40, 5, {0x01, 0x00, 0x09, 0x00});
        source.Put(40, 6, {0x01, 0x00, 0x05, 0x00});
        source.Put(40, 7, {0x01, 0x00, 0x05, 0x00});
        manager = std::make_unique<GroupProbeManager>(DefinitionCacheKind::Lru, &source, &archive, &descriptor, 64);
    }
    DefinitionGroupIndex::List Find(int32_t key, uint32_t type = 40)
    {
        return index.Find(type, key, *manager, ReadGroupProbe);
    }

    FakeRecordSource source;
    ArchiveHandle archive;
    DefinitionTypeDescriptor descriptor {40, 0};
    std::unique_ptr<GroupProbeManager> manager;
    DefinitionGroupIndex index;
};

TEST(DefinitionGroupIndex, ListsTheReadyMembersOfAGroupInIdOrder)
{
    struct Case {
        int32_t key;
        std::vector<int32_t> ids;
    };
    const Case cases[] = {
        {5,  {0, 2, 6, 7}},  // 3 is excluded, 4 has no record
        {9,  {1, 5}},
        {77, {}},            // a key no definition carries
        {-1, {4}},
    };
    GroupIndexFixture f;
    for (const Case& c : cases) {
        DefinitionGroupIndex::List list = f.Find(c.key);
        ASSERT_TRUE(list) << c.key;
        EXPECT_EQ(*list, c.ids) << c.key;
    }
    EXPECT_EQ(f.index.Size(), std::size(cases)) << "an empty list is kept like any other";
}

TEST(DefinitionGroupIndex, ASecondRequestAnswersTheSameListWithoutFetching)
{
    GroupIndexFixture f;
    DefinitionGroupIndex::List first = f.Find(77);
    const int fetches = f.source.fetchCalls;
    DefinitionGroupIndex::List again = f.Find(77);
    EXPECT_EQ(again.get(), first.get());
    EXPECT_EQ(f.source.fetchCalls, fetches);
    // Another type keeps a list of its own under the same key.
    DefinitionGroupIndex::List other = f.Find(77, 41);
    EXPECT_NE(other.get(), first.get());
    EXPECT_EQ(f.index.Size(), 2u);
}

TEST(DefinitionGroupIndex, AListBuiltWhileAMemberWasPendingIsNotKept)
{
    GroupIndexFixture f;
    f.source.files[{40, 6}].pendingLeft = 1;
    DefinitionGroupIndex::List partial = f.Find(5);
    ASSERT_TRUE(partial);
    EXPECT_EQ(*partial, (std::vector<int32_t> {0, 2, 7})) << "what was found is answered";
    EXPECT_EQ(f.index.Size(), 0u);
    DefinitionGroupIndex::List whole = f.Find(5);
    EXPECT_EQ(*whole, (std::vector<int32_t> {0, 2, 6, 7})) << "built again once the member has loaded";
    EXPECT_EQ(f.index.Size(), 1u);
    EXPECT_EQ(f.Find(5).get(), whole.get());
}

} // namespace
