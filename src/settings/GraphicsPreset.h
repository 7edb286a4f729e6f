#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace hvn {

// The options an automatic setup level sets, in field order.
struct GraphicsPreset {
    enum Field : int32_t {
        AntialiasingMode,
        AntialiasingQuality,
        Bloom,
        DOF,
        DrawDistance,
        LightingQuality,
        Shadows,
        ShadowQuality,
        Texturing,
        Reflections,
        AmbientOcclusion,
        AnisotropicFiltering,
        VolumetricLighting,
        GroundDecor,
        SmoothClipFade,
        CanopyCutout,
        EntityHighlights,
        FieldCount
    };

    std::array<int32_t, FieldCount> fields {};

    int32_t& operator[](Field field) { return fields[static_cast<size_t>(field)]; }
    int32_t operator[](Field field) const { return fields[static_cast<size_t>(field)]; }
};

inline constexpr int32_t kPresetLevelCount = 5;

// The record of an automatic setup level 1..5 before any device limits; level 1 is all zeros.
[[nodiscard]] const GraphicsPreset& BasePreset(int32_t level);

}
