// Grouping a model's parts by material state, and the part records of a group.

#include "renderer/PartGroups.h"

#include "core/HeapShared.h"

#include <gtest/gtest.h>

#include <vector>

namespace hvn {
namespace {

// A material set of four states: 0 and 1 in use (kind 0, group 5; kind 3, group 5), 2 in use
// (kind 1, group 9), 3 not in use (kind 0, group 5); the default has kind 0, group 7.
MaterialStateSet FourStates()
{
    MaterialStateSet set;
    set.entries = {{1, 0, 5}, {1, 3, 5}, {1, 1, 9}, {0, 0, 5}};
    set.defaultEntry = {1, 0, 7};
    return set;
}

TEST(MaterialStateSetTest, StatesFallBackToTheDefaultEntry)
{
    MaterialStateSet set = FourStates();
    struct Case {
        int32_t index;
        const MaterialState* expected;
    } cases[] = {
        {0, &set.entries[0]},  {1, &set.entries[1]},      {2, &set.entries[2]},
        {3, &set.defaultEntry}, {-1, &set.defaultEntry}, {4, &set.defaultEntry},
        {-7, &set.defaultEntry},
    };
    for (const Case& c : cases)
        EXPECT_EQ(&set.StateOf(c.index), c.expected) << c.index;
    // A record's entry is the table's, in use or not, while the index is inside the table.
    EXPECT_EQ(&set.EntryAt(3), &set.entries[3]);
    EXPECT_EQ(&set.EntryAt(4), &set.defaultEntry);
    EXPECT_EQ(&set.EntryAt(-1), &set.defaultEntry);
}

TEST(MaterialStateSetTest, StatesMatchByKindZeroOrNotAndGroup)
{
    struct Case {
        MaterialState a;
        MaterialState b;
        bool match;
    } cases[] = {
        {{1, 0, 5}, {1, 0, 5}, true},
        {{1, 3, 5}, {1, 1, 5}, true},
        {{1, 0, 5}, {1, 1, 5}, false},
        {{1, 2, 5}, {1, 2, 6}, false},
        {{0, 0, 5}, {1, 0, 5}, true}, // the in-use byte is not compared
    };
    for (const Case& c : cases)
        EXPECT_EQ(MaterialState::Matches(c.a, c.b), c.match);
}

// Meshes whose material table maps material index i to a material with the given state index.
class PartGroupsTest : public ::testing::Test {
protected:
    MaterialStateSet set = FourStates();
    // Materials with state indices 0 to 3 and -1.
    PartMaterial materials[5] {{0}, {1}, {2}, {3}, {-1}};
    // Mesh tables: index 0 -> state 0, 1 -> state 2, 2 -> state -1.
    PartMesh mesh {{&materials[0], &materials[2], &materials[4]}};
    PartMaterialRef refs[4] {{0}, {1}, {2}, {9}};
    PartGroupHandles handles;

