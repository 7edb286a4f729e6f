/*
 * Holds the vertex data work behind a model's mesh and quad parts: copying a geometry, moving and
 * turning its points in place, and packing mesh positions into 16-bit integers. Edits run on the
 * float positions or quad centres and set the changed flag, but leave the geometry's bounds as
 * they were. Model::ComputeBounds refreshes those bounds, and PackPositions picks its scale from
 * them, so the order is edit, compute bounds, then pack. Packing empties the float list, after
 * which the mesh edits here find no positions to move.
 */
#include "models/ModelGeometry.h"

#include "models/PositionLanes.h"
#include "models/SaturatingCast.h"
#include "gl/RenderDevice.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace hvn {

namespace {

// A copied box keeps its corners; its cached radius is stale.
BoundingBox CopyBounds(const BoundingBox& source)
{
    BoundingBox box = source;
    box.min.w = 0.0f;
    box.max.w = BoundingBox::NoRadius;
    return box;
}

// Appends to the target without clearing it, so the target must start empty, as it does in the
// copy constructors that call this.
void CopyLists(BoneVertexLists& target, const BoneVertexLists& source)
{
    target.lists.Reserve(source.Size());
    for (const BoneVertexList& list : source.lists) {
        BoneVertexList& copy = target.lists.EmplaceBack();
        copy.key = list.key;
        copy.vertices = list.vertices;
    }
}

// Column-major matrix with the translation in m[12] to m[14]; the bottom row is ignored, so there
// is no perspective divide. With ones on the diagonal and m[12] = 5, a point at x = 2 moves to 7.
template <typename Point>
void TransformAll(Point* begin, Point* end, const float m[16])
{
    for (Point* p = begin; p != end; ++p) {
        // Each output needs all three old coordinates, so they are read before the first one is
        // overwritten.
        float x = p->x;
        float y = p->y;
        float z = p->z;
        p->x = m[0] * x + m[4] * y + (m[8] * z + m[12]);
        p->y = m[1] * x + m[5] * y + (m[9] * z + m[13]);
        p->z = m[2] * x + m[6] * y + (m[10] * z + m[14]);
    }
}

constexpr float kByteToUnit = 0.007874016f; // 1/127: a normal byte of 127 is unit length

// Unpacks three signed bytes to floats, rotates them and packs them again. The cast back drops the
// fraction, so a component of 0.5 gives 63.5 and is stored as 63; repeated rotations can therefore
// add up small losses.
void RotateBytes(int8_t* bytes, const Quaternion& q)
{
    float x = float(bytes[0]) * kByteToUnit;
    float y = float(bytes[1]) * kByteToUnit;
    float z = float(bytes[2]) * kByteToUnit;
    ModelMath::RotatePoint(x, y, z, q);
    bytes[0] = int8_t(int32_t(x * 127.0f));
    bytes[1] = int8_t(int32_t(y * 127.0f));
    bytes[2] = int8_t(int32_t(z * 127.0f));
}

int8_t NegateByte(int8_t value)
{
    return int8_t(uint8_t(-int32_t(value))); // -(-128) stays -128
}

// The byte counterpart of ModelMath::TurnQuarter and must keep the same mapping, or normals would
// part from their positions. One turn takes (127, 0, 0) to (0, 0, -127). Swapping and negating
// needs no float round trip, unlike RotateBytes.
void TurnBytes(int8_t* bytes, uint8_t turns)
{
    int8_t x = bytes[0];
    int8_t z = bytes[2];
    switch (turns) {
    case 1:
        bytes[0] = z;
        bytes[2] = NegateByte(x);
        break;
    case 2:
        bytes[0] = NegateByte(x);
        bytes[2] = NegateByte(z);
        break;
    case 3:
        bytes[0] = NegateByte(z);
        bytes[2] = x;
        break;
    default:
        break;
    }
}

} // namespace

