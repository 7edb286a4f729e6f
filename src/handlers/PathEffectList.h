#pragma once

#include "core/PoolCapacities.h"
#include "core/TypePool.h"
#include "handlers/EffectScene.h"
#include "scene/CompletionTicketRegistry.h"

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>

namespace hvn {

// The values a message gives a path effect, in the order the list's Add takes them.
struct PathEffectArguments {
    int32_t definitionId = 0;
    // The effect becomes active once the application cycle reaches it.
    int32_t startCycle = 0;
    int32_t secondCycle = 0;
    // 24-bit values of the message.
    int32_t valueA = 0;
    int32_t valueB = 0;
    uint8_t flag = 0;
    int32_t valueD = 0;
    int32_t valueE = 0;
    int32_t startX = 0;
    int32_t startZ = 0;
    // The message's point plus its offset.
    int32_t endX = 0;
    int32_t endZ = 0;
    int32_t valueC = 0;
    // 255 for no angle, else 1/256 turns.
    uint8_t angleByte = 0;
    // The scene level of the entity.
    int32_t level = 0;
};

// An effect that runs from a start point to an end point: its arguments, the angle made from the
// byte, its completion ticket and the scene node it owns (given back when the effect goes).
//
// Effects live in a pool of 128 slots reserved on first use; while the pool is full they come from
// the heap, and each goes back where it came from.
//
// Main thread only; the pool itself may be used from any thread.
class PathEffect final {
public:
    using Pool = TypePool<PathEffect, PoolCapacity::kPathEffect>;

    // Joins the registry's current group when there is a registry and a current group.
    PathEffect(EffectNodeTree& tree, SceneNodeId node, CompletionTicketRegistry* tickets,
               const PathEffectArguments& arguments);
    ~PathEffect();
    PathEffect(const PathEffect&) = delete;
    PathEffect& operator=(const PathEffect&) = delete;

    // A free pool slot when there is one, else a 16-byte aligned heap block.
    static void* operator new(size_t size);
    static void operator delete(void* pointer);

    // -1.0 for the byte 255, else the byte as 1/256 turns in radians.
    [[nodiscard]] static float AngleFromByte(uint8_t angleByte);

    [[nodiscard]] const PathEffectArguments& Values() const { return m_values; }
    [[nodiscard]] float Angle() const { return m_angle; }
    [[nodiscard]] SceneNodeId Node() const { return m_node; }
    [[nodiscard]] const CompletionTicket& Ticket() const { return m_ticket; }
    [[nodiscard]] bool IsFromPool() const { return Pool::Owns(this); }

private:
    EffectNodeTree& m_tree;
    CompletionTicketRegistry* m_tickets;
    SceneNodeId m_node;
    PathEffectArguments m_values;
    float m_angle;
    CompletionTicket m_ticket;
};

// The scene around the list until the scene subsystem keeps it: the current scene's node for these
// effects, the tree their own nodes live in, and the dispose call of an effect pushed out of the
// list. Main thread only.
class PathEffectScene : public EffectNodeTree {
public:
    // kNoSceneNode without a current scene or when it has no node for these effects.
    [[nodiscard]] virtual SceneNodeId EffectNode() const = 0;
    // Lets the effect release what it holds before it is destroyed.
    virtual void Dispose(PathEffect& effect) = 0;
};

// The application's server-created path effects, oldest first, at most 100: the 101st pushes the
// oldest out before it is added. Without a current scene effect node nothing is added.
//
// Main thread only.
class PathEffectList {
public:
    static constexpr size_t kCapacity = 100;

    // `tickets` may be null while there is no ticket registry.
    explicit PathEffectList(PathEffectScene& scene, CompletionTicketRegistry* tickets = nullptr)
        : m_scene(scene)
        , m_tickets(tickets)
    {
    }

    void Add(const PathEffectArguments& arguments);

    [[nodiscard]] size_t Size() const { return m_effects.size(); }
    [[nodiscard]] const std::list<std::unique_ptr<PathEffect>>& Effects() const { return m_effects; }

private:
    PathEffectScene& m_scene;
    CompletionTicketRegistry* m_tickets;
    std::list<std::unique_ptr<PathEffect>> m_effects;
};

} // namespace hvn
