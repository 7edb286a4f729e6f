// A model filed with a kept filing beside its twin filed without one: after every kind of change
// to what the filing reads, and in the steady frames between, both file the same entries and
// leave their parts in the same state.

#include "core/HeapShared.h"
#include "gl/GpuQuery.h"
#include "gl/GpuQuerySet.h"
#include "gl/GpuTexture.h"
#include "models/Model.h"
#include "renderer/items/ForwardView.h"
#include "renderer/items/ModelSubmission.h"
#include "renderer/items/PartRenderItems.h"
#include "renderer/passes/RenderItemLists.h"
#include "renderer/sceneview/RenderView.h"
#include "scene/PointLightGrid.h"
#include "shaders/ShaderEffectId.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hvn {
namespace {

// The order matters as well as the ids: the constructor gives slot 0, which holds id 9, the query
// settings, and the "pass added" change adds slot 3, which holds id 3, to the view a second time.
constexpr uint32_t kFilingPasses[] = {9, 0, 2, 3, 4, 5, 8};
// Twelve is the period of the i % 2, i % 3 and i % 4 rules in AddFilingPart, so their combinations
// appear once each. The change list indexes parts up to 11, so a smaller count would read past the
// end.
constexpr size_t kFilingParts = 12;

// Derives everything about the part from `i` alone, so two models built by the same calls match
// part for part although their pointers differ.
void AddFilingPart(Model& model, size_t i)
{
    model.meshParts.PushBack(MeshPartPool::Create(&model, 1));
    MeshPart& part = *model.meshParts[model.meshParts.Size() - 1];
    const AlphaMode modes[] = {AlphaMode::Opaque, AlphaMode::Blend, AlphaMode::AlphaTest};
    // Parts 0, 3, 6 and 9 are opaque, 1, 4, 7 and 10 blend, and 2, 5, 8 and 11 use the alpha test.
    part.renderData.alphaMode = modes[i % 3];
    // Casts and receives shadows; some parts highlight, some are measured, some light from the
    // grid's vertex data.
    uint64_t flags = (uint64_t(1) << 7) | (uint64_t(1) << 8);
    // Part 0 ends with bits 4, 7, 8 and 12, part 9 with bits 4, 7, 8, 11 and 13. Bits 12 and 13
    // never meet on one part, since i % 4 == 1 holds for odd indices only.
    if (i % 2 == 0)
        flags |= uint64_t(1) << 12;
    if (i % 4 == 1)
        flags |= (uint64_t(1) << 13) | (uint64_t(1) << 11);
    if (i % 3 == 0)
        flags |= uint64_t(1) << 4;
    part.renderData.flags = flags;
    part.renderFlags |= RenderFlag::kMarked;
    // Holds for parts 2 and 7, which get layers 2 and 7.
    if (i % 5 == 2)
        part.submitTraits.layers.PushBack(uint8_t(i));
    if (i == 4)
        part.submitTraits.emissive[0] = 1.0f;
    if (i == 7)
        part.submitTraits.displayOverride = PartDisplayOverride {1, 3};
    // Gives -2, -1 or 0. The cast comes before the subtraction because `i % 3` is unsigned, and 0
    // - 2 would wrap to a huge value.
    part.submitTraits.shadowValue = int32_t(i % 3) - 2;
    // Depths from 300 to beyond 60,000, so the parts take several levels.
    const float depth = 300.0f + float(i * i) * 450.0f;
    // Part 0 spans 280 to 320 in z with a half size of 20, part 11 spans 54565 to 54935 with a
    // half size of 185. These boxes stay inside the model box the scene sets, which reaches 200
    // sideways and 70000 in depth.
    const float half = 20.0f + float(i) * 15.0f;
    part.geometry->bounds.min = Vector4f {-half, -half, depth - half, 0.0f};
    part.geometry->bounds.max = Vector4f {half, half, depth + half, 0.0f};
    part.geometry->indexListCount = 5;
}

// Returns a new model on each call. Its parts have no effect sets yet; the FilingScene constructor
// builds them.
SharedPtr<Model> MakeFilingModel()
{
    SharedPtr<Model> model = MakeHeapShared<Model>();
    for (size_t i = 0; i < kFilingParts; ++i)
        AddFilingPart(*model, i);
    return model;
}

// One model in one view, built the same way every time (or a view of another scene's model).
struct FilingScene {
    // The view is given raw pointers to these passes, so each sits in its own allocation and keeps
    // its address when the vector grows. Declared before the view, they are also destroyed after
    // it.
    std::vector<std::unique_ptr<IdlePass>> passes;
    RenderView view;
    RenderItemLists lists;
    ModelSubmitSettings settings;
    ShaderEffectSet effects;
    // Must stay declared before `model`: members initialise in declaration order, and the
    // reference binds to what this pointer owns.
    SharedPtr<Model> modelRef;
    Model& model;
    std::vector<Matrix44> instances;
    std::vector<HiddenGroup> hiddenGroups;
    // Without a value no filter applies. The "item filter" change points it at `hiddenGroups`,
    // which must not be reallocated while the span is in use.
    HiddenGroupList hidden;

