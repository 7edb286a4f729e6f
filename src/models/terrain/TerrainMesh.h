#pragma once

#include "gl/GpuBuffer.h"
#include "gl/VertexLayout.h"
#include "models/terrain/TerrainCell.h"
#include "models/terrain/TerrainLevelMesh.h"
#include "shaders/PassStateTable.h"

#include <array>
#include <atomic>
#include <cfloat>
#include <cstdint>
#include <limits>
#include <vector>

namespace hvn {

class VertexAttributeSet;

// The vertex formats of the packed terrain vertex (36 bytes) and of its position-only twin
// (8 bytes). Built on first use; any thread.
[[nodiscard]] const VertexAttributeSet& TerrainVertexFormat();
[[nodiscard]] const VertexAttributeSet& TerrainExtrasFormat();

// What a terrain mesh is drawn with: its program slot of each render pass and the passes it
// takes part in (bit p for pass p). A mesh whose buffers could not be made lets it go, so that
// no pass draws a mesh without geometry.
struct TerrainRenderPart {
    PassStateTable passes;
    uint32_t passMask = 0;

    // Gives each pass slot the features a level mesh may be drawn with in that pass: the lit
    // passes (4, and 2 with the clip plane besides), the normal pass 3, the query pass 9, the
    // shadow pass 0 and the glow pass 5. Every set holds the view transforms, without which the
    // programs would read an unbound camera block and place every vertex at the origin.
    void AssignLevelEffects();
    // Empties every slot, dropping its program, and leaves the mesh in no pass.
    void Release()
    {
        passes.Clear();
        passMask = 0;
    }
};

// What the renderer reads of a terrain mesh beyond its geometry when it files and draws it.
// Written by the square that owns the mesh on the main thread; the state word is atomic because
// a submission on the main thread may clear its shadow bit while a shadow job reads it.
struct TerrainDrawInputs {
    // Bit of `state`: the mesh is drawn into the sun's shadow map.
    static constexpr uint32_t kCastsShadows = 1;

    std::atomic<uint32_t> state {kCastsShadows};
    // The viewport map the ground shows; -1 for none.
    int32_t viewportMapId = -1;
    // The mesh takes part in the query pass only when this is set.
    bool queryPass = false;
    // The level's materials in their atlas, and the atlas grid size uploaded as "uGridSize".
    SharedPtr<AtlasBinding> atlas;
    int32_t atlasGridSize = 0;
    // Borrowed from the owning square; null reads as the identity and as no transition. A
    // negative transition value means the mesh is fading in or out.
    const float* modelMatrix = nullptr;
    const float* transition = nullptr;
    // The square's irradiance as seven spherical-harmonic vectors.
    std::array<std::array<float, 4>, 7> irradiance {};
};

// The terrain of one level of one square: the cell grid with its one-cell border, the vertex
// data packed from it and the device buffers that draw it. The grid queries and vertex makers
// only read the mesh; they run on the thread that builds it.
class TerrainMesh {
public:
    TerrainMesh() = default;
    TerrainMesh(const TerrainMesh&) = delete;
    TerrainMesh& operator=(const TerrainMesh&) = delete;

    // The cell at row x, column z; null outside the grid or without one.
    [[nodiscard]] TerrainCell* GetCell(int32_t x, int32_t z) const;
    // The unit normal at grid point (x, z) from the heights of its in-use neighbours; the
    // square's own edges (grid lines 1 and N + 1) keep a flat slope across the border.
    [[nodiscard]] std::array<float, 3> CornerNormal(int32_t x, int32_t z) const;
    // Computes the normals of every grid point of the cell grid once, for a build during which
    // the heights do not change; CornerNormal answers from them until the next call.
    void CacheCornerNormals();
    // Records, for every grid point of the cell grid, which record each of the four tiles sharing
    // the point offers for it and the heights MakeInnerVertex reads there, for a build during which the cells' shapes, rotations, layers and
    // the layers' visibility, priorities and override flags and the heights do not change;
    // MakeCornerVertex answers from them until the next call.
    void CacheCornerOffers();
    // A vertex at grid point (x, z). When `attributes` may be overridden, the colour is chosen
    // among the records the four tiles sharing the point give for it.
    void MakeCornerVertex(TerrainVertex& out, int32_t x, int32_t z, const TerrainAttributes& attributes) const;
    // What CacheCornerOffers kept for a grid point, summed up: the one offered record that takes
    // the point from a starting record free to be overridden whose priority is lower (or equal,
    // when `winsTies`), and the point's own height. Every other offered record loses to the
    // start or to this one.
    struct CornerChallenger {
        // Null when no tile offers a record that could take the point.
        const TerrainAttributes* record = nullptr;
        int32_t priority = std::numeric_limits<int32_t>::min();
        bool winsTies = false;
        // The point's own cell's heights and tile weight, 0 when it is missing or unused.
        int32_t height = 0;
        int32_t secondHeight = 0;
        float tileWeight = 0.0f;
    };
    // False when the point has no kept offers (none cached, outside the cache, or a tile offers a
    // record outside its own cell); MakeCornerVertex then asks the tiles.
    [[nodiscard]] bool KeptChallenger(int32_t x, int32_t z, CornerChallenger& out) const;
    // A vertex inside tile (x, z) at inner offset (ox, oz) in [-1, 1]^2, interpolated from the
    // tile's four grid points; `cell` is the tile's own cell. A missing or unused neighbour
    // counts as height 0.
    void MakeInnerVertex(TerrainVertex& out, const TerrainCell& cell, int32_t x, int32_t z,
                         const TerrainAttributes& attributes, float ox, float oz) const;
    // Moves both vertex arrays into device buffers and binds them to the terrain formats. An
    // empty array makes no buffer. When a buffer cannot be made, the render part is let go, both
    // buffers are released and both layouts emptied. Needs a current context sharing the main
    // context's objects.
    void UploadBuffers();

