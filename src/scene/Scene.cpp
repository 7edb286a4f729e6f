#include "scene/Scene.h"

#include "gl/GpuTexture.h"
#include "scene/MapSquareRequestQueue.h"
#include "scene/SceneEntity.h"
#include "scene/SceneManager.h"
#include "scene/SceneNode.h"
#include "scene/SceneNodePools.h"
#include "scene/SquareZoneTable.h"

#include <algorithm>

namespace hvn {

bool Scene::InViewFrustum(const BoundingBox& box) const
{
    return viewFrustumSet == 0 || Frustum::TestBox(viewFrustum, box);
}

namespace {

uint8_t g_storedDrawDistanceIndex = 1;

// Depth first below `node`: every owner releases what it rebuilds. Children are visited only
// where the node walks its children.
void ReleaseRebuiltBelow(SceneNode& node)
{
    if (!node.HasFlag(SceneNode::kWalkChildren))
        return;
    for (SceneNode* child : node.Children()) {
        if (child == nullptr)
            continue;
        if (child->owner != nullptr)
            child->owner->ReleaseRebuilt();
        ReleaseRebuiltBelow(*child);
    }
}

} // namespace

void Scene::RootRelease::operator()(SceneNode* node) const
{
    SceneNode::Release(node);
}

void Scene::StoreDrawDistanceIndex(uint8_t index)
{
    g_storedDrawDistanceIndex = index;
}

uint8_t Scene::StoredDrawDistanceIndex()
{
    return g_storedDrawDistanceIndex;
}

Scene::Scene(const SceneSetup& setup)
    : m_manager(setup.manager)
    , m_renderer(setup.renderer)
    , m_archiveStore(setup.archiveStore)
    , m_definitions(setup.definitions)
    , m_variables(setup.variables)
    , m_assetRequests(setup.assetRequests)
    , m_mapSource(setup.mapSource)
    , m_minSquareX(setup.minSquareX)
    , m_minSquareZ(setup.minSquareZ)
    , m_maxSquareX(setup.maxSquareX)
    , m_maxSquareZ(setup.maxSquareZ)
    , m_regionGrid(setup.regionGrid)
    , m_kind(setup.kind)
{
    // The root comes from the node pool: the scene holds the pool as long as it has a root.
    (void)SceneNodePools::Acquire();
    boxes[0] = BoundingBox::Empty();
    boxes[1] = BoundingBox::Empty();
    InstallFreshRoot();
    if (setup.renderStateFactory)
        m_renderState = setup.renderStateFactory(m_renderer);
    levelRecords.Resize(4);
    drawDistanceIndex = g_storedDrawDistanceIndex;
    m_lightingQueue = std::make_unique<MapSquareRequestQueue>(m_renderer, this);

    // The grid never changes size after this: row = square x - min x, cell = square z - min z.
    // Inverted bounds give no rows, and every lookup then answers the empty cell.
    m_spanX = m_maxSquareX - m_minSquareX;
    m_spanZ = m_maxSquareZ - m_minSquareZ;
    m_spanMax = std::max(m_spanX, m_spanZ);
    if (m_spanX >= 0 && m_spanZ >= 0) {
        m_rows.resize(size_t(m_spanX) + 1);
        for (std::vector<MapSquareCell>& row : m_rows)
            row.resize(size_t(m_spanZ) + 1);
    }
    m_tileFlagGrid = TileFlagGridView { &m_rows, m_minSquareX, m_maxSquareX, m_minSquareZ, m_maxSquareZ };
}

Scene::~Scene()
{
    lightingCache.Clear();
    environmentGpu[0].Reset();
    environmentGpu[1].Reset();
    retireList.clear();
    pointLights.Clear();
    currentEnvironment.Reset();
    targetEnvironment.Reset();
    lastRegionEnvironment.Reset();
    pickCandidates.Clear();
    m_regionGrid.Reset();
    focusedSquare.Reset();
    m_rows.clear();
    window.clear();
    // The filed render items hold the entities' models: they go before the hierarchy does.
    m_renderState.reset();
    // Squares and entities other holders keep alive leave the hierarchy with the root.
    m_root.reset();
    m_mapSource.Reset();
    // Waits for the lighting tasks still running before their queue goes.
    m_lightingQueue.reset();
    SceneNodePools::Release();
}

void Scene::InstallFreshRoot()
{
    // The fresh root is taken before the old one goes, so the two never share a pool slot.
    SceneNode* fresh = AllocateSceneNode(SceneNode::kDefaultChildCapacity);
    m_root.reset(fresh);
}

void Scene::ReleaseGLObjects()
{
    if (SceneNode* root = m_root.get()) {
        if (root->owner != nullptr)
            root->owner->ReleaseRebuilt();
        if (root->ChildCount() > 0)
            ReleaseRebuiltBelow(*root);
    }
    environmentGpu[0].Reset();
    environmentGpu[1].Reset();
    if (m_renderState)
        m_renderState->ReleaseGpuObjects();
    currentEnvironment.Reset();
    targetEnvironment.Reset();
    lastRegionEnvironment.Reset();
}

constinit const MapSquareCell Scene::s_noCell {};

void Scene::Empty()
{
    pickCandidates.Clear();
    // The items filed for the last views point at entities about to leave.
    if (m_renderState)
        m_renderState->Empty();

    SceneNode* root = m_root.get();
    for (std::vector<MapSquareCell>& row : m_rows) {
        for (MapSquareCell& cell : row) {
            ReleaseSquare(cell);
            cell.status = ArchiveStatus::NotFound;
        }
    }
    m_rows.clear();

    if (root != nullptr) {
        // Depth first through the whole hierarchy: entities other holders keep lose their links.
        root->ClearSubtree();
        root->ClearFlags(SceneNode::kHasChildren);
        root->SetFlags(SceneNode::kReparented);
    }
    InstallFreshRoot();

    environmentGpu[0].Reset();
    m_regionGrid.Reset();

    if (SceneEntity* square = focusedSquare.Get()) {
        square->Dispose();
        focusedSquare.Reset();
    }
    if (m_lightingQueue)
        m_lightingQueue->Empty();
    pointLights.Clear();
    if (m_renderState)
        m_renderState->DetachDrawableSet();
    // An emptied scene has nothing left to load.
    loader.reset();
}

SquareLightingCache& Scene::ActiveLightingCache()
{
    if (m_regionGrid || m_manager == nullptr)
        return lightingCache;
    return m_manager->lightingCache;
}

} // namespace hvn
