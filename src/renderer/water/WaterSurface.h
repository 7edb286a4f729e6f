#pragma once

#include "core/Matrix44.h"
#include "core/SharedPtr.h"
#include "gl/GpuBuffer.h"
#include "gl/IndexBuffer.h"
#include "gl/VertexLayout.h"
#include "models/terrain/TerrainWater.h"
#include "renderer/items/RenderSortKeys.h"
#include "renderer/passes/RenderItem.h"

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace hvn {

class GpuTexture;
class VertexAttributeSet;

// The vertex format of the water surface (16 bytes: position and depth as four shorts, the
// colour, the flow as two shorts): the process's one water format, SharedLayouts::Water. Built
// on first use; any thread.
[[nodiscard]] const VertexAttributeSet& WaterVertexFormat();

// A static texture record of the renderer as water reads it: the side length of its image and
// whether it is loaded.
struct WaterTextureRecord {
    float size = 0.0f;
    bool loaded = false;
};

// The water definition a surface is built from, as the map-square build hands it over.
struct WaterDefinition {
    // Flow map 1, flow map 2, foam map and mask by texture id; -1 for none.
    std::array<int32_t, 4> textureIds {-1, -1, -1, -1};
    // Indices into the renderer's static texture records; -1 for none. The first two choose the
    // record of the first flow factor, the next two the one of the second.
    std::array<int32_t, 6> recordIndices {-1, -1, -1, -1, -1, -1};
    std::array<float, 2> flowScales {1.0f, 1.0f};
    float foam = 0.0f;
    float foamDepth = 0.0f;
    // The last three normal/BRDF parameters (the first starts at 0).
    std::array<float, 3> normalBrdf {};
    // Packed colours: the water's own as 0xRRGGBBAA (it tints the vertex colours, and its alpha
    // is the surface's), and the shore foam's as 0xAARRGGBB (its alpha is how white the shallows
    // turn). White water over the vertex colours, no shore foam: a mesh without a definition of
    // its own shows the colours its build gave the vertices.
    uint32_t colourRgba = 0xFFFFFFFFu;
    uint32_t colourArgb = 0x00FFFFFFu;
    // The sun's highlight as 0xRRGGBB.
    uint32_t specularRgb = 0xFFFFFFu;
    // How much of the reflection (planar or environment) the surface shows at grazing angles.
    float reflectionStrength = 1.0f;
    // How far the flow maps bend the normal: with a reflection or refraction image, and with
    // only the environment to reflect (where a strong bend shows the cube's seams).
    std::array<float, 2> normalMapStrengths {1.0f, 1.0f};
    // The flow maps' drift: the distance (in texture repeats at a unit flow) they move in one
    // flow period, and that period in ticks; a period of 0 keeps them still.
    float flowDistance = 0.0f;
    float flowPeriod = 0.0f;
    // The turn of the flow-map coordinates about the vertical axis, in radians.
    float uvRotation = 0.0f;
    // How far the drawn surface lies above its mesh.
    float heightOffset = 0.0f;
};

// What a geometry-less surface is bounded by: a box of three integer sizes turned by a rotation
// quaternion (x, y, z, w), centred on x = 0, z = 0 and `height` in y.
struct WaterBoundsDescription {
    std::array<int32_t, 3> sizes {};
    std::array<float, 4> rotation {0.0f, 0.0f, 0.0f, 1.0f};
    float height = 0.0f;
};

// Fetches a water texture by id: empty while it is still loading.
using WaterTextureFetch = std::function<SharedPtr<GpuTexture>(int32_t id)>;

// A drawable body of water: its triangles, its flow, foam and mask textures and the parameters
// of its water definition. It takes part in the lit pass (4), the map pass (5), the colour pass
// that feeds the reflection (2, filed for pass 6) and the caustics pass (7). Built on the main
// thread by the world build or on an asset worker (CreateBounded); submitted and drawn on the
// main thread only.
class WaterSurface final : public Drawable {
public:
    // Slots of the passes water draws in.
    static constexpr uint32_t kLitSlot = 4;
    static constexpr uint32_t kMapSlot = 5;
    static constexpr uint32_t kReflectedSlot = 6;
    static constexpr uint32_t kCausticsSlot = 7;
    static constexpr uint32_t kPassMask = (1u << 2) | (1u << 4) | (1u << 5) | (1u << 6) | (1u << 7);
    static constexpr uint8_t kCategory = 2;
    // Texture roles.
    static constexpr size_t kFlow1 = 0;
    static constexpr size_t kFlow2 = 1;
    static constexpr size_t kFoam = 2;
    static constexpr size_t kMask = 3;

    // The world-build form: takes over the index and vertex data and makes the device buffers
    // when a device is current. `records` are the renderer's static texture records and
    // `defaultRecord` the one an unusable index falls back to. `modelMatrix` is borrowed (null:
    // identity).
    WaterSurface(const std::array<float, 3>& boundsMin, const std::array<float, 3>& boundsMax, bool ready,
                 const WaterDefinition& definition, std::span<const WaterTextureRecord> records,
                 const WaterTextureRecord& defaultRecord, std::vector<uint16_t> indices,
                 std::vector<WaterVertex> vertices, const float* modelMatrix);
    ~WaterSurface() override;
    WaterSurface(const WaterSurface&) = delete;
    WaterSurface& operator=(const WaterSurface&) = delete;

    // The asset-job form: no geometry, bounded by the rotated box of the description; ready once
    // built. Any thread.
    [[nodiscard]] static std::unique_ptr<WaterSurface> CreateBounded(const WaterBoundsDescription& bounds);

    // With a quality level of 2 or below no textures are used: true at once. Otherwise fetches
    // the four textures the definition names, keeps those that are ready and answers whether
    // every named one is. Main thread.
    [[nodiscard]] bool AcquireTextures(const WaterTextureFetch& fetch, int32_t qualityLevel);
    // Sets what AcquireTextures reads when submission asks for the textures.
    void SetTextureSource(WaterTextureFetch fetch, int32_t qualityLevel)
    {
        m_fetch = std::move(fetch);
        m_qualityLevel = qualityLevel;
    }

    // Files one item per pass of the view the surface takes part in; nothing while the surface
    // is not ready, holds no whole triangle or its textures are still loading.
    void SubmitToRenderLists(RenderItemLists& lists, Renderer* renderer, const RenderView& view,
                             const ShaderEffectSet& effects) override;
    // Same, with the key services given directly (tests and tools have no renderer).
    void Submit(RenderItemLists& lists, const RenderView& view, const ShaderEffectSet& effects,
                const SortKeyServices& services, float reflectionWeight);

    // Adjusts the slot's effects to what the surface has (environment map, normal, diffuse and
    // foam maps), prepares its program and answers the key for `mode`.
    [[nodiscard]] RenderSortKey MakeSortKey(uint32_t mode, PassProgramSlot& slot, const ShaderEffectSet& viewEffects,
                                            const SortKeyServices& services, float reflectionWeight, float depth);

    // The flow tick at world tick `worldTick`: the tick within the flow period (the program
    // takes the phase from it, so only the remainder matters, and a small value keeps the
    // phase exact in a float), 0 for water that does not flow.
    void SetFlowTick(int32_t worldTick);

    [[nodiscard]] Matrix44 ModelMatrix() const;
    // The local box transformed by the model matrix.
    [[nodiscard]] OrientedBox WorldBox() const;
    [[nodiscard]] size_t IndexCount() const { return m_indexCount; }

    std::array<float, 3> boundsMin {};
    std::array<float, 3> boundsMax {};
    uint32_t state = 2;
    bool ready = false;
    const float* modelMatrix = nullptr;
    std::array<SharedPtr<GpuTexture>, 4> textures;
    std::array<int32_t, 4> textureIds {-1, -1, -1, -1};
    // 1 / (record size x flow scale) of both flow factors (0: no flow), then -1, -1.
    std::array<float, 4> flowMeta {0.0f, 0.0f, -1.0f, -1.0f};
    float tick = 0.0f;
    // The flow period in ticks; 0: the flow maps stand still.
    float flowPeriod = 0.0f;
    float fade = -1.0f;
    float foamScale = 0.0f;
    float foamDepth = 0.0f;
    std::array<float, 4> normalBrdf {};
    std::array<float, 4> colour {};
    std::array<float, 4> secondColour {};
    // What the water program reads besides the fields above: the highlight colour, the
    // reflection strength, the normal bends with and without a reflection image, the flow drift
    // (distance, 1 / period or 0, unused, height offset), the flow-map turn as a column-major
    // 3 x 3 matrix, and the shore foam (1 / foam depth, or 0 with the foam's alpha cleared: a
    // surface without a foam depth has no shore foam rather than foam everywhere).
    std::array<float, 3> specularColour {};
    float reflectionStrength = 1.0f;
    std::array<float, 2> normalMapStrengths {1.0f, 1.0f};
    std::array<float, 4> flowMotion {};
    std::array<float, 9> uvRotation {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    float shoreFoamFactor = 0.0f;
    std::array<float, 4> shoreFoamColour {};

    std::vector<uint16_t> indices;
    std::vector<WaterVertex> vertices;
    IndexBuffer indexBuffer;
    GpuBuffer vertexBuffer;
    VertexLayout layout;

private:
    WaterSurface() = default;
    void AssignEffectSets();
    void ApplyDefinition(const WaterDefinition& definition, std::span<const WaterTextureRecord> records,
                         const WaterTextureRecord& defaultRecord);
    void CreateBuffers();

    size_t m_indexCount = 0;
    WaterTextureFetch m_fetch;
    int32_t m_qualityLevel = 0;
};

// The flow factor of one texture record and flow scale: 1 / (size x scale), or 0 (no flow) when
// there is no record or the product is not a positive finite number.
[[nodiscard]] float WaterFlowFactor(const WaterTextureRecord* record, float scale);

} // namespace hvn
