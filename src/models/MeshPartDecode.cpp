#include "core/PacketBuffer.h"
#include "models/MeshPart.h"
#include "models/ModelBytes.h"

#include <cfloat>
#include <cstddef>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace hvn {

namespace {

using ModelBytes::Take;
using ModelBytes::U16;

constexpr uint16_t kNoId = 0xFFFF;
// Bone vertex lists a geometry keeps room for before its first vertex: the widest bone palette.
constexpr size_t kBoneListRoom = 56;

// Bytes per vertex of the vertex block: position 6, normal 3, tangent 4, texture coordinates 4,
// and the bone id 2 when the part carries bones.
size_t VertexBlockSize(uint32_t vertexCount, bool withBones)
{
    return size_t(vertexCount) * (withBones ? 19 : 17);
}

void CopyU16(Vector<uint16_t>& target, const uint8_t* bytes, size_t count)
{
    target.Clear();
    target.Resize(count);
    uint16_t* out = target.Data();
    for (size_t i = 0; i < count; ++i)
        out[i] = U16(bytes + 2 * i);
}

// Copies an index list and answers its largest index (0 for an empty list), in one pass.
uint32_t CopyIndices(Vector<uint16_t>& target, const uint8_t* bytes, size_t count)
{
    target.Clear();
    target.Resize(count);
    uint16_t* out = target.Data();
    uint16_t largest = 0;
    for (size_t i = 0; i < count; ++i) {
        uint16_t index = U16(bytes + 2 * i);
        out[i] = index;
        largest = index > largest ? index : largest;
    }
    return largest;
}

// Positions read as they are scaled, and the box of the scaled positions. Each point is folded
// in list order by BoundingBox::AddPoint's rule, which keeps the earlier of two equal values (-0
// and +0): a finite scale of whole numbers makes no NaN, so the processor's minimum and maximum,
// which answer their second operand on a tie, give that rule with the box second.
class ScaledPositions {
public:
#if defined(__SSE2__)
    // The box starts empty, as BoundingBox::Empty() is.
    explicit ScaledPositions(const float* scale)
        : m_factors(_mm_setr_ps(scale[0], scale[1], scale[2], 1.0f))
        , m_low(_mm_setr_ps(FLT_MAX, FLT_MAX, FLT_MAX, 0.0f))
        , m_high(_mm_setr_ps(-FLT_MAX, -FLT_MAX, -FLT_MAX, 0.0f))
    {
    }

    // Position p from its six bytes and the two after them (which the vertex block always has:
    // the normals follow the positions), widened with their signs; the fourth lane, those two
    // bytes, is cleared, so the record's slot bytes are written as the zeros they are.
    [[gnu::always_inline]] void Read(VertexPosition& p, const uint8_t* bytes)
    {
        static_assert(sizeof(VertexPosition) == 16 && offsetof(VertexPosition, x) == 0);
        const __m128i words = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes));
        const __m128i whole = _mm_and_si128(_mm_srai_epi32(_mm_unpacklo_epi16(words, words), 16),
                                            _mm_setr_epi32(-1, -1, -1, 0));
        const __m128 c = _mm_mul_ps(_mm_cvtepi32_ps(whole), m_factors);
        _mm_storeu_ps(&p.x, c);
        m_low = _mm_min_ps(c, m_low);
        m_high = _mm_max_ps(c, m_high);
    }

    void Finish(BoundingBox& box) const
    {
        alignas(16) float low[4];
        alignas(16) float high[4];
        _mm_store_ps(low, m_low);
        _mm_store_ps(high, m_high);
        box.min.x = low[0], box.min.y = low[1], box.min.z = low[2];
        box.max.x = high[0], box.max.y = high[1], box.max.z = high[2];
        box.max.w = BoundingBox::NoRadius;
    }

private:
    __m128 m_factors;
    __m128 m_low;
    __m128 m_high;
#else
    explicit ScaledPositions(const float* scale)
        : m_factors {scale[0], scale[1], scale[2]}, m_box(BoundingBox::Empty())
    {
    }

    void Read(VertexPosition& p, const uint8_t* bytes)
    {
        p.x = float(int16_t(U16(bytes))) * m_factors[0];
        p.y = float(int16_t(U16(bytes + 2))) * m_factors[1];
        p.z = float(int16_t(U16(bytes + 4))) * m_factors[2];
        BoundingBox::AddPoint(m_box, Vector3f {p.x, p.y, p.z});
    }

    void Finish(BoundingBox& box) const { box = m_box; }

private:
    float m_factors[3];
    BoundingBox m_box;
#endif
};

// Bounded's stand-in when positions are read as they are.
struct PlainPositions {
    explicit PlainPositions(const float*) {}
};

