// The test world's models served by tools/archive_server.py from the models archive and read
// through the real archive store, first from the server (cold) and then by a second store from
// the disk cache the first one filled (warm): each decodes exactly like its file. Component files
// fetched the same way are composed by model requests on the asset queue's six workers into what
// the independent model of the build job computed.

#include "support/ArchiveTreeHarness.h"
#include "ModelBuildCases.h"
#include "WorldModels.h"
#include "archive/ArchiveStore.h"
#include "archive/MasterIndexKey.h"
#include "archive/ModelArchive.h"
#include "assets/AssetRequestQueue.h"
#include "definitions/SceneryDefinition.h"
#include "models/requests/DefinitionModels.h"
#include "models/requests/ModelRequest.h"
#include "textures/MaterialRecord.h"
#include "core/ThreadRegistry.h"
#include "support/StandIn.h"
#include "support/TreePaths.h"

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

// A store over the models archive of the test world's tree.
class StoreHarness : public ArchiveTreeHarness {
public:
    StoreHarness(const std::string& home, uint16_t port)
        : ArchiveTreeHarness(home, port, TreePath("key.txt"), "models", {kModelArchive})
    {
    }
};

// Fetches every served model and checks it decodes to its JSON; answers how many were checked.
size_t FetchAndDecodeAll(StoreHarness& h)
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
        StoreHarness cold(home, server.Port());
        ASSERT_TRUE(cold.store);
        EXPECT_EQ(FetchAndDecodeAll(cold), served);
    }
    {
        StoreHarness warm(home, server.Port());
        ASSERT_TRUE(warm.store);
        EXPECT_EQ(FetchAndDecodeAll(warm), served);
    }
    server.Stop();
    std::filesystem::remove_all(home, ignored);
}

// A placed scenery model requested through the archive store's models archive: Pending until its
// group has come and the queue has built it, then Ready with the parts its file decodes to; a model
// the archive does not serve answers NotFound once the index is there.
TEST(ModelArchiveEndToEnd, SceneryModelIsRequestedBuiltAndHandedOver)
{
    const std::string home = std::filesystem::temp_directory_path().string() + "/kiln-requests-" + std::to_string(getpid());
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    std::filesystem::create_directories(home + "/cache");
    kiln_test::StandIn server;
    ASSERT_TRUE(server.Start("archive_server.py", { "--root", TreePath("models"), "--lifetime", "120" }));
    const Json::Value* served = nullptr;
    int32_t missingId = -1;
    for (const Json::Value& e : WorldModels()["models"]) {
        if (e["served"].asBool() && served == nullptr)
            served = &e;
        if (!e["served"].asBool())
            missingId = e["id"].asInt();
    }
    ASSERT_NE(served, nullptr);
    {
        StoreHarness h(home, server.Port());
        ASSERT_TRUE(h.store);
        ArchiveModelFiles files(*h.store, *h.handles.Find(kModelArchive));
        auto queue = AssetRequestQueue::Create(nullptr, nullptr, 0);
        ASSERT_TRUE(queue);
        queue->SetMainThreadSteps(1);
        MaterialTable materials;
        ModelRenderContext renderer;
        renderer.materials = &materials;
        const ModelRequestContext context {&renderer, queue.get(), &files};
        SceneryDefinition definition(nullptr, 1);
        definition.shapeCodes.PushBack(10);
        definition.modelIdLists.EmplaceBack().PushBack((*served)["id"].asInt());
        AssetHandle handle;
        ArchiveStatus status = DefinitionModels::RequestSceneryModel(definition, context, handle, 10, 0, 0);
        EXPECT_EQ(status, ArchiveStatus::Pending);
        EXPECT_TRUE(h.TickUntil([&] {
            queue->Update();
            status = DefinitionModels::RequestSceneryModel(definition, context, handle, 10, 0, 0);
            return status != ArchiveStatus::Pending;
        }));
        ASSERT_EQ(status, ArchiveStatus::Ready);
        ASSERT_TRUE(handle.GetModel());
        const Model& built = *handle.GetModel();
        EXPECT_EQ(built.state, ModelState::AtlasMaterialBuilt);
        Model decoded;
        const std::vector<uint8_t> file = ReadModelFile((*served)["file"].asString());
        PacketBuffer data = PacketBuffer::View(file.data(), file.size());
        ASSERT_EQ(decoded.Decode(data), ModelDecodeStatus::Decoded);
        EXPECT_EQ(built.meshParts.Size() + built.quadParts.Size(), decoded.meshParts.Size() + decoded.quadParts.Size());
        ASSERT_EQ(built.sourceIds.Size(), 1u);
        EXPECT_EQ(built.sourceIds[0], (*served)["id"].asUInt());
        if (missingId >= 0) {
            SceneryDefinition missing(nullptr, 2);
            missing.shapeCodes.PushBack(10);
            missing.modelIdLists.EmplaceBack().PushBack(missingId);
            AssetHandle none;
            EXPECT_TRUE(h.TickUntil([&] {
                status = DefinitionModels::RequestSceneryModel(missing, context, none, 10, 0, 0);
                return status != ArchiveStatus::Pending;
            }));
            EXPECT_EQ(status, ArchiveStatus::NotFound);
        }
        queue.reset();
    }
    server.Stop();
    std::filesystem::remove_all(home, ignored);
}

