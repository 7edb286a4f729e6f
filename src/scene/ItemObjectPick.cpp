// The item object's pick test, screen bounds and highlight marking.

#include "core/BoundingBox.h"
#include "core/HighlightFade.h"
#include "definitions/SceneryDefinition.h"
#include "models/Model.h"
#include "models/ModelPick.h"
#include "scene/ObjectGroupEntity.h"
#include "scene/PlacedObject.h"
#include "scene/PlacedObjectServices.h"
#include "scene/PlacedObjectTraits.h"
#include "scene/Scene.h"
#include "scene/SceneManager.h"
#include "scene/SceneNode.h"

namespace hvn {

bool ItemObjectEntity::HasDefinition() const
{
    return definition && !ObjectTraits::Hidden(*definition);
}

// Reaches the group through the scene graph: the parent node's owner counts only when its kind is
// SceneryBatch, the check that the static cast rests on. A detached object has no group, which
// makes picking answer 0.
const ObjectGroupEntity* ItemObjectEntity::Group() const
{
    const SceneNode* node = Node();
    if (node == nullptr || node->parent == nullptr || node->parent->owner == nullptr
        || node->parent->owner->Kind() != int32_t(EntityKind::SceneryBatch))
        return nullptr;
    return static_cast<const ObjectGroupEntity*>(node->parent->owner);
}

const GroupItem* ItemObjectEntity::GroupRecord() const
{
    const ObjectGroupEntity* group = Group();
    if (group == nullptr)
        return nullptr;
    // The stored index is only a shortcut, tested for bounds and identity first; when the record
    // has moved, the linear search below still finds it by pointer.
    if (recordIndex < group->items.size() && group->items[recordIndex].itemObject.Get() == this)
        return &group->items[recordIndex];
    for (const GroupItem& item : group->items) {
        if (item.itemObject.Get() == this)
            return &item;
    }
    return nullptr;
}

int32_t ItemObjectEntity::TestPick(const PickQuery& query)
{
    const ObjectGroupEntity* group = Group();
    const Model* model = group != nullptr ? group->model.Get() : nullptr;
    if (model == nullptr || group->items.empty())
        return 0;
    const GroupItem* record = GroupRecord();
    if (record == nullptr)
        return 0;
    PickQuery& scratch = PickScratchFor(query);
    // The model belongs to the group, so the test is limited to the sub-mesh under the record's
    // model id and uses the model's world matrix instead of one of the object's own.
    return model->PickTestSubMesh(scratch, model->worldMatrix, record->modelId) ? 1 : 0;
}

void ItemObjectEntity::SubmitScreenBounds(SceneView* view, SceneNode&)
{
    PlacedObjectServices* services = PlacedObjectHooks::Installed().services;
    ObjectScreenView screen;
    if (services == nullptr || !services->ResolveScreen(view, screen))
        return;
    ProjectScreenBounds(screen);
}

void ItemObjectEntity::ProjectScreenBounds(const ObjectScreenView& view)
{
    if (hiddenByBit2 != 0 || hiddenByOtherBits != 0 || !definition || !ObjectTraits::IsScreenTarget(*definition)
        || Node() == nullptr)
        return;
    Matrix44 viewProjection;
    Matrix44::Multiply(viewProjection, view.view, view.projection);
    BoundingBox box = Node()->GetWorldBounds();
    (void)ProjectBoxCentreLine(screenLine, view.projection, viewProjection, view.width, view.height, box);
    // The centre line's result is dropped, but a circle that fails to project ends the pass. Both
    // shapes are refreshed before the level and capacity tests, so an object on another level
    // still updates them without becoming a target.
    if (!BoundingBox::ProjectToScreen(screenCircle, view.view, view.projection, viewProjection, view.width,
                                      view.height, box))
        return;
    SharedPtr<ObjectEntity> self = SharedFromThis();
    if (!self || view.targets == nullptr || Level() != view.currentLevel || view.targets->size() >= view.capacity)
        return;
    view.targets->push_back(std::move(self));
}

void ItemObjectEntity::UpdateHighlight(int32_t tick, bool force, float squaredDistance)
{
    const uint32_t mode = HighlightStyleTable::Process().styles[ObjectGroupEntity::kHighlightStyle].mode;
    const SceneManager* manager = GetScene() ? GetScene()->Manager() : nullptr;
    const bool revealing = manager != nullptr && manager->revealMode == 1;
    if (mode != HighlightStyle::kModeStamped && !(mode == HighlightStyle::kModeByDistance && revealing))
        return;
    if (!definition || definition->noHighlight != 0)
        return;
    // The mark advances only through consecutive ticks: from 100, tick 101 moves it to 101, while
    // tick 103 leaves 100 in place until a call with `force` sets it.
    if (force || tick == fade.markTick + 1)
        fade.markTick = tick;
    // A negative distance keeps the stored one.
    if (squaredDistance >= 0.0f)
        fade.distance = squaredDistance;
}

} // namespace hvn