    // The default argument is evaluated at each construction, so two default scenes own separate
    // models. Passing another scene's `modelRef` shares that model, and the constructor then
    // writes its bounds, state and effect sets again.
    explicit FilingScene(SharedPtr<Model> shared = MakeFilingModel(), std::span<const uint32_t> ids = kFilingPasses)
        : modelRef(std::move(shared)), model(*modelRef)
    {
        LookDownZ(view);
        for (uint32_t id : ids) {
            passes.push_back(std::make_unique<IdlePass>(id));
            view.AddPass(passes.back().get());
        }
        // The query pass measures parts in the drawn buckets, or in the query bucket once the
        // model has queries.
        passes[0]->queryKind = 1;
        // The mask is 0x47: buckets 0, 1 and 2 from the low bits, and bucket 6.
        passes[0]->queryBucketMask = (1u << 6) | 0x7u;
        model.bounds.min = Vector4f {-200.0f, -200.0f, 0.0f, 0.0f};
        model.bounds.max = Vector4f {200.0f, 200.0f, 70000.0f, 0.0f};
        // Needs the parts in place, so it runs after the model is made; a change that appends a
        // part has to call it again.
        model.BuildPartEffectSets();
        model.state = ModelState::Finalised;
        model.highlightPassValue = 1.0f;
        model.drawParams.fade = 0.0f;
        // The light scattering and paused level effects are left out on purpose of this set, so
        // that the changes which switch them on have something to change. Model levels are in it,
        // for the change that clears them.
        for (size_t id : {kEffectModelLod, kEffectSunlightShadows, kEffectDeferredShadows, kEffectPointLightShadows,
                          kEffectPointLighting, kEffectFogDistance, kEffectSsao, kEffectTransitions, kEffectRefraction,
                          kEffectVolumetricScattering})
            effects.Set(id);
        // Each distance falls among the parts' depths, so parts lie on both sides of it: 5000
        // between part 3 at 4350 and part 4 at 7500, 20000 between part 6 at 16500 and part 7 at
        // 22350, 30000 between part 8 at 29100 and part 9 at 36750.
        settings.sunShadowDistance = 20000.0f;
        settings.pointShadowDistance = 5000.0f;
        settings.fogDistance = 30000.0f;
        instances.resize(2);
        hiddenGroups.resize(1);
    }

