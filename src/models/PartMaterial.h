#pragma once

#include "core/Vector.h"

#include <cstdint>

namespace hvn {

// How a part's fragments meet what is behind them.
enum class AlphaMode : uint8_t {
    Opaque = 0,
    // Fragments at or below the part's threshold are discarded.
    AlphaTest = 1,
    Blend = 2,
};

// The textures one material gives a part: three slots, each a texture id (-1 = none) and its
// parameter (0 = none).
struct PartTextureBinding {
    uint32_t bindingKey = 0;
    uint8_t cleared = 0; // always 0 when made from a material
    int32_t slotTextures[3] {-1, -1, -1};
    int32_t slotParameters[3] {0, 0, 0};
};

// Bits of a part's material flag word (PassRenderData::flags) that materials set.
namespace PartMaterialFlag {
inline constexpr uint64_t kExtendedSlots = 0x1;
inline constexpr uint64_t kSlotB20 = 0x20;
inline constexpr uint64_t kSlotB10 = 0x10;
inline constexpr uint64_t kAlwaysTextured = 0x200; // textures bind even when texturing is off
// Every bit a material decides; the others keep their values.
inline constexpr uint64_t kFromMaterial = 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x40 | 0x80 | 0x100 | 0x200 | 0x1000 | 0x2000;
} // namespace PartMaterialFlag

} // namespace hvn
