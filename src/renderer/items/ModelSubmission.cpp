#include "renderer/items/ModelSubmission.h"

#include "core/BoundingBox.h"
#include "core/Frustum.h"
#include "core/Matrix44.h"
#include "core/OrientedBox.h"
#include "core/Vector3f.h"
#include "gl/DeviceCapabilities.h"
#include "gl/GpuQuery.h"
#include "gl/GpuQuerySet.h"
#include "gl/GpuTexture.h"
#include "models/Model.h"
#include "renderer/items/PartRenderItems.h"
#include "renderer/passes/RenderItemLists.h"
#include "renderer/passes/RenderPass.h"
#include "renderer/sceneview/RenderView.h"
#include "scene/PointLightGrid.h"
#include "shaders/CachedProgram.h"
#include "shaders/ProgramKind.h"
#include "shaders/ShaderEffectId.h"
#include "textures/TextureManager.h"
#include "textures/TextureSource.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include <emmintrin.h>

namespace hvn {

namespace {

// Bits of a mesh part's render-data flag word read here.
constexpr uint64_t FlagBit(unsigned bit)
{
    return uint64_t(1) << bit;
}
constexpr uint64_t kHiddenFlag = FlagBit(10);
constexpr uint64_t kHighlightFlag = FlagBit(12);
constexpr uint64_t kMeasuredFlag = FlagBit(13);

// The category byte of mesh part items in the glow pass.
constexpr uint8_t kGlowPassCategory = 4;
constexpr uint8_t kBothCompileFlags = PassProgramSlot::kCompileParallel | PassProgramSlot::kNeverBlock;

// Program kinds of the passes prepared here.
constexpr uint32_t kLitModelProgram = uint32_t(ProgramKind::ModelGeometry);
constexpr uint32_t kShadowModelProgram = uint32_t(ProgramKind::ModelDepth);
constexpr uint32_t kPointShadowModelProgram = uint32_t(ProgramKind::ModelPointLightShadow);

constexpr uint32_t kDrawnBucketLimit = 2;
constexpr uint32_t kSeeThroughBucket = 2;
constexpr uint32_t kGlowBucket = 5;
constexpr uint32_t kQueryBucket = 6;

void Assign(ShaderEffectSet& set, size_t id, bool on)
{
    if (on)
        set.Set(id);
    else
        set.Clear(id);
}

Matrix44 WorldMatrix(const Model& model)
{
    Matrix44 world;
    std::memcpy(world.m, model.drawParams.modelMatrix, sizeof world.m);
    return world;
}

// View-space depth of a world point (the view matrix's third row), held at 0 or above.
float ViewDepth(const Matrix44& view, float x, float y, float z)
{
    const float depth = x * view.m[2] + y * view.m[6] + z * view.m[10] + view.m[14];
    return depth > 0.0f ? depth : 0.0f;
}

void PrepareSlot(PassProgramSlot& slot, const SortKeyServices& services, uint32_t kind, int32_t passTag,
                 uint8_t compileFlags)
{
    if (services.cache == nullptr || services.modelLayout == nullptr)
        return;
    slot.Prepare(services.effectObjects, *services.cache, kind, *services.modelLayout, passTag, compileFlags);
}

uint8_t FirstLayer(const PartSubmitTraits& traits, uint8_t whenEmpty)
{
    return traits.layers.IsEmpty() ? whenEmpty : traits.layers[0];
}

bool OverrideShows(const PartSubmitTraits& traits)
{
    return traits.displayOverride.has_value()
           && (traits.displayOverride->seeThrough != 0 || traits.displayOverride->mode != 2);
}

// Everything SubmitMeshPartPasses works out once per part before its passes.
struct PartFacts {
    bool seeThrough = false;
    bool opaque = true;
    bool textured = false;
    bool labelled = false;
    uint64_t flags = 0;
    PartViewDistances distances;
    // The depth field of the keys filed at the clamped near depth.
    uint32_t keyDepth = 0;
    OrientedBox volume;
    MeshPartKeyFacts keyFacts;
    // Whether the view lights the part from the point-light grid under the model: looked up by
    // the first of passes 2 and 4 (-1 until then), since both ask about the same square.
    int8_t pointLightGrid = -1;
    // The model's item filter and instance transforms, handed to every item of the part.
    HiddenGroupList hidden;
    std::span<const Matrix44> instances;
    // The item the part's passes file between them (null until the first is filed) and the
    // passes holding it, bit n for pass n.
    MeshPartRenderItem* sharedItem = nullptr;
    uint32_t sharedPasses = 0;
    // Where the entries filed are also kept (null: nowhere), the room there and the entries kept
    // so far; `keptFull` once an entry found no room or its item could not be held.
    ModelFilingCache::Entry* kept = nullptr;
    uint32_t keptRoom = 0;
    uint32_t keptCount = 0;
    bool keptFull = false;
};

// Files one entry of the part, kept as well when the filing is being kept. Only entries the
// lists take are kept, each holding its item.
[[gnu::always_inline]] inline void FileEntry(RenderItemLists& lists, PartFacts& facts, RenderSortKey key,
                                             RenderItem* item, uint32_t bucket, uint32_t passId)
{
    if (facts.kept != nullptr && item != nullptr && passId < RenderItemLists::kPassRows
        && bucket < RenderItemLists::kBucketsPerRow) {
        auto* meshItem = static_cast<MeshPartRenderItem*>(item);
        if (facts.keptCount < facts.keptRoom && meshItem->Hold())
            facts.kept[facts.keptCount++] =
                ModelFilingCache::Entry {key, meshItem, uint8_t(passId * RenderItemLists::kBucketsPerRow + bucket)};
        else
            facts.keptFull = true;
    }
    lists.AddTaken(key, item, nullptr, bucket, passId);
}

void ChooseLevels(MeshPart& part, const PartFacts& facts, const RenderView& view, const ShaderEffectSet& effects)
{
    const int32_t highest = int32_t(part.geometry->indexListCount) - 1;
    if (!effects.Has(kEffectModelLod)) {
        for (int32_t& slot : part.levelOfDetail)
            slot = highest < 0 ? -1 : 0;
        return;
    }
    if (effects.Has(kEffectForceLowModelLod)) {
        part.levelOfDetail[0] = std::min(highest, 4);
        return;
    }
    const Vector4f& h = facts.volume.halfExtents;
    const float radius = std::sqrt(h.x * h.x + h.y * h.y + h.z * h.z);
    const float size = ProjectedSizeSquared(facts.volume.centre, radius, view.camera.view, view.camera.projection);
    for (size_t k = 0; k < kLevelOfDetailRules.size(); ++k)
        part.levelOfDetail[k] = LevelOfDetailFor(kLevelOfDetailRules[k], facts.distances.nearDepth, radius, size, highest);
}

// Both run for every item a part files: kept inline in the pass functions, which would otherwise
// spend as much on the calls' register saves as on the item.
[[gnu::always_inline]] inline RenderItemPtr MeshItem(MeshPart& meshPart, const PartFacts& facts, int32_t level,
                                                     float depth, const OrientedBox& volume)
{
    // The shadow passes read the part's flags from its items: bit 0 casts, bit 1 receives, bit 4
    // is animated (redrawn every frame).
    return MeshPartRenderItem::Create(&meshPart, level, depth, volume, meshPart.renderFlags, facts.hidden,
                                      facts.instances);
}

// Files the part's item at its nearest depth with the part's own bounds. Every pass filing such an
// item draws the same part, depth, bounds, flags, filter and instances, so the passes share one
// item, each with its own level; a pass filed twice for the part gets an item of its own the
// second time, so each of its entries keeps the level it was filed with.
[[gnu::always_inline]] inline void AddMeshItem(RenderItemLists& lists, RenderSortKey key, MeshPart& meshPart,
                                               PartFacts& facts, int32_t level, uint32_t bucket, uint32_t passId)
{
    const uint32_t passBit = passId < 32 ? 1u << passId : 0u;
    if (facts.sharedItem != nullptr && (facts.sharedPasses & passBit) == 0
        && facts.sharedItem->AddFiling(passId, level)) {
        facts.sharedPasses |= passBit;
        FileEntry(lists, facts, key, facts.sharedItem, bucket, passId);
        return;
    }
    RenderItem* item = MeshItem(meshPart, facts, level, facts.distances.clampedNearDepth, facts.volume).release();
    // The lists release a refused item at once: only an item they keep can be shared.
    if (facts.sharedItem == nullptr && passBit != 0 && passId < RenderItemLists::kPassRows
        && bucket < RenderItemLists::kBucketsPerRow) {
        facts.sharedItem = static_cast<MeshPartRenderItem*>(item);
        facts.sharedPasses = passBit;
    }
    FileEntry(lists, facts, key, item, bucket, passId);
}

void SubmitPointShadowPass(MeshPart& part, PartFacts& facts, RenderItemLists& lists,
                           const ModelSubmitSettings& settings, const ShaderEffectSet& effects, uint32_t bucket)
{
    // The second flag word is the mesh's render flags, whose bit 0 follows render-data flag 0x80
    // (and the model's mark).
    if ((facts.flags & FlagBit(7)) == 0 || (part.renderFlags & RenderFlag::kMarked) == 0)
        return;
    PassProgramSlot& slot = part.renderData.passes[0];
    if ((facts.flags & FlagBit(0)) == 0 && (facts.flags & (FlagBit(1) | FlagBit(3))) != 0)
        slot.allowed.Clear(kEffectTextureAtlas);
    Assign(slot.allowed, kEffectPointLightShadowsPass, effects.Has(kEffectPointLightShadowsPass));
    slot.ComputeActive(effects);
    if (facts.opaque && !facts.seeThrough) {
        slot.active.Clear(kEffectTextureAlphaUsage);
        slot.active.Clear(kEffectAlphaEnabled);
        Assign(slot.active, kEffectAnimationVertex, facts.labelled);
    } else {
        slot.active.Set(kEffectTextureAlphaUsage);
        slot.active.Set(kEffectAlphaEnabled);
        Assign(slot.active, kEffectAnimationVertex, OverrideShows(part.submitTraits) || facts.labelled);
    }
    const uint32_t kind = effects.Has(kEffectPointLightShadowsPass) ? kPointShadowModelProgram : kShadowModelProgram;
    PrepareSlot(slot, settings.services, kind, 0, kBothCompileFlags);
    const RenderSortKey key = PackRenderSortKeyWithDepthField(lists.Bucket(0, bucket).sortMode, kModelPartCategory,
                                                              slot.ProgramId(), 0, facts.keyDepth);
    AddMeshItem(lists, key, part, facts, part.levelOfDetail[1], bucket, 0);
}

// Bit edits of an effect set: each named effect forced on or off, the rest kept. Recording the
// edits in order and applying them at once gives the set that applying them one by one would.
struct EffectEdits {
    // The effects named so far, and the value of each (0 where not named).
    ShaderEffectSet named;
    ShaderEffectSet values;

