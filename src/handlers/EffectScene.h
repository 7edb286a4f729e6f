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

} // namespace hvn
