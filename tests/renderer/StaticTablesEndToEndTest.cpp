// The two static tables loaded frame by frame through the real archive store from the stand-in
// archive server, on the trees of tools/material_fixtures.py: a cold start fetches group 0 of
// archives 8 and 29, a warm start over the same cache folder reads them from the disk cache.

#include "TableFixtures.h"

#include "archive/ArchiveStore.h"
#include "archive/GroupCache.h"
#include "core/ThreadRegistry.h"
#include "renderer/StaticTableLoader.h"
#include "archive/StaticTableSource.h"
#include "support/ArchiveTreeHarness.h"
#include "support/StandIn.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace hvn {
namespace {

using test::Expected;
using test::TablePath;

constexpr uint32_t kMaterialArchive = 8;
constexpr uint32_t kTextureArchive = 29;

// Requests the stand-in logged for group 0 of the archive.
int LoggedGroupRequests(const std::string& log, uint32_t archive)
{
    // The whole log is read into memory first, so the count covers what had been written at the
    // moment of the call.
    std::istringstream lines(test::ReadTextFile(log));
    std::string line;
    int n = 0;
    // The trailing comma closes the number: a search for archive 8 must not match a line for
    // archive 80. Group 0 needs no such guard below, because a JSON integer with more digits
    // cannot start with a zero.
    const std::string a = "\"archive\": " + std::to_string(archive) + ",";
    // The three searches combine to one bool per line, so a line adds at most 1 however often the
    // text occurs in it. All three must be on the same line, which ties the event to its archive
    // and group.
    while (std::getline(lines, line))
        n += line.find("\"event\": \"request\"") != std::string::npos && line.find(a) != std::string::npos
             && line.find("\"group\": 0") != std::string::npos;
    return n;
}

// Owns the temporary folder, the server and the objects built over the store. The store can be
// dropped and made again over the same folder, which is how a test gets a warm start.
class Harness {
public:
    // The process id in the folder name keeps test processes running side by side apart. A folder
    // left by an earlier process with the same id is removed first, since its cache would turn a
    // cold start into a warm one. Failure to remove is ignored, failure to create throws.
    Harness() : m_home(std::filesystem::temp_directory_path().string() + "/kiln-tables-" + std::to_string(getpid()))
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_home, ignored);
        std::filesystem::create_directories(m_home + "/cache");
    }
    // The store goes before the server it was pointed at, and the folder goes last, once neither
    // uses it. The error code keeps a failed removal from throwing out of the destructor.
    ~Harness()
    {
        DropStore();
        server.Stop();
        std::error_code ignored;
        std::filesystem::remove_all(m_home, ignored);
    }

    // Each run logs to its own file, so the requests of the cold start cannot be counted for the
    // warm one.
    std::string LogPath(int run) const { return m_home + "/server-" + std::to_string(run) + ".log"; }

    // Call this before MakeStore, which takes the port from the running server. A server from an
    // earlier run is stopped first, so a harness has one at a time.
    bool Start(const char* treeName, int run)
    {
        server.Stop();
        return server.Start("archive_server.py", { "--root", TablePath(treeName), "--log", LogPath(run), "--lifetime", "120" });
    }

    // Builds the chain from store to source to loader in order of dependence. The tables are new
    // as well, so a second run starts from empty ones and cannot pass on the records of the first.
    void MakeStore()
    {
        DropStore();
        tree = std::make_unique<test::ArchiveTreeHarness>(m_home, server.Port(), TablePath("key.txt"), "tables",
                                                          std::initializer_list<uint32_t> { kMaterialArchive, kTextureArchive });
        source = std::make_unique<StoreTableSource>(*tree->store);
        materials = std::make_unique<MaterialTable>();
        textures = std::make_unique<TextureDefinitionTable>();
        loader = std::make_unique<StaticTableLoader>(source.get(), tree->handles.Find(kMaterialArchive),
                                                     tree->handles.Find(kTextureArchive), *materials, *textures);
    }

    // Tears down in the reverse order of creation: the loader holds a pointer to the source, and
    // the source was built on the tree's store. Resetting an empty pointer does nothing, so the
    // call is harmless before the first MakeStore. The two tables stay readable.
    void DropStore()
    {
        loader.reset();
        source.reset();
        tree.reset();
    }

    // A store that has no group cache yet counts as not cached. The cast to 8 bits loses nothing
    // for archives 8 and 29.
    bool Cached(uint32_t archive) { return tree->store->Groups() != nullptr && tree->store->Groups()->Contains(uint8_t(archive), 0); }

    // Runs frames (delivery, pump, both stages) until `done` holds or the time-out passes. Each
    // frame checks that a table loads exactly in the frame its group is cached when the stage runs.
    bool RunFrames(const std::function<bool()>& done, int seconds = 30)
    {
        // The steady clock keeps changes to the system time from cutting the wait short or
        // stretching it.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        const int level = Expected()["deviceLevel"].asInt();
        while (std::chrono::steady_clock::now() < end) {
            ThreadRegistry::Instance().DeliverMessages();
            tree->store->Pump();
            const bool materialsBefore = materials->Count() != 0;
            // Sampled after the pump and directly before the stage. Taken before the pump, it
            // would miss a group that arrives in this very frame, and the comparison below would
            // fail although the load was right.
            const bool materialGroup = Cached(kMaterialArchive);
            loader->LoadMaterials(level);
            // The comparison runs only while the table was still empty at the start of the stage,
            // so it checks the frame of the transition and not the frames after it.
            if (!materialsBefore) {
                EXPECT_EQ(materials->Count() != 0, materialGroup);
                pendingMaterialFrames += materials->Count() == 0;
            }
            const bool texturesBefore = textures->IsLoaded();
            // Sampled afresh after the material stage, so that the value is the one the texture
            // stage is about to meet.
            const bool textureGroup = Cached(kTextureArchive);
            loader->LoadTextureDefinitions();
            if (!texturesBefore) {
                EXPECT_EQ(textures->IsLoaded(), textureGroup);
            }
            ++frames;
            // The condition is tested after both stages, so at least one frame runs even if it
            // already holds on entry. The frame counter has been raised by then and includes the
            // current frame.
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    kiln_test::StandIn server;
    std::unique_ptr<test::ArchiveTreeHarness> tree;
    std::unique_ptr<StoreTableSource> source;
    std::unique_ptr<MaterialTable> materials;
    std::unique_ptr<TextureDefinitionTable> textures;
    std::unique_ptr<StaticTableLoader> loader;
    // Both counters run on through every RunFrames call and every new store of one harness, so a
    // test that needs a span has to remember its starting value.
    int frames = 0;
    int pendingMaterialFrames = 0;

private:
    std::string m_home;
};

// The ASSERT lines leave only this function when they fail; the calling test goes on with its next
// statement.
void ExpectTables(Harness& h)
{
    const Json::Value& e = Expected();
    ASSERT_EQ(h.materials->Count(), e["materialCount"].asUInt());
    for (Json::ArrayIndex id = 0; id < e["materials"].size(); ++id) {
        const std::string what = "material " + std::to_string(id);
        // A null entry stands for an id without a record of its own. Comparing addresses demands
        // that the lookup hands out the shared default itself, which an equal copy would not
        // satisfy.
        if (e["materials"][id].isNull())
            EXPECT_EQ(&h.materials->Lookup(int32_t(id)), &h.materials->DefaultRecord()) << what;
        else
            test::ExpectRecord(h.materials->Lookup(int32_t(id)), e["materials"][id], what);
    }
    test::ExpectRecord(h.materials->DefaultRecord(), e["default"], "default record");
    ASSERT_EQ(h.textures->Count(), e["textureDefinitionCount"].asUInt());
    for (Json::ArrayIndex i = 0; i < e["textureDefinitions"].size(); ++i) {
        const std::string what = "texture definition " + std::to_string(i);
        if (e["textureDefinitions"][i].isNull())
            test::ExpectUnsetTextureDefinition(*h.textures->Find(int32_t(i)), what);
        else
            test::ExpectTextureDefinition(*h.textures->Find(int32_t(i)), e["textureDefinitions"][i], what);
    }
}

TEST(StaticTablesEndToEnd, LoadThroughTheStoreColdAndWarm)
{
    Harness h;
    ASSERT_TRUE(h.Start("tables", 1));
    h.MakeStore();
    ASSERT_TRUE(h.RunFrames([&] { return h.loader->AreStaticTablesLoaded(); }));
    EXPECT_GT(h.pendingMaterialFrames, 0);  // the group took frames to arrive
    ExpectTables(h);
    EXPECT_EQ(LoggedGroupRequests(h.LogPath(1), kMaterialArchive), 1);
    EXPECT_EQ(LoggedGroupRequests(h.LogPath(1), kTextureArchive), 1);

    // Warm: the disk cache answers; the server is asked for the indexes at most.
    h.DropStore();
    // The first store is already gone here, so it does not see its server stop. The cache folder
    // stays in place, and it is what makes the second run warm.
    ASSERT_TRUE(h.Start("tables", 2));
    h.MakeStore();
    ASSERT_TRUE(h.RunFrames([&] { return h.loader->AreStaticTablesLoaded(); }));
    ExpectTables(h);
    EXPECT_EQ(LoggedGroupRequests(h.LogPath(2), kMaterialArchive), 0);
    EXPECT_EQ(LoggedGroupRequests(h.LogPath(2), kTextureArchive), 0);
}

TEST(StaticTablesEndToEnd, AGroupWithoutFilesLeavesItsTableUnloaded)
{
    Harness h;
    ASSERT_TRUE(h.Start("emptytex", 1));
    h.MakeStore();
    ASSERT_TRUE(h.RunFrames([&] { return h.materials->Count() != 0; }));
    // With the index present the texture stage can no longer be waiting for it, so the frames
    // counted from here on test the group itself.
    ASSERT_TRUE(h.RunFrames([&] { return h.tree->store->Index(kTextureArchive) != nullptr; }));
    const int start = h.frames;
    // The stage asks again every frame and keeps finding no file.
    ASSERT_TRUE(h.RunFrames([&] { return h.textures->IsLoaded() || h.frames - start >= 50; }));
    EXPECT_FALSE(h.textures->IsLoaded());
    EXPECT_FALSE(h.loader->AreStaticTablesLoaded());
}

} // namespace
} // namespace hvn
