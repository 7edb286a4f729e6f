#pragma once

#include <cstdint>

namespace hvn {

// How a material's surface is blended. Stored as one byte in the archive records.
enum class BlendMode : uint8_t {
    Opaque = 0,
    // Alpha-tested against the record's alpha byte.
    Masked = 1,
    Translucent = 2,
};

// When a part drawn with the material is visible, by shader effect 26 of the view's effect set.
enum class VisibilityRule : uint8_t {
    Always = 0,
    WhileEffectOff = 1,
    WhileEffectOn = 2,
};

inline constexpr uint8_t kWrapModeCount = 4;
inline constexpr uint8_t kTextureModeCount = 6;

// The archive bytes of the enumerations come from outside: a byte outside the listed values
// decodes to the field's default, so no later table lookup is indexed by it.
[[nodiscard]] constexpr BlendMode BlendModeFromByte(uint8_t value)
{
    return value <= uint8_t(BlendMode::Translucent) ? BlendMode(value) : BlendMode::Opaque;
}

[[nodiscard]] constexpr VisibilityRule VisibilityRuleFromByte(uint8_t value)
{
    return value <= uint8_t(VisibilityRule::WhileEffectOn) ? VisibilityRule(value) : VisibilityRule::Always;
}

[[nodiscard]] constexpr uint8_t WrapModeFromBits(uint8_t value)
{
    return value < kWrapModeCount ? value : 0;
}

[[nodiscard]] constexpr uint8_t TextureModeFromByte(uint8_t value, uint8_t fallback)
{
    return value < kTextureModeCount ? value : fallback;
}

// A material size code: 0 .. 4 are 64, 128, 256, 512 and 1024 pixels; any other code is 0.
[[nodiscard]] constexpr int32_t MaterialSizeFromCode(uint8_t code)
{
    return code <= 4 ? int32_t(64) << code : 0;
}

// The scale of the 16-bit signed animation rates of materials.
inline constexpr float kMaterialRateScale = 6.0560167e-5f;

} // namespace hvn
