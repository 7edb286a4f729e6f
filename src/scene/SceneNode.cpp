#include "scene/SceneNode.h"

#include "core/Assertions.h"
#include "core/BucketPool.h"
#include "core/MatrixIdentity.h"
#include "scene/Scene.h"
#include "scene/SceneEntity.h"
#include "scene/SceneNodePools.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <emmintrin.h>
#include <xmmintrin.h>

namespace hvn {

SceneNode::~SceneNode()
{
    if (!ChildrenAreInline())
        delete[] m_children;
}

void SceneNode::Init(uint32_t childCapacity, BucketPool* flagPool)
{
    std::memset(worldMatrix.m, 0, sizeof worldMatrix.m);
    worldBox = BoundingBox::Empty();
    localBox = BoundingBox::Empty();
    worldOrientedBox = OrientedBox {};
    worldOrientedBox.axisX = {};
    worldOrientedBox.axisY = {};
    worldOrientedBox.axisZ = {};
    localPosition = {};
    rotation = Quaternion {};
    worldPosition = {};
    scale = { 1.0f, 1.0f, 1.0f };
    parent = nullptr;
    scaleMatrix = Matrix33 { { 0, 0, 0, 0, 0, 0, 0, 0, 0 } };
    rotationMatrix = scaleMatrix;
    // Zero axes until a scale or turn is set: a rebuild before then takes their product, as it
    // would for any other matrices that are not the identity.
    m_axesIdentity = false;
    owner = nullptr;
    sceneTag = 0;
    std::fill(std::begin(viewStamps), std::end(viewStamps), -1);
    mapViewStamp = -1;
    std::fill(std::begin(viewVisibility), std::end(viewVisibility), uint8_t(0));

    if (!ChildrenAreInline())
        delete[] m_children;
    m_children = m_inlineChildren;
    m_childCount = 0;
    m_childCapacity = kInlineChildren;
    std::fill(std::begin(m_inlineChildren), std::end(m_inlineChildren), nullptr);
    if (childCapacity > kInlineChildren) {
        // A creator that knows it will hang many children takes their room at once.
        m_children = new SceneNode*[childCapacity] {};
        m_childCapacity = childCapacity;
    }

    flags = &m_ownFlag;
    // Only a real bucket is taken: once the pool is used up a node keeps its flags in its own
    // byte rather than in a one-byte heap block.
    if (flagPool != nullptr && flagPool->usedCount < flagPool->bucketCount) {
        BucketAllocation bucket = flagPool->Acquire();
        if (bucket.kind == BucketKind::Bucket)
            flags = static_cast<uint8_t*>(bucket.pointer);
        else if (bucket.pointer != nullptr)
            flagPool->Release(bucket.pointer);
    }
    *flags = childCapacity > 0 ? uint8_t(kInitialFlags | kWalkChildren) : kInitialFlags;
}

void SceneNode::Append(SceneNode* child)
{
    if (m_childCount == m_childCapacity) {
        // Twice the current count (one slot from none); the inline slots are never freed.
        const uint32_t grown = m_childCount == 0 ? 1 : m_childCount * 2;
        auto** buffer = new SceneNode*[grown] {};
        std::copy(m_children, m_children + m_childCount, buffer);
        if (!ChildrenAreInline())
            delete[] m_children;
        m_children = buffer;
        m_childCapacity = grown;
    }
    m_children[m_childCount++] = child;
}

void SceneNode::AddChild(SceneNode& child)
{
    child.parent = this;
    child.MarkSubtree(kReparented);
    Append(&child);
    SetFlags(kHasChildren);
    SetFlags(kReparented);
    for (SceneNode* c : Children())
        c->MarkSubtree(kReparented);
}

void SceneNode::RemoveChild(SceneNode& child)
{
    for (uint32_t i = 0; i < m_childCount; ++i) {
        if (m_children[i] != &child)
            continue;
        m_children[i] = m_children[m_childCount - 1];
        m_children[--m_childCount] = nullptr;
        child.SetFlags(kReparented);
        break;
    }
    if (m_childCount == 0)
        ClearFlags(kHasChildren);
    child.parent = nullptr;
    child.MarkSubtree(kReparented);
}

void SceneNode::Detach()
{
    if (parent != nullptr)
        parent->RemoveChild(*this);
    MarkSubtree(kReparented);
}

void SceneNode::DetachAllChildren()
{
    for (SceneNode* child : Children()) {
        child->parent = nullptr;
        child->MarkSubtree(kReparented);
    }
    std::fill(m_children, m_children + m_childCount, nullptr);
    m_childCount = 0;
    ClearFlags(kHasChildren);
}

void SceneNode::ClearSubtree()
{
    for (SceneNode* child : Children())
        child->ClearSubtree();
    std::fill(m_children, m_children + m_childCount, nullptr);
    m_childCount = 0;
    parent = nullptr;
    SetFlags(kReparented);
}

void SceneNode::MarkSubtree(uint8_t bits)
{
    SetFlags(bits);
    for (SceneNode* child : Children())
        child->MarkSubtree(bits);
}

void SceneNode::SetViewStamp(int32_t stamp)
{
    mapViewStamp = stamp;
    for (SceneNode* child : Children())
        child->SetViewStamp(stamp);
}

void SceneNode::Translate(const Vector3f& offset)
{
    localPosition = localPosition + offset;
    MarkSubtree(kMoved);
}

void SceneNode::SetLocalPosition(const Vector3f& position)
{
    localPosition = position;
    MarkSubtree(kMoved);
}

void SceneNode::SetLocalHeight(float y)
{
    localPosition.y = y;
    MarkSubtree(kMoved);
}

void SceneNode::SetRotation(const Quaternion& q)
{
    rotation = q;
    SetFlags(kTurned);
}

void SceneNode::SetScale(const Vector3f& s)
{
    scale = s;
    SetFlags(kTurned);
}

namespace {

// Row `row` of a times b, as Vector3f::MulMatrix3 sums it, here where the compiler keeps the
// nine products of a rebuilt node in registers instead of calling out for each row.
void StoreRowTimesMatrix(float* out, const Matrix33& a, int row, const Matrix33& b)
{
    const float x = a.At(row, 0), y = a.At(row, 1), z = a.At(row, 2);
    out[0] = x * b.At(0, 0) + y * b.At(1, 0) + z * b.At(2, 0);
    out[1] = x * b.At(0, 1) + y * b.At(1, 1) + z * b.At(2, 1);
    out[2] = x * b.At(0, 2) + y * b.At(1, 2) + z * b.At(2, 2);
    out[3] = 0.0f;
}

// The unturned quaternion, bit for bit: QuaternionToMatrix3 makes the identity of it exactly,
// and most nodes (every node new under its parent) never turn.
bool IsUnturned(const Quaternion& q)
{
    static constexpr Quaternion kUnturned {};
    return std::memcmp(&q, &kUnturned, sizeof q) == 0;
}

// Unturned (as above) and at a unit scale, bit for bit (no other value compares equal to 1): the
// quaternion's four values and the scale's three against those of a node never turned nor
// scaled, in one comparison of the seven.
bool IsUnturnedAndUnscaled(const Quaternion& q, const Vector3f& scale)
{
    static_assert(sizeof q == 16 && sizeof scale == 12);
    constexpr int32_t kOne = 0x3F800000;
    const __m128i turn = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&q));
    int64_t xy = 0;
    int32_t z = 0;
    std::memcpy(&xy, &scale.x, sizeof xy);
    std::memcpy(&z, &scale.z, sizeof z);
    const __m128i sizes = _mm_unpacklo_epi64(_mm_cvtsi64_si128(xy), _mm_cvtsi32_si128(z));
    const __m128i sameTurn = _mm_cmpeq_epi32(turn, _mm_setr_epi32(0, 0, 0, kOne));
    const __m128i sameSize = _mm_cmpeq_epi32(sizes, _mm_setr_epi32(kOne, kOne, kOne, 0));
    return _mm_movemask_epi8(_mm_and_si128(sameTurn, sameSize)) == 0xFFFF;
}

} // namespace

