#pragma once

#include "core/BoundingBox.h"
#include "core/Matrix33.h"
#include "core/Matrix44.h"
#include "core/OrientedBox.h"
#include "core/Quaternion.h"
#include "core/Vector3f.h"

#include <cstdint>
#include <span>

namespace hvn {

class BucketPool;
class Scene;
class SceneEntity;
class SceneView;

// The transform node of the 3D world. Every scene entity owns one and each scene has a root
// under which the nodes of everything in it hang. A node carries a local transform (position,
// rotation quaternion, scale), a lazily computed world matrix, a cached world position, a local
// box with lazily computed world boxes, a parent, its children and the entity that owns it.
//
// Nothing is recomputed eagerly: a writer ors dirty bits into the node and its whole subtree,
// and each reader recomputes on demand and clears only its own bit. The renderer's view walk
// and the scene's update walk read the public fields directly.
//
// A parent holds plain pointers to its children and a child one to its parent; neither owns
// the other, and the owner entity releases its node. Nodes come from the scene node pool
// (AllocateSceneNode) and their flag bytes from the flag pool (SceneNodePools).
//
// Main thread only.
class SceneNode {
public:
    // Flag bits.
    static constexpr uint8_t kBoundsDirty = 0x01;        // world boxes must be recomputed
    static constexpr uint8_t kWorldPositionDirty = 0x02; // cached world position must be recomputed
    static constexpr uint8_t kMatrixDirty = 0x04;        // world matrix must be recomputed
    static constexpr uint8_t kHasBounds = 0x08;          // the local box is set; others take no part in bounds
    static constexpr uint8_t kHasChildren = 0x10;        // set by AddChild, cleared when removal empties the list
    static constexpr uint8_t kWalkChildren = 0x20;       // update and view walks descend only when set
    static constexpr uint8_t kRotationScaleDirty = 0x40; // scale and rotation matrices must be rebuilt
    static constexpr uint8_t kTestOrientedBox = 0x80;    // the view walk tests the world oriented box
    // Dirty groups: a move, a change of place in the hierarchy, a turn.
    static constexpr uint8_t kMoved = kBoundsDirty | kWorldPositionDirty | kMatrixDirty;
    static constexpr uint8_t kReparented = kMoved | kRotationScaleDirty;
    static constexpr uint8_t kTurned = kBoundsDirty | kMatrixDirty | kRotationScaleDirty;
    // The flag byte of a fresh node: everything dirty, oriented-box test on.
    static constexpr uint8_t kInitialFlags = kTestOrientedBox | kReparented;

    static constexpr uint32_t kInlineChildren = 8;
    // The walks' view indices, 0 to 9: 9 is the view the squares' probe faces are captured in.
    static constexpr uint32_t kViewCount = 10;
    // The view slot after the walks': the map view stamps the subtrees of the squares it
    // draws there without disturbing the stamps of the walks.
    static constexpr uint32_t kMapViewSlot = kViewCount;
    // The child capacity AllocateSceneNode gives.
    static constexpr uint32_t kDefaultChildCapacity = 8;

    SceneNode() = default;
    ~SceneNode();
    SceneNode(const SceneNode&) = delete;
    SceneNode& operator=(const SceneNode&) = delete;

    // Fills every field with its initial value. The child list starts on its inline slots; a
    // capacity above them takes a heap buffer of that many at once. The flag byte comes from
    // flagPool unless it has no bucket left (or there is no pool): the node then keeps its
    // flags in its own byte, and works the same. WalkChildren is set when childCapacity > 0.
    void Init(uint32_t childCapacity, BucketPool* flagPool);

    [[nodiscard]] uint8_t Flags() const { return *flags; }
    [[nodiscard]] bool HasFlag(uint8_t bit) const { return (*flags & bit) != 0; }
    void SetFlags(uint8_t bits) { *flags = uint8_t(*flags | bits); }
    void ClearFlags(uint8_t bits) { *flags = uint8_t(*flags & ~bits); }
    [[nodiscard]] bool UsesOwnFlagByte() const { return flags == &m_ownFlag; }

    [[nodiscard]] uint32_t ChildCount() const { return m_childCount; }
    [[nodiscard]] uint32_t ChildCapacity() const { return m_childCapacity; }
    [[nodiscard]] SceneNode* Child(uint32_t index) const { return m_children[index]; }
    [[nodiscard]] std::span<SceneNode* const> Children() const { return { m_children, m_childCount }; }
    [[nodiscard]] bool ChildrenAreInline() const { return m_children == m_inlineChildren; }