namespace ModelMath {

// Rotates in place without building a matrix: t = q × v, then v + 2(w·t + q × t). The quaternion
// must be of unit length, or the point is distorted too. For q = (0, 1, 0) with w = 0, a half turn
// about y, the point (1, 0, 0) gives tz = -1 and ux = -1, so x becomes 1 - 2 = -1.
void RotatePoint(float& x, float& y, float& z, const Quaternion& q)
{
    float tx = q.y * z - q.z * y;
    float ty = q.z * x - q.x * z;
    float tz = q.x * y - q.y * x;
    float ux = q.y * tz - q.z * ty;
    float uy = q.z * tx - q.x * tz;
    float uz = q.x * ty - q.y * tx;
    x = x + 2.0f * (q.w * tx + ux);
    y = y + 2.0f * (q.w * ty + uy);
    z = z + 2.0f * (q.w * tz + uz);
}

// Turns about the y axis by swapping and negating, so no rounding creeps in. One turn maps (x, z)
// to (z, -x), the same direction as RotatePoint with a positive 90 degree turn about y. Values
// other than 1 to 3 leave the point alone.
void TurnQuarter(float& x, float& z, uint8_t turns)
{
    // Only the sign bit flips, whatever the value: 0 becomes -0 and a NaN keeps its payload.
    const auto negate = [](float v) { return std::bit_cast<float>(std::bit_cast<uint32_t>(v) ^ 0x80000000u); };
    const float ox = x;
    const float oz = z;
    switch (turns) {
    case 1:
        x = oz;
        z = negate(ox);
        break;
    case 2:
        x = negate(ox);
        z = negate(oz);
        break;
    case 3:
        x = negate(oz);
        z = ox;
        break;
    default:
        break;
    }
}

} // namespace ModelMath

// Index buffers stamp themselves; the vertex streams are plain buffers and are stamped here.
MeshGeometry::MeshGeometry()
{
    (void)StampContextGeneration(attributeBuffer.generation);
    (void)StampContextGeneration(positionBuffer.generation);
}

// The two vertex buffers are not in the initialiser list, so the copy starts with buffer members
// of its own, stamped below, rather than taking over the source's.
MeshGeometry::MeshGeometry(const MeshGeometry& source)
    : bounds(CopyBounds(source.bounds))
    , boneSlotCount(source.boneSlotCount)
    , changed(source.changed)
    , hasFaceColours(source.hasFaceColours)
    , hasFaceAlphas(source.hasFaceAlphas)
    , batchGroup(source.batchGroup)
    , noRenderData(source.noRenderData)
    , notPickable(source.notPickable)
    , positionScale(1.0f)
    , labelSlotCount(source.labelSlotCount)
    , labelMap(source.labelMap)
    , boneMap(source.boneMap)
    , indexListCount(source.indexListCount)
    , faceColours(source.faceColours)
    , faceAlphas(source.faceAlphas)
    , attributes(source.attributes)
    , positions(source.positions)
    , packedPositions(source.packedPositions)
{
    CopyLists(boneVertexLists, source.boneVertexLists);
    // Copies every level's list, whatever indexListCount says.
    for (uint32_t level = 0; level < kMeshLevelCount; ++level)
        indexLists[level] = source.indexLists[level];
    (void)StampContextGeneration(attributeBuffer.generation);
    (void)StampContextGeneration(positionBuffer.generation);
}

// Moves positions only; normals and tangents keep their old direction.
void MeshGeometry::TransformPoints(const float m[16])
{
    TransformAll(positions.begin(), positions.end(), m);
    changed = 1;
}

void MeshGeometry::Translate(float x, float y, float z)
{
    position_lanes::Translate(positions.Data(), positions.Size(), x, y, z);
    changed = 1;
}

void MeshGeometry::Rotate(const Quaternion& q, RotateNormals rotateNormals)
{
    for (size_t i = 0; i < positions.Size(); ++i) {
        VertexPosition& p = positions[i];
        ModelMath::RotatePoint(p.x, p.y, p.z, q);
        // The size check lets a position without an attribute record still be rotated.
        if (rotateNormals == RotateNormals::Yes && i < attributes.Size()) {
            RotateBytes(attributes[i].normal, q);
            RotateBytes(attributes[i].tangent, q);
        }
    }
    changed = 1;
}

void MeshGeometry::RotateQuarterTurns(uint8_t turns, RotateNormals rotateNormals)
{
    // Zero turns returns before the changed flag is set, so a call that does nothing does not mark
    // the geometry.
    if (turns == 0)
        return;
    changed = 1;
    if (turns > 3)
        return;
    if (rotateNormals == RotateNormals::Yes) {
        // Normals and positions are turned together, record by record; both lists are full
        // length until the positions are packed for the GPU.
        size_t count = attributes.Size() < positions.Size() ? attributes.Size() : positions.Size();
        for (size_t i = 0; i < count; ++i) {
            ModelMath::TurnQuarter(positions[i].x, positions[i].z, turns);
            TurnBytes(attributes[i].normal, turns);
            TurnBytes(attributes[i].tangent, turns);
        }
        return;
    }
    for (VertexPosition& p : positions)
        ModelMath::TurnQuarter(p.x, p.z, turns);
}

