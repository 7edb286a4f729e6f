#pragma once

#include "camera/CameraPath.h"
#include "camera/CameraTransform.h"
#include "core/Quaternion.h"
#include "core/Quaterniond.h"
#include "core/SharedPtr.h"
#include "core/Vector3d.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace hvn {

class PacketBuffer;
class SceneEntity;

// Turns the entity kind and index of a server body into the scene entity (or an empty reference).
using CameraEntityResolver = std::function<SharedPtr<SceneEntity>(int32_t kind, int32_t index)>;

// The ground the camera keeps its eye above: the scene's ground heights and raised tiles.
class CameraGround {
public:
    virtual ~CameraGround() = default;
    // The ground height at (x, z) on a level; false where none is known.
    [[nodiscard]] virtual bool GetGroundHeight(int32_t level, double x, double z, double& height) = 0;
    [[nodiscard]] virtual bool IsRaisedTile(int32_t tileX, int32_t tileZ) = 0;
};

// What the console prints of a controller: a level (or -1) and a point.
struct ControllerDescription {
    int32_t tag { -1 };
    float x { 0.0f };
    float y { 0.0f };
    float z { 0.0f };
};

// The points a controller lends the camera to smooth in place: `output` moves toward `wanted`
// with `velocity`; `smoothed` is the target side's own eased point.
struct SmoothingPoints {
    Vector3d* smoothed { nullptr };
    Vector3d* output { nullptr };
    Vector3d* wanted { nullptr };
    Vector3d* velocity { nullptr };
};

// What the camera reads of a followed entity.
struct CameraEntityView {
    static Vector3d Position(SceneEntity& entity);
    static Quaterniond Orientation(SceneEntity& entity);
    static int32_t RenderLevel(SceneEntity& entity);
};

// ---------------------------------------------------------------------------------------------
// Target controllers: where the camera looks. Main thread only.

class CameraTargetController {
public:
    enum Type : int32_t {
        kFixed = 0,
        kFollow = 1,
        kPathAccelerated = 2,
        kFreeFlight = 3,
        kPathTimed = 4,
        kTimeline = 5,
        kPathPieceRate = 6,
    };

    explicit CameraTargetController(int32_t type) : m_type(type) {}
    virtual ~CameraTargetController() = default;
    CameraTargetController(const CameraTargetController&) = delete;
    CameraTargetController& operator=(const CameraTargetController&) = delete;

    // A default-built controller of the type, or empty for a type outside 0..6.
    [[nodiscard]] static SharedPtr<CameraTargetController> Create(int32_t type);

    [[nodiscard]] int32_t Type() const { return m_type; }
    [[nodiscard]] bool IsPath() const { return m_type == kPathAccelerated || m_type == kPathTimed || m_type == kPathPieceRate; }

    [[nodiscard]] virtual SharedPtr<SceneEntity> GetEntity() const { return {}; }
    // Moves a path along; false when it did not move.
    virtual bool Advance(const double maxSpeed[3], const double acceleration[3], float dt);
    [[nodiscard]] virtual Vector3d GetAnchor() = 0;
    [[nodiscard]] virtual bool GetSmoothingPoints(SmoothingPoints&) { return false; }
    [[nodiscard]] virtual Vector3d GetOffset() { return {}; }
    // The look-at point; false (out untouched) when the controller has none.
    virtual bool GetLookAt(Vector3d& out) = 0;
    virtual void SetOutput(const Vector3d&) {}
    virtual bool GetWantedLookAt(Vector3d&) { return false; }
    virtual bool Describe(ControllerDescription&) { return false; }
    [[nodiscard]] virtual double GetRoll() { return 0.0; }
    virtual bool TakeEvents(std::vector<int32_t>&) { return false; }
    [[nodiscard]] virtual bool IsReady() = 0;
    // Reads the controller's server body. A short or non-finite body leaves it unchanged and
    // answers false.
    [[nodiscard]] virtual bool Decode(PacketBuffer& buffer, const CameraEntityResolver& resolver) = 0;

private:
    int32_t m_type;
};

// A point in the world: the look-at point eases from where it was toward the wanted point.
class FixedTargetController final : public CameraTargetController {
public:
    FixedTargetController() : CameraTargetController(kFixed) {}

    Vector3d GetAnchor() override { return output; }
    bool GetSmoothingPoints(SmoothingPoints& out) override;
    bool GetLookAt(Vector3d& out) override;
    void SetOutput(const Vector3d& p) override { output = p; }
    bool GetWantedLookAt(Vector3d& out) override;
    bool Describe(ControllerDescription& out) override;
    bool IsReady() override { return ready != 0; }
    bool Decode(PacketBuffer& buffer, const CameraEntityResolver& resolver) override;