    // Without `plain` the model's items take the scene's filter and instances.
    void File(ModelFilingCache* cache, bool plain = false)
    {
        // Describe reads whatever the lists hold, so last frame's entries must go before this
        // frame's are filed. With a cache, the released items may still be held there.
        lists.ReleaseAll();
        // An empty span and no filter match what the ModelSubmission test passes, where both
        // arguments are null.
        const std::span<const Matrix44> drawn = plain ? std::span<const Matrix44>() : std::span<const Matrix44>(instances);
        const HiddenGroupList filter = plain ? std::nullopt : hidden;
        // Both branches take the same arguments apart from the cache, so a difference in the
        // result can come only from keeping.
        if (cache != nullptr)
            SubmitModelToRenderLists(model, lists, settings, view, effects, *cache, filter, drawn);
        else
            SubmitModelToRenderLists(model, lists, settings, view, effects, filter, drawn);
    }
};

// Everything an entry and its item carry, with parts, queries, filters and instances named by
// their place in their own scene, so that two scenes' entries compare.
std::vector<std::string> Describe(const FilingScene& scene)
{
    // Pointers differ between the twin scenes, so a part is named by its index in its own model;
    // -1 marks an item whose part is no longer in the model, as a stale kept item would show.
    const auto partIndex = [&](const MeshPart* part) {
        for (size_t i = 0; i < scene.model.meshParts.Size(); ++i)
            if (scene.model.meshParts[i].Get() == part)
                return int(i);
        return -1;
    };
    // Gives -1 for an item without a query and -2 for a query that is not in the model's current
    // set, so a kept item still pointing into a replaced set does not compare equal to one without
    // a query.
    const auto queryIndex = [&](const GpuQuery* query) {
        const GpuQuerySet* set = scene.model.occlusionQueries.Get();
        if (query == nullptr || set == nullptr)
            return query == nullptr ? -1 : -2;
        for (size_t i = 0; i < set->Queries().Size(); ++i)
            if (set->Queries()[i].Get() == query)
                return int(i);
        return -2;
    };
    std::vector<std::string> out;
    // Walks passes, buckets and entries in their stored order, so the two lists of lines also
    // disagree when the same entries are filed in another order.
    for (uint32_t p = 0; p < RenderItemLists::kPassRows; ++p) {
        for (uint32_t b = 0; b < RenderItemLists::kBucketsPerRow; ++b) {
            for (const RenderItemEntry& entry : scene.lists.Bucket(p, b).entries) {
                // The cast is unchecked. It holds because these scenes file nothing but model
                // parts into their lists.
                const auto& item = static_cast<const MeshPartRenderItem&>(*entry.item);
                const OrientedBox& box = item.occlusionBounds;
                std::string line = "pass " + std::to_string(p) + " bucket " + std::to_string(b) + " key "
                                   + std::to_string(entry.key) + " part " + std::to_string(partIndex(item.part))
                                   + " level " + std::to_string(item.LevelOfDetail(p)) + " depth "
                                   + std::to_string(item.viewDepth) + " flags " + std::to_string(item.flags)
                                   + " highlight " + std::to_string(item.highlight) + " query "
                                   + std::to_string(queryIndex(item.query)) + " queries "
                                   + std::to_string(item.queries.size());
                for (float v : {box.centre.x, box.centre.y, box.centre.z, box.halfExtents.x, box.halfExtents.y,
                                box.halfExtents.z, box.axisX.x, box.axisY.y, box.axisZ.z})
                    line += " " + std::to_string(v);
                // Records whether the span points at this scene's own vector, then its length: a
                // filtered item reads "hidden 1/1".
                line += item.hiddenGroups.has_value()
                            ? " hidden " + std::to_string(item.hiddenGroups->data() == scene.hiddenGroups.data())
                                  + "/" + std::to_string(item.hiddenGroups->size())
                            : " shown";
                // An item with the scene's two instances reads "instances 1/2", and "1/1" once the
                // vector has shrunk. A plain filing reads "0/0".
                line += " instances " + std::to_string(item.instances.data() == scene.instances.data()) + "/"
                        + std::to_string(item.instances.size());
                out.push_back(line);
            }
        }
    }
    return out;
}

// The part state a filing leaves: levels and every slot's sets and program.
std::vector<std::string> PartState(const FilingScene& scene)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < scene.model.meshParts.Size(); ++i) {
        const MeshPart& part = *scene.model.meshParts[i];
        std::string line = "part " + std::to_string(i) + " levels";
        for (int32_t level : part.levelOfDetail)
            line += " " + std::to_string(level);
        // Both effect sets are written next to the program id, so a slot left with the right
        // program but different sets still counts as a mismatch. A later filing starts from these
        // values.
        for (const PassProgramSlot& slot : part.renderData.passes)
            line += " | " + std::to_string(slot.allowed.words[0]) + "," + std::to_string(slot.allowed.words[1]) + ","
                    + std::to_string(slot.active.words[0]) + "," + std::to_string(slot.active.words[1]) + ","
                    + std::to_string(slot.ProgramId());
        out.push_back(line);
    }
    return out;
}

