// Random mesh parts filed for random views, compared item by item with an independent model
// (tools/mesh_submission_reference.py): pass, bucket, key, level of detail, highlight byte, query
// use and, for the shadow, reflection, forward and glow passes, the active effect set.

#include "core/HeapShared.h"
#include "gl/GpuQuery.h"
#include "gl/GpuQuerySet.h"
#include "models/Model.h"
#include "renderer/items/ModelSubmission.h"
#include "renderer/items/PartRenderItems.h"
#include "renderer/passes/RenderItemLists.h"
#include "renderer/passes/RenderPass.h"
#include "renderer/sceneview/RenderView.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace hvn {
namespace {

// Gives the view a pass with an id and query settings. Items are filed but not drawn in this test,
// so Draw stays empty.
class IdlePass final : public RenderPass {
public:
    explicit IdlePass(uint32_t id) : RenderPass(id) {}
    void Draw(Renderer*, DrawState&, const ShaderEffectSet&, const RenderView&, RenderItemLists&) override {}
};

const Json::Value& Cases()
{
    // Parsed once, on the first call. EXPECT is used because ASSERT cannot leave a lambda that
    // returns a value; if the file cannot be read, the check on the number of cases stops the
    // test.
    static const Json::Value root = [] {
        Json::Value value;
        std::ifstream in(std::string(KILN_MESH_SUBMISSION_REFERENCE) + "/cases.json");
        Json::CharReaderBuilder builder;
        std::string errors;
        EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors;
        return value;
    }();
    return root;
}

uint64_t U64(const Json::Value& v)
{
    // Going through text keeps all 64 bits of a key or effect word, which a double could not hold.
    return std::stoull(v.asString());
}

ShaderEffectSet Effects(const Json::Value& words)
{
    ShaderEffectSet set;
    set.words[0] = U64(words[0]);
    set.words[1] = U64(words[1]);
    return set;
}

// Expects an empty model, because it fills in the part at index 0. The effect sets are built last,
// once the inputs of the part and the model are in place.
void BuildPart(Model& model, const Json::Value& p)
{
    model.meshParts.PushBack(MeshPartPool::Create(&model, 1));
    MeshPart& part = *model.meshParts[0];
    part.renderData.flags = p["flags"].asUInt64();
    part.renderData.alphaMode = AlphaMode(p["alpha"].asUInt());
    part.renderFlags = p["second"].asUInt();
    if (p["textured"].asBool())
        part.textureSet = MakeHeapShared<PartTextureSet>();
    if (p["labelled"].asBool())
        part.geometry->labelMap.Insert(1, 1);
    part.submitTraits.emissive[0] = p["emissive"][0].asFloat();
    part.submitTraits.emissive[1] = p["emissive"][1].asFloat();
    part.submitTraits.shadowValue = p["shadow"].asInt();
    for (const Json::Value& layer : p["layers"])
        part.submitTraits.layers.PushBack(uint8_t(layer.asUInt()));
    // A null entry leaves the override unset, which is not the same as an override of two zeros.
    if (!p["override"].isNull())
        part.submitTraits.displayOverride = PartDisplayOverride {uint8_t(p["override"][0].asUInt()),
                                                                 uint8_t(p["override"][1].asUInt())};
    model.drawParams.fade = p["fade"].asFloat();
    for (int i = 0; i < 4; ++i)
        model.drawParams.tint[i] = p["tint"][i].asFloat();
    model.highlightPassValue = p["highlight"].asFloat();
    model.highlightPassMode = p["highlightMode"].asFloat();
    part.geometry->indexListCount = p["levels"].asUInt();
    const float half = p["half"].asFloat();
    const float z = p["z"].asFloat();
    // The part is a cube around (0, 0, z): half 2 and z 10 give depths from 8 to 12. With a single
    // part, the model's bounds are the same box.
    part.geometry->bounds.min = Vector4f {-half, -half, z - half, 0.0f};
    part.geometry->bounds.max = Vector4f {half, half, z + half, 0.0f};
    model.bounds = part.geometry->bounds;
    // The query gets no GL names, so the test runs without a context; later only its presence on
    // the item is compared.
    if (p["querySet"].asBool()) {
        model.occlusionQueries = GpuQuerySet::CreateShared();
        model.occlusionQueries->Queries().PushBack(GpuQuery::CreateShared());
    }
    model.BuildPartEffectSets();
}

TEST(ModelSubmissionReference, RandomPartsFileWhatTheModelFiles)
{
    const Json::Value& cases = Cases();
    ASSERT_GE(cases.size(), 1000u);
    size_t compared = 0;
    for (Json::ArrayIndex n = 0; n < cases.size(); ++n) {
        const Json::Value& c = cases[n];
        const Json::Value& v = c["view"];
        SCOPED_TRACE("case " + std::to_string(n));

        Matrix44 identity;
        Matrix44 projection;
        std::fill(std::begin(projection.m), std::end(projection.m), 0.0f);
        projection.m[0] = 1.0f;
        projection.m[5] = 1.0f;
        // Perspective with near 1 and far 100000, as (f + n) / (f - n) here and -2fn / (f - n) in
        // element 14. With w equal to z, depth 1 maps to (100001 - 200000) / 99999 = -1 and depth
        // 100000 maps to 1.
        projection.m[10] = 100001.0f / 99999.0f;
        projection.m[11] = 1.0f;
        projection.m[14] = -200000.0f / 99999.0f;
        std::vector<std::unique_ptr<IdlePass>> passes;
        RenderView view;
        CameraMatrices::Set(view.camera, identity, projection);
        Frustum::FromMatrices(view.frustum, identity, projection);
        for (const Json::Value& id : v["passes"]) {
            passes.push_back(std::make_unique<IdlePass>(id.asUInt()));
            passes.back()->queryKind = v["queryKind"].asInt();
            passes.back()->queryBucketMask = v["queryMask"].asUInt();
            // The view is given a plain pointer. The passes are declared before the view and so
            // outlive it, and unique_ptr keeps each one in place while the vector grows.
            view.AddPass(passes.back().get());
        }
        ModelSubmitSettings settings;
        settings.fogDistance = v["fog"].asFloat();
        settings.sunShadowDistance = v["sun"].asFloat();
        settings.pointShadowDistance = v["point"].asFloat();
        settings.volumetricAllowed = v["volumetric"].asBool();
        settings.hdrScaleView = v["hdr"].asBool();
        settings.queryDistance = v["queryDistance"].asFloat();
        const ShaderEffectSet effects = Effects(v["effects"]);

        Model model;
        BuildPart(model, c["part"]);
        RenderItemLists lists;
        MeshPart& part = *model.meshParts[0];
        // The index comes from the case and not from the part's place in the model, so it need not
        // be 0 although there is one part.
        SubmitMeshPartPasses(part, lists, settings, view, effects, uint8_t(c["part"]["index"].asUInt()));

        // The lists hold the items by bucket; the model lists them in filing order, which keeps
        // the order within a bucket.
        std::vector<size_t> taken(RenderItemLists::kPassRows * RenderItemLists::kBucketsPerRow, 0);
        size_t total = 0;
        for (uint32_t pass = 0; pass < RenderItemLists::kPassRows; ++pass)
            for (uint32_t bucket = 0; bucket < RenderItemLists::kBucketsPerRow; ++bucket)
                total += lists.Bucket(pass, bucket).entries.size();
        // Each expected item uses up one entry of its bucket, so if all are found and the totals
        // agree, no unexpected item is left over.
        ASSERT_EQ(total, c["items"].size());
        for (const Json::Value& expected : c["items"]) {
            const uint32_t pass = expected["pass"].asUInt();
            const uint32_t bucket = expected["bucket"].asUInt();
            const auto& entries = lists.Bucket(pass, bucket).entries;
            // The cursor is a reference into the flat array, so the increment below carries over
            // to the next expected item of the same bucket.
            size_t& next = taken[pass * RenderItemLists::kBucketsPerRow + bucket];
            ASSERT_LT(next, entries.size()) << "pass " << pass << " bucket " << bucket;
            const RenderItemEntry& entry = entries[next++];
            const auto& item = *static_cast<const MeshPartRenderItem*>(entry.item);
            EXPECT_EQ(entry.key, U64(expected["key"])) << "pass " << pass << " bucket " << bucket;
            EXPECT_EQ(item.LevelOfDetail(pass), expected["lod"].asInt()) << "pass " << pass;
            if (expected.isMember("highlight")) {
                EXPECT_EQ(item.highlight, expected["highlight"].asUInt());
            }
            if (expected.isMember("query")) {
                EXPECT_EQ(item.query != nullptr, expected["query"].asUInt() != 0);
            }
            if (expected.isMember("active")) {
                // The active set is kept on the part for each pass and not on the item, so items
                // of one pass in different buckets share it.
                EXPECT_EQ(part.renderData.passes[pass].active, Effects(expected["active"])) << "pass " << pass;
            }
            ++compared;
        }
        // EXPECT lets the loop go on, so this stops at the first bad case instead of repeating a
        // failure through the remaining ones.
        if (HasFailure())
            break;
    }
    // A case with no expected items passes without comparing any, so this makes sure that enough
    // items were compared.
    EXPECT_GT(compared, 2000u);
}

} // namespace
} // namespace hvn
