// The staged loads over a scripted archive source: groups that stay Pending for some frames,
// files that are not Ready when their group is, ids the group skips and groups without files.

#include "TableFixtures.h"

#include "archive/ArchiveHandle.h"
#include "renderer/StaticTableLoader.h"
#include "archive/StaticTableSource.h"

#include <map>
#include <set>

namespace hvn {
namespace {

using test::Expected;
using test::ReadBytes;
using test::TablePath;

// Group 0 of each archive: Pending for `pendingFrames` calls of RequestGroup, then Ready. Files
// listed in `notReady` answer Pending; ids without bytes answer NotFound.
class ScriptedSource final : public StaticTableSource {
public:
    // The script and the counters for one archive. A test sets the first four fields before
    // calling Frame and reads the two counters afterwards.
    struct Archive {
        int pendingFrames = 0;
        uint32_t fileIdLimit = 0;
        std::map<uint32_t, std::vector<uint8_t>> files;
        std::set<uint32_t> notReady;
        int groupRequests = 0;
        int fileFetches = 0;
    };

    // Each Pending answer uses up one of pendingFrames, so a value of 3 gives three Pending
    // answers and the fourth call decides. An archive without files then answers NotFound, not
    // Ready.
    ArchiveStatus RequestGroup(ArchiveHandle& archive, uint32_t group) override
    {
        EXPECT_EQ(group, 0u);
        Archive& a = archives[archive.archiveId];
        ++a.groupRequests;
        if (a.pendingFrames > 0) {
            --a.pendingFrames;
            return ArchiveStatus::Pending;
        }
        return a.files.empty() ? ArchiveStatus::NotFound : ArchiveStatus::Ready;
    }
    ArchiveStatus RequireIndex(ArchiveHandle&) override { return ArchiveStatus::Ready; }
    uint32_t FileIdLimit(const ArchiveHandle& archive, uint32_t) const override
    {
        // The method is const, so it cannot use operator[], which inserts missing keys; at()
        // throws if the archive id was never scripted. The limit is set apart from the files, so
        // ids below it may have no bytes.
        return archives.at(archive.archiveId).fileIdLimit;
    }
    ArchiveStatus FetchOrRequestFile(DataBlockRef& out, ArchiveHandle& archive, uint32_t, uint32_t file) override
    {
        Archive& a = archives[archive.archiveId];
        ++a.fileFetches;
        // This comes before the lookup, so a listed id stays Pending even though its bytes are
        // present.
        if (a.notReady.contains(file))
            return ArchiveStatus::Pending;
        auto it = a.files.find(file);
        if (it == a.files.end())
            return ArchiveStatus::NotFound;
        out = MakeSharedBlock(it->second);
        return ArchiveStatus::Ready;
    }

    // Keyed by archive id; the fixture fills 8 for materials and 29 for texture definitions.
    std::map<uint32_t, Archive> archives;
};

class StaticTableLoaderTest : public ::testing::Test {
protected:
    // Scripts both archives from the expected data, with nothing pending, so a test that changes
    // nothing would find both groups Ready in its first frame.
    StaticTableLoaderTest()
    {
        materialHandle.archiveId = 8;
        textureHandle.archiveId = 29;
        const Json::Value& e = Expected();
        // This local name hides the fixture's material table inside the constructor.
        ScriptedSource::Archive& materials = source.archives[8];
        materials.fileIdLimit = e["materialCount"].asUInt();
        for (const std::string& name : e["files"].getMemberNames()) {
            const Json::Value& f = e["files"][name];
            // A kind other than "material" goes to the texture definition archive.
            const uint32_t archive = f["kind"].asString() == "material" ? 8 : 29;
            source.archives[archive].files[f["id"].asUInt()] = ReadBytes(TablePath("files/" + name + ".bin"));
        }
        source.archives[29].fileIdLimit = e["textureDefinitionCount"].asUInt();
    }

    // Stands for one rendered frame: each table gets one chance to load, materials first.
    void Frame()
    {
        loader.LoadMaterials(Expected()["deviceLevel"].asInt());
        loader.LoadTextureDefinitions();
    }

