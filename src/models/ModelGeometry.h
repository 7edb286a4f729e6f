#pragma once

#include "core/BoundingBox.h"
#include "core/Vector.h"
#include "gl/GpuBuffer.h"
#include "gl/IndexBuffer.h"
#include "gl/VertexLayout.h"
#include "models/BoneMap.h"
#include "models/Transformable.h"

#include <cstddef>
#include <cstdint>

namespace hvn {

// Levels of detail of a mesh: one index list each.
inline constexpr uint32_t kMeshLevelCount = 5;

// The position record of one mesh vertex, as the position stream of the GPU reads it.
struct VertexPosition {
    float x;
    float y;
    float z;
    uint8_t boneSlot;  // 0 = no bone
    uint8_t labelSlot; // 0 = no label
    uint8_t alignmentPad[2]; // keeps the records 16 bytes apart in the position stream
};
static_assert(sizeof(VertexPosition) == 16);

// The attribute record of one mesh vertex, as the attribute stream of the GPU reads it. A new
// record is all zero bytes.
struct VertexAttributes {
    uint16_t u;
    uint16_t v;
    int8_t normal[3]; // unit length = 127
    uint8_t batchFlags;
    int8_t tangent[4]; // x, y, z and the bitangent's sign
    uint8_t colour[4];
    uint8_t untintedColour[3];
    uint8_t tileTag;
    // The material's settings slot in the model's atlas: row << 8 | column (0: none).
    uint16_t materialSlot;
    uint8_t tileX;
    uint8_t tileZ;
};
static_assert(sizeof(VertexAttributes) == 24);
static_assert(offsetof(VertexAttributes, materialSlot) == 20);

// The GPU form of a mesh vertex position once packed: 16-bit coordinates that the shader scales
// back by the geometry's positionScale.
struct PackedPosition {
    int16_t x;
    int16_t y;
    int16_t z;
    uint8_t boneSlot;
    uint8_t labelSlot;
};
static_assert(sizeof(PackedPosition) == 8);

// One corner of a billboard quad, as the quad vertex stream reads it.
struct QuadVertex {
    float centreX;
    float centreY;
    float centreZ;
    float depthOffset;
    uint8_t colour[4];
    float cornerX; // minus or plus the half width
    float cornerY; // minus or plus the half height
    // The material's settings slot in the model's atlas (row << 8 | column, 0: none); also keeps
    // the corner bytes at offset 30, where the vertex layout reads them.
    uint16_t materialSlot;
    uint8_t cornerU;
    uint8_t cornerV;
    uint8_t boneSlot;
    uint8_t labelSlot;
    uint8_t billboardLabelSlot2; // the billboard-label slot times 2
    uint8_t alignmentPad; // keeps the records 36 bytes apart
};
static_assert(sizeof(QuadVertex) == 36);

// One draw call's worth of a part: its material and the index and vertex ranges per level.
struct DrawRange {
    struct Range {
        uint32_t first;
        uint32_t end;
    };

    int32_t modelId = -1;
    uint8_t sortKey = 0;
    int32_t materialId = -1;
    int32_t secondMaterialId = -1; // quad batches only
    int16_t greyLevel = 64;
    Range indexRanges[kMeshLevelCount] {};
    Range vertexRange {};
};

// What a merge does with the source's labels: maps them into the target's slots, or drops every
// label of the merged geometry.
enum class LabelMode : uint8_t { Drop, Keep };

// How a merge of one geometry (or part) into another ended. On anything but Merged the target is
// left as it was.
enum class MergeStatus : uint8_t {
    Merged,
    // The merged vertices would not all be reachable through 16-bit indices.
    TooManyVertices,
    // A label counter would pass the largest slot its vertex byte can hold.
    TooManyLabels,
    // A geometry's float positions were already packed away, so its vertices cannot be appended.
    PositionsPacked,
};

// The triangles and vertices of a mesh part; shared between the parts of copies. Filled by the
// decoder on the thread building the model, read by the render side once the model is published.
struct MeshGeometry {
    MeshGeometry();
    // A deep copy: every list gets its own storage of exactly the source's length, the radius
    // is stale (-1) and the position scale starts over at 1. The GPU slots are not copied: they
    // start empty, stamped with the current context generation, so the render side builds the
    // copy's buffers anew.
    MeshGeometry(const MeshGeometry& source);
    MeshGeometry& operator=(const MeshGeometry&) = delete;

