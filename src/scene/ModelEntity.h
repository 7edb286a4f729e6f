#pragma once

#include "core/SharedPtr.h"
#include "core/Vector.h"
#include "core/Vector3f.h"
#include "scene/SceneEntity.h"

#include <cstdint>

namespace hvn {

class Model;
class WorldEntityServices;

// One point of a model path: its node (hung under the scene root; may be null until made), the
// point's position and ground height, and the follower that shows the model there.
struct ModelPathPoint {
    SceneNode* node { nullptr };
    Vector3f position;
    float height { 0.0f };
    SharedPtr<SceneEntity> follower;
};

// One model shown along a list of world points (entity kind 14), each point with a node of its
// own. The message side fills the points and loads the model; the followers show it. The point
// records stay where they are while followers read them: the list is refilled only through
// ReleasePoints, which lets every follower go first. Main thread only.
class ModelEntity final : public SceneEntity {
public:
    static constexpr size_t kInlinePoints = 128;

    ModelEntity(SceneNode* node, SceneRef scene, int32_t level, void* holder);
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

    [[nodiscard]] void* Holder() const { return m_holder; }
    uint8_t placed { 0 };

private:
    int32_t m_modelId { -1 };
    void* m_holder;
    SmallVector<ModelPathPoint, kInlinePoints> m_points;
    SharedPtr<Model> m_model;
};

// Shows a model at a point it follows (entity kind 17): each update the node moves to the point's
// position raised by its height, and the model instance takes the node's world matrix.
// The position and height live in the followed object, which outlives the follower.
class FollowerModelEntity final : public SceneEntity {
public:
    FollowerModelEntity(SceneNode* node, SceneRef scene, WorldEntityServices* services, int32_t level,
                        SharedPtr<Model> instance, const Vector3f* position, const float* height);
    ~FollowerModelEntity() override;

    void Update(Renderer* renderer, int32_t tick, const Matrix44& worldMatrix) override;

    [[nodiscard]] const SharedPtr<Model>& Instance() const { return m_instance; }

private:
    WorldEntityServices* m_services;
    SharedPtr<Model> m_instance;
    const Vector3f* m_position;
    const float* m_height;
};

} // namespace hvn
