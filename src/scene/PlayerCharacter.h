#pragma once

#include "login/PlayerHighlight.h"
#include "scene/Character.h"
#include "scene/MenuTargetEntity.h"

#include <cstdint>

namespace hvn {

// Another player (entity kind 2): its highlight, fed by the option menu through the menu-target
// calls (the menu built an option on it: candidate; the menu opened on it: opened).
class PlayerCharacter final : public Character,
                              public PlayerHighlight,
                              public MenuTargetEntity,
                              public WeakSelf<PlayerCharacter> {
public:
    PlayerCharacter(int32_t index, const HighlightContext& context, SceneNode* node = nullptr, SceneRef scene = {})
        : Character(index, EntityKind::PlayerCharacter, 0, node, std::move(scene))
        , PlayerHighlight(index)
        , m_context(context)
    {
    }

    [[nodiscard]] int32_t EntityKey() const override { return CharacterIndex() | CharacterEffectSlots::kPlayerKeyBit; }
    [[nodiscard]] SharedPtr<Character> SharedCharacter() const override { return SharedFromThis(); }

    void OnHoveredAsDefault(int32_t tick) override { OnMenuCandidate(tick, m_context); }
    void OnOptionPerformed(int32_t tick) override { OnMenuOpened(tick, m_context); }
    [[nodiscard]] int32_t Level() const override { return SceneEntity::Level(); }

private:
    const HighlightContext& m_context;
};

} // namespace hvn
