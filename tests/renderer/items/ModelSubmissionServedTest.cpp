// The test world's models served by tools/archive_server.py, fetched through the real archive
// store, decoded, placed ahead of the camera and filed by the scene renderer for a main view:
// every item agrees with the independent model of tools/mesh_submission_reference.py (pass,
// bucket, key, level of detail and the active effects of the lit and glow passes).

#include "support/ArchiveTreeHarness.h"
#include "support/StandIn.h"
#include "archive/ModelArchive.h"
#include "core/Frustum.h"
#include "core/HeapShared.h"
#include "core/PacketBuffer.h"
#include "models/Model.h"
#include "renderer/items/ModelSubmission.h"
#include "renderer/items/PartRenderItems.h"
#include "renderer/passes/RenderItemLists.h"
#include "renderer/passes/RenderPass.h"
#include "renderer/passes/SceneRenderer.h"
#include "renderer/sceneview/RenderView.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace hvn::test {
namespace {

// Puts a pass id into the view. The scene renderer is asked to collect items and not to draw them,
// so Draw stays empty.
class ModelSubmissionServedIdlePass final : public RenderPass {
public:
    explicit ModelSubmissionServedIdlePass(uint32_t id) : RenderPass(id) {}
    void Draw(Renderer*, DrawState&, const ShaderEffectSet&, const RenderView&, RenderItemLists&) override {}
};

// Uses EXPECT because the function returns a value, which ASSERT does not allow. After a failed
// read the test's check on the number of models ends it.
Json::Value ReadJson(const std::string& path)
{
    Json::Value value;
    std::ifstream in(path);
    Json::CharReaderBuilder builder;
    std::string errors;
    EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << path << ": " << errors;
    return value;
}

uint64_t ModelSubmissionServedU64(const Json::Value& v)
{
    return std::stoull(v.asString());
}

// One filed item as both sides describe it.
struct FiledItem {
    uint32_t pass = 0;
    uint32_t bucket = 0;
    uint64_t key = 0;
    int32_t part = 0;
    int32_t level = 0;
    uint64_t active[2] {0, 0};
    bool hasActive = false;

