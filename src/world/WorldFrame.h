#pragma once

#include "core/Matrix44.h"
#include "core/Vector3f.h"

#include <array>
#include <cstdint>

namespace hvn {

// The pure decisions of the world view's frame: where the focus lies, when a jump holds the
// world, which near plane the camera takes, the projection the scene view is given, how the
// local player fades with distance, and the body of the load acknowledgement.

// The near planes of the normal and the close-up camera states.
inline constexpr float kNormalNearPlane = 460.0f;
inline constexpr float kCloseNearPlane = 204.0f;
// A focus jump beyond one map square (squared) switches the loading hold on.
inline constexpr double kFocusJumpSquared = 1073741824.0;
// The scene build mode in which a focus jump holds the world.
inline constexpr int32_t kJumpHoldBuildMode = 3;

// The focus override when any of its coordinates is not 0, else the camera's eye anchor.
[[nodiscard]] Vector3f ChooseFocus(const Vector3f& focusOverride, const double eyeAnchor[3]);

// Whether moving the focus from `previous` to `next` in a scene of `buildMode` is a jump that
// switches the loading hold on: more than 2^30 squared units in build mode 3.
[[nodiscard]] bool IsFocusJump(int32_t buildMode, const Vector3f& previous, const Vector3f& next);

// The near plane the camera should take: a close-up camera at exactly 460 moves to 204, a normal
// one at exactly 204 back to 460; any other value stays.
[[nodiscard]] float ChooseNearPlane(bool close, float current);

// The perspective projection of the scene view in the row-vector convention: depth maps near to
// -1 and far to +1, w is the view-space z (a left-handed view). An aspect that is not a
// positive finite number (the aspect of an empty view) counts as 1.
[[nodiscard]] Matrix44 PerspectiveProjection(float fieldOfView, float aspect, float nearPlane, float farPlane);

// The local player's distance fade for the squared eye distance: 1 up to 1,860 units, then down
// linearly to 0 at 7,600, with the distance rounded to whole units.
[[nodiscard]] float PlayerDistanceFade(float distanceSquared);

// The body of the load acknowledgement: the milliseconds since the load started as one
// big-endian u32.
[[nodiscard]] std::array<uint8_t, 4> LoadAcknowledgementBody(uint64_t nowMs, uint64_t startMs);

} // namespace hvn
