#include "scene/ModelEntity.h"

#include "models/Model.h"
#include "models/ModelInstance.h"
#include "scene/SceneNode.h"
#include "scene/WorldEntityServices.h"

namespace hvn {

ModelEntity::ModelEntity(SceneNode* node, SceneRef scene, int32_t level, void* holder)
    : SceneEntity(node, std::move(scene), int32_t(EntityKind::Model), level)
    , m_holder(holder)
{
    node->owner = this;
}

ModelEntity::~ModelEntity()
{
    m_model = SharedPtr<Model>();
    ReleasePoints();
    m_points.ClearAndFree();
}

void ModelEntity::SetModelId(int32_t modelId)
{
    if (modelId == m_modelId)
        return;
    m_modelId = modelId;
    m_model = SharedPtr<Model>();
}

void ModelEntity::ReleasePoints()
{
    for (ModelPathPoint& point : m_points) {
        if (point.node != nullptr)
            point.node->Detach();
        point.follower = SharedPtr<SceneEntity>();
    }
    m_points.Clear();
}

FollowerModelEntity::FollowerModelEntity(SceneNode* node, SceneRef scene, WorldEntityServices* services,
                                         int32_t level, SharedPtr<Model> instance, const Vector3f* position,
                                         const float* height)
    : SceneEntity(node, std::move(scene), int32_t(EntityKind::FollowerModel), level)
    , m_services(services)
    , m_instance(std::move(instance))
    , m_position(position)
    , m_height(height)
{
    node->owner = this;
}

FollowerModelEntity::~FollowerModelEntity()
{
    m_instance = SharedPtr<Model>();
}

void FollowerModelEntity::Update(Renderer*, int32_t, const Matrix44&)
{
    SceneNode* node = Node();
    if (m_position != nullptr) {
        const float height = m_height != nullptr ? *m_height : 0.0f;
        node->SetLocalPosition({m_position->x, m_position->y + height, m_position->z});
        node->MarkSubtreeDirty();
    }
    if (!m_instance)
        return;
    RenderInstance::SetWorldMatrix(*m_instance, node->UpdateWorldMatrix());
    if (m_services != nullptr && m_services->Overlays() != nullptr)
        m_services->Overlays()->Add(m_instance);
}

} // namespace hvn
