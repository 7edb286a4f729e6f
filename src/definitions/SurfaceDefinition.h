#pragma once

#include "definitions/Definition.h"

#include <cstdint>

namespace hvn {

// A surface (type 4): two colours brought onto the HSL palette, a texture with its scale and a
// few small settings for their readers.
class SurfaceDefinition final : public Definition {
public:
    static constexpr int32_t kPoolCapacity = 0;
    using Definition::Definition;

    [[nodiscard]] ArchiveStatus Decode(PacketBuffer& record, uint8_t opcode) override;

    // RGBA palette colours, 0 for none.
    uint32_t colour = 0;
    int32_t textureId = -1;
    float textureScale = 1.0f;
    uint32_t secondaryColour = 0;
    int32_t byteSetting11 = 8;
    bool flagSet12 = false;
    bool flagCleared10 = true;
    // No record changes it.
    bool flagConstant = true;
    int32_t rawColour13 = 0;
    int32_t scaledByte14 = 64;
    int32_t byteSetting16 = 255;
    int32_t value20 = 63;
    bool flag21 = false;
    int32_t value22 = 64;
};

} // namespace hvn
