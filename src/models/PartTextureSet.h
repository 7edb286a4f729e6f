#pragma once

#include "core/Vector.h"

#include <cstdint>
#include <span>

namespace hvn {

// What tells a part texture set whether its textures have arrived: answers true while any of the
// given texture ids is still loading. The texture side implements it; tests supply their own.
class TexturePendingSource {
public:
    virtual ~TexturePendingSource() = default;
    [[nodiscard]] virtual bool AnyPending(std::span<const int32_t> textureIds) const = 0;
};

// The textures of one material a part draws with: up to three texture ids, -1 for none.
struct PartTextureEntry {
    int32_t textureIds[3] {-1, -1, -1};
};

// The textures one or more parts of a model draw with, shared by reference. `loaded` is set once
// every texture id has arrived (plain stores: written and read on the main thread).
struct PartTextureSet {
    uint8_t loaded = 0;
    // May be null: a set without a source counts as loaded when it is first asked.
    const TexturePendingSource* source = nullptr;
    Vector<PartTextureEntry> materials;
};

// The label centres of a model: the centroid of the vertices of each label id, and how many
// vertices were summed (0: the label names no vertex and the centre is the origin).
struct LabelCentre {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    int32_t vertexCount = 0;
};

// The tile-grid rectangle a placed model covers, in world units (maximum corners inclusive).
struct ModelFootprint {
    float minX = 0.0f;
    float minZ = 0.0f;
    float maxX = 0.0f;
    float maxZ = 0.0f;
};

} // namespace hvn
