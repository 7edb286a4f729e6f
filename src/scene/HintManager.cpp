/*
 * Points out a tile or a character with an icon at the target and, if asked for, an arrow on the
 * local character that turns towards it. A request waits in its slot until Tick finds what it
 * needs, then becomes entities hung into the scene graph, which draw themselves when submitted.
 * Tick also retries arrow models, turns the arrows and hangs detached icons back in. The entities
 * keep plain pointers to the services and targets, so both must outlive them.
 */
#include "scene/HintManager.h"

#include "core/Quaternion.h"
#include "core/Vector4f.h"
#include "models/Model.h"
#include "models/ModelInstance.h"
#include "scene/Scene.h"
#include "scene/SceneNode.h"

#include <cmath>

namespace hvn {

namespace {

constexpr double kTileUnits = 512.0;
// The node bits an arrow's turn marks: bounds, matrix, rotation and scale.
constexpr uint8_t kTurnBits = 0x45;

bool IsCharacterTarget(int32_t type)
{
    return type == int32_t(HintTargetType::Npc) || type == int32_t(HintTargetType::Player);
}

// Characters are looked up by index at each use instead of being kept as pointers, so one that has
// gone shows up as null here.
SceneEntity* FindCharacter(HintTargets& targets, int32_t type, int32_t index)
{
    if (type == int32_t(HintTargetType::Npc))
        return targets.FindNpc(index);
    if (type == int32_t(HintTargetType::Player))
        return targets.FindPlayer(index);
    return nullptr;
}

double HorizontalDistanceSquared(const Vector3f& a, float x, float z)
{
    const double dx = double(a.x) - double(x);
    const double dz = double(a.z) - double(z);
    return dx * dx + dz * dz;
}

// Tiles of range as world units, squared; range -1 counts as one tile.
double RangeSquared(int32_t range)
{
    // Squaring drops the sign: -1 gives 512 * 512 = 262,144, the same as 1, and 3 gives 1536 *
    // 1536 = 2,359,296.
    const double units = double(range) * kTileUnits;
    return units * units;
}

} // namespace

// ---- Icons

HintIconEntity::HintIconEntity(SceneNode* node, SceneRef scene, HintServices* services, HintTargets* targets,
                               const HintTarget& target, int32_t iconIndex, int32_t blinkRate)
    : SceneEntity(node, std::move(scene), int32_t(EntityKind::Marker), target.level)
    , m_services(services)
    , m_targets(targets)
    , m_target(target)
    , m_iconIndex(iconIndex)
    , m_blinkRate(blinkRate)
{
    node->owner = this;
}

HintIconEntity::~HintIconEntity()
{
    m_icon = WorldIcon();
}

// The level plays no part: an icon counts as visible while its node hangs under a parent, and
// ReattachIcons looks for those that do not.
bool HintIconEntity::IsVisibleOnLevel() const
{
    return Node()->parent != nullptr;
}

// A rate of zero or less means a steady icon. The period is rounded down to an even number of
// ticks so that both halves are equally long: with 25 ticks the cycle is 24, shown for phases 0 to
// 11 and hidden for 12 to 23.
bool HintIconEntity::BlinkShows(int32_t blinkRate, int32_t tick)
{
    if (blinkRate <= 0)
        return true;
    const int32_t period = kTicksPerSecond * 1000 / blinkRate;
    const int32_t even = period & ~1;
    // Rates above 25,000 blink faster than a tick: drawn steadily.
    if (even == 0)
        return true;
    // Adding the cycle before the second remainder keeps the phase positive for negative ticks:
    // with a cycle of 24, tick -1 gives 23.
    const int64_t phase = ((int64_t(tick) % even) + even) % even;
    return phase < period / 2;
}

// The offsets run from the local character to the tile. Exactly at the range the icon still shows;
// within it, the icon shows for the first half of each blink period.
bool HintIconEntity::TileIconShows(int32_t range, float dx, float dz, int32_t tick)
{
    const double distance = double(dx) * double(dx) + double(dz) * double(dz);
    if (distance > RangeSquared(range))
        return false;
    const int32_t phase = ((tick % kTileBlinkPeriod) + kTileBlinkPeriod) % kTileBlinkPeriod;
    return phase < kTileBlinkPeriod / 2;
}

// Works in two stages: submissions first settle the node's position and draw nothing, and later
// ones project the anchor to the screen and draw in the overlay pass only.
void HintIconEntity::SubmitForRender(RenderSubmission& submission)
{
    SceneNode* node = Node();
    WorldViewInfo view;
    if (node->parent == nullptr || m_services == nullptr || !m_services->ResolveView(submission, view))
        return;
    if ((view.flags & (WorldViewInfo::kFlagSecondary | WorldViewInfo::kFlagShadow)) != 0 ||
        (view.secondFlags & WorldViewInfo::kSecondNoIcons) != 0)
        return;
    if (m_placed == 0) {
        if (IsCharacterTarget(m_target.type)) {
            m_placed = 1;
        } else if (m_target.type == int32_t(HintTargetType::Tile) && GetScene()) {
            // While the ground is pending the node waits at height 0 and the next submission asks
            // again. Every other status ends the wait, and target.y is then added as a height
            // above the ground.
            int32_t ground = 0;
            const ArchiveStatus status = GetScene()->GetGroundHeight(ground, GetRenderLevel(), int32_t(m_target.x),
                                                                     int32_t(m_target.z), 0, 0);
            if (status != ArchiveStatus::Pending) {
                m_placed = 1;
                node->SetLocalPosition({m_target.x, float(ground) + m_target.y, m_target.z});
            } else {
                node->SetLocalPosition({m_target.x, 0.0f, m_target.z});
            }
            node->MarkSubtreeDirty();
        }
        return;
    }
    if ((view.flags & WorldViewInfo::kFlagOverlay) == 0)
        return;
    if (!m_services->HintIcon(m_iconIndex, m_icon) || !m_icon.IsValid())
        return;
    Vector3f anchor = node->GetWorldPosition();
    // A character icon's node hangs directly under the character's node, so the parent's owner is
    // the character whose height lifts the anchor to its top.
    if (IsCharacterTarget(m_target.type) && node->parent->owner != nullptr && m_targets != nullptr)
        anchor.y += m_targets->CharacterHeight(*node->parent->owner);

    const int32_t tick = m_services->TickCount();
    // The blink rate counts for NPC icons only; tile icons blink by their own period below, and
    // player icons are steady.
    if (m_target.type == int32_t(HintTargetType::Npc) && !BlinkShows(m_blinkRate, tick))
        return;
    if (m_target.type == int32_t(HintTargetType::Tile)) {
        SceneEntity* local = m_targets != nullptr ? m_targets->LocalCharacter() : nullptr;
        if (local == nullptr || local->Node() == nullptr)
            return;
        const Vector3f at = local->GetWorldPosition();
        if (!TileIconShows(m_target.range, anchor.x - at.x, anchor.z - at.z, tick))
            return;
    }

    const Vector4f c = Matrix44::Transform({anchor.x, anchor.y, anchor.z, 1.0f}, view.viewProjection);
    // Behind the eye (and on its plane, where there is no projection).
    if (!(c.w > 0.0f))
        return;
    // Dividing by w gives -1 to 1 across the view. y is negated because it points up in clip space
    // but down on the screen. An anchor outside the view draws nothing, even if part of the icon
    // would reach in.
    const float nx = c.x / c.w;
    const float ny = -(c.y / c.w);
    if (nx < -1.0f || nx > 1.0f || ny < -1.0f || ny > 1.0f)
        return;
    const Matrix44& v = view.view;
    const float depth = -(anchor.x * v.m[2] + anchor.y * v.m[6] + anchor.z * v.m[10] + v.m[14]);
    if (depth > 0.0f)
        return;
    WorldIconCanvas* canvas = m_services->IconCanvas();
    if (canvas == nullptr)
        return;
    const float w = float(m_icon.width), h = float(m_icon.height);
    // Centred on the anchor sideways, with the top edge at the anchor's height. For nx = 0.5, a
    // viewport 800 wide starting at 0 and an icon 32 wide, x1 is 600 - 16 = 584.
    const float x1 = float(view.viewportX) + (nx + 1.0f) * 0.5f * float(view.viewportWidth) - w / 2.0f;
    const float y1 = float(view.viewportY) + (ny + 1.0f) * 0.5f * float(view.viewportHeight);
    DrawIconInWindow(*canvas, m_icon, x1, y1, x1 + w, y1 + h, 0xFFFFFFFFu);
}

// ---- Arrows

HintArrowEntity::HintArrowEntity(SceneNode* node, SceneRef scene, HintServices* services, HintTargets* targets,
                                 const HintTarget& target, int32_t arrowModel)
    : SceneEntity(node, std::move(scene), int32_t(EntityKind::HintArrow), target.level)
    , m_services(services)
    , m_targets(targets)
    , m_target(target)
    , m_arrowModel(arrowModel)
{
    node->owner = this;
}

HintArrowEntity::~HintArrowEntity()
{
    m_instance = SharedPtr<Model>();
}

// The instance is replaced only when the model is ready; with any other status the arrow stays
// without one and the manager's next Tick tries again.
ArchiveStatus HintArrowEntity::LoadModel()
{
    if (m_services == nullptr)
        return ArchiveStatus::NotFound;
    SharedPtr<Model> model;
    const ArchiveStatus status = m_services->LoadArrowModel(m_arrowModel, model);
    if (status == ArchiveStatus::Ready)
        m_instance = std::move(model);
    return status;
}

// Answers the target's current ground position, so a moving character is followed. On false, x and
// z are left as they were.
bool HintArrowEntity::TargetPoint(float& x, float& z)
{
    if (m_target.type == int32_t(HintTargetType::Tile)) {
        x = m_target.x;
        z = m_target.z;
        return true;
    }
    SceneEntity* character = m_targets != nullptr ? FindCharacter(*m_targets, m_target.type, m_target.index) : nullptr;
    if (character == nullptr || character->Node() == nullptr)
        return false;
    const Vector3f at = character->GetWorldPosition();
    x = at.x;
    z = at.z;
    return true;
}

// Builds a turn about the y axis alone. The angle read from the parent's x axis cancels the
// parent's own turn, since the rotation is local to it; the angle to the target, measured from +z,
// is added. Under an unturned parent, a target straight along +x gives a quarter turn, with sin
// and cos of the half angle both about 0.707.
void HintArrowEntity::Orient()
{
    SceneNode* node = Node();
    if (node->parent == nullptr)
        return;
    const Vector3f p = node->GetWorldPosition();
    const Matrix44& parent = node->parent->UpdateWorldMatrix();
    float angle = std::atan2(parent.m[2], parent.m[0]);
    float tx = 0.0f, tz = 0.0f;
    if (TargetPoint(tx, tz))
        angle += std::atan2(tx - p.x, tz - p.z);
    node->rotation = Quaternion {0.0f, std::sin(angle / 2.0f), 0.0f, std::cos(angle / 2.0f)};
    // The rotation is written straight into the node, so the node and its subtree must be marked
    // here or they would keep using the old matrix.
    node->SetFlags(kTurnBits);
    node->MarkSubtree(kTurnBits);
}

void HintArrowEntity::Update(Renderer*, int32_t, const Matrix44&)
{
    if (m_instance) {
        // A copy, because the ground fit rewrites the matrix and the node's own must stay as it
        // is.
        Matrix44 matrix = Node()->UpdateWorldMatrix();
        if (GetScene())
            (void)GetScene()->FitBoxToGround(GetRenderLevel(), m_instance->bounds, matrix, 1);
        RenderInstance::SetWorldMatrix(*m_instance, matrix);
    }
    if (m_services != nullptr && m_services->Overlays() != nullptr)
        m_services->Overlays()->Add(m_instance);
}

void HintArrowEntity::SubmitForRender(RenderSubmission& submission)
{
    WorldViewInfo view;
    if (!m_instance || m_services == nullptr || !m_services->ResolveView(submission, view))
        return;
    if ((view.flags & (WorldViewInfo::kFlagSecondary | WorldViewInfo::kFlagShadow)) != 0)
        return;
    SceneNode* node = Node();
    const Vector3f at = node->GetWorldPosition();
    // The arrow hangs on the local character, so this is the distance between the two characters:
    // once they are close, the arrow is left out.
    if (IsCharacterTarget(m_target.type)) {
        float tx = 0.0f, tz = 0.0f;
        if (!TargetPoint(tx, tz))
            return;
        if (HorizontalDistanceSquared(at, tx, tz) < double(kNearCharacter) * double(kNearCharacter))
            return;
    } else if (m_target.type == int32_t(HintTargetType::Tile) && m_target.range != -1) {
        // Range -1 skips this test, so such an arrow has no distance limit, whereas a tile icon
        // reads -1 as one tile.
        if (HorizontalDistanceSquared(at, m_target.x, m_target.z) > RangeSquared(m_target.range))
            return;
    }
    RenderInstance::SetWorldMatrix(*m_instance, node->UpdateWorldMatrix());
    if (m_instance->state == ModelState::Finalised)
        m_services->SubmitModel(*m_instance, submission);
}

// Drops the model and takes the node out of the graph; the node itself lives on until
// EntityRelease gives it up.
void HintArrowEntity::Dispose()
{
    m_instance = SharedPtr<Model>();
    Node()->Detach();
}

bool HintArrowEntity::IsVisibleOnLevel() const
{
    return bool(m_instance);
}

// ---- Manager

void HintManager::EntityRelease::operator()(SceneEntity* entity) const
{
    // Read before the delete, since the entity cannot be asked for its node afterwards.
    SceneNode* node = entity->Node();
    delete entity;
    SceneNode::Release(node);
}

HintManager::HintManager(HintServices& services, HintTargets& targets)
    : m_services(services)
    , m_targets(targets)
{
}

HintManager::~HintManager()
{
    ClearEntities();
}

// Only stores a copy, replacing a request still waiting in that slot; the entities are made by a
// later Tick. False means the slot is out of range.
bool HintManager::Request(const HintRequest& request)
{
    if (request.slot < 0 || request.slot >= kSlots)
        return false;
    m_requests[size_t(request.slot)] = request;
    return true;
}

bool HintManager::Remove(int32_t slot)
{
    if (slot < 0 || slot >= kSlots)
        return false;
    if (m_arrows[size_t(slot)])
        m_arrows[size_t(slot)]->Dispose();
    m_icons[size_t(slot)].reset();
    m_arrows[size_t(slot)].reset();
    return true;
}

// Requests come after the turning, so an arrow made in this Tick gets its first turn in the next
// one. Icons made here already have a parent, and ReattachIcons passes over them.
void HintManager::Tick()
{
    LoadArrowModels();
    OrientArrows();
    ProcessRequests();
    ReattachIcons();
}

void HintManager::OnModeChanged(int32_t)
{
    ClearEntities();
}

// Removes the entities but leaves m_requests alone, so a request still waiting takes effect in a
// later Tick.
void HintManager::ClearEntities()
{
    for (OwnedIcon& icon : m_icons) {
        if (icon)
            icon->Dispose();
        icon.reset();
    }
    for (OwnedArrow& arrow : m_arrows) {
        if (arrow)
            arrow->Dispose();
        arrow.reset();
    }
}

void HintManager::LoadArrowModels()
{
    if (!m_services.RendererReady())
        return;
    // Only arrows without an instance are tried, so a loaded model is not fetched again.
    for (OwnedArrow& arrow : m_arrows)
        if (arrow && !arrow->Instance())
            (void)arrow->LoadModel();
}

void HintManager::OrientArrows()
{
    for (OwnedArrow& arrow : m_arrows)
        if (arrow)
            arrow->Orient();
}

void HintManager::ProcessRequests()
{
    // Slot -1 marks an entry with nothing waiting. A request that Process cannot serve yet keeps
    // its slot and is tried again next Tick.
    for (HintRequest& request : m_requests)
        if (request.slot != -1 && Process(request))
            request.slot = -1;
}

// False means try again later, true means done or dropped. Whatever can be missing is checked
// before a node is allocated, so a retry leaves nothing half built and the slot's present icon
// stays up meanwhile.
bool HintManager::Process(HintRequest& request)
{
    SceneEntity* local = m_targets.LocalCharacter();
    // Needed for every kind of target: the local character supplies the default level and carries
    // the arrow.
    if (local == nullptr || local->Node() == nullptr)
        return false;
    SceneRef scene = m_services.CurrentScene();
    SceneNode* parent = nullptr;
    if (IsCharacterTarget(request.targetType)) {
        SceneEntity* character = FindCharacter(m_targets, request.targetType, request.targetIndex);
        if (character == nullptr || character->Node() == nullptr)
            return false;
        parent = character->Node();
    } else if (request.targetType == int32_t(HintTargetType::Tile)) {
        if (!scene)
            return false;
        parent = scene->Root();
    } else {
        // No other kind of target is sent; such a request has nothing to hang on and is dropped.
        return true;
    }

    const size_t slot = size_t(request.slot);
    HintTarget target;
    target.type = request.targetType;
    target.index = request.targetIndex;
    // Level -1 stands for the level the local character is on at this moment; it is not followed
    // afterwards.
    target.level = request.level != -1 ? request.level : local->Level();
    target.x = request.x;
    target.y = request.y;
    target.z = request.z;
    target.range = request.range;

    SceneNode* node = AllocateSceneNode(1);
    parent->AddChild(*node);
    OwnedIcon icon(new HintIconEntity(node, scene, &m_services, &m_targets, target, request.iconIndex,
                                      request.blinkRate));
    // A first position with the height taken as given; SubmitForRender adds the ground height once
    // it is known. Character icons keep their place relative to the parent node.
    if (target.type == int32_t(HintTargetType::Tile)) {
        node->SetLocalPosition({target.x, target.y, target.z});
        node->MarkSubtreeDirty();
    }
    m_icons[slot] = std::move(icon);

    if (request.arrowModel != -1) {
        if (m_arrows[slot])
            m_arrows[slot]->Dispose();
        SceneNode* arrowNode = AllocateSceneNode(0);
        // Hung on the local character, not on the target, so the arrow travels with the character
        // while Orient turns it.
        local->Node()->AddChild(*arrowNode);
        OwnedArrow arrow(new HintArrowEntity(arrowNode, scene, &m_services, &m_targets, target, request.arrowModel));
        // If the renderer is not ready, LoadArrowModels fetches the model in a later Tick.
        if (m_services.RendererReady())
            (void)arrow->LoadModel();
        m_arrows[slot] = std::move(arrow);
    }
    return true;
}

// Handles icons whose node has lost its parent. A character icon goes back once its index can be
// found again; until then it stays detached and draws nothing.
void HintManager::ReattachIcons()
{
    for (OwnedIcon& icon : m_icons) {
        if (!icon || icon->Node()->parent != nullptr)
            continue;
        const HintTarget& target = icon->Target();
        if (IsCharacterTarget(target.type)) {
            SceneEntity* character = FindCharacter(m_targets, target.type, target.index);
            if (character != nullptr && character->Node() != nullptr)
                character->Node()->AddChild(*icon->Node());
        } else if (target.type == int32_t(HintTargetType::Tile)) {
            SceneRef scene = m_services.CurrentScene();
            // A tile icon moves only to a scene other than the one it belongs to, and takes on
            // that scene before its node joins the new root.
            if (scene && scene.Get() != icon->GetScene().Get()) {
                icon->RefreshScene(scene);
                scene->Root()->AddChild(*icon->Node());
            }
        }
    }
}

} // namespace hvn
