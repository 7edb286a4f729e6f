#pragma once
// The two worker steps of the mouse-pick pass. The pass splits its entities into per-worker
// index ranges, runs one step per worker on the pool and merges the per-worker lists on the main
// thread once every step has finished. A step writes only its own worker's lists and counters
// and the highlight records of the entities in its range; everything else is read-only while the
// main thread waits.

#include "core/Matrix44.h"
#include "core/SharedRefVector.h"
#include "core/ThreadPool.h"
#include "models/ModelPick.h"
#include "scene/SceneEntity.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace hvn {

class Scene;

// The per-worker list type of the pick pass: 128 references inside, heap beyond.
using PickEntityList = SharedRefVector<SceneEntity, 128>;

// Found entities and, of those, the ones without a usable definition.
struct PickCandidateCounts {
    int32_t found { 0 };
    int32_t withoutDefinition { 0 };
};

// Brings the cached world positions, world matrices and world boxes of the entities' nodes (and
// their parents') up to date. The steps and the entities' pick tests only read them, so the main
// thread runs this before the steps are submitted: entities under one moved parent would
// otherwise refresh it from two workers at once.
void RefreshPickWorldPositions(std::span<const SharedPtr<SceneEntity>> entities);

// Finds the entities of this worker's range near the scene's focus, marks their highlight for
// the frame and files those near the pick position: with a usable definition into listA, else
// into listB (once each). Both lists drop entities beyond their inline capacity.
struct PickCandidateStep {
    // Entities farther than this plus their footprint radius from the focus are not looked at
    // (26 tiles of 512).
    static constexpr int32_t kFocusRange = 13312;

    uint32_t worker { 0 };
    std::span<const WorkRange> ranges;
    const Scene* scene { nullptr };
    std::span<PickEntityList> listB;
    std::span<PickEntityList> listA;
    std::span<PickCandidateCounts> counts;
    std::span<const SharedPtr<SceneEntity>> entities;
    float pickX { 0.0f };
    float pickZ { 0.0f };
    int32_t pickRange { 0 };
    int32_t highlightFrame { 0 };

    void operator()() const;

    // Whether a footprint lies within `range` of the pick position (x, z): a circle when the
    // centre is at most range + radius away (integers, the position truncated), a segment when
    // its nearest point is less than that.
    [[nodiscard]] static bool IsNear(const EntityFootprint& footprint, float x, float z, int32_t range);
};

// A segment-mode candidate: the entity and its screen segment.
struct PickSegmentCandidate {
    SharedPtr<SceneEntity> entity;
    float startX { 0.0f };
    float startY { 0.0f };
    float endX { 0.0f };
    float endY { 0.0f };
};

// Where the pass projects to: the screen origin and the viewport size in pixels.
struct PickScreenContext {
    float originX { 0.0f };
    float originY { 0.0f };
    float width { 0.0f };
    float height { 0.0f };
};

// Runs the screen-space pick test on the entities of this worker's range: the point-mode list
// when it is not empty, else the segment candidates. Hits go into the worker's hit list (which
// grows); an entity already there is not tested again.
struct PickTestStep {
    uint32_t worker { 0 };
    std::span<const WorkRange> ranges;
    std::span<PickEntityList> hits;
    std::span<const SharedPtr<SceneEntity>> pointEntities;
    // The scene camera's view-projection.
    Matrix44 viewProjection;
    PickScreenContext screen;
    float pointX { 0.0f };
    float pointY { 0.0f };
    std::span<const PickSegmentCandidate> candidates;

    void operator()() const;
};

} // namespace hvn