    void Assign(size_t id, bool value)
    {
        const size_t word = (id / 64) & 1;
        const uint64_t bit = uint64_t(1) << (id % 64);
        named.words[word] |= bit;
        values.words[word] = (values.words[word] & ~bit) | (bit & (uint64_t(0) - uint64_t(value)));
    }
    void Set(size_t id) { Assign(id, true); }
    void Clear(size_t id) { Assign(id, false); }

    [[nodiscard]] ShaderEffectSet Apply(const ShaderEffectSet& set) const
    {
        return ShaderEffectSet {{(set.words[0] & ~named.words[0]) | values.words[0],
                                 (set.words[1] & ~named.words[1]) | values.words[1]}};
    }
};

// What the lit passes change in a part's allowed set, and then in its active set (the allowed
// set AND the view's). Nothing in either depends on the pass, so passes 2 and 4 share one.
struct LitPassEdits {
    EffectEdits allowed;
    EffectEdits active;
};

LitPassEdits DecideLitPassEdits(const MeshPart& part, const PartFacts& facts, const ModelSubmitSettings& settings,
                                const ShaderEffectSet& effects)
{
    const Model& model = *part.owner;
    const PartSubmitTraits& traits = part.submitTraits;
    const uint64_t flags = facts.flags;
    const float nearDepth = facts.distances.clampedNearDepth;
    LitPassEdits edits;
    EffectEdits& requested = edits.allowed;

    const bool grid = facts.pointLightGrid > 0;
    requested.Assign(kEffectPointLighting, grid);
    requested.Assign(kEffectPointLightingVertexData, grid && (flags & FlagBit(11)) != 0);

    requested.Assign(kEffectAnimationVertex, OverrideShows(traits) || facts.labelled);
    const float* tint = model.drawParams.tint;
    requested.Assign(kEffectTint, tint[0] != 0.0f || tint[1] != 0.0f || tint[2] != 0.0f || tint[3] != 0.0f);

    const bool glow = effects.Has(kEffectRefraction) && (traits.emissive[0] > 0.0f || traits.emissive[1] > 0.0f);
    requested.Assign(kEffectRefraction, glow);
    requested.Assign(kEffectNormalMap, (flags & (FlagBit(0) | FlagBit(5))) != 0);

    const float fog = settings.fogDistance;
    requested.Assign(kEffectFogDistance,
                     effects.Has(kEffectSpecularLighting) || effects.Has(kEffectLightScattering)
                         || (effects.Has(kEffectFogDistance) && facts.distances.farDistanceSquared > fog * fog));

    const bool volumetric = facts.seeThrough && effects.Has(kEffectVolumetricScattering) && settings.volumetricAllowed;
    requested.Assign(kEffectVolumetricScattering, volumetric);

    if ((flags & FlagBit(8)) != 0) {
        const bool nearSun = effects.Has(kEffectSunlightShadows) && (nearDepth < settings.sunShadowDistance || volumetric);
        if (!nearSun) {
            requested.Clear(kEffectDeferredShadows);
            requested.Clear(kEffectSunlightShadows);
            requested.Clear(kEffectTranslucentShadows);
        } else if (effects.Has(kEffectDeferredShadows) && !facts.seeThrough && !glow) {
            requested.Set(kEffectDeferredShadows);
            requested.Set(kEffectSunlightShadows);
            requested.Set(kEffectTranslucentShadows);
        } else if (!facts.seeThrough) {
            requested.Clear(kEffectDeferredShadows);
            requested.Set(kEffectSunlightShadows);
            requested.Set(kEffectTranslucentShadows);
        } else {
            requested.Clear(kEffectDeferredShadows);
            requested.Clear(kEffectTranslucentShadows);
            requested.Set(kEffectSunlightShadows);
        }
        requested.Assign(kEffectPointLightShadows,
                         effects.Has(kEffectPointLightShadows) && effects.Has(kEffectDeferredShadows)
                             && (nearDepth < settings.pointShadowDistance || volumetric));
    } else {
        for (size_t id : {kEffectDeferredShadows, kEffectSunlightShadows, kEffectPointLightShadows,
                          kEffectTranslucentShadows})
            requested.Clear(id);
    }

    if (traits.shadowValue == -1) {
        requested.Clear(kEffectViewportmap);
    } else if (traits.shadowValue < -1) {
        requested.Clear(kEffectLightScattering);
        requested.Clear(kEffectVolumetricScattering);
        requested.Clear(kEffectFogDistance);
        requested.Set(kEffectViewportmap);
    } else {
        requested.Set(kEffectViewportmap);
    }

    // Refraction was decided above, by the glow alone.
    if (effects.Has(kEffectSsao))
        requested.Assign(kEffectSsao, !facts.seeThrough && !glow);

    EffectEdits& active = edits.active;
    active.Assign(kEffectTextureAtlas, facts.textured);
    active.Assign(kEffectAlphaEnabled, facts.seeThrough || !facts.opaque);
    active.Assign(kEffectTextureAlphaUsage, (flags & (FlagBit(1) | FlagBit(2) | FlagBit(3))) != 0 || !facts.opaque);
    active.Assign(kEffectHdrScale, (flags & FlagBit(4)) != 0 && settings.hdrScaleView);
    return edits;
}

void SubmitLitPass(MeshPart& part, PartFacts& facts, const LitPassEdits& edits, RenderItemLists& lists,
                   const ModelSubmitSettings& settings, const ShaderEffectSet& effects, uint32_t passId,
                   uint32_t bucket, uint8_t partIndex)
{
    PassProgramSlot& slot = part.renderData.passes[passId];

    // Fetched once; a texture the archive has not delivered yet is asked for again next time.
    PartSurfaceInputs& surface = part.surface;
    if (surface.extraTextureId >= 0 && !surface.extraTexture && settings.extraTextures != nullptr)
        surface.extraTexture = settings.extraTextures->GetHALTexture(TextureType::Texture2D, surface.extraTextureId,
                                                                     settings.extraTextureFlags, true, false);

    const ShaderEffectSet requested = edits.allowed.Apply(slot.allowed);
    slot.allowed = requested;
    slot.active = edits.active.Apply(requested & effects);

    PrepareSlot(slot, settings.services, kLitModelProgram, int32_t(passId), kBothCompileFlags);
    const uint8_t order = uint8_t(std::min<uint8_t>(partIndex, 15) | (FirstLayer(part.submitTraits, 0) << 4));
    const RenderSortKey key = PackRenderSortKeyWithDepthField(lists.Bucket(passId, bucket).sortMode,
                                                              kModelPartCategory, slot.ProgramId(), order,
                                                              facts.keyDepth);
    const int32_t level = passId == 2 ? part.levelOfDetail[2] : part.levelOfDetail[0];
    AddMeshItem(lists, key, part, facts, level, bucket, passId);
}

void SubmitGlowPass(MeshPart& part, PartFacts& facts, RenderItemLists& lists, const ModelSubmitSettings& settings,
                    const ShaderEffectSet& effects, uint32_t bucket)
{
    PassProgramSlot& slot = part.renderData.passes[5];
    slot.ComputeActive(effects);
    Assign(slot.active, kEffectTextureAtlas, facts.textured);
    Assign(slot.active, kEffectTextureAlphaUsage,
           (facts.flags & (FlagBit(1) | FlagBit(2) | FlagBit(3))) != 0 || part.renderData.alphaMode == AlphaMode::AlphaTest);
    PrepareSlot(slot, settings.services, kLitModelProgram, 5, PassProgramSlot::kCompileParallel);
    const RenderSortKey key = PackRenderSortKeyWithDepthField(lists.Bucket(5, bucket).sortMode, kGlowPassCategory,
                                                              slot.ProgramId(), FirstLayer(part.submitTraits, 255),
                                                              facts.keyDepth);
    AddMeshItem(lists, key, part, facts, 4, bucket, 5);
}

void SubmitHighlightPass(MeshPart& part, PartFacts& facts, RenderItemLists& lists,
                         const ModelSubmitSettings& settings, const RenderView& view, const ShaderEffectSet& effects)
{
    const Model& model = *part.owner;
    if (!(model.highlightPassValue > 0.0f) || (facts.flags & kHighlightFlag) == 0)
        return;
    OrientedBox volume;
    const Vector3f eye {view.camera.eye.x, view.camera.eye.y, view.camera.eye.z};
    const PartViewDistances distances = part.ComputeViewDistances(volume, true, view.camera.view, eye);
    const bool split = model.highlightPassMode == 0.0f;
    const uint32_t buckets[2] {split ? 8u : 7u, split ? 9u : 7u};
    PassProgramSlot& slot = part.renderData.passes[8];
    for (int i = 0; i < 2; ++i) {
        const RenderSortKey key =
            MakeMeshPartStippleSortKey(lists.Bucket(8, buckets[i]).sortMode, slot, facts.keyFacts, settings.services,
                                       effects, distances.clampedNearDepth, kModelPartCategory, facts.seeThrough);
        RenderItemPtr item =
            MeshItem(part, facts, part.levelOfDetail[0], distances.clampedNearDepth, volume);
        static_cast<MeshPartRenderItem&>(*item).highlight = i == 0 ? 1 : 0;
        FileEntry(lists, facts, key, item.release(), buckets[i], 8);
    }
}

// A model with occlusion queries moves `bucket` to the query bucket, for this pass and the passes after.
void SubmitQueryPass(MeshPart& part, PartFacts& facts, RenderItemLists& lists,
                     const ModelSubmitSettings& settings, const RenderView& view, const ShaderEffectSet& effects,
                     const RenderPass& pass, uint32_t& bucket, uint8_t partIndex)
{
    if (pass.queryKind == 0)
        return;
    const Model& model = *part.owner;
    GpuQuerySet* queries = model.occlusionQueries.Get();
    if (queries != nullptr) {
        bucket = kQueryBucket;
        if ((pass.queryBucketMask & (1u << kQueryBucket)) == 0)
            return;
    } else {
        if ((facts.flags & kMeasuredFlag) == 0)
            return;
        if (settings.queryDistance >= 0.0f && facts.distances.clampedNearDepth > settings.queryDistance)
            return;
        BoundingBox box = part.geometry->bounds;
        BoundingBox::Transform(box, WorldMatrix(model));
        if (!Frustum::TestBox(view.frustum, box))
            return;
        if ((pass.queryBucketMask & (1u << bucket)) == 0)
            return;
        if (bucket != kQueryBucket && pass.queryKind != 1)
            return;
    }
    const float depth = facts.distances.clampedNearDepth;
    const RenderSortKey key = MakeMeshPartSortKey(lists.Bucket(9, bucket).sortMode, part.renderData.passes[9],
                                                  facts.keyFacts, settings.services, effects, depth, 9, facts.seeThrough);
    if (queries == nullptr || partIndex >= queries->Queries().Size()) {
        AddMeshItem(lists, key, part, facts, part.levelOfDetail[0], bucket, 9);
        return;
    }
    // An item with the part's query is the query pass's alone.
    RenderItemPtr item = MeshItem(part, facts, part.levelOfDetail[0], depth, facts.volume);
    auto& meshItem = static_cast<MeshPartRenderItem&>(*item);
    meshItem.query = queries->Queries()[partIndex].Get();
    meshItem.queries = std::span<GpuQuery* const>(&meshItem.query, 1);
    FileEntry(lists, facts, key, item.release(), bucket, 9);
}

void SubmitQuadParts(Model& model, RenderItemLists& lists, const ModelSubmitSettings& settings, const RenderView& view,
                     const ShaderEffectSet& effects, const HiddenGroupList& hidden,
                     std::span<const Matrix44> instances)
{
    const Matrix44 world = WorldMatrix(model);
    for (QuadBatchPartRef& quadRef : model.quadParts) {
        QuadBatchPart& quad = *quadRef;
        if ((quad.renderData.passMask & view.ViewMask()) == 0)
            continue;
        BoundingBox box = quad.geometry->bounds;
        BoundingBox::Transform(box, world);
        const float depth = ViewDepth(view.camera.view, (box.min.x + box.max.x) * 0.5f, (box.min.y + box.max.y) * 0.5f,
                                      (box.min.z + box.max.z) * 0.5f);
        const uint8_t blend = uint8_t(quad.renderData.alphaMode);
        for (const RenderPass* pass : view.Passes()) {
            const uint32_t passId = pass->Id();
            uint32_t bucket = 0;
            if (passId == 4)
                bucket = blend == uint8_t(AlphaMode::Blend) ? kSeeThroughBucket : 0;
            else if ((passId == 3 || passId == 9) && blend == uint8_t(AlphaMode::Opaque))
                bucket = 0;
            else
                continue;
            const RenderSortKey key =
                MakeQuadBatchSortKey(lists.Bucket(passId, bucket).sortMode, quad.renderData.passes[passId],
                                     quad.geometry->flags != 0, 255, settings.services, effects, depth);
            RenderItemPtr item = QuadBatchRenderItem::Create(&quad, depth);
            item->flags = quad.renderFlags;
            auto& quadItem = static_cast<QuadBatchRenderItem&>(*item);
            quadItem.hiddenGroups = hidden;
            quadItem.instances = instances;
            lists.Add(key, std::move(item), nullptr, bucket, passId);
        }
    }
}

// Makes one query per mesh part when the set holds fewer; a set of a type that makes no queries
// is left empty.
void RefreshQueries(Model& model)
{
    GpuQuerySet* set = model.occlusionQueries.Get();
    const size_t partCount = model.meshParts.Size();
    if (set == nullptr || partCount == 0 || set->Queries().Size() >= partCount)
        return;
    set->Clear();
    set->Queries().Reserve(partCount);
    for (size_t i = 0; i < partCount; ++i) {
        if (set->type > GpuQuerySet::kTimestamp) {
            set->Clear();
            return;
        }
        SharedPtr<GpuQuery> query = GpuQuery::CreateShared();
        query->Create(set->type, GpuQuerySet::TargetOf(set->type));
        set->Queries().PushBack(std::move(query));
    }
    set->StampGeneration();
}

} // namespace

int32_t LevelOfDetailFor(const LevelOfDetailRule& rule, float nearDepth, float radius, float projectedSizeSquared,
                         int32_t highest)
{
    int32_t n = 0;
    if (!(nearDepth <= rule.distanceStart)) {
        n = 10;
        float limit = rule.distanceStart;
        for (int32_t i = 1; i <= 9; ++i) {
            limit *= rule.distanceRatio;
            if (nearDepth <= limit) {
                n = i;
                break;
            }
        }
    }
    int32_t level = std::min(n, 4);
    if (nearDepth > radius) {
        int32_t m = 4;
        const float s = projectedSizeSquared;
        if (s >= rule.sizeStart)
            m = 0;
        else if (s >= rule.sizeStart / rule.sizeRatio)
            m = 2;
        else if (s >= rule.sizeStart / (rule.sizeRatio * rule.sizeRatio))
            m = 3;
        if (rule.invert)
            m = 5 - m;
        const float blended = std::round(float(n) + float(m - n) * rule.weight);
        level = std::min(int32_t(blended), 4);
    }
    return std::min(highest, std::max(level + rule.bias, 0));
}

float ProjectedSizeSquared(const Vector4f& centre, float radius, const Matrix44& view, const Matrix44& projection)
{
    const float depth = centre.x * view.m[2] + centre.y * view.m[6] + centre.z * view.m[10] + view.m[14];
    if (!(depth > 0.0f))
        return std::numeric_limits<float>::infinity();
    const float scale = std::max(std::fabs(projection.m[0]), std::fabs(projection.m[5]));
    const float projected = radius * scale / depth;
    return projected * projected;
}

uint32_t MeshPartBucket(bool seeThrough, bool refractiveGlow, uint8_t blendMode)
{
    if (seeThrough)
        return kSeeThroughBucket;
    if (refractiveGlow)
        return kGlowBucket;
    return blendMode <= kDrawnBucketLimit ? blendMode : 0;
}

uint32_t ExtraTextureFlags(const DeviceCapabilities& caps)
{
    using namespace TextureSourceFlags;
    const uint32_t source = caps.s3tc ? kSourceDxt1 : caps.etc2 ? kSourceKtx : kSourceRgba;
    return source | (caps.srgbTextures ? kSourceSrgb : 0u);
}

bool HasPointLightGridAt(float x, float z)
{
    const float squareX = std::trunc(x / 32768.0f);
    const float squareZ = std::trunc(z / 32768.0f);
    // Square numbers fit in a byte-shifted key; anything else (NaN included) has no square.
    if (!(std::fabs(squareX) < 8388608.0f) || !(std::fabs(squareZ) < 8388608.0f))
        return false;
    const int32_t key = int32_t(squareX) | int32_t(uint32_t(int32_t(squareZ)) << 8);
    const SharedPtr<PointLightGridRecord> record = PointLightGridRegistry::Find(key);
    return record && record->texture;
}

namespace {

// Parts ahead of the one being filed whose lines are asked for.
constexpr size_t kPrefetchDistance = 2;

// The lines of a part that its filing reads and writes: its header and flags, the slot of
// each pass the view runs, its levels and traits. None of their addresses needs a load.
void PrefetchPartBody(const MeshPart& part, const RenderView& view)
{
    __builtin_prefetch(&part.geometry, 1);
    __builtin_prefetch(&part.renderData.flags, 1);
    __builtin_prefetch(&part.submitTraits, 0);
    __builtin_prefetch(&part.levelOfDetail, 1);
    __builtin_prefetch(&part.textureSet, 0);
    for (const RenderPass* pass : view.Passes()) {
        const PassProgramSlot& slot = part.renderData.passes[std::min<size_t>(pass->Id(), PassStateTable::kPassCount - 1)];
        __builtin_prefetch(&slot, 1);
        __builtin_prefetch(reinterpret_cast<const char*>(&slot) + sizeof slot - 1, 1);
    }
}

// The part's geometry: its address is in the part's header, which must be in cache already.
void PrefetchPartGeometry(const MeshPart& part)
{
    const MeshGeometry* geometry = part.geometry.Get();
    __builtin_prefetch(&geometry->bounds, 0);
    __builtin_prefetch(&geometry->labelMap, 0);
    __builtin_prefetch(&geometry->indexListCount, 0);
}

// The passes of one part. The model's resource check runs once per examined pass when
// `checkEachPass` is set; a caller filing all of a model's parts checks once after them instead,
// which leaves the same sets marked loaded without walking every set for every pass of every part.
// Flattened: the compiler otherwise keeps one out-of-line copy of the bucket append for all the
// passes, a call for every entry.
// With `kept`, every entry filed is also kept there (room for `keptRoom`); the answer is the
// number kept, and `keptFull` is set when an entry was not.
[[gnu::flatten]] uint32_t FileMeshPartPasses(MeshPart& part, RenderItemLists& lists,
                                             const ModelSubmitSettings& settings, const RenderView& view,
                                             const ShaderEffectSet& effects, uint8_t partIndex, bool checkEachPass,
                                             const HiddenGroupList& hidden, std::span<const Matrix44> instances,
                                             ModelFilingCache::Entry* kept = nullptr, uint32_t keptRoom = 0,
                                             bool* keptFull = nullptr)
{
    Model& model = *part.owner;
    const PartSubmitTraits& traits = part.submitTraits;
    PartFacts facts;
    facts.hidden = hidden;
    facts.instances = instances;
    facts.kept = kept;
    facts.keptRoom = keptRoom;
    facts.flags = part.renderData.flags;
    facts.opaque = part.renderData.alphaMode == AlphaMode::Opaque;
    facts.textured = bool(part.textureSet);
    facts.labelled = part.geometry->labelMap.Size() != 0;
    // A model fading in or out (a fade value below 0; 0 is fully shown) draws see-through while
    // the view shows transitions.
    if ((model.drawParams.fade < 0.0f && effects.Has(kEffectTransitions)) || part.renderData.alphaMode == AlphaMode::Blend)
        facts.seeThrough = true;
    else if (traits.displayOverride.has_value())
        facts.seeThrough = traits.displayOverride->seeThrough != 0;
    const Vector3f eye {view.camera.eye.x, view.camera.eye.y, view.camera.eye.z};
    facts.distances = part.ComputeViewDistances(facts.volume, facts.seeThrough, view.camera.view, eye);
    facts.keyDepth = SortKeyDepth(facts.distances.clampedNearDepth);
    facts.keyFacts.flagWord = facts.flags;
    facts.keyFacts.hasAtlas = facts.textured;
    facts.keyFacts.animationByte = facts.labelled ? 2 : 0;
    facts.keyFacts.layer = FirstLayer(traits, 255);

    const bool glow = effects.Has(kEffectRefraction) && (traits.emissive[0] > 0.0f || traits.emissive[1] > 0.0f);
    uint32_t bucket = MeshPartBucket(facts.seeThrough, glow, uint8_t(part.renderData.alphaMode));

    // The levels depend only on the part, the view and its effects, so a view running both pass 3
    // and pass 4 chooses them once.
    bool levelsChosen = false;
    // Decided by the first lit pass, with the point-light grid.
    LitPassEdits litEdits;
    for (const RenderPass* pass : view.Passes()) {
        const uint32_t passId = pass->Id();
        if ((passId == 3 || passId == 4) && !levelsChosen && !effects.Has(kEffectPauseModelLod)) {
            ChooseLevels(part, facts, view, effects);
            levelsChosen = true;
        }
        if (checkEachPass)
            (void)model.AreResourcesReady();
        switch (passId) {
        case 0: SubmitPointShadowPass(part, facts, lists, settings, effects, bucket); break;
        case 2:
        case 4:
            if (facts.pointLightGrid < 0) {
                facts.pointLightGrid = effects.Has(kEffectPointLighting)
                                       && HasPointLightGridAt(model.drawParams.modelMatrix[12],
                                                              model.drawParams.modelMatrix[14]);
                litEdits = DecideLitPassEdits(part, facts, settings, effects);
            }
            SubmitLitPass(part, facts, litEdits, lists, settings, effects, passId, bucket, partIndex);
            break;
        case 5: SubmitGlowPass(part, facts, lists, settings, effects, bucket); break;
        case 3: {
            const float depth = facts.distances.clampedNearDepth;
            const RenderSortKey key =
                MakeMeshPartSortKey(lists.Bucket(3, bucket).sortMode, part.renderData.passes[3], facts.keyFacts,
                                    settings.services, effects, depth, 3, facts.seeThrough);
            AddMeshItem(lists, key, part, facts, part.levelOfDetail[0], bucket, 3);
            break;
        }
        case 8: SubmitHighlightPass(part, facts, lists, settings, view, effects); break;
        case 9: SubmitQueryPass(part, facts, lists, settings, view, effects, *pass, bucket, partIndex); break;
        default: break;
        }
    }
    if (keptFull != nullptr)
        *keptFull = facts.keptFull;
    return facts.keptCount;
}

} // namespace

void SubmitMeshPartPasses(MeshPart& part, RenderItemLists& lists, const ModelSubmitSettings& settings,
                          const RenderView& view, const ShaderEffectSet& effects, uint8_t partIndex,
                          std::span<const Matrix44> instances)
{
    (void)FileMeshPartPasses(part, lists, settings, view, effects, partIndex, true, std::nullopt, instances);
}

namespace {

// Whether the part files nothing in the view: none of its passes runs there, it is hidden, or
// the view's global albedo rules it out.
bool PartLeftOut(const MeshPart& part, const RenderView& view, const ShaderEffectSet& effects)
{
    if ((part.renderData.passMask & view.ViewMask()) == 0 || (part.renderData.flags & kHiddenFlag) != 0)
        return true;
    const bool globalAlbedo = effects.Has(kEffectTextureAlbedoGlobal);
    const PartVisibilityRule rule = part.submitTraits.visibility;
    return (rule == PartVisibilityRule::WithoutGlobalAlbedo && globalAlbedo)
           || (rule == PartVisibilityRule::WithGlobalAlbedo && !globalAlbedo);
}

void FileMeshParts(Model& model, RenderItemLists& lists, const ModelSubmitSettings& settings, const RenderView& view,
                   const ShaderEffectSet& effects, const HiddenGroupList& hidden, std::span<const Matrix44> instances)
{
    if (model.meshParts.IsEmpty())
        return;
    uint8_t index = 0;
    bool partFiled = false;
    const size_t partCount = model.meshParts.Size();
    for (size_t i = 0; i < partCount; ++i) {
        MeshPart& part = *model.meshParts[i];
        const uint8_t partIndex = index++;
        // Parts are separate blocks, each read and written in many places, and their geometry
        // is found through them. Asking for the part after next now, and for the next part's
        // geometry (its header came with the last step's request), hides the waits for both
        // behind this part's filing.
        if (i + kPrefetchDistance < partCount)
            PrefetchPartBody(*model.meshParts[i + kPrefetchDistance], view);
        if (i + 1 < partCount)
            PrefetchPartGeometry(*model.meshParts[i + 1]);
        if (PartLeftOut(part, view, effects))
            continue;
        (void)FileMeshPartPasses(part, lists, settings, view, effects, partIndex, false, hidden, instances);
        partFiled = true;
    }
    if (partFiled && !view.Passes().IsEmpty())
        (void)model.AreResourcesReady();
}

} // namespace

void SubmitModelToRenderLists(Model& model, RenderItemLists& lists, const ModelSubmitSettings& settings,
                              const RenderView& view, const ShaderEffectSet& effects, const HiddenGroupList& hidden,
                              std::span<const Matrix44> instances)
{
    SubmitQuadParts(model, lists, settings, view, effects, hidden, instances);
    RefreshQueries(model);
    FileMeshParts(model, lists, settings, view, effects, hidden, instances);
}

// Every input a part's filing reads of the part itself. Pointers name the part, its model and
// geometry, so another part (or a part made again at the same address with other values) does
// not match.
struct ModelFilingCache::PartInputs {
    const MeshPart* part;
    const Model* owner;
    const MeshGeometry* geometry;
    uint64_t flags;
    BoundingBox bounds;
    uint64_t labels;
    uint32_t indexLists;
    uint32_t passMask;
    uint32_t renderFlags;
    int32_t shadowValue;
    float emissive[2];
    int32_t levels[3];
    uint16_t firstLayer;
    uint8_t alphaMode;
    uint8_t textured;
    uint8_t hasOverride;
    uint8_t overrideSeeThrough;
    uint8_t overrideMode;
    uint8_t visibility;
    // A lit pass would ask for the part's extra texture (a filing that does is never kept).
    uint8_t pendingFetch;
    uint8_t unused[3];
    // The model's query for the part when the view's query pass would use one.
    const GpuQuery* query;
};

// Every input of the filing shared by the model's parts.
struct ModelFilingCache::FrameInputs {
    struct Pass {
        const RenderPass* pass;
        uint32_t id;
        int32_t queryKind;
        uint32_t queryBucketMask;
        uint32_t unused;
    };
    const Model* model;
    float eye[4];
    Matrix44 view;
    Matrix44 projection;
    unsigned char frustum[sizeof(Frustum)];
    uint32_t viewMask;
    uint32_t passCount;
    Pass passes[kMaxPasses];
    ShaderEffectSet effects;
    const void* services[5];
    uint32_t servicesHdrScale;
    uint32_t hdrScaleView;
    float queryDistance;
    float sunShadowDistance;
    float pointShadowDistance;
    float fogDistance;
    uint32_t volumetricAllowed;
    uint32_t extraTextureFlags;
    const TextureManager* extraTextures;
    uint32_t sortModes[RenderItemLists::kPassRows * RenderItemLists::kBucketsPerRow];
    ModelDrawParams drawParams;
    BoundingBox modelBounds;
    float highlightValue;
    float highlightMode;
    const GpuQuerySet* queries;
    uint64_t queryGeneration;
    uint64_t queryCount;
    uint64_t queryType;
    uint64_t partCount;
    uint64_t hasHidden;
    const void* hiddenData;
    uint64_t hiddenSize;
    const void* instancesData;
    uint64_t instancesSize;
    uint64_t pointLightGrid;
};

struct ModelFilingCache::PartRecord {
    PartInputs inputs;
    uint32_t entryCount = 0;
    // Bit n: the kept entries file pass n, whose slot the filing prepared.
    uint32_t preparedPasses = 0;
    // Every kept entry holds the first entry's item (the passes shared it).
    bool oneItem = false;
    // The last filing left the part's state as it found it, and every entry was kept.
    bool keepable = false;
    // The part was not left out (the model's resource check follows a filed part).
    bool filed = false;
};

static_assert(std::is_trivially_copyable_v<ModelFilingCache::PartInputs>);
static_assert(std::is_trivially_copyable_v<ModelFilingCache::FrameInputs>);
static_assert(std::is_trivially_copyable_v<ModelFilingCache::Slot>);
static_assert(sizeof(ModelFilingCache::Slot) == 40, "slots are compared byte for byte");
static_assert(sizeof(ModelFilingCache::PartInputs) == 128, "part inputs are compared byte for byte");

ModelFilingCache::ModelFilingCache() = default;

ModelFilingCache::~ModelFilingCache()
{
    Clear();
}

void ModelFilingCache::ReleaseEntries(size_t part)
{
    PartRecord& record = m_parts[part];
    Entry* entries = m_entries.data() + part * m_entriesPerPart;
    for (uint32_t i = 0; i < record.entryCount; ++i)
        entries[i].item->Release();
    record.entryCount = 0;
    record.keepable = false;
}

void ModelFilingCache::Clear()
{
    for (size_t i = 0; i < m_parts.size(); ++i)
        ReleaseEntries(i);
    m_parts.clear();
    m_slots.clear();
    m_entries.clear();
    m_frameValid = false;
    m_frameChanged = false;
    m_keptParts = 0;
    m_rebuiltParts = 0;
}

namespace {

// What the part captures read of the view, found once per frame.
struct FilingPasses {
    uint32_t ids[ModelFilingCache::kMaxPasses] {};
    size_t count = 0;
    bool lit = false;
    bool queries = false;
};

// Whether two blocks of `size` bytes (a multiple of 8) are equal, sixteen bytes at a time; inline,
// where a library call would cost more than the comparison of a few lines.
[[gnu::always_inline]] inline bool SameBytes(const void* a, const void* b, size_t size)
{
    const auto* x = static_cast<const unsigned char*>(a);
    const auto* y = static_cast<const unsigned char*>(b);
    __m128i differ = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 16 <= size; i += 16)
        differ = _mm_or_si128(differ, _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i)),
                                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(y + i))));
    if (i < size)
        differ = _mm_or_si128(differ, _mm_xor_si128(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(x + i)),
                                                    _mm_loadl_epi64(reinterpret_cast<const __m128i*>(y + i))));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(differ, _mm_setzero_si128())) == 0xFFFF;
}

