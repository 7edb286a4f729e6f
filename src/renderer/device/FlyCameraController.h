#pragma once

#include <cstdint>

namespace hvn {

class InputState;
struct CameraTransform;

// The debug free camera's input half. Once per frame Update reads the keyboard (by SDL keycode),
// the first game controller and a middle-button drag from the input state and adds this frame's
// movement (world units per second) and rotation (degrees per second) to the accumulators; Apply
// then scales them by the frame time, moves and turns the target transform and clears them.
// While no target is set Apply leaves the accumulators alone, so they are applied all at once
// when one is set. Owned by the camera holder; main thread only.
class FlyCameraController {
public:
    // The pointer position right of which a middle-button drag turns the camera.
    static constexpr float kDragTurnMinX = 400.0f;
    // Stick values of this magnitude or less are ignored.
    static constexpr int32_t kStickDeadZone = 6553;

    // Reads the process-wide input state.
    void Update();
    void Update(InputState& input);

    // The frame driver's step after Update: moves the target by the movement x frameSeconds
    // along its own axes, adds the turns x frameSeconds (degrees to radians) to its three
    // angles, rebuilds its orientation and clears the six accumulators. Nothing without a target.
    void Apply(float frameSeconds);

    float moveX = 0.0f;
    float moveY = 0.0f;
    float moveZ = 0.0f;
    float turnX = 0.0f;
    float turnY = 0.0f;
    float turnZ = 0.0f;
    float lastPointerX = 0.0f;
    float lastPointerY = 0.0f;
    bool dragging = false;
    bool dragTurns = true;
    // The transform the frame driver moves; null while the fly camera is off.
    CameraTransform* target = nullptr;
    float speed = 2048.0f;
    float boost = 5.0f;
    float turnSpeed = 50.0f;
    bool toggleWasDown = false;
    bool slowTurn = false;
};

} // namespace hvn
