#pragma once

#include "core/HashTable.h"
#include "definitions/Definition.h"

#include <cstdint>

namespace hvn {

// A slotted container (type 5): its capacity and a small table of 16-bit keys to 16-bit values.
class ContainerDefinition final : public Definition {
public:
    static constexpr int32_t kPoolCapacity = 0;
    using Definition::Definition;

    [[nodiscard]] ArchiveStatus Decode(PacketBuffer& record, uint8_t opcode) override;

    // The value under key; 0 when the key is absent.
    [[nodiscard]] int32_t ValueOf(int32_t key) const
    {
        const int32_t* value = valueTable.FindValue(key);
        return value != nullptr ? *value : 0;
    }

    int32_t capacity = 0;
    // The count the last pair list announced.
    int32_t pairCount = 0;
    HashTable<int32_t, int32_t> valueTable;
};

} // namespace hvn