const Matrix44& SceneNode::RebuildWorldMatrix()
{
    if (HasFlag(kRotationScaleDirty)) {
        // Known here without comparing the matrices; a turn whose matrix still comes out as the
        // identity takes the product below, which is then the identity exactly. Axes that are the
        // identity are not read, so they are built only for a node scaled or turned.
        m_axesIdentity = IsUnturnedAndUnscaled(rotation, scale);
        if (!m_axesIdentity) {
            scaleMatrix = Matrix33 { { scale.x, 0, 0, 0, scale.y, 0, 0, 0, scale.z } };
            rotationMatrix = IsUnturned(rotation) ? Matrix33 {} : QuaternionToMatrix3(rotation);
        }
        ClearFlags(kRotationScaleDirty);
    }
    const Matrix44* parentWorld = parent != nullptr ? &parent->UpdateWorldMatrix() : nullptr;
    // Under a parent that stands at the origin unturned (a scene root, mostly) the product is
    // the local matrix itself.
    const bool parentIdentity = parentWorld == nullptr || IsIdentityMatrix(*parentWorld);
    if (m_axesIdentity && parentIdentity) {
        // Neither scaled nor turned (most nodes): the identity moved to the local position,
        // written in place a whole row at a time. The rows are read whole right after (a child's
        // rebuild asks whether this is the identity, a caller copies the matrix), and a row
        // written a value at a time would make that read wait for the values to land.
        _mm_store_ps(worldMatrix.m, _mm_setr_ps(1.0f, 0.0f, 0.0f, 0.0f));
        _mm_store_ps(worldMatrix.m + 4, _mm_setr_ps(0.0f, 1.0f, 0.0f, 0.0f));
        _mm_store_ps(worldMatrix.m + 8, _mm_setr_ps(0.0f, 0.0f, 1.0f, 0.0f));
        _mm_store_ps(worldMatrix.m + 12, _mm_setr_ps(localPosition.x, localPosition.y, localPosition.z, 1.0f));
        ClearFlags(kMatrixDirty);
        return worldMatrix;
    }
    return ComposeWorldMatrix(parentWorld, parentIdentity);
}

