#pragma once

#include "core/PoolCapacities.h"
#include "core/SharedPtr.h"
#include "core/TypePool.h"
#include "scene/CharacterEffectSlots.h"
#include "handlers/EffectServices.h"
#include "models/Animator.h"
#include "scene/CompletionTicketRegistry.h"
#include "scene/SceneEntity.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace hvn {

class AnimatedModel;

// Where an effect stands: world units (y the height) and the yaw about the up axis in radians.
struct EffectSpot {
    int32_t x = 0;
    int32_t y = 0;
    int32_t z = 0;
    float yaw = 0.0f;
};

// How an effect was asked for.
struct EffectParameters {
    // Carried by a character: no level or hidden-tile culling.
    bool attached = false;
    int32_t effectId = -1;
    // Client ticks before the animation's first frame moves.
    int32_t startDelay = 0;
    // The creator keeps the effect in its history (repeat mode 1).
    bool recordInHistory = false;
    // Take the next completion ticket of ticketGroup at construction.
    bool useTicket = false;
    int32_t ticketGroup = 0;
};

// Gives the entity's node back once the entity base has let go of it (bases end in reverse
// order).
struct EffectNodeHolder {
    SceneNode* heldNode { nullptr };
    ~EffectNodeHolder();
};

// A short-lived animated effect model (scene entity kind 4) at a tile or carried by a character.
// Its owner calls Prepare every frame until it answers true: the definition, the entity's own
// model instance and the animation player are loaded then, and the effect is active unless the
// model does not exist or the definition has no animation. Active effects wait for their
// completion ticket, advance, pose, feed their particle systems and draw. Once the animation
// has ended the owner marks the effect finished, and removes it when its particles have died.
//
// Entities live in a pool of 256 slots reserved on first use; while the pool is full they come
// from the heap, and each goes back where it came from. The entity owns its node.
//
// Main thread only; the animator evaluates on the thread pool and is waited for before the
// entity lets anything go.
class EffectEntity final : private EffectNodeHolder, public SceneEntity, public SlotEffect {
public:
    using Pool = TypePool<EffectEntity, PoolCapacity::kEffectEntity>;

    // The repeat modes handed to the animation player.
    static constexpr int32_t kRepeatCounted = 0;
    static constexpr int32_t kRepeatRecorded = 1;
    static constexpr int32_t kRepeatOnce = 2;
    static constexpr int32_t kRepeatUnknown = -1;

    // `services` may be null: such an effect never loads. `animation` is what the slot rules
    // compare (empty when the definitions do not say). The node is set to the spot and turned
    // by the yaw; the entity becomes its owner.
    EffectEntity(EffectServices* services, SceneNode* node, SceneRef scene, const EffectSpot& spot, int32_t level,
                 const EffectParameters& parameters, std::optional<EffectAnimationFields> animation = std::nullopt);
    ~EffectEntity() override;
    EffectEntity(const EffectEntity&) = delete;
    EffectEntity& operator=(const EffectEntity&) = delete;

    // A free pool slot when there is one, else a 16-byte aligned heap block.
    static void* operator new(size_t size);
    static void operator delete(void* pointer);

    // True when nothing remains to prepare; the effect is active only when the last step was
    // reached.
    [[nodiscard]] bool Prepare(int32_t frame);
    void Update(Renderer* renderer, int32_t tick, const Matrix44& parentMatrix) override;
    void SubmitForRender(RenderSubmission& submission) override;
    void Dispose() override;
    [[nodiscard]] bool IsVisibleOnLevel() const override;

    // The owner's end test: an active effect whose animation has ended (or that has none) is
    // marked finished. True once it is finished and every particle system has run dry.
    [[nodiscard]] bool SettleFinished();
    // The reference of the character carrying the effect: the character's key, else index 0
    // with kind 255.
    [[nodiscard]] int32_t GetEntityRef() const { return m_ownerKey; }

    // Slot rules.
    [[nodiscard]] int32_t EffectId() const override { return m_effectId; }
    [[nodiscard]] std::optional<EffectAnimationFields> Animation() const override { return m_animation; }
    // Asks the animation to start over with `restartValue` as its start delay, and exchanges
    // the ticket for the next one of the group.
    void Restart(int32_t restartValue, int32_t ticketGroup) override;
    [[nodiscard]] bool CanBeRemoved() override { return SettleFinished(); }

    [[nodiscard]] int32_t OwnerKey() const { return m_ownerKey; }
    void SetOwnerKey(int32_t key) { m_ownerKey = key; }
    [[nodiscard]] const EffectPlacement& Placement() const { return m_placement; }
    void SetPlacement(const EffectPlacement& placement) { m_placement = placement; }
    [[nodiscard]] bool IsRestarted() const { return m_restartRequested; }
    [[nodiscard]] int32_t StartValue() const { return m_startDelay; }
    [[nodiscard]] const CompletionTicket& Ticket() const { return m_ticket; }
    [[nodiscard]] bool IsFromPool() const { return Pool::Owns(this); }
    [[nodiscard]] bool IsActive() const { return m_active; }
    [[nodiscard]] bool IsStarted() const { return m_started; }
    [[nodiscard]] bool IsFinished() const { return m_finished; }
    [[nodiscard]] int32_t RepeatMode() const { return m_repeatMode; }
    [[nodiscard]] const SharedPtr<Model>& ModelInstance() const { return m_model; }
    [[nodiscard]] const SharedPtr<AnimatedModel>& Player() const { return m_player; }
    [[nodiscard]] const EffectParticleList& ParticleSystems() const { return m_particles; }
    // Nothing is drawn while hidden.
    void SetHidden(bool hidden) { m_hidden = hidden; }

private:
    void WaitForAnimator();
    void ReleaseTicket();
    void TurnNode(float yaw);

    EffectServices* m_services;
    bool m_attached;
    int32_t m_effectId;
    EffectSpot m_spot;
    int32_t m_repeatMode;
    int32_t m_startDelay;
    std::optional<EffectAnimationFields> m_animation;
    EffectPlacement m_placement;
    SharedPtr<EffectDefinition> m_definition;
    SharedPtr<Model> m_model;
    EffectParticleList m_particles;
    SharedPtr<AnimatedModel> m_player;
    AnimatorHandle m_animator;
    Animator* m_poseAnimator = nullptr;
    bool m_active = false;
    bool m_started = false;
    int32_t m_ownerKey;
    bool m_finished = false;
    bool m_updatedOnce = false;
    CompletionTicket m_ticket;
    bool m_restartRequested = false;
    bool m_hidden = false;
};

// The slot host that builds a character's effect entities: each on a new node under the
// character's node (the placement's first three values its x, z and height, the fourth the
// level, the value its yaw in 1/16384 turns), stamped with the character's entity key and made
// the owner of its node. Subclasses answer the definition lookups.
//
// Main thread only.
class CharacterEffectHost : public EffectSlotHost {
public:
    CharacterEffectHost(EffectServices* services, SceneNode& characterNode, SceneRef scene)
        : m_services(services)
        , m_characterNode(characterNode)
        , m_scene(std::move(scene))
    {
    }

    [[nodiscard]] std::unique_ptr<SlotEffect> CreateEffect(int32_t ownerKey, const EffectPlacement& placement,
                                                         const EffectRequest& request) final;

private:
    EffectServices* m_services;
    SceneNode& m_characterNode;
    SceneRef m_scene;
};

} // namespace hvn
