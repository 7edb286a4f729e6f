#pragma once
// The parallel entity pick under the mouse: every pickable of the scene's pick list gets the cheap
// tests on the pool, and only the candidates they leave get the precise test against the mouse
// point (or, with a pick tolerance, against a cross and a diamond of segments around it).

#include "core/Matrix44.h"
#include "core/SharedPtr.h"
#include "core/Vector.h"
#include "core/ThreadPool.h"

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
    float cameraX = 0.0f;
    float cameraZ = 0.0f;
    float viewWidth = 0.0f;
    float viewHeight = 0.0f;
};

enum class QuickPick : uint8_t { Miss, Hit, Candidate };

// One entry of the scene's pick list. The tests are called from pool workers while the main thread
// waits, so they must only read the pickable and the camera.
class Pickable {
public:
    virtual ~Pickable() = default;
    // The world position (the depth key and the terrain occlusion use it too).
    [[nodiscard]] virtual Vector3f PickPosition() const = 0;
    [[nodiscard]] virtual float PickRadius() const = 0;
    // The screen test with the pick tolerance added to the pickable's own.
    [[nodiscard]] virtual bool ScreenTest(const PickCamera& camera, float mouseX, float mouseY,
                                          int32_t tolerance) const = 0;
    [[nodiscard]] virtual QuickPick QuickTest(const PickCamera& camera, float mouseX, float mouseY) const = 0;
    [[nodiscard]] virtual bool PreciseTest(const PickCamera& camera, const PickProbe& probe) const = 0;
    // 0 and 12 locations, 1 NPCs, 2 players, 3 ground-item stacks; others give no options.
    [[nodiscard]] virtual int32_t PickKind() const = 0;
};

using PickableRef = SharedPtr<Pickable>;
// Room for 128 inline: a usual pick needs no allocation.
using PickedList = SmallVector<PickableRef, 128>;

// Statistics of one pick: pickables that passed the cheap tests, and candidates sent to the
// precise test.
struct PickCounts {
    int32_t tested = 0;
    int32_t hits = 0;
    int32_t candidates = 0;
};

// Phase 1 cuts pickables whose squared horizontal camera distance exceeds (radius + this)^2.
inline constexpr float kPickCameraRange = 13312.0f;

// Fills `result` with the pickables hit by the mouse (x from the left, y from the top of the
// view): the hits of phase 1 in range order, then those of phase 2 in range order. Runs the work
// on `pool`, one contiguous range per worker; main thread, which waits.
PickCounts RunPickJobs(PickedList& result, std::span<const PickableRef> pickables, const PickCamera& camera,
                       float mouseX, float mouseY, int32_t tolerance, ThreadPool& pool);

// The ranges a pool of `workers` workers splits `total` items into: at most one per worker, the
// first total mod count one longer.
[[nodiscard]] std::vector<WorkRange> PartitionPickRanges(uint64_t total, uint32_t workers);

// The same tests and merge in one loop on the calling thread, split as a pool of `workers` would
// split them: the reference the parallel pick is checked against.
PickCounts RunPickJobsSerial(PickedList& result, std::span<const PickableRef> pickables, const PickCamera& camera,
                             float mouseX, float mouseY, int32_t tolerance, uint32_t workers);

// The probes of one candidate: the mouse point, or with a tolerance the six segments of the cross
// and the diamond of radius `tolerance` around it (y upwards).
[[nodiscard]] std::vector<PickProbe> PickProbes(float x, float y, int32_t tolerance);

} // namespace hvn
