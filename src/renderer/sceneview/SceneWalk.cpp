#include "renderer/sceneview/SceneWalk.h"

#include "core/Assertions.h"
#include "core/BoundingBox.h"
#include "core/OrientedBox.h"
#include "scene/SceneEntity.h"
#include "scene/SceneNode.h"
#include "scene/ViewWalkQuery.h"

#include <limits>

namespace hvn {

namespace {

struct Clip {
    float x, y, z, w;
};

Clip Transform(const Matrix44& matrix, float x, float y, float z, float w)
{
    const float* m = matrix.m;
    return {
        x * m[0] + y * m[4] + z * m[8] + w * m[12],
        x * m[1] + y * m[5] + z * m[9] + w * m[13],
        x * m[2] + y * m[6] + z * m[10] + w * m[14],
        x * m[3] + y * m[7] + z * m[11] + w * m[15],
    };
}

bool ValidIndex(int32_t index)
{
    return index >= 0 && uint32_t(index) < SceneNode::kViewCount;
}

} // namespace

SceneDrawRecordData SceneDrawRecordData::Default()
{
    SceneDrawRecordData data;
    Frustum::Reset(data.frustum);
    return data;
}

SceneWalk::SceneWalk(std::vector<SceneDrawRecord>& records, int32_t frameStamp, const Frustum& frustum,
                     int32_t viewIndex, int32_t sourceIndex, const SceneVisibilityTest& test, const Frustum* reference)
    : m_records(records)
    , m_frameStamp(frameStamp)
    , m_frustum(frustum)
    , m_viewIndex(viewIndex)
    , m_sourceIndex(sourceIndex)
    , m_test(test)
    , m_reference(reference)
{
}

float SceneWalk::MinimumProjectedSize(int32_t viewIndex)
{
    if (viewIndex < 0 || size_t(viewIndex) >= kMinimumProjectedSize.size())
        return 0.0f;
    return kMinimumProjectedSize[size_t(viewIndex)];
}

float SceneWalk::ProjectedSizeSquared(const OrientedBox& box, const Matrix44& viewProjection)
{
    const Vector3f* axes[3] = {&box.axisX, &box.axisY, &box.axisZ};
    const float extents[3] = {box.halfExtents.x, box.halfExtents.y, box.halfExtents.z};
    float sumX = 0.0f;
    float sumY = 0.0f;
    float sumZ = 0.0f;
    for (int i = 0; i < 3; ++i) {
        const Clip axis = Transform(viewProjection, axes[i]->x * extents[i], axes[i]->y * extents[i],
                                    axes[i]->z * extents[i], 0.0f);
        sumX += axis.x;
        sumY += axis.y;
        sumZ += axis.z;
    }
    const Clip centre = Transform(viewProjection, box.centre.x, box.centre.y, box.centre.z, 1.0f);
    return (sumX * sumX + sumY * sumY + sumZ * sumZ) / (centre.w * centre.w);
}

bool SceneWalk::OwnerAccepts(const SceneNode& node) const
{
    if (node.owner == nullptr)
        return false;
    const ViewWalkQuery query {m_frameStamp, &m_frustum, m_viewIndex, m_sourceIndex};
    return node.owner->AcceptsViewWalk(query);
}

void SceneWalk::Append(SceneEntity* owner, const Matrix44& worldMatrix, const SceneDrawRecordData& data) const
{
    // Doubling from one record keeps the walks of small views cheap and of big ones amortised.
    if (m_records.size() == m_records.capacity())
        m_records.reserve(m_records.empty() ? 1 : m_records.capacity() * 2);
    m_records.push_back({owner, &worldMatrix, data});
}

void SceneWalk::Stamp(SceneNode& node) const
{
    // The node keeps stamps for the scene view's own indices only; other indices leave none.
    if (ValidIndex(m_viewIndex))
        node.viewStamps[m_viewIndex] = m_frameStamp;
}

void SceneWalk::Enter(SceneNode& node) const
{
    const bool hasChildren = node.HasFlag(SceneNode::kHasChildren);
    if (!hasChildren && !OwnerAccepts(node))
        return;
    if (m_viewIndex != m_sourceIndex
        && !(ValidIndex(m_sourceIndex) && node.viewStamps[m_sourceIndex] == m_frameStamp))
        return;
    Visit(node);
}

void SceneWalk::Visit(SceneNode& node) const
{
    if (node.HasFlag(SceneNode::kBoundsDirty))
        node.UpdateWorldBounds();

    const bool groupPath = !node.HasFlag(SceneNode::kHasBounds)
        || (node.HasFlag(SceneNode::kHasChildren) && node.HasFlag(SceneNode::kWalkChildren));
    if (node.HasFlag(SceneNode::kHasBounds) && !Frustum::TestBox(m_frustum, node.worldBox))
        return;

    if (!groupPath) {
        if (!OwnerAccepts(node))
            return;
        KILN_VERIFY(m_test);
        SceneDrawRecordData data = SceneDrawRecordData::Default();
        if (!m_test(std::span<uint8_t>(node.viewVisibility), data, m_frustum, m_viewIndex, node.worldBox,
                    node.worldOrientedBox))
            return;
        float sizeSquared = std::numeric_limits<float>::max();
        if (node.HasFlag(SceneNode::kTestOrientedBox)) {
            const Frustum& projecting = m_reference ? *m_reference : m_frustum;
            sizeSquared = ProjectedSizeSquared(node.worldOrientedBox, projecting.viewProjection);
        }
        const float minimum = MinimumProjectedSize(m_viewIndex);
        if (sizeSquared < minimum * minimum)
            return;
        Stamp(node);
        // The test may have let the owner go; the stamp stays, the record does not.
        if (node.owner != nullptr)
            Append(node.owner, node.UpdateWorldMatrix(), data);
        return;
    }

    Stamp(node);
    if (OwnerAccepts(node))
        Append(node.owner, node.UpdateWorldMatrix(), SceneDrawRecordData::Default());
    for (SceneNode* child : node.Children())
        Enter(*child);
}

} // namespace hvn
