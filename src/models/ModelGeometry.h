#pragma once

#include "core/BoundingBox.h"
#include "core/Vector.h"
#include "gl/GpuBuffer.h"
#include "gl/IndexBuffer.h"
#include "gl/VertexLayout.h"
#include "models/BoneMap.h"
#include "models/Transformable.h"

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
    uint8_t tileData[5]; // tag at 0, tile x at 3, tile z at 4
};
static_assert(sizeof(VertexAttributes) == 24);

// One corner of a billboard quad, as the quad vertex stream reads it.
struct QuadVertex {
    float centreX;
    float centreY;
    float centreZ;
    float depthOffset;
    uint8_t colour[4];
    float cornerX; // minus or plus the half width
    float cornerY; // minus or plus the half height
    uint16_t layoutGap; // keeps the corner bytes at offset 30, where the vertex layout reads them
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
};

} // namespace hvn
