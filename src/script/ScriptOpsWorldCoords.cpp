// World positions in the scripts' two forms: a packed int (level, tile x, tile z) and a
// coordinate value (level and three world-unit floats); taking them apart, moving a coordinate,
// the local player's position, and the projection of a world point to the screen.

#include "camera/ControlledCamera.h"
#include "core/AnyValue.h"
#include "core/WorldCoord.h"
#include "scene/Character.h"
#include "script/ScriptCameraHost.h"
#include "script/ScriptNumeric.h"
#include "script/ScriptOpSupport.h"
#include "script/ScriptOpsCamera.h"
#include "script/ScriptOpsPlayerState.h"
#include "script/ScriptWorldCoords.h"
#include "script/ScriptStatus.h"
#include "script/ScriptVMState.h"
#include "world/WorldState.h"

#include <algorithm>
#include <cmath>

namespace hvn {

namespace {

using script_op::PopInts;
using script_op::PushIntResult;

constexpr float kTileScale = 1.0f / 512.0f;

// The coordinate on top of the object stack. Only a coordinate value is read: another value's
// storage holds no level or position, so reading it would give the script bytes of a string.
TypedValue* TopCoord(ScriptVMState& state)
{
    if (state.objectCount == 0)
        return nullptr;
    TypedValue* slot = &state.objectStack[state.objectCount - 1];
    return slot->baseType == &kVarBaseTypeCoord ? slot : nullptr;
}

// Pops a coordinate for one of its reads; false (and nothing popped) unless the top is one.
bool PopCoordValue(ScriptVMState& state, AnyCoord& out)
{
    if (TopCoord(state) == nullptr)
        return false;
    out = state.PopObject()->value.AsCoord();
    return true;
}

// The local player's entity with its character, or an empty reference and null without the
// record, its entity or a character there. The reference keeps the character while it is read.
SharedPtr<SceneEntity> LocalCharacter(const ScriptVMState& state, const Character*& character)
{
    character = nullptr;
    ScriptCameraHost* host = ScriptOp::CameraHostOf(state);
    if (host == nullptr || !host->HasLocalPlayer())
        return {};
    SharedPtr<SceneEntity> entity = host->LocalPlayerEntity();
    character = dynamic_cast<const Character*>(entity.Get());
    return character != nullptr ? entity : SharedPtr<SceneEntity>();
}

// Packs without masking: a level of 16 or more, or a tile of 16384 or more, runs into the next
// field, as it does for the scripts that build packed positions themselves.
int32_t Pack(int32_t level, int32_t tileX, int32_t tileZ)
{
    return int32_t((uint32_t(level) << 28) | (uint32_t(tileX) << 14) | uint32_t(tileZ));
}

const ScriptStatus* PackCoordOp(KilnApp*, ScriptVMState& state)
{
    AnyCoord c;
    if (!PopCoordValue(state, c))
        return ScriptError::Raise();
    return PushIntResult(state, Pack(c.level, ScriptFloatToInt(c.x * kTileScale), ScriptFloatToInt(c.z * kTileScale)));
}

template <int Field>
const ScriptStatus* CoordFieldOp(KilnApp*, ScriptVMState& state)
{
    AnyCoord c;
    if (!PopCoordValue(state, c))
        return ScriptError::Raise();
    if constexpr (Field == 0)
        return PushIntResult(state, c.level);
    else if constexpr (Field == 1)
        return PushIntResult(state, ScriptFloatToInt(c.x));
    else if constexpr (Field == 2)
        return PushIntResult(state, ScriptFloatToInt(c.y));
    else
        return PushIntResult(state, ScriptFloatToInt(c.z));
}

const ScriptStatus* PackedLevelOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    return PushIntResult(state, int32_t(uint32_t(v[0]) >> 28));
}

const ScriptStatus* PackedTileXOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    return PushIntResult(state, int32_t((uint32_t(v[0]) >> 14) & 0x3FFFu));
}

const ScriptStatus* PackedTileZOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    return PushIntResult(state, int32_t(uint32_t(v[0]) & 0x3FFFu));
}

// The coordinate moved by (level, x, y, z) offsets, in the popped coordinate's place.
const ScriptStatus* MoveCoordOp(KilnApp*, ScriptVMState& state)
{
    TypedValue* slot = TopCoord(state);
    if (slot == nullptr || state.intCount < 4)
        return ScriptError::Raise();
    int32_t d[4];
    (void)PopInts(state, d);
    const AnyCoord c = slot->value.AsCoord();
    slot->value.SetCoord({int32_t(uint32_t(c.level) + uint32_t(d[0])), c.x + float(d[1]), c.y + float(d[2]),
                          c.z + float(d[3])});
    return ScriptStatuses::Ok();
}

const ScriptStatus* LocalPlayerCoordOp(KilnApp*, ScriptVMState& state)
{
    AnyCoord coordinate {-1, 0.0f, 0.0f, 0.0f};
    const Character* character = nullptr;
    const SharedPtr<SceneEntity> held = LocalCharacter(state, character);
    if (character != nullptr) {
        const Vector3f& at = character->targetPosition;
        coordinate = {character->Level(), at.x, at.y, at.z};
    }
    TypedValue* slot = state.PushObjectSlot();
    if (slot == nullptr)
        return ScriptError::Raise();
    slot->baseType = &kVarBaseTypeCoord;
    slot->value.SetCoord(coordinate);
    return ScriptStatuses::Ok();
}

