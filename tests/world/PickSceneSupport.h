#pragma once
// A camera looking straight down at flat ground: the fake scene mouse picks are tested over.

#include "core/HeapShared.h"
#include "core/Matrix44.h"
#include "scene/Scene.h"
#include "scene/SceneEntity.h"
#include "scene/SceneManager.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"
#include "world/WorldPick.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kiln_test {

inline constexpr float kNear = 50.0f;
inline constexpr float kFar = 20000.0f;

// A camera at `eye` looking down -y: view = (x - ex, z - ez, ey - y), then a 90-degree
// perspective with the depth range kNear..kFar.
struct DownCamera {
    hvn::Matrix44 view;
    hvn::Matrix44 projection;
    hvn::Matrix44 viewProjection;

    explicit DownCamera(const hvn::Vector3f& eye)
    {
        view.m[5] = 0.0f;
        view.m[6] = -1.0f;
        view.m[8] = 0.0f;
        view.m[9] = 1.0f;
        view.m[10] = 0.0f;
        view.m[12] = -eye.x;
        view.m[13] = -eye.z;
        view.m[14] = eye.y;
        const float a = (kFar + kNear) / (kFar - kNear);
        const float b = -2.0f * kFar * kNear / (kFar - kNear);
        projection.m[10] = a;
        projection.m[11] = 1.0f;
        projection.m[14] = b;
        projection.m[15] = 0.0f;
        hvn::Matrix44::Multiply(viewProjection, view, projection);
    }
};

class FlatGround : public hvn::PickGround {
public:
    explicit FlatGround(float height) : m_height(height) {}
    bool LocalPlayerLevel(int32_t& level) const override
    {
        level = 0;
        return hasPlayer;
    }
    bool TileRaised(int32_t, int32_t) const override { return false; }
    float GroundHeight(int32_t level, float, float) const override
    {
        ++samples;
        return level == 0 ? m_height : m_height + 1000.0f;
    }
    bool hasPlayer = true;
    mutable int32_t samples = 0;

private:
    float m_height;
};

// A scene entity standing at a point whose pick test answers as it is told: the pick steps find
// it by a circle of 100 around it.
class FixedPickEntity final : public hvn::SceneEntity {
public:
    FixedPickEntity(hvn::SceneNode* node, const hvn::Vector3f& at, int32_t kind, bool hit, std::string name)
        : hvn::SceneEntity(node, hvn::SceneRef {}, kind, 0)
        , hit(hit)
        , name(std::move(name))
    {
        node->owner = this;
        node->SetLocalPosition(at);
        footprint.centreX = int32_t(at.x);
        footprint.centreZ = int32_t(at.z);
        footprint.circleRadius = 100;
    }
    bool HasDefinition() const override { return true; }
    int32_t TestPick(const hvn::PickQuery&) override { return hit ? 1 : 0; }

    bool hit;
    std::string name;
};

// One scene for picks, its focus at `focus`, and the entities made in it; the nodes outlive the
// entities and are given back at the end.
class PickEntityScene {
public:
    explicit PickEntityScene(const hvn::Vector3f& focus)
    {
        m_pools = hvn::SceneNodePools::Acquire();
        scene = m_scenes.CreateScene({}, 0, 0, 20, 20);
        if (scene)
            scene->focusPosition = focus;
    }
    ~PickEntityScene()
    {
        entities.clear();
        for (hvn::SceneNode* node : m_nodes)
            hvn::SceneNode::Release(node);
        scene = hvn::SceneRef();
        m_scenes.ResetScenes();
        if (m_pools)
            hvn::SceneNodePools::Release();
    }
    PickEntityScene(const PickEntityScene&) = delete;
    PickEntityScene& operator=(const PickEntityScene&) = delete;

    hvn::SharedPtr<FixedPickEntity> Add(const hvn::Vector3f& at, int32_t kind, bool hit = true, std::string name = {})
    {
        m_nodes.push_back(hvn::AllocateSceneNode());
        auto entity = hvn::MakeHeapShared<FixedPickEntity>(m_nodes.back(), at, kind, hit, std::move(name));
        entities.push_back(entity);
        return entity;
    }

    hvn::SceneRef scene;
    std::vector<hvn::SharedPtr<hvn::SceneEntity>> entities;

private:
    bool m_pools = false;
    hvn::SceneManager m_scenes { hvn::SceneManager::Services {} };
    std::vector<hvn::SceneNode*> m_nodes;
};

} // namespace kiln_test
