#pragma once

#include "core/CountedArray.h"
#include "gl/DepthStencilState.h"
#include "gl/GpuBuffer.h"
#include "gl/IndexBuffer.h"
#include "gl/InstanceBufferSet.h"
#include "gl/VertexAttributeSet.h"
#include "gl/VertexLayout.h"
#include "renderer/RendererMember.h"
#include "renderer/SceneLightSet.h"

#include <array>
#include <cstdint>
#include <vector>

namespace hvn {

class SortedIdTable;

// The vertex formats of the world geometry drawn outside the renderer, by the names their
// shaders read. Each Fill* makes `format` hold exactly that format. Any thread, on its own sets.
namespace SharedLayouts {
void FillWater(VertexAttributeSet& format);
// The water format of the process, filled by FillWater on first use and never freed: water
// surfaces, the shared geometry and the renderer's layout holder all name this one object, so
// that the layout registry's one entry for the water hash is always the format they draw with.
[[nodiscard]] const VertexAttributeSet& Water();
void FillParticle(VertexAttributeSet& format);
void FillScatteringQuad(VertexAttributeSet& format);
void FillLightVolume(VertexAttributeSet& format);
// Position as three floats and a depth offset, or as four shorts.
void FillBillboard(VertexAttributeSet& format, bool shortPosition);
// Stream 0 the packed position, stream 1 the rest.
void FillMesh(VertexAttributeSet& format);
void FillTerrain(VertexAttributeSet& format);
void FillTerrainPositionOnly(VertexAttributeSet& format);
} // namespace SharedLayouts

// Texture-unit ids the world geometry binds its textures under.
namespace SharedTextureIds {
inline constexpr uint32_t kWaterReflection = 9;
inline constexpr std::array<uint32_t, 4> kWater {10, 11, 12, 13};
inline constexpr std::array<uint32_t, 2> kMaterial {14, 15};
} // namespace SharedTextureIds

// Water: its texture units and the process's water format (not a copy: an equal copy has the
// same hash, and the registry would answer whichever was registered first).
struct WaterGeometry {
    std::vector<uint32_t> textureUnits;
    const VertexAttributeSet& format = SharedLayouts::Water();
};

// Terrain: the material units, the full format and the position-only one (depth passes).
struct TerrainGeometry {
    std::array<uint32_t, 2> textureUnits {};
    VertexAttributeSet format;
    VertexAttributeSet positionFormat;
};

// Particles: the material units, the format, one static 16-bit index buffer of quads that
// every particle draw shares, the two draw descriptions over that buffer, and the vertex buffers
// the draws fill: one per draw, kept until the frames recorded with it have run (the renderer
// ages the list once per frame).
struct ParticleGeometry {
    static constexpr uint32_t kMaxVertices = 65532;
    static constexpr uint32_t kQuads = kMaxVertices / 4;
    static constexpr uint32_t kMaxIndices = kQuads * 6;
    std::array<uint32_t, 2> textureUnits {};
    VertexAttributeSet format;
    ShortArray indices;
    IndexBuffer indexBuffer;
    // The particle format over the index buffer. A draw sets its own vertex buffer as stream 0;
    // the index binding stays cached between draws and is dropped when the buffer's generation
    // stamp (or name) changes, or at every draw for a description with direct attributes. The
    // renderer's particle draws go through the first; the second is kept alike for a second kind
    // of particle draw.
    std::array<VertexLayout, 2> draws;
    InstanceBufferSet vertexBuffers;
};

struct ModelMeshGeometry {
    std::array<uint32_t, 2> textureUnits {};
    VertexAttributeSet format;
};

struct BillboardGeometry {
    std::array<uint32_t, 2> textureUnits {};
    VertexAttributeSet floatFormat;
    VertexAttributeSet shortFormat;
};

// The sky-scattering full-screen quad: four 32-byte vertices the sky code writes, the layout
// over them and the depth test it draws with (test on, write off, less or equal).
struct ScatteringQuad {
    static constexpr uint32_t kVertexBytes = 32;
    static constexpr uint32_t kVertices = 4;
    VertexAttributeSet format;
    CountedArray<uint8_t> vertices;
    GpuBuffer buffer;
    VertexLayout layout;
    DepthStencilState depthStencil;
};

// The GPU objects the renderer builds for the world geometry other code draws, and the slot
// member that releases them on device loss and builds them again on restore. Its formats are
// entered in the layout registry while they are built. Main thread.
class SharedGeometry final : public RendererMember {
public:
    // Test hook: the creations that fail on purpose.
    struct FailurePoints {
        bool particleIndices = false;
        bool scatteringBuffer = false;
        SceneLightSet::FailurePoints lightSet;
    };

