/*
 * Turns the output of the merge job into scene entities. Each merged batch becomes one group
 * entity with an item per member, and each separate instance becomes a placed object with its own
 * node. Material bindings are not in the output: they come from the variant models that Process
 * recorded in variantSlots, so that table must still be filled when the output is applied. Models
 * and item lists are moved out of the output, which ends up empty.
 */
#include "definitions/SceneryDefinition.h"
#include "models/Model.h"
#include "scene/MapSquare.h"
#include "scene/ObjectGroupEntity.h"
#include "scene/PlacedObject.h"
#include "scene/Scene.h"
#include "scene/SceneNode.h"
#include "scene/square/PlacedSceneryRequest.h"
#include "scene/square/SceneryPlacement.h"
#include "textures/TextureAtlas.h"

#include <algorithm>
#include <unordered_map>

namespace hvn {

namespace {

constexpr int32_t kTilesPerSquare = 64;
// The children a separate object's node has room for.
constexpr uint32_t kObjectNodeChildren = 8;

// Finishes a built model for drawing. Without a device (or when an upload fails) the model keeps
// its CPU records and a later draw finishes it.
void FinaliseModel(Model& model)
{
    (void)model.Finalise();
}

// A linear search by material id alone; the other fields of a request are not compared.
bool HoldsMaterial(const std::vector<AtlasMaterialRequest>& requests, int32_t materialId)
{
    return std::any_of(requests.begin(), requests.end(),
                       [materialId](const AtlasMaterialRequest& r) { return r.materialId == materialId; });
}

} // namespace

// Gives a merged model one binding gathered from the variants it was built from. The placement ids
// are VariantKey values, and ids without a slot, a model or a first binding are skipped. The first
// binding found is shared, not copied, so whatever later variants add to it is also seen by the
// variant model it came from.
void PlacedSceneryRequest::ShareBindings(Model& model)
{
    model.materialBindings.Clear();
    // The empty slot makes index 0 valid below, and it stays empty when no variant has a binding.
    model.materialBindings.PushBack(SharedPtr<AtlasBinding>());
    for (int32_t key : model.placementIds) {
        auto found = variantSlots.find(uint32_t(key));
        if (found == variantSlots.end() || !found->second->model)
            continue;
        const Vector<SharedPtr<AtlasBinding>>& variantBindings = found->second->model->materialBindings;
        if (variantBindings.IsEmpty() || !variantBindings[0])
            continue;
        const SharedPtr<AtlasBinding>& from = variantBindings[0];
        SharedPtr<AtlasBinding>& to = model.materialBindings[0];
        if (!to) {
            to = from;
            continue;
        }
        if (to.Get() == from.Get())
            continue;
        // A binding that has no atlas yet takes over the other's index, atlas and requests, and
        // adds a reference for each request it now holds.
        if (to->atlasIndex == -1 && from->atlasIndex != -1) {
            to->atlasIndex = from->atlasIndex;
            to->atlas = from->atlas;
            to->requests = from->requests;
            if (to->atlas) {
                for (const AtlasMaterialRequest& request : to->requests)
                    to->atlas->AddMaterialReference(request);
            }
        } else if (to->atlasIndex != -1 && to->atlasIndex == from->atlasIndex && to->atlas) {
            // Two bindings on the same atlas are united by material id: if one holds 3 and 5 and
            // the other 5 and 9, only 9 is appended and referenced. Bindings on different atlases
            // are left as they are.
            for (const AtlasMaterialRequest& request : from->requests) {
                if (HoldsMaterial(to->requests, request.materialId))
                    continue;
                to->requests.push_back(request);
                to->atlas->AddMaterialReference(request);
            }
        }
    }
}

// Builds the groups first, then the separate objects. An entry that fails is skipped without
// stopping the rest.
void PlacedSceneryRequest::ApplyOutput(PlacedModelBatchResult& output)
{
    if (m_square == nullptr)
        return;
    const SceneRef& scene = m_square->GetScene();
    SceneNode* squareNode = m_square->Node();

    // The definitions of the square's placements by object id.
    std::unordered_map<int32_t, SharedPtr<SceneryDefinition>> definitions;
    if (m_placements != nullptr) {
        for (const SceneryPlacementEntry& entry : *m_placements) {
            // Placements of the same object id share one entry, and the first one that has a
            // definition supplies it.
            if (entry.placement && entry.placement->definition)
                definitions.try_emplace(entry.placement->definitionId, entry.placement->definition);
        }
    }
    auto definitionOf = [&definitions](int32_t objectId) {
        auto found = definitions.find(objectId);
        return found != definitions.end() ? found->second : SharedPtr<SceneryDefinition>();
    };

    // Slots match the batch indices, so a skipped batch leaves a null entry instead of shifting
    // those after it.
    groupEntities.resize(output.mergedBatches.size());
    for (size_t g = 0; g < output.mergedBatches.size(); ++g) {
        PlacedModelMergedBatch& batch = output.mergedBatches[g];
        std::vector<GroupItem> items;
        items.reserve(batch.instances.size());
        bool complete = true;
        for (const PlacedInstanceRecord& member : batch.instances) {
            GroupItem& item = items.emplace_back();
            item.itemId = member.instanceKey;
            item.level = member.level;
            item.footprintLevel = member.level;
            item.tileX = member.absoluteTileX;
            item.tileZ = member.absoluteTileZ;
            item.pivot = Vector3f {member.position[0], member.position[1], member.position[2]};
            item.sizeX = member.sizeTilesX;
            item.sizeZ = member.sizeTilesZ;
            item.box = member.bounds;
            item.shape = member.shape;
            item.rotation = member.rotation;
            item.firstOffset = member.contourValue;
            item.secondOffset = member.modelHeight;
            // A member that raises what stands on it gets an item object: its flag maps withdraw
            // and restore the raise when it is hidden and shown.
            item.hasTransform = item.ContributesOffset() ? 1 : 0;
            item.modelId = member.instanceKey;
            item.definition = definitionOf(member.objectId);
            if (!item.definition)
                complete = false;
        }
        // A group that cannot have its entity raises nothing either: nobody would withdraw it.
        if (!complete)
            continue;
        // This runs before the items are moved into the group, while the list is still readable
        // here.
        if (scene) {
            for (const GroupItem& item : items) {
                if (item.ContributesOffset())
                    scene->AddFootprintOffset(item.footprintLevel, item.tileX, item.tileZ, item.sizeX, item.sizeZ,
                                              item.firstOffset, item.secondOffset);
            }
        }

        SharedPtr<Model> model = std::move(batch.model);
        if (model) {
            // Bindings are set before the model is finalised for drawing.
            ShareBindings(*model);
            FinaliseModel(*model);
        }
        // The node's child capacity is the number of items, so it has to be read before the list
        // is moved away.
        SceneNode* node = AllocateSceneNode(uint32_t(items.size()));
        // The merged model and the items' pivots are in the square's own units: the group's node
        // stands at the square's corner with it, already there when the group is made, which
        // moves its plain items' boxes into world units by the node's place.
        if (node != nullptr && squareNode != nullptr)
            squareNode->AddChild(*node);
        SharedPtr<ObjectGroupEntity> group = ObjectGroupEntity::Create(
            node, scene, batch.definitionClass, batch.placementClass, std::move(model), std::move(items));
        // The node may already hang under the square's node, so it is detached before it is
        // released.
        if (!group) {
            if (node != nullptr)
                node->Detach();
            SceneNode::Release(node);
            continue;
        }
        // The owner is a plain pointer. Keeping the node in m_groupNodes lets ReleaseEntities
        // clear that pointer and release the node after the group reference is dropped.
        node->owner = group.Get();
        m_groupNodes.push_back(node);
        groupEntities[g] = std::move(group);
    }
    output.groups.clear();
    output.mergedBatches.clear();

    objectEntities.resize(output.instances.size());
    for (size_t i = 0; i < output.instances.size(); ++i) {
        PlacedModelInstance& single = output.instances[i];
        SharedPtr<Model> model = std::move(single.model);
        if (model) {
            // The key must be formed from the same four values as in Process, or the instance
            // keeps its own bindings. The variant's whole binding list is taken over, with no
            // merging.
            auto found = variantSlots.find(VariantKey(single.objectId, single.rotation, single.shape, single.variant != 0));
            if (found != variantSlots.end() && found->second->model)
                model->materialBindings = found->second->model->materialBindings;
            FinaliseModel(*model);
        }
        PlacedObject::Values values;
        const std::array<float, 12>& p = single.placement;
        // The twelve floats are in the layout FillRecord wrote: quaternion at 0 to 3, translation
        // at 4 to 6, scale at 8 to 10, with 7 and 11 as zero filler.
        values.placement.shape = single.shape;
        values.placement.rotation = single.rotation;
        values.placement.orientation = Quaternion {p[0], p[1], p[2], p[3]};
        values.placement.translation = Vector3f {p[4], p[5], p[6]};
        values.placement.scale = Vector3f {p[8], p[9], p[10]};
        values.tileX = single.tileX;
        values.tileZ = single.tileZ;
        // World tile 3210 in square 50 becomes local tile 10, as 50 * 64 is 3200.
        values.localTileX = single.tileX - m_squareX * kTilesPerSquare;
        values.localTileZ = single.tileZ - m_squareZ * kTilesPerSquare;
        SceneNode* node = AllocateSceneNode(kObjectNodeChildren);
        SharedPtr<PlacedObject> object =
            PlacedObject::CreateBuilt(node, scene, single.level, single.objectId, values, model);
        // No detach is needed here, unlike for a group, because the node joins the square only
        // after the object exists.
        if (!object) {
            SceneNode::Release(node);
            continue;
        }
        node->owner = object.Get();
        // The instance's model is built unturned at its origin: its node carries where it stands,
        // relative to the square.
        node->SetLocalPosition(Vector3f {single.position[0], single.position[1], single.position[2]});
        node->SetRotation(Quaternion {single.turn[0], single.turn[1], single.turn[2], single.turn[3]});
        // The scale comes from the placement, while position and turn come from the instance
        // itself.
        node->SetScale(values.placement.scale);
        if (squareNode != nullptr)
            squareNode->AddChild(*node);
        objectEntities[i] = std::move(object);
    }
    output.instances.clear();
}

} // namespace hvn
