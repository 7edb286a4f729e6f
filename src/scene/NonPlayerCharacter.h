#pragma once

#include "core/ArrayBundle.h"
#include "scene/Character.h"

#include <cstdint>
#include <utility>

namespace hvn {

// A non-player character (entity kind 1) of the character update message. Its two built models
// go with it, the second first, each its storage and then its record, before the character core
// takes its effects away.
class NonPlayerCharacter final : public Character {
public:
    enum class ModelSlot : uint8_t { A, B };

    // A new character stands on no level (-1) until the server places it.
    explicit NonPlayerCharacter(int32_t index, SceneNode* node = nullptr, SceneRef scene = {})
        : Character(index, EntityKind::NonPlayerCharacter, -1, node, std::move(scene))
    {
    }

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
