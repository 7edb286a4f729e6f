// Id mapping, the counts taken from the archive index, the record fetch and the creator's choice
// of cache.

#include "FakeRecordSource.h"
#include "ProbeDefinitions.h"

#include "definitions/TypedDefinitionManager.h"

#include <gtest/gtest.h>

using namespace hvn;
using namespace hvn::test;

namespace {

using ProbeManager = TypedDefinitionManager<ProbeDefinition>;

// With a shift, the id's high bits are the group and its low bits the file. With shift 0 the type
// number is the group and the whole id is the file.
TEST(DefinitionTypeManager, MapsIdsToGroupAndFile)
{
    // For 0x1234 and shift 7, 0x1234 >> 7 is 0x24 and the low seven bits are 0x34. The id
    // 0xffffffff must be shifted as unsigned, or the group would come out as -1 and not 0xffffff.
    // Ids 31 and 32 sit on both sides of a group border at shift 5.
    struct Case {
        int32_t type, shift;
        uint32_t id, group, file;
    } const cases[] = {
        { 9,  7, 0x1234,     0x24,     0x34 },
        { 5,  0, 7,          5,        7 },
        { 10, 8, 0xffffffff, 0xffffff, 0xff },
        { 26, 5, 31,         0,        31 },
        { 26, 5, 32,         1,        0 },
    };
    for (const Case& c : cases) {
        FakeRecordSource source;
        ArchiveHandle archive;
        DefinitionTypeDescriptor descriptor { c.type, c.shift };
        ProbeManager manager(DefinitionCacheKind::Lru, &source, &archive, &descriptor, 4);
        EXPECT_EQ(manager.GroupOf(c.id), c.group) << c.id;
        EXPECT_EQ(manager.FileOf(c.id), c.file) << c.id;
    }
}

TEST(DefinitionTypeManager, CountsComeFromTheIndex)
{
    // EntryCount adds up the limits of the groups, while IdLimit is the largest group times the
    // group size plus that group's own limit. Without group 1 this gives 256 + 256 + 10 = 522
    // entries, but ids still run up to 3 * 256 + 10 = 778. With shift 0 the type's own group
    // counts alone. With no groups the largest group is -1, and -1 * 256 wraps to 0xffffff00.
    struct Case {
        const char* what;
        int32_t type, shift;
        std::map<uint32_t, uint32_t> limits;
        int32_t largest;
        uint32_t entries, idLimit, groups;
    } const cases[] = {
        { "four groups",          40, 8, { { 0, 256 }, { 1, 256 }, { 2, 256 }, { 3, 10 } }, 3, 778, 778, 4 },
        { "group 1 absent",       40, 8, { { 0, 256 }, { 2, 256 }, { 3, 10 } },             3, 522, 778, 4 },
        { "shared archive",       40, 0, { { 40, 12 }, { 41, 3 } },                         41, 12, 12, 1 },
        { "type beyond tables",   77, 0, { { 40, 12 } },                                    40, 0, 0, 1 },
        { "index without groups", 40, 8, { },                                               -1, 0, 0xffffff00u, 0 },
    };
    for (const Case& c : cases) {
        FakeRecordSource source;
        // The limits are set directly and not through Put, so a row can describe an index without
        // listing files.
        source.fileIdLimits = c.limits;
        source.largestGroup = c.largest;
        ArchiveHandle archive;
        DefinitionTypeDescriptor descriptor { c.type, c.shift };
        ProbeManager manager(DefinitionCacheKind::Lru, &source, &archive, &descriptor, 4);
        EXPECT_EQ(manager.EntryCount(), c.entries) << c.what;
        EXPECT_EQ(manager.IdLimit(), c.idLimit) << c.what;
        EXPECT_EQ(manager.GroupCount(), c.groups) << c.what;
    }
}

TEST(DefinitionTypeManager, FetchRecordAnswersTheSourceAndAsksWithTheHandlesClass)
{
    FakeRecordSource source;
    source.Put(3, 0x10, { 0 });
    ArchiveHandle archive;
    // ownClass decides which class is used: the common definition class while it is false, the
    // handle's requestClass once it is true.
    archive.ownClass = false;
    DefinitionTypeDescriptor descriptor { 12, 7 };
    ProbeManager manager(DefinitionCacheKind::Lru, &source, &archive, &descriptor, 4);
    EXPECT_EQ(manager.RequestClass(), kDefinitionRequestClass);
    archive.ownClass = true;
    archive.requestClass = 1;
    EXPECT_EQ(manager.RequestClass(), 1);

    // The index answers Pending once. The first call must stop there without asking for the file,
    // as fetchCalls still being 0 shows; the second call gets through. The id 3 * 128 + 0x10 is
    // group 3, file 0x10 at shift 7.
    source.indexPendingLeft = 1;
    DataBlockRef out;
    EXPECT_EQ(manager.FetchRecord(out, archive, 3 * 128 + 0x10, 1, true), ArchiveStatus::Pending);
    EXPECT_EQ(source.fetchCalls, 0);
    EXPECT_EQ(manager.FetchRecord(out, archive, 3 * 128 + 0x10, 1, true), ArchiveStatus::Ready);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->Size(), 1u);
    DataBlockRef none;
    EXPECT_EQ(manager.FetchRecord(none, archive, 9 * 128, 1, true), ArchiveStatus::NotFound);
    EXPECT_FALSE(none);