// Out of line, so that the common case above keeps no room for a local matrix nor the registers
// the product needs.
[[gnu::noinline]] const Matrix44& SceneNode::ComposeWorldMatrix(const Matrix44* parentWorld, bool parentIdentity)
{
    // The default is the identity, which is also the product below for a node neither scaled
    // nor turned: its axes are then taken as they are.
    Matrix44 local;
    if (!m_axesIdentity) {
        // Scale applies before rotation: row i of the scale matrix times the rotation.
        for (int row = 0; row < 3; ++row)
            StoreRowTimesMatrix(local.m + 4 * row, scaleMatrix, row, rotationMatrix);
    }
    local.m[12] = localPosition.x;
    local.m[13] = localPosition.y;
    local.m[14] = localPosition.z;
    local.m[15] = 1.0f;
    if (!parentIdentity)
        Matrix44::Multiply(worldMatrix, local, *parentWorld);
    else
        worldMatrix = local;
    ClearFlags(kMatrixDirty);
    return worldMatrix;
}

Vector3f SceneNode::RebuildWorldPosition()
{
    worldPosition = parent != nullptr ? parent->GetWorldPosition() + localPosition : localPosition;
    ClearFlags(kWorldPositionDirty);
    SetFlags(kMatrixDirty);
    return worldPosition;
}

void SceneNode::SetLocalBounds(const BoundingBox& box)
{
    localBox = box;
    SetFlags(kHasBounds | kBoundsDirty);
    for (SceneNode* child : Children())
        child->MarkSubtree(kBoundsDirty);
}

void SceneNode::UpdateWorldBounds()
{
    if (HasFlag(kHasBounds)) {
        const Matrix44& world = UpdateWorldMatrix();
        worldBox = localBox;
        BoundingBox::Transform(worldBox, world);
        BoundingBox::ToOrientedBox(localBox, worldOrientedBox);
        OrientedBox::Transform(worldOrientedBox, world);
    }
    ClearFlags(kBoundsDirty);
}

const BoundingBox& SceneNode::GetWorldBounds()
{
    if (HasFlag(kBoundsDirty))
        UpdateWorldBounds();
    return worldBox;
}

namespace {

bool Overlaps(const BoundingBox& a, const BoundingBox& b)
{
    // Apart only when one's min lies strictly beyond the other's max: touching faces overlap.
    return !(a.min.x > b.max.x || b.min.x > a.max.x || a.min.y > b.max.y || b.min.y > a.max.y
             || a.min.z > b.max.z || b.min.z > a.max.z);
}

} // namespace

