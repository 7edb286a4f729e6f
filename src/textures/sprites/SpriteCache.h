#pragma once

#include "core/HashTable.h"
#include "core/SharedPtr.h"
#include "gl/GpuResource.h"
#include "textures/sprites/SpriteRef.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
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

// A sprite's frames in the file's order, each placed in the atlas. A device release lets the
// frames' atlas entries go and marks the sprite released; the cache places the frames again in
// this same object the next time the sprite is asked for, so its holders see the new entries.
struct SharedSprite {
    std::vector<SpriteFrame> frames;
    bool released = false;
};

// A sprite id with the sprite once resolved; embedded in definitions and components.
struct SpriteHandle {
    int32_t id = -1;
    SharedPtr<SharedSprite> sprite;
};

// Sprites of the sprite archive by id (group id; file 0 is the packed sprite file), their frames
// placed in the interface atlas. While the file is not there the answer is empty and the caller
// asks again on a later frame; nothing that failed is remembered.
//
// A device resource: a device loss or any device event lets every sprite's atlas entries go
// (ReleaseDeviceResources), so that nothing made in the old context is drawn; a resize changes
// nothing. The owner registers it with the render device. Main thread only.
class SpriteCache final : public GpuResource {
public:
    // Replaces the process-wide markup icon table by one of `iconCount` empty slots.
    using IconTableReset = std::function<void(size_t iconCount)>;

    SpriteCache(TextureGroupSource& groups, SpriteAtlas& atlas);
    ~SpriteCache() override;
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

    // The sprite whose frames are the markup icons (-1: none), and what swaps the icon table.
    void SetIconSprite(int32_t spriteId) { m_iconSpriteId = spriteId; }
    [[nodiscard]] int32_t IconSprite() const { return m_iconSpriteId; }
    // The sprite file the compass draws (-1: none), a single-file group of the sprite archive.
    void SetCompassSprite(int32_t spriteId) { m_compassSpriteId = spriteId; }
    [[nodiscard]] int32_t CompassSprite() const { return m_compassSpriteId; }
    void SetIconTableReset(IconTableReset reset) { m_iconTableReset = std::move(reset); }
    // Whether the markup icon table has been filled from the icon sprite; a device release
    // clears it, so that the table is filled again from the reloaded sprite.
    [[nodiscard]] bool IconsBuilt() const { return m_iconsBuilt.load(std::memory_order_acquire); }
    void SetIconsBuilt(bool built) { m_iconsBuilt.store(built, std::memory_order_release); }

    // When the icon sprite is loaded: the icon table becomes as many empty slots as the sprite
    // has frames. Then every sprite the cache made lets its frames' atlas entries go and is marked
    // released, and the icons count as not built.
    void ReleaseDeviceResources();

    // GpuResource: a loss (the release before a reset) and both phases of a reset release.
    void ReleaseGLObjects() override;
    void OnDeviceReset(int32_t phase) override;

private:
    // Decodes the sprite's file into `sprite`'s frames, placing each in the atlas; false (with
    // the sprite unchanged) while the file is not there or does not decode.
    [[nodiscard]] bool Place(int32_t id, SharedSprite& sprite);
    void Remember(const SharedPtr<SharedSprite>& sprite);

    TextureGroupSource& m_groups;
    SpriteAtlas& m_atlas;
    bool m_enabled = true;
    HashTable<int32_t, SharedPtr<SharedSprite>> m_map;
    // Every sprite made, held or not, for the device release; expired ones are dropped as the
    // list grows.
    std::vector<WeakPtr<SharedSprite>> m_made;
    size_t m_pruneAt = 64;
    int32_t m_iconSpriteId = -1;
    int32_t m_compassSpriteId = -1;
    IconTableReset m_iconTableReset;
    std::atomic<bool> m_iconsBuilt {false};
};

} // namespace hvn