// What a part's filing reads of one pass slot (nothing of a pass without one).
[[gnu::always_inline]] inline ModelFilingCache::Slot SlotState(const MeshPart& part, uint32_t passId)
{
    if (passId >= PassStateTable::kPassCount)
        return ModelFilingCache::Slot {};
    const PassProgramSlot& live = part.renderData.passes[passId];
    return ModelFilingCache::Slot {live.allowed, live.active, live.entry};
}

// Whether the part's slots are as kept.
[[gnu::always_inline]] inline bool SlotsAsKept(const MeshPart& part, const FilingPasses& passes,
                                               const ModelFilingCache::Slot* kept)
{
    for (size_t k = 0; k < passes.count; ++k) {
        const ModelFilingCache::Slot live = SlotState(part, passes.ids[k]);
        if (!SameBytes(&live, &kept[k], sizeof live))
            return false;
    }
    return true;
}

void CaptureSlots(const MeshPart& part, const FilingPasses& passes, ModelFilingCache::Slot* slots)
{
    for (size_t k = 0; k < passes.count; ++k)
        slots[k] = SlotState(part, passes.ids[k]);
}

[[gnu::always_inline]] inline void CapturePart(const MeshPart& part, uint8_t partIndex, const Model& model,
                                               const FilingPasses& passes,
                                               const ModelSubmitSettings& settings, ModelFilingCache::PartInputs& in)
{
    std::memset(static_cast<void*>(&in), 0, sizeof in);
    in.part = &part;
    in.owner = part.owner;
    const MeshGeometry* geometry = part.geometry.Get();
    in.geometry = geometry;
    if (geometry != nullptr) {
        in.bounds = geometry->bounds;
        in.labels = geometry->labelMap.Size();
        in.indexLists = geometry->indexListCount;
    }
    in.flags = part.renderData.flags;
    in.passMask = part.renderData.passMask;
    in.renderFlags = part.renderFlags;
    const PartSubmitTraits& traits = part.submitTraits;
    in.shadowValue = traits.shadowValue;
    in.emissive[0] = traits.emissive[0];
    in.emissive[1] = traits.emissive[1];
    std::memcpy(in.levels, part.levelOfDetail, sizeof in.levels);
    in.firstLayer = traits.layers.IsEmpty() ? uint16_t(256) : traits.layers[0];
    in.alphaMode = uint8_t(part.renderData.alphaMode);
    in.textured = part.textureSet ? 1 : 0;
    if (traits.displayOverride.has_value()) {
        in.hasOverride = 1;
        in.overrideSeeThrough = traits.displayOverride->seeThrough;
        in.overrideMode = traits.displayOverride->mode;
    }
    in.visibility = uint8_t(traits.visibility);
    in.pendingFetch = passes.lit && settings.extraTextures != nullptr && part.surface.extraTextureId >= 0
                      && !part.surface.extraTexture;
    if (passes.queries) {
        const GpuQuerySet* set = model.occlusionQueries.Get();
        if (set != nullptr && partIndex < set->Queries().Size())
            in.query = set->Queries()[partIndex].Get();
    }
}

