#pragma once

namespace hvn {

class PlayerCharacter;

// What the world above the scenes does when a player's character has joined a scene: the
// camera goes back to the local player's character when a reset waits for it. Implemented by
// the application; a player character holds it borrowed. Main thread only.
class PlayerAttachHook {
public:
    virtual ~PlayerAttachHook() = default;
    // Called after the character's node hangs under the scene's root.
    virtual void OnPlayerAttached(PlayerCharacter& player) = 0;
};

} // namespace hvn
