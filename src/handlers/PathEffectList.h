#pragma once

#include "core/PoolCapacities.h"
#include "core/SharedPtr.h"
#include "core/TypePool.h"
#include "handlers/EffectEntity.h"
#include "handlers/EffectServices.h"
#include "handlers/EntityTables.h"
#include "models/Animator.h"
#include "scene/CompletionTicketRegistry.h"
#include "scene/SceneEntity.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace hvn {

// The values a projectile message gives, in the order the list's Add takes them. Ticks are
// relative to the tick the projectile is launched at.
struct PathEffectArguments {
    int32_t effectId = 0;
    int32_t startTick = 0;
    int32_t endTick = 0;
    // Entity references (index bits 0-15, kind bits 16-23) of the source and the target.
    int32_t source = 0;
    int32_t target = 0;
    // The projectile keeps startHeight above the ground instead of flying a path.
    uint8_t followsGround = 0;
    int32_t startHeight = 0;
    // Straight flight: the height at the end; ballistic: above the ground under the aim point.
    int32_t endHeight = 0;
    // Where it starts without a usable source character.
    int32_t sourceX = 0;
    int32_t sourceZ = 0;
    // Where it aims without a target character; -1 in either: nowhere.
    int32_t targetX = 0;
    int32_t targetZ = 0;
    // How far from the source toward the aim point it starts (only above 0).
    int32_t startOffset = 0;
    // 255 (or -1) for straight flight, else the launch angle in 1/256 turns.
    int32_t angleByte = 0;
    // The scene level of the entity.
    int32_t level = 0;
};

// A projectile (scene entity kind 5): an animated effect model flown from a source to a target
// between two ticks, straight or ballistic, retargeted every tick at a moving target. It loads
// its effect definition, model instance and animation in the list's pass, waits for its
// completion ticket, is launched (its ticks made absolute), flies from its start tick and is
// removed after its end tick.
//
// Projectiles live in a pool of 128 slots reserved on first use; while the pool is full they
// come from the heap, and each goes back where it came from. A projectile owns its node.
//
// Main thread only.
class PathEffect final : private EffectNodeHolder, public SceneEntity {
public:
    using Pool = TypePool<PathEffect, PoolCapacity::kPathEffect>;

    // `services` may be null: such a projectile never loads. Joins the registry's current group
    // when there is a registry with a current group.
    PathEffect(EffectServices* services, SceneNode* node, SceneRef scene, const PathEffectArguments& arguments);
    ~PathEffect() override;
    PathEffect(const PathEffect&) = delete;
    PathEffect& operator=(const PathEffect&) = delete;

    // A free pool slot when there is one, else a 16-byte aligned heap block.
    static void* operator new(size_t size);
    static void operator delete(void* pointer);

    // -1.0 for 255 (and any value outside a byte), else 1/256 turns in radians.
    [[nodiscard]] static float AngleFromByte(int32_t angleByte);

    // One tick of the list's pass: load, start, launch, retarget, move and turn. True when the
    // projectile is over and must be removed: launched and past its end tick, or its model does
    // not exist.
    [[nodiscard]] bool Fly(int32_t tick, int32_t frame, const CharacterTables& characters, bool roofOverride);

    void Update(Renderer* renderer, int32_t tick, const Matrix44& worldMatrix) override;
    void SubmitForRender(RenderSubmission& submission) override;
    void Dispose() override;
    [[nodiscard]] bool IsVisibleOnLevel() const override;
    // The source's reference.
    [[nodiscard]] int32_t GetEntityRef() const { return m_values.source; }