    // Sets the wanted point: the first set places every point there.
    void SetWanted(const Vector3d& p);

    uint8_t ready { 0 };
    Vector3d output;
    Vector3d smoothed;
    Vector3d wanted;
    int32_t level { -1 };
    Vector3d velocity;
};

// A point that follows a scene entity, offset in world axes or in the entity's own frame.
class FollowTargetController final : public CameraTargetController {
public:
    FollowTargetController() : CameraTargetController(kFollow) {}

    SharedPtr<SceneEntity> GetEntity() const override { return entity.Lock(); }
    Vector3d GetAnchor() override { return output; }
    bool GetSmoothingPoints(SmoothingPoints& out) override;
    Vector3d GetOffset() override { return offset; }
    bool GetLookAt(Vector3d& out) override;
    void SetOutput(const Vector3d& p) override;
    bool GetWantedLookAt(Vector3d& out) override;
    bool Describe(ControllerDescription& out) override;
    bool IsReady() override { return ready != 0; }
    bool Decode(PacketBuffer& buffer, const CameraEntityResolver& resolver) override;

    // Binds to an entity (its ids and render level are read from it).
    void Bind(const SharedPtr<SceneEntity>& target, const Vector3d& withOffset, bool inEntityFrame);

    WeakPtr<SceneEntity> entity;
    int32_t entityKind { -1 };
    int32_t entityIndex { -1 };
    uint8_t ready { 0 };
    Vector3d offset;
    uint8_t entityFrame { 0 };
    Vector3d output;
    Vector3d smoothed;
    Vector3d wanted;
    int32_t renderLevel { -1 };
    Vector3d velocity;

private:
    Vector3d TurnedOffset();
};

// The free flight of the scripted camera: turned and moved by steps, within optional bounds.
class FreeFlightTargetController final : public CameraTargetController {
public:
    FreeFlightTargetController() : CameraTargetController(kFreeFlight) {}

    Vector3d GetAnchor() override { return position; }
    bool GetLookAt(Vector3d& out) override;
    void SetOutput(const Vector3d& p) override { position = p; }
    bool GetWantedLookAt(Vector3d& out) override;
    bool Describe(ControllerDescription& out) override;
    bool IsReady() override { return ready != 0; }
    bool Decode(PacketBuffer& buffer, const CameraEntityResolver& resolver) override;

    // Applies the pending turns, then the pending moves into the next position; true when moved.
    bool Step(float dt);
    void SetOrientationFromDirection(float dx, float dy, float dz);
    [[nodiscard]] const Quaternion& GetOrientation() const { return orientation; }
    // The free camera's pose: the orientation and the position narrowed to floats (the angles
    // stay zero: the orientation is not built from them here).
    [[nodiscard]] CameraTransform Pose() const;

    int32_t pendingPitch { 0 };
    int32_t pendingYaw { 0 };
    float strafe { 0.0f };
    float forward { 0.0f };
    // min x, y, z, max x, y, z; -1.0 means no bound.
    double bounds[6] { -1.0, -1.0, -1.0, -1.0, -1.0, -1.0 };
    uint8_t ready { 0 };
    Vector3d position;
    Vector3d nextPosition;
    Quaternion orientation;
};

// A target moving along a camera path.
class PathTargetController final : public CameraTargetController {
public:
    // type 2, 4 or 6.
    explicit PathTargetController(int32_t type);

    bool Advance(const double maxSpeed[3], const double acceleration[3], float dt) override;
    Vector3d GetAnchor() override;
    bool GetLookAt(Vector3d& out) override;
    double GetRoll() override { return path.CurrentRoll(); }
    bool TakeEvents(std::vector<int32_t>& out) override { return path.TakeEvents(out); }
    bool IsReady() override { return path.IsReady(); }
    bool Decode(PacketBuffer& buffer, const CameraEntityResolver& resolver) override;

    CameraPath path;
};

class PathEyeController;

// A look-at point on a curve of its own, placed at the piece position a driving eye path has
// reached. Unlinked, it has no look-at point.
class TimelineTargetController final : public CameraTargetController {
public:
    TimelineTargetController() : CameraTargetController(kTimeline) {}

    Vector3d GetAnchor() override;
    bool GetLookAt(Vector3d& out) override;
    double GetRoll() override;
    bool IsReady() override { return !curve.pieces.empty(); }
    bool Decode(PacketBuffer& buffer, const CameraEntityResolver& resolver) override;