    // Appends a group holding one part of own state `ownState` and reference `ref`.
    void AddGroup(const PartMaterialRef* ref, int32_t ownState)
    {
        handles.EmplaceBack(PartGroupHandle::Create(&set));
        if (ref)
            handles.Back()->parts.push_back({ref, &materials[ownState], &mesh});
    }
};

TEST_F(PartGroupsTest, WithNoGroupsANewOneIsMadeWithTheMaterialSet)
{
    GroupedPart part {&refs[0], &materials[0], &mesh};
    EXPECT_EQ(FindOrAddPartGroup(set, handles, part), 0u);
    ASSERT_EQ(handles.Size(), 1u);
    EXPECT_EQ(handles[0]->materials, &set);
    EXPECT_TRUE(handles[0]->parts.empty());
}

// The first pass finds the material reference even when an earlier group matches by state.
TEST_F(PartGroupsTest, ASharedMaterialReferenceWinsOverAnEarlierStateMatch)
{
    PartMaterialRef shared {0};
    AddGroup(&refs[0], 0); // matches index 0 by state
    AddGroup(&shared, 2);
    GroupedPart part {&shared, &materials[0], &mesh};
    EXPECT_EQ(FindOrAddPartGroup(set, handles, part), 1u);
    EXPECT_EQ(handles.Size(), 2u);
}

TEST_F(PartGroupsTest, SecondPassTakesTheFirstEmptyOrMatchingGroupElseAppends)
{
    struct Case {
        const char* name;
        // Own state of each group's single part; -2 makes an empty group.
        std::vector<int32_t> groups;
        int32_t materialIndex;
        uint32_t expected;
    } cases[] = {
        // Index 0 selects state 0 (kind 0, group 5): own state 0 matches, 3 (default) does not.
        {"match second", {2, 0}, 0, 1},
        {"unused entry is default", {3}, 0, 1},
        // Index 1 selects state 2 (kind 1, group 9): own state 2 matches; 1 (kind 3, group 5) not.
        {"kind non-zero", {1, 2}, 1, 1},
        // Index 2 selects a material of state -1: the default (kind 0, group 7); own 3 is the
        // default as well.
        {"both default", {0, 3}, 2, 1},
        {"empty group first", {2, -2, 0}, 0, 1},
        {"no match appends", {2, 1}, 0, 2},
        // An index outside the meshes' tables matches no part.
        {"index past the table", {0}, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        handles.Clear();
        for (int32_t own : c.groups)
            AddGroup(own == -2 ? nullptr : &refs[0], own == -2 ? 0 : own);
        PartMaterialRef ref {c.materialIndex};
        GroupedPart part {&ref, &materials[0], &mesh};
        EXPECT_EQ(FindOrAddPartGroup(set, handles, part), c.expected);
        EXPECT_EQ(handles.Size(), std::max(c.groups.size(), size_t(c.expected) + 1));
    }
}

// A group matches only when every one of its parts does.
TEST_F(PartGroupsTest, EveryPartOfAGroupMustMatch)
{
    AddGroup(&refs[0], 0);
    handles[0]->parts.push_back({&refs[1], &materials[2], &mesh});
    PartMaterialRef ref {0};
    GroupedPart part {&ref, &materials[0], &mesh};
    EXPECT_EQ(FindOrAddPartGroup(set, handles, part), 1u);
    handles[0]->parts.pop_back();
    EXPECT_EQ(FindOrAddPartGroup(set, handles, part), 0u);
}

// Past the inline handles the vector grows; the groups keep their identity and the new group's
// index is the old count.
TEST_F(PartGroupsTest, ManyGroupsGrowTheHandleVector)
{
    std::vector<ModelPartGroup*> made;
    for (uint32_t i = 0; i < 70; ++i) {
        PartMaterialRef* ref = new PartMaterialRef {9};
        GroupedPart part {ref, &materials[0], &mesh};
        ASSERT_EQ(FindOrAddPartGroup(set, handles, part), i);
        handles[i]->parts.push_back(part);
        made.push_back(handles[i].Get());
    }
    // The pool holds 64 groups; the rest come from the heap.
    EXPECT_FALSE(handles[0].IsFromHeap());
    EXPECT_TRUE(handles[69].IsFromHeap());
    for (uint32_t i = 0; i < 70; ++i) {
        EXPECT_EQ(handles[i].Get(), made[i]);
        EXPECT_EQ(FindOrAddPartGroup(set, handles, handles[i]->parts[0]), i);
        delete handles[i]->parts[0].materialRef;
    }
}

TEST(PartRecordVectorTest, GrowAppendDoublesMovesAndCountsReferences)
{
    MaterialStateSet set = FourStates();
    SharedPtr<PartMaterial> a = MakeHeapShared<PartMaterial>(PartMaterial {2});
    SharedPtr<PartMaterial> b = MakeHeapShared<PartMaterial>(PartMaterial {7});
    PartRecordVector records;
    PartRecordVector::GrowAppend(records, a, &set, 11);
    EXPECT_EQ(records.Capacity(), 1u);
    EXPECT_EQ(a.UseCount(), 2);
    const PartRecord& first = records[0];
    EXPECT_EQ(first.part.Get(), a.Get());
    EXPECT_EQ(first.entry, &set.entries[2]);
    EXPECT_EQ(first.materials, &set);
    EXPECT_EQ(first.value, 11u);

    std::vector<size_t> capacities;
    for (int i = 0; i < 5; ++i) {
        records.Append(i % 2 ? b : a, &set, uint64_t(i));
        capacities.push_back(records.Capacity());
    }
    EXPECT_EQ(capacities, (std::vector<size_t> {2, 4, 4, 8, 8}));
    // Moves on growth leave exactly one count per record.
    EXPECT_EQ(a.UseCount(), 1 + 4);
    EXPECT_EQ(b.UseCount(), 1 + 2);
    // A state index outside the set's table records the default entry.
    EXPECT_EQ(records[2].entry, &set.defaultEntry);

    // A reference without an object gives an all-zero record.
    PartRecordVector empty;
    PartRecordVector::GrowAppend(empty, SharedPtr<PartMaterial>(), &set, 99);
    ASSERT_EQ(empty.Size(), 1u);
    EXPECT_EQ(empty[0].part.Get(), nullptr);
    EXPECT_EQ(empty[0].part.Block(), nullptr);
    EXPECT_EQ(empty[0].entry, nullptr);
    EXPECT_EQ(empty[0].materials, nullptr);
    EXPECT_EQ(empty[0].value, 0u);

    records.Clear();
    EXPECT_EQ(a.UseCount(), 1);
    EXPECT_EQ(b.UseCount(), 1);
}

} // namespace
} // namespace hvn
