#pragma once
// The parallel entity pick under the mouse: the scene entities near the scene's focus and the
// pick position are found on the pool, and only those are tested against the mouse point (or,
// with a pick tolerance, against a cross and a diamond of segments around it) by their own
// pick tests.

#include "core/Matrix44.h"
#include "core/SharedPtr.h"
#include "core/ThreadPool.h"
#include "scene/pick/PickSteps.h"

#include <cstdint>
#include <span>
#include <vector>

namespace hvn {

// What the precise test probes with: a point (start == end) or a segment, in screen coordinates
// with y upwards.
struct PickProbe {
    float startX = 0.0f;
    float startY = 0.0f;
    float endX = 0.0f;
    float endY = 0.0f;
    [[nodiscard]] bool IsPoint() const { return startX == endX && startY == endY; }
};

// The camera the tests project with.
struct PickCamera {
    Matrix44 viewProjection;
    float viewWidth = 0.0f;
    float viewHeight = 0.0f;
};

// The ranges a pool of `workers` workers splits `total` items into: at most one per worker, the
// first total mod count one longer.
[[nodiscard]] std::vector<WorkRange> PartitionPickRanges(uint64_t total, uint32_t workers);

// The probes of one candidate: the mouse point, or with a tolerance the six segments of the cross
// and the diamond of radius `tolerance` around it (y upwards).
[[nodiscard]] std::vector<PickProbe> PickProbes(float x, float y, int32_t tolerance);

// Where the entity steps look: the pick position on the ground (world x, z), how far from it an
// entity's footprint may lie, and the frame the candidates' highlights are marked with.
struct EntityPickArea {
    float x = 0.0f;
    float z = 0.0f;
    int32_t range = PickCandidateStep::kFocusRange;
    int32_t highlightFrame = 0;
};

// The scene entities' pick, on `pool`: the main thread brings their nodes up to date, one
// candidate step per worker range finds those near the scene's focus and the pick area (marking
// their highlights), and one test step per range of the merged candidates tests them against the
// mouse point (y from the top of the view), or with a tolerance against the cross and the
// diamond around it. The hits go into `hits` in range order. Entities without a usable definition
// are never tested. Main thread, which waits.
void RunEntityPickSteps(PickEntityList& hits, std::span<const SharedPtr<SceneEntity>> entities, const Scene& scene,
                        const PickCamera& camera, const EntityPickArea& area, float mouseX, float mouseY,
                        int32_t tolerance, ThreadPool& pool);

// The same steps and merge run one after another on the calling thread, split as a pool of
// `workers` workers would split them: the reference the pool's pick is checked against.
void RunEntityPickStepsSerial(PickEntityList& hits, std::span<const SharedPtr<SceneEntity>> entities,
                              const Scene& scene, const PickCamera& camera, const EntityPickArea& area, float mouseX,
                              float mouseY, int32_t tolerance, uint32_t workers);

} // namespace hvn