    [[nodiscard]] const PathEffectArguments& Values() const { return m_values; }
    // The projectile's own model instance; empty until its model has loaded.
    [[nodiscard]] const SharedPtr<Model>& ModelInstance() const { return m_model; }
    [[nodiscard]] float Angle() const { return m_slope; }
    [[nodiscard]] const CompletionTicket& Ticket() const { return m_ticket; }
    [[nodiscard]] bool IsFromPool() const { return Pool::Owns(this); }
    [[nodiscard]] int32_t StartTick() const { return m_startTick; }
    [[nodiscard]] int32_t EndTick() const { return m_endTick; }
    [[nodiscard]] bool IsLaunched() const { return m_launched; }
    [[nodiscard]] bool IsActive() const { return m_active; }
    [[nodiscard]] bool HasEffects() const { return m_hasEffects; }
    // Per tick: x step, z step, horizontal speed, vertical speed, vertical acceleration.
    [[nodiscard]] std::array<double, 5> Motion() const { return {m_vx, m_vz, m_speed, m_vy, m_acceleration}; }
    // Where the flight has it (the node's local position, unrounded).
    [[nodiscard]] std::array<double, 3> FlightPosition() const { return {m_x, m_y, m_z}; }

private:
    enum class Loading : uint8_t { Waiting, Ready, Missing };

    [[nodiscard]] Loading Load(int32_t tick);
    [[nodiscard]] bool MayStart(int32_t frame);
    void Retarget(int32_t tick, const CharacterTables& characters);
    void Initialise(const CharacterTables& characters);
    void Move();
    void Turn();
    [[nodiscard]] double GroundAt(double x, double z, int32_t level) const;
    void AimAt(double aimX, double aimZ, double ticks);
    void PlaceNode();
    void ReleaseTicket();
    void WaitForAnimator();

    EffectServices* m_services;
    PathEffectArguments m_values;
    int32_t m_startTick;
    int32_t m_endTick;
    float m_slope;
    SharedPtr<EffectDefinition> m_definition;
    SharedPtr<Model> m_model;
    EffectParticleList m_particles;
    SharedPtr<AnimatedModel> m_player;
    AnimatorHandle m_animator;
    Animator* m_shownAnimator = nullptr;
    bool m_active = false;
    double m_vx = 0.0;
    double m_vz = 0.0;
    double m_speed = 0.0;
    double m_vy = 0.0;
    double m_acceleration = 0.0;
    double m_x = 0.0;
    double m_y = 0.0;
    double m_z = 0.0;
    bool m_hasEffects = false;
    bool m_started = false;
    CompletionTicket m_ticket;
    bool m_launched = false;
    bool m_initialised = false;
};

// The application's projectiles, oldest first, at most 100: the 101st pushes the oldest out
// (disposed, then destroyed) before it is added. Without a current scene nothing is added. The
// list's entries come from its own fixed pool of 100.
//
// Main thread only.
class PathEffectList {
public:
    static constexpr size_t kCapacity = 100;

    // `services` may be null (nothing then loads).
    explicit PathEffectList(EffectServices* services, CharacterTables characters = {});
    virtual ~PathEffectList();
    PathEffectList(const PathEffectList&) = delete;
    PathEffectList& operator=(const PathEffectList&) = delete;

    // A new projectile on a leaf node under the scene's root.
    void Add(const SceneRef& scene, const PathEffectArguments& arguments);
    // The world tick's pass: every projectile in order flies one tick; those that are over are
    // disposed and removed.
    void Step(int32_t tick, int32_t frame);
    // Disposes and destroys every projectile.
    virtual void Clear();
    // Every application mode change, also into the mode it leaves, ends every projectile.
    void OnAppModeChange(int32_t oldMode, int32_t newMode);

    // Projectiles keep the covering level as their maximum level unless roofs are forced on.
    void SetRoofOverride(bool on) { m_roofOverride = on; }
    void SetCharacters(const CharacterTables& characters) { m_characters = characters; }

    [[nodiscard]] size_t Size() const { return m_count; }
    // The projectiles, oldest first.
    [[nodiscard]] std::vector<PathEffect*> Effects() const;

private:
    struct Entry {
        Entry* previous = nullptr;
        Entry* next = nullptr;
        PathEffect* effect = nullptr;
    };

    void RemoveEntry(Entry* entry);
    Entry* TakeEntry();

    EffectServices* m_services;
    CharacterTables m_characters;
    bool m_roofOverride = false;
    Entry m_head;
    size_t m_count = 0;
    std::array<Entry, kCapacity> m_entries;
    Entry* m_free = nullptr;
};

} // namespace hvn
