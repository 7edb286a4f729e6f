#pragma once

#include "core/SharedPtr.h"
#include "core/Vector.h"

#include <cstdint>

namespace hvn {

class PacketBuffer;

// One attribute of a node: a 32-bit key and value (kind is always 0).
struct Attribute {
    uint32_t key = 0;
    uint32_t kind = 0;
    uint32_t value = 0;
};

// A node of the attribute archive: its id (the group id), the id of its parent node (-1 for
// none), its attributes sorted by key with at most one per key, and a weak reference to the
// parent once the whole archive is known.
//
// Built on the main thread by the registry's loader task; read-only afterwards.
class AttributeNode {
public:
    explicit AttributeNode(int32_t id) : m_id(id) {}

    // The record: i16 parent id, u16 entry count, then entries {byte kind, u32 key, u32 value}.
    // An entry of a kind other than 0 ends the list; a key already present keeps its first value.
    // False when the record runs past its bytes (the node is then not used).
    [[nodiscard]] bool Decode(PacketBuffer& in);

    // Null when the node has no attribute of that key.
    [[nodiscard]] const Attribute* Find(uint32_t key) const;

    [[nodiscard]] int32_t Id() const { return m_id; }
    [[nodiscard]] int32_t ParentId() const { return m_parentId; }
    [[nodiscard]] const Vector<Attribute>& Attributes() const { return m_attributes; }
    [[nodiscard]] SharedRef<AttributeNode> Parent() const { return m_parent.Lock(); }
    void SetParent(const SharedRef<AttributeNode>& parent) { m_parent = parent; }

private:
    int32_t m_id;
    int32_t m_parentId = -1;
    Vector<Attribute> m_attributes;
    WeakPtr<AttributeNode> m_parent;
};

// Nodes come from a process-wide pool of this many before the heap is used.
inline constexpr int32_t kAttributeNodePoolSize = 64;

// A new node in the process-wide pool (or the heap once the pool is full). Any thread.
[[nodiscard]] SharedRef<AttributeNode> MakeAttributeNode(int32_t id);

} // namespace hvn