void CaptureFrame(const Model& model, const RenderItemLists& lists, const ModelSubmitSettings& settings,
                  const RenderView& view, const ShaderEffectSet& effects, const HiddenGroupList& hidden,
                  std::span<const Matrix44> instances, FilingPasses& passes, ModelFilingCache::FrameInputs& in)
{
    std::memset(static_cast<void*>(&in), 0, sizeof in);
    in.model = &model;
    in.eye[0] = view.camera.eye.x;
    in.eye[1] = view.camera.eye.y;
    in.eye[2] = view.camera.eye.z;
    in.view = view.camera.view;
    in.projection = view.camera.projection;
    std::memcpy(in.frustum, &view.frustum, sizeof in.frustum);
    in.viewMask = view.ViewMask();
    passes = FilingPasses {};
    for (const RenderPass* pass : view.Passes()) {
        ModelFilingCache::FrameInputs::Pass& kept = in.passes[in.passCount++];
        kept.pass = pass;
        kept.id = pass->Id();
        kept.queryKind = pass->queryKind;
        kept.queryBucketMask = pass->queryBucketMask;
        passes.ids[passes.count++] = kept.id;
        passes.lit = passes.lit || kept.id == 2 || kept.id == 4;
        passes.queries = passes.queries || (kept.id == 9 && kept.queryKind != 0);
    }
    in.effects = effects;
    const SortKeyServices& services = settings.services;
    in.services[0] = services.cache;
    in.services[1] = services.effectObjects;
    in.services[2] = services.modelLayout;
    in.services[3] = services.quadLayout;
    in.services[4] = services.particleLayout;
    in.servicesHdrScale = services.hdrScaleView;
    in.hdrScaleView = settings.hdrScaleView;
    in.queryDistance = settings.queryDistance;
    in.sunShadowDistance = settings.sunShadowDistance;
    in.pointShadowDistance = settings.pointShadowDistance;
    in.fogDistance = settings.fogDistance;
    in.volumetricAllowed = settings.volumetricAllowed;
    in.extraTextureFlags = settings.extraTextureFlags;
    in.extraTextures = settings.extraTextures;
    for (uint32_t p = 0; p < RenderItemLists::kPassRows; ++p)
        for (uint32_t b = 0; b < RenderItemLists::kBucketsPerRow; ++b)
            in.sortModes[p * RenderItemLists::kBucketsPerRow + b] = lists.Bucket(p, b).sortMode;
    in.drawParams = model.drawParams;
    in.modelBounds = model.bounds;
    in.highlightValue = model.highlightPassValue;
    in.highlightMode = model.highlightPassMode;
    if (const GpuQuerySet* set = model.occlusionQueries.Get()) {
        in.queries = set;
        in.queryGeneration = set->Generation();
        in.queryCount = set->Queries().Size();
        in.queryType = set->type;
    }
    in.partCount = model.meshParts.Size();
    in.hasHidden = hidden.has_value();
    if (hidden.has_value()) {
        in.hiddenData = hidden->data();
        in.hiddenSize = hidden->size();
    }
    in.instancesData = instances.data();
    in.instancesSize = instances.size();
    // The lit passes ask about the square under the model; the answer is kept with the rest.
    if (passes.lit && effects.Has(kEffectPointLighting))
        in.pointLightGrid = 1 + uint64_t(HasPointLightGridAt(model.drawParams.modelMatrix[12],
                                                             model.drawParams.modelMatrix[14]));
}

