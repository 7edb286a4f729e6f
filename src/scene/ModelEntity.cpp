/*
 * Shows one model along a list of points by giving each point a child entity that holds its own
 * instance. RequestModel fetches the shared model through the host. The per-frame Update then
 * settles the ground heights and, once the model is there, makes the followers. Followers read
 * their position through a pointer into the path's point records, so those records must stay put
 * until ReleasePoints has let the followers go.
 */
#include "scene/ModelEntity.h"

#include "core/HeapShared.h"
#include "models/MeshPart.h"
#include "models/Model.h"
#include "models/ModelInstance.h"
#include "scene/Scene.h"
#include "scene/SceneNode.h"
#include "scene/TileFlagGrid.h"
#include "scene/WorldEntityServices.h"

namespace hvn {

namespace {

constexpr int32_t kModelTileUnits = 512;
// The level-1 flag bit of a raised tile, whose ground is read one level up.
constexpr int32_t kRaisedBit = 2;

} // namespace

ModelEntity::ModelEntity(SceneNode* node, SceneRef scene, int32_t level, ModelPathHost* host)
    : SceneEntity(node, std::move(scene), int32_t(EntityKind::Model), level)
    , m_host(host)
{
    node->owner = this;
}

bool ModelEntity::GroundPoint(const Scene& scene, int32_t level, Vector3f& position)
{
    // Integer division picks the tile and the query uses its centre: x = 1300 gives tile 2 and
    // samples at 2 * 512 + 256 = 1280.
    const int32_t tileX = int32_t(position.x) / kModelTileUnits;
    const int32_t tileZ = int32_t(position.z) / kModelTileUnits;
    const int32_t flags = TileFlagGrid(scene).GetFlags(1, tileX, tileZ);
    // The -1 test has to come first, since -1 has every bit set and would otherwise pass as a
    // raised tile.
    const int32_t heightLevel = level + (flags != -1 && (flags & kRaisedBit) != 0 ? 1 : 0);
    int32_t height = 0;
    if (scene.GetGroundHeight(height, heightLevel, tileX * kModelTileUnits + kModelTileUnits / 2,
                              tileZ * kModelTileUnits + kModelTileUnits / 2, 0, 0) == ArchiveStatus::Pending) {
        // A y of -1 keeps the point under the `<= 0` test in Update, so its height is asked for
        // again next frame.
        position.y = -1.0f;
        return false;
    }
    position.y = float(height);
    return true;
}

ArchiveStatus ModelEntity::RequestModel()
{
    placed = 0;
    if (m_host == nullptr)
        return ArchiveStatus::NotFound;
    SharedPtr<Model> model;
    const ArchiveStatus status = m_host->LoadPathModel(m_modelId, model);
    // Ready without a model is turned into NotFound, so a Ready answer means m_model is set.
    if (status != ArchiveStatus::Ready || !model)
        return status == ArchiveStatus::Ready ? ArchiveStatus::NotFound : status;
    for (MeshPartRef& mesh : model->meshParts)
        mesh->renderData.flags |= kPathMeshFlag;
    m_model = std::move(model);
    return ArchiveStatus::Ready;
}

void ModelEntity::Update(Renderer* renderer, int32_t tick, const Matrix44& worldMatrix)
{
    SceneEntity::Update(renderer, tick, worldMatrix);
    if (placed == 0) {
        const SceneRef& scene = GetScene();
        bool grounded = scene != nullptr;
        // Points grounded above 0 are skipped, so a walk stopped by a pending height goes on from
        // there next frame. An empty list counts as grounded when there is a scene.
        for (ModelPathPoint& point : m_points) {
            if (!grounded)
                break;
            if (point.position.y <= 0.0f && !GroundPoint(*scene, Level(), point.position))
                grounded = false;
        }
        placed = grounded ? 1 : 0;
    }
    if (built != 0 || !m_model || m_host == nullptr)
        return;
    // An early return below leaves `built` at 0; the next frame skips points that already have a
    // follower and carries on with the rest.
    for (ModelPathPoint& point : m_points) {
        if (point.follower)
            continue;
        SceneRef scene = m_host->CurrentScene();
        if (!scene)
            return;
        SharedPtr<Model> instance;
        if (!CreateModelInstance(instance, *m_model, ModelCopyMode::ShareGeometry))
            return;
        SceneNode* node = AllocateSceneNode(0);
        // The follower keeps the address of point.position, not a copy, so later changes to the
        // point move it.
        auto follower = MakeHeapShared<FollowerModelEntity>(node, std::move(scene), m_host->FollowerServices(), Level(),
                                                            std::move(instance), &point.position, m_host->HeightOffset());
        follower->AdoptNode();
        Node()->AddChild(*node);
        node->SetLocalPosition(point.position);
        node->MarkSubtreeDirty();
        point.node = node;
        point.follower = std::move(follower);
    }
    built = 1;
}

void ModelEntity::Dispose()
{
    m_model = SharedPtr<Model>();
    Node()->Detach();
}

ModelEntity::~ModelEntity()
{
    m_model = SharedPtr<Model>();
    // Followers must go before the storage is freed, because they point into it.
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
        // The node is detached while the follower still lives, since the follower gives the node
        // back when it goes.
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
        // Marking comes after the move and before UpdateWorldMatrix, so the instance gets this
        // frame's position.
        node->MarkSubtreeDirty();
    }
    if (!m_instance)
        return;
    RenderInstance::SetWorldMatrix(*m_instance, node->UpdateWorldMatrix());
    if (m_services != nullptr && m_services->Overlays() != nullptr)
        m_services->Overlays()->Add(m_instance);
}

void FollowerModelEntity::SubmitForRender(RenderSubmission& submission)
{
    WorldViewInfo view;
    if (!m_instance || m_services == nullptr || !m_services->ResolveView(submission, view))
        return;
    if ((view.flags & (WorldViewInfo::kFlagSecondary | WorldViewInfo::kFlagShadow)) != 0)
        return;
    if (m_instance->state == ModelState::Finalised)
        m_services->SubmitModel(*m_instance, submission);
}

} // namespace hvn
