#pragma once

#include "archive/ArchiveStatus.h"
#include "core/SharedPtr.h"
#include "core/Vector.h"
#include "core/Vector3f.h"
#include "scene/SceneEntity.h"

#include <cstdint>

namespace hvn {

class Model;
class Scene;
class WorldEntityServices;

// What a model path needs of whoever holds it: the current scene its followers are made for,
// whether models are drawn at all, its model's loading, the services its followers draw
// through and the height every follower adds to its point. Main thread only.
class ModelPathHost {
public:
    virtual ~ModelPathHost() = default;
    [[nodiscard]] virtual SceneRef CurrentScene() = 0;
    [[nodiscard]] virtual bool ModelRenderingEnabled() = 0;
    // Fetches the model's archive group and, when Ready, builds a model from it into `out`.
    [[nodiscard]] virtual ArchiveStatus LoadPathModel(int32_t modelId, SharedPtr<Model>& out) = 0;
    // May be null: followers then neither draw nor animate.
    [[nodiscard]] virtual WorldEntityServices* FollowerServices() = 0;
    [[nodiscard]] virtual const float* HeightOffset() = 0;
};

// One point of a model path: its node (hung under the scene root; may be null until made), the
// point's position and ground height, and the follower that shows the model there.
struct ModelPathPoint {
    SceneNode* node { nullptr };
    Vector3f position;
    float height { 0.0f };
    SharedPtr<SceneEntity> follower;
};

// One model shown along a list of world points (entity kind 14), each point with a node of its
// own. The message side fills the points; the world tick loads the model (RequestModel) and the
// per-frame update grounds the points still waiting for their height and hangs a follower with
// an instance of the model on every point. The point records stay where they are while
// followers read them: the list is refilled only through ReleasePoints, which lets every
// follower go first. Main thread only.
class ModelEntity final : public SceneEntity {
public:
    static constexpr size_t kInlinePoints = 128;
    // The render flag a path's model carries on each of its meshes.
    static constexpr uint64_t kPathMeshFlag = 4;

    // `host` may be null: such a path neither loads a model nor makes followers.
    ModelEntity(SceneNode* node, SceneRef scene, int32_t level, ModelPathHost* host);
    // Releases the model, then detaches every point's node and lets its follower go.
    ~ModelEntity() override;

    // A different id than the one shown releases the model.
    void SetModelId(int32_t modelId);
    [[nodiscard]] int32_t ModelId() const { return m_modelId; }
    void SetModel(SharedPtr<Model> model) { m_model = std::move(model); }
    [[nodiscard]] const SharedPtr<Model>& GetModel() const { return m_model; }

    // Detaches every point's node (a point without one is skipped), lets its follower go and
    // empties the list; its heap storage, if any, stays for the next fill.
    void ReleasePoints();
    [[nodiscard]] SmallVector<ModelPathPoint, kInlinePoints>& Points() { return m_points; }
    [[nodiscard]] bool PointsInline() const { return m_points.IsInline(); }

    // The ground height under a point's tile centre on `level`, one level up over a tile whose
    // level-1 flags have bit 1 (a raised tile); false, with y at -1, while it is not loaded.
    [[nodiscard]] static bool GroundPoint(const Scene& scene, int32_t level, Vector3f& position);

    // Clears `placed` and asks the host for the model; Ready installs it with the path flag on
    // every mesh part. Pending and NotFound leave the path without a model, to be asked again.
    ArchiveStatus RequestModel();

    // SceneEntity: grounds the points waiting for their height (the first still pending stops
    // the walk) and, once the model is there, gives every point without one a follower hung
    // under this node. Without a current scene the followers wait for the next frame.
    void Update(Renderer* renderer, int32_t tick, const Matrix44& worldMatrix) override;
    // Only the followers draw.
    void SubmitForRender(RenderSubmission&) override {}
    // Lets the model go and leaves the parent.
    void Dispose() override;
    // Shown once every point has its height.
    [[nodiscard]] bool IsVisibleOnLevel() const override { return placed != 0; }

    [[nodiscard]] ModelPathHost* Host() const { return m_host; }
    // Every point has its ground height.
    uint8_t placed { 0 };
    // Every point has its follower.
    uint8_t built { 0 };

private:
    int32_t m_modelId { -1 };
    ModelPathHost* m_host;
    SmallVector<ModelPathPoint, kInlinePoints> m_points;
    SharedPtr<Model> m_model;
};

// Shows a model at a point it follows (entity kind 17): each update the node moves to the point's
// position raised by its height, and the model instance takes the node's world matrix.
// The position and height live in the followed object, which outlives the follower.
class FollowerModelEntity final : private AdoptedNodeHolder, public SceneEntity {
public:
    FollowerModelEntity(SceneNode* node, SceneRef scene, WorldEntityServices* services, int32_t level,
                        SharedPtr<Model> instance, const Vector3f* position, const float* height);
    ~FollowerModelEntity() override;

    void Update(Renderer* renderer, int32_t tick, const Matrix44& worldMatrix) override;
    // Draws the instance once it is finalised, in the views that are neither secondary nor
    // shadow views.
    void SubmitForRender(RenderSubmission& submission) override;

    [[nodiscard]] const SharedPtr<Model>& Instance() const { return m_instance; }
    // The follower gives its node back when it goes (a path's followers own theirs).
    void AdoptNode() { m_adoptedNode = Node(); }

private:
    WorldEntityServices* m_services;
    SharedPtr<Model> m_instance;
    const Vector3f* m_position;
    const float* m_height;
};

} // namespace hvn
