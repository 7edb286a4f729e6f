/*
 * Turns one terrain mesh into render items, one for each pass of the view that accepts it. The
 * entry points converge on SubmitGroups, which computes the matrix, world box and nearest depth
 * once and then walks the view's passes; SubmitWater goes its own way through a water surface.
 * Within a pass the order is fixed: settle the slot's allowed effects, compute the active ones,
 * prepare the program, then build the key, which reads the program id. The slots live in the mesh,
 * so changes to their effects and programs outlast the call, as does a cleared shadow flag.
 */
#include "renderer/terrain/TerrainSubmission.h"

#include "core/HeapShared.h"
#include "core/OrientedBox.h"
#include "models/terrain/TerrainMesh.h"
#include "renderer/passes/RenderItemLists.h"
#include "renderer/passes/RenderPass.h"
#include "renderer/sceneview/RenderView.h"
#include "renderer/terrain/TerrainRenderItem.h"
#include "renderer/water/WaterSurfaceHolder.h"
#include "shaders/ProgramKind.h"
#include "shaders/ShaderEffectId.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace hvn {

namespace {

// Used by every pass filed here except map pass 5, which leaves out kNeverBlock.
constexpr uint8_t kTerrainBothCompileFlags = PassProgramSlot::kCompileParallel | PassProgramSlot::kNeverBlock;
constexpr uint8_t kTerrainKeyLayer = 0;

// Writes the bit both ways, because a slot's allowed set persists between submissions and would
// otherwise keep the previous view's choice.
void AssignTerrainEffect(ShaderEffectSet& set, size_t id, bool on)
{
    if (on)
        set.Set(id);
    else
        set.Clear(id);
}

void PrepareSlot(PassProgramSlot& slot, const SortKeyServices& services, ProgramKind kind,
                 const VertexAttributeSet& layout, int32_t passTag, uint8_t compileFlags)
{
    // Without a cache the slot keeps the program it already holds, and the key built afterwards
    // carries that one.
    if (services.cache == nullptr)
        return;
    slot.Prepare(services.effectObjects, *services.cache, uint32_t(kind), layout, passTag, compileFlags);
}

// A mesh without a matrix gets the default Matrix44, the identity. When there is one, it must
// point to as many floats as the matrix holds, since the copy is by size alone.
Matrix44 MeshMatrix(const TerrainMesh& mesh)
{
    Matrix44 matrix;
    if (mesh.draw.modelMatrix != nullptr)
        std::memcpy(matrix.m, mesh.draw.modelMatrix, sizeof matrix.m);
    return matrix;
}

// Converts the mesh's min/max bounds to centre and half extents, then moves the box to world
// space. A side from 20 to 100 gives centre 60 and half extent 40.
OrientedBox WorldBox(const TerrainMesh& mesh, const Matrix44& model)
{
    OrientedBox box;
    for (int i = 0; i < 3; ++i) {
        const float centre = (mesh.boundsMin[size_t(i)] + mesh.boundsMax[size_t(i)]) * 0.5f;
        const float half = (mesh.boundsMax[size_t(i)] - mesh.boundsMin[size_t(i)]) * 0.5f;
        (&box.centre.x)[i] = centre;
        (&box.halfExtents.x)[i] = half;
    }
    box.centre.w = 1.0f;
    box.halfExtents.w = 0.0f;
    OrientedBox::Transform(box, model);
    return box;
}

// The nearest view-space depth of the box's eight corners, none below 0.
float NearestDepth(const OrientedBox& box, const Matrix44& view)
{
    // Starts at infinity so that the first corner always replaces it.
    float nearest = std::numeric_limits<float>::infinity();
    // The three low bits of the counter choose the side on x, y and z: corner 5 (binary 101) is
    // +x, -y, +z.
    for (int corner = 0; corner < 8; ++corner) {
        const float sx = (corner & 1) != 0 ? 1.0f : -1.0f;
        const float sy = (corner & 2) != 0 ? 1.0f : -1.0f;
        const float sz = (corner & 4) != 0 ? 1.0f : -1.0f;
        const float hx = box.halfExtents.x * sx;
        const float hy = box.halfExtents.y * sy;
        const float hz = box.halfExtents.z * sz;
        const float x = box.centre.x + hx * box.axisX.x + hy * box.axisY.x + hz * box.axisZ.x;
        const float y = box.centre.y + hx * box.axisX.y + hy * box.axisY.y + hz * box.axisZ.y;
        const float z = box.centre.z + hx * box.axisX.z + hy * box.axisY.z + hz * box.axisZ.z;
        // Only the view matrix's third row is needed, as x and y in view space don't affect depth.
        // Corners behind the camera count as 0, so a box with corner depths from -30 to 50 gets
        // depth 0.
        const float depth = std::max(0.0f, x * view.m[2] + y * view.m[6] + z * view.m[10] + view.m[14]);
        nearest = std::min(nearest, depth);
    }
    return nearest;
}

} // namespace