// Whether preparing each slot the part's kept entries were keyed from would leave it as it is
// (its program held for its active set, ready, with no link to poll).
bool PreparedSlotsSettled(const MeshPart& part, uint32_t preparedPasses)
{
    for (uint32_t p = 0; p < PassStateTable::kPassCount; ++p) {
        if ((preparedPasses & (1u << p)) == 0)
            continue;
        const PassProgramSlot& slot = part.renderData.passes[p];
        if (slot.entry == nullptr || !(slot.preparedFor == slot.active) || slot.entry->ready == 0
            || slot.entry->program.ProgramState() == ShaderProgram::kLinkPending)
            return false;
    }
    return true;
}

// Files the kept entries again, each holding its item once more; nothing when an item's count
// would pass its limit (the part is then filed anew).
bool RefileKept(RenderItemLists& lists, const ModelFilingCache::Entry* entries, uint32_t count, bool oneItem)
{
    if (count == 0)
        return true;
    if (oneItem) {
        if (!entries[0].item->Hold(count))
            return false;
    } else {
        for (uint32_t i = 0; i < count; ++i) {
            if (!entries[i].item->Hold()) {
                // The kept filing still holds each of these, so none goes back here.
                for (uint32_t j = 0; j < i; ++j)
                    entries[j].item->Release();
                return false;
            }
        }
    }
    for (uint32_t i = 0; i < count; ++i)
        lists.AddTakenAt(entries[i].cell, entries[i].key, entries[i].item, nullptr);
    return true;
}

} // namespace

