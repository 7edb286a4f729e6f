/*
 * Runs an effect from loading to removal. Prepare is called repeatedly and loads the definition,
 * the model instance and the animation player in that order; once the last is ready it sets
 * m_active, which opens Update and SubmitForRender. Update waits on the completion ticket, moves
 * the cursor, hands over the pose and feeds the particles, then sets m_updatedOnce, without which
 * nothing is drawn. SettleFinished reads the cursor to detect the end, while Restart only leaves a
 * request for a later Update. The animator must have been waited for before the model or player
 * goes.
 */
#include "handlers/EffectEntity.h"

#include "definitions/ModelDefinitions.h"
#include "handlers/EffectVisibility.h"
#include "handlers/EntityTables.h"
#include "models/AnimationPlayer.h"
#include "models/AsyncTaskHandle.h"
#include "models/ModelBufferSlots.h"
#include "models/Model.h"
#include "scene/Scene.h"
#include "scene/SceneNode.h"
#include "scene/TileFlagGrid.h"

#include <algorithm>
#include <cmath>

namespace hvn {

namespace {

constexpr int32_t kTileSize = 512;
constexpr int32_t kGroundFitMode = 3;
// Placement angles come in 1/16384 turns.
constexpr float kRadiansPerAngleUnit = 0.0003834952f;

Quaternion YawRotation(float yaw)
{
    // A quaternion holds half the angle: a yaw of pi/2 gives sin and cos of pi/4, so about {0,
    // 0.707, 0, 0.707}.
    return Quaternion {0.0f, std::sin(yaw * 0.5f), 0.0f, std::cos(yaw * 0.5f)};
}

} // namespace

EffectNodeHolder::~EffectNodeHolder()
{
    if (heldNode != nullptr) {
        // The back pointer goes first, so nobody who still reaches the node finds an entity that
        // has been destroyed.
        heldNode->owner = nullptr;
        SceneNode::Release(heldNode);
    }
}

EffectEntity::EffectEntity(EffectServices* services, SceneNode* node, SceneRef scene, const EffectSpot& spot,
                           int32_t level, const EffectParameters& parameters,
                           std::optional<EffectAnimationFields> animation)
    : EffectNodeHolder {node}
    , SceneEntity(node, std::move(scene), int32_t(EntityKind::Effect), level)
    , m_services(services)
    , m_attached(parameters.attached)
    , m_effectId(parameters.effectId)
    , m_spot(spot)
    , m_repeatMode(parameters.recordInHistory ? kRepeatRecorded : kRepeatUnknown)
    , m_startDelay(parameters.startDelay)
    , m_animation(animation)
    , m_animator(MakeAnimator())
    , m_ownerKey(EntityRef::kNone)
{
    if (parameters.useTicket && m_services != nullptr && m_services->Tickets() != nullptr)
        m_services->Tickets()->Acquire(m_ticket, parameters.ticketGroup);
    if (node != nullptr) {
        node->owner = this;
        node->SetLocalPosition(Vector3f {float(spot.x), float(spot.y), float(spot.z)});
        TurnNode(spot.yaw);
    }
}

EffectEntity::~EffectEntity()
{
    // Must come first: the animator may still be evaluating on the thread pool, and everything it
    // could be working with is dropped below.
    WaitForAnimator();
    if (Node() != nullptr)
        Node()->Detach();
    StopAll();
    m_particles.clear();
    if (m_services != nullptr && m_services->Tickets() != nullptr) {
        m_services->Tickets()->ReleaseAndClear(m_ticket);
        m_services->Tickets()->Release(m_ticket);
    }
    // Only borrowed from m_animator, so it is cleared before the handle that keeps its target.
    m_poseAnimator = nullptr;
    m_animator = AnimatorHandle();
    m_player = SharedPtr<AnimatedModel>();
    m_model = SharedPtr<Model>();
    m_definition = SharedPtr<EffectDefinition>();
}

void* EffectEntity::operator new(size_t)
{
    // Only the class itself is ever made here (it is final), so a pool slot always fits.
    return Pool::AcquireOrAllocate("EffectEntity: out of memory");
}

void EffectEntity::operator delete(void* pointer)
{
    Pool::ReleaseOrFree(pointer);
}

void EffectEntity::WaitForAnimator()
{
    if (!m_animator)
        return;
    // Called on the way out (destructor, dispose): an update that failed has nothing left to
    // report to, so its error is dropped rather than ending the process.
    try {
        AsyncTaskHandle::Wait(*m_animator);
    } catch (...) {
    }
}

void EffectEntity::ReleaseTicket()
{
    if (m_services != nullptr && m_services->Tickets() != nullptr)
        m_services->Tickets()->ReleaseAndClear(m_ticket);
}

void EffectEntity::TurnNode(float yaw)
{
    SceneNode* node = Node();
    if (node == nullptr)
        return;
    node->rotation = YawRotation(yaw);
    // The rotation is written straight into the field, so the node and those below it have to be
    // marked as turned by hand.
    node->MarkSubtree(SceneNode::kTurned);
}

// Each stage is guarded by the member it fills, so a call that answers false is resumed by the
// next one at the first stage still empty. True does not mean drawable: only the end of the method
// sets m_active.
bool EffectEntity::Prepare(int32_t frame)
{
    if (m_services == nullptr)
        return false;
    CompletionTicketRegistry* tickets = m_services->Tickets();
    if (!m_definition) {
        m_definition = m_services->GetEffectDefinition(m_effectId);
        if (!m_definition)
            return false;
        // Replaces the constructor's turn by the sum of both angles. With a zero offset that turn
        // is already right.
        if (m_definition->rotation != 0.0f)
            TurnNode(m_definition->rotation + m_spot.yaw);
        // Still unknown only when the creator did not ask for the recorded mode; the definition
        // then decides.
        if (m_repeatMode == kRepeatUnknown)
            m_repeatMode = m_definition->flag10 ? kRepeatCounted : kRepeatOnce;
    }
    if (!m_model) {
        ArchiveStatus status = ArchiveStatus::Pending;
        SharedPtr<Model> model = m_services->RequestModel(*m_definition, status);
        if (status == ArchiveStatus::NotFound) {
            // Never shown: later effects of the group must not wait for it.
            ReleaseTicket();
            return true;
        }
        if (status != ArchiveStatus::Ready || !model || model->state != ModelState::Finalised)
            return false;
        m_model = m_services->CreateModelInstance(*model);
        if (!m_model)
            return false;
        // Attached effects skip the level rule and need no covering level. The division gives the
        // tile: x = 1300 lies on tile 2.
        if (!m_attached && GetScene())
            upperLevel = TileFlagGrid(*GetScene()).FindCoveringLevel(Level(), m_spot.x / kTileSize,
                                                                     m_spot.z / kTileSize);
    }
    if (!m_player) {
        // Without an animation there is nothing to wait for, so the ticket is marked done for the
        // others of its group. m_active stays false and the effect is never drawn.
        if (m_definition->id2 == -1) {
            if (tickets != nullptr)
                tickets->MarkDone(m_ticket);
            return true;
        }
        m_player = AnimatedModel::Create(m_services->Animations(), m_definition->id2,
                                         uint32_t(std::max(m_startDelay, 0)), m_repeatMode, false, false);
        // m_active is still false on a first load, so this asks for another call; an effect that
        // was already active goes on answering true.
        if (!m_player)
            return m_active;
    }
    if (!m_player->definition || !m_player->cursor) {
        if (!m_player->Prepare(m_services->Animations(), m_effectId, m_model, frame))
            return m_active;
    }
    m_active = true;
    if (tickets != nullptr)
        tickets->MarkDone(m_ticket);
    return true;
}

void EffectEntity::Update(Renderer* renderer, int32_t tick, const Matrix44& parentMatrix)
{
    SceneEntity::Update(renderer, tick, parentMatrix);
    if (!IsVisibleOnLevel() || m_services == nullptr)
        return;
    if (m_player && m_player->definition) {
        if (CompletionTicketRegistry* tickets = m_services->Tickets()) {
            // Marking its own ticket is not enough: until the registry calls the ticket complete,
            // the animation does not advance and no pose or particles are updated.
            tickets->MarkDone(m_ticket);
            if (!tickets->IsComplete(m_ticket, m_services->FrameCounter()))
                return;
            tickets->ReleaseAndClear(m_ticket);
        }
        m_player->Advance(uint32_t(tick), 0);
        AnimationCursor& cursor = *m_player->cursor;
        if (m_player->done || cursor.finished)
            return;
        const uint32_t delay = m_startDelay > 0 ? uint32_t(m_startDelay) : 0;
        // A restart requested before the first start needs no case of its own: m_startDelay
        // already holds the new delay and the branch below uses it. For a running animation,
        // Restart(10, group) taken up at tick 500 gives frame 0, delay 10 and both tick marks at
        // 500.
        if (m_restartRequested && m_started) {
            // The delay counts from now, as it does at the first start.
            cursor.frame = 0;
            cursor.delay = delay;
            cursor.frameStartTick = tick;
            cursor.lastTick = tick;
        } else if (!m_started) {
            cursor.Start(tick, delay);
            cursor.delay = delay;
        }
        // The delay is used up by the start or restart above; StartValue answers 0 from here until
        // the next Restart.
        m_startDelay = 0;
        m_started = true;
        m_restartRequested = false;
        m_poseAnimator = m_animator.Get();
        if (m_poseAnimator != nullptr)
            (void)ModelBufferSlots::Set(*m_player, 0, *m_poseAnimator);
        if (m_model && m_model->state == ModelState::Finalised && m_poseAnimator != nullptr)
            m_model->BindAsyncTask(m_poseAnimator);
    }
    if (!m_model)
        return;
    // A copy, because the ground fit changes the matrix in place and the parent's must stay as it
    // is.
    Matrix44 pose = parentMatrix;
    if (m_definition && m_definition->mode == kGroundFitMode && GetScene())
        (void)GetScene()->FitBoxToGround(Level(), m_model->bounds, pose, 1);
    m_services->UpdateAttachedEffects(*m_model, m_particles, pose, m_poseAnimator, m_finished);
    (void)ApplySquareLighting(m_model->lighting, m_services->NowMilliseconds());
    m_services->AddOverlayInstance(m_model);
    // Opens the gate in SubmitForRender, so an effect is not drawn before its first full update.
    m_updatedOnce = true;
}

bool EffectEntity::IsVisibleOnLevel() const
{
    if (!m_active)
        return false;
    // Cheap loading checks come before the level rule, which an attached effect passes without
    // being asked.
    if (m_player && !m_player->cursor)
        return false;
    if (m_model && m_model->state != ModelState::Finalised)
        return false;
    return m_attached || IsShownOnSceneLevel(*this);
}

void EffectEntity::SubmitForRender(RenderSubmission& submission)
{
    if (m_hidden || !IsVisibleOnLevel() || !m_updatedOnce || m_services == nullptr)
        return;
    // While the start delay runs, neither the model nor the particles are drawn.
    if (m_player && m_player->cursor && m_player->cursor->delay != 0)
        return;
    if ((m_services->ViewFlags(submission) & EffectServices::kViewFlagSecondary) != 0 && m_definition &&
        !m_definition->flag46)
        return;
    // Finishing hides the model only; the particle systems below keep drawing until they run dry.
    if (!m_finished && m_model && Node() != nullptr && m_model->state == ModelState::Finalised)
        m_services->SubmitModel(*m_model, Node()->UpdateWorldMatrix(), submission);
    for (const auto& system : m_particles)
        system->Submit(submission);
}

// Unlike the destructor this keeps the definition, model, player and ticket; they go with the
// entity.
void EffectEntity::Dispose()
{
    WaitForAnimator();
    if (Node() != nullptr)
        Node()->Detach();
    StopAll();
    m_particles.clear();
}

bool EffectEntity::SettleFinished()
{
    // m_finished is a latch: once set it is not tested again, and later calls only look at the
    // particles. With one system still holding 3 live particles the answer is false, and the owner
    // has to ask again.
    if (m_active && !m_finished) {
        const bool ended = !m_player || m_player->done || (m_player->cursor && m_player->cursor->finished);
        m_finished = ended;
    }
    if (!m_finished)
        return false;
    for (const auto& system : m_particles) {
        if (system->LiveCount() >= 1)
            return false;
    }
    return true;
}

// Nothing is rewound here. The request and the delay wait for Update, and the old ticket is given
// up before the next is taken, so the effect never holds two.
void EffectEntity::Restart(int32_t restartValue, int32_t ticketGroup)
{
    m_restartRequested = true;
    m_startDelay = restartValue;
    if (m_services == nullptr || m_services->Tickets() == nullptr)
        return;
    m_services->Tickets()->ReleaseAndClear(m_ticket);
    m_services->Tickets()->Acquire(m_ticket, ticketGroup);
}

std::unique_ptr<SlotEffect> CharacterEffectHost::CreateEffect(int32_t ownerKey, const EffectPlacement& placement,
                                                              const EffectRequest& request)
{
    SceneNode* node = AllocateSceneNode(0);
    if (node == nullptr)
        return nullptr;
    // Linked before the entity exists, so the position set by the constructor is relative to the
    // character.
    m_characterNode.AddChild(*node);
    std::optional<EffectAnimationFields> animation;
    if (std::optional<EffectDefinitionFields> definition = EffectDefinition(request.effectId))
        animation = AnimationDefinition(definition->animationId);
    // The second value is z and the third the height: position {640, 896, -120, 1} with value 8192
    // becomes x 640, z 896, y -120, level 1 and a yaw of about pi.
    EffectSpot spot;
    spot.x = placement.position[0];
    spot.z = placement.position[1];
    spot.y = placement.position[2];
    spot.yaw = float(placement.value) * kRadiansPerAngleUnit;
    EffectParameters parameters;
    parameters.attached = true;
    parameters.effectId = request.effectId;
    auto entity = std::make_unique<EffectEntity>(m_services, node, m_scene, spot, placement.position[3], parameters,
                                                 animation);
    entity->SetOwnerKey(ownerKey);
    entity->SetPlacement(placement);
    return entity;
}

} // namespace hvn
