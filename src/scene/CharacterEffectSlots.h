#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

namespace hvn {

// What a server message asks of a character's effect slot; the entity constructor gets the whole
// record too.
struct EffectRequest {
    // Both set to 1 when a new entity is created.
    uint8_t createdFlag1 = 0;
    // -1 removes the slot's effect and creates nothing.
    int32_t effectId = -1;
    // Stored into an existing entity that restarts.
    int32_t restartValue = 0;
    uint8_t createdFlag2 = 0;
    // The completion-ticket group a restarted entity joins.
    int32_t ticketGroup = 0;
};

// Where the effect stands relative to its character, passed through to the entity unchanged.
struct EffectPlacement {
    std::array<int32_t, 4> position {};
    int32_t value = 0;
};

// The effect definition fields the slot rules read.
struct EffectDefinitionFields {
    int32_t animationId = -1;
    bool restartable = false;
};

// The animation definition fields the slot rules read. Repeat mode 0 keeps a running effect,
// 2 restarts it, any other value replaces it.
struct EffectAnimationFields {
    uint32_t priority = 0;
    int32_t repeatMode = 0;
};

// A live effect entity in a slot, as the slot rules see it; the scene's effect entity implements
// it once the scene exists. Main thread only.
class SlotEffect {
public:
    virtual ~SlotEffect() = default;
    [[nodiscard]] virtual int32_t EffectId() const = 0;
    // The entity's own animation definition; empty when it has none.
    [[nodiscard]] virtual std::optional<EffectAnimationFields> Animation() const = 0;
    // Restart in place: the restart flag and start value set, the ticket exchanged for a new one
    // in the group.
    virtual void Restart(int32_t restartValue, int32_t ticketGroup) = 0;
    // The owner's end test, run once per frame: true once the effect is over and may go.
    [[nodiscard]] virtual bool CanBeRemoved() { return false; }
};

// What the slot rules need around them: the definitions (empty while the registry is not
// serving) and the scene that builds an entity on a new node under the character's node.
// Main thread only.
class EffectSlotHost {
public:
    virtual ~EffectSlotHost() = default;
    [[nodiscard]] virtual std::optional<EffectDefinitionFields> EffectDefinition(int32_t effectId) = 0;
    [[nodiscard]] virtual std::optional<EffectAnimationFields> AnimationDefinition(int32_t animationId) = 0;
    // A new entity owned by its node, stamped with the character's entity key; null when the
    // scene cannot make one.
    [[nodiscard]] virtual std::unique_ptr<SlotEffect> CreateEffect(int32_t ownerKey, const EffectPlacement& placement,
                                                                 const EffectRequest& request) = 0;
};

// A character's five effect slots and the rule that fills one: a request replaces, restarts or
// keeps the slot's effect according to both effects' definitions. Destroying the slots destroys
// their effects.
//
// Main thread only.
class CharacterEffectSlots {
public:
    static constexpr int32_t kSlotCount = 5;
    // Entity-key bits of the two character classes.
    static constexpr int32_t kNonPlayerKeyBit = 0x10000;
    static constexpr int32_t kPlayerKeyBit = 0x20000;

    // A slot index outside 0..4 is refused (false) with nothing changed; messages carry a full
    // byte for it.
    [[nodiscard]] bool SetEffectSlot(int32_t index, int32_t ownerKey, const EffectPlacement& placement,
                                     EffectRequest& request, EffectSlotHost& host);

    [[nodiscard]] SlotEffect* Slot(int32_t index) const;
    // Empties every slot whose effect may go; answers how many went.
    int32_t RemoveEnded();
    // Empties every slot, destroying its effect.
    void Clear();

private:
    // Whether the slot's effect stays (and is possibly restarted) for the request.
    [[nodiscard]] static bool Keeps(SlotEffect& current, EffectRequest& request, EffectSlotHost& host);

    std::array<std::unique_ptr<SlotEffect>, kSlotCount> m_slots;
};

} // namespace hvn
