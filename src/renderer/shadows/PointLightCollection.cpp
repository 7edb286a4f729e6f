// Which point lights a view sees this frame, and which of them may cast a shadow.
#include "renderer/shadows/PointLightCollection.h"

#include "scene/MapSquare.h"
#include "scene/PointLight.h"
#include "scene/Scene.h"
#include "scene/SceneNode.h"
#include "scene/square/SquareLightSpheres.h"

#include <algorithm>
#include <cmath>

namespace hvn {
namespace {

// Either flag can veto: the entity's own and the one in its record must both be non-zero.
bool CastsShadow(const PointLightEntity& light)
{
    return light.castsShadow != 0 && light.record.castsShadow != 0;
}

// One light of a square's list: its sphere joins the record when its box is in the view, and a
// sphere the view sees marks the light seen and may offer it.
void GatherSquareLight(const SharedPtr<PointLightEntity>& light, const Frustum& frustum,
                       const PointLightCandidateView& view, SquareLightRecord& record, PointLightCandidateSink& sink,
                       PointLightCollectionCounts& counts)
{
    SceneNode* node = light ? light->Node() : nullptr;
    if (node == nullptr || !Frustum::TestBox(frustum, node->GetWorldBounds()))
        return;
    const Vector3f centre = node->GetWorldPosition();
    // The w component carries the radius, which the sphere test, the candidate key and the sink
    // all read from here.
    const Vector4f sphere {centre.x, centre.y, centre.z, float(uint32_t(light->record.radius))};
    // Stored before the sphere test, so the record can hold a sphere that lies outside the frustum
    // while its node's box touches it; counts.spheres can therefore exceed counts.lightsSeen.
    record.spheres.push_back(sphere);
    ++counts.spheres;
    if (Frustum::TestSphere(frustum, sphere) == Containment::Outside)
        return;
    light->SetFrameMark(true);
    ++counts.lightsSeen;
    if (!CastsShadow(*light))
        return;
    uint64_t key = 0;
    // A light refused a key stays marked as seen; it is only not offered for a shadow.
    if (!PointLightCandidateKey(view, centre, sphere.w, key))
        return;
    sink.Offer(light, sphere, key);
    ++counts.candidates;
}

int32_t SquareOf(float coordinate)
{
    // Rounds down rather than toward zero: half a square below the origin gives -1, where a plain
    // cast would give 0 and merge the squares on both sides of the origin.
    return int32_t(std::floor(coordinate / float(MapSquare::kSquareSize)));
}

} // namespace

// Walks the squares around the camera, rewrites the light spheres of those in view and offers
// their shadow casters to the sink. The counts come back with `ran` unset when the camera is
// unusable or too far from the grid.
PointLightCollectionCounts PointLightCollection::CollectScene(const Scene& scene, const Frustum& mainFrustum,
                                                              const PointLightCandidateView& view,
                                                              SquareLightSpheres& spheres, PointLightCandidateSink& sink)
{
    PointLightCollectionCounts counts;
    const auto& rows = scene.Rows();
    // An empty grid has no rows[0] to measure, and a NaN would pass through the clamp below into
    // an integer cast.
    if (rows.empty() || !std::isfinite(view.camera.x) || !std::isfinite(view.camera.z))
        return counts;
    const int64_t rowCount = int64_t(rows.size());
    const int64_t columnCount = int64_t(rows[0].size());
    // In 64 bits: a camera far off the grid must not wrap around into it.
    const int64_t sx = int64_t(SquareOf(std::clamp(view.camera.x, -1e12f, 1e12f))) - scene.MinSquareX();
    const int64_t sz = int64_t(SquareOf(std::clamp(view.camera.z, -1e12f, 1e12f))) - scene.MinSquareZ();
    // Passes only if some square within two of the camera can exist. With 10 rows, sx may run from
    // -2, which reaches row 0, to 11, which reaches row 9.
    if (!(sx > -3 && sx <= rowCount + 1 && sz > -3 && sz <= columnCount + 1))
        return counts;
    counts.ran = true;
    // At most five by five squares, cut at the grid's edges: with 10 rows and sx = 1, x runs from
    // 0 to 3.
    for (int64_t x = std::max<int64_t>(sx - 2, 0); x <= std::min<int64_t>(sx + 2, rowCount - 1); ++x) {
        for (int64_t z = std::max<int64_t>(sz - 2, 0); z <= std::min<int64_t>(sz + 2, columnCount - 1); ++z) {
            ++counts.squaresVisited;
            const int32_t squareX = scene.MinSquareX() + int32_t(x);
            const int32_t squareZ = scene.MinSquareZ() + int32_t(z);
            SquareLightRecord* record = spheres.Lookup(SquareLightSpheres::Key(squareX, squareZ));
            MapSquare* square = MapSquare::FromCell(scene, squareX, squareZ);
            if (square == nullptr || record == nullptr || square->Node() == nullptr)
                continue;
            const int32_t level = square->Level();
            // A square skipped here or by the box test below keeps the spheres its record already
            // had, because clearing happens only once a list is gathered.
            if (level > 3 || level > scene.visibleLevel || square->lightsBuilt == 0)
                continue;
            if (!Frustum::TestBox(mainFrustum, square->Node()->GetWorldBounds()))
                continue;
            ++counts.squaresUsed;
            if (!square->ownLights.empty()) {
                record->spheres.clear();
                for (const SharedPtr<PointLightEntity>& light : square->ownLights)
                    GatherSquareLight(light, mainFrustum, view, *record, sink, counts);
            }
            if (!square->neighbourLights.empty()) {
                // Clears only if the own lights did not; otherwise the spheres just gathered from
                // them would be lost.
                if (square->ownLights.empty())
                    record->spheres.clear();
                for (const SharedPtr<PointLightEntity>& light : square->neighbourLights)
                    GatherSquareLight(light, mainFrustum, view, *record, sink, counts);
            }
        }
    }
    return counts;
}

// Writes the same visible lights into every live record, since a sprite's lights belong to no
// square. The work repeats per record: two visible lights and three live records count six
// spheres, and a caster is offered three times. With no live record, no light is marked or
// offered.
PointLightCollectionCounts PointLightCollection::CollectSprite(std::span<const SharedPtr<PointLightEntity>> lights,
                                                               const Frustum& mainFrustum,
                                                               const PointLightCandidateView& view,
                                                               SquareLightSpheres& spheres,
                                                               PointLightCandidateSink& sink)
{
    PointLightCollectionCounts counts;
    counts.ran = true;
    for (auto& [key, entry] : spheres.Entries()) {
        // The table does not own its records; the lock keeps this one alive while it is filled,
        // and expired entries are passed over.
        const std::shared_ptr<SquareLightRecord> record = entry.lock();
        if (!record)
            continue;
        record->spheres.clear();
        for (const SharedPtr<PointLightEntity>& light : lights) {
            SceneNode* node = light ? light->Node() : nullptr;
            if (node == nullptr)
                continue;
            const Vector3f centre = node->GetWorldPosition();
            const Vector4f sphere {centre.x, centre.y, centre.z, float(light->radius)};
            if (Frustum::TestSphere(mainFrustum, sphere) == Containment::Outside)
                continue;
            record->spheres.push_back(sphere);
            ++counts.spheres;
            light->SetFrameMark(true);
            ++counts.lightsSeen;
            uint64_t candidateKey = 0;
            // The key is worked out only for lights that cast shadows.
            if (CastsShadow(*light) && PointLightCandidateKey(view, centre, sphere.w, candidateKey)) {
                sink.Offer(light, sphere, candidateKey);
                ++counts.candidates;
            }
        }
    }
    return counts;
}

// Gives each light one lasting caster, found by the light's address, and refreshes its sphere on
// every call, so a light that moves keeps its caster and atlas allocation.
std::shared_ptr<EntityPointLightCaster> PointLightCasterTable::Caster(const SharedPtr<PointLightEntity>& light,
                                                                     const Vector4f& sphere)
{
    std::shared_ptr<EntityPointLightCaster>& slot = m_casters[light.Get()];
    // An address can be reused by a new light, so the slot's handle must still lead to this very
    // light.
    if (slot && slot->light.Lock().Get() != light.Get()) {
        // The light that had this address has ended: its allocation waits for the next prune.
        m_retired.push_back(std::move(slot));
        slot.reset();
    }
    if (!slot) {
        slot = std::make_shared<EntityPointLightCaster>();
        // The handle does not keep the light alive, which is how Prune can tell that it has ended.
        slot->light = light;
    }
    slot->position = {sphere.x, sphere.y, sphere.z};
    slot->radius = sphere.w;
    return slot;
}

// Returns the atlas allocations of ended lights and forgets their casters. It needs the atlas
// those allocations came from.
void PointLightCasterTable::Prune(PointLightShadowAtlas& atlas)
{
    auto giveBack = [&atlas](EntityPointLightCaster& caster) {
        if (caster.allocation != nullptr) {
            atlas.Release(caster.allocation);
            // Others may still share the caster, so the pointer is cleared to keep a released
            // allocation from being used or released again.
            caster.allocation = nullptr;
        }
    };
    for (const std::shared_ptr<EntityPointLightCaster>& caster : m_retired)
        giveBack(*caster);
    m_retired.clear();
    for (auto it = m_casters.begin(); it != m_casters.end();) {
        if (it->second->light.Lock()) {
            ++it;
            continue;
        }
        giveBack(*it->second);
        // Erasing invalidates the iterator, so the loop goes on from the one erase returns.
        it = m_casters.erase(it);
    }
}

} // namespace hvn