// Has no content; the grid test only needs a record whose texture is not null.
class PlainTexture final : public GpuTexture {
public:
    void UploadRegion(int32_t, int32_t, int32_t, uint32_t, uint32_t, uint32_t, const void*) override {}
};

// One named edit of a scene. `apply` runs once on the kept scene and once on its twin, so it must
// do the same to both and depend on nothing but the scene it is given.
struct Change {
    const char* name;
    std::function<void(FilingScene&)> apply;
    // Whether a filing after the change differs from one before it; a change to what the filing
    // does not read, or overwrites, makes none.
    bool affectsItems = true;
};

// Sets the camera and the frustum together, since the frustum is a separate object computed from
// the same matrices. The values are absolute, so a second call changes nothing. It serves as a
// change and also places the shadow views.
void MoveCamera(FilingScene& s)
{
    Matrix44 view;
    view.m[14] = -2500.0f;
    view.m[12] = 30.0f;
    CameraMatrices::Set(s.view.camera, view, s.view.camera.projection);
    Frustum::FromMatrices(s.view.frustum, view, s.view.camera.projection);
}

const std::vector<Change>& Changes()
{
    // Built once and shared by two tests. Some entries set a fixed value, while others add up or
    // flip when repeated: "model moved" adds 700 each time and "part flags" toggles its bit. The
    // random run picks by index and by the list's length, so adding or moving an entry changes its
    // whole sequence.
    static const std::vector<Change> changes = {
        {"camera move", MoveCamera},
        {"frustum only", [](FilingScene& s) { s.view.frustum.planes[Frustum::Far].d = 5000.0f; }},
        {"pass removed", [](FilingScene& s) { s.view.RemoveLastPass(); }},
        {"pass added", [](FilingScene& s) { s.view.AddPass(s.passes[3].get()); }},
        {"query kind", [](FilingScene& s) { s.passes[0]->queryKind = 0; }},
        {"model moved", [](FilingScene& s) { s.model.drawParams.modelMatrix[14] += 700.0f; }},
        {"model tinted", [](FilingScene& s) { s.model.drawParams.tint[1] = 0.5f; }},
        {"model fading", [](FilingScene& s) { s.model.drawParams.fade = -0.5f; }},
        {"model box", [](FilingScene& s) { s.model.bounds.max.z = 90000.0f; }},
        {"model state", [](FilingScene& s) { s.model.state = ModelState::MaterialsApplied; }, false},
        {"highlight off", [](FilingScene& s) { s.model.highlightPassValue = 0.0f; }},
        {"highlight mode", [](FilingScene& s) { s.model.highlightPassMode = 1.0f; }},
        {"query set", [](FilingScene& s) {
             // Each scene makes its own set, which is why Describe compares queries by index and
             // not by address.
             s.model.occlusionQueries = GpuQuerySet::CreateShared();
             s.model.occlusionQueries->type = GpuQuerySet::kSamplesPassed;
         }},
        {"effect on", [](FilingScene& s) { s.effects.Set(kEffectLightScattering); }},
        {"effect off", [](FilingScene& s) { s.effects.Clear(kEffectModelLod); }},
        {"levels paused", [](FilingScene& s) {
             // The level is written along with the effect, so the comparison covers a filing that
             // meets a level it did not choose itself.
             s.effects.Set(kEffectPauseModelLod);
             s.model.meshParts[3]->levelOfDetail[0] = 4;
         }},
        {"level written", [](FilingScene& s) { s.model.meshParts[3]->levelOfDetail[1] = 3; }},
        {"part flags", [](FilingScene& s) { s.model.meshParts[2]->renderData.flags ^= uint64_t(1) << 12; }},
        {"part hidden", [](FilingScene& s) { s.model.meshParts[5]->renderData.flags |= uint64_t(1) << 10; }},
        {"part alpha", [](FilingScene& s) { s.model.meshParts[0]->renderData.alphaMode = AlphaMode::Blend; }},
        {"part pass mask", [](FilingScene& s) { s.model.meshParts[6]->renderData.passMask = 0; }},
        {"part render flags", [](FilingScene& s) { s.model.meshParts[6]->renderFlags &= ~RenderFlag::kMarked; }},
        {"part box", [](FilingScene& s) { s.model.meshParts[8]->geometry->bounds.max.z += 9000.0f; }},
        {"part levels", [](FilingScene& s) { s.model.meshParts[9]->geometry->indexListCount = 2; }},
        {"part layer", [](FilingScene& s) { s.model.meshParts[1]->submitTraits.layers.PushBack(9); }},
        {"part glow", [](FilingScene& s) { s.model.meshParts[10]->submitTraits.emissive[1] = 2.0f; }},
        {"part override", [](FilingScene& s) {
             s.model.meshParts[11]->submitTraits.displayOverride = PartDisplayOverride {1, 2};
         }},
        {"part shadow value", [](FilingScene& s) { s.model.meshParts[4]->submitTraits.shadowValue = 5; }},
        {"part visibility", [](FilingScene& s) {
             s.model.meshParts[3]->submitTraits.visibility = PartVisibilityRule::WithGlobalAlbedo;
         }},
        {"slot written", [](FilingScene& s) { s.model.meshParts[2]->renderData.passes[4].allowed.words[1] ^= uint64_t(1) << 63; }},
        {"active written", [](FilingScene& s) { s.model.meshParts[2]->renderData.passes[5].active.Set(kEffectTint); },
         false},
        {"part added", [](FilingScene& s) {
             // Index 3 gives the new part the traits of part 3, but it goes to the end of the
             // list. The effect sets are then rebuilt for the whole model, as the constructor did.
             AddFilingPart(s.model, 3);
             s.model.BuildPartEffectSets();
         }},
        {"part removed", [](FilingScene& s) { s.model.meshParts.PopBack(); }},
        {"parts swapped", [](FilingScene& s) { std::swap(s.model.meshParts[1], s.model.meshParts[2]); }},
        {"settings fog", [](FilingScene& s) { s.settings.fogDistance = 100.0f; }},
        {"settings sun", [](FilingScene& s) { s.settings.sunShadowDistance = 1000.0f; }},
        {"settings hdr", [](FilingScene& s) { s.settings.hdrScaleView = true; }},
        {"settings volumetric", [](FilingScene& s) { s.settings.volumetricAllowed = false; }},
        {"settings query distance", [](FilingScene& s) { s.settings.queryDistance = 2000.0f; }},
        {"sort mode", [](FilingScene& s) { s.lists.SetSortMode(4, 0, 0); }},
        {"item filter", [](FilingScene& s) { s.hidden = std::span<const HiddenGroup>(s.hiddenGroups); }},
        {"instances", [](FilingScene& s) { s.instances.resize(1); }},
    };
    return changes;
}

