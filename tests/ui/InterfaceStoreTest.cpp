// The interface store: loading, lookups by uid and child id, the pool of decoded interfaces,
// unloading, and the record table filled through a record source.

#include "UiTestSupport.h"
#include "definitions/FakeRecordSource.h"
#include "support/CountingReportHook.h"

#include "archive/ArchiveHandle.h"
#include "core/PooledShared.h"
#include "ui/ComponentWithScroll.h"
#include "ui/DecodedInterface.h"
#include "ui/InterfaceRecordTable.h"
#include "ui/InterfaceStore.h"

#include <gtest/gtest.h>

#include <vector>

using namespace hvn;
using kiln_test::ReadCase;

namespace {

// Interface 5: the family records (root 0 with static children 2 and 3, 3 holding 1, 2 holding 4).
std::vector<std::vector<uint8_t>> Family()
{
    // A record's position becomes its component number, so the five cases must be added in order.
    std::vector<std::vector<uint8_t>> records;
    for (int i = 0; i < 5; ++i)
        records.push_back(ReadCase("family-" + std::to_string(i)));
    return records;
}

// One store over two interfaces: 5 with the family tree and 6 with a single text. The constructor
// body fills the table after the store is built, which works because the store reads the records
// at lookup.
struct Fixture {
    Fixture()
        : store(&table, MakeRecordComponent, [this](int32_t uid) { released.push_back(uid); })
    {
        table.SetRecords(5, kiln_test::Records(Family()));
        table.SetRecords(6, kiln_test::Records({ ReadCase("text-v6") }));
    }

