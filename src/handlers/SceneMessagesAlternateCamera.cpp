#include "camera/ControlledCamera.h"
#include "core/HeapShared.h"
#include "core/PacketBuffer.h"
#include "handlers/SceneMessages.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <vector>

namespace hvn {

namespace {

// The flag byte.
constexpr uint8_t kEnabled = 0x01;
constexpr uint8_t kTargetType = 0x08;
constexpr uint8_t kEyeType = 0x10;
constexpr uint8_t kTargetParameters = 0x20;
constexpr uint8_t kEyeParameters = 0x40;
constexpr uint8_t kSettings = 0x80;

// The settings word that follows it.
enum SettingBits : uint16_t {
    kTargetMaxSpeed = 0x0001,
    kEyeMaxSpeed = 0x0002,
    kTargetAcceleration = 0x0004,
    kEyeAcceleration = 0x0008,
    kPlanes = 0x0010,
    kAngles = 0x0020,
    kProjection = 0x0040,
    kUnusedWord = 0x0080,
    kGroundFlags = 0x0100,
    kModifiers = 0x0200,
    kAccelerationScale = 0x0400,
    kSmoothingMode = 0x0800,
    kSprings = 0x1000,
    kTargetRate = 0x2000,
    kEyeRate = 0x4000,
};

// The near plane never comes closer than the camera's own default.
constexpr double kNearestPlane = 460.0;
constexpr int32_t kSmoothingModes = 3;

// The two modifier kinds the server makes.
constexpr uint8_t kSwayKind = 0;
constexpr uint8_t kTurnKind = 1;

struct ModifierChange {
    enum class Action { Remove, Reread, Add } action = Action::Remove;
    int32_t key = 0;
    // The tag of the modifier read (CameraEffect::Tag).
    int32_t tag = CameraEffect::kSway;
    int32_t axis = 0;
    float amplitude = 0.0f;
    float rate = 0.0f;
    float angle = 0.0f;
};

// Message 120 decoded whole before anything changes.
struct AlternateCameraSettings {
    uint8_t flags = 0;
    int32_t targetType = -1;
    int32_t eyeType = -1;
    uint16_t settings = 0;
    Vector3d targetMaxSpeed;
    Vector3d eyeMaxSpeed;
    Vector3d targetAcceleration;
    Vector3d eyeAcceleration;
    double nearPlane = 0.0;
    double farPlane = 0.0;
    float firstAngle = 0.0f;
    float secondAngle = 0.0f;
    int32_t projectionMode = 0;
    uint8_t levelCounts = 0;
    uint8_t groundAdjust = 0;
    std::vector<ModifierChange> modifiers;
    int32_t accelerationScaleDistance = 0;
    double accelerationScaleFactor = 0.0;
    int32_t smoothingMode = 0;
    Vector3d targetStiffness;
    Vector3d eyeStiffness;
    double targetDamping = 0.0;
    double eyeDamping = 0.0;
    double smoothingRate = 0.0;
    double eyeSmoothingRate = 0.0;
    // Where each controller's parameter block starts, when the message carries one for a
    // controller the camera will have.
    std::optional<uint64_t> targetBlock;
    std::optional<uint64_t> eyeBlock;
};

// Reads a float that must be a number; an infinite value is refused too unless `infinite`, as a
// camera setting of NaN or infinity would carry into every position the camera works out.
bool ReadNumber(PacketBuffer& body, double& out, bool infinite = false)
{
    const float v = body.ReadF32();
    out = double(v);
    return !std::isnan(v) && (infinite || std::isfinite(v));
}

bool ReadPoint(PacketBuffer& body, Vector3d& out, bool infinite = false)
{
    bool ok = ReadNumber(body, out.x, infinite);
    ok = ReadNumber(body, out.y, infinite) && ok;
    return ReadNumber(body, out.z, infinite) && ok;
}

bool ReadFloat(PacketBuffer& body, float& out)
{
    out = body.ReadF32();
    return std::isfinite(out);
}

// The tag of the modifier a key holds after the changes read so far: the message's own earlier
// changes first, then the camera's list; -2 for none.
constexpr int32_t kNoModifier = -2;

int32_t ModifierTag(const ControlledCamera& camera, const std::map<int32_t, int32_t>& changed, int32_t key)
{
    if (const auto it = changed.find(key); it != changed.end())
        return it->second;
    const CameraEffect* effect = camera.Effects().Find(key);
    return effect != nullptr ? effect->Tag() : kNoModifier;
}

bool ReadModifierData(PacketBuffer& body, ModifierChange& change)
{
    if (change.tag == CameraEffect::kSway) {
        change.axis = body.ReadU8();
        bool ok = ReadFloat(body, change.amplitude);
        return ReadFloat(body, change.rate) && ok;
    }
    return ReadFloat(body, change.angle);
}

bool ReadModifiers(PacketBuffer& body, const ControlledCamera& camera, std::vector<ModifierChange>& out)
{
    std::map<int32_t, int32_t> changed;
    const int32_t count = body.ReadU8();
    for (int32_t i = 0; i < count && !body.HasError(); ++i) {
        const uint8_t present = body.ReadU8();
        ModifierChange change;
        change.key = body.ReadU8();
        const int32_t held = ModifierTag(camera, changed, change.key);
        if (present == 0) {
            if (held != kNoModifier) {
                change.action = ModifierChange::Action::Remove;
                changed[change.key] = kNoModifier;
                out.push_back(change);
            }
            continue;
        }
        const uint8_t kind = body.ReadU8();
        if (held != kNoModifier) {
            // A held modifier reads its own kind's data whatever the kind byte says; the shakes
            // of the other camera messages have no data of this form.
            if (held != CameraEffect::kSway && held != CameraEffect::kTurn) {
                std::fprintf(stderr, "camera settings refused: modifier %d is a shake\n", int(change.key));
                return false;
            }
            change.action = ModifierChange::Action::Reread;
            change.tag = held;
        } else if (kind == kSwayKind || kind == kTurnKind) {
            change.action = ModifierChange::Action::Add;
            change.tag = kind == kSwayKind ? CameraEffect::kSway : CameraEffect::kTurn;
            changed[change.key] = change.tag;
        } else {
            continue;
        }
        if (!ReadModifierData(body, change))
            return false;
        out.push_back(change);
    }
    return true;
}

// The controller type the camera will have after the type byte: a controller is made when the
// type differs from the recorded one, or when there is none yet (a new camera records type 1
// without a controller, and the server's type 1 must still give it one). -1: no controller.
template <typename Controller>
int32_t TypeAfter(const SharedPtr<Controller>& current, int32_t currentType, int32_t wanted)
{
    if (wanted >= 0 && (wanted != currentType || !current) && Controller::Create(wanted))
        return wanted;
    return current ? current->Type() : -1;
}

// Reads a controller's parameter block into a new controller of the type, only to check it and
// to step over it: the real controller reads it again once the whole message has been checked.
bool CheckTargetBlock(PacketBuffer& body, int32_t type, const ControlledCamera& camera)
{
    const SharedPtr<CameraTargetController> scratch = CameraTargetController::Create(type);
    return scratch && scratch->Decode(body, camera.resolver) && !body.HasError();
}

bool CheckEyeBlock(PacketBuffer& body, int32_t type, const ControlledCamera& camera)
{
    const SharedPtr<CameraEyeController> scratch = CameraEyeController::Create(type);
    return scratch && scratch->Decode(body, camera.resolver, camera.Now()) && !body.HasError();
}

bool Decode(PacketBuffer& body, const ControlledCamera& camera, AlternateCameraSettings& s)
{
    bool ok = true;
    s.flags = body.ReadU8();
    if (s.flags & kTargetType)
        s.targetType = body.ReadU8();
    if (s.flags & kEyeType)
        s.eyeType = body.ReadU8();
    if (s.flags & kSettings) {
        s.settings = body.ReadMessageU16();
        const uint16_t g = s.settings;
        if (g & kTargetMaxSpeed)
            ok = ReadPoint(body, s.targetMaxSpeed) && ok;
        if (g & kEyeMaxSpeed)
            ok = ReadPoint(body, s.eyeMaxSpeed) && ok;
        // An infinite acceleration is the camera's "no smoothing".
        if (g & kTargetAcceleration)
            ok = ReadPoint(body, s.targetAcceleration, true) && ok;
        if (g & kEyeAcceleration)
            ok = ReadPoint(body, s.eyeAcceleration, true) && ok;
        if (g & kPlanes) {
            ok = ReadNumber(body, s.nearPlane) && ok;
            ok = ReadNumber(body, s.farPlane) && ok;
        }
        if (g & kAngles) {
            // The pair travels second angle first.
            ok = ReadFloat(body, s.secondAngle) && ok;
            ok = ReadFloat(body, s.firstAngle) && ok;
        }
        if (g & kProjection)
            s.projectionMode = body.ReadU8();
        if (g & kUnusedWord)
            body.Skip(4);
        if (g & kGroundFlags) {
            const uint8_t m = body.ReadU8();
            s.levelCounts = m & 1;
            s.groundAdjust = (m >> 1) & 1;
        }
        if ((g & kModifiers) && ok && !body.HasError())
            ok = ReadModifiers(body, camera, s.modifiers);
        if (g & kAccelerationScale) {
            s.accelerationScaleDistance = body.ReadMessageU16();
            ok = ReadNumber(body, s.accelerationScaleFactor) && ok;
        }
        if (g & kSmoothingMode)
            s.smoothingMode = body.ReadU8();
        if (g & kSprings) {
            ok = ReadPoint(body, s.targetStiffness) && ok;
            ok = ReadPoint(body, s.eyeStiffness) && ok;
            ok = ReadNumber(body, s.targetDamping) && ok;
            ok = ReadNumber(body, s.eyeDamping) && ok;
        }
        if (g & kTargetRate)
            ok = ReadNumber(body, s.smoothingRate) && ok;
        if (g & kEyeRate)
            ok = ReadNumber(body, s.eyeSmoothingRate) && ok;
    }
    if (!ok || body.HasError())
        return false;
    // The parameter blocks follow the settings and belong to the controllers the type bytes leave.
    const int32_t targetType = TypeAfter(camera.targetController, camera.targetType, s.targetType);
    if ((s.flags & kTargetParameters) && targetType >= 0) {
        s.targetBlock = body.Position();
        if (!CheckTargetBlock(body, targetType, camera))
            return false;
    }
    const int32_t eyeType = TypeAfter(camera.eyeController, camera.eyeType, s.eyeType);
    if ((s.flags & kEyeParameters) && eyeType >= 0) {
        s.eyeBlock = body.Position();
        if (!CheckEyeBlock(body, eyeType, camera))
            return false;
    }
    return true;
}

void StoreVector(const Vector3d& v, double out[3])
{
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
}

void ApplyModifier(ControlledCamera& camera, const ModifierChange& change)
{
    switch (change.action) {
    case ModifierChange::Action::Remove:
        (void)camera.effects.Remove(change.key);
        return;
    case ModifierChange::Action::Reread:
        if (CameraEffect* effect = camera.effects.Find(change.key)) {
            if (change.tag == CameraEffect::kSway) {
                auto* sway = static_cast<CameraSway*>(effect);
                sway->axisKind = change.axis;
                sway->amplitude = change.amplitude;
                sway->rate = change.rate;
                sway->phase = 0.0f;
            } else {
                static_cast<CameraTurn*>(effect)->angle = change.angle;
            }
        }
        return;
    case ModifierChange::Action::Add:
        if (change.tag == CameraEffect::kSway)
            camera.InsertEffect(MakeHeapShared<CameraSway>(change.key, change.axis, change.amplitude, change.rate));
        else
            camera.InsertEffect(MakeHeapShared<CameraTurn>(change.key, change.angle));
        return;
    }
}

void ApplyCameraSettings(PacketBuffer& body, ControlledCamera& camera, const AlternateCameraSettings& s)
{
    camera.controllersChangeable = s.flags & kEnabled;
    if (s.targetType >= 0 && (s.targetType != camera.targetType || !camera.targetController))
        camera.SetTargetController(s.targetType, true);
    if (s.eyeType >= 0 && (s.eyeType != camera.eyeType || !camera.eyeController))
        camera.SetEyeController(s.eyeType, true);
    const uint16_t g = s.settings;
    if (g & kTargetMaxSpeed)
        StoreVector(s.targetMaxSpeed, camera.target.maxSpeed);
    if (g & kEyeMaxSpeed)
        StoreVector(s.eyeMaxSpeed, camera.eye.maxSpeed);
    if (g & kTargetAcceleration)
        StoreVector(s.targetAcceleration, camera.target.acceleration);
    if (g & kEyeAcceleration)
        StoreVector(s.eyeAcceleration, camera.eye.acceleration);
    if (g & kPlanes) {
        camera.nearPlane = std::max(s.nearPlane, kNearestPlane);
        camera.farPlane = s.farPlane;
        camera.farPlaneDirty = 1;
    }
    if (g & kAngles) {
        camera.fieldOfView = s.firstAngle;
        camera.secondFieldOfView = s.secondAngle;
    }
    if (g & kProjection)
        camera.projectionMode = s.projectionMode;
    if (g & kGroundFlags) {
        camera.levelCounts = s.levelCounts;
        camera.groundAdjust = s.groundAdjust;
    }
    for (const ModifierChange& change : s.modifiers)
        ApplyModifier(camera, change);
    if (g & kAccelerationScale) {
        camera.accelerationScaleDistance = s.accelerationScaleDistance;
        camera.accelerationScaleFactor = s.accelerationScaleFactor;
    }
    // The camera knows three smoothing modes; another value keeps the one it has.
    if ((g & kSmoothingMode) && s.smoothingMode < kSmoothingModes)
        camera.smoothingMode = s.smoothingMode;
    if (g & kSprings) {
        StoreVector(s.targetStiffness, camera.target.stiffness);
        StoreVector(s.eyeStiffness, camera.eye.stiffness);
        camera.target.damping = s.targetDamping;
        camera.eye.damping = s.eyeDamping;
    }
    if (g & kTargetRate)
        camera.smoothingRate = s.smoothingRate;
    if (g & kEyeRate)
        camera.eyeSmoothingRate = s.eyeSmoothingRate;
    // Checked whole by Decode: these reads cannot fail now.
    if (s.targetBlock && camera.targetController) {
        body.SetPosition(*s.targetBlock);
        (void)camera.targetController->Decode(body, camera.resolver);
    }
    if (s.eyeBlock && camera.eyeController) {
        body.SetPosition(*s.eyeBlock);
        (void)camera.eyeController->Decode(body, camera.resolver, camera.Now());
    }
}

} // namespace

HandlerStatus HandleAlternateCameraSettings(HandlerContext& context, PacketBuffer& body, int, IsaacCipher*)
{
    WorldState& world = context.world;
    // Without cameras the message is still checked, against a camera of construction defaults.
    std::optional<ControlledCamera> scratch;
    ControlledCamera* camera = world.alternateCamera.get();
    if (camera == nullptr)
        camera = &scratch.emplace(CameraEntityResolver {}, nullptr);
    AlternateCameraSettings settings;
    if (!Decode(body, *camera, settings)) {
        std::fprintf(stderr, "camera settings refused: body cut or not a number\n");
        return HandlerStatus::Error;
    }
    const uint64_t end = body.Position();
    ApplyCameraSettings(body, *camera, settings);
    body.SetPosition(end);
    // Turning the alternate camera off ends the world camera's own turning too.
    if (camera->controllersChangeable == 0 && world.camera)
        world.camera->StopRotation();
    return HandlerStatus::Handled;
}

} // namespace hvn
