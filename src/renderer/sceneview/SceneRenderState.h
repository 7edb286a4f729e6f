#pragma once

#include "core/CameraMatrices.h"
#include "core/Frustum.h"
#include "core/Matrix44.h"
#include "core/Vector3f.h"
#include "renderer/items/ModelSubmission.h"
#include "renderer/passes/DrawableSet.h"
#include "renderer/particles/ParticleSubmission.h"
#include "renderer/passes/RenderItemLists.h"
#include "renderer/passes/SceneRenderer.h"
#include "renderer/sceneview/SceneWalk.h"
#include "renderer/shadows/PointLightCollection.h"
#include "renderer/shadows/PointLightShadows.h"
#include "renderer/shadows/SunShadowCascades.h"
#include "renderer/water/WaterViews.h"
#include "scene/SceneRenderStateBase.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <vector>

namespace hvn {

class Renderer;
class SceneEntity;
class SceneNode;
struct OrientedBox;
struct RenderSubmission;

// One drawn instance an entity files outside the node hierarchy: the entity asked to submit
// itself, the value handed back to it then, and the instance's transform.
struct SceneInstanceRecord {
    SceneEntity* entity { nullptr };
    uint64_t value { 0 };
    Matrix44 transform;
};

// The render-item lists of a scene's views, filled from the scene-node hierarchy and from
// instance records. Each view keeps one stamp per node; a node whose stamp for the view is not
// the frame's was culled, and so was everything below it. Main thread, one view at a time.
class SceneRenderItemLists : public RenderItemLists {
public:
    SceneRenderItemLists(Renderer* renderer, std::span<const PassDescriptor> passes);
    virtual ~SceneRenderItemLists() = default;
    SceneRenderItemLists(const SceneRenderItemLists&) = delete;
    SceneRenderItemLists& operator=(const SceneRenderItemLists&) = delete;

    // Collects the node when it carries the frame's stamp for the view; nothing for a null node.
    virtual void VisitNode(int32_t frameStamp, RenderSubmission& submission, SceneNode* node, uint32_t viewIndex);
    // Asks the node's owner (when it has one) to submit itself with the node's world matrix up to
    // date, then visits the children in order.
    void CollectNode(int32_t frameStamp, RenderSubmission& submission, SceneNode& node, uint32_t viewIndex);
    // Asks each record's entity to submit itself with the record's value.
    virtual void SubmitInstances(std::span<const SceneInstanceRecord> records, RenderSubmission& submission);

    [[nodiscard]] Renderer* GetRenderer() const { return m_renderer; }

private:
    Renderer* m_renderer;
};

class SceneRenderState;

// A scene renderer of the scene view: its collection files, after the registered submitters, the
// entities of the nodes the view's walk stamped (the context's walk stamp and index), through
// the scene's own render-item list. The context handed to the view run is the SceneRenderState;
// the scene root is the root SceneNode (null: nothing more is filed). Main thread only.
class SceneViewRenderer final : public SceneRenderer {
public:
    SceneViewRenderer(Renderer* renderer, SceneRenderItemLists& lists, size_t submitterReserve, size_t groupReserve);

protected:
    void AfterCollect(void* context, const hvn::RenderView& view, void* sceneRoot,
                      const ShaderEffectSet& effects) override;

private:
    SceneRenderItemLists& m_sceneLists;
    // The draw sources of the particle batches filed in the last collection; the lists were
    // emptied before the next, so no item still points at one when they go.
    std::deque<ParticleBatchDrawSource> m_particleSources;
};

// What one view of a scene is rendered with: the two render-item lists the scene's entities
// fill each frame (the main passes 0, 2, 6 and 7, and the passes 3, 9, 4, 5 and 8), two arrays
// of instance records and the transforms and culling volumes of the views. Each scene owns one.
// Main thread only.
class SceneRenderState final : public SceneRenderStateBase {
public:
    static constexpr size_t kInstanceCapacity = 2048;
    static constexpr size_t kViewBlocks = 3;
    static constexpr size_t kFrustaPerView = 5;
    static constexpr size_t kMatricesPerView = 4;

    // (pass, items reserved per bucket, sort mode of buckets 0, 1, 4 and 5).
    static constexpr std::array<PassDescriptor, 4> kFirstListPasses {{
        {0, 768, 0}, {2, 768, 2}, {6, 256, 2}, {7, 16, 2},
    }};
    static constexpr std::array<PassDescriptor, 5> kSecondListPasses {{
        {3, 1024, 0}, {9, 256, 0}, {4, 1024, 2}, {5, 384, 2}, {8, 256, 5},
    }};

    // The transforms and culling volumes of one view, written by the view renders.
    struct ViewBlock {
        CameraMatrices transforms;
        std::array<Frustum, kFrustaPerView> frusta;
        std::array<Matrix44, kMatricesPerView> matrices;
    };