    void Link(const SharedPtr<PathEyeController>& driver) { m_driver = driver; }
    [[nodiscard]] bool IsLinked() const { return !m_driver.IsEmpty(); }

    CameraCurve curve;

private:
    // The driving path's piece position, false without a living driver.
    bool DriverPosition(double& u);

    WeakPtr<PathEyeController> m_driver;
};

// ---------------------------------------------------------------------------------------------
// Eye controllers: where the camera sees from. Main thread only.

class CameraEyeController {
public:
    enum Type : int32_t {
        kFixed = 0,
        kOrbit = 1,
        kPathAccelerated = 2,
        kPathTimed = 3,
        kPathPieceRate = 4,
    };

    explicit CameraEyeController(int32_t type) : m_type(type) {}
    virtual ~CameraEyeController() = default;
    CameraEyeController(const CameraEyeController&) = delete;
    CameraEyeController& operator=(const CameraEyeController&) = delete;

    // A default-built controller of the type, or empty for a type outside 0..4.
    [[nodiscard]] static SharedPtr<CameraEyeController> Create(int32_t type);

    [[nodiscard]] int32_t Type() const { return m_type; }

    [[nodiscard]] virtual bool MovesItself() const { return false; }
    virtual bool Advance(const double maxSpeed[3], const double acceleration[3], float dt);
    [[nodiscard]] virtual bool IsReady() = 0;
    virtual void SetAnchor(const Vector3d&) {}
    [[nodiscard]] virtual Vector3d GetAnchor() = 0;
    [[nodiscard]] virtual Vector3d GetOffset() { return {}; }
    [[nodiscard]] virtual SharedPtr<SceneEntity> GetEntity() const { return {}; }
    // {current, wanted, velocity} to smooth; frameSeconds is the frame's time step.
    [[nodiscard]] virtual bool GetSmoothingPoints(SmoothingPoints&, double, double) { return false; }
    [[nodiscard]] virtual Vector3d GetEyePoint(uint64_t now) = 0;
    [[nodiscard]] virtual Vector3d GetEyePointScaled(uint64_t now, double) { return GetEyePoint(now); }
    virtual bool GetWantedEyePoint(Vector3d&) { return false; }
    virtual bool Describe(ControllerDescription&, uint64_t) { return false; }
    // Reads the controller's server body (now starts the orbit's blends). A short or non-finite
    // body leaves it unchanged and answers false.
    [[nodiscard]] virtual bool Decode(PacketBuffer& buffer, const CameraEntityResolver& resolver, uint64_t now) = 0;
    [[nodiscard]] virtual double GetYaw() { return 0.0; }
    [[nodiscard]] virtual double GetPitch() { return 0.0; }
    [[nodiscard]] virtual double GetRoll() { return 0.0; }
    virtual bool TakeEvents(std::vector<int32_t>&) { return false; }

private:
    int32_t m_type;
};

class FixedEyeController final : public CameraEyeController {
public:
    FixedEyeController() : CameraEyeController(kFixed) {}

    bool IsReady() override { return ready != 0; }
    void SetAnchor(const Vector3d& p) override { current = p; }
    Vector3d GetAnchor() override { return current; }
    Vector3d GetOffset() override { return secondPoint; }
    bool GetSmoothingPoints(SmoothingPoints& out, double rate, double frameSeconds) override;
    Vector3d GetEyePoint(uint64_t) override { return current; }
    bool GetWantedEyePoint(Vector3d& out) override;
    bool Describe(ControllerDescription& out, uint64_t now) override;
    bool Decode(PacketBuffer& buffer, const CameraEntityResolver& resolver, uint64_t now) override;

    // Sets the wanted point: the first set places every point there.
    void SetWanted(const Vector3d& p);

    uint8_t ready { 0 };
    Vector3d current;
    Vector3d wanted;
    Vector3d velocity;
    int32_t level { -1 };
    Vector3d secondPoint;
    // Keeps the wanted point at least 512 above the ground.
    uint8_t groundFlag { 0 };
};

// The third-person eye: an offset in its own frame around a smoothed point that follows an
// entity, turned by an orientation that blends toward the wanted one.
class OrbitEyeController final : public CameraEyeController {
public:
    // The pitch range (16384 units) a limited orbit may be rotated into.
    static constexpr int32_t kMinPitch = 1024;
    static constexpr int32_t kMaxPitch = 3079;

    OrbitEyeController() : CameraEyeController(kOrbit) {}

