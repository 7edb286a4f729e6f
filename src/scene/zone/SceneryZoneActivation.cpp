/*
 * Brings a zone's placed objects to their finished state over repeated passes. ActivateObject
 * takes an object through definition, variant, ground height and position, model, animation,
 * footprint and replacement, and returns early when a step has to wait. The next pass starts from
 * the top, but results kept on the object, such as its ground height or its running job, let it
 * skip finished work. PrepareModel spans several passes itself: it requests a model, queues a
 * ground-fit job and collects the result later. Settle marks an object as done, and
 * ActivateObjects reports whether the whole list is.
 */
#include "scene/SceneryZone.h"

#include "assets/AssetPoolSizes.h"
#include "assets/AssetRequestQueue.h"
#include "core/PooledShared.h"
#include "core/FrameClock.h"
#include "core/Quaternion.h"
#include "definitions/SceneryDefinition.h"
#include "models/Model.h"
#include "models/requests/GroundFitRequest.h"
#include "scene/MapSquare.h"
#include "scene/PlacedObjectServices.h"
#include "scene/PlacedObjectState.h"
#include "scene/Scene.h"
#include "scene/SceneNode.h"
#include "scene/square/SceneLookups.h"
#include "scene/zone/FootprintGround.h"
#include "scene/zone/PlacementOrientation.h"
#include "scene/zone/SceneryModelSource.h"

#include <cmath>
#include <utility>