    BoundingBox bounds = BoundingBox::Empty();
    uint8_t boneSlotCount = 1;  // next free bone slot
    uint8_t changed = 0;        // set by operations that change the geometry after decoding
    uint8_t hasFaceColours = 0;
    uint8_t hasFaceAlphas = 0;
    uint8_t batchGroup = 0;
    uint8_t noRenderData = 0;
    // Set for geometry the mouse pick passes through.
    uint8_t notPickable = 0;
    float positionScale = 1.0f;
    uint8_t labelSlotCount = 1; // next free label slot
    BoneMap labelMap;
    BoneMap boneMap;
    BoneVertexLists boneVertexLists;
    uint32_t indexListCount = 1;
    Vector<uint16_t> indexLists[kMeshLevelCount]; // three indices per triangle
    Vector<uint16_t> faceColours; // 16-bit HSL: 6-bit hue, 3-bit saturation, 7-bit lightness
    Vector<uint8_t> faceAlphas;
    Vector<VertexAttributes> attributes;
    Vector<VertexPosition> positions;
    // Filled by PackPositions, which releases the float positions.
    Vector<PackedPosition> packedPositions;

    // The GPU side, filled by the render side once the model is built: an index buffer and a
    // vertex layout per level of detail, and the attribute and position streams. Each buffer
    // carries the context generation it was made in, so buffers of a lost context are known.
    IndexBuffer indexBuffers[kMeshLevelCount];
    GpuBuffer attributeBuffer;
    GpuBuffer positionBuffer;
    VertexLayout layouts[kMeshLevelCount];

    // Positions move and turn; normals and tangents turn with the flag. Each marks the geometry
    // changed (see Transformable).
    void TransformPoints(const float m[16]);
    void Translate(float x, float y, float z);
    void Rotate(const Quaternion& q, RotateNormals rotateNormals);
    void RotateQuarterTurns(uint8_t turns, RotateNormals rotateNormals);

    // Appends the source's vertices, triangles of the levels both have (the merged geometry keeps
    // the smaller level count), per-face data and flags, with the source's indices moved past the
    // vertices already here; grows the box by a valid source box. With LabelMode::Keep each
    // appended vertex's label slots are mapped through the source's label tables into this
    // geometry's (new labels take the next free slots in order of first appearance, and the
    // vertices of a new vertex-label slot are listed); with LabelMode::Drop every label table and
    // list is emptied and both counters restart. A slot byte the source's tables do not name
    // becomes 0. Uploaded buffers are released either way, so the render side builds them anew.
    // The source must be another geometry. Thread that owns both geometries.
    [[nodiscard]] MergeStatus Merge(const MeshGeometry& source, LabelMode mode);
    // Releases the index buffers and vertex streams and empties the per-level layouts.
    void ReleaseUploads();

    // Converts the float positions into packedPositions and releases them. The geometry's box
    // must be current: when it lies within the 16-bit range the coordinates are kept as they are,
    // otherwise they are scaled down by its largest magnitude m and positionScale becomes
    // m / 32767 so the shader scales them back. With no float positions the packed ones are
    // dropped too. Conversions truncate toward zero and saturate (NaN gives 0).
    void PackPositions();
};

// The billboard quads of a quad batch part; shared like MeshGeometry.
struct QuadGeometry {
    QuadGeometry();
    // A deep copy as for MeshGeometry: own lists, stale radius, empty GPU slots.
    QuadGeometry(const QuadGeometry& source);
    QuadGeometry& operator=(const QuadGeometry&) = delete;

    BoundingBox bounds = BoundingBox::Empty();
    uint8_t changed = 0;
    uint8_t labelSlotCount = 1;
    BoneMap labelMap;
    uint8_t boneSlotCount = 1;
    BoneMap boneMap;
    BoneVertexLists boneVertexLists;
    uint8_t billboardLabelSlotCount = 1;
    BoneMap billboardLabelMap;
    Vector<uint16_t> indices; // six per quad
    Vector<uint16_t> quadColours;
    Vector<uint8_t> quadAlphas;
    Vector<QuadVertex> vertices; // four per quad
    uint8_t flags = 0;

    // The GPU side, as for MeshGeometry.
    IndexBuffer indexBuffer;
    GpuBuffer vertexBuffer;
    VertexLayout layout;

    void TransformPoints(const float m[16]);
    void Translate(float x, float y, float z);
    void Rotate(const Quaternion& q);
    void RotateQuarterTurns(uint8_t turns);

    // Appends the source's quads as MeshGeometry::Merge does. With LabelMode::Keep the three label
    // slots of each appended vertex are mapped into this geometry's tables (the billboard-label
    // byte holds its slot times 2) and every appended vertex with a bone slot joins that slot's
    // vertex list; with LabelMode::Drop the vertices are copied as they are and every table and
    // list is emptied. The source must be another geometry. Thread that owns both geometries.
    [[nodiscard]] MergeStatus Merge(const QuadGeometry& source, LabelMode mode);
    // Releases the index and vertex buffers and empties the layout.
    void ReleaseUploads();
};

} // namespace hvn