    // Sorting and equality both go through this tuple, so a new field counts only once it is added
    // here. The tuple holds references to the members and must not outlive the item.
    auto Tie() const { return std::tie(pass, bucket, part, key, level, hasActive, active[0], active[1]); }
    bool operator<(const FiledItem& other) const { return Tie() < other.Tie(); }
    bool operator==(const FiledItem& other) const { return Tie() == other.Tie(); }
};

std::ostream& operator<<(std::ostream& out, const FiledItem& i)
{
    // GoogleTest prints mismatched items with this. std::hex stays in force on the stream, so
    // std::dec is needed before the level.
    return out << "{pass " << i.pass << " bucket " << i.bucket << " part " << i.part << " key " << std::hex << i.key
               << " active " << i.active[0] << ":" << i.active[1] << std::dec << " level " << i.level << "}";
}

TEST(ModelSubmissionServed, ServedModelsFileWhatTheModelFiles)
{
    const std::string dir(KILN_SERVED_SUBMISSION);
    const Json::Value reference = ReadJson(dir + "/submission/served.json");
    ASSERT_GE(reference["models"].size(), 5u);

    // The process id keeps runs at the same time apart. A directory left under the same name is
    // removed first, so that nothing cached in it can take the place of a fetch.
    const std::string home =
        std::filesystem::temp_directory_path().string() + "/kiln-served-submission-" + std::to_string(getpid());
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    std::filesystem::create_directories(home + "/cache");
    kiln_test::StandIn server;
    // The server has to be running before the harness is built, because the harness is given its
    // port.
    ASSERT_TRUE(server.Start("archive_server.py", {"--root", dir + "/models/models", "--lifetime", "120"}));
    {
        // Lives in the inner block, so the store is gone before the server is stopped and the
        // directory deleted.
        ArchiveTreeHarness h(home, server.Port(), dir + "/models/key.txt", "models", {kModelArchive});
        ASSERT_TRUE(h.store);
        ArchiveHandle& archive = *h.handles.Find(kModelArchive);

        // The main view: the camera at the origin looking along +z, x and y scale 1.
        const Json::Value& v = reference["view"];
        Matrix44 identity;
        Matrix44 projection;
        std::fill(std::begin(projection.m), std::end(projection.m), 0.0f);
        projection.m[0] = 1.0f;
        projection.m[5] = 1.0f;
        // Near 1 and far 100000. Element 11 makes w equal to the depth, so with an x scale of 1 a
        // point at depth 50 reaches the edge of the view 50 units to the side.
        projection.m[10] = 100001.0f / 99999.0f;
        projection.m[11] = 1.0f;
        projection.m[14] = -200000.0f / 99999.0f;
        std::vector<std::unique_ptr<ModelSubmissionServedIdlePass>> passes;
        RenderView view;
        CameraMatrices::Set(view.camera, identity, projection);
        Frustum::FromMatrices(view.frustum, identity, projection);
        for (const Json::Value& id : v["passes"]) {
            // Allocated one by one so that the pointers held by the view stay valid while the
            // vector grows.
            passes.push_back(std::make_unique<ModelSubmissionServedIdlePass>(id.asUInt()));
            view.AddPass(passes.back().get());
        }
        ShaderEffectSet effects;
        effects.words[0] = ModelSubmissionServedU64(v["effects"][0]);
        effects.words[1] = ModelSubmissionServedU64(v["effects"][1]);
        const float depth = reference["depth"].asFloat();

        size_t compared = 0;
        for (const Json::Value& m : reference["models"]) {
            SCOPED_TRACE(m["name"].asString());
            DataBlockRef block;
            ArchiveStatus status = ArchiveStatus::Pending;
            // The file is asked for again until the answer is no longer pending. A failed fetch
            // ends the wait as well, hence the separate check for Ready.
            ASSERT_TRUE(h.TickUntil([&] {
                status = h.store->FetchFile(block, archive, m["id"].asUInt(), 0, 1, FetchUrgent);
                return status != ArchiveStatus::Pending;
            }));
            ASSERT_EQ(status, ArchiveStatus::Ready);
            ASSERT_TRUE(block);
            SharedPtr<Model> model = MakeHeapShared<Model>();
            model->modelId = m["id"].asInt();
            // The block stays in scope for the rest of this turn of the loop, so its bytes outlive
            // the reader over them.
            PacketBuffer data = PacketBuffer::View(block->Data(), block->Size());
            ASSERT_EQ(model->Decode(data), ModelDecodeStatus::Decoded);
            model->ComputeBounds();
            model->BuildPartEffectSets();
            // Element 14 is the z translation, in the same layout as the projection above, so the
            // model moves by depth along the viewing axis.
            model->drawParams.modelMatrix[14] = depth;
            // The frame evaluates the fade first: a model nobody fades is fully shown.
            model->UpdateAnimationFrame(1, 0);

            ModelSubmission submission(model);
            // State and settings are assigned by hand, since nothing else in the test prepares the
            // submission. The settings come from the reference's own view, because both sides must
            // file under the same distances and switches.
            submission.state = SubmittableModel::kFinalised;
            submission.settings.fogDistance = v["fog"].asFloat();
            submission.settings.sunShadowDistance = v["sun"].asFloat();
            submission.settings.pointShadowDistance = v["point"].asFloat();
            submission.settings.volumetricAllowed = v["volumetric"].asBool();
            submission.settings.hdrScaleView = v["hdr"].asBool();
            submission.settings.queryDistance = v["queryDistance"].asFloat();
            SubmitterGroup group;
            // The group and the scene are given plain pointers. Submission, group and scene are
            // declared in this order, so each outlives whatever points to it.
            group.models.push_back(&submission);
            // A new scene for each model keeps the items of earlier models out of the lists read
            // below.
            SceneRenderer scene(nullptr, nullptr, {}, 4, 4);
            scene.AddSubmitterGroup(&group);
            scene.CollectRenderItems(nullptr, view, nullptr, effects);

            std::vector<FiledItem> ours;
            const RenderItemLists& lists = scene.Lists();
            for (uint32_t p = 0; p < RenderItemLists::kPassRows; ++p) {
                for (uint32_t b = 0; b < RenderItemLists::kBucketsPerRow; ++b) {
                    for (const RenderItemEntry& entry : lists.Bucket(p, b).entries) {
                        // The cast is unchecked and relies on the lists holding mesh part items
                        // alone, which come from the one model submitted.
                        const auto& item = static_cast<const MeshPartRenderItem&>(*entry.item);
                        const MeshPart* filedMesh = item.part;
                        FiledItem filed;
                        filed.pass = p;
                        filed.bucket = b;
                        filed.key = entry.key;
                        filed.level = item.LevelOfDetail(p);
                        // The item refers to its part by pointer while the reference gives an
                        // index, so the pointer is looked up among the model's parts.
                        for (size_t i = 0; i < model->meshParts.Size(); ++i)
                            if (model->meshParts[i].Get() == filedMesh)
                                filed.part = int32_t(i);
                        // For these passes the active words are read from the part, after the
                        // collection above has run. For other passes they stay 0 with hasActive
                        // false, which matches a reference item only if that has no active entry.
                        if (p == 0 || p == 2 || p == 4 || p == 5) {
                            const ShaderEffectSet& active = filedMesh->renderData.passes[p].active;
                            filed.active[0] = active.words[0];
                            filed.active[1] = active.words[1];
                            filed.hasActive = true;
                        }
                        ours.push_back(filed);
                    }
                }
            }
            std::vector<FiledItem> theirs;
            for (const Json::Value& i : m["items"]) {
                FiledItem filed;
                filed.pass = i["pass"].asUInt();
                filed.bucket = i["bucket"].asUInt();
                filed.key = ModelSubmissionServedU64(i["key"]);
                filed.part = i["part"].asInt();
                filed.level = i["lod"].asInt();
                if (i.isMember("active")) {
                    filed.active[0] = ModelSubmissionServedU64(i["active"][0]);
                    filed.active[1] = ModelSubmissionServedU64(i["active"][1]);
                    filed.hasActive = true;
                }
                theirs.push_back(filed);
            }
            // Our items were gathered bucket by bucket and the reference has an order of its own,
            // so sorting both makes the comparison independent of filing order.
            std::sort(ours.begin(), ours.end());
            std::sort(theirs.begin(), theirs.end());
            // Two empty lists would compare equal, so the reference has to expect at least one
            // item of each model.
            EXPECT_FALSE(theirs.empty());
            // Asserted because the loop below indexes both lists with one counter.
            ASSERT_EQ(ours.size(), theirs.size());
            for (size_t i = 0; i < ours.size(); ++i)
                EXPECT_EQ(ours[i], theirs[i]) << "item " << i;
            compared += ours.size();
        }
        EXPECT_GE(compared, 20u);
    }
    server.Stop();
    std::filesystem::remove_all(home, ignored);
}

} // namespace
} // namespace hvn::test
