/*
 * Reads a model from its binary form: an 8-byte header with four counts, then the mesh parts, quad
 * batches, triangle attachments and point attachments, in that order. DecodeRecords drives this
 * for both public methods, and each step takes a block through Take before reading from it, so a
 * short file ends the decode with Truncated. When given a scale, DecodeRecords passes it on to the
 * mesh decoder, which scales and bounds as it reads; DecodeAndComputeBounds then handles quads and
 * attachments and joins the boxes. The serial and the decoded state are set only once every record
 * has been read.
 */
#include "core/PacketBuffer.h"
#include "models/Model.h"
#include "models/ModelBytes.h"

#include <cmath>

namespace hvn {

namespace {

using ModelBytes::F32;
using ModelBytes::Take;
using ModelBytes::U16;

constexpr uint16_t kDecodeNoId = 0xFFFF;
constexpr size_t kHeaderSize = 8;
constexpr size_t kMeshRecordHead = 7;
constexpr size_t kQuadRecordHead = 7;
// Centre 12 bytes, half sizes 8, colour 2, alpha 1, three ids 6, depth offset 1.
constexpr size_t kQuadSize = 30;
// A 2-byte id and three points of 14 bytes each; a point record below has the id and one point, 16
// bytes.
constexpr size_t kTriangleRecordSize = 44;
constexpr size_t kPointRecordSize = 16;

DrawRange MakeRange(int32_t modelId, uint8_t sortKey, uint16_t material)
{
    DrawRange range;
    range.modelId = modelId;
    range.sortKey = sortKey;
    // Materials are stored plus one, so 0 means none and becomes -1, and 6 becomes material 5.
    range.materialId = int32_t(material) - 1;
    range.greyLevel = 64;
    return range;
}

// Corner i of a quad: the signs of its offsets and its texture corner.
struct QuadCorner {
    bool plusX;
    bool plusY;
    uint8_t u;
    uint8_t v;
};
// Goes round the quad from its minus X, minus Y corner. Texture v is 1 on the minus Y side and 0
// on the plus Y side.
constexpr QuadCorner kCorners[4] = { { false, false, 0, 1 }, { true, false, 1, 1 }, { true, true, 1, 0 }, { false, true, 0, 0 } };

float Flipped(float value)
{
    return -value; // flips the sign bit, so a half size of 0 gives -0
}

void ReadPoint(ModelPoint& point, const uint8_t* bytes)
{
    point.x = F32(bytes);
    point.y = F32(bytes + 4);
    point.z = F32(bytes + 8);
    // The bone is signed: stored 0xFFFF reads as -1.
    point.bone = int16_t(U16(bytes + 12));
}

} // namespace

ModelDecodeStatus Model::Decode(PacketBuffer& data)
{
    return DecodeRecords(data, nullptr);
}

// A null scale means no scaling. With finite factors the meshes are scaled and bounded while being
// read, which saves a second pass over their vertices.
ModelDecodeStatus Model::DecodeAndComputeBounds(PacketBuffer& data, const float* scale)
{
    const float one[3] = {1.0f, 1.0f, 1.0f};
    const float* factors = scale != nullptr ? scale : one;
    if (!std::isfinite(factors[0]) || !std::isfinite(factors[1]) || !std::isfinite(factors[2])) {
        // A factor that is not finite can make NaN coordinates, whose box has its own rule.
        const ModelDecodeStatus status = DecodeRecords(data, nullptr);
        if (status == ModelDecodeStatus::Decoded)
            ScaleAndComputeBounds(factors[0], factors[1], factors[2]);
        return status;
    }
    // Whole coordinates times 1 are the coordinates: an unscaled model is bounded by the same road.
    const ModelDecodeStatus status = DecodeRecords(data, factors);
    if (status != ModelDecodeStatus::Decoded)
        return status;
    // Must run before the boxes are joined, because AddQuadAndAttachmentBounds has to see the
    // scaled quads and attachments.
    if (scale != nullptr)
        ScaleQuadsAndAttachments(scale[0], scale[1], scale[2]);
    bounds = BoundingBox::Empty();
    for (MeshPartRef& modelPart : meshParts) {
        MeshGeometry& geometry = *modelPart->geometry;
        if (scale != nullptr)
            geometry.changed = 1;
        // A part with an empty box has nothing to add to the model's bounds.
        if (!geometry.bounds.IsEmpty())
            BoundingBox::AddBox(bounds, geometry.bounds);
    }
    AddQuadAndAttachmentBounds();
    return status;
}

// On Truncated the records read so far stay in the lists, while serial and state keep the values
// they had before the call.
ModelDecodeStatus Model::DecodeRecords(PacketBuffer& data, const float* meshScale)
{
    // Whatever was decoded before goes now, so that a short file leaves only its own whole records.
    meshParts.Clear();
    quadParts.Clear();
    triangleAttachments.Clear();
    pointAttachments.Clear();

    data.SetPosition(0);
    const uint8_t* header = Take(data, kHeaderSize);
    if (header == nullptr)
        return ModelDecodeStatus::Truncated;
    // The mesh count has 16 bits, the other counts a single byte each, so at most 255. The first
    // three header bytes are not used.
    const uint32_t meshCount = U16(header + 3);
    const uint32_t quadCount = header[5];
    const uint32_t triangleCount = header[6];
    const uint32_t pointCount = header[7];

    // The order of these calls is the order of the records in the file, and the first failure
    // stops the rest from running.
    if (!DecodeMeshParts(data, meshCount, meshScale) || !DecodeQuadBatches(data, quadCount)
        || !DecodeAttachments(data, triangleCount, true) || !DecodeAttachments(data, pointCount, false))
        return ModelDecodeStatus::Truncated;

    serial = NextModelSerial();
    state = ModelState::Decoded;
    return ModelDecodeStatus::Decoded;
}

bool Model::DecodeMeshParts(PacketBuffer& data, uint32_t count, const float* meshScale)
{
    meshParts.Reserve(count);
    for (uint32_t record = 0; record < count; ++record) {
        const uint8_t* head = Take(data, kMeshRecordHead);
        if (head == nullptr)
            return false;
        const auto flags = int32_t(ModelBytes::U32(head));
        const uint8_t sortKey = head[4];
        const uint16_t material = U16(head + 5);
        // The part is made before its data is read, since the decoder fills its geometry directly.
        // On an early return the reference releases it again.
        MeshPartRef meshPart = MeshPartPool::Create(this, uint16_t(count));
        MeshGeometry& geometry = *meshPart->geometry;
        const MeshPartDecodeStatus status = meshScale != nullptr
                                                ? MeshPart::DecodeScaledAndBounded(geometry, data, flags, meshScale)
                                                : MeshPart::Decode(geometry, data, flags);
        // Copied from the geometry before the status is looked at.
        if (geometry.noRenderData != 0)
            meshPart->renderData.flags |= RenderDataFlag::kNoRenderData;
        else
            meshPart->renderData.flags &= ~RenderDataFlag::kNoRenderData;
        if (status == MeshPartDecodeStatus::Truncated)
            return false;
        if (status == MeshPartDecodeStatus::Refused)
            continue; // the part is released here; the next record starts where reading stopped
        // A part flagged to have no render data is still kept in the list, but without a draw
        // range.
        if ((flags & MeshPartFlag::kNoRenderData) == 0) {
            DrawRange range = MakeRange(modelId, sortKey, material);
            // Each level has its own index list, so each range starts at 0 and covers its whole
            // list.
            for (uint32_t level = 0; level < kMeshLevelCount; ++level)
                range.indexRanges[level] = { 0, uint32_t(geometry.indexLists[level].Size()) };
            range.vertexRange = { 0, uint32_t(geometry.positions.Size()) };
            meshPart->drawRanges.PushBack(range);
        }
        meshParts.EmplaceBack(std::move(meshPart));
    }
    return true;
}

bool Model::DecodeQuadBatches(PacketBuffer& data, uint32_t count)
{
    // Room for every record; the list ends up shorter when batches are skipped.
    quadParts.Reserve(count);
    for (uint32_t record = 0; record < count; ++record) {
        const uint8_t* head = Take(data, kQuadRecordHead);
        if (head == nullptr)
            return false;
        const uint8_t sortKey = head[0];
        const uint16_t material = U16(head + 1);
        const uint16_t secondMaterial = U16(head + 3);
        const uint32_t quadTotal = U16(head + 5);
        // The quads are taken as one block, so the loop below needs no checks of its own. This
        // comes before the limit test so that a skipped batch still leaves the buffer at the next
        // record.
        const uint8_t* quads = Take(data, kQuadSize * quadTotal);
        if (quads == nullptr)
            return false;
        // Beyond this many quads the 16-bit indices would wrap onto other quads' vertices.
        if (quadTotal > QuadBatchPart::kMaxQuads)
            continue;

        QuadBatchPartRef quadPart = QuadBatchPartPool::Create(this, uint16_t(count));
        QuadGeometry& geometry = *quadPart->geometry;
        // The geometry is fresh from the pool: unchanged, empty maps, slot counters at 1.
        geometry.indices.Resize(6 * size_t(quadTotal));
        geometry.quadColours.Resize(quadTotal);
        geometry.quadAlphas.Resize(quadTotal);
        geometry.vertices.Resize(4 * size_t(quadTotal));

        for (uint32_t q = 0; q < quadTotal; ++q) {
            const uint8_t* quad = quads + kQuadSize * q;
            geometry.quadColours[q] = U16(quad + 20);
            geometry.quadAlphas[q] = quad[22];
            // Ids are compared with the "none" value in full, before any masking: 0xFFFF gives
            // slot 0, while 0x00FF is a real id with low byte 255.
            const uint16_t labelId = U16(quad + 23);
            const uint16_t boneId = U16(quad + 25);
            const uint16_t billboardId = U16(quad + 27);
            // Label and bone ids are told apart by their low 8 bits; billboard labels by all 16.
            const uint8_t labelSlot = labelId == kDecodeNoId ? 0 : geometry.labelMap.SlotFor(labelId & 0xFF, geometry.labelSlotCount);
            const uint8_t boneSlot = boneId == kDecodeNoId ? 0 : geometry.boneMap.SlotFor(boneId & 0xFF, geometry.boneSlotCount);
            const uint8_t billboardSlot
                = billboardId == kDecodeNoId ? 0 : geometry.billboardLabelMap.SlotFor(billboardId, geometry.billboardLabelSlotCount);
            // The byte is signed: 0xFE becomes -2.
            const auto depthOffset = float(int8_t(quad[29]));
            const float halfWidth = F32(quad + 12);
            const float halfHeight = F32(quad + 16);
            for (uint32_t corner = 0; corner < 4; ++corner) {
                // The four vertices of a quad share its centre and differ only in their corner
                // values.
                QuadVertex& vertex = geometry.vertices[4 * q + corner];
                vertex.centreX = F32(quad);
                vertex.centreY = F32(quad + 4);
                vertex.centreZ = F32(quad + 8);
                vertex.depthOffset = depthOffset;
                vertex.boneSlot = boneSlot;
                vertex.labelSlot = labelSlot;
                // Stored doubled: slot 3 is written as 6.
                vertex.billboardLabelSlot2 = uint8_t(billboardSlot * 2);
                vertex.cornerX = kCorners[corner].plusX ? halfWidth : Flipped(halfWidth);
                vertex.cornerY = kCorners[corner].plusY ? halfHeight : Flipped(halfHeight);
                vertex.cornerU = kCorners[corner].u;
                vertex.cornerV = kCorners[corner].v;
                // Vertices are also listed by bone slot, and those of quads without a bone go
                // under slot 0. Each quad adds four, hence the first reserve.
                BoneVertexList& list = geometry.boneVertexLists.FindOrInsert(boneSlot);
                if (list.vertices.Capacity() < 4)
                    list.vertices.Reserve(4);
                list.vertices.PushBack(uint16_t(4 * q + corner));
            }
            const uint32_t base = 4 * q;
            // Two triangles that share the diagonal from corner 0 to corner 2. Quad 2 has base 8
            // and gives 8, 10, 9 and 8, 11, 10.
            const uint32_t order[6] = { base, base + 2, base + 1, base, base + 3, base + 2 };
            for (uint32_t k = 0; k < 6; ++k)
                geometry.indices[6 * q + k] = uint16_t(order[k]);
        }

        DrawRange range = MakeRange(modelId, sortKey, material);
        range.secondMaterialId = int32_t(secondMaterial) - 1;
        // One range covers the whole batch: 3 quads make 18 indices and 12 vertices.
        range.indexRanges[0] = { 0, 6 * quadTotal };
        range.vertexRange = { 0, 4 * quadTotal };
        quadPart->drawRanges.PushBack(range);
        quadParts.EmplaceBack(std::move(quadPart));
    }
    return true;
}

// Reads either kind of attachment into the same record type; `threePoints` picks the list, the
// record size and the layout.
bool Model::DecodeAttachments(PacketBuffer& data, uint32_t count, bool threePoints)
{
    Vector<SharedPtr<ModelPointRecord>>& list = threePoints ? triangleAttachments : pointAttachments;
    list.Reserve(count);
    const size_t recordSize = threePoints ? kTriangleRecordSize : kPointRecordSize;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* bytes = Take(data, recordSize);
        if (bytes == nullptr)
            return false;
        SharedPtr<ModelPointRecord> record = ModelAnchorPool::Create();
        record->hasThreePoints = threePoints ? 1 : 0;
        record->attachmentId = U16(bytes);
        // A point record holds just one point, so the step is 0 and all three points get the same
        // values. A triangle record has its points at bytes 2, 16 and 30.
        for (uint32_t k = 0; k < 3; ++k)
            ReadPoint(record->points[k], bytes + 2 + (threePoints ? 14 * k : 0));
        list.EmplaceBack(std::move(record));
    }
    return true;
}

} // namespace hvn
