#pragma once

#include "camera/ControlledCamera.h"

#include <cstdint>

namespace hvn {

class CameraCurve;

// The game camera: follows the player (orbit eye, follow target), takes fixed looks and eye
// moves from the server, plays camera paths, and fits its field of view to the viewport.
// Main thread only.
class WorldCamera : public ControlledCamera {
public:
    enum State : int32_t {
        kBuilt = 0,
        kFollowing = 1,
        kFixedLook = 2,
        kPath = 3,
        kFollowingWithBlend = 4,
        kReturningToFollow = 5,
        kFreeCamera = 6,
    };
    // Rates of this value or more jump (per mille of the remaining gap per update).
    static constexpr int32_t kJumpRate = 100;

    explicit WorldCamera(CameraEntityResolver resolver, const FrameClock* clock = nullptr);

    double GetFieldOfView() override;
    double GetAspectRatio() override;

    [[nodiscard]] int32_t GetState() const { return state; }
    void SetState(int32_t s) { state = s; }

    // Steers the eye to (x, y, z); rate > 99 with force starts it there at once.
    void MoveEyeTo(double x, double z, double y, int32_t step, int32_t rate, bool force, const Vector3d& currentEye);
    // Turns the view to look at (x, y, z); rate >= 100 jumps.
    void LookAtPoint(double x, double y, double z, int32_t step, int32_t rate, bool force, const Vector3d& currentTarget);
    void ReturnToFollow(const SharedPtr<SceneEntity>& entity);
    void FollowEntity(const SharedPtr<SceneEntity>& entity, bool restoreSaved);
    void FollowEntityWithTransition(const SharedPtr<SceneEntity>& entity);
    // Plays one piece-rate segment per side; speeds in pieces per tick.
    void PlayPath(const CameraCurve& eyeCurve, const CameraCurve& targetCurve, float eyeStart, float eyeEnd,
                  float targetStart, float targetEnd);
    bool TakePathFinished();
    void AddShake(int32_t kind, int32_t amplitude, int32_t rate, int32_t phase, int32_t jitter);

    [[nodiscard]] int32_t GetHeightOffset() const { return heightOffset; }
    void SetHeightOffset(int32_t h);
    [[nodiscard]] int32_t GetDistanceOffset() const { return distanceOffset; }
    void SetDistanceOffset(int32_t d);
    void SetZoomRange(int32_t small, int32_t large);
    [[nodiscard]] int32_t GetZoomSmall() const { return zoomSmall; }
    [[nodiscard]] int32_t GetZoomLarge() const { return zoomLarge; }
    void SetFieldOfViewRange(float small, float large);
    [[nodiscard]] float GetFieldOfViewSmall() const { return fieldOfViewSmall; }
    [[nodiscard]] float GetFieldOfViewLarge() const { return fieldOfViewLarge; }
    void SetFieldOfViewLimits(float a, float b, float c, float d);
    // Fits the fields of view to the viewport; a size or limit of 0 or below never divides.
    void FitViewport(int32_t height, int32_t width);
    struct ViewportSize {
        int32_t width;
        int32_t height;
    };
    [[nodiscard]] ViewportSize GetViewportSize() const { return { viewportWidth, viewportHeight }; }

    // The camera's value transition: a whole-number value (current) that moves towards a target
    // from a start to an end value over a progress, with three terms of its own.
    struct ValueTransition {
        int32_t current { 0 };
        int32_t target { 0 };
        double progress { 0.0 };
        double terms[3] { 0.0, 0.0, 0.0 };
        double start { 0.0 };
        double end { 0.0 };
    };
    [[nodiscard]] int32_t GetTransitionCurrent() const { return transition.current; }
    [[nodiscard]] int32_t GetTransitionTarget() const { return transition.target; }
    // Puts the value at v at once: nothing left of a running move, which starts over from v
    // towards the kept target.
    void JumpTransitionTo(int32_t v);
    // A new target: the move starts over from the current value.
    void SetTransitionTarget(int32_t v);

    void NudgePitchUp() { Nudge(true, true); }
    void NudgePitchDown() { Nudge(true, false); }
    void NudgeYawRight() { Nudge(false, true); }
    void NudgeYawLeft() { Nudge(false, false); }
    void Nudge(bool pitchAxis, bool positive);
    void StopRotation();
    // Binds the follow controllers again to the entities of their stored ids.
    void RebindEntities();

    int32_t state { kBuilt };
    int32_t targetTurnStep { 0 };
    int32_t eyeMoveStep { 0 };
    int32_t targetTurnRate { 0 };
    int32_t eyeMoveRate { 0 };
    SharedPtr<CameraEyeController> savedEye;
    SharedPtr<CameraTargetController> savedTarget;
    uint8_t pathFinished { 0 };
    double pitchVelocity { 0.0 };
    double yawVelocity { 0.0 };
    uint8_t pitchNudged { 0 };
    uint8_t yawNudged { 0 };
    int32_t heightOffset { 400 };
    int32_t distanceOffset { -4500 };
    Vector3d followTargetOffset { 0.0, 400.0, 0.0 };
    Vector3d followEyeOffset { 0.0, 400.0, -4500.0 };
    Quaterniond followEyeOrientation;
    int32_t zoomSmall { 256 };
    int32_t zoomLarge { 320 };
    float fieldOfViewSmall { 90.0f };
    float fieldOfViewLarge { 90.0f };
    float verticalFieldOfView { 90.0f };
    float horizontalFieldOfView { 90.0f };
    // Vertical field of view when the horizontal maximum binds, when the minimum binds, the
    // horizontal minimum and maximum; -1 means no limits.
    float fieldOfViewLimits[4] { -1.0f, -1.0f, -1.0f, -1.0f };
    int32_t viewportWidth { 0 };
    int32_t viewportHeight { 0 };
    Vector3d savedEyePoint;
    Vector3d savedTargetPoint;
    SharedPtr<SceneEntity> followedEntity;
    ValueTransition transition;

    // Where scripts point the camera. The first position (level, tile x, tile z) keeps a
    // reference derived from it, let go whenever the position changes; the second is only there
    // while `secondScriptPositionSet`. A script's target point is held here, as the follow
    // controller it is handed to holds it weakly; `targetChanged` tells the camera a new one came.
    struct ScriptPosition {
        int32_t level = -1;
        int32_t x = 0;
        int32_t z = 0;
        bool operator==(const ScriptPosition&) const = default;
    };
    ScriptPosition firstScriptPosition;
    SharedPtr<SceneEntity> firstScriptReference;
    bool secondScriptPositionSet = false;
    ScriptPosition secondScriptPosition;
    SharedPtr<SceneEntity> scriptTarget;
    uint8_t targetChanged { 0 };

protected:
    void Update(uint64_t now, const Quaterniond& frame, float dt) override;
    void UpdateEye(uint64_t now, CameraGround* ground, const Quaterniond& frame, int32_t viewportHeight,
                   int32_t viewportWidth, float dt) override;

private:
    // Saves the current eye and look-at points as the start of a two-second blend.
    void StartTransition(uint64_t now);
    void ApplyNudges(uint64_t now);
};

} // namespace hvn