    ScriptedSource source;
    ArchiveHandle materialHandle;
    ArchiveHandle textureHandle;
    MaterialTable materials;
    TextureDefinitionTable textures;
    // Declared last, so it is built after the objects it is given and destroyed before them. It
    // receives the handles' addresses before the constructor body sets their archive ids.
    StaticTableLoader loader { &source, &materialHandle, &textureHandle, materials, textures };
};

TEST_F(StaticTableLoaderTest, TablesStayUnloadedWhilePendingAndLoadWholeInTheReadyFrame)
{
    // The different waits separate the two loads: both are pending in frames 1 to 3, materials
    // load in frame 4 while textures give their last Pending, and textures load in frame 5.
    source.archives[8].pendingFrames = 3;
    source.archives[29].pendingFrames = 4;
    for (int frame = 0; frame < 3; ++frame) {
        Frame();
        EXPECT_EQ(materials.Count(), 0u) << frame;
        EXPECT_FALSE(textures.IsLoaded()) << frame;
        EXPECT_FALSE(loader.AreStaticTablesLoaded());
    }
    // Files may be fetched only once their group is Ready, so the waiting frames must not have
    // touched them.
    EXPECT_EQ(source.archives[8].fileFetches, 0);
    Frame();
    EXPECT_EQ(materials.Count(), Expected()["materialCount"].asUInt());
    EXPECT_FALSE(textures.IsLoaded());
    EXPECT_FALSE(loader.AreStaticTablesLoaded());
    Frame();
    EXPECT_TRUE(textures.IsLoaded());
    EXPECT_TRUE(loader.AreStaticTablesLoaded());

    // Loaded tables are not asked for again.
    const int requests = source.archives[8].groupRequests + source.archives[29].groupRequests;
    Frame();
    EXPECT_EQ(source.archives[8].groupRequests + source.archives[29].groupRequests, requests);

    const Json::Value& e = Expected();
    for (Json::ArrayIndex id = 0; id < e["materials"].size(); ++id) {
        const std::string what = "material " + std::to_string(id);
        if (e["materials"][id].isNull()) {
            EXPECT_EQ(materials.Records()[id].valid, 0) << what;
            // Comparing addresses shows that a gap yields the shared default record itself, not a
            // slot with equal contents.
            EXPECT_EQ(&materials.Lookup(int32_t(id)), &materials.DefaultRecord()) << what;
        } else {
            test::ExpectRecord(materials.Lookup(int32_t(id)), e["materials"][id], what);
        }
    }
    test::ExpectRecord(materials.DefaultRecord(), e["default"], "default record");
    // The ids just outside both ends of the table, -1 and Count(), fall back to the default record
    // too.
    EXPECT_EQ(&materials.Lookup(-1), &materials.DefaultRecord());
    EXPECT_EQ(&materials.Lookup(int32_t(materials.Count())), &materials.DefaultRecord());
    // The extra frame above loaded nothing, and the count from the real load must survive it.
    EXPECT_EQ(loader.LastMaterialDecodeCount(), 10u);

    ASSERT_EQ(textures.Count(), e["textureDefinitionCount"].asUInt());
    for (Json::ArrayIndex i = 0; i < e["textureDefinitions"].size(); ++i) {
        const std::string what = "texture definition " + std::to_string(i);
        // Unlike a material gap, a missing texture definition is still returned by Find, as a
        // record with its fields unset.
        if (e["textureDefinitions"][i].isNull())
            test::ExpectUnsetTextureDefinition(*textures.Find(int32_t(i)), what);
        else
            test::ExpectTextureDefinition(*textures.Find(int32_t(i)), e["textureDefinitions"][i], what);
    }
}

TEST_F(StaticTableLoaderTest, FilesNotReadyInTheLoadingFrameKeepTheirDefaultsForGood)
{
    // The groups themselves are Ready, so the load goes ahead without these files and the tables
    // count as loaded.
    source.archives[8].notReady = { 1, 5 };
    source.archives[29].notReady = { 1 };
    Frame();
    ASSERT_TRUE(loader.AreStaticTablesLoaded());
    EXPECT_EQ(materials.Records()[1].valid, 0);
    EXPECT_EQ(materials.Records()[5].valid, 0);
    EXPECT_EQ(materials.Records()[2].valid, 1);
    // Two of the ten decodable materials, 1 and 5, were held back, which leaves 8.
    EXPECT_EQ(loader.LastMaterialDecodeCount(), 8u);
    test::ExpectUnsetTextureDefinition(*textures.Find(1), "texture definition 1");
    EXPECT_EQ(textures.Find(0)->valid, 1);

    // The files are available from here on, but a loaded table is not requested again, so slot 1
    // keeps its default.
    source.archives[8].notReady.clear();
    Frame();
    EXPECT_EQ(materials.Records()[1].valid, 0);  // there is no reload
}

TEST_F(StaticTableLoaderTest, GroupsWithoutFilesStayUnloadedAndAreRetriedEveryFrame)
{
    source.archives[8].fileIdLimit = 0;  // Ready, yet the index reports no file ids
    source.archives[29].files.clear();   // the store answers NotFound
    for (int frame = 1; frame <= 4; ++frame) {
        Frame();
        EXPECT_EQ(materials.Count(), 0u);
        EXPECT_FALSE(textures.IsLoaded());
        // One request per frame and archive: a failed load must neither mark the table as loaded
        // nor ask twice in the same frame.
        EXPECT_EQ(source.archives[8].groupRequests, frame);
        EXPECT_EQ(source.archives[29].groupRequests, frame);
    }
    EXPECT_FALSE(loader.AreStaticTablesLoaded());
    // The default record is still there for readers.
    EXPECT_EQ(materials.DefaultRecord().id, -1);
    // With an empty table even id 0 is out of range and gives the default record, whose id is -1.
    EXPECT_EQ(materials.Lookup(0).id, -1);
}

TEST_F(StaticTableLoaderTest, WithoutASourceNothingLoads)
{
    // Both load calls must return without using the null source, although the handles and tables
    // are valid.
    StaticTableLoader idle(nullptr, &materialHandle, &textureHandle, materials, textures);
    idle.LoadMaterials(3);
    idle.LoadTextureDefinitions();
    EXPECT_FALSE(idle.AreStaticTablesLoaded());
}

} // namespace
} // namespace hvn