    // Members are destroyed in reverse order, so the store goes first, while the table it points
    // to and the list its release callback appends to still exist.
    InterfaceRecordTable table;
    std::vector<int32_t> released;
    InterfaceStore store;
};

// The second request passes flag 0 yet gets the same object, with no further decode and its flag
// still 1. The store built here has a counting factory, called once for each of the five family
// records.
TEST(InterfaceStore, LoadsOnceAndKeepsTheFirstLoadFlag)
{
    Fixture f;
    int decodes = 0;
    InterfaceStore store(&f.table, [&decodes](InterfaceStore* s, uint8_t type, uint16_t kind) {
        ++decodes;
        return MakeRecordComponent(s, type, kind);
    });
    ArchiveStatus status = ArchiveStatus::Pending;
    const DecodedInterface* first = store.GetInterface(status, 5, 1).Get();
    ASSERT_EQ(status, ArchiveStatus::Ready);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(decodes, 5);
    EXPECT_EQ(first->loadFlag, 1);
    EXPECT_EQ(store.GetInterface(status, 5, 0).Get(), first);
    EXPECT_EQ(decodes, 5);
    EXPECT_EQ(first->loadFlag, 1);
    EXPECT_EQ(first->components[0].child->store, &store);
}

TEST(InterfaceStore, LookupsAnswerReadyOrNotFound)
{
    Fixture f;
    struct Case {
        int32_t uid;
        int32_t child;
        ArchiveStatus status;
        bool found;
    };
    // Child -1 asks for the component the uid names, other values for a dynamic child of it. The
    // family has records 0 to 4, so component 4 is the last hit and 5 the first miss. The uid
    // 0xffff0000 is negative as an int32_t and must still split into interface and component.
    const Case cases[] = {
        { -1, -1, ArchiveStatus::NotFound, false },
        { 5 << 16 | 3, -1, ArchiveStatus::Ready, true },
        { 5 << 16 | 4, -1, ArchiveStatus::Ready, true },
        { 5 << 16 | 5, -1, ArchiveStatus::NotFound, false },   // beyond the records
        { 7 << 16 | 0, -1, ArchiveStatus::NotFound, false },   // no such interface
        { int32_t(0xffff0000u), -1, ArchiveStatus::NotFound, false },  // interface 65535
        { 5 << 16 | 0, 40, ArchiveStatus::NotFound, false },   // a container without that child
        { 6 << 16 | 0, 0, ArchiveStatus::NotFound, false },    // a text is no container
        { -1, 3, ArchiveStatus::NotFound, false },
    };
    for (const Case& c : cases) {
        // Pending is an answer no case expects, so a lookup that leaves the status alone fails.
        ArchiveStatus status = ArchiveStatus::Pending;
        const ComponentPtr& found = f.store.GetComponentOrChild(status, c.uid, c.child);
        EXPECT_EQ(status, c.status) << c.uid << "/" << c.child;
        EXPECT_EQ(bool(found), c.found) << c.uid << "/" << c.child;
    }
    ArchiveStatus status = ArchiveStatus::Pending;
    EXPECT_FALSE(f.store.GetInterface(status, -3, 0));
    EXPECT_EQ(status, ArchiveStatus::NotFound);
    EXPECT_FALSE(f.store.GetInterface(status, 1 << 20, 0));
    EXPECT_EQ(status, ArchiveStatus::NotFound);

    // A dynamic child of component 0.
    const ComponentPtr root = f.store.GetComponent(status, 5 << 16);
    ComponentPtr child = MakeRecordComponent(nullptr, 3, 0);
    // AddDynamicChild is given no id, so the 40 that the lookup uses has to be set on the child
    // first.
    Component::SetDynamicParent(*child, root, 40);
    ASSERT_TRUE(ComponentRef::IsContainer(root)->AddDynamicChild(child));
    EXPECT_EQ(f.store.GetDynamicChild(status, 5 << 16, 40), child);
    EXPECT_EQ(status, ArchiveStatus::Ready);
}

TEST(InterfaceStore, AnEmptyRecordIsReadyWithoutAComponent)
{
    InterfaceRecordTable table;
    // The second record has no bytes. It still counts as present, so its lookup is Ready, unlike a
    // component number past the end, which is NotFound.
    table.SetRecords(2, kiln_test::Records({ ReadCase("rectangle-v6"), {} }));
    InterfaceStore store(&table, MakeRecordComponent);
    ArchiveStatus status = ArchiveStatus::Pending;
    EXPECT_FALSE(store.GetComponent(status, 2 << 16 | 1));
    EXPECT_EQ(status, ArchiveStatus::Ready);
}

TEST(InterfaceStore, PoolOf128ThenHeap)
{
    InterfaceRecordTable table;
    // 130 ids are two more than the pool holds, so 128 and 129, loaded last with nothing unloaded
    // before, are the ones outside it.
    for (int32_t id = 0; id < 130; ++id)
        table.SetRecords(id, kiln_test::Records({ ReadCase("rectangle-v6") }));
    InterfaceStore store(&table, MakeRecordComponent);
    std::vector<const DecodedInterface*> loaded;
    for (int32_t id = 0; id < 130; ++id) {
        ArchiveStatus status = ArchiveStatus::Pending;
        loaded.push_back(store.GetInterface(status, id, 0).Get());
        ASSERT_EQ(status, ArchiveStatus::Ready) << id;
    }
    // Every id answers its own interface, the ones beyond the pool included.
    for (int32_t id = 0; id < 130; ++id) {
        ArchiveStatus status = ArchiveStatus::Pending;
        const ComponentPtr& c = store.GetComponent(status, id << 16);
        ASSERT_TRUE(c) << id;
        EXPECT_EQ(c->interfaceId, id);
        EXPECT_EQ(store.GetInterface(status, id, 0).Get(), loaded[size_t(id)]);
    }
    for (int32_t id = 0; id < 130; ++id)
        store.UnloadInterface(id);
    ArchiveStatus status = ArchiveStatus::Pending;
    EXPECT_TRUE(store.GetInterface(status, 129, 0));  // decoded again after the unload
}

TEST(InterfaceStore, UnloadReleasesRootsAndDirectStaticChildrenOnly)
{
    Fixture f;
    ArchiveStatus status = ArchiveStatus::Pending;
    // GetComponent loads interface 5, and the weak pointer does not keep component 4 alive. Its
    // failure to lock after the unload shows that deeper components are freed too, although the
    // callback is not told of them.
    WeakPtr<Component> deep(f.store.GetComponent(status, 5 << 16 | 4));
    ASSERT_TRUE(deep.Lock());
    f.store.UnloadInterface(99);  // never loaded
    f.store.UnloadInterface(-1);
    EXPECT_TRUE(f.released.empty());
    f.store.UnloadInterface(5);
    // Root 0 and its static children 2 and 3; 1 and 4 hang deeper.
    EXPECT_EQ(f.released, (std::vector<int32_t> { 5 << 16, 5 << 16 | 2, 5 << 16 | 3 }));
    EXPECT_FALSE(deep.Lock());
    f.released.clear();
    f.store.UnloadInterface(5);
    EXPECT_TRUE(f.released.empty());
}

TEST(InterfaceRecordTable, LoadsEveryGroupThroughTheRecordSource)
{
    test::FakeRecordSource source;
    ArchiveHandle archive;
    archive.archiveId = 3;
    source.indexPendingLeft = 1;
    source.Put(0, 0, ReadCase("rectangle-v6"));
    // The 2 keeps this file pending for two fetches, so two more Pending steps follow the index
    // step and the fourth is Ready.
    source.Put(0, 1, ReadCase("text-v6"), 2);
    source.Put(0, 3, ReadCase("line-v6")).missing = true;
    source.Put(4, 0, ReadCase("graphic-v6"));

    InterfaceRecordTable table;
    EXPECT_EQ(table.LoadStep(source, archive), ArchiveStatus::Pending);  // the index
    EXPECT_EQ(table.InterfaceCount(), 0u);
    EXPECT_EQ(table.LoadStep(source, archive), ArchiveStatus::Pending);  // file 0/1 pending
    EXPECT_EQ(table.LoadStep(source, archive), ArchiveStatus::Pending);
    EXPECT_EQ(table.LoadStep(source, archive), ArchiveStatus::Ready);
    EXPECT_EQ(source.FetchesOf(0, 0), 1);  // a fetched file is not asked for again
    // The counts are the highest number plus one: group 4 gives 5 interfaces and file 3 gives 4
    // records, though file 3 itself cannot be fetched. Gaps stay as null records or empty lists,
    // and ids out of range also answer an empty list.
    ASSERT_EQ(table.InterfaceCount(), 5u);
    ASSERT_EQ(table.Records(0).size(), 4u);
    EXPECT_EQ(table.Records(0)[1]->Size(), ReadCase("text-v6").size());
    EXPECT_FALSE(table.Records(0)[2]);  // not in the index
    EXPECT_FALSE(table.Records(0)[3]);  // cannot be fetched
    EXPECT_TRUE(table.Records(1).empty());
    EXPECT_EQ(table.Records(4).size(), 1u);
    EXPECT_TRUE(table.Records(5).empty());
    EXPECT_TRUE(table.Records(-1).empty());

    InterfaceStore store(&table, MakeRecordComponent);
    ArchiveStatus status = ArchiveStatus::Pending;
    const SharedPtr<DecodedInterface>& decoded = store.GetInterface(status, 0, 0);
    ASSERT_TRUE(decoded);
    // Records 2 and 3 are null and add nothing, so only 0 and 1 become roots.
    EXPECT_EQ(decoded->roots.Size(), 2u);
    EXPECT_FALSE(store.GetInterface(status, 1, 0));
    EXPECT_EQ(status, ArchiveStatus::NotFound);
}

TEST(InterfaceRecordTable, AMissingArchiveIsNotFound)
{
    test::FakeRecordSource source;
    // The same id as the handle's, so the first step ends with NotFound instead of Pending and the
    // table stays empty.
    source.archivesMissing.insert(3);
    ArchiveHandle archive;
    archive.archiveId = 3;
    InterfaceRecordTable table;
    EXPECT_EQ(table.LoadStep(source, archive), ArchiveStatus::NotFound);
    EXPECT_EQ(table.InterfaceCount(), 0u);
}

} // namespace
