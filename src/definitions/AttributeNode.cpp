/*
 * Decodes attribute records into key-sorted lists and finds entries by key, on nodes made by the
 * pooled factory.
 */
#include "definitions/AttributeNode.h"

#include "core/PacketBuffer.h"
#include "core/PooledShared.h"

namespace hvn {

namespace {
struct AttributeNodePoolTag {};
} // namespace

bool AttributeNode::Decode(PacketBuffer& in)
{
    m_parentId = in.ReadS16();
    const uint32_t count = in.ReadU16();
    for (uint32_t i = 0; i < count && !in.HasError(); ++i) {
        const uint8_t kind = in.ReadU8();
        Attribute attribute { in.ReadU32(), 0, 0 };
        attribute.value = in.ReadU32();
        // A truncated entry is dropped before insertion; entries already stored stay, and the
        // final result is false.
        if (in.HasError())
            break;
        if (kind != 0)
            break;
        size_t at = 0;
        while (at < m_attributes.Size() && m_attributes[at].key < attribute.key)
            ++at;
        if (at < m_attributes.Size() && m_attributes[at].key == attribute.key)
            continue;
        // Append, then swap down to its place: adding key 4 to 2, 5, 9 gives at = 1, and two swaps
        // leave 2, 4, 5, 9.
        m_attributes.PushBack(attribute);
        for (size_t j = m_attributes.Size() - 1; j > at; --j)
            std::swap(m_attributes[j], m_attributes[j - 1]);
    }
    return !in.HasError();
}

const Attribute* AttributeNode::Find(uint32_t key) const
{
    for (const Attribute& attribute : m_attributes)
        if (attribute.key == key)
            return &attribute;
    return nullptr;
}

SharedRef<AttributeNode> MakeAttributeNode(int32_t id)
{
    return MakePooledShared<AttributeNode, kAttributeNodePoolSize, AttributeNodePoolTag>(id);
}

} // namespace hvn
