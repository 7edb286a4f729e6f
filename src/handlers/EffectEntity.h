#pragma once

#include "core/PoolCapacities.h"
#include "core/TypePool.h"
#include "handlers/CharacterEffectSlots.h"
#include "handlers/EffectScene.h"
#include "scene/CompletionTicketRegistry.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace hvn {

// The effect a server message attaches to a character's slot, as far as the slots and the scene
// tree see it: its effect id and animation, its restart state and completion ticket, the key of
// the character that carries it, and the scene node it owns (given back when the entity goes).
//
// Entities live in a pool of 256 slots reserved on first use; while the pool is full they come
// from the heap, and each goes back where it came from.
//
// Main thread only; the pool itself may be used from any thread.
class EffectEntity final : public SlotEffect {
public:
    using Pool = TypePool<EffectEntity, PoolCapacity::kEffectEntity>;

    // `tickets` may be null: without a registry the entity never holds a ticket.
    EffectEntity(EffectNodeTree& tree, SceneNodeId node, CompletionTicketRegistry* tickets,
                 std::optional<EffectAnimationFields> animation, const EffectPlacement& placement,
                 const EffectRequest& request);
    ~EffectEntity() override;
    EffectEntity(const EffectEntity&) = delete;
    EffectEntity& operator=(const EffectEntity&) = delete;

    // A free pool slot when there is one, else a 16-byte aligned heap block.
    static void* operator new(size_t size);
    static void operator delete(void* pointer);

    [[nodiscard]] int32_t EffectId() const override { return m_effectId; }
    [[nodiscard]] std::optional<EffectAnimationFields> Animation() const override { return m_animation; }
    void Restart(int32_t restartValue, int32_t ticketGroup) override;

    [[nodiscard]] int32_t OwnerKey() const { return m_ownerKey; }
    void SetOwnerKey(int32_t key) { m_ownerKey = key; }
    [[nodiscard]] SceneNodeId Node() const { return m_node; }
    [[nodiscard]] const EffectPlacement& Placement() const { return m_placement; }
    [[nodiscard]] bool IsRestarted() const { return m_restarted; }
    [[nodiscard]] int32_t StartValue() const { return m_startValue; }
    [[nodiscard]] const CompletionTicket& Ticket() const { return m_ticket; }
    [[nodiscard]] bool IsFromPool() const { return Pool::Owns(this); }

private:
    EffectNodeTree& m_tree;
    CompletionTicketRegistry* m_tickets;
    SceneNodeId m_node;
    int32_t m_effectId;
    std::optional<EffectAnimationFields> m_animation;
    EffectPlacement m_placement;
    int32_t m_ownerKey = 0;
    bool m_restarted = false;
    int32_t m_startValue = 0;
    CompletionTicket m_ticket;
};

// The slot host that builds a character's effect entities: each on a new node under the
// character's node, stamped with the character's entity key and made the owner of its node.
// Subclasses answer the definition lookups.
//
// Main thread only.
class CharacterEffectHost : public EffectSlotHost {
public:
    CharacterEffectHost(EffectNodeTree& tree, SceneNodeId characterNode, CompletionTicketRegistry* tickets)
        : m_tree(tree)
        , m_characterNode(characterNode)
        , m_tickets(tickets)
    {
    }

    [[nodiscard]] std::unique_ptr<SlotEffect> CreateEffect(int32_t ownerKey, const EffectPlacement& placement,
                                                         const EffectRequest& request) final;

private:
    EffectNodeTree& m_tree;
    SceneNodeId m_characterNode;
    CompletionTicketRegistry* m_tickets;
};

} // namespace hvn