    // Sets the child's parent, marks the child's subtree 0x47, appends it, sets HasChildren and
    // 0x47 on the parent and marks every child's subtree 0x47. The child is not taken out of a
    // previous parent's list: callers detach it first.
    void AddChild(SceneNode& child);
    // Takes the child out of the list (the last entry moves into its slot); clears HasChildren
    // when the list ends (or was) empty. Whether or not it was found, the child's parent is
    // cleared and its subtree marked 0x47.
    void RemoveChild(SceneNode& child);
    // Leaves the parent (when there is one) and marks the subtree 0x47.
    void Detach();
    // Every child leaves: its parent is cleared and its subtree marked 0x47, in list order.
    void DetachAllChildren();
    // Depth first, for every descendant and then this node: empties the child list (keeping its
    // buffer), clears the parent and ors 0x47. HasChildren stays as it was.
    void ClearSubtree();
    // Ors bits into the node and every descendant.
    void MarkSubtree(uint8_t bits);
    void MarkSubtreeDirty() { MarkSubtree(kMoved); }

    // Moves the local position by an offset and marks the subtree moved.
    void Translate(const Vector3f& offset);
    // Sets the local position (or its height) and marks the subtree moved.
    void SetLocalPosition(const Vector3f& position);
    void SetLocalHeight(float y);
    // Sets the rotation and marks the node turned.
    void SetRotation(const Quaternion& q);
    void SetScale(const Vector3f& s);

    // The world matrix, recomputed first when MatrixDirty is set: scale, then rotation, then
    // the local position, times the parent's world matrix (which refreshes itself on the way).
    // Inline for the walks, which ask every visible node and mostly find it up to date.
    const Matrix44& UpdateWorldMatrix()
    {
        if (!HasFlag(kMatrixDirty))
            return worldMatrix;
        return RebuildWorldMatrix();
    }
    // The cached world position: the sum of the local positions along the parent chain (no
    // parent rotation or scale applies). Recomputing it sets MatrixDirty. Inline for the cached
    // answer, as UpdateWorldMatrix.
    Vector3f GetWorldPosition()
    {
        if (!HasFlag(kWorldPositionDirty))
            return worldPosition;
        return RebuildWorldPosition();
    }

    // Stores the local box, sets HasBounds and BoundsDirty, and BoundsDirty on every descendant.
    void SetLocalBounds(const BoundingBox& box);
    // The world box is the local box through the world matrix; the world oriented box is the
    // local box as centre and half extents moved by the world matrix. Without HasBounds only
    // BoundsDirty is cleared.
    void UpdateWorldBounds();
    const BoundingBox& GetWorldBounds();

    // True when this node or a descendant whose owner accepts box queries has a world box that
    // overlaps the box (touching faces count).
    bool AnyIntersects(const BoundingBox& box);
    // Grows the local box by the children's local boxes moved by their local positions (and,
    // when recursive, first merges each child's own children into it); marks the node and
    // every child's subtree 0x47. Nothing at all without HasChildren.
    void MergeChildBounds(bool recursive);
    // Adds the load weights, and the weighted load progress, of the owners in the subtree.
    void AccumulateLoadProgress(float& weightSum, float& progressSum);
    // The tick's entity update: the owner's update with the node's fresh world matrix, then the
    // children in order where the node walks its children.
    void UpdateSubtree(Scene& scene, int32_t tick);
    // Stores the stamp in the map view's slot of this node and every descendant.
    void SetViewStamp(int32_t stamp);
    // Clears the frame mark of the owners in the subtree.
    void ClearFrameMarks();

    // Visits the nodes of one scene that carry an entity: for a node of that tag, brings the
    // world matrix up to date and hands the owner the view and the node; descends where
    // WalkChildren is set. Nothing for a null node or another scene's.
    static void VisitAttached(SceneView* view, int32_t tag, SceneNode* node);

    // Gives back a node of AllocateSceneNode: leaves its parent when it still has one (so no
    // parent keeps a pointer to a released node), detaches its children, returns its flag byte
    // to the flag pool and the node to the node pool or the heap it came from. Null does nothing.
    static void Release(SceneNode* node);