    // `textureUnits` is the renderer's table (it outlives this object); `waterReflection` says
    // whether water samples its reflection under id 9 (the reflection effect is supported).
    SharedGeometry(SortedIdTable& textureUnits, bool waterReflection);
    ~SharedGeometry() override;
    SharedGeometry(const SharedGeometry&) = delete;
    SharedGeometry& operator=(const SharedGeometry&) = delete;

    // Builds everything in order: water, terrain, particles, meshes, billboards, the scattering
    // quad and the light set. A failed buffer or framebuffer does not stop the sequence; true
    // when every object was made.
    [[nodiscard]] bool Create();
    // Releases every GL object and takes the formats out of the layout registry.
    void Release();

    void ReleaseDeviceResources() override { Release(); }
    void RestoreDeviceResources() override;

    void SetFailurePoints(const FailurePoints& failures) { m_failures = failures; }
    // What the last Create answered.
    [[nodiscard]] bool LastResult() const { return m_lastResult; }

    [[nodiscard]] WaterGeometry& Water() { return m_water; }
    [[nodiscard]] TerrainGeometry& Terrain() { return m_terrain; }
    [[nodiscard]] ParticleGeometry& Particles() { return m_particles; }
    [[nodiscard]] ModelMeshGeometry& Meshes() { return m_meshes; }
    [[nodiscard]] BillboardGeometry& Billboards() { return m_billboards; }
    [[nodiscard]] ScatteringQuad& Scattering() { return m_scattering; }
    [[nodiscard]] SceneLightSet& LightSet() { return m_lightSet; }
    // Every format, in building order: water, terrain, terrain position, particle, mesh,
    // billboard float, billboard short, scattering quad, light volume.
    [[nodiscard]] std::array<const VertexAttributeSet*, 9> Formats() const;

private:
    void Register(const VertexAttributeSet& format);
    bool CreateParticleIndices();
    bool CreateScatteringQuad();

    SortedIdTable& m_textureUnits;
    bool m_waterReflection = false;
    FailurePoints m_failures;
    bool m_lastResult = false;
    WaterGeometry m_water;
    TerrainGeometry m_terrain;
    ParticleGeometry m_particles;
    ModelMeshGeometry m_meshes;
    BillboardGeometry m_billboards;
    ScatteringQuad m_scattering;
    SceneLightSet m_lightSet;
};

// Rows of the vertex format table the shared formats use.
namespace SharedFormatRows {
inline constexpr uint32_t kFloat2 = 1;
inline constexpr uint32_t kFloat3 = 2;
inline constexpr uint32_t kFloat4 = 3;
inline constexpr uint32_t kByte4 = 8;
inline constexpr uint32_t kUnsignedByte1 = 9;
inline constexpr uint32_t kUnsignedByte3 = 11;
inline constexpr uint32_t kUnsignedByte4 = 12;
inline constexpr uint32_t kShort2 = 14;
inline constexpr uint32_t kShort3 = 15;
inline constexpr uint32_t kShort4 = 16;
inline constexpr uint32_t kUnsignedShort1 = 17;
inline constexpr uint32_t kUnsignedShort2 = 18;
inline constexpr uint32_t kHalf2 = 26;
} // namespace SharedFormatRows

} // namespace hvn
