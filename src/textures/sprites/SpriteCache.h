#pragma once

#include "core/HashTable.h"
#include "core/SharedPtr.h"
#include "textures/sprites/SpriteRef.h"

#include <cstdint>
#include <vector>

namespace hvn {

class SpriteAtlas;
class TextureGroupSource;

// One frame of a sprite: its size and its entry in the interface atlas (empty for a frame of
// zero width or height).
struct SpriteFrame {
    int32_t width = 0;
    int32_t height = 0;
    SpriteRefPtr entry;
};

// A sprite's frames in the file's order, each placed in the atlas.
struct SharedSprite {
    std::vector<SpriteFrame> frames;
};

// A sprite id with the sprite once resolved; embedded in definitions and components.
struct SpriteHandle {
    int32_t id = -1;
    SharedPtr<SharedSprite> sprite;
};

// Sprites of the sprite archive by id (group id; file 0 is the packed sprite file), their frames
// placed in the interface atlas. While the file is not there the answer is empty and the caller
// asks again on a later frame; nothing that failed is remembered. Main thread only.
class SpriteCache {
public:
    SpriteCache(TextureGroupSource& groups, SpriteAtlas& atlas);
    SpriteCache(const SpriteCache&) = delete;
    SpriteCache& operator=(const SpriteCache&) = delete;

    // The sprite, or empty. With `useMap` a loaded sprite is kept under its id and served from
    // there; without it every call decodes and places the frames anew.
    [[nodiscard]] SharedPtr<SharedSprite> Load(int32_t id, bool useMap);
    // The handle's sprite, resolved (without the map) on first success; empty while the cache is
    // disabled.
    [[nodiscard]] SharedPtr<SharedSprite> GetShared(SpriteHandle& handle);

    void SetEnabled(bool enabled) { m_enabled = enabled; }
    [[nodiscard]] bool IsEnabled() const { return m_enabled; }
    [[nodiscard]] size_t MapSize() const { return size_t(m_map.Size()); }

private:
    TextureGroupSource& m_groups;
    SpriteAtlas& m_atlas;
    bool m_enabled = true;
    HashTable<int32_t, SharedPtr<SharedSprite>> m_map;
};

} // namespace hvn