    explicit SceneRenderState(Renderer* renderer, size_t instanceCapacity = kInstanceCapacity);
    SceneRenderState(const SceneRenderState&) = delete;
    SceneRenderState& operator=(const SceneRenderState&) = delete;

    // Releases every filed item and forgets the instance records (the scenes' reset); the room
    // made at construction stays.
    void Empty() override;
    // Takes the drawable set out of both renderers' sets and out of the renderer's registry; the
    // state keeps its reference until it goes.
    void DetachDrawableSet() override;
    // The drawable set forgets its models.
    void ReleaseGpuObjects() override;

    // The factory scenes are given: each scene's state is built for the scene's renderer.
    [[nodiscard]] static SceneRenderStateFactory Factory();

    // Tests the box against the frustum's six planes, writes the answer (0 outside, 1 inside, 2
    // intersecting) into results[index] and answers whether it is not 0.
    static bool TestBoxInFrustum(std::span<uint8_t> results, const Frustum& frustum, size_t index,
                                 const OrientedBox& box);

    // The point {x, y, z} (w 1) through `projection`: behind the camera (clip w below 0) x and y
    // stay and z becomes 1 (keepSign) or -1; otherwise x and y become the clip x / w and
    // -(clip y / w), and z the point's view-space depth through `view`, negated unless keepSign.
    static void ProjectToScreen(Vector3f& point, const Matrix44& view, const Matrix44& projection, bool keepSign);

    [[nodiscard]] Renderer* GetRenderer() const { return m_renderer; }

    // The renderer's drawable set of id -1, registered with both renderers at construction so
    // that every view collects its models (none without a renderer). Declared before the
    // renderers, so they go first.
    std::shared_ptr<DrawableSet> drawableSet;
    // Shared references held for the state's views, released when the state goes; room for four
    // from the start (no view fills it yet).
    std::vector<std::shared_ptr<void>> workList;
    std::vector<SceneInstanceRecord> instancesA;
    std::vector<SceneInstanceRecord> instancesB;
    SceneRenderItemLists firstLists;
    SceneRenderItemLists secondLists;
    std::array<ViewBlock, kViewBlocks> views;

    // The records of the last walks of the main view and of the secondary views.
    std::vector<SceneDrawRecord> mainDrawables;
    std::vector<SceneDrawRecord> secondDrawables;
    // The main view's visibility test: TestBoxInFrustum of the node's world oriented box, its
    // answer kept as the node's visibility byte for the view.
    SceneVisibilityTest mainVisibility;
    // The shadow, reflection and caustics views draw through the first list, the depth pre-pass
    // and main views through the second.
    SceneViewRenderer secondaryRenderer;
    SceneViewRenderer mainRenderer;
    // The stamp and view index of the walk whose nodes the next collection files.
    int32_t walkStamp = 0;
    int32_t walkIndex = 1;
    // How the collected entities' models are filed.
    ModelSubmitSettings submitSettings;
    // The sun's cascades between renders: its direction, the cascade counters and the cache.
    SunShadowState sunShadows;
    // The water reflection plane and the reflected and caustics cameras between renders.
    WaterViewState water;
    // The lights chosen to cast point-light shadows in the next render, with their sort keys;
    // the point-light shadow views rank and draw them.
    std::vector<PointLightShadowListEntry> pointLightShadowList;
    // The casters behind the list's entries, kept while their lights live.
    PointLightCasterTable pointLightCasters;
    // Where candidates measure their distance from; (0, 0, 0): from the camera.
    Vector3f pointLightReference;
    // What the last collection did.
    PointLightCollectionCounts pointLights;

private:
    Renderer* m_renderer;
};

// Files a secondary view's walk (a shadow cascade, a reflection) for the collection while it
// draws, and hands the collection back to the walk it replaced when it goes: the main view
// collects again after the secondary views have drawn, and would otherwise file only what the
// last of them saw. Main thread.
class SecondaryWalkScope {
public:
    SecondaryWalkScope(SceneRenderState& state, int32_t stamp, int32_t index)
        : m_state(state)
        , m_stamp(state.walkStamp)
        , m_index(state.walkIndex)
    {
        state.walkStamp = stamp;
        state.walkIndex = index;
    }
    ~SecondaryWalkScope()
    {
        m_state.walkStamp = m_stamp;
        m_state.walkIndex = m_index;
    }
    SecondaryWalkScope(const SecondaryWalkScope&) = delete;
    SecondaryWalkScope& operator=(const SecondaryWalkScope&) = delete;

private:
    SceneRenderState& m_state;
    int32_t m_stamp;
    int32_t m_index;
};

} // namespace hvn
