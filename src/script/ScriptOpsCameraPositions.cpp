// The world camera's script positions and the point a script makes it look at: packed positions
// (level, tile x, tile z) stored as the first and second script position, and a target point at a
// tile's centre, 200 units above its ground, handed to the camera's follow controller.

#include "camera/WorldCamera.h"
#include "core/HeapShared.h"
#include "core/WorldCoord.h"
#include "scene/SceneEntity.h"
#include "scene/SceneNode.h"
#include "script/ScriptCameraHost.h"
#include "script/ScriptOpSupport.h"
#include "script/ScriptOpsCamera.h"
#include "script/ScriptOpsPlayerState.h"
#include "script/ScriptStatus.h"
#include "script/ScriptVMState.h"
#include "world/WorldState.h"

namespace hvn {

using script_op::PopInts;

namespace {

constexpr int32_t kPositionTileUnits = 512;
constexpr int32_t kHalfTile = 256;
constexpr float kTargetHeight = 200.0f;
// The node marks of a point placed and turned: moved, turned and the oriented-box test.
constexpr uint8_t kPlacedMarks = 69;
// The entity kind of a point that is no object of the world.
constexpr int32_t kPointKind = -1;

// Owns its node for the entity built on it; declared first so the node outlives the entity.
struct CameraPointNode {
    CameraPointNode() : node(AllocateSceneNode(0)) {}
    ~CameraPointNode()
    {
        if (node != nullptr)
            SceneNode::Release(node);
    }
    CameraPointNode(const CameraPointNode&) = delete;
    CameraPointNode& operator=(const CameraPointNode&) = delete;
    SceneNode* node;
};

// A point of the world a script made the camera look at.
class CameraTargetPoint final : private CameraPointNode, public SceneEntity {
public:
    explicit CameraTargetPoint(const Vector3f& at) : SceneEntity(node, {}, kPointKind, 0)
    {
        node->owner = this;
        node->SetLocalPosition(at);
        node->MarkSubtreeDirty();
        node->SetRotation(Quaternion {});
        node->MarkSubtree(kPlacedMarks);
    }
};

WorldCamera* CameraOf(const ScriptVMState& state)
{
    WorldState* world = ScriptOp::CameraWorldOf(state);
    return world != nullptr && world->camera ? world->camera.get() : nullptr;
}

WorldCamera::ScriptPosition Unpacked(int32_t packed)
{
    const WorldCoord at = WorldCoord::Unpack(packed);
    return { at.level, at.x, at.z };
}

const ScriptStatus* SetFirstScriptPositionOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    WorldCamera* camera = CameraOf(state);
    if (camera == nullptr || v[0] == WorldCoord::kNone)
        return ScriptStatuses::Ok();
    const WorldCamera::ScriptPosition position = Unpacked(v[0]);
    if (!(position == camera->firstScriptPosition)) {
        camera->firstScriptReference.Reset();
        camera->firstScriptPosition = position;
    }
    return ScriptStatuses::Ok();
}

const ScriptStatus* SetSecondScriptPositionOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    WorldCamera* camera = CameraOf(state);
    if (camera == nullptr)
        return ScriptStatuses::Ok();
    camera->secondScriptPositionSet = v[0] != WorldCoord::kNone;
    camera->secondScriptPosition = Unpacked(v[0]);
    return ScriptStatuses::Ok();
}

// Waits (suspends, the operand left or put back) until the local player, a ready camera and the
// ground under the tile are there; then the camera's follow controller takes the point.
const ScriptStatus* LookAtTileCentreOp(KilnApp*, ScriptVMState& state)
{
    ScriptCameraHost* host = ScriptOp::CameraHostOf(state);
    WorldCamera* camera = CameraOf(state);
    if (host == nullptr || camera == nullptr || !host->HasLocalPlayer())
        return ScriptStatuses::Suspend();
    const SharedPtr<SceneEntity> player = host->LocalPlayerEntity();
    if (!player || !camera->IsReady())
        return ScriptStatuses::Suspend();
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    const auto packed = uint32_t(v[0]);
    const int32_t x = int32_t((packed >> 14) & 0x3FFFu) * kPositionTileUnits + kHalfTile;
    const int32_t z = int32_t(packed & 0x3FFFu) * kPositionTileUnits + kHalfTile;
    const Scene* scene = host->CurrentScene();
    const int32_t height
        = scene != nullptr ? WorldState::GroundHeightAt(scene, player.Get(), x, z) : WorldState::kUnknownHeight;
    if (height == WorldState::kUnknownHeight) {
        (void)state.PushInt(v[0]);
        return ScriptStatuses::Suspend();
    }
    SharedPtr<SceneEntity> point(
        MakeHeapShared<CameraTargetPoint>(Vector3f {float(x), float(height) + kTargetHeight, float(z)}));
    const SharedPtr<CameraTargetController>& target = camera->TargetControllerRef();
    if (target && target->Type() == CameraTargetController::kFollow)
        static_cast<FollowTargetController*>(target.Get())->Bind(point, {}, false);
    camera->scriptTarget = std::move(point);
    camera->targetChanged = 1;
    return ScriptStatuses::Ok();
}

constexpr ScriptOp::OpBinding kCameraPositionsBindings[] = {
    { 1604, SetFirstScriptPositionOp },
    { 1720, SetSecondScriptPositionOp },
    { 110, LookAtTileCentreOp },
};

} // namespace

void ScriptOp::RegisterCameraPositionOps(ScriptOpTable::Table& table)
{
    BindOps(table, kCameraPositionsBindings);
}

} // namespace hvn