// Compares squares and so needs no root. Touching spheres overlap: radii 3 and 2 at distance 5
// give 25 >= 25.
bool LightSphereOverlaps(const std::array<float, 4>& light, const Vector4f& centre, float radius)
{
    const float dx = light[0] - centre.x;
    const float dy = light[1] - centre.y;
    const float dz = light[2] - centre.z;
    const float reach = light[3] + radius;
    return reach * reach >= dx * dx + dy * dy + dz * dz;
}

// The level is ignored because the mesh carries its own levelIndex, which the shadow pass reads.
void TerrainMeshSubmitter::SubmitLevel(TerrainMesh& mesh, int32_t /*level*/, std::span<const uint8_t> groups)
{
    SubmitGroups(mesh, groups);
}

void TerrainMeshSubmitter::SubmitWater(const TerrainWaterMeshData& mesh, SharedPtr<SquareWaterDrawable>& drawable,
                                       const float* modelMatrix)
{
    if (!drawable) {
        drawable = MakeHeapShared<WaterSurfaceHolder>(WaterSurfaceHolder::SurfaceOfTerrainWater(mesh, modelMatrix));
    }
    // The cast is unchecked: a drawable passed in from an earlier call must be a
    // WaterSurfaceHolder.
    auto* holder = static_cast<WaterSurfaceHolder*>(drawable.Get());
    WaterSurface* surface = holder->Surface();
    // A holder without a surface files nothing. It stays in the caller's drawable, so later calls
    // end here too and don't try to build the surface again.
    if (surface == nullptr)
        return;
    // Assigned on every call, since a drawable made earlier would otherwise keep the matrix of its
    // previous submission.
    surface->modelMatrix = modelMatrix;
    surface->Submit(m_lists, m_view, m_effects, m_settings.services, m_settings.reflectionWeight);
}

void TerrainMeshSubmitter::SubmitToRenderLists(TerrainMesh& mesh)
{
    // Either buffer alone is enough to go on. SubmitGroups repeats neither this check nor the mask
    // check, so callers that go to it directly skip both.
    if (mesh.vertexBuffer.Size() == 0 && mesh.extrasBuffer.Size() == 0)
        return;
    if ((m_view.ViewMask() & mesh.renderPart.passMask) == 0)
        return;
    SubmitGroups(mesh, {});
}

