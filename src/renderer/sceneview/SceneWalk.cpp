#include "renderer/sceneview/SceneWalk.h"

#include "core/Assertions.h"
#include "core/BoundingBox.h"
#include "core/OrientedBox.h"
#include "scene/SceneEntity.h"
#include "scene/SceneNode.h"
#include "scene/ViewWalkQuery.h"

#include <limits>
#include <xmmintrin.h>

namespace hvn {

namespace {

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
    // One transformed vector per SIMD register (lanes x, y, z, w), each lane summed in the same
    // order as a row-by-row product would sum it, so the answer is the scalar one.
    const float* m = viewProjection.m;
    const __m128 row0 = _mm_loadu_ps(m);
    const __m128 row1 = _mm_loadu_ps(m + 4);
    const __m128 row2 = _mm_loadu_ps(m + 8);
    const __m128 row3 = _mm_loadu_ps(m + 12);
    auto transform = [&](float x, float y, float z, float w) {
        const __m128 sum = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(x), row0), _mm_mul_ps(_mm_set1_ps(y), row1));
        return _mm_add_ps(_mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(z), row2)), _mm_mul_ps(_mm_set1_ps(w), row3));
    };
    const Vector3f* axes[3] = {&box.axisX, &box.axisY, &box.axisZ};
    const float extents[3] = {box.halfExtents.x, box.halfExtents.y, box.halfExtents.z};
    __m128 sum = _mm_setzero_ps();
    for (int i = 0; i < 3; ++i)
        sum = _mm_add_ps(sum, transform(axes[i]->x * extents[i], axes[i]->y * extents[i], axes[i]->z * extents[i],
                                        0.0f));
    alignas(16) float sums[4];
    alignas(16) float centre[4];
    _mm_store_ps(sums, sum);
    _mm_store_ps(centre, transform(box.centre.x, box.centre.y, box.centre.z, 1.0f));
    return (sums[0] * sums[0] + sums[1] * sums[1] + sums[2] * sums[2]) / (centre[3] * centre[3]);
}

bool SceneWalk::OwnerAccepts(const SceneNode& node) const
{
    if (node.owner == nullptr)
        return false;
    const ViewWalkQuery query {m_frameStamp, &m_frustum, m_viewIndex, m_sourceIndex};
    return node.owner->AcceptsViewWalk(query);
}

const SceneDrawRecord& SceneWalk::DefaultRecord()
{
    static const SceneDrawRecord kDefault {nullptr, nullptr, SceneDrawRecordData::Default()};
    return kDefault;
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

bool SceneWalk::AcceptLeaf(SceneNode& node, SceneDrawRecordData& data) const
{
    if (!m_test(std::span<uint8_t>(node.viewVisibility), data, m_frustum, m_viewIndex, node.worldBox,
                node.worldOrientedBox))
        return false;
    float sizeSquared = std::numeric_limits<float>::max();
    if (node.HasFlag(SceneNode::kTestOrientedBox)) {
        const Frustum& projecting = m_reference ? *m_reference : m_frustum;
        sizeSquared = ProjectedSizeSquared(node.worldOrientedBox, projecting.viewProjection);
    }
    const float minimum = MinimumProjectedSize(m_viewIndex);
    if (sizeSquared < minimum * minimum)
        return false;
    Stamp(node);
    // The test may have let the owner go; the stamp stays, the record does not.
    return node.owner != nullptr;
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
        // A record carries a frustum, and copying one per drawable was a large part of a walk's
        // time: while the list has room, the record is made in place and the test fills its data
        // there. A full list grows only when a record is appended, as it always has.
        if (m_records.size() < m_records.capacity()) {
            m_records.push_back(DefaultRecord());
            if (!AcceptLeaf(node, m_records.back().data)) {
                m_records.pop_back();
                return;
            }
            SceneDrawRecord& record = m_records.back();
            record.owner = node.owner;
            record.worldMatrix = &node.UpdateWorldMatrix();
            return;
        }
        SceneDrawRecordData data = DefaultRecord().data;
        if (AcceptLeaf(node, data))
            Append(node.owner, node.UpdateWorldMatrix(), data);
        return;
    }

    Stamp(node);
    if (OwnerAccepts(node))
        Append(node.owner, node.UpdateWorldMatrix(), SceneDrawRecordData::Default());
    VisitChildrenPrefetched(node.Children(), [this](SceneNode& child) { Enter(child); });
}

} // namespace hvn
