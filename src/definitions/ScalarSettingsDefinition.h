#pragma once

#include "definitions/Definition.h"

#include <cstdint>

namespace hvn {

// A fixed record of seven numbers (type 31). Any opcode it does not know rejects the record, so
// a record from a newer format is dropped instead of half read.
class ScalarSettingsDefinition final : public Definition {
public:
    static constexpr int32_t kPoolCapacity = 0;
    using Definition::Definition;

    // NotFound for an opcode outside 1-7: the record is malformed for this class, and asking
    // again later would only decode the same bytes again.
    [[nodiscard]] ArchiveStatus Decode(PacketBuffer& record, uint8_t opcode) override;

    int32_t byteValue = 0;
    int32_t signedValue = 0;
    int32_t unsignedA = 2048;
    int32_t unsignedB = 2048;
    float floatA = 15.0f;
    float floatB = 3.5f;
    float floatC = 0.0f;
};

} // namespace hvn
