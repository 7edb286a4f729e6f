/*
 * Binds the lights of a square to entities that outlive it in the scene's table, and later retires
 * the ones left over. BindSquareLights looks each record up by square and index, and either
 * re-attaches the entity it finds or makes a node and an entity and registers them. Cleanup drops
 * entries that are detached, have no attachments and are held by the table alone.
 */
#include "scene/square/PointLightRegistry.h"

#include "core/BoundingBox.h"
#include "core/BucketAllocator.h"
#include "core/PooledShared.h"
#include "scene/MapSquare.h"
#include "scene/PointLight.h"
#include "scene/Scene.h"
#include "scene/SceneNode.h"

#include <vector>

namespace hvn {

namespace {

PointLightEntity* AsLight(const SharedPtr<SceneEntity>& entity)
{
    return static_cast<PointLightEntity*>(entity.Get());
}

SharedPtr<PointLightEntity> LightReference(const SharedPtr<SceneEntity>& entity)
{
    if (!entity)
        return {};
    // The adopted pointer gives back one reference when it goes, so that reference is added here
    // first.
    entity.Block()->AddRef();
    return SharedPtr<PointLightEntity>::Adopt(entity.Block(), AsLight(entity));
}

} // namespace

void PointLightRegistry::BindSquareLights(Scene& scene, MapSquare& square, const LightRecordList& lights)
{
    square.lightEntities.reserve(square.lightEntities.size() + lights.size());
    for (size_t i = 0; i < lights.size(); ++i) {
        const uint64_t key = Key(square.squareX, square.squareZ, uint32_t(i));
        auto found = scene.pointLights.FindOrInsert(key);
        SharedPtr<SceneEntity>& held = found.iterator->value;
        if (held) {
            SharedPtr<PointLightEntity> light = LightReference(held);
            // Only a node without a parent is attached, so one that already hangs in the scene is
            // not added twice.
            if (light->Node() != nullptr && light->Node()->parent == nullptr && square.Node() != nullptr)
                square.Node()->AddChild(*light->Node());
            square.lightEntities.push_back(std::move(light));
            continue;
        }
        SceneNode* node = AllocateSceneNode(0);
        if (square.Node() != nullptr)
            square.Node()->AddChild(*node);
        // The last argument makes the entity the owner of its node: its destructor releases it. If
        // no entity is made, nobody else would, hence the release below.
        SharedPtr<PointLightEntity> light =
            MakeBucketShared<PointLightEntity>(node, square.GetScene(), lights[i], key, true);
        if (!light) {
            SceneNode::Release(node);
            continue;
        }
        square.lightEntities.push_back(light);
        node->owner = light.Get();
        const PointLightRecord& record = *lights[i];
        node->Translate(Vector3f { record.x, record.y, record.z });
        // The node's own box: the light's reach around the node, which stands at the light.
        const float r = float(record.radius);
        BoundingBox box = BoundingBox::Empty();
        BoundingBox::AddPoint(box, Vector3f { -r, -r, -r });
        BoundingBox::AddPoint(box, Vector3f { r, r, r });
        node->SetLocalBounds(box);
        scene.pointLights.FindOrInsert(key).iterator->value = SharedPtr<SceneEntity>(light);
    }
}

size_t PointLightRegistry::Cleanup(Scene& scene)
{
    // The keys are gathered first because erasing entries while iterating over the table could
    // upset the iterator.
    std::vector<uint64_t> keys;
    for (auto it = scene.pointLights.begin(); it != scene.pointLights.end(); ++it) {
        PointLightEntity* light = AsLight(it->value);
        if (light != nullptr && (light->Node() == nullptr || light->Node()->parent == nullptr)
            && light->attachments.empty())
            keys.push_back(it->key);
    }
    size_t dropped = 0;
    for (uint64_t key : keys) {
        SharedPtr<SceneEntity>& held = scene.pointLights.FindOrInsert(key).iterator->value;
        // A count of 1 means that only the table still holds the entity; a square's light list or
        // another holder keeps it registered.
        if (!held || held.UseCount() != 1)
            continue;
        AsLight(held)->LeaveScene();
        // The retire list takes its reference before the key is erased, so the entity is not
        // destroyed inside this loop.
        scene.retireList.push_back(held);
        scene.pointLights.EraseKey(key);
        ++dropped;
    }
    return dropped;
}

} // namespace hvn