struct ModelFilingAccess {
    static void Submit(Model& model, RenderItemLists& lists, const ModelSubmitSettings& settings,
                       const RenderView& view, const ShaderEffectSet& effects, ModelFilingCache& cache,
                       const HiddenGroupList& hidden, std::span<const Matrix44> instances);
};

void ModelFilingAccess::Submit(Model& model, RenderItemLists& lists, const ModelSubmitSettings& settings,
                               const RenderView& view, const ShaderEffectSet& effects, ModelFilingCache& cache,
                               const HiddenGroupList& hidden, std::span<const Matrix44> instances)
{
    using Entry = ModelFilingCache::Entry;
    using Slot = ModelFilingCache::Slot;
    SubmitQuadParts(model, lists, settings, view, effects, hidden, instances);
    RefreshQueries(model);
    cache.m_keptParts = 0;
    cache.m_rebuiltParts = 0;
    const size_t partCount = model.meshParts.Size();
    if (partCount == 0 || view.Passes().Size() > ModelFilingCache::kMaxPasses) {
        cache.Clear();
        FileMeshParts(model, lists, settings, view, effects, hidden, instances);
        cache.m_rebuiltParts = partCount;
        return;
    }
    if (!cache.m_frame)
        cache.m_frame = std::make_unique<ModelFilingCache::FrameInputs>();
    FilingPasses passes;
    ModelFilingCache::FrameInputs frame;
    CaptureFrame(model, lists, settings, view, effects, hidden, instances, passes, frame);
    if (!cache.m_frameValid || std::memcmp(&frame, cache.m_frame.get(), sizeof frame) != 0) {
        const bool changing = cache.m_frameChanged;
        cache.Clear();
        std::memcpy(cache.m_frame.get(), &frame, sizeof frame);
        cache.m_frameValid = true;
        cache.m_frameChanged = true;
        if (changing) {
            // The inputs of every part changed in the last frame too (a moving camera, say): what
            // would be kept now is likely of no use next frame, so nothing is. Keeping starts
            // again with the first frame that repeats its last one.
            FileMeshParts(model, lists, settings, view, effects, hidden, instances);
            cache.m_rebuiltParts = partCount;
            return;
        }
    } else {
        cache.m_frameChanged = false;
    }
    if (cache.m_parts.empty()) {
        cache.m_slotsPerPart = passes.count;
        size_t entriesPerPart = 0;
        for (size_t k = 0; k < passes.count; ++k)
            entriesPerPart += passes.ids[k] == 8 ? 2 : 1;
        cache.m_entriesPerPart = entriesPerPart;
        cache.m_parts.resize(partCount);
        cache.m_slots.resize(partCount * passes.count);
        cache.m_entries.resize(partCount * entriesPerPart);
    }
    const bool prepares = settings.services.cache != nullptr && settings.services.modelLayout != nullptr;
    const size_t slotsPerPart = cache.m_slotsPerPart;
    const size_t entriesPerPart = cache.m_entriesPerPart;
    bool partFiled = false;
    ModelFilingCache::PartInputs before;
    ModelFilingCache::PartInputs after;
    Slot slotsBefore[ModelFilingCache::kMaxPasses];
    Slot slotsAfter[ModelFilingCache::kMaxPasses];
    for (size_t i = 0; i < partCount; ++i) {
        MeshPart& part = *model.meshParts[i];
        const uint8_t partIndex = uint8_t(i);
        if (i + kPrefetchDistance < partCount)
            PrefetchPartBody(*model.meshParts[i + kPrefetchDistance], view);
        if (i + 1 < partCount)
            PrefetchPartGeometry(*model.meshParts[i + 1]);
        // The item of a part ahead, which its kept entries would file again (null when it has
        // none kept: the entries past its count may name released items, never read).
        if (i + kPrefetchDistance < partCount && cache.m_parts[i + kPrefetchDistance].entryCount != 0)
            __builtin_prefetch(cache.m_entries[(i + kPrefetchDistance) * entriesPerPart].item, 1);
        ModelFilingCache::PartRecord& record = cache.m_parts[i];
        Slot* keptSlots = cache.m_slots.data() + i * slotsPerPart;
        Entry* keptEntries = cache.m_entries.data() + i * entriesPerPart;
        if (record.keepable) {
            CapturePart(part, partIndex, model, passes, settings, before);
            if (SameBytes(&before, &record.inputs, sizeof before) && SlotsAsKept(part, passes, keptSlots)
                && (!prepares || PreparedSlotsSettled(part, record.preparedPasses))
                && RefileKept(lists, keptEntries, record.entryCount, record.oneItem)) {
                partFiled = partFiled || record.filed;
                ++cache.m_keptParts;
                continue;
            }
        }
        // The filing writes nothing of the part but its levels, its slots and its extra texture
        // (a fetch leaves the filing unkept): those, as found, decide whether it can be kept.
        int32_t levelsBefore[3];
        std::memcpy(levelsBefore, part.levelOfDetail, sizeof levelsBefore);
        CaptureSlots(part, passes, slotsBefore);
        cache.ReleaseEntries(i);
        ++cache.m_rebuiltParts;
        record.filed = !PartLeftOut(part, view, effects);
        bool full = false;
        record.entryCount = 0;
        if (record.filed) {
            record.entryCount = FileMeshPartPasses(part, lists, settings, view, effects, partIndex, false, hidden,
                                                   instances, keptEntries, uint32_t(entriesPerPart), &full);
            partFiled = true;
        }
        record.preparedPasses = 0;
        record.oneItem = true;
        for (uint32_t e = 0; e < record.entryCount; ++e) {
            record.preparedPasses |= 1u << (keptEntries[e].cell / RenderItemLists::kBucketsPerRow);
            record.oneItem = record.oneItem && keptEntries[e].item == keptEntries[0].item;
        }
        CapturePart(part, partIndex, model, passes, settings, after);
        CaptureSlots(part, passes, slotsAfter);
        std::memcpy(&record.inputs, &after, sizeof after);
        std::memcpy(keptSlots, slotsAfter, slotsPerPart * sizeof(Slot));
        static_assert(sizeof levelsBefore == sizeof after.levels);
        record.keepable = !full && after.pendingFetch == 0
                          && std::memcmp(levelsBefore, after.levels, sizeof levelsBefore) == 0
                          && SameBytes(slotsBefore, slotsAfter, slotsPerPart * sizeof(Slot));
    }
    if (partFiled && !view.Passes().IsEmpty())
        (void)model.AreResourcesReady();
}