// Compares entries first and part state after. An ASSERT in here returns from this helper only, so
// the calling test goes on unless it checks for failure itself.
void ExpectSame(const FilingScene& kept, const FilingScene& fresh, const std::string& frame)
{
    SCOPED_TRACE(frame);
    const std::vector<std::string> keptItems = Describe(kept);
    const std::vector<std::string> freshItems = Describe(fresh);
    // Two scenes that file nothing would compare equal, so an empty result has to fail.
    ASSERT_FALSE(freshItems.empty());
    // Equal sizes are required before the loop, which indexes both vectors with one counter.
    ASSERT_EQ(keptItems.size(), freshItems.size());
    for (size_t i = 0; i < keptItems.size(); ++i)
        EXPECT_EQ(keptItems[i], freshItems[i]) << "entry " << i;
    const std::vector<std::string> keptParts = PartState(kept);
    const std::vector<std::string> freshParts = PartState(fresh);
    ASSERT_EQ(keptParts.size(), freshParts.size());
    for (size_t i = 0; i < keptParts.size(); ++i)
        EXPECT_EQ(keptParts[i], freshParts[i]);
}

// Nothing changes between the frames, so the only thing that could tell the scenes apart is the
// cache.
TEST(ModelFilingCache, SteadyFramesFileTheKeptEntries)
{
    FilingScene kept;
    FilingScene fresh;
    ModelFilingCache cache;
    for (int frame = 0; frame < 4; ++frame) {
        kept.File(&cache);
        fresh.File(nullptr);
        ExpectSame(kept, fresh, "frame " + std::to_string(frame));
    }
    // The first filing changes the parts' slots, the second finds them as it leaves them: from
    // the third on every part files what it kept.
    EXPECT_EQ(cache.KeptParts(), kFilingParts);
    // The counts describe the latest filing and are not totals: the first filings did rebuild
    // parts, yet this reads zero after the fourth.
    EXPECT_EQ(cache.RebuiltParts(), 0u);
}

