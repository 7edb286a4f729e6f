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
#include "shaders/ProgramKind.h"
#include "shaders/ShaderEffectId.h"
#include "textures/TextureManager.h"
#include "textures/TextureSource.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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
};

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
        lists.AddTaken(key, facts.sharedItem, nullptr, bucket, passId);
        return;
    }
    RenderItem* item = MeshItem(meshPart, facts, level, facts.distances.clampedNearDepth, facts.volume).release();
    // The lists release a refused item at once: only an item they keep can be shared.
    if (facts.sharedItem == nullptr && passBit != 0 && passId < RenderItemLists::kPassRows
        && bucket < RenderItemLists::kBucketsPerRow) {
        facts.sharedItem = static_cast<MeshPartRenderItem*>(item);
        facts.sharedPasses = passBit;
    }
    lists.AddTaken(key, item, nullptr, bucket, passId);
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

void SubmitHighlightPass(MeshPart& part, const PartFacts& facts, RenderItemLists& lists,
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
        lists.Add(key, std::move(item), nullptr, buckets[i], 8);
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
    lists.Add(key, std::move(item), nullptr, bucket, 9);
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
[[gnu::flatten]] void FileMeshPartPasses(MeshPart& part, RenderItemLists& lists, const ModelSubmitSettings& settings,
                        const RenderView& view, const ShaderEffectSet& effects, uint8_t partIndex, bool checkEachPass,
                        const HiddenGroupList& hidden, std::span<const Matrix44> instances)
{
    Model& model = *part.owner;
    const PartSubmitTraits& traits = part.submitTraits;
    PartFacts facts;
    facts.hidden = hidden;
    facts.instances = instances;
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
}

} // namespace

void SubmitMeshPartPasses(MeshPart& part, RenderItemLists& lists, const ModelSubmitSettings& settings,
                          const RenderView& view, const ShaderEffectSet& effects, uint8_t partIndex,
                          std::span<const Matrix44> instances)
{
    FileMeshPartPasses(part, lists, settings, view, effects, partIndex, true, std::nullopt, instances);
}

void SubmitModelToRenderLists(Model& model, RenderItemLists& lists, const ModelSubmitSettings& settings,
                              const RenderView& view, const ShaderEffectSet& effects, const HiddenGroupList& hidden,
                              std::span<const Matrix44> instances)
{
    SubmitQuadParts(model, lists, settings, view, effects, hidden, instances);
    RefreshQueries(model);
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
        if ((part.renderData.passMask & view.ViewMask()) == 0 || (part.renderData.flags & kHiddenFlag) != 0)
            continue;
        const bool globalAlbedo = effects.Has(kEffectTextureAlbedoGlobal);
        const PartVisibilityRule rule = part.submitTraits.visibility;
        if ((rule == PartVisibilityRule::WithoutGlobalAlbedo && globalAlbedo)
            || (rule == PartVisibilityRule::WithGlobalAlbedo && !globalAlbedo))
            continue;
        FileMeshPartPasses(part, lists, settings, view, effects, partIndex, false, hidden, instances);
        partFiled = true;
    }
    if (partFiled && !view.Passes().IsEmpty())
        (void)model.AreResourcesReady();
}

ModelSubmission::ModelSubmission(SharedPtr<Model> submitted) : model(std::move(submitted))
{
    SyncState();
}

void ModelSubmission::SyncState()
{
    state = model ? int32_t(model->state) : 0;
}

void ModelSubmission::SubmitToRenderLists(RenderItemLists& lists, Renderer*, const RenderView& view,
                                          const ShaderEffectSet& effects, const void*)
{
    if (model)
        SubmitModelToRenderLists(*model, lists, settings, view, effects);
}

} // namespace hvn