    int32_t gridSize = 0;
    int32_t tileSize = 0;
    int32_t levelIndex = 0;
    SharedPtr<TerrainCellGrid> cells;
    const TextureSlotMap* textureSlotMap = nullptr;
    std::vector<PackedTerrainVertex> packedVertices;
    std::vector<PackedTerrainPosition> vertexExtras;
    std::array<float, 4> boundsMin {FLT_MAX, FLT_MAX, FLT_MAX, 0.0f};
    std::array<float, 4> boundsMax {-FLT_MAX, -FLT_MAX, -FLT_MAX, -1.0f};
    int32_t triangleCount = 0;
    TerrainGroupTable groups;
    GpuBuffer vertexBuffer;
    GpuBuffer extrasBuffer;
    VertexLayout vertexArray;
    VertexLayout extrasArray;
    TerrainRenderPart renderPart;
    TerrainDrawInputs draw;

private:
    [[nodiscard]] std::array<float, 3> ComputeCornerNormal(int32_t x, int32_t z) const;
    // What the four tiles sharing a grid point offer for it, as kept by CacheCornerOffers: the
    // offered records that can take the point from a starting record (present, visible and free
    // to override), in the order MakeCornerVertex considers the tiles, and the point's own height.
    // No member has a default: a mesh is made for every level build, and the build that does not
    // keep offers should not write the whole array. CacheCornerOffers starts each point from
    // kNoCandidates.
    struct CornerCandidates {
        std::array<const TerrainAttributes*, 4> records;
        // Their priorities, kept beside them so that a selection reads the records it picks only;
        // the lowest value past `count`, which no record can beat.
        std::array<int32_t, 4> priorities;
        uint8_t count;
        // records[0] came from the first tile that takes part, so it also wins an equal priority.
        bool firstWinsTies;
        // The first of the records with the highest priority (the only one that can win), 4 when
        // there are none.
        uint8_t best;
        // False when a tile offers a record outside its own cell; the point is then selected as
        // without the cache.
        bool kept;
        // The point's own cell's heights and tile weight, 0 when it is missing or unused.
        int32_t height;
        int32_t secondHeight;
        float tileWeight;
    };

    // Normals of grid points 0..side - 1 on both axes, z-row by z-row (the build walks x within a
    // z-row, so neighbouring points sit side by side); side 0 when none are cached.
    int32_t m_normalSide = 0;
    std::array<std::array<float, 3>, size_t(kTerrainCornerGridSize) * kTerrainCornerGridSize> m_normals;
    // Candidates of grid points 0..side - 1 like the normals; side 0 when none are kept.
    int32_t m_offerSide = 0;
    std::array<CornerCandidates, size_t(kTerrainCornerGridSize) * kTerrainCornerGridSize> m_offers;
};

// Inline: the level build asks both for every grid point.
inline std::array<float, 3> TerrainMesh::CornerNormal(int32_t x, int32_t z) const
{
    if (x >= 0 && z >= 0 && x < m_normalSide && z < m_normalSide)
        return m_normals[size_t(z) * size_t(m_normalSide) + size_t(x)];
    return ComputeCornerNormal(x, z);
}

inline bool TerrainMesh::KeptChallenger(int32_t x, int32_t z, CornerChallenger& out) const
{
    if (x < 0 || z < 0 || x >= m_offerSide || z >= m_offerSide)
        return false;
    const CornerCandidates& kept = m_offers[size_t(z) * size_t(m_offerSide) + size_t(x)];
    if (!kept.kept)
        return false;
    out = CornerChallenger();
    out.height = kept.height;
    out.secondHeight = kept.secondHeight;
    out.tileWeight = kept.tileWeight;
    if (kept.best < 4) {
        // Taking each record in turn, a record replaces the pick only with a higher priority (the
        // first record also with an equal one when it wins ties); so the first of the highest
        // priority ends as the pick whenever any record does, and it needs to beat the start only.
        out.record = kept.records[kept.best];
        out.priority = kept.priorities[kept.best];
        out.winsTies = kept.best == 0 && kept.firstWinsTies;
    }
    return true;
}

}