const ScriptStatus* LocalPlayerTileOp(KilnApp*, ScriptVMState& state)
{
    const Character* character = nullptr;
    const SharedPtr<SceneEntity> held = LocalCharacter(state, character);
    if (character == nullptr)
        return PushIntResult(state, -1);
    const TileCoordinates tile = character->GetTileCoordinates(true);
    return PushIntResult(state, Pack(tile.level, tile.x, tile.z));
}

// A packed tile as a coordinate in world units, at the tile's corner or (flag 1) its centre.
const ScriptStatus* TileCoordOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[2];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    const WorldCoord tile = WorldCoord::Unpack(v[0]);
    const float offset = v[1] == 1 ? 256.0f : 0.0f;
    TypedValue* slot = state.PushObjectSlot();
    if (slot == nullptr)
        return ScriptError::Raise();
    slot->baseType = &kVarBaseTypeCoord;
    slot->value.SetCoord({tile.level, float(tile.x * 512) + offset, 0.0f, float(tile.z * 512) + offset});
    return ScriptStatuses::Ok();
}

// The angle of the camera's horizontal view direction (u, v), measured from +z toward +x, in
// 0..2 pi. The direction is taken as a unit vector on the ground: the camera's own direction is a
// unit vector in three dimensions, so a pitched camera's (u, v) is shorter than 1, and using it
// unscaled would turn a straight step ahead into a diagonal one.
float ViewAngle(float u, float v)
{
    const float length = std::sqrt(u * u + v * v);
    const float cosine = length > 0.0f ? std::clamp(u / length, -1.0f, 1.0f) : 0.0f;
    float a = std::acos(cosine);
    if (v < 0.0f)
        a = 6.2831855f - a;
    return a;
}

} // namespace

TileStep StepAlongView(float u, float v, int32_t steps)
{
    const float m = float(std::abs(int64_t(steps)));
    const float a = ViewAngle(u, v);
    const float sine = std::sin(a) * m;
    const float cosine = std::cos(a) * m;
    TileStep step {ScriptFloatToInt(sine), ScriptFloatToInt(cosine)};
    if (sine != 0.0f && cosine != 0.0f) {
        const float small = std::min(std::fabs(sine), std::fabs(cosine));
        const float large = std::max(std::fabs(sine), std::fabs(cosine));
        const int32_t whole = int32_t(std::min<int64_t>(std::abs(int64_t(steps)), INT32_MAX));
        if (small / large > 0.35f)
            step = {sine > 0.0f ? whole : -whole, cosine > 0.0f ? whole : -whole};
        else if (std::fabs(sine) > std::fabs(cosine))
            step.dz = 0;
        else
            step.dx = 0;
    }
    if (steps <= 0)
        step = {int32_t(0u - uint32_t(step.dx)), int32_t(0u - uint32_t(step.dz))};
    return step;
}

namespace {

// The tile n steps from the local player along the camera's view, snapped to the eight compass
// directions; -1 without a ready camera, a local character, or with the character on a tile
// corner (not placed yet).
const ScriptStatus* TileAheadOp(KilnApp*, ScriptVMState& state)
{
    int32_t v[1];
    if (!PopInts(state, v))
        return ScriptError::Raise();
    WorldState* world = ScriptOp::CameraWorldOf(state);
    ControlledCamera* camera = world != nullptr ? world->ActiveCamera() : nullptr;
    if (camera == nullptr || !camera->IsReady())
        return PushIntResult(state, -1);
    const Character* character = nullptr;
    const SharedPtr<SceneEntity> held = LocalCharacter(state, character);
    if (character == nullptr)
        return PushIntResult(state, -1);
    const Vector3f& at = character->targetPosition;
    if (ScriptFloatToInt(at.x) % 512 == 0 && ScriptFloatToInt(at.z) % 512 == 0)
        return PushIntResult(state, -1);
    const TileCoordinates tile = character->GetTileCoordinates(true);
    Vector3d direction;
    if (!camera->GetViewDirection(direction))
        direction = {};
    const TileStep step = StepAlongView(float(direction.x), float(direction.z), v[0]);
    return PushIntResult(state, Pack(tile.level, int32_t(uint32_t(tile.x) + uint32_t(step.dx)),
                                     int32_t(uint32_t(tile.z) + uint32_t(step.dz))));
}

// clang-format off
constexpr ScriptOp::OpBinding kWorldCoordBindings[] = {
    { 702, PackCoordOp },         { 388, CoordFieldOp<0> },    { 1069, CoordFieldOp<1> },
    { 589, CoordFieldOp<2> },     { 5, CoordFieldOp<3> },      { 1583, PackedLevelOp },
    { 1575, PackedTileXOp },      { 469, PackedTileZOp },      { 326, MoveCoordOp },
    { 1184, LocalPlayerCoordOp }, { 322, LocalPlayerTileOp },  { 250, TileCoordOp },
    { 211, TileAheadOp },
};
// clang-format on

} // namespace

const ScriptStatus* PushScreenProjection(ScriptVMState& state, const ScreenProjectionView* view,
                                         const std::array<int32_t, 4>& viewport, float x, float y, float z)
{
    int32_t h[1];
    if (!PopInts(state, h))
        return ScriptError::Raise();
    const ScreenProjection p = ProjectToScreen(view, viewport, x, y, z, h[0]);
    // The offset's place takes screen x; two more values follow it.
    if (!state.PushInt(p.x) || !state.PushInt(p.y) || !state.PushInt(p.depth))
        return ScriptError::Raise();
    return ScriptStatuses::Ok();
}

namespace ScriptOp {

void RegisterWorldCoordOps(ScriptOpTable::Table& table) { BindOps(table, kWorldCoordBindings); }

} // namespace ScriptOp

} // namespace hvn