namespace hvn {

namespace {

constexpr int32_t kActivationTileUnits = 512;
constexpr uint64_t kActivationFadeInMilliseconds = 300;
constexpr int32_t kReplacementMode = 2;
// Ground-fit requests in flight stay within the job pool; the heap serves the rest.
constexpr int32_t kGroundFitRequests = AssetPoolSize::kGroundFitJob;
struct GroundFitRequestPoolTag;

// v turned by the unit quaternion q.
Vector3f Rotate(const Quaternion& q, const Vector3f& v)
{
    // Negating x, y and z inverts a unit quaternion, so the inverse rotation by that conjugate is
    // the forward rotation by q.
    return Quaternion::InverseRotate(Quaternion {-q.x, -q.y, -q.z, q.w}, v);
}

bool ValidBox(const BoundingBox& box)
{
    // A box with no thickness passes, while an inverted one or one with a NaN bound fails.
    return box.max.x >= box.min.x && box.max.y >= box.min.y && box.max.z >= box.min.z;
}

// The readiness of an animation channel: its loaded animation has started with its definition
// and cursor (the first true answer starts it).
bool ChannelReady(AnimationLayer& layer, int32_t frame, int32_t tick)
{
    return layer.current.id != -1 && layer.current.TryStart(nullptr, frame, tick);
}

int32_t SingleAnimation(const SceneryDefinition* definition)
{
    // Only a list of exactly one entry names a fixed animation; an empty list or several weighted
    // entries give -1.
    if (definition != nullptr && definition->weightedIds.Size() == 1 && definition->weightedIds[0].id != -1)
        return definition->weightedIds[0].id;
    return -1;
}

// Turns the object's placement record into a mode-2 replacement record that later passes hide
// with, and removes what the record replaces.
void ConsumePlacementRecord(SceneryZone* zone, PlacedObject& object)
{
    // This is a counted copy, so the record outlives both the removal below and the object's own
    // release of it.
    const SharedPtr<PlacementRecord> record = object.Record();
    if (!record)
        return;
    object.replacementRecord = PlacementRecord::CreatePooled(kReplacementMode, record->objectId, -1,
                                                             record->position, record->placement, 0);
    if (zone != nullptr)
        zone->RemoveObject(*record, &object);
    object.ReleasePlacementRecord();
}

} // namespace

bool PlacedObject::PrepareModel(SceneryZone* zone, SceneryModelSource& models, AssetRequestQueue* queue,
                                int32_t cornerX, int32_t cornerZ)
{
    // The stages are tested from last to first: finished model, running job, model request. A
    // running job is therefore collected before anything new is requested, and modelChanged forces
    // a rebuild although the old model is still in place.
    if (mainModel.IsReady() && mainModel.GetModel() && mainModel.GetModel()->state == ModelState::Finalised &&
        modelChanged == 0)
        return true;
    const SceneryDefinition* current = m_currentDefinition.Get();
    // A definition without model lists is complete with no model, so the caller goes on to the
    // remaining steps.
    if (current == nullptr || current->modelIdLists.Size() == 0) {
        mainModel.Reset();
        return true;
    }

    if (groundFitJob) {
        GroundFitRequest& job = *groundFitJob;
        // An unfinished job means waiting, unless it was cancelled; then it is dropped and the
        // next pass requests the model again.
        if (job.State() != AssetRequestState::Finished) {
            if (job.IsCancelled())
                groundFitJob = SharedPtr<GroundFitRequest>();
            return false;
        }
        const SharedPtr<AssetObject>& result = job.Result();
        // A finished job without a usable result is dropped in the same way, so that it cannot
        // block a new attempt.
        if (job.IsCancelled() || job.Failure() != AssetFailure::None || !result) {
            groundFitJob = SharedPtr<GroundFitRequest>();
            return false;
        }
        // The cast is unchecked: it holds only while the job's result is a GroundFitOutput.
        auto& output = static_cast<GroundFitOutput&>(*result);
        if (output.usesMatrix != 0) {
            localMatrix = output.placement;
            hasLocalMatrix = 1;
        }
        // The old state belongs to the previous variant's model. PrepareAnimation creates a state
        // only when there is none, so this lets the new variant get its own.
        if (modelChanged != 0 && m_animation != nullptr)
            AdoptAnimationState(nullptr);
        modelChanged = 0;
        SharedPtr<Model> model = output.model;
        if (model) {
            model->QuantisePartPositions();
            (void)model->Finalise();
        }
        mainModel.Assign(model);
        if (SceneNode* node = Node()) {
            BoundingBox bounds;
            bool haveBounds = false;
            // The definition's own box, stored as the minimum x, y, z followed by the maximum,
            // takes precedence over the model's bounds.
            if (current->boundingBox) {
                const SceneryDefinition::Box& box = *current->boundingBox;
                bounds.min = Vector4f {box[0], box[1], box[2], 0.0f};
                bounds.max = Vector4f {box[3], box[4], box[5], BoundingBox::NoRadius};
                haveBounds = true;
            } else if (model) {
                bounds = model->bounds;
                haveBounds = true;
            }
            // Without a valid box the bounds flag is cleared, otherwise the node would go on using
            // the bounds of the model shown before.
            if (haveBounds && ValidBox(bounds))
                node->SetLocalBounds(bounds);
            else
                node->ClearFlags(SceneNode::kHasBounds);
            if (current->flag98 != 0)
                node->ClearFlags(SceneNode::kTestOrientedBox);
            else
                node->SetFlags(SceneNode::kTestOrientedBox);
        }
        // Both handles are emptied so that a later variant change, and PrepareAnimation in this
        // pass, request their models afresh.
        modelRequest.Reset();
        animationModel.Reset();
        // The names job, result and output all refer into this job, so it is released only after
        // their last use.
        groundFitJob = SharedPtr<GroundFitRequest>();
        const bool sceneFades = GetScene() && GetScene()->fadeNewScenery != 0;
        if (model) {
            // The fade starts at -1 and moves to 0 over 300 milliseconds. Its present value is
            // copied into the draw parameters at once, so the first frame drawn already uses it.
            if (sceneFades && fadeSkip == 0) {
                const uint64_t now = FrameClock::Global().NowMilliseconds();
                model->SetSmoothedValue(-1.0f);
                model->fade.SetTarget(0.0f, kActivationFadeInMilliseconds, now);
                model->drawParams.fade = model->fade.ValueAt(now);
                return true;
            }
            model->fade = SmoothedFloat {};
            model->drawParams.fade = 0.0f;
        }
        // An object completed while the scene does not fade is marked here, so a later model
        // change appears at once even if the scene has begun to fade new scenery.
        if (!sceneFades)
            fadeSkip = 1;
        return true;
    }

    const SceneryDefinition* base = m_baseDefinition.Get();
    if (base == nullptr)
        return false;
    // The model shown is the chosen variant's: the base definition of an object with a transform
    // table may name another model or none, and a variant change must change what is shown. The
    // footprint and the ground samples stay the base definition's.
    switch (models.RequestModel(modelRequest, *current, m_values.placement.shape, m_values.placement.rotation,
                                m_values.creatorFlag)) {
    case ArchiveStatus::Pending:
        return false;
    case ArchiveStatus::NotFound:
        // The definition has no model for this placement, so the object still hides what it
        // replaces and then settles. Hiding comes first because ConsumePlacementRecord overwrites
        // replacementRecord. The false result only stops the caller's remaining steps.
        if (replacementRecord && zone != nullptr)
            zone->HideMatching(*replacementRecord);
        ConsumePlacementRecord(zone, *this);
        Settle();
        return false;
    default:
        break;
    }
    if (!GetScene() || queue == nullptr || !modelRequest.GetModel())
        return false;
    const Scene& scene = *GetScene();
    const uint8_t groundFlag = m_values.noShadow ? 0 : 1;
    const int32_t level = GetRenderLevelAt(cornerX, cornerZ);
    // Map data may carry any byte: only the quarter turns count.
    const uint8_t rotation = m_values.placement.rotation & 3;
    bool contourNeeded = true;
    // In modes 1 to 3 level ground needs no height samples. The comparison uses groundHeight, so
    // ActivateObject must have found that before it calls this method.
    if (current->modeK >= 1 && current->modeK <= 3) {
        const SceneGroundSampler heights(scene);
        flatness = IsGroundFlat(groundHeight, *base, heights, level, m_values.tileX, m_values.tileZ, rotation,
                                groundFlag)
                       ? 1
                       : 0;
        contourNeeded = flatness == 0;
    } else {
        flatness = 0;
    }
    HeightGridRows heightRows;
    HeightGridRows upperRows;
    if (current->modeK != 0 && contourNeeded) {
        // Only Pending counts as a failed query; a point without ground is answered and does not
        // hold the object back.
        const GroundHeightQuery query = [&scene](int32_t l, int32_t x, int32_t z, bool flag, int32_t& h) {
            return scene.GetGroundHeight(h, l, x, z, flag ? 1 : 0, 0) != ArchiveStatus::Pending;
        };
        // A result of 0 ends this pass, and the sampling is done again from the start in the next
        // one.
        if (GroundFitInput::SampleHeights(*current, heightRows, upperRows, *base, query, level, m_values.tileX,
                                          m_values.tileZ, rotation, groundFlag != 0) == 0)
            return false;
    }
    // Room is checked before the input is built. The finished model stays in modelRequest, so a
    // full queue only costs another pass.
    if (!queue->HasRoom(SceneryZone::kGroundFitPriority))
        return false;
    SharedPtr<GroundFitInput> input =
        GroundFitInput::MakeShared(m_currentDefinition, m_baseDefinition, modelRequest.GetModel(), rotation,
                                   groundHeight, std::move(heightRows), std::move(upperRows));
    groundFitJob = MakePooledShared<GroundFitRequest, kGroundFitRequests, GroundFitRequestPoolTag>(
        SceneryZone::kGroundFitPriority, std::move(input));
    queue->Push(groundFitJob);
    // A job that is already cancelled after the push is dropped here; otherwise its result is
    // collected by a later call, which is why this one still returns false.
    if (groundFitJob->IsCancelled())
        groundFitJob = SharedPtr<GroundFitRequest>();
    return false;
}

void PlacedObject::StartDefaultAnimation()
{
    if (m_animation == nullptr || !m_currentDefinition)
        return;
    // The shown variant's single animation wins, and the base definition's is used only when the
    // variant has none.
    int32_t id = SingleAnimation(m_currentDefinition.Get());
    if (id == -1)
        id = SingleAnimation(m_baseDefinition.Get());
    if (id != -1)
        m_animation->RequestPrimary(id, 0, false);
}

bool PlacedObject::PrepareAnimation(SceneryModelSource& models)
{
    const SceneryDefinition* current = m_currentDefinition.Get();
    // With no animation chosen and flag98 clear there is nothing to prepare, and the object may go
    // on whether or not its state could be released.
    if (GetAnimationId() == -1 && (current == nullptr || current->flag98 == 0)) {
        (void)PlacedObjectState::ReleaseIfIdle(*this);
        return true;
    }
    AnimationSource* animations = models.Animations();
    if (animations == nullptr || !m_baseDefinition)
        return true;
    const bool ready = animationModel.IsReady() && animationModel.GetModel() &&
                       animationModel.GetModel()->state >= ModelState::MaterialsApplied;
    if (!ready) {
        // The animated model is the shown variant's, as the main model is.
        const SceneryDefinition& shown = current != nullptr ? *current : *m_baseDefinition;
        // Only Pending holds the object back; a definition without an animated model does not keep
        // it from settling.
        if (models.RequestModel(animationModel, shown, m_values.placement.shape,
                                m_values.placement.rotation, m_values.creatorFlag) == ArchiveStatus::Pending)
            return false;
        return true;
    }
    if (m_animation == nullptr) {
        AdoptAnimationState(new PlacedObjectState(*this, *animations, nullptr, nullptr));
        if (current == nullptr || current->flag200 == 0) {
            StartDefaultAnimation();
            const int32_t fixed = GetFixedAnimationId();
            const int32_t chosen = GetAnimationId();
            // An animation waiting in m_state[0] takes precedence, as the block below requests it.
            // Otherwise the chosen one is requested if it is set and differs from the fixed one.
            if (m_state[0] == -1 && chosen != -1 && fixed != chosen)
                (void)m_animation->RequestSecondary(false, chosen, 0, 0);
        }
    }
    // The stored request is handed over once: resetting the id to -1 keeps the next pass from
    // restarting the animation.
    if (m_state[0] != -1) {
        (void)m_animation->RequestSecondary(false, m_state[0], m_state[1], 0);
        m_state[0] = -1;
        m_state[2] = 0;
    }
    // The animated model is lit by the square's ambient of the moment.
    if (const SharedPtr<Model>& model = mainModel.GetModel())
        (void)ApplySquareLighting(model->lighting, FrameClock::Global().NowMilliseconds());
    return true;
}

bool SceneryZone::ActivateObjects(ObjectList& list, SceneryModelSource& models, AssetRequestQueue* queue,
                                  int32_t tick)
{
    // The objects may leave the zone's lists while the pass runs (replacements remove what they
    // replace): the snapshot keeps each alive until its steps are done.
    const ObjectList snapshot = list;
    for (const SharedPtr<PlacedObject>& object : snapshot) {
        if (object)
            ActivateObject(*object, models, queue, tick);
    }
    bool settled = true;
    // The check has its own loop so that it sees the effects objects may have on one another
    // during the pass. An empty list counts as settled.
    for (const SharedPtr<PlacedObject>& object : snapshot) {
        if (object && !object->IsSettled())
            settled = false;
    }
    return settled;
}

void SceneryZone::ActivateObject(PlacedObject& object, SceneryModelSource& models, AssetRequestQueue* queue,
                                 int32_t tick)
{
    (void)tick;
    if (!models.IsReady())
        return;
    if (!object.BaseDefinition()) {
        SharedPtr<SceneryDefinition> found;
        if (models.FindDefinition(object.GetDefinitionId(), found) != ArchiveStatus::Ready || !found)
            return;
        object.SetBaseDefinition(found);
    }
    const SceneryDefinition& base = *object.BaseDefinition();
    if (base.transformTable.Size() != 0) {
        SharedPtr<SceneryDefinition> variant;
        const ArchiveStatus status = base.ResolveTransform(variant, object.Variables());
        // The table has nothing to show for the present variables, so the object is done without a
        // model.
        if (status == ArchiveStatus::NotFound) {
            object.Settle();
            return;
        }
        if (status != ArchiveStatus::Ready || !variant)
            return;
        // Setting modelChanged makes PrepareModel build again although the previous variant's
        // model is finished.
        if (object.CurrentDefinition().Get() != variant.Get()) {
            object.SetCurrentDefinition(variant);
            object.modelChanged = 1;
        }
    } else if (!object.CurrentDefinition()) {
        object.SetCurrentDefinition(object.BaseDefinition());
    }
    const SceneryDefinition& current = *object.CurrentDefinition();
    // Every object answers the box-overlap queries, unless its interaction mode is 1.
    if (base.interactionMode != 1)
        object.boxQueryFlag = 1;

    const PlacedObject::Values& values = object.PlacementValues();
    const uint8_t rotation = values.placement.rotation & 3;
    // Sizes are in world units from here: a 1 by 3 footprint with an odd rotation becomes 1536
    // wide and 512 deep.
    int32_t width = base.sizeX * kActivationTileUnits;
    int32_t depth = base.sizeY * kActivationTileUnits;
    if ((rotation & 1) != 0)
        std::swap(width, depth);
    const int32_t cornerX = values.tileX * kActivationTileUnits;
    const int32_t cornerZ = values.tileZ * kActivationTileUnits;
    const uint8_t groundFlag = values.noShadow ? 0 : 1;
    // A height of -1 means the ground has not been read yet, and it is also what the sampling
    // returns while ground is loading. Once a height is stored, this block and the node placement
    // inside it are skipped.
    if (object.groundHeight == -1) {
        if (!GetScene())
            return;
        const int32_t level = object.GetRenderLevelAt(cornerX, cornerZ);
        const SceneGroundSampler heights(*GetScene());
        const int32_t ground =
            GetFootprintGroundHeight(base, heights, level, values.tileX, values.tileZ, rotation, groundFlag);
        if (ground == -1)
            return;
        object.groundHeight = ground;
        const ObjectPlacement& placement = values.placement;
        const PlacementOrientation turn = ComputePlacementOrientation(
            placement.shape, rotation, object.linkedValue, object.offsetFlag != 0, placement.scale);
        const Vector3f offset =
            Rotate(placement.orientation, Vector3f {float(turn.offsetX), 0.0f, float(turn.offsetZ)});
        if (SceneNode* node = object.Node()) {
            Vector3f position;
            // The position uses tiles local to the parent, whereas the ground was sampled at
            // global tiles. A one-tile object at local tile 5 is centred at 5 * 512 + 256 = 2816
            // before the offsets are added.
            position.x = float(values.localTileX * kActivationTileUnits + width / 2) +
                         (current.values164[0] + placement.translation.x) + offset.x;
            position.y = float(ground) + current.values164[1] + placement.translation.y + offset.y;
            position.z = float(values.localTileZ * kActivationTileUnits + depth / 2) +
                         (placement.translation.z + current.values164[2]) + offset.z;
            node->SetLocalPosition(position);
            node->MarkSubtree(SceneNode::kMoved);
            // A rotation quaternion takes half the angle: a quarter turn gives about 0.7071 for
            // both y and w.
            const Quaternion yaw {0.0f, std::sin(turn.yaw / 2.0f), 0.0f, std::cos(turn.yaw / 2.0f)};
            Quaternion turned;
            Quaternion::Multiply(turned, placement.orientation, yaw);
            node->SetRotation(turned);
            node->SetFlags(0x45);
            node->SetScale(placement.scale);
            node->SetFlags(0x45);
        }
    }
    // Here too -1 stands for not yet determined, so the level is looked up once, with the shown
    // variant's size.
    if (object.upperLevel == -1 && GetScene()) {
        const SceneTileFlags tiles(*GetScene());
        object.upperLevel = int8_t(MapSquare::FindLevelForFootprint(current.sizeX, current.sizeY, tiles, object.Level(),
                                                                    values.tileX, values.tileZ, rotation));
    }
    if (!object.PrepareModel(this, models, queue, cornerX, cornerZ))
        return;
    if (!object.PrepareAnimation(models))
        return;
    // If the footprint cannot be applied the action stays pending and is tried again in the next
    // pass. A removed object skips this step, but its action is still recorded as handled below.
    if (object.removed == 0 && object.pendingFootprintAction != 0) {
        if (!object.CurrentDefinition() || !object.ApplyFootprintOffset(object.pendingFootprintAction))
            return;
    }
    if (object.pendingFootprintAction != 0) {
        object.registered = object.pendingFootprintAction;
        object.pendingFootprintAction = 0;
    }
    if (object.Record() && object.AnimationState() != nullptr) {
        // An object made by a placement change waits while a base animation is still on its way
        // to the base channel, unless a waiting action can already show it.
        SceneObjectState& state = *object.AnimationState();
        // Without installed services the zone's tick stands in for the frame counter.
        PlacedObjectServices* services = PlacedObjectHooks::Installed().services;
        const int32_t frame = services != nullptr ? services->FrameCounter() : tick;
        state.Update(frame, tick, false, 0);
        // ChannelReady can start an animation, so the order of these tests matters: the base
        // channel is tried only when the action channel is not ready.
        const bool actionReady = state.action.next.id != -1 && ChannelReady(state.action, frame, tick);
        if (!actionReady && state.base.next.id != -1 && !ChannelReady(state.base, frame, tick)) {
            // What the object's earlier replacement record matches is hidden even while the object
            // itself is still waiting.
            if (object.replacementRecord)
                HideMatching(*object.replacementRecord);
            return;
        }
    }
    // This must come before ConsumePlacementRecord below, which puts a new record in place of this
    // one.
    if (object.replacementRecord)
        HideMatching(*object.replacementRecord);
    if (object.Record()) {
        // An object that skips fading has its fade reset to 0, so it stands fully in place when
        // the record it replaces is removed.
        if (object.fadeSkip != 0) {
            if (const SharedPtr<Model>& model = object.mainModel.GetModel()) {
                model->fade = SmoothedFloat {};
                model->drawParams.fade = 0.0f;
            }
        }
        ConsumePlacementRecord(this, object);
    }
    if (const SharedPtr<Model>& model = object.mainModel.GetModel()) {
        model->drawParams.level = object.GetRenderLevelAt(cornerX, cornerZ);
        if (SceneNode* node = object.Node()) {
            int32_t sizeX = current.sizeX;
            int32_t sizeZ = current.sizeY;
            if ((rotation & 1) != 0)
                std::swap(sizeX, sizeZ);
            // Snapping reads the node's world position, so it has to follow the placement above;
            // the sizes are in tiles, swapped for odd rotations.
            model->SnapToTileGrid(node->GetWorldPosition(), sizeX, sizeZ);
        }
    }
    object.Settle();
}

} // namespace hvn
