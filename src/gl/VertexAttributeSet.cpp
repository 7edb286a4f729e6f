/*
 * Turns a list of attribute descriptors into a packed vertex format with offsets, strides and a
 * hash. Init hashes each descriptor once, and Assign lays the attributes out and chains those
 * hashes with the layout into the format's own. That hash goes into vertex array keys and the
 * layout registry, whereas Equal compares the contents field by field, so it does not depend on
 * hashes being distinct.
 */
#include "gl/VertexAttributeSet.h"

#include "gl/RenderDevice.h"
#include "gl/VertexAttributeFormats.h"

#include <GL/glew.h>

#include <algorithm>
#include <cstring>

namespace hvn {

namespace {

uint32_t ComponentSize(uint32_t type)
{
    // Of the types in the format table, only GL_FLOAT and GL_UNSIGNED_INT reach the default.
    switch (type) {
    case GL_BYTE:
    case GL_UNSIGNED_BYTE: return 1;
    case GL_SHORT:
    case GL_UNSIGNED_SHORT:
    case GL_HALF_FLOAT: return 2;
    default: return 4;
    }
}

bool SameName(const char* a, const char* b)
{
    if (!a || !b)
        return a == b;
    return std::strcmp(a, b) == 0;
}

}

void VertexAttributeDesc::Init(uint32_t attributeStream, const char* attributeName, uint32_t attributeFormat,
                               uint8_t attributeNormalised, uint32_t attributeUsage, uint32_t attributeUsageIndex)
{
    stream = attributeStream;
    name = attributeName;
    format = attributeFormat;
    normalised = attributeNormalised;
    usage = attributeUsage;
    usageIndex = attributeUsageIndex;
    uint32_t nameHash = 0;
    // The signed cast makes the hash the same whether plain char is signed or not: byte 0xE9
    // enters as 0xFFFFFFE9. A null name hashes like an empty one, to 0.
    for (const char* c = attributeName; c && *c; ++c)
        nameHash = CombineHash(nameHash, static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(*c))));
    // Equals CombineHash(0, attributeStream), since the shift terms vanish for a zero seed. The
    // combine depends on order, so changing the order of the fields below changes every format
    // hash.
    uint32_t seed = attributeStream + 0x9e3779b9u;
    seed = CombineHash(seed, nameHash);
    seed = CombineHash(seed, format);
    seed = CombineHash(seed, normalised);
    seed = CombineHash(seed, usage);
    seed = CombineHash(seed, usageIndex);
    hash = seed;
}

// Row 17 gives 2 * 1 = 2 bytes, and row 29, a 4x4 float matrix, gives 4 * 16 = 64.
uint32_t VertexAttributeFormatSize(uint32_t format)
{
    if (format >= static_cast<uint32_t>(kVertexAttributeFormatCount))
        return 0;
    const VertexAttributeFormat& row = VertexAttributeFormats()[format];
    return ComponentSize(row.componentType) * static_cast<uint32_t>(row.componentCount);
}

VertexAttributeSet::VertexAttributeSet()
{
    (void)StampContextGeneration(generation);
    tracked = true;
}

VertexAttributeSet::~VertexAttributeSet()
{
    // Clear also announces the destruction, so a set that goes away is reported even if nobody
    // cleared it first.
    Clear();
}

void VertexAttributeSet::Assign(const VertexAttributeDesc* descriptors, int32_t count)
{
    // A negative count is taken as an empty list.
    m_attributes.assign(descriptors, descriptors + std::max(count, 0));
    m_offsets.assign(m_attributes.size(), 0);
    // The strides double as running totals below, so they must start from zero when a set is
    // assigned again.
    m_strides = {};
    m_streamCount = 0;
    for (size_t i = 0; i < m_attributes.size(); ++i) {
        const VertexAttributeDesc& attribute = m_attributes[i];
        // A stream index outside the eight streams is kept but takes no room anywhere.
        if (attribute.stream < static_cast<uint32_t>(kStreamCount)) {
            // The room used so far in the stream is the attribute's offset. Three floats and then
            // two floats in one stream get offsets 0 and 12 and leave a stride of 20; no alignment
            // padding is added.
            m_offsets[i] = m_strides[attribute.stream];
            m_strides[attribute.stream] += VertexAttributeFormatSize(attribute.format);
            // This is the highest stream in use plus one, so a list using streams 0 and 2 gives 3,
            // with stride 0 for stream 1.
            m_streamCount = std::max(m_streamCount, static_cast<int32_t>(attribute.stream) + 1);
        }
    }
    // The chain other holders of the same format compute: the count, every attribute's hash,
    // every offset, the stream count and the stride of each stream in use.
    uint32_t seed = CombineHash(0, static_cast<uint32_t>(m_attributes.size()));
    for (const VertexAttributeDesc& attribute : m_attributes)
        seed = CombineHash(seed, attribute.hash);
    for (uint32_t offset : m_offsets)
        seed = CombineHash(seed, offset);
    seed = CombineHash(seed, static_cast<uint32_t>(m_streamCount));
    for (int32_t stream = 0; stream < m_streamCount; ++stream)
        seed = CombineHash(seed, m_strides[size_t(stream)]);
    m_hash = seed;
}

// The attributes and offsets stay, so Count still answers the old number. With the hash at 0, the
// set can no longer be found by its former hash.
void VertexAttributeSet::Clear()
{
    m_strides = {};
    m_streamCount = 0;
    m_hash = 0;
    NotifyDestroyed(this);
}

bool VertexAttributeSet::Equal(const VertexAttributeSet* a, const VertexAttributeSet* b)
{
    if (!a || !b)
        return a == b;
    if (a == b)
        return true;
    // Equal attribute counts are settled here, which lets the loop below index both lists.
    if (a->m_streamCount != b->m_streamCount || a->m_strides != b->m_strides ||
        a->m_attributes.size() != b->m_attributes.size() || a->m_offsets != b->m_offsets)
        return false;
    for (size_t i = 0; i < a->m_attributes.size(); ++i) {
        const VertexAttributeDesc& x = a->m_attributes[i];
        const VertexAttributeDesc& y = b->m_attributes[i];
        if (x.stream != y.stream || !SameName(x.name, y.name) || x.format != y.format ||
            x.normalised != y.normalised || x.usage != y.usage || x.usageIndex != y.usageIndex)
            return false;
    }
    return true;
}

}
