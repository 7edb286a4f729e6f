/*
 * Turns a table with one row per option into one complete record per setup level and hands the
 * records out by reference. They know nothing of the device: the settings object copies and clamps
 * them.
 */
#include "settings/GraphicsPreset.h"

#include "core/Assertions.h"

namespace hvn {

namespace {

// One row per field, one column per level.
constexpr int32_t kLevels[GraphicsPreset::FieldCount][kPresetLevelCount] = {
    { 0, 0, 1, 2, 2 }, // AntialiasingMode
    { 0, 0, 0, 1, 2 }, // AntialiasingQuality
    { 0, 0, 1, 2, 3 }, // Bloom
    { 0, 0, 0, 1, 1 }, // DOF
    { 0, 0, 1, 2, 3 }, // DrawDistance
    { 0, 0, 1, 2, 3 }, // LightingQuality
    { 0, 1, 1, 1, 1 }, // Shadows
    { 0, 0, 1, 2, 3 }, // ShadowQuality
    { 0, 1, 1, 1, 1 }, // Texturing
    { 0, 0, 1, 2, 3 }, // Reflections
    { 0, 0, 0, 0, 2 }, // AmbientOcclusion
    { 0, 0, 1, 2, 3 }, // AnisotropicFiltering
    { 0, 0, 0, 0, 3 }, // VolumetricLighting
    { 0, 1, 1, 1, 1 }, // GroundDecor
    { 0, 0, 1, 1, 1 }, // SmoothClipFade
    { 0, 0, 1, 1, 1 }, // CanopyCutout
    { 0, 1, 1, 1, 1 }, // EntityHighlights
};

// Swaps rows and columns. Only position ties a row to its field, so rows must follow the order of
// the Field enum. Bloom at level 3 is kLevels[2][2], which is 1.
const std::array<GraphicsPreset, kPresetLevelCount> g_presets = [] {
    std::array<GraphicsPreset, kPresetLevelCount> presets {};
    for (size_t level = 0; level < presets.size(); ++level) {
        for (size_t field = 0; field < GraphicsPreset::FieldCount; ++field)
            presets[level].fields[field] = kLevels[field][level];
    }
    return presets;
}();

}

const GraphicsPreset& BasePreset(int32_t level)
{
    // Levels count from 1, so level 5 reads index 4.
    KILN_VERIFY(level >= 1 && level <= kPresetLevelCount);
    return g_presets[static_cast<size_t>(level - 1)];
}

}
