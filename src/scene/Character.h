#pragma once

#include "gl/GpuResource.h"
#include "scene/CharacterEffectSlots.h"
#include "scene/SceneEntity.h"

#include <cstdint>

namespace hvn {

class SceneNode;

// The node a character stands on: the one its creator gave it, or one of its own with room for
// eight children. Built before the entity part and released after it, so that the entity's end
// still finds its node.
struct CharacterNodeHolder {
    explicit CharacterNodeHolder(SceneNode* given);
    ~CharacterNodeHolder();
    CharacterNodeHolder(const CharacterNodeHolder&) = delete;
    CharacterNodeHolder& operator=(const CharacterNodeHolder&) = delete;

    SceneNode* heldNode;
    bool ownsNode;
};

// A player or a non-player character: a scene entity that walks the server's steps and carries
// up to five effects, marked with its entity key. It hears of device resets as a device
// resource (when a device exists) so that it can drop its models. Main thread only.
class Character : private CharacterNodeHolder, public SceneEntity, public GpuResource {
public:
    static constexpr uint32_t kNodeChildSlots = 8;

    // `node` null gives the character a node of its own; its owner field names the character.
    Character(int32_t index, EntityKind kind, int32_t level, SceneNode* node = nullptr, SceneRef scene = {});
    ~Character() override;
    Character(const Character&) = delete;
    Character& operator=(const Character&) = delete;

    using SceneEntity::Kind;

    [[nodiscard]] int32_t CharacterIndex() const { return m_index; }
    [[nodiscard]] virtual int32_t EntityKey() const = 0;

    // Fills slot `index` (0-4) for a request; false, with nothing changed, for another index.
    [[nodiscard]] bool SetEffectSlot(int32_t index, const EffectPlacement& placement, EffectRequest& request,
                                     EffectSlotHost& host)
    {
        return m_effects.SetEffectSlot(index, EntityKey(), placement, request, host);
    }
    [[nodiscard]] const CharacterEffectSlots& Effects() const { return m_effects; }

    // Where the character stands in the scene, as the effects and projectiles aimed at it read
    // it: its node while the node hangs in a scene (null otherwise) and the level it is drawn on.
    [[nodiscard]] SceneNode* StandingNode() const;
    [[nodiscard]] int32_t RenderLevel() const { return m_renderLevel; }
    void SetRenderLevel(int32_t renderLevel) { m_renderLevel = renderLevel; }

    [[nodiscard]] bool IsCharacter() const override { return true; }
    [[nodiscard]] int32_t GetEntityIndex() const override { return m_index; }

    // Drops what the character built for the device (its models); a character keeps nothing of
    // its own on the device, so the base has nothing to drop.
    virtual void ResetAnimation() {}
    void ReleaseGLObjects() override { ResetAnimation(); }
    void OnDeviceReset(int32_t phase) override;

private:
    int32_t m_index;
    CharacterEffectSlots m_effects;
    int32_t m_renderLevel;
};

} // namespace hvn