namespace {

// The 16-bit range a geometry must lie in to be packed without scaling.
constexpr float kPackedMin = -32768.0f;
constexpr float kPackedMax = 32767.0f;
// The single-precision value nearest 1/32767: a packed coordinate of 32767 comes back as m.
constexpr float kInverse32767 = 3.0518509e-05f;

// Both ends are inclusive. The test is written as a negated range check so that a NaN corner,
// which fails every comparison, counts as out of range.
bool Within16Bits(const BoundingBox& box)
{
    const float bounds[6] = {box.min.x, box.min.y, box.min.z, box.max.x, box.max.y, box.max.z};
    for (float value : bounds) {
        if (!(value >= kPackedMin && value <= kPackedMax))
            return false;
    }
    return true;
}

} // namespace

// Needs bounds that match the current positions, and one call per filling of the list: with
// positions already empty, packedPositions ends up empty too.
void MeshGeometry::PackPositions()
{
    float factor = 1.0f;
    if (!Within16Bits(bounds)) {
        // The largest magnitude on any axis sets one factor for all three, which keeps the
        // proportions. A box from -100 to 65534 gives m = 65534, factor 0.5 and a positionScale of
        // about 2, so 65534 is stored as 32767 and multiplies back to about 65534.
        float a = std::fabs(std::min(std::min(bounds.min.x, bounds.min.y), bounds.min.z));
        float b = std::max(std::max(bounds.max.x, bounds.max.y), bounds.max.z);
        float m = std::max(a, b);
        factor = 32767.0f / m;
        positionScale = m * kInverse32767;
    }
    const size_t count = positions.Size();
    if (count != packedPositions.Size())
        packedPositions.ClearAndFree();
    packedPositions.Clear();
    packedPositions.Resize(count);
    // Written through plain pointers, so the loop has no capacity checks and vectorises.
    const VertexPosition* from = positions.Data();
    PackedPosition* to = packedPositions.Data();
    for (size_t i = 0; i < count; ++i) {
        const VertexPosition& p = from[i];
        to[i] = PackedPosition {SaturatingInt16(p.x * factor), SaturatingInt16(p.y * factor),
                                SaturatingInt16(p.z * factor), p.boneSlot, p.labelSlot};
    }
    // From here on the packed list is the one that holds the positions; Model::ComputeBounds reads
    // it and multiplies the box by positionScale.
    positions.ClearAndFree();
}

QuadGeometry::QuadGeometry()
{
    (void)StampContextGeneration(vertexBuffer.generation);
}

QuadGeometry::QuadGeometry(const QuadGeometry& source)
    : bounds(CopyBounds(source.bounds))
    , changed(source.changed)
    , labelSlotCount(source.labelSlotCount)
    , labelMap(source.labelMap)
    , boneSlotCount(source.boneSlotCount)
    , boneMap(source.boneMap)
    , billboardLabelSlotCount(source.billboardLabelSlotCount)
    , billboardLabelMap(source.billboardLabelMap)
    , indices(source.indices)
    , quadColours(source.quadColours)
    , quadAlphas(source.quadAlphas)
    , vertices(source.vertices)
    , flags(source.flags)
{
    CopyLists(boneVertexLists, source.boneVertexLists);
    (void)StampContextGeneration(vertexBuffer.generation);
}

// Only the centres are transformed. The corner sizes stay, so a scaling matrix spreads the quads
// apart without enlarging them.
void QuadGeometry::TransformPoints(const float m[16])
{
    for (QuadVertex& v : vertices) {
        float x = v.centreX;
        float y = v.centreY;
        float z = v.centreZ;
        v.centreX = m[0] * x + m[4] * y + (m[8] * z + m[12]);
        v.centreY = m[1] * x + m[5] * y + (m[9] * z + m[13]);
        v.centreZ = m[2] * x + m[6] * y + (m[10] * z + m[14]);
    }
    changed = 1;
}

void QuadGeometry::Translate(float x, float y, float z)
{
    for (QuadVertex& v : vertices) {
        v.centreX += x;
        v.centreY += y;
        v.centreZ += z;
    }
    changed = 1;
}

void QuadGeometry::Rotate(const Quaternion& q)
{
    for (QuadVertex& v : vertices)
        ModelMath::RotatePoint(v.centreX, v.centreY, v.centreZ, q);
    changed = 1;
}

void QuadGeometry::RotateQuarterTurns(uint8_t turns)
{
    if (turns == 0)
        return;
    for (QuadVertex& v : vertices)
        ModelMath::TurnQuarter(v.centreX, v.centreZ, turns);
    changed = 1;
}

} // namespace hvn
