// What a non-player character does with the models of its definition: the requests, the bounds,
// the pick and the draw into a view.
#include "scene/NonPlayerCharacter.h"

#include "core/BoundingBox.h"
#include "definitions/TransformableDefinition.h"
#include "models/AnimationPlayer.h"
#include "models/Model.h"
#include "models/ModelPick.h"
#include "scene/CharacterServices.h"
#include "scene/RenderSubmission.h"
#include "scene/SceneNode.h"

namespace hvn {

namespace {

// The definition fields these roles are read from.
int32_t PickMode(const TransformableDefinition& d)
{
    return d.byte163;
}
bool ShownInSecondaryViews(const TransformableDefinition& d)
{
    return d.flag169;
}

// A layer whose current animation has started with its definition and cursor.
bool Ready(const AnimationLayerState& current)
{
    return current.id != -1 && current.started && current.player && current.player->definition &&
           current.player->cursor;
}

} // namespace

ArchiveStatus NonPlayerCharacter::RequestModel(AssetHandle& handle)
{
    // A ready handle is returned without looking at the definition, so it must be cleared when the
    // variant changes; ResetAnimation does that.
    if (m_model.IsReady()) {
        handle = m_model;
        return ArchiveStatus::Ready;
    }
    if (!ActiveDefinition() || services == nullptr)
        return ArchiveStatus::Pending;
    const ArchiveStatus status = services->RequestDefinitionModel(*ActiveDefinition(), false, m_model);
    handle = m_model;
    // The arrived model can change the bounds, so UpdateBounds has to run again.
    if (status == ArchiveStatus::Ready)
        modelDirty = 1;
    return status;
}

ArchiveStatus NonPlayerCharacter::RequestAltModel(AssetHandle& handle)
{
    if (m_altModel.IsReady()) {
        handle = m_altModel;
        return ArchiveStatus::Ready;
    }
    if (!ActiveDefinition() || services == nullptr)
        return ArchiveStatus::Pending;
    const ArchiveStatus status = services->RequestDefinitionModel(*ActiveDefinition(), true, m_altModel);
    handle = m_altModel;
    if (status == ArchiveStatus::Ready)
        modelDirty = 1;
    return status;
}

void NonPlayerCharacter::UpdateBounds()
{
    if (modelDirty == 0)
        return;
    SceneNode& node = *Node();
    const TransformableDefinition* active = ActiveDefinition().Get();
    if (active != nullptr && active->bounds) {
        // Bounds given by the definition win over the model's. Entries 0 to 2 are the minimum and
        // 4 to 6 the maximum; 3 and 7 are not read.
        const std::array<float, 8>& b = *active->bounds;
        BoundingBox box;
        box.min = {b[0], b[1], b[2]};
        box.max = {b[4], b[5], b[6]};
        node.SetLocalBounds(box);
        node.SetFlags(SceneNode::kTestOrientedBox);
        modelDirty = 0;
        return;
    }
    const CharacterObjectState* state = Animation();
    Model* shown = ShownModel();
    // The model's bounds are taken when no base animation is queued, when the current base one is
    // ready, or when an action is queued behind a ready one.
    if (shown != nullptr &&
        ((state->action.next.id != -1 && Ready(state->action.current)) || state->base.next.id == -1 ||
         Ready(state->base.current))) {
        node.SetLocalBounds(shown->bounds);
        if (state->attachments.empty())
            node.SetFlags(SceneNode::kTestOrientedBox);
        else
            node.ClearFlags(SceneNode::kTestOrientedBox);
        modelDirty = 0;
        return;
    }
    // Provisional box from the size: size 2 spans -512 to 512 in x and z and 0 to 1024 in y.
    // modelDirty stays set, so later calls try for the model's bounds again.
    const float width = float(Size()) * 512.0f;
    BoundingBox box;
    box.min = {-width / 2.0f, 0.0f, -width / 2.0f};
    box.max = {width / 2.0f, width, width / 2.0f};
    node.SetLocalBounds(box);
}

bool NonPlayerCharacter::IsPickable() const
{
    // A definition with bounds of its own is not pickable.
    return ActiveDefinition() && !ActiveDefinition()->bounds;
}

bool NonPlayerCharacter::HasDefinition() const
{
    // Gives the pick answer, so it is false also for a character whose definition has its own
    // bounds.
    return IsPickable();
}

int32_t NonPlayerCharacter::TestPick(const PickQuery& query)
{
    if (!ActiveDefinition())
        return 0;
    return TestShownModelPick(query, PicksByFirstHit());
}

bool NonPlayerCharacter::PicksByFirstHit() const
{
    if (!ActiveDefinition())
        return false;
    const int32_t mode = PickMode(*ActiveDefinition());
    // Mode 1 asks for it outright, -1 leaves it to the base definition's size, where size 1 says
    // yes, and other modes say no.
    return mode == 1 || (mode == -1 && BaseDefinition() && BaseDefinition()->size == 1);
}

void NonPlayerCharacter::SubmitForRender(RenderSubmission& submission)
{
    if (!ActiveDefinition() || !IsVisibleOnLevel())
        return;
    // The view tests come before the base class call so that a refused character submits nothing.
    if ((submission.flags & RenderSubmission::kFlagShadow) != 0 && shownInShadows == 0)
        return;
    if ((submission.flags & RenderSubmission::kFlagSecondary) != 0 && !ShownInSecondaryViews(*ActiveDefinition()))
        return;
    Character::SubmitForRender(submission);
}

bool NonPlayerCharacter::IsVisibleOnLevel() const
{
    // Adds the need for an active definition, so a character whose variant is hidden is not
    // visible.
    return ActiveDefinition() && Character::IsVisibleOnLevel();
}

} // namespace hvn
