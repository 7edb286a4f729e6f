/*
 * Keeps one standalone piece of scenery up to date: which definition it shows, which animations
 * run on it, and whether its footprint counts in the scene. The factories build it from pooled
 * blocks; after that Update drives it, resolving the variant first because the footprint and
 * animation steps read the current definition. State changes only store values, which the next
 * animation update picks up. Hide and Dispose both withdraw the footprint, and Dispose also lets
 * go of models and definitions while keeping the base definition and animation state, so the
 * object can be resolved again. Process-wide hooks can take over the footprint record.
 */
#include "scene/PlacedObject.h"

#include "core/Lcg30.h"
#include "core/PoolCapacities.h"
#include "core/PooledShared.h"
#include "definitions/SceneryDefinition.h"
#include "models/Model.h"
#include "models/ModelInstance.h"
#include "models/requests/GroundFitRequest.h"
#include "scene/PlacedObjectTraits.h"
#include "scene/PlacementRecord.h"
#include "scene/SceneNode.h"
#include "scene/SceneObjectState.h"
#include "scene/square/SceneryPlacement.h"

#include <cstdlib>
#include <optional>

namespace hvn {

PlacedObjectHooks& PlacedObjectHooks::Installed()
{
    // Built on the first call and shared by the whole process. The reference is mutable, so
    // installing a hook means assigning to its fields, and later calls see the change.
    static PlacedObjectHooks hooks;
    return hooks;
}

PlacedObject::PlacedObject(SceneNode* node, SceneRef scene, int32_t level, int32_t objectId, const Values& values,
                           SharedPtr<PlacementRecord> record, SharedPtr<SceneryPlacement> state)
    : ObjectEntity(node, std::move(scene), int32_t(EntityKind::PlacedObject), level, kPlacedObject)
    , m_objectId(objectId)
    , m_values(values)
    , m_placementState(std::move(state))
    , m_record(std::move(record))
{
    InitCommon();
    // Marks the object as one that contributes a footprint: SettleFootprint refuses objects whose
    // value is 0.
    registered = 1;
}

PlacedObject::PlacedObject(SceneNode* node, SceneRef scene, int32_t level, int32_t objectId, const Values& values,
                           const SharedPtr<Model>& model)
    : ObjectEntity(node, std::move(scene), int32_t(EntityKind::PlacedObject), level, kPlacedObject)
    , m_objectId(objectId)
    , m_values(values)
{
    InitCommon();
    registered = 0;
    mainModel.Assign(model);
    // Empty bounds are not passed on, so the node keeps the bounds it already has.
    if (model && node != nullptr && !model->bounds.IsEmpty())
        node->SetLocalBounds(model->bounds);
}

void PlacedObject::InitCommon()
{
    placementLevel = Level();
    // -1 means no state change has chosen an animation, so GetAnimationId falls back to the
    // definition lists.
    m_state[0] = -1;
    randomSoundCountdown = 0;
}

PlacedObject::~PlacedObject()
{
    // Dispose still calls into the animation state, so it has to run before the delete below.
    PlacedObject::Dispose();
    delete m_animation;
    m_animation = nullptr;
}

SharedPtr<PlacedObject> PlacedObject::Create(SceneNode* node, SceneRef scene, int32_t level, int32_t objectId,
                                             const Values& values, SharedPtr<PlacementRecord> record,
                                             SharedPtr<SceneryPlacement> state, bool ownsNode, int32_t upperLevel)
{
    SharedPtr<PlacedObject> created = MakePooledShared<PlacedObject, PoolCapacity::kPlacedObjectEntity>(
        node, std::move(scene), level, objectId, values, std::move(record), std::move(state));
    if (created) {
        // The weak self reference needs an owning pointer, which does not exist yet while the
        // constructor runs, so it is filled here. Code that constructs the object directly has to
        // do the same.
        created->InitWeakSelf(SharedPtr<ObjectEntity>(created));
        created->upperLevel = upperLevel;
        // Without ownership the node stays the caller's and must outlive its use here.
        // AdoptedNodeHolder is the first base class, so it is destroyed last, after the entity
        // part that was given the node.
        if (ownsNode)
            created->m_adoptedNode = node;
    }
    return created;
}

SharedPtr<PlacedObject> PlacedObject::CreateBuilt(SceneNode* node, SceneRef scene, int32_t level, int32_t objectId,
                                                  const Values& values, const SharedPtr<Model>& model)
{
    SharedPtr<PlacedObject> created = MakePooledShared<PlacedObject, PoolCapacity::kPlacedObjectEntity>(
        node, std::move(scene), level, objectId, values, model);
    if (created) {
        created->InitWeakSelf(SharedPtr<ObjectEntity>(created));
        created->m_adoptedNode = node;
    }
    return created;
}

void PlacedObject::AdoptAnimationState(SceneObjectState* state)
{
    // Adopting the state already held must do nothing; otherwise the delete below would free the
    // object about to be stored.
    if (state == m_animation)
        return;
    delete m_animation;
    m_animation = state;
}

void PlacedObject::SetBaseDefinition(const DefinitionRef& definition)
{
    m_baseDefinition = definition;
}

const SharedPtr<ObjectDefinition>& PlacedObject::GetDefinitionRef() const
{
    return m_currentDefinition;
}

const SharedPtr<ObjectDefinition>& PlacedObject::GetAlternateDefinitionRef() const
{
    return m_baseDefinition;
}

int32_t PlacedObject::GetSizeX() const
{
    // There is no current definition before the first resolve and after Dispose, and the size is
    // then 0.
    if (!m_currentDefinition)
        return 0;
    const ObjectFootprint footprint = FootprintOf(*m_currentDefinition, m_values.placement.rotation);
    return footprint.width;
}

int32_t PlacedObject::GetSizeZ() const
{
    if (!m_currentDefinition)
        return 0;
    return FootprintOf(*m_currentDefinition, m_values.placement.rotation).depth;
}

bool PlacedObject::HasDefinition() const
{
    return m_currentDefinition && !ObjectTraits::Hidden(*m_currentDefinition);
}

// Nothing starts playing here. UpdateAnimation requests the stored animation once the secondary
// layer has neither a current nor a next one, passing the second value along with it.
void PlacedObject::ApplyStateChange(int32_t stateA, int32_t stateB, int32_t tick, int32_t cycle)
{
    m_state[0] = stateA;
    m_state[1] = stateB;
    m_state[2] = tick;
    m_state[3] = cycle;
    placementMatched = 1;
    AdvanceVisibilityState();
}

void PlacedObject::ResetPlacementMatch()
{
    placementMatched = 0;
    const uint8_t shape = GetShape();
    const bool keepsFootprint = shape == 10 || shape == 11 || shape == 22;
    // Registered again by SettleFootprint, once: an applied contribution is not added twice.
    if (constructedFlag != 0 && m_currentDefinition && keepsFootprint && removed == 0 && !FootprintApplied() &&
        PlacedObjectHooks::Installed().readyToShow == nullptr)
        pendingFootprintAction = 1;
    RestartDefaultAnimation();
}

void PlacedObject::RestartDefaultAnimation()
{
    // Cleared before the early return and the restart, so that the next UpdateAnimation does not
    // request the old state change's animation again.
    m_state[0] = -1;
    if (m_animation == nullptr)
        return;
    m_animation->StopSecondary();
    const int32_t fixed = GetFixedAnimationId();
    if (fixed != -1)
        m_animation->RequestPrimary(fixed, 0, true);
}

void PlacedObject::StartHighlightPulse(int32_t tick)
{
    highlight.markTick = tick;
    highlight.Restart();
}

void PlacedObject::SetHighlightTick(int32_t tick)
{
    highlight.markTick = tick;
}

void PlacedObject::SetFrameMark(bool mark)
{
    // Both models are marked because either may be the one on screen; HasFrameMark likewise
    // accepts a mark on either.
    if (const SharedPtr<Model>& model = mainModel.GetModel())
        model->SetDrawn(mark);
    if (m_animation != nullptr && m_animation->shownModel)
        m_animation->shownModel->SetDrawn(mark);
}

namespace {

bool AnyPartMarked(const Model* model)
{
    if (model == nullptr)
        return false;
    for (const MeshPartRef& meshPart : model->meshParts) {
        if ((meshPart->renderFlags & RenderFlag::kDrawn) != 0)
            return true;
    }
    return false;
}

} // namespace

bool PlacedObject::HasFrameMark() const
{
    return AnyPartMarked(mainModel.GetModel().Get()) ||
           (m_animation != nullptr && AnyPartMarked(m_animation->shownModel.Get()));
}

bool PlacedObject::IsStillLoading()
{
    if (!mainModel.IsReady())
        return true;
    const SharedPtr<Model>& model = mainModel.GetModel();
    // A placement record still held counts as loading even when the model is finalised, so
    // ReleasePlacementRecord must be called before this can answer false.
    return !model || model->state != ModelState::Finalised || m_record;
}

// Needs a base definition, which Update checks first. Without a transform table the base itself is
// shown; with one, the client variables choose, and the outcome is keep, clear or switch.
void PlacedObject::ResolveVariant()
{
    const ObjectDefinition& base = *m_baseDefinition;
    if (base.transformTable.Size() == 0) {
        m_resolvedVariant = m_baseDefinition;
        if (!m_currentDefinition && shownId == -1) {
            m_currentDefinition = m_baseDefinition;
            shownId = base.Id();
        }
        return;
    }
    DefinitionRef variant;
    const ArchiveStatus status = base.ResolveTransform(variant, m_variables);
    m_resolvedVariant = variant;
    if (status == ArchiveStatus::Pending)
        return; // the chosen record is still loading: keep what is shown
    if (status != ArchiveStatus::Ready || !variant) {
        // Disposes only while something is shown, so a variant that stays unavailable does not
        // repeat the teardown on each update. Resetting shownId to -1 makes a variant that
        // resolves later count as a change.
        if (shownId != -1 || m_currentDefinition)
            Dispose();
        m_currentDefinition = DefinitionRef();
        shownId = -1;
        fadeSkip = 1;
        return;
    }
    // Covers the same variant coming back after Dispose: its id still equals shownId, but neither
    // handle holds anything, so a variant with model lists must be taken up again.
    const bool noModel = !mainModel.HoldsAnything() && !modelRequest.HoldsAnything();
    if (variant->Id() != shownId || (noModel && variant->modelIdLists.Size() != 0)) {
        modelChanged = 1;
        m_currentDefinition = variant;
        shownId = variant->Id();
        AdvanceVisibilityState();
        fadeSkip = 1;
    }
}

void PlacedObject::Update(Renderer* renderer, int32_t tick, const Matrix44& worldMatrix)
{
    (void)renderer;
    if (!m_baseDefinition || removed != 0)
        return;
    ResolveVariant();
    SettleFootprint();
    if (hasLocalMatrix != 0) {
        Matrix44::Multiply(combinedMatrix, worldMatrix, localMatrix);
        combinedMatrixValid = 1;
    } else {
        combinedMatrixValid = 0;
    }
    const Matrix44& matrix = combinedMatrixValid != 0 ? combinedMatrix : worldMatrix;
    if (mainModel.IsReady()) {
        if (const SharedPtr<Model>& model = mainModel.GetModel()) {
            // Going through uint32_t keeps a negative tick from being sign-extended: -1 becomes
            // 4294967295 rather than the largest 64-bit value.
            ApplySquareLighting(model->lighting, uint64_t(uint32_t(tick)));
            UpdateModelHighlight();
        }
    }
    UpdateAnimation(tick, matrix);
    if (PlacedObjectServices* services = PlacedObjectHooks::Installed().services) {
        OverlayInstanceList* overlays = services->Overlays();
        if (overlays != nullptr && mainModel.GetModel())
            overlays->Add(mainModel.GetModel());
    }
    UpdateVoicePositions();
    UpdateRandomSound(tick);
}

int32_t PlacedObject::GetFixedAnimationId() const
{
    // The current definition is tried before the base. A list with several entries is not fixed
    // and is passed over, as is a single entry with id -1.
    for (const DefinitionRef* definition : {&m_currentDefinition, &m_baseDefinition}) {
        if (*definition && (*definition)->weightedIds.Size() == 1 && (*definition)->weightedIds[0].id != -1)
            return (*definition)->weightedIds[0].id;
    }
    return -1;
}

int32_t PlacedObject::DrawAnimationWeight()
{
    // The float factor 65535 / 2^31 of the draw.
    return int32_t(float(std::rand()) * 3.0517112e-05f); // NOLINT(cert-msc30-c,cert-msc50-cpp)
}

// With weights 100 and 50, a draw of 120 fails the first test, drops to 20 and picks the second
// entry. The comparison includes equality, so 100 still picks the first, while 151 leaves 51
// against 50 and picks nothing.
std::optional<int32_t> PlacedObject::PickWeightedAnimation(const Vector<SceneryDefinition::WeightedId>& list,
                                                           int32_t draw)
{
    for (size_t i = 0; i < list.Size(); ++i) {
        if (draw <= list[i].weight)
            return list[i].id;
        draw -= list[i].weight;
    }
    return std::nullopt;
}

// With several weighted entries each call draws afresh, so two calls in a row may differ. A draw
// past the current definition's weights moves on to the base list; one past the base's weights
// gives -1.
int32_t PlacedObject::GetAnimationId() const
{
    if (m_state[0] != -1)
        return m_state[0];
    for (const DefinitionRef* definition : {&m_currentDefinition, &m_baseDefinition}) {
        if (!*definition)
            continue;
        const auto& list = (*definition)->weightedIds;
        if (list.Size() == 1) {
            if (list[0].id != -1)
                return list[0].id;
            continue;
        }
        if (list.Size() > 1) {
            if (const std::optional<int32_t> picked = PickWeightedAnimation(list, DrawAnimationWeight()))
                return *picked;
            if (definition == &m_baseDefinition)
                return -1;
        }
    }
    return -1;
}

void PlacedObject::UpdateAnimation(int32_t tick, const Matrix44& matrix)
{
    if (m_animation == nullptr)
        return;
    PlacedObjectServices* services = PlacedObjectHooks::Installed().services;
    const int32_t fixed = GetFixedAnimationId();
    const int32_t chosen = GetAnimationId();
    const AnimationLayer& primary = m_animation->base;
    const AnimationLayer& secondary = m_animation->action;
    if (primary.current.id == -1 && primary.next.id == -1 && fixed != -1)
        m_animation->RequestPrimary(fixed, 0, false);
    // An id equal to the fixed animation is left out, since the primary layer already plays it.
    // The random choice made above takes effect only when this layer is empty, so redrawing on
    // each update does not interrupt a running animation.
    if (secondary.current.id == -1 && secondary.next.id == -1 && chosen != -1 && chosen != fixed)
        (void)m_animation->RequestSecondary(false, chosen, m_state[1], 0);
    const bool idle = primary.current.id == -1 && primary.next.id == -1 && secondary.current.id == -1 &&
                      secondary.next.id == -1;
    // With nothing current or queued on either layer, the main model is released from its
    // animator.
    if (idle) {
        if (const SharedPtr<Model>& model = mainModel.GetModel())
            model->DetachAnimator();
    }
    const int32_t frame = services != nullptr ? services->FrameCounter() : tick;
    m_animation->Update(frame, tick, false, 0);
    if (services != nullptr && services->ParticleBatches() != nullptr)
        m_animation->SetTransform(matrix, frame, *services->ParticleBatches());
}

void PlacedObject::SettleFootprint()
{
    // An installed hook keeps the footprint record itself and hears only of withdrawals.
    if (pendingFootprintAction != 1 || registered == 0 || removed != 0 || !m_currentDefinition ||
        PlacedObjectHooks::Installed().readyToShow != nullptr)
        return;
    // False means the model is still loading; the action stays pending and the next update tries
    // again.
    if (ApplyFootprintOffset(1))
        pendingFootprintAction = 0;
}

void PlacedObject::WithdrawFootprint()
{
    // With a hook installed m_appliedFootprint is not consulted, and the withdrawal is reported
    // only while a current definition exists.
    if (PlacedObjectHooks::Installed().readyToShow != nullptr) {
        if (registered != 0 && m_currentDefinition)
            PlacedObjectHooks::Installed().readyToShow(*this, 2);
        return;
    }
    if (!m_appliedFootprint.applied)
        return;
    (void)ApplyFootprintOffset(2);
    // Shown again later, the object adds its contribution again.
    pendingFootprintAction = 1;
}

void PlacedObject::Hide()
{
    // Update returns early while this is set, so the footprint that the withdrawal marks as
    // pending is not added back while the object is hidden.
    removed = 1;
    WithdrawFootprint();
    if (m_animation != nullptr)
        m_animation->StopSecondary();
}

void PlacedObject::Dispose()
{
    // Has to come before the definitions are cleared, because the hook path skips the withdrawal
    // when there is no current definition.
    WithdrawFootprint();
    // The animator is detached while the handle still reaches the model; after the reset below
    // there is no way to it from here.
    if (const SharedPtr<Model>& model = mainModel.GetModel())
        model->DetachAnimator();
    mainModel.Reset();
    modelRequest.Reset();
    animationModel.Reset();
    if (groundFitJob) {
        // Cancelled before the reference is dropped, since releasing this pointer alone would not
        // tell the job to stop if something else still holds it.
        groundFitJob->Cancel();
        groundFitJob = SharedPtr<GroundFitRequest>();
    }
    m_resolvedVariant = DefinitionRef();
    m_currentDefinition = DefinitionRef();
    if (m_animation != nullptr)
        m_animation->StopSecondary();
    StopAll();
}

} // namespace hvn