    // Only Ready with bytes counts as a record.
    source.Put(3, 0x11, { 0 }).readyWithoutBytes = true;
    DataBlockRef empty;
    EXPECT_EQ(manager.FetchRecord(empty, archive, 3 * 128 + 0x11, 1, true), ArchiveStatus::NotFound);
}

TEST(DefinitionTypeManager, CreatorBuildsTheCacheOfTheKind)
{
    FakeRecordSource source;
    ArchiveHandle archive;
    DefinitionTypeDescriptor descriptor { 72, 0 };
    ProbeManager lru(DefinitionCacheKind::Lru, &source, &archive, &descriptor, 32);
    ASSERT_NE(dynamic_cast<LruDefinitionCache<ProbeDefinition>*>(lru.Cache()), nullptr);
    // The manager's last size argument becomes the room of the LRU cache.
    EXPECT_EQ(static_cast<LruDefinitionCache<ProbeDefinition>*>(lru.Cache())->Entries().Room(), 32);
    // An LRU cache counts as loaded without a call to Load; the preloaded table below does not.
    EXPECT_TRUE(lru.IsLoaded());

    ProbeManager preloaded(DefinitionCacheKind::Preloaded, &source, &archive, &descriptor, 32);
    ASSERT_NE(dynamic_cast<PreloadedDefinitionTable<ProbeDefinition>*>(preloaded.Cache()), nullptr);
    EXPECT_FALSE(preloaded.IsLoaded());
    EXPECT_EQ(preloaded.LoadProgress(), 0u);

    // A kind that builds no cache leaves Cache() null, so Load, IsLoaded and Get each have to cope
    // with that.
    for (DefinitionCacheKind kind : { DefinitionCacheKind::None, DefinitionCacheKind(4) }) {
        ProbeManager none(kind, &source, &archive, &descriptor, 32);
        EXPECT_EQ(none.Cache(), nullptr);
        EXPECT_EQ(none.Load(), ArchiveStatus::NotFound);
        EXPECT_FALSE(none.IsLoaded());
        // Starts as Ready so that the check below proves Get wrote the status.
        ArchiveStatus status = ArchiveStatus::Ready;
        // Get still answers a pointer that can be dereferenced; the reference behind it is empty.
        EXPECT_FALSE(*none.Get(0, &status));
        EXPECT_EQ(status, ArchiveStatus::NotFound);
    }
}

} // namespace

namespace {

TEST(DefinitionTypeManager, LanguageIdsPastTheTablesFallBackToEnglish)
{
    // Settings up to 6 are answered as they are, and 7 is the first to fall back to 0. 0xffffffff
    // falls back too, which a signed comparison against the upper limit would miss.
    struct Case {
        uint32_t setting, answered;
    } const cases[] = {
        { 0, 0 }, { 2, 2 }, { 5, 5 }, { 6, 6 }, { 7, 0 }, { 0xffffffff, 0 },
    };
    FakeRecordSource source;
    ArchiveHandle archive;
    DefinitionTypeDescriptor descriptor { 40, 0 };
    for (const Case& c : cases) {
        // The manager takes a pointer to the setting, so this copy is declared before it and
        // outlives it.
        uint32_t language = c.setting;
        ProbeManager manager(DefinitionCacheKind::Lru, &source, &archive, &descriptor, 4, &language);
        EXPECT_EQ(manager.Language(), c.answered) << c.setting;
    }
    // Without a setting to point at, the language is 0.
    ProbeManager without(DefinitionCacheKind::Lru, &source, &archive, &descriptor, 4);
    EXPECT_EQ(without.Language(), 0u);
}

} // namespace
