#pragma once

#include <cstdint>
#include <initializer_list>

namespace hvn {

// The attribute header shared by a terrain cell, its layer records, the quadrant records of the
// fan shapes and every terrain vertex: which material covers the surface, its colour and how it
// competes with neighbouring records at a shared grid point.
struct TerrainAttributes {
    // Material id of the surface; -1 none.
    int32_t textureId = -1;
    // Atlas settings slot code, filled from the level's texture-slot map when the mesh is packed.
    uint16_t materialSlot = 0;
    float textureScale = 1.0f;
    // Red << 24, green << 16, blue << 8, alpha in the low byte; visible when the alpha is not 0.
    uint32_t colour = 0;
    // The colour before the material's grey tint, same packing.
    uint32_t plainColour = 0;
    int32_t tileValue = 0;
    // Interpolated at inner vertices; reaches the shader as the fog proportion.
    float tileWeight = 0.0f;
    // The record may win a corner or centre selection against another.
    uint8_t mayOverride = 1;
    int32_t priority = 0;
    // Material properties of the level's slot map, filled when the mesh is packed.
    uint8_t attributeA = 0;
    uint8_t attributeB = 0;
    // The grey tint applied to the material (amount and brightness); their high nibbles reach
    // the shader.
    uint8_t greyAmount = 0;
    uint8_t brightness = 0;

    [[nodiscard]] bool IsVisible() const { return (colour & 0xFFu) != 0; }
};

// A vertex made by a tile-shape processor, in mesh units: x and z are grid index times the
// mesh's tile size, y the height.
struct TerrainVertex {
    TerrainAttributes header;
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float nx = 0.0f;
    float ny = 0.0f;
    float nz = 0.0f;
};

// The record every tile centre starts its selection from: no material, invisible, priority -1,
// so any visible layer that may override wins it. Any thread.
[[nodiscard]] const TerrainAttributes& DefaultTerrainAttributes();

// Picks one record from the candidates: the first candidate to start with (even when null or
// invisible); then each visible candidate replaces the pick when there is none yet, or when it
// may override and its priority is higher (or equal and `preferLater`). Any thread.
// Inline: it runs several times for every vertex of a level.
[[nodiscard]] inline const TerrainAttributes* SelectAttributes(bool preferLater,
                                                               std::initializer_list<const TerrainAttributes*> candidates)
{
    if (candidates.size() == 0)
        return nullptr;
    const TerrainAttributes* pick = *candidates.begin();
    for (const TerrainAttributes* candidate : candidates) {
        if (candidate == nullptr || !candidate->IsVisible())
            continue;
        if (pick == nullptr) {
            pick = candidate;
            continue;
        }
        if (candidate->mayOverride != 0
            && (candidate->priority > pick->priority || (candidate->priority == pick->priority && preferLater)))
            pick = candidate;
    }
    return pick;
}

}