// The cases of the build job's independent model whose components the archive serves, each
// fetched through the store as a requester fetches them, queued as a model request of its level
// and built on the six workers: the finished model equals the model's value by value, and the
// requester's handle takes it.
TEST(ModelArchiveEndToEnd, ServedComponentsComposeIntoTheIndependentModel)
{
    const std::string home = std::filesystem::temp_directory_path().string() + "/kiln-compose-" + std::to_string(getpid());
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    std::filesystem::create_directories(home + "/cache");
    kiln_test::StandIn server;
    ASSERT_TRUE(server.Start("archive_server.py", { "--root", TreePath("models"), "--lifetime", "120" }));
    ASSERT_NE(BuildHslToRgbTable(0.7f), nullptr);
    {
        StoreHarness h(home, server.Port());
        ASSERT_TRUE(h.store);
        ArchiveModelFiles files(*h.store, *h.handles.Find(kModelArchive));
        auto queue = AssetRequestQueue::Create(nullptr, nullptr, AssetRequestQueue::kDefaultWorkerCount);
        ASSERT_TRUE(queue);
        MaterialTable materials;
        ModelRenderContext renderer;
        renderer.materials = &materials;

        std::vector<const Json::Value*> built;
        std::vector<SharedPtr<ModelRequest>> requests;
        for (const Json::Value& c : ModelBuildCases()["cases"]) {
            bool served = true;
            for (const Json::Value& name : c["components"]) {
                bool found = false;
                for (const Json::Value& e : WorldModels()["models"])
                    found = found || (e["name"] == name && e["served"].asBool());
                served = served && found;
            }
            if (!served)
                continue;
            ByteBufferList components;
            for (const Json::Value& name : c["components"]) {
                const int32_t id = WorldModel(name.asString())["id"].asInt();
                ArchiveStatus status = ArchiveStatus::Pending;
                ASSERT_TRUE(h.TickUntil([&] {
                    status = files.RequestModel(id);
                    return status != ArchiveStatus::Pending;
                })) << name;
                ASSERT_EQ(status, ArchiveStatus::Ready) << name;
                ASSERT_EQ(files.FetchModel(id, components), ArchiveStatus::Ready) << name;
                // The served bytes are the file the independent model read.
                const std::vector<uint8_t> expected = ReadBuildComponent(name.asString());
                const ByteBufferList::Entry& fetched = components[components.Size() - 1];
                ASSERT_EQ(std::vector<uint8_t>(fetched.data.begin(), fetched.data.end()), expected) << name;
            }
            SharedPtr<ModelRequest> request = ModelRequestPool::MakeShared(
                0, uint8_t(c["level"].asUInt()), 0, &renderer, components, MakePooledModel());
            ASSERT_NE(request->BuildInput(), nullptr);
            FillBuildInput(*request->BuildInput(), c);
            queue->Push(request);
            requests.push_back(request);
            built.push_back(&c);
        }
        ASSERT_EQ(requests.size(), 2u);
        ASSERT_TRUE(h.TickUntil([&] {
            queue->Update();
            for (const SharedPtr<ModelRequest>& request : requests) {
                if (request->State() != AssetRequestState::Finished)
                    return false;
            }
            return true;
        }));
        queue.reset();
        for (size_t i = 0; i < requests.size(); ++i) {
            const std::string name = (*built[i])["name"].asString();
            ASSERT_EQ(requests[i]->Failure(), AssetFailure::None) << name;
            AssetHandle handle;
            handle.Hold(requests[i]->Target(), requests[i]);
            ASSERT_TRUE(handle.IsReady()) << name;
            ExpectBuiltModel(*handle.GetModel(), *built[i]);
        }
    }
    server.Stop();
    std::filesystem::remove_all(home, ignored);
}

} // namespace
} // namespace hvn::test
