#pragma once

#include "camera/CameraControllers.h"
#include "camera/CameraEffect.h"
#include "core/Matrix44.h"
#include "core/Quaterniond.h"

#include <cstdint>
#include <limits>
#include <vector>

namespace hvn {

class FrameClock;
class Scene;

// Smoothing parameters of one side (target or eye).
struct CameraSmoothing {
    double maxSpeed[3] { 0.0, 0.0, 0.0 };
    // x above the largest finite double: no smoothing, the output jumps.
    double acceleration[3] { std::numeric_limits<double>::infinity(), 0.0, 0.0 };
    double stiffness[3] { 0.0, 0.0, 0.0 };
    double damping { 0.0 };
};

// The camera built from a target controller (the look-at point) and an eye controller (the eye
// position): smooths both, blends between set-ups over two seconds, applies effects and answers
// the renderer's projection questions. The free camera of client scripts is one; WorldCamera
// adds the follow states. Main thread only.
class ControlledCamera {
public:
    static constexpr int32_t kTransitionMs = 2000;

    explicit ControlledCamera(CameraEntityResolver resolver, const FrameClock* clock = nullptr);
    virtual ~ControlledCamera() = default;
    ControlledCamera(const ControlledCamera&) = delete;
    ControlledCamera& operator=(const ControlledCamera&) = delete;

    [[nodiscard]] virtual bool IsReady();
    // One frame of camera work; dt in seconds. ground may be null (no ground adjustment).
    virtual void Tick(CameraGround* ground, int32_t viewportHeight, int32_t viewportWidth, float dt);
    [[nodiscard]] int32_t GetProjectionMode() const { return projectionMode; }
    [[nodiscard]] virtual double GetFieldOfView();
    [[nodiscard]] virtual double GetAspectRatio() { return aspect; }
    [[nodiscard]] double GetNearPlane() const { return nearPlane; }
    // The scene's draw distance for its level plus 1024, cached until invalidated.
    [[nodiscard]] double GetFarPlane(const Scene* scene);
    void InvalidateFarPlane() { farPlaneDirty = 1; }
    void SetNearPlane(double n);
    // Row-vector view matrix (the memory of a column-major look-at); false when not ready.
    bool GetViewMatrix(Matrix44& out);
    bool GetViewDirection(Vector3d& out);
    [[nodiscard]] double GetHeading();
    // The value the world view and the minimap turn by: the heading once the camera is ready
    // (true); 0 and false before. A camera kind with a value of its own answers it instead.
    [[nodiscard]] virtual bool QueryControllerValue(float& value);
    bool GetYawAndAngles(double& yaw, int32_t angles[2]);
    bool GetEyePosition(Vector3d& out);
    bool GetTargetPosition(Vector3d& out);
    bool GetEyeAnchor(Vector3d& out);
    bool GetTargetAnchor(Vector3d& out);
    bool GetEyeOrientation(Quaterniond& out);
    // The orbit's wanted orientation and its (pitch, yaw) in 2048-unit angles.
    bool GetEyeAngles(Quaterniond& out, int32_t angles[2]);
    void SetEyeOrientation(const Quaterniond& q, int32_t pitchCache, int32_t yawCache);
    bool DescribeEye(ControllerDescription& out);
    bool DescribeTarget(ControllerDescription& out);
    [[nodiscard]] bool IsEyePitchLimited();
    // Collects the event ids the path controllers posted; true when any.
    bool TakeEvents(std::vector<int32_t>& out);

    // Replaces a controller by a default-built one of the type; a type outside the family's list
    // leaves everything unchanged. Without force nothing happens while controllers are fixed.
    void SetTargetController(int32_t type, bool force);
    void SetEyeController(int32_t type, bool force);
    [[nodiscard]] const SharedPtr<CameraTargetController>& TargetControllerRef() const { return targetController; }
    [[nodiscard]] const SharedPtr<CameraEyeController>& EyeControllerRef() const { return eyeController; }

    void InsertEffect(const SharedPtr<CameraEffect>& effect) { effects.Insert(effect); }
    void ClearEffects() { effects.Clear(); }
    [[nodiscard]] const CameraEffectList& Effects() const { return effects; }

    [[nodiscard]] uint64_t Now() const;

    CameraEntityResolver resolver;
    uint8_t controllersChangeable { 1 };
    int32_t projectionMode { 0 };
    int32_t targetType { 1 };
    SharedPtr<CameraTargetController> targetController;
    int32_t eyeType { 1 };
    SharedPtr<CameraEyeController> eyeController;
    CameraEffectList effects;
    // Handed to the collision probe: the entity's level counts for raised tiles.
    uint8_t levelCounts { 1 };
    uint8_t groundAdjust { 1 };
    // 0 accelerate/brake, 1 the same in the frame orientation, 2 spring.
    int32_t smoothingMode { 1 };
    // The free camera's rates; the world camera's are 1.0. The second is the orbit's rate.
    double smoothingRate { double(0.05f) };
    double eyeSmoothingRate { double(0.05f) };
    int32_t accelerationScaleDistance { 0 };
    double accelerationScaleFactor { 1.0 };
    int32_t snapDistance { 5120 };
    int32_t stopDistance { 10 };
    int32_t springStopDistance { 1 };
    CameraSmoothing target;
    CameraSmoothing eye;
    float fieldOfView { 1.5707964f };
    // The second angle of the camera's angle pair (radians); the server sets both together.
    float secondFieldOfView { 1.5707964f };
    float aspect { 1.0f };
    float orbitScale { 1.0f };
    double nearPlane { 460.0 };
    double farPlane { 920.0 };
    uint8_t farPlaneDirty { 1 };
    uint8_t transitionActive { 0 };
    int32_t targetTransitionMs { kTransitionMs };
    int32_t eyeTransitionMs { kTransitionMs };
    uint64_t targetTransitionStart { 0 };
    uint64_t eyeTransitionStart { 0 };
    Vector3d eyeStart;
    Vector3d targetStart;

protected:
    virtual void Update(uint64_t now, const Quaterniond& frame, float dt);
    virtual void UpdateEye(uint64_t now, CameraGround* ground, const Quaterniond& frame, int32_t viewportHeight,
                           int32_t viewportWidth, float dt);
    void BaseUpdate(uint64_t now, const Quaterniond& frame, float dt);
    // The base target update with the points the controller has already lent.
    void UpdateTargetPoints(const SmoothingPoints& points, uint64_t now, const Quaterniond& frame, float dt);
    // An acceleration whose x is above the largest finite double means no smoothing.
    static bool Jumps(const CameraSmoothing& side) { return side.acceleration[0] > std::numeric_limits<double>::max(); }
    void BaseUpdateEye(uint64_t now, const Quaterniond& frame, float dt);
    // Moves cur toward tgt with the smoothing mode and the side's parameters.
    void Smooth(Vector3d& cur, const Vector3d& tgt, Vector3d& vel, const CameraSmoothing& side, const Quaterniond& frame,
                float dt) const;
    // The blend weight at a time of a transition: 1 - (remaining / duration)^3; 1 when over.
    static double BlendWeight(uint64_t now, uint64_t start, int32_t duration);
    void AdjustEyeToGround(CameraGround& ground);
    [[nodiscard]] OrbitEyeController* Orbit() const;
    // Links a timeline target to a path eye, the only driver it can have.
    void LinkTimeline();

private:
    const FrameClock* m_clock;
};

} // namespace hvn
