#pragma once

#include <functional>
#include <memory>

namespace hvn {

class Renderer;

// What a scene needs of the state its views are rendered with (the render-item lists its
// entities fill, the instance records, the views' culling volumes): the renderer builds the
// state, the scene owns it for its life and empties it when the scene is emptied in place.
// Main thread only.
class SceneRenderStateBase {
public:
    virtual ~SceneRenderStateBase() = default;
    // Releases every filed item and forgets the instance records; room made at construction
    // stays.
    virtual void Empty() = 0;
    // The last steps of emptying a scene in place: its drawable set leaves the state's render-item
    // lists and the renderer's registry. Nothing for a state without one.
    virtual void DetachDrawableSet() {}
    // The device went away: the drawable set forgets what it drew.
    virtual void ReleaseGpuObjects() {}
};

// Builds a scene's render state for its renderer; an empty function: the scene has none.
using SceneRenderStateFactory = std::function<std::unique_ptr<SceneRenderStateBase>(Renderer*)>;

} // namespace hvn
