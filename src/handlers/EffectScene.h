#pragma once

#include <cstdint>

namespace hvn {

// A node of the scene tree as the server-created effects hold it until the scene's own nodes
// exist: an id the tree hands out, 0 for none.
using SceneNodeId = uint32_t;
constexpr SceneNodeId kNoSceneNode = 0;

// The scene tree as the effect entities use it: a new node under a parent, the entity that owns
// a node, and the node's end when its entity goes. The application provides it until the scene
// subsystem does. Main thread only.
class EffectNodeTree {
public:
    virtual ~EffectNodeTree() = default;
    // A fresh node made a child of `parent`; kNoSceneNode when none can be made.
    [[nodiscard]] virtual SceneNodeId AddChild(SceneNodeId parent) = 0;
    // The scene reaches the entity through its node from now on.
    virtual void SetOwner(SceneNodeId node, const void* entity) = 0;
    // Detaches the node from its parent and gives it back.
    virtual void Remove(SceneNodeId node) = 0;
};

// The completion ticket an effect entity waits on: its place in the group of a server cycle.
struct EffectTicket {
    // Orders tickets within a group; effect entities use 0.
    int32_t stage = 0;
    // -1 while the ticket holds no place.
    int32_t index = -1;
    // 0 for none.
    int32_t group = 0;
    bool done = false;
};

// The completion-ticket registry as the effect entities use it until the scene's registry
// exists. Main thread only.
class EffectTicketRegistry {
public:
    virtual ~EffectTicketRegistry() = default;
    // The group that entities made now join; 0 for none.
    [[nodiscard]] virtual int32_t CurrentGroup() const = 0;
    // Takes the next place of `group` for the ticket.
    virtual void Acquire(EffectTicket& ticket, int32_t group) = 0;
    // Leaves the ticket's group; the ticket holds no place afterwards.
    virtual void ReleaseAndClear(EffectTicket& ticket) = 0;
};

} // namespace hvn
