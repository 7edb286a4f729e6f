/*
 * Gives the base behaviour of anything placed in a scene, most of it worked out from the entity's
 * node, with neutral answers where a kind has nothing of its own to add. Positions, heights and
 * bounds are not kept here but read from and written to the node. The destructor takes the node
 * out of the tree around the release of the scene reference. RequestSound puts the sound queries
 * together: it filters by level, owner and mixer volume, then hands the result to PlaySound.
 */
#include "scene/SceneEntity.h"

#include "core/BoundingBox.h"
#include "models/ModelPick.h"
#include "scene/Scene.h"
#include "scene/SceneNode.h"
#include "scene/SoundEmitterBackend.h"

#include <algorithm>
#include <cmath>

namespace hvn {

AdoptedNodeHolder::~AdoptedNodeHolder()
{
    SceneNode::Release(m_adoptedNode);
}

SceneEntity::SceneEntity(SceneNode* node, SceneRef scene, int32_t kind, int32_t level)
    : m_node(node)
    , m_kind(kind)
    , m_level(level)
    , m_scene(std::move(scene))
{
}

SceneEntity::~SceneEntity()
{
    if (m_node != nullptr)
        m_node->Detach();
    // Not the virtual StopAll: the kinds' overrides are gone by now.
    SoundEmitter::StopAll();
    // This may be the last reference and end the scene, so the node has already left its parent
    // and the sounds have stopped by now.
    m_scene = SceneRef {};
    if (m_node != nullptr)
        m_node->DetachAllChildren();
}

bool SceneEntity::AcceptsBoxQuery(const BoundingBox&) const
{
    return boxQueryFlag != 0;
}

bool SceneEntity::TestSegment(const Vector3f&, const Vector3f&)
{
    return false;
}

void SceneEntity::AdvanceVisibilityState()
{
    // An entity in band 2 with target 2 moves to 3 and no longer matches, so a second call returns
    // here and does not climb to the parents again. At band 6 with target 6 nothing is stepped,
    // but the call still goes up.
    if (detailBand != targetDetailBand)
        return;
    if (detailBand < kNoBand)
        ++detailBand;
    if (m_node != nullptr && m_node->parent != nullptr && m_node->parent->owner != nullptr)
        m_node->parent->owner->AdvanceVisibilityState();
}

float SceneEntity::GetLoadWeight() const
{
    if (!m_scene)
        return 0.0f;
    const uint64_t flags = m_scene->loadFlags;
    switch (EntityKind(m_kind)) {
    case EntityKind::PlayerCharacter:
        return (flags & Scene::kLoadPlayers) != 0 ? 1.0f : 0.0f;
    case EntityKind::NonPlayerCharacter:
        return (flags & Scene::kLoadCharacters) != 0 ? 1.0f : 0.0f;
    case EntityKind::SceneryZone:
        return (flags & Scene::kLoadSceneryZones) != 0 ? 10.0f : 0.0f;
    default:
        return 0.0f;
    }
}

void SceneEntity::SetPosition(const Vector3f& position)
{
    // Needs a node, as do SetHeight, GetLocalPosition and GetWorldPosition; GetPosition alone
    // answers a zero vector without one.
    m_node->SetLocalPosition(position);
}

void SceneEntity::SetHeight(float y)
{
    m_node->SetLocalHeight(y);
}

const Vector3f& SceneEntity::GetLocalPosition() const
{
    return m_node->localPosition;
}

Vector3f& SceneEntity::GetLocalPosition()
{
    return m_node->localPosition;
}

int32_t SceneEntity::TestPick(const PickQuery&)
{
    return 0;
}

int32_t SceneEntity::TestPickBox(const PickQuery& query) const
{
    // An unset box answers 0 before its corners are looked at.
    return pickBox.set && PickBoxTest(query, pickBox.min, pickBox.max) ? 1 : 0;
}

Vector3f SceneEntity::GetWorldPosition()
{
    return m_node->GetWorldPosition();
}

Vector3f SceneEntity::GetPosition()
{
    return m_node != nullptr ? m_node->GetWorldPosition() : Vector3f {};
}

void SceneEntity::Update(Renderer*, int32_t, const Matrix44&)
{
    UpdateVoicePositions();
}

void SceneEntity::SetFrameMark(bool) {}

void SceneEntity::SubmitForRender(RenderSubmission&) {}

bool SceneEntity::AcceptsViewWalk(const ViewWalkQuery&)
{
    return true;
}

void SceneEntity::SubmitScreenBounds(SceneView*, SceneNode&) {}

int32_t SceneEntity::GetTopHeight() const
{
    if (m_node == nullptr || !m_node->HasFlag(SceneNode::kHasBounds))
        return 0;
    const float top = m_node->localBox.max.y;
    // The negated test also turns away a top that is not a number. The limit is the largest float
    // below 2^31, so the conversion below cannot leave the int32 range.
    if (!(std::fabs(top) < 2147483520.0f))
        return 0;
    return int32_t(top);
}

void SceneEntity::StartHighlightPulse(int32_t) {}

void SceneEntity::SetHighlightTick(int32_t) {}

void SceneEntity::UpdateHighlight(int32_t, bool, float) {}

int32_t SceneEntity::GetSoundGroup() const
{
    switch (m_kind) {
    case 0:
        return 11;
    case 1:
        return 10;
    case 2:
        return 9;
    default:
        return 12;
    }
}

int32_t SceneEntity::GetSoundKind() const
{
    switch (m_kind) {
    case 0:
        return 4;
    case 4:
        return 7;
    default:
        return 5;
    }
}

void SceneEntity::RequestSound(int32_t soundId, int32_t loops, int32_t volume, int32_t otherPercent,
                               int32_t rangeTiles, int32_t finalValue)
{
    SoundEmitterBackend* audio = SoundEmitter::Backend();
    if (audio == nullptr)
        return;
    const int32_t kind = GetSoundKind();
    const int32_t group = GetSoundGroup();
    const Vector3f position = m_node != nullptr ? m_node->GetWorldPosition() : Vector3f {};
    if (!IsSoundSupported())
        return;
    // An entity on level -1 is heard whatever level the listener is on.
    if (m_level != audio->ListenerLevel() && m_level != -1)
        return;
    const int32_t ownerId = GetSoundOwnerId();
    const bool own = audio->IsOwnSound(ownerId);
    if (!own && rangeTiles == 0)
        return;
    // Mixer group 1 carries the player's own effects, group 4 everybody else's.
    if (!(audio->GroupVolume(own ? 1 : 4) > 0.0f))
        return;
    // The product is formed in 64 bits so that it cannot overflow: 50 percent of volume 200 gives
    // 100.
    if (!own && otherPercent != -1 && !audio->IsFocusSound(ownerId))
        volume = int32_t(int64_t(otherPercent) * volume / 100);
    const int32_t flags = (own || rangeTiles == 0) ? kNotPositional : 0;
    const float at[3] = { position.x, position.y, position.z };
    // A tile is 512 units, so 10 tiles reach 5120; the wide product is clamped because a large
    // tile count would not fit in int32.
    const int64_t outer = int64_t(rangeTiles) * 512;
    PlaySound(soundId, volume, flags, 0, int32_t(std::clamp<int64_t>(outer, INT32_MIN, INT32_MAX)), at, loops, group,
              kind, m_level, finalValue);
}

} // namespace hvn