    bool IsReady() override { return ready != 0; }
    void SetAnchor(const Vector3d& p) override { basePoint = p; }
    Vector3d GetAnchor() override { return basePoint; }
    Vector3d GetOffset() override { return offsetEnd; }
    SharedPtr<SceneEntity> GetEntity() const override { return entity.Lock(); }
    bool GetSmoothingPoints(SmoothingPoints& out, double rate, double frameSeconds) override;
    Vector3d GetEyePoint(uint64_t now) override { return GetEyePointScaled(now, 1.0); }
    Vector3d GetEyePointScaled(uint64_t now, double scale) override;
    bool GetWantedEyePoint(Vector3d& out) override;
    bool Describe(ControllerDescription& out, uint64_t now) override;
    bool Decode(PacketBuffer& buffer, const CameraEntityResolver& resolver, uint64_t now) override;
    double GetYaw() override;
    double GetPitch() override;

    void Bind(const SharedPtr<SceneEntity>& target, const Vector3d& offset, const Quaterniond& orientation);
    // Puts the orbit on an entity with a new offset and orientation: at once for a duration
    // below 1, else both blend linearly over `duration` ms from where they stand at `now` (a
    // running blend is taken at its present value). The entity's ids and level are read from it.
    void Aim(const SharedPtr<SceneEntity>& target, const Vector3d& offset, const Quaterniond& orientation,
             int32_t duration, uint64_t now);
    // Turns the wanted orientation by q (q x wanted); refused (false) when a limited orbit would
    // leave the pitch range.
    bool Rotate(const Quaterniond& q, uint64_t now);
    // Blends the wanted orientation to q over `duration` ms from now; at once for 0 or less.
    void BlendOrientation(const Quaterniond& q, int32_t duration, uint64_t now);
    // The offset at a time: start before the blend, end after (or with the fixed-offset flag).
    [[nodiscard]] Vector3d OffsetAt(uint64_t now) const;
    // The orientation blend's value at a time (component-wise mix, not renormalised).
    [[nodiscard]] Quaterniond OrientationAt(uint64_t now) const;
    // The wanted eye point against the base point, probed against the ground: count = ground -
    // eye y + 614. False when no ground is found.
    // levelCounts: one level higher where the tile under the eye is raised.
    bool Probe(CameraGround& ground, bool levelCounts, double& count) const;

    // (pitch, yaw) of an orientation in 16384 units, each 0..16383.
    static void PitchYawUnits(const Quaterniond& q, int32_t& pitch, int32_t& yaw);
    // The pitch alone, as PitchYawUnits reports it.
    [[nodiscard]] static int32_t PitchUnits(const Quaterniond& q);

    uint8_t pitchLimited { 1 };
    WeakPtr<SceneEntity> entity;
    int32_t entityKind { -1 };
    int32_t entityIndex { -1 };
    uint8_t ready { 0 };
    uint64_t offsetStartTime { 0 };
    Vector3d offsetStart;
    uint64_t offsetEndTime { 0 };
    Vector3d offsetEnd;
    uint64_t orientationStartTime { 0 };
    Quaterniond orientationStart;
    uint64_t orientationEndTime { 0 };
    Quaterniond wantedOrientation;
    uint8_t angleCached { 0 };
    int32_t cachedPitch { 0 };
    int32_t cachedYaw { 0 };
    uint8_t alignWithEntity { 0 };
    uint16_t parameter { 200 };
    uint16_t blendDuration { 100 };
    uint8_t fixedOffset { 0 };
    Vector3d basePoint;
    Vector3d entityPosition;
    int32_t level { -1 };
    Vector3d velocity;
    Quaterniond currentOrientation;

private:
    // The offset and orientation blends toward new end values; at once for a duration below 1.
    void StartBlends(const Vector3d& offset, const Quaterniond& orientation, int32_t duration, uint64_t now);
};

// An eye moving along a camera path.
class PathEyeController final : public CameraEyeController {
public:
    // type 2, 3 or 4.
    explicit PathEyeController(int32_t type);

    bool MovesItself() const override { return true; }
    bool Advance(const double maxSpeed[3], const double acceleration[3], float dt) override;
    bool IsReady() override { return path.IsReady(); }
    Vector3d GetAnchor() override { return path.CurrentPoint(); }
    Vector3d GetEyePoint(uint64_t) override { return path.CurrentPoint(); }
    bool Decode(PacketBuffer& buffer, const CameraEntityResolver& resolver, uint64_t now) override;
    double GetRoll() override { return path.CurrentRoll(); }
    bool TakeEvents(std::vector<int32_t>& out) override { return path.TakeEvents(out); }

    CameraPath path;
};

} // namespace hvn