TEST(ModelFilingCache, EveryChangeFilesWhatAFreshFilingFiles)
{
    for (const Change& change : Changes()) {
        SCOPED_TRACE(change.name);
        // New scenes and a new cache for each change keep one change from hiding or causing a
        // mismatch in the next.
        FilingScene kept;
        FilingScene fresh;
        ModelFilingCache cache;
        // Three is the fewest frames after which the parts come from the cache, as the steady test
        // shows.
        for (int frame = 0; frame < 3; ++frame) {
            kept.File(&cache);
            fresh.File(nullptr);
        }
        // A change made while nothing is kept would not test whether the cache notices it, so all
        // twelve parts must be kept first.
        ASSERT_EQ(cache.KeptParts(), kFilingParts);
        // Taken from the twin without a cache, so the check that the change matters does not
        // depend on the cache being right.
        const std::vector<std::string> entriesBefore = Describe(fresh);
        const std::vector<std::string> partsBefore = PartState(fresh);
        change.apply(kept);
        change.apply(fresh);
        // The first frame has to notice the change, the next lets the parts' slots settle, and the
        // third has to come wholly from the cache.
        for (int frame = 0; frame < 3; ++frame) {
            kept.File(&cache);
            fresh.File(nullptr);
            ExpectSame(kept, fresh, "frame " + std::to_string(frame) + " after the change");
            if (frame == 0 && change.affectsItems)
                EXPECT_TRUE(Describe(fresh) != entriesBefore || PartState(fresh) != partsBefore)
                    << "the change makes a difference to the entries or the parts";
        }
        // Once the change has settled the kept filing serves every part again.
        EXPECT_EQ(cache.KeptParts(), kept.model.meshParts.Size());
    }
}

