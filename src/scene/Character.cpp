/*
 * Sets a character up with its node, clock and movement controller, strips it in graded ways, and
 * tests rays against its box. Release drops what is shown and the scene, DisposeShown keeps the
 * scene, and ReleaseEffectSlots keeps models and animation; all three empty the effect slots and
 * leave the character itself alive.
 */
#include "scene/Character.h"

#include "core/BoundingBox.h"
#include "core/FrameClock.h"
#include "gl/RenderDevice.h"
#include "scene/CharacterObjectState.h"
#include "scene/OverheadStatus.h"
#include "scene/SceneNode.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace hvn {

CharacterNodeHolder::CharacterNodeHolder(SceneNode* given)
    : heldNode(given != nullptr ? given : AllocateSceneNode(Character::kNodeChildSlots))
    , ownsNode(given == nullptr)
{
}

CharacterNodeHolder::~CharacterNodeHolder()
{
    // A node given by the creator stays the creator's to release.
    if (ownsNode)
        SceneNode::Release(heldNode);
}

Character::Character(int32_t index, EntityKind kind, int32_t level, SceneNode* node, SceneRef scene)
    : CharacterNodeHolder(node)
    , SceneEntity(heldNode, std::move(scene), int32_t(kind), level)
    , GpuResource(GpuResourceKind::Device)
    , m_index(index)
    , m_renderLevel(level)
    , m_movement(MovementController::Create(MovementController::Kind::Smoothing))
{
    heldNode->owner = this;
    timing.clock = &FrameClock::Global();
    // Not an oriented box until bounds say so.
    heldNode->ClearFlags(SceneNode::kTestOrientedBox);
    BindStepCallback();
    QueueStep({0, 0.0f, 0.0f, 0.0f}, MoveType::Default, false);
    turnRate = std::numbers::pi_v<float> / 32.0f;
    turn.negative = 1;
    if (RenderDevice* device = RenderDevice::Get())
        device->RegisterResource(*this);
}

Character::~Character()
{
    // The animation state reports an ended action to the character: it goes while the character
    // is whole.
    m_anim.reset();
    // A given node outlives the character and may have a new owner by now, so only this
    // character's own mark is cleared.
    if (heldNode->owner == this)
        heldNode->owner = nullptr;
}

void Character::Release()
{
    DisposeShown();
    DropScene();
}

void Character::DisposeShown()
{
    Dispose();
    ResetAnimation();
    m_effects.Clear();
}

void Character::ReleaseEffectSlots()
{
    m_effects.Clear();
    DropScene();
}

bool Character::IntersectsRay(const Vector3f& origin, const Vector3f& through)
{
    // The second point gives only the direction, so a box beyond it still counts. With both points
    // equal the direction is zero, and the ray hits only if its origin is inside the box.
    Vector3f d = through - origin;
    const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    d = length > 0.0f ? Vector3f {d.x / length, d.y / length, d.z / length} : Vector3f {};
    SceneNode& node = *Node();
    const Matrix44& world = node.UpdateWorldMatrix();
    const BoundingBox& box = node.localBox;
    const Vector3f boxOrigin {world.m[12], world.m[13], world.m[14]};
    const Vector3f toBox = boxOrigin - origin;
    const float mins[3] = {box.min.x, box.min.y, box.min.z};
    const float maxs[3] = {box.max.x, box.max.y, box.max.z};
    // The part of the ray inside all slabs so far, as distances from its origin. Starting at 0
    // rules out a box behind the origin.
    float near = 0.0f;
    float far = 100000.0f;
    for (int axis = 0; axis < 3; ++axis) {
        const Vector3f a {world.m[4 * axis], world.m[4 * axis + 1], world.m[4 * axis + 2]};
        const float e = a.x * d.x + a.y * d.y + a.z * d.z;
        // The ray origin lies at -f along this axis, measured from the box origin.
        const float f = a.x * toBox.x + a.y * toBox.y + a.z * toBox.z;
        if (std::fabs(e) > 0.001f) {
            // Distances at which the ray crosses the two planes of this axis. A box from -50 to 50
            // centred 300 units straight ahead has e = 1 and f = 300, giving 250 and 350; a
            // negative e gives them in reverse order, hence the swap.
            float t1 = (mins[axis] + f) / e;
            float t2 = (maxs[axis] + f) / e;
            if (t1 > t2)
                std::swap(t1, t2);
            near = std::max(near, t1);
            far = std::min(far, t2);
            if (near > far)
                return false;
        } else if (mins[axis] + f > 0.0f || maxs[axis] + f < 0.0f) {
            // Nearly parallel to the planes, the ray cannot enter the slab later, so its origin
            // must already lie between them; this also avoids dividing by almost zero.
            return false;
        }
    }
    return near <= far;
}

SceneNode* Character::StandingNode() const
{
    return Node()->parent != nullptr ? Node() : nullptr;
}

void Character::OnDeviceReset(int32_t phase)
{
    // Other phases change nothing here.
    if (phase == 0)
        ResetAnimation();
}

} // namespace hvn