    // The fields every view walk and collection reads come first and together: a walk over
    // thousands of nodes is bound by memory traffic, and these four cache lines (the flag byte,
    // owner, stamps and children, then the boxes and the world matrix) are all it touches of a
    // node that is not moving.
    // The flag byte: a bucket of the flag pool, or m_ownFlag when that pool had none.
    uint8_t* flags { &m_ownFlag };
    SceneEntity* owner { nullptr };

private:
    SceneNode** m_children { m_inlineChildren };
    uint32_t m_childCount { 0 };
    uint32_t m_childCapacity { kInlineChildren };

public:
    // One stamp per render view, written by the renderer's view walk.
    int32_t viewStamps[kViewCount] { -1, -1, -1, -1, -1, -1, -1, -1, -1, -1 };
    // One byte per render view: how the view's visibility test last found the node (0 outside,
    // 1 wholly inside, 2 partly inside).
    uint8_t viewVisibility[kViewCount] {};
    // The stamp of a view slot, the map view's included; -1 for any other index.
    [[nodiscard]] int32_t ViewStamp(uint32_t view) const
    {
        if (view < kViewCount)
            return viewStamps[view];
        return view == kMapViewSlot ? mapViewStamp : -1;
    }

private:
    uint8_t m_ownFlag { kInitialFlags };
    // The node is neither scaled nor turned, as last rebuilt: its axes are the identity, and
    // scaleMatrix and rotationMatrix (built only for a node scaled or turned) are not read.
    bool m_axesIdentity { true };

public:
    BoundingBox worldBox;
    OrientedBox worldOrientedBox;
    Matrix44 worldMatrix;
    // The stamp of the map view's slot.
    int32_t mapViewStamp { -1 };
    // The scene a node belongs to, as the walks that visit one scene's entities ask it.
    int32_t sceneTag { 0 };
    BoundingBox localBox;
    Vector3f localPosition;
    Quaternion rotation;
    Vector3f worldPosition;
    Vector3f scale { 1.0f, 1.0f, 1.0f };
    SceneNode* parent { nullptr };
    Matrix33 scaleMatrix;
    Matrix33 rotationMatrix;

private:
    const Matrix44& RebuildWorldMatrix();
    // RebuildWorldMatrix past its common case: the local matrix of a scaled or turned node, or
    // under a parent that is not the identity, times the parent's world matrix.
    const Matrix44& ComposeWorldMatrix(const Matrix44* parentWorld, bool parentIdentity);
    Vector3f RebuildWorldPosition();
    void Append(SceneNode* child);
    void MergeChildren(bool recursive);

    SceneNode* m_inlineChildren[kInlineChildren] {};
};

// Asks the processor for the lines of `node` a view walk or collection reads (the flag byte and
// stamps, boxes and world matrix) and for the first lines of its owner, so that a walk over a
// list of children loads the next ones while it works on this one. A hint only: nothing is read.
inline void PrefetchForWalk(const SceneNode* node, bool withOwner)
{
    const char* bytes = reinterpret_cast<const char*>(node);
    for (int line = 0; line < 4; ++line)
        __builtin_prefetch(bytes + 64 * line);
    if (withOwner && node->owner != nullptr) {
        const char* owner = reinterpret_cast<const char*>(node->owner);
        for (int line = 0; line < 3; ++line)
            __builtin_prefetch(owner + 64 * line);
    }
}

// Visits each of `children` in order. Memory, not arithmetic, bounds a walk over many children,
// so the node after next is asked for, and the owner of the next one, whose node lines have
// arrived by then, while `visit` works on the current child.
template <typename Visit>
inline void VisitChildrenPrefetched(std::span<SceneNode* const> children, Visit&& visit)
{
    for (size_t i = 0; i < children.size(); ++i) {
        if (i + 2 < children.size())
            PrefetchForWalk(children[i + 2], false);
        if (i + 1 < children.size())
            PrefetchForWalk(children[i + 1], true);
        visit(*children[i]);
    }
}

static_assert(sizeof(SceneNode) <= 528, "a scene node must fit a bucket of the node pool");

// Takes a node from the scene node pool (a heap block when it is full, or when no pool exists)
// and initialises it with 8 child slots, or with childCapacity. Main thread only.
[[nodiscard]] SceneNode* AllocateSceneNode(uint32_t childCapacity = SceneNode::kDefaultChildCapacity);

} // namespace hvn