TEST(ModelFilingCache, RandomRunOfChangesFilesWhatAFreshFilingFiles)
{
    // Changes in a random order, with steady frames and camera moves between them; each change
    // that sets a value does so once, so later steps mix kept parts with parts filed anew.
    const std::vector<Change>& changes = Changes();
    FilingScene kept;
    FilingScene fresh;
    ModelFilingCache cache;
    // The fixed seed repeats the same run every time, so a failing step number can be reproduced.
    uint32_t state = 12345;
    const auto next = [&state] {
        // The product wraps modulo 2^32. With an odd multiplier and increment the lowest bit
        // merely alternates, so the low eight bits are dropped from the result.
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    size_t keptParts = 0;
    for (int step = 0; step < 400; ++step) {
        // With 42 changes the pick runs from 0 to 47: 0 to 41 name a change, 42 to 45 leave a
        // steady frame, and 46 and 47 move the camera.
        const uint32_t pick = next() % uint32_t(changes.size() + 6);
        std::string name = "steady";
        // Leaving out "part removed" keeps the model at twelve parts or more, which the changes
        // that index part 11 rely on. Its pick becomes a steady frame.
        if (pick < changes.size() && std::string(changes[pick].name) != "part removed") {
            name = changes[pick].name;
            changes[pick].apply(kept);
            changes[pick].apply(fresh);
        } else if (pick >= changes.size() + 4) {
            name = "camera";
            // Drawn once, before the loop over the scenes, because a call per scene would give the
            // twins different cameras. The range is -100 to 99, and unlike MoveCamera this leaves
            // the frustum alone.
            const float x = float(next() % 200) - 100.0f;
            for (FilingScene* s : {&kept, &fresh})
                s->view.camera.view.m[12] = x;
        }
        kept.File(&cache);
        fresh.File(nullptr);
        ExpectSame(kept, fresh, "step " + std::to_string(step) + ": " + name);
        // Stops at the first mismatch; the scenes carry their state forward, so later steps would
        // mostly repeat it.
        if (HasFailure())
            break;
        keptParts += cache.KeptParts();
    }
    // A cache that never kept a part would match the twin at every step, so some parts must have
    // been served from it.
    EXPECT_GT(keptParts, 0u);
}

// Pins down when a filing is worth keeping: while the view differs from the frame before, nothing
// is kept, and one still frame is needed before parts can be reused.
TEST(ModelFilingCache, CameraMovingEveryFrameFilesAnewUntilItStops)
{
    FilingScene kept;
    FilingScene fresh;
    ModelFilingCache cache;
    const auto frame = [&](float x, const std::string& name) {
        for (FilingScene* s : {&kept, &fresh})
            s->view.camera.view.m[12] = x;
        kept.File(&cache);
        fresh.File(nullptr);
        ExpectSame(kept, fresh, name);
    };
    for (int i = 0; i < 3; ++i)
        frame(0.0f, "still " + std::to_string(i));
    ASSERT_EQ(cache.KeptParts(), kFilingParts);
    // The positions are 40, 80, 120, 160 and 200, so no frame repeats the one before.
    for (int i = 0; i < 5; ++i) {
        frame(float(i + 1) * 40.0f, "moving " + std::to_string(i));
        EXPECT_EQ(cache.KeptParts(), 0u);
        EXPECT_EQ(cache.RebuiltParts(), kFilingParts);
    }
    // The last moving frame was already at 200, so this is the first frame whose camera matches
    // its predecessor. It stores the filing, and the next one reuses it.
    frame(200.0f, "stopped");
    EXPECT_EQ(cache.KeptParts(), 0u) << "the first still frame keeps the filing";
    frame(200.0f, "still again");
    EXPECT_EQ(cache.KeptParts(), kFilingParts);
}

TEST(ModelFilingCache, PointLightGridUnderTheModelIsFollowed)
{
    // The model stands on square (1, 2); its grid comes and goes between frames.
    const int32_t key = PointLightGridRegistry::Key(1, 2);
    FilingScene kept;
    FilingScene fresh;
    // The camera offset cancels the model's translation, so moving the model onto the square does
    // not carry it away from the view.
    for (FilingScene* s : {&kept, &fresh}) {
        s->model.drawParams.modelMatrix[12] = 40000.0f;
        s->model.drawParams.modelMatrix[14] = 70000.0f;
        s->view.camera.view.m[12] = -40000.0f;
        s->view.camera.view.m[14] = -70000.0f;
    }
    ModelFilingCache cache;
    const auto frames = [&](const std::string& name) {
        for (int frame = 0; frame < 3; ++frame) {
            kept.File(&cache);
            fresh.File(nullptr);
            ExpectSame(kept, fresh, name + " frame " + std::to_string(frame));
        }
    };
    frames("no grid");
    const std::vector<std::string> unlit = PartState(fresh);
    SharedPtr<PointLightGridRecord> record = MakeHeapShared<PointLightGridRecord>();
    // The registry is shared by both scenes and outlives them, so the record must be removed again
    // before the test ends or later tests would find it.
    PointLightGridRegistry::Insert(key, record);
    frames("grid without a texture");
    // Only the record changes here, with no call to the registry, so the cache must also notice a
    // change inside a record it has already seen.
    record->texture = MakeHeapShared<PlainTexture>();
    frames("grid with a texture");
    EXPECT_NE(PartState(fresh), unlit) << "the grid lights the parts";
    PointLightGridRegistry::Remove(key);
    frames("grid removed");
    // Equal to the state from before the grid existed: the kept filing and the parts hold nothing
    // over from the lit frames.
    EXPECT_EQ(PartState(fresh), unlit);
}

TEST(ModelFilingCache, KeptItemsOutliveTheListsAndGoBackWithTheCache)
{
    // The count is shared by the whole process and other items may be in it, so the test looks at
    // differences from this value.
    const int32_t pooled = MeshPartRenderItem::PooledCount();
    {
        FilingScene scene;
        ModelFilingCache cache;
        for (int frame = 0; frame < 3; ++frame)
            scene.File(&cache);
        const int32_t filed = MeshPartRenderItem::PooledCount() - pooled;
        EXPECT_GT(filed, 0);
        // The lists and the cache each hold the items. Dropping one holder must leave the count as
        // it is, and only after both have let go does it return to the start.
        scene.lists.ReleaseAll();
        EXPECT_EQ(MeshPartRenderItem::PooledCount() - pooled, filed) << "the cache holds the items";
        scene.File(&cache);
        EXPECT_EQ(MeshPartRenderItem::PooledCount() - pooled, filed) << "a steady frame makes no item";
        scene.lists.ReleaseAll();
        cache.Clear();
        EXPECT_EQ(MeshPartRenderItem::PooledCount(), pooled);
    }
    // Checked again after the scene and the cache are destroyed: their destructors must not hand
    // back items that were already returned.
    EXPECT_EQ(MeshPartRenderItem::PooledCount(), pooled);
}

TEST(ModelFilingCache, ModelSubmissionKeepsAFilingPerView)
{
    // One model filed in two views in turn, as a main and a shadow view are: each view keeps its
    // own filing, and what one view's filing leaves in the parts is what the other finds.
    constexpr uint32_t kShadowPasses[] = {9, 0};
    FilingScene main;
    // Shares main's model, so both views write the same parts. The twin pair below shares a second
    // model in the same way.
    FilingScene shadow(main.modelRef, kShadowPasses);
    MoveCamera(shadow);
    FilingScene freshMain;
    FilingScene freshShadow(freshMain.modelRef, kShadowPasses);
    MoveCamera(freshShadow);
    ModelSubmission submission(main.modelRef);
    // SubmitToRenderLists takes no settings, so the submission must carry them. The scenes are all
    // built with the same values, so main's fit the other views too.
    submission.settings = main.settings;
    for (int frame = 0; frame < 4; ++frame) {
        for (FilingScene* view : {&main, &shadow}) {
            view->lists.ReleaseAll();
            submission.SubmitToRenderLists(view->lists, nullptr, view->view, view->effects, nullptr);
        }
        // Filed in the same order as above, main and then shadow, because each filing starts from
        // the part state the other view left. Comparing waits until both are done.
        freshMain.File(nullptr, true);
        freshShadow.File(nullptr, true);
        ExpectSame(main, freshMain, "main view, frame " + std::to_string(frame));
        ExpectSame(shadow, freshShadow, "shadow view, frame " + std::to_string(frame));
    }
    for (const FilingScene* view : {&main, &shadow}) {
        const ModelFilingCache* cache = submission.KeptFiling(view->view);
        ASSERT_NE(cache, nullptr);
        EXPECT_EQ(cache->KeptParts(), kFilingParts);
    }
    // A third view takes the place of the one filed longest ago, and keeps nothing the first time.
    FilingScene third(main.modelRef);
    submission.SubmitToRenderLists(third.lists, nullptr, third.view, third.effects, nullptr);
    // Main was filed before shadow in the last round, so its filing is the older of the two held
    // and gives way.
    EXPECT_EQ(submission.KeptFiling(main.view), nullptr);
    EXPECT_NE(submission.KeptFiling(shadow.view), nullptr);
    ASSERT_NE(submission.KeptFiling(third.view), nullptr);
    EXPECT_EQ(submission.KeptFiling(third.view)->KeptParts() + submission.KeptFiling(third.view)->RebuiltParts(), 0u);
    // Three views taking turns: every filing still gives what a fresh one gives.
    FilingScene freshThird(freshMain.modelRef);
    // Two filings are held for three views, so each has lost its place by its next turn: with
    // shadow and third held, main replaces shadow, shadow replaces third, and third replaces main.
    for (int frame = 0; frame < 3; ++frame) {
        for (FilingScene* view : {&main, &shadow, &third}) {
            view->lists.ReleaseAll();
            submission.SubmitToRenderLists(view->lists, nullptr, view->view, view->effects, nullptr);
        }
        for (FilingScene* view : {&freshMain, &freshShadow, &freshThird})
            view->File(nullptr, true);
        ExpectSame(main, freshMain, "main view of three, frame " + std::to_string(frame));
        ExpectSame(shadow, freshShadow, "shadow view of three, frame " + std::to_string(frame));
        ExpectSame(third, freshThird, "third view of three, frame " + std::to_string(frame));
    }
}

} // namespace
} // namespace hvn
