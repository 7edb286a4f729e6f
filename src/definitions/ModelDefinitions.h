#pragma once

#include "core/Vector.h"
#include "definitions/Definition.h"

#include <array>
#include <cstdint>

namespace hvn {

// A list of model ids plus five extra model slots, with recolours and retextures (type 3). It has
// no parameter block: opcode 249 is skipped like any opcode it does not list.
class ModelSetDefinition final : public Definition {
public:
    static constexpr int32_t kPoolCapacity = 32;
    using Definition::Definition;

    [[nodiscard]] ArchiveStatus Decode(PacketBuffer& record, uint8_t opcode) override;

    int32_t byte1 = -1;
    Vector<int32_t> models;
    std::array<int32_t, 5> extraModels { -1, -1, -1, -1, -1 };
    Vector<uint16_t> recolourSources;
    Vector<uint16_t> recolourReplacements;
    Vector<int32_t> indexMapA;
    Vector<uint16_t> retextureSources;
    Vector<uint16_t> retextureReplacements;
    Vector<int32_t> indexMapB;
    bool flag3 = false;
};

// One model with scale, rotation and adjust settings, built directly on the main thread (type
// 13).
class DirectModelDefinition final : public Definition {
public:
    static constexpr int32_t kPoolCapacity = 256;
    using Definition::Definition;

    [[nodiscard]] ArchiveStatus Decode(PacketBuffer& record, uint8_t opcode) override;

    int32_t modelId = -1;
    int32_t id2 = -1;
    Vector<uint16_t> recolourSources;
    Vector<uint16_t> recolourReplacements;
    Vector<uint16_t> retextureSources;
    Vector<uint16_t> retextureReplacements;
    float scaleA = 1.0f;
    float scaleB = 1.0f;
    float rotation = 0.0f;
    bool flag10 = false;
    int32_t mode = 0;
    int32_t modeValue = 0;
    bool flag46 = true;
    int16_t adjust = 64;
};

} // namespace hvn