void TerrainMeshSubmitter::SubmitGroups(TerrainMesh& mesh, std::span<const uint8_t> groups)
{
    const Matrix44 model = MeshMatrix(mesh);
    const OrientedBox box = WorldBox(mesh, model);
    const float depth = NearestDepth(box, m_view.camera.view);
    const float transitionValue = mesh.draw.transition != nullptr ? *mesh.draw.transition : 0.0f;
    // Only a negative value counts as a transition, and only while the view has the effect. It
    // moves passes 2, 3, 4 and 9 to the transition bucket, but changes the category in the colour
    // and lit passes alone; shadow and map stay in bucket 0.
    const bool transitioning = transitionValue < 0.0f && m_effects.Has(kEffectTransitions);
    const uint32_t sharedBucket = transitioning ? kTransitionBucket : 0;
    const uint8_t litCategory = transitioning ? kTransitionCategory : kTerrainCategory;
    const bool atlas = mesh.draw.atlas && m_effects.Has(kEffectTextureAlbedoGlobal);
    const bool viewportMap = mesh.draw.viewportMapId != -1;
    const VertexAttributeSet& fullFormat = TerrainVertexFormat();
    const VertexAttributeSet& positionFormat = TerrainExtrasFormat();
    const SortKeyServices& services = m_settings.services;
    const float heightExtent = mesh.boundsMax[1] - mesh.boundsMin[1];

    // The item's reference is taken before the move empties the pointer. The list owns the item
    // from then on, and the returned reference lets a pass still adjust it.
    auto add = [&](uint32_t passId, uint32_t bucket, RenderSortKey key, const VertexLayout* layout) -> TerrainRenderItem& {
        RenderItemPtr item = TerrainRenderItem::Create(&mesh, groups, box, depth, layout);
        auto& terrainItem = static_cast<TerrainRenderItem&>(*item);
        m_lists.Add(key, std::move(item), nullptr, bucket, passId);
        return terrainItem;
    };
    // Call this only after PrepareSlot: it reads the slot's program id, and an earlier call would
    // sort the item by the old program.
    auto key = [&](uint32_t passId, uint32_t bucket, uint8_t category, const PassProgramSlot& slot) {
        return PackRenderSortKey(m_lists.Bucket(passId, bucket).sortMode, category, slot.ProgramId(), kTerrainKeyLayer,
                                 depth);
    };

    for (const RenderPass* pass : m_view.Passes()) {
        const uint32_t passId = pass->Id();
        // Guards the index into the mesh's pass slots.
        if (passId >= PassStateTable::kPassCount)
            continue;
        PassProgramSlot& slot = mesh.renderPart.passes[passId];
        switch (passId) {
        case 0: {
            // Flat level-0 ground loses its shadow flag for good as far as this class goes, as
            // nothing here sets it again. Heights from 100 to 1900 span 1800, below 1850, so the
            // flag is cleared. Other levels skip the test and depend on the flag alone.
            if (mesh.levelIndex == 0 && heightExtent < kShadowHeightThreshold) {
                mesh.draw.state.fetch_and(~TerrainDrawInputs::kCastsShadows, std::memory_order_relaxed);
                break;
            }
            if ((mesh.draw.state.load(std::memory_order_relaxed) & TerrainDrawInputs::kCastsShadows) == 0)
                break;
            slot.ComputeActive(m_effects);
            PrepareSlot(slot, services, ProgramKind::ShadowDepth, positionFormat, 0, kTerrainBothCompileFlags);
            // Shadows need positions only, hence the extras array together with the position
            // format; the two must match.
            add(0, 0, key(0, 0, kTerrainCategory, slot), &mesh.extrasArray);
            break;
        }
        case 2: {
            AssignTerrainEffect(slot.allowed, kEffectSunlightDirectLighting, m_effects.Has(kEffectSunlightDirectLighting));
            AssignTerrainEffect(slot.allowed, kEffectTextureAtlas, atlas);
            AssignTerrainEffect(slot.allowed, kEffectViewportmap, viewportMap);
            slot.ComputeActive(m_effects);
            PrepareSlot(slot, services, ProgramKind::Terrain, fullFormat, 2, kTerrainBothCompileFlags);
            add(2, sharedBucket, key(2, sharedBucket, litCategory, slot), &mesh.vertexArray);
            break;
        }
        case 3:
        case 9: {
            // The query pass shares the depth pass's code but is filed only for meshes that ask
            // for it.
            if (passId == 9 && !mesh.draw.queryPass)
                break;
            AssignTerrainEffect(slot.allowed, kEffectTextureAtlas, atlas);
            slot.ComputeActive(m_effects);
            PrepareSlot(slot, services, ProgramKind::TerrainNormal, fullFormat, int32_t(passId), kTerrainBothCompileFlags);
            add(passId, sharedBucket, key(passId, sharedBucket, kTerrainCategory, slot), &mesh.vertexArray);
            break;
        }
        case 4: {
            ShaderEffectSet& allowed = slot.allowed;
            AssignTerrainEffect(allowed, kEffectTextureAtlas, atlas);
            AssignTerrainEffect(allowed, kEffectViewportmap, viewportMap);
            // With sunlight off both bits are cleared, and with both effects on both are set. With
            // sunlight on but scattering off, the scattering bit keeps its value and only sunlight
            // is set.
            if (!m_effects.Has(kEffectSunlightDirectLighting)) {
                allowed.Clear(kEffectSunlightDirectLighting);
                allowed.Clear(kEffectLightScattering);
            } else if (m_effects.Has(kEffectLightScattering)) {
                allowed.Set(kEffectSunlightDirectLighting);
                allowed.Set(kEffectLightScattering);
            } else {
                allowed.Set(kEffectSunlightDirectLighting);
            }
            if (m_effects.Has(kEffectPointLighting)) {
                bool lit = false;
                // Lights are looked up by the model matrix's x and z translation, so a mesh
                // without a matrix asks at 0, 0. Without a lookup function the mesh counts as
                // unlit.
                if (m_settings.pointLightsAt != nullptr) {
                    const Vector4f& h = box.halfExtents;
                    // Radius of the sphere around the whole box: half extents 3, 4 and 12 give 13.
                    // It can reach lights that miss the box itself, but not the other way round.
                    const float radius = std::sqrt(h.x * h.x + h.y * h.y + h.z * h.z);
                    for (const std::array<float, 4>& light : m_settings.pointLightsAt(model.m[12], model.m[14]))
                        lit = lit || LightSphereOverlaps(light, box.centre, radius);
                }
                AssignTerrainEffect(allowed, kEffectPointLighting, lit);
            }
            // The depth is that of the nearest corner, so a mesh partly within reach still gets
            // shadows. With a distance of 100, a mesh at 80 takes them and one at 120 loses both
            // bits. The default distance, infinity, admits every finite depth.
            if (m_effects.Has(kEffectSunlightShadows) && depth < m_settings.sunShadowDistance) {
                allowed.Set(kEffectSunlightShadows);
                // A transitioning mesh keeps sunlight shadows but not the deferred kind.
                AssignTerrainEffect(allowed, kEffectDeferredShadows, m_effects.Has(kEffectDeferredShadows) && !transitioning);
            } else {
                allowed.Clear(kEffectSunlightShadows);
                allowed.Clear(kEffectDeferredShadows);
            }
            AssignTerrainEffect(allowed, kEffectPointLightShadows,
                   m_effects.Has(kEffectPointLighting) && m_effects.Has(kEffectPointLightShadows)
                       && depth < m_settings.pointShadowDistance);
            slot.ComputeActive(m_effects);
            // Must follow ComputeActive and precede PrepareSlot. Clearing the active bit rather
            // than the allowed one limits the change to this submission.
            if (!m_settings.hdrScaleView)
                slot.active.Clear(kEffectHdrScale);
            PrepareSlot(slot, services, ProgramKind::Terrain, fullFormat, 4, kTerrainBothCompileFlags);
            add(4, sharedBucket, key(4, sharedBucket, litCategory, slot), &mesh.vertexArray);
            break;
        }
        case 5: {
            AssignTerrainEffect(slot.allowed, kEffectSunlightDirectLighting, m_effects.Has(kEffectSunlightDirectLighting));
            AssignTerrainEffect(slot.allowed, kEffectTextureAtlas, atlas);
            slot.ComputeActive(m_effects);
            PrepareSlot(slot, services, ProgramKind::Terrain, fullFormat, 5, PassProgramSlot::kCompileParallel);
            TerrainRenderItem& item = add(5, 0, key(5, 0, kTerrainCategory, slot), &mesh.vertexArray);
            // Raises only the item's own matrix, so the other passes draw the ground where it
            // lies: height 20 becomes 120 here. The sort key and depth were computed before the
            // lift and don't include it.
            item.modelMatrix.m[13] += kMapPassLift;
            break;
        }
        default:
            break;
        }
    }
}

} // namespace hvn
