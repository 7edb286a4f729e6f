#pragma once

#include "definitions/Definition.h"
#include "definitions/RecordFields.h"
#include "definitions/TypedDefinitionManager.h"

#include <cstdint>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

namespace hvn {

// Positions ordered by level (signed), then x and z (unsigned).
struct WorldPositionLess {
    bool operator()(const WorldPosition& a, const WorldPosition& b) const
    {
        if (a.level != b.level)
            return a.level < b.level;
        if (a.x != b.x)
            return uint32_t(a.x) < uint32_t(b.x);
        return uint32_t(a.z) < uint32_t(b.z);
    }
};

// A map of world positions to values and to other positions (type 83), with the set of map
// squares (64 x 64 tiles) that any mapped position lies in.
class CoordMapDefinition final : public Definition {
public:
    static constexpr int32_t kPoolCapacity = 1024;
    using Definition::Definition;

    [[nodiscard]] ArchiveStatus Decode(PacketBuffer& record, uint8_t opcode) override;

    int32_t key = 0;
    std::map<WorldPosition, int32_t, WorldPositionLess> values;
    std::map<WorldPosition, WorldPosition, WorldPositionLess> links;
    std::set<std::pair<int32_t, int32_t>> squares;
};

// The manager of coordinate maps: it indexes every accepted record by its key, the lowest id
// winning for a key that several records carry.
class CoordMapDefinitionManager final : public TypedDefinitionManager<CoordMapDefinition> {
public:
    using TypedDefinitionManager::TypedDefinitionManager;

    [[nodiscard]] ArchiveStatus OnLoaded(SharedRef<CoordMapDefinition>& definition) override;
    // The lowest id carrying the key, -1 for none.
    [[nodiscard]] int32_t FindByKey(int32_t key) const;
    [[nodiscard]] size_t IndexedKeys() const { return m_byKey.size(); }

private:
    std::unordered_map<int32_t, int32_t> m_byKey;
};

} // namespace hvn