// The decode of one mesh part record; with Bounded, positions are scaled by `scale` as they are
// read and the geometry's box made from them.
template <bool Bounded>
MeshPartDecodeStatus DecodeGeometry(MeshGeometry& geometry, PacketBuffer& data, int32_t flags,
                                    [[maybe_unused]] const float* scale)
{
    const bool withColours = (flags & MeshPartFlag::kFaceColours) != 0;
    const bool withAlphas = (flags & MeshPartFlag::kFaceAlphas) != 0;
    const bool withLabels = (flags & MeshPartFlag::kFaceLabels) != 0;
    const bool withBones = (flags & MeshPartFlag::kVertexBones) != 0;
    geometry.hasFaceColours = withColours ? 1 : 0;
    geometry.hasFaceAlphas = withAlphas ? 1 : 0;
    geometry.noRenderData = (flags & MeshPartFlag::kNoRenderData) != 0 ? 1 : 0;
    geometry.changed = 0;

    const uint8_t* countBytes = Take(data, 2);
    if (countBytes == nullptr)
        return MeshPartDecodeStatus::Truncated;
    const uint32_t faceCount = U16(countBytes);

    if (withColours) {
        const uint8_t* colours = Take(data, 2 * size_t(faceCount));
        if (colours == nullptr)
            return MeshPartDecodeStatus::Truncated;
        CopyU16(geometry.faceColours, colours, faceCount);
    } else {
        geometry.faceColours.Clear();
        geometry.faceColours.Resize(faceCount);
        for (uint16_t& colour : geometry.faceColours)
            colour = 0xFFFF;
    }

    geometry.faceAlphas.Clear();
    geometry.faceAlphas.Resize(faceCount);
    if (withAlphas) {
        const uint8_t* alphas = Take(data, faceCount);
        if (alphas == nullptr)
            return MeshPartDecodeStatus::Truncated;
        if (faceCount != 0)
            std::memcpy(geometry.faceAlphas.Data(), alphas, faceCount);
    } else if (faceCount != 0) {
        std::memset(geometry.faceAlphas.Data(), 0xFF, faceCount);
    }

    // Label ids stay in the buffer until the vertices are known.
    const uint8_t* labelIds = nullptr;
    if (withLabels) {
        labelIds = Take(data, 2 * size_t(faceCount));
        if (labelIds == nullptr)
            return MeshPartDecodeStatus::Truncated;
    }

    const uint8_t* listCountByte = Take(data, 1);
    if (listCountByte == nullptr)
        return MeshPartDecodeStatus::Truncated;
    const uint32_t listCount = listCountByte[0];
    geometry.indexListCount = listCount;
    // A part needs between one and five levels; any other count is read past and refused.
    bool refused = listCount == 0 || listCount > kMeshLevelCount;
    const uint8_t* lists[256];
    uint32_t listLengths[256];
    for (uint32_t i = 0; i < listCount; ++i) {
        const uint8_t* lengthBytes = Take(data, 2);
        if (lengthBytes == nullptr)
            return MeshPartDecodeStatus::Truncated;
        listLengths[i] = U16(lengthBytes);
        // A list that is not whole triangles ends the record right after its count.
        if (listLengths[i] % 3 != 0)
            return MeshPartDecodeStatus::Refused;
        lists[i] = Take(data, 2 * size_t(listLengths[i]));
        if (lists[i] == nullptr)
            return MeshPartDecodeStatus::Truncated;
    }

    const uint8_t* vertexCountBytes = Take(data, 2);
    if (vertexCountBytes == nullptr)
        return MeshPartDecodeStatus::Truncated;
    const uint32_t vertexCount = U16(vertexCountBytes);
    const uint8_t* vertexBlock = Take(data, VertexBlockSize(vertexCount, withBones));
    if (vertexBlock == nullptr)
        return MeshPartDecodeStatus::Truncated;

    // The whole record is read; now check what the rest of the model relies on: list 0 holds the
    // corners of every face, and every index names a vertex (checked on the copies; a refused
    // part is dropped with whatever its geometry holds).
    if (!refused && listLengths[0] < 3 * faceCount)
        refused = true;
    for (uint32_t i = 0; i < listCount && !refused; ++i) {
        uint32_t largest = CopyIndices(geometry.indexLists[i], lists[i], listLengths[i]);
        refused = listLengths[i] != 0 && largest >= vertexCount;
    }
    if (refused)
        return MeshPartDecodeStatus::Refused;

    for (uint32_t i = listCount; i < kMeshLevelCount; ++i)
        geometry.indexLists[i] = geometry.indexLists[listCount - 1];
    geometry.indexListCount = kMeshLevelCount;

    geometry.attributes.Clear();
    geometry.positions.Clear();
    geometry.attributes.Resize(vertexCount);
    geometry.positions.Resize(vertexCount);
    geometry.labelSlotCount = 1;
    geometry.boneSlotCount = 1;
    geometry.labelMap.Clear();
    geometry.boneMap.Clear();
    geometry.boneVertexLists.lists.ClearAndFree();
    geometry.boneVertexLists.lists.Reserve(kBoneListRoom);
    if constexpr (Bounded)
        geometry.bounds = BoundingBox::Empty();
    if (vertexCount == 0)
        return MeshPartDecodeStatus::Decoded;

    const uint8_t* positions = vertexBlock;
    const uint8_t* normals = positions + 6 * size_t(vertexCount);
    const uint8_t* tangents = normals + 3 * size_t(vertexCount);
    const uint8_t* uvs = tangents + 4 * size_t(vertexCount);
    const uint8_t* boneIds = uvs + 4 * size_t(vertexCount);
    VertexPosition* outPositions = geometry.positions.Data();
    VertexAttributes* outAttributes = geometry.attributes.Data();
    [[maybe_unused]] std::conditional_t<Bounded, ScaledPositions, PlainPositions> scaled {scale};
    for (uint32_t i = 0; i < vertexCount; ++i) {
        VertexPosition& p = outPositions[i];
        if constexpr (Bounded) {
            scaled.Read(p, positions + 6 * i);
        } else {
            p.x = float(int16_t(U16(positions + 6 * i)));
            p.y = float(int16_t(U16(positions + 6 * i + 2)));
            p.z = float(int16_t(U16(positions + 6 * i + 4)));
        }
        VertexAttributes& a = outAttributes[i];
        a.u = ModelBytes::U16BigEndian(uvs + 4 * i);
        a.v = ModelBytes::U16BigEndian(uvs + 4 * i + 2);
        std::memcpy(a.normal, normals + 3 * i, 3);
        std::memcpy(a.tangent, tangents + 4 * i, 4);
    }
    if constexpr (Bounded)
        scaled.Finish(geometry.bounds);

    if (withBones) {
        uint32_t slotCounts[256] = {};
        // Neighbouring vertices mostly share a bone: the last id's slot spares the map lookup.
        uint16_t lastId = kNoId;
        uint8_t lastSlot = 0;
        for (uint32_t i = 0; i < vertexCount; ++i) {
            uint16_t id = U16(boneIds + 2 * i);
            if (id != lastId) {
                lastId = id;
                lastSlot = id == kNoId ? 0 : geometry.boneMap.SlotFor(id, geometry.boneSlotCount);
            }
            outPositions[i].boneSlot = lastSlot;
            ++slotCounts[lastSlot];
        }
        // Every list is created in key order and sized once from its count.
        for (uint32_t slot = 0; slot < 256; ++slot) {
            if (slotCounts[slot] != 0)
                geometry.boneVertexLists.FindOrInsert(uint16_t(slot)).vertices.Reserve(slotCounts[slot]);
        }
        uint8_t listOfSlot[256] = {};
        for (size_t k = 0; k < geometry.boneVertexLists.Size(); ++k)
            listOfSlot[geometry.boneVertexLists[k].key] = uint8_t(k);
        for (uint32_t i = 0; i < vertexCount; ++i)
            geometry.boneVertexLists[listOfSlot[outPositions[i].boneSlot]].vertices.PushBack(uint16_t(i));
    }

    if (withLabels && faceCount != 0) {
        const uint16_t* corners = geometry.indexLists[0].Data();
        for (uint32_t face = 0; face < faceCount; ++face) {
            uint16_t id = U16(labelIds + 2 * face);
            if (id == kNoId)
                continue;
            uint8_t slot = geometry.labelMap.SlotFor(id, geometry.labelSlotCount);
            outPositions[corners[3 * face]].labelSlot = slot;
            outPositions[corners[3 * face + 1]].labelSlot = slot;
            outPositions[corners[3 * face + 2]].labelSlot = slot;
        }
    }
    return MeshPartDecodeStatus::Decoded;
}

} // namespace

MeshPartDecodeStatus MeshPart::Decode(MeshGeometry& geometry, PacketBuffer& data, int32_t flags)
{
    return DecodeGeometry<false>(geometry, data, flags, nullptr);
}

MeshPartDecodeStatus MeshPart::DecodeScaledAndBounded(MeshGeometry& geometry, PacketBuffer& data, int32_t flags,
                                                      const float* scale)
{
    return DecodeGeometry<true>(geometry, data, flags, scale);
}

} // namespace hvn