void SubmitModelToRenderLists(Model& model, RenderItemLists& lists, const ModelSubmitSettings& settings,
                              const RenderView& view, const ShaderEffectSet& effects, ModelFilingCache& cache,
                              const HiddenGroupList& hidden, std::span<const Matrix44> instances)
{
    ModelFilingAccess::Submit(model, lists, settings, view, effects, cache, hidden, instances);
}

ModelSubmission::ModelSubmission(SharedPtr<Model> submitted) : model(std::move(submitted))
{
    SyncState();
}

void ModelSubmission::SyncState()
{
    state = model ? int32_t(model->state) : 0;
}

const ModelFilingCache* ModelSubmission::KeptFiling(const RenderView& view) const
{
    for (const ViewFiling& filing : m_filings)
        if (filing.view == &view)
            return &filing.cache;
    return nullptr;
}

void ModelSubmission::SubmitToRenderLists(RenderItemLists& lists, Renderer*, const RenderView& view,
                                          const ShaderEffectSet& effects, const void*)
{
    if (!model)
        return;
    for (ViewFiling& filing : m_filings) {
        if (filing.view == &view) {
            SubmitModelToRenderLists(*model, lists, settings, view, effects, filing.cache);
            return;
        }
    }
    // A view not seen last time takes the place of the one seen longest ago, and is filed
    // without keeping: when more views than are kept take turns, each would otherwise keep a
    // filing only to have it replaced before its next frame.
    ViewFiling& oldest = m_filings[m_nextFiling];
    m_nextFiling = (m_nextFiling + 1) % kKeptViews;
    oldest.view = &view;
    oldest.cache.Clear();
    SubmitModelToRenderLists(*model, lists, settings, view, effects);
}

} // namespace hvn
