#pragma once

namespace hvn {

// The camera that orients the listener: the world-view renderer sets it on the audio manager each
// time it draws. Main thread.
class ListenerCamera {
public:
    virtual ~ListenerCamera() = default;
    // The view's yaw in radians, 0 to 2 pi (negative yaws raised by 2 pi); 0 while the camera is
    // not active.
    [[nodiscard]] virtual float GetListenerYaw() const = 0;
};

} // namespace hvn
