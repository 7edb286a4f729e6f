// The test world's models served by tools/archive_server.py from the models archive and read
// through the real archive store, first from the server (cold) and then by a second store from
// the disk cache the first one filled (warm): each decodes exactly like its file.

#include "WorldModels.h"
#include "WorldStoreHarness.h"
#include "archive/ArchiveStore.h"
#include "archive/MasterIndexKey.h"
#include "archive/ModelArchive.h"
#include "core/ThreadRegistry.h"
#include "support/StandIn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace hvn::test {
namespace {

std::string TreePath(const std::string& name)
{
    return std::string(KILN_WORLD_MODELS) + "/" + name;
}

// Fetches every served model and checks it decodes to its JSON; answers how many were checked.
size_t FetchAndDecodeAll(WorldStoreHarness& h)
{
    size_t checked = 0;
    ArchiveHandle& archive = *h.handles.Find(kModelArchive);
    for (const Json::Value& e : WorldModels()["models"]) {
        if (!e["served"].asBool())
            continue;
        DataBlockRef block;
        ArchiveStatus status = ArchiveStatus::Pending;
        EXPECT_TRUE(h.TickUntil([&] {
            status = h.store->FetchFile(block, archive, e["id"].asUInt(), 0, 1, FetchUrgent);
            return status != ArchiveStatus::Pending;
        })) << e["name"];
        EXPECT_EQ(status, ArchiveStatus::Ready) << e["name"];
        if (status != ArchiveStatus::Ready || !block)
            continue;
        std::vector<uint8_t> file = ReadModelFile(e["file"].asString());
        EXPECT_EQ(block->Size(), file.size()) << e["name"];
        Model model;
        model.modelId = e["id"].asInt();
        PacketBuffer data = PacketBuffer::View(block->Data(), block->Size());
        EXPECT_EQ(model.Decode(data), ModelDecodeStatus::Decoded) << e["name"];
        ExpectModel(model, e);
        ++checked;
    }
    return checked;
}

TEST(ModelArchiveEndToEnd, ServedModelsDecodeLikeTheirFilesColdAndWarm)
{
    const std::string home = std::filesystem::temp_directory_path().string() + "/kiln-models-" + std::to_string(getpid());
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    std::filesystem::create_directories(home + "/cache");
    kiln_test::StandIn server;
    ASSERT_TRUE(server.Start("archive_server.py", { "--root", TreePath("models"), "--lifetime", "120" }));
    size_t served = 0;
    for (const Json::Value& e : WorldModels()["models"])
        served += e["served"].asBool() ? 1 : 0;
    ASSERT_GE(served, 9u);
    {
        WorldStoreHarness cold(home, server.Port(), TreePath("key.txt"), kModelArchive, "models");
        ASSERT_TRUE(cold.store);
        EXPECT_EQ(FetchAndDecodeAll(cold), served);
    }
    {
        WorldStoreHarness warm(home, server.Port(), TreePath("key.txt"), kModelArchive, "models");
        ASSERT_TRUE(warm.store);
        EXPECT_EQ(FetchAndDecodeAll(warm), served);
    }
    server.Stop();
    std::filesystem::remove_all(home, ignored);
}

} // namespace
} // namespace hvn::test
