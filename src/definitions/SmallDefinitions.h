#pragma once

#include "core/String.h"
#include "core/Vector.h"
#include "definitions/Definition.h"

#include <array>
#include <bitset>
#include <cstdint>

namespace hvn {

// Eight definition types whose records are a few scalar fields and at most one list. None has a
// parameter block; every opcode a class does not list is skipped without operands.

class Type1Definition final : public Definition {
public:
    static constexpr int32_t kPoolCapacity = 128;
    using Definition::Definition;
    [[nodiscard]] ArchiveStatus Decode(PacketBuffer& record, uint8_t opcode) override;

    int32_t number1 = 0;
    int32_t id2 = -1;
    float scale3 = 1.0f;
    bool flag4 = true;
    bool flag5 = true;
};

// A definition of one model built on the asset workers with no edits of its own (type 29).
class SimpleModelDefinition final : public Definition {
public:
    static constexpr int32_t kPoolCapacity = 16;
    using Definition::Definition;
    [[nodiscard]] ArchiveStatus Decode(PacketBuffer& record, uint8_t opcode) override;

    int32_t modelId = -1; // the one model file the definition stands for
    Vector<uint16_t> list2;
    int32_t byte3 = -1;
    int32_t byte4 = 0;
    int32_t id5 = -1;
    int32_t id6 = -1;
};

class Type33Definition final : public Definition {
public:
    static constexpr int32_t kPoolCapacity = 64;
    using Definition::Definition;
    [[nodiscard]] ArchiveStatus Decode(PacketBuffer& record, uint8_t opcode) override;

    // No record value: -1 and 0 like the other ids and bytes of these classes.
    int32_t id1 = -1;
    uint8_t byte2a = 0;
    uint8_t byte2b = 0;
};

class Type34Definition final : public Definition {
public:
    static constexpr int32_t kPoolCapacity = 32;
    using Definition::Definition;
    [[nodiscard]] ArchiveStatus Decode(PacketBuffer& record, uint8_t opcode) override;

    // The map scene: its sprite (-1 none), its colour (RGB, 0 none), whether the object's
    // models are drawn with it (flag 3) and whether the world map sizes its sprite by the
    // placed object's footprint instead of the sprite's own size (flag 5).
    int32_t id1 = -1;
    int32_t value2 = 0;
    bool flag3 = false;
    bool flag5 = false;
};

class Type46Definition final : public Definition {
public:
    static constexpr int32_t kPoolCapacity = 32;
    using Definition::Definition;
    [[nodiscard]] ArchiveStatus Decode(PacketBuffer& record, uint8_t opcode) override;

    bool hasValue2 = false;
    int32_t id1 = -1;
    int32_t value2 = 0xFFFFFF;
    int32_t number9 = 70;
    int32_t id3 = -1;
    int32_t id5 = -1;
    int32_t id4 = -1;
    int32_t id6 = -1;
    int32_t offset7 = 0;
    int32_t offset10 = 0;
    int32_t number14 = -1;
    String text8;
    int32_t byte12 = -1;
    int32_t offset13 = 0;
    std::array<int32_t, 2> offsets16 { 0, 0 };
    Vector<int32_t> variantTable;
    int32_t variableId = -1;
    int32_t variableBitId = -1;
    int32_t offset19 = 1;
    int32_t offset20 = 1;
};

class Type72Definition final : public Definition {
public:
    static constexpr int32_t kPoolCapacity = 32;
    using Definition::Definition;
    [[nodiscard]] ArchiveStatus Decode(PacketBuffer& record, uint8_t opcode) override;

    int32_t byte2 = 255;
    int32_t byte3 = 255;
    int32_t number11 = -1;
    int32_t constant1 = 1;
    int32_t number5 = 70;
    std::array<int32_t, 4> ids7to10 { -1, -1, -1, -1 };
    int32_t id12 = -1;
    int32_t id13 = -1;
};

class Type76Definition final : public Definition {
public:
    static constexpr int32_t kPoolCapacity = 16;
    using Definition::Definition;
    [[nodiscard]] ArchiveStatus Decode(PacketBuffer& record, uint8_t opcode) override;

    int32_t number1 = -1;
    int32_t number29 = -1;
    float factor2 = 1.0f;
    int32_t number3 = -1;
    int32_t number30 = -1;
    float factor4 = 1.0f;
    int32_t number21 = 0;
    int32_t number22 = -1;
    float factor23 = 1.0f;
    float factor24 = 0.0f;
    int32_t number9 = -1;
    float factor10 = 1.0f;
    float factor5 = 0.7f;
    float factor18 = 0.9f;
    float factor19 = 0.9f;
    float factor20 = 0.17f;
    int32_t value6 = 0xFFFFFF;
    std::array<int32_t, 2> numbers7 { 0, 0 };
    int32_t number8 = 0;
    int32_t number16 = 1;
    int32_t number11 = 0;
    int32_t number13 = 128;
    int32_t number17 = 256;
    uint32_t value12 = 0x5168CCDD;
    int32_t number14 = 32;
    uint32_t value15 = 0xFFFFFF03;
    int32_t offset28 = 0;
    float factor25 = 0.5f;
    std::array<float, 3> factors26 { 0.0f, 0.0f, 0.0f };
    int32_t number27 = 800;
};

// A set of up to 800 flags (type 77).
class FlagSetDefinition final : public Definition {
public:
    static constexpr int32_t kPoolCapacity = 64;
    static constexpr uint32_t kFlagCount = 800;
    using Definition::Definition;
    // A flag index of 800 or more rejects the record.
    [[nodiscard]] ArchiveStatus Decode(PacketBuffer& record, uint8_t opcode) override;
    // The base's loop with Decode called directly: the records are a few bytes each.
    [[nodiscard]] ArchiveStatus DecodeRecord(PacketBuffer& record) override;

    // One bit per flag, held in the record: decoding a set allocates nothing.
    std::bitset<kFlagCount> flags;
    // False while no bit can be set, so that Decode clears the bits only after a set held some.
    bool hasFlags = false;
};

} // namespace hvn
