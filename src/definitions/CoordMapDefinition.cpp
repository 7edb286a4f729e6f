/*
 * Decodes coordinate maps one opcode at a time and, once a record is loaded, indexes its id by its
 * key so that FindByKey can answer without a scan.
 */
#include "definitions/CoordMapDefinition.h"

#include "core/PacketBuffer.h"

namespace hvn {

ArchiveStatus CoordMapDefinition::Decode(PacketBuffer& in, uint8_t opcode)
{
    switch (opcode) {
    case 2: key = int32_t(in.ReadU24()); break;
    case 3: {
        WorldPosition from = record::ReadPackedPosition(in);
        WorldPosition to = record::ReadPackedPosition(in);
        // Checked after both reads, so a truncated pair never enters the map.
        if (in.HasError())
            break;
        links[from] = to;
        // Shifting by 6 divides by 64: x 3210 lies in square 50.
        squares.emplace(from.x >> 6, from.z >> 6);
        break;
    }
    case 4: {
        WorldPosition at = record::ReadPackedPosition(in);
        int32_t value = int32_t(in.ReadU32());
        if (in.HasError())
            break;
        values[at] = value;
        squares.emplace(at.x >> 6, at.z >> 6);
        break;
    }
    default: break;
    }
    return ArchiveStatus::Ready;
}

ArchiveStatus CoordMapDefinitionManager::OnLoaded(SharedRef<CoordMapDefinition>& definition)
{
    // On a duplicate key emplace keeps the old entry. Ids 9, 4 and 7 under one key leave 4,
    // whatever the load order.
    auto [it, inserted] = m_byKey.emplace(definition->key, definition->Id());
    if (!inserted && definition->Id() < it->second)
        it->second = definition->Id();
    return ArchiveStatus::Ready;
}

int32_t CoordMapDefinitionManager::FindByKey(int32_t key) const
{
    auto it = m_byKey.find(key);
    return it == m_byKey.end() ? -1 : it->second;
}

} // namespace hvn
