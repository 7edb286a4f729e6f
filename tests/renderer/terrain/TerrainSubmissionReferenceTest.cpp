// Random terrain meshes and particle batches filed for random views, compared item by item with an
// independent model (tools/terrain_submission_reference.py): pass, bucket, sort key and active
// effect words of every item, and the casts-shadows bit a low level-0 mesh loses.

#include "core/CameraMatrices.h"
#include "core/HeapShared.h"
#include "core/Matrix44.h"
#include "models/ParticleBatch.h"
#include "models/terrain/TerrainMesh.h"
#include "renderer/items/ForwardView.h"
#include "renderer/particles/ParticleSubmission.h"
#include "renderer/passes/RenderItemLists.h"
#include "renderer/terrain/TerrainSubmission.h"
#include "textures/TextureAtlas.h"
#include "support/TreePaths.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <tuple>
#include <vector>

namespace hvn {
namespace {

// Replays stored cases through the terrain and particle submitters and compares the filed items
// with those an independent model wrote down. The case file is parsed once and shared by both
// tests. For each case a TerrainReferenceView rebuilds the camera, passes, sort modes and effects;
// each mesh or batch is then filled from JSON and submitted. Both sides are turned into sorted
// tuples, so the order of filing does not count but duplicates do. The lists are emptied after
// each comparison, before the mesh or batch they refer to is destroyed.
const Json::Value& TerrainReferenceCases()
{
    // The expectation runs once, inside the static's initialisation, so a parse error is reported
    // in whichever test comes first. It does not stop that test; the ASSERT_GT on the case count
    // does so when the root stays empty.
    static const Json::Value root = [] {
        Json::Value value;
        std::ifstream in(std::string(KILN_TERRAIN_SUBMISSION_REFERENCE) + "/cases.json");
        Json::CharReaderBuilder builder;
        std::string errors;
        EXPECT_TRUE(Json::parseFromStream(builder, in, &value, &errors)) << errors;
        return value;
    }();
    return root;
}

// Each word goes through text and stoull, which keeps all 64 bits; a number held as a double is
// exact only up to 2^53. Text that is not a number makes stoull throw.
ShaderEffectSet TerrainReferenceEffects(const Json::Value& words)
{
    ShaderEffectSet set;
    set.words[0] = std::stoull(words[0].asString());
    set.words[1] = std::stoull(words[1].asString());
    return set;
}

Matrix44 TerrainReferenceMatrix(const Json::Value& values)
{
    Matrix44 m;
    // Copies the 16 values in storage order without transposing, so the case file has to use the
    // layout of Matrix44::m.
    for (Json::ArrayIndex i = 0; i < 16; ++i)
        m.m[i] = values[i].asFloat();
    return m;
}

// The light spheres of the mesh being filed; the settings' lookup is a plain function.
std::vector<std::array<float, 4>> g_terrainReferenceLights;

// Ignores the position and returns a view of the global vector. The vector must be filled before
// the submission and left alone while it runs, because growing it would invalidate the span.
std::span<const std::array<float, 4>> TerrainReferenceLightsAt(float, float)
{
    return g_terrainReferenceLights;
}

// One filed item as the model writes it.
using TerrainReferenceItem = std::tuple<uint32_t, uint32_t, uint64_t, uint64_t, uint64_t>;

std::vector<TerrainReferenceItem> TerrainReferenceExpected(const Json::Value& items)
{
    std::vector<TerrainReferenceItem> out;
    for (const Json::Value& item : items) {
        const ShaderEffectSet active = TerrainReferenceEffects(item["active"]);
        out.emplace_back(item["pass"].asUInt(), item["bucket"].asUInt(), std::stoull(item["key"].asString()),
                         active.words[0], active.words[1]);
    }
    // The tuples sort by pass, bucket, key and then the effect words. TerrainReferenceFiled sorts
    // the same way, so plain equality compares the two as multisets.
    std::sort(out.begin(), out.end());
    return out;
}

// Every entry of the lists with the active words of the slot of its pass.
std::vector<TerrainReferenceItem> TerrainReferenceFiled(const RenderItemLists& lists, const PassStateTable& slots)
{
    std::vector<TerrainReferenceItem> out;
    // Bounded by kPassCount because slots is indexed with the same pass number.
    for (uint32_t pass = 0; pass < PassStateTable::kPassCount; ++pass) {
        for (uint32_t bucket = 0; bucket < RenderItemLists::kBucketsPerRow; ++bucket) {
            // The active words come from the pass slot, not from the entry, so two items of one
            // pass show the same words. They must be read while the slots still hold this
            // submission's result.
            for (const RenderItemEntry& entry : lists.Bucket(pass, bucket).entries)
                out.emplace_back(pass, bucket, entry.key, slots[pass].active.words[0], slots[pass].active.words[1]);
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Owns the passes while the view is handed raw pointers to them; passes is declared first, so it
// is destroyed after the view.
struct TerrainReferenceView {
    std::vector<std::unique_ptr<IdlePass>> passes;
    RenderView view;
    std::unique_ptr<RenderItemLists> lists = std::make_unique<RenderItemLists>();
    ShaderEffectSet effects;

    explicit TerrainReferenceView(const Json::Value& c) : effects(TerrainReferenceEffects(c["effects"]))
    {
        LookDownZ(view);
        // Copied out before Set receives the camera it belongs to. The case supplies its own
        // matrix and keeps the projection that LookDownZ left.
        Matrix44 projection = view.camera.projection;
        CameraMatrices::Set(view.camera, TerrainReferenceMatrix(c["matrix"]), projection);
        for (const Json::Value& id : c["passes"]) {
            passes.push_back(std::make_unique<IdlePass>(id.asUInt()));
            view.AddPass(passes.back().get());
        }
        // The modes are set before anything is filed, and the keys are compared exactly as they
        // were filed.
        for (const Json::Value& mode : c["modes"])
            lists->SetSortMode(mode[0].asUInt(), mode[1].asUInt(), mode[2].asUInt());
    }
    // Covers a view that is left early, for example through an exception, with items still filed.
    ~TerrainReferenceView() { lists->ReleaseAll(); }
};

// Prints keys and effect words in decimal, the form stoull reads from the case file, so a value in
// a failure message can be searched for there.
std::string TerrainReferenceTrace(const std::vector<TerrainReferenceItem>& items)
{
    std::string text;
    for (const auto& [pass, bucket, key, lo, hi] : items)
        text += "\n  pass " + std::to_string(pass) + " bucket " + std::to_string(bucket) + " key " + std::to_string(key)
              + " active " + std::to_string(lo) + " " + std::to_string(hi);
    return text;
}

TEST(TerrainSubmissionReference, RandomMeshesFileWhatTheModelFiles)
{
    const Json::Value& cases = TerrainReferenceCases();
    ASSERT_GT(cases.size(), 0u);
    // Counts the expected items, so the test cannot pass on cases that file next to nothing.
    size_t compared = 0;
    for (Json::ArrayIndex v = 0; v < cases.size(); ++v) {
        const Json::Value& c = cases[v];
        TerrainReferenceView view(c);
        TerrainSubmitSettings settings;
        settings.hdrScaleView = c["hdr"].asBool();
        settings.sunShadowDistance = c["sunShadow"].asFloat();
        settings.pointShadowDistance = c["pointShadow"].asFloat();
        for (Json::ArrayIndex m = 0; m < c["meshes"].size(); ++m) {
            const Json::Value& j = c["meshes"][m];
            SCOPED_TRACE(::testing::Message() << "view " << v << " mesh " << m);
            auto mesh = std::make_unique<TerrainMesh>();
            mesh->levelIndex = j["level"].asInt();
            for (Json::ArrayIndex i = 0; i < 3; ++i) {
                mesh->boundsMin[i] = j["min"][i].asFloat();
                mesh->boundsMax[i] = j["max"][i].asFloat();
            }
            // Lives outside the branch because the mesh is given a pointer to its values, which
            // must hold until the submission is done. The same goes for transition below.
            Matrix44 model;
            // A null in the case leaves the mesh's own default, so meshes without a matrix or a
            // transition are covered too.
            if (!j["model"].isNull()) {
                model = TerrainReferenceMatrix(j["model"]);
                mesh->draw.modelMatrix = model.m;
            }
            float transition = 0.0f;
            if (!j["transition"].isNull()) {
                transition = j["transition"].asFloat();
                mesh->draw.transition = &transition;
            }
            if (j["atlas"].asBool())
                mesh->draw.atlas = MakeHeapShared<AtlasBinding>();
            mesh->draw.viewportMapId = j["viewportMap"].asInt();
            mesh->draw.queryPass = j["queryPass"].asBool();
            // Stores the whole word, so the shadow bit is the only one that can be set when the
            // submission starts.
            mesh->draw.state.store(j["casts"].asBool() ? TerrainDrawInputs::kCastsShadows : 0u);
            // The keys are pass numbers as text. Passes that the case does not name keep the
            // allowed set of a new mesh.
            for (const std::string& pass : j["allowed"].getMemberNames())
                mesh->renderPart.passes[size_t(std::stoul(pass))].allowed = TerrainReferenceEffects(j["allowed"][pass]);
            // The vector is global, so the lights of the mesh before would otherwise reach this
            // one.
            g_terrainReferenceLights.clear();
            for (const Json::Value& light : j["lights"])
                g_terrainReferenceLights.push_back({light[0].asFloat(), light[1].asFloat(), light[2].asFloat(), light[3].asFloat()});
            // Set anew for each mesh since settings is shared by the whole view. With no lookup
            // the mesh gets no lights, even if the case lists some.
            settings.pointLightsAt = j["lightGrid"].asBool() ? TerrainReferenceLightsAt : nullptr;

            TerrainMeshSubmitter submitter(*view.lists, view.view, view.effects, settings);
            submitter.SubmitGroups(*mesh, {});
            const std::vector<TerrainReferenceItem> want = TerrainReferenceExpected(j["items"]);
            const std::vector<TerrainReferenceItem> got = TerrainReferenceFiled(*view.lists, mesh->renderPart.passes);
            EXPECT_EQ(got, want) << "filed:" << TerrainReferenceTrace(got) << "\nmodel:" << TerrainReferenceTrace(want);
            // The submission may clear the bit on the mesh itself, which the compared items would
            // not show.
            EXPECT_EQ((mesh->draw.state.load() & TerrainDrawInputs::kCastsShadows) != 0, j["castsAfter"].asBool());
            compared += want.size();
            // Comes after the comparison has read the lists, and leaves them empty so that the
            // next mesh is not compared with this one's items.
            view.lists->ReleaseAll();
        }
    }
    // The model's cases file thousands of items across the passes.
    EXPECT_GT(compared, 1000u);
}

TEST(TerrainSubmissionReference, RandomParticleBatchesFileWhatTheModelFiles)
{
    const Json::Value& cases = TerrainReferenceCases();
    ASSERT_GT(cases.size(), 0u);
    // Declared outside the loops, so it outlives the batches built on it.
    ParticleDefinitionSet definitions;
    size_t compared = 0;
    for (Json::ArrayIndex v = 0; v < cases.size(); ++v) {
        const Json::Value& c = cases[v];
        TerrainReferenceView view(c);
        for (Json::ArrayIndex b = 0; b < c["batches"].size(); ++b) {
            const Json::Value& j = c["batches"][b];
            SCOPED_TRACE(::testing::Message() << "view " << v << " batch " << b);
            ParticleBatch batch(definitions);
            // Sets the particle count directly; no particles are simulated, so the count and the
            // bounds are what the case says.
            batch.system.particleTotal = j["live"].asUInt64();
            batch.bounds.min = Vector4f {j["min"][0].asFloat(), j["min"][1].asFloat(), j["min"][2].asFloat(), 1.0f};
            batch.bounds.max = Vector4f {j["max"][0].asFloat(), j["max"][1].asFloat(), j["max"][2].asFloat(), 1.0f};
            batch.renderData.passMask = j["passMask"].asUInt();
            for (const std::string& pass : j["allowed"].getMemberNames())
                batch.renderData.passes[size_t(std::stoul(pass))].allowed = TerrainReferenceEffects(j["allowed"][pass]);
            // Batch and source both last until the end of the iteration, past the ReleaseAll that
            // drops the items made from them.
            ParticleBatchDrawSource source(batch);
            const uint32_t filed = SubmitParticleBatch(source, *view.lists, view.view, view.effects, SortKeyServices {});
            const std::vector<TerrainReferenceItem> want = TerrainReferenceExpected(j["items"]);
            const std::vector<TerrainReferenceItem> got = TerrainReferenceFiled(*view.lists, batch.renderData.passes);
            // The returned count is checked apart from the lists, so a wrong return value fails
            // even when the right items were filed.
            EXPECT_EQ(filed, want.size());
            EXPECT_EQ(got, want) << "filed:" << TerrainReferenceTrace(got) << "\nmodel:" << TerrainReferenceTrace(want);
            compared += want.size();
            view.lists->ReleaseAll();
        }
    }
    EXPECT_GT(compared, 300u);
}

} // namespace
} // namespace hvn
