#pragma once

#include "renderer/items/RenderSortKeys.h"
#include "scene/TerrainEntity.h"

#include <cstdint>
#include <limits>
#include <span>

namespace hvn {

class RenderItemLists;
class RenderView;
class TerrainMesh;

// What filing terrain reads beyond the view: the key services (without a cache the slots are not
// prepared and keys carry the programs the slots hold), the HDR flag of the renderer's current
// view record and the reach of the two shadow effects.
struct TerrainSubmitSettings {
    SortKeyServices services;
    bool hdrScaleView = false;
    float sunShadowDistance = std::numeric_limits<float>::infinity();
    float pointShadowDistance = std::numeric_limits<float>::infinity();
    // Looks up the point lights of the square under a world position; null: no square has lights.
    // Answers light spheres {x, y, z, radius}.
    std::span<const std::array<float, 4>> (*pointLightsAt)(float x, float z) = nullptr;
    // The strength the reflection effect holds, which decides whether water surfaces take the
    // global environment map as well.
    float reflectionWeight = 1.0f;
};

// Files terrain meshes into a view's lists: one item per pass of the view the mesh takes part in
// (shadow 0, colour 2, depth 3, lit 4, map 5 and the query pass 9), each with the effects that
// pass allows. The terrain entity hands its levels over through the sink interface; a mesh can
// also be filed whole. Main thread only.
class TerrainMeshSubmitter final : public TerrainLevelSink {
public:
    static constexpr uint32_t kTransitionBucket = 3;
    static constexpr uint8_t kTransitionCategory = 1;
    // Level-0 ground lower than this casts no shadow worth a shadow-map draw.
    static constexpr float kShadowHeightThreshold = 1850.0f;
    // The map view draws the ground raised, above what the map overlays lie on.
    static constexpr float kMapPassLift = 100.0f;

    TerrainMeshSubmitter(RenderItemLists& lists, const RenderView& view, const ShaderEffectSet& effects,
                         const TerrainSubmitSettings& settings)
        : m_lists(lists), m_view(view), m_effects(effects), m_settings(settings)
    {
    }

    // Nothing for a mesh without geometry or in none of the view's passes; else every group.
    void SubmitToRenderLists(TerrainMesh& mesh);
    // Files the mesh's items for the given tile groups (empty: the whole mesh).
    void SubmitGroups(TerrainMesh& mesh, std::span<const uint8_t> groups);
    void SubmitLevel(TerrainMesh& mesh, int32_t level, std::span<const uint8_t> groups) override;
    // Makes the water surface over the mesh on first use and files its items.
    void SubmitWater(const TerrainWaterMeshData& mesh, SharedPtr<SquareWaterDrawable>& drawable,
                     const float* modelMatrix) override;

private:
    RenderItemLists& m_lists;
    const RenderView& m_view;
    const ShaderEffectSet& m_effects;
    const TerrainSubmitSettings& m_settings;
};

// Whether a light sphere {x, y, z, radius} reaches the sphere of the given centre and radius.
[[nodiscard]] bool LightSphereOverlaps(const std::array<float, 4>& light, const Vector4f& centre, float radius);

} // namespace hvn