bool SceneNode::AnyIntersects(const BoundingBox& box)
{
    if (owner != nullptr && owner->AcceptsBoxQuery(box)) {
        if (HasFlag(kBoundsDirty))
            UpdateWorldBounds();
        if (HasFlag(kHasBounds) && Overlaps(worldBox, box))
            return true;
    }
    for (SceneNode* child : Children()) {
        if (child->AnyIntersects(box))
            return true;
    }
    return false;
}

void SceneNode::MergeChildren(bool recursive)
{
    for (SceneNode* child : Children()) {
        if (recursive && child->HasFlag(kHasChildren))
            child->MergeChildren(true);
        if (child->HasFlag(kHasBounds)) {
            const Vector3f at = child->localPosition;
            BoundingBox::AddPoint(localBox, child->localBox.min.Xyz() + at);
            BoundingBox::AddPoint(localBox, child->localBox.max.Xyz() + at);
        }
    }
    SetFlags(kReparented);
    for (SceneNode* child : Children())
        child->MarkSubtree(kReparented);
}

void SceneNode::MergeChildBounds(bool recursive)
{
    if (!HasFlag(kHasChildren))
        return;
    MergeChildren(recursive);
}

void SceneNode::AccumulateLoadProgress(float& weightSum, float& progressSum)
{
    for (SceneNode* child : Children())
        child->AccumulateLoadProgress(weightSum, progressSum);
    if (owner == nullptr)
        return;
    const float weight = owner->GetLoadWeight();
    if (weight > 0.0f) {
        weightSum += weight;
        progressSum += owner->GetLoadProgress() * weight;
    }
}

void SceneNode::UpdateSubtree(Scene& scene, int32_t tick)
{
    if (owner != nullptr)
        owner->Update(scene.GetRenderer(), tick, UpdateWorldMatrix());
    if (!HasFlag(kWalkChildren))
        return;
    for (SceneNode* child : Children())
        if (child != nullptr)
            child->UpdateSubtree(scene, tick);
}

void SceneNode::ClearFrameMarks()
{
    if (owner != nullptr)
        owner->SetFrameMark(false);
    for (SceneNode* child : Children())
        child->ClearFrameMarks();
}

void SceneNode::VisitAttached(SceneView* view, int32_t tag, SceneNode* node)
{
    if (node == nullptr || node->sceneTag != tag)
        return;
    if (node->owner != nullptr) {
        node->UpdateWorldMatrix();
        node->owner->SubmitScreenBounds(view, *node);
    }
    if (node->HasFlag(kWalkChildren)) {
        for (SceneNode* child : node->Children())
            VisitAttached(view, tag, child);
    }
}

SceneNode* AllocateSceneNode(uint32_t childCapacity)
{
    void* block = nullptr;
    if (BucketPool* pool = SceneNodePools::NodePool()) {
        // A full pool hands out a heap block it keeps track of itself.
        block = pool->Acquire().pointer;
    }
    const bool pooled = block != nullptr;
    if (block == nullptr)
        block = ::operator new(sizeof(SceneNode), std::align_val_t(alignof(SceneNode)));
    auto* node = new (block) SceneNode();
    node->Init(childCapacity, SceneNodePools::FlagPool());
    // The pools stay while the node holds storage of theirs.
    if (pooled || !node->UsesOwnFlagByte())
        SceneNodePools::NodeTaken();
    return node;
}

void SceneNode::Release(SceneNode* node)
{
    if (node == nullptr)
        return;
    node->Detach();
    node->DetachAllChildren();
    bool pooled = false;
    if (!node->UsesOwnFlagByte()) {
        BucketPool* flagPool = SceneNodePools::FlagPool();
        const bool returned = flagPool != nullptr && flagPool->Release(node->flags);
        KILN_VERIFY(returned);
        node->flags = &node->m_ownFlag;
        pooled = true;
    }
    node->~SceneNode();
    BucketPool* pool = SceneNodePools::NodePool();
    if (pool != nullptr && pool->Release(node))
        pooled = true;
    else
        ::operator delete(static_cast<void*>(node), std::align_val_t(alignof(SceneNode)));
    // Last: the pools may end here when nobody holds them any more.
    if (pooled)
        SceneNodePools::NodeReturned();
}

} // namespace hvn
