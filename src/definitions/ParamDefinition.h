#pragma once

#include "core/String.h"
#include "definitions/Definition.h"

#include <cstdint>

namespace hvn {

// The value type and default value of one parameter key (type 11); the keys of every parameter
// block are ids of this type. The value type is kept as the variable-type registry knows it (a
// one-byte key code or a numeric id); resolving it is the variable system's business.
class ParamDefinition final : public Definition {
public:
    static constexpr int32_t kPoolCapacity = 640;
    using Definition::Definition;

    [[nodiscard]] ArchiveStatus Decode(PacketBuffer& record, uint8_t opcode) override;

    // -1 when the record named none; the later of opcodes 1 and 101 wins.
    int32_t valueTypeKeyCode = -1;
    int32_t valueTypeId = -1;
    int32_t defaultInteger = 0;
    String defaultText;
    bool worldOnly = true;
};

// A record that is only a parameter block (type 26).
class ParamSetDefinition final : public Definition {
public:
    static constexpr int32_t kPoolCapacity = 0;
    using Definition::Definition;

    [[nodiscard]] ArchiveStatus Decode(PacketBuffer& record, uint8_t opcode) override;
};

} // namespace hvn
