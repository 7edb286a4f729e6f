#pragma once

#include "core/ArrayBundle.h"
#include "handlers/CharacterEffectSlots.h"
#include "handlers/InteractionTarget.h"
#include "login/PlayerHighlight.h"
#include "ui/MenuEntry.h"

#include <cstdint>
#include <utility>

namespace hvn {

class SceneNode;

// The character core as the server messages and the option menu reach it until the scene's
// characters exist: the index, the entity key that marks the effects it owns, and the five
// effect slots, whose effects go with the character. Main thread only.
class Character {
public:
    explicit Character(int32_t index)
        : m_index(index)
    {
    }
    virtual ~Character() = default;
    Character(const Character&) = delete;
    Character& operator=(const Character&) = delete;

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
    // it: its node (null while it has none) and the level it is drawn on.
    [[nodiscard]] SceneNode* StandingNode() const { return m_node; }
    [[nodiscard]] int32_t RenderLevel() const { return m_renderLevel; }
    void PlaceInScene(SceneNode* node, int32_t renderLevel)
    {
        m_node = node;
        m_renderLevel = renderLevel;
    }

    // The character this one turns to: (index, 1) an NPC, (index, 2) a player, (-1, 255) none.
    // The same index and kind keep the resolved reference; anything else drops it.
    void SetInteractionTarget(int32_t index, int32_t kind);
    [[nodiscard]] const InteractionTarget& Interaction() const { return m_interaction; }
    // The world update stores the character it resolved the target to.
    void ResolveInteractionTarget(const SharedPtr<Character>& target) { m_interaction.resolved = target; }

private:
    int32_t m_index;
    CharacterEffectSlots m_effects;
    InteractionTarget m_interaction;
    SceneNode* m_node = nullptr;
    int32_t m_renderLevel = 0;
};

// Another player: its highlight, fed by the option menu through the menu-target calls (the menu
// built an option on it: candidate; the menu opened on it: opened).
class PlayerCharacter final : public Character, public PlayerHighlight, public MenuTargetEntity {
public:
    PlayerCharacter(int32_t index, const HighlightContext& context)
        : Character(index)
        , PlayerHighlight(index)
        , m_context(context)
    {
    }

    [[nodiscard]] int32_t EntityKey() const override { return CharacterIndex() | CharacterEffectSlots::kPlayerKeyBit; }

    void OnHoveredAsDefault(int32_t tick) override { OnMenuCandidate(tick, m_context); }
    void OnOptionPerformed(int32_t tick) override { OnMenuOpened(tick, m_context); }
    [[nodiscard]] int32_t Level() const override { return level; }

    int32_t level = 0;

private:
    const HighlightContext& m_context;
};

// A pooled non-player character of the character update message. Its two built models go with
// it, the second first, each its storage and then its record, before the character core takes
// its effects away.
class NonPlayerCharacter final : public Character {
public:
    enum class ModelSlot : uint8_t { A, B };

    using Character::Character;
    [[nodiscard]] int32_t EntityKey() const override
    {
        return CharacterIndex() | CharacterEffectSlots::kNonPlayerKeyBit;
    }

    // Installs a built model; the one the slot held is released at once.
    void SetBuiltModel(ModelSlot slot, OwnedArrayBundle model)
    {
        (slot == ModelSlot::A ? m_builtModelA : m_builtModelB) = std::move(model);
    }
    [[nodiscard]] const ArrayBundle* BuiltModel(ModelSlot slot) const
    {
        return (slot == ModelSlot::A ? m_builtModelA : m_builtModelB).get();
    }

private:
    OwnedArrayBundle m_builtModelA;
    OwnedArrayBundle m_builtModelB;
};

} // namespace hvn
