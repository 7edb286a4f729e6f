// The two group entry points that texture, sprite, model and animation loaders use: making a
// group available, and fetching file 0 of a group, against the stand-in archive server.

#include "StoreHarness.h"

using namespace hvn;
using namespace hvn::test;

namespace {

std::string FileBytes(const std::vector<TreeFile>& files, uint32_t archive, uint32_t group, uint32_t file)
{
    for (const TreeFile& entry : files) {
        if (entry.archive == archive && entry.group == group && entry.file == file)
            return entry.bytes;
    }
    return std::string();
}

TEST(ArchiveGroupFetch, BeforeTheIndexBothAnswerPendingAndQueueNoGroup)
{
    StoreHarness h("groupfetch-index");
    ASSERT_TRUE(h.StartServer("base", 1));
    h.MakeStoreOnServer();
    ArchiveHandle& handle = *h.handles.Find(0);
    DataBlockRef out;
    EXPECT_EQ(h.store->RequestGroup(handle, 0, 1, FetchUrgent), ArchiveStatus::Pending);
    EXPECT_EQ(h.store->FetchGroup(out, handle, 0, 1, 0), ArchiveStatus::Pending);
    EXPECT_FALSE(out);
    EXPECT_EQ(h.store->FindRequest(0, 0), nullptr);
}

// Once the index is there: a group it does not list (group -1 included) is NotFound; a listed
// group is Pending until it arrives, then Ready from the group cache, and FetchGroup hands over
// file 0 (of a group of three files too).
TEST(ArchiveGroupFetch, ListedGroupsArriveAndUnlistedOnesAreNotFound)
{
    StoreHarness h("groupfetch-groups");
    std::vector<TreeFile> files = ReadTreeFiles("base");
    ASSERT_TRUE(h.StartServer("base", 1));
    h.MakeStoreOnServer();
    ArchiveHandle& handle = *h.handles.Find(0);
    ASSERT_TRUE(h.TickUntil([&] { return h.store->RequireIndex(handle) == ArchiveStatus::Ready; }));
    DataBlockRef out;
    for (uint32_t missing : { 77u, 0xFFFFFFFFu }) {
        EXPECT_EQ(h.store->RequestGroup(handle, missing, 1, FetchUrgent), ArchiveStatus::NotFound) << missing;
        EXPECT_EQ(h.store->FetchGroup(out, handle, missing, 1, 0), ArchiveStatus::NotFound) << missing;
    }
    for (uint32_t group : { 0u, 1u }) {
        SCOPED_TRACE(group);
        ArchiveStatus first = h.store->RequestGroup(handle, group, 1, FetchUrgent);
        EXPECT_NE(first, ArchiveStatus::NotFound);
        ASSERT_TRUE(h.TickUntil([&] { return h.store->RequestGroup(handle, group, 1, FetchUrgent) == ArchiveStatus::Ready; }));
        ASSERT_EQ(h.store->FetchGroup(out, handle, group, 1, 0), ArchiveStatus::Ready);
        EXPECT_EQ(BlockText(out), FileBytes(files, 0, group, 0));
    }
}

} // namespace
