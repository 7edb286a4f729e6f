#pragma once

#include "core/Frustum.h"
#include "core/SharedPtr.h"
#include "renderer/shadows/PointLightShadows.h"

#include <cstdint>
#include <memory>
#include <span>
#include <unordered_map>
#include <vector>

namespace hvn {

class PointLightEntity;
class Scene;
class SquareLightSpheres;

// Where the lights that may cast a point-light shadow this frame go, with their sort keys.
class PointLightCandidateSink {
public:
    virtual ~PointLightCandidateSink() = default;
    virtual void Offer(const SharedPtr<PointLightEntity>& light, const Vector4f& sphere, uint64_t key) = 0;
};

// What one collection did, for the frame's statistics and the tests.
struct PointLightCollectionCounts {
    // The camera stood close enough to the scene's grid for the squares around it to be visited.
    bool ran = false;
    int32_t squaresVisited = 0;
    // Visited squares whose lights were gathered (built, on a shown level, in the view).
    int32_t squaresUsed = 0;
    int32_t spheres = 0;
    int32_t lightsSeen = 0;
    int32_t candidates = 0;
};

// Gathers the point lights near the camera for one view: marks the lights the view sees as seen
// this frame, leaves every used square's visible light spheres in its SquareLightSpheres record
// (for the point-light grid) and offers the lights that may cast shadows to the sink. Main thread.
class PointLightCollection {
public:
    // The scene form: the squares within two of the camera's square, each used only when it has
    // a record, is on a level the scene shows (a square of no level, -1, is on every level), has
    // its lights built and its box in the view. A square's own lights, then the lights reaching in
    // from its neighbours, give its spheres (each light's box in the view; its definition's
    // radius); a light whose sphere the view sees is marked seen and, when it and its
    // definition both cast shadows, offered. Nothing is visited when the camera's square is three
    // or more squares outside the grid.
    static PointLightCollectionCounts CollectScene(const Scene& scene, const Frustum& mainFrustum,
                                                   const PointLightCandidateView& view, SquareLightSpheres& spheres,
                                                   PointLightCandidateSink& sink);
    // The form for a view without a scene (a model sprite) and its own lights: every record of
    // SquareLightSpheres is emptied and takes the spheres (the entity's own radius) the view sees;
    // each such light is marked seen and offered when it and its definition cast shadows.
    static PointLightCollectionCounts CollectSprite(std::span<const SharedPtr<PointLightEntity>> lights,
                                                    const Frustum& mainFrustum, const PointLightCandidateView& view,
                                                    SquareLightSpheres& spheres, PointLightCandidateSink& sink);
};

// A map light as the point-light shadow views see it: its position and range as the last
// collection found them, and its allocation, given back to the atlas it came from when the
// light has ended.
class EntityPointLightCaster final : public PointLightShadowCaster {
public:
    [[nodiscard]] Vector3f Position() const override { return position; }
    [[nodiscard]] float Radius() const override { return radius; }

    WeakPtr<PointLightEntity> light;
    Vector3f position;
    float radius = 0.0f;
};

// The casters of one view's lights between frames, so that a light keeps its allocation while
// it lives. Main thread.
class PointLightCasterTable {
public:
    // The caster of a light (made on first use), brought up to date.
    [[nodiscard]] std::shared_ptr<EntityPointLightCaster> Caster(const SharedPtr<PointLightEntity>& light,
                                                                const Vector4f& sphere);
    // Drops the casters whose light has ended, giving their allocations back to `atlas`.
    void Prune(PointLightShadowAtlas& atlas);
    [[nodiscard]] size_t Size() const { return m_casters.size() + m_retired.size(); }

private:
    std::unordered_map<const PointLightEntity*, std::shared_ptr<EntityPointLightCaster>> m_casters;
    // Casters whose light ended and whose place a new light took before a prune.
    std::vector<std::shared_ptr<EntityPointLightCaster>> m_retired;
};

} // namespace hvn
