#pragma once

#include "core/Frustum.h"
#include "core/Matrix44.h"

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace hvn {

struct BoundingBox;
struct OrientedBox;
class SceneEntity;
class SceneNode;

// What a view's visibility test may leave with a drawable: a frustum (the point-light shadow
// test keeps the caster's shadow frustum here) and four spare values.
struct SceneDrawRecordData {
    Frustum frustum;
    std::array<float, 4> values {};

    // Every plane (0, 1, 0, 0), a zero matrix and zero values.
    [[nodiscard]] static SceneDrawRecordData Default();
};

// One drawable a view's walk accepted: the node's owner, the node's world matrix and what the
// visibility test filled in.
struct SceneDrawRecord {
    SceneEntity* owner { nullptr };
    const Matrix44* worldMatrix { nullptr };
    SceneDrawRecordData data;
};

// A view's test of one node: (the node's per-view visibility bytes, the record data to fill, the
// view's frustum, the view index, the node's world box, the node's world oriented box). It writes
// the node's visibility byte for the view index and answers whether the node may be drawn.
using SceneVisibilityTest = std::function<bool(std::span<uint8_t> visibility, SceneDrawRecordData& data,
                                               const Frustum& frustum, int32_t viewIndex,
                                               const BoundingBox& worldBox, const OrientedBox& box)>;

// One walk of a scene graph for a view: culls subtrees by their world boxes, lets owners and the
// view's test veto nodes, drops nodes too small on screen for the view, stamps the accepted nodes
// with the frame stamp under the view index and appends one record per accepted owner. The
// main, cascade, reflection, caustics and point-light views each walk with their own frustum,
// index, test and reference frustum. Main thread only.
class SceneWalk {
public:
    // The smallest projected size a size-culled node may have in each view index.
    static constexpr std::array<float, 16> kMinimumProjectedSize {
        0.0f, 0.0015f, 0.03f, 0.04f, 0.045f, 0.07f, 0.05f, 0.03f, 0.03f, 0.2f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
    };

    // `viewIndex` w is the index accepted nodes are stamped under; with a different `sourceIndex`
    // s only nodes stamped for s in this frame are walked. The size test projects with the
    // reference frustum's matrix when one is given, else with the view frustum's. The test must
    // be callable; the list, the frusta and the test must outlive the walk.
    SceneWalk(std::vector<SceneDrawRecord>& records, int32_t frameStamp, const Frustum& frustum, int32_t viewIndex,
              int32_t sourceIndex, const SceneVisibilityTest& test, const Frustum* reference = nullptr);

    // The entry test of a node (owner or children, the source stamp), then Visit.
    void Enter(SceneNode& node) const;
    // The body of a node that passed the entry test.
    void Visit(SceneNode& node) const;

    // size² of a box projected by `viewProjection`: the squared length of the sum of its three
    // transformed half axes over the squared clip w of its centre.
    [[nodiscard]] static float ProjectedSizeSquared(const OrientedBox& box, const Matrix44& viewProjection);
    // The minimum projected size of a view index; 0 outside the table.
    [[nodiscard]] static float MinimumProjectedSize(int32_t viewIndex);

private:
    [[nodiscard]] bool OwnerAccepts(const SceneNode& node) const;
    // A record of no owner, no matrix and the default data.
    [[nodiscard]] static const SceneDrawRecord& DefaultRecord();
    // The leaf path after the box and owner tests: the view's test with `data` to fill, the size
    // test and the stamp. True when a record of the node's owner is to be kept.
    [[nodiscard]] bool AcceptLeaf(SceneNode& node, SceneDrawRecordData& data) const;
    void Append(SceneEntity* owner, const Matrix44& worldMatrix, const SceneDrawRecordData& data) const;
    void Stamp(SceneNode& node) const;

    std::vector<SceneDrawRecord>& m_records;
    int32_t m_frameStamp;
    const Frustum& m_frustum;
    int32_t m_viewIndex;
    int32_t m_sourceIndex;
    const SceneVisibilityTest& m_test;
    const Frustum* m_reference;
};

} // namespace hvn
